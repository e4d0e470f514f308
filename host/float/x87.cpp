// Rare paths of the strict float helpers: the raise of a flag, NaN selection, stores
// outside the normal float range, and the integral roundings.
#include "host/float/x87.h"

namespace {

// Operands of the operations that raise one flag each (or one flag with inexact).
const float kOne = 1.0f, kThree = 3.0f, kZero = 0.0f;
const float kFloatMax = 0x1.fffffep127f, kFloatMin = 0x1p-126f;
const long double kExtHuge = 0x1p16383L, kExtTiny = 0x1p-16382L;

// Each of these operations raises exactly the flags named, in one unit, when the exception
// is masked (as everywhere in the helpers' environment). The x87 stack is empty on entry to
// an out-of-line function, so pushing one value and popping it is safe.
void x87_unit_raise(uint32_t flags) {
  if (flags & X87_FLAG_INVALID)  // 0 / 0
    __asm__ volatile("flds %0\n\tfdivs %0\n\tfstp %%st(0)" : : "m"(kZero) : "st", "memory");
  if (flags & X87_FLAG_DIVZERO)  // 1 / 0
    __asm__ volatile("flds %0\n\tfdivs %1\n\tfstp %%st(0)" : : "m"(kOne), "m"(kZero) : "st", "memory");
  if (flags & X87_FLAG_OVERFLOW)  // 2^16383 squared, with inexact
    __asm__ volatile("fldt %0\n\tfmul %%st(0), %%st\n\tfstp %%st(0)" : : "m"(kExtHuge) : "st", "memory");
  if (flags & X87_FLAG_UNDERFLOW)  // 2^-16382 squared: below the denormals, with inexact
    __asm__ volatile("fldt %0\n\tfmul %%st(0), %%st\n\tfstp %%st(0)" : : "m"(kExtTiny) : "st", "memory");
  if (flags & X87_FLAG_INEXACT)  // 1 / 3
    __asm__ volatile("flds %0\n\tfdivs %1\n\tfstp %%st(0)" : : "m"(kOne), "m"(kThree) : "st", "memory");
}

void sse_unit_raise(uint32_t flags) {
  float x;
  if (flags & X87_FLAG_INVALID) {
    x = kZero;
    __asm__ volatile("divss %1, %0" : "+x"(x) : "x"(kZero) : "memory");
  }
  if (flags & X87_FLAG_DIVZERO) {
    x = kOne;
    __asm__ volatile("divss %1, %0" : "+x"(x) : "x"(kZero) : "memory");
  }
  if (flags & X87_FLAG_OVERFLOW) {
    x = kFloatMax;
    __asm__ volatile("mulss %1, %0" : "+x"(x) : "x"(kFloatMax) : "memory");
  }
  if (flags & X87_FLAG_UNDERFLOW) {  // flushed to zero or rounded to a denormal: inexact too
    x = kFloatMin;
    __asm__ volatile("mulss %1, %0" : "+x"(x) : "x"(kFloatMin) : "memory");
  }
  if (flags & X87_FLAG_INEXACT) {
    x = kOne;
    __asm__ volatile("divss %1, %0" : "+x"(x) : "x"(kThree) : "memory");
  }
}

// The layout FNSTENV writes in 32-bit protected mode form (28 bytes).
struct X87Env {
  uint16_t control;
  uint16_t reserved0;
  uint16_t status;
  uint16_t reserved1;
  uint32_t rest[5];
};

// Any flags at all, in any environment: the x87 status word can only be written through a
// whole environment load.
void raise_through_environment(uint32_t flags) {
  X87Env env;
  __asm__ volatile("fnstenv %0" : "=m"(env));
  env.status = (uint16_t)(env.status | flags);
  __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
  uint32_t mxcsr = x87_read_mxcsr() | flags;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

}  // namespace

int x87_raise_flags(uint32_t flags) {
  flags &= X87_FLAG_ALL;
  if (flags == 0) return 0;
  uint8_t known = x87_known_flags;
  if (known & X87_KNOWN_OWNED) {
    uint32_t need = flags & ~(uint32_t)known;
    if (need == 0) return 0;
    // Overflow and underflow come with inexact from an operation; they need the whole
    // environment written only when inexact must stay clear (neither requested nor set),
    // and the denormal flag always does.
    uint32_t may_have = flags | known;
    uint32_t by_environment = need & X87_FLAG_DENORMAL;
    if (!(may_have & X87_FLAG_INEXACT)) by_environment |= need & (X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW);
    uint32_t by_operation = need & ~by_environment;
    if (by_operation) {
      x87_unit_raise(by_operation);
      sse_unit_raise(by_operation);
    }
    if (by_environment) raise_through_environment(by_environment);
    // Recorded only now that both units hold them; an operation for overflow or underflow
    // also set inexact, which may_have allowed.
    uint32_t gained = need;
    if (by_operation & (X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW)) gained |= X87_FLAG_INEXACT;
    x87_known_flags = (uint8_t)(known | gained);
    return 0;
  }
  // Not owned: nothing is known, so look. Already set in both units of the clean
  // environment: nothing to do.
  uint16_t sw = x87_read_status_word();
  uint32_t mx = x87_read_mxcsr();
  if (x87_read_control_word() == X87_CONTROL_WORD_CLEAN && (sw & 0x80) == 0 && (sw & flags) == flags &&
      (mx & ~(uint32_t)X87_FLAG_ALL) == X87_MXCSR_CLEAN && (mx & flags) == flags)
    return 0;
  raise_through_environment(flags);
  return 0;
}

int x87_compare_unordered(void) {
  x87_raise_flags(X87_FLAG_INVALID);
  return X87_UNORDERED;
}

// Two NaNs: the larger fraction wins; equal fractions give the positive one when there is
// one (the first operand when it is positive, else the second).
double x87_nan_rr(double a, double b, double r) {
  int na = x87_is_nan64(a), nb = x87_is_nan64(b);
  if (na && nb) {
    uint64_t fa = x87_bits64(a) & X87_F64_FRACTION, fb = x87_bits64(b) & X87_F64_FRACTION;
    if (fa > fb) return a;
    if (fb > fa) return b;
    return (x87_bits64(a) & X87_F64_SIGN) == 0 ? a : b;
  }
  if (na) return a;
  if (nb) return b;
  return r;  // an invalid operation: the default NaN
}

double x87_nan_rf(double a, float b, double r) {
  if (x87_is_nan64(a) && x87_is_snan32(b)) return a;
  return x87_nan_rr(a, x87_load_f32(b), r);
}

namespace {

// Store of a value outside the normal float range; *flags gets what the store raises.
uint32_t store_slow(double v, uint32_t* flags) {
  uint64_t b = x87_bits64(v);
  uint32_t sign = (uint32_t)(b >> 32) & 0x80000000u;
  uint64_t mag = b & X87_F64_ABS;
  uint32_t e = (uint32_t)(mag >> 52);
  *flags = 0;
  if (e == 0x7FF) return sign | 0x7F800000u | (uint32_t)((mag & X87_F64_FRACTION) >> 29);
  if (mag == 0) return sign;
  if (e >= 1151) {
    *flags = X87_FLAG_OVERFLOW | X87_FLAG_INEXACT;
    return sign | 0x7F800000u;
  }
  // Below 2^-126: the count of 2^-149 units, rounded to nearest even. For a binary64 with
  // exponent field e > 0 the value is m * 2^(e - 1075), so the count is m >> (926 - e).
  uint64_t m = e ? ((mag & X87_F64_FRACTION) | (1ull << 52)) : mag;
  uint32_t shift = e ? 926 - e : 925;
  uint64_t count;
  int inexact;
  if (shift >= 54) {
    count = 0;  // below half a unit: the remainder is always non-zero
    inexact = 1;
  } else {
    count = m >> shift;
    uint64_t rem = m & ((1ull << shift) - 1);
    uint64_t half = 1ull << (shift - 1);
    inexact = rem != 0;
    if (rem > half || (rem == half && (count & 1))) count++;
  }
  if (inexact) *flags = X87_FLAG_UNDERFLOW | X87_FLAG_INEXACT;
  // A count of 2^23 is exactly the pattern of the smallest normal float.
  return sign | (uint32_t)count;
}

}  // namespace

float x87_store_f32_slow(double v) {
  uint32_t flags;
  uint32_t f = store_slow(v, &flags);
  if (flags) x87_raise_flags(flags);
  return x87_from_bits32(f);
}

void x87_store_flags_slow(double v) {
  uint32_t flags;
  store_slow(v, &flags);
  if (flags) x87_raise_flags(flags);
}

double x87_round_f32_slow(float f) {
  uint32_t b = x87_bits32(f);
  uint32_t sign = b & 0x80000000u;
  uint32_t e = (b >> 23) & 0xFF;
  x87_raise_inexact();
  if (e < 127) {
    // Magnitude below 1: one when above a half, else the signed zero.
    int above_half = (b & 0x7FFFFFFFu) > 0x3F000000u;
    return x87_load_f32(x87_from_bits32(sign | (above_half ? 0x3F800000u : 0)));
  }
  uint32_t units = 1u << (150 - e);
  uint32_t below = units - 1;
  b += (units >> 1) - 1 + ((b & units) ? 1 : 0);
  b &= ~below;
  return x87_load_f32(x87_from_bits32(b));
}

float x87_floor_f32(float f) {
  double r = x87_round_f32(f);
  if (x87_is_nan32(f)) {
    x87_raise_flags(X87_FLAG_INVALID);
    return x87_store_f32(r);
  }
  if (r > (double)f) r = r - 1.0;  // integral and small: exact
  return x87_store_f32(r);
}

float x87_ceil_f32(float f) {
  double r = x87_round_f32(f);
  if (x87_is_nan64(r)) {
    x87_raise_flags(X87_FLAG_INVALID);
  } else if ((double)f > r) {
    r = r + 1.0;  // integral and small: exact
  }
  return x87_store_f32(r);
}

int64_t x87_expr_vec3_lensq_to_int(float x, float y, float z, float a, float b, float c) {
  double s = x87_add(x87_mul_f32(x87_load_f32(x), x), x87_mul_f32(x87_load_f32(y), y));
  s = x87_add(s, x87_mul_f32(x87_load_f32(z), z));
  s = x87_div_f32(s, a);
  s = x87_mul_f32(s, b);
  s = x87_mul_f32(s, c);
  return x87_to_int(s);
}

int32_t x87_expr_mul_add_angle(float a, float b, float c) {
  int32_t n = x87_low32(x87_to_int(x87_add_f32(x87_mul_f32(x87_load_f32(c), b), a)));
  int32_t r = n % 32768;
  return r < 0 ? -r : r;
}

int32_t x87_expr_hypot_mul_mod8(float a, float b, float c) {
  float s = x87_store_f32(x87_add(x87_mul_f32(x87_load_f32(a), a), x87_mul_f32(x87_load_f32(b), b)));
  float r = x87_store_f32(x87_sqrt(x87_load_f32(s)));
  int32_t n = x87_low32(x87_to_int(x87_mul_f32(x87_load_f32(c), r)));
  return n % 8;
}

namespace {

uint8_t clamp_byte(float s, int zero_inclusive) {
  if (x87_is_nan32(s)) {
    x87_raise_flags(X87_FLAG_INVALID);
    return 0;
  }
  if (zero_inclusive ? s <= 0.0f : s < 0.0f) return 0;
  if (s > 255.0f) return 255;
  return (uint8_t)x87_trunc64_f32(s);
}

}  // namespace

void x87_color_to_bytes(const float in[4], uint8_t out[4]) {
  uint8_t r[4];
  for (int k = 0; k < 4; k++)
    r[k] = clamp_byte(x87_store_f32(x87_mul_f32(x87_load_f32(in[k]), 255.0f)), 0);
  out[0] = r[1];
  out[1] = r[2];
  out[2] = r[3];
  out[3] = r[0];
}

uint8_t x87_u8_scale_clamp(uint8_t n, float scale) {
  return clamp_byte(x87_store_f32(x87_mul_f32((double)n, scale)), 1);
}
