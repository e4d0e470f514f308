// The graphics' matrix builders and the box test against references written with the
// strict helpers, one stored operation at a time, in the order the builders promise.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Each helper returns a float, so nested calls round after every operation and the nesting fixes
// the order. Merging or regrouping calls in a reference can change its last bit.
float mul(float a, float b) { return x87_expr_mul(a, b); }
float add(float a, float b) { return x87_expr_add(a, b); }
float sub(float a, float b) { return x87_expr_sub(a, b); }

// The fixed seed repeats the same inputs from run to run, so a round number in a failure message
// is enough to find the case again.
struct Random {
  std::mt19937 gen{1234};
  float operator()(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  void fill(float* v, int n, float lo = -8.0f, float hi = 8.0f) {
    for (int i = 0; i < n; ++i) v[i] = (*this)(lo, hi);
  }
};

// Compares bit patterns, so 0 and -0 differ and a NaN equals itself. ASSERT returns from this
// helper alone; the calling test goes on to its next builder.
void expect_bits(const float* got, const float* want, int n, const char* what, int round) {
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(x87_bits32(got[i]), x87_bits32(want[i])) << what << " element " << i << " round " << round;
}

// The rotation is built from k = 1 - cos and the axis as given, without normalising it. About z,
// with axis (0, 0, 1), m[0] and m[5] are cos, m[1] is -sin, m[4] is sin and m[10] is k + cos. If
// the angle is refused, out is not written.
void axis_angle_reference(float out[16], float x, float y, float z, float angle) {
  float c, s;
  ASSERT_TRUE(x87_sincos_f32(angle, &c, &s));
  float k = sub(1.0f, c);
  float m[16] = {};
  m[0] = add(mul(mul(k, x), x), c);
  m[1] = sub(mul(mul(k, y), x), mul(s, z));
  m[2] = add(mul(mul(k, z), x), mul(s, y));
  m[4] = add(mul(mul(k, x), y), mul(s, z));
  m[5] = add(mul(mul(k, y), y), c);
  m[6] = sub(mul(mul(k, z), y), mul(s, x));
  m[8] = sub(mul(mul(k, x), z), mul(s, y));
  m[9] = add(mul(mul(k, y), z), mul(s, x));
  m[10] = add(mul(mul(k, z), z), c);
  m[15] = 1.0f;
  memcpy(out, m, sizeof m);
}

// Row i of a x b as ((a_i0 b0 + a_i1 b1) + a_i2 b2) + a_i3 b3.
void product_reference(float out[16], const float a[16], const float b[16]) {
  // The rows are gathered here first, so out may be the same array as a or b.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[4 * i + j] = add(add(add(mul(a[4 * i], b[j]), mul(a[4 * i + 1], b[4 + j])), mul(a[4 * i + 2], b[8 + j])),
                         mul(a[4 * i + 3], b[12 + j]));
  memcpy(out, r, sizeof r);
}

TEST(GraphicsMatrix, BuildersEqualTheStrictReferenceBitForBit) {
  Random rnd;
  for (int round = 0; round < 200; ++round) {
    float axis[3];
    // The axis is not of unit length, so a builder that normalised it would differ from the
    // reference.
    rnd.fill(axis, 3, -1.0f, 1.0f);
    float angle = rnd(-7.0f, 7.0f);
    float got[16], want[16];
    ASSERT_EQ(mat4_from_axis_angle(got, axis[0], axis[1], axis[2], angle), 1);
    axis_angle_reference(want, axis[0], axis[1], axis[2], angle);
    expect_bits(got, want, 16, "axis angle", round);

    float m[16], v[4];
    rnd.fill(m, 16);
    rnd.fill(v, 4);
    memcpy(got, m, sizeof m);
    mat4_translate(got, v);
    memcpy(want, m, sizeof m);
    // Only the last row changes. It sums from v[3] down to v[0], the reverse of product_reference,
    // and rounding makes that order visible. The terms come from m because want's last row is
    // being overwritten.
    for (int j = 0; j < 4; ++j)
      want[12 + j] = add(add(add(mul(v[3], m[12 + j]), mul(v[2], m[8 + j])), mul(v[1], m[4 + j])), mul(v[0], m[j]));
    expect_bits(got, want, 16, "translate", round);

    float a[16];
    rnd.fill(a, 16);
    memcpy(got, m, sizeof m);
    mat4_premul(got, a);
    product_reference(want, a, m);
    expect_bits(got, want, 16, "premul", round);

    float row[4];
    rnd.fill(row, 4);
    memcpy(got, m, sizeof m);
    ASSERT_EQ(mat4_rotate_axis(got, axis, angle, row), 1);
    float rot[16], left[16];
    axis_angle_reference(rot, axis[0], axis[1], axis[2], angle);
    // The reference swaps last rows: the rotation takes the translation row of m, and the left
    // factor keeps m's first three rows (48 bytes) above the caller's row. Their product is then
    // the expected matrix.
    memcpy(rot + 12, m + 12, 16);
    memcpy(left, m, 48);
    memcpy(left + 12, row, 16);
    product_reference(want, left, rot);
    expect_bits(got, want, 16, "rotate axis", round);
  }
}

TEST(GraphicsMatrix, RotateAboutAnAxisKeepsTheTranslationWithTheUnitRow) {
  float m[16];
  ASSERT_EQ(mat4_from_axis_angle(m, 0.0f, 0.0f, 1.0f, 0.5f), 1);
  m[12] = 3.0f;
  m[13] = -4.0f;
  m[14] = 5.0f;
  // The unit row picks out the last row of the right factor, which is m's own. The sum is 0 + 0 +
  // 0 + 1 x (3, -4, 5, 1), so exact comparison is fair.
  const float axis[3] = {1.0f, 0.0f, 0.0f}, unit[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(mat4_rotate_axis(m, axis, 0.25f, unit), 1);
  EXPECT_EQ(m[12], 3.0f);
  EXPECT_EQ(m[13], -4.0f);
  EXPECT_EQ(m[14], 5.0f);
  EXPECT_EQ(m[15], 1.0f);
}

TEST(GraphicsMatrix, AnAngleOutsideTheX87RangeChangesNothing) {
  float m[16], before[16];
  for (int i = 0; i < 16; ++i) m[i] = before[i] = (float)i;
  // The x87 sine and cosine take angles below 2^63 in magnitude, about 9.2e18. Beyond that the
  // builder returns 0 and must not have written a partial matrix.
  EXPECT_EQ(mat4_from_axis_angle(m, 0.0f, 1.0f, 0.0f, 1e30f), 0);
  EXPECT_EQ(memcmp(m, before, sizeof m), 0);
  const float axis[3] = {0.0f, 1.0f, 0.0f}, unit[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(mat4_rotate_axis(m, axis, -1e30f, unit), 0);
  EXPECT_EQ(memcmp(m, before, sizeof m), 0);
}

TEST(GraphicsMatrix, ASignallingNanMultiplierComesOutQuiet) {
  // The exponent is all ones, the quiet bit 0x00400000 is clear and a lower bit is set, which
  // makes a signalling NaN.
  const float snan = x87_from_bits32(0x7FA00000u);
  ASSERT_TRUE(x87_is_snan32(snan));
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float v[4] = {snan, 0.0f, 0.0f, 1.0f};
  mat4_translate(m, v);
  // NaN times 0 is still NaN, so v[0] reaches all four elements of the row, even where the
  // identity holds 0.
  for (int j = 0; j < 4; ++j) {
    EXPECT_TRUE(x87_is_nan32(m[12 + j])) << j;
    EXPECT_FALSE(x87_is_snan32(m[12 + j])) << j;
  }
  float r[16];
  ASSERT_EQ(mat4_from_axis_angle(r, snan, 0.0f, 0.0f, 0.5f), 1);
  EXPECT_TRUE(x87_is_nan32(r[0]));
  EXPECT_FALSE(x87_is_snan32(r[0]));
}

// Tests the eight corners against six planes, two bits per axis. A bit left in all means one plane
// has every corner outside, giving 1. No bit in any gives 0, and everything else gives 2, even if
// the box in fact misses the view.
float box_reference(const float a[3], const float b[3], const float clip[16]) {
  uint32_t all = 0x3F, any = 0;
  for (int corner = 0; corner < 8; ++corner) {
    float p[3] = {(corner & 1) ? b[0] : a[0], (corner & 2) ? b[1] : a[1], (corner & 4) ? b[2] : a[2]};
    float v[4];
    for (int j = 0; j < 4; ++j)
      v[j] = add(add(add(mul(p[0], clip[j]), mul(p[1], clip[4 + j])), mul(p[2], clip[8 + j])), clip[12 + j]);
    uint32_t bits = 0;
    for (int k = 0; k < 3; ++k) {
      // Written as a negated comparison so that a NaN counts as outside the lower plane. The upper
      // plane is tried only if the lower one passed, which matters when w is negative.
      if (!(v[k] >= -v[3])) bits |= 1u << (2 * k);
      else if (v[k] >= v[3]) bits |= 2u << (2 * k);
    }
    all &= bits;
    any |= bits;
  }
  return all ? 1 : any == 0 ? 0 : 2;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A value equal to w is outside; one equal to -w is inside.
TEST(GraphicsMatrix, BoxClassificationFollowsTheCorners) {
  float persp[16];
  ASSERT_EQ(x87_matrix_perspective_fov(persp, 1.5707964f, 1.0f, 1.0f, 100.0f), 1);
  float half[16] = {};
  // The factor also scales w, so corners at 0.25 are tested against 0.5 and the box is inside.
  for (int i = 0; i < 4; ++i) half[5 * i] = 0.5f;
  struct Case {
    const char* what;
    float a[3], b[3];
    const float* clip;
    int want;
  } cases[] = {
      {"behind the near plane", {-1, -1, -20}, {1, 1, -10}, persp, 1},
      {"straddling a side", {5, -1, 10}, {15, 1, 20}, persp, 2},
      {"wholly inside", {-1, -1, 10}, {1, 1, 20}, persp, 0},
      {"unit box in the half identity", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, half, 0},
      {"beyond the far plane", {-1, -1, 200}, {1, 1, 300}, persp, 1},
      {"touching a side from outside", {1, -0.5f, -0.5f}, {2, 0.5f, 0.5f}, kIdentity, 1},
      {"touching a side from inside", {0, -0.5f, -0.5f}, {1, 0.5f, 0.5f}, kIdentity, 2},
  };
  // In the touching cases w is 1. A box from x = 1 to 2 has all corners at or past w and gives 1,
  // while one from 0 to 1 has half of them there and gives 2.
  for (const Case& c : cases) EXPECT_EQ(box_frustum_classify(c.a, c.b, c.clip), c.want) << c.what;
  Random rnd;
  for (int round = 0; round < 300; ++round) {
    float a[3], b[3], clip[16];
    // The corners are not sorted and the matrix can give a negative w, so the classifier must
    // agree with the reference on such input too.
    rnd.fill(a, 3, -30.0f, 30.0f);
    rnd.fill(b, 3, -30.0f, 30.0f);
    rnd.fill(clip, 16, -2.0f, 2.0f);
    ASSERT_EQ(box_frustum_classify(a, b, clip), box_reference(a, b, clip)) << round;
  }
}

}  // namespace
