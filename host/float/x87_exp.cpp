// Exponentials through FLDL2E, FRNDINT, F2XM1 and FSCALE at 64-bit precision, and the
// audio level conversions built on them.
#include "host/float/x87_exp.h"

#include "host/common/status.h"

namespace {

// Splits a base-2 exponent into a whole part, applied as a power of two, and a fraction, given to
// F2XM1. The exp entry points settle zeros, infinities and NaNs from the bit pattern, then pass x
// * log2(e) to x87_exp2_ext. The level conversion feeds the power of ten, and the one-pole solver
// uses both of its gains with a cosine. Where an extended value must become 24 bits in a single
// rounding, integer arithmetic does it and inexact is raised separately. The exp functions return
// 1 for success, the int status functions 0.
struct ExtParts {
  uint64_t sig;  // explicit integer bit at 63
  uint16_t sign_exp;
};

// The value takes ten bytes: significand first, sign and exponent at offset 8. The padding behind
// them is not read.
ExtParts ext_parts(long double v) {
  ExtParts p;
  memcpy(&p.sig, &v, sizeof p.sig);
  memcpy(&p.sign_exp, (const char*)&v + 8, sizeof p.sign_exp);
  return p;
}

inline long double fx_mul_log2e(long double x) {
  __asm__("fldl2e\n\tfmulp" : "+t"(x) : : "st(1)");
  return x;
}
inline long double fx_frndint(long double x) {
  __asm__("frndint" : "+t"(x));
  return x;
}
inline long double fx_f2xm1(long double x) {
  __asm__("f2xm1" : "+t"(x));
  return x;
}
inline long double fx_fscale(long double m, long double i) {
  __asm__("fscale" : "+t"(m) : "u"(i));
  return m;
}
// 0 when the processor reports the angle out of range (C2); the register then keeps w.
inline int fx_fcos(double w, long double* out) {
  long double x = w;
  uint16_t sw;
  __asm__("fcos\n\tfnstsw %%ax" : "+t"(x), "=a"(sw));
  if (sw & 0x400) return 0;
  *out = x;
  return 1;
}

// Builds the exponent field directly, so e must lie in -1022..1023.
inline double pow2(int e) { return x87_from_bits64((uint64_t)(e + 1023) << 52); }

// v must be non-zero, because __builtin_clzll(0) is undefined; both callers rule zero out first.
int msb128(unsigned __int128 v) {
  uint64_t hi = (uint64_t)(v >> 64);
  if (hi) return 127 - __builtin_clzll(hi);
  return 63 - __builtin_clzll((uint64_t)v);
}

// 1 + e computed exactly from e's 64-bit significand, then rounded once to 24 significant
// bits, ties to even. |e| must be at most 1. Returns 1 when bits were dropped.
int one_plus_round24(long double e, double* out) {
  ExtParts p = ext_parts(e);
  int exp = (int)(p.sign_exp & 0x7FFF) - 16383;
  if (p.sig == 0) {
    *out = 1.0;
    return 0;
  }
  if (exp < -64) {  // far below half a unit of 1
    *out = 1.0;
    return 1;
  }
  int frac_bits = 63 - exp;  // 63..127: 1 is 2^frac_bits in this fixed point
  unsigned __int128 one = (unsigned __int128)1 << frac_bits;
  // For e = 0.5, exp is -1, frac_bits 64 and v = 1.5 * 2^64. Then top is 64, drop 41 and q
  // 12582912, which times 2^-23 gives 1.5.
  unsigned __int128 v = (p.sign_exp & 0x8000) ? one - p.sig : one + p.sig;
  if (v == 0) {
    *out = 0.0;
    return 0;
  }
  int top = msb128(v);
  int drop = top > 23 ? top - 23 : 0;
  uint64_t q = (uint64_t)(v >> drop);
  int inexact = 0;
  if (drop > 0) {
    unsigned __int128 mask = ((unsigned __int128)1 << drop) - 1;
    unsigned __int128 rem = v & mask, half = (unsigned __int128)1 << (drop - 1);
    inexact = rem != 0;
    // A carry to 2^24 needs no renormalising here, since q is scaled as a number and not packed
    // into bit fields.
    if (rem > half || (rem == half && (q & 1))) q++;
  }
  *out = (double)q * pow2(drop - frac_bits);  // q has at most 25 bits: exact
  return inexact;
}

// Overflow and underflow results of 2^t; 0 on success.
int exp2_limit(int overflow, float* out, int* status) {
  uint32_t flags = overflow ? (X87_FLAG_OVERFLOW | X87_FLAG_INEXACT) : (X87_FLAG_UNDERFLOW | X87_FLAG_INEXACT);
  // The flags go up before the result is stored, so a failure leaves *out untouched. The 1
  // returned otherwise is passed on by x87_exp2_ext as its own result.
  if (x87_raise_flags(flags) != 0) {
    *status = ZARN_EIO;
    return 0;
  }
  *out = overflow ? __builtin_inff() : 0.0f;
  return 1;
}

}  // namespace

int x87_exp2_ext(long double t, float* out, int* status) {
  if (!out || !status) return 0;
  *status = 0;
  // The cutoffs also take infinite t, which would make t - i a NaN, and keep i within
  // -32767..32767.
  if (t >= 32767.5L) return exp2_limit(1, out, status);
  if (t <= -32767.5L) return exp2_limit(0, out, status);
  long double i = fx_frndint(t);
  long double f = t - i;  // exact
  // F2XM1 gets |f|, at most 0.5, and a negative f is handled by the reciprocal. For t = 2.75, i is
  // 3 and f is -0.25: m = 1.1892, inverted 0.8409, times 8 gives 6.727.
  long double m = fx_f2xm1(f < 0 ? -f : f) + 1.0L;
  if (f < 0) m = 1.0L / m;
  long double r = i == 0 ? m : fx_fscale(m, i);
  double d = (double)r;
  // Only results outside the normal binary64 range end here. One such as 2^200 passes, and the
  // float store below turns it into infinity.
  if (d == __builtin_inf()) return exp2_limit(1, out, status);
  if (d < 0x1p-1022) return exp2_limit(0, out, status);
  *out = (float)r;  // the processor's store, to nearest
  return 1;
}

int x87_exp_f32(float x, float* out, int* status) {
  if (!out || !status) return 0;
  *status = 0;
  uint32_t b = x87_bits32(x);
  if ((b & 0x7FFFFFFFu) == 0) {
    *out = 1.0f;
    return 1;
  }
  // Infinite operands have exact results. Sent on to x87_exp2_ext they would raise overflow or
  // underflow and inexact.
  if (b == 0x7F800000u || b == 0xFF800000u) {
    *out = b == 0x7F800000u ? __builtin_inff() : 0.0f;
    return 1;
  }
  if (x87_is_nan32(x)) {
    // Only a signaling NaN raises invalid. Its quiet bit is then set and the rest kept: 0x7F800001
    // becomes 0x7FC00001.
    if (x87_is_snan32(x) && x87_raise_flags(X87_FLAG_INVALID) != 0) {
      *status = ZARN_EIO;
      return 0;
    }
    *out = x87_from_bits32(b | 0x00400000u);
    return 1;
  }
  return x87_exp2_ext(fx_mul_log2e((long double)x), out, status);
}

int x87_exp_f64(double x, float* out, int* status) {
  if (!out || !status) return 0;
  *status = 0;
  uint64_t b = x87_bits64(x);
  if ((b & X87_F64_ABS) == 0) {
    *out = 1.0f;
    return 1;
  }
  if ((b & X87_F64_ABS) == X87_F64_INF) {
    *out = (b & X87_F64_SIGN) ? 0.0f : __builtin_inff();
    return 1;
  }
  if (x87_is_nan64(x)) {
    *out = (float)x;  // the processor's conversion: quiet, sign and high payload kept
    return 1;
  }
  return x87_exp2_ext(fx_mul_log2e((long double)x), out, status);
}

int x87_ext_mul_to_single(long double a, long double b, double* out) {
  if (!out) return ZARN_EINVAL;
  ExtParts pa = ext_parts(a), pb = ext_parts(b);
  int ea = pa.sign_exp & 0x7FFF, eb = pb.sign_exp & 0x7FFF;
  // Infinities, NaNs, denormals and unnormals (integer bit clear) are all refused.
  int za = ea == 0 && pa.sig == 0, zb = eb == 0 && pb.sig == 0;
  if (ea == 0x7FFF || eb == 0x7FFF) return ZARN_ENOTSUP;
  if ((!za && !(pa.sig >> 63)) || (!zb && !(pb.sig >> 63))) return ZARN_ENOTSUP;
  // Moves the sign from bit 15 to bit 63, so a zero product keeps its sign too.
  uint64_t sign = (uint64_t)((pa.sign_exp ^ pb.sign_exp) & 0x8000) << 48;
  if (za || zb) {
    *out = x87_from_bits64(sign);
    return 0;
  }
  unsigned __int128 prod = (unsigned __int128)pa.sig * pb.sig;
  // Both significands have bit 63 set, so the product's top bit is 126 or 127 and drop is 103 or
  // 104.
  int drop = msb128(prod) - 23;
  uint64_t q = (uint64_t)(prod >> drop);
  unsigned __int128 rem = prod & (((unsigned __int128)1 << drop) - 1);
  unsigned __int128 half = (unsigned __int128)1 << (drop - 1);
  if (rem > half || (rem == half && (q & 1))) q++;
  // Rounding up can carry q to 2^24; halving it loses nothing. rem still describes the bits
  // dropped before, as the inexact test needs.
  if (q >> 24) {
    q >>= 1;
    drop++;
  }
  // For 1.0 * 1.0 the product is 2^126 and drop 103, so the exponent is 23 + 103 - 63 - 63 = 0.
  int exponent = 23 + drop + (ea - 16383 - 63) + (eb - 16383 - 63);
  if (exponent < -1022 || exponent > 1023) return ZARN_ENOTSUP;
  if (rem != 0 && x87_raise_inexact() != 0) return ZARN_EIO;
  *out = x87_from_bits64(sign | ((uint64_t)(exponent + 1023) << 52) | ((q & 0x7FFFFF) << 29));
  return 0;
}

int x87_pow10_f32(float x, float* out) {
  if (!out) return ZARN_EINVAL;
  const float kLog2Of10 = 3.321928024291992f;
  double t = x87_mul_f32_f32(kLog2Of10, x);
  long double i = fx_frndint((long double)t);
  // Written as a negated range so that a NaN is refused as well, before the cast to int.
  if (!(i >= -125.0L && i <= 125.0L)) return ZARN_ENOTSUP;
  int ie = (int)i;
  // For x = 0.5, t is about 1.661, so ie = 2 and f is about -0.339; m is about 0.7906 and the
  // result 3.162.
  double f = x87_sub_f32(x87_mul_f32_f32(kLog2Of10, x), (float)ie);
  long double e = fx_f2xm1((long double)f);
  ExtParts pe = ext_parts(e);
  int ee = pe.sign_exp & 0x7FFF;
  double m;
  // An exact zero gives 1 without inexact, unlike the tiny e further down.
  if (ee == 0 && pe.sig == 0) {
    m = 1.0;
  } else if (ee == 0x7FFF) {
    return ZARN_ENOTSUP;
  } else if (ee - 16383 < -64) {
    if (x87_raise_inexact() != 0) return ZARN_EIO;
    m = 1.0;
  } else if (ee - 16383 >= -1) {
    return ZARN_ENOTSUP;  // a magnitude of 0.5 or more
  } else if (one_plus_round24(e, &m) && x87_raise_inexact() != 0) {
    return ZARN_EIO;
  }
  *out = x87_store_f32(x87_mul(m, pow2(ie)));
  return 0;
}

int x87_millibels_to_gain(int32_t level, float* out) {
  if (!out) return ZARN_EINVAL;
  // This bound alone does not ensure a result: level 100000 gives x = 50 and t near 166, which
  // x87_pow10_f32 refuses.
  if (level < -100000 || level > 100000) return ZARN_ENOTSUP;
  float x = x87_store_f32(x87_mul_f32((double)level, 0.0005f));
  return x87_pow10_f32(x, out);
}

int x87_one_pole_from_hf_gain(int32_t level, int32_t hf_level, float ref_hz, float rate_hz,
                              float* coefficient, float* gain) {
  if (!coefficient || !gain) return ZARN_EINVAL;
  if (!(ref_hz >= 0.0f && ref_hz <= 96000.0f)) return ZARN_ENOTSUP;
  if (!(rate_hz > 0.0f && rate_hz <= 192000.0f)) return ZARN_ENOTSUP;
  // The angle in radians per sample at ref_hz.
  double w = x87_mul_f32(x87_div_f32(x87_load_f32(ref_hz), rate_hz), 6.2831855f);
  if (level <= -10000) {
    *coefficient = 0.0f;
    *gain = 0.0f;
    return 0;
  }
  if (level == 0 && hf_level == 0) {
    *coefficient = 0.0f;
    *gain = 1.0f;
    return 0;
  }
  // With equal gains h would be 1 and the final division by 1 - h would be 0 / 0.
  if (hf_level == 0) {
    *coefficient = 0.0f;
    return x87_millibels_to_gain(level, gain);
  }
  float g, h;
  int st = x87_millibels_to_gain(level, &g);
  if (st) return st;
  int64_t twice = 2 * (int64_t)hf_level;  // out of the level range either way when it overflows
  if (twice < INT32_MIN || twice > INT32_MAX) return ZARN_ENOTSUP;
  // Doubling the level squares the gain: -600 becomes -1200, so h is about 0.251, the square of
  // 0.501.
  st = x87_millibels_to_gain((int32_t)twice, &h);
  if (st) return st;

  long double c;
  if (!fx_fcos(w, &c)) return ZARN_ENOTSUP;
  double ch, cc, one_minus_c;
  st = x87_ext_mul_to_single(c, (long double)h, &ch);
  if (st) return st;
  st = x87_ext_mul_to_single(c, c, &cc);
  if (st) return st;
  // Subtracting from the extended cosine rounds once; |c| <= 1 meets the helper's precondition.
  if (one_plus_round24(-c, &one_minus_c) && x87_raise_inexact() != 0) return ZARN_EIO;

  // Setting the squared response ratio to h gives (1-h)k^2 - 2(1-hc)k + (1-h) = 0 for the
  // coefficient k. Here a is 1 - hc, and b - d is 2h(1-c) - h^2(1-c^2), the expanded form of a^2 -
  // (1-h)^2.
  double a = x87_subr_f32(ch, 1.0f);
  double b = x87_mul_f32(one_minus_c, h);
  b = x87_add(b, b);
  double d = x87_mul_f32(x87_mul_f32(x87_subr_f32(cc, 1.0f), h), h);
  // The two roots multiply to 1, so for h below 1 subtracting the square root picks the smaller
  // one, which keeps the feedback from growing.
  double coef = x87_div(x87_sub(a, x87_sqrt(x87_sub(b, d))), x87_sub_f32_f32(1.0f, h));
  // A high-frequency gain above the plain one has no such low-pass: the root's operand is
  // negative. A NaN coefficient would poison the filter for good, so it is refused.
  if (x87_is_nan64(coef)) return ZARN_ENOTSUP;
  float coef_f = x87_store_f32(coef);
  // Uses coef before its store to float. The factor 1 - coef cancels the feedback's gain at 0 Hz,
  // leaving g.
  float gain_f = x87_store_f32(x87_mul_f32(x87_subr_f32(coef, 1.0f), g));
  *coefficient = coef_f;
  *gain = gain_f;
  return 0;
}
