// parse_decimal_f32 against a model of the same steps in exact big-integer arithmetic:
// the powers of ten and their reciprocals derived here (not taken from the table), each
// product rounded to 80 bits, and the final rounding to single precision.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_decimal.h"
#include "host/float/x87.h"
#include "tests/support/split_mix.h"

namespace {

typedef unsigned __int128 u128;

// Little-endian 32-bit limbs.
struct Big {
  std::vector<uint32_t> w;
  static Big of(u128 v) {
    Big b;
    while (v) {
      b.w.push_back((uint32_t)v);
      v >>= 32;
    }
    return b;
  }
  int bits() const {
    for (size_t i = w.size(); i-- > 0;) {
      if (w[i]) return (int)(i * 32) + 32 - __builtin_clz(w[i]);
    }
    return 0;
  }
  bool bit(int i) const { return (size_t)(i / 32) < w.size() && ((w[i / 32] >> (i % 32)) & 1); }
  bool any_below(int n) const {
    for (int i = 0; i < n; ++i) {
      if (bit(i)) return true;
    }
    return false;
  }
  u128 shifted_down(int n) const {  // the value >> n, which must fit
    u128 v = 0;
    for (int i = bits() - 1; i >= n; --i) v = (v << 1) | (u128)bit(i);
    return v;
  }
};

Big mul(const Big& a, const Big& b) {
  Big r;
  r.w.assign(a.w.size() + b.w.size() + 1, 0);
  for (size_t i = 0; i < a.w.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.w.size(); ++j) {
      uint64_t t = (uint64_t)a.w[i] * b.w[j] + r.w[i + j] + carry;
      r.w[i + j] = (uint32_t)t;
      carry = t >> 32;
    }
    for (size_t k = i + b.w.size(); carry; ++k) {
      uint64_t t = (uint64_t)r.w[k] + carry;
      r.w[k] = (uint32_t)t;
      carry = t >> 32;
    }
  }
  return r;
}

// value = sig * 2^exp2 with an 80-bit sig (0 for zero); inf marks overflow.
struct Model80 {
  u128 sig;
  int exp2;
  bool inf;
};

// Rounds m * 2^e2 to 80 significant bits, nearest even.
Model80 round80(const Big& m, int e2) {
  int n = m.bits();
  if (n == 0) return {0, 0, false};
  if (n <= 80) return {m.shifted_down(0) << (80 - n), e2 - (80 - n), false};
  int drop = n - 80;
  u128 kept = m.shifted_down(drop);
  bool half = m.bit(drop - 1), rest = m.any_below(drop - 1);
  if (half && (rest || (kept & 1))) ++kept;
  if (kept >> 80) {
    kept >>= 1;
    ++drop;
  }
  return {kept, e2 + drop, false};
}

// The 80-bit range: value = sig / 2^79 * 2^(E - 16383) with E in 1..32766.
Model80 range(Model80 v) {
  if (v.inf || v.sig == 0) return v;
  int biased = v.exp2 + 79 + 16383;
  if (biased >= 0x7FFF) return {0, 0, true};
  if (biased <= 0) return {0, 0, false};
  return v;
}

Big pow10_big(int p) {
  Big r = Big::of(1);
  for (int i = 0; i < p; ++i) r = mul(r, Big::of(10));
  return r;
}

// 10^-p rounded to 80 bits by long division of a power of two.
Model80 reciprocal(int p) {
  Big d = pow10_big(p);
  int shift = d.bits() + 90;
  // q = floor(2^shift / d), bit by bit.
  std::vector<uint32_t> rem(d.w.size() + 1, 0);
  u128 q = 0;
  auto ge = [&](const std::vector<uint32_t>& r) {
    for (size_t i = r.size(); i-- > 0;) {
      uint32_t dv = i < d.w.size() ? d.w[i] : 0;
      if (r[i] != dv) return r[i] > dv;
    }
    return true;
  };
  // rem starts at 2^(bits(d) - 1), below d, after the quotient's leading zeros.
  int first = d.bits() - 1;
  rem.assign(d.w.size() + 1, 0);
  rem[first / 32] = 1u << (first % 32);
  for (int i = first + 1; i <= shift; ++i) {
    uint32_t carry = 0;
    for (uint32_t& x : rem) {  // rem *= 2
      uint32_t next = x >> 31;
      x = (x << 1) | carry;
      carry = next;
    }
    bool one = ge(rem);
    if (one) {
      int64_t borrow = 0;
      for (size_t k = 0; k < rem.size(); ++k) {
        int64_t t = (int64_t)rem[k] - (k < d.w.size() ? d.w[k] : 0) - borrow;
        borrow = t < 0;
        rem[k] = (uint32_t)(t + (borrow << 32));
      }
    }
    q = (q << 1) | (u128)one;
  }
  bool exact = true;
  for (uint32_t x : rem) exact = exact && x == 0;
  // value = (q + frac) * 2^-shift with q of about 90 bits; the remainder is sticky.
  Big qb = Big::of((q << 1) | (u128)(!exact));
  return round80(qb, -shift - 1);
}

Model80 factor(int d, int k, bool negative) {
  static Model80 cache[2][5][8];
  static bool done[2][5][8];
  Model80& f = cache[negative][k][d];
  if (!done[negative][k][d]) {
    int p = d << (3 * k);
    f = negative ? reciprocal(p) : round80(pow10_big(p), 0);
    done[negative][k][d] = true;
  }
  return f;
}

uint32_t model_f32(Model80 v, bool negative) {
  uint32_t sign = negative ? 0x80000000u : 0;
  if (v.inf) return sign | 0x7F800000u;
  if (v.sig == 0) return sign;
  int msb = v.exp2 + 79;  // value in [2^msb, 2^(msb+1))
  int q = msb - 23 < -149 ? -149 : msb - 23;
  int drop = q - v.exp2;  // at least 56
  if (drop > 81) return sign;
  u128 kept = v.sig >> drop;
  u128 dropped = v.sig & (((u128)1 << drop) - 1), half = (u128)1 << (drop - 1);
  if (dropped > half || (dropped == half && (kept & 1))) ++kept;
  float f = ldexpf((float)(uint64_t)kept, q);
  return sign | x87_bits32(f);
}

// The model over digits (no sign, no leading zeros needed) with a decimal point after
// `point` digits and a decimal exponent.
uint32_t model(const std::string& digits, size_t point, int64_t exp10, bool negative) {
  std::string sig;
  int64_t e = exp10;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i >= point) --e;
    if (sig.empty() && digits[i] == '0') continue;
    if (sig.size() < 25) {
      sig += digits[i];
    } else {
      ++e;
    }
  }
  if (sig.empty()) return negative ? 0x80000000u : 0;
  u128 n = 0;
  size_t used = sig.size() < 25 ? sig.size() : 24;
  for (size_t i = 0; i < used; ++i) n = n * 10 + (u128)(sig[i] - '0');
  if (sig.size() == 25) {
    ++e;
    if (sig[24] >= '5') ++n;
  }
  if (e > 5200) return (negative ? 0x80000000u : 0) | 0x7F800000u;
  if (e < -5200) return negative ? 0x80000000u : 0;
  Model80 v = round80(Big::of(n), 0);
  uint64_t m = (uint64_t)(e < 0 ? -e : e);
  for (int k = 0; k < 5 && m; ++k, m >>= 3) {
    int d = (int)(m & 7);
    if (!d) continue;
    Model80 f = factor(d, k, e < 0);
    v = range(round80(mul(Big::of(v.sig), Big::of(f.sig)), v.exp2 + f.exp2));
    if (v.inf || v.sig == 0) break;
  }
  return model_f32(v, negative);
}

// Scaling 1 by each single factor gives the factor itself: every tabulated power of ten
// and reciprocal equals the one derived here.
TEST(InputMapDecimal, PowersOfTenAreTheRoundedValues) {
  const Ext80 one = ext80_from_integer(1);
  for (int negative = 0; negative < 2; ++negative) {
    for (int k = 0; k < 5; ++k) {
      for (int d = 1; d <= (k == 4 ? 1 : 7); ++d) {
        int p = d << (3 * k);
        Ext80 got = ext80_scale_pow10(one, negative ? -p : p);
        Model80 want = factor(d, k, negative != 0);
        u128 sig = ((u128)got.high << 16) | got.low;
        EXPECT_TRUE(sig == want.sig) << (negative ? "-" : "") << p;
        EXPECT_EQ((int)(got.sign_exp & 0x7FFF) - 16383 - 79, want.exp2) << (negative ? "-" : "") << p;
      }
    }
  }
}

// Products round to nearest even at 80 bits and leave the range as infinity or zero.
TEST(InputMapDecimal, ExtendedProductsRoundToEven) {
  const u128 top = (u128)1 << 79;
  struct Case {
    u128 a, b, sig;
  };
  const Case cases[] = {
      {top + 3, 3, 3 * (top >> 1) + 4},  // a tie: stays even
      {top + 1, 3, 3 * (top >> 1) + 2},  // a tie: up to even
      {top + 5, 3, 3 * (top >> 1) + 8},  // a tie: up to even
      {top + 3, 5, 5 * (top >> 2) + 4},  // above the tie (0.75): up
  };
  for (const Case& c : cases) {
    Ext80 r = ext80_mul(ext80_from_integer(c.a), ext80_from_integer(c.b));
    EXPECT_TRUE((((u128)r.high << 16) | r.low) == c.sig) << (uint64_t)(c.a - top) << " * " << (uint64_t)c.b;
  }
  Ext80 big = ext80_scale_pow10(ext80_from_integer(1), 4096);
  EXPECT_EQ(ext80_mul(big, big).sign_exp & 0x7FFF, 0x7FFF);
  Ext80 small = ext80_scale_pow10(ext80_from_integer(1), -4096);
  EXPECT_TRUE(ext80_is_zero(ext80_mul(small, small)));
}

TEST(InputMapDecimal, AgreesWithTheModelOverAFuzzedCorpus) {
  SplitMix64 rng{8101};
  const int64_t exps[] = {0, 1, -1, 38, -38, -45, -46, 39, 300, -300, 4931, -4950, 5000, -5000, 5200, -5200};
  for (int i = 0; i < 2000; ++i) {
    size_t length = 1 + rng.below(40);
    std::string digits;
    for (size_t k = 0; k < length; ++k) digits += (char)('0' + rng.below(10));
    if (rng.below(4) == 0) digits = std::string(rng.below(6), '0') + digits;
    size_t point = rng.below((uint32_t)digits.size() + 1);
    int64_t e = rng.below(3) == 0 ? exps[rng.below(16)] + (int64_t)rng.below(9) - 4 : (int64_t)rng.below(120) - 70;
    bool negative = rng.below(2) == 1;
    std::string text = negative ? "-" : "";
    text += digits.substr(0, point);
    text += '.';
    text += digits.substr(point);
    text += 'e';
    text += std::to_string(e);
    float got = 0;
    ASSERT_TRUE(parse_decimal_f32(text.c_str(), &got)) << text;
    ASSERT_EQ(x87_bits32(got), model(digits, point, e, negative)) << text;
  }
}

// Where the decimal rounding at the 24th digit and the 80-bit steps round twice, the
// result differs from the correctly rounded one.
TEST(InputMapDecimal, DoubleRoundingDiffersFromStrtofWhereListed) {
  struct Case {
    const char* text;
    uint32_t ours, correct;
  };
  const Case cases[] = {
      // The exact halfway point between 1 and the next float: 25 digits, the 25th a 5,
      // raise the 24th above the tie.
      {"1.000000059604644775390625", 0x3F800001u, 0x3F800000u},
      {"1.000000298023223876953125", 0x3F800003u, 0x3F800002u},
  };
  for (const Case& c : cases) {
    float ours = 0;
    ASSERT_TRUE(parse_decimal_f32(c.text, &ours));
    EXPECT_EQ(x87_bits32(ours), c.ours) << c.text;
    EXPECT_EQ(x87_bits32(strtof(c.text, nullptr)), c.correct) << c.text;
  }
}

}  // namespace
