// The handplant's start, set-up, launch and stage 1.
#include "game/rider/physics/handplant_physics.h"

#include "game/actors/actor_math.h"
#include "game/actors/physics_rate.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/physics/submode_utils.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;
using control_math::dot4;

// Carries a rider from an edge search through a timed swing and a hold on the edge to a launch off
// it. handplant_try_start finds the edge, fills the two records kept in the rider and switches
// submode and mode. handplant_physics_first_at then advances the swing timer, pins the body to the
// edge and, once the rider's handplant phase names an exit, computes the launch and predicts its
// flight. handplant_mode_leave gives the same launch to the body. An all-zero hp_launch means "not
// computed yet", so handplant_setup has to run before the later steps.
static_assert(sizeof(HandplantState) <= sizeof(((RiderModeState*)nullptr)->handplant), "fits the rider's block");
// Both records are laid over raw byte blocks in the rider's mode state, so a field added to either
// must still fit its block.
static_assert(sizeof(HandplantTrick) <= sizeof(((RiderModeState*)nullptr)->handplant_trick), "fits");

namespace {

// One km/h in cm/s. The speed tunings are in km/h and the body's velocity in cm/s, so a default of
// 80 becomes about 2222 cm/s.
constexpr float kKmh = 27.777779f;
constexpr float kFrame = 0.016666668f;
constexpr float kSearchHalf = 300.0f;
// 20 km/h in cm/s: a rider in the air dropping faster than this cannot start a handplant.
constexpr float kFallLimit = 555.55554f;
// 10 km/h in cm/s, the floor that keeps handplant_duration from dividing by zero.
constexpr float kSlowest = 277.77777f;
constexpr float kTurnRate = 6.6322513f;

int un_find(void*, RiderControl*, const RiderControlContext*, const float*, float, uint32_t, HandplantContact*) {
  return ZARN_ENOTSUP;
}
int un_bone(void*, RiderControl*, const RiderControlContext*, uint32_t, float*) { return ZARN_ENOTSUP; }
int un_kind(void*, RiderControl*, const RiderControlContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int un_orient(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float, float) {
  return ZARN_ENOTSUP;
}
int body_start(void*, AirborneMotion* m, const float p[4], const float v[4], float speed, const RiderBodyConstants* k) {
  const float cell[2] = {0.0f, 0.0f};
  airborne_motion_start(m, p, v, speed, k->zero_vector, k->up_axis, cell);
  return ZARN_OK;
}
int body_step(void*, AirborneMotion* m, PlayerWorld* world, const RiderBodyConstants* k, uint32_t rate, float dt,
              float p[4], float v[4]) {
  // The constants are repacked from the settings for each sub-step, so the flight holds no pointer
  // to them.
  AirborneVectors vectors;
  copy4(vectors.three, k->rsqrt_three);
  copy4(vectors.half, k->rsqrt_half);
  copy4(vectors.up, k->up_axis);
  return airborne_motion_update(m, world, &vectors, rate, dt, p, v);
}

int un_event(void*, RiderControl*, uint32_t) { return ZARN_ENOTSUP; }

// With this table handplant_try_start ends at its first call, the sequence event, with
// ZARN_ENOTSUP. The two body entries work without an install.
const HandplantOps kDefault = {nullptr, un_find, un_bone, un_kind, un_orient, body_start, body_step, un_event};
const HandplantOps* g_ops = &kDefault;

HandplantTuning g_tuning;
bool g_tuning_set = false;

float len3(const float v[4]) { return float_sqrt(dot3(v, v)); }
bool all_zero(const float v[4]) { return is_zero(v[0]) && is_zero(v[1]) && is_zero(v[2]) && is_zero(v[3]); }

// Turn qt by the shortest rotation that takes a onto b (c = a x b), the angle from its sine.
int align_turn(float qt[4], const float a[4], const float b[4]) {
  // The length of a x b is the sine only for unit vectors. An angle taken from the sine alone lies
  // between 0 and 90 degrees, so callers must pass vectors at most a quarter turn apart: a pair
  // 120 degrees apart would be turned by 60.
  float c[4];
  cross3(a, b, c);
  const float m = len3(c);
  // Parallel and opposite vectors give no usable axis. They leave qt as it is, and the division by
  // m below is avoided.
  if (!gt(m, 0.001f)) return ZARN_OK;
  // Rounding can lift the sine just above 1, which would make the square root's argument negative.
  const float s = m < 1.0f ? m : 1.0f;
  const float angle = float_atan2(s, float_sqrt(sub(1.0f, mul(s, s))));
  float axis[4] = {dvd(c[0], m), dvd(c[1], m), dvd(c[2], m), 0.0f};
  return quat_turn_axis_angle(qt, axis, angle);
}

}  // namespace

// The record is the rider's own bytes, so its values last between updates and from one handplant
// to the next until handplant_setup rewrites them.
HandplantState* handplant_state(Rider* r) { return reinterpret_cast<HandplantState*>(r->mode.handplant); }
HandplantTrick* handplant_trick(Rider* r) { return reinterpret_cast<HandplantTrick*>(r->mode.handplant_trick); }

void handplant_tuning_default(HandplantTuning* out) {
  if (out == nullptr) return;
  *out = HandplantTuning{300.0f, 120.0f, 80.0f, 2.0f,  0.7f,      5.0f,      15.0f,     30.0f,
                         10.0f,  15.0f,  0.7f,  15.0f, 5.0f,      0.0f,      0.0f,      0.05f,
                         0.5013384f, 5.000217f, 1.0f, 1.5f, 4.0f, 5.5f, 3.0f};
}
HandplantTuning* handplant_tuning(void) {
  // Defaults are filled in on first use only, so changes made through the returned pointer persist
  // and apply to every rider.
  if (!g_tuning_set) {
    handplant_tuning_default(&g_tuning);
    g_tuning_set = true;
  }
  return &g_tuning;
}

const HandplantOps* handplant_ops_default(void) { return &kDefault; }
const HandplantOps* handplant_ops_install(const HandplantOps* ops) {
  // The old table is returned so a caller can put it back. Only the pointer is kept, so an
  // installed table must outlive its use.
  const HandplantOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kDefault;
  return old;
}
const HandplantOps* handplant_ops(void) { return g_ops; }

int quat_turn_axis_angle(float orientation[4], const float axis[4], float angle) {
  if (orientation == nullptr || axis == nullptr) return ZARN_EINVAL;
  float c = 0.0f, s = 0.0f;
  // On failure the orientation is still untouched, because the product is built in a separate
  // array and copied last.
  if (x87_sincos_f32(mul(angle, 0.5f), &c, &s) == 0) return ZARN_EDOM;
  // Quaternions are stored x, y, z, w. The axis must have unit length or the orientation loses its
  // own.
  const float q[4] = {mul(axis[0], s), mul(axis[1], s), mul(axis[2], s), c};
  float out[4];
  quat_multiply(q, orientation, out);
  copy4(orientation, out);
  return ZARN_OK;
}

float handplant_duration(float speed) {
  const float v = gt(speed, kSlowest) ? speed : kSlowest;
  // 1000 cm/s gives 1.389 and so 0.69 s; 2000 cm/s gives 0.35 s. Below about 926 cm/s the length
  // stays at 0.75 s, above about 2778 cm/s at 0.25 s.
  return mul(0.5f, float_clamp(dvd(1388.8889f, v), 0.5f, 1.5f));
}

int handplant_try_start(RiderControl* c, const RiderControlContext* ctx, int* started) {
  // A refused start is not an error: the tests below return ZARN_OK and leave *started at 0. Error
  // codes are kept for bad arguments and failed calls.
  if (started != nullptr) *started = 0;
  if (c == nullptr || ctx == nullptr || started == nullptr || c->rider == nullptr || c->body == nullptr) {
    return ZARN_EINVAL;
  }
  if (ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->settings == nullptr || ctx->anim_bank == nullptr) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  if (const int sticky = rider_sticky_error(r); sticky != 0) return sticky;
  RiderBody* b = c->body;
  const HandplantTuning* t = handplant_tuning();
  const float* v = b->velocity;
  // Posted before any test of the surroundings, so a try that finds no edge still counts as an
  // event.
  int rc = g_ops->sequence_event(g_ops->context, c, 2);
  if (rc != ZARN_OK) return rc;
  if (r->mode.mode == RIDER_MODE_AIR) {
    // In the air the rider must not be falling too fast, and the body's third axis must not point
    // below the horizontal.
    if (lt(v[2], neg(kFallLimit)) || lt(b->world_matrix[10], 0.0f)) return ZARN_OK;
    int32_t kind = 0;
    if (g_ops->layer_kind(g_ops->context, c, ctx, 2, &kind) != ZARN_OK) return ZARN_ENODATA;
    if (kind >= 18 && kind <= 20) return ZARN_OK;
  }

  const float speed = len3(v);
  float dir[4];
  // Below 1 km/h the velocity gives no reliable direction, so the probe follows the body's second
  // matrix axis instead.
  if (gt(speed, kKmh)) {
    scale4(dir, v, rcp_step(speed));
  } else {
    copy4(dir, &b->world_matrix[4]);
  }
  float probe[4];
  for (int i = 0; i < 4; ++i) probe[i] = add(b->position[i], mul(dir[i], t->handplant_reach));
  HandplantContact contact{};
  rc = g_ops->curve_find(g_ops->context, c, ctx, probe, kSearchHalf, HANDPLANT_CURVE_MASK, &contact);
  if (rc != ZARN_OK) return rider_error_keep(c->rider, rc);
  // A tangent with a vertical part above 0.9 is steeper than about 64 degrees. Refusing it also
  // leaves handplant_setup a horizontal part long enough to normalise.
  if (!contact.found || gt(absf(contact.tangent[2]), 0.9f)) return ZARN_OK;
  float d[4];
  sub4(d, probe, contact.point);
  // The search covers a box, whose corners lie about 520 cm from the probe. This trims the result
  // to a sphere of the reach, 300 cm by default.
  if (gt(len3(d), t->handplant_reach)) return ZARN_OK;
  sub4(d, contact.point, b->position);
  // An edge behind the direction of travel is refused; a rider standing still passes, since the
  // product is then 0.
  if (lt(dot3(d, v), 0.0f)) return ZARN_OK;

  const float duration = handplant_duration(speed);
  // The tangent is made to run with the travel: with velocity (0, -500, 0) a tangent (0, 1, 0)
  // becomes (0, -1, 0). Launches along the edge then carry on the way the rider came.
  if (lt(dot3(v, contact.tangent), 0.0f)) {
    for (int i = 0; i < 3; ++i) contact.tangent[i] = neg(contact.tangent[i]);
  }
  HandplantState* s = handplant_state(r);
  // The order matters. The posed submode is set before handplant_setup reads the head bone, and
  // the state must be filled before the mode changes, because the mode's entry step reads hp_edge
  // and divides by hp_duration.
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_POSED)) != ZARN_OK) return rider_error_keep(c->rider, rc);
  if ((rc = handplant_setup(s, c, ctx, duration, &contact)) != ZARN_OK) return rider_error_keep(c->rider, rc);
  if ((rc = handplant_trick_set(handplant_trick(r), c, t, duration, &contact, s->hp_flipped)) != ZARN_OK) {
    return rider_error_keep(c->rider, rc);
  }
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_HANDPLANT)) != ZARN_OK) return rider_error_keep(c->rider, rc);
  if ((rc = rider_set_mode(c, ctx, RIDER_MODE_HANDPLANT)) != ZARN_OK) return rider_error_keep(c->rider, rc);
  *started = 1;
  return ZARN_OK;
}

int handplant_setup(HandplantState* s, RiderControl* c, const RiderControlContext* ctx, float duration,
                    const HandplantContact* contact) {
  if (s == nullptr || c == nullptr || ctx == nullptr || contact == nullptr || c->body == nullptr ||
      ctx->settings == nullptr) {
    return ZARN_EINVAL;
  }
  const RiderBodyConstants* k = ctx->settings;
  RiderBody* b = c->body;
  float head[4];
  int rc = g_ops->bone_position(g_ops->context, c, ctx, HANDPLANT_HEAD_BONE, head);
  if (rc != ZARN_OK) return rc;
  copy4(s->hp_start, b->position);
  // Clears the launch of an earlier handplant; otherwise handplant_launch_compute would take it as
  // already done and reuse it.
  copy4(s->hp_launch, k->zero_vector);
  copy4(s->hp_tangent, contact->tangent);
  copy4(s->hp_edge, contact->point);
  float d[4];
  sub4(d, contact->point, head);
  d[3] = 0.0f;
  // Points from the head to the edge at the start. The launch later uses it to tell the near side
  // of the edge from the far side.
  unit3(d, s->hp_head_dir, k->rsqrt_three[0], k->rsqrt_half[0]);
  s->hp_duration = duration;
  s->hp_timer = 0.0f;
  s->hp_edge_speed = dot3(b->velocity, contact->tangent);
  s->hp_edge_object = contact->has_object ? (uint8_t)(contact->object_flags & 1u) : 0;

  float qt[4];
  // qt becomes the orientation to reach at the end of the swing: first upright, then with its x
  // axis along the horizontal direction of the edge. The body itself is not turned here.
  copy4(qt, b->orientation);
  if ((rc = align_turn(qt, &b->world_matrix[8], k->up_axis)) != ZARN_OK) return rc;
  // The turned orientation's local x axis.
  const float x[4] = {sub(1.0f, mul(2.0f, add(mul(qt[1], qt[1]), mul(qt[2], qt[2])))),
                      mul(2.0f, add(mul(qt[2], qt[3]), mul(qt[0], qt[1]))),
                      mul(2.0f, sub(mul(qt[0], qt[2]), mul(qt[1], qt[3]))), 0.0f};
  float h[4] = {contact->tangent[0], contact->tangent[1], 0.0f, 0.0f};
  unit3(h, h, k->rsqrt_three[0], k->rsqrt_half[0]);
  // If x points against the edge, the edge direction is reversed, so the second turn is never more
  // than 90 degrees, as align_turn needs.
  s->hp_flipped = lt(dot3(h, x), 0.0f) ? 1 : 0;
  if (s->hp_flipped) {
    for (int i = 0; i < 3; ++i) h[i] = neg(h[i]);
  }
  // A flipped stance swaps the side once more: x against the edge together with a flipped stance
  // gives 0. The turn in h is not affected.
  if (b->stance_flipped) s->hp_flipped = (uint8_t)!s->hp_flipped;
  if ((rc = align_turn(qt, x, h)) != ZARN_OK) return rc;
  // The conjugate undoes the current orientation, so delta is the turn from current to target. It
  // is applied from the left, matching quat_turn_axis_angle.
  const float conj[4] = {neg(b->orientation[0]), neg(b->orientation[1]), neg(b->orientation[2]), b->orientation[3]};
  float delta[4];
  quat_multiply(qt, conj, delta);
  float angle = 0.0f;
  const float fallback[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  if ((rc = quat_to_axis_angle(delta, fallback, &angle, s->hp_axis)) != ZARN_OK) return rc;
  // A steady rate for the whole swing: 1.2 rad over 0.6 s is 2 rad/s, or about 0.033 rad in a step
  // of 1/60 s.
  s->hp_spin = dvd(angle, duration);
  return ZARN_OK;
}

int handplant_trick_set(HandplantTrick* t, RiderControl* c, const HandplantTuning* tuning, float duration,
                        const HandplantContact* contact, uint8_t flipped) {
  if (t == nullptr || c == nullptr || tuning == nullptr || contact == nullptr || c->body == nullptr) {
    return ZARN_EINVAL;
  }
  t->hp_hold = duration;
  t->hp_side = flipped != 0 ? 1 : 0;
  // Strictly above the limit: at the default of 80 km/h the speed must exceed about 2222 cm/s.
  t->hp_fast = lt(mul(tuning->handplant_fast_speed, kKmh), len3(c->body->velocity)) ? 1 : 0;
  t->hp_object = contact->has_object ? (uint8_t)(contact->object_flags & 1u) : 0;
  return ZARN_OK;
}

int handplant_mode_enter(HandplantState* s, RiderControl* c) {
  if (s == nullptr || c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  float d[4];
  sub4(d, s->hp_edge, c->body->position);
  // The mean velocity of the swing: an edge 150 cm away with 0.5 s to go gives 300 cm/s. The
  // position itself is set by stage 1 and does not integrate this value.
  scale4(c->body->velocity, d, rcp_step(s->hp_duration));
  return ZARN_OK;
}

int handplant_mode_leave(HandplantState* s, RiderControl* c, const RiderBodyConstants* k,
                         const HandplantTuning* tuning) {
  if (s == nullptr || c == nullptr || k == nullptr || tuning == nullptr || c->body == nullptr) return ZARN_EINVAL;
  int launched = 0;
  const int rc = handplant_launch_compute(s, c, k, tuning, &launched);
  // Normally this is the launch stage 1 already computed, so the rider leaves as predicted. If the
  // phase names no exit, hp_launch is still zero and the rider leaves with no velocity.
  if (rc == ZARN_OK) copy4(c->body->velocity, s->hp_launch);
  return rc;
}

int handplant_launch_compute(HandplantState* s, RiderControl* c, const RiderBodyConstants* k,
                             const HandplantTuning* t, int* launched) {
  if (launched != nullptr) *launched = 0;
  if (s == nullptr || c == nullptr || k == nullptr || t == nullptr || launched == nullptr || c->body == nullptr ||
      c->rider == nullptr) {
    return ZARN_EINVAL;
  }
  // The first launch computed stands, even if the phase changes afterwards.
  if (!all_zero(s->hp_launch)) {
    *launched = 1;
    return ZARN_OK;
  }
  const int32_t phase = c->rider->motion.handplant_phase;
  const float* T = s->hp_tangent;
  const float* up = k->up_axis;
  const int obj = s->hp_edge_object != 0;
  float n[4], launch[4];
  switch (phase) {
    case 3: {
      cross3(up, T, n);
      unit3(n, n, k->rsqrt_three[0], k->rsqrt_half[0]);
      float out = mul(obj ? t->hp_out_3_obj : t->hp_out_3, kKmh);
      // With the subtraction below, the sideways part points back to the side the head was on at
      // the start, whichever way n happens to run.
      if (lt(dot4(s->hp_head_dir, n), 0.0f)) out = neg(out);
      const float along = mul(mul(obj ? t->hp_along_3_obj : t->hp_along_3, kKmh), s->hp_edge_speed);
      for (int i = 0; i < 4; ++i) launch[i] = sub(mul(T[i], along), mul(n[i], out));
      // Replaces the vertical part, so the slope of the edge adds nothing. By default that is 0 on
      // a course edge and 10 km/h, about 278 cm/s, on an object.
      launch[2] = mul(obj ? t->hp_up_3_obj : t->hp_up_3, kKmh);
      break;
    }
    case 4:
    case 5: {
      cross3(T, up, n);
      unit3(n, n, k->rsqrt_three[0], k->rsqrt_half[0]);
      const float side = dot4(s->hp_head_dir, n);
      // Phase 4 turns n to agree with the head-to-edge direction and leaves over the far side;
      // phase 5 turns it against that direction and comes back. At the defaults the push is about
      // 139 cm/s, or 417 cm/s on an object.
      if (phase == 4 ? lt(side, 0.0f) : gt(side, 0.0f)) {
        for (int i = 0; i < 3; ++i) n[i] = neg(n[i]);
      }
      scale4(launch, n, mul(obj ? t->hp_out_45_obj : t->hp_out_45, kKmh));
      launch[2] = mul(obj ? t->hp_up_45_obj : t->hp_up_45, kKmh);
      break;
    }
    case 6:
      scale4(launch, T, mul(t->hp_along_6, kKmh));
      // Here the edge's slope does count. At the defaults a tangent with a vertical part of 0.1
      // gives 83 + 417 = 500 cm/s upward.
      launch[2] = add(mul(t->hp_up_6, kKmh), launch[2]);
      break;
    default:
      // The hold has not ended yet. hp_launch stays zero, so a later call tries again.
      return ZARN_OK;
  }
  copy4(s->hp_launch, launch);
  *launched = 1;
  return ZARN_OK;
}

namespace {

// The launch's flight predicted once: at least 8 sub-steps, then until the body ends the
// flight. A body that never does is stopped at the cap (its own 60 s) as a finished one.
int launch_predict(AirborneMotion* m, PlayerWorld* world, const RiderBodyConstants* k) {
  // Position and velocity are stepped in local copies; the rider's body stays at the edge during
  // the prediction.
  float p[4], v[4];
  copy4(p, m->position);
  copy4(v, m->velocity);
  for (uint32_t i = 0; i < HANDPLANT_PREDICT_CAP; ++i) {
    const int rc = g_ops->body_step(g_ops->context, m, world, k, 60, kFrame, p, v);
    if (rc != ZARN_OK) return rc;
    // An end state seen at step 3 is not accepted until step 8, and only if it is still set then.
    if (i + 1 >= HANDPLANT_PREDICT_MIN && (m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED)) {
      return ZARN_OK;
    }
  }
  // Marking the flight as ended keeps stage 1 from stepping it further on later updates.
  m->state = AIRBORNE_FORCED;
  return ZARN_OK;
}

// What the first stage needs before it reads the rate: 22 for null arguments (has_rate:
// the step, or the given rate, is there) or a rider not active in the handplant mode; the
// sticky placement error, then the input error; 120 without the airborne motion.
int first_ready(const Rider* r, const RiderPhysicsContext* ctx, bool has_rate) {
  if (r == nullptr || ctx == nullptr || !has_rate || ctx->control == nullptr || ctx->control->settings == nullptr ||
      ctx->control->gameplay == nullptr) {
    return ZARN_EINVAL;
  }
  const RiderControl* c = static_cast<const RiderControl*>(r->attached.control);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE || r->mode.mode != RIDER_MODE_HANDPLANT) {
    return ZARN_EINVAL;
  }
  if (const int sticky = rider_sticky_error(r); sticky != 0) return sticky;
  if (c->airborne_motion == nullptr) return ZARN_ENODATA;
  return ZARN_OK;
}

}  // namespace

int handplant_physics_first(Rider* r, const RiderPhysicsContext* ctx) {
  // Checked before the step context is read, so a missing rider or a sticky error is reported
  // ahead of a rate error.
  int rc = first_ready(r, ctx, ctx != nullptr && ctx->step != nullptr);
  if (rc != ZARN_OK) return rc;
  PhysicsStepRate rate;
  if ((rc = physics_rate_get(ctx->step, &rate)) != ZARN_OK) return rc;
  return handplant_physics_first_at(r, ctx, &rate);
}

int handplant_physics_first_at(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* step_rate) {
  int rc = first_ready(r, ctx, step_rate != nullptr);
  if (rc != ZARN_OK) return rc;
  if ((rc = physics_rate_check(step_rate)) != ZARN_OK) return rc;
  RiderControl* c = static_cast<RiderControl*>(r->attached.control);
  const PhysicsStepRate rate = *step_rate;
  // The rider's time scale stretches the swing and its turn alike, so both still end together.
  const float dts = mul(r->motion.time_scale, rate.step_seconds);
  const RiderBodyConstants* k = ctx->control->settings;
  RiderBody* b = c->body;
  HandplantState* s = handplant_state(r);
  AirborneMotion* m = c->airborne_motion;

  s->hp_timer = add(s->hp_timer, dts);
  if (!gt(s->hp_timer, s->hp_duration)) {
    const float f = dvd(s->hp_timer, s->hp_duration);
    // Eases out: e runs from 0 to -1 and is -0.75 at half time. From 100 to an edge at 200 the
    // rider is then at 100 + (100 - 200) * -0.75 = 175.
    const float e = mul(sub(f, 2.0f), f);
    for (int i = 0; i < 3; ++i) b->position[i] = add(s->hp_start[i], mul(sub(s->hp_start[i], s->hp_edge[i]), e));
    b->position[3] = 1.0f;
    if ((rc = quat_turn_axis_angle(b->orientation, s->hp_axis, mul(dts, s->hp_spin))) != ZARN_OK) {
      return rider_error_keep(c->rider, rc);
    }
  } else {
    // Repeated on each update after the swing, so the rider hangs on the edge, motionless, until
    // the mode is left.
    copy4(b->position, s->hp_edge);
    copy4(b->velocity, k->zero_vector);
    const float* up = k->up_axis;
    // Tried on each update while the launch is zero; it succeeds once the phase is one of 3 to 6.
    if (all_zero(s->hp_launch)) {
      int launched = 0;
      if ((rc = handplant_launch_compute(s, c, k, handplant_tuning(), &launched)) != ZARN_OK) return rider_error_keep(c->rider, rc);
      if (launched) {
        // The flight starts 5 cm along the up axis from the edge point, not on the edge itself.
        for (int i = 0; i < 4; ++i) s->hp_body_start[i] = add(s->hp_edge[i], mul(up[i], 5.0f));
        copy4(s->hp_body_velocity, s->hp_launch);
        const float speed = mul(handplant_tuning()->handplant_body_speed, kKmh);
        // The whole flight is predicted within this one update. Later updates find hp_launch set
        // and go on to the branches below.
        if ((rc = g_ops->body_start(g_ops->context, m, s->hp_body_start, s->hp_body_velocity, speed, k)) != 0 ||
            (rc = launch_predict(m, ctx->control->world, k)) != 0) {
          return rider_error_keep(c->rider, rc);
        }
      }
    } else if (m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED) {
      // The rider is turned toward the landing while still on the edge, but only if the landing
      // surface's normal has a part along the launch.
      if (gt(dot3(m->landing_normal, s->hp_launch), 0.0f)) {
        const float scale = r->motion.time_scale;
        rc = g_ops->orient_toward(g_ops->context, r, ctx, m->landing_normal, m->landing_velocity,
                                  mul(scale, kTurnRate), add(scale, scale), rate.step_seconds);
        if (rc != ZARN_OK) return rider_error_keep(c->rider, rc);
      }
    } else {
      // Reached when a launch exists but the airborne body's state is not an ended one. It moves
      // on by one sub-step per update, and the results in p and v are dropped.
      float p[4], v[4];
      copy4(p, m->position);
      copy4(v, m->velocity);
      if ((rc = g_ops->body_step(g_ops->context, m, ctx->control->world, k, 60, kFrame, p, v)) != ZARN_OK) {
        return rider_error_keep(c->rider, rc);
      }
    }
  }
  // Runs after both the swing and the hold, since each has just rewritten the body's position.
  return rider_error_keep(c->rider, rider_update_transform(b, k->rsqrt_three, k->rsqrt_half));
}

int handplant_first_body(void*, Rider* r, const RiderPhysicsContext* ctx) { return handplant_physics_first(r, ctx); }

int handplant_body_enter_step(void*, RiderControl* c, const RiderControlContext*) {
  if (c == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  // Needs hp_edge and hp_duration from handplant_setup.
  return handplant_mode_enter(handplant_state(c->rider), c);
}

int handplant_body_exit_step(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || c->rider == nullptr || ctx == nullptr) return ZARN_EINVAL;
  // A null settings pointer is caught inside handplant_mode_leave, which returns ZARN_EINVAL
  // without touching the velocity.
  return handplant_mode_leave(handplant_state(c->rider), c, ctx->settings, handplant_tuning());
}
