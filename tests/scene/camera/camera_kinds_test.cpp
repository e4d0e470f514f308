// The kinds of the factory's rows over a scripted rider on a synthetic course frame: the
// follow, fixed-direction, chase, standing, orbit, spin and manual cameras.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/input/input_map_set.h"
#include "gfx/draw/draw_context.h"
#include "host/platform/thread.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "scene/camera/camera_kinds.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/chase_rig.h"

namespace {

// The objects come from calloc, so they have to go back through free and not through delete.
struct Freed {
  void operator()(void* p) const { free(p); }
};
// Gives a zero-filled object without running a constructor: pointers start null and counters at 0,
// and a test sets just the fields it needs. Suited to plain structs.
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

constexpr float kPi = 3.14159265f;

// The chase rig's rider with a race session, the anchor (1) and look (3) bones and the
// rider position moving with the camera bone.
struct KindRig : ChaseRig {
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  KindRig() {
    rider->links.race_session = race.get();
    // One local player by default. The direction camera places its eye differently for two.
    race->human_count = 1;
    control->anchor_bone = 1;
    control->look_bone = 3;
    // The bones are used as points, so their fourth component is 1. place() and advance() write
    // three components and leave it alone.
    for (auto& b : bones) b.position[3] = 1.0f;
    place(0, 0, 0);
    body->position[3] = 1.0f;
  }
  // Stacks the bones 10 apart in height above the given point: bone 1 at 10, the camera bone 2 at
  // 20 and the look bone 3 at 30. The body sits on the point itself, and the velocity is not
  // touched.
  void place(float x, float y, float z) {
    const float at[3] = {x, y, z};
    for (int b = 0; b < 4; b++)
      for (int i = 0; i < 3; i++) bones[b].position[i] = at[i] + (i == 2 ? 10.0f * b : 0.0f);
    for (int i = 0; i < 3; i++) body->position[i] = at[i];
  }
  // Moves body and bones by one tick of the current velocity, a sixtieth of a second: a speed of
  // 600 gives 10 a call. Cameras read the new position at their next update, so tests call this
  // first.
  void advance() {
    for (auto& b : bones)
      for (int i = 0; i < 3; i++) b.position[i] += body->velocity[i] / 60.0f;
    for (int i = 0; i < 3; i++) body->position[i] += body->velocity[i] / 60.0f;
  }
  // Uses the rig's own tuning unless another is given. The manual camera needs the module's tuning
  // instead. The result is cleared first, so a null afterwards means that nothing was made.
  int make(int32_t code, CameraMode** out, CameraTuning* t = nullptr) {
    *out = nullptr;
    return camera_mode_create(rider.get(), t ? t : &tuning, &frame, frame.constant_three, frame.constant_half, code,
                              out);
  }
};

// Finds the core inside whichever struct the mode really is. It switches on the stored code, which
// can differ from the code asked for: a camera made with 10 reports 9. Every code not named here
// is taken as a course mode, so this must not be given a mode of another kind.
CameraCore* core_of(CameraMode* m) {
  switch (camera_mode_code(m)) {
    case 'B':
      return &reinterpret_cast<CameraFollowMode*>(m)->follow.core;
    case 'D':
      return &reinterpret_cast<CameraDirectionMode*>(m)->core;
    case '<':
    case '=':
    case '>':
      return &reinterpret_cast<CameraCoreMode*>(m)->core;
    default:
      return &reinterpret_cast<CameraCourseMode*>(m)->core;
  }
}

// Destroys the mode at the end of the scope, also after a failed assertion. It is declared after
// the rig, so it runs while the rider still exists. A test may destroy the mode itself first,
// which leaves m null for this call.
struct ModeGuard {
  CameraMode* m = nullptr;
  ~ModeGuard() { camera_mode_destroy(&m); }
};

// Distance in the ground plane. Height is left out, so tests can check it separately.
float horizontal(const float a[4], const float b[4]) {
  return sqrtf((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]));
}

// ---- the rows -------------------------------------------------------------------------------------

TEST(CameraKinds, EveryFactoryCodeMakesItsKindAndRuns) {
  // The codes asked of the factory, not the codes stored. The loops add the three runs of eight,
  // eight and four variants.
  std::vector<int32_t> codes = {'B', 'D', '<', '=', '>', 2, 1, 0, 'J', 'A', 64, 7, 9, 10, 13, 32, 41};
  for (int32_t c = 18; c <= 25; c++) codes.push_back(c);
  for (int32_t c = 33; c <= 40; c++) codes.push_back(c);
  for (int32_t c = 94; c <= 97; c++) codes.push_back(c);
  for (int32_t code : codes) {
    KindRig rig;
    rig.move(600.0f, 0.3f);
    ModeGuard g;
    ASSERT_EQ(0, rig.make(code, &g.m)) << code;
    CameraModeRequest r{};
    // The code map is the reference for what was built: it gives the stored code and the profile
    // for a requested code.
    ASSERT_EQ(0, camera_mode_code_map(code, &r));
    EXPECT_EQ(r.code, camera_mode_code(g.m)) << code;
    EXPECT_EQ(1u, rig.rider->attach.camera_refs) << code;
    // A negative profile means that the code names none, and the mode then uses the middle one.
    if (r.profile >= 0) {
      EXPECT_EQ(&rig.tuning.profiles[r.profile], core_of(g.m)->profile) << code;
    } else {
      EXPECT_EQ(&rig.tuning.profiles[CAMERA_PROFILE_MIDDLE], core_of(g.m)->profile) << code;
    }
    ASSERT_EQ(0, camera_mode_start(g.m, 0)) << code;
    for (uint32_t t = 1; t < 30; t++) {
      rig.advance();
      ASSERT_EQ(0, g.m->ops->update(g.m, t, 0)) << code;
    }
    CameraSample s{};
    // Set beforehand so that the check below shows evaluate clearing it.
    s.blended = 1;
    ASSERT_EQ(0, g.m->ops->evaluate(g.m, &rig.frame, &s)) << code;
    const CameraCore* core = core_of(g.m);
    EXPECT_EQ(0, s.blended);
    EXPECT_EQ(0, memcmp(s.target, core->target, sizeof s.target)) << code;
    // The sample takes its eye from the lens, so the lens and not the core's eye is compared.
    EXPECT_EQ(0, memcmp(s.eye, core->lens.eye, sizeof s.eye)) << code;
    EXPECT_EQ(core->lens.fov, s.fov);
    // These compare addresses: the lens and target calls hand out the mode's own storage, so a
    // caller sees later changes without asking again.
    EXPECT_EQ(&core->lens.fov, g.m->ops->lens(g.m));
    EXPECT_EQ(core->target, g.m->ops->target(g.m));
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isfinite(s.eye[i])) << code;
    ASSERT_EQ(0, camera_mode_destroy(&g.m));
    // Creation took one reference on the rider, and destruction must give it back.
    EXPECT_EQ(0u, rig.rider->attach.camera_refs) << code;
  }
}

TEST(CameraKinds, ResetWithAnotherRidersIndexChangesNothing) {
  for (int32_t code : std::initializer_list<int32_t>{'B', 'D', '<', '>', 7, 9, 13, 18, 32, 33, 41, 96}) {
    KindRig rig;
    rig.move(500.0f, 1.0f);
    ModeGuard g;
    ASSERT_EQ(0, rig.make(code, &g.m)) << code;
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    rig.advance();
    ASSERT_EQ(0, g.m->ops->update(g.m, 1, 0));
    rig.advance();
    // Each family has its own struct, and the snapshot must cover all of it. Too small a size
    // would miss changes, and too large a one would read past the allocation.
    const size_t size = code == 'B'   ? sizeof(CameraFollowMode)
                        : code == 'D' ? sizeof(CameraDirectionMode)
                        : (code == '<' || code == '>') ? sizeof(CameraCoreMode)
                                                       : sizeof(CameraCourseMode);
    std::vector<uint8_t> before((uint8_t*)g.m, (uint8_t*)g.m + size);
    // The rig's rider has index 0, so index 1 is someone else's restart. The byte comparison
    // catches any field written before the index is checked.
    EXPECT_EQ(0, camera_mode_reset(g.m, 1, 2)) << code;
    EXPECT_EQ(0, memcmp(before.data(), g.m, size)) << code;
    // Its own index restarts it.
    EXPECT_EQ(0, camera_mode_reset(g.m, 0, 2)) << code;
  }
}

TEST(CameraKinds, RetargetMovesTheCoreToTheNewSubject) {
  KindRig rig;
  KindRig other;
  ModeGuard g;
  ASSERT_EQ(0, rig.make(33, &g.m));
  // The second argument is the rider being replaced and the third the new one. A mode that follows
  // neither must be left alone and still answer 0.
  EXPECT_EQ(0, camera_mode_retarget(g.m, other.rider.get(), rig.rider.get()));  // follows someone else
  EXPECT_EQ(rig.rider.get(), core_of(g.m)->rider);
  EXPECT_EQ(0, camera_mode_retarget(g.m, rig.rider.get(), other.rider.get()));
  EXPECT_EQ(other.rider.get(), core_of(g.m)->rider);
  // The reference moves along with the subject: the old rider is released and the new one held, so
  // destroying the mode later brings the new rider's count to 0.
  EXPECT_EQ(0u, rig.rider->attach.camera_refs);
  EXPECT_EQ(1u, other.rider->attach.camera_refs);
  ASSERT_EQ(0, camera_mode_destroy(&g.m));
  EXPECT_EQ(0u, other.rider->attach.camera_refs);
}

TEST(CameraKinds, CreationFailuresFreeTheMode) {
  KindRig rig;
  CameraMode* m = nullptr;
  EXPECT_EQ(22, camera_mode_direction_create(rig.rider.get(), nullptr, &rig.frame, rig.frame.constant_three,
                                             rig.frame.constant_half, &m));
  // The count is already at its maximum, so one more reference would wrap it to 0. Creation has to
  // answer 132 and give up the mode it had begun.
  rig.rider->attach.camera_refs = UINT32_MAX;
  for (int32_t code : std::initializer_list<int32_t>{'B', 'D', '=', 33}) {
    EXPECT_EQ(132, rig.make(code, &m)) << code;
    EXPECT_EQ(nullptr, m);
  }
  rig.rider->attach.camera_refs = 0;
}

// ---- 'D' ------------------------------------------------------------------------------------------

TEST(CameraKinds, DirectionModeLooksAlongForwardOrFlattenedVelocity) {
  struct {
    float velocity[3];
    float forward[3];
    float expect[3];
  } cases[] = {
      {{0.5f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},        // slow: its forward
      {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},        // length 1.0 is not above it
      {{300.0f, 400.0f, 90.0f}, {0.0f, 1.0f, 0.0f}, {0.6f, 0.8f, 0.0f}},  // fast: flattened velocity
      {{0.0f, 0.0f, 800.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},     // vertical: the world forward
      {{0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},       // vertical forward too
  };
  // The speed test uses the full velocity before its height is dropped. (0, 0, 800) therefore
  // counts as fast, has nothing left once flattened, and falls back to world x instead of the
  // rider's forward y. (300, 400, 90) flattens to length 500 and becomes (0.6, 0.8, 0).
  for (auto& c : cases) {
    KindRig rig;
    memcpy(rig.body->velocity, c.velocity, sizeof c.velocity);
    memcpy(rig.body->forward_axis, c.forward, sizeof c.forward);
    ModeGuard g;
    ASSERT_EQ(0, rig.make('D', &g.m));
    auto* d = reinterpret_cast<CameraDirectionMode*>(g.m);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(c.expect[i], d->direction[i], 1e-4f) << c.velocity[0];
    EXPECT_EQ(0.0f, d->direction[2]);
    // Creation sets the direction but places nothing yet; the counter advances with each
    // placement.
    EXPECT_EQ(0, d->counter);
  }
}

TEST(CameraKinds, DirectionEyeWithTwoLocalPlayersSitsFurtherBackAndHigher) {
  float eyes[2][4], targets[2][4];
  for (int players = 1; players <= 2; players++) {
    KindRig rig;
    // Set before the mode is created and started, so both placements of the restart see the same
    // number of players.
    rig.race->human_count = players;
    rig.move(0.0f, 0.0f);
    ModeGuard g;
    ASSERT_EQ(0, rig.make('D', &g.m));
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    auto* d = reinterpret_cast<CameraDirectionMode*>(g.m);
    EXPECT_EQ(2, d->counter);  // the restart places twice
    memcpy(eyes[players - 1], d->core.eye, sizeof eyes[0]);
    memcpy(targets[players - 1], d->core.target, sizeof targets[0]);
  }
  // The second player changes the eye alone; the target stays bit for bit the same.
  EXPECT_EQ(0, memcmp(targets[0], targets[1], sizeof targets[0]));
  EXPECT_NEAR(150.0f, eyes[1][2] - eyes[0][2], 1e-3f);
  EXPECT_NEAR(200.0f, horizontal(eyes[1], eyes[0]), 1e-2f);
  // Further back: away from the target.
  EXPECT_GT(horizontal(eyes[1], targets[1]), horizontal(eyes[0], targets[0]) + 199.0f);
}

TEST(CameraKinds, DirectionWobbleRepeatsEvery1100Ticks) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make('D', &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  auto* d = reinterpret_cast<CameraDirectionMode*>(g.m);
  ASSERT_EQ(0, camera_mode_direction_place(d));
  float first[4];
  memcpy(first, d->core.eye, sizeof first);
  // Taken after the placement whose eye was saved, so counter and eye belong to the same point of
  // the cycle.
  const int32_t counter = d->counter;
  bool moved = false;
  for (int i = 0; i < 1100; i++) {
    ASSERT_EQ(0, camera_mode_direction_place(d));
    // The 275th placement is a quarter of the way through the 1100. Without this check a camera
    // that never wobbled would pass the comparison at the end.
    if (i == 274) moved = horizontal(first, d->core.eye) > 1.0f;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(counter, d->counter);
  EXPECT_EQ(0, memcmp(first, d->core.eye, sizeof first));
  // Without a race session, or an anchor bone, there is nothing to place.
  rig.rider->links.race_session = nullptr;
  EXPECT_EQ(120, camera_mode_direction_place(d));
  rig.rider->links.race_session = rig.race.get();
  // Past the four bones the rig sets up. The index is refused before a position is read from it.
  rig.control->anchor_bone = 9;
  EXPECT_EQ(120, camera_mode_direction_place(d));
}

// ---- the follow camera -------------------------------------------------------------------------------

// The eye's own share k of one step: two copies from eyes a and b give eye' = (1-k) goal + k eye.
float follow_share(KindRig& rig, const float offset_a[3], const float offset_b[3]) {
  // Returns a value, so it can't use the ASSERT forms, which leave the function with a bare
  // return.
  ModeGuard g;
  EXPECT_EQ(0, rig.make('B', &g.m));
  EXPECT_EQ(0, camera_mode_start(g.m, 0));
  FollowCamera* f = &reinterpret_cast<CameraFollowMode*>(g.m)->follow;
  // Both copies start from the same state and so share one goal. In the difference of the two
  // results the goal cancels, leaving k times the difference of the eyes.
  FollowCamera a = *f, b = *f;
  for (int i = 0; i < 3; i++) {
    a.core.eye[i] = f->core.target[i] + offset_a[i];
    b.core.eye[i] = f->core.target[i] + offset_b[i];
  }
  // The offsets must not make this zero, since it is the divisor below. The first case gives 100 -
  // 120 = -20 and the second -90 + 130 = 40.
  const float before = a.core.eye[0] - b.core.eye[0] + a.core.eye[1] - b.core.eye[1];
  EXPECT_EQ(0, follow_camera_step(&a));
  EXPECT_EQ(0, follow_camera_step(&b));
  const float after = a.core.eye[0] - b.core.eye[0] + a.core.eye[1] - b.core.eye[1];
  return after / before;
}

TEST(CameraKinds, FollowRateByDistanceAndMode) {
  // Near the target the eye keeps 0.988 of its own position in a step. At 2000 and beyond the
  // share is 0, so it lands on the goal at once. Mode 5 uses the square root, so two of its steps
  // together keep the same 0.988.
  struct {
    float a[3], b[3];
    int32_t mode;
    float share;
  } cases[] = {
      {{100, 0, 0}, {0, 120, 0}, 2, 0.988f},
      {{-60, 40, 0}, {30, -90, 0}, 2, 0.988f},
      {{2000, 0, 0}, {0, -3000, 0}, 2, 0.0f},
      {{100, 0, 0}, {0, 120, 0}, 5, sqrtf(0.988f)},
  };
  for (auto& c : cases) {
    KindRig rig;
    rig.mode(c.mode);
    EXPECT_NEAR(c.share, follow_share(rig, c.a, c.b), 2e-5f) << c.a[0] << " mode " << c.mode;
  }
}

TEST(CameraKinds, FollowDirectionTurnsTowardForwardWhenStill) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make('B', &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  FollowCamera* f = &reinterpret_cast<CameraFollowMode*>(g.m)->follow;
  const float d0[4] = {0, 1, 0, 0};
  // Replaces the direction left by the start with y, at right angles to the rider's forward x, so
  // the two shares can be read off separately.
  memcpy(f->direction, d0, sizeof d0);
  const float still[4] = {0.005f, 0, 0, 0};
  float goal[4];
  ASSERT_EQ(0, follow_camera_goal(f, still, goal));
  // 0.04 of the forward (x), 0.96 of the old direction, normalised.
  const float n = sqrtf(0.04f * 0.04f + 0.96f * 0.96f);
  // The sum has length 0.9608, so the new direction is about (0.0416, 0.9991).
  EXPECT_NEAR(0.04f / n, f->direction[0], 1e-5f);
  EXPECT_NEAR(0.96f / n, f->direction[1], 1e-5f);
  // The goal: the look point 30 up and 250 back along the direction.
  const float look[3] = {0.2f * rig.body->position[0] + 0.8f * rig.bones[3].position[0],
                         0.2f * rig.body->position[1] + 0.8f * rig.bones[3].position[1],
                         0.2f * rig.body->position[2] + 0.8f * rig.bones[3].position[2]};
  // The look point is one fifth body and four fifths look bone. At rest that is height 0.8 * 30 =
  // 24, which puts the goal at height 54.
  EXPECT_NEAR(look[0] - 250.0f * f->direction[0], goal[0], 1e-3f);
  EXPECT_NEAR(look[1] - 250.0f * f->direction[1], goal[1], 1e-3f);
  EXPECT_NEAR(look[2] + 30.0f, goal[2], 1e-3f);
  // In mode 5 the mode-5 velocity leads.
  rig.mode(5);
  const float fast5[4] = {0, 0, 0, 0};
  rig.control->mode5_velocity[0] = -900.0f;
  // The velocity passed in is zero, so the turn toward negative x can come only from the control's
  // mode-5 velocity. One call turns part of the way; 200 let the direction settle.
  for (int i = 0; i < 200; i++) ASSERT_EQ(0, follow_camera_goal(f, fast5, goal));
  EXPECT_NEAR(-1.0f, f->direction[0], 1e-3f);
  // A look bone outside the rig's four is refused with 120.
  rig.control->look_bone = 7;
  EXPECT_EQ(120, follow_camera_goal(f, still, goal));
}

// ---- the course family ----------------------------------------------------------------------------

TEST(CameraKinds, OrbitEyeAroundTheRider) {
  // From 33 on, two codes apart is a quarter turn about the vertical: 33 ahead, 35 to one side, 37
  // behind, 39 to the other. The side is up x forward, so a rider facing x has it at +y.
  struct {
    int32_t code;
    float forward[3];
    float velocity[3];
    float along[2];  // the eye's horizontal bearing from the target, as a unit
  } cases[] = {
      {33, {1, 0, 0}, {0, 0, 0}, {1, 0}},          // ahead along its forward while still
      {37, {1, 0, 0}, {0, 0, 0}, {-1, 0}},         // behind
      {35, {1, 0, 0}, {0, 0, 0}, {0, 1}},          // one side (up x forward)
      {39, {1, 0, 0}, {0, 0, 0}, {0, -1}},         // the other
      {33, {0, 0, 1}, {0, 0, 0}, {1, 0}},          // a vertical forward: the world forward
      {33, {0, 1, 0}, {0, 900, 0}, {0, 1}},        // moving: along its motion
      {37, {0.6f, 0.8f, 0}, {600, 800, 0}, {-0.6f, -0.8f}},
  };
  for (auto& c : cases) {
    KindRig rig;
    memcpy(rig.body->forward_axis, c.forward, sizeof c.forward);
    memcpy(rig.body->velocity, c.velocity, sizeof c.velocity);
    ModeGuard g;
    ASSERT_EQ(0, rig.make(c.code, &g.m));
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    const CameraCore* core = core_of(g.m);
    const float dx = core->eye[0] - core->target[0], dy = core->eye[1] - core->target[1];
    const float h = sqrtf(dx * dx + dy * dy);
    // A bearing is unreliable when the eye is almost above the target, so the horizontal distance
    // has to be clear of zero before it is used as a divisor.
    ASSERT_GT(h, 100.0f) << c.code;
    EXPECT_NEAR(c.along[0], dx / h, 0.02f) << c.code << " forward " << c.forward[2];
    EXPECT_NEAR(c.along[1], dy / h, 0.02f) << c.code << " forward " << c.forward[2];
    EXPECT_EQ(1, reinterpret_cast<CameraCourseMode*>(g.m)->smoothing);
  }
}

TEST(CameraKinds, OrbitSmoothingFollowsAtThreePercent) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make(33, &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  auto* m = reinterpret_cast<CameraCourseMode*>(g.m);
  // The rider jumps 100 along y: the target takes 64% of the new point, the eye offset 3% of
  // the wanted one.
  const float old_target[4] = {m->smoothed_target[0], m->smoothed_target[1], m->smoothed_target[2], 1};
  const float old_offset[2] = {m->eye_offset[0], m->eye_offset[1]};
  // Moves the bones without any velocity, so the wanted bearing stays the same and the target's
  // lag is all that changes.
  for (auto& b : rig.bones) b.position[1] += 100.0f;
  // Calls the step directly, so a single round of smoothing is measured.
  ASSERT_EQ(0, camera_mode_course_step(m, 1));
  EXPECT_NEAR(old_target[1] + 64.0f, m->core.target[1], 1e-3f);
  // Taking 3% of an offset that equals the old one changes nothing. If the eye's world position
  // were smoothed instead of its offset, the jump of 100 would show here.
  EXPECT_NEAR(old_offset[0], m->eye_offset[0], 1e-2f);  // the wanted offset did not turn
  EXPECT_NEAR(old_offset[1], m->eye_offset[1], 1e-2f);
}

TEST(CameraKinds, SpinCameraTurnsEveryTickWithoutSmoothing) {
  KindRig rig;
  rig.move(400.0f, 0.0f);
  ModeGuard g;
  ASSERT_EQ(0, rig.make(41, &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  auto* m = reinterpret_cast<CameraCourseMode*>(g.m);
  // The tuning value is in hundredths of a radian per tick.
  const float step = rig.tuning.mode_values[12] * 0.01f;
  for (uint32_t t = 1; t < 200; t++) {
    const float before = m->angle;
    rig.advance();
    ASSERT_EQ(0, camera_mode_course_step(m, t));
    float d = m->angle - before;
    // The angle is kept from -pi up to but not including pi. On the tick where it wraps, the plain
    // difference is the step less a full turn, so the turn is added back.
    if (d < -kPi) d += 2.0f * kPi;
    EXPECT_NEAR(step, d, 1e-5f) << t;
    EXPECT_EQ(0, m->smoothing);
    // No lag: the eye is on the circle about the target however the rider moves.
    EXPECT_NEAR(rig.tuning.mode_values[11], horizontal(m->core.eye, m->core.target), 0.05f) << t;
    EXPECT_GE(m->angle, -kPi);
    EXPECT_LT(m->angle, kPi);
  }
}

TEST(CameraKinds, StandingCameraZoomsBeyondItsDistance) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make(7, &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  auto* m = reinterpret_cast<CameraCourseMode*>(g.m);
  const float* mv = rig.tuning.mode_values;
  // The distance at which the zoom begins is the product of two tuning values.
  const float reach = mv[2] * mv[3];
  // Saved once after the start and compared after each move, because this camera turns toward the
  // rider without following.
  const float eye[4] = {m->core.eye[0], m->core.eye[1], m->core.eye[2], 1};
  for (float away : {0.0f, 200.0f, 500.0f, 800.0f, 3000.0f, 12000.0f}) {
    rig.place(away, 0, 0);
    ASSERT_EQ(0, camera_mode_course_update(m, 1));
    EXPECT_EQ(0, memcmp(eye, m->core.eye, 3 * sizeof(float))) << away;  // it stands
    float d[3];
    for (int i = 0; i < 3; i++) d[i] = m->core.target[i] - eye[i];
    const float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Up to the reach the field of view is 45 degrees. Beyond it the angle shrinks with distance,
    // so at twice the reach it is 22.5 degrees.
    const float want = dist <= reach ? 0.7853982f : 0.7853982f * reach / dist;
    EXPECT_NEAR(want, m->core.lens.fov, 1e-5f) << away;
  }
}

TEST(CameraKinds, CatchingUpCameraClosesFasterWhenFar) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make(13, &g.m));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  auto* m = reinterpret_cast<CameraCourseMode*>(g.m);
  const float* mv = rig.tuning.mode_values;
  for (float away : {100.0f, 400.0f, 3000.0f}) {
    // Puts the rider back at the origin so that each distance starts from the same place. The eye
    // is then set by hand, straight behind the target along x.
    rig.place(0, 0, 0);
    m->core.eye[0] = m->core.target[0] - away;
    m->core.eye[1] = m->core.target[1];
    m->core.eye[2] = m->core.target[2];
    const float before = m->core.eye[0];
    ASSERT_EQ(0, camera_mode_course_step(m, 1));
    const float dist = m->core.target[0] - before;
    // The eye heads for a point mv[5] short of the target, not for the target itself.
    const float p = m->core.target[0] - mv[5];
    // Blends from 0 at distance mv[6] to 1 at mv[7], flat outside that range. Halfway between them
    // it is 0.5.
    const float s = dist < mv[6] ? 0.0f : dist > mv[7] ? 1.0f : (dist - mv[6]) / (mv[7] - mv[6]);
    // The share of its old position that the eye keeps: mv[9] when near, mv[8] when far, and their
    // average at the halfway distance.
    const float k = (1 - s) * mv[9] + mv[8] * s;
    EXPECT_NEAR(before * k + p * (1 - k), m->core.eye[0], 1e-2f) << away;
  }
}

TEST(CameraKinds, FixedBearingAndSideOffsets) {
  // 18 + n: the eye's bearing from the target is fixed in the world, n eighths of a turn.
  for (int32_t code : std::initializer_list<int32_t>{18, 20, 22}) {
    KindRig rig;
    // The heading of 2 radians matches none of the bearings tested, so a camera that turned with
    // the rider would fail.
    rig.move(700.0f, 2.0f);
    ModeGuard g;
    ASSERT_EQ(0, rig.make(code, &g.m));
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    const CameraCore* core = core_of(g.m);
    // Code 18 looks along world x, 20 along y and 22 along negative x. The differences below run
    // from eye to target, the direction of view.
    const float a = (code - 18) * 0.7853982f;
    const float dx = core->target[0] - core->eye[0], dy = core->target[1] - core->eye[1];
    const float h = sqrtf(dx * dx + dy * dy);
    ASSERT_GT(h, 1.0f);
    EXPECT_NEAR(cosf(a), dx / h, 1e-3f) << code;
    EXPECT_NEAR(sinf(a), dy / h, 1e-3f) << code;
  }
  // 9 and 10 shift to opposite sides.
  float side[2];
  for (int i = 0; i < 2; i++) {
    KindRig rig;
    rig.move(700.0f, 0.0f);
    ModeGuard g;
    ASSERT_EQ(0, rig.make(9 + i, &g.m));
    // Both codes are stored as 9, and the variant field alone tells the two sides apart.
    EXPECT_EQ(9, camera_mode_code(g.m));
    EXPECT_EQ(9 + i, reinterpret_cast<CameraCourseMode*>(g.m)->variant);
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    // The rider moves along x, so the eye's y less the bone's y is the sideways shift with its
    // sign.
    side[i] = core_of(g.m)->eye[1] - rig.bone()[1];
  }
  // Moving along x the side axis up x (target - eye) is +y: 10 shifts by the profile's
  // positive side offset, 9 by its negation.
  EXPECT_LT(side[0], -1.0f);
  EXPECT_GT(side[1], 1.0f);
}

TEST(CameraKinds, LookAheadPutsTheTargetOnTheBonesProjection) {
  KindRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make('=', &g.m));
  CameraCore* core = core_of(g.m);
  const float eye[4] = {0, 0, 0, 1}, target[4] = {100, 0, 0, 1};
  // Overwrites eye and target without a start, so the expected numbers don't depend on the tuning.
  memcpy(core->eye, eye, sizeof eye);
  memcpy(core->target, target, sizeof target);
  rig.bones[2].position[0] = 50;
  rig.bones[2].position[1] = 30;
  ASSERT_EQ(0, camera_mode_look_ahead(core, 300.0f));
  // The eye goes 300 past the old target along the line of sight, 100 + 300 = 400. The target
  // becomes the foot of the perpendicular from the bone to that line, so the bone's y of 30 drops
  // out and x 50 stays.
  EXPECT_NEAR(400.0f, core->eye[0], 1e-3f);
  EXPECT_NEAR(50.0f, core->target[0], 1e-3f);
  EXPECT_NEAR(0.0f, core->target[1], 1e-3f);
  // An index past the rig's bones is answered with 120.
  rig.control->camera_bone = 11;
  EXPECT_EQ(120, camera_mode_look_ahead(core, 300.0f));
}

// ---- determinism -----------------------------------------------------------------------------------

uint64_t digest(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

std::vector<uint64_t> run_variant(int32_t code) {
  // A fresh rig for every run, so two runs share no rider or tuning, and a difference has to come
  // from the camera code.
  KindRig rig;
  std::vector<uint64_t> out;
  ModeGuard g;
  // A failure here or in the loop returns a short list, which the caller's check for 600 entries
  // reports.
  if (rig.make(code, &g.m) || camera_mode_start(g.m, 0)) return out;
  for (uint32_t t = 1; t <= 600; t++) {
    // A rider that carves, jumps and stops.
    const float yaw = 0.8f * float_sin(0.02f * (float)t);
    // Carves at 900 for 150 ticks of every 200 and crawls at 10 for the other 50. In the first 20
    // ticks of every 120 it also rises at 300, and the mode changes to 1 for the same ticks.
    rig.move(t % 200 < 150 ? 900.0f : 10.0f, yaw, t % 120 < 20 ? 300.0f : 0.0f);
    rig.mode(t % 120 < 20 ? 1 : 2);
    rig.advance();
    if (g.m->ops->update(g.m, t, 0)) return out;
    CameraSample s{};
    g.m->ops->evaluate(g.m, &rig.frame, &s);
    // Hashes the sample's bytes up to the blended field, then the core's eye, which the sample
    // does not hold because its own eye comes from the lens.
    out.push_back(digest(digest(14695981039346656037ull, &s, offsetof(CameraSample, blended)), core_of(g.m)->eye, 16));
  }
  return out;
}

TEST(CameraKinds, EveryVariantIsDeterministicOver600Ticks) {
  for (int32_t code : std::initializer_list<int32_t>{'B', 'D', '<', '=', '>', 7, 9, 10, 13, 18, 25, 32, 33, 37, 41, 94, 97}) {
    auto a = run_variant(code), b = run_variant(code);
    // Checked before the comparison, since two runs that both failed at once would be equal empty
    // lists.
    ASSERT_EQ(600u, a.size()) << code;
    EXPECT_EQ(a, b) << code;
  }
}

// ---- the manual camera -----------------------------------------------------------------------------

struct ReplayDouble {
  // By default a replay manager is active, in state 0, with pad 0. A nonzero fail is returned by
  // all three callbacks, though they still write their value.
  uint32_t state = 0, active = 1;
  int32_t pad = 0;
  int fail = 0;
};
// The context is the double itself, so each rig has its own replay state and a test changes it
// through the rig.
int replay_state(void* c, const GameplayContext*, uint32_t* out) {
  *out = ((ReplayDouble*)c)->state;
  return ((ReplayDouble*)c)->fail;
}
int replay_active(void* c, const GameplayContext*, uint32_t* out) {
  *out = ((ReplayDouble*)c)->active;
  return ((ReplayDouble*)c)->fail;
}
int replay_pad(void* c, const GameplayContext*, int32_t* out) {
  *out = ((ReplayDouble*)c)->pad;
  return ((ReplayDouble*)c)->fail;
}

// Borrows counted with the thread they came from.
struct BridgeDouble {
  // Set to the thread that builds the rig. A borrow or return from another thread is counted in
  // off_owner, which the tests expect to stay 0.
  uintptr_t owner = 0;
  int borrows = 0, returns = 0, off_owner = 0;
  InputPortFrame frames[4]{};
  PadState rumble[4]{};
};
// The callbacks receive just an engine bridge pointer, which here is a dummy, so they reach the
// double through this global. The latest ManualRig sets it, so one such rig can be in use at a
// time.
BridgeDouble* g_bridge;
const InputPortFrame* double_frame(EngineBridge*, uint32_t port) { return &g_bridge->frames[port]; }
PadState* double_rumble(EngineBridge*, uint32_t port) { return &g_bridge->rumble[port]; }
// The owner check counts instead of failing on the spot, because this may run while another thread
// waits for the answer.
int double_borrow(EngineBridge*) {
  g_bridge->borrows++;
  if (platform_thread_identity() != g_bridge->owner) g_bridge->off_owner++;
  return 0;
}
int double_give_back(EngineBridge*) {
  g_bridge->returns++;
  if (platform_thread_identity() != g_bridge->owner) g_bridge->off_owner++;
  return 0;
}
const InputMapBridgeOps kBridgeOps = {double_frame, double_rumble, double_borrow, double_give_back};

struct ManualRig : KindRig {
  std::unique_ptr<GameplayContext, Freed> gameplay = zeroed<GameplayContext>();
  std::unique_ptr<GameModule, Freed> module = zeroed<GameModule>();
  std::unique_ptr<GameRenderer, Freed> renderer = zeroed<GameRenderer>();
  BridgeDouble bridge;
  InputMapSet set{};
  ReplayDouble replay;
  SceneReplayOps replay_ops{};
  SceneNeighbours neighbours{};
  const SceneNeighbours* saved = nullptr;
  // Points into the module's storage. The manual camera keeps its angles and distance here, so
  // they outlive the mode.
  CameraTuning* held = nullptr;
  // Its address is given wherever a bridge is needed. The double's callbacks don't look at the
  // pointer, so it just has to be non-null and the same in both places.
  int dummy_bridge = 0;

  ManualRig() {
    g_bridge = &bridge;
    bridge.owner = platform_thread_identity();
    race->context = gameplay.get();
    gameplay->module = module.get();
    gameplay->view_set = &dummy_bridge;
    module->input_maps = &set;
    held = (CameraTuning*)module->camera_record;
    // The module came zero-filled, so its tuning record needs its defaults before a camera is made
    // from it.
    camera_tuning_defaults(held);
    // The test thread owns the renderer, so port calls run directly without a worker. The worker
    // test keeps this owner and runs the engine on another thread.
    renderer->owner = platform_thread_identity();
    renderer->draw.renderer = renderer.get();
    frame.renderer = renderer.get();
    // Binds three actions to buttons 0, 1 and 2, the entries that stick() fills. The action names
    // are looked up by number, so the text stays valid if a name changes.
    std::string text;
    text += std::string(input_map_action_name(190)) + " = button0.value;\n";
    text += std::string(input_map_action_name(191)) + " = button1.value;\n";
    text += std::string(input_map_action_name(192)) + " = button2.value;\n";
    EXPECT_TRUE(input_map_compile_text(&set.maps[0], text.data(), text.size(), 0));
    EXPECT_TRUE(input_map_compile_text(&set.maps[1], text.data(), text.size(), 0));
    set.ops = &kBridgeOps;
    // Binding comes after the maps are compiled and the callbacks are set.
    EXPECT_TRUE(input_map_set_bind_pads(&set, (EngineBridge*)&dummy_bridge));
    // Three entries per frame, matching the three values stick() writes.
    for (auto& f : bridge.frames) f.count = 3;
    replay_ops = SceneReplayOps{&replay, replay_state, replay_active, replay_pad};
    neighbours = *scene_neighbours_unbuilt();
    neighbours.replay = &replay_ops;
    saved = scene_neighbours_install(&neighbours);
  }
  // The installed table refers to this rig's members, so it is replaced before they go. Tests
  // declare their mode guard after the rig, so a borrowed port is back before the map set is
  // released.
  ~ManualRig() {
    scene_neighbours_install(saved);
    input_map_set_release(&set);
  }
  // Sets the turn, pitch and zoom inputs of one pad. They stay in force until the next call, so
  // one call can drive many updates.
  void stick(uint32_t pad, float x, float y, float z) {
    bridge.frames[pad].entries[0].value = x;
    bridge.frames[pad].entries[1].value = y;
    bridge.frames[pad].entries[2].value = z;
  }
  // Passes the module's tuning, since the rig's own would be refused. On failure the expectation
  // is recorded and null is returned.
  CameraCourseMode* make_manual(ModeGuard* g) {
    EXPECT_EQ(0, make(11, &g->m, held));
    return reinterpret_cast<CameraCourseMode*>(g->m);
  }
};

TEST(ManualCamera, TurnsPitchesAndZoomsByTheSquaredStick) {
  ManualRig rig;
  ModeGuard g;
  CameraCourseMode* m = rig.make_manual(&g);
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  // Slot 8 holds the yaw, 9 the pitch and 10 the distance. Slot 11 is 1 after a first start, which
  // also sets the distance to 220.
  float* m3 = rig.held->mode3.values;
  EXPECT_EQ(1.0f, m3[11]);
  EXPECT_EQ(220.0f, m3[10]);
  EXPECT_EQ(1, rig.bridge.borrows);  // once, for both steps of the start
  EXPECT_EQ(0, rig.bridge.off_owner);
  // Right stick half over: yaw + 0.05 * 0.25 per tick.
  rig.stick(0, 0.5f, 0.0f, 0.0f);
  // The tests follow the tuning's values and not fields of the mode, because the camera's state is
  // kept there.
  float yaw = m3[8];
  for (uint32_t t = 1; t <= 10; t++) {
    ASSERT_EQ(0, camera_mode_course_update(m, t));
    EXPECT_NEAR(yaw + 0.0125f, m3[8], 1e-6f);
    yaw = m3[8];
  }
  // Squaring keeps the stick's sign: -0.5 gives -0.25, so the yaw goes back by 0.0125. A plain
  // square would turn the same way for both sides.
  rig.stick(0, -0.5f, 0.0f, 0.0f);
  ASSERT_EQ(0, camera_mode_course_update(m, 11));
  EXPECT_NEAR(yaw - 0.0125f, m3[8], 1e-6f);
  // The eye sits the distance back from the camera bone along the view.
  const CameraCore* core = &m->core;
  float d[3];
  for (int i = 0; i < 3; i++) d[i] = core->target[i] - core->eye[i];
  EXPECT_NEAR(m3[10], sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-2f);
  // The target is the camera bone itself, with no height added and no smoothing.
  EXPECT_EQ(0, memcmp(core->target, rig.bone(), 3 * sizeof(float)));
  // Pitch stops at both ends.
  rig.stick(0, 0.0f, 1.0f, 0.0f);
  for (uint32_t t = 0; t < 60; t++) ASSERT_EQ(0, camera_mode_course_update(m, 20 + t));
  // The upper stop is just short of a quarter turn, 1.5708, so the view never becomes quite
  // vertical.
  EXPECT_EQ(1.5079645f, m3[9]);
  rig.stick(0, 0.0f, -1.0f, 0.0f);
  for (uint32_t t = 0; t < 60; t++) ASSERT_EQ(0, camera_mode_course_update(m, 80 + t));
  EXPECT_EQ(0.0f, m3[9]);
  // Zoom out to the far end, in to the near end: z is negated.
  rig.stick(0, 0.0f, 0.0f, -1.0f);
  for (uint32_t t = 0; t < 80; t++) ASSERT_EQ(0, camera_mode_course_update(m, 200 + t));
  // The far end is the mean of two values, 850. The updates are more than enough to reach it, so
  // an exact comparison shows the clamp at work.
  EXPECT_EQ((700.0f + 1000.0f) * 0.5f, m3[10]);
  rig.stick(0, 0.0f, 0.0f, 1.0f);
  for (uint32_t t = 0; t < 80; t++) ASSERT_EQ(0, camera_mode_course_update(m, 300 + t));
  EXPECT_EQ(150.0f, m3[10]);
  // The yaw wraps past 2 pi to a small value.
  m3[8] = 6.28f;
  rig.stick(0, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(0, camera_mode_course_update(m, 400));
  EXPECT_NEAR(6.28f + 0.05f - 6.2831855f, m3[8], 1e-5f);
  m3[8] = 0.01f;
  rig.stick(0, -1.0f, 0.0f, 0.0f);
  ASSERT_EQ(0, camera_mode_course_update(m, 401));
  EXPECT_NEAR(0.01f - 0.05f + 6.2831855f, m3[8], 1e-5f);
  // The port borrowed at the start is kept through all these updates and goes back when the mode
  // is destroyed.
  EXPECT_EQ(1, rig.bridge.borrows);
  ASSERT_EQ(0, camera_mode_destroy(&g.m));
  EXPECT_EQ(1, rig.bridge.returns);
  EXPECT_EQ(0, rig.bridge.off_owner);
}

TEST(ManualCamera, KeepsItsStateInTheTuningForTheNextOne) {
  ManualRig rig;
  float* m3 = rig.held->mode3.values;
  {
    // This guard ends with the inner block, so the first camera is gone before the second is made,
    // and what is kept can only come from the tuning.
    ModeGuard g;
    CameraCourseMode* m = rig.make_manual(&g);
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    // Pushes all three inputs, so yaw, pitch and distance all leave their starting values.
    rig.stick(0, 1.0f, 1.0f, -1.0f);
    for (uint32_t t = 1; t < 5; t++) ASSERT_EQ(0, camera_mode_course_update(m, t));
  }
  const float kept[3] = {m3[8], m3[9], m3[10]};
  EXPECT_GT(kept[0], 0.0f);
  // The start itself takes two steps with the current stick, so the stick has to be centred or the
  // kept values would move.
  rig.stick(0, 0, 0, 0);
  ModeGuard g;
  rig.make_manual(&g);
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  EXPECT_EQ(kept[0], m3[8]);
  EXPECT_EQ(kept[1], m3[9]);
  EXPECT_EQ(kept[2], m3[10]);  // the start distance is set once only
}

TEST(ManualCamera, HugeInputsStayInRange) {
  // The squares of 1e30 and 3e19 exceed the largest float and become infinite. 1e5 stays finite,
  // but its yaw step of 5e8 is many turns, so taking off a single turn would not bring it into
  // range. -7.5 lies just outside the normal stick range.
  for (float v : {1e30f, -1e30f, 3e19f, -7.5f, 1e5f}) {
    ManualRig rig;
    ModeGuard g;
    CameraCourseMode* m = rig.make_manual(&g);
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    float* m3 = rig.held->mode3.values;
    for (uint32_t t = 1; t < 4; t++) {
      rig.stick(0, v, v, v);
      ASSERT_EQ(0, camera_mode_course_update(m, t)) << v;
      EXPECT_GE(m3[8], 0.0f) << v;
      EXPECT_LT(m3[8], 6.2831855f) << v;
      EXPECT_GE(m3[9], 0.0f) << v;
      EXPECT_LE(m3[9], 1.5079645f) << v;
      EXPECT_GE(m3[10], 150.0f) << v;
      EXPECT_LE(m3[10], 850.0f) << v;
      // A NaN in the angles or the distance would spread to the eye, so this also covers the
      // arithmetic behind the clamps.
      for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isfinite(m->core.eye[i])) << v;
    }
  }
}

TEST(ManualCamera, Refusals) {
  {
    ManualRig rig;
    // There are four pads, 0 to 3, so 4 is the first index out of range.
    rig.replay.pad = 4;
    CameraMode* m = nullptr;
    EXPECT_EQ(34, rig.make(11, &m, rig.held));
    EXPECT_EQ(nullptr, m);
    // From here each condition is broken alone and restored before the next, so every 120 has a
    // single cause.
    rig.replay.pad = 0;
    rig.replay.active = 0;
    EXPECT_EQ(120, rig.make(11, &m, rig.held));
    rig.replay.active = 1;
    rig.replay.fail = 129;  // no replay manager answers
    EXPECT_EQ(120, rig.make(11, &m, rig.held));
    rig.replay.fail = 0;
    rig.module->input_maps = nullptr;
    EXPECT_EQ(120, rig.make(11, &m, rig.held));
    rig.module->input_maps = &rig.set;
    rig.gameplay->view_set = nullptr;
    EXPECT_EQ(120, rig.make(11, &m, rig.held));
    rig.gameplay->view_set = &rig.dummy_bridge;
    rig.set.bound = 0;
    EXPECT_EQ(120, rig.make(11, &m, rig.held));
    rig.set.bound = 1;
    EXPECT_EQ(120, rig.make(11, &m, &rig.tuning));  // another module's tuning
  }
  {
    // The pad index turns bad after creation: the read answers 34 and borrows nothing.
    ManualRig rig;
    ModeGuard g;
    CameraCourseMode* m = rig.make_manual(&g);
    // Creation saw pad 0. The index is asked for again at the start, so a change in between is
    // noticed.
    rig.replay.pad = 4;
    EXPECT_EQ(34, camera_mode_start(g.m, 0));
    EXPECT_EQ(0, rig.bridge.borrows);
    rig.replay.pad = 2;
    // A refused start leaves the mode usable, and the next one takes the port of the pad that is
    // now current.
    ASSERT_EQ(0, camera_mode_start(g.m, 0));
    EXPECT_EQ(2, m->port_pad);
    EXPECT_EQ(&rig.set.bindings[2], m->port);
    // A port from another set.
    InputMapSet other{};
    // The mode still holds a port of the rig's set, so an update under a different set is refused
    // with 16 instead of reading a port that set does not own.
    rig.module->input_maps = &other;
    EXPECT_EQ(16, camera_mode_course_update(m, 1));
    rig.module->input_maps = &rig.set;
    // A failed evaluation.
    InputMap* map = (InputMap*)m->port->map;
    const InputMapInstruction* kept = map->program.entries[191];
    // Removes the program behind one action so that evaluating the map fails. The update after it
    // is restored succeeds, so the error does not stay with the mode.
    map->program.entries[191] = nullptr;
    EXPECT_EQ(5, camera_mode_course_update(m, 2));
    map->program.entries[191] = kept;
    EXPECT_EQ(0, camera_mode_course_update(m, 3));
    // Off the owner thread with no worker: the run is refused and the port kept.
    rig.renderer->owner = 0;
    EXPECT_EQ(1, camera_mode_course_update(m, 4));
    // Destruction has to return the port on the owner's thread. When it can't, it keeps the mode
    // and the caller's pointer, so the call can be repeated once the owner is reachable, and the
    // port is still returned just once.
    EXPECT_EQ(1, camera_mode_destroy(&g.m));
    EXPECT_NE(nullptr, g.m);
    rig.renderer->owner = platform_thread_identity();
    EXPECT_EQ(0, camera_mode_destroy(&g.m));
    EXPECT_EQ(1, rig.bridge.returns);
  }
}

// Statics, because the worker keeps using the accumulator after this function has returned. Its
// callback does nothing.
StepAccumulator* idle_accumulator() {
  static const StepAccumulatorOps ops = {[](StepAccumulator*) {}};
  static StepAccumulator acc = {&ops, 0, 1.0f, 0.0f, 0, 0};
  return &acc;
}

// The engine on the Source worker, the renderer's owner on the test thread: every pad read
// and the port's borrow and return are posted to the owner.
struct EngineJob {
  // Must stay the first member: the worker hands back a SourceJob pointer, and engine_job casts it
  // to the whole struct.
  SourceJob job{};
  ManualRig* rig = nullptr;
  CameraMode* mode = nullptr;
  // -1 marks a step not reached, so the test's checks for 0 also catch a job that stopped early.
  int made = -1, started = -1, updated = -1, destroyed = -1;
  uint32_t ticks = 0;
};
void engine_job(SourceJob* j) {
  EngineJob* e = (EngineJob*)j;
  e->made = e->rig->make(11, &e->mode, e->rig->held);
  // Without a mode there is nothing to start or destroy, and the later results stay at -1.
  if (e->made) return;
  e->started = camera_mode_start(e->mode, 0);
  e->updated = 0;
  // Stops at the first error. ticks counts the updates made, including one that fails.
  for (uint32_t t = 1; t <= 30 && !e->updated; t++, e->ticks++) e->updated = camera_mode_course_update(
      reinterpret_cast<CameraCourseMode*>(e->mode), t);
  // Destroyed on the worker too, so the port's return has to cross to the owner just as its borrow
  // did.
  e->destroyed = camera_mode_destroy(&e->mode);
}

TEST(ManualCamera, ThePortIsBorrowedAndReturnedOnTheRenderersOwner) {
  ManualRig rig;
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  SourceWorker* worker = nullptr;
  ASSERT_TRUE(source_worker_create(&worker, timers, idle_accumulator(), 60, &error)) << error;
  // Takes both down on every way out of the test. The worker goes first because it was created on
  // the timer service.
  struct Teardown {
    SourceWorker** worker;
    TimerService** timers;
    ~Teardown() {
      int e = 0;
      if (*worker) source_worker_destroy(worker, &e, nullptr);
      if (*timers) timer_service_destroy(timers, &e);
    }
  } teardown{&worker, &timers};
  rig.renderer->worker = &worker;
  // Set before the job is submitted, so even the two steps of the start see a full stick.
  rig.stick(0, 1.0f, 0.0f, 0.0f);
  EngineJob job;
  job.job.run = engine_job;
  job.rig = &rig;
  ASSERT_TRUE(source_worker_submit(worker, &job.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The job's pad reads wait for the renderer's owner, which is this thread, so the loop must keep
  // serving calls until the job is done. The deadline bounds the loop if events keep coming but
  // the job does not end.
  while (source_worker_current_job(worker) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(source_worker_wait_event(worker, &error)) << error;
    ASSERT_TRUE(source_worker_service_call(worker, &error)) << error;
  }
  // The renderer holds the address of a local variable here, so the link is cut before that
  // variable goes out of scope.
  rig.renderer->worker = nullptr;
  EXPECT_EQ(0, job.made);
  EXPECT_EQ(0, job.started);
  EXPECT_EQ(0, job.updated);
  EXPECT_EQ(30u, job.ticks);
  EXPECT_EQ(0, job.destroyed);
  EXPECT_EQ(nullptr, job.mode);
  EXPECT_EQ(1, rig.bridge.borrows);
  EXPECT_EQ(1, rig.bridge.returns);
  EXPECT_EQ(0, rig.bridge.off_owner);
  // Two steps of the start and 30 updates at full stick turn 32 * 0.05 = 1.6, less than a full
  // turn, so fmodf leaves it unchanged. A lost or repeated pad read would show as a difference of
  // 0.05.
  EXPECT_NEAR(fmodf(32 * 0.05f, 6.2831855f), rig.held->mode3.values[8], 1e-4f);
}

}  // namespace
