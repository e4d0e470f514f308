// Fixed expressions, vectors, matrices, trigonometry and shaped curves: rounding points,
// orders of operation and NaN steps, bit for bit.
#include <float.h>
#include <math.h>

#include "host/float/x87_expr.h"
#include "tests/host/float/x87_table_support.h"

namespace {

// Flag names for the last two columns of a row. The first must equal the x87 status flags exactly;
// the second lists flags that only MXCSR may hold besides.
const uint32_t PE = X87_FLAG_INEXACT, IE = X87_FLAG_INVALID, OE = X87_FLAG_OVERFLOW;

// Inputs sit where a different rounding point would change the bits. For mul_add, (1 + 2^-12)^2 is
// 1 + 2^-11 + 2^-24; the last term is half a unit and ties away, so the sum is 0, where a fused
// form would leave 2^-24. In the overflow row of powi, 2^20 is squared to 2^40, 2^80 and then
// 2^160, which no float holds; that square is never used, so the result is 1 but OE and PE stay.
// range_fade gives (5000 - b) / 1250 between its limits: 4375 gives 0.5.
const X87Row kExprRows[] = {
    {"mul_add rounds the product first (no fusing)",
     RUN(b32(x87_expr_mul_add(1.0f + 0x1p-12f, 1.0f + 0x1p-12f, -(1.0f + 0x1p-11f)))), b32(0.0f), PE, 0},
    {"sub_product: the product's NaN beats a signalling a",
     RUN(b32(x87_expr_sub_product(f32(0x7F800001u), 2.0f, f32(0x7FC12340u)))), 0x7FC12340u, 0, IE},
    {"neg of a signalling NaN comes back quiet", RUN(b32(x87_expr_neg(f32(0x7F800001u)))), 0xFFC00001u, 0, IE},
    {"neg of +0", RUN(b32(x87_expr_neg(0.0f))), 0x80000000u, 0, 0},
    {"add3 rounds after each step", RUN(b32(x87_expr_add3(16777216.0f, 1.0f, 1.0f))), b32(16777216.0f), PE, 0},
    {"sum_div", RUN(b32(x87_expr_sum_div(1.0f, 2.0f, 3.0f))), b32(1.0f), 0, 0},
    {"mul_mul overflows only at the store", RUN(b32(x87_expr_mul_mul(FLT_MAX, 4.0f, 0.25f))), b32(FLT_MAX), 0, 0},
    {"cross_add", RUN(b32(x87_expr_cross_add(3.0f, 4.0f, 2.0f, 5.0f, 0.5f))), b32(2.5f), 0, 0},
    {"ratio", RUN(b32(x87_expr_ratio(1.0f, 5.0f, 3.0f))), b32(2.0f), 0, 0},
    {"ratio_to_one", RUN(b32(x87_expr_ratio_to_one(0.75f, 0.5f))), b32(0.5f), 0, 0},
    {"ratio_mul", RUN(b32(x87_expr_ratio_mul(3.0f, 1.0f, 5.0f, 8.0f))), b32(4.0f), 0, 0},
    {"one_minus_square", RUN(b32(x87_expr_one_minus_square(0.5f))), b32(0.75f), 0, 0},
    {"three_square_minus_one", RUN(b32(x87_expr_three_square_minus_one(2.0f))), b32(11.0f), 0, 0},
    {"diff_squares", RUN(b32(x87_expr_diff_squares(3.0f, 2.0f))), b32(5.0f), 0, 0},
    {"half_step", RUN(b32(x87_expr_half_step(3.0f, 0.5f, 2.0f, -1.0f))), b32(3.0f), 0, 0},
    {"int_mul3 converts first", RUN(b32(x87_expr_int_mul3(16777217, 1.0f, 1.0f, 1.0f))), b32(16777216.0f), PE, 0},
    {"int_scale", RUN(b32(x87_expr_int_scale(3, 2.0f, 4))), b32(1.5f), 0, 0},
    {"weighted_blend", RUN(b32(x87_expr_weighted_blend(0.25f, 4, 2.0f, 3, 8.0f))), b32(4.0f), 0, 0},
    {"lerp_i16", RUN(b32(x87_lerp_i16(1, 2, 10, 2))), b32(6.0f), 0, 0},
    {"lerp_i16 downwards", RUN(b32(x87_lerp_i16(3, 4, -8, 8))), b32(-4.0f), 0, 0},
    {"powi by squaring", RUN(b32(x87_powi_mul(2.0f, 10, 1.0f))), b32(1024.0f), 0, 0},
    {"powi negative", RUN(b32(x87_powi_mul(2.0f, -2, 3.0f))), b32(0.75f), 0, 0},
    {"powi of zero, negative n", RUN(b32(x87_powi_mul(0.0f, -3, 5.0f))), b32(0.0f), 0, 0},
    {"powi of zero, small n", RUN(b32(x87_powi_mul(0.0f, 3, 5.0f))), b32(0.0f), 0, 0},
    {"powi n = 0", RUN(b32(x87_powi_mul(7.5f, 0, -2.0f))), b32(-2.0f), 0, 0},
    {"powi's last squaring overflows in its store", RUN(b32(x87_powi_mul(0x1p20f, 5, 0x1p-100f))), b32(1.0f), OE | PE, 0},
    {"powi of the most negative n ends", RUN(b32(x87_powi_mul(1.0f, INT32_MIN, 1.0f))), b32(1.0f), 0, 0},
    {"pow_scale below 1, squared", RUN(b32(x87_expr_pow_scale(0x1p-8f, 2, 1.0f, 1.0f))), b32(0.152587890625f), 0, 0},
    {"pow_scale at 1 or more", RUN(b32(x87_expr_pow_scale(0x1p-6f, 2, 1.0f, 1.0f))), b32(1.0f), 0, 0},
    {"pow_scale n = 4", RUN(b32(x87_expr_pow_scale(0x1p-8f, 4, 1.0f, 1.0f))), b32(1.0f), 0, 0},
    {"pow_scale NaN", RUN(b32(x87_expr_pow_scale(f32(0x7FC00000u), 2, 3.0f, 1.0f))), b32(3.0f), IE, 0},
    {"range_fade below 5000", RUN(b32(x87_expr_range_fade(4999.0f, 10000.0f))), b32(1.0f), 0, 0},
    {"range_fade at 3750", RUN(b32(x87_expr_range_fade(5000.0f, 3750.0f))), b32(1.0f), 0, 0},
    {"range_fade halfway", RUN(b32(x87_expr_range_fade(5000.0f, 4375.0f))), b32(0.5f), 0, 0},
    {"range_fade has no lower clamp", RUN(b32(x87_expr_range_fade(5000.0f, 6250.0f))), b32(-1.0f), 0, 0},
    {"range_fade NaN a is not less", RUN(b32(x87_expr_range_fade(f32(0x7FC00000u), 3000.0f))), b32(1.0f), IE, 0},
    {"range_fade NaN b counts as greater",
     RUN(b32(x87_expr_range_fade(6000.0f, f32(0x7FC00000u)))), 0x7FC00000u, IE, 0},
    {"sin out of range gives x", RUN(b32(x87_sin_f32(0x1p70f))), b32(0x1p70f), 0, 0},
    {"cos out of range gives x", RUN(b32(x87_cos_f32(-0x1p63f))), b32(-0x1p63f), 0, 0},
};

// The runner sets up the environment again before each row, so flags do not carry over and rows
// can be reordered or added freely.
TEST(X87Expr, EdgeCases) { X87_ROWS(kExprRows); }

// Expected values are bit patterns, because a float comparison takes +0 and -0 as equal and the
// table tells them apart.
struct CircleCase {
  float p;
  uint64_t sine, cosine;
};

// A phase of 4 is a full turn, so 4.5 must match 0.5 and -1 must match 3. The sine is a parabola:
// at 0.5 it is 1 - 0.5 * 0.5 = 0.75, not 0.707, and the cosine is the root of 1 - 0.75 * 0.75 =
// 0.4375. The zero cosine is negative at 1 and positive at 3.
TEST(X87Expr, PhaseToCircleQuadrants) {
  ASSERT_EQ(x87_environment_init(), 1);
  const CircleCase cases[] = {
      {0.0f, 0x00000000u, b32(1.0f)},  {1.0f, b32(1.0f), 0x80000000u},
      {2.0f, 0x80000000u, b32(-1.0f)}, {3.0f, b32(-1.0f), 0x00000000u},
      {-1.0f, b32(-1.0f), 0x00000000u}, {0.5f, b32(0.75f), b32(x87_sqrt_f32(0.4375f))},
      {4.5f, b32(0.75f), b32(x87_sqrt_f32(0.4375f))},
  };
  for (const CircleCase& c : cases) {
    // No case expects 9, so an output left unwritten fails the comparison.
    float s = 9, co = 9;
    x87_phase_to_circle(c.p, &s, &co);
    EXPECT_EQ(b32(s), c.sine) << c.p;
    EXPECT_EQ(b32(co), c.cosine) << c.p;
  }
}

TEST(X87Expr, VectorOrdersOfOperation) {
  ASSERT_EQ(x87_environment_init(), 1);
  // z first: 2^24 + 1 ties back to 2^24 before the 1 of x is added.
  const float p[3] = {1.0f, 1.0f, 16777216.0f}, q[3] = {1.0f, 1.0f, 1.0f};
  // Adding x first would give 1 + 1 + 2^24 = 16777218, which a float holds exactly, so the two
  // orders differ.
  EXPECT_EQ(x87_vec3_dot(p, q), 16777216.0f);
  const float a[2] = {3.0f, 4.0f}, o[2] = {0.0f, 0.0f};
  EXPECT_EQ(x87_vec2_distance_add(a, o, 0.5f), 5.5f);
  float lerp[2] = {0.0f, 0.0f};
  const float to[2] = {4.0f, 8.0f};
  // The weight is squared before use: 0.5 becomes 0.25, giving 0.25 * 4 = 1 and 0.25 * 8 = 2.
  x87_vec2_lerp_squared(0.5f, lerp, to, lerp);  // output may be p
  EXPECT_EQ(lerp[0], 1.0f);
  EXPECT_EQ(lerp[1], 2.0f);

  // Rows 1..3 sum columns 3, 0, 2, 1 and row 0 sums 3, 2, 1, 0; each order shows in how
  // 2^24 cancels. The output may be the input vector.
  const float big = 16777216.0f;
  // Row 1 in its order is -2^24 + 2^24 + 1 + 1 = 2. Taken left to right, both ones would be lost
  // against 2^24 and the sum would be 0.
  const float m[16] = {1, 1, big, -big, big, 1, 1, -big, big, 1, 1, -big, 1, 1, 1, 1};
  for (auto product : {x87_mat4_mul_vec4, x87_mat4_mul_vec4_sse2_lanes}) {
    // Set again for each product, since the call overwrites its own input.
    float v[4] = {1, 1, 1, 1};
    EXPECT_EQ(product(v, v, m), 1);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 2.0f);
    EXPECT_EQ(v[3], 4.0f);
  }
}

TEST(X87Expr, PackedMembersFlushAndOverflow) {
  ASSERT_EQ(x87_environment_init(), 1);
  const float a[4] = {0x1p-126f, 1.0f, FLT_MAX, -2.0f};
  const float b[4] = {-0.75f * 0x1p-126f, 2.0f, FLT_MAX, 0.5f};
  float out[4];
  x87_vec4_add(out, a, b);
  // 2^-126 - 0.75 * 2^-126 is 2^-128, below the smallest normal float.
  EXPECT_EQ(b32(out[0]), 0u);  // flushed, where the scalar store gives a denormal
  EXPECT_EQ(out[1], 3.0f);
  // A packed lane has no wider exponent range to hold 2 * FLT_MAX, so it becomes infinity at once.
  EXPECT_EQ(b32(out[2]), 0x7F800000u);
  x87_vec4_sub(out, a, b);
  EXPECT_EQ(out[3], -2.5f);

  // Here the vector multiplies from the left and each output sums a column: out[0] = 1 * 1 + 0.5 *
  // 16 = 9. The products in the test above sum rows instead, so the two kinds are not
  // interchangeable.
  const float m[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 16, 0, 0, 1};
  const float v[4] = {1, 2, 3, 0.5f};
  x87_vec4_mul_mat4(out, v, m);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[1], 4.0f);
  EXPECT_EQ(out[2], 12.0f);
  EXPECT_EQ(out[3], 0.5f);
}

TEST(X87Expr, Matrices) {
  ASSERT_EQ(x87_environment_init(), 1);
  float m[16];
  x87_matrix_ortho_off_center(m, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f);
  // The translation terms of a symmetric volume are minus zero, which is why this matrix is
  // compared as bits.
  const uint64_t want_ortho[16] = {b32(1.0f), 0, 0, 0, 0, b32(1.0f), 0, 0, 0, 0, b32(1.0f), 0,
                                   0x80000000u, 0x80000000u, 0x80000000u, b32(1.0f)};
  for (int i = 0; i < 16; i++) EXPECT_EQ(b32(m[i]), want_ortho[i]) << i;
  x87_matrix_ortho_off_center(m, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 2.0f);
  EXPECT_EQ(m[0], x87_store_f32(x87_mul_f32(x87_div(1.0, 640.0), 2.0f)));
  EXPECT_EQ(m[10], 0.5f);
  EXPECT_EQ(m[15], 1.0f);

  float keep[16];
  // Distinct values in each element make a partial write by the refused call visible.
  for (int i = 0; i < 16; i++) keep[i] = m[i] = (float)i;
  // The function works on half the angle, and half of 2^64 is 2^63, the first magnitude the x87
  // sine and cosine refuse.
  EXPECT_EQ(x87_matrix_perspective_fov(m, 0x1p64f, 1.0f, 1.0f, 100.0f), 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], keep[i]);
  float c = 7.0f, s = 9.0f;
  EXPECT_EQ(x87_sincos_f32(0x1p63f, &c, &s), 0);
  EXPECT_EQ(c, 7.0f);  // out of range: neither output is written
  EXPECT_EQ(s, 9.0f);

  // The half angle is close to 45 degrees, so m[5], its cotangent, is near 1; the angle is a
  // rounded float, hence the tolerance. With near 1 and far 101, m[10] is 101 / 100, and m[14] is
  // its negative because near is 1.
  ASSERT_EQ(x87_matrix_perspective_fov(m, 1.5707964f, 2.0f, 1.0f, 101.0f), 1);
  EXPECT_NEAR(m[5], 1.0f, 1e-6);
  EXPECT_EQ(m[0], x87_store_f32(x87_div(x87_load_f32(m[5]), 2.0)));
  EXPECT_EQ(m[10], x87_store_f32(x87_div(101.0, 100.0)));
  EXPECT_EQ(m[14], -m[10]);
  EXPECT_EQ(m[11], 1.0f);
  EXPECT_EQ(m[15], 0.0f);
  ASSERT_EQ(x87_sincos_f32(0.5f, &c, &s), 1);
  EXPECT_EQ(c, x87_cos_f32(0.5f));
  EXPECT_EQ(s, x87_sin_f32(0.5f));
  EXPECT_EQ(x87_sin_f32(0.5f), (float)sin(0.5));
  EXPECT_EQ(x87_cos_f32(1.0f), (float)cos(1.0));
}

TEST(X87Expr, LinearRamp) {
  ASSERT_EQ(x87_environment_init(), 1);
  float out[2];
  // With both ends equal there is no width to divide by, so the third argument serves as the
  // slope: 1 + 2 * 0.25 = 1.5 and -0.25.
  x87_linear_ramp_coeffs(2.0f, 2.0f, 0.25f, out);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], -0.25f);
  // Distinct ends ignore the 99: the slope is -1 / (4 - 0), and 1 + 4 * 0.25 = 2 makes the ramp
  // reach 1 at 4.
  x87_linear_ramp_coeffs(0.0f, 4.0f, 99.0f, out);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], -0.25f);
  x87_linear_ramp_coeffs(f32(0x7FC00000u), f32(0x7FC00000u), 1.0f, out);  // NaNs never equal
  // Taking the equal branch would have given -1; the NaN with its sign set shows that the division
  // and the negation ran.
  EXPECT_EQ(b32(out[1]), 0xFFC00000u);
}

}  // namespace

TEST(X87Expr, TangentAtExtendedPrecision) {
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(b32(x87_tan_f32(0.0f)), b32(0.0f));
  EXPECT_EQ(b32(x87_tan_f32(-0.0f)), b32(-0.0f));
  EXPECT_EQ(x87_tan_f32(0.5f), (float)tan(0.5));
  EXPECT_EQ(x87_tan_f32(-1.0f), (float)tan(-1.0));
  EXPECT_EQ(x87_tan_f32(0.7853982f), (float)tan((double)0.7853982f));
  EXPECT_EQ(b32(x87_tan_f32(0x1p70f)), b32(0x1p70f));
  // The caller's control word comes back, whatever precision it had.
  const uint16_t before = x87_read_control_word();
  // Bits 8 and 9 of the control word select the precision, and 0x200 is 53 bits. A tangent that
  // put back a fixed word instead of the caller's would fail the check below.
  uint16_t lowered = (uint16_t)((before & ~0x300u) | 0x200u);
  __asm__ volatile("fldcw %0" : : "m"(lowered));
  const float t = x87_tan_f32(0.5f);
  EXPECT_EQ(x87_read_control_word(), lowered);
  // Restored before the last check, so the lowered precision does not reach later tests on this
  // thread.
  __asm__ volatile("fldcw %0" : : "m"(before));
  EXPECT_EQ(t, (float)tan(0.5));
}
