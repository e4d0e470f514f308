// The special shots' placement, the fly-through along its four points and the tracking
// shot's eye constraints, over records as the course camera writer fills them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "host/float/x87_env.h"
#include "host/float/x87_expr.h"
#include "scene/camera/camera_feature_shot.h"
#include "tests/support/course_camera_block.h"

namespace {

// Identity base and axes, so a result shows the record's own placement and nothing added by the
// world frame.
const float k_base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float k_axes[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Rebuilds the record's word layout from the writer's packed words. The leading words go in from
// word 3 and the rest from word 14. For type 1 the eleventh word lands on 13, the selector, and
// the twelfth on 14. For other types the sixth word already goes to 14 and words 8 to 13 stay
// zero.
std::vector<uint32_t> record_of(const CourseCameraBlockShot& s) {
  std::vector<uint32_t> r(CAMERA_SPECIAL_FIELDS, 0);
  r[0] = s.type;
  const size_t head = s.type == 1 ? 11 : 5;
  for (size_t i = 0; i < head; i++) r[3 + i] = s.words[i];
  for (size_t i = head; i < s.words.size(); i++) r[14 + i - head] = s.words[i];
  return r;
}

void set_float(std::vector<uint32_t>& r, uint32_t at, float v) { memcpy(&r[at], &v, 4); }

// Frees the fly-through on the way out, also when a failed assertion leaves the test early.
struct Fly {
  CameraFlyThrough f{};
  ~Fly() { camera_flythrough_free(&f); }
};

TEST(CameraSpecialFlyThrough, ReachesItsLastPointAtNinetyPercentOfItsLength) {
  x87_environment_init();
  const std::vector<uint32_t> r = record_of(course_camera_flyby_shot(2.0f, 100.0f));
  Fly fly;
  ASSERT_EQ(0, camera_flythrough_build(&fly.f, k_base, k_axes, r.data()));
  EXPECT_NEAR(0.9f * 300.0f / 2.0f, fly.f.speed, 0.01f) << "90% of the measured length per second";
  EXPECT_EQ(0.0f, fly.f.eye[0]);
  float last = fly.f.eye[0];
  uint32_t ticks = 0;
  // The tick limit ends the loop if the time never reaches the duration.
  while (fly.f.time < fly.f.duration && ticks < 1000) {
    ASSERT_EQ(0, camera_flythrough_step(&fly.f));
    // Measured well after the start, where last still holds the eye of the tick before, so the
    // difference is a single step.
    if (ticks == 60) {
      EXPECT_NEAR(fly.f.speed / 60.0f, fly.f.eye[0] - last, 0.01f) << "the speed's share of a tick";
    }
    last = fly.f.eye[0];
    ticks++;
  }
  EXPECT_NEAR(2.0f * 60.0f / 0.9f, (float)ticks, 2.0f);
  EXPECT_EQ(300.0f, fly.f.eye[0]) << "the last point";
  EXPECT_EQ(0.0f, fly.f.eye[1]);
  for (int i = 0; i < 10; i++) ASSERT_EQ(0, camera_flythrough_step(&fly.f));
  EXPECT_EQ(300.0f, fly.f.eye[0]) << "and stays";
  EXPECT_EQ(2.0f, fly.f.time);
}

// The far point at 300 is doubled by the x scale and then moved by 1000, giving 1600. Moving
// before scaling would give 2600.
TEST(CameraSpecialFlyThrough, PointsFollowThePlacement) {
  std::vector<uint32_t> r = record_of(course_camera_flyby_shot(3.0f, 100.0f));
  set_float(r, CAMERA_SPECIAL_POSITION, 1000.0f);
  set_float(r, CAMERA_SPECIAL_SCALES, 2.0f);
  Fly fly;
  ASSERT_EQ(0, camera_flythrough_build(&fly.f, k_base, k_axes, r.data()));
  float end[4];
  ASSERT_EQ(0, camera_flythrough_point(&fly.f, 3.0f, end));
  EXPECT_NEAR(1600.0f, end[0], 0.01f) << "scaled, then moved to the position";
}

TEST(CameraSpecialPlacement, InverseUndoesForward) {
  std::vector<uint32_t> r = record_of(course_camera_tracking_shot(0, 1.0f));
  set_float(r, 17, 0.7f);
  set_float(r, 18, -0.3f);
  set_float(r, 19, 0.2f);
  // Makes the y scale differ from the other two, so an inverse that applies turn and scale in the
  // wrong order does not bring the point back.
  set_float(r, CAMERA_SPECIAL_SCALES + 1, 20.0f);
  for (int scaled = 0; scaled < 2; scaled++) {
    float fwd[16], inv[16];
    ASSERT_EQ(0, camera_special_placement(k_base, k_axes, r.data(), 0, scaled, fwd));
    ASSERT_EQ(0, camera_special_placement(k_base, k_axes, r.data(), 1, scaled, inv));
    // The fourth component of 1 lets the matrix's translation take part.
    const float p[4] = {0.3f, -0.5f, 0.8f, 1};
    float q[4], back[4];
    x87_vec4_mul_mat4(q, p, fwd);
    x87_vec4_mul_mat4(back, q, inv);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], back[k], 1e-4f) << scaled << " " << k;
    const float origin[4] = {0, 0, 0, 1};
    x87_vec4_mul_mat4(q, origin, fwd);
    EXPECT_NEAR(500.0f, q[0], 1e-3f) << "the origin lands on the position";
    EXPECT_NEAR(700.0f, q[2], 1e-3f);
  }
}

TEST(CameraSpecialConstraint, EachSelectorKeepsTheEye) {
  x87_environment_init();
  // The writer's placement: position (500, 600, 700), no turn, scales 50, rail x -1..1.
  struct Case {
    uint32_t selector;
    float eye[3];
    float want[3];
  };
  // With radius 50, (600, 600, 700) is two radii out and returns to x 550. The box clamps z 620 to
  // 650 and leaves y 610 alone. The rail spans x 450 to 550, yet x 123 is kept: the constraint
  // projects onto the endless line and does not stop at the rail's ends.
  const Case cases[] = {
      {3, {0, 0, 0}, {500, 600, 700}},
      {3, {9000, -40, 3}, {500, 600, 700}},
      {0, {510, 620, 690}, {510, 620, 690}},  // inside the ellipsoid: left where it is
      {0, {600, 600, 700}, {550, 600, 700}},  // outside: onto its surface
      {0, {500, 670, 700}, {500, 650, 700}},  // between one and two radii out
      {1, {600, 610, 620}, {550, 610, 650}},  // clamped into the box on each axis
      {1, {520, 580, 740}, {520, 580, 740}},
      {2, {123, 650, 800}, {123, 600, 700}},  // onto the rail's line
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> r = record_of(course_camera_tracking_shot(c.selector, 1.0f));
    // The fourth component starts at 0.5 to show that the constraint writes 1 there for every
    // selector.
    float eye[4] = {c.eye[0], c.eye[1], c.eye[2], 0.5f};
    ASSERT_EQ(0, camera_special_constrain_eye(k_base, k_axes, r.data(), eye)) << c.selector;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(c.want[k], eye[k], 1e-3f) << c.selector << " axis " << k;
    EXPECT_EQ(1.0f, eye[3]);
  }
  std::vector<uint32_t> r = record_of(course_camera_tracking_shot(2, 1.0f));
  // Selector 4 is patched into a valid record, so the answer 129 can come from nothing else.
  r[CAMERA_SPECIAL_SELECTOR] = 4;
  float eye[4] = {0, 0, 0, 1};
  EXPECT_EQ(129, camera_special_constrain_eye(k_base, k_axes, r.data(), eye));
}

}  // namespace
