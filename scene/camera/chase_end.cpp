// The chase's last stages: a push behind the rider's motion, a push that widens the shot
// while the rider's push flag is set, and the still shot a slow rider eases into.
#include "game/rider/control/rider_control.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kTick = 0.016666668f;

// A null at any link gives null, which the steps below turn into 22.
CameraCore* core_of(const ChaseEndState* r) {
  if (!r || !r->chase || !r->chase->core || !r->chase->core->rider) return nullptr;
  return r->chase->core;
}

}  // namespace

int chase_end_motion_push(ChaseEndState* record, const ChaseInput* input, float lift, float keep, const float up[4],
                          const float rest_point[4]) {
  CameraCore* core = core_of(record);
  if (!core || !input || !up || !rest_point) return 22;
  float x[4];
  // The wanted eye lies behind the target against the velocity, as far off as the eye is now: at
  // 300 away with a velocity 600 long, the velocity is halved. Without speed the eye's own place
  // is wanted.
  if (input->speed > 0.0f) {
    float d[4], back[4], rise[4];
    vsub(d, core->target, core->eye);
    vscale(back, input->velocity, dvd(len3(d), len3(input->velocity)));
    vscale(rise, up, lift);
    vsub(x, core->target, back);
    vadd(x, x, rise);
  } else {
    vcopy(x, core->eye);
  }
  float y[4];
  // Outside mode 4 the push velocity is drawn to rest_point rather than cut, so it fades by keep
  // each tick when that point is the origin.
  if (input->in_mode4) vsub(y, x, core->eye);
  else vcopy(y, rest_point);
  vblend(record->push_velocity, record->push_velocity, keep, y, sub(1.0f, keep));
  vadd(core->eye, core->eye, record->push_velocity);
  return chase_camera_check_distance(record->chase, up);
}

int chase_end_flag_push(ChaseEndState* record, float side_distance, float back_distance, float lift, float keep,
                        const float up[4], const float constant_a[4], const float constant_b[4]) {
  CameraCore* core = core_of(record);
  if (!core || !up || !constant_a || !constant_b) return 22;
  const RiderControl* c = subject_control(core->rider);
  if (!c) return 120;
  const float s = c->push_flag ? 1.0f : 0.0f;
  // With keep at 0.9 a set flag brings the weight to 0.1, 0.19, 0.271, so the push grows and fades
  // without a step.
  const float w = add(mul(keep, record->push_weight), mul(sub(1.0f, keep), s));
  record->push_weight = w;
  float away[4], v[4];
  vsub(away, core->eye, core->target);
  vnormalise(v, away, constant_a, constant_b);
  vscale(v, v, mul(w, back_distance));
  v[2] = add(v[2], mul(w, lift));
  float side[4];
  cross3(side, up, v);
  const float q = dot3(side, side);
  // side is zero when v is zero or runs along up; the test keeps the division away from that case
  // and no side push is added.
  if (q > 0.0f) vscale(side, side, dvd(mul(w, side_distance), root(q)));
  vadd(core->eye, core->eye, v);
  vadd(core->eye, core->eye, side);
  return chase_camera_check_distance(record->chase, up);
}

int chase_end_still_blend(ChaseEndState* record, const ChaseInput* input, float speed_limit, float ramp_in,
                          float ramp_out, const float up[4]) {
  CameraCore* core = core_of(record);
  if (!core || !input || !up) return 22;
  const int slow = mul(input->speed, 0.036f) < speed_limit && !input->airborne && !input->in_mode5;
  int32_t& state = record->still_state;
  // State 3 is idle, 0 ramps in, 2 holds and 1 ramps out. The offset is taken only on leaving 3; a
  // turn between 0 and 1 keeps offset and ramp, so the shot reverses from where it stands.
  if (state == 3 && slow) {
    vsub(record->still_offset, core->target, core->eye);
    record->still_ramp = 0.0f;
    state = 0;
  } else if (state == 2 && !slow) {
    record->still_ramp = 1.0f;
    state = 1;
  } else if (state == 1 && slow) {
    state = 0;
  } else if (state == 0 && !slow) {
    state = 1;
  }
  if (state == 0) {
    record->still_ramp = minf(1.0f, add(record->still_ramp, dvd(kTick, ramp_in)));
    // The exact compare works because minf returns 1.0f itself once the sum passes it.
    if (record->still_ramp == 1.0f) state = 2;
  } else if (state == 1) {
    record->still_ramp = maxf(0.0f, sub(record->still_ramp, dvd(kTick, ramp_out)));
    if (record->still_ramp == 0.0f) {
      state = 3;
      return chase_camera_check_distance(record->chase, up);
    }
  }
  if (state == 3) return chase_camera_check_distance(record->chase, up);
  const float s = smooth(record->still_ramp), g = sub(1.0f, s);
  float d[4], e[4];
  vsub(d, core->target, core->eye);
  vblend(e, record->still_offset, s, d, g);
  const float el = len3(e);
  // The kept and the present offsets can cancel; there is no direction to hold then, so
  // the tick leaves the camera where it is rather than throwing it off.
  if (!(el > 0.0f)) return chase_camera_check_distance(record->chase, up);
  // A blend of two directions comes out short, so e is stretched to the mean of its length and the
  // present distance: 100 along x and 100 along y at half weight give 70.7, stretched to 85.4.
  const float l = dvd(mul(add(el, len3(d)), 0.5f), el);
  float back[4];
  vblend(core->target, input->bone_position, s, core->target, g);
  vscale(back, e, l);
  vsub(core->eye, core->target, back);
  return chase_camera_check_distance(record->chase, up);
}
