// The gameplay module's stop and teardown in the product: the stop's actions over the
// records the module holds (the playback stopped, the quiet test, the renderer drained,
// the map pictures given back, the course phase closed, the deferred frees advanced, the
// course stage cancelled), the frame teardown's course script, results script and sound
// request items, and the game tick's stop of the flows it may hold.
//
// Every action is done at once for a record the gameplay never made; one whose owner is
// still busy answers 16 with done clear, and the caller calls again.
#include "audio/game/sound_system.h"
#include "audio/game/speech/event_end_block.h"
#include "audio/game/speech/sound_drain.h"
#include "frontend/map/mapgfx.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_phase.h"
#include "game/loop/course_reset.h"
#include "game/loop/course_switch.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/transport.h"
#include "game/world/gameplay_services.h"
#include "game/world/types/world_types.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_context.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "replay/replay_session.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"

namespace {

int done_at_once(StepResult* out) {
  out->done = 1;
  out->clean = 1;
  return ZARN_OK;
}

// ---- the records the gameplay holds ---------------------------------------------------------

ReplayManager* manager_of(const GameplayContext* g) {
  if (g == nullptr || g->replay_manager == nullptr) return nullptr;
  return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
}

ScriptInstance* course_script_of(const GameplayContext* g) {
  if (g == nullptr || !g->course_slots.script_open) return nullptr;
  return static_cast<ScriptInstance*>(g->course_slots.script);
}

// The instance has work its stop must end (the stop's own idle test, without the replay
// control, whose close is the control's).
bool course_script_busy(const ScriptInstance* in) {
  return in != nullptr && (in->stop_running || in->dispatch_busy || in->request_error != 0 || in->request_step != 0 ||
                           in->cstart_step != 0 || in->cend_step != 0 || in->continuation != nullptr ||
                           in->challenge_stop_running || in->host_marker != 0);
}

int course_script_stop(GameplayContext* g, StepResult* out) {
  ScriptInstance* in = course_script_of(g);
  if (!course_script_busy(in)) return done_at_once(out);
  return script_instance_stop(in, out);
}

// The gameplay's own sound record, else the live sound system of the module's links.
SoundSystem* sound_of(const GameplayContext* g) {
  if (g == nullptr) return nullptr;
  if (g->sound != nullptr) return static_cast<SoundSystem*>(g->sound);
  const GameModule* m = g->module;
  return m != nullptr && m->links != nullptr ? sound_system_live(m->links->sound_system) : nullptr;
}

// The gameplay's sound requests still hold the event end, its borrows or a drain under way.
bool sound_requests_held(const SoundSystem* s) {
  if (s == nullptr) return false;
  const EventEndBlock& e = s->event_end;
  return s->drain.drain_phase != 0 || e.race_session != nullptr || e.requester != nullptr ||
         e.commentary_pending != 0 || e.phase != 0 || s->event_choice.borrowed != 0;
}

GameRenderer* renderer_of(const GameplayModule* gm, DrawContext** draw) {
  *draw = gm->links != nullptr ? gm->links->services.draw_context : nullptr;
  return *draw != nullptr ? (*draw)->renderer : nullptr;
}

// ---- the stop's actions ------------------------------------------------------------------------

int (*g_stop_base)(void* context, GameplayModule* module, GameplayStopOp op, StepResult* out) = nullptr;
int (*g_active_base)(void* context, GameplayModule* module, GameplayTeardownItem item) = nullptr;
int (*g_teardown_base)(void* context, GameplayModule* module, GameplayTeardownItem item, StepResult* out) = nullptr;

const GameplayModuleNeighbours* module_table(const GameplayModule* gm) {
  return gm->neighbours != nullptr ? gm->neighbours : &product_state()->gameplay_module;
}

// Nothing of the context may remain once the frame teardown ran: no teardown item still
// active, no busy hold, course stage, tick, simulation, streaming or replay work.
bool context_quiet(GameplayModule* gm) {
  const GameplayContext* g = &gm->context;
  const GameplayModuleNeighbours* n = module_table(gm);
  for (uint32_t i = 0; i < GAMEPLAY_TEARDOWN_ITEMS; ++i)
    if (n->teardown_active(n->context, gm, static_cast<GameplayTeardownItem>(i)) != 0) return false;
  if (gameplay_context_busy(g) || g->course_stage != 0 || g->tick.stage != 0 || g->sim.active != 0 ||
      g->sim.start_phase != 0 || g->streaming_pass.phase != 0 || gm->stage != GAMEPLAY_STAGE_ADMISSION ||
      gm->stage_error != 0)
    return false;
  const ReplayManager* m = manager_of(g);
  return m == nullptr || (m->session == nullptr && m->pending_capture == nullptr && m->step_open == nullptr);
}

int renderer_drain(GameplayModule* gm, StepResult* out) {
  DrawContext* d = nullptr;
  GameRenderer* r = renderer_of(gm, &d);
  if (r == nullptr || game_renderer_drain(r)) return done_at_once(out);
  // A renderer the host has stopped is gone for good: nothing is left to wait for, and
  // the stop goes on with the loss as its error.
  if (game_renderer_lost(d)) {
    out->done = 1;
    out->error = ZARN_ECANCELED;
    return ZARN_OK;
  }
  return d->sticky_error != 0 ? d->sticky_error : ZARN_EIO;
}

// The race's pictures are cleared and their textures given back; the map graphics stay
// the game module's, which its retirement destroys.
int map_retire(GameplayModule* gm, StepResult* out) {
  MapGraphics* map = gm->game != nullptr ? gm->game->map : nullptr;
  if (map == nullptr) return done_at_once(out);
  int rc = mapgfx_clear_all(map);
  if (rc == 0) rc = mapgfx_release_textures(map);
  if (rc != 0) return rc;
  return done_at_once(out);
}

int course_phase_stop(GameplayModule* gm, StepResult* out) {
  CoursePhase* r = gm->context.phase_record;
  if (r == nullptr || (r->host == nullptr && !course_phase_busy(r))) return done_at_once(out);
  CoursePhaseCloseResult c = {};
  int rc = course_phase_close(&gm->context, r, &c);
  if (rc != 0) return rc;
  if (!c.done) return ZARN_EBUSY;
  out->done = 1;
  out->error = c.error;
  out->error2 = c.second_error;
  out->clean = c.error == 0 && c.second_error == 0 ? 1 : 0;
  return ZARN_OK;
}

// One advance of the draw pool's deferred frees; a callback that asks to be called again
// holds the advance.
int deferred_free(GameplayModule* gm, StepResult* out) {
  DrawContext* d = nullptr;
  GameRenderer* r = renderer_of(gm, &d);
  if (r == nullptr || r->settings == nullptr || deferred_free_advance(&r->settings->free_ring))
    return done_at_once(out);
  return d->sticky_error != 0 ? d->sticky_error : ZARN_EBUSY;
}

// The close of a module whose activation began: the course stage's activation is cancelled.
int course_stage_close(void* context, GameplayModule* gm, StepResult* out) {
  auto* course = static_cast<GameplayModuleCourse*>(context);
  if (course == nullptr || course->module != gm || course->loader.activation.stage == 0) return done_at_once(out);
  return gameplay_activation_cancel(&course->loader, out);
}

int stop_op(void* context, GameplayModule* gm, GameplayStopOp op, StepResult* out) {
  if (!product_gameplay_stop_op_ours(op)) return g_stop_base(context, gm, op, out);
  if (gm == nullptr || out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  switch (op) {
    case GAMEPLAY_STOP_REPLAY_STOP: return replay_playback_stop_op(manager_of(&gm->context), &gm->context, out);
    case GAMEPLAY_STOP_QUIET: return context_quiet(gm) ? done_at_once(out) : ZARN_EBUSY;
    case GAMEPLAY_STOP_RENDERER_DRAIN: return renderer_drain(gm, out);
    case GAMEPLAY_STOP_MAP_RETIRE: return map_retire(gm, out);
    case GAMEPLAY_STOP_COURSE_PHASE_CLOSE: return course_phase_stop(gm, out);
    case GAMEPLAY_STOP_DEFERRED_FREE: return deferred_free(gm, out);
    case GAMEPLAY_STOP_COURSE_STAGE_CLOSE: return course_stage_close(context, gm, out);
    default: return ZARN_EINVAL;
  }
}

// ---- the frame teardown's items ---------------------------------------------------------------

int teardown_active(void* context, GameplayModule* gm, GameplayTeardownItem item) {
  if (!product_gameplay_teardown_item_ours(item)) return g_active_base(context, gm, item);
  if (gm == nullptr) return 0;
  switch (item) {
    case GAMEPLAY_TEARDOWN_COURSE_SCRIPT: return course_script_busy(course_script_of(&gm->context)) ? 1 : 0;
    case GAMEPLAY_TEARDOWN_SOUND_REQUESTS: return sound_requests_held(sound_of(&gm->context)) ? 1 : 0;
    default: return 0;  // no results script slot is ever filled
  }
}

int teardown_run(void* context, GameplayModule* gm, GameplayTeardownItem item, StepResult* out) {
  if (!product_gameplay_teardown_item_ours(item)) return g_teardown_base(context, gm, item, out);
  if (gm == nullptr || out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  switch (item) {
    case GAMEPLAY_TEARDOWN_COURSE_SCRIPT: return course_script_stop(&gm->context, out);
    case GAMEPLAY_TEARDOWN_SOUND_REQUESTS: {
      SoundSystem* s = sound_of(&gm->context);
      // The drain finishes the current request and gives back every borrow it holds.
      return sound_requests_held(s) ? game_sound_quiesce_step(s, out) : done_at_once(out);
    }
    default: return done_at_once(out);
  }
}

// ---- the game tick's stop of its flows ----------------------------------------------------------

int (*g_flow_base)(void* context, GameplayContext* gameplay, uint32_t flow, StepResult* out) = nullptr;

// The shot release of every view, each called again until it is done.
int shots_stop(GameplayContext* g, StepResult* out) {
  if (g->view_set == nullptr) return done_at_once(out);
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  uint32_t count = 0, capacity = 0;
  int rc = o->view_count(o->context, g, &count, &capacity);
  if (rc != 0) return rc;
  for (uint32_t v = 0; v < count; ++v) {
    StepResult r = {};
    rc = o->shot_stop(o->context, g, v, &r);
    if (r.error != 0 && out->error == 0) out->error = r.error;
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    if (rc != 0 && out->error == 0) out->error = rc;
  }
  out->done = 1;
  out->clean = out->error == 0 ? 1 : 0;
  return ZARN_OK;
}

// The transport's event operation let go; 16 while the course script still runs.
int transport_finish(GameplayContext* g, StepResult* out) {
  const auto* record = static_cast<const CourseStreamingRecord*>(g->streaming);
  if (record == nullptr || (record->transport.state == 0 && record->transport.event_held == 0))
    return done_at_once(out);
  if (course_script_busy(course_script_of(g))) return ZARN_EBUSY;
  return course_transport_finish(g, out);
}

int flow_stop(void* context, GameplayContext* g, uint32_t flow, StepResult* out) {
  if (!product_gameplay_flow_ours(flow)) return g_flow_base(context, g, flow, out);
  if (g == nullptr || out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  switch (flow) {
    case GAME_FLOW_COURSE_SCRIPT: return course_script_stop(g, out);
    case GAME_FLOW_SHOTS: return shots_stop(g, out);
    case GAME_FLOW_REPLAY_SESSION: return replay_session_flow_stop(manager_of(g), out);
    case GAME_FLOW_REPLAY_MANAGER: return replay_manager_flow_stop(manager_of(g), out);
    case GAME_FLOW_START:
      return gameplay_start_flows_active(g) ? gameplay_start_flows_teardown(g, out) : done_at_once(out);
    case GAME_FLOW_RESULTS:
      return gameplay_results_active(g) ? gameplay_results_teardown(g, out) : done_at_once(out);
    case GAME_FLOW_TRANSPORT:
      return gameplay_transport_active(g) ? gameplay_transport_teardown(g, out) : done_at_once(out);
    case GAME_FLOW_EVENT_SWITCH:
      return gameplay_course_switch_active(g) ? gameplay_course_switch_teardown(g, out) : done_at_once(out);
    case GAME_FLOW_TRANSPORT_FINISH: return transport_finish(g, out);
    case GAME_FLOW_SCRIPT_HOST:
      // The host's frame work ends with each run; only a run still inside it holds the stop.
      return g->script_host != nullptr && g->script_host->frame != nullptr ? ZARN_EBUSY : done_at_once(out);
    default: return ZARN_EINVAL;
  }
}

}  // namespace

int product_gameplay_stop_op_ours(uint32_t op) {
  return op == GAMEPLAY_STOP_REPLAY_STOP || op == GAMEPLAY_STOP_QUIET || op == GAMEPLAY_STOP_RENDERER_DRAIN ||
         op == GAMEPLAY_STOP_MAP_RETIRE || op == GAMEPLAY_STOP_COURSE_PHASE_CLOSE ||
         op == GAMEPLAY_STOP_DEFERRED_FREE || op == GAMEPLAY_STOP_COURSE_STAGE_CLOSE;
}

int product_gameplay_teardown_item_ours(uint32_t item) {
  return item == GAMEPLAY_TEARDOWN_COURSE_SCRIPT || item == GAMEPLAY_TEARDOWN_RESULTS_SCRIPT ||
         item == GAMEPLAY_TEARDOWN_SOUND_REQUESTS;
}

int product_gameplay_flow_ours(uint32_t flow) {
  return flow >= GAME_FLOW_COURSE_SCRIPT && flow <= GAME_FLOW_SCRIPT_HOST && flow != GAME_FLOW_OVERLAYS;
}

void product_gameplay_stop_install(ProductState* p) {
  GameplayModuleNeighbours& n = p->gameplay_module;
  if (n.stop_op != stop_op) g_stop_base = n.stop_op;
  n.stop_op = stop_op;
  if (n.teardown_active != teardown_active) g_active_base = n.teardown_active;
  n.teardown_active = teardown_active;
  if (n.teardown_run != teardown_run) g_teardown_base = n.teardown_run;
  n.teardown_run = teardown_run;
  if (p->gameplay_ops.flow_stop != flow_stop) g_flow_base = p->gameplay_ops.flow_stop;
  p->gameplay_ops.flow_stop = flow_stop;
}
