// The body folder's strict single-precision steps: every product, sum and difference is
// stored as a float in the order written.
#pragma once

#include <string.h>

#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

namespace body_math {

static inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
static inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
static inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
static inline float dvd(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }
static inline float neg(float a) { return x87_from_bits32(x87_bits32(a) ^ 0x80000000u); }
static inline float absf(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
static inline int gt(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
static inline int lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
static inline int is_zero(float a) { return (x87_bits32(a) & 0x7FFFFFFFu) == 0; }

static inline void copy4(float out[4], const float v[4]) { memcpy(out, v, 4 * sizeof(float)); }
static inline void add4(float out[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; ++i) out[i] = add(a[i], b[i]);
}
static inline void sub4(float out[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 4; ++i) out[i] = sub(a[i], b[i]);
}
static inline void scale4(float out[4], const float v[4], float s) {
  for (int i = 0; i < 4; ++i) out[i] = mul(v[i], s);
}
// ((x + y) + z) of the products.
static inline float dot3(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]));
}
static inline void cross3(const float a[4], const float b[4], float out[4]) {
  float r[4] = {sub(mul(a[1], b[2]), mul(a[2], b[1])), sub(mul(a[2], b[0]), mul(a[0], b[2])),
                sub(mul(a[0], b[1]), mul(a[1], b[0])), 0.0f};
  copy4(out, r);
}
// The packed estimate of 1 / sqrt(s) refined by one Newton step with the vectors of 3s and
// halves: ((three - (s r) r) r) half.
static inline float rsqrt_step(float s, float three, float half) {
  float r = x87_rsqrt_estimate_f32(s);
  return mul(mul(sub(three, mul(mul(s, r), r)), r), half);
}
// The reciprocal estimate of s refined by one step: c (2 - s c).
static inline float rcp_step(float s) {
  float c = x87_rcp_estimate_f32(s);
  return mul(c, sub(2.0f, mul(s, c)));
}
// v (x, y, z) made unit by the refined estimate; w 0. A zero vector gives NaNs, as the
// estimate does; callers that may see one test first.
static inline void unit3(const float v[4], float out[4], float three, float half) {
  float s = dot3(v, v);
  float k = rsqrt_step(s, three, half);
  float r[4] = {mul(v[0], k), mul(v[1], k), mul(v[2], k), 0.0f};
  copy4(out, r);
}

}  // namespace body_math
