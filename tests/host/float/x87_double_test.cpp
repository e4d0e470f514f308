#include "host/float/x87_double.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace {

uint64_t bits(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

// Distance in units of the last place between two finite doubles of one sign.
uint64_t ulps(double a, double b) { return bits(a) > bits(b) ? bits(a) - bits(b) : bits(b) - bits(a); }

TEST(X87Double, AcosSinCosAtExactPointsAndCloseToTheLibraryElsewhere) {
  EXPECT_EQ(bits(x87_acos_f64(1.0)), bits(0.0));
  EXPECT_EQ(x87_acos_f64(0.0), M_PI_2);
  EXPECT_EQ(x87_acos_f64(-1.0), M_PI);
  EXPECT_TRUE(isnan(x87_acos_f64(1.5)));
  EXPECT_EQ(bits(x87_sin_f64(-0.0)), bits(-0.0));
  EXPECT_EQ(x87_cos_f64(0.0), 1.0);
  EXPECT_EQ(x87_sin_f64(0x1p63), 0x1p63);  // out of range: the angle itself
  for (int i = -1000; i <= 1000; ++i) {
    double d = i / 1000.0 * 0.999;  // away from 1, where the root of a tiny 1 - d x d loses bits
    EXPECT_LE(ulps(x87_acos_f64(d), acos(d)), 2u) << d;
    double a = i / 1000.0 * 3.14159;
    EXPECT_NEAR(x87_sin_f64(a), sin(a), 1e-15) << a;
    EXPECT_NEAR(x87_cos_f64(a), cos(a), 1e-15) << a;
  }
}

TEST(X87Double, SqrtIsCorrectlyRounded) {
  EXPECT_EQ(x87_sqrt_f64(2.25), 1.5);
  EXPECT_EQ(bits(x87_sqrt_f64(-0.0)), bits(-0.0));
  EXPECT_TRUE(isnan(x87_sqrt_f64(-1.0)));
  for (double v : {2.0, 3.0, 1e-300, 0.1, 12345.678})
    EXPECT_EQ(bits(x87_sqrt_f64(v)), bits(sqrt(v))) << v;
}

}  // namespace
