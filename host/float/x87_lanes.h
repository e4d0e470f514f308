// Four strict single-precision operations at once, for loops over many independent values.
//
// An operation of x87.h whose stored result lies in the normal float range, or is an exact
// zero, gives the correctly rounded float result: the double-precision operation rounded
// to 24 bits is the float rounding of the exact result (double has more than twice the
// bits). The processor's packed single-precision instructions give that same float. So a
// batch of such operations can run packed, inside a window:
//   - x87_window_open saves MXCSR and loads the clean control (round to nearest,
//     flush-to-zero, all masked) with no flag set;
//   - x87_window_close puts MXCSR back as it was and answers 1 when no operation in the
//     window was invalid, had a denormal operand (unless MXCSR held that flag already),
//     divided by zero, overflowed or underflowed.
//     With flush-to-zero any result below the normal range raises underflow, even an exact
//     one, and a result that rounds up to the smallest normal does not (as the helpers'
//     store rule).
// A NaN operand passes through an operation without a flag (and the NaN the helpers select
// may differ), so the caller gathers x87_lanes_nan over the batch's results and hands the
// mask to the close; the arithmetic here carries a NaN operand into its result, and the
// minimum and maximum raise invalid for one. A batch that closed clean has the helpers'
// bits, and the helpers would have raised nothing but inexact. Any other batch is thrown
// away and run through the helpers, which give the exact NaNs and flags; what the window
// raised was wiped by its close.
//
// The rules:
//   - Open a window only when x87_lanes_ready(): the thread's mirror holds inexact, so the
//     helpers raise nothing for it and the packed operations' inexact changes nothing.
//   - Nothing but the operations here runs inside a window: a helper of x87.h that raised a
//     flag would record it in the mirror, and the close would wipe it from MXCSR.
//   - Load the batch's inputs from memory, or through x87_lanes_set1, inside the window,
//     and store its results to memory before the close: the window's edges order only
//     memory and these barriers, and an operation on values computed before the open could
//     otherwise be moved out of the window.
//   - Write no state before the batch is known to be clean.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

#include "host/float/x87_env.h"

typedef __m128 X87Lanes;

enum : uint32_t {
  // The flags a clean batch raises none of: all but inexact.
  X87_LANES_ANOMALY = X87_FLAG_INVALID | X87_FLAG_DENORMAL | X87_FLAG_DIVZERO | X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW,
};

static inline int x87_lanes_ready(void) {
  const uint8_t need = (uint8_t)(X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT);
  if ((x87_known_flags & need) != need) return 0;
  return (x87_read_mxcsr() & ~(uint32_t)X87_FLAG_ALL) == X87_MXCSR_CLEAN;
}

static inline uint32_t x87_window_open(void) {
  uint32_t saved, clean = X87_MXCSR_CLEAN;
  __asm__ volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(saved) : "m"(clean) : "memory");
  return saved;
}

// 1 when the window raised nothing but inexact and no lane of nan (gathered with
// x87_lanes_nan, 0 for none) is set. MXCSR is as before the open either way. A denormal
// operand is used exactly by both forms, so only its flag could be lost, and not when
// MXCSR had it before the window.
static inline int x87_window_close(uint32_t saved, X87Lanes nan) {
  uint32_t now;
  __asm__ volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(now) : "m"(saved), "x"(nan) : "memory");
  const uint32_t anomaly = X87_LANES_ANOMALY & ~(saved & X87_FLAG_DENORMAL);
  return (now & anomaly) == 0 && _mm_movemask_ps(nan) == 0;
}

static inline X87Lanes x87_lanes_load(const float* p) { return _mm_loadu_ps(p); }
static inline void x87_lanes_store(float* p, X87Lanes v) { _mm_storeu_ps(p, v); }
// A value from outside the window, kept inside it.
static inline X87Lanes x87_lanes_set1(float v) {
  X87Lanes r = _mm_set1_ps(v);
  __asm__ volatile("" : "+x"(r));
  return r;
}

static inline X87Lanes x87_lanes_add(X87Lanes a, X87Lanes b) { return _mm_add_ps(a, b); }
static inline X87Lanes x87_lanes_sub(X87Lanes a, X87Lanes b) { return _mm_sub_ps(a, b); }
static inline X87Lanes x87_lanes_mul(X87Lanes a, X87Lanes b) { return _mm_mul_ps(a, b); }
static inline X87Lanes x87_lanes_div(X87Lanes a, X87Lanes b) { return _mm_div_ps(a, b); }
static inline X87Lanes x87_lanes_sqrt(X87Lanes a) { return _mm_sqrt_ps(a); }

// The strict compare loops' minimum and maximum: a is taken when strictly below (above) b,
// so of equal values (+0 and -0) b stays. A NaN raises invalid.
static inline X87Lanes x87_lanes_min(X87Lanes a, X87Lanes b) { return _mm_min_ps(a, b); }
static inline X87Lanes x87_lanes_max(X87Lanes a, X87Lanes b) { return _mm_max_ps(a, b); }

// Gathers the NaN lanes of v into acc (a quiet compare: a quiet NaN raises nothing).
static inline X87Lanes x87_lanes_none(void) { return _mm_setzero_ps(); }
static inline X87Lanes x87_lanes_nan(X87Lanes acc, X87Lanes v) { return _mm_or_ps(acc, _mm_cmpunord_ps(v, v)); }

// x87_rsqrt_refined_f32 of four operands. The estimate is made as the inline path of that
// helper makes it, in double precision, rounded to 12 significant bits with integer
// operations; an operand that is not a positive normal float raises a flag of the window
// (zero divides by zero, a negative is invalid, a denormal is one, an infinity meets zero
// in the refinement) or, a NaN, gives a NaN.
static inline X87Lanes x87_lanes_rsqrt_refined(X87Lanes x) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128i half = _mm_set1_epi64x(((int64_t)1 << 40) - 1);
  const __m128i lsb = _mm_set1_epi64x(1);
  const __m128i keep = _mm_set1_epi64x(~(((int64_t)1 << 41) - 1));
  __m128d lo = _mm_div_pd(one, _mm_sqrt_pd(_mm_cvtps_pd(x)));
  __m128d hi = _mm_div_pd(one, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
  __m128i bl = _mm_castpd_si128(lo), bh = _mm_castpd_si128(hi);
  bl = _mm_and_si128(_mm_add_epi64(_mm_add_epi64(bl, half), _mm_and_si128(_mm_srli_epi64(bl, 41), lsb)), keep);
  bh = _mm_and_si128(_mm_add_epi64(_mm_add_epi64(bh, half), _mm_and_si128(_mm_srli_epi64(bh, 41), lsb)), keep);
  const X87Lanes e = _mm_movelh_ps(_mm_cvtpd_ps(_mm_castsi128_pd(bl)), _mm_cvtpd_ps(_mm_castsi128_pd(bh)));
  const X87Lanes xe = _mm_mul_ps(x, e);
  const X87Lanes xee = _mm_mul_ps(xe, e);
  const X87Lanes d = _mm_sub_ps(_mm_set1_ps(3.0f), xee);
  const X87Lanes h = _mm_mul_ps(_mm_set1_ps(0.5f), e);
  return _mm_mul_ps(h, d);
}
