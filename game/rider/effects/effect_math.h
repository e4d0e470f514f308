// Scalar steps at strict single precision and the packed four-lane steps the effect
// modules share. Internal to the rider effects.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/float/float_math.h"

namespace effect_math {

inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
inline float divf(float a, float b) { return x87_store_f32(x87_div(x87_load_f32(a), x87_load_f32(b))); }
inline bool gt(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
inline bool lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline float absf(float a) {
  uint32_t u;
  memcpy(&u, &a, sizeof u);
  u &= 0x7FFFFFFFu;
  memcpy(&a, &u, sizeof a);
  return a;
}

// Packed lanes: each lane one single-precision operation.
inline void set4(float o[4], float x, float y, float z, float w) { o[0] = x, o[1] = y, o[2] = z, o[3] = w; }
inline void copy4(float o[4], const float a[4]) { memcpy(o, a, 4 * sizeof(float)); }
inline void add4(float o[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; i++) o[i] = a[i] + b[i];
}
inline void sub4(float o[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; i++) o[i] = a[i] - b[i];
}
inline void scale4(float o[4], const float a[4], float k) {
  for (int i = 0; i < 4; i++) o[i] = a[i] * k;
}
// (x x' + y y') + (z z' + w w')
inline float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }
inline float length4(const float a[4]) { return float_sqrt(dot4(a, a)); }
// The reciprocal square root estimate of s refined once with the settings' 3 and 0.5.
inline void rsqrt4(float o[4], float s, const float three[4], const float half[4]) {
  const float y = x87_rsqrt_estimate_f32(s);
  for (int i = 0; i < 4; i++) o[i] = ((three[i] - s * y * y) * y) * half[i];
}
inline void normalise4(float o[4], const float a[4], const float three[4], const float half[4]) {
  float r[4];
  rsqrt4(r, dot4(a, a), three, half);
  for (int i = 0; i < 4; i++) o[i] = a[i] * r[i];
}
// Cross product of the first three lanes; w 0.
inline void cross4(float o[4], const float a[4], const float b[4]) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  set4(o, x, y, z, 0.0f);
}
// o = a + k b
inline void madd4(float o[4], const float a[4], const float b[4], float k) {
  for (int i = 0; i < 4; i++) o[i] = a[i] + b[i] * k;
}

}  // namespace effect_math
