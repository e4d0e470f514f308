#include "game/loop/gameplay_module_neighbours.h"

#include "enginehost/bridge/engine_bridge.h"
#include "files/file_service.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/race_flow.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/sim_staging_internal.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"

namespace {

int clock_ns(void*, uint64_t* out) { return monotonic_now_ns(out); }
GameModule* module_current(void*) { return game_module_current_get(); }
int event_mode_reset(void*, GameModule* g) { return game_module_event_mode_reset(g); }
int no_module(void*, GameplayModule*) { return ZARN_ENOTSUP; }
int no_load_step(void*, GameplayModule*, int32_t*, GameplayLoadReport*) { return ZARN_ENOTSUP; }
int no_done(void*, GameplayModule*, int32_t*) { return ZARN_ENOTSUP; }
int no_snapshot(void*, GameplayModule*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int not_held(void*, GameplayModule*, int32_t*, int32_t*) { return 0; }
int no_draw(void*, GameplayModule*, int32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int no_present(void*, GameplayModule*, uint32_t, uint64_t*) { return ZARN_ENOTSUP; }
int nothing_ready(void*, GameplayModule*) { return 0; }
// The load state's close is built; the other stop actions answer 129.
int stop_op(void*, GameplayModule* m, GameplayStopOp op, StepResult* out) {
  if (op != GAMEPLAY_STOP_LOAD_CLOSE) return ZARN_ENOTSUP;
  return gameplay_load_close(&m->load_state, out);
}

int file_pump(void*, GameplayModule* m) {
  if (m->links == nullptr || m->links->services.file_service == nullptr) return ZARN_ENODATA;
  int32_t error = 0;
  return file_service_pump(m->links->services.file_service, &error) ? 0 : (error ? error : ZARN_EIO);
}

int actor_pump(void*, GameplayModule* m) {
  int error = 0;
  return native_actor_pump(m->header.owner, &error) ? 0 : (error ? error : ZARN_EIO);
}

// The stages whose work is already built go to it; the rest answer 129.
int stage_run(void*, GameplayModule* m, uint32_t stage, int32_t* flag) {
  GameplayContext* ctx = &m->context;
  switch (stage) {
    case GAMEPLAY_STAGE_STREAMING: return streaming_pass(ctx, flag);
    case GAMEPLAY_STAGE_SIMULATION: return game_tick_profiled(ctx, flag);
    case GAMEPLAY_STAGE_VIBRATION: return race_session_rumble_apply(&ctx->session);
    case GAMEPLAY_STAGE_HANDOFF:
      // Steps paused for a new binding resume here, unless the loop is about to switch.
      *flag = 1;
      if (ctx->sim.paused == 0 || m->links == nullptr || m->links->loop == nullptr || m->links->loop->next != nullptr)
        return 0;
      return sim_step_handoff(ctx, 1);
    default: return ZARN_ENOTSUP;
  }
}

int teardown_active(void*, GameplayModule* m, GameplayTeardownItem item) {
  const GameplayContext* ctx = &m->context;
  if (item == GAMEPLAY_TEARDOWN_SIMULATION) return ctx->tick.stage != 0 || ctx->sim.active != 0;
  if (item == GAMEPLAY_TEARDOWN_STREAMING) return ctx->streaming_pass.phase != 0;
  if (item == GAMEPLAY_TEARDOWN_START_FLOWS) return gameplay_start_flows_active(ctx);
  if (item == GAMEPLAY_TEARDOWN_STATE_FLOWS) return gameplay_results_active(ctx);
  return 0;
}

int teardown_run(void*, GameplayModule* m, GameplayTeardownItem item, StepResult* out) {
  if (item == GAMEPLAY_TEARDOWN_SIMULATION) return game_tick_stop(&m->context, out);
  if (item == GAMEPLAY_TEARDOWN_STREAMING) return streaming_pass_stop(&m->context, out);
  if (item == GAMEPLAY_TEARDOWN_START_FLOWS) return gameplay_start_flows_teardown(&m->context, out);
  if (item == GAMEPLAY_TEARDOWN_STATE_FLOWS) return gameplay_results_teardown(&m->context, out);
  return ZARN_ENOTSUP;
}

int sim_start(void*, GameplayModule* m) {
  if (m->links == nullptr || m->links->loop == nullptr || m->links->loop->bridge == nullptr) return ZARN_ENODATA;
  uint64_t end = 0, token = 0;
  int rc = engine_bridge_query_binding(m->links->loop->bridge, &end, &token);
  if (rc != 0) return rc;
  rc = sim_step_request_start(&m->context, end, token);
  if (rc != 0) return rc;
  int32_t started = 0;
  rc = sim_step_start(&m->context, &started);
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
  out->row = m->links->loop->update_count;
  return engine_bridge_query_binding(m->links->loop->bridge, &out->time, &out->token);
}

int player_error(void*, GameplayModule* m) {
  const SimRiderOps* r = sim_detail::ops_of(&m->context.session)->riders;
  int32_t player = 0, physics = 0;
  if (r->frame_errors(r->context, &m->context.session, &player, &physics) != 0) return 0;
  return player;
}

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
