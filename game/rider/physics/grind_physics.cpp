// The rail grind's stage 1, its hold test, support normal, entry and exit steps and the
// grind start's yaw.
#include "game/rider/physics/grind_physics.h"

#include "game/loop/gameplay_blocks.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;
using control_math::dot4;
using control_math::length4;
using control_math::clamp_lo_hi;

// rail_state_of lays a RailState over the rider record's rail block, so a field added to RailState
// must still fit there.
static_assert(sizeof(RailState) <= sizeof(((RiderModeState*)nullptr)->rail), "the rail block fits the rider's");

namespace {

int un_find(void*, Rider*, const RiderPhysicsContext*, const float*, float, int32_t, GrindContact*, int32_t*) {
  return ZARN_ENOTSUP;
}
int un_actor(void*, const GrindContact*, int*, int*) { return ZARN_ENOTSUP; }
int un_motion(void*, GrindContact*) { return ZARN_ENOTSUP; }
int un_apply(void*, Rider*, const RiderPhysicsContext*, const GrindContact*, const float*, const PhysicsStepRate*) {
  return ZARN_ENOTSUP;
}
int un_attribute(void*, Rider*, const RiderPhysicsContext*, float*) { return ZARN_ENOTSUP; }
int un_orient(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float, float) {
  return ZARN_ENOTSUP;
}
int un_step(void*, Rider*, const RiderPhysicsContext*) { return ZARN_ENOTSUP; }
int un_wall(void*, Rider*, const RiderPhysicsContext*, int, GrindWallHit*, int*) { return ZARN_ENOTSUP; }
int un_impact(void*, Rider*, const RiderPhysicsContext*, const GroundImpact*, int32_t) { return ZARN_ENOTSUP; }

// Filled by position, so the order must match the fields of GrindOps; un_step serves three entries
// of the same signature.
const GrindOps kUnbuilt = {
    nullptr, un_find, un_actor, un_motion, un_apply, un_attribute, un_orient,
    un_step, un_wall, un_impact, un_step,  un_step,
};
// Never null, because the install function puts the unbuilt table in place of a null one; callers
// use it without a test.
const GrindOps* g_ops = &kUnbuilt;

constexpr float kSearchHalf = 300.0f;
// Seconds of held, time-scaled grinding during which the reach is widened and the pull to the rail
// is fixed.
constexpr float kEarly = 0.6f;
// Compared with the tangent's z, so a rail counts as steep from about 67 degrees off level, going
// up or down.
constexpr float kSteep = 0.92f;
// 10 km/h in cm/s.
constexpr float kOffPush = 277.77777f;  // 1000 / 3.6
constexpr float kDeg20 = 0.34906584f;
constexpr float kDeg30 = 0.5235988f;
constexpr float kDeg40 = 0.6981317f;
constexpr float kDeg45 = 0.7853982f;
constexpr float kMaxTurn = 1.0e10f;
constexpr float kFrame = 0.016666668f;

RiderControl* control_of(const Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

// Adds w as well, which is why positions get their w set back to 1 after being moved with it.
void axpy(float out[4], const float v[4], float s) {
  for (int i = 0; i < 4; ++i) out[i] = add(out[i], mul(v[i], s));
}
void set_dir(float out[4], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = 0.0f;
}
// v made unit (w 0) by the refined reciprocal root with the settings' vectors.
void unit(const float v[4], float out[4], const RiderBodyConstants* k) {
  unit3(v, out, k->rsqrt_three[0], k->rsqrt_half[0]);
}
int is_steep(const float t[4]) { return gt(absf(t[2]), kSteep); }
int wide_style(const Rider* r) { return r->motion.grind_style == 3 || r->motion.grind_style == 4; }

// Gives the cosine first and the sine second; an angle the x87 routine does not accept becomes a
// domain error.
int sincos(float a, float* c, float* s) { return x87_sincos_f32(a, c, s) == 1 ? ZARN_OK : ZARN_EDOM; }


// The world frame rows the grind reads.
const float* axis_x(const RiderBody* b) { return &b->world_matrix[0]; }
const float* axis_y(const RiderBody* b) { return &b->world_matrix[4]; }
const float* axis_z(const RiderBody* b) { return &b->world_matrix[8]; }

void speed_limit(float v[4], float max_speed) {
  const float speed = length4(v);
  if (gt(speed, max_speed)) scale4(v, v, dvd(max_speed, speed));
}

// The frame rows are published even when the transform update fails; the failure is still
// returned.
int rebuild(Rider* r, RiderBody* b, const RiderBodyConstants* k) {
  const int rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
  rider_frame_rows_publish(r, b);
  return rc;
}

// What the contact update hands on to the held steps.
struct RailStep {
  PhysicsStepRate rate;
  uint64_t step_number;
  // Step length after the rider's time scale. The rate's own step_seconds is not scaled, so the
  // two must not be mixed up.
  float dts;
  float s;   // speed along the rail, relative to what carries it
  // Speed times 0.0009 with the speed taken as at least 555.56 (20 km/h), so it is never below
  // 0.5; 2000 cm/s gives 1.8.
  float k;   // reach factor
  float k2;
  // found without held means the rail was lost this step and leads to the release push; with
  // neither set, the step does no rail work.
  int found;
  int held;
  int has_actor;
  GrindContact contact;
  // The bone's position before this step moves the body; the offsets to the rail are measured from
  // it.
  float bone[4];
};

// Finds the rail near the bone, records it in the rider and decides whether the board still holds
// it. The rider is marked as off the rail at the start and cleared once the hold test passes, so
// each early return leaves it off.
int contact_update(Rider* r, RailState* rail, RiderBody* b, const RiderPhysicsContext* ctx, const ModelPose* bone,
                   RailStep* st) {
  const RiderBodyConstants* k = ctx->control->settings;
  st->dts = mul(r->motion.time_scale, st->rate.step_seconds);
  int rc = ZARN_OK;
  if (r->mode.submode == RIDER_SUB_UBER_GRIND) rail->rail_yaw = 0.0f;
  speed_limit(b->velocity, r->ground.max_speed);
  rail->off_rail = 1;
  r->ground.rail_on_rider = 0;
  copy4(st->bone, bone->position);
  int32_t found = 0;
  rc = g_ops->curve_find(g_ops->context, r, ctx, st->bone, kSearchHalf, GRIND_CURVE_MASK_RAIL, &st->contact, &found);
  if (rc != ZARN_OK || !found) return rc;
  st->found = 1;
  GrindContact& ct = st->contact;
  // Static rails have no object, so has_actor stays 0 for them and the moving-rail calls are
  // skipped.
  if (ct.object != nullptr) {
    int is_rider = 0;
    if ((rc = g_ops->contact_actor(g_ops->context, &ct, &st->has_actor, &is_rider)) != ZARN_OK) return rc;
    if (st->has_actor && is_rider) r->ground.rail_on_rider = 1;
  }
  rail->rail_id = ct.has_curve ? ct.curve_id : -1;
  // Must come before the point and velocity are copied into the record, so that a moving rail's
  // contact is brought up to date first.
  if (st->has_actor && (rc = g_ops->contact_motion(g_ops->context, &ct)) != ZARN_OK) return rc;
  r->ground.rail_surface = ct.surface;
  copy4(r->ground.rail_point.v, ct.point);
  copy4(r->ground.rail_velocity.v, ct.velocity);
  const float speed = length4(b->velocity);
  st->k = mul(gt(speed, 555.55554f) ? speed : 555.55554f, 0.00090000004f);
  st->k2 = mul(st->k, st->k);
  RiderApproach& reach = b->control_block[9];
  // A factor of 2 stretches the hold shape beyond its normal range just after landing on the rail.
  // With no grab, the radius is 70 and the half length 240, against 30 and 100 at factor 0.
  if (lt(rail->rail_time, kEarly)) reach.value = 2.0f;
  const RailHoldSearch search = {r, ctx};
  int held = 0;
  rc = rail_hold_test(&search, k, bone->position, bone->rotation, r->position.bounds.collision_reference.v,
                      reach.value, r->ground.grind_grab, &ct, &held);
  if (rc != ZARN_OK || !held) return rc;
  st->held = 1;
  rail->off_rail = 0;
  rail->rail_time = add(rail->rail_time, st->dts);
  // Speed is taken relative to the rail, so standing still on a moving rail counts as 0.
  float rel[4];
  sub4(rel, b->velocity, r->ground.rail_velocity.v);
  st->s = dot4(rel, ct.tangent);
  // The tangent is turned to the way the rider travels. A relative speed of -400 along it becomes
  // s = 400 with the tangent negated, and the later steps can take the tangent as the direction of
  // travel.
  if (lt(st->s, 0.0f)) {
    st->s = neg(st->s);
    for (float& v : ct.tangent) v = neg(v);
  }
  copy4(rail->rail_tangent, ct.tangent);
  return ZARN_OK;
}

// Draws the body to the rail's height and bends its velocity along the rail. The sideways offset
// is only measured here and handed to balance_step, which decides whether it shrinks or grows.
int snap(Rider* r, RiderBody* b, const RiderPhysicsContext* ctx, RailStep* st, float* side) {
  const float* P = st->contact.point;
  const float* T = st->contact.tangent;
  float d[4];
  sub4(d, P, st->bone);
  d[3] = 0.0f;
  *side = dot4(axis_x(b), d);
  // Limits the height correction to 1000 units per second, about 16.7 in a step of 1/60 s, so a
  // large gap closes over several steps instead of in one jump.
  const float m = mul(st->dts, 1000.0f);
  const float lift = clamp_lo_hi(dot4(d, axis_z(b)), neg(m), m);
  axpy(b->position, axis_z(b), lift);

  // The velocity turns along the rail at a rate per 60 Hz frame, keeping its speed
  // relative to what carries the rail.
  float rel[4];
  sub4(rel, b->velocity, r->ground.rail_velocity.v);
  // Half the turn per 60 Hz frame at time scale 1. At 90 steps per second the kept share is
  // converted for the shorter step, so both rates turn alike over time.
  float w = mul(mul(r->motion.time_scale, kFrame), 30.0f);
  float keep = sub(1.0f, w);
  int align = 1;
  if (physics_rate_value(&st->rate) == 90) {
    // The power needs a share from 0 to 1. A time scale above 2 makes keep negative; the plain
    // blend is then used, on the steps the frame flag picks.
    if (!lt(keep, 0.0f) && !gt(keep, 1.0f)) {
      int rc = physics_rate_pow(&st->rate, keep, &keep);
      if (rc != ZARN_OK) return rc;
      w = sub(1.0f, keep);
    } else {
      int rc = rate_frame_flag(&st->rate, st->step_number, &align);
      if (rc != ZARN_OK) return rc;
    }
  }
  if (align) {
    float n[4];
    float along[4];
    // The blend shortens the vector, so its old length is restored. With rel (300,400,0), a rail
    // along x and keep 0.5, the blend is (300,200,0), and scaling it back to 500 gives about
    // (416,277,0). A blend close to zero is left unscaled to avoid dividing by it.
    scale4(n, rel, keep);
    scale4(along, T, st->s);
    axpy(n, along, w);
    const float nl = length4(n);
    if (gt(nl, 0.001f)) scale4(n, n, dvd(length4(rel), nl));
    add4(b->velocity, r->ground.rail_velocity.v, n);
  }
  const RiderTuning* t = ctx->control->tuning;
  // The first held step fills in gravity unless the tuning already has it. gravity_step reads it,
  // so snap must run before that.
  if ((t->gravity_set & 1u) == 0) {
    t->gravity_set |= 1u;
    set_dir(t->gravity, 0.0f, 0.0f, -980.0f);
  }
  return ZARN_OK;
}

// Only the part of gravity along the rail speeds the rider up; the rail carries the rest. On a
// tangent of (0.8,0,-0.6), gravity of -980 gives 588 along it.
int gravity_step(Rider* r, RiderBody* b, const RiderPhysicsContext* ctx, const RailStep* st) {
  const RiderTuning* t = ctx->control->tuning;
  const float* T = st->contact.tangent;
  float acc[4];
  scale4(acc, T, dot4(t->gravity, T));
  if (gt(r->ground.rail_push, 0.0f)) {
    const float push = mul(t->rail_push_speed, r->ground.rail_push);
    axpy(acc, T, gt(st->s, 0.0f) ? push : neg(push));
  }
  // A rail with an actor is handed the whole gravity vector, not just the part along the tangent.
  if (st->has_actor) {
    int rc = g_ops->contact_apply(g_ops->context, r, ctx, &st->contact, t->gravity, &st->rate);
    if (rc != ZARN_OK) return rc;
  }
  // Velocity is updated before position, so the new speed already counts in this step's movement.
  axpy(b->velocity, acc, st->dts);
  axpy(b->position, b->velocity, st->dts);
  b->position[3] = 1.0f;
  return ZARN_OK;
}

// Works out the sideways speed across the rail, then the lean and yaw shown for it. A positive
// side means the rail lies towards the body's +x, so a negative gain p pulls the board to the rail
// and a positive one drives it off.
int balance_step(Rider* r, RailState* rail, RiderBody* b, const RiderPhysicsContext* ctx, const RailStep* st,
                 float side, float* yaw) {
  const RiderTuning* t = ctx->control->tuning;
  const float* T = st->contact.tangent;
  const int zdown = lt(axis_z(b)[2], 0.0f);
  const int wide = wide_style(r);
  const float kc = clamp_lo_hi(st->k, 0.5f, 2.0f);
  const float h = mul(kc, mul(t->rail_balance_gain_wide, 100.0f));
  const float torque_value = b->control_block[5].value;
  // The player's push is reversed when the body's up axis points down.
  const float torque = mul(zdown ? neg(torque_value) : torque_value, h);
  // This strong pull holds for the first 0.6 s and on steep rails, where the balance tuning is not
  // used. A side of 10 with k = 1 gives 50 units per second towards the rail.
  float p = -5.0f;
  if (!lt(rail->rail_time, kEarly) && !is_steep(T)) {
    float v = wide ? t->rail_balance_gain_wide : t->rail_balance_gain;
    // Curves with this flag scale the gain and have no centre zone. On the others, a board close
    // to the middle gets a pull of at least -1, so balance is not lost while well placed.
    if (st->contact.has_curve && (st->contact.curve_flags & 4u) != 0) {
      v = mul(v, t->rail_flagged_gain);
    } else if (lt(absf(side), t->rail_center_zone) && gt(v, -1.0f)) {
      v = -1.0f;
    }
    float a = 0.0f;
    int rc = g_ops->attribute(g_ops->context, r, ctx, &a);
    if (rc != ZARN_OK) return rc;
    // The attribute softens the gain: at 0 it is v unchanged, at 1 it is v divided by
    // rail_attribute_gain.
    p = mul(v, dvd(1.0f, add(1.0f, mul(sub(t->rail_attribute_gain, 1.0f), a))));
  }
  // A negative (or unordered) gain pushes without the side limit.
  const int limit = x87_compare_f32(p, 0.0f) != X87_LESS && x87_compare_f32(p, 0.0f) != X87_UNORDERED;
  // The cap keeps an outward push from growing without end: with p2 = 4 and side 50, it is 80
  // rather than 200. A pull to the rail uses the full offset.
  const float sw = limit ? clamp_lo_hi(side, -20.0f, 20.0f) : side;
  // Slow grinding makes the gain stronger: at the lowest k of 0.5, 1/k2 is 4, and from k = 1
  // upward the factor is 1.
  const float rk = clamp_lo_hi(dvd(1.0f, st->k2), 1.0f, 4.0f);
  const float p2 = mul(p, rk);
  float vel = sub(torque, mul(p2, sw));
  // An upside-down rider near the rail is forced away from it. With h positive and side 5, the
  // speed is held to -2h or lower; a side of exactly 0 takes the +2h branch.
  if (zdown && lt(absf(side), 20.0f)) {
    const float h2 = mul(h, gt(side, 0.0f) ? -2.0f : 2.0f);
    if (gt(side, 0.0f)) {
      if (gt(vel, h2)) vel = h2;
    } else if (lt(vel, h2)) {
      vel = h2;
    }
  }
  // Moves the position alone, so the sideways drift never enters the velocity and does not build
  // up.
  axpy(b->position, axis_x(b), mul(vel, st->dts));
  b->position[3] = 1.0f;
  // Full balance offset is 70 units for the wide styles and 30 for the others. A narrow side of 15
  // gives 0.5 and so a lean of 10 degrees.
  r->ground.rail_balance = clamp_lo_hi(mul(side, wide ? 0.014285714f : 0.033333335f), -1.0f, 1.0f);
  float lean = mul(r->ground.rail_balance, wide ? kDeg30 : kDeg20);
  if (zdown) lean = neg(lean);
  rail->rail_lean = float_approach(rail->rail_lean, lean, mul(st->dts, 300.0f));
  // The limit applies to the yaw handed on; rail_yaw itself keeps its stored value.
  const float L = wide ? kDeg40 : kDeg20;
  *yaw = clamp_lo_hi(rail->rail_yaw, neg(L), L);
  return ZARN_OK;
}

// Builds the wanted up and forward axes from the rail's frame, lean and yaw, and turns the body
// towards them. It needs the lean and yaw that balance_step has just set.
int orientation_step(Rider* r, RailState* rail, RiderBody* b, const RiderPhysicsContext* ctx, const RailStep* st,
                     float yaw) {
  const RiderBodyConstants* k = ctx->control->settings;
  const float* T = st->contact.tangent;
  float n[4];
  int rc = rail_support_normal(rail, r, k, T, n);
  if (rc != ZARN_OK) return rc;
  // Stored for stage 2 as well, whose wall pass uses it to tell a real wall from the rail's own
  // underside.
  copy4(r->ground.rail_up.v, n);
  float sd[4];
  cross3(n, T, sd);
  float cl = 0.0f, sl = 0.0f, cy = 0.0f, sy = 0.0f;
  if ((rc = sincos(rail->rail_lean, &cl, &sl)) != ZARN_OK) return rc;
  if ((rc = sincos(yaw, &cy, &sy)) != ZARN_OK) return rc;
  // With lean and yaw at 0, u is the support normal and z comes out as the tangent, so the rider
  // faces along the rail.
  float u[4] = {0, 0, 0, 0}, f[4] = {0, 0, 0, 0};
  axpy(u, sd, sl);
  axpy(u, n, cl);
  axpy(f, sd, cy);
  axpy(f, T, neg(sy));
  float fz[4], z[4];
  cross3(f, u, fz);
  unit(fz, z, k);
  // bw is 1 when the body already faces z and 0 when it faces the other way, so the turn rate runs
  // from 15 down to 1; at a right angle it is 8.
  const float bw = mul(add(dot4(axis_y(b), z), 1.0f), 0.5f);
  const float rate = mul(add(mul(bw, 15.0f), sub(1.0f, bw)), r->motion.time_scale);
  // The time scale is already in the rate, so the plain step length is passed; the scaled one
  // would count it twice.
  return g_ops->orient_toward(g_ops->context, r, ctx, u, z, rate, kMaxTurn, st->rate.step_seconds);
}

// The board lost the rail: a push away from it, or along it when the board lies beside
// the rail's direction, turned so that it does not brake the rider.
void release_push(RiderBody* b, const RiderBodyConstants* k, const RailStep* st) {
  const float* T = st->contact.tangent;
  float d[4], dir[4];
  sub4(d, st->bone, st->contact.point);
  d[3] = 0.0f;
  const float dl = length4(d);
  copy4(dir, T);
  // Below this distance the offset has no usable direction, so the tangent stays. Otherwise the
  // offset is used when it lies at least 60 degrees from the rail's line.
  if (!lt(dl, 0.001f)) {
    float dh[4];
    scale4(dh, d, rcp_step(dl));
    if (!gt(absf(dot4(dh, T)), 0.5f)) copy4(dir, dh);
  }
  const float* v = b->velocity;
  const float along = dot4(v, dir);
  if (lt(along, 0.0f)) {
    const float speed = length4(v);
    // A rider almost at rest has no direction to respect, and the division by speed further down
    // needs this case taken out.
    if (lt(speed, 0.001f)) {
      copy4(dir, T);
    } else {
      axpy(dir, v, neg(dvd(along, speed)));
      const float l = length4(dir);
      if (gt(l, 0.001f)) {
        scale4(dir, dir, rcp_step(l));
      } else {
        scale4(dir, v, dvd(1.0f, speed));
      }
    }
  }
  (void)k;
  // Adds to the velocity instead of replacing it, so the speed from the grind is kept.
  axpy(b->velocity, dir, kOffPush);
}

}  // namespace

// A view into the rider record, not a copy: it lives as long as the rider, and writes through it
// change the record.
RailState* rail_state_of(Rider* r) { return r != nullptr ? reinterpret_cast<RailState*>(r->mode.rail) : nullptr; }

const GrindOps* grind_ops_unbuilt(void) { return &kUnbuilt; }
// Returns the table in use before, so a caller can put it back. The pointer is kept, so the
// installed table has to outlive its use.
const GrindOps* grind_ops_install(const GrindOps* ops) {
  const GrindOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}
const GrindOps* grind_ops(void) { return g_ops; }

// Tests the rail against a capsule along the board: first the contact point, then, if that is too
// far, a fresh search from where the two lines pass closest. Not holding is a normal result with
// ZARN_OK and held 0.
int rail_hold_test(const RailHoldSearch* search, const RiderBodyConstants* k, const float bone_position[4],
                   const float q[4], const float reference[4], float f, int32_t grab, const GrindContact* contact,
                   int* held) {
  if (held != nullptr) *held = 0;
  if (search == nullptr || k == nullptr || bone_position == nullptr || q == nullptr || reference == nullptr ||
      contact == nullptr || held == nullptr) {
    return ZARN_EINVAL;
  }
  // The board's long axis: the bone's local x.
  float a[4];
  set_dir(a, sub(1.0f, mul(2.0f, add(mul(q[1], q[1]), mul(q[2], q[2])))),
          mul(2.0f, add(mul(q[2], q[3]), mul(q[0], q[1]))), mul(2.0f, sub(mul(q[0], q[2]), mul(q[1], q[3]))));
  float c[4];
  for (int i = 0; i < 3; ++i) c[i] = add(bone_position[i], reference[i]);
  c[3] = 1.0f;
  const float nf = sub(1.0f, f);
  // R is the capsule's radius and H its half length with the caps, both blended by f. At f = 0
  // without a grab they are 30 and 100, so the centre line runs 70 each way; a grab cuts H to 50
  // and the line to 20 each way.
  const float R = add(mul(nf, 30.0f), mul(f, 50.0f));
  const float H = add(mul(nf, grab == 0 ? 100.0f : 50.0f), mul(f, 170.0f));
  const float lo = sub(R, H), hi = sub(H, R);
  const float* P = contact->point;
  float cp[4];
  sub4(cp, P, c);
  cp[3] = 0.0f;
  // The point of the centre line nearest to the contact, kept between its ends.
  const float t = clamp_lo_hi(dot4(cp, a), lo, hi);
  float e[4];
  copy4(e, c);
  axpy(e, a, t);
  sub4(e, e, P);
  e[3] = 0.0f;
  // A distance of exactly R still holds.
  if (!gt(length4(e), R)) {
    *held = 1;
    return ZARN_OK;
  }
  // The closest point of the board's line to the rail's line, searched again.
  const float* T = contact->tangent;
  const float d = dot4(T, a);
  // This is the squared sine between board and rail. When they are almost parallel the closest
  // point is undefined and the division would blow up, so the first answer stands.
  const float qd = sub(1.0f, mul(d, d));
  if (lt(qd, 0.001f)) return ZARN_OK;
  float w0[4], g[4];
  sub4(w0, c, P);
  w0[3] = 0.0f;
  scale4(w0, w0, rcp_step(qd));
  scale4(g, T, d);
  sub4(g, g, a);
  // Example with R = 30: the board lies along y with its centre at (0,-40,0), the rail along x
  // with its contact at (60,0,0). The first test measures 60 and fails; u is 40, the new search
  // starts at (0,0,0), and a rail point found there holds.
  const float u = clamp_lo_hi(dot4(w0, g), lo, hi);
  float Pp[4];
  copy4(Pp, c);
  axpy(Pp, a, u);
  // The second search fills its own contact, so the caller's contact point and tangent are not
  // replaced by it.
  GrindContact scratch = {};
  int32_t found = 0;
  int rc = g_ops->curve_find(g_ops->context, search->rider, search->ctx, Pp, kSearchHalf, GRIND_CURVE_MASK_RAIL,
                             &scratch, &found);
  if (rc != ZARN_OK || !found) return rc;
  sub4(e, scratch.point, Pp);
  e[3] = 0.0f;
  if (!gt(length4(e), R)) *held = 1;
  return ZARN_OK;
}

// Gives the direction in which the rail supports the rider, square to the tangent. The result is
// built in a local and copied at the end, so a failure leaves the caller's vector as it was.
int rail_support_normal(const RailState* rail, Rider* r, const RiderBodyConstants* k, const float T[4],
                        float normal[4]) {
  if (rail == nullptr || r == nullptr || k == nullptr || T == nullptr || normal == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  const RiderBody* b = c->body;
  float out[4];
  // World up almost vanishes once the tangent's part is taken from it on a steep rail, so the
  // rider's own up axis is used instead, tilted by the current lean.
  if (is_steep(T)) {
    float cx[4], cu[4], tc[4];
    cross3(axis_z(b), T, cx);
    unit(cx, cu, k);
    cross3(T, cu, tc);
    float cl = 0.0f, sl = 0.0f;
    int rc = sincos(rail->rail_lean, &cl, &sl);
    if (rc != ZARN_OK) return rc;
    set_dir(out, 0, 0, 0);
    axpy(out, tc, cl);
    axpy(out, cu, neg(sl));
  } else {
    float v[4];
    copy4(v, k->up_axis);
    // Takes the tangent's part out of world up. With up (0,0,1) and T (0.8,0,0.6), v is
    // (-0.48,0,0.64), which becomes (-0.6,0,0.8).
    axpy(v, T, neg(T[2]));
    unit(v, out, k);
    // The normal is kept on the side of the rider's up axis, so someone grinding upside down is
    // not swung over to the top.
    if (lt(dot4(out, axis_z(b)), 0.0f)) {
      for (float& x : out) x = neg(x);
    }
  }
  out[3] = 0.0f;
  copy4(normal, out);
  return ZARN_OK;
}

// Measures the angle from the tangent to the body's y axis about the support normal: 0 when they
// agree, and 90 degrees is cut to 45. rail_mode_enter clears the yaw, so a yaw measured before it
// would be lost.
int rail_grind_start_yaw(RailState* rail, Rider* r, const RiderBodyConstants* k, const float T[4]) {
  if (rail == nullptr || r == nullptr || k == nullptr || T == nullptr) return ZARN_EINVAL;
  float n[4];
  int rc = rail_support_normal(rail, r, k, T, n);
  if (rc != ZARN_OK) return rc;
  const RiderBody* b = control_of(r)->body;
  float nt[4];
  cross3(n, T, nt);
  rail->rail_yaw = clamp_lo_hi(float_atan2(dot4(nt, axis_y(b)), dot4(axis_y(b), T)), neg(kDeg45), kDeg45);
  return ZARN_OK;
}

// Moves the body to its pivot pose and clears the grind state. The pose is fetched before the
// first write, so a failure there changes nothing; a failed rebuild is returned after the state
// has been reset.
int rail_mode_enter(RailState* rail, Rider* r, ModelInstance* model, const RiderBodyConstants* k) {
  if (rail == nullptr || r == nullptr || model == nullptr || k == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  RiderBody* b = c->body;
  ModelPose place = {};
  int rc = rider_pose_pivot_get(b, model, k, &place);
  if (rc != ZARN_OK) return rc;
  copy4(b->position, place.position);
  copy4(b->orientation, place.rotation);
  rc = rebuild(r, b, k);
  for (int i : {0, 2, 8}) b->control_block[i] = RiderApproach{0.0f, 0.0f, 0.0f};
  rail->rail_lean = 0.0f;
  rail->rail_time = 0.0f;
  r->ground.rail_balance = 0.0f;
  rail->control_value = 0.0f;
  b->control_block[9].step = 0.05f;
  // The reach factor is told to fall to 0, but contact_update holds it at 2 for the first 0.6 s,
  // so the hold tightens only after that.
  b->control_block[9].target = 0.0f;
  rail->off_rail = 0;
  rail->rail_yaw = 0.0f;
  // The entry position is the first point the stall check compares with, and the clock starts from
  // zero.
  copy4(rail->rail_stall_point, b->position);
  rail->rail_stall_time = 0.0f;
  return rc;
}

int rail_mode_leave(Rider* r) {
  if (r == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  // The hold factor climbs back to 1 for the next grind.
  c->body->control_block[9] = RiderApproach{-0.25f, 0.033333335f, 1.0f};
  r->ground.rail_on_rider = 0;
  return ZARN_OK;
}

int rail_physics_first(Rider* r, const RiderPhysicsContext* ctx) {
  return ground_stage_run(r, ctx, rail_physics_first_at);
}

// Updates the rail contact, then either pushes the rider off a lost rail or runs the four held
// steps. Errors return at once, leaving the work of the finished steps in place.
int rail_physics_first_at(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                          uint64_t step_number) {
  if (r == nullptr || ctx == nullptr || rate == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->world == nullptr || ctx->control->settings == nullptr || ctx->control->gameplay == nullptr ||
      ctx->control->gameplay->module == nullptr || ctx->control->tuning == nullptr || r->visuals.model == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  const ModelInstance* model = c->model;
  if (model == nullptr || model->world == nullptr) return ZARN_ENODATA;
  // The bone index is tested against the model because it picks the world pose that the hold test
  // and the offsets start from.
  const int32_t bone = r->skeleton.bones[0];
  if (bone < 0 || (uint32_t)bone >= model->node_count) return ZARN_ENODATA;
  RiderBody* b = c->body;
  RailState* rail = rail_state_of(r);
  const RiderBodyConstants* k = ctx->control->settings;

  RailStep st = {};
  st.rate = *rate;
  st.step_number = step_number;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  rc = contact_update(r, rail, b, ctx, &model->world[bone], &st);
  if (rc != ZARN_OK) return rc;
  if (st.found && !st.held) {
    release_push(b, k, &st);
  } else if (st.held) {
    float side = 0.0f, yaw = 0.0f;
    // The order matters: snap supplies gravity, the aligned velocity and the side offset,
    // gravity_step moves along the rail, balance_step sets lean and yaw, and orientation_step
    // turns the body to them.
    if ((rc = snap(r, b, ctx, &st, &side)) != ZARN_OK) return rc;
    if ((rc = gravity_step(r, b, ctx, &st)) != ZARN_OK) return rc;
    if ((rc = balance_step(r, rail, b, ctx, &st, side, &yaw)) != ZARN_OK) return rc;
    if ((rc = orientation_step(r, rail, b, ctx, &st, yaw)) != ZARN_OK) return rc;
  }
  // Runs with or without a rail, so the matrix and published rows match the position and
  // orientation this step leaves.
  return rebuild(r, b, k);
}

int rail_first_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return rail_physics_first(rider, ctx); }
int rail_second_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return rail_physics_second(rider, ctx); }

// Fills just the two rail entries, leaving the other modes' entries as they are.
void grind_mode_bodies_fill(RiderModeBodies* bodies) {
  if (bodies == nullptr) return;
  bodies->rail_first = rail_first_body;
  bodies->rail_second = rail_second_body;
}
