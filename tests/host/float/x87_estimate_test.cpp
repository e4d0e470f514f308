#include <gtest/gtest.h>
#include <math.h>

#include "host/float/x87_estimate.h"

namespace {

uint32_t bits(float v) { return x87_bits32(v); }

const double kPi = 3.14159265358979323846;

TEST(X87Estimate, EstimatesKeepTwelveSignificantBits) {
  // 1/3 = 0.0101010101..b: twelve bits round up at the thirteenth.
  EXPECT_EQ(x87_rcp_estimate_f32(3.0f), 0x1.556p-2f);
  EXPECT_EQ(x87_rcp_estimate_f32(4.0f), 0.25f);
  EXPECT_EQ(x87_rsqrt_estimate_f32(4.0f), 0.5f);
  EXPECT_EQ(x87_rsqrt_estimate_f32(2.0f), 0x1.6ap-1f);  // 0.70710678 = 0x1.6a09e6p-1
  for (float x : {0.37f, 1.0f, 7.5f, 1e-20f, 3e30f}) {
    float e = x87_rsqrt_estimate_f32(x);
    EXPECT_EQ(bits(e) & 0xFFFu, 0u) << x;
    EXPECT_LE(fabs((double)e * sqrt((double)x) - 1.0), 0x1p-12) << x;
  }
}

TEST(X87Estimate, SpecialOperands) {
  EXPECT_EQ(bits(x87_rsqrt_estimate_f32(0.0f)), 0x7F800000u);
  EXPECT_EQ(bits(x87_rsqrt_estimate_f32(-0.0f)), 0xFF800000u);
  EXPECT_TRUE(x87_is_nan32(x87_rsqrt_estimate_f32(-1.0f)));
  EXPECT_EQ(x87_rsqrt_estimate_f32(INFINITY), 0.0f);
  EXPECT_EQ(bits(x87_rcp_estimate_f32(-0.0f)), 0xFF800000u);
  EXPECT_EQ(bits(x87_rcp_estimate_f32(-INFINITY)), 0x80000000u);
  EXPECT_EQ(x87_rcp_estimate_f32(1e-40f), INFINITY);  // beyond the float range
  EXPECT_EQ(x87_rcp_estimate_f32(3e38f), 0.0f);       // below the normal range
  EXPECT_TRUE(x87_is_nan32(x87_rcp_estimate_f32(NAN)));
  // Zero refines to NaN: 0 times infinity.
  EXPECT_TRUE(x87_is_nan32(x87_rsqrt_refined_f32(0.0f)));
}

TEST(X87Estimate, OneNewtonStepNearlyDoublesTheBits) {
  // Exact operands stay exact.
  EXPECT_EQ(x87_rsqrt_refined_f32(4.0f), 0.5f);
  EXPECT_EQ(x87_rcp_refined_f32(4.0f), 0.25f);
  for (float x : {0.37f, 2.0f, 3.0f, 7.5f, 12345.0f}) {
    EXPECT_NEAR((double)x87_rsqrt_refined_f32(x) * sqrt((double)x), 1.0, 1e-6) << x;
    EXPECT_NEAR((double)x87_rcp_refined_f32(x) * x, 1.0, 1e-6) << x;
  }
}

// The inline root path must give the general path's bits across the normal range, at the
// range's edges and on both sides of them.
TEST(X87Estimate, InlineRootMatchesTheGeneralPath) {
  for (uint32_t b = 0x00700000u; b < 0x7F900000u; b += 0x00012345u) {
    const float x = x87_from_bits32(b);
    const uint32_t got = bits(x87_rsqrt_refined_f32(x)), want = bits(x87_rsqrt_refined_f32_slow(x));
    ASSERT_EQ(got, want) << std::hex << b;
  }
  for (uint32_t b : {0x00800000u, 0x007FFFFFu, 0x7F7FFFFFu, 0x7F800000u, 0x80800000u, 0xBF800000u}) {
    const float x = x87_from_bits32(b);
    EXPECT_EQ(bits(x87_rsqrt_refined_f32(x)), bits(x87_rsqrt_refined_f32_slow(x))) << std::hex << b;
  }
}

TEST(X87Estimate, ArcTangentOfQuadrants) {
  EXPECT_EQ(x87_atan2_f32(0.0f, 1.0f), 0.0f);
  EXPECT_EQ(x87_atan2_f32(1.0f, 0.0f), (float)(kPi / 2));
  EXPECT_EQ(x87_atan2_f32(0.0f, -1.0f), (float)kPi);
  EXPECT_EQ(x87_atan2_f32(-1.0f, -1.0f), (float)(-3 * kPi / 4));
}

}  // namespace
