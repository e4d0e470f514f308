// Ground stage 1: the forces of the snow, the integration and the four sub-steps.
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/ground_math.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_attributes.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"

using namespace ground_math;

namespace {

// Runs the first ground stage of a rider's physics step: it turns snow, steering, braking and
// drive into one force, integrates the body, then runs four sub-steps. A GroundStep carries values
// between them: ground_turn_rate proposes a yaw, ground_skid_yaw changes and applies it,
// ground_probe finds the ground at the new position, and ground_finish reacts to that ground and
// rebuilds the transform. The order matters, since the yaw turns about the old normal and the
// probe then replaces it. The body and the rider's ground values are changed in place throughout.
const GroundTuning kTuning = {
    3.0004208f,  0.5999583f, 1.1147289f,  999.96002f, 500.02664f, 34.841446f, 1.0f,   2350.0f, 1052.7748f,
    4.0086374f,  0.92f,      56.412979f,  0.49999511f, 0.1699713f, 1.0004451f, 1.0f,  1.0f,    1.319414f,
    1.0f,        1.4621869f, 1.0f,        2.0f,        0.9955681f, 3,          100.0f,
};

// The factor 1 + (gain - 1) a of a rating a.
float rating_factor(float gain, double a) { return x87_store_f32(1.0 + (double)sub(gain, 1.0f) * a); }

// The selection is cast to unsigned and the profile and session state go on untested, so the
// caller must first have refused a negative selection and null pointers.
int rating(const Rider* rider, const RiderPhysicsContext* ctx, uint32_t k, double* out) {
  return rider_rating_get(static_cast<const ProfileState*>(ctx->step->profile),
                          static_cast<const SessionState*>(ctx->step->session_state), (uint32_t)rider->select.selection,
                          rider->ground.attribute_row, k, out);
}

// Only the drag and the landing damping use this set. The chatter channel and the grab's grip test
// rows 2 and 3 alone.
bool deep_snow(int32_t s) { return s == 2 || s == 3 || s == 13; }

// The drive along the course: runs only with no brake and a negative contact timer.
float drive_force(const Rider* rider, const RiderBody* b, const SurfaceRow* S,
                  const float n[4], const float A[4], float speed, int32_t anim_state, double r1) {
  const GroundTuning& t = kTuning;
  const RiderGroundValues& g = rider->ground;
  const int32_t gs = g.ground_state;
  float k1 = 1.0f;
  // From ground state 17 up this fraction acts twice: on the speed aimed for and on the resulting
  // force.
  const float k7 = gs >= 17 ? t.drive_speed_fraction : 1.0f;
  float w = 1.0f;
  if ((g.surface_flags & 0x10u) == 0) {
    const float* ay = &b->world_matrix[4];
    const float d = absf(float_wrap_angle(sub(float_atan2(ay[1], ay[0]), rider->path.path_heading)));
    // The facing weight falls evenly from 1 along the path to 0 at a right angle, so 45 degrees
    // gives 0.5. When surface flag 0x10 is set the weight stays 1.
    if (lt(d, 1.5707964f)) {
      w = sub(1.0f, mul(d, 0.63661975f));
      if (!gt(w, 0.0f) && gs >= 17) k1 = 0.0f;
    } else {
      w = 0.0f;
      // From ground state 17 up, facing a right angle or more away from the path cancels the whole
      // result, the pump's share included.
      if (gs >= 17) k1 = 0.0f;
    }
  }
  float q = mul(t.push_drive_gain, g.push_factor);
  // While pushing is enabled, q does not fall below 5.5 times the facing weight, even when the
  // push factor itself is 0.
  if (gt(g.push_enable, 0.0f)) q = maxf(q, mul(5.5f, w));
  float D1 = 0.0f;
  const float m = sub(sub(1.0f, t.drive_steer_margin), absf(steer_of(b)));
  // Steering uses up the margin m, and at 0 this share vanishes. A[2] is the rise of the forward
  // axis, so only a climb adds the slope term.
  if (gt(q, 0.0f) && gt(m, 0.0f)) D1 = mul(mul(add(mul(maxf(A[2], 0.0f), t.drive_slope_gain), t.drive_base), m), q);
  // The gap to top speed is capped at 40 km/h. With 80 km/h aimed for and 30 present, the gap of
  // 1388.9 cm/s is cut to 1111.1. Above top speed this share adds nothing and does not brake.
  float r = minf(sub(mul(mul(k7, S->top_speed), kKmh), speed), 1111.1111f);
  if (gt(r, 0.0f)) {
    const float a1 = rating_factor(t.drive_attribute_gain, r1);
    const float h = anim_state == 22 ? 0.2f : 0.0f;
    // In ground states 11 to 13 steeper ground weakens the drive, through the upright part of the
    // normal.
    if (gs >= 11 && gs <= 13) r = mul(r, absf(n[2]));
    D1 = add(D1, mul(mul(maxf(mul(t.anim_drive_gain, h), mul(t.facing_drive_gain, w)), a1), r));
  }
  return mul(add(mul(mul(D1, S->drive_gain), k7), mul(t.pump_drive, pump_of(b))), k1);
}

}  // namespace

const GroundTuning* ground_tuning_default(void) { return &kTuning; }

// Reads the rate and the step number once and passes both to the stage, so everything inside it
// works with the same pair. The stage function is called untested and must not be null.
int ground_stage_run(Rider* rider, const RiderPhysicsContext* ctx, GroundStageAt at) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  PhysicsStepRate rate;
  const int rc = physics_rate_get(ctx->step, &rate);
  if (rc != ZARN_OK) return rc;
  return at(rider, ctx, &rate, ground_step_number(ctx));
}

// The caller must have checked ctx->step. The 0 given without a staging record is what
// rate_frame_flag expects at 60 Hz and refuses at 90 Hz.
uint64_t ground_step_number(const RiderPhysicsContext* ctx) {
  const PhysicsStepRecord* r = static_cast<const PhysicsStepRecord*>(ctx->step->staging);
  return r != nullptr ? r->staged_step : 0;
}

int ground_physics_first(Rider* rider, const RiderPhysicsContext* ctx) {
  return ground_stage_run(rider, ctx, ground_physics_first_at);
}

// The pointers, surface row and rate are checked before anything changes. A failure after that
// returns at once, and what has been written to the rider and the body by then stays.
int ground_physics_first_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                            uint64_t step_number) {
  // 1. Checks, the rate and the step length.
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr || rate == nullptr)
    return ZARN_EINVAL;
  const RiderControlContext* cc = ctx->control;
  GameplayContext* gameplay = ctx->step->context;
  RiderControl* c = control_of(rider);
  if (cc->settings == nullptr || gameplay == nullptr || gameplay->module == nullptr || cc->tuning == nullptr ||
      rider->visuals.model == nullptr || c == nullptr || c->body == nullptr)
    return ZARN_EINVAL;
  RiderGroundValues& g = rider->ground;
  // The surface index is bounded here because surface_row looks up its row below, and the
  // selection is tested while still signed because rating casts it to unsigned.
  if (c->model == nullptr || cc->surface_table == nullptr || g.surface_index < 0 ||
      g.surface_index >= (int32_t)SURFACE_ROWS || ctx->step->profile == nullptr ||
      ctx->step->session_state == nullptr || c->anim_player == nullptr || rider->select.selection < 0)
    return ZARN_ENODATA;
  GroundStep st = {};
  st.rate = *rate;
  int rc = rate_frame_flag(rate, step_number, &st.sixty);
  if (rc != ZARN_OK) return rc;
  const GroundOps* ops = ground_ops();
  const GroundTuning& t = kTuning;
  const RiderTuning* tuning = cc->tuning;
  RiderBody* b = c->body;
  // dt follows the rider's time scale. Code that must ignore that scale uses rate->step_seconds
  // instead, as the up axis turn in ground_finish does.
  st.dt = mul(rider->motion.time_scale, rate->step_seconds);
  const float dt = st.dt;

  // 2. The course's push.
  if ((rc = rider_environment_push_at(rider, ctx, rate)) != ZARN_OK) return rc;

  // 3. The speed cap comes before anything reads the velocity.
  float* V = b->velocity;
  // The uncapped speed is kept because the lean curves read it later, while the drive uses the
  // capped one. With a cap of 3000 and a speed of 4000 the velocity is scaled by 0.75.
  st.speed_before = length4(V);
  if (lt(g.max_speed, st.speed_before)) scale4(V, V, dvd(g.max_speed, st.speed_before));
  const float speed = length4(V);

  // 4. The snow layers follow the surface under the board.
  const SurfaceRow* S = surface_row(cc, g.surface_index);
  st.surface = S;
  const float scale = c->model->scale[0];
  // The step is passed as 100 times dt, so the depth changes with elapsed time and not with the
  // number of steps.
  rider->mode.snow_soft_depth =
      float_approach(rider->mode.snow_soft_depth, mul(scale, S->support_soft_depth), mul(100.0f, dt));
  rider->mode.snow_hard_depth =
      float_approach(rider->mode.snow_hard_depth, mul(scale, S->support_hard_depth), mul(100.0f, dt));
  const float soft = rider->mode.snow_soft_depth, hard = rider->mode.snow_hard_depth;

  // 5. The relative velocity in the ground frame.
  const float* n = g.ground_normal.v;
  const float* A = g.ground_forward.v;
  const float* B = g.ground_side.v;
  const float* gv = rider->motion.ground_velocity.v;
  float* R = st.relative;
  // Forces work on the velocity relative to the ground, so a board resting on moving ground counts
  // as still. Below it is split into its parts along the normal (u), forward (f) and to the side
  // (c).
  sub4(R, V, gv);
  st.u = dot4(n, R);
  st.f = dot4(A, R);
  st.c = dot4(B, R);
  const float steer = steer_of(b), brake = brake_of(b);
  st.e = neg(steer);

  // 6. Support.
  float P = 0.0f;
  if ((rc = rider_ground_support(c, soft, hard, S->gravity, S->support_damping, g.ground_height, st.u, &P)) != 0)
    return rc;
  g.sink_ratio = c->ground_support_ratio;

  // Rating 0 feeds the fast grip, 1 the slow grip and the drive, and 3 the brake, the cross grip
  // and the lean.
  double r0 = 0, r1 = 0, r3 = 0;
  if ((rc = rating(rider, ctx, 0, &r0)) != 0 || (rc = rating(rider, ctx, 1, &r1)) != 0 ||
      (rc = rating(rider, ctx, 3, &r3)) != 0)
    return rc;
  int32_t anim_state = 0, kind = 0;
  if ((rc = ops->anim_state(ops->context, c->anim_player, &anim_state)) != 0) return rc;

  // 7. The drive.
  float D = 0.0f;
  if (is_zero(brake) && lt(g.contact_timer, 0.0f)) D = drive_force(rider, b, S, n, A, speed, anim_state, r1);

  // 8. The drag along the board.
  const float gsl = dvd(1.0f, rating_factor(t.grip_attribute_gain_slow, r1));
  const float gfa = dvd(1.0f, rating_factor(t.grip_attribute_gain_fast, r0));
  const float ge = rating_factor(t.brake_attribute_gain, r3);
  const float af = absf(st.f);
  // Blends the slow and fast grip by speed and reaches the fast one at 60 km/h. At 30 km/h each
  // counts half.
  const float v = clamp_lo_hi(dvd(af, 1666.6667f), 0.0f, 1.0f);
  const float grip = mul(add(mul(sub(1.0f, v), gsl), mul(v, gfa)),
                         x87_store_f32(curve4_eval(S->grip_curve, mul(af, kToKmh))));
  const float nz = n[2];
  // Braking fades out on steep ground: an upright part of 0.15 leaves half of it, and below 0.1,
  // overhangs included, none is left.
  const float sl = lt(nz, 0.1f) ? 0.0f : gt(nz, 0.2f) ? 1.0f : dvd(sub(nz, 0.1f), 0.1f);
  const float ab = absf(brake);
  // This part grows with the square of the brake and is multiplied by the forward speed below. E1
  // grows evenly with the brake and is subtracted without regard to speed.
  const float E2 = mul(mul(mul(mul(t.brake_drag_gain, sl), ge), ab), ab);
  const float E1 = mul(mul(t.brake_drag_base, sl), ab);
  const int32_t si = g.surface_index;
  // With no hard layer the deep-snow share would divide by zero: the layer then counts as
  // ordinary snow.
  const float ds = deep_snow(si) && !is_zero(hard) ? sub(0.5f, dvd(g.ground_height, hard)) : 1.0f;
  const bool rising = gt(sub(V[2], gv[2]), 0.0f);
  const float rs = rising ? t.rising_grip : 1.0f;
  const float sw = g.stance != g.travel_stance && is_zero(g.push_factor) ? t.switch_grip : 1.0f;
  float kk = 1.0f, gb = 1.0f;
  if (rising && si == 13 && gt(st.f, 0.0f)) {
    kk = t.kicker_grip;
  } else if ((si == 2 || si == 3) && rider->select.grab_kind == 1) {
    gb = t.deep_snow_grip;
  }
  g.along_force = mul(sub(neg(mul(mul(mul(mul(mul(add(E2, grip), gb), sw), rs), ds), st.f)), E1), kk);

  // 9. The grip across the board, only against the steering.
  float C = 0.0f;
  float p = 0.0f;
  bool across = false;
  // Grip acts only while c and e have opposite signs. In both branches p takes the sign of c, so
  // the minus in C sets the force against the slip: c of -200 with e of 0.5 gives p of -100 and a
  // positive C.
  if (lt(st.c, 0.0f) && gt(st.e, 0.0f)) {
    p = mul(st.c, st.e);
    across = true;
  } else if (gt(st.c, 0.0f) && lt(st.e, 0.0f)) {
    p = neg(mul(st.c, st.e));
    across = true;
  }
  if (across) {
    C = mul(neg(mul(mul(curve(tuning, 6, mul(af, kToKmh)), p), S->cross_grip)),
            rating_factor(t.cross_attribute_gain, r3));
    if (gt(g.push_factor, 0.0f)) C = dvd(C, add(1.0f, mul(t.push_grip_divisor, g.push_factor)));
  }
  // On ground that faces downward a negative support would pull the board the wrong way, so it is
  // dropped.
  if (lt(nz, 0.0f) && lt(P, 0.0f)) P = 0.0f;
  st.support = P;

  // 10. The lean: the support tilts toward the side the rider steers to.
  const float y8 = curve(tuning, 8, mul(st.speed_before, kToKmh));
  const float y10 = curve(tuning, 10, mul(st.speed_before, kToKmh));
  // The factor stretches the gap between the two curves: with 10 and 20 degrees, a factor of 1
  // gives 20 and 1.3 gives 23, before the surface's lean gain and the steering.
  const float L = mul(mul(add(mul(sub(y10, y8), rating_factor(t.lean_attribute_gain, r3)), y8), S->lean_gain), st.e);
  float cs = 0.0f, sn = 0.0f;
  if (!x87_sincos_f32(mul(L, kDegToRad), &cs, &sn)) return ZARN_EDOM;
  float tilt[4];
  for (int i = 0; i < 4; ++i) tilt[i] = add(mul(cs, n[i]), mul(sn, B[i]));

  // 11. The force.
  const float Pc = dvd(minf(P, mul(2.0f, S->gravity)), cs);
  const float rest = sub(P, Pc);
  const float along = add(g.along_force, D);
  const float grav[4] = {0.0f, 0.0f, neg(S->gravity), 0.0f};
  float F[4];
  for (int i = 0; i < 4; ++i)
    F[i] = add(add(add(add(mul(Pc, tilt[i]), mul(rest, n[i])), mul(along, A[i])), mul(C, B[i])), grav[i]);
  // Holds a board that is not in free flight to the ground. The inward remainder is removed
  // further down, so an outward force of 600 ends as 0 and one of 1400 keeps 400.
  if (g.free_flight == 0) madd4(F, F, -1000.0f, n);

  // 12. Penetration: at most 10 out per step; a board kept on the ground loses its height.
  float* pos = b->position;
  // m is negative when the board has sunk below the hard layer. A height of -30 with a hard layer
  // of 12 gives -18, limited to -10, so the body moves 10 out and the height becomes -20.
  const float m = maxf(add(g.ground_height, hard), -10.0f);
  if (lt(m, 0.0f)) {
    madd4(pos, pos, neg(m), n);
    g.ground_height = sub(g.ground_height, m);
  }
  // Motion into the ground is removed from the relative velocity, and V is rebuilt from it so that
  // the ground's own velocity is kept.
  if (lt(st.u, 0.0f)) {
    madd4(R, R, neg(st.u), n);
    add4(V, gv, R);
  }
  const float nF = dot4(n, F);
  if (lt(nF, 0.0f)) madd4(F, F, neg(nF), n);
  if (g.free_flight == 0 && !lt(g.ground_height, 0.0f)) {
    madd4(pos, pos, neg(g.ground_height), n);
    g.ground_height = 0.0f;
  }
  // Measured after the corrections above and before the integration, so that pushing the board out
  // of the snow does not show up as pump bob.
  const float plane_before = dot4(g.smooth_normal.v, pos);

  // 13. A braking rider slowing on flat snow comes to rest.
  const float r2 = dot4(R, R);
  if (gt(ab, 0.5f) && gt(mul(t.creep_speed, t.creep_speed), r2) && gt(nz, 0.8661f)) {
    // Below a squared speed of 2 the factor stays 0 and the board stops at once relative to the
    // ground. Above that the speed shrinks by 0.9, adjusted to the step's rate.
    float k = 0.0f;
    if (!lt(r2, 2.0f) && (rc = physics_rate_pow(rate, 0.9f, &k)) != 0) return rc;
    madd4(V, gv, k, R);
    // Without this, gravity and the other forces would set the resting board moving again in the
    // integration.
    for (float& x : F) x = 0.0f;
  }

  // 14. Integration.
  madd4(pos, pos, dt, V);
  madd4(V, V, dt, F);
  sub4(R, V, gv);
  // The opposite of everything but gravity, which ground_finish hands to moving ground as the
  // rider's push on it.
  sub4(st.applied, grav, F);

  // 15. The pump bob follows the height change across the smoothed ground.
  st.plane = dot4(g.smooth_normal.v, pos);
  const float pump = pump_of(b);
  float bob = add(mul(sub(plane_before, st.plane), 10.0f), g.bob_value);
  bob = mul(bob, sub(1.0f, mul(20.0f, dt)));
  // The pump shifts the allowed range: -20 to 0 without pump, -10 to 5 at half and 0 to 10 at
  // full.
  const float lo = mul(sub(1.0f, pump), -20.0f), hi = mul(pump, 10.0f);
  if (lt(bob, lo)) bob = lo;
  else if (gt(bob, hi)) bob = hi;
  if ((rc = ops->anim_layer_kind(ops->context, c->anim_player, 2, &kind)) != 0) return rc;
  if (kind == 4 || kind == 5 || kind == 10 || anim_state == 22) bob = 0.0f;
  // The unscaled value is carried to the next step and only the output is scaled. Storing the
  // scaled one would apply the model's scale again at each step.
  g.bob_value = bob;
  g.bob_output = mul(bob, scale);

  // 16. The step in hundredths of a 60 Hz second.
  g.step_units = mul(frame_time(rate, dt, rider->motion.time_scale), 100.0f);

  // 17. The sub-steps.
  st.speed = length4(R);
  if ((rc = ground_turn_rate(rider, ctx, &st)) != 0) return rc;
  if ((rc = ground_skid_yaw(rider, ctx, &st)) != 0) return rc;
  if ((rc = ground_probe(rider, ctx, &st)) != 0) return rc;
  return ground_finish(rider, ctx, &st);
}

// Works out this step's yaw from steering and path and leaves it in st->yaw. The body is not
// turned here but in ground_skid_yaw.
int ground_turn_rate(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* st) {
  if (rider == nullptr || ctx == nullptr || ctx->control == nullptr || st == nullptr || st->surface == nullptr)
    return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  const RiderControlContext* cc = ctx->control;
  if (c == nullptr || c->body == nullptr || cc->tuning == nullptr || cc->settings == nullptr) return ZARN_EINVAL;
  const RiderGroundValues& g = rider->ground;
  const float* n = g.ground_normal.v;
  const float* A = g.ground_forward.v;
  const float* R = st->relative;
  const float s0 = st->speed;
  // Cleared before the early return, so ground_skid_yaw finds a defined yaw even when the board
  // hardly moves. The speed is divided by further down and must not be 0.
  st->yaw = 0.0f;
  if ((rider->mode.submode == 2 && !gt(n[2], 0.65f)) || !gt(s0, 0.00001f)) return ZARN_OK;
  const SurfaceRow* S = st->surface;
  const RiderTuning* tuning = cc->tuning;
  const float* k3 = cc->settings->rsqrt_three;
  const float* kh = cc->settings->rsqrt_half;

  // The side angle of the path against the board.
  float rxa[4];
  cross3(R, A, rxa);
  const float est = x87_rcp_estimate_f32(s0);
  // One Newton step refines the reciprocal estimate: for a speed of 4 and an estimate of 0.2 it
  // gives 0.24, close to 0.25.
  const float inv = sub(mul(2.0f, est), mul(mul(s0, est), est));
  // The sine of the angle between path and board. The reciprocal is approximate, so the value can
  // pass 1 slightly and is clamped for the arcsine.
  const float side = clamp_lo_hi(mul(dot4(n, rxa), inv), -1.0f, 1.0f);
  const float sigma = float_asin(side);

  const float kmh = mul(s0, kToKmh);
  const float e = st->e;
  const float k = mul(curve(tuning, 2, kmh), kDegToRad);
  // The surface's slowdown term counts only at partial steering: at full steering 1 - e * e is 0
  // and the factor is 1.1.
  float tt = mul(mul(add(mul(mul(sub(1.0f, mul(e, e)), S->turn_slowdown), 0.4f), 1.1f), k), e);
  tt = dvd(tt, add(1.0f, mul(kTuning.turn_damping, pump_of(c->body))));
  // What is missing between the side angle the steering asks for and the present one. Travelling
  // backward turns its sign around.
  float X = sub(mul(curve(tuning, 4, kmh), tt), sigma);
  if (lt(dot4(A, R), 0.0f)) X = neg(X);

  // How hard the board answers: with speed, and less along the fall line.
  const float dt = st->dt;
  const float l1 = minf(mul(mul(mul(dvd(S->turn_limit, 1000000.0f), s0), s0), dt), 1.0f);
  float nxu[4], d[4];
  cross3(n, cc->settings->up_axis, nxu);
  // Crossing the normal with the up axis twice gives the fall line. On level ground the first
  // product is near zero and cannot be normalised, so the body's y axis takes its place.
  if (gt(length4(nxu), 0.001f)) {
    normalise4(nxu, k3, kh);
    cross3(n, nxu, d);
  } else {
    copy4(d, &c->body->world_matrix[4]);
  }
  const float h = dvd(absf(dot4(R, d)), s0);
  // The gain fades as the path nears the fall line: full at h of 0, half at 0.25 and none from
  // 0.5. It also grows with speed up to 20 km/h.
  const float l2 = minf(
      add(maxf(0.0f, mul(mul(dvd(S->turn_gain, 0.5f), sub(0.5f, h)), minf(dvd(s0, 555.55554f), 1.0f))), S->turn_base),
      1.0f);
  const float ss = gt(X, 0.0f) ? e : neg(e);
  // Steering toward the needed correction raises the answer to as much as 0.9 at full steering.
  // Steering against it makes ss negative and leaves l2.
  const float l = maxf(l2, mul(0.9f, ss));
  // During a skid no yaw comes from here, as ground_skid_yaw then steers the board by itself.
  float Y = is_zero(g.skid_angle) ? mul(mul(l, l1), X) : 0.0f;
  // Limits the yaw to one full turn a second.
  const float lim = mul(kTwoPi, dt);
  st->yaw = clamp_lo_hi(Y, neg(lim), lim);
  return ZARN_OK;
}

int ground_skid_yaw(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* st) {
  if (rider == nullptr || ctx == nullptr || ctx->control == nullptr || st == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  const RiderControlContext* cc = ctx->control;
  if (c == nullptr || c->body == nullptr || cc->tuning == nullptr || cc->settings == nullptr) return ZARN_EINVAL;
  RiderGroundValues& g = rider->ground;
  RiderBody* b = c->body;
  const float* n = g.ground_normal.v;
  const float* R = st->relative;
  const float dt = st->dt;
  float Y = st->yaw;
  if (!is_zero(g.skid_angle)) {
    float rp[4];
    // Only motion within the ground plane decides the skid's heading, so the part along the normal
    // is taken out.
    madd4(rp, R, neg(dot4(n, R)), n);
    float y = dot4(g.ground_side.v, rp), x = dot4(g.ground_forward.v, rp);
    if (g.travel_stance != 0) {
      y = neg(y);
      x = neg(x);
    }
    const float h = float_atan2(y, x);
    // When h and the skid angle share a sign the board goes on round to the opposite heading,
    // otherwise it turns straight back. With h of 0.5, a skid angle of 1 gives 2.64 and one of -1
    // gives -0.5.
    float err = gt(mul(h, g.skid_angle), 0.0f) ? float_wrap_angle(sub(kPi, h)) : neg(h);
    if (gt(absf(g.skid_angle), kPi)) {
      // A skid of more than half a turn gets an extra half turn in the same direction, while the
      // stored angle runs down at the fastest yaw rate.
      err = lt(err, 0.0f) ? sub(err, kPi) : add(err, kPi);
      g.skid_angle = float_approach(g.skid_angle, 0.0f, mul(8.2030478f, dt));
    }
    // Within 15 degrees the skid is over, and from the next step ground_turn_rate supplies the yaw
    // again.
    if (lt(absf(err), 0.2617994f)) {
      g.skid_angle = 0.0f;
    } else {
      // The rate follows the error and reaches its limit at 45 degrees.
      const float w = neg(mul(clamp_lo_hi(mul(err, 10.444445f), -8.2030478f, 8.2030478f), dt));
      // Yaws in the same direction do not add up; the larger one wins. Opposite ones are summed:
      // 0.02 and -0.05 give -0.03.
      if (lt(w, 0.0f) && lt(Y, 0.0f)) Y = minf(w, Y);
      else if (gt(w, 0.0f) && gt(Y, 0.0f)) Y = maxf(w, Y);
      else Y = add(Y, w);
    }
  }
  const float s0 = st->speed;
  if (gt(s0, 0.0f)) {
    float term = mul(mul(curve(cc->tuning, 12, mul(s0, kToKmh)), steer_of(b)),
                     sub(dvd(dot4(R, &b->world_matrix[4]), s0), 0.1f));
    // The term is a fixed amount per step with no dt in it, so at 90 Hz it has to be reduced
    // through the rate's exponent.
    if (st->rate.code == PHYSICS_RATE_90) term = mul(term, st->rate.exponent);
    Y = sub(Y, term);
  }
  st->yaw = Y;
  if (is_zero(Y)) return ZARN_OK;
  return rider_turn_about(b, cc->settings, n, Y);
}

// Picks the hit to stand on: one whose normal lies within about 72 degrees of the current normal
// beats any other, then the depth nearest 0.5 wins. Returns -1 for an empty list.
int32_t ground_probe_pick(const GroundProbeHit* hits, uint32_t count, const float normal[4]) {
  int32_t best = -1;
  bool best_facing = false;
  float best_gap = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const GroundProbeHit& h = hits[i];
    const bool facing = !lt(dot4(h.hit.normal, normal), 0.3f);
    const float gap = absf(sub(h.hit.depth, 0.5f));
    bool take = false;
    if (best < 0) {
      take = true;
    } else if (facing != best_facing) {
      take = facing;
    } else if (lt(gap, best_gap)) {
      take = true;
    } else if (!gt(gap, best_gap)) {
      // Equal distances: the collision layer's hit order.
      const GroundProbeHit& o = hits[best];
      const bool ho = h.hit.object != nullptr, oo = o.hit.object != nullptr;
      // A hit with an object beats one without, then the lower id or surface word wins. This keeps
      // the choice from depending on the order in which differing hits were gathered.
      if (ho != oo) take = ho;
      else if (ho) take = h.object_id < o.object_id;
      else take = h.surface_word < o.surface_word;
    }
    if (take) {
      best = (int32_t)i;
      best_facing = facing;
      best_gap = gap;
    }
  }
  return best;
}

int ground_probe(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* st) {
  if (rider == nullptr || ctx == nullptr || ctx->control == nullptr || st == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  const RiderControlContext* cc = ctx->control;
  if (c == nullptr || c->body == nullptr || c->model == nullptr || cc->settings == nullptr) return ZARN_EINVAL;
  RiderGroundValues& g = rider->ground;
  RiderBody* b = c->body;
  const GroundOps* ops = ground_ops();
  // Saved first, because n points into ground_normal and is overwritten below. Until then n is
  // still the old normal, which sets the direction of the probe.
  g.previous_normal = g.ground_normal;
  float* n = g.ground_normal.v;

  // The probe leans out to the side the rider steers to.
  float mid[4], start[4], end[4];
  madd4(mid, b->position, mul(mul(45.0f, c->model->scale[0]), steer_of(b)), g.ground_side.v);
  madd4(start, mid, -100.0f, n);
  madd4(end, mid, 200.0f, n);
  MotionSegment segment;
  int rc = motion_segment_init(&segment, start, end, 0.5f, 2);
  if (rc != 0) return rc;
  GroundProbeHit hits[GROUND_PROBE_HITS];
  uint32_t count = 0;
  if ((rc = ops->probe_gather(ops->context, rider, ctx, &segment, hits, GROUND_PROBE_HITS, &count)) != 0) return rc;
  // Keeps the pick inside the local array whatever count the gather reports.
  if (count > GROUND_PROBE_HITS) count = GROUND_PROBE_HITS;
  const int32_t pick = ground_probe_pick(hits, count, n);
  st->found = pick >= 0;
  if (pick < 0) {
    // With nothing hit the ground counts as level, still and of surface 0. The contact point keeps
    // its old value, so the height below then refers to the last contact.
    const float up[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    copy4(n, up);
    for (float& x : rider->motion.ground_velocity.v) x = 0.0f;
    g.surface_index = 0;
  } else {
    GroundProbeHit& hit = hits[pick];
    // A moving hit is refreshed before its normal, point and velocity are copied from it.
    if (hit.moving && (rc = ops->hit_refresh(ops->context, &hit)) != 0) return rc;
    // Refused before any field of the hit reaches the rider, since the index later selects a
    // surface row. A negative index becomes row 0.
    if (hit.surface_index >= (int32_t)SURFACE_ROWS) return ZARN_ENODATA;
    g.surface_word = hit.surface_word;
    g.surface_object = hit.hit.object;
    g.surface_flags = hit.surface_flags;
    g.surface_index = hit.surface_index < 0 ? 0 : hit.surface_index;
    copy4(n, hit.hit.normal);
    copy4(g.contact_point.v, hit.hit.point);
    copy4(rider->motion.ground_velocity.v, hit.velocity);
    st->ground = hit;
  }
  // The body keeps copies the landed control code reads.
  copy4(b->ground_normal, n);
  b->surface_index = g.surface_index;

  float* A = g.ground_forward.v;
  const float* ay = &b->world_matrix[4];
  // The forward axis is the yawed body's y axis laid into the new ground plane. The side axis and
  // the height depend on the new normal too, so they come after it.
  madd4(A, ay, neg(dot4(ay, n)), n);
  normalise4(A, cc->settings->rsqrt_three, cc->settings->rsqrt_half);
  cross3(n, A, g.ground_side.v);
  float rel[4];
  sub4(rel, b->position, g.contact_point.v);
  g.ground_height = dot4(n, rel);
  return ZARN_OK;
}

int ground_finish(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* st) {
  if (rider == nullptr || ctx == nullptr || ctx->control == nullptr || st == nullptr || st->surface == nullptr)
    return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  const RiderControlContext* cc = ctx->control;
  if (c == nullptr || c->body == nullptr || cc->settings == nullptr) return ZARN_EINVAL;
  if (c->anim_player == nullptr || cc->tuning == nullptr) return ZARN_ENODATA;
  RiderGroundValues& g = rider->ground;
  RiderBody* b = c->body;
  const GroundOps* ops = ground_ops();
  const RiderBodyConstants* k = cc->settings;
  const float* n = g.ground_normal.v;
  // This row was chosen before the probe, so rest height and spin rate belong to the surface the
  // step began on, while g.surface_index already names the new one.
  const SurfaceRow* S = st->surface;
  int rc;

  // 1. The moving ground under the board takes the step's push.
  if (st->found && st->ground.moving &&
      (rc = ops->contact_apply(ops->context, &st->ground, st->applied, &st->rate)) != 0)
    return rc;

  // 2. Landing damping once per 60 Hz frame, not in deep snow.
  float* R = st->relative;
  if (st->sixty && !deep_snow(g.surface_index)) {
    float cv[4];
    // Takes away 40 percent of the speed along the normal, then restores the full length, so
    // motion bends along the ground without losing speed. On level ground (300, 0, -100) becomes
    // (300, 0, -60) and then about (310, 0, -62).
    scale4(cv, n, mul(-0.4f, dot4(R, n)));
    if (lt(cv[2], -40.0f)) cv[2] = -40.0f;
    float rp[4];
    add4(rp, R, cv);
    const float lr = length4(R), lp = length4(rp);
    if (!is_zero(lp)) scale4(rp, rp, dvd(lr, lp));
    copy4(R, rp);
    add4(b->velocity, rider->motion.ground_velocity.v, rp);
  }

  // 3. Take-off: nothing under the board, or a free board above the surface's rest height.
  if (!st->found || (lt(S->rest_height, g.ground_height) && g.free_flight != 0)) {
    rider->mode.takeoff_pending = 1;
    // The yaw and the integration have already changed the body, so each successful exit rebuilds
    // the transform, take-off included.
    return rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
  }
  if (lt(S->rest_height, g.ground_height)) return rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);

  // 4. The up axis turns toward the ground normal, lifted toward the vertical.
  float u[4] = {n[0], n[1], add(n[2], mul(0.5f, n[2])), n[3]};
  normalise4(u, k->rsqrt_three, k->rsqrt_half);
  float cr[4];
  cross3(u, &b->world_matrix[8], cr);
  const float lc = length4(cr);
  // The product's length is the sine of the angle between the two axes. Near 0 there is no usable
  // axis to turn about, and the division would fail.
  if (gt(lc, 0.001f)) {
    const float a = float_asin(minf(lc, 1.0f));
    const float axis[4] = {dvd(cr[0], lc), dvd(cr[1], lc), dvd(cr[2], lc), 0.0f};
    // The axis runs from the target to the body's z axis, hence the minus. Each step covers a
    // share of the angle: a spin rate of 6 at 60 Hz closes a tenth.
    if ((rc = rider_turn_about(b, k, axis, neg(mul(a, mul(S->spin_rate, st->rate.step_seconds))))) != 0) return rc;
  }

  // 5. The chatter channel: deep snow chatters with speed.
  int32_t state = 0, kind = 0;
  if ((rc = ops->anim_state(ops->context, c->anim_player, &state)) != 0) return rc;
  if ((rc = ops->anim_layer_kind(ops->context, c->anim_player, 2, &kind)) != 0) return rc;
  const float gain = state == 2 || state == 22 || kind == 5 || kind == 10 ? 0.0f : 1.0f;
  const float v = mul(frame_time(&st->rate, st->dt, rider->motion.time_scale), 3.0f);
  const float speed = length4(R);
  if (rider->mode.submode == 1 || (g.surface_index != 2 && g.surface_index != 3)) {
    g.chatter_target = 0.0f;
    g.chatter_rate = v;
  } else {
    g.chatter_target = curve(cc->tuning, 0, mul(speed, kToKmh));
    // The rate follows the remaining gap, so it falls as the blend nears its target.
    g.chatter_rate = mul(absf(sub(g.chatter_blend, g.chatter_target)), v);
  }
  g.chatter_gain = gain;
  g.chatter_step = v;

  // 6. The board wobble.
  const float w = mul(minf(mul(speed, 0.00036f), 1.0f), add(add(absf(brake_of(b)), absf(steer_of(b))), 0.1f));
  float dp = mul(w, 2.65f);
  if (st->rate.code == PHYSICS_RATE_90) dp = mul(dp, st->rate.exponent);
  float phase = add(rider->mode.spin_phase, dp);
  // One subtraction is enough: with brake and steering within 1, w is at most 2.1 and the phase
  // grows by at most 5.57, less than a full turn.
  if (!lt(phase, kTwoPi)) phase = sub(phase, kTwoPi);
  rider->mode.spin_phase = phase;
  float cs = 0.0f, sn = 0.0f;
  if (!x87_sincos_f32(phase, &cs, &sn)) return ZARN_EDOM;
  g.chatter = mul(mul(w, cs), 7.5f);

  // 7.
  return rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
}
