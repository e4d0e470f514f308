// Reciprocal and reciprocal-square-root estimates, each refined by one Newton step, and
// the arc tangent of a quotient.
//
// The estimate instructions of the processor give answers that differ between makers, so
// the estimates here are computed in software: the exact result rounded to 12 significant
// bits (relative error at most 2^-12), without raising any flag. A zero gives an infinity
// of its sign, an infinity a zero, a negative operand (square root) or a NaN a NaN, and a
// result below the normal float range a zero of its sign.
//
// The refinements are the Newton steps in strict single precision, every product and
// difference stored as a float in the order written:
//   reciprocal:        e * (2 - x * e)
//   reciprocal root:   (0.5 * e) * (3 - (x * e) * e)
// so 0 refines to NaN (0 * infinity); callers that may see a zero test for it.
#pragma once

#include "host/float/x87.h"

float x87_rcp_estimate_f32(float x);
float x87_rsqrt_estimate_f32(float x);
float x87_rcp_refined_f32(float x);
// Zeros, negatives, subnormals, infinities and NaNs.
float x87_rsqrt_refined_f32_slow(float x);

// A positive normal operand, the common case, stays inline: its root's reciprocal lies
// well inside the normal range, so the estimate is the rounding alone (sqrtsd and the
// library root are both correctly rounded).
static inline float x87_rsqrt_refined_f32(float x) {
  const uint32_t xb = x87_bits32(x);
  if (__builtin_expect(xb - 0x00800000u >= 0x7F000000u, 0)) return x87_rsqrt_refined_f32_slow(x);
  double root;
  __asm__("sqrtsd %1, %0" : "=x"(root) : "x"((double)x));
  uint64_t b = x87_bits64(1.0 / root);
  b += ((uint64_t)1 << 40) - 1 + ((b >> 41) & 1);
  b &= ~(((uint64_t)1 << 41) - 1);
  const float e = (float)x87_from_bits64(b);  // exact: 12 significant bits
  float xe = x87_store_f32(x87_mul_f32_f32(x, e));
  float xee = x87_store_f32(x87_mul_f32_f32(xe, e));
  float d = x87_store_f32(x87_subr_f32(x87_load_f32(xee), 3.0f));
  float h = x87_store_f32(x87_mul_f32_f32(0.5f, e));
  return x87_store_f32(x87_mul_f32_f32(h, d));
}

// atan2(y, x) in radians through the processor's FPATAN at 64-bit precision, stored once.
float x87_atan2_f32(float y, float x);
