// The air stages and the submode handlers in the product: the mode table's mode-1
// entries, the control dispatch's handler entries, and the air's neighbours that the
// riders' own libraries already give (the animation play and the crash start over the
// control record, the orientation turn over the Rider record) and of the handlers' blocks
// (the recovery's rider event), and the landing score over the control record's landing
// commit.
#include <string.h>

#include "game/actors/controller.h"
#include "game/rider/contact/orient_turn.h"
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

// The landing is scored by the control record's landing commit with the steep flag and the
// grab kind as its trick values and the touch-down as its impact record (the speed into
// the ground), the landing speed as its strength.
int air_landing_score(void*, Rider* r, const RiderPhysicsContext* ctx, int steep, int32_t grab_kind,
                      const AirLandingRecord* landing, float speed) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr || ctx->control->settings == nullptr ||
      landing == nullptr) {
    return ZARN_EINVAL;
  }
  RiderImpact impact;
  int rc = rider_impact_record_fill(c, ctx->control->settings, landing->point, landing->normal, &impact);
  if (rc != 0) return rc;
  impact.strength = landing->speed;
  return rider_landing_commit(c, ctx->control, (float)steep, (float)grab_kind, 0.0f, &impact, speed);
}

// The orientation turn works on the Rider record's orientation; during physics the body
// owns it, so the body's value is copied into the record before the turn and back after.
int air_orient_toward(void*, Rider* r, const RiderPhysicsContext* ctx, const float up[4], const float forward[4],
                      float rate, float max_rate, float dt) {
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr || ctx == nullptr || ctx->control == nullptr ||
      ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  const RiderBodyConstants* b = ctx->control->settings;
  WorldConstants k;
  product_world_constants_of(b, &k);
  memcpy(r->frame.orientation.v, c->body->orientation, sizeof c->body->orientation);
  const int rc = rider_orient_toward(r, &k, up, forward != nullptr ? forward : b->zero_vector, rate, max_rate, dt);
  memcpy(c->body->orientation, r->frame.orientation.v, sizeof c->body->orientation);
  return rc;
}

// The recovery's rider event is the control record's event of this tick.
int block_event_mark(void*, RiderControl* c, const RiderControlContext* ctx, int32_t kind) {
  if (ctx == nullptr) return ZARN_EINVAL;
  return rider_event_post(c, ctx->session, kind, 0.0f);
}

}  // namespace

void product_air_install(ProductState* p) {
  // The ground bodies are already in the product's mode table; the air adds its own.
  p->rider_modes.air_first = air_first_body;
  p->rider_modes.air_second = air_second_body;
  rider_mode_bodies_install(&p->rider_modes);
  p->control_handlers = *rider_control_handlers();
  submode_handlers_fill(&p->control_handlers);
  rider_control_handlers_install(&p->control_handlers);
  p->air_physics = *air_physics_ops_unbuilt();
  p->air_physics.anim_play = air_anim_play;
  p->air_physics.crash_start = air_crash_start;
  p->air_physics.orient_toward = air_orient_toward;
  p->air_physics.landing_score = air_landing_score;
  air_physics_ops_install(&p->air_physics);
  p->submode_blocks = *submode_block_ops_unbuilt();
  p->submode_blocks.event_mark = block_event_mark;
  submode_block_ops_install(&p->submode_blocks);
}
