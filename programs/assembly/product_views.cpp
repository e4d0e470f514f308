// The camera views' entries of the game tick, the course reset and the script natives: a
// gameplay context's views are its course slots' views, their set is its view set.
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/results.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "script/natives/script_world_natives.h"

namespace {

CameraView* view_of(GameplayContext* g, uint32_t index) { return g ? gameplay_view_get(g, index) : nullptr; }

int view_count(void*, GameplayContext* g, uint32_t* count, uint32_t* capacity) {
  const CameraViewSet* set = g ? static_cast<const CameraViewSet*>(g->view_set) : nullptr;
  if (!set || !count || !capacity) return 22;
  *count = static_cast<uint32_t>(set->active_count);
  *capacity = static_cast<uint32_t>(set->view_count);
  return 0;
}

int view_update(void*, GameplayContext* g, uint32_t index) { return camera_view_update(view_of(g, index)); }

int shot_switching(void*, GameplayContext* g, uint32_t index) {
  const CameraView* v = view_of(g, index);
  const CameraShotController* c = v ? v->shot_controller : nullptr;
  return c && c->switching && !c->shot_switch.restoring ? 1 : 0;
}

int shot_stop(void*, GameplayContext* g, uint32_t index, StepResult* out) {
  CameraView* v = view_of(g, index);
  if (!v || !v->shot_controller || !out) return 22;
  CameraShotResult r{};
  const int rc = camera_shot_release(v->shot_controller, &r);
  *out = StepResult{r.done, r.error, 0, r.done};
  return rc;
}

// The second view's player.
int view_player(void*, GameplayContext* g, int32_t* out) {
  CameraView* v = view_of(g, 1);
  if (!v || !out) return 22;
  return camera_core_player_index(&v->core, out);
}

int shot_reset(void*, GameplayContext* g, uint32_t index, uint32_t tick, int32_t* restored) {
  CameraView* v = view_of(g, index);
  if (!v || !v->shot_controller) return 22;
  if (restored) *restored = 0;
  return camera_shot_reset(v->shot_controller, tick);
}

int script_shake(void*, void* view, uint32_t kind, float strength, float distance) {
  // Kinds beyond the table stay refusals rather than wrapping to a negative kind.
  return camera_view_add_shake(static_cast<CameraView*>(view), kind > 4 ? 5 : static_cast<int32_t>(kind), strength,
                               distance);
}

// A local player's view shakes on a crash; 120 without that view.
int crash_shake(void*, const RiderControlContext* ctx, int32_t local, uint32_t kind, float strength) {
  CameraView* v = ctx && local >= 0 ? view_of(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v) return 120;
  return camera_view_add_shake(v, kind > 4 ? 5 : static_cast<int32_t>(kind), strength, 0.0f);
}

// A local rider's restart resets its view's shot at the session's tick.
int rider_shot_reset(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx) return 22;
  const int32_t local = c->rider->select.player_index;
  CameraView* v = local >= 0 ? view_of(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v || !v->shot_controller) return 120;
  return camera_shot_reset(v->shot_controller, ctx->session ? race_session_tick_get(ctx->session) : 0);
}

CameraShotController* player_shot(RaceSession* session, int32_t player, int* rc) {
  *rc = 0;
  if (!session || player < 0) return *rc = 22, nullptr;
  if (player > 1) return *rc = 34, nullptr;
  CameraView* v = view_of(session->context, static_cast<uint32_t>(player));
  if (!v || !v->shot_controller) return *rc = 22, nullptr;
  return v->shot_controller;
}

// The course tracking's finish shot: the one shot operation nothing else calls, the cut to
// the fixed-direction camera.
int tracking_finish(void*, RaceSession* session, int32_t player, uint32_t tick) {
  int rc = 0;
  CameraShotController* c = player_shot(session, player, &rc);
  return c ? camera_shot_cut_d(c, tick) : rc;
}

int tracking_release(void*, RaceSession* session, int32_t player, StepResult* out) {
  int rc = 0;
  CameraShotController* c = player_shot(session, player, &rc);
  if (!c || !out) return c ? 22 : rc;
  CameraShotResult r{};
  rc = camera_shot_release(c, &r);
  *out = StepResult{r.done, r.error, 0, r.done};
  return rc;
}

RiderCrashOps g_crash;
RiderControlOps g_control;

}  // namespace

void product_views_install(ProductState* p) {
  // Onto the table as installed so far: later fills of it live in their own copies.
  p->rider_control.camera_shot_reset = rider_shot_reset;
  g_control = *rider_control_ops();
  g_control.camera_shot_reset = rider_shot_reset;
  rider_control_ops_install(&g_control);
  p->rider_crash.view_shake = crash_shake;
  g_crash = *rider_crash_ops();
  g_crash.view_shake = crash_shake;
  rider_crash_ops_install(&g_crash);
  const CourseTrackingOps now = *course_tracking_ops();
  p->course_tracking = now;
  p->course_tracking.camera_finish = tracking_finish;
  p->course_tracking.camera_release = tracking_release;
  course_tracking_ops_install(&p->course_tracking);
  p->gameplay_ops.view_count = view_count;
  p->gameplay_ops.camera_view_update = view_update;
  p->gameplay_ops.shot_switching = shot_switching;
  p->gameplay_ops.shot_stop = shot_stop;
  p->gameplay_ops.view_player = view_player;
  p->course_reset.camera_shot_reset = shot_reset;
  p->script_world.camera_shake = script_shake;
}
