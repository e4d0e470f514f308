// The quaternion operations bit for bit: the product's summation order, the cross-product
// rotation, the axis-angle pair and the normalised blend.
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

void expect_bits(const float* got, const uint32_t* want, int n) {
  for (int i = 0; i < n; ++i) EXPECT_EQ(x87_bits32(got[i]), want[i]) << "component " << i;
}

float smul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float sadd(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float ssub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }

TEST(Quaternion, ProductSumsEachComponentLeftToRight) {
  const float a[4] = {-0x1.722p-3f, 0x1.d2dp-2f, 0x1.c2p-4f, 0x1.6c8p-1f};
  const float b[4] = {-0x1.694p-4f, -0x1.df28p-1f, -0x1.cf38p-2f, 0x1.e0bp-3f};
  float out[4];
  quat_multiply(a, b, out);
  const uint32_t want[4] = {0xbe559da4, 0xbf2693af, 0xbdb2028c, 0x3f20a298};
  expect_bits(out, want, 4);
  // The case tells the orders apart: aw bz + az bw + ax by - ay bx rounds elsewhere.
  float other = ssub(sadd(sadd(smul(a[3], b[2]), smul(a[2], b[3])), smul(a[0], b[1])), smul(a[1], b[0]));
  EXPECT_NE(x87_bits32(other), want[2]);
  // Aliased output.
  float c[4];
  memcpy(c, a, sizeof c);
  quat_multiply(c, b, c);
  expect_bits(c, want, 4);
}

TEST(Quaternion, RotationIsTheCrossProductForm) {
  const float q[4] = {0x1.ce2cp-1f, 0x1.38bcp-1f, 0x1.9a68p-2f, -0x1.d558p-1f};
  const float v[4] = {0x1.784b4p+6f, 0x1.f6648p+5f, 0x1.247bp+6f, 7.0f};
  float out[4];
  quat_rotate_vector(q, v, out);
  const uint32_t want[4] = {0x42a02658, 0x4303b4dc, 0xbebc5700, 0};
  expect_bits(out, want, 4);
  // Through the rotation matrix the same input rounds differently.
  float m[16], r[4];
  mat4_from_quat(q, m);
  vec3_mul_rows(v, m, r);
  EXPECT_NE(memcmp(out, r, 3 * sizeof(float)), 0);
}

TEST(Quaternion, AxisAngleBothWays) {
  const float axis[4] = {0.6f, 0.0f, 0.8f, 0.0f};
  float q[4] = {9, 9, 9, 9};
  ASSERT_EQ(quat_from_axis_angle(axis, 1.3f, q), 0);
  const uint32_t want[4] = {0x3eb9e9cc, 0, 0x3ef7e265, 0x3f4bcc26};
  expect_bits(q, want, 4);

  const float fallback[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  float angle = 0, back[4];
  ASSERT_EQ(quat_to_axis_angle(q, fallback, &angle, back), 0);
  EXPECT_EQ(x87_bits32(angle), 0x3fa66666u);
  const uint32_t want_axis[4] = {0x3f19999a, 0, 0x3f4ccccd, 0};
  expect_bits(back, want_axis, 4);
  // The negated quaternion is the same rotation: the same angle and axis.
  const float neg[4] = {-q[0], -q[1], -q[2], -q[3]};
  ASSERT_EQ(quat_to_axis_angle(neg, fallback, &angle, back), 0);
  EXPECT_EQ(x87_bits32(angle), 0x3fa66666u);
  expect_bits(back, want_axis, 4);
}

TEST(Quaternion, AxisAngleEdges) {
  const float axis[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float q[4] = {5, 6, 7, 8};
  // Half of 2^65 lies outside the sine instruction's range; nothing is written.
  EXPECT_EQ(quat_from_axis_angle(axis, 0x1p65f, q), ZARN_EDOM);
  EXPECT_EQ(q[0], 5.0f);
  EXPECT_EQ(q[3], 8.0f);
  EXPECT_EQ(quat_from_axis_angle(nullptr, 1.0f, q), ZARN_EINVAL);

  // Near the identity (and for a NaN) the axis is the fallback.
  const float fallback[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float tiny[4] = {1e-7f, 0.0f, 0.0f, 1.0f};
  const float nan_q[4] = {0.0f, 0.0f, 0.0f, __builtin_nanf("")};
  for (const float* in : {tiny, nan_q}) {
    float angle = 1, out[4] = {};
    ASSERT_EQ(quat_to_axis_angle(in, fallback, &angle, out), 0);
    EXPECT_EQ(memcmp(out, fallback, sizeof out), 0);
  }
  // A w beyond 1 is limited to 1: angle 0.
  const float big[4] = {0.0f, 0.0f, 0.0f, 1.5f};
  float angle = 1, out[4];
  ASSERT_EQ(quat_to_axis_angle(big, fallback, &angle, out), 0);
  EXPECT_EQ(angle, 0.0f);
}

TEST(Quaternion, BlendTakesTheShortWay) {
  float q[4] = {0.1f, 0.2f, 0.3f, 0.927362f};
  const float target[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
  quat_nlerp_toward(q, target, 0.25f);
  const uint32_t want[4] = {0x3e5686ab, 0x3e937c96, 0x3ebbb5d7, 0x3f5c0770};
  expect_bits(q, want, 4);
  float len = (q[0] * q[0] + q[1] * q[1]) + (q[2] * q[2] + q[3] * q[3]);
  EXPECT_NEAR(len, 1.0f, 1e-6f);

  // A blend all the way lands on the (negated) target; a zero blend gives zero.
  float r[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float far[4] = {0.0f, 0.0f, 0.0f, -1.0f};
  quat_nlerp_toward(r, far, 1.0f);
  EXPECT_EQ(r[3], 1.0f);
  float z[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  quat_nlerp_toward(z, zero, 1.0f);
  EXPECT_EQ(memcmp(z, zero, sizeof z), 0);
}

}  // namespace
