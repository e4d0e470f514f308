// The camera modes of the course's placed shots: which code a record becomes, the fly-through
// running to its last point, the tracking shot's eye and its constraints, the rail camera's
// distance limit, and a shot reaching the view through its shot controller.
#include <gtest/gtest.h>
#include <math.h>

#include "scene/camera/camera_feature_shot.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/camera_open_rig.h"
#include "tests/support/scene_lens.h"

namespace {

using namespace open_rig;

// The callbacks below read these two values instead of their context argument. The ShotRig
// constructor sets them back to active and state 0, so a test must change them after it has built
// its rig.
uint32_t g_replay_active = 1, g_replay_state = 0;
int replay_state(void*, const GameplayContext*, uint32_t* out) {
  *out = g_replay_state;
  return 0;
}
int replay_active(void*, const GameplayContext*, uint32_t* out) {
  *out = g_replay_active;
  return 0;
}
int replay_pad(void*, const GameplayContext*, int32_t* out) {
  *out = 0;
  return 0;
}
// The null is the context handed to the callbacks, which ignore it.
const SceneReplayOps k_replay = {nullptr, replay_state, replay_active, replay_pad};

struct Record {
  // The highest point a test writes starts at word 32 and takes words 32 to 34, so 35 words is the
  // least this array can hold.
  uint32_t w[35] = {};
  // Stores the float's bits in the word. A plain assignment would convert 2.0f to the integer 2,
  // which the camera would read back as a tiny number.
  void f(uint32_t i, float v) { memcpy(&w[i], &v, 4); }
  void point(uint32_t first, float x, float y, float z) {
    f(first, x);
    f(first + 1, y);
    f(first + 2, z);
  }
  // A unit-scale placement at the origin, facing along x.
  Record(uint32_t kind, uint32_t selector) {
    // Words 14 to 19, the position and the turn, stay zero from the initialiser. The scales must
    // be set, since zero scales would collapse the record's points onto the position.
    w[0] = kind;
    w[13] = selector;
    point(20, 1.0f, 1.0f, 1.0f);
  }
};

// The view rig with its race's gameplay the shots ask for, and the replay manager's table.
struct ShotRig : OpenRig {
  // Starts as a copy of the installed table, so replacing the replay entry leaves the other
  // neighbours as they were.
  SceneNeighbours neighbours = *scene_neighbours();
  const SceneNeighbours* saved_neighbours;
  CameraMode* mode = nullptr;

  ShotRig() {
    race->context = g.get();
    neighbours.replay = &k_replay;
    // The installed pointer refers to a member of this rig, so the saved table has to be put back
    // before the rig goes away.
    saved_neighbours = scene_neighbours_install(&neighbours);
    g_replay_active = 1;
    g_replay_state = 0;
  }
  // Runs before the base rig's members are released, so the mode is destroyed while its rider
  // still exists, and while the replay table it was created under is still installed.
  ~ShotRig() {
    if (mode) camera_mode_destroy(&mode);
    scene_neighbours_install(saved_neighbours);
  }
  // The tuning stored inside the game module. Creation compares against it and answers 120 for
  // another tuning, even one with usable contents.
  CameraTuning* module_tuning() { return reinterpret_cast<CameraTuning*>(module->camera_record); }
  CameraWorldFrame* world() { return camera_world_frame_of(g.get()); }
  // Destroys the mode of an earlier call first, so a test can make several in turn. Pointers taken
  // from feature() before the call are dead after it.
  int make(const Record& r, int32_t code) {
    if (mode) camera_mode_destroy(&mode);
    return camera_feature_mode_create(rider.get(), module_tuning(), world(), world()->constant_three,
                                      world()->constant_half, r.w, code, &mode);
  }
  CameraFeatureMode* feature() { return reinterpret_cast<CameraFeatureMode*>(mode); }
};

TEST(CameraFeatureMode, TheCodeARecordBecomesAndTheRefusals) {
  struct Case {
    const char* name;
    uint32_t kind, selector;
    int32_t code;
    uint32_t state, active;
    int want;
    int32_t stored;
  };
  // The record's kind has to agree with the requested code: kind 2 goes with the backslash and is
  // stored as 'K', kind 1 goes with '['. Selector 2 turns '[' into the rail's 'C' in states 0 and
  // 10, but stays '[' in state 5. A mismatched record gives 22, a missing replay manager 120.
  const Case cases[] = {
      {"fly-through", 2, 0, '\\', 0, 1, 0, 'K'},
      {"tracking", 1, 0, '[', 0, 1, 0, '['},
      {"rail while no replay shows", 1, 2, '[', 0, 1, 0, 'C'},
      {"rail from state 10", 1, 2, '[', 10, 1, 0, 'C'},
      {"tracking in a shown replay", 1, 2, '[', 5, 1, 0, '['},
      {"a tracking record as a fly-through", 1, 0, '\\', 0, 1, 22, 0},
      {"selector 4", 1, 4, '[', 0, 1, 22, 0},
      {"another code", 1, 0, 'C', 0, 1, 22, 0},
      {"no active replay manager", 1, 0, '[', 0, 0, 120, 0},
  };
  for (const Case& c : cases) {
    // Built afresh for each case and ahead of the two assignments to the globals, because its
    // constructor would overwrite them.
    ShotRig rig;
    Record r(c.kind, c.selector);
    r.f(6, 2.0f);  // the fly-through's duration
    // The first two points serve both the fly-through and the rail. The fly-through's last two
    // points are left at the origin.
    r.point(23, 0, 0, 0);
    r.point(26, 100, 0, 0);
    g_replay_state = c.state;
    g_replay_active = c.active;
    EXPECT_EQ(c.want, rig.make(r, c.code)) << c.name;
    // A refusal must leave no mode behind. The stored code has no meaning then, so the rest of the
    // loop body is skipped.
    if (c.want) {
      EXPECT_EQ(nullptr, rig.mode) << c.name;
      continue;
    }
    ASSERT_NE(nullptr, rig.mode) << c.name;
    EXPECT_EQ(c.stored, camera_mode_code(rig.mode)) << c.name;
  }
  ShotRig rig;
  Record r(1, 0);
  CameraMode* slot = nullptr;
  // Passes the base rig's tuning where make() passes the module's. The other arguments match the
  // accepted tracking case, so the tuning alone causes the 120.
  EXPECT_EQ(120, camera_feature_mode_create(rig.rider.get(), &rig.tuning, rig.world(), rig.world()->constant_three,
                                            rig.world()->constant_half, r.w, '[', &slot))
      << "a tuning that is not the module's";
}

// The expected end is the last point moved by the placement: (900, 0, 100) plus (10, 20, 30) gives
// (910, 20, 130). The scales are 1 and there is no turn, so nothing else enters.
TEST(CameraFeatureMode, AFlyThroughReachesItsLastPointAndStays) {
  ShotRig rig;
  Record r(2, 0);
  r.f(4, 0.9f);   // field of view
  r.f(6, 1.0f);   // one second
  r.f(7, 40.0f);  // aim height
  r.point(14, 10.0f, 20.0f, 30.0f);  // placement position
  r.point(23, 0, 0, 0);
  r.point(26, 300, 0, 0);
  r.point(29, 600, 50, 0);
  r.point(32, 900, 0, 100);
  ASSERT_EQ(0, rig.make(r, '\\'));
  CameraFeatureMode* m = rig.feature();
  EXPECT_FLOAT_EQ(0.9f, m->core.lens.fov);
  ASSERT_EQ(0, camera_mode_start(rig.mode, 0));
  // One second of flight takes about 60 / 0.9 = 67 updates, so most of these 200 run after the
  // arrival and show that the eye stays put.
  for (int i = 0; i < 200; i++) ASSERT_EQ(0, rig.mode->ops->update(rig.mode, i, 0)) << i;
  EXPECT_NEAR(910.0f, m->core.eye[0], 1e-2f);
  EXPECT_NEAR(20.0f, m->core.eye[1], 1e-2f);
  EXPECT_NEAR(130.0f, m->core.eye[2], 1e-2f);
  // Exact, because the time stops at the duration instead of running past it.
  EXPECT_EQ(1.0f, m->fly.time);
  EXPECT_NEAR(40.0f, m->core.target[2] - rig.bones[2].position[2], 1e-4f) << "aimed above the camera bone";
  CameraSample s{};
  ASSERT_EQ(0, rig.mode->ops->evaluate(rig.mode, rig.world(), &s));
  // The sample carries the lens's eye bit for bit, so the comparison is with the lens and not with
  // the core's eye.
  EXPECT_EQ(0, memcmp(s.eye, m->core.lens.eye, sizeof s.eye));
}

TEST(CameraFeatureMode, TrackingEyeAndItsConstraints) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  ShotRig rig;
  // The rider stands still and faces along x, so the eye is expected behind it on the negative x
  // side.
  rig.body->forward_axis[0] = 1.0f;
  Record r(1, 0);
  r.f(4, 400.0f);  // distance
  r.f(5, 0.7f);    // field of view
  r.f(6, 70.0f);   // height
  r.f(7, 20.0f);   // tilt
  r.point(20, 1000.0f, 1000.0f, 1000.0f);  // an ellipsoid the eye lies inside
  ASSERT_EQ(0, rig.make(r, '['));
  ASSERT_EQ(0, camera_mode_start(rig.mode, 0));
  CameraFeatureMode* m = rig.feature();
  // The tilt is in degrees. With 20 degrees and distance 400 the eye is 375.9 behind the rider and
  // 136.8 above the aim point, which is itself 70 above the camera bone.
  const float p = 20.0f * 0.017453292f;
  EXPECT_NEAR(-400.0f * cosf(p), m->core.eye[0], 1e-2f);
  EXPECT_NEAR(0.0f, m->core.eye[1], 1e-3f);
  EXPECT_NEAR(70.0f + 400.0f * sinf(p), m->core.eye[2], 1e-2f) << "inside the ellipsoid the eye stays";
  EXPECT_FLOAT_EQ(0.7f, m->core.lens.fov);
  EXPECT_NEAR(70.0f, m->core.target[2], 1e-4f);
  // A reset restarts the shot only for the subject's own rider.
  const float before = m->core.eye[0];
  rig.bones[2].position[0] = 100.0f;
  ASSERT_EQ(0, camera_mode_reset(rig.mode, 1, 0));
  // Compared exactly: a reset for another rider must not place the eye again, even though the bone
  // has already moved by 100.
  EXPECT_EQ(before, m->core.eye[0]) << "another rider's reset";
  ASSERT_EQ(0, camera_mode_reset(rig.mode, 0, 0));
  EXPECT_NEAR(before + 100.0f, m->core.eye[0], 1e-2f);
  rig.bones[2].position[0] = 0.0f;

  // Selector 3 holds the eye at the placement position whatever the rider does.
  Record fixed(1, 3);
  fixed.f(4, 400.0f);
  fixed.point(14, 55.0f, -20.0f, 80.0f);
  ASSERT_EQ(0, rig.make(fixed, '['));
  ASSERT_EQ(0, camera_mode_start(rig.mode, 0));
  for (int i = 0; i < 30; i++) {
    // Moves the rider 750 in total, far enough that an eye still tied to it would show at once.
    rig.bones[2].position[0] += 25.0f;
    ASSERT_EQ(0, rig.mode->ops->update(rig.mode, i, 0));
    // Fetched again because the earlier pointer belonged to the tracking mode that the second
    // make() destroyed.
    m = rig.feature();
    ASSERT_EQ(55.0f, m->core.eye[0]) << i;
    ASSERT_EQ(-20.0f, m->core.eye[1]) << i;
    ASSERT_EQ(80.0f, m->core.eye[2]) << i;
  }
  CameraSample s{};
  ASSERT_EQ(0, rig.mode->ops->evaluate(rig.mode, rig.world(), &s));
  for (int i = 0; i < 3; i++) EXPECT_NEAR(m->core.eye[i], s.eye[i], 1e-3f) << i;
  // The view drawn from it looks at the aim point.
  CameraViewParams v{};
  memcpy(v.eye, s.eye, sizeof v.eye);
  memcpy(v.orientation, s.orientation, sizeof v.orientation);
  ASSERT_EQ(0, camera_lens_set_transform(&v, rig.world()->view_base));
  float d[3], l = 0.0f;
  for (int i = 0; i < 3; i++) {
    d[i] = m->core.target[i] - m->core.eye[i];
    l += d[i] * d[i];
  }
  l = sqrtf(l);
  // Elements 2, 6 and 10 are the view's depth axis. Their dot product with the unit vector from
  // eye to target is 1 when the view points straight at the target.
  EXPECT_NEAR(1.0f, (v.view_matrix[2] * d[0] + v.view_matrix[6] * d[1] + v.view_matrix[10] * d[2]) / l, 1e-4f);
}

TEST(CameraFeatureMode, TheRailCameraKeepsItsDistanceLimit) {
  ShotRig rig;
  Record r(1, 2);
  // The two rail ends lie on the x axis at -500 and 500, so an eye on the rail keeps y at 0.
  r.point(23, -500, 0, 0);
  r.point(26, 500, 0, 0);
  ASSERT_EQ(0, rig.make(r, '['));
  ASSERT_EQ('C', camera_mode_code(rig.mode));
  ASSERT_EQ(0, camera_mode_start(rig.mode, 0));
  for (int i = 0; i < 5; i++) ASSERT_EQ(0, rig.mode->ops->update(rig.mode, i, 0));
  CameraFeatureMode* m = rig.feature();
  // The rail step aims 100 below the camera bone and keeps the eye within 600 of that point
  // (the pitch limit then puts the target on the view axis).
  const float aim[3] = {rig.bones[2].position[0], rig.bones[2].position[1], rig.bones[2].position[2] - 100.0f};
  float d = 0.0f;
  for (int i = 0; i < 3; i++) d += (aim[i] - m->core.eye[i]) * (aim[i] - m->core.eye[i]);
  EXPECT_NEAR(600.0f, sqrtf(d), 1e-2f) << "the rail distance limit";
  EXPECT_GT(m->core.eye[0], 0.0f) << "backed off along the rail";
  EXPECT_NEAR(0.0f, m->core.eye[1], 1e-3f);
  // 0.7853982 is a quarter of pi, a field of view of 45 degrees.
  EXPECT_FLOAT_EQ(0.7853982f, m->core.lens.fov) << "lens share 1";
}

TEST(CameraFeatureMode, TheShotControllerShowsACourseShot) {
  ShotRig rig;
  ASSERT_EQ(0, rig.open());
  // Selector 3 fixes the eye at the placement position, so the shot does not depend on where the
  // rider is.
  Record r(1, 3);
  r.point(14, 5.0f, 6.0f, 7.0f);
  CameraShotController* c = rig.view.shot_controller;
  ASSERT_EQ(0, camera_shot_override_special(c, SHOT_SPECIAL_A, r.w, 1.0f, 41));
  const uint32_t flow[2] = {1, 0};
  // The updates carry on from the 41 given to the override. The limit of 8 keeps a switch that
  // never finishes from hanging the test, and the check after the loop then reports it.
  for (int i = 0; i < 8 && c->switching; i++) ASSERT_EQ(0, camera_shot_update(c, 42 + i, flow)) << i;
  EXPECT_EQ(0u, c->switching);
  ASSERT_NE(nullptr, c->stack->head);
  EXPECT_EQ('[', camera_mode_code(c->stack->head->mode));
  EXPECT_EQ(0, c->error);
  // The controller's stack holds this mode, not rig.mode, so the rig's destructor would not
  // destroy it. Closing the view comes first.
  ASSERT_EQ(0, camera_view_close(&rig.view));
}

}  // namespace
