// The camera placements and the character select's preview pose: the turns they give, the
// float rules of a straight look, and the same bits on every run.
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/scene/fe_preview.h"

#include <stdlib.h>

#include "frontend/scene/char_speech.h"
#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"
#include "game/actors/actor_math.h"
#include "game/rider/model/key_light.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"
#include "tests/frontend/scene/scene_rig.h"
#include "ui/shell/fe_camera.h"

namespace {

FePreviewView make_view() {
  FePreviewView v = {};
  for (int i = 0; i < 4; ++i) v.base[i * 5] = 1.0f;
  v.reference[3] = 1.0f;
  v.pose.reference_rotation[3] = 1.0f;
  v.pose.reference_offset[3] = 1.0f;
  return v;
}

FeCamera make_camera() {
  FeCamera c;
  // Whole cameras are compared with memcmp below, so the bytes a placement does not write must
  // start out equal.
  memset(&c, 0, sizeof(c));
  return c;
}

bool finite_camera(const FeCamera& c) {
  for (float f : c.rotation) {
    if (!(f == f)) return false;
  }
  for (float f : c.position) {
    if (!(f == f)) return false;
  }
  for (float f : c.view) {
    if (!(f == f)) return false;
  }
  return true;
}

float norm2(const float q[4]) { return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]; }

TEST(QuatRotateAxis, HalfAngleTurnMultipliedOnTheRight) {
  float q[4] = {0, 0, 0, 1};
  const float z[3] = {0, 0, 1};
  ASSERT_TRUE(quat_rotate_axis(q, z, 1.0f));
  // A turn by 1 radian about Z is (0, 0, sin 0.5, cos 0.5). The comparison is exact, so the
  // expected values have to come from the x87 helpers too.
  EXPECT_EQ(q[2], x87_sin_f32(0.5f));
  EXPECT_EQ(q[3], x87_cos_f32(0.5f));
  // Turning again composes: q x r (not r x q) as the product's own order gives.
  const float x[3] = {1, 0, 0};
  float expect[4], r[4] = {x87_sin_f32(0.25f), 0, 0, x87_cos_f32(0.25f)};
  quat_multiply(q, r, expect);
  ASSERT_TRUE(quat_rotate_axis(q, x, 0.5f));
  // q turns about Z and r about X, and such turns do not commute, so the swapped product would
  // give other bits and fail.
  EXPECT_EQ(memcmp(q, expect, sizeof(expect)), 0);
}

TEST(QuatRotateAxis, OutOfTheSineRangeFailsAndKeepsTheQuaternion) {
  float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const float z[3] = {0, 0, 1};
  // The x87 sine takes arguments below 2^63, about 9.22e18. The half angle is what reaches it, so
  // 2.0e19 becomes 1.0e19 and is still out of range; infinity and NaN are refused as well.
  for (float angle : {2.0e19f, -2.0e19f, __builtin_inff(), __builtin_nanf("")}) {
    EXPECT_FALSE(quat_rotate_axis(q, z, angle)) << angle;
    EXPECT_EQ(q[0], 0.5f);
    EXPECT_EQ(q[3], 0.5f);
  }
  EXPECT_FALSE(quat_rotate_axis(nullptr, z, 0.0f));
}

// The preset placement written out step by step as the placement describes it.
void reference_preset(const FePreviewView& v, const float offset[4], float position[3], float rotation[4]) {
  float a = -float_atan(0.0f);
  // atan2(1, 0) is a quarter turn, so b is about 6.2832 - 1.5708 = 4.7124, and turning by -b ends
  // a quarter turn from the start; a is zero.
  float b = 6.2831855f - x87_atan2_f32(1.0f, 0.0f);
  float m[16];
  memcpy(m, v.base, sizeof(m));
  // Translation, then Y, then Z: matrix products depend on their order, and the test compares
  // bits, so this sequence cannot be rearranged.
  mat4_translate(m, offset);
  const float y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  mat4_rotate_axis(m, y, -a, v.reference);
  mat4_rotate_axis(m, z, -b, v.reference);
  float t = m[0] + m[5];
  // Summed one term at a time, because float addition rounds after each step and another grouping
  // could change the last bit.
  t = t + m[10];
  // Matrix to quaternion by the trace. A quarter turn about Z has trace 0 + 0 + 1 = 1, so d =
  // 1.41421 and the last component is d / 2 = 0.70711. Entries 1 and 4 then differ by 2 in size,
  // and 2 times e = 0.35355 gives 0.70711 for the third.
  float d = x87_sqrt_f32(t + 1.0f);
  float e = 0.5f / d;
  // The first three components are negated, which gives the inverse of the matrix's turn.
  rotation[0] = -((m[6] - m[9]) * e);
  rotation[1] = -((m[8] - m[2]) * e);
  rotation[2] = -((m[1] - m[4]) * e);
  rotation[3] = d * 0.5f;
  position[0] = m[12];
  position[1] = m[13];
  position[2] = m[14];
}

TEST(FeCameraPreset, NearAndFarMatchTheStepwiseEvaluationInTwoRuns) {
  FePreviewView v = make_view();
  // A base view that is not the identity, so that every term counts.
  const float z[3] = {0, 0, 1};
  ASSERT_TRUE(mat4_rotate_axis(v.base, z, 0.3f, v.reference));
  v.base[12] = 7.0f;
  v.base[13] = -3.0f;
  struct {
    int (*place)(FeCamera*, const FePreviewView*, float*);
    const float* offset;
  } cases[] = {{fe_camera_place_near, kFeCameraNearOffset}, {fe_camera_place_far, kFeCameraFarOffset}};
  for (const auto& c : cases) {
    float position[3], rotation[4];
    reference_preset(v, c.offset, position, rotation);
    FeCamera first = make_camera(), second = make_camera();
    float d1[4], d2[4];
    ASSERT_TRUE(c.place(&first, &v, d1));
    ASSERT_TRUE(c.place(&second, &v, d2));
    EXPECT_EQ(memcmp(first.position, position, sizeof(position)), 0);
    EXPECT_EQ(memcmp(first.rotation, rotation, sizeof(rotation)), 0);
    EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0);
    EXPECT_EQ(memcmp(d1, d2, sizeof(d1)), 0);
    // The optional output repeats entries 2, 6 and 10 of the view matrix, with a 0 behind them as
    // for a direction.
    EXPECT_EQ(d1[0], first.view[2]);
    EXPECT_EQ(d1[1], first.view[6]);
    EXPECT_EQ(d1[2], first.view[10]);
    EXPECT_EQ(d1[3], 0.0f);
  }
}

TEST(FeCameraPreset, NearLooksAlongY) {
  FePreviewView v = make_view();
  FeCamera c = make_camera();
  ASSERT_TRUE(fe_camera_place_near(&c, &v, nullptr));
  // A quarter turn about Z: (0, 0, +-sin 45, cos 45).
  EXPECT_NEAR(c.rotation[0], 0.0f, 1e-6f);
  EXPECT_NEAR(c.rotation[1], 0.0f, 1e-6f);
  EXPECT_NEAR(c.rotation[2] * c.rotation[2], 0.5f, 1e-5f);
  EXPECT_NEAR(c.rotation[3], 0.70710677f, 1e-5f);
  EXPECT_NEAR(norm2(c.rotation), 1.0f, 1e-5f);
}

TEST(FeCameraPreset, MissingArgumentsFail) {
  FePreviewView v = make_view();
  FeCamera c = make_camera();
  EXPECT_FALSE(fe_camera_place_preset(nullptr, &v, kFeCameraNearOffset, nullptr));
  EXPECT_FALSE(fe_camera_place_preset(&c, nullptr, kFeCameraNearOffset, nullptr));
  EXPECT_FALSE(fe_camera_place_preset(&c, &v, nullptr, nullptr));
}

TEST(FeCameraLookAt, BothOrientationFormsGiveUnitTurns) {
  FePreviewView v = make_view();
  const float eye[4] = {0, 0, 0, 1};
  struct Case {
    float target[4];
    // Set where the trace of the matrix is not positive, so that the turn has to be taken from the
    // largest diagonal entry.
    bool diagonal_form;
  } cases[] = {
      {{10, 1, 0, 1}, false},    // ahead: the trace form
      {{-10, 0.5f, 2, 1}, true},  // behind, turned half a turn about Z
      {{-10, -0.5f, -3, 1}, true},
      {{3, -4, 1, 1}, false},
  };
  // With an identity base the trace is cos(pitch) * cos(yaw) + cos(yaw) + cos(pitch). For (-10,
  // 0.5, 2) that is about -0.979 - 0.999 + 0.981 = -0.997, the diagonal form; for (3, -4, 1) about
  // 0.588 + 0.6 + 0.981 = 2.17, the trace form.
  for (const Case& c : cases) {
    FeCamera cam = make_camera();
    ASSERT_TRUE(fe_camera_look_at(&cam, &v, eye, c.target, nullptr));
    EXPECT_TRUE(finite_camera(cam));
    EXPECT_NEAR(norm2(cam.rotation), 1.0f, 1e-4f) << c.target[0] << " " << c.target[1];
    if (c.diagonal_form) {
      EXPECT_GT(cam.rotation[2] * cam.rotation[2], 0.8f);
    }
  }
}

TEST(FeCameraLookAt, ABehindTargetMatchesTheMatrixItWasTakenFrom) {
  // The largest-diagonal form must give back the rotation: rebuild it and compare.
  FePreviewView v = make_view();
  const float eye[4] = {5, 5, 0, 1}, target[4] = {-5, 4, 0, 1};
  FeCamera cam = make_camera();
  ASSERT_TRUE(fe_camera_look_at(&cam, &v, eye, target, nullptr));
  float dx = target[0] - eye[0], dy = target[1] - eye[1];
  const float dir[4] = {dx, dy, 0, 0}, unit_x[4] = {1, 0, 0, 0};
  // The angle between two vectors lies between 0 and pi and does not tell the side. The target is
  // on the negative Y side, with dy = -1, so the yaw is the rest of the circle: about 6.2832 -
  // 3.0419 = 3.2413.
  float yaw = 6.2831855f - vec_angle_between(dir, unit_x);
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float z[3] = {0, 0, 1};
  ASSERT_TRUE(mat4_rotate_axis(m, z, -yaw, v.reference));
  // The camera stores the inverse turn, so the first three signs are flipped back before the
  // matrix is rebuilt.
  const float q[4] = {-cam.rotation[0], -cam.rotation[1], -cam.rotation[2], cam.rotation[3]};
  float back[16];
  mat4_from_quat(q, back);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_NEAR(back[i], m[i], 1e-5f) << i;
}

TEST(FeCameraLookAt, StraightUpUsesYawZeroAndAQuarterPitch) {
  FePreviewView v = make_view();
  // Both targets share X and Y with the eye, so the horizontal length is 0 and the height divided
  // by it is plus or minus infinity, whose arctangent is a quarter turn.
  const float eye[4] = {1, 2, 3, 1}, up[4] = {1, 2, 9, 1}, down[4] = {1, 2, -9, 1};
  FeCamera a = make_camera(), b = make_camera();
  ASSERT_TRUE(fe_camera_look_at(&a, &v, eye, up, nullptr));
  ASSERT_TRUE(fe_camera_look_at(&b, &v, eye, down, nullptr));
  EXPECT_TRUE(finite_camera(a));
  EXPECT_TRUE(finite_camera(b));
  // Pitch about Y only: (0, +-sin 45, 0, cos 45), opposite signs for up and down.
  EXPECT_NEAR(a.rotation[1] * a.rotation[1], 0.5f, 1e-5f);
  EXPECT_NEAR(a.rotation[2], 0.0f, 1e-6f);
  EXPECT_LT(a.rotation[1] * b.rotation[1], 0.0f);
}

TEST(FeCameraLookAt, EyeOnTheTargetKeepsTheCameraFinite) {
  FePreviewView v = make_view();
  const float eye[4] = {4, 5, 6, 1};
  FeCamera c = make_camera();
  ASSERT_TRUE(fe_camera_look_at(&c, &v, eye, eye, nullptr));
  EXPECT_TRUE(finite_camera(c));
  // With no direction to look in, both pitch and yaw are 0, so the identity of the base comes
  // through exactly and the camera sits at the eye.
  EXPECT_EQ(c.rotation[3], 1.0f);
  EXPECT_EQ(c.rotation[0] * c.rotation[0] + c.rotation[1] * c.rotation[1] + c.rotation[2] * c.rotation[2], 0.0f);
  EXPECT_EQ(c.position[0], 4.0f);
  EXPECT_EQ(c.position[2], 6.0f);
}

// The look-at placement written out step by step in the placement's order.
void reference_look_at(const FePreviewView& view, const float eye[4], const float target[4], float position[3],
                       float rotation[4]) {
  float v[4] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2], 0.0f};
  float dz = v[2];
  // The height is saved in dz and taken out of v, so that length and yaw are measured in the
  // horizontal plane.
  v[2] = 0.0f;
  float l = x87_sqrt_f32(v[0] * v[0] + v[1] * v[1]);
  // 0 / 0 would be NaN, so an eye on the target gives pitch 0. With l = 0 alone the quotient is
  // infinite and the arctangent is a quarter turn up or down.
  float p = (l == 0.0f && dz == 0.0f) ? 0.0f : float_atan(dz / l);
  float y = 0.0f;
  if (l > 0.0f) {
    const float unit_x[4] = {1, 0, 0, 0};
    y = vec_angle_between(v, unit_x);
    // Zero counts as negative here: a target straight along +X has an angle of 0 and gets a yaw of
    // 6.2831855, not 0. The two turns are equal in theory, but their sines differ slightly in
    // float, and the bit comparison would notice.
    if (v[1] <= 0.0f) y = 6.2831855f - y;
  }
  float m[16];
  memcpy(m, view.base, sizeof(m));
  const float e[4] = {eye[0], eye[1], eye[2], 1.0f};
  mat4_translate(m, e);
  const float ay[3] = {0, 1, 0}, az[3] = {0, 0, 1};
  mat4_rotate_axis(m, ay, p, view.reference);
  mat4_rotate_axis(m, az, -y, view.reference);
  float q[4];
  float t = m[0] + m[5];
  // The trace form divides by d, so it is used where the trace is positive and d is above 1. Near
  // half a turn d goes towards 0, and the other branch takes over.
  if (t + m[10] > 0.0f) {
    float d = x87_sqrt_f32(t + m[10] + 1.0f);
    float k = 0.5f / d;
    q[0] = (m[6] - m[9]) * k;
    q[1] = (m[8] - m[2]) * k;
    q[2] = (m[1] - m[4]) * k;
    q[3] = d * 0.5f;
  } else {
    int i = 0;
    if (m[5] > m[0]) i = 1;
    // Entry i * 5 is the largest diagonal entry found so far. With a diagonal of (-0.995, -0.995,
    // 1), as for a level look almost backwards, i goes from 0 to 2.
    if (m[10] > m[i * 5]) i = 2;
    // The other two axes in cyclic order, which keeps the signs of the differences right: i = 2
    // gives j = 0 and k = 1.
    int j = (i + 1) % 3, k = (j + 1) % 3;
    // For that diagonal r = sqrt(1 + 0.995 + 0.995 + 1), about 1.9975, so q[2] is about 0.999.
    float r = x87_sqrt_f32(m[i * 5] - m[j * 5] - m[k * 5] + 1.0f);
    q[i] = r * 0.5f;
    // Guards the division: with r = 0 the products below become 0 instead of infinite or NaN.
    if (r != 0.0f) r = 0.5f / r;
    q[3] = (m[j * 4 + k] - m[k * 4 + j]) * r;
    q[j] = (m[i * 4 + j] + m[j * 4 + i]) * r;
    q[k] = (m[i * 4 + k] + m[k * 4 + i]) * r;
  }
  for (int c = 0; c < 3; ++c) {
    position[c] = m[12 + c];
    rotation[c] = -q[c];
  }
  rotation[3] = q[3];
}

TEST(FeCameraLookAt, MatchesTheStepwiseEvaluationBitForBit) {
  FePreviewView v = make_view();
  const float z[3] = {0, 0, 1};
  ASSERT_TRUE(mat4_rotate_axis(v.base, z, -0.2f, v.reference));
  const float eye[4] = {-110, 394, 30, 1};
  const float targets[][4] = {
      {-35, -200, 10, 1},  {-35, 394, 10, 1},  // straight along +x: v.y is exactly 0
      {-300, 394, -5, 1},  {-110, 394, 90, 1},  // along -x, and straight up
      {-35, 800, 15, 1},   {-500, -20, 40, 1},
  };
  for (const auto& target : targets) {
    float position[3], rotation[4];
    reference_look_at(v, eye, target, position, rotation);
    FeCamera c = make_camera();
    ASSERT_TRUE(fe_camera_look_at(&c, &v, eye, target, nullptr));
    EXPECT_EQ(memcmp(c.position, position, sizeof(position)), 0) << target[0] << " " << target[1];
    EXPECT_EQ(memcmp(c.rotation, rotation, sizeof(rotation)), 0) << target[0] << " " << target[1];
  }
}

TEST(FeCameraLookAt, TwoRunsGiveTheSameBits) {
  FePreviewView v = make_view();
  const float eye[4] = {-110, 394, 30, 1}, target[4] = {-35, -200, 10, 1};
  FeCamera a = make_camera(), b = make_camera();
  ASSERT_TRUE(fe_camera_look_at(&a, &v, eye, target, nullptr));
  ASSERT_TRUE(fe_camera_look_at(&b, &v, eye, target, nullptr));
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

// ---- the character select preview ----

struct PreviewRig {
  ScenePoseRig rig;
  FePreviewView view = make_view();
  CharSelectPreview preview = {};
  bool build() {
    if (!rig.build(16)) return false;
    preview.scene = &rig.scene;
    preview.active = 1;
    return true;
  }
};

// Twice the half angle, which holds for turns about Z alone. q and -q are the same turn but give
// results 6.2831855 apart.
float turn_of(const float q[4]) { return 2.0f * x87_atan2_f32(q[2], q[3]); }

TEST(CharSelectPreview, YawZeroFacesOneHundredDegreesAndTwoSixtyIsAWholeTurn) {
  struct Case {
    float yaw, turn;
  } cases[] = {{0.0f, 100.0f * 0.017453292f}, {260.0f, 6.2831855f}, {-100.0f, 0.0f}};
  for (const Case& c : cases) {
    PreviewRig r;
    ASSERT_TRUE(r.build());
    // The preview adds 100 degrees to the yaw: 0 gives 1.7453 radians, 260 gives 360 degrees and
    // -100 gives no turn.
    r.preview.yaw = c.yaw;
    uint32_t err = 1;
    ASSERT_TRUE(charselect_preview_update(&r.preview, &r.view, &err));
    EXPECT_EQ(err, 0u);
    const CharSceneTransform& a = r.rig.scene.transform_a;
    EXPECT_EQ(a.position[0], 136.0f);
    EXPECT_EQ(a.position[1], -250.0f);
    EXPECT_EQ(a.position[2], -82.0f);
    EXPECT_EQ(a.position[3], 1.0f);
    EXPECT_EQ(a.rotation[0], 0.0f);
    EXPECT_EQ(a.rotation[1], 0.0f);
    // An identity turn is (0, 0, 0, +-1).
    float d = turn_of(a.rotation) - c.turn;
    while (d > 3.1415927f) d -= 6.2831855f;
    while (d < -3.1415927f) d += 6.2831855f;
    // d has been wrapped to within half a turn first. For yaw 260 the half angle is pi and the
    // last component is -1, so turn_of may land near plus or minus 6.2831855, and the wrap brings
    // both to 0.
    EXPECT_NEAR(d, 0.0f, 1e-5f) << c.yaw;
    const CharSceneTransform& b = r.rig.scene.transform_b;
    EXPECT_EQ(b.position[1], 10000.0f);
    EXPECT_EQ(memcmp(a.rotation, b.rotation, sizeof(a.rotation)), 0);
    EXPECT_EQ(r.rig.scene.pose_published, 1);
    EXPECT_EQ(r.rig.scene.shown, 1);
  }
}

TEST(CharSelectPreview, AStillLoadingSceneIsLeftUntouched) {
  for (int spoil = 0; spoil < 4; ++spoil) {
    PreviewRig r;
    ASSERT_TRUE(r.build());
    CharacterScene& s = r.rig.scene;
    if (spoil == 0) s.textures_ready = 0;
    if (spoil == 1) s.actor_started = 0;
    if (spoil == 2) s.rider = -1;
    if (spoil == 3) r.preview.active = 0;
    // A full copy, so a write to any field during an update that should do nothing is found by the
    // memcmp.
    CharacterScene before = s;
    uint32_t err = 7;
    EXPECT_TRUE(charselect_preview_update(&r.preview, &r.view, &err));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(memcmp(&before, &s, sizeof(s)), 0) << spoil;
  }
}

TEST(CharSelectPreview, FailuresGiveTheirCodes) {
  {
    PreviewRig r;
    ASSERT_TRUE(r.build());
    r.preview.yaw = 3.0e25f;  // past the sine range
    uint32_t err = 0;
    // 34 is the answer to a turn out of range, 5 in the next block to a pose the scene refused,
    // and 22 in the last to a missing argument.
    EXPECT_FALSE(charselect_preview_update(&r.preview, &r.view, &err));
    EXPECT_EQ(err, 34u);
  }
  {
    PreviewRig r;
    ASSERT_TRUE(r.build());
    r.rig.scene.nodes_found = 0;
    uint32_t err = 0;
    EXPECT_FALSE(charselect_preview_update(&r.preview, &r.view, &err));
    EXPECT_EQ(err, 5u);
  }
  {
    PreviewRig r;
    ASSERT_TRUE(r.build());
    uint32_t err = 0;
    EXPECT_FALSE(charselect_preview_update(&r.preview, nullptr, &err));
    EXPECT_EQ(err, 22u);
  }
}

TEST(CharSelectPreview, APoseResetWithoutPlayerStillClearsThePendingFlag) {
  PreviewRig r;
  ASSERT_TRUE(r.build());
  r.preview.pose_reset_pending = 1;
  uint32_t err = 0;
  ASSERT_TRUE(charselect_preview_update(&r.preview, &r.view, &err));
  EXPECT_EQ(r.preview.pose_reset_pending, 0);
}

TEST(CharSelectPreview, APoseResetWithAPlayerNeedsTheAnimationData) {
  PreviewRig r;
  ASSERT_TRUE(r.build());
  r.preview.pose_reset_pending = 1;
  r.rig.scene.player = reinterpret_cast<AnimPlayer*>(&r);  // never reached: the data check comes first
  uint32_t err = 0;
  EXPECT_FALSE(charselect_preview_update(&r.preview, &r.view, &err));
  EXPECT_EQ(err, 22u);
  // A reset that failed stays pending and can be tried again on the next update.
  EXPECT_EQ(r.preview.pose_reset_pending, 1);
  r.rig.scene.player = nullptr;
}

// ---- the rider set-up preview ----

struct SetupRig {
  ScenePoseRig rig;
  FePreviewView view = make_view();
  RiderSetupPreview preview = {};
  bool build() {
    if (!rig.build(16)) return false;
    preview.scene = &rig.scene;
    preview.active = 1;
    return true;
  }
};

// A set whose character-select idle group holds a clip that cannot start without banks and
// whose set-up group holds the no-clip entry: only the set-up group lets a restart through.
struct GroupSet {
  AnimSetIndex index[ANIM_SET_IDS] = {};
  AnimSetRow rows[2] = {{7, 1, 0xFFFFFFFFu}, {CHAR_SCENE_NO_CLIP, 1, 0xFFFFFFFFu}};
  // set points at the two arrays beside it, so a copied GroupSet would still refer to the
  // original.
  AnimSet set = {index, ANIM_SET_IDS, rows, 2};
  GroupSet(uint32_t setup_clip) {
    index[CHAR_SCENE_IDLE_GROUP] = {0, 1};
    index[CHAR_SCENE_SETUP_GROUP] = {1, 1};
    rows[1].clip = setup_clip;
  }
};

// A real player record without a model: the reset only clears its layers.
struct PlayerHold {
  AnimPlayer* player = static_cast<AnimPlayer*>(calloc(1, sizeof(AnimPlayer)));
  ~PlayerHold() { free(player); }
};

TEST(RiderSetupPreview, FacesOneHundredDegreesWithTheBoardParkedAndIsShown) {
  SetupRig r;
  ASSERT_TRUE(r.build());
  uint32_t err = 9;
  ASSERT_TRUE(ridersetup_preview_step(&r.preview, &r.view, &err));
  EXPECT_EQ(err, 0u);
  const CharSceneTransform& a = r.rig.scene.transform_a;
  EXPECT_EQ(a.position[0], 136.0f);
  EXPECT_EQ(a.position[1], -250.0f);
  EXPECT_EQ(a.position[2], -82.0f);
  EXPECT_NEAR(turn_of(a.rotation), 100.0f * 0.017453292f, 1e-5f);
  const CharSceneTransform& b = r.rig.scene.transform_b;
  EXPECT_EQ(b.position[0], 0.0f);
  EXPECT_EQ(b.position[1], 10000.0f);
  EXPECT_EQ(b.position[3], 1.0f);
  EXPECT_EQ(memcmp(a.rotation, b.rotation, sizeof(a.rotation)), 0);
  EXPECT_EQ(r.rig.scene.pose_published, 1);
  EXPECT_EQ(r.rig.scene.shown, 1);
  // The same turn as the character select at yaw 0.
  ScenePoseRig other;
  ASSERT_TRUE(other.build(16));
  CharSelectPreview cs = {&other.scene, 0.0f, 1, 0, nullptr, nullptr};
  ASSERT_TRUE(charselect_preview_update(&cs, &r.view, &err));
  EXPECT_EQ(memcmp(&other.scene.transform_a, &a, sizeof(a)), 0);
}

TEST(RiderSetupPreview, NothingToDoLeavesSceneAndFlagsAlone) {
  for (int spoil = 0; spoil < 4; ++spoil) {
    SetupRig r;
    ASSERT_TRUE(r.build());
    CharacterScene& s = r.rig.scene;
    r.preview.restart = 1;
    if (spoil == 0) s.textures_ready = 0;
    if (spoil == 1) s.actor_started = 0;
    if (spoil == 2) s.rider = -1;
    if (spoil == 3) r.preview.active = 0;
    CharacterScene before = s;
    uint32_t err = 7;
    // A null view is accepted here because the checks for an idle preview come before the view is
    // needed; the next test shows that an active one fails with 22.
    EXPECT_TRUE(ridersetup_preview_step(&r.preview, nullptr, &err)) << spoil;
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(memcmp(&before, &s, sizeof(s)), 0) << spoil;
    EXPECT_EQ(r.preview.restart, 1) << spoil;
    EXPECT_EQ(r.preview.pending, 0) << spoil;
  }
}

TEST(RiderSetupPreview, FailuresGiveTheirCodesAndKeepTheRestart) {
  struct Case {
    const char* what;
    uint32_t code;
  } cases[] = {{"no preview", 22}, {"no view", 22}, {"pose", 5}, {"animation data", 22}, {"no random", 5}};
  for (const Case& c : cases) {
    SetupRig r;
    ASSERT_TRUE(r.build());
    PlayerHold hold;
    GroupSet groups(CHAR_SCENE_NO_CLIP);
    AnimDirectory bank = {};
    r.preview.restart = 1;
    const FePreviewView* view = &r.view;
    RiderSetupPreview* preview = &r.preview;
    std::string what = c.what;
    if (what == "no preview") preview = nullptr;
    if (what == "no view") view = nullptr;
    if (what == "pose") r.rig.scene.nodes_found = 0;
    if (what == "animation data" || what == "no random") r.rig.scene.player = hold.player;
    // make_view leaves random null, so with a set and a bank in place the missing generator is
    // what remains, and the code is 5 instead of 22.
    if (what == "no random") {
      r.preview.animation_set = &groups.set;
      r.preview.animation_bank = &bank;
    }
    uint32_t err = 0;
    EXPECT_FALSE(ridersetup_preview_step(preview, view, &err)) << c.what;
    EXPECT_EQ(err, c.code) << c.what;
    // restart survives a failure, so the next step can try again, and pending is not raised for a
    // line whose animation did not start.
    EXPECT_EQ(r.preview.restart, 1) << c.what;
    EXPECT_EQ(r.preview.pending, 0) << c.what;
    EXPECT_EQ(r.rig.scene.shown, 0) << c.what;
    // hold is declared after r and so is destroyed first; without this the scene would point at a
    // freed player while the rig is torn down.
    r.rig.scene.player = nullptr;
  }
}

TEST(RiderSetupPreview, ARestartPicksFromTheSetUpGroupThenTheLineIsDue) {
  {
    SetupRig r;
    ASSERT_TRUE(r.build());
    PlayerHold hold;
    GroupSet groups(CHAR_SCENE_NO_CLIP);
    AnimDirectory bank = {};
    GameRandom random = {};
    r.view.random = &random;
    r.rig.scene.player = hold.player;
    r.rig.scene.anim_selection = 3;
    r.preview = {&r.rig.scene, 1, 1, 0, &groups.set, &bank, nullptr};
    uint32_t err = 0;
    ASSERT_TRUE(ridersetup_preview_step(&r.preview, &r.view, &err)) << err;
    // The value comes from the set-up group's one row. Had the idle group been picked, clip 7
    // would have needed a bank and the step would have failed.
    EXPECT_EQ(r.rig.scene.anim_selection, (uint32_t)CHAR_SCENE_NO_CLIP);
    EXPECT_EQ(r.preview.restart, 0);
    // Without audio services the line stays due and the rider is shown all the same.
    EXPECT_EQ(r.preview.pending, 1);
    EXPECT_EQ(r.rig.scene.shown, 1);
    r.rig.scene.player = nullptr;
  }
  {
    // A clip of the set-up group that cannot start (no banks) fails the restart with 5.
    SetupRig r;
    ASSERT_TRUE(r.build());
    PlayerHold hold;
    GroupSet groups(11);
    AnimDirectory bank = {};
    GameRandom random = {};
    r.view.random = &random;
    r.rig.scene.player = hold.player;
    r.preview = {&r.rig.scene, 1, 1, 0, &groups.set, &bank, nullptr};
    uint32_t err = 0;
    EXPECT_FALSE(ridersetup_preview_step(&r.preview, &r.view, &err));
    EXPECT_EQ(err, 5u);
    // The selection is stored before the clip is started, so it reads 11 although the start
    // failed.
    EXPECT_EQ(r.rig.scene.anim_selection, 11u);
    EXPECT_EQ(r.preview.restart, 1);
    r.rig.scene.player = nullptr;
  }
}

// The speech entries the pending line reaches: the owner check answers a chosen code.
int g_owner_answer = 0;
int g_owner_calls = 0;
int owner_answer(void*, void*) {
  ++g_owner_calls;
  return g_owner_answer;
}

struct SpeechDouble {
  // Starts as a copy of the unbuilt table, so the one entry replaced is the owner check and the
  // others keep their unbuilt answers.
  CharSpeechOps ops = *char_speech_ops_unbuilt();
  const CharSpeechOps* before = nullptr;
  SpeechDouble(int answer) {
    g_owner_answer = answer;
    g_owner_calls = 0;
    ops.owner_check = owner_answer;
    before = char_speech_ops_install(&ops);
  }
  ~SpeechDouble() { char_speech_ops_install(before); }
};

TEST(RiderSetupPreview, APendingLineGoesThroughTheSpeechStep) {
  struct Case {
    int answer;
    uint8_t chosen, busy;
    int ok;
    uint8_t pending_after;
  } cases[] = {
      {0, 0, 0, 1, 0},    // nothing to say: the line is done
      {16, 1, 0, 0, 0},   // refused: the error, and no longer pending
      {16, 1, 1, 0, 1},   // refused while the scene is loading: the line stays due
  };
  // With no cue the speech step answers 0 before it asks the owner, so the owner count is 0 and
  // pending is cleared. With a cue the 16 is passed on as err and the rider is not shown; pending
  // is then cleared, or kept if loading is set.
  for (const Case& c : cases) {
    SpeechDouble speech(c.answer);
    SetupRig r;
    ASSERT_TRUE(r.build());
    int sound = 0;
    r.preview.sound = &sound;
    r.preview.pending = 1;
    r.rig.scene.chosen_cue = c.chosen;
    uint32_t err = 0;
    // A scene still loading its parts poses all the same; its line waits for it.
    r.rig.scene.loading = c.busy;
    EXPECT_EQ(ridersetup_preview_step(&r.preview, &r.view, &err), c.ok) << c.answer;
    EXPECT_EQ(err, c.ok ? 0u : (uint32_t)c.answer);
    EXPECT_EQ(r.preview.pending, c.pending_after) << c.answer << " " << (int)c.busy;
    EXPECT_EQ(r.rig.scene.shown, c.ok ? 1 : 0);
    EXPECT_EQ(g_owner_calls, c.chosen ? 1 : 0);
  }
}

}  // namespace
