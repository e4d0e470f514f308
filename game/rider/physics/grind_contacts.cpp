// The rail grind's stage 2: the end of a lost grind, the three contact passes with their
// sphere choices, the wall pass with its stall kick, and the speed limit.
#include "game/loop/gameplay_blocks.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/types/collision_types.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;
using control_math::dot4;
using control_math::length4;

namespace {

// In cm/s, so the kick is 40 km/h; the leave speed below it is 1 km/h on the same scale.
constexpr float kStallKick = 1111.1111f;  // 4000 / 3.6
constexpr float kLeaveSpeed = 27.777779f;  // 100 / 3.6
constexpr float kStallTime = 0.5f;

RiderControl* control_of(const Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

// Works in place and adds the fourth component too, so a vector whose w matters needs it reset by
// the caller.
void axpy(float out[4], const float v[4], float s) {
  for (int i = 0; i < 4; ++i) out[i] = add(out[i], mul(v[i], s));
}

// The world-impact pass's spheres: by the uber grind's variant in submode 12.
int32_t impact_mask(const Rider* r, uint32_t variant) {
  // Indexed without a range test here; rail_physics_second_at turns away a variant above 3 before
  // asking for the mask.
  static const int32_t kByVariant[4] = {321, GRIND_MASK_IMPACTS, 2, 2};
  if (r->mode.submode != RIDER_SUB_UBER_GRIND) return GRIND_MASK_IMPACTS;
  return kByVariant[variant];
}

// The whole collision set follows a push-out: the body's position, the record's bounds
// and every sphere.
void spheres_move(Rider* r, RiderBody* b, CollisionSpheres* s, const float d[4]) {
  // Body, bounds and sphere centres get the same offset and keep their places relative to each
  // other; w is left alone. The body's matrix is not rebuilt here, so the caller has to do it.
  for (int i = 0; i < 3; ++i) {
    b->position[i] = add(b->position[i], d[i]);
    r->position.bounds.position.v[i] = add(r->position.bounds.position.v[i], d[i]);
    s->root_centre[i] = add(s->root_centre[i], d[i]);
  }
  // A count above the array's size is cut to the size, and a zero or negative count moves no
  // sphere.
  const int32_t n = s->count < (int32_t)COLLISION_SPHERES_MAX ? s->count : (int32_t)COLLISION_SPHERES_MAX;
  for (int32_t k = 0; k < n; ++k) {
    for (int i = 0; i < 3; ++i) s->spheres[k].centre[i] = add(s->spheres[k].centre[i], d[i]);
  }
}

// Runs a stage at the rate the step context gives.
int at_step_rate(Rider* r, const RiderPhysicsContext* ctx,
                 int (*at)(Rider*, const RiderPhysicsContext*, const PhysicsStepRate*)) {
  PhysicsStepRate rate;
  const int rc = physics_rate_get(ctx->step, &rate);
  if (rc != ZARN_OK) return rc;
  return at(r, ctx, &rate);
}

}  // namespace

// Movement is measured from the position of the previous call, not from where the stall began, so
// a slow crawl counts as stuck. rail_world_contacts_at calls this on steps with a wall contact, so
// the clock runs over contact steps and not over the whole grind.
int rail_stall_check(RailState* rail, const float position[4], const PhysicsStepRate* rate, int* stalled) {
  if (stalled != nullptr) *stalled = 0;
  if (rail == nullptr || position == nullptr || rate == nullptr || stalled == nullptr) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  float d[4];
  sub4(d, position, rail->rail_stall_point);
  d[3] = 0.0f;
  const float moved = length4(d);
  copy4(rail->rail_stall_point, position);
  // The limit is a distance per step: 2 units, scaled by the rate's exponent at 90 steps per
  // second because a step there covers less time.
  const float threshold = physics_rate_value(rate) == 90 ? mul(2.0f, rate->exponent) : 2.0f;
  if (gt(moved, threshold)) {
    rail->rail_stall_time = 0.0f;
    return ZARN_OK;
  }
  // With steps of 0.1 s, the sixth slow call brings the clock to about 0.6 and reports a stall.
  // The clock is not cleared on a stall, so the report repeats until a call sees enough movement.
  rail->rail_stall_time = add(rail->rail_stall_time, rate->step_seconds);
  *stalled = gt(rail->rail_stall_time, kStallTime);
  return ZARN_OK;
}

int rail_world_contacts(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  // A stopped rider leaves before the rate is fetched, so a bad step rate is no error for it.
  if (r->mode.submode == RIDER_SUB_STOPPED) return ZARN_OK;
  return at_step_rate(r, ctx, rail_world_contacts_at);
}

// Finds the nearest wall, pushes the rider out of it, then bounces the velocity. The push comes
// first because both the stall check and the kick read the moved body.
int rail_world_contacts_at(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate) {
  if (r == nullptr || ctx == nullptr || rate == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->world == nullptr || ctx->control->settings == nullptr || ctx->control->gameplay == nullptr ||
      ctx->control->gameplay->module == nullptr || r->position.collision_spheres == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (r->mode.submode == RIDER_SUB_STOPPED) return ZARN_OK;
  const GrindOps* ops = grind_ops();
  RiderBody* b = c->body;
  const RiderBodyConstants* k = ctx->control->settings;
  RailState* rail = rail_state_of(r);
  GrindWallHit hit = {};
  int found = 0;
  int rc;
  const int computer = r->select.player_index < 0 ? 1 : 0;
  if ((rc = ops->wall_nearest(ops->context, r, ctx, computer, &hit, &found)) != ZARN_OK) return rc;
  // A depth of exactly 0 still goes on: it gives no push, but the bounce can act.
  if (!found || lt(hit.depth, 0.0f)) return ZARN_OK;

  float n[4];
  copy4(n, hit.normal);
  const float* up = r->ground.rail_up.v;
  const float d = dot4(up, n);
  // A wall facing against the rail's support is the rail's own underside.
  if (lt(d, -0.9999f)) return ZARN_OK;
  // A normal that leans against the support loses that part, so the push does not press the rider
  // into the rail. With up (0,0,1) and n (0.8,0,-0.6), d is -0.6 and m is (0.8,0,0), which becomes
  // (1,0,0). The return above keeps m from being almost zero here.
  if (lt(d, 0.0f)) {
    float m[4];
    copy4(m, n);
    axpy(m, up, neg(d));
    unit3(m, n, k->rsqrt_three[0], k->rsqrt_half[0]);
  }
  // A tenth more than the depth, so the rider ends just clear of the wall rather than touching it.
  float push[4];
  for (int i = 0; i < 4; ++i) push[i] = mul(mul(n[i], 1.1f), hit.depth);
  spheres_move(r, b, static_cast<CollisionSpheres*>(r->position.collision_spheres), push);
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != ZARN_OK) return rc;

  int stalled = 0;
  if ((rc = rail_stall_check(rail, b->position, rate, &stalled)) != ZARN_OK) return rc;
  float v[4];
  if (stalled) {
    // Stuck against the wall: sent off along the rider's forward axis.
    copy4(v, &b->world_matrix[4]);
    const float vn = dot4(v, n);
    // The forward axis is laid flat along the wall before the kick. When it points almost straight
    // into the wall, flattening would leave next to nothing, so it stays as it is and the bounce
    // turns it back: 1111 into the wall leaves as about 556 away from it.
    if (!lt(vn, -0.999f)) {
      float m[4];
      copy4(m, v);
      axpy(m, n, neg(vn));
      unit3(m, v, k->rsqrt_three[0], k->rsqrt_half[0]);
    }
    scale4(b->velocity, v, kStallKick);
    copy4(v, b->velocity);
  } else {
    copy4(v, b->velocity);
  }
  // v is the kicked velocity itself, so the bounce below keeps the kick.
  const float t = neg(dot4(n, v));
  // t is the closing speed; a negative one means the rider already moves away and needs no bounce.
  if (lt(t, 0.0f)) return ZARN_OK;
  // Half the closing speed comes back, with a floor of 27.78. For t = 400, A is 200 and adding 600
  // along n turns -400 into +200; for t = 10 the rider leaves at 27.78.
  float A = mul(t, 0.5f);
  if (lt(A, kLeaveSpeed)) A = kLeaveSpeed;
  copy4(b->velocity, v);
  axpy(b->velocity, n, add(t, A));
  copy4(r->ground.velocity.v, b->velocity);
  GroundImpact impact = {};
  copy4(impact.point, hit.point);
  // The direction is that of the velocity before the bounce, while the speed reported is the
  // rebound speed A.
  unit3(v, impact.direction, k->rsqrt_three[0], k->rsqrt_half[0]);
  copy4(impact.normal, n);
  impact.speed = A;
  return ops->wall_impact(ops->context, r, ctx, &impact, hit.surface);
}

int rail_physics_second(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  return at_step_rate(r, ctx, rail_physics_second_at);
}

// Runs the passes in a fixed order: world impacts, walls, then pair contacts, each with its own
// choice of spheres. The speed limit comes last so that it also covers what the passes added.
int rail_physics_second_at(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate) {
  if (r == nullptr || ctx == nullptr || rate == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->settings == nullptr || r->visuals.model == nullptr || r->position.collision_spheres == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (c->model == nullptr) return ZARN_ENODATA;
  const uint32_t variant = c->uber_grind_index;
  // Tested before anything is changed, since the variant indexes a table of four masks.
  if (r->mode.submode == RIDER_SUB_UBER_GRIND && variant > 3) return ZARN_ENODATA;
  const GrindOps* ops = grind_ops();
  RiderBody* b = c->body;
  RailState* rail = rail_state_of(r);
  CollisionSpheres* spheres = static_cast<CollisionSpheres*>(r->position.collision_spheres);

  // Stage 1 moved the body, so the bounds and the frame sphere are worked out again from its
  // present axes and position before a contact pass uses them.
  rider_frame_vectors_compute(&r->position.bounds, &r->frame.sphere, &b->world_matrix[0], &b->world_matrix[4],
                              &b->world_matrix[8], b->position);
  int rc;
  // Stage 1 sets off_rail when the hold test fails or no rail is found. Block 5 is the value
  // balance_step turns into sideways speed, so it is sent back to 0 as the grind ends.
  if (rail->off_rail) {
    b->control_block[5].step = 0.033333335f;
    b->control_block[5].target = 0.0f;
    const GroundOps* g = ground_ops();
    if ((rc = g->takeoff_start(g->context, c, ctx, -1.0f)) != ZARN_OK) return rc;
  }
  spheres->mask = (uint32_t)impact_mask(r, variant);
  rc = ops->world_impacts(ops->context, r, ctx);
  if (rc == ZARN_OK) {
    spheres->mask = (uint32_t)GRIND_MASK_WALLS;
    rc = rail_world_contacts_at(r, ctx, rate);
  }
  // The full mask is put back before the result is tested, so a failed pass cannot leave the
  // spheres narrowed for later users.
  spheres->mask = (uint32_t)GRIND_MASK_ALL;
  if (rc != ZARN_OK) return rc;
  if ((rc = ops->pair_contacts(ops->context, r, ctx)) != ZARN_OK) return rc;
  // The switch to air waits until the passes are done, and a rider no longer in mode 4 keeps the
  // mode it has.
  if (rail->off_rail && r->mode.mode == RIDER_MODE_MODE4) {
    const GroundOps* g = ground_ops();
    if ((rc = g->set_mode(g->context, c, ctx, RIDER_MODE_AIR)) != ZARN_OK) return rc;
    if ((rc = ops->board_sound_update(ops->context, r, ctx)) != ZARN_OK) return rc;
  }
  float* V = b->velocity;
  const float speed = length4(V);
  // Scaling the whole vector keeps its direction: a speed of 3000 under a limit of 2000 is
  // multiplied by 2/3.
  if (gt(speed, r->ground.max_speed)) scale4(V, V, dvd(r->ground.max_speed, speed));
  copy4(r->ground.velocity.v, V);
  return ZARN_OK;
}
