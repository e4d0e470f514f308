/*
 * Supplies the default table through which the gameplay reaches the rest of the game, and keeps
 * the pointer to the table in force. The default operations refuse with a code or answer a plain
 * no, except that the clock, the module words, the game-data peek and the overlays' stop do real
 * work. The default entry table turns an operation number into a call of the gameplay function
 * that starts, steps or continues that sequence. gameplay_neighbours_install swaps the pointer,
 * and gameplay_context_setup copies it into a context that has no table of its own, so a table
 * must be installed before the contexts meant to use it are set up.
 */
#include "game/loop/gameplay_neighbours.h"

#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/boot/boot_neighbours.h"
#include "game/loop/course_switch.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/overlay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/state_entries.h"
#include "game/loop/transport.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"

namespace {

int clock_ns(void*, uint64_t* out) { return monotonic_now_ns(out); }
void stage_begin(void*, GameplayContext*, uint32_t) {}
// The bound module's own words. A module whose retirement has begun, or that is no longer
// registered, is being taken apart and lends nothing more.
int module_words(void*, GameplayContext* g, GameplayModuleWords* out) {
  if (out == nullptr) return ZARN_EINVAL;
  // Zeroed before the module is looked at, so a caller without a bound module gets zeros along
  // with the 22.
  memset(out, 0, sizeof(*out));
  if (g == nullptr || g->module == nullptr) return ZARN_EINVAL;
  const GameModule* m = g->module;
  out->flags = m->flags;
  out->category = m->category;
  out->session = m->session;
  out->event = m->event;
  out->controller_override = m->controller_override;
  // Two words fold into one: a module with registered 0 reads as retiring even when its own
  // retiring word is still 0.
  out->retiring = (m->registered == 0 || m->retiring != 0) ? 1u : 0u;
  return 0;
}
int data_peek(void*, GameplayContext* g, uint32_t section, int32_t* out) {
  // Every link on the way to the service is checked here, so a context that is not bound yet gets
  // 22 and the service is not called.
  if (g == nullptr || g->module == nullptr || g->module->links == nullptr) return ZARN_EINVAL;
  return game_data_peek_section(g->module->links->services.game_data, section, out);
}
int no_bucket(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int no_update(void*, GameplayContext*, uint32_t, float) { return ZARN_ENOTSUP; }
int no_counts(void*, GameplayContext*, uint32_t*, uint32_t*, uint64_t*) { return ZARN_ENOTSUP; }
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
// The yes/no questions have no error channel: 0 means no. A code such as 129 is nonzero and would
// read as a yes to a caller testing for nonzero.
int no_flag(void*, GameplayContext*) { return 0; }
int no_flag_view(void*, GameplayContext*, uint32_t) { return 0; }
int no_views(void*, GameplayContext*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int no_view_stop(void*, GameplayContext*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_layout(void*, GameplayContext*, uint32_t, uint32_t, int32_t) { return ZARN_ENOTSUP; }
int no_player(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
// Serves for both borrowing and returning the script host; a borrow that is refused leaves nothing
// to give back.
int no_host(void*, ScriptHost*) { return ZARN_ENOTSUP; }
int no_script_state(void*, GameplayContext*, GameplayScriptState*) { return ZARN_ENOTSUP; }
int no_status(void*, ScriptHost*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_event(void*, GameplayContext*, int32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_slot(void*, GameplayContext*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_took(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int no_sound(void*, GameplayContext*, AudioServices**) { return ZARN_ENOTSUP; }
int no_sound_return(void*, AudioServices*) { return ZARN_ENOTSUP; }
int no_quiesce(void*, GameplayContext*, StepResult*) { return ZARN_ENOTSUP; }
int no_position(void*, GameplayContext*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
// The overlays' stop is the overlays' own; the other flows have no owner yet.
int no_flow(void*, GameplayContext* g, uint32_t flow, StepResult* out) {
  if (flow != GAME_FLOW_OVERLAYS) return ZARN_ENOTSUP;
  const OverlayNeighbourOps* o = overlay_neighbours();
  return o->flow_stop(o->context, g, out);
}
int no_streaming(void*, GameplayContext*, uint32_t, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
// Answers 120 and not 129, because the contract of course_streaming_words reserves 120 for having
// no course streaming.
int no_stream_words(void*, GameplayContext*, int32_t*) { return ZARN_ENODATA; }
int no_message(void*, GameplayContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }

const GameplayNeighbourOps kOps = {
    .context = nullptr,
    .clock_ns = clock_ns,
    .stage_begin = stage_begin,
    .module_words = module_words,
    .data_peek = data_peek,
    .effects_update = no_update,
    .effects_merge = no_bucket,
    .effects_spatial = no_bucket,
    .start_gate_counts = no_counts,
    .crowd2d_update = no_ctx,
    .crowd3d_update = no_ctx,
    .effect_groups_update = no_ctx,
    .view_count = no_views,
    .camera_view_update = no_bucket,
    .shot_switching = no_flag_view,
    .shot_stop = no_view_stop,
    .camera_view_set_layout = no_layout,
    .view_player = no_player,
    .script_borrow = no_host,
    .script_return = no_host,
    .script_host_run = no_ctx,
    .script_state = no_script_state,
    .course_script_run = no_ctx,
    .script_player_status = no_status,
    .world_event_slot = no_slot,
    .world_event_call = no_event,
    .replay_admit = no_bucket,
    .replay_admit_end = no_bucket,
    .replay_step = no_ctx,
    .replay_capture_stopping = no_flag,
    .replay_playback = no_flag,
    .replay_course_input = no_took,
    .replay_riders_publish = no_bucket,
    .sound_borrow = no_sound,
    .sound_return = no_sound_return,
    .sound_world_update = no_bucket,
    .player_frame_run_locked = no_took,
    .player_frame_split_ok = no_flag,
    .player_frame_quiesce = no_quiesce,
    .player_frame_position = no_position,
    .flow_stop = no_flow,
    .course_streaming_words = no_stream_words,
    .streaming_op = no_streaming,
    .ui_screen_message = no_message,
};

// The entries built so far go to their steps; the rest answer 129.
int entry_run(void*, GameplayContext* g, GameplayEntryOp op, uint32_t arg) {
  if (!gameplay_entry_op_built(op)) return ZARN_ENOTSUP;
  switch (op) {
    case GAMEPLAY_OP_PRE_EVENT:
      // A block already set up for the transport or state 15 goes on with its own argument.
      return gameplay_pre_event_setup(g, g->pre_event.two_active != 0 ? g->pre_event.argument : arg);
    case GAMEPLAY_OP_PRE_EVENT_SKIP: return gameplay_pre_event_skip_check(g);
    case GAMEPLAY_OP_START_LIGHTS: return gameplay_start_lights_step(g);
    case GAMEPLAY_OP_RESULTS: return gameplay_results_step(g);
    case GAMEPLAY_OP_STATE16_ENTRY: return gameplay_state16_entry(g);
    case GAMEPLAY_OP_LEAVE: return gameplay_leave(g);
    // Two different functions carry the race entry. State 2, or a phase from 1 to 7, takes the
    // pre-event one with the argument; anything else takes the plain one. For example, phase 3
    // goes on in the pre-event function even if the current state is no longer 2, while phase 100
    // in state 16 goes to gameplay_race_entry, which gets no argument.
    case GAMEPLAY_OP_RACE_ENTRY:
      return g->current == 2 || (g->race_entry_phase >= 1 && g->race_entry_phase <= 7)
                 ? gameplay_race_entry_from_pre_event(g, arg)
                 : gameplay_race_entry(g);
    case GAMEPLAY_OP_RETURN_TO_ONE: return gameplay_return_to_state_one(g);
    // The entry and its continuation share one function, here and for states 5, 7, 12 and 14. The
    // function is not told which of the two it was called for, so it can tell a start from a
    // continuation only by what the context holds, such as its phase word.
    case GAMEPLAY_OP_STATE15_ENTRY:
    case GAMEPLAY_OP_CONTINUE_STATE15: return gameplay_state15_entry(g);
    case GAMEPLAY_OP_FINISH:
    case GAMEPLAY_OP_CONTINUE_STATE5: return gameplay_finish_entry(g);
    case GAMEPLAY_OP_STATE7_ENTRY:
    case GAMEPLAY_OP_CONTINUE_STATE7: return gameplay_state7_entry(g);
    case GAMEPLAY_OP_STATE12_ENTRY:
    case GAMEPLAY_OP_CONTINUE_STATE12: return gameplay_state12_entry(g);
    case GAMEPLAY_OP_STATE1_FRAME: return gameplay_state_one_step(g);
    case GAMEPLAY_OP_STATE15_FRAME: {
      const OverlayNeighbourOps* o = overlay_neighbours();
      return o->state15_frame(o->context, g);
    }
    case GAMEPLAY_OP_COURSE_PHASE_FRAME: return gameplay_course_phase_frame(g);
    case GAMEPLAY_OP_TRANSPORT_ENTRY:
    case GAMEPLAY_OP_CONTINUE_STATE14: return gameplay_transport_entry(g);
    case GAMEPLAY_OP_TRANSPORT_FRAME: return gameplay_transport_frame(g);
    case GAMEPLAY_OP_STATE13_ENTRY: {
      // The guarded run needs somewhere to report completion, but the machine follows state 13
      // through its own words, so the value is dropped and only the code goes back.
      int32_t done = 0;
      return gameplay_guarded_state13(g, &done);
    }
    case GAMEPLAY_OP_STATE13_FRAME: return gameplay_state13_frame(g);
    case GAMEPLAY_OP_STATE11_FRAME: return gameplay_state11_frame(g);
    case GAMEPLAY_OP_COURSE_PHASE_ENTRY: return gameplay_course_phase_entry(g);
    case GAMEPLAY_OP_COURSE_PHASE_ACCEPT: return gameplay_course_phase_accept(g);
    default: return ZARN_ENOTSUP;
  }
}
// Reads the phase word of the entry behind each CONTINUE op, where nonzero means in progress.
// Every other op answers 0, even while its sequence runs, since gameplay_state_step tests those
// phases directly.
int entry_in_progress(void*, GameplayContext* g, GameplayEntryOp op) {
  switch (op) {
    case GAMEPLAY_OP_CONTINUE_STATE7: return g->state7.entry_phase != 0;
    case GAMEPLAY_OP_CONTINUE_STATE12: return g->state12.phase != 0;
    case GAMEPLAY_OP_CONTINUE_STATE5: return g->results.entry_phase != 0;
    case GAMEPLAY_OP_CONTINUE_STATE15: return g->state15.entry_phase != 0;
    case GAMEPLAY_OP_CONTINUE_STATE14: return g->transport.entry_phase != 0;
    default: return 0;
  }
}

const GameplayEntryOps kEntries = {nullptr, entry_run, entry_in_progress};
const GameplayNeighbours kUnbuilt = {&kOps, &kEntries, nullptr, nullptr, nullptr};

// Starts on the default table and is never set to null, so gameplay_neighbours needs no check.
const GameplayNeighbours* g_installed = &kUnbuilt;

}  // namespace

const GameplayNeighbours* gameplay_neighbours_unbuilt(void) { return &kUnbuilt; }

int gameplay_entry_op_built(GameplayEntryOp op) {
  // This is a range test, not a list: an op added before GAMEPLAY_OP_COUNT counts as built at
  // once. It needs a case in entry_run as well, or this answers 1 while the run answers 129. Op
  // numbers start at 1, so 0 is refused.
  return op >= GAMEPLAY_OP_STATE16_ENTRY && op < GAMEPLAY_OP_COUNT && op != GAMEPLAY_OP_START_GATE;
}

// Keeps the pointer and copies nothing, so the table must outlive its use here and in every
// context that took it. Contexts already set up keep their old table. Passing the returned pointer
// to a later call puts the former table back.
const GameplayNeighbours* gameplay_neighbours_install(const GameplayNeighbours* table) {
  const GameplayNeighbours* before = g_installed;
  g_installed = table ? table : &kUnbuilt;
  return before;
}

const GameplayNeighbours* gameplay_neighbours(void) { return g_installed; }
