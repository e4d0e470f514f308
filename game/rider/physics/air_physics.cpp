// The two air stages, the landing and its outcome, the hard landings and the air's wall
// step.
#include "game/rider/physics/air_physics.h"

#include "game/actors/physics_rate.h"
#include "game/loop/game_random.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/types/surface_row.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;
using control_math::dot4;

namespace {

// The air reads the same surface row record as the ground.
int row_surface(void*, const RiderPhysicsContext* ctx, int32_t row, AirSurfaceValues* out) {
  if (ctx == nullptr || ctx->control == nullptr || out == nullptr) return ZARN_EINVAL;
  // A missing table or a row outside the table is missing data, not a bad argument, so it gets its
  // own code.
  if (ctx->control->surface_table == nullptr || row < 0 || row >= (int32_t)SURFACE_ROWS) return ZARN_ENODATA;
  const SurfaceRow* r = reinterpret_cast<const SurfaceRow*>(ctx->control->surface_table) + row;
  out->crash_surface = r->crash_surface;
  out->support_hard_depth = r->support_hard_depth;
  out->landing_absorb = r->landing_absorb;
  out->landing_max_normal_speed = r->landing_max_normal_speed;
  return ZARN_OK;
}
int un_orient(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float, float) {
  return ZARN_ENOTSUP;
}
int un_probe(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, AirGroundHit*) {
  return ZARN_ENOTSUP;
}
// The spheres move with the body, as the ground's wall step moves them.
int body_move(void*, Rider* r, const float* offset) {
  if (r == nullptr || offset == nullptr || r->position.collision_spheres == nullptr) return ZARN_EINVAL;
  RiderControl* c = static_cast<RiderControl*>(r->attached.control);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  rider_spheres_translate(r, c->body, offset);
  return ZARN_OK;
}
int un_contact(void*, Rider*, const RiderPhysicsContext*, const AirGroundHit*, const float*) { return ZARN_ENOTSUP; }
int un_kind(void*, Rider*, const RiderPhysicsContext*, int32_t*, uint32_t*) { return ZARN_ENOTSUP; }
// Declared ahead because the table below points at both.
int profile_rating(void*, Rider* r, const RiderPhysicsContext* ctx, uint32_t index, float* out);
int air_wall_step(void*, Rider* r, const RiderPhysicsContext* ctx);
int un_step(void*, Rider*, const RiderPhysicsContext*) { return ZARN_ENOTSUP; }
int un_crash(void*, Rider*, const RiderPhysicsContext*, int32_t, int32_t, int32_t, const AirLandingRecord*) {
  return ZARN_ENOTSUP;
}
int un_score(void*, Rider*, const RiderPhysicsContext*, int, int32_t, const AirLandingRecord*, float) {
  return ZARN_ENOTSUP;
}
int un_check(void*, Rider*, const RiderPhysicsContext*, int*) { return ZARN_ENOTSUP; }
int un_play(void*, Rider*, const RiderPhysicsContext*, int32_t) { return ZARN_ENOTSUP; }

// The surface values, sphere move, rating and wall step work here; the other entries answer
// ZARN_ENOTSUP. Entries are matched by position and several share one signature, so a swapped pair
// would still compile.
const AirPhysicsOps kUnbuilt = {
    nullptr,  row_surface, un_orient, un_probe, body_move, un_contact,    un_kind, profile_rating, un_crash,
    un_score, un_step,     un_check,  un_play,  un_step,   air_wall_step, un_step, un_step,
};
const AirPhysicsOps* g_ops = &kUnbuilt;

// The live values, open to change through air_tuning. air_tuning_default repeats the same numbers,
// so an edit here has to be made there too.
AirTuning g_tuning = {3, 0.69996232f, 1.299991f, 0.0f, 80.0f, 45.0f};

// One km/h in centimetres per second, the speed unit used here: 80 times it is kFastFall's
// 2222.2222.
constexpr float kKmh = 27.777779f;
constexpr float kFrame = 0.016666668f;       // one 60 Hz frame
constexpr float kMaxTurn = 1.3962634f;       // 80 degrees per second
constexpr float kSpinKeep = 0.08726646f;     // 5 degrees
constexpr float kFastFall = 2222.2222f;      // 80 km/h
constexpr float kPi = 3.1415927f;
constexpr float kProbeReach = 200.0f;
constexpr float kProbeRadius = 0.575f;

RiderControl* control_of(const Rider* r) { return static_cast<RiderControl*>(r->attached.control); }


void axpy(float out[4], const float v[4], float s) {
  for (int i = 0; i < 4; ++i) out[i] = add(out[i], mul(s, v[i]));
}

// The same rating the ground stages read: the rider's profile and session records.
int profile_rating(void*, Rider* r, const RiderPhysicsContext* ctx, uint32_t index, float* out) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = 0.0f;
  double v = 0.0;
  const int rc = rider_rating_get(static_cast<const ProfileState*>(ctx->step->profile),
                                  static_cast<const SessionState*>(ctx->step->session_state),
                                  (uint32_t)r->select.selection, r->ground.attribute_row, index, &v);
  // The output was set to 0 beforehand, so a failed lookup leaves 0 and not a stale rating.
  if (rc == ZARN_OK) *out = (float)v;
  return rc;
}

// The air's wall step over the ground's wall query: the nearest hit of the air's spheres
// along air_up pushes the set out by 1.1 times its depth; a rider moving into the wall
// loses that speed and gets a bounce of 5 % (at most 1 km/h); then the wall impact.
int air_wall_step(void*, Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr || ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  CollisionSpheres* spheres = static_cast<CollisionSpheres*>(r->position.collision_spheres);
  if (c == nullptr || c->body == nullptr || spheres == nullptr) return ZARN_EINVAL;
  RiderBody* b = c->body;
  const RiderBodyConstants* k = ctx->control->settings;
  const GroundOps* ops = ground_ops();
  GroundProbeHit hit = {};
  int found = 0;
  const uint32_t mask = spheres->mask;
  // A negative air mask keeps the set's own mask. air_wall_resolve sets the tuning's mask just
  // before this step and puts -1 back after it.
  if (r->ground.air_sphere_mask >= 0) spheres->mask = (uint32_t)r->ground.air_sphere_mask;
  int rc = ops->wall_nearest(ops->context, r, ctx, r->frame.air_up.v, rider_is_human(b) ? 0 : 1, &hit, &found);
  // Restored before the result is looked at, so a failed query cannot leave the spheres with the
  // air's mask.
  spheres->mask = mask;
  if (rc != ZARN_OK) return rc;
  // A negative depth means the nearest wall is not touched yet.
  if (!found || lt(hit.hit.depth, 0.0f)) return ZARN_OK;
  // A moving wall is refreshed first, because its normal, depth and velocity are all read below.
  if (hit.moving && (rc = ops->hit_refresh(ops->context, &hit)) != ZARN_OK) return rc;
  const float* h = hit.hit.normal;
  float out[4];
  scale4(out, h, mul(hit.hit.depth, 1.1f));
  out[3] = 0.0f;
  rider_spheres_translate(r, b, out);
  float R[4];
  // Measured against the wall's own velocity, so a wall that runs into a still rider counts as an
  // approach too.
  sub4(R, b->velocity, hit.velocity);
  const float into = neg(dot4(h, R));
  // Already separating: the spheres have been pushed out, but the velocity stays as it is and no
  // impact is reported.
  if (lt(into, 0.0f)) return ZARN_OK;
  GroundImpact impact = {};
  copy4(impact.point, hit.hit.point);
  // With no relative motion the direction stays zero, which avoids normalising a zero vector.
  if (gt(dot3(R, R), 0.0f)) unit3(R, impact.direction, k->rsqrt_three[0], k->rsqrt_half[0]);
  copy4(impact.normal, h);
  impact.speed = into;
  const float bounce = mul(into, 0.05f);
  // Adding the full approach speed cancels it, and the bounce is what remains. For a still wall,
  // 400 into it gives a bounce of 20, so 420 is added; at 1000 the 5 % would be 50 and is held to
  // 27.78.
  axpy(b->velocity, h, add(into, lt(bounce, 27.777779f) ? bounce : 27.777779f));
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != 0) return rc;
  rider_frame_rows_publish(r, b);
  return ops->wall_impact(ops->context, r, ctx, &impact, hit.surface_word);
}

int surface_row(const RiderPhysicsContext* ctx, int32_t row, AirSurfaceValues* out) {
  *out = AirSurfaceValues{};
  // Checked ahead of the table entry, so an installed surface_values also needs a surface table.
  // Callers have already checked ctx and its control.
  if (ctx->control->surface_table == nullptr) return ZARN_ENODATA;
  return g_ops->surface_values(g_ops->context, ctx, row, out);
}

// A predicted landing turns the rider toward the landing's up (and its direction along
// the surface) so that it arrives at the landing time.
int landing_turn(Rider* r, RiderControl* c, const RiderPhysicsContext* ctx, const AirborneMotion* m,
                 const PhysicsStepRate* rate) {
  const int32_t surface = m->landing_surface;
  if (surface < 0 || surface > (int32_t)AIR_SURFACE_LAST) return ZARN_ENODATA;
  // The last surface index, a patch word of all ones or a clear 8 bit leaves the rider's
  // orientation alone and is no error.
  if (surface == (int32_t)AIR_SURFACE_LAST || m->landing_patch_bits == 0xFFFFu || (m->landing_patch_bits & 8u) == 0) {
    return ZARN_OK;
  }
  AirSurfaceValues row;
  int rc = surface_row(ctx, surface, &row);
  if (rc != ZARN_OK) return rc;
  // A crash surface gets no turn; the second stage starts a reset on touching it.
  if (row.crash_surface != 0) return ZARN_OK;
  float t = sub(m->predicted_time, m->time);
  // At least one frame, so a landing that is due or overdue does not divide by zero or a negative
  // time.
  if (!gt(t, kFrame)) t = kFrame;
  const float scale = r->motion.time_scale;
  // The share of the turn to make per second: at time scale 1, half a second left gives 2 and a
  // single frame gives 60. The angular limit goes along separately as max_rate.
  const float turn_rate = dvd(scale, t);
  const float max_rate = mul(scale, kMaxTurn);
  const float* forward = nullptr;
  float target[4];
  // More than 5 degrees of spin offset in a jump leaves the forward direction free, so only the up
  // direction is aimed.
  const int spinning = r->mode.submode == RIDER_SUB_JUMP && gt(absf(r->mode.air_spin_offsets[0]), kSpinKeep);
  // A normal with z under 0.3 tilts more than about 72 degrees from the z axis; unless
  // landing_hold is set, it too gives no forward direction.
  const int steep = lt(m->landing_normal[2], 0.3f) && r->mode.landing_hold == 0;
  if (!spinning && !steep) {
    copy4(target, m->landing_velocity);
    // A rider travelling against its own forward gets the reversed direction, so it lands
    // backwards and is not swung around.
    if (lt(dot4(target, &c->body->world_matrix[4]), 0.0f)) {
      for (float& v : target) v = neg(v);
    }
    forward = target;
  }
  return g_ops->orient_toward(g_ops->context, r, ctx, m->landing_normal, forward, turn_rate, max_rate,
                              rate->step_seconds);
}

// Fills the ground fields the ground stages need from the contact. The second stage calls it after
// lifting the body, so the height is taken from the corrected position.
void ground_frame_complete(Rider* r, const RiderBody* b, const float n[4], const float point[4], int32_t surface,
                           const RiderBodyConstants* k) {
  // Forward along the ground: the body's forward with its part along n removed.
  float f[4];
  copy4(f, &b->world_matrix[4]);
  axpy(f, n, neg(dot3(f, n)));
  f[3] = 0.0f;
  // When the body's forward lies along the normal nothing is left after the projection, so the
  // unprojected forward is used and no zero vector is normalised.
  if (is_zero(dot3(f, f))) copy4(f, &b->world_matrix[4]);
  unit3(f, r->ground.ground_forward.v, k->rsqrt_three[0], k->rsqrt_half[0]);
  // Needs ground_forward to be written already; the side is the normal crossed with it.
  cross3(n, r->ground.ground_forward.v, r->ground.ground_side.v);
  r->ground.surface_index = surface;
  copy4(r->ground.contact_point.v, point);
  float d[4];
  sub4(d, b->position, point);
  // Signed distance of the body from the contact along n, positive on the side n points to.
  r->ground.ground_height = dot3(n, d);
}

}  // namespace

void air_tuning_default(AirTuning* out) {
  if (out != nullptr) *out = AirTuning{3, 0.69996232f, 1.299991f, 0.0f, 80.0f, 45.0f};
}
// Hands out the live values, so a write takes effect at the next landing or wall step.
AirTuning* air_tuning(void) { return &g_tuning; }

const AirPhysicsOps* air_physics_ops_unbuilt(void) { return &kUnbuilt; }
// The table replaced is returned so that a caller can put it back; null selects the default table.
const AirPhysicsOps* air_physics_ops_install(const AirPhysicsOps* ops) {
  const AirPhysicsOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}

const AirPhysicsOps* air_physics_ops(void) { return g_ops; }

// The first air stage: advances the airborne motion from the body's position and velocity, then
// lets a predicted landing steer the orientation. Touching the ground is left to the second stage.
int air_physics_first(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->world == nullptr || ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr || c->airborne_motion == nullptr) return ZARN_EINVAL;
  if (ctx->control->surface_table == nullptr) return ZARN_ENODATA;
  RiderBody* b = c->body;
  const RiderBodyConstants* k = ctx->control->settings;
  PhysicsStepRate rate;
  int rc = physics_rate_get(ctx->step, &rate);
  if (rc == ZARN_OK) rc = rider_environment_push_at(r, ctx, &rate);
  if (rc != ZARN_OK) return rc;
  // Scaled by the rider's time scale, so slowed time also slows the airborne motion.
  const float dt = mul(r->motion.time_scale, rate.step_seconds);

  AirborneMotion* m = c->airborne_motion;
  AirborneVectors vectors;
  copy4(vectors.three, k->rsqrt_three);
  copy4(vectors.half, k->rsqrt_half);
  copy4(vectors.up, k->up_axis);
  rc = airborne_motion_update(m, ctx->control->world, &vectors, physics_rate_value(&rate), dt, b->position,
                              b->velocity);
  if (rc != ZARN_OK) return rc;
  // With no ground below, air_up stands in for the ground normal and the ground velocity is zero
  // until a touch-down writes real ones.
  copy4(r->ground.ground_normal.v, r->frame.air_up.v);
  copy4(b->ground_normal, r->frame.air_up.v);
  copy4(r->motion.ground_velocity.v, k->zero_vector);

  if (m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED) {
    if ((rc = landing_turn(r, c, ctx, m, &rate)) != ZARN_OK) return rc;
  }
  rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
  // Published whatever the transform update answers; that answer is still the stage's result.
  rider_frame_rows_publish(r, b);
  return rc;
}

int air_landing_outcome(const AirOutcomeInput* in, void* random, int32_t* out) {
  if (in == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = AIR_OUTCOME_CLEAN;
  const int32_t k = in->kind;
  // For these two kinds one flag bit decides alone, 4 for kind 20 and 8 for kind 21; the
  // orientation is not looked at.
  if (k == 20 || k == 21) {
    const uint32_t bit = k == 20 ? 4u : 8u;
    *out = (in->flags & bit) != 0 ? AIR_OUTCOME_CLEAN : AIR_CRASH_GRAB;
    return ZARN_OK;
  }
  // Kind 19 needs bit 4. Kind 18 passes with bit 4 set or bit 1 clear, so flags of 1 fail and
  // flags of 0 or 5 pass. Other kinds are allowed.
  int allowed = 1;
  if (k == 19) allowed = (in->flags & 4u) != 0;
  if (k == 18) allowed = (in->flags & 4u) != 0 || (in->flags & 1u) == 0;
  const float z = dot4(in->axis_z, in->normal);
  // Upright enough to land: the body's z axis does not point away from the normal. A pose that is
  // not allowed falls through to the crash choice even when upright.
  if (allowed && !lt(z, 0.0f)) {
    if (in->grab_kind != 0) return ZARN_OK;
    // For unit vectors, how far the body's z axis leans along the ground's forward. With a
    // tolerance of 0.5, 0.6 is a nose crash, -0.6 a tail crash and 0.2 clean. A grab has already
    // returned clean without this test.
    const float q = dot4(in->ground_forward, in->axis_z);
    if (gt(q, in->tolerance)) *out = AIR_CRASH_NOSE;
    else if (gt(neg(in->tolerance), q)) *out = AIR_CRASH_TAIL;
    return ZARN_OK;
  }
  const float x = dot4(in->axis_x, in->normal), y = dot4(in->axis_y, in->normal);
  const float ax = absf(x), ay = absf(y), az = absf(z);
  // The body axis closest to the normal picks the crash and its sign the side: x 0.2, y -0.9, z
  // -0.3 gives the left one. The comparisons are strict, so a tie for the largest ends in the x
  // branch.
  if (gt(ay, ax) && gt(ay, az)) {
    *out = lt(y, 0.0f) ? AIR_CRASH_LEFT : AIR_CRASH_RIGHT;
  } else if (gt(az, ax) && gt(az, ay)) {
    if (lt(z, 0.0f)) {
      *out = AIR_CRASH_BACK;
    } else {
      // Reached only by an upright pose that was not allowed; the other outcomes do without a
      // random source.
      if (random == nullptr) return ZARN_ENODATA;
      // Above 80 km/h the pick runs from 0 to 3, and 2 and 3 both give tumble A. At or below it
      // the pick is 0 or 1, so only B and C can occur.
      const uint32_t mask = gt(in->speed, kFastFall) ? 3u : 1u;
      const uint32_t pick = random_next(static_cast<GameRandom*>(random)) & mask;
      *out = pick == 0 ? AIR_CRASH_TUMBLE_B : pick == 1 ? AIR_CRASH_TUMBLE_C : AIR_CRASH_TUMBLE_A;
    }
  } else {
    *out = lt(x, 0.0f) ? AIR_CRASH_SIDE_B : AIR_CRASH_SIDE_A;
  }
  return ZARN_OK;
}

// The second air stage: probes for ground at the board, and on contact corrects the position and
// velocity, judges the landing and applies it. The wall step follows, also when there was no
// contact; a reset or an early error skips it.
int air_physics_second(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->world == nullptr || ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  const ModelInstance* model = static_cast<const ModelInstance*>(r->visuals.model);
  if (c == nullptr || c->body == nullptr || c->airborne_motion == nullptr || model == nullptr) return ZARN_EINVAL;
  // The board root is the first bone of the skeleton binding.
  const int32_t bone = r->skeleton.bones[0];
  // The bone index comes from the rider and the node array from the model, so it is checked before
  // the array is read.
  if (model->world == nullptr || bone < 0 || (uint32_t)bone >= model->node_count) return ZARN_ENODATA;
  RiderBody* b = c->body;
  const RiderBodyConstants* k = ctx->control->settings;
  const float* up = r->frame.air_up.v;

  float from[4], to[4];
  copy4(from, model->world[bone].position);
  copy4(to, from);
  // The probe starts 200 below the board root and ends 200 above it, which puts the root at the
  // halfway point.
  axpy(from, up, neg(kProbeReach));
  axpy(to, up, kProbeReach);
  AirGroundHit hit = {};
  int rc = g_ops->ground_probe(g_ops->context, r, ctx, from, to, kProbeRadius, &hit);
  if (rc != ZARN_OK) return rc;
  float rel[4];
  // Taken against the ground's own velocity, so a moving object is landed on by relative speed.
  sub4(rel, b->velocity, hit.velocity);
  const float vn = hit.found ? dot4(rel, hit.normal) : 0.0f;
  // Still in the air when nothing was hit, when the ground lies in the lower half of the probe and
  // so below the board, or when the rider is not moving into it.
  if (!hit.found || lt(hit.param, 0.5f) || !lt(vn, 0.0f)) return air_wall_resolve(r, ctx);

  // Touch-down.
  if (r->mode.submode == RIDER_SUB_JUMP && (rc = rider_set_submode(c, ctx->control, RIDER_SUB_POSED)) != 0) {
    return rc;
  }
  // The landing has happened, so the prediction no longer holds.
  c->airborne_motion->predicted_time = 0.0f;
  const int32_t surface = hit.surface_index;
  // The last index is accepted here, though landing_turn skips it.
  if (surface < 0 || surface > (int32_t)AIR_SURFACE_LAST) return ZARN_ERANGE;
  AirSurfaceValues row;
  if ((rc = surface_row(ctx, surface, &row)) != ZARN_OK) return rc;
  // A crash surface or surface flag 2 starts a reset at once: the ground fields are not written,
  // and neither the landing nor the wall step runs.
  if (row.crash_surface != 0 || (hit.surface_flags & 2u) != 0) {
    int taken = 0;
    return rider_reset_begin(c, ctx->control, 0, 1, &taken);
  }
  const float* n = hit.normal;
  float d[4];
  sub4(d, hit.point, b->position);
  // How far the contact lies beyond the body along n, less the depth the surface allows: 12 with
  // an allowed depth of 5 moves the body and spheres by 7. Zero or less leaves them in place.
  const float lift = sub(dot3(d, n), row.support_hard_depth);
  if (gt(lift, 0.0f)) {
    float offset[4] = {mul(n[0], lift), mul(n[1], lift), mul(n[2], lift), 0.0f};
    if ((rc = g_ops->spheres_move(g_ops->context, r, offset)) != ZARN_OK) return rc;
  }
  copy4(r->ground.ground_normal.v, n);
  copy4(b->ground_normal, n);
  copy4(r->motion.ground_velocity.v, hit.velocity);
  // Positive, since only a negative vn gets this far.
  r->ground.impact_speed = neg(vn);
  copy4(r->ground.previous_normal.v, n);
  r->ground.surface_word = hit.surface_word;
  r->ground.surface_object = hit.object;

  // The response: part of the speed into the ground is absorbed, and what is left of it is
  // held to the row's limit.
  axpy(b->velocity, n, mul(row.landing_absorb, neg(vn)));
  const float into = neg(dot4(b->velocity, n));
  // On still ground, 1000 into it with an absorb of 0.3 leaves 700; a limit of 500 then takes off
  // another 200, so 500 remains.
  if (gt(into, row.landing_max_normal_speed)) axpy(b->velocity, n, sub(into, row.landing_max_normal_speed));
  if (hit.object != nullptr) {
    float impulse[4];
    // Uses vn from before the absorption and points against n, into the object. It is then scaled
    // to the step rate.
    scale4(impulse, n, vn);
    float scaled = 0.0f;
    if ((rc = physics_rate_scale_factor(ctx->step, 1.0f, &scaled)) != ZARN_OK) return rc;
    scale4(impulse, impulse, scaled);
    if ((rc = g_ops->object_contact(g_ops->context, r, ctx, &hit, impulse)) != ZARN_OK) return rc;
  }
  ground_frame_complete(r, b, n, hit.point, surface, k);
  b->surface_index = surface;

  AirOutcomeInput in = {};
  if ((rc = g_ops->layer_kind(g_ops->context, r, ctx, &in.kind, &in.flags)) != ZARN_OK) return rc;
  copy4(in.axis_x, &b->world_matrix[0]);
  copy4(in.axis_y, &b->world_matrix[4]);
  copy4(in.axis_z, &b->world_matrix[8]);
  copy4(in.normal, n);
  copy4(in.ground_forward, r->ground.ground_forward.v);
  in.grab_kind = r->select.grab_kind;
  float rating = 0.0f;
  if ((rc = g_ops->rating(g_ops->context, r, ctx, 6, &rating)) != ZARN_OK) return rc;
  // A rating of 0 gives the plain tolerance and 1 gives it times the gain. With a tolerance of
  // 0.5, a gain of 1.2 and a rating of 0.5 the result is 0.55.
  in.tolerance = mul(g_tuning.landing_tolerance, add(1.0f, mul(sub(g_tuning.landing_tolerance_gain, 1.0f), rating)));
  // Taken after the absorption, so the tumble choice goes by the speed that is left.
  in.speed = float_sqrt(dot4(b->velocity, b->velocity));
  int32_t outcome = 0;
  if ((rc = air_landing_outcome(&in, ctx->control->random, &outcome)) != ZARN_OK) return rc;

  AirLandingRecord landing;
  copy4(landing.point, hit.point);
  copy4(landing.normal, n);
  // The approach speed from before the absorption, so the hard landing is judged by the full fall.
  landing.speed = absf(vn);
  const int first = air_landing(r, ctx, &landing, outcome);
  // Runs even if the landing failed, so the rider still meets its walls; the landing's error is
  // the one reported first.
  const int wall = air_wall_resolve(r, ctx);
  return first != ZARN_OK ? first : wall;
}

int air_landing(Rider* r, const RiderPhysicsContext* ctx, const AirLandingRecord* landing, int32_t outcome) {
  if (r == nullptr || ctx == nullptr || landing == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  RiderBody* b = c->body;
  if (outcome != AIR_OUTCOME_CLEAN) {
    // A crash hands over completely: no score, mode change, speed cut or landing event follows
    // here.
    return g_ops->crash_start(g_ops->context, r, ctx, outcome, 0, r->ground.surface_index, landing);
  }
  // Negative again, as the hard landing thresholds expect.
  const float vn = neg(landing->speed);
  // A normal with z under 0.7 tilts more than about 45 degrees from the z axis.
  const int steep = lt(r->ground.ground_normal.v[2], 0.7f);
  int rc = g_ops->landing_score(g_ops->context, r, ctx, steep, r->select.grab_kind, landing, landing->speed);
  if (rc == ZARN_OK) rc = rider_set_mode(c, ctx->control, RIDER_MODE_GROUND);
  if (rc != ZARN_OK) return rc;
  // Read after the mode change, so the submode that rider_set_mode leaves picks the branch.
  const int32_t submode = r->mode.submode;
  if (submode == RIDER_SUB_UBER_GRIND) {
    // Nothing more before the speed.
  } else if (submode == RIDER_SUB_PREWIND) {
    if ((rc = g_ops->landing_settle(g_ops->context, r, ctx)) != ZARN_OK) return rc;
    // Only a fall faster than 50 km/h plays a hard landing here.
    if (lt(vn, -1388.8889f) && (rc = air_hard_landing(r, ctx, vn, 1)) != ZARN_OK) return rc;
  } else if (r->select.grab_kind == 0) {
    int fits = 0;
    if ((rc = g_ops->landing_settle(g_ops->context, r, ctx)) != ZARN_OK) return rc;
    if ((rc = rider_set_submode(c, ctx->control, RIDER_SUB_CRUISE)) != ZARN_OK) return rc;
    // Asked after the change to cruise; a pose that does not fit the ground sets the hard
    // landing's flag.
    if ((rc = g_ops->pose_ground_check(g_ops->context, r, ctx, &fits)) != ZARN_OK) return rc;
    if ((rc = air_hard_landing(r, ctx, vn, fits == 0 ? 1 : 0)) != ZARN_OK) return rc;
  } else if (submode != RIDER_SUB_PRESS) {
    // A landing with a grab plays entry 26 for kind 1 and 34 for the others, then presses. A rider
    // already pressing skips both.
    if ((rc = g_ops->anim_play(g_ops->context, r, ctx, r->select.grab_kind == 1 ? 26 : 34)) != ZARN_OK) return rc;
    if ((rc = rider_set_submode(c, ctx->control, RIDER_SUB_PRESS)) != ZARN_OK) return rc;
  }

  // The speed kept is the forward share of the motion, never below 1 - the speed loss.
  const RiderBodyConstants* k = ctx->control->settings;
  const float s = dot4(b->velocity, b->velocity);
  if (k != nullptr && gt(s, 0.0f)) {
    float unit[4];
    unit3(b->velocity, unit, k->rsqrt_three[0], k->rsqrt_half[0]);
    // The cosine between the motion and the body's forward, taken absolute so that riding
    // backwards keeps as much speed.
    float share = absf(dot3(unit, &b->world_matrix[4]));
    const float floor = sub(1.0f, g_tuning.landing_speed_loss);
    // With a speed loss of 0.3 the floor is 0.7: 60 degrees off gives 0.5 and is raised to 0.7,
    // while 30 degrees keeps 0.866. An unordered comparison takes the floor too, so a NaN does not
    // reach the velocity.
    if (lt(share, floor) || x87_compare_f32(share, floor) == X87_UNORDERED) share = floor;
    if (gt(share, 1.0f)) share = 1.0f;
    scale4(b->velocity, b->velocity, share);
  }
  // Copied after the scaling, so the ground stages start from the reduced speed.
  copy4(r->ground.velocity.v, b->velocity);
  return g_ops->landing_event_push(g_ops->context, r, ctx);
}

// Picks the animation entry; vn is negative when falling, and the tuning's limits are in km/h.
// With limits of 80 and 45, a set flag and no skid, -2500 gives 63, -1500 gives 62 and -1000 gives
// 61. Without the flag only the fast limit counts, giving 65 or 64.
int32_t air_hard_landing_entry(float vn, int flag, float skid_angle, const AirTuning* t) {
  if (lt(vn, mul(t->hard_landing_fast, neg(kKmh)))) return flag ? 63 : 65;
  if (!flag) return 64;
  // A skid past half a turn either way is chosen ahead of the slow limit, so 66 and 67 hide 61 and
  // 62.
  if (lt(skid_angle, neg(kPi))) return 66;
  if (gt(skid_angle, kPi)) return 67;
  return lt(vn, mul(t->hard_landing_slow, neg(kKmh))) ? 62 : 61;
}

int air_hard_landing(Rider* r, const RiderPhysicsContext* ctx, float vn, int flag) {
  if (r == nullptr || ctx == nullptr) return ZARN_EINVAL;
  const int32_t entry = air_hard_landing_entry(vn, flag, r->ground.skid_angle, &g_tuning);
  const int rc = g_ops->anim_play(g_ops->context, r, ctx, entry);
  // The two fast entries end the skid, but only once the animation has been accepted.
  if (rc == ZARN_OK && (entry == 63 || entry == 65)) r->ground.skid_angle = 0.0f;
  return rc;
}

int air_wall_resolve(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  const RiderBody* b = c->body;
  // In force for the wall step only. It goes back to -1 before the result is checked, so an error
  // cannot leave it set.
  r->ground.air_sphere_mask = g_tuning.air_sphere_mask;
  rider_frame_vectors_compute(&r->position.bounds, &r->frame.sphere, &b->world_matrix[0], &b->world_matrix[4],
                              &b->world_matrix[8], nullptr);
  int rc = ZARN_OK;
  // A stopped rider skips the wall step but still gets the world impacts and pair contacts.
  if (r->mode.submode != RIDER_SUB_STOPPED) rc = g_ops->wall_step(g_ops->context, r, ctx);
  r->ground.air_sphere_mask = -1;
  if (rc != ZARN_OK) return rc;
  if ((rc = g_ops->world_impacts(g_ops->context, r, ctx)) != ZARN_OK) return rc;
  return g_ops->pair_contacts(g_ops->context, r, ctx);
}

// Adapters that put the unused context argument in front, so the two stages can be entries of a
// callback table.
int air_first_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return air_physics_first(rider, ctx); }
int air_second_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return air_physics_second(rider, ctx); }
