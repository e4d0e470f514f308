/*
 * Turns a camera pose into view parameters. camera_view_orient derives pitch and yaw from the line
 * between eye and target, keeps them in the caller's angles and hands on to
 * camera_orientation_build, which turns the frame's base matrix by them and fills the output. The
 * angles persist between calls, so a pose without a usable line of sight reuses the last ones.
 */
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/model/key_light.h"
#include "host/float/float_math.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

// A positive trace makes the root larger than 1; otherwise the largest diagonal term is picked so
// the divisor stays well away from zero. The identity has trace 3, giving s = 2 and w = 1.
void mat4_to_quat(float out[4], const float m[16]) {
  auto at = [m](int r, int c) { return m[4 * r + c]; };
  const float t = add(add(at(1, 1), at(0, 0)), at(2, 2));
  if (t > 0.0f) {
    float s = root(add(t, 1.0f));
    out[3] = mul(s, 0.5f);
    s = dvd(0.5f, s);
    out[0] = mul(sub(at(1, 2), at(2, 1)), s);
    out[1] = mul(sub(at(2, 0), at(0, 2)), s);
    out[2] = mul(sub(at(0, 1), at(1, 0)), s);
    return;
  }
  int i = at(1, 1) > at(0, 0) ? 1 : 0;
  if (at(2, 2) > at(i, i)) i = 2;
  const int j = (i + 1) % 3, k = (j + 1) % 3;
  float s = root(add(sub(sub(at(i, i), at(j, j)), at(k, k)), 1.0f));
  out[i] = mul(s, 0.5f);
  if (s != 0.0f) s = dvd(0.5f, s);
  out[3] = mul(sub(at(j, k), at(k, j)), s);
  out[j] = mul(add(at(j, i), at(i, j)), s);
  out[k] = mul(add(at(k, i), at(i, k)), s);
}

int camera_orientation_build(const CameraAngles* angles, const CameraCore* pose, CameraViewParams* out,
                             const CameraWorldFrame* frame) {
  if (!angles || !pose || !out || !frame) return 22;
  float eye[4];
  vcopy(eye, pose->eye);
  eye[3] = 1.0f;
  float m[16];
  memcpy(m, frame->orientation_base, sizeof m);
  mat4_translate(m, eye);
  if (!mat4_rotate_axis(m, frame->axis_y, -angles->pitch, frame->rest_point)) return 33;
  if (!mat4_rotate_axis(m, frame->axis_up, -angles->yaw, frame->rest_point)) return 33;
  float q[4];
  mat4_to_quat(q, m);
  vcopy(out->eye, m + 12);
  // Negating x, y and z of a unit quaternion inverts it, so this is the opposite turn to the one
  // read from m.
  out->orientation[0] = -q[0];
  out->orientation[1] = -q[1];
  out->orientation[2] = -q[2];
  out->orientation[3] = q[3];
  memcpy(out->view_matrix, m, sizeof m);
  return 0;
}

int camera_view_orient(CameraAngles* angles, const CameraCore* pose, CameraViewParams* out,
                       const CameraWorldFrame* frame) {
  if (!angles || !pose || !out || !frame) return 22;
  float d[4];
  vsub(d, pose->target, pose->eye);
  // Eye on the target (a script shot, a blend) has no line of sight; a NaN one would spread
  // into the whole frame's view matrix. Either keeps the angles the view had.
  const int sighted = (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f) && finite(d[0]) && finite(d[1]) && finite(d[2]);
  if (sighted) {
    const float h[4] = {d[0], d[1], 0.0f, 0.0f};  // a direction, whatever the points' w
    const float f = len3(h);
    angles->pitch = -float_atan(dvd(d[2], f));
    angles->yaw = 0.0f;
    // The angle to axis_x carries no side, so the sign along axis_y picks it: a line along
    // negative axis_y has a = 1.57 and yaw 4.71. A vertical line keeps yaw 0.
    if (f > 0.0f) {
      const float a = vec_angle_between(h, frame->axis_x);
      angles->yaw = dot3(h, frame->axis_y) > 0.0f ? a : sub(6.2831855f, a);
    }
  }
  return camera_orientation_build(angles, pose, out, frame);
}
