/*
 * Provides the table of state entry operations that sops falls back to when the neighbours bring
 * none. The transport, state 13 and course reset operations forward to the gameplay functions; the
 * others answer ZARN_ENOTSUP, which stops an entry at the phase that needed them. The table is
 * constant and its context is null, so the functions work from their other arguments alone.
 */
#include "game/loop/state_entry_neighbours.h"

#include "game/loop/course_reset.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport.h"
#include "host/common/status.h"

namespace {

// The outputs are zeroed as well as refused. The finish entry gives up on the code before it reads
// them.
int no_flags(void*, GameplayContext*, uint32_t* a, uint32_t* b) {
  *a = 0;
  *b = 0;
  return ZARN_ENOTSUP;
}
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int transport_leave(void*, GameplayContext* g) { return gameplay_transport_leave(g); }
// On the way back to state 1 the state-13 block gives back its host and forgets the run,
// keeping what its next entry resumes from.
int state13_release(void*, GameplayContext* g) {
  // The host goes back before the run is forgotten. If the return fails, the block keeps its state
  // and the release can be called again; without a host it goes straight to the forget.
  GameplayState13Block& b = g->state13;
  if (b.host != nullptr) {
    int rc = gameplay_host_return(g, &b.host);
    if (rc != 0) return rc;
  }
  gameplay_state13_forget(g);
  return 0;
}
int state13_needed(void*, GameplayContext* g) {
  // One sign is enough, so an entry that stopped halfway counts too: entry phase 2 with active
  // still 0 answers 1.
  const GameplayState13Block& b = g->state13;
  return b.entry_phase != 0 || b.active != 0 || b.setup_started != 0 || g->teardown[GAMEPLAY_SLOT_STATE13].active != 0;
}
int state13_teardown(void*, GameplayContext* g, StepResult* out) { return gameplay_state13_teardown(g, out); }
int reset_held(void*, GameplayContext* g) { return gameplay_course_reset_held(g); }
int reset_teardown(void*, GameplayContext* g, StepResult* out) { return gameplay_course_reset_teardown_held(g, out); }
int no_open(void*, GameplayContext*, void**) { return ZARN_ENOTSUP; }
int no_close(void*, GameplayContext*, void*, StepResult*) { return ZARN_ENOTSUP; }
int no_screen_step(void*, GameplayContext*, void*, int32_t*) { return ZARN_ENOTSUP; }
// The answer is set to absent along with the refusal, and gameplay_ui_screen_present turns the
// code into a plain 0.
int no_present(void*, GameplayContext*, const void*, int32_t* out) {
  *out = 0;
  return ZARN_ENOTSUP;
}
int no_out(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int no_script_step(void*, GameplayContext*, const void*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_finish(void*, GameplayContext*, const void*) { return ZARN_ENOTSUP; }
int no_index(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
// The refusal is not a busy code, so the state 12 entry latches it as its error instead of
// retrying. The outputs stay as the caller set them.
int no_cue(void*, AudioServices*, uint32_t, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int no_host_state(void*, ScriptHost*, StateHostWords*) { return ZARN_ENOTSUP; }
int no_slot_flag(void*, ScriptHost*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_slot_out(void*, ScriptHost*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_count(void*, ScriptHost*, uint32_t) { return ZARN_ENOTSUP; }
int no_step(void*, ScriptHost*, const void*) { return ZARN_ENOTSUP; }
int no_slot_run(void*, ScriptHost*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }

// Operations with the same signature share a stub. A new operation needs a line here, because a
// member left out would be null and the entries call through the table without testing.
const StateEntryOps kUnbuilt = {
    .context = nullptr,
    .replay_flags = no_flags,
    .replay_finish_checkpoint = no_ctx,
    .replay_stop_request = no_ctx,
    .transport_leave = transport_leave,
    .state13_release = state13_release,
    .state13_teardown_needed = state13_needed,
    .state13_teardown = state13_teardown,
    .course_reset_held = reset_held,
    .course_reset_teardown = reset_teardown,
    .lodge_entry_step = no_ctx,
    .lodge_leave = no_ctx,
    .state16_screen_open = no_open,
    .screen_close = no_close,
    .event_results_open = no_open,
    .event_results_step = no_screen_step,
    .ui_screen_present = no_present,
    .course_script_busy = no_out,
    .course_script_step = no_script_step,
    .course_script_finish = no_finish,
    .course_script_cancel = no_ctx,
    .course_script_single_player_step = no_ctx,
    .course_script_operation = no_out,
    .event_record_load = no_index,
    .end_cue_step = no_cue,
    .host_state = no_host_state,
    .player_resume = no_slot_flag,
    .queued_command = no_slot_out,
    .queue_end_commands = no_count,
    .player_step_start = no_step,
    .player_release = no_count,
    .slot_run_self = no_slot_run,
};

}  // namespace

// The table has static storage, so callers may keep the pointer and must not free it.
const StateEntryOps* state_entry_ops_unbuilt(void) { return &kUnbuilt; }
