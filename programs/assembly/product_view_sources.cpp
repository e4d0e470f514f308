// The director's entries of the course reset and the rider restart: a view's cameras are
// reset on whichever source feeds the view.
#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_source.h"

namespace {

int view_reset(void*, GameplayContext* g, uint32_t index, uint32_t tick) {
  CameraView* v = g ? gameplay_view_get(g, index) : nullptr;
  if (!v) return 22;
  return camera_view_reset(v, index, tick);
}

// A local rider's restart with the camera resets its view at the session's tick.
int rider_camera_restart(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx || !ctx->session) return 22;
  const int32_t local = c->rider->select.player_index;
  CameraView* v = local >= 0 ? gameplay_view_get(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v) return 120;
  return camera_view_reset(v, static_cast<uint32_t>(local), race_session_tick_get(ctx->session));
}

RiderControlOps g_control;

}  // namespace

void product_view_sources_install(ProductState* p) {
  // Onto the table as installed so far, as the views' own entries are.
  p->rider_control.camera_restart = rider_camera_restart;
  g_control = *rider_control_ops();
  g_control.camera_restart = rider_camera_restart;
  rider_control_ops_install(&g_control);
  p->course_reset.camera_view_reset = view_reset;
}
