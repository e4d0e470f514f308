// The air stages and the submode handlers in the product: the mode table's mode-1
// entries, the control dispatch's handler entries, and the air's neighbours that the
// riders' control record already gives (the animation play and the crash start).
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/submode_control.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControl* control_of(Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

int air_anim_play(void*, Rider* r, const RiderPhysicsContext* ctx, int32_t entry) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_play(ops->context, c, ctx->control, entry);
}

// The landing's crash is the wipeout start with the touch-down as its impact: the hit
// point and normal, and the speed into the ground.
int air_crash_start(void*, Rider* r, const RiderPhysicsContext* ctx, int32_t clip, int32_t word, int32_t surface,
                    const AirLandingRecord* landing) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr || landing == nullptr) return ZARN_EINVAL;
  RiderImpact impact;
  int rc = rider_impact_record_fill(c, ctx->control->settings, landing->point, landing->normal, &impact);
  if (rc != 0) return rc;
  impact.strength = landing->speed;
  return rider_wipeout_start(c, ctx->control, clip, word, surface, &impact);
}

}  // namespace

void product_air_install(ProductState* p) {
  p->mode_bodies = *rider_mode_bodies();
  p->mode_bodies.air_first = air_first_body;
  p->mode_bodies.air_second = air_second_body;
  rider_mode_bodies_install(&p->mode_bodies);
  p->control_handlers = *rider_control_handlers();
  submode_handlers_fill(&p->control_handlers);
  rider_control_handlers_install(&p->control_handlers);
  p->air_physics = *air_physics_ops_unbuilt();
  p->air_physics.anim_play = air_anim_play;
  p->air_physics.crash_start = air_crash_start;
  air_physics_ops_install(&p->air_physics);
}
