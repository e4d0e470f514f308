/*
 * Drives the second stage of a grind step against walls set up in the rig, then reads back the
 * rider's body and the rig's record of calls. The fixture places the rider at the origin at speed
 * 500 and leaves it on the rail, so a test only adds walls or changes the submode. The record's
 * counters add up across calls, which is why loops zero the ones they compare. The last test calls
 * the stall timer directly, with no rider or rig.
 */
#include <gtest/gtest.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "host/common/status.h"
#include "tests/support/rail_rig.h"

namespace {

class GrindSecond : public ::testing::Test {
 protected:
  void SetUp() override {
    rail_rig_install(&rig);
    r = grind_rider_build(0);
    physics_rate_init(&rate60, PHYSICS_RATE_60);
    physics_rate_init(&rate90, PHYSICS_RATE_90);
    EXPECT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
    RiderVec4 up = {{0, 0, 1, 0}};
    // The first stage does not run in these tests, so the up direction and the on-rail state are
    // set by hand.
    r->rider()->ground.rail_up = up;
    r->rail()->off_rail = 0;
  }
  void TearDown() override { rail_rig_uninstall(&rig); }
  int second() { return rail_physics_second_at(r->rider(), r->ctx(), &rate60); }
  uint32_t mask_now() { return static_cast<CollisionSpheres*>(r->rider()->position.collision_spheres)->mask; }

  RailRig rig;
  std::unique_ptr<GrindRider> r;
  PhysicsStepRate rate60, rate90;
};

}  // namespace

TEST_F(GrindSecond, SphereMasksOfThePasses) {
  struct Case {
    int32_t submode;
    uint32_t variant;
    uint32_t impacts;
  };
  const Case cases[] = {
      {RIDER_SUB_GRIND, 0, 22}, {RIDER_SUB_UBER_GRIND, 0, 321}, {RIDER_SUB_UBER_GRIND, 1, 22},
      {RIDER_SUB_UBER_GRIND, 2, 2}, {RIDER_SUB_UBER_GRIND, 3, 2},
  };
  RiderControl* c = static_cast<RiderControl*>(r->rider()->attached.control);
  for (const Case& k : cases) {
    rig.record.mask_count = 0;
    r->rider()->mode.submode = k.submode;
    c->uber_grind_index = k.variant;
    ASSERT_EQ(second(), ZARN_OK);
    ASSERT_EQ(rig.record.mask_count, 3u);
    EXPECT_EQ(rig.record.masks[0], k.impacts) << k.submode << " " << k.variant;
    // Only the first pass's mask depends on submode and variant. The second uses 3, and the third
    // write puts every bit back; mask_now then confirms this on the spheres themselves.
    EXPECT_EQ(rig.record.masks[1], 3u);
    EXPECT_EQ(rig.record.masks[2], 0xFFFFFFFFu);
    EXPECT_EQ(mask_now(), 0xFFFFFFFFu);
  }
  // Variant 4 fails before any pass.
  rig.record.mask_count = 0;
  c->uber_grind_index = 4;
  EXPECT_EQ(second(), ZARN_ENODATA);
  EXPECT_EQ(rig.record.mask_count, 0u);
  // In submode 9 the wall pass is skipped.
  r->rider()->mode.submode = RIDER_SUB_STOPPED;
  EXPECT_EQ(second(), ZARN_OK);
  // walls is not zeroed in this test. Five is one wall pass for each case of the loop, so neither
  // the failed variant 4 nor this step added one.
  EXPECT_EQ(rig.record.walls, 5);
}

TEST_F(GrindSecond, WallPushOutAndBounce) {
  struct Case {
    const char* name;
    float normal[3];
    float vx;
    float want_vx;
    int impacts;
  };
  // A wall 30 beside the rider (depth 5 for its radius of 35).
  const Case cases[] = {
      {"slow approach leaves at 100 km/h", {1, 0, 0}, -10.0f, 27.777779f, 1},
      {"fast approach leaves at half its speed", {1, 0, 0}, -100.0f, 50.0f, 1},
      {"moving away keeps its velocity", {1, 0, 0}, 40.0f, 40.0f, 0},
  };
  for (const Case& c : cases) {
    rig.wall_count = 0;
    rig.record.wall_impacts = 0;
    // The wall is the plane x = -30 with its normal towards the rider. Radius 35 less distance 30
    // gives depth 5, and 1.1 x 5 moves the rider to x = 5.5.
    rail_rig_wall(&rig, c.normal[0], c.normal[1], c.normal[2], -30.0f, 35.0f);
    ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
    r->body()->velocity[0] = c.vx;
    ASSERT_EQ(second(), ZARN_OK) << c.name;
    EXPECT_EQ(r->body()->velocity[0], c.want_vx) << c.name;
    EXPECT_NEAR(r->body()->position[0], 5.5f, 1e-5f) << c.name;  // 1.1 x depth
    EXPECT_EQ(rig.record.wall_impacts, c.impacts) << c.name;
  }
  // The record still holds the second case, since the third reports no impact: an approach at 100
  // leaves at 50, and 50 is the speed passed on.
  EXPECT_EQ(rig.record.impact.speed, 50.0f);
  EXPECT_EQ(rig.record.impact_surface, 3);

  // A contact against the support normal is the rail's own underside: ignored.
  rig.wall_count = 0;
  rail_rig_wall(&rig, 0, 0, -1, -30.0f, 35.0f);
  ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
  r->body()->velocity[2] = 50.0f;
  ASSERT_EQ(second(), ZARN_OK);
  EXPECT_EQ(r->body()->position[2], 0.0f);
  EXPECT_EQ(r->body()->velocity[2], 50.0f);
}

TEST_F(GrindSecond, StalledRiderIsSentAlongItsForwardAxis) {
  rail_rig_wall(&rig, 1, 0, 0, -34.5f, 35.0f);  // depth 0.5: the push-out alone is no movement
  int kicked_at = -1;
  for (int step = 0; step < 40 && kicked_at < 0; ++step) {
    // Putting the rider back each step keeps the movement at the push-out of 1.1 x 0.5 = 0.55,
    // under the distance that counts as moving. Clearing the y velocity makes the kick show up in
    // the step that gives it.
    r->body()->position[0] = 0.0f;
    r->body()->velocity[0] = -10.0f;
    r->body()->velocity[1] = 0.0f;
    ASSERT_EQ(second(), ZARN_OK);
    if (r->body()->velocity[1] == 1111.1111f) kicked_at = step;
  }
  // Stalled once more than 0.5 s passed: 30 steps of 0.016666668 sum to just above it.
  EXPECT_EQ(kicked_at, 29);
  EXPECT_EQ(r->body()->velocity[0], 27.777779f);
}

TEST(GrindStallCheck, ThresholdByRate) {
  struct Case {
    uint32_t code;
    float moved;
    int counts;
  };
  const Case cases[] = {
      {PHYSICS_RATE_60, 2.0f, 1},
      {PHYSICS_RATE_60, 2.01f, 0},
      {PHYSICS_RATE_90, 1.3f, 1},
      {PHYSICS_RATE_90, 1.34f, 0},
  };
  for (const Case& c : cases) {
    PhysicsStepRate rate;
    physics_rate_init(&rate, c.code);
    RailState s = {};
    s.rail_stall_time = 0.25f;
    const float p[4] = {c.moved, 0, 0, 1};
    int stalled = -1;
    ASSERT_EQ(rail_stall_check(&s, p, &rate, &stalled), ZARN_OK);
    EXPECT_EQ(stalled, 0);
    EXPECT_EQ(s.rail_stall_point[0], c.moved);
    EXPECT_EQ(s.rail_stall_time, c.counts ? 0.25f + rate.step_seconds : 0.0f) << c.code << " " << c.moved;
  }
  RailState s = {};
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_60);
  const float p[4] = {0, 0, 0, 1};
  int stalled = 0;
  // Reaching half a second exactly is not yet a stall; the step past it is.
  s.rail_stall_time = 0.5f - rate.step_seconds;
  ASSERT_EQ(s.rail_stall_time + rate.step_seconds, 0.5f);
  ASSERT_EQ(rail_stall_check(&s, p, &rate, &stalled), ZARN_OK);
  EXPECT_EQ(stalled, 0);
  ASSERT_EQ(rail_stall_check(&s, p, &rate, &stalled), ZARN_OK);
  EXPECT_EQ(stalled, 1);
  rate.step_seconds = 0.5f;
  EXPECT_EQ(rail_stall_check(&s, p, &rate, &stalled), ZARN_EINVAL);
  EXPECT_EQ(rail_stall_check(nullptr, p, &rate, &stalled), ZARN_EINVAL);
}
