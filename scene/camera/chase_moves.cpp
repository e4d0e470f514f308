// The chase's two moves in the air: the jump move lifts target and eye along curves over
// the flight, and the launch move swings the camera round a rider that leaves the ground
// almost straight up, then returns it behind the rider.
#include "game/actors/actor_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/model/key_light.h"
#include "game/world/types/airborne_motion.h"
#include "host/float/x87_expr.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kTick = 0.016666668f;

const AirborneMotion* prediction_of(const CameraCore* core) {
  const RiderControl* c = core ? subject_control(core->rider) : nullptr;
  return c ? c->airborne_motion : nullptr;
}

int nonzero3(const float v[4]) { return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f; }

CameraCore* core_of_chase(const ChaseState* chase) { return chase && chase->core && chase->core->rider ? chase->core : nullptr; }

}  // namespace

// The part of a that runs along b. Dividing by b's squared length means b need not be a unit
// vector, but it must not be zero: (3, 4, 0) on (2, 0, 0) gives 6 / 4 = 1.5 times b, which is (3,
// 0, 0).
void vec_project(const float a[4], const float b[4], float out[4]) {
  vscale(out, b, dvd(dot3(a, b), dot3(b, b)));
}

// The half angle is what a rotation quaternion holds: 90 degrees about z gives (0, 0, 0.707,
// 0.707), w last. The axis must have unit length, or the result is not a unit quaternion. Returns
// 33 when the sine and cosine cannot be formed.
int chase_quat_from_axis_angle(float out[4], const float axis[4], float angle) {
  if (!out || !axis) return 22;
  float c, s;
  if (!x87_sincos_f32(mul(angle, 0.5f), &c, &s)) return 33;
  out[0] = mul(s, axis[0]);
  out[1] = mul(s, axis[1]);
  out[2] = mul(s, axis[2]);
  out[3] = c;
  return 0;
}

int chase_jump_state_active(const CameraCore* core, int* out) {
  if (!out) return 22;
  const AirborneMotion* m = prediction_of(core);
  if (!m) return 22;
  *out = m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED;
  return 0;
}

// The angle between the landing velocity and the line from the landing point to point. A landing
// velocity or landing point of exactly zero counts as none, and the angle is then 0 with a return
// of 0.
int chase_jump_angle(const CameraCore* core, const float point[4], float* out) {
  if (!point || !out) return 22;
  const AirborneMotion* m = prediction_of(core);
  if (!m) return 22;
  *out = 0.0f;
  if (nonzero3(m->landing_velocity) && nonzero3(m->landing_point)) {
    float rel[4];
    vsub(rel, point, m->landing_point);
    *out = vec_angle_between(m->landing_velocity, rel);
  }
  return 0;
}

int chase_jump_curve_build(CubicSpline* curve, const float table[12][2], float time_scale, float value_scale,
                           int scale_time) {
  if (!curve || !table) return 22;
  // Thirteen knots are the zero knot at time 0 and the twelve table rows, so the curve starts from
  // no lift.
  int rc = cubic_spline_init(curve, 13, 0, 0.0f, 0.0f);
  if (!rc) rc = cubic_spline_add_knot(curve, 0.0f, 0.0f);
  for (int i = 0; i < 12 && !rc; i++)
    rc = cubic_spline_add_knot(curve, scale_time ? mul(table[i][0], time_scale) : table[i][0],
                               mul(table[i][1], value_scale));
  return rc;
}

// out[1] is written before first is evaluated, so a failure can leave out half new. The jump step
// passes a local array and copies it only on success.
int chase_jump_curves_eval(CubicSpline* first, CubicSpline* second, float t, float scale, float out[2]) {
  if (!first || !second || !out) return 22;
  float v;
  int rc = cubic_spline_eval(second, t, &v);
  if (rc) return rc;
  out[1] = mul(v, scale);
  if ((rc = cubic_spline_eval(first, t, &v))) return rc;
  out[0] = mul(v, scale);
  return 0;
}

int chase_jump_free(ChaseJumpState* jump, const ChasePublishedJump* published) {
  if (!jump || !published || !published->a || !published->b) return 22;
  // Curves a and b are the ones handed out through published, so freeing waits while either
  // pointer still names this record. Curves c and d are not published by the jump step.
  if (*published->a == &jump->curve_a || *published->b == &jump->curve_b) return 16;
  cubic_spline_free(&jump->curve_a);
  cubic_spline_free(&jump->curve_b);
  cubic_spline_free(&jump->curve_c);
  cubic_spline_free(&jump->curve_d);
  return 0;
}

// Nine knots, an eighth apart: values[2], for example, sits at 0.375. The fixed ends 0 and 1 make
// the swing leave from its start offset and arrive at its end offset whatever the seven values
// are.
int chase_launch_curve_build(ChaseLaunchState* launch, const float values[7]) {
  if (!launch || !values) return 22;
  int rc = cubic_spline_init(&launch->curve, 9, 1, 0.0f, 0.0f);
  if (!rc) rc = cubic_spline_add_knot(&launch->curve, 0.0f, 0.0f);
  for (int k = 1; k <= 7 && !rc; k++) rc = cubic_spline_add_knot(&launch->curve, mul(x87_i32_to_f32(k), 0.125f), values[k - 1]);
  if (!rc) rc = cubic_spline_add_knot(&launch->curve, 1.0f, 1.0f);
  return rc;
}

int chase_launch_free(ChaseLaunchState* launch, const ChasePublishedLaunch* published) {
  if (!launch || !published || !published->curve) return 22;
  if (*published->curve == &launch->curve) return 16;
  cubic_spline_free(&launch->curve);
  return 0;
}

// ---- the jump move --------------------------------------------------------------------------------

int chase_jump_step(ChaseJumpState* jump, const ChaseInput* input, const CameraTuning* tuning,
                    const ChaseJumpGroup* group, const ChasePublishedJump* published, const float up[4],
                    const float rest_direction[4]) {
  CameraCore* core = jump ? core_of_chase(jump->chase) : nullptr;
  if (!core || !input || !tuning || !group || !published || !published->a || !published->b || !published->flag || !up ||
      !rest_direction)
    return 22;
  const RiderControl* rc_ctl = subject_control(core->rider);
  if (!rc_ctl) return 120;
  float d[4];
  // The distance on entry is kept because the lifts below change it; the last step restores it.
  vsub(d, core->target, core->eye);
  const float dist0 = len3(d);
  int rc;
  if (input->airborne && !core->launch_straight_up) {
    // The countdown runs on below zero while airborne, so the steps at 14 and at 0 are each met at
    // most once for one arming.
    int32_t n = --core->launch_countdown;
    float b = 0.0f;
    if (n >= 1) {
      int active = 0;
      if (chase_jump_state_active(core, &active)) return 120;
      if (active) {
        // An active prediction ends the countdown early, and b carries the time already flown into
        // the curves: at n = 10 it is 6 / 60 = 0.1 s. Because n becomes 0 here, the step at 14 is
        // passed over if it had not run yet.
        b = dvd(x87_i32_to_f32(16 - n), 60.0f);
        core->launch_countdown = 0;
        n = 0;
      }
    }
    if (n == 14) {
      jump->timer_cd = kTick;
      // The ramp is kept in the record and also scales the lift at n == 0, so a launch measured as
      // 0 here starts neither pair of curves.
      jump->ramp = linear_step(300.0f, 500.0f, rc_ctl->launch_measure);
      const float v = mul(mul(jump->ramp, group->amp_takeoff), group->amp_scale);
      if (v > 0.0f) {
        if ((rc = chase_jump_curve_build(&jump->curve_c, tuning->jump_a, 1.0f, v, 0))) return rc;
        if ((rc = chase_jump_curve_build(&jump->curve_d, tuning->jump_b, 1.0f, v, 0))) return rc;
        jump->duration = 4.0f;
        jump->value_scale = 1.0f;
        jump->time_scale = 1.0f;
        jump->settled = 0;
        jump->cd_playing = 1;
      }
    }
    if (n == 0) {
      const AirborneMotion* m = prediction_of(core);
      if (!m) return 120;
      jump->elapsed = b;
      const float u = m->predicted_time;
      const float lift = mul(mul(smooth_step(1.7f, 2.8f, u), jump->ramp), group->amp_scale);
      if (lift > 0.0f) {
        // Table times are laid out over 4 seconds and squeezed or stretched to the predicted
        // flight: with u = 3 the scale is 0.75, and a table time of 2 falls at 1.5 s.
        const float ts = dvd(u, 4.0f);
        if ((rc = chase_jump_curve_build(&jump->curve_a, tuning->jump_a, ts, lift, 1))) return rc;
        if ((rc = chase_jump_curve_build(&jump->curve_b, tuning->jump_b, ts, lift, 1))) return rc;
        jump->value_scale = 1.0f;
        jump->time_scale = 1.0f;
        core->jump_active = 1;
        jump->duration = u;
        jump->settled = 0;
      }
    }
  }
  if (jump->cd_playing) {
    // Near the end the timer is set to 4.0 outright, so the curves are not read past it and their
    // last value is held.
    jump->timer_cd = jump->timer_cd >= 3.9833333f ? 4.0f : minf(add(jump->timer_cd, kTick), 4.0f);
    float o[2];
    if ((rc = chase_jump_curves_eval(&jump->curve_c, &jump->curve_d, mul(jump->timer_cd, jump->time_scale),
                                     jump->value_scale, o)))
      return rc;
    jump->out_c = o[0];
    jump->out_d = o[1];
  }
  if (core->jump_active) {
    // Elapsed time stops at the duration, so a flight longer than predicted holds the end of the
    // curve.
    jump->elapsed = minf(add(jump->elapsed, kTick), jump->duration);
    float o[2];
    if ((rc = chase_jump_curves_eval(&jump->curve_a, &jump->curve_b, mul(jump->time_scale, jump->elapsed),
                                     jump->value_scale, o)))
      return rc;
    jump->out_a = o[0];
    jump->out_b = o[1];
    *published->a = &jump->curve_a;
    *published->b = &jump->curve_b;
    *published->flag = 1;
  } else if (*published->a == &jump->curve_a || *published->b == &jump->curve_b) {
    // Another view's core may be publishing; only this core's curves are taken back.
    *published->a = nullptr;
    *published->b = nullptr;
    *published->flag = 0;
  }
  if (!input->airborne) {
    // The damping is worked out once per landing; settled then bars this block until a new pair of
    // curves clears it.
    if (!jump->settled) {
      const float o = linear_step(1.2f, 2.2f, jump->timer_cd);
      jump->damping = add(mul(sub(1.0f, o), 0.93f), mul(o, group->damping));
      float k = 0.0f;
      if (chase_jump_angle(core, rest_direction, &k)) return 120;
      const float w = linear_step(1.05f, 1.4f, k);
      const float dm = jump->damping;
      // w moves the damping up to halfway towards 1, which makes the lift die away more slowly:
      // 0.9 becomes 0.95 at w = 1.
      jump->damping = add(mul(sub(1.0f, w), dm), mul(w, add(mul(sub(1.0f, dm), 0.5f), dm)));
      jump->settled = 1;
      core->jump_active = 0;
      jump->cd_playing = 0;
    }
  }
  // Each tick multiplies what is left, so the lift fades rather than drops: at 0.93 about 48
  // percent remains after ten ticks. This goes on into the next flight until its curves start.
  if (jump->settled) {
    jump->out_a = mul(jump->out_a, jump->damping);
    jump->out_b = mul(jump->out_b, jump->damping);
    jump->out_c = mul(jump->out_c, jump->damping);
    jump->out_d = mul(jump->out_d, jump->damping);
  }
  // c fades from the take-off pair c and d to the flight pair a and b: with a ramp time of 0.5 s,
  // 0.25 s into the curve each counts half.
  const float c = core->jump_active ? minf(1.0f, dvd(jump->elapsed, tuning->jump_ramp_time)) : 0.0f;
  vsub(d, core->target, core->eye);
  // Curve values hold for a camera 300 away and grow in proportion, so at 450 they count 1.5
  // times.
  const float s = dvd(len3(d), 300.0f);
  const float lt = add(mul(mul(s, jump->out_a), c), mul(mul(s, jump->out_c), sub(1.0f, c)));
  const float le = add(mul(mul(s, jump->out_b), c), mul(mul(s, jump->out_d), sub(1.0f, c)));
  float lift[4];
  vscale(lift, up, lt);
  vadd(core->target, core->target, lift);
  vscale(lift, up, le);
  vadd(core->eye, core->eye, lift);
  if ((rc = chase_camera_check_distance(jump->chase, up))) return rc;
  float j[4], back[4];
  vsub(j, core->target, core->eye);
  // Only the eye moves here, along the new line of sight, to the distance it had on entry but no
  // nearer than 50.
  vscale(back, j, dvd(maxf(dist0, 50.0f), len3(j)));
  vsub(core->eye, core->target, back);
  return 0;
}

// ---- the launch move ------------------------------------------------------------------------------

namespace {

// The swing of a launch that starts now: the end offset, its lift along the reference axis
// and the unit axis. 0 when the geometry gives no swing (a vertical reference axis, an end
// on the line of sight); nothing is written then.
int launch_swing(const float d[4], const float up[4], const float reference[4], const float velocity[4],
                 float end_out[4], float lift_out[4], float axis_out[4]) {
  // a is level when up is vertical, and at right angles to reference. A reference along up gives a
  // zero vector and so no swing.
  float a[4];
  cross3(a, up, reference);
  const float aq = dot3(a, a);
  if (!(aq > 0.0f) || !finite(aq)) return 0;
  const float al = root(aq);
  // Of the two sideways directions, the one the rider is moving towards is taken.
  if (dot3(a, velocity) < 0.0f) vscale(a, a, -1.0f);
  const float dl = len3(d);
  float ad[4], w[4], proj[4];
  vscale(ad, a, dvd(dl, al));
  vec_project(d, reference, proj);
  vscale(proj, proj, 2.0f);
  // Taking off twice the projection mirrors d in the plane across reference, and the z flip
  // follows: with reference along x, (300, 0, -100) becomes (-300, 0, -100) and then (-300, 0,
  // 100).
  vsub(w, d, proj);
  w[2] = -w[2];
  if (!(dot3(w, w) > 0.0f)) vcopy(w, ad);
  float D[4], F[4];
  // The fifth of sideways offset keeps the end off the line of sight. For d = (300, 0, 0) and
  // reference along x the mirror is exactly opposite and would give no axis to turn about; the
  // blend gives (-240, 60, 0) when a points along +y.
  vblend(D, w, 0.8f, ad, 0.2f);
  const float Dl = len3(D);
  if (!(Dl > 0.0f) || !finite(Dl)) return 0;
  vscale(F, D, dvd(dl, Dl));
  float lift[4], G[4];
  vec_project(F, reference, lift);
  vsub(G, F, lift);
  // An end offset under 200 from the reference axis would leave the camera almost in line with it,
  // so F is pushed 200 further out on the level. Offsets run from eye to target, so taking 100
  // times up from F raises the eye.
  if (dot3(G, G) < 40000.0f) {
    const float gh[4] = {G[0], G[1], 0.0f, G[3]};
    const float g = len3(gh);
    if (g > 1.0f) {
      float out[4], down[4];
      vscale(out, gh, dvd(200.0f, g));
      vscale(down, up, 100.0f);
      vadd(F, F, out);
      vsub(F, F, down);
    }
  }
  float x[4];
  cross3(x, d, F);
  const float xq = dot3(x, x);
  // This is the last test that can refuse the swing, so the outputs are written together only
  // after it.
  if (!(xq > 0.0f) || !finite(xq)) return 0;
  vcopy(end_out, F);
  vcopy(lift_out, lift);
  vscale(axis_out, x, dvd(1.0f, root(xq)));
  return 1;
}

}  // namespace

int chase_launch_step(ChaseLaunchState* launch, const ChaseInput* input, float launch_return_time,
                      const float launch_curve_values[7], const ChasePublishedLaunch* published, const float up[4]) {
  CameraCore* core = launch ? core_of_chase(launch->chase) : nullptr;
  if (!core || !input || !launch_curve_values || !published || !published->curve || !published->flag || !up) return 22;
  // The flag is dropped first and raised again below only while the swing plays, so it falls on
  // the tick the swing ends.
  if (*published->curve == &launch->curve) *published->flag = 0;
  float d[4], eye0[4];
  vsub(d, core->target, core->eye);
  vcopy(eye0, core->eye);
  int rc;
  if (core->launch_straight_up) {
    // Until a landing is predicted and the geometry gives a swing, each tick tries again and
    // launch_timer counts the wait.
    if (!core->launch_started) {
      core->launch_timer = add(core->launch_timer, kTick);
      int active = 0;
      if (chase_jump_state_active(core, &active)) return 120;
      const RiderBody* body = subject_body(core->rider);
      if (!body) return 120;
      float end[4], lift[4], axis[4];
      if (active && launch_swing(d, up, body->ground_normal, input->velocity, end, lift, axis)) {
        // No null test is needed, since chase_jump_state_active has just succeeded and does so
        // only with a prediction.
        const AirborneMotion* m = prediction_of(core);
        vcopy(launch->start_offset, d);
        // The swing fills what is left of the flight, but at least 2.3 s: 3.5 predicted after a
        // wait of 0.5 gives 3.0, while 2.0 predicted gives 2.3.
        launch->duration = maxf(sub(m->predicted_time, core->launch_timer), 2.3f);
        // Set already at the start, so the return below is ready whenever launch_straight_up
        // clears.
        launch->return_timer = launch_return_time;
        launch->timer = 0.0f;
        vcopy(launch->end_offset, end);
        vcopy(launch->lift, lift);
        vcopy(launch->axis, axis);
        launch->angle = vec_angle_between(launch->start_offset, launch->end_offset);
        if ((rc = chase_launch_curve_build(launch, launch_curve_values))) return rc;
        core->launch_started = 1;
      }
    }
    if (core->launch_started) {
      launch->timer = add(launch->timer, kTick);
      // Once the duration is over the last rotated offset and lift stay in the record, and the
      // camera holds that pose around the bone.
      if (launch->timer < launch->duration) {
        *published->curve = &launch->curve;
        *published->flag = 1;
        float e;
        if ((rc = cubic_spline_eval(&launch->curve, dvd(launch->timer, launch->duration), &e))) return rc;
        float q[4];
        if ((rc = chase_quat_from_axis_angle(q, launch->axis, mul(e, launch->angle)))) return rc;
        quat_rotate_vector(q, launch->start_offset, launch->rotated_offset);
        vscale(launch->lift_now, launch->lift, e);
      }
      // The target reaches the bone within the first 30 percent of the swing, which is 0.9 s of a
      // 3 s swing.
      const float f = clampf(dvd(launch->timer, mul(launch->duration, 0.3f)), 0.0f, 1.0f);
      const float m = smooth(f);
      vblend(core->target, input->bone_position, m, core->target, sub(1.0f, m));
      vsub(core->eye, core->target, launch->rotated_offset);
      vadd(core->eye, core->eye, launch->lift_now);
    }
  } else if (launch->return_timer > 0.0f) {
    const float e = maxf(0.0f, sub(launch->return_timer, kTick));
    launch->return_timer = e;
    // l falls from 1 to 0, taking the camera from the held launch pose to the pose the chase gave
    // for this tick. The division is sound because the timer is above 0 only if it was set from a
    // return time above 0.
    const float l = smooth(dvd(e, launch_return_time)), m = sub(1.0f, l);
    float T[4], held[4];
    vblend(T, input->bone_position, l, core->target, m);
    vsub(held, input->bone_position, launch->rotated_offset);
    vadd(held, held, launch->lift_now);
    vblend(core->eye, held, l, core->eye, m);
    // What the return still adds is saved each tick, with the time left, so that a new launch can
    // fade it out. A finished return leaves a blend time of 0 and nothing to fade.
    vsub(launch->return_offset, T, core->eye);
    vsub(launch->return_target_delta, T, core->target);
    vcopy(core->target, T);
    launch->blend_timer = e;
    launch->blend_length = e;
  }
  // A launch that cuts into a return takes over from the saved offsets: with 0.4 s of the return
  // left, they fade over 0.4 s instead of the view jumping.
  if (core->launch_straight_up && launch->blend_timer > 0.0f && launch->blend_length > 0.0f) {
    launch->blend_timer = maxf(0.0f, sub(launch->blend_timer, kTick));
    const float h = smooth(dvd(launch->blend_timer, launch->blend_length));
    float T[4], now[4], off[4];
    vscale(T, launch->return_target_delta, h);
    vadd(T, T, core->target);
    vsub(now, core->target, core->eye);
    vblend(off, launch->return_offset, h, now, sub(1.0f, h));
    vsub(core->eye, T, off);
    vcopy(core->target, T);
  }
  // d was measured on entry, so the moves above may bring the eye in to 60 percent of that
  // distance at most: from 500 away it stays at least 300 off. At a gap of 1 or less there is no
  // reliable direction to push along, and the eye goes back to where it was on entry.
  const float keep = mul(len3(d), 0.6f);
  float g[4];
  vsub(g, core->target, core->eye);
  const float gl = len3(g);
  if (gl < keep) {
    if (gl > 1.0f) {
      float back[4];
      vscale(back, g, dvd(keep, gl));
      vsub(core->eye, core->target, back);
    } else {
      vcopy(core->eye, eye0);
    }
  }
  return chase_camera_check_distance(launch->chase, up);
}
