/*
 * Drives the two physics stages of a rider and checks which mode body each one calls, what status
 * comes back and what is printed on failure. A table of doubles stands in for the mode bodies:
 * each logs a short tag, may change the rider's state and returns a chosen status. Modes without a
 * body of their own are checked by their effect on the orientation or the bounds. The table and
 * the count of dropped failure lines outlive a single test, so the rig restores the first and the
 * tests allow for the second.
 */
#include "game/rider/physics/rider_physics.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

// Records which body ran; a body may change the rider's state before answering.
struct BodyDouble {
  std::string calls;
  int answer = 0;
  // A negative value means the body leaves that part of the state alone.
  int32_t mode_after = -1, submode_after = -1;
};

BodyDouble* bd(void* c) { return static_cast<BodyDouble*>(c); }

// The state changes before the answer is returned, so a failing body can also leave the rider in
// another mode, which the failure line has to show.
int body_run(void* c, Rider* r, const char* name) {
  BodyDouble* d = bd(c);
  d->calls += name;
  d->calls += ' ';
  if (d->mode_after >= 0) r->mode.mode = d->mode_after;
  if (d->submode_after >= 0) r->mode.submode = d->submode_after;
  return d->answer;
}

RiderModeBodies double_bodies(BodyDouble* d) {
  RiderModeBodies t = {};
  t.context = d;
  t.ground_first = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "g1"); };
  t.ground_second = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "g2"); };
  t.air_first = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "a1"); };
  t.air_second = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "a2"); };
  t.board_first = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "b1"); };
  t.board_second = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "b2"); };
  t.rail_first = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "r1"); };
  t.rail_second = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "r2"); };
  // Mode 5 gets a first-stage body only; no second entry is set for it.
  t.handplant_first = [](void* c, Rider* r, const RiderPhysicsContext*) { return body_run(c, r, "h1"); };
  return t;
}

// The members point at one another (rider to control to body, context to settings), so a rig must
// not be copied or moved.
struct PhysicsRig {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl control = {};
  RiderBodyConstants k;
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext ctx = {};
  BodyDouble d;
  RiderModeBodies bodies;
  const RiderModeBodies* before;

  PhysicsRig() {
    rider->links.self = rider.get();
    // This number reappears as selection=2 in the expected failure lines.
    rider->select.selection = 2;
    rider_body_constants_default(&k);
    control.rider = rider.get();
    control.body = body.get();
    rider->attached.control = &control;
    body->orientation[3] = 1.0f;
    cctx.settings = &k;
    ctx.step = &step;
    ctx.control = &cctx;
    bodies = double_bodies(&d);
    before = rider_mode_bodies_install(&bodies);
  }
  // The installed table is a member of this rig, so the earlier one goes back before the members
  // are destroyed.
  ~PhysicsRig() { rider_mode_bodies_install(before); }
  void state(int32_t mode, int32_t submode) {
    rider->mode.mode = mode;
    rider->mode.submode = submode;
  }
};

float length(const float q[4]) {
  // Summed in double, so that rounding in the check stays small beside the tolerance of the tests.
  double s = 0.0;
  for (int i = 0; i < 4; ++i) s += (double)q[i] * q[i];
  return (float)__builtin_sqrt(s);
}

}  // namespace

TEST(RiderPhysicsDispatch, EachModeRunsItsOwnBodies) {
  struct Case {
    int32_t mode;
    const char* first;
    const char* second;
  };
  // Modes 6, 7 and -1 run nothing and still answer 0, so a mode without a body is not an error
  // here. Mode 5 logs nothing in the second stage.
  const Case cases[] = {{0, "g1 ", "g2 "}, {1, "a1 ", "a2 "}, {2, "b1 ", "b2 "}, {4, "r1 ", "r2 "},
                        {5, "h1 ", ""},    {6, "", ""},       {7, "", ""},       {-1, "", ""}};
  for (const Case& c : cases) {
    PhysicsRig rig;
    rig.state(c.mode, 0);
    EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), 0) << c.mode;
    EXPECT_EQ(rig.d.calls, c.first) << c.mode;
    // The log is cleared between the stages so that each is compared alone.
    rig.d.calls.clear();
    EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), 0) << c.mode;
    EXPECT_EQ(rig.d.calls, c.second) << c.mode;
  }
}

TEST(RiderPhysicsDispatch, FirstStagePassesTheBodyStatusSilently) {
  PhysicsRig rig;
  rig.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  rig.d.answer = ZARN_ERANGE;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), ZARN_ERANGE);
  // The first stage hands the failure on without printing; the failure lines belong to the second
  // stage.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RiderPhysicsDispatch, NullArgumentsGive22WhateverTheMode) {
  // The modes include some that run no body, which shows that the arguments are checked before the
  // mode is looked at.
  for (int32_t mode : {0, 3, 5, 6}) {
    PhysicsRig rig;
    rig.state(mode, 0);
    RiderPhysicsContext no_step = rig.ctx;
    // Only the step is removed from the copy, so the error can have no other cause.
    no_step.step = nullptr;
    EXPECT_EQ(rider_physics_first(nullptr, &rig.ctx), ZARN_EINVAL);
    EXPECT_EQ(rider_physics_first(rig.rider.get(), nullptr), ZARN_EINVAL);
    EXPECT_EQ(rider_physics_first(rig.rider.get(), &no_step), ZARN_EINVAL);
    EXPECT_EQ(rider_physics_second(nullptr, &rig.ctx), ZARN_EINVAL);
    EXPECT_EQ(rider_physics_second(rig.rider.get(), nullptr), ZARN_EINVAL);
    EXPECT_EQ(rider_physics_second(rig.rider.get(), &no_step), ZARN_EINVAL);
    EXPECT_EQ(rig.d.calls, "") << mode;
  }
}

TEST(RiderPhysicsDispatch, UnbuiltBodiesAnswer129) {
  PhysicsRig rig;
  // Installing null selects the unbuilt table, as the next line confirms by comparing pointers.
  // The rig's destructor still puts back the table it found.
  rider_mode_bodies_install(nullptr);
  EXPECT_EQ(rider_mode_bodies(), rider_mode_bodies_unbuilt());
  for (int32_t mode : {0, 1, 2, 4, 5}) {
    rig.state(mode, 0);
    EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), ZARN_ENOTSUP) << mode;
  }
}

TEST(RiderPhysicsHeld, OrientationIsRenormalisedAndNothingElseRuns) {
  PhysicsRig rig;
  rig.state(RIDER_MODE_POSED, RIDER_SUB_STOPPED);
  // The sum of squares is 2 + 2 = 4, hence the length 2; normalising brings both components to
  // about 0.7071.
  const float q[4] = {0.0f, 0.0f, 1.4142135f, 1.4142135f};  // length 2
  memcpy(rig.body->orientation, q, sizeof q);
  rig.body->velocity[0] = 300.0f;
  EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), 0);
  EXPECT_NEAR(length(rig.body->orientation), 1.0f, 1e-3f);
  // Equal components mean the quaternion was scaled evenly, so the turn itself is kept.
  EXPECT_NEAR(rig.body->orientation[2], rig.body->orientation[3], 1e-6f);
  // The world matrix follows: a quarter turn about z maps the side row onto y.
  EXPECT_NEAR(rig.body->world_matrix[1], 1.0f, 1e-3f);
  EXPECT_EQ(rig.body->velocity[0], 300.0f);

  float kept[4];
  memcpy(kept, rig.body->orientation, sizeof kept);
  EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), 0);
  // Compared byte by byte: the second stage must not normalise again, even by a rounding step.
  EXPECT_EQ(memcmp(kept, rig.body->orientation, sizeof kept), 0);
  EXPECT_EQ(rig.d.calls, "");
}

TEST(RiderPhysicsHeld, MissingConstantsOrBodyGive120) {
  PhysicsRig rig;
  rig.state(RIDER_MODE_POSED, RIDER_SUB_STOPPED);
  rig.body->orientation[3] = 2.0f;
  RiderPhysicsContext no_control = rig.ctx;
  no_control.control = nullptr;
  EXPECT_EQ(rider_physics_first(rig.rider.get(), &no_control), ZARN_ENODATA);
  rig.cctx.settings = nullptr;
  EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), ZARN_ENODATA);
  // Still 2, so the earlier failures came back before anything was written to the body.
  EXPECT_EQ(rig.body->orientation[3], 2.0f);
  // The settings return first, so that the missing control record is the only reason for the last
  // failure.
  rig.cctx.settings = &rig.k;
  rig.rider->attached.control = nullptr;
  EXPECT_EQ(rider_physics_first(rig.rider.get(), &rig.ctx), ZARN_ENODATA);
}

TEST(RiderPhysicsHandplant, SecondStageRefreshesTheBoundsAndAnswers0) {
  PhysicsRig rig;
  rig.state(RIDER_MODE_HANDPLANT, RIDER_SUB_HANDPLANT);
  // The axes are filled in by hand because the refresh reads the matrix, and nothing here has
  // built one from the orientation.
  rig.body->world_matrix[0] = 1.0f;   // side x
  rig.body->world_matrix[5] = 1.0f;   // forward y
  rig.body->world_matrix[10] = 1.0f;  // up z
  RiderBounds& b = rig.rider->position.bounds;
  b.position.v[0] = 1000.0f;
  b.position.v[1] = 2000.0f;
  b.position.v[2] = 300.0f;
  b.position.v[3] = 1.0f;
  EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), 0);
  // With the axes along the world's, the box reaches 100 to each side in x and 150 back in y. In z
  // it is lopsided: 50 below and 250 above, so 300 becomes 250 to 550.
  EXPECT_FLOAT_EQ(b.min.v[0], 900.0f);
  EXPECT_FLOAT_EQ(b.max.v[0], 1100.0f);
  EXPECT_FLOAT_EQ(b.min.v[1], 1850.0f);
  EXPECT_FLOAT_EQ(b.max.v[2], 550.0f);
  EXPECT_FLOAT_EQ(b.min.v[2], 250.0f);
  EXPECT_FLOAT_EQ(rig.rider->frame.sphere.radius, 250.0f);
  EXPECT_EQ(rig.d.calls, "");

  // Without its body the refresh cannot run; the stage still answers 0.
  rig.rider->attached.control = nullptr;
  // The doubles would now fail if asked, so an answer of 0 also shows that none was called.
  rig.d.answer = ZARN_EINVAL;
  EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), 0);
}

TEST(RiderPhysicsSecondFailure, LineNamesTheOwnerAndTheStateBeforeAndAfter) {
  struct Case {
    int32_t mode;
    int32_t mode_after;
    int32_t submode_after;
    const char* line;
  };
  // Each pair in a line reads before/after. In the first row the body moves the rider from mode 0
  // to 1 and submode 0 to 4; a -1 leaves the state alone, so both halves match.
  const Case cases[] = {
      {0, 1, 4, "PLAYER_PHYSICS_SECOND_FAILURE owner=ground error=5 selection=2 mode=0/1 submode=0/4\n"},
      {1, -1, -1, "PLAYER_PHYSICS_SECOND_FAILURE owner=air error=5 selection=2 mode=1/1 submode=0/0\n"},
      {2, 3, 8, "PLAYER_PHYSICS_SECOND_FAILURE owner=board error=5 selection=2 mode=2/3 submode=0/8\n"},
      {4, -1, -1, "PLAYER_PHYSICS_SECOND_FAILURE owner=mode4 error=5 selection=2 mode=4/4 submode=0/0\n"},
  };
  for (const Case& c : cases) {
    PhysicsRig rig;
    rig.state(c.mode, 0);
    rig.d.answer = 5;
    rig.d.mode_after = c.mode_after;
    rig.d.submode_after = c.submode_after;
    // The cap on lines is shared by the whole process, so the count is taken before the call: if
    // it has not moved, this failure was printed and its text can be compared.
    const uint64_t dropped = rider_physics_second_suppressed();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), 5);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only while the cap has lines left; a spent cap counts instead.
    if (rider_physics_second_suppressed() == dropped) {
      EXPECT_EQ(err, c.line);
    }
  }
  // Modes 3 and 5 have no owner word, so callers have to expect null.
  EXPECT_STREQ(rider_physics_owner_word(3), nullptr);
  EXPECT_STREQ(rider_physics_owner_word(5), nullptr);
}

TEST(RiderPhysicsSecondFailure, LinesStopAfter32AndTheRestArePrintedOnceAsACount) {
  PhysicsRig rig;
  rig.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rig.d.answer = ZARN_ENODATA;
  rider_physics_second_suppressed_report();  // earlier cases' drops
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.ctx), ZARN_ENODATA);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The trailing space in the search text keeps the summary line, where an underscore follows, out
  // of the count.
  for (size_t at = err.find("PLAYER_PHYSICS_SECOND_FAILURE "); at != std::string::npos;
       at = err.find("PLAYER_PHYSICS_SECOND_FAILURE ", at + 1))
    ++lines;
  // An upper bound and not an equality, because earlier tests may have used part of the 32. If
  // they printed 4, this loop prints 28 and drops 12.
  EXPECT_LE(lines, 32u);
  const uint64_t dropped = rider_physics_second_suppressed();
  EXPECT_EQ(lines + dropped, 40u);
  // Even with the whole cap free, 40 - 32 = 8 failures go unprinted.
  EXPECT_GE(dropped, 8u);
  testing::internal::CaptureStderr();
  rider_physics_second_suppressed_report();
  // The first report sets the count back to zero, so the second prints nothing and the expected
  // text holds one line.
  rider_physics_second_suppressed_report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PLAYER_PHYSICS_SECOND_FAILURE_SUPPRESSED count=" + std::to_string(dropped) + "\n");
  EXPECT_EQ(rider_physics_second_suppressed(), 0u);
}
