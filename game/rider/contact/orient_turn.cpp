/*
 * Builds a target orientation on a copy of the rider's quaternion, then turns the stored one only
 * part of the way there. Tilt comes first, because the yaw is measured in the tilted frame. The
 * rider is written only after the checked calls have succeeded, and the rebuild then normalises
 * the quaternion and derives the frame rows, so both agree on return.
 */
#include "game/rider/contact/orient_turn.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87_estimate.h"

namespace {

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

void cross(const float a[4], const float b[4], float out[4]) {
  const float r[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
  memcpy(out, r, sizeof r);
}

void conjugate(const float q[4], float out[4]) {
  const float r[4] = {-q[0], -q[1], -q[2], q[3]};
  memcpy(out, r, sizeof r);
}

bool same_lanes(const float a[4], const float b[4]) {
  for (int i = 0; i < 4; ++i)
    if (!x87_equal_f32(a[i], b[i])) return false;
  return true;
}

}  // namespace

int rider_frame_rebuild(Rider* rider, const WorldConstants* k) {
  if (!rider || !k) return ZARN_EINVAL;
  float* q = rider->frame.orientation.v;
  const float s = dot4(q, q);
  const float y = x87_rsqrt_estimate_f32(s);
  // One Newton step sharpens the estimate y of 1/sqrt(s). With 3 and 0.5 in the constant vectors,
  // s = 4 and y = 0.49 give (3 - 0.9604) * 0.49 * 0.5, about 0.4997.
  for (int i = 0; i < 4; ++i) q[i] = q[i] * (((k->three[i] - (s * y) * y) * y) * k->half[i]);
  const float x = q[0], yy = q[1], z = q[2], w = q[3];
  const float ax[4] = {1.0f - 2.0f * (yy * yy + z * z), 2.0f * (x * yy + z * w), 2.0f * (x * z - yy * w), 0.0f};
  const float ay[4] = {2.0f * (x * yy - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (yy * z + x * w), 0.0f};
  const float az[4] = {2.0f * (x * z + yy * w), 2.0f * (yy * z - x * w), 1.0f - 2.0f * (x * x + yy * yy), 0.0f};
  memcpy(rider->frame.axis_x.v, ax, sizeof ax);
  memcpy(rider->frame.axis_y.v, ay, sizeof ay);
  memcpy(rider->frame.axis_z.v, az, sizeof az);
  memcpy(rider->frame.position_row.v, rider->position.bounds.position.v, sizeof rider->frame.position_row.v);
  return ZARN_OK;
}

int rider_orient_toward(Rider* rider, const WorldConstants* k, const float up[4], const float forward[4], float rate,
                        float max_rate, float dt) {
  if (!rider || !k || !up || !forward) return ZARN_EINVAL;
  float q[4], qt[4];
  memcpy(q, rider->frame.orientation.v, sizeof q);
  memcpy(qt, q, sizeof qt);
  // Tilt: the rider's up onto the target up.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float c[4] = {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f};
  float a[4];
  cross(c, up, a);
  const float l = float_sqrt(dot4(a, a));
  int rc = ZARN_OK;
  // A zero cross product gives no axis to turn about, and its reciprocal would not be finite.
  if (!x87_equal_f32(l, 0.0f)) {
    const float e = x87_rcp_estimate_f32(l);
    const float r = 2.0f * e - (l * e) * e;
    const float axis[4] = {a[0] * r, a[1] * r, a[2] * r, a[3] * r};
    // The cap keeps 1 - s * s above zero when rounding takes the sine to 1 or past it.
    const float s = x87_compare_f32(l, 0.99999f) == X87_GREATER ? 0.99999f : l;
    float theta = float_atan2(s, float_sqrt(1.0f - s * s));
    // The sine alone cannot tell 30 degrees from 150; a negative cosine selects the obtuse angle.
    if (x87_compare_f32(dot4(c, up), 0.0f) == X87_LESS) theta = 3.1415927f - theta;
    float tilt[4];
    rc = quat_from_axis_angle(axis, theta, tilt);
    if (rc != ZARN_OK) return rc;
    quat_multiply(tilt, qt, qt);
  }
  // Yaw: the forward row across the target up onto the target forward.
  if (!same_lanes(forward, k->zero)) {
    float inverse[4], v[4];
    conjugate(qt, inverse);
    quat_rotate_vector(inverse, forward, v);
    // The target forward is now in the tilted local frame, where straight ahead is y. For v = (1,
    // 0, 0) the angle from y is 90 degrees, so psi is -90 degrees about up.
    const float psi = -float_atan2(v[0], v[1]);
    float yaw[4];
    rc = quat_from_axis_angle(up, psi, yaw);
    if (rc != ZARN_OK) return rc;
    quat_multiply(yaw, qt, qt);
  }
  // Turn a share of what remains, at most max_rate per second.
  float inverse[4], rel[4];
  conjugate(q, inverse);
  quat_multiply(qt, inverse, rel);
  float phi = 0.0f, n[4];
  rc = quat_to_axis_angle(rel, k->rows, &phi, n);
  if (rc != ZARN_OK) return rc;
  float omega = phi * rate;
  // With phi = 1, rate = 4, max_rate = 2 and dt = 0.01 the speed is held at 2 and the step turns
  // 0.02 radians.
  if (x87_compare_f32(omega, max_rate) != X87_LESS) omega = max_rate;
  float turn[4];
  rc = quat_from_axis_angle(n, omega * dt, turn);
  if (rc != ZARN_OK) return rc;
  quat_multiply(turn, q, rider->frame.orientation.v);
  return rider_frame_rebuild(rider, k);
}
