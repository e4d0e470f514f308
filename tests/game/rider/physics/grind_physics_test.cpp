/*
 * Runs the first stage of a grind step on one rider over rails laid by the rig: finding the rail,
 * testing whether the board still holds it, snapping, balance, lean and speed. Most tests lay a
 * rail, place the rider, run one 60 Hz step and compare the body and rail state with figures
 * worked out by hand. Rails stay in the rig until rail_count is zeroed, so loops that lay a rail
 * per case clear it first. Entry, start yaw, support normal and the hold test are also called
 * directly, since their edge cases are hard to reach through a whole step.
 */
#include "game/rider/physics/grind_physics.h"

#include <gtest/gtest.h>

#include <math.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"
#include "tests/support/rail_rig.h"

namespace {

class GrindFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    rail_rig_install(&rig);
    r = grind_rider_build(0);
    physics_rate_init(&rate60, PHYSICS_RATE_60);
  }
  void TearDown() override { rail_rig_uninstall(&rig); }
  // The last argument is the step number, passed as 0 here. Unlike the second stage's fixture,
  // SetUp does not place the rider, so a test must do so before its first step.
  int first() { return rail_physics_first_at(r->rider(), r->ctx(), &rate60, 0); }
  int second() { return rail_physics_second_at(r->rider(), r->ctx(), &rate60); }
  RiderTuning* tuning() { return r->g->tuning.get(); }

  RailRig rig;
  std::unique_ptr<GrindRider> r;
  PhysicsStepRate rate60;
};

float len3(const float v[4]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

TEST_F(GrindFirst, NoRailGetsOnlyTheSpeedLimitAndStageTwoEndsInTheAir) {
  rail_rig_flat(&rig, 1000.0f, 0.0f, -500.0f, 500.0f);  // outside the 300-unit cube
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 5000.0f), ZARN_OK);
  r->body()->control_block[5] = RiderApproach{0.7f, 0.0f, 0.7f};
  ASSERT_EQ(first(), ZARN_OK);
  EXPECT_EQ(r->rail()->off_rail, 1);
  // With no rail found the first stage leaves the position alone and only cuts the speed from 5000
  // to 3000. It does not change the mode itself: off_rail carries the result to the second stage,
  // which makes the rider airborne.
  EXPECT_EQ(r->body()->position[0], 0.0f);
  EXPECT_EQ(r->body()->position[1], 0.0f);
  EXPECT_EQ(r->body()->velocity[1], 3000.0f);  // max_speed
  EXPECT_EQ(rig.record.orients, 0);

  r->body()->velocity[1] = 4000.0f;  // stage 2 limits again
  ASSERT_EQ(second(), ZARN_OK);
  EXPECT_EQ(r->rider()->mode.mode, RIDER_MODE_AIR);
  EXPECT_EQ(rig.ground.record.takeoffs, 1);
  EXPECT_EQ(rig.ground.record.takeoff_launch, -1.0f);
  EXPECT_EQ(r->body()->control_block[5].step, 0.033333335f);
  EXPECT_EQ(r->body()->control_block[5].target, 0.0f);
  EXPECT_EQ(rig.record.sounds, 1);
  EXPECT_EQ(r->body()->velocity[1], 3000.0f);
}

TEST_F(GrindFirst, RailOutOfReachPushesAwayFromIt) {
  rail_rig_flat(&rig, 0.0f, 200.0f, -500.0f, 500.0f);  // 200 above the board
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 1000.0f), ZARN_OK);
  ASSERT_EQ(first(), ZARN_OK);
  EXPECT_EQ(r->rail()->off_rail, 1);
  // The rail was found but is out of the board's reach, so off_rail is set although rail_point
  // holds the rail's height. The push is downwards, away from a rail overhead, and leaves the
  // forward speed untouched.
  EXPECT_NEAR(r->body()->velocity[2], -277.77777f, 0.01f);
  EXPECT_EQ(r->body()->velocity[1], 1000.0f);
  EXPECT_EQ(r->rider()->ground.rail_point.v[2], 200.0f);
}

TEST(GrindHoldTest, ReachOfTheBoard) {
  RailRig rig;
  rail_rig_install(&rig);
  auto r = grind_rider_build(0);
  struct Case {
    const char* name;
    float f;
    int32_t grab;
    float point[3];
    int held;
  };
  // Board along x at the origin; contacts along the board so that no second search runs.
  const Case cases[] = {
      {"early: radius 70 at the limit 170", 2.0f, 0, {240.0f, 0, 0}, 1},
      {"early: past 240", 2.0f, 0, {240.5f, 0, 0}, 0},
      {"early: radius 70 beside the middle", 2.0f, 0, {0, 0, 70.0f}, 1},
      {"early: beyond the radius", 2.0f, 0, {0, 0, 70.5f}, 0},
      {"early with a grab: 290", 2.0f, 1, {290.0f, 0, 0}, 1},
      {"early with a grab: past 290", 2.0f, 1, {290.5f, 0, 0}, 0},
      {"factor 1: 170", 1.0f, 0, {170.0f, 0, 0}, 1},
      {"factor 1: past 170", 1.0f, 0, {170.5f, 0, 0}, 0},
      {"factor 0: 100", 0.0f, 0, {100.0f, 0, 0}, 1},
      {"factor 0: 130 is out", 0.0f, 0, {130.0f, 0, 0}, 0},
  };
  const float bone[4] = {0, 0, 0, 1}, q[4] = {0, 0, 0, 1}, ref[4] = {0, 0, 0, 0};
  const RailHoldSearch search = {r->rider(), r->ctx()};
  for (const Case& c : cases) {
    GrindContact ct = {};
    ct.point[0] = c.point[0];
    ct.point[1] = c.point[1];
    ct.point[2] = c.point[2];
    ct.point[3] = 1.0f;
    ct.tangent[0] = 1.0f;
    int held = -1;
    ASSERT_EQ(rail_hold_test(&search, &r->g->constants, bone, q, ref, c.f, c.grab, &ct, &held), ZARN_OK) << c.name;
    EXPECT_EQ(held, c.held) << c.name;
  }
  // The tangent lies along the board in every case above, so even the contacts that were out of
  // reach caused no second search.
  EXPECT_EQ(rig.record.finds, 0);

  // A contact beyond the radius across the board: the board's line is searched again.
  GrindContact ct = {};
  // The contact is 80 from the board, outside the radius of 70, and its tangent crosses the board.
  // That combination triggers one search along the board's own line, which finds nothing while the
  // rig has no rails.
  ct.point[2] = 80.0f;
  ct.point[3] = 1.0f;
  ct.tangent[1] = 1.0f;
  int held = -1;
  ASSERT_EQ(rail_hold_test(&search, &r->g->constants, bone, q, ref, 2.0f, 0, &ct, &held), ZARN_OK);
  EXPECT_EQ(held, 0);  // nothing there
  EXPECT_EQ(rig.record.finds, 1);
  // Both ends start at x = -500, y = 0; moving b to x = 500 makes the rail run along the board at
  // height 60. That is inside the radius of 70, so the second search turns the same contact into a
  // held one.
  rail_rig_flat(&rig, -500.0f, 60.0f, 0.0f, 0.0f);
  rig.rails[0].b[0] = 500.0f;  // along the board, 60 below the contact's height
  ASSERT_EQ(rail_hold_test(&search, &r->g->constants, bone, q, ref, 2.0f, 0, &ct, &held), ZARN_OK);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(rail_hold_test(&search, nullptr, bone, q, ref, 2.0f, 0, &ct, &held), ZARN_EINVAL);
  // held was 1 from the call before, so this shows that a refused call clears its result instead
  // of leaving the old one.
  EXPECT_EQ(held, 0);
  rail_rig_uninstall(&rig);
}

TEST_F(GrindFirst, ReachFactorIsHalfUpToItsSpeed) {
  // Rail under the board, early in the grind: the balance pushes by the torque alone, h =
  // clamp(k, 0.5, 2) x 180.
  struct Case {
    float speed;
    float h;
  };
  // The figures fit k = speed / 1111.11. Speed 1000 gives 0.9 and 0.9 x 180 = 162, a shift of 162
  // / 60 = 2.7 in one step. Speed 555.55554 gives exactly 0.5, and speed 100 is raised to 0.5, so
  // both shift by 90 / 60 = 1.5.
  const Case cases[] = {{100.0f, 90.0f}, {555.55554f, 90.0f}, {1000.0f, 162.00002f}};
  for (const Case& c : cases) {
    rig.rail_count = 0;
    rail_rig_flat(&rig, 0.0f, 0.0f, -5000.0f, 5000.0f);
    // A new rider for each speed keeps rail time and balance from the previous case out of the
    // result.
    r = grind_rider_build(0);
    ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, c.speed), ZARN_OK);
    r->body()->control_block[5].value = 1.0f;
    ASSERT_EQ(first(), ZARN_OK);
    EXPECT_EQ(r->rail()->off_rail, 0);
    EXPECT_NEAR(r->body()->position[0], c.h / 60.0f, 1e-5f) << c.speed;
  }
}

TEST_F(GrindFirst, SnapLiftsAtMostItsRateAndGravityIsWrittenOnce) {
  rail_rig_flat(&rig, 0.0f, -60.0f, -5000.0f, 5000.0f);
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
  tuning()->gravity[2] = -1.0f;
  tuning()->gravity_set = 0;
  ASSERT_EQ(first(), ZARN_OK);
  EXPECT_EQ(r->rail()->off_rail, 0);
  // The rail is 60 below, but one step may move the rider by only 1000 / 60 = 16.67, so it takes
  // several steps to reach it.
  EXPECT_EQ(r->body()->position[2], -16.666668f);  // 1000 x dts
  EXPECT_EQ(tuning()->gravity[2], -980.0f);
  EXPECT_EQ(tuning()->gravity_set & 1u, 1u);
  EXPECT_EQ(r->rail()->rail_time, 0.016666668f);
  EXPECT_EQ(r->rail()->rail_id, 100);

  // Bit 0 of gravity_set is now on, so a value put in afterwards has to survive the next step.
  tuning()->gravity[2] = -500.0f;
  grind_rider_pose(r.get());
  ASSERT_EQ(first(), ZARN_OK);
  EXPECT_EQ(tuning()->gravity[2], -500.0f);  // never written again
}

TEST_F(GrindFirst, MovingRailKeepsTheRelativeSpeedAndTakesTheWeight) {
  // The rig's own address serves as the object's identity. There is no WorldObject behind it, so
  // nothing may read fields through this pointer.
  WorldObject* tag = reinterpret_cast<WorldObject*>(&rig);
  const float v[4] = {100.0f, 0, 0, 0};
  rail_rig_moving(&rig, 0.0f, 0.0f, -5000.0f, 5000.0f, v, tag, 1);
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 800.0f), ZARN_OK);
  r->body()->velocity[0] = 300.0f;
  ASSERT_EQ(first(), ZARN_OK);
  EXPECT_EQ(r->rail()->off_rail, 0);
  EXPECT_EQ(r->rider()->ground.rail_on_rider, 1);
  EXPECT_EQ(rig.record.applies, 1);
  EXPECT_EQ(rig.record.apply_gravity[2], -980.0f);
  const float* V = r->body()->velocity;
  const float rel[4] = {V[0] - 100.0f, V[1], V[2], 0};
  // Relative to the rail the velocity is (200, 800), with length 824.62. Averaging it with its
  // part along the rail, (0, 800), gives (100, 800) of length 806.23; scaling back to 824.62 makes
  // x 100 x 824.62 / 806.23 = 102.28.
  EXPECT_NEAR(len3(rel), sqrtf(200.0f * 200.0f + 800.0f * 800.0f), 0.05f);
  // Half of the relative velocity turned onto the rail, then scaled back to its speed.
  EXPECT_NEAR(rel[0], 102.28166f, 0.01f);
  // Leaving has to undo what the step set on the rider: the rail_on_rider mark is cleared and
  // control value 9 is restarted from -0.25 towards 1.
  EXPECT_EQ(rail_mode_leave(r->rider()), ZARN_OK);
  EXPECT_EQ(r->rider()->ground.rail_on_rider, 0);
  EXPECT_EQ(r->body()->control_block[9].value, -0.25f);
  EXPECT_EQ(r->body()->control_block[9].target, 1.0f);
}

TEST_F(GrindFirst, BalanceGainLooksUpTheAttributeOnlyAfterTheStart) {
  struct Case {
    const char* name;
    float rail_time;
    int steep;
    int lookups;
  };
  // A lookup needs both more than 0.6 s on the rail and a rail that is not steep. The last case is
  // late enough but steep, so it shows that the second condition counts by itself.
  const Case cases[] = {
      {"early", 0.0f, 0, 0},
      {"after 0.6 s", 1.0f, 0, 1},
      {"steep rail", 1.0f, 1, 0},
  };
  for (const Case& c : cases) {
    rig.rail_count = 0;
    rig.record.attributes = 0;
    if (c.steep) {
      rail_rig_steep(&rig, 0.0f, 0.0f, -3000.0f, 3000.0f);
    } else {
      rail_rig_flat(&rig, 0.0f, 0.0f, -5000.0f, 5000.0f);
    }
    ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 400.0f), ZARN_OK);
    r->rail()->rail_time = c.rail_time;
    r->body()->control_block[9].value = 2.0f;
    ASSERT_EQ(first(), ZARN_OK) << c.name;
    EXPECT_EQ(r->rail()->off_rail, 0) << c.name;
    EXPECT_EQ(rig.record.attributes, c.lookups) << c.name;
  }
  rig.rail_count = 0;
  rail_rig_flat(&rig, 0.0f, 0.0f, -5000.0f, 5000.0f);
  // Late on a flat rail the lookup does take place, so its error must come back as the result of
  // the whole step.
  rig.record.attribute_error = ZARN_ENODATA;
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 400.0f), ZARN_OK);
  r->rail()->rail_time = 1.0f;
  EXPECT_EQ(first(), ZARN_ENODATA);
}

TEST_F(GrindFirst, LeanFollowsTheBalanceByStyleAndYawIsClamped) {
  struct Case {
    int32_t style;
    float lean;
    float limit;
  };
  // The rail 15 to the side: balance 15/30 or 15/70.
  const Case cases[] = {
      {0, 0.17453292f, 0.34906584f},
      {2, 0.17453292f, 0.34906584f},
      {3, 0.11219974f, 0.6981317f},
      {4, 0.11219974f, 0.6981317f},
  };
  rail_rig_flat(&rig, 15.0f, 0.0f, -5000.0f, 5000.0f);
  for (const Case& c : cases) {
    float forward[2][4];
    // One run has a yaw of 1.0, beyond both limits, and the other has exactly the limit. If the
    // clamp works, both produce the same forward vector bit for bit, with no need to work that
    // vector out.
    const float yaws[2] = {1.0f, c.limit};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 400.0f), ZARN_OK);
      r->rider()->motion.grind_style = c.style;
      // The lean is carried in the rail state from step to step, so it starts from zero in each
      // run.
      r->rail()->rail_lean = 0.0f;
      r->rail()->rail_yaw = yaws[k];
      ASSERT_EQ(first(), ZARN_OK);
      EXPECT_NEAR(r->rail()->rail_lean, c.lean, 1e-6f) << c.style;
      for (int i = 0; i < 4; ++i) forward[k][i] = rig.record.orient_forward[i];
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(forward[0][i], forward[1][i]) << c.style;
  }
  EXPECT_EQ(rig.record.orient_max, 1.0e10f);
  EXPECT_EQ(rig.record.orient_dt, 0.016666668f);
}

TEST_F(GrindFirst, EntryPlacesFromThePoseAndClearsTheGrindValues) {
  ASSERT_EQ(grind_rider_place(r.get(), 10, 20, 30, 400.0f), ZARN_OK);
  RailState* s = r->rail();
  s->rail_time = 3.0f;
  s->rail_yaw = 0.5f;
  s->off_rail = 1;
  s->rail_stall_time = 2.0f;
  r->body()->control_block[2] = RiderApproach{1, 1, 1};
  EXPECT_EQ(rail_mode_enter(s, r->rider(), nullptr, &r->g->constants), ZARN_EINVAL);
  // The bound pose gives the placement: without a rig the entry fails with the pose's code
  // and leaves the block as it was.
  const int rc = rail_mode_enter(s, r->rider(), r->g->model.get(), &r->g->constants);
  if (rc == ZARN_OK) {
    EXPECT_EQ(s->rail_time, 0.0f);
    EXPECT_EQ(s->rail_yaw, 0.0f);
    EXPECT_EQ(s->off_rail, 0);
    EXPECT_EQ(s->rail_stall_time, 0.0f);
    EXPECT_EQ(r->body()->control_block[2].value, 0.0f);
    EXPECT_EQ(r->body()->control_block[9].step, 0.05f);
  } else {
    EXPECT_EQ(s->rail_time, 3.0f);
  }
}

TEST_F(GrindFirst, StartYawAndSupportNormal) {
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 400.0f), ZARN_OK);
  RailState* s = r->rail();
  const float along[4] = {0, 1, 0, 0};
  const float across[4] = {1, 0, 0, 0};
  float n[4];
  ASSERT_EQ(rail_support_normal(s, r->rider(), &r->g->constants, along, n), ZARN_OK);
  EXPECT_NEAR(n[2], 1.0f, 1e-6f);
  ASSERT_EQ(rail_grind_start_yaw(s, r->rider(), &r->g->constants, along), ZARN_OK);
  EXPECT_NEAR(s->rail_yaw, 0.0f, 1e-6f);
  ASSERT_EQ(rail_grind_start_yaw(s, r->rider(), &r->g->constants, across), ZARN_OK);
  // The rail lies 90 degrees from the rider's forward axis, so the start yaw hits its limit of 45
  // degrees.
  EXPECT_EQ(s->rail_yaw, 0.7853982f);  // clamped to 45 degrees
  // A steep rail leans its normal across it.
  const float steep[4] = {0, 0.31234753f, 0.94996f, 0};
  s->rail_lean = 0.0f;
  ASSERT_EQ(rail_support_normal(s, r->rider(), &r->g->constants, steep, n), ZARN_OK);
  EXPECT_NEAR(n[0] * steep[0] + n[1] * steep[1] + n[2] * steep[2], 0.0f, 1e-5f);
  // Taking the part along the tangent out of straight up, (0, 0, 1), leaves (0, -0.2967, 0.0976),
  // whose length is 0.3123. Scaled to length one, y is -0.94996; fabsf lets either sign pass.
  EXPECT_NEAR(fabsf(n[1]), 0.94996f, 1e-4f);
  EXPECT_EQ(rail_support_normal(s, r->rider(), &r->g->constants, nullptr, n), ZARN_EINVAL);
  // A lean the sine and cosine cannot take.
  s->rail_lean = 1.0e30f;
  EXPECT_EQ(rail_support_normal(s, r->rider(), &r->g->constants, steep, n), ZARN_EDOM);
}

TEST_F(GrindFirst, GrindPushAlongTheMotion) {
  // A flat rail: gravity has no part along it, so only the push changes the speed.
  struct Case {
    float push;
    float vy;
  };
  const Case cases[] = {{0.0f, 400.0f}, {0.5f, -400.0f}, {0.5f, 400.0f}};
  for (const Case& c : cases) {
    rig.rail_count = 0;
    rail_rig_flat(&rig, 0.0f, 0.0f, -5000.0f, 5000.0f);
    ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, c.vy), ZARN_OK);
    r->rider()->ground.rail_push = c.push;
    ASSERT_EQ(first(), ZARN_OK);
    // A push of 0.5 adds 2450 x 0.5 / 60 = 20.42 in one step, so 400 becomes 420.42. The absolute
    // value covers the rider going the other way, where -400 becomes -420.42: the push adds to the
    // motion whatever its direction.
    const float gain = 2450.0f * c.push / 60.0f;  // push speed x push x dts
    EXPECT_NEAR(fabsf(r->body()->velocity[1]), 400.0f + gain, 0.01f) << c.push << " " << c.vy;
    // The tangent follows the motion along the rail.
    EXPECT_EQ(r->rail()->rail_tangent[1], c.vy > 0 ? 1.0f : -1.0f);
  }
}

TEST_F(GrindFirst, MissingRecordsAreRefused) {
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 400.0f), ZARN_OK);
  EXPECT_EQ(rail_physics_first_at(nullptr, r->ctx(), &rate60, 0), ZARN_EINVAL);
  // Each field is broken alone and put back before the next. The final successful step proves that
  // all were restored, so no refusal was caused by an earlier change.
  r->rider()->skeleton.bones[0] = 1;
  EXPECT_EQ(first(), ZARN_ENODATA);
  r->rider()->skeleton.bones[0] = -1;
  EXPECT_EQ(first(), ZARN_ENODATA);
  r->rider()->skeleton.bones[0] = 0;
  r->g->model->world = nullptr;
  EXPECT_EQ(first(), ZARN_ENODATA);
  r->g->model->world = r->nodes;
  r->g->gameplay->module = nullptr;
  EXPECT_EQ(first(), ZARN_EINVAL);
  r->g->gameplay->module = r->g->module.get();
  void* model = r->rider()->visuals.model;
  r->rider()->visuals.model = nullptr;
  EXPECT_EQ(first(), ZARN_EINVAL);
  r->rider()->visuals.model = model;
  EXPECT_EQ(first(), ZARN_OK);
}
