/*
 * Builds the default call table of the gameplay module and the teardown walk over its gameplay
 * context. The module reaches its subsystems through function pointers; an entry here forwards to
 * a real service found through the module's links or context, gives a fixed harmless answer, or
 * returns ZARN_ENOTSUP. The tables are const and hold no state, so whatever changes lives in the
 * module, its context or the services behind them. A teardown item goes to the tick, the streaming
 * pass, the overlay table or an ordered list of active/run pairs. Its run call advances one
 * operation at a time, so it has to be repeated until the result says done.
 */
#include "game/loop/gameplay_module_neighbours.h"

#include "enginehost/bridge/engine_bridge.h"
#include "files/file_service.h"
#include "game/loop/game_module.h"
#include "game/loop/course_reset.h"
#include "game/loop/course_switch.h"
#include "game/loop/game_tick.h"
#include "game/loop/state_entries.h"
#include "game/loop/transport.h"
#include "game/loop/race_flow.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/overlay_neighbours.h"
#include "game/loop/sim_staging_internal.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"

namespace {

int clock_ns(void*, uint64_t* out) { return monotonic_now_ns(out); }
GameModule* module_current(void*) { return game_module_current_get(); }
int event_mode_reset(void*, GameModule* g) { return game_module_event_mode_reset(g); }
// One stub fills several table slots that share this signature: load_prepare, load_complete,
// boot_return and context_destroy. The ZARN_ENOTSUP stubs here write none of their out-parameters,
// so a caller must check the code before it reads them.
int no_module(void*, GameplayModule*) { return ZARN_ENOTSUP; }
int no_load_step(void*, GameplayModule*, int32_t*, GameplayLoadReport*) { return ZARN_ENOTSUP; }
int no_done(void*, GameplayModule*, int32_t*) { return ZARN_ENOTSUP; }
int no_snapshot(void*, GameplayModule*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
// Answers 0 rather than ZARN_ENOTSUP because 0 is a real answer here: no restore holds the
// context. The playing and damaged words stay as the caller set them.
int not_held(void*, GameplayModule*, int32_t*, int32_t*) { return 0; }
int no_draw(void*, GameplayModule*, int32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int no_present(void*, GameplayModule*, uint32_t, uint64_t*) { return ZARN_ENOTSUP; }
// Shared by questions for which 0 simply means no: replay admission, the extra frame and the lost
// renderer.
int nothing_ready(void*, GameplayModule*) { return 0; }
// The load state's close is built; the other stop actions answer 129.
int stop_op(void*, GameplayModule* m, GameplayStopOp op, StepResult* out) {
  // Tested before the module or the result is touched, so a refused action leaves the result
  // exactly as the caller passed it.
  if (!gameplay_stop_op_built(op)) return ZARN_ENOTSUP;
  return gameplay_load_close(&m->load_state, out);
}

int file_pump(void*, GameplayModule* m) {
  if (m->links == nullptr || m->links->services.file_service == nullptr) return ZARN_ENODATA;
  int32_t error = 0;
  // The pump reports success as non-zero, the reverse of this table's convention. A failure that
  // brings no code of its own becomes ZARN_EIO, so it can never be returned as 0.
  return file_service_pump(m->links->services.file_service, &error) ? 0 : (error ? error : ZARN_EIO);
}

int actor_pump(void*, GameplayModule* m) {
  int error = 0;
  return native_actor_pump(m->header.owner, &error) ? 0 : (error ? error : ZARN_EIO);
}

// The stages whose work is already built go to it; the rest answer 129.
int stage_run(void*, GameplayModule* m, uint32_t stage, int32_t* flag) {
  // This gate and the switch below must name the same stages: a case added only to the switch
  // would never be reached.
  if (!gameplay_stage_built(stage)) return ZARN_ENOTSUP;
  GameplayContext* ctx = &m->context;
  switch (stage) {
    case GAMEPLAY_STAGE_STREAMING: return streaming_pass(ctx, flag);
    case GAMEPLAY_STAGE_UI: {
      const OverlayNeighbourOps* o = overlay_neighbours();
      return o->ui_stage(o->context, ctx, flag);
    }
    case GAMEPLAY_STAGE_MESSAGES: {
      const OverlayNeighbourOps* o = overlay_neighbours();
      return o->messages_stage(o->context, ctx);
    }
    case GAMEPLAY_STAGE_SIMULATION: return game_tick_profiled(ctx, flag);
    case GAMEPLAY_STAGE_VIBRATION: return race_session_rumble_apply(&ctx->session);
    case GAMEPLAY_STAGE_MAP_TEXTURES: {
      GameModule* g = game_module_current_get();
      // Without a game module or a map there is nothing to step, and the stage succeeds. With a
      // map but no map_graphics_step entry it answers ZARN_ENOTSUP instead.
      if (g == nullptr || g->map == nullptr) return 0;
      const GameNeighbours* n = game_module_neighbours(g);
      const GameFrontendOps* f = n ? n->frontend : nullptr;
      return f && f->map_graphics_step ? f->map_graphics_step(f->context, g->map) : ZARN_ENOTSUP;
    }
    case GAMEPLAY_STAGE_HANDOFF:
      // Steps paused for a new binding resume here, unless the loop is about to switch.
      *flag = 1;
      // The flag is already 1 on every way out of this case, so the early return also lets the
      // stage finish. Missing links or a missing loop count as nothing to resume, not as an error.
      if (ctx->sim.paused == 0 || m->links == nullptr || m->links->loop == nullptr || m->links->loop->next != nullptr)
        return 0;
      return sim_step_handoff(ctx, 1);
    default: return ZARN_ENOTSUP;
  }
}

int teardown_active(void*, GameplayModule* m, GameplayTeardownItem item) {
  return gameplay_context_teardown_active(&m->context, item);
}

int teardown_run(void*, GameplayModule* m, GameplayTeardownItem item, StepResult* out) {
  return gameplay_context_teardown_run(&m->context, item, out);
}

// Starts the fixed steps in three calls whose order matters: the bridge's current binding supplies
// the time and token that the start request needs, and only then is the start itself tried. A
// failure at any point returns at once with that call's code.
int sim_start(void*, GameplayModule* m) {
  if (m->links == nullptr || m->links->loop == nullptr || m->links->loop->bridge == nullptr) return ZARN_ENODATA;
  uint64_t end = 0, token = 0;
  int rc = engine_bridge_query_binding(m->links->loop->bridge, &end, &token);
  if (rc != 0) return rc;
  rc = sim_step_request_start(&m->context, end, token);
  if (rc != 0) return rc;
  int32_t started = 0;
  rc = sim_step_start(&m->context, &started);
  // A start that reports no error but did not start becomes ZARN_EPROTO, so 0 here means the steps
  // are really running.
  return rc != 0 ? rc : (started ? 0 : ZARN_EPROTO);
}

int no_setting(void*, GameplayModule*, GameplayDrawSetting*) { return ZARN_ENOTSUP; }
int no_render_time(void*, GameplayModule*, uint64_t*, uint64_t*, uint32_t*) { return ZARN_ENOTSUP; }
int no_replay(void*, GameplayModule*, GameplayReplayWords*) { return ZARN_ENOTSUP; }
int no_locate(void*, GameplayModule*, uint32_t*) { return ZARN_ENOTSUP; }
int no_restore(void*, GameplayModule*, uint32_t) { return ZARN_ENOTSUP; }
int no_sound(void*, GameplayModule*, GameplaySoundWords*) { return ZARN_ENOTSUP; }

int binding_query(void*, GameplayModule* m, GameplayBinding* out) {
  if (m->links == nullptr || m->links->loop == nullptr || m->links->loop->bridge == nullptr) return ZARN_ENODATA;
  // The row is written before the query, so it changes even when the query fails. The three words
  // belong together only when 0 is returned.
  out->row = m->links->loop->update_count;
  return engine_bridge_query_binding(m->links->loop->bridge, &out->time, &out->token);
}

// Returns only the player half of the two errors the rider call fills in. When that call itself
// fails the answer is 0, the same as no latched error.
int player_error(void*, GameplayModule* m) {
  const SimRiderOps* r = sim_detail::ops_of(&m->context.session)->riders;
  int32_t player = 0, physics = 0;
  if (r->frame_errors(r->context, &m->context.session, &player, &physics) != 0) return 0;
  return player;
}

// Designated initialisers must follow the declaration order of the struct, and an entry left out
// would be a null pointer. The context can be null because none of these functions uses its first
// argument.
const GameplayModuleNeighbours kUnbuilt = {
    .context = nullptr,
    .clock_ns = clock_ns,
    .module_current = module_current,
    .event_mode_reset = event_mode_reset,
    .load_prepare = no_module,
    .load_step = no_load_step,
    .load_complete = no_module,
    .activation_step = no_done,
    .video_snapshot = no_snapshot,
    .file_pump = file_pump,
    .actor_pump = actor_pump,
    .stage_run = stage_run,
    .replay_admission = nothing_ready,
    .replay_restore = not_held,
    .course_draw = no_draw,
    .present_sampled = no_present,
    .extra_frame_ready = nothing_ready,
    .quiesce_check = no_done,
    .stop_op = stop_op,
    .teardown_active = teardown_active,
    .teardown_run = teardown_run,
    .renderer_lost = nothing_ready,
    .sim_start = sim_start,
    .boot_return = no_module,
    .context_destroy = no_module,
    .draw_setting = no_setting,
    .binding_query = binding_query,
    .render_time = no_render_time,
    .replay_words = no_replay,
    .replay_locate = no_locate,
    .replay_state_restore = no_restore,
    .player_error = player_error,
    .sound_words = no_sound,
};

}  // namespace

const GameplayModuleNeighbours* gameplay_module_neighbours_unbuilt(void) { return &kUnbuilt; }

// Has to list the same stages as the switch in stage_run, which asks here first.
int gameplay_stage_built(uint32_t stage) {
  return stage == GAMEPLAY_STAGE_STREAMING || stage == GAMEPLAY_STAGE_SIMULATION || stage == GAMEPLAY_STAGE_VIBRATION ||
         stage == GAMEPLAY_STAGE_HANDOFF || stage == GAMEPLAY_STAGE_MAP_TEXTURES || stage == GAMEPLAY_STAGE_UI ||
         stage == GAMEPLAY_STAGE_MESSAGES;
}

int gameplay_stop_op_built(GameplayStopOp op) { return op == GAMEPLAY_STOP_LOAD_CLOSE; }

int gameplay_course_switch_active(const GameplayContext* c) {
  if (c == nullptr) return 0;
  // One non-zero word is enough. The teardown slot counts as well, so the switch still reads as
  // active when the other words are zero but its slot is not.
  return c->select_phase != 0 || c->switch_phase != 0 || c->streaming_step != 0 ||
         c->teardown[GAMEPLAY_SLOT_COURSE_SWITCH].active != 0;
}

int gameplay_transport_active(const GameplayContext* c) {
  if (c == nullptr) return 0;
  const GameplayTransportBlock& b = c->transport;
  return b.active != 0 || b.entry_phase != 0 || b.entry_step != 0 || b.host != nullptr || b.screen != nullptr ||
         b.mode_pushed != 0 || b.reset_held != 0 || b.host_ops != 0 || b.streaming_started != 0 ||
         b.course_loaded != 0 || c->teardown[GAMEPLAY_SLOT_TRANSPORT].active != 0;
}

namespace {

bool slot_active(const GameplayContext* c, uint32_t slot) { return c->teardown[slot].active != 0; }

// One operation of a teardown item. The run function is called only while the active test holds,
// and once it reports done that test must turn false, otherwise the item ends with ZARN_EPROTO.
struct TeardownPart {
  bool (*active)(const GameplayContext* c);
  int (*run)(GameplayContext* c, StepResult* out);
};

bool reset_active(const GameplayContext* c) { return gameplay_course_reset_held(c) != 0; }
// Only phases 100 to 105 count: 99 and 106 both read as inactive, although they are not zero.
bool race_entry_active(const GameplayContext* c) { return c->race_entry_phase >= 100 && c->race_entry_phase <= 105; }
bool switch_active(const GameplayContext* c) { return gameplay_course_switch_active(c) != 0; }
bool start_active(const GameplayContext* c) { return gameplay_start_flows_active(c); }
bool results_active(const GameplayContext* c) { return gameplay_results_active(c); }
bool transport_active(const GameplayContext* c) { return gameplay_transport_active(c) != 0; }
bool state16_active(const GameplayContext* c) {
  const GameplayState16Block& b = c->state16;
  return b.active != 0 || b.entry_phase != 0 || b.exit_phase != 0 || b.busy != 0 || b.screen != nullptr ||
         slot_active(c, GAMEPLAY_SLOT_STATE16);
}
bool state13_active(const GameplayContext* c) {
  const GameplayState13Block& b = c->state13;
  return b.active != 0 || b.entry_phase != 0 || b.setup_started != 0 || b.host != nullptr ||
         slot_active(c, GAMEPLAY_SLOT_STATE13);
}
bool leave_active(const GameplayContext* c) { return c->leave_phase != 0; }
// The script host is a precondition for the whole test: while it is null the answer is false, even
// with a side or the teardown slot still set.
bool state_one_active(const GameplayContext* c) {
  const GameplayStateOneWords& w = c->one;
  return c->script_host != nullptr && (w.slot_active != 0 || w.sides != 0 || w.pending_side != 0 ||
                                       w.op_flags[0] != 0 || w.op_flags[1] != 0 || slot_active(c, GAMEPLAY_SLOT_STATE1));
}
bool return_active(const GameplayContext* c) {
  return c->one_entry_phase != 0 || slot_active(c, GAMEPLAY_SLOT_RETURN) ||
         slot_active(c, GAMEPLAY_SLOT_RETURN_CANCEL);
}

int start_run(GameplayContext* c, StepResult* out) { return gameplay_start_flows_teardown(c, out); }

// Each list in the order its item tears down. The course switch goes before the start
// flows and the pre-event block, which the later entries' teardowns wait for.
const TeardownPart kCourseFlows[] = {
    {reset_active, gameplay_course_reset_teardown_held},
    {race_entry_active, gameplay_race_entry_abandon},
};
const TeardownPart kStartFlows[] = {
    {switch_active, gameplay_course_switch_teardown},
    {start_active, start_run},
};
// If the results and the leave phase are both active, calls go to the results teardown until
// results_active turns false, and only then to the leave teardown.
const TeardownPart kStateFlows[] = {
    {results_active, gameplay_results_teardown},
    {transport_active, gameplay_transport_teardown},
    {state16_active, gameplay_state16_teardown},
    {state13_active, gameplay_state13_teardown},
    {leave_active, gameplay_leave_teardown},
    {state_one_active, gameplay_state_one_teardown},
    {return_active, gameplay_return_teardown},
};

struct PartList {
  const TeardownPart* parts;
  size_t count;
};

// An item without a list gets a count of 0, which gameplay_teardown_item_built takes as not built
// unless it names the item itself.
PartList parts_of(GameplayTeardownItem item) {
  switch (item) {
    case GAMEPLAY_TEARDOWN_COURSE_FLOWS: return {kCourseFlows, sizeof(kCourseFlows) / sizeof(kCourseFlows[0])};
    case GAMEPLAY_TEARDOWN_START_FLOWS: return {kStartFlows, sizeof(kStartFlows) / sizeof(kStartFlows[0])};
    case GAMEPLAY_TEARDOWN_STATE_FLOWS: return {kStateFlows, sizeof(kStateFlows) / sizeof(kStateFlows[0])};
    default: return {nullptr, 0};
  }
}

}  // namespace

int gameplay_context_teardown_active(const GameplayContext* ctx, GameplayTeardownItem item) {
  if (ctx == nullptr) return 0;
  // Either word is enough: a tick caught between stages has to be stopped even when the simulation
  // is no longer active.
  if (item == GAMEPLAY_TEARDOWN_SIMULATION) return ctx->tick.stage != 0 || ctx->sim.active != 0;
  if (item == GAMEPLAY_TEARDOWN_STREAMING) return ctx->streaming_pass.phase != 0;
  // The overlay screens and their sequencer live on the gameplay UI manager.
  if (item == GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER || item == GAMEPLAY_TEARDOWN_OVERLAYS) return ctx->ui_manager != nullptr;
  PartList l = parts_of(item);
  // An item with no list skips the loop and reads as inactive, while running it answers
  // ZARN_ENOTSUP.
  for (size_t i = 0; i < l.count; ++i) {
    if (l.parts[i].active(ctx)) return 1;
  }
  return 0;
}

int gameplay_teardown_item_built(GameplayTeardownItem item) {
  return item == GAMEPLAY_TEARDOWN_SIMULATION || item == GAMEPLAY_TEARDOWN_STREAMING ||
         item == GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER || item == GAMEPLAY_TEARDOWN_OVERLAYS || parts_of(item).count != 0;
}

int gameplay_context_teardown_run(GameplayContext* ctx, GameplayTeardownItem item, StepResult* out) {
  // Cleared ahead of the checks, so a refused call cannot leave an earlier call's done flag
  // behind.
  if (out != nullptr) step_result_clear(out);
  if (!gameplay_teardown_item_built(item)) return ZARN_ENOTSUP;
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  if (item == GAMEPLAY_TEARDOWN_SIMULATION) return game_tick_stop(ctx, out);
  if (item == GAMEPLAY_TEARDOWN_STREAMING) return streaming_pass_stop(ctx, out);
  const OverlayNeighbourOps* o = overlay_neighbours();
  if (item == GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER) return o->sequencer_teardown(o->context, ctx, out);
  if (item == GAMEPLAY_TEARDOWN_OVERLAYS) return o->overlays_teardown(o->context, ctx, out);
  PartList l = parts_of(item);
  if (l.count == 0) return ZARN_ENOTSUP;
  for (size_t i = 0; i < l.count; ++i) {
    // The loop only searches: the first active part runs and the function returns, so one call
    // never runs two parts.
    if (!l.parts[i].active(ctx)) continue;
    int rc = l.parts[i].run(ctx, out);
    // A part that ended but still looks active failed to clear its words: stop rather
    // than run it forever.
    if (out->done != 0 && l.parts[i].active(ctx)) {
      // An error already in the result is kept. With rc 0 and no error, both become ZARN_EPROTO;
      // with rc 5 and no error, both are 5. The done flag stays 1, which ends the item.
      if (rc == 0) rc = ZARN_EPROTO;
      out->error = out->error != 0 ? out->error : rc;
      return rc;
    }
    // Done from one part is withdrawn while another is active. With the course switch and the
    // start flows both active, the call that finishes the switch returns done 0, and the later
    // call that finishes the start flows keeps done 1.
    if (out->done != 0 && gameplay_context_teardown_active(ctx, item)) out->done = 0;
    return rc;
  }
  // No part was active, so an idle item finishes on its first call.
  out->done = 1;
  out->clean = 1;
  return 0;
}
