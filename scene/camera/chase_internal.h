// The camera core's shared steps: strict single-precision scalars, whole-vector steps lane by
// lane (each lane the rounding a packed single-precision operation gives), and the subject
// reads of the rider. Private to scene/camera.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "scene/camera/camera_core.h"

struct RiderControl;
struct RiderBody;

namespace chase {

inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
inline float dvd(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
inline float root(float a) { return x87_sqrt_f32(a); }
inline float minf(float a, float b) { return b < a ? b : a; }
inline float maxf(float a, float b) { return b > a ? b : a; }
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int finite(float v) { return v == v && v - v == 0.0f; }
// 3t^2 - 2t^3 capped at 1.
inline float smooth(float t) {
  const float tt = mul(t, t);
  return minf(1.0f, sub(mul(tt, 3.0f), add(mul(tt, t), mul(tt, t))));
}

inline void vcopy(float out[4], const float a[4]) { memcpy(out, a, 4 * sizeof(float)); }
inline void vadd(float out[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; i++) out[i] = add(a[i], b[i]);
}
inline void vsub(float out[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; i++) out[i] = sub(a[i], b[i]);
}
inline void vscale(float out[4], const float a[4], float s) {
  for (int i = 0; i < 4; i++) out[i] = mul(a[i], s);
}
// out = a * s + b * t, lane by lane.
inline void vblend(float out[4], const float a[4], float s, const float b[4], float t) {
  for (int i = 0; i < 4; i++) out[i] = add(mul(a[i], s), mul(b[i], t));
}
// x, then y, then z.
inline float dot3(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]));
}
inline float len3(const float a[4]) { return root(dot3(a, a)); }
inline void cross3(float out[4], const float a[4], const float b[4]) {
  const float x = sub(mul(a[1], b[2]), mul(a[2], b[1]));
  const float y = sub(mul(a[2], b[0]), mul(a[0], b[2]));
  const float z = sub(mul(a[0], b[1]), mul(a[1], b[0]));
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = 0.0f;
}
// One Newton step on the software reciprocal-root estimate of |v|^2, with the frame's
// constant vectors: r = half * (three - |v|^2 r0 r0) * r0.
inline void vnormalise(float out[4], const float v[4], const float three[4], const float half[4]) {
  const float q = dot3(v, v);
  const float r0 = x87_rsqrt_estimate_f32(q);
  float r[4];
  for (int i = 0; i < 4; i++) r[i] = mul(mul(half[i], sub(three[i], mul(mul(q, r0), r0))), r0);
  for (int i = 0; i < 4; i++) out[i] = mul(v[i], r[i]);
}

// ---- the subject --------------------------------------------------------------------------------

RiderControl* subject_control(const Rider* rider);
RiderBody* subject_body(const Rider* rider);
// The camera bone's world position; 120 without a model, its bone table or the index in it.
int subject_bone(const Rider* rider, float out[4]);

}  // namespace chase
