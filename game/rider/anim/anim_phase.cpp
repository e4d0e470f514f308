#include "game/rider/anim/anim_phase.h"

#include <emmintrin.h>
#include <stdint.h>

#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "host/float/x87_expr.h"

// On a thread that owns the float environment and already holds inexact, the strict steps
// raise nothing more here, and each rounds as the processor's single precision does: below
// 2^23 the floor, its half and the fraction t = p - 2 * half are exact; 2 - t and 1 - s * s
// round once from a sum of two floats (the double step before them is harmless); the
// products stay normal while t is zero or at least 2^-60. Nothing is computed before the
// operand checks that could raise a flag, so a declined call raised none.
int anim_phase_to_circle_native(float p, float* sin_out, float* cos_out) {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  const uint32_t bits = x87_bits32(p);
  const uint32_t e = bits >> 23 & 0xFF;
  if (e >= 150 || (e == 0 && (bits & 0x7FFFFFFFu) != 0)) return 0;  // 2^23 and above, NaN, denormal
  int32_t n = (int32_t)x87_trunc64_f32(p);
  if ((float)n > p) n -= 1;
  const float hf = (float)(n >> 1);
  const float t = p - (hf + hf);
  const uint32_t et = x87_bits32(t) >> 23 & 0xFF;
  if ((x87_bits32(t) & 0x7FFFFFFFu) != 0 && et < 67) return 0;
  const float x = ((uint32_t)n & 2) == 0 ? (2.0f - t) * t : (t - 2.0f) * t;
  const float one_minus = 1.0f - x * x;
  float y = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(one_minus)));
  if (((uint32_t)n + 1) & 2) y = -y;
  if (sin_out) *sin_out = x;
  if (cos_out) *cos_out = y;
  return 1;
}

void anim_phase_to_circle(float p, float* sin_out, float* cos_out) {
  if (!anim_phase_to_circle_native(p, sin_out, cos_out)) x87_phase_to_circle(p, sin_out, cos_out);
}
