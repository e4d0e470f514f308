/*
 * Scripts the neighbours that the state entries call and keeps a log of those calls. The
 * constructor points two callback tables at the rig and hooks them into the gameplay rig and the
 * course phase record. Callbacks then recover the rig from their context argument, copy its answer
 * fields out, and mostly end in named(), whose code they return. A few change state as well, such
 * as the open-screen count and the step countdowns, so a test can drive an entry through repeated
 * calls.
 */
#include "tests/support/state_entry_doubles.h"

#include <string>

#include "host/common/status.h"

namespace {

StateEntryRig* S(void* c) { return static_cast<StateEntryRig*>(c); }
// The gameplay table's context is the gameplay rig; the slot statuses are this rig's.
StateEntryRig* g_current = nullptr;
// Slots from 2 up answer 0 rather than read past the two-element array, but are still logged, so
// slot 5 gives "player_status 5". The context is ignored and g_current used instead, so a rig must
// be alive during the call.
int d_slot_status(void*, ScriptHost*, uint32_t slot, int32_t* out) {
  *out = slot < 2 ? g_current->slot_status[slot] : 0;
  return g_current->named("player_status " + std::to_string(slot));
}
std::string num(const char* name, uint32_t n) { return std::string(name) + " " + std::to_string(n); }

// Both words are written before the step's code is known, so they hold the rig's values even when
// the code is not 0.
int replay_flags(void* c, GameplayContext*, uint32_t* results, uint32_t* first) {
  *results = S(c)->replay_results;
  *first = S(c)->replay_first_results;
  return S(c)->named("replay_flags");
}
int checkpoint(void* c, GameplayContext*) { return S(c)->named("checkpoint"); }
int stop_request(void* c, GameplayContext*) { return S(c)->named("replay_stop"); }
int transport_leave(void* c, GameplayContext*) { return S(c)->named("transport_leave"); }
int state13_release(void* c, GameplayContext*) { return S(c)->named("state13_release"); }
// Reads the gameplay context's own word and logs nothing; once state13_teardown has cleared that
// word, the answer turns to 0.
int state13_needed(void*, GameplayContext* g) { return g->state13.active != 0 ? 1 : 0; }
int state13_teardown(void* c, GameplayContext* g, StepResult* out) {
  int rc = S(c)->named("state13_teardown");
  // A busy or failing answer leaves active set, so the teardown is still reported as needed and
  // can be tried again.
  if (rc == 0) {
    g->state13.active = 0;
    out->done = 1;
  }
  return rc;
}
// The field itself is the return value; this query is not logged.
int reset_held(void* c, GameplayContext*) { return S(c)->course_reset_held; }
int reset_teardown(void* c, GameplayContext*, StepResult* out) {
  out->done = 1;
  return S(c)->named("reset_teardown");
}
int lodge_entry(void* c, GameplayContext*) { return S(c)->named("lodge_entry"); }
int lodge_leave(void* c, GameplayContext*) { return S(c)->named("lodge_leave"); }
int screen16_open(void* c, GameplayContext*, void** slot) {
  StateEntryRig* r = S(c);
  r->screens_open++;
  *slot = &r->screen_word;
  return r->named("screen16_open");
}
int screen_close(void* c, GameplayContext*, void*, StepResult* out) {
  StateEntryRig* r = S(c);
  int rc = r->named("screen_close");
  if (rc == 0) {
    // The count covers what screen16_open opened, not results_open, so a close with none
    // outstanding answers ZARN_EPROTO instead of wrapping the unsigned count.
    if (r->screens_open == 0) return ZARN_EPROTO;
    r->screens_open--;
    out->done = 1;
  }
  return rc;
}
int results_open(void* c, GameplayContext*, void** slot) {
  *slot = &S(c)->screen_word;
  return S(c)->named("event_results_open");
}
int results_step(void* c, GameplayContext*, void* screen, int32_t* done) {
  StateEntryRig* r = S(c);
  // The screen must be the pointer results_open handed out; another one is refused before the step
  // is logged or counted.
  if (screen != &r->screen_word) return ZARN_EPROTO;
  int rc = r->named("event_results_step");
  // Only steps that answer 0 count down. With results_steps at 3 the field goes 2, 1, 0 and done
  // is set on the third such call; a start of 1 or less finishes on the first.
  if (rc == 0) *done = --r->results_steps <= 0 ? 1 : 0;
  return rc;
}
// Not logged, so asking whether a screen is present leaves no trace in the call log.
int d_present(void* c, GameplayContext*, const void*, int32_t* out) {
  *out = S(c)->present;
  return 0;
}
int d_script_busy(void* c, GameplayContext*, int32_t* out) {
  *out = S(c)->script_busy;
  return S(c)->named("script_busy");
}
int script_step(void* c, GameplayContext*, const void*, uint32_t type, StepResult* out) {
  int rc = S(c)->named(num("script_step", type));
  if (rc == 0) out->done = 1;
  return rc;
}
int script_finish(void* c, GameplayContext*, const void*) { return S(c)->named("script_finish"); }
int script_cancel(void* c, GameplayContext*) { return S(c)->named("script_cancel"); }
int single_player(void* c, GameplayContext*) { return S(c)->named("single_player"); }
int script_op(void* c, GameplayContext*, int32_t* out) {
  *out = 0;
  return S(c)->named("script_op");
}
int event_record(void* c, GameplayContext*, uint32_t index) { return S(c)->named(num("event_record", index)); }
int end_cue(void* c, AudioServices*, uint32_t started, int32_t* cue_set, int32_t* done) {
  StateEntryRig* r = S(c);
  *cue_set = r->cue_set;
  // With the cue already set and nothing started, the call succeeds without being logged, and done
  // keeps the value the caller gave it.
  if (started == 0 && r->cue_set != 0) return 0;
  int rc = r->named("end_cue");
  if (rc == 0) *done = --r->cue_steps <= 0 ? 1 : 0;
  return rc;
}
int host_state(void* c, ScriptHost*, StateHostWords* out) {
  *out = S(c)->host;
  return S(c)->named("host_state");
}
int resume(void* c, ScriptHost*, uint32_t slot, uint32_t first) {
  return S(c)->named("resume " + std::to_string(slot) + " " + std::to_string(first));
}
int d_queued(void* c, ScriptHost*, uint32_t, int32_t* out) {
  *out = S(c)->queued;
  return S(c)->named("queued");
}
int end_commands(void* c, ScriptHost*, uint32_t count) { return S(c)->named(num("end_commands", count)); }
// The step's contents are not looked at; only a null pointer is refused, before anything is
// logged.
int player_step(void* c, ScriptHost*, const void* step) {
  if (step == nullptr) return ZARN_EPROTO;
  return S(c)->named("player_step");
}
int player_release(void* c, ScriptHost*, uint32_t slot) { return S(c)->named(num("player_release", slot)); }
int run_self(void* c, ScriptHost*, uint32_t slot, StepResult* out) {
  out->done = 1;
  return S(c)->named(num("run_self", slot));
}

// The course phase record's event and game-data calls the return makes.
int ridden_last(void* c, GameplayContext*, int32_t* out) {
  *out = S(c)->ridden;
  return S(c)->named("ridden_last");
}
// Turns one code into the pair these calls answer with: 0 from named() gives 1 and error 0, while
// busy gives 0 and error 16.
int done_or(StateEntryRig* r, const std::string& name, int* error) {
  *error = r->named(name);
  return *error == 0 ? 1 : 0;
}
int event_count(void* c, GameplayContext*, int32_t count, int* error) {
  // The cast makes a negative count appear as a large unsigned number: -1 is logged as 4294967295.
  return done_or(S(c), num("event_count", static_cast<uint32_t>(count)), error);
}
int apply_setup(void* c, GameplayContext*, int* error) { return done_or(S(c), "apply_setup", error); }
int store_players(void* c, GameplayContext*, int* error) { return done_or(S(c), "store_players", error); }
// The first value equals the index, so different players give different values; store_values logs
// only the index and drops both values.
int player_values(void* c, GameplayContext*, uint32_t index, int32_t* a, int32_t* b) {
  *a = static_cast<int32_t>(index);
  *b = 0;
  return S(c)->named(num("player_values", index));
}
int store_values(void* c, GameplayContext*, uint32_t index, int32_t, int32_t) {
  return S(c)->named(num("store_values", index));
}

}  // namespace

StateEntryRig::StateEntryRig() {
  // Entries are set by name, and C++ requires them in the order StateEntryOps declares its
  // members.
  ops = StateEntryOps{
      .context = this,
      .replay_flags = replay_flags,
      .replay_finish_checkpoint = checkpoint,
      .replay_stop_request = stop_request,
      .transport_leave = transport_leave,
      .state13_release = state13_release,
      .state13_teardown_needed = state13_needed,
      .state13_teardown = state13_teardown,
      .course_reset_held = reset_held,
      .course_reset_teardown = reset_teardown,
      .lodge_entry_step = lodge_entry,
      .lodge_leave = lodge_leave,
      .state16_screen_open = screen16_open,
      .screen_close = screen_close,
      .event_results_open = results_open,
      .event_results_step = results_step,
      .ui_screen_present = d_present,
      .course_script_busy = d_script_busy,
      .course_script_step = script_step,
      .course_script_finish = script_finish,
      .course_script_cancel = script_cancel,
      .course_script_single_player_step = single_player,
      .course_script_operation = script_op,
      .event_record_load = event_record,
      .end_cue_step = end_cue,
      .host_state = host_state,
      .player_resume = resume,
      .queued_command = d_queued,
      .queue_end_commands = end_commands,
      .player_step_start = player_step,
      .player_release = player_release,
      .slot_run_self = run_self,
  };
  // The gameplay rig now points into this object, as the phase record does below, which is why the
  // rig can't be copied.
  f.g.neighbours.states = &ops;
  // The default table is copied first and then partly overwritten, so calls not replaced here keep
  // their default behaviour. The shared default itself is not changed.
  phase_ops = *course_phase_neighbours_default();
  phase_ops.context = this;
  phase_ops.ridden_last = ridden_last;
  phase_ops.set_event_count = event_count;
  phase_ops.apply_event_setup = apply_setup;
  phase_ops.store_players = store_players;
  phase_ops.player_values = player_values;
  phase_ops.store_player_values = store_values;
  course_phase_init(&record);
  // Set after course_phase_init, so nothing that call writes to the record can replace the
  // scripted table.
  record.neighbours = &phase_ops;
  ctx()->phase_record = &record;
  f.g.player_status = 0;
  g_current = this;
  f.g.ops.script_player_status = d_slot_status;
}

StateEntryRig::~StateEntryRig() {
  // A rig built later may have taken g_current over; clearing it only when it is still this one
  // keeps the later rig working.
  if (g_current == this) g_current = nullptr;
}

int StateEntryRig::until_done(int (*entry)(GameplayContext*), int limit) {
  // Starting from busy lets the loop make its first call; if the limit runs out, or is 0, the
  // caller gets ZARN_EBUSY back.
  int rc = ZARN_EBUSY;
  for (int i = 0; i < limit && rc == ZARN_EBUSY; ++i) rc = entry(ctx());
  return rc;
}
