// The equipment shop's camera: the glide between the normal and close-up places, the board's
// turntable, and the sticks' turn, zoom and pan.
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/scene/gear_camera.h"
#include "tests/frontend/scene/scene_rig.h"
#include "ui/shell/fe_camera.h"

namespace {

// Steps the shop camera by hand and compares the stored numbers. The rig joins a ready scene, a
// neutral view, a zeroed camera and freshly initialised gear state; a step reads the mode, zoom,
// pan and spin in that state, then writes the scene's transforms and the camera. The stick tests
// need no scene: they feed values through a callback and watch yaw, zoom and pan change in the
// same kind of state. Most expected values are exact, so a change in the order of float operations
// can fail them.
FePreviewView make_view() {
  FePreviewView v = {};
  // Indices 0, 5, 10 and 15 are the diagonal of a four by four matrix, so base becomes the
  // identity.
  for (int i = 0; i < 4; ++i) v.base[i * 5] = 1.0f;
  v.reference[3] = 1.0f;
  v.pose.reference_rotation[3] = 1.0f;
  v.pose.reference_offset[3] = 1.0f;
  return v;
}

const GearShowcase kShowcase = {10.0f, 20.0f, 30.0f, -200.0f, 15.0f};

struct Rig {
  ScenePoseRig scene;
  FePreviewView view = make_view();
  FeCamera camera;
  GearCamera gear;
  Rig() {
    // Zeroed so that a field of view found after a step must have been written by that step.
    memset(&camera, 0, sizeof(camera));
    gear_camera_init(&gear);
  }
  bool step(uint32_t* err) { return gear_camera_step(&gear, &kShowcase, &scene.scene, &view, &camera, err); }
};

// The squared distance, without a root: the limit of 0.2 used below is a distance of about 0.447.
// The fourth components are 1 in both the goal and the initial board, so they add nothing at the
// start.
float board_gap(const GearCamera& g, const float goal[4]) {
  float d = 0.0f;
  for (int i = 0; i < 4; ++i) d += (goal[i] - g.board[i]) * (goal[i] - g.board[i]);
  return d;
}

TEST(GearCamera, InitialValues) {
  GearCamera g;
  // Filled with a huge float pattern first, so a field that the initialiser skips cannot pass as
  // zero.
  memset(&g, 0x7F, sizeof(g));
  gear_camera_init(&g);
  EXPECT_EQ(g.zoom, 0.0f);
  EXPECT_EQ(g.pan, -1.0f);
  EXPECT_EQ(g.yaw, 0.0f);
  EXPECT_EQ(g.spin, 0.0f);
  EXPECT_EQ(g.mode, 1u);
  EXPECT_EQ(g.rider[0], -105.0f);
  EXPECT_EQ(g.board[1], -1073.5f);
  EXPECT_EQ(g.board[3], 1.0f);
}

TEST(GearCamera, GlideSettlesInCloseUpOnceTheBoardIsNear) {
  Rig r;
  ASSERT_TRUE(r.scene.build(16));
  r.gear.mode = GEAR_CAMERA_TO_CLOSE;
  const float close[4] = {-100.0f, 45.0f, 15.0f, 1.0f};
  int steps = 0;
  float last_gap = 0.0f;
  // The cap ends a glide that does not settle; the mode check after the loop then reports it.
  while (r.gear.mode == GEAR_CAMERA_TO_CLOSE && steps < 1000) {
    last_gap = board_gap(r.gear, close);
    uint32_t err = 0;
    ASSERT_TRUE(r.step(&err)) << err;
    ++steps;
    // The gap before the move decides: it settles exactly on the first step below 0.2.
    if (r.gear.mode == GEAR_CAMERA_TO_CLOSE) {
      EXPECT_GE(last_gap, 0.2f) << "still gliding at step " << steps;
    } else {
      EXPECT_LT(last_gap, 0.2f);
    }
  }
  ASSERT_EQ(r.gear.mode, (uint32_t)GEAR_CAMERA_CLOSE);
  EXPECT_GT(steps, 10);
  uint32_t err = 0;
  // The loop ends on the step that changes the mode. The exact close-up place is asked for one
  // step later, and compared byte for byte.
  ASSERT_TRUE(r.step(&err));
  EXPECT_EQ(memcmp(r.gear.board, close, sizeof(close)), 0);
  EXPECT_EQ(memcmp(r.scene.scene.transform_b.position, close, sizeof(close)), 0);
  // And back: mode 4 returns to the normal places and settles in mode 1.
  r.gear.mode = GEAR_CAMERA_TO_NORMAL;
  for (int i = 0; i < 1000 && r.gear.mode == GEAR_CAMERA_TO_NORMAL; ++i) ASSERT_TRUE(r.step(&err));
  EXPECT_EQ(r.gear.mode, (uint32_t)GEAR_CAMERA_NORMAL);
}

TEST(GearCamera, NormalModeFollowsZoomAndPanAndTheBoardSpins) {
  Rig r;
  ASSERT_TRUE(r.scene.build(16));
  r.gear.zoom = 0.5f;
  r.gear.pan = 1.0f;
  // One step turns the board by one degree: 359.5 becomes 360.5, and taking off a full turn leaves
  // 0.5.
  r.gear.spin = 359.5f;
  uint32_t err = 0;
  ASSERT_TRUE(r.step(&err));
  const CharSceneTransform& a = r.scene.scene.transform_a;
  EXPECT_EQ(a.position[0], -105.0f);
  EXPECT_EQ(a.position[1], -100.0f + 160.0f);
  EXPECT_EQ(a.position[2], -80.0f + 32.5f);
  EXPECT_EQ(r.gear.spin, 0.5f);
  // 25 degrees in radians.
  EXPECT_EQ(r.camera.fov, 0.4363323f);
  EXPECT_EQ(r.scene.scene.pose_published, 1);
}

TEST(GearCamera, ANotReadySceneOnlyPlacesTheCamera) {
  Rig r;
  ASSERT_TRUE(r.scene.build(16));
  r.scene.scene.textures_ready = 0;
  CharacterScene before = r.scene.scene;
  GearCamera gear_before = r.gear;
  uint32_t err = 0;
  ASSERT_TRUE(r.step(&err));
  EXPECT_EQ(memcmp(&before, &r.scene.scene, sizeof(before)), 0);
  EXPECT_EQ(memcmp(&gear_before, &r.gear, sizeof(gear_before)), 0);
  EXPECT_EQ(r.camera.fov, 0.4363323f);
}

TEST(GearCamera, APoseRefusalGivesFive) {
  Rig r;
  ASSERT_TRUE(r.scene.build(16));
  // The scene still counts as ready, so the step gets as far as posing and fails there instead of
  // returning early with success.
  r.scene.scene.nodes_found = 0;
  uint32_t err = 0;
  EXPECT_FALSE(r.step(&err));
  EXPECT_EQ(err, 5u);
}

TEST(GearCameraPlaceObject, TheOrderFlagReversesTheTurns) {
  ScenePoseRig s;
  ASSERT_TRUE(s.build(16));
  FePreviewView v = make_view();
  const float point[4] = {1, 2, 3, 1};
  CharSceneTransform forward, reversed;
  uint32_t err = 0;
  ASSERT_TRUE(gear_camera_place_object(&s.scene, &v, &forward, point, 30, 40, 50, 0, &err));
  ASSERT_TRUE(gear_camera_place_object(&s.scene, &v, &reversed, point, 30, 40, 50, 1, &err));
  EXPECT_EQ(memcmp(forward.position, point, sizeof(point)), 0);
  EXPECT_NE(memcmp(forward.rotation, reversed.rotation, sizeof(forward.rotation)), 0);
  // The expected rotation starts from no turn and is turned in place about z by 50, y by 40 and x
  // by 30 degrees. Turns do not commute, and the byte comparison also needs the same degree
  // factor, so neither may be altered here.
  float q[4] = {0, 0, 0, 1};
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  ASSERT_TRUE(quat_rotate_axis(q, z, 50 * 0.017453292f));
  ASSERT_TRUE(quat_rotate_axis(q, y, 40 * 0.017453292f));
  ASSERT_TRUE(quat_rotate_axis(q, x, 30 * 0.017453292f));
  EXPECT_EQ(memcmp(reversed.rotation, q, sizeof(q)), 0);
  // An angle this large is refused with 34 instead of being wrapped.
  EXPECT_FALSE(gear_camera_place_object(&s.scene, &v, &forward, point, 1e30f, 0, 0, 0, &err));
  EXPECT_EQ(err, 34u);
}

// A stick that holds one value per action, or fails.
struct Sticks {
  float rotate = 0, zoom = 0, pan = 0;
  int fail = 0;
  // Static so that it fits a plain function pointer; the context brings the object back. A result
  // other than 0 is a failure, and leaves the output unwritten.
  static int value(void* context, uint32_t action, float* out) {
    Sticks* s = static_cast<Sticks*>(context);
    if (s->fail) return 5;
    *out = action == GEAR_ACTION_ROTATE ? s->rotate : action == GEAR_ACTION_ZOOM ? s->zoom : s->pan;
    return 0;
  }
};

TEST(GearCameraInput, HoldingRotateKeepsYawInsideOneTurn) {
  // Full deflection both ways and a fraction that does not divide a turn evenly. The negative case
  // starts at yaw 0, so its first step already has to wrap to just below 360.
  for (float direction : {1.0f, -1.0f, 0.37f}) {
    GearCamera g;
    gear_camera_init(&g);
    Sticks s;
    s.rotate = direction;
    GearInput in = {&s, Sticks::value};
    for (int i = 0; i < 500; ++i) {
      int handled = 0;
      uint32_t err = 0;
      ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
      EXPECT_EQ(handled, 1);
      ASSERT_GE(g.yaw, 0.0f) << i;
      ASSERT_LT(g.yaw, 360.0f) << i;
    }
  }
}

TEST(GearCameraInput, ZoomAndPanAreScaledAndClamped) {
  GearCamera g;
  gear_camera_init(&g);
  Sticks s;
  GearInput in = {&s, Sticks::value};
  int handled = 0;
  uint32_t err = 0;
  s.zoom = -1.0f;
  s.pan = -1.0f;
  // The stick's sign is reversed and scaled by a tenth: zoom goes from 0 to 0.1 and pan from -1 to
  // -0.9.
  ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_FLOAT_EQ(g.zoom, 0.1f);
  EXPECT_FLOAT_EQ(g.pan, -0.9f);
  // Zoom needs 9 more steps to reach 1 and pan 19, so 40 run well into the clamp. The ends can be
  // compared exactly because a clamp stores the limit itself, not a sum of tenths.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_EQ(g.zoom, 1.0f);
  EXPECT_EQ(g.pan, 1.0f);
  s.zoom = 1.0f;
  s.pan = 1.0f;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_EQ(g.zoom, 0.0f);
  EXPECT_EQ(g.pan, -1.0f);
  // All sticks centred: the call succeeds but reports nothing handled.
  s = Sticks();
  ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_EQ(handled, 0);
}

TEST(GearCameraInput, OnlyTheEquipViewInNormalModesReadsTheSticks) {
  Sticks s;
  s.rotate = 1.0f;
  GearInput in = {&s, Sticks::value};
  // The sticks count in modes 1 and 4, the normal place and the glide back to it, and not in 2 and
  // 3 or in the buy view. A skipped read is still a success, so yaw and handled have to tell the
  // cases apart.
  struct Case {
    uint32_t mode;
    int buy_view;
    bool reads;
  } cases[] = {{1, 0, true}, {4, 0, true}, {2, 0, false}, {3, 0, false}, {1, 1, false}};
  for (const Case& c : cases) {
    GearCamera g;
    gear_camera_init(&g);
    g.mode = c.mode;
    int handled = 0;
    uint32_t err = 0;
    ASSERT_TRUE(gear_camera_input(&g, &in, c.buy_view, &handled, &err));
    EXPECT_EQ(g.yaw != 0.0f, c.reads) << c.mode << " " << c.buy_view;
    EXPECT_EQ(handled != 0, c.reads);
  }
  GearCamera g;
  gear_camera_init(&g);
  uint32_t err = 0;
  int handled = 0;
  EXPECT_FALSE(gear_camera_input(&g, nullptr, 0, &handled, &err));
  EXPECT_EQ(err, 19u);
  // The callback's own error number comes out unchanged.
  s.fail = 1;
  EXPECT_FALSE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_EQ(err, 5u);
  s.fail = 0;
  // Near 1e30 neighbouring floats lie much further apart than 360, so taking off one turn at a
  // time would not change the value.
  s.rotate = 1.0e30f;  // far outside the stick's range
  ASSERT_TRUE(gear_camera_input(&g, &in, 0, &handled, &err));
  EXPECT_GE(g.yaw, 0.0f);
  EXPECT_LT(g.yaw, 360.0f);
}

}  // namespace
