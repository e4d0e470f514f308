// Exponentials and audio level conversions: values, range limits, and that failures write
// nothing.
#include <math.h>

#include "host/common/status.h"
#include "host/float/x87_exp.h"
#include "tests/host/float/x87_table_support.h"

namespace {

const float kUntouched = -12345.0f;

struct ExpCase {
  float x;
  uint32_t want;
};

TEST(X87Exp, ExpOfFloats) {
  ASSERT_EQ(x87_environment_init(), 1);
  const ExpCase cases[] = {
      {0.0f, b32(1.0f)},          {-0.0f, b32(1.0f)},
      {-__builtin_inff(), 0u},    {__builtin_inff(), 0x7F800000u},
      {1.0f, b32(2.7182817f)},    {-1.0f, b32((float)exp(-1.0))},
      {88.8f, 0x7F800000u},       {-104.0f, 0u},  // through the processor's store
      // A float denormal, 27 * 2^-149. Not (float)exp(-100.0): unless the compiler folds it,
      // that converts at run time under the set-up's flush-to-zero and gives 0.
      {-100.0f, 0x1Bu},
      {f32(0xFFC01234u), 0xFFC01234u},
  };
  for (const ExpCase& c : cases) {
    float out = kUntouched;
    int status = -1;
    EXPECT_EQ(x87_exp_f32(c.x, &out, &status), 1) << c.x;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b32(out), c.want) << c.x;
  }
  float out = kUntouched;
  int status = -1;
  x87_test_clear_flags();
  EXPECT_EQ(x87_exp_f32(f32(0x7F800123u), &out, &status), 1);
  EXPECT_EQ(b32(out), 0x7FC00123u);
  EXPECT_EQ(x87_read_status_word() & X87_FLAG_INVALID, X87_FLAG_INVALID);

  EXPECT_EQ(x87_exp_f64(1.0, &out, &status), 1);
  EXPECT_EQ(out, 2.7182817f);
  EXPECT_EQ(x87_exp_f64(f64(0x7FF0000000000001ull), &out, &status), 1);
  EXPECT_EQ(b32(out), 0x7FC00000u);

  // A missing pointer: 0 and nothing written.
  out = kUntouched;
  status = -1;
  EXPECT_EQ(x87_exp_f32(1.0f, nullptr, &status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(x87_exp_f32(1.0f, &out, nullptr), 0);
  EXPECT_EQ(out, kUntouched);
}

TEST(X87Exp, Exp2Limits) {
  ASSERT_EQ(x87_environment_init(), 1);
  struct {
    long double t;
    uint32_t want, flag;
  } cases[] = {
      {40000.0L, 0x7F800000u, X87_FLAG_OVERFLOW},
      {-40000.0L, 0u, X87_FLAG_UNDERFLOW},
      {-2000.0L, 0u, X87_FLAG_UNDERFLOW},  // caught by the binary64 classification
      {2000.0L, 0x7F800000u, X87_FLAG_OVERFLOW},
      {-0.5L, b32((float)sqrt(0.5)), 0},
      {10.0L, b32(1024.0f), 0},
  };
  for (const auto& c : cases) {
    float out = kUntouched;
    int status = -1;
    x87_test_clear_flags();
    EXPECT_EQ(x87_exp2_ext(c.t, &out, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b32(out), c.want) << (double)c.t;
    if (c.flag) {
      EXPECT_EQ(x87_read_status_word() & c.flag, c.flag) << (double)c.t;
      EXPECT_EQ(x87_read_mxcsr() & c.flag, c.flag) << (double)c.t;
    }
  }
}

TEST(X87Exp, PowersOfTen) {
  ASSERT_EQ(x87_environment_init(), 1);
  float out = kUntouched;
  EXPECT_EQ(x87_pow10_f32(2.0f, &out), 0);
  EXPECT_EQ(b32(out), b32(99.99999237060547f));
  EXPECT_EQ(x87_pow10_f32(1.0f, &out), 0);
  EXPECT_EQ(b32(out), b32(9.999999046325684f));
  EXPECT_EQ(x87_pow10_f32(0.0f, &out), 0);
  EXPECT_EQ(out, 1.0f);
  out = kUntouched;
  EXPECT_EQ(x87_pow10_f32(38.0f, &out), ZARN_ENOTSUP);  // exponent 126
  EXPECT_EQ(x87_pow10_f32(f32(0x7FC00000u), &out), ZARN_ENOTSUP);
  EXPECT_EQ(x87_pow10_f32(__builtin_inff(), &out), ZARN_ENOTSUP);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(x87_pow10_f32(1.0f, nullptr), ZARN_EINVAL);
}

TEST(X87Exp, MillibelsToGain) {
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(0.0005f, 0.0005000000237487257f);
  float out = kUntouched;
  EXPECT_EQ(x87_millibels_to_gain(0, &out), 0);
  EXPECT_EQ(out, 1.0f);
  EXPECT_EQ(x87_millibels_to_gain(-2000, &out), 0);
  EXPECT_EQ(b32(out), b32(0.10000000149011612f));
  EXPECT_EQ(x87_millibels_to_gain(75558, &out), 0);
  EXPECT_NEAR(log10(out) * 2000.0, 75558.0, 2.0);
  EXPECT_EQ(x87_millibels_to_gain(-75558, &out), 0);
  EXPECT_GT(out, 0.0f);

  // Past +-75558 the rounded exponent leaves -125..125; past +-100000 the level itself.
  const int32_t refused[] = {75559, -75559, 100000, -100000, 100001, -100001, INT32_MIN, INT32_MAX};
  for (int32_t level : refused) {
    out = kUntouched;
    EXPECT_EQ(x87_millibels_to_gain(level, &out), ZARN_ENOTSUP) << level;
    EXPECT_EQ(out, kUntouched) << level;
  }
  EXPECT_EQ(x87_millibels_to_gain(0, nullptr), ZARN_EINVAL);
}

TEST(X87Exp, OnePoleCoefficients) {
  ASSERT_EQ(x87_environment_init(), 1);
  float coef = kUntouched, gain = kUntouched, plain = 0;
  ASSERT_EQ(x87_millibels_to_gain(-600, &plain), 0);
  EXPECT_EQ(x87_one_pole_from_hf_gain(-600, 0, 5000.0f, 48000.0f, &coef, &gain), 0);
  EXPECT_EQ(b32(coef), 0u);
  EXPECT_EQ(gain, plain);
  EXPECT_EQ(x87_one_pole_from_hf_gain(-10000, -300, 1e9f, 48000.0f, &coef, &gain), ZARN_ENOTSUP);
  EXPECT_EQ(x87_one_pole_from_hf_gain(-10000, -300, 5000.0f, 48000.0f, &coef, &gain), 0);
  EXPECT_EQ(coef, 0.0f);
  EXPECT_EQ(gain, 0.0f);
  EXPECT_EQ(x87_one_pole_from_hf_gain(0, 0, 5000.0f, 48000.0f, &coef, &gain), 0);
  EXPECT_EQ(coef, 0.0f);
  EXPECT_EQ(gain, 1.0f);

  // The closed form: c = (1 - H cos w - sqrt(2H(1 - cos w) - H^2 (1 - cos^2 w))) / (1 - H).
  EXPECT_EQ(x87_one_pole_from_hf_gain(-300, -600, 5000.0f, 48000.0f, &coef, &gain), 0);
  double w = 5000.0 / 48000.0 * 6.283185307179586, cw = cos(w), h = pow(10.0, -1200.0 / 2000.0);
  double want = (1 - h * cw - sqrt(2 * h * (1 - cw) - h * h * (1 - cw * cw))) / (1 - h);
  EXPECT_NEAR(coef, want, 1e-5);
  EXPECT_NEAR(gain, (1 - want) * pow(10.0, -300.0 / 2000.0), 1e-5);
  EXPECT_GT(coef, 0.0f);
  EXPECT_LT(coef, 1.0f);

  // A high-frequency gain above the plain gain: the root of a negative number. Refused,
  // nothing written.
  const int32_t kAbove[][2] = {{-300, 600}, {0, 300}, {-5000, 2500}};
  for (const auto& lv : kAbove) {
    coef = gain = kUntouched;
    EXPECT_EQ(x87_one_pole_from_hf_gain(lv[0], lv[1], 5000.0f, 48000.0f, &coef, &gain), ZARN_ENOTSUP) << lv[1];
    EXPECT_EQ(coef, kUntouched);
    EXPECT_EQ(gain, kUntouched);
  }

  struct {
    float ref, rate;
  } bad[] = {{96000.5f, 48000.0f}, {-1.0f, 48000.0f}, {5000.0f, 0.0f}, {5000.0f, 192000.5f},
             {f32(0x7FC00000u), 48000.0f}, {5000.0f, f32(0x7FC00000u)}};
  for (const auto& b : bad) {
    coef = gain = kUntouched;
    EXPECT_EQ(x87_one_pole_from_hf_gain(-300, -600, b.ref, b.rate, &coef, &gain), ZARN_ENOTSUP);
    EXPECT_EQ(coef, kUntouched);
    EXPECT_EQ(gain, kUntouched);
  }
  // A level out of range after the coefficient 0 was written for a plain gain.
  EXPECT_EQ(x87_one_pole_from_hf_gain(90000, 0, 5000.0f, 48000.0f, &coef, &gain), ZARN_ENOTSUP);
  EXPECT_EQ(coef, 0.0f);
  EXPECT_EQ(gain, kUntouched);
  coef = gain = kUntouched;
  EXPECT_EQ(x87_one_pole_from_hf_gain(-300, INT32_MIN, 5000.0f, 48000.0f, &coef, &gain), ZARN_ENOTSUP);
  EXPECT_EQ(gain, kUntouched);
  EXPECT_EQ(x87_one_pole_from_hf_gain(-300, -600, 5000.0f, 48000.0f, nullptr, &gain), ZARN_EINVAL);
  EXPECT_EQ(x87_one_pole_from_hf_gain(-300, -600, 5000.0f, 48000.0f, &coef, nullptr), ZARN_EINVAL);
}

// The one-pole steps on the processor's x87 unit: the cosine at 64-bit precision, every
// later step at 24-bit precision, where each product of the extended cosine is rounded once
// as the member's own exact products are.
void one_pole_reference(float g, float h, float ref, float rate, float* coef, float* gain) {
  const uint16_t cw24 = 0x007F, cw64 = 0x037F;
  const float one = 1.0f, two_pi = 6.2831855f;
  long double w, c;
  __asm__ volatile("fldcw %[c24]\n\tflds %[ref]\n\tfdivs %[rate]\n\tfmuls %[tp]\n\tfstpt %[w]\n\t"
                   "fldcw %[c64]\n\tfldt %[w]\n\tfcos\n\tfstpt %[c]"
                   : [w] "=m"(w), [c] "=m"(c)
                   : [ref] "m"(ref), [rate] "m"(rate), [tp] "m"(two_pi), [c24] "m"(cw24), [c64] "m"(cw64)
                   : "st");
  __asm__ volatile(
      "fldcw %[c24]\n\t"
      "fldt %[c]\n\tfmuls %[h]\n\tfsubrs %[one]\n\t"                         // A = 1 - c H
      "fld1\n\tfldt %[c]\n\tfsubrp\n\tfmuls %[h]\n\tfadd %%st(0), %%st\n\t"   // B = 2 (1 - c) H
      "fldt %[c]\n\tfmul %%st(0), %%st\n\tfsubrs %[one]\n\tfmuls %[h]\n\tfmuls %[h]\n\t"  // D
      "fsubrp\n\tfsqrt\n\tfsubrp\n\t"                                           // A - sqrt(B - D)
      "flds %[one]\n\tfsubs %[h]\n\tfdivrp\n\t"                                 // / (1 - H)
      "fsts %[coef]\n\tfsubrs %[one]\n\tfmuls %[g]\n\tfstps %[gain]\n\t"
      "fldcw %[c64]"
      : [coef] "=m"(*coef), [gain] "=m"(*gain)
      : [c] "m"(c), [h] "m"(h), [g] "m"(g), [one] "m"(one), [c24] "m"(cw24), [c64] "m"(cw64)
      : "st", "st(1)", "st(2)", "st(3)");
}

TEST(X87Exp, OnePoleBitsMatchTheProcessor) {
  ASSERT_EQ(x87_environment_init(), 1);
  const struct {
    int32_t level, hf;
    float ref, rate;
  } cases[] = {{-300, -600, 5000.0f, 48000.0f}, {0, -1, 15000.0f, 44100.0f}, {-1234, -4321, 700.5f, 48000.0f},
               {-9999, -9000, 95999.0f, 192000.0f}, {2000, -50, 1.0f, 8000.0f}, {-40, -2500, 12345.6f, 96000.0f}};
  for (const auto& k : cases) {
    float g = 0, h = 0, coef = kUntouched, gain = kUntouched, want_coef = 0, want_gain = 0;
    ASSERT_EQ(x87_millibels_to_gain(k.level, &g), 0);
    ASSERT_EQ(x87_millibels_to_gain(2 * k.hf, &h), 0);
    ASSERT_EQ(x87_one_pole_from_hf_gain(k.level, k.hf, k.ref, k.rate, &coef, &gain), 0) << k.hf;
    one_pole_reference(g, h, k.ref, k.rate, &want_coef, &want_gain);
    EXPECT_EQ(b32(coef), b32(want_coef)) << k.level << " " << k.hf;
    EXPECT_EQ(b32(gain), b32(want_gain)) << k.level << " " << k.hf;
  }
  x87_environment_init();
}

TEST(X87Exp, ExtendedProductRoundedOnce) {
  ASSERT_EQ(x87_environment_init(), 1);
  double out = -1;
  EXPECT_EQ(x87_ext_mul_to_single(3.0L, 5.0L, &out), 0);
  EXPECT_EQ(out, 15.0);
  x87_test_clear_flags();
  EXPECT_EQ(x87_ext_mul_to_single(1.0L + 0x1p-12L, 1.0L + 0x1p-12L, &out), 0);  // a tie
  EXPECT_EQ(out, 1.0 + 0x1p-11);
  EXPECT_EQ(x87_read_status_word() & X87_FLAG_INEXACT, X87_FLAG_INEXACT);
  // One rounding of the exact product, not two: (1 + 2^-24 + 2^-60) * 1 rounds up.
  EXPECT_EQ(x87_ext_mul_to_single(1.0L + 0x1p-24L + 0x1p-60L, 1.0L, &out), 0);
  EXPECT_EQ(out, 1.0 + 0x1p-23);
  EXPECT_EQ(x87_ext_mul_to_single(0.0L, -2.0L, &out), 0);
  EXPECT_EQ(b64(out), X87_F64_SIGN);
  EXPECT_EQ(x87_ext_mul_to_single(-0x1.fffffep0L, 0x1.fffffep0L, &out), 0);
  EXPECT_EQ(out, x87_mul(-0x1.fffffep0, 0x1.fffffep0));

  out = -1;
  const long double refused[][2] = {{__builtin_infl(), 1.0L}, {1.0L, __builtin_nanl("")},
                                    {0x1p-16400L, 1.0L}, {0x1p1000L, 0x1p100L}, {0x1p-1000L, 0x1p-100L}};
  for (const auto& r : refused) EXPECT_EQ(x87_ext_mul_to_single(r[0], r[1], &out), ZARN_ENOTSUP);
  EXPECT_EQ(out, -1.0);
  EXPECT_EQ(x87_ext_mul_to_single(1.0L, 1.0L, nullptr), ZARN_EINVAL);
}

}  // namespace
