#include "host/float/x87_estimate.h"

#include <math.h>

namespace {

// r rounded to nearest (ties to even) at 12 significant bits, then made a float; results
// outside the normal float range become a zero or an infinity of their sign.
float estimate_from(double r) {
  uint64_t b = x87_bits64(r);
  if ((b & X87_F64_ABS) > X87_F64_INF) return x87_from_bits32(0x7FC00000u | (uint32_t)((b >> 32) & 0x80000000u));
  const uint64_t dropped = ((uint64_t)1 << 41) - 1;
  b += ((uint64_t)1 << 40) - 1 + ((b >> 41) & 1);
  b &= ~dropped;
  double v = x87_from_bits64(b);
  uint32_t sign = (uint32_t)((b >> 32) & 0x80000000u);
  double a = fabs(v);
  if (a >= 0x1p128) return x87_from_bits32(sign | 0x7F800000u);
  if (a < 0x1p-126) return x87_from_bits32(sign);
  return (float)v;  // exact: 12 significant bits in the normal range
}

}  // namespace

float x87_rcp_estimate_f32(float x) { return estimate_from(1.0 / (double)x); }

float x87_rsqrt_estimate_f32(float x) {
  double d = (double)x;
  if (x87_is_nan32(x)) return estimate_from(d);
  if (d == 0.0) return x87_from_bits32((x87_bits32(x) & 0x80000000u) | 0x7F800000u);
  if (d < 0.0) return x87_from_bits32(0xFFC00000u);
  // sqrt is correctly rounded and the quotient too: the double is within 2^-52 of the
  // exact value, far inside the 12-bit rounding step (halfway cases cannot occur for
  // an irrational root, and exact roots give exact quotients).
  return estimate_from(1.0 / sqrt(d));
}

float x87_rcp_refined_f32(float x) {
  float e = x87_rcp_estimate_f32(x);
  float xe = x87_store_f32(x87_mul_f32_f32(x, e));
  float d = x87_store_f32(x87_subr_f32(x87_load_f32(xe), 2.0f));
  return x87_store_f32(x87_mul_f32_f32(e, d));
}

float x87_rsqrt_refined_f32_slow(float x) {
  float e = x87_rsqrt_estimate_f32(x);
  float xe = x87_store_f32(x87_mul_f32_f32(x, e));
  float xee = x87_store_f32(x87_mul_f32_f32(xe, e));
  float d = x87_store_f32(x87_subr_f32(x87_load_f32(xee), 3.0f));
  float h = x87_store_f32(x87_mul_f32_f32(0.5f, e));
  return x87_store_f32(x87_mul_f32_f32(h, d));
}

// The thread's control word is 0x37F (64-bit precision); the store rounds to nearest.
float x87_atan2_f32(float y, float x) {
  float r;
  __asm__("flds %1\n\tflds %2\n\tfpatan\n\tfstps %0" : "=m"(r) : "m"(y), "m"(x) : "st", "st(1)");
  return r;
}
