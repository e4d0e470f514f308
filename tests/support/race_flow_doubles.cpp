/*
 * Backs the race-flow table with functions that recover the rig from their context pointer and
 * mostly log a name and return the status scripted for it through named(). Entries that borrow,
 * hold or open something also move a count on the rig, so a test can see what a teardown left
 * behind. The constructor puts the table and a one-rider race session into the gameplay context,
 * and the destructor takes that session apart before the doubles beneath it die. The setup and
 * results helpers drive the gameplay steps over this table until they stop answering busy.
 */
#include "tests/support/race_flow_doubles.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/common/status.h"

namespace {

RaceFlowRig* F(void* c) { return static_cast<RaceFlowRig*>(c); }
// Joins name and number with one space, so slot 1 of slot_run becomes "slot_run 1". A test must
// use this exact text to script a failure for one slot, view or player.
std::string num(const char* name, uint32_t n) { return std::string(name) + " " + std::to_string(n); }

// Bypasses named(), so this query leaves nothing in the log and cannot be scripted to fail.
int host_words(void* c, ScriptHost*, RaceFlowHostWords* out) {
  RaceFlowRig* r = F(c);
  out->bound = r->host_bound;
  out->ready = r->host_ready;
  out->borrows = r->host_borrows;
  return 0;
}
int host_borrow_add(void* c, ScriptHost*, int32_t delta) {
  RaceFlowRig* r = F(c);
  // Returning a borrow when none is out is a protocol error; at zero the unsigned count would wrap
  // instead of going negative.
  if (delta < 0 && r->host_borrows == 0) return ZARN_EPROTO;
  // The cast makes -1 into 0xFFFFFFFF, and the wrapping addition then takes a count of 3 to 2.
  r->host_borrows += static_cast<uint32_t>(delta);
  return 0;
}
// A scripted failure returns before the slot or the outputs change, so a retry starts from the
// same state.
int slot_run(void* c, ScriptHost*, uint32_t slot, const void*, int32_t* still_held, StepResult* out) {
  RaceFlowRig* r = F(c);
  int rc = r->named(num("slot_run", slot));
  if (rc != 0) return rc;
  // Reading a slot the test never set creates a false entry in keeps_slot, so by default a run
  // leaves its slot free.
  r->slot_held[slot] = r->keeps_slot[slot];
  *still_held = r->slot_held[slot] ? 1 : 0;
  out->done = 1;
  return 0;
}
int slot_continue(void* c, ScriptHost*, uint32_t slot, const void*, StepResult* out) {
  RaceFlowRig* r = F(c);
  int rc = r->named(num("slot_continue", slot));
  if (rc != 0) return rc;
  // The hold ends only on a successful continue; after a scripted failure the slot still counts as
  // held.
  r->slot_held[slot] = false;
  out->done = 1;
  return 0;
}
// The filter value is written whatever the status, so a scripted failure still delivers it.
int filter_status(void* c, ScriptHost*, uint32_t, int32_t* out) {
  *out = F(c)->filter;
  return F(c)->named("filter");
}
int results_query(void* c, GameplayContext*, ScriptHost*, GameplayScriptQuery* record) {
  RaceFlowRig* r = F(c);
  int rc = r->named("query");
  if (rc == 0) *record = r->query_answer;
  return rc;
}
int d_ring_empty(void* c, ScriptHost*, uint32_t, int32_t* out) {
  *out = F(c)->ring_empty;
  return F(c)->named("ring");
}
int command_start(void* c, ScriptHost*, uint32_t slot, const RaceFlowHostStep* step, int32_t* owned,
                  int32_t* dropped, int32_t* held) {
  RaceFlowRig* r = F(c);
  // The step must carry the context's own session link. A mismatch is refused before logging, so
  // it shows up as a status with no "command" entry.
  if (step == nullptr || step->session != r->ctx()->session_link) return ZARN_EPROTO;
  *owned = r->command_owned;
  *dropped = r->command_dropped;
  *held = r->command_held;
  return r->named(num("command", slot));
}
// Stores the value before asking for the status, so a refused call still changes hold.
int hold_set(void* c, ScriptHost*, uint32_t value) {
  F(c)->hold = value;
  return F(c)->named(num("hold", value));
}
int release_resources(void* c, ScriptHost*, StepResult* out) {
  out->done = 1;
  return F(c)->named("release_resources");
}
int course_begin(void* c, GameplayContext*) { return F(c)->named("course_begin"); }
int course_end(void* c, GameplayContext*) { return F(c)->named("course_end"); }
int replay_end(void* c, GameplayContext*) { return F(c)->named("replay_end"); }
// The rider count is converted to unsigned for the name, so -1 would be logged as "replay_restart
// 4294967295".
int replay_restart(void* c, GameplayContext*, int32_t riders) { return F(c)->named(num("replay_restart", riders)); }
int results_flag(void* c, GameplayContext*) { return F(c)->named("results_flag"); }
int control_close(void* c, GameplayContext*) { return F(c)->named("control_close"); }
int section(void* c, GameplayContext*, uint32_t s) { return F(c)->named(num("section", s)); }
int data_context(void* c, GameplayContext*, uint32_t v) { return F(c)->named(num("context", v)); }
int data_state(void* c, GameplayContext*, void** profile, void** state) {
  RaceFlowRig* r = F(c);
  *profile = r->race.blocks[0];
  *state = r->race.blocks[1];
  return r->named("data_state");
}
// The count rises only on success, which keeps it equal to the borrows the caller really has to
// return.
int sound_borrow(void* c, GameplayContext* g, AudioServices** out) {
  RaceFlowRig* r = F(c);
  int rc = r->named("sound_borrow");
  if (rc != 0) return rc;
  r->sound_borrows++;
  *out = g->module->links->sound_system;
  return 0;
}
int sound_return(void* c, AudioServices*) {
  RaceFlowRig* r = F(c);
  int rc = r->named("sound_return");
  if (rc != 0) return rc;
  // This check comes after logging, so a surplus return appears in the log and also fails.
  if (r->sound_borrows == 0) return ZARN_EPROTO;
  r->sound_borrows--;
  return 0;
}
int lights_step(void* c, AudioServices*, int32_t* done) {
  RaceFlowRig* r = F(c);
  int rc = r->named("lights_step");
  // Counts down before testing: lights_steps of 3 answers 0, 0, then 1. A failed step does not use
  // up a count, and calls after the end keep answering done.
  if (rc == 0) *done = --r->lights_steps <= 0 ? 1 : 0;
  return rc;
}
int lights_finish(void* c, AudioServices*, StepResult* out) {
  out->done = 1;
  return F(c)->named("lights_finish");
}
int quiesce(void* c, GameplayContext*, const void*, int32_t* in_progress, StepResult* out) {
  *in_progress = F(c)->quiesce_in_progress;
  int rc = F(c)->named("quiesce");
  // Done follows the status here, unlike quiesce_finish, which reports done even when its scripted
  // status is a failure.
  out->done = rc == 0 ? 1 : 0;
  return rc;
}
int quiesce_finish(void* c, GameplayContext*, const void*, StepResult* out) {
  out->done = 1;
  return F(c)->named("quiesce_finish");
}
int screen_open(void* c, GameplayContext*, void** slot) {
  RaceFlowRig* r = F(c);
  int rc = r->named("screen_open");
  if (rc != 0) return rc;
  r->screens_open++;
  *slot = &r->screen_word;
  return 0;
}
int screen_close(void* c, GameplayContext*, void*, StepResult* out) {
  RaceFlowRig* r = F(c);
  int rc = r->named("screen_close");
  if (rc != 0) return rc;
  // Closing with no screen open is a protocol error, which exposes a double close.
  if (r->screens_open == 0) return ZARN_EPROTO;
  r->screens_open--;
  out->done = 1;
  return 0;
}
// Polled without logging, so waiting on the screen does not fill the call log.
int d_screen_busy(void* c, GameplayContext*, void*) { return F(c)->screen_busy; }
int restore_view(void* c, GameplayContext*) { return F(c)->named("restore_view"); }
int results_open(void* c, GameplayContext*, uint32_t variant) {
  F(c)->results_variant = variant;
  return F(c)->named(num("results_open", variant));
}
int close_all(void* c, GameplayContext*) { return F(c)->named("close_all"); }
// Receives only the screen pointer, not the table's context. screen_find hands out the address of
// g_screen_owner, so one dereference leads back to the rig.
int handler(void* screen, uint32_t command, uint32_t, int* error) {
  RaceFlowRig* r = *static_cast<RaceFlowRig**>(screen);
  r->commands.push_back(command);
  *error = r->handler_error;
  return r->handler_answer;
}
// Stands in for the screen object. It is shared by all rigs and names the last one that found its
// screen, so commands reach that rig.
RaceFlowRig* g_screen_owner = nullptr;
int screen_find(void* c, GameplayContext*, uint32_t, RaceFlowScreen* out) {
  RaceFlowRig* r = F(c);
  // Static because the caller keeps a pointer to it after the return. The handler entry is
  // rewritten on each find, so a change to has_handler takes effect at the next one.
  static RaceFlowScreenHandler table[RACE_FLOW_SCREEN_COMMAND_SLOT + 1] = {};
  table[RACE_FLOW_SCREEN_COMMAND_SLOT] = r->has_handler ? handler : nullptr;
  memset(out, 0, sizeof(*out));
  if (!r->has_screen) return ZARN_ENOENT;
  g_screen_owner = r;
  out->screen = r->null_screen ? nullptr : &g_screen_owner;
  out->handlers = table;
  out->handler_count = RACE_FLOW_SCREEN_COMMAND_SLOT + 1;
  return r->named("screen_find");
}
int view_read(void* c, GameplayContext*, uint32_t, RaceFlowCameraView* out) {
  *out = F(c)->view;
  return F(c)->named("view_read");
}
// Writes the flags into the view that view_read copies out, so a later read sees the mark. The
// view number affects only the logged name.
int view_mark(void* c, GameplayContext*, uint32_t view, uint32_t flags, uint8_t) {
  F(c)->view.flags = flags;
  return F(c)->named(num("view_mark", view));
}
int mode_create(void* c, GameplayContext*, uint32_t view, void** out) {
  RaceFlowRig* r = F(c);
  int rc = r->named(num("mode_create", view));
  // The address of camera_word serves as the mode's identity; mode_push and mode_start refuse any
  // other pointer without logging the call.
  if (rc == 0) *out = &r->camera_word;
  return rc;
}
int stack_restart(void* c, GameplayContext*, uint32_t view) { return F(c)->named(num("stack_restart", view)); }
int mode_push(void* c, GameplayContext*, uint32_t view, void* mode, uint32_t) {
  if (mode != &F(c)->camera_word) return ZARN_EPROTO;
  return F(c)->named(num("mode_push", view));
}
int mode_start(void* c, GameplayContext*, void* mode, uint32_t) {
  if (mode != &F(c)->camera_word) return ZARN_EPROTO;
  return F(c)->named("mode_start");
}
int shot_release(void* c, GameplayContext*, uint32_t view, StepResult* out) {
  RaceFlowRig* r = F(c);
  int rc = r->named(num("shot_release", view));
  if (rc == 0) {
    r->shots_released++;
    out->done = 1;
  }
  return rc;
}
int pair_setup(void* c, GameplayContext*, const RiderStepContext*, RiderPairRecord*) {
  return F(c)->named("pair_setup");
}
int pair_step(void* c, GameplayContext*, const RiderStepContext*, RiderPairRecord*) {
  return F(c)->named("pair_step");
}
int listener_clear(void* c, GameplayContext*, uint32_t player) { return F(c)->named(num("listener_clear", player)); }

}  // namespace

// The table, context and session end up holding pointers into this rig, so it must stay at its
// address for its whole life.
RaceFlowRig::RaceFlowRig() {
  ops = RaceFlowOps{
      .context = this,
      .host_words = host_words,
      .host_borrow_add = host_borrow_add,
      .slot_run = slot_run,
      .slot_continue = slot_continue,
      .filter_status = filter_status,
      .results_query = results_query,
      .command_ring_empty = d_ring_empty,
      .command_start = command_start,
      .hold_set = hold_set,
      .release_resources = release_resources,
      .course_script_begin = course_begin,
      .course_script_end = course_end,
      .replay_end_request = replay_end,
      .replay_restart = replay_restart,
      .replay_results_flag_set = results_flag,
      .replay_control_close = control_close,
      .section_require = section,
      .data_context_set = data_context,
      .data_state = data_state,
      .sound_borrow_requests = sound_borrow,
      .sound_return_requests = sound_return,
      .lights_sound_step = lights_step,
      .lights_sound_finish = lights_finish,
      .race_quiesce = quiesce,
      .race_quiesce_finish = quiesce_finish,
      .pre_event_screen_open = screen_open,
      .pre_event_screen_close = screen_close,
      .pre_event_screen_busy = d_screen_busy,
      .overlay_restore_view = restore_view,
      .run_results_open = results_open,
      .ui_close_all = close_all,
      .ui_screen_find = screen_find,
      .camera_view_read = view_read,
      .camera_view_mark = view_mark,
      .camera_mode_create = mode_create,
      .camera_stack_restart = stack_restart,
      .camera_mode_push = mode_push,
      .camera_mode_start = mode_start,
      .camera_shot_release = shot_release,
      .rider_pair_setup = pair_setup,
      .rider_pair_step = pair_step,
      .listener_clear = listener_clear,
      .reset = nullptr,
      .travel = nullptr,
  };
  g.neighbours.flow = &ops;
  GameplayContext* c = g.ctx.get();
  g.links->sound_system = reinterpret_cast<AudioServices*>(&g.sound_word);
  g.module->registered = 1;
  host_bound = c;
  c->session_link = &c->session;
  c->ui_manager = &g.view_set_word;
  c->course_link = &g.world_word;
  c->mode_pop = &pop_flag;
  race.bind(c, course_record, world_holder, profile, state, loading);
  // Cleared after the doubles are bound, so the session does not enter init already marked as set
  // up.
  c->session.initialised = 0;
  race_session_init(&c->session, c);
  // One human rider seated, whose parameters match the context.
  race.opponent_count = 0;
  RaceRiderDouble* d = race.add_rider("h0", true);
  d->status.active = 1;
  RaceSession* s = &c->session;
  // The same rider goes into three tables; the destructor has to empty all three and both counts.
  s->human_handles[0] = s->humans[0] = s->riders[0] = race_rider(d);
  s->rider_count = 1;
  s->human_count = 1;
}

// Members die in reverse order, so race goes before g. The session's blocks must therefore go back
// through race.ops here, while that table still exists.
RaceFlowRig::~RaceFlowRig() {
  RaceSession* s = &ctx()->session;
  s->human_handles[0] = s->humans[0] = s->riders[0] = nullptr;
  s->rider_count = 0;
  s->human_count = 0;
  // If release fails and the session is still initialised, the two blocks are freed by hand.
  // Requiring both conditions avoids freeing blocks that a successful release already gave back.
  if (race_session_release(s) != 0 && s->initialised != 0) {
    if (s->pool != nullptr) race.ops.free(race.ops.context, s->pool);
    if (s->tracker != nullptr) race.ops.free(race.ops.context, s->tracker);
  }
  free(module()->empty_text);
  module()->empty_text = nullptr;
  // The gameplay rig must not release the session again.
  s->initialised = 1;
  s->pool = nullptr;
  s->tracker = nullptr;
}

void RaceFlowRig::event_start() {
  GameplayContext* c = ctx();
  c->state_valid = 1;
  c->current = 1;
  c->pending = 2;
  c->pending_arg = 0;
  c->entry = 0;
}

int RaceFlowRig::setup() {
  event_start();
  int rc = 0;
  // The cap turns a step that never finishes into a returned ZARN_EBUSY instead of a hung test.
  for (int i = 0; i < 64; ++i) {
    rc = gameplay_pre_event_step(ctx());
    if (rc != ZARN_EBUSY) break;
  }
  return rc;
}

int RaceFlowRig::results_entered() {
  GameplayContext* c = ctx();
  c->state_valid = 1;
  // The entry is begun once, outside the loop; only the enter step is repeated while it answers
  // busy.
  gameplay_entry_begin(c, 5, 1);
  int rc = 0;
  for (int i = 0; i < 16; ++i) {
    rc = gameplay_results_enter(c);
    if (rc != ZARN_EBUSY) break;
  }
  return rc;
}
