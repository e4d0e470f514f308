/*
 * Checks the key light's math against numbers worked out by hand, from the angle helpers up to the
 * call that adds a light to a character's environment. An environment is a flat array of 40
 * floats, ten groups of four, and the fourth float (w) of each group is one coefficient of a
 * quadratic polynomial in the surface normal. The rotation tests turn those ten coefficients, the
 * block tests add one environment to another, and the later tests run character_light_add_key on a
 * light state built by plain_light. The first three floats of a group serve mostly as markers that
 * show whether a call touched more than it should.
 */
#include "game/rider/model/key_light.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace {

constexpr float kPi = 3.14159265f;

// The angle depends on direction alone, so (1, 2, 3) and (2, 4, 6) give 0 despite their lengths.
// For (1, 1) and (1, 0) the cosine is 1 / sqrt(2), which is pi / 4.
TEST(KeyLightAngles, BetweenTwoVectors) {
  struct Case {
    float a[4], b[4], want;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
      {{0.0005f, 0, 0, 0}, {1, 0, 0, 0}, 0.0f},  // too short to have a direction
      {{1, 2, 3, 0}, {2, 4, 6, 0}, 0.0f},
      {{1, 2, 3, 0}, {-1, -2, -3, 0}, kPi},
      {{1, 0, 0, 0}, {0, 3, 0, 0}, kPi / 2},
      {{1, 1, 0, 0}, {1, 0, 0, 0}, kPi / 4},
      {{0, 0, 0, 2}, {0, 0, 0, 5}, 0.0f},  // w counts like the other components
  };
  for (const Case& c : cases) {
    float got = vec_angle_between(c.a, c.b);
    EXPECT_NEAR(got, c.want, 1e-5f) << c.a[0] << "," << c.a[1] << " vs " << c.b[0] << "," << c.b[1];
    // Parallel vectors have a cosine of 1, and an arc cosine of a value rounded just above 1 would
    // be NaN.
    EXPECT_FALSE(isnan(got));
  }
}

// The plain angle stops at pi, so a negative x selects 2 pi minus that angle. back_left lies 3 pi
// / 4 from +y and therefore gives 2 pi - 3 pi / 4 = 5 pi / 4.
TEST(KeyLightAngles, FullTurnPassesPiForNegativeX) {
  const float ref[4] = {0, 1, 0, 0};
  const float right[4] = {1, 0, 0, 0}, left[4] = {-1, 0, 0, 0}, back_left[4] = {-1, -1, 0, 0};
  EXPECT_NEAR(vec_angle_full_turn(right, 1.0f, ref), kPi / 2, 1e-5f);
  EXPECT_NEAR(vec_angle_full_turn(left, 1.0f, ref), 3 * kPi / 2, 1e-5f);
  EXPECT_GT(vec_angle_full_turn(back_left, 1.0f, ref), kPi);
  EXPECT_NEAR(vec_angle_full_turn(back_left, 1.0f, ref), 5 * kPi / 4, 1e-5f);
  // A second argument of zero or less gives exactly 0, even for a vector on the negative x side.
  EXPECT_EQ(vec_angle_full_turn(left, 0.0f, ref), 0.0f);
  EXPECT_EQ(vec_angle_full_turn(left, -1.0f, ref), 0.0f);
}

// The polynomial of a block's w coefficients at normal n.
float poly(const float env[LIGHT_ENV_FLOATS], const float n[3]) {
  float e[10];
  for (int k = 0; k < 10; k++) e[k] = env[k * 4 + 3];
  // The coefficient order is the constant, then xx, yy, zz, then xy, xz, yz, then x, y, z. The
  // wanted values and the float indices in the tests below all rely on it.
  return e[0] + e[1] * n[0] * n[0] + e[2] * n[1] * n[1] + e[3] * n[2] * n[2] + e[4] * n[0] * n[1] + e[5] * n[0] * n[2] +
         e[6] * n[1] * n[2] + e[7] * n[0] + e[8] * n[1] + e[9] * n[2];
}

// Puts the ten weights in the w slots and a distinct marker in each other slot, so a rotation that
// writes outside w is noticed.
void shape_of(const float w[10], float out[LIGHT_ENV_FLOATS]) {
  for (int k = 0; k < 10; k++) {
    out[k * 4 + 0] = 100.0f + k;
    out[k * 4 + 1] = 200.0f + k;
    out[k * 4 + 2] = 300.0f + k;
    out[k * 4 + 3] = w[k];
  }
}

TEST(KeyLightShape, RotationsOfKnownMatrices) {
  // Ten different weights let each wanted value show which old coefficient it came from and with
  // what sign.
  const float w[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    float r[9];
    float want[10];
  } cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"swap x y", {0, 1, 0, 1, 0, 0, 0, 0, 1}, {1, 3, 2, 4, 5, 7, 6, 9, 8, 10}},
      {"quarter turn about z", {0, 1, 0, -1, 0, 0, 0, 0, 1}, {1, 3, 2, 4, -5, 7, -6, 9, -8, 10}},
      {"half turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 2, 3, 4, -5, -6, 7, 8, -9, -10}},
      {"scale 2 on y", {1, 0, 0, 0, 2, 0, 0, 0, 1}, {1, 2, 12, 4, 10, 6, 14, 8, 18, 10}},
  };
  // The matrix multiplies the normal as a row vector. The quarter turn maps (x, y, z) to (-y, x,
  // z), so the old 8x becomes -8y, the old 9y becomes 9x and the old 5xy becomes -5xy. The scale
  // of 2 on y doubles each term with one y (5 to 10, 7 to 14, 9 to 18) and takes yy from 3 to 12.
  for (const Case& c : cases) {
    float env[LIGHT_ENV_FLOATS];
    shape_of(w, env);
    light_shape_rotate(env, c.r);
    for (int k = 0; k < 10; k++) {
      EXPECT_FLOAT_EQ(env[k * 4 + 3], c.want[k]) << c.name << " coefficient " << k;
      EXPECT_EQ(env[k * 4 + 0], 100.0f + k) << c.name;
      EXPECT_EQ(env[k * 4 + 2], 300.0f + k) << c.name;
    }
  }
}

TEST(KeyLightShape, RotatedPolynomialIsTheOldOneAtTheTurnedNormal) {
  // None of the weights is zero, so a term that the rotation drops or mixes up changes the sum.
  const float w[10] = {0.3f, -1.2f, 0.7f, 2.5f, 0.9f, -0.4f, 1.1f, 0.6f, -0.8f, 0.2f};
  // A rotation of 0.7 rad about a tilted axis, built independently of the code.
  const float ax[3] = {0.48f, 0.6f, 0.64f};
  // The axis has length 1 (0.2304 + 0.36 + 0.4096), which the axis-angle formula needs to give a
  // pure rotation.
  const float c = cosf(0.7f), s = sinf(0.7f), t = 1 - c;
  const float r[9] = {t * ax[0] * ax[0] + c,         t * ax[0] * ax[1] - s * ax[2], t * ax[0] * ax[2] + s * ax[1],
                      t * ax[0] * ax[1] + s * ax[2], t * ax[1] * ax[1] + c,         t * ax[1] * ax[2] - s * ax[0],
                      t * ax[0] * ax[2] - s * ax[1], t * ax[1] * ax[2] + s * ax[0], t * ax[2] * ax[2] + c};
  float before[LIGHT_ENV_FLOATS], after[LIGHT_ENV_FLOATS];
  shape_of(w, before);
  memcpy(after, before, sizeof after);
  light_shape_rotate(after, r);
  // On a coordinate axis the xy, xz and yz terms vanish, so the last two normals are the ones that
  // bring them in.
  const float normals[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {-0.36f, 0.48f, 0.8f}};
  for (const auto& n : normals) {
    // The elements are taken by columns, r[0], r[3], r[6] for x. Taking them by rows would apply
    // the inverse rotation.
    const float turned[3] = {r[0] * n[0] + r[3] * n[1] + r[6] * n[2], r[1] * n[0] + r[4] * n[1] + r[7] * n[2],
                             r[2] * n[0] + r[5] * n[1] + r[8] * n[2]};
    EXPECT_NEAR(poly(after, n), poly(before, turned), 1e-4f) << n[0] << "," << n[1] << "," << n[2];
  }
}

TEST(KeyLightBlocks, TintedAndScaledAdds) {
  float in[LIGHT_ENV_FLOATS], out[LIGHT_ENV_FLOATS];
  for (int i = 0; i < 40; i++) {
    in[i] = 1.0f + i;
    out[i] = 0.5f;
  }
  const float tint[4] = {2.0f, 3.0f, 5.0f, 7.0f};  // w, x, y, z
  light_block_add_tinted(out, in, 0.5f, tint);
  for (int k = 0; k < 10; k++) {
    // The factor is the scale times the tint, and tint[0] belongs to w. That makes 0.5 * 3 = 1.5
    // for x, 2.5 for y, 3.5 for z and 0.5 * 2 = 1 for w. The 0.5 already in the output must
    // survive, because the call adds and does not overwrite.
    EXPECT_FLOAT_EQ(out[k * 4 + 0], 0.5f + 1.5f * in[k * 4 + 0]);
    EXPECT_FLOAT_EQ(out[k * 4 + 1], 0.5f + 2.5f * in[k * 4 + 1]);
    EXPECT_FLOAT_EQ(out[k * 4 + 2], 0.5f + 3.5f * in[k * 4 + 2]);
    EXPECT_FLOAT_EQ(out[k * 4 + 3], 0.5f + 1.0f * in[k * 4 + 3]);
  }
  float before[LIGHT_ENV_FLOATS];
  memcpy(before, out, sizeof before);
  // A negative scale subtracts. In the first group w goes from 4.5 to 4.5 - 2 * 4 = -3.5, and x
  // and z keep their exact values.
  light_block_add_scaled_w(out, in, -2.0f);
  for (int k = 0; k < 10; k++) {
    EXPECT_EQ(out[k * 4 + 0], before[k * 4 + 0]);
    EXPECT_EQ(out[k * 4 + 2], before[k * 4 + 2]);
    EXPECT_FLOAT_EQ(out[k * 4 + 3], before[k * 4 + 3] - 2.0f * in[k * 4 + 3]);
  }
}

// A renderer lighting with the base orientation, pivot and axes of an unturned scene.
KeyLightState plain_light(float x, float y, float z) {
  KeyLightState s = {};
  s.position[0] = x, s.position[1] = y, s.position[2] = z, s.position[3] = 1;
  // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
  for (int i = 0; i < 4; i++) s.base[i * 5] = 1;
  s.pivot[3] = 1;
  s.elevation_axis[1] = 1;
  s.azimuth_axis[2] = 1;
  s.reference[1] = 1;  // the azimuth's full turn tells the sides apart by x
  return s;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(KeyLightDirection, SeenFromTheModel) {
  // The model sits at (10, 0, 0); the light 3 up and 4 along y from the target there.
  float model[16];
  memcpy(model, kIdentity, sizeof model);
  // The translation sits in elements 12 to 14, so the light at (10, 4, 3) becomes (0, 4, 3) in
  // model space. The target is already given in model space.
  model[12] = 10;
  const float light[4] = {10, 4, 3, 1};
  const float target[4] = {0, 0, 0, 1};
  // The -1 values cannot be mistaken for results, so an output left unwritten is caught.
  float p[4], d[4], h = -1, elev = -1;
  light_direction_in_model_space(p, d, &h, &elev, light, model, target);
  EXPECT_FLOAT_EQ(p[0], 0);
  EXPECT_FLOAT_EQ(p[1], 4);
  EXPECT_FLOAT_EQ(p[2], 3);
  EXPECT_EQ(p[3], 1);
  EXPECT_NEAR(d[1], -0.8f, 1e-5f);
  // The unit vector to the target is (0, -0.8, -0.6). Its z is then cleared without a new
  // normalization, so y stays at -0.8 and the remaining length is 0.8.
  EXPECT_EQ(d[2], 0.0f);
  EXPECT_NEAR(h, 0.8f, 1e-5f);
  EXPECT_NEAR(elev, atanf(0.75f), 1e-5f);  // the direction points down: a positive elevation

  // A light on the target: no direction and no elevation, never NaN.
  const float on_target[4] = {10, 0, 0, 1};
  light_direction_in_model_space(p, d, &h, &elev, on_target, model, target);
  for (int i = 0; i < 4; i++) EXPECT_EQ(d[i], 0.0f);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(elev, 0.0f);
}

TEST(KeyLightAdd, WeightZeroAndMissingArgumentsLeaveTheEnvironment) {
  const KeyLightState light = plain_light(300, -200, 500);
  const float target[4] = {0, 0, 0, 1};
  float env[LIGHT_ENV_FLOATS], before[LIGHT_ENV_FLOATS];
  for (int i = 0; i < 40; i++) env[i] = 0.25f * i;
  memcpy(before, env, sizeof env);
  // A zero weight still counts as success and returns 1, while a null light, model or target
  // returns 0. In both cases memcmp demands that every byte of the environment is unchanged.
  EXPECT_EQ(character_light_add_key(&light, kIdentity, env, target, 0.0f, 3.0f), 1);
  EXPECT_EQ(memcmp(env, before, sizeof env), 0);
  EXPECT_EQ(character_light_add_key(nullptr, kIdentity, env, target, 1.0f, 1.0f), 0);
  EXPECT_EQ(character_light_add_key(&light, nullptr, env, target, 1.0f, 1.0f), 0);
  EXPECT_EQ(character_light_add_key(&light, kIdentity, env, nullptr, 1.0f, 1.0f), 0);
  EXPECT_EQ(memcmp(env, before, sizeof env), 0);
}

TEST(KeyLightAdd, AddsOnlyWeightedCoefficients) {
  const float target[4] = {0, 0, 0, 1};
  // The third light sits on the target and the fourth straight above it, where there is no
  // horizontal direction to take an azimuth from.
  const struct {
    float x, y, z;
  } positions[] = {{300, -200, 500}, {-300, -200, 100}, {0, 0, 0}, {0, 0, 400}};
  for (const auto& at : positions) {
    const KeyLightState light = plain_light(at.x, at.y, at.z);
    float env[LIGHT_ENV_FLOATS] = {}, twice[LIGHT_ENV_FLOATS] = {};
    ASSERT_EQ(character_light_add_key(&light, kIdentity, env, target, 0.5f, 2.0f), 1);
    // The last two arguments multiply: 0.5 * 2 = 1 in the first call and 2 * 1 = 2 here, so each w
    // must be exactly twice as large.
    ASSERT_EQ(character_light_add_key(&light, kIdentity, twice, target, 2.0f, 1.0f), 1);
    for (int k = 0; k < 10; k++) {
      EXPECT_EQ(env[k * 4 + 0], 0.0f);
      EXPECT_EQ(env[k * 4 + 1], 0.0f);
      EXPECT_EQ(env[k * 4 + 2], 0.0f);
      EXPECT_FALSE(isnan(env[k * 4 + 3])) << at.x << "," << at.y << "," << at.z << " coefficient " << k;
      EXPECT_FLOAT_EQ(twice[k * 4 + 3], 2.0f * env[k * 4 + 3]);
    }
    // A rotation keeps the constant term and the trace of the quadratic part.
    EXPECT_FLOAT_EQ(env[3], 0.495416f);
    // Floats 7, 11 and 15 are the xx, yy and zz coefficients. Each may change with the light's
    // position, but their sum may not.
    EXPECT_NEAR(env[7] + env[11] + env[15], -1.48625f, 1e-5f);
  }
}

TEST(KeyLightAdd, TheLightTurnsWithItsElevationAndAzimuth) {
  // Mirror images across each axis and a lower light each give another linear part, which
  // keeps its length under every turn.
  const float target[4] = {0, 0, 0, 1};
  // The second light mirrors x, the third mirrors y, and the last lowers the elevation from about
  // 54 to 8 degrees at the same horizontal distance of about 361.
  const float at[][3] = {{300, -200, 500}, {-300, -200, 500}, {300, 200, 500}, {300, -200, 50}};
  float linear[4][3];
  for (int i = 0; i < 4; i++) {
    const KeyLightState light = plain_light(at[i][0], at[i][1], at[i][2]);
    float env[LIGHT_ENV_FLOATS] = {};
    ASSERT_EQ(character_light_add_key(&light, kIdentity, env, target, 1.0f, 1.0f), 1);
    // Coefficients 7 to 9 are the factors of x, y and z, read from the w slots.
    for (int k = 0; k < 3; k++) linear[i][k] = env[(7 + k) * 4 + 3];
    EXPECT_NEAR(sqrtf(linear[i][0] * linear[i][0] + linear[i][1] * linear[i][1] + linear[i][2] * linear[i][2]), 0.204666f,
                1e-5f);
  }
  for (int i = 1; i < 4; i++) {
    const float dx = linear[i][0] - linear[0][0], dy = linear[i][1] - linear[0][1], dz = linear[i][2] - linear[0][2];
    // The length check alone would pass for a light that ignores its position. A squared distance
    // above 1e-4 asks for a difference of more than 0.01 in a vector of length 0.2.
    EXPECT_GT(dx * dx + dy * dy + dz * dz, 1e-4f) << "light " << i;
  }
}

}  // namespace
