/*
 * Checks the second ground stage, which works on a rider the first stage has already moved:
 * take-off, surface reactions, walls, the speed cap and the smoothed normal. Tests place the rider
 * on flat ground, set by hand what the first stage would have left, run one step and read the
 * rider and the rig's record of outgoing calls. The record collects over calls, so table-driven
 * tests clear it where they count. The last test goes through the installed mode table and runs
 * both stages in order.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "host/common/status.h"
#include "tests/game/rider/physics/ground_fixture.h"
#include "tests/support/ground_rig.h"

namespace {

struct GroundSecond : GroundFixture<1> {
  // The base has to run first because it installs the rig; the flat ground is then added for every
  // test here.
  void SetUp() override {
    GroundFixture::SetUp();
    ground_plane(&rig.world, 0.0f, 0);
  }
  int second60() { return ground_physics_second_at(rider(), &r->pctx, &r60, 0); }
};

// Carries out the take-off the first stage only marks: one launch, one stop of the board's sound
// or motion record, and the switch to the air mode.
TEST_F(GroundSecond, PendingTakeOffEndsInTheAir) {
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 500), ZARN_OK);
  r->rider->mode.takeoff_pending = 1;
  ASSERT_EQ(second60(), ZARN_OK);
  EXPECT_EQ(rig.record.takeoffs, 1);
  EXPECT_EQ(rig.record.takeoff_launch, -1.0f);
  EXPECT_EQ(rig.record.mode_set, RIDER_MODE_AIR);
  EXPECT_EQ(r->rider->mode.mode, RIDER_MODE_AIR);
  EXPECT_EQ(rig.record.board_stops, 1);
  // A rider that left the mode meanwhile is not switched again.
  r->rider->mode.mode = RIDER_MODE_POSED;
  // A value no mode switch would write, so it shows whether a switch was made.
  rig.record.mode_set = -1;
  ASSERT_EQ(second60(), ZARN_OK);
  EXPECT_EQ(rig.record.mode_set, -1);
}

// A crash row and a fall row lead to different reactions. Of the hit's flags, bit value 2 makes
// the rider fall and 1 does nothing.
TEST_F(GroundSecond, SurfaceReactions) {
  struct Case {
    int32_t surface;
    uint16_t flags;
    int crashes, falls;
  } cases[] = {
      {0, 0, 0, 0},
      {SURFACE_CRASH, 0, 1, 0},
      {GROUND_FALL_ROW, 0, 0, 1},
      {0, 2, 0, 1},  // the hit's crash flag
      {0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    rig.record = {};
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
    g().surface_index = k.surface;
    g().surface_flags = k.flags;
    // Cleared so that the radius read back must come from this call.
    r->rider->frame.sphere.radius = 0.0f;
    ASSERT_EQ(second60(), ZARN_OK) << k.surface;
    EXPECT_EQ(rig.record.crashes, k.crashes) << k.surface << " " << k.flags;
    EXPECT_EQ(rig.record.falls, k.falls) << k.surface << " " << k.flags;
    if (k.crashes) {
      EXPECT_EQ(rig.record.crash_anim, 360);
      EXPECT_EQ(rig.record.crash_surface, 18);
    }
    if (k.falls) {
      EXPECT_EQ(rig.record.fall_a, 0);
      EXPECT_EQ(rig.record.fall_b, 1);
    }
    // The bounds are refreshed in the same call.
    EXPECT_EQ(r->rider->frame.sphere.radius, 250.0f) << k.surface;
  }
}

// The push-out is 1.1 times the overlap, so 15 becomes 16.5 and the rider ends just clear of the
// wall. A speed of 200 into the wall returns as 10 away from it; 2000 would return as 100 but is
// held at 27.78. A rider already moving away is still pushed out, but no impact or turn is
// reported.
TEST_F(GroundSecond, WallPushesOutAndTakesTheSpeedIntoIt) {
  // A wall at x = 20 facing -x; the rider's spheres (radius 35 at x = 0) reach 15 into it.
  ground_wall(&rig.world, 20.0f, 0, 4);
  struct Case {
    float vx;
    float want_vx;
    int impacts;
  } cases[] = {
      {200.0f, -10.0f, 1},                 // into the wall: the bounce is 5 %
      {2000.0f, -27.777779f, 1},           // capped at 1 km/h
      {-100.0f, -100.0f, 0},               // moving away: pushed out, velocity kept
  };
  for (const Case& k : cases) {
    rig.record = {};
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
    body()->velocity[0] = k.vx;
    ASSERT_EQ(second60(), ZARN_OK);
    EXPECT_NEAR(body()->position[0], -15.0f * 1.1f, 1e-3f) << k.vx;
    EXPECT_NEAR(body()->velocity[0], k.want_vx, 1e-3f) << k.vx;
    EXPECT_EQ(rig.record.impacts, k.impacts) << k.vx;
    EXPECT_EQ(rig.record.turns, k.impacts) << k.vx;
    if (k.impacts) {
      // The reported speed is the one before the bounce.
      EXPECT_NEAR(rig.record.impact_speed, k.vx, 1e-3f);
    }
    EXPECT_EQ(r->spheres->mask, 0xFFFFFFFFu);
  }
}

// The rider's spheres reach the ceiling while moving up, yet neither the position nor the impact
// count changes.
TEST_F(GroundSecond, CeilingIsIgnored) {
  ground_ceiling(&rig.world, 60.0f);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
  body()->velocity[2] = 300.0f;
  ASSERT_EQ(second60(), ZARN_OK);
  EXPECT_EQ(body()->position[2], 0.0f);
  EXPECT_EQ(rig.record.impacts, 0);
}

// An impact plays the sound and queues a command that lapses at 1050. While it is queued further
// impacts stay silent, so three impacts at the same clock play once. A clock equal to the lapse
// time already counts as lapsed.
TEST_F(GroundSecond, WallSoundWaitsForTheQueuedCommand) {
  ground_wall(&rig.world, 20.0f, 0, 4);
  g().wall_sound = 1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
    body()->velocity[0] = 300.0f;
    ASSERT_EQ(second60(), ZARN_OK);
  }
  EXPECT_EQ(rig.record.plays, 1);
  EXPECT_EQ(rig.record.played_sound, 54u);
  EXPECT_EQ(rig.record.played_volume, 100.0f);
  ASSERT_EQ(rig.record.queued, 1u);
  EXPECT_EQ(rig.record.queue[0][0], 6u);
  EXPECT_EQ(rig.record.queue[0][1], 101u);
  EXPECT_EQ(rig.record.queue[0][2], 1050u);
  // Once the command lapses the next impact plays again.
  rig.record.clock = 1050;
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
  body()->velocity[0] = 300.0f;
  ASSERT_EQ(second60(), ZARN_OK);
  EXPECT_EQ(rig.record.plays, 2);
  // Without full physics or the switch nothing plays.
  for (int off = 0; off < 2; ++off) {
    // Far past the lapse time, so the silence can only come from the switch that is off.
    rig.record.clock = 5000;
    g().full_physics = off == 0 ? 0 : 1;
    g().wall_sound = off == 0 ? 1 : 0;
    EXPECT_EQ(ground_wall_sound(rider(), &r->pctx), ZARN_OK);
  }
  EXPECT_EQ(rig.record.plays, 2);
  g().full_physics = 1;
  g().wall_sound = 1;
  // With both switches on again, a missing voice is an error and not silence.
  r->rider->links.voice_ref = nullptr;
  EXPECT_EQ(ground_wall_sound(rider(), &r->pctx), ZARN_ENODATA);
}

// At 90 the normal moves on steps 2 and 3 and rests on 1 and 4, the pattern of the rate flag. It
// is set to point along x before each step, far from the upright ground normal, so any blending
// changes x.
TEST_F(GroundSecond, SmoothedNormalMovesOnFlaggedStepsOnly) {
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
  const int want[] = {0, 1, 1, 0};
  for (uint64_t n = 1; n <= 4; ++n) {
    g().smooth_normal.v[0] = 1.0f;
    g().smooth_normal.v[1] = 0.0f;
    g().smooth_normal.v[2] = 0.0f;
    ASSERT_EQ(ground_physics_second_at(rider(), &r->pctx, &r90, n), ZARN_OK);
    EXPECT_EQ(g().smooth_normal.v[0] != 1.0f, want[n - 1] == 1) << n;
  }
  EXPECT_EQ(ground_physics_second_at(rider(), &r->pctx, &r90, 0), ZARN_EINVAL);
  EXPECT_EQ(ground_physics_second_at(rider(), &r->pctx, &r60, 3), ZARN_EINVAL);
}

// Full ratio is reached at about 3333 cm/s, or 120 km/h. At 3000 the ratio is 0.9 although the cap
// then cuts the speed to 2000, which would give 0.6. At 4000 it is held at 1.
TEST_F(GroundSecond, SpeedRatioUsesTheSpeedBeforeTheCap) {
  struct Case {
    float speed, max, ratio, after;
  } cases[] = {
      {1000.0f, 3000.0f, 0.3f, 1000.0f},
      {3000.0f, 2000.0f, 0.9f, 2000.0f},
      {4000.0f, 5000.0f, 1.0f, 4000.0f},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, k.speed), ZARN_OK);
    g().max_speed = k.max;
    // Negative inputs, because the stored steer and brake are magnitudes.
    body()->control_block[0].value = -0.5f;
    body()->control_block[3].value = -0.25f;
    ASSERT_EQ(second60(), ZARN_OK);
    EXPECT_NEAR(g().speed_ratio, k.ratio, 1e-5f) << k.speed;
    EXPECT_NEAR(body()->velocity[1], k.after, 0.01f) << k.speed;
    EXPECT_EQ(g().last_steer, 0.5f);
    EXPECT_EQ(g().last_brake, 0.25f);
  }
}

// Missing parts of the context give an invalid-argument code or a no-data code, as in the first
// stage.
TEST_F(GroundSecond, BadInputAndFailures) {
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
  struct Case {
    const char* what;
    void (*spoil)(GroundRider*);
    int want;
  } cases[] = {
      {"no settings", [](GroundRider* x) { x->cctx.settings = nullptr; }, ZARN_EINVAL},
      {"no gameplay", [](GroundRider* x) { x->step.context = nullptr; }, ZARN_EINVAL},
      {"no spheres", [](GroundRider* x) { x->rider->position.collision_spheres = nullptr; }, ZARN_EINVAL},
      {"no instance", [](GroundRider* x) { x->control->model = nullptr; }, ZARN_ENODATA},
      {"no table", [](GroundRider* x) { x->cctx.surface_table = nullptr; }, ZARN_ENODATA},
      {"surface 19", [](GroundRider* x) { x->rider->ground.surface_index = 19; }, ZARN_ENODATA},
      {"no world", [](GroundRider* x) { x->step.course_world = nullptr; }, ZARN_ENODATA},
  };
  for (const Case& k : cases) {
    auto fresh = ground_rider_build(0);
    ASSERT_EQ(ground_rider_place(fresh.get(), 0, 0, 0, 0), ZARN_OK);
    k.spoil(fresh.get());
    EXPECT_EQ(ground_physics_second_at(fresh->rider.get(), &fresh->pctx, &r60, 0), k.want) << k.what;
  }
  // A failing world impact step stops the stage before the cap and the smoothed normal.
  rig.record.fail_world_impacts = ZARN_EBUSY;
  body()->velocity[1] = 5000.0f;
  EXPECT_EQ(second60(), ZARN_EBUSY);
  EXPECT_EQ(body()->velocity[1], 5000.0f);
  // The step that handles pairs of riders comes after the world impacts and is not reached.
  EXPECT_EQ(rig.record.pairs, 0);
}

// Filling the table replaces the ground entries and leaves the others unbuilt, so the same call
// that moves a ground rider is not supported in the air.
TEST_F(GroundSecond, ModeTableRunsTheGroundBodies) {
  RiderModeBodies table = *rider_mode_bodies_unbuilt();
  ground_mode_bodies_fill(&table);
  const RiderModeBodies* old = rider_mode_bodies_install(&table);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 600), ZARN_OK);
  EXPECT_EQ(rider_physics_first(rider(), &r->pctx), ZARN_OK);
  // At 600 cm/s a step covers about 10 cm, so passing 5 shows that the ground body really ran.
  EXPECT_GT(body()->position[1], 5.0f);
  EXPECT_EQ(rider_physics_second(rider(), &r->pctx), ZARN_OK);
  EXPECT_EQ(rig.record.pairs, 1);
  r->rider->mode.mode = RIDER_MODE_AIR;
  EXPECT_EQ(rider_physics_first(rider(), &r->pctx), ZARN_ENOTSUP);
  // The installed table is a local variable, so the old one has to be put back before the test
  // returns.
  rider_mode_bodies_install(old);
}

}  // namespace
