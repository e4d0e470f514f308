// Strict single-precision arithmetic: the console's x87 unit at 24-bit precision.
//
// All game arithmetic goes through these operations so that a frame gives the same bits on
// every machine. Two kinds of value:
//   - float: IEEE binary32, the form of every real number in game structures and files;
//   - register value (a double): a binary64 number standing for one x87 register at 24-bit
//     precision: a signed zero, an infinity, a quiet NaN, or a finite number with at most 24
//     significant bits (the 29 lowest fraction bits zero), with the binary64 exponent range.
//     Values beyond the float range are carried along and meet its limits only when stored.
//
// Each operation runs in scalar double precision and is rounded to 24 bits in software; the
// double result always rounds to the same bits as the exact result would. The NaN selection
// follows the x87 rules. Inexact, overflow, underflow and invalid are raised into both the
// x87 status word and MXCSR; no operation clears a flag.
//
// The common paths are inline: one double-precision instruction and a few integer tests.
// Rare cases (NaN operands, inexact stores, the first raise of a flag) leave the line.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/float/x87_env.h"

// ---- bit access -----------------------------------------------------------------------

static inline uint64_t x87_bits64(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}
static inline double x87_from_bits64(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}
static inline uint32_t x87_bits32(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}
static inline float x87_from_bits32(uint32_t b) {
  float v;
  memcpy(&v, &b, sizeof v);
  return v;
}

enum : uint64_t {
  X87_F64_SIGN = 0x8000000000000000ull,
  X87_F64_ABS = 0x7FFFFFFFFFFFFFFFull,
  X87_F64_FRACTION = 0x000FFFFFFFFFFFFFull,
  X87_F64_QUIET = 0x0008000000000000ull,
  X87_F64_INF = 0x7FF0000000000000ull,
  X87_F64_DROPPED = 0x1FFFFFFFull,  // the 29 fraction bits below a 24-bit significand
  X87_F64_DEFAULT_NAN = 0xFFF8000000000000ull,
};

// 64-bit integer indefinite: what a truncation gives for NaN, infinity and 2^63 or more.
#define X87_INT64_INDEFINITE ((int64_t)(-0x7FFFFFFFFFFFFFFFll - 1))

// ---- flags ------------------------------------------------------------------------------

// Raises the given X87_FLAG_ bits in both the x87 status word and MXCSR. 0 on success.
// Flags the thread's mirror already holds cost nothing (see x87_env.h).
int x87_raise_flags(uint32_t flags);

// Inexact is raised all the time: once the mirror holds it the raise is one test of
// thread-local memory, no status register is read.
static inline int x87_raise_inexact(void) {
  if (__builtin_expect((x87_known_flags & X87_FLAG_INEXACT) != 0, 1)) return 0;
  return x87_raise_flags(X87_FLAG_INEXACT);
}

// ---- out-of-line rare paths ---------------------------------------------------------------

// NaN results of the two operand shapes; r is the double-precision result already computed.
double x87_nan_rr(double a, double b, double r);
double x87_nan_rf(double a, float b, double r);
// The store of a value outside the normal float range (zeros included).
float x87_store_f32_slow(double v);
// Raises the flags that storing v (outside the normal float range) would raise.
void x87_store_flags_slow(double v);

// ---- rounding and the store rule -----------------------------------------------------------

// Most game results drop bits, so the inexact case stays inline too: only the first raise
// of inexact on a thread leaves the line.
static inline double x87_round24(double r) {
  uint64_t b = x87_bits64(r);
  if (__builtin_expect((b & X87_F64_DROPPED) == 0, 1)) return r;
  if (__builtin_expect((b & X87_F64_INF) == X87_F64_INF, 0)) return r;  // a NaN
  x87_raise_inexact();
  // Round to nearest, ties to even, on the 29 dropped bits; a carry runs into the exponent.
  b += 0x0FFFFFFFull + ((b >> 29) & 1);
  return x87_from_bits64(b & ~X87_F64_DROPPED);
}

// The same rounding for a composite of many steps: the dropped bits are gathered in
// *dropped and the composite raises inexact once, at its end, when any step dropped bits.
// The flags only accumulate, so raising once at the end leaves the same flags. Without a
// branch: an exact value comes back unchanged from the rounding, and so does an infinity.
static inline double x87_round24_gather(double r, uint64_t* dropped) {
  uint64_t b = x87_bits64(r);
  if (__builtin_expect((b & X87_F64_INF) == X87_F64_INF, 0)) return r;  // a NaN or infinity
  *dropped |= b & X87_F64_DROPPED;
  b += 0x0FFFFFFFull + ((b >> 29) & 1);
  return x87_from_bits64(b & ~X87_F64_DROPPED);
}

static inline int x87_is_nan64(double v) {
  return (x87_bits64(v) & X87_F64_ABS) > X87_F64_INF;
}
static inline int x87_is_nan32(float v) {
  return (x87_bits32(v) & 0x7FFFFFFFu) > 0x7F800000u;
}
static inline int x87_is_snan32(float v) {
  uint32_t b = x87_bits32(v);
  return (b & 0x7FC00000u) == 0x7F800000u && (b & 0x003FFFFFu) != 0;
}

// Exponents 897..1150 are the normal float range 2^-126 .. below 2^128.
static inline int x87_in_normal_float_range(uint64_t bits) {
  return (((bits >> 52) & 0x7FF) - 897u) < 254u;
}

static inline float x87_store_f32(double v) {
  uint64_t b = x87_bits64(v);
  if (__builtin_expect(x87_in_normal_float_range(b), 1)) {
    // Rebase the exponent and keep the 23 highest fraction bits (truncating anything lower).
    uint32_t f = (uint32_t)((b >> 32) & 0x80000000u) |
                 (uint32_t)((((b >> 52) & 0x7FF) - 896) << 23) |
                 (uint32_t)((b >> 29) & 0x7FFFFFu);
    return x87_from_bits32(f);
  }
  return x87_store_f32_slow(v);
}

// The flags of a store whose float result is thrown away (before a truncation).
static inline void x87_store_flags(double v) {
  uint64_t b = x87_bits64(v);
  if (__builtin_expect(x87_in_normal_float_range(b) || (b << 1) == 0, 1)) return;
  x87_store_flags_slow(v);
}

// ---- loads --------------------------------------------------------------------------------

// Widening is exact; the processor's conversion turns a signalling NaN quiet, payload kept.
static inline double x87_load_f32(float a) { return (double)a; }
static inline float x87_reload_f32(float a) { return x87_store_f32(x87_load_f32(a)); }

// ---- primitive operations: register with register ------------------------------------------

#define X87_FINISH_RR(a, b, r)                                               \
  do {                                                                       \
    if (__builtin_expect((r) != (r), 0)) return x87_nan_rr((a), (b), (r));   \
    return x87_round24(r);                                                   \
  } while (0)

static inline double x87_add(double a, double b) { double r = a + b; X87_FINISH_RR(a, b, r); }
static inline double x87_sub(double a, double b) { double r = a - b; X87_FINISH_RR(a, b, r); }
static inline double x87_mul(double a, double b) { double r = a * b; X87_FINISH_RR(a, b, r); }
static inline double x87_div(double a, double b) { double r = a / b; X87_FINISH_RR(a, b, r); }

// ---- primitive operations: register with float -------------------------------------------

#define X87_FINISH_RF(a, b, r)                                               \
  do {                                                                       \
    if (__builtin_expect((r) != (r), 0)) return x87_nan_rf((a), (b), (r));   \
    return x87_round24(r);                                                   \
  } while (0)

static inline double x87_add_f32(double a, float b) { double r = a + (double)b; X87_FINISH_RF(a, b, r); }
static inline double x87_sub_f32(double a, float b) { double r = a - (double)b; X87_FINISH_RF(a, b, r); }
static inline double x87_subr_f32(double a, float b) { double r = (double)b - a; X87_FINISH_RF(a, b, r); }
static inline double x87_mul_f32(double a, float b) { double r = a * (double)b; X87_FINISH_RF(a, b, r); }
static inline double x87_div_f32(double a, float b) { double r = a / (double)b; X87_FINISH_RF(a, b, r); }
static inline double x87_divr_f32(double a, float b) { double r = (double)b / a; X87_FINISH_RF(a, b, r); }

static inline double x87_mul_f32_f32(float a, float b) { return x87_mul_f32(x87_load_f32(a), b); }
static inline double x87_sub_f32_f32(float a, float b) { return x87_sub_f32(x87_load_f32(a), b); }

static inline float x87_add_f32_store(double a, float b) { return x87_store_f32(x87_add_f32(a, b)); }
static inline float x87_div_f32_store(double a, float b) { return x87_store_f32(x87_div_f32(a, b)); }

// The library sqrt would be called for negative operands (to set errno); the instruction
// itself gives the default NaN, and -0 for -0.
static inline double x87_sqrt(double a) {
  double r;
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(a));
  return x87_round24(r);
}
static inline float x87_sqrt_f32(float a) { return x87_store_f32(x87_sqrt(x87_load_f32(a))); }

// ---- compares -------------------------------------------------------------------------------

enum : int { X87_LESS = 0, X87_EQUAL = 1, X87_GREATER = 2, X87_UNORDERED = 3 };

int x87_compare_unordered(void);  // raises invalid, returns X87_UNORDERED

static inline int x87_compare(double a, double b) {
  if (__builtin_expect(__builtin_isunordered(a, b), 0)) return x87_compare_unordered();
  return b > a ? X87_LESS : (a > b ? X87_GREATER : X87_EQUAL);
}

// The float compare gives the same answer as comparing the loaded values.
static inline int x87_compare_f32(float a, float b) {
  if (__builtin_expect(__builtin_isunordered(a, b), 0)) return x87_compare_unordered();
  return b > a ? X87_LESS : (a > b ? X87_GREATER : X87_EQUAL);
}

static inline int x87_compare_sum_f32(float a, float b, float c) {
  return x87_compare(x87_add_f32(x87_load_f32(a), b), x87_load_f32(c));
}
static inline int x87_compare_diff_f32(float a, float b, float c) {
  return x87_compare(x87_sub_f32(x87_load_f32(a), b), x87_load_f32(c));
}

// Bitwise so that not even a signalling NaN raises anything.
static inline int x87_equal_f32(float a, float b) {
  uint32_t x = x87_bits32(a), y = x87_bits32(b);
  if (x87_is_nan32(a) || x87_is_nan32(b)) return 0;
  return x == y || ((x | y) & 0x7FFFFFFFu) == 0;
}

// ---- conversions ---------------------------------------------------------------------------

// Truncations through the processor's own conversion: NaN, infinity and 2^63 or more give
// the integer indefinite, where a C cast would be undefined.
static inline int64_t x87_trunc64(double v) {
  int64_t r;
  __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(v));
  return r;
}
static inline int64_t x87_trunc64_f32(float v) {
  int64_t r;
  __asm__("cvttss2si %1, %0" : "=r"(r) : "x"(v));
  return r;
}
static inline int32_t x87_low32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

static inline float x87_i32_to_f32(int32_t n) { return x87_store_f32(x87_round24((double)n)); }
static inline float x87_u32_to_f32(uint32_t n) { return x87_store_f32(x87_round24((double)n)); }

double x87_round_f32_slow(float f);

static inline double x87_round_f32(float f) {
  uint32_t b = x87_bits32(f);
  uint32_t e = (b >> 23) & 0xFF;
  // 2^23 and above (and infinities, NaNs) are integral already.
  if (e >= 150) return x87_load_f32(f);
  if (e >= 127) {
    uint32_t below = (1u << (150 - e)) - 1;  // fraction bits under the units bit
    if ((b & below) == 0) return x87_load_f32(f);
  } else if ((b & 0x7FFFFFFFu) == 0) {
    return x87_load_f32(f);
  }
  return x87_round_f32_slow(f);
}

// The integer nearest f (ties to even), minus 1 when that lies above f (floor) or plus 1
// when below (ceil); NaNs raise invalid (the compare) and pass through, as do infinities.
float x87_floor_f32(float f);
float x87_ceil_f32(float f);
static inline int64_t x87_floor_f32_to_int(float f) { return x87_trunc64_f32(x87_floor_f32(f)); }
static inline int64_t x87_ceil_f32_to_int(float f) { return x87_trunc64_f32(x87_ceil_f32(f)); }

static inline int64_t x87_to_int(double v) {
  x87_store_flags(v);
  return x87_trunc64(v);
}
static inline int64_t x87_f32_to_int(float f) { return x87_trunc64_f32(f); }

// ---- float-to-integer composites ---------------------------------------------------------------

static inline int64_t x87_expr_mul255_to_int(float a) { return x87_to_int(x87_mul_f32(x87_load_f32(a), 255.0f)); }
static inline int64_t x87_expr_mul128_to_int(float a) { return x87_to_int(x87_mul_f32(x87_load_f32(a), 128.0f)); }
static inline int64_t x87_expr_half_to_int(float a) { return x87_to_int(x87_mul_f32(x87_load_f32(a), 0.5f)); }
static inline int64_t x87_expr_div2_to_int(float a) { return x87_to_int(x87_div_f32(x87_load_f32(a), 2.0f)); }
static inline int64_t x87_div_f32_to_int(float a, float b) { return x87_to_int(x87_div_f32(x87_load_f32(a), b)); }

static inline int64_t x87_expr_twice_product_to_int(float a, float b) {
  double p = x87_mul_f32(x87_load_f32(a), b);
  return x87_to_int(x87_add(p, p));
}
static inline int64_t x87_expr_mul_add_to_int(float a) {
  return x87_to_int(x87_add_f32(x87_mul_f32(x87_load_f32(a), 45535.0f), 20000.0f));
}
static inline int64_t x87_expr_diff_mul_to_int(float a, float b, float c) {
  return x87_to_int(x87_mul_f32(x87_sub_f32(x87_load_f32(a), b), c));
}

// truncate(((x * x + y * y) + z * z) / a * b * c), left to right.
int64_t x87_expr_vec3_lensq_to_int(float x, float y, float z, float a, float b, float c);
// |truncating remainder by 32768 of the low 32 bits of truncate(c * b + a)|.
int32_t x87_expr_mul_add_angle(float a, float b, float c);
// Truncating remainder by 8 of the low 32 bits of truncate(c * store(sqrt(store(a*a + b*b)))).
int32_t x87_expr_hypot_mul_mod8(float a, float b, float c);

// ---- clamped byte conversions ------------------------------------------------------------------

// out[k] = byte of in[k + 1] for k = 0..2, out[3] = byte of in[0]; each store(x * 255)
// clamped to 0..255 (a NaN raises invalid and gives 0).
void x87_color_to_bytes(const float in[4], uint8_t out[4]);
// store(n * scale) clamped to 0..255; a NaN raises invalid and gives 0.
uint8_t x87_u8_scale_clamp(uint8_t n, float scale);
