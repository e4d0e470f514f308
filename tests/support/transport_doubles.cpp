/*
 * Fills a travel table with scripted callbacks and hangs it on a race-flow rig, so that the course
 * switch and transport code runs without its real neighbours. Each callback finds its TransportRig
 * through the context pointer, hands out the answers a test stored there, and mostly returns what
 * named gives for its log name. Callbacks that come in pairs, such as start and cancel or open and
 * close, share counters or bits in the rig. A call that undoes something not open is answered with
 * ZARN_EPROTO.
 */
#include "tests/support/transport_doubles.h"

#include <algorithm>
#include <string>

#include "game/loop/transport.h"
#include "host/common/status.h"

namespace {

TransportRig* T(void* c) { return static_cast<TransportRig*>(c); }
// Joins name and number with one space, so course 5 gives "sections_load 5". Scripted failures and
// log checks have to use exactly this text.
std::string num(const char* name, int64_t n) { return std::string(name) + " " + std::to_string(n); }

// The output is written before named is asked, so the caller gets the words even when the call is
// scripted to fail. Many of the callbacks below keep this order.
int streaming_read(void* c, GameplayContext*, TravelStreamingWords* out) {
  *out = T(c)->holder;
  return T(c)->named("streaming_read");
}
int switch_clear(void* c, GameplayContext*) {
  T(c)->holder.switch_requested = 0;
  return T(c)->named("switch_clear");
}
int sections_ready(void* c, GameplayContext*, int32_t course, int32_t* loaded) {
  *loaded = T(c)->sections_loaded;
  return T(c)->named(num("sections_ready", course));
}
int sections_load(void* c, GameplayContext*, int32_t course, uint32_t side, uint32_t mode) {
  // Only side 1 with mode 7 is accepted. Other values return before named, so a wrong call leaves
  // no log entry.
  if (side != 1 || mode != 7) return ZARN_EPROTO;
  int rc = T(c)->named(num("sections_load", course));
  // Only loads that succeed are counted; a busy answer that is retried adds nothing.
  if (rc == 0) T(c)->sections_loads++;
  return rc;
}
int sections_complete(void* c, GameplayContext*, int32_t course, uint32_t, uint32_t, StepResult* out) {
  out->done = 1;
  return T(c)->named(num("sections_complete", course));
}
int finish_pending(void* c, GameplayContext*, StepResult* out) {
  out->done = 1;
  return T(c)->named("finish_pending");
}
int streaming_start(void* c, GameplayContext*, int32_t course, int32_t* started, int32_t* other, int32_t* busy) {
  TransportRig* r = T(c);
  *started = r->stream_started;
  *other = r->stream_other;
  *busy = r->stream_busy;
  int rc = r->named(num("streaming_start", course));
  // A stream counts as running only if the call succeeded and reported a start. With
  // stream_started at 0 nothing is owed, and a later cancel gets ZARN_EPROTO.
  if (rc == 0 && *started != 0) r->streaming_running++;
  return rc;
}
int streaming_cancel(void* c, GameplayContext*) {
  TransportRig* r = T(c);
  if (r->streaming_running == 0) return ZARN_EPROTO;
  // The stream is given back before named is asked, so a cancel scripted to fail has still lowered
  // the count.
  r->streaming_running--;
  return r->named("streaming_cancel");
}
int setup_apply(void* c, GameplayContext*) { return T(c)->named("setup_apply"); }
int record_load(void* c, GameplayContext*, uint32_t index) {
  int rc = T(c)->named(num("event_record", index));
  if (rc == 0) T(c)->event_records++;
  return rc;
}
int section10(void* c, GameplayContext*, uint32_t v) { return T(c)->named(num("section10", v)); }
int count_set(void* c, GameplayContext*, int32_t n) { return T(c)->named(num("event_count", n)); }
int players_store(void* c, GameplayContext*) { return T(c)->named("players_store"); }
// course indexes table_entry directly and has to lie in 0 to 22.
int d_table_entry(void* c, GameplayContext*, int32_t course, int32_t* entry, int32_t* loaded) {
  *entry = T(c)->table_entry[course];
  *loaded = T(c)->table_loaded;
  return T(c)->named("table");
}
// Neither logged nor open to scripted failure: reading the phase record leaves no trace in the
// log.
int phase_words(void* c, GameplayContext*, TravelPhaseWords* out) {
  *out = T(c)->phase;
  return 0;
}
int phase_load(void* c, GameplayContext* g) {
  TransportRig* r = T(c);
  int rc = r->named("phase_load");
  // A failing or busy load leaves the phase record as it was, so the caller can retry from the
  // same state.
  if (rc != 0) return rc;
  r->phase.loaded = 1;
  // A host that the test put in beforehand is kept; only an empty one is taken from the gameplay
  // context.
  if (r->phase.host == nullptr) r->phase.host = g->script_host;
  r->phase.next_kind = 0;
  return 0;
}
int phase_mark(void* c, GameplayContext*, uint32_t stage, uint32_t loaded) {
  T(c)->phase.entry_stage = stage;
  T(c)->phase.loaded = loaded;
  return T(c)->named(num("phase_mark", stage));
}
int phase_step(void* c, GameplayContext*) { return T(c)->named("phase_step"); }
int phase_entry_run(void* c, GameplayContext*, int32_t* done) {
  *done = T(c)->phase_entry_done;
  return T(c)->named("phase_entry");
}
int phase_script_clear(void* c, GameplayContext*) { return T(c)->named("phase_script_clear"); }
int waits_cancel(void* c, GameplayContext*) { return T(c)->named("waits_cancel"); }
// Keeps one bit per record in host_ops_open, so record has to be below 32; record 1 is bit 0x2.
// The bit is set by a call that succeeds and cleared once the operation is done, which leaves the
// set bits as the operations still to be finished.
int host_operation(void* c, ScriptHost*, uint32_t record, uint32_t, int32_t* done) {
  TransportRig* r = T(c);
  int rc = r->named(num("host_op", record));
  if (rc != 0) return rc;
  r->host_ops_open |= 1u << record;
  *done = ++r->host_op_calls >= r->host_op_steps ? 1 : 0;
  if (*done != 0) {
    r->host_op_calls = 0;
    r->host_ops_open &= ~(1u << record);
  }
  return 0;
}
int host_operation_finish(void* c, ScriptHost*, uint32_t record, StepResult* out) {
  TransportRig* r = T(c);
  // Only an operation that has been started and is not yet done can be finished; anything else is
  // a protocol error and is not logged.
  if ((r->host_ops_open & (1u << record)) == 0) return ZARN_EPROTO;
  r->host_ops_open &= ~(1u << record);
  out->done = 1;
  return r->named(num("host_op_finish", record));
}
int player_step(void* c, ScriptHost*, uint32_t slot, const RaceFlowHostStep* step) {
  // The step and its session must both be present, so a caller that forgets to fill them fails
  // here.
  if (step == nullptr || step->session == nullptr) return ZARN_EPROTO;
  return T(c)->named(num("player_step", slot));
}
int command_start(void* c, ScriptHost*, uint32_t slot, const RaceFlowHostStep*, uint32_t fresh, int32_t* owned) {
  *owned = 0;
  // A fresh command is logged with a suffix, as in "command 2 new", so the log tells it from a
  // repeated one.
  return T(c)->named(num("command", slot) + (fresh ? " new" : ""));
}
int next_cmd(void* c, ScriptHost*, uint32_t, int32_t* out) {
  *out = T(c)->next_command;
  return T(c)->named("next_command");
}
int busy(void* c, ScriptHost*, int32_t* out) {
  *out = T(c)->player_busy;
  return T(c)->named("player_busy");
}
int script(void* c, GameplayContext*, ScriptHost*, const RaceFlowHostStep*, int32_t* done) {
  *done = T(c)->script_done;
  return T(c)->named("course_script");
}
int end_commands(void* c, GameplayContext*, uint32_t n) { return T(c)->named(num("end_commands", n)); }
int listener_place(void* c, GameplayContext*, float radius) {
  T(c)->listener_radius = radius;
  return T(c)->named("listener_place");
}
int listener_distance(void* c, GameplayContext*, float* d, int32_t* found) {
  *d = T(c)->distance;
  *found = T(c)->emitter;
  return T(c)->named("listener_distance");
}
int skin(void* c, GameplayContext*, int32_t* out) {
  *out = T(c)->skin_busy;
  return T(c)->named("skin");
}
int screen_open(void* c, GameplayContext*, uint32_t which, void** slot) {
  TransportRig* r = T(c);
  int rc = r->named(num("screen_open", which));
  if (rc != 0) return rc;
  // The screen is counted and the slot filled only after success, so a failed open leaves nothing
  // to close.
  r->screens++;
  *slot = &r->screen_word;
  return 0;
}
int screen_close(void* c, GameplayContext*, void*, int32_t* held) {
  TransportRig* r = T(c);
  *held = r->screen_stays;
  int rc = r->named("screen_close");
  // With screen_stays set the close succeeds but the screen remains held and counted. Only a close
  // that really releases it lowers the count.
  if (rc == 0 && *held == 0) {
    if (r->screens == 0) return ZARN_EPROTO;
    r->screens--;
  }
  return rc;
}
int lodge_leave(void* c, GameplayContext*) { return T(c)->named("lodge_leave"); }
int rider_step(void* c, GameplayContext*, const RiderStepContext*, uint32_t arg, int32_t* done) {
  *done = T(c)->rider_done;
  return T(c)->named(num("rider_transport", arg));
}
int rider_quiesce(void* c, GameplayContext*, int32_t* had) {
  *had = 1;
  return T(c)->named("rider_quiesce");
}
int kind(void* c, GameplayContext*, int32_t* out) {
  *out = T(c)->event_kind;
  return T(c)->named("event_kind");
}
int setup(void* c, GameplayContext*, const void*, int32_t* done) {
  *done = T(c)->setup_done;
  return T(c)->named("event_setup");
}
int event_end(void* c, GameplayContext*, const void*, StepResult* out) {
  out->done = 1;
  return T(c)->named("event_end");
}
int d_ridden(void* c, GameplayContext*, int32_t* out) {
  *out = T(c)->ridden;
  return T(c)->named("ridden");
}
int first_flag(void* c, GameplayContext*, int32_t* out) {
  *out = 0;
  return T(c)->named("first_flag");
}
int reset_run(void* c, GameplayContext*, const void*, int32_t* done) {
  TransportRig* r = T(c);
  int rc = r->named("course_reset");
  if (rc != 0) return rc;
  // The reset is held from its first successful call until it is done, and during that time
  // reset_cancel accepts it.
  if (r->resets_held == 0) r->resets_held = 1;
  *done = --r->reset_steps <= 0 ? 1 : 0;
  if (*done != 0) {
    r->resets_held = 0;
    r->resets_run++;
  }
  return 0;
}
int reset_cancel(void* c, GameplayContext*, const void*, StepResult* out) {
  TransportRig* r = T(c);
  if (r->resets_held == 0) return ZARN_EPROTO;
  r->resets_held = 0;
  out->done = 1;
  return r->named("course_reset_cancel");
}
int return_request(void* c, GameplayContext*, uint32_t arg, int32_t* done) {
  *done = T(c)->return_done;
  return T(c)->named(num("return", arg));
}
int return_cancel(void* c, GameplayContext*, StepResult* out) {
  out->done = 1;
  return T(c)->named("return_cancel");
}

}  // namespace

// The table stores this as its context, so the rig must stay at its address; the deleted copy
// operations ensure that.
TransportRig::TransportRig() {
  travel = TravelOps{
      .context = this,
      .streaming_read = streaming_read,
      .streaming_switch_clear = switch_clear,
      .sections_ready = sections_ready,
      .sections_load = sections_load,
      .sections_complete = sections_complete,
      .sections_finish_pending = finish_pending,
      .streaming_start = streaming_start,
      .streaming_cancel = streaming_cancel,
      .event_setup_apply = setup_apply,
      .event_record_load = record_load,
      .section10_set = section10,
      .event_count_set = count_set,
      .players_store = players_store,
      .course_table_entry = d_table_entry,
      .phase_words = phase_words,
      .phase_load = phase_load,
      .phase_mark = phase_mark,
      .phase_step = phase_step,
      .phase_entry_run = phase_entry_run,
      .phase_script_clear = phase_script_clear,
      .waits_cancel = waits_cancel,
      .host_operation = host_operation,
      .host_operation_finish = host_operation_finish,
      .player_step_start = player_step,
      .player_command_start = command_start,
      .next_command = next_cmd,
      .player_busy = busy,
      .course_change_script = script,
      .end_commands_queue = end_commands,
      .listener_place = listener_place,
      .listener_distance = listener_distance,
      .menu_skin_busy = skin,
      .screen_open = screen_open,
      .screen_close = screen_close,
      .lodge_leave = lodge_leave,
      .rider_transport_step = rider_step,
      .rider_quiesce = rider_quiesce,
      .event_kind = kind,
      .event_setup = setup,
      .event_end = event_end,
      .event_ridden_last = d_ridden,
      .event_first_flag = first_flag,
      .course_reset_run = reset_run,
      .course_reset_cancel = reset_cancel,
      .return_request = return_request,
      .return_cancel = return_cancel,
  };
  f.ops.travel = &travel;
  GameplayContext* c = ctx();
  c->script_host = f.module()->script_host;
  c->view_set = &f.g.view_set_word;
  // Each course starts out mapped to its own number, course 5 to entry 5; a test overwrites single
  // entries.
  for (int32_t i = 0; i < 23; ++i) table_entry[i] = i;
}

int TransportRig::transport_entered(uint32_t argument) {
  GameplayContext* c = ctx();
  c->state_valid = 1;
  c->current = 4;
  c->pending = 14;
  c->pending_arg = argument;
  c->entry = 0;
  int rc = 0;
  for (int i = 0; i < 16; ++i) {
    // The entry is run again while it is busy, at most 16 times. The first other status ends the
    // loop, and a permanently busy entry comes back as ZARN_EBUSY.
    rc = gameplay_transport_entry(c);
    if (rc != ZARN_EBUSY) break;
  }
  return rc;
}

bool TransportRig::logged(const std::string& name) const {
  // Compares whole entries, so "sections_load" alone does not match a logged "sections_load 5".
  return std::find(f.g.log.begin(), f.g.log.end(), name) != f.g.log.end();
}

void TransportRig::in_state(uint32_t state) {
  GameplayContext* c = ctx();
  c->state_valid = 1;
  c->current = state;
  c->pending = 0;
  c->entry = 0;
}
