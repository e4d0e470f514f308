/*
 * Runs the first ground stage on small made-up worlds and checks what one step does to a rider. A
 * test puts ground into the rig, places the rider, sets the ground values it cares about, steps
 * once and reads position, velocity and ground values back. Placing comes before the settings, and
 * table-driven tests place the rider again for each case so that nothing carries over. The later
 * tests cover the errors of the stage, and the last two the runner that picks the rate and step
 * number for a stage. A contact timer of 1 appears in many tests because it keeps the drive out of
 * the result.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"
#include "tests/game/rider/physics/ground_fixture.h"
#include "tests/support/ground_rig.h"

namespace {

struct GroundFirst : GroundFixture<0> {
  // Length over all three axes, so vertical speed counts too.
  float speed() {
    const float* v = body()->velocity;
    return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
};

// With no ground in reach the stage falls back to an upright normal, surface 0 and ground at rest,
// and marks a take-off. It does not change the mode itself; the second stage acts on the mark.
TEST_F(GroundFirst, NoGroundGivesTheFlatFrameAndAPendingTakeOff) {
  // A rider high above a moving platform that the probe cannot reach.
  const float vel[4] = {50, 0, 0, 0};
  ground_platform(&rig.world, 0.0f, vel, reinterpret_cast<WorldObject*>(&rig), 3);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 500), ZARN_OK);
  // Confirms that the platform's speed was taken over at placement, so the zeros further down are
  // a real reset.
  EXPECT_FLOAT_EQ(r->rider->motion.ground_velocity.v[0], 50.0f);
  body()->position[2] = 5000.0f;
  // A stale nonzero row, so that the reset to 0 can be seen.
  g().surface_index = 5;
  ASSERT_EQ(step60(), ZARN_OK);
  EXPECT_EQ(g().ground_normal.v[0], 0.0f);
  EXPECT_EQ(g().ground_normal.v[1], 0.0f);
  EXPECT_EQ(g().ground_normal.v[2], 1.0f);
  EXPECT_EQ(g().ground_normal.v[3], 0.0f);
  EXPECT_EQ(g().surface_index, 0);
  for (float v : r->rider->motion.ground_velocity.v) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(r->rider->mode.takeoff_pending, 1);
}

// With free_flight at 0 a board above the ground is set down on it and pulled downwards; with 1 it
// keeps its height. At depth 6 the support is 1960 and gravity takes 980, so 980 is left and one
// step adds 16.33 cm/s. The height stays at -6 in that step because the position moves with the
// speed from before the force.
TEST_F(GroundFirst, GluedBoardLosesItsHeightAndIsPulledDown) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    uint8_t free_flight;
    float height;
    float want_z, want_vz;
  } cases[] = {
      {0, 3.0f, 0.0f, 0.0f},  // the height goes
      {1, 3.0f, 3.0f, 0.0f},  // kept: below the rest height, above the snow nothing holds it up
      // Deep in the snow the support of 2 g pushes out; glued, the down-force of 1000 cancels it.
      {1, -6.0f, -6.0f, 980.0f / 60.0f},
      {0, -6.0f, -6.0f, 0.0f},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, k.height, 0), ZARN_OK);
    r->rider->mode.snow_soft_depth = 4.0f;
    r->rider->mode.snow_hard_depth = 8.0f;
    g().free_flight = k.free_flight;
    g().contact_timer = 1.0f;
    ASSERT_EQ(step60(), ZARN_OK);
    EXPECT_NEAR(body()->position[2], k.want_z, 1e-4f) << int(k.free_flight) << " " << k.height;
    // A wanted speed of 0 means only that the board must not rise; the exact downward speed is not
    // checked.
    if (k.want_vz > 0) {
      EXPECT_NEAR(body()->velocity[2], k.want_vz, 0.01f) << int(k.free_flight) << " " << k.height;
    } else {
      EXPECT_LE(body()->velocity[2], 0.0f) << int(k.free_flight) << " " << k.height;
    }
  }
}

// Depth beyond the hard layer is taken back, up to 10 a step. From -12 the correction is 4 and
// ends at -8. From -20 it would be 12, so 10 is applied and the rider ends at -10; from -50 it
// ends at -40. At -4 the rider is within the layer and is not moved.
TEST_F(GroundFirst, PenetrationIsCorrectedByAtMostTenPerStep) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    float depth;  // below the ground; the hard layer is 8 deep
    float want_z;
  } cases[] = {{-4.0f, -4.0f}, {-12.0f, -8.0f}, {-20.0f, -10.0f}, {-50.0f, -40.0f}};
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, k.depth, 0), ZARN_OK);
    r->rider->mode.snow_hard_depth = 8.0f;
    r->rider->mode.snow_soft_depth = 4.0f;
    g().free_flight = 1;
    g().contact_timer = 1.0f;
    ASSERT_EQ(step60(), ZARN_OK);
    EXPECT_NEAR(body()->position[2], k.want_z, 1e-4f) << k.depth;
  }
}

// Capped first, the rider covers 1000 / 60 = 16.67 cm in the step. If the cap came after the move
// it would be 66.67.
TEST_F(GroundFirst, SpeedAboveTheCapIsScaledBeforeTheStep) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 4000.0f), ZARN_OK);
  g().max_speed = 1000.0f;
  g().free_flight = 0;
  g().contact_timer = 1.0f;
  ASSERT_EQ(step60(), ZARN_OK);
  // The position moved by the capped speed, not the asked one.
  EXPECT_NEAR(body()->position[1], 1000.0f / 60.0f, 0.5f);
  EXPECT_LT(speed(), 1001.0f);
}

// A braking rider keeps 0.9 of the speed per 60 Hz step, so 300 becomes 270, and a crawl of 1 cm/s
// stops dead instead of going to 0.9. The brake has to be past a threshold between 0.4 and 0.6,
// and its sign does not matter. At 90 the factor is 0.9 to the power 2/3, about 0.932, which gives
// 279.65.
TEST_F(GroundFirst, CreepStopsOnlyABrakingRiderOnFlatSnow) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    float brake, speed;
    bool ninety;
    float want;  // the speed after one step, -1 when not stopped by the creep rule
  } cases[] = {
      {0.0f, 300.0f, false, -1},
      {0.6f, 300.0f, false, 270.0f},
      {0.6f, 1.0f, false, 0.0f},
      {0.4f, 300.0f, false, -1},
      {-0.8f, 300.0f, true, 300.0f * powf(0.9f, 2.0f / 3.0f)},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, k.speed), ZARN_OK);
    body()->control_block[3].value = k.brake;
    g().free_flight = 0;
    g().contact_timer = 1.0f;  // no drive
    // The 90 Hz rate counts its steps from 1, so any valid number would do here; step60 passes the
    // 0 that 60 Hz needs.
    const int rc = k.ninety ? ground_physics_first_at(rider(), &r->pctx, &r90, 2) : step60();
    ASSERT_EQ(rc, ZARN_OK) << k.brake;
    if (k.want >= 0) {
      EXPECT_NEAR(speed(), k.want, 0.05f) << k.brake << " " << k.speed;
    } else {
      // Without the rule the speed has to stay clearly above the braked value, for example above
      // 271 for 300.
      EXPECT_GT(speed(), k.speed * 0.9f + 1.0f) << k.brake << " " << k.speed;
    }
  }
}

// At 60 the number has to be 0 and at 90 it starts at 1. A number that belongs to the other rate
// is refused rather than ignored.
TEST_F(GroundFirst, StepNumberMustMatchTheRate) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 100), ZARN_OK);
  EXPECT_EQ(ground_physics_first_at(rider(), &r->pctx, &r90, 0), ZARN_EINVAL);
  EXPECT_EQ(ground_physics_first_at(rider(), &r->pctx, &r60, 1), ZARN_EINVAL);
  EXPECT_EQ(ground_physics_first_at(rider(), &r->pctx, &r90, 1), ZARN_OK);
}

// Each case breaks one link of a freshly built rider, since a spoiled one could not serve the next
// case. The surface row is checked at both ends, -1 and 19.
TEST_F(GroundFirst, BadInput) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 100), ZARN_OK);
  EXPECT_EQ(ground_physics_first_at(nullptr, &r->pctx, &r60, 0), ZARN_EINVAL);
  EXPECT_EQ(ground_physics_first_at(rider(), nullptr, &r60, 0), ZARN_EINVAL);
  struct Case {
    const char* what;
    void (*spoil)(GroundRider*);
    int want;
  } cases[] = {
      {"no settings", [](GroundRider* x) { x->cctx.settings = nullptr; }, ZARN_EINVAL},
      {"no module", [](GroundRider* x) { x->gameplay->module = nullptr; }, ZARN_EINVAL},
      {"no model", [](GroundRider* x) { x->rider->visuals.model = nullptr; }, ZARN_EINVAL},
      {"no instance", [](GroundRider* x) { x->control->model = nullptr; }, ZARN_ENODATA},
      {"no table", [](GroundRider* x) { x->cctx.surface_table = nullptr; }, ZARN_ENODATA},
      {"surface 19", [](GroundRider* x) { x->rider->ground.surface_index = 19; }, ZARN_ENODATA},
      {"surface -1", [](GroundRider* x) { x->rider->ground.surface_index = -1; }, ZARN_ENODATA},
      {"no ratings", [](GroundRider* x) { x->step.profile = nullptr; }, ZARN_ENODATA},
      {"no player", [](GroundRider* x) { x->control->anim_player = nullptr; }, ZARN_ENODATA},
      {"selection -1", [](GroundRider* x) { x->rider->select.selection = -1; }, ZARN_ENODATA},
  };
  for (const Case& k : cases) {
    auto fresh = ground_rider_build(0);
    ASSERT_EQ(ground_rider_place(fresh.get(), 0, 0, 0, 100), ZARN_OK);
    const float before[4] = {fresh->body->position[0], fresh->body->position[1], fresh->body->position[2], 1};
    k.spoil(fresh.get());
    EXPECT_EQ(ground_physics_first_at(fresh->rider.get(), &fresh->pctx, &r60, 0), k.want) << k.what;
    // At 100 cm/s a step would move the rider 1.67 cm along y, so an unchanged y shows that the
    // check comes before the integration.
    EXPECT_EQ(fresh->body->position[1], before[1]) << k.what;  // refused before moving
  }
}

// The lean grows with steering times the row's gain. Half steering at a gain of 1e30 leaves the
// range the sine accepts, and the stage returns an error instead of a meaningless angle. With no
// steering the product is 0, so the same gain is harmless.
TEST_F(GroundFirst, LeanOutOfTheSineRangeIs33) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 500), ZARN_OK);
  r->surfaces[0].lean_gain = 1e30f;
  body()->control_block[0].value = 0.5f;
  EXPECT_EQ(step60(), ZARN_EDOM);
  body()->control_block[0].value = 0.0f;  // no lean at all
  EXPECT_EQ(step60(), ZARN_OK);
}

// There is no rollback: at 600 cm/s the rider has already moved 10 cm when the probe fails, and
// keeps that position. A caller that sees the error must not take the rider as unchanged.
TEST_F(GroundFirst, FailingSubStepLeavesTheRiderMoved) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 600), ZARN_OK);
  // A lambda without captures converts to the plain function pointer the rig's table holds.
  rig.ops.probe_gather = [](void*, Rider*, const RiderPhysicsContext*, const MotionSegment*, GroundProbeHit*, uint32_t,
                            uint32_t* count) -> int {
    *count = 0;
    return ZARN_EBUSY;
  };
  EXPECT_EQ(step60(), ZARN_EBUSY);
  EXPECT_NEAR(body()->position[1], 10.0f, 0.5f);  // integrated before the probe failed
}

TEST_F(GroundFirst, DriveNeedsNoBrakeAndANegativeTimerAndAFacingRider) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    float brake, timer, heading;
    bool drives;
  } cases[] = {
      {0.0f, -1.0f, 1.5707964f, true},    // path along +y, rider along +y
      {0.1f, -1.0f, 1.5707964f, false},   // braking
      {0.0f, 0.5f, 1.5707964f, false},    // contact timer running
      {0.0f, -1.0f, -1.5707964f, false},  // facing against its path
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 100.0f), ZARN_OK);
    body()->control_block[3].value = k.brake;
    g().contact_timer = k.timer;
    r->rider->path.path_heading = k.heading;
    g().free_flight = 0;
    ASSERT_EQ(step60(), ZARN_OK);
    // Drag of the board is small at 100 cm/s on flat snow; the drive adds much more.
    if (k.drives) {
      EXPECT_GT(body()->velocity[1], 100.0f + 5.0f) << k.brake << " " << k.timer << " " << k.heading;
    } else {
      EXPECT_LT(body()->velocity[1], 100.0f + 0.5f) << k.brake << " " << k.timer << " " << k.heading;
    }
  }
}

TEST_F(GroundFirst, SupportFollowsItsLayers) {
  // A steep slope of 60 degrees on an object standing still: the applied acceleration the
  // object receives is -P n when nothing else acts (no speed, no drive, no steering).
  const uint32_t first = ground_slope(&rig.world, 60.0f, 0);
  // Giving the triangles an object makes the rig record a contact. Its acceleration is the one way
  // this test sees the support force directly.
  for (uint32_t i = first; i < rig.world.count; ++i) {
    rig.world.tris[i].object = reinterpret_cast<WorldObject*>(&rig);
    rig.world.tris[i].object_id = 1;
  }
  // g 980, soft 4, hard 8.
  struct Case {
    // In the soft layer the support rises in proportion to depth, so 3 of 4 gives 735. Below it
    // the second formula takes over: 1960 at depth 6 and 2940 at 9, where the depth is held at 8.
    // At depth 4 both formulas give 980, so there is no jump between the layers.
    float h, want;
  } cases[] = {
      {-3.0f, 3.0f * 980.0f / 4.0f},                                      // soft layer
      {-6.0f, 980.0f * (1.0f - 2.0f * (-6.0f + 4.0f) / (8.0f - 4.0f))},   // below it
      {-9.0f, 980.0f * (1.0f - 2.0f * (-8.0f + 4.0f) / (8.0f - 4.0f))},   // held at the hard depth
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0.0f), ZARN_OK);
    const float* n = g().ground_normal.v;
    // The rider is moved along the slope's normal, not along z, because the height is measured
    // along the normal. The stored height is then set to match.
    for (int i = 0; i < 3; ++i) body()->position[i] += k.h * n[i];
    g().ground_height = k.h;
    r->rider->mode.snow_soft_depth = 4.0f;
    r->rider->mode.snow_hard_depth = 8.0f;
    // Free flight keeps the extra down-force of a glued board out of the measured value.
    g().free_flight = 1;
    g().contact_timer = 1.0f;
    rig.record.contacts = 0;
    ASSERT_EQ(step60(), ZARN_OK);
    ASSERT_EQ(rig.record.contacts, 1);
    const float* a = rig.record.contact_accel;
    // The object receives the reaction, so its part along the normal is the support with the
    // opposite sign.
    EXPECT_NEAR(a[0] * n[0] + a[1] * n[1] + a[2] * n[2], -k.want, 0.05f) << k.h;
  }
}

// Runs the deep row with a hard depth of 0, above and below the ground, where a layer formula
// could divide by nothing or overflow. A depth of 30 is the ordinary case beside it.
TEST_F(GroundFirst, DeepSnowWithoutAHardLayerStaysFinite) {
  ground_plane(&rig.world, 0.0f, GROUND_DEEP_ROW);
  struct Case {
    float hard;  // the row's hard depth
    float height;
  } cases[] = {{0.0f, 2.0f}, {0.0f, -1.0f}, {30.0f, 2.0f}};
  for (const Case& k : cases) {
    r->surfaces[GROUND_DEEP_ROW].support_hard_depth = k.hard;
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, k.height, 900.0f), ZARN_OK);
    // The row and the rider's own copy of the hard depth are set together so that they agree.
    r->rider->mode.snow_hard_depth = k.hard;
    g().contact_timer = 1.0f;
    ASSERT_EQ(step60(), ZARN_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(isfinite(body()->velocity[i])) << k.hard << " " << k.height;
      EXPECT_TRUE(isfinite(body()->position[i])) << k.hard << " " << k.height;
    }
    // The stored force is checked as well, since an infinite value there might not show in the
    // velocity yet.
    EXPECT_TRUE(isfinite(g().along_force));
    // The drag along the board slows it either way.
    EXPECT_LT(body()->velocity[1], 900.0f) << k.hard;
  }
}

// What the stage runner handed on: the rate's code and the step number, or no call.
struct RunSeen {
  int calls = 0;
  uint32_t rate = 0;
  uint64_t step = 0;
};
RunSeen g_run;
int run_recorder(Rider*, const RiderPhysicsContext*, const PhysicsStepRate* rate, uint64_t step) {
  ++g_run.calls;
  g_run.rate = rate->code;
  g_run.step = step;
  // No status a stage would normally give, so seeing it again proves that the runner returned the
  // stage's own answer.
  return 77;
}

// The runner looks up the rate and step number from the physics context, so a caller passes
// neither. If the lookup fails the stage must not run at all, which the call count of 0 confirms.
TEST(GroundStageRun, HandsOnTheStepRateAndStagedNumberOrTheFailure) {
  Rider rider = {};
  RiderStepContext outside = {};
  RiderPhysicsContext pctx = {};
  pctx.step = &outside;
  // Outside a physics step: 60 Hz, step 0, and the stage's own answer.
  g_run = {};
  EXPECT_EQ(ground_stage_run(&rider, &pctx, run_recorder), 77);
  EXPECT_EQ(g_run.calls, 1);
  EXPECT_EQ(g_run.rate, (uint32_t)PHYSICS_RATE_60);
  EXPECT_EQ(g_run.step, 0u);
  // Null arguments and a rate that cannot be read never reach the stage.
  RiderPhysicsContext no_step = {};
  RiderStepContext stale = {};
  stale.staging_word = 3;  // a staging word without its record
  RiderPhysicsContext stale_ctx = {};
  stale_ctx.step = &stale;
  g_run = {};
  EXPECT_EQ(ground_stage_run(nullptr, &pctx, run_recorder), ZARN_EINVAL);
  EXPECT_EQ(ground_stage_run(&rider, nullptr, run_recorder), ZARN_EINVAL);
  EXPECT_EQ(ground_stage_run(&rider, &no_step, run_recorder), ZARN_EINVAL);
  EXPECT_EQ(ground_stage_run(&rider, &stale_ctx, run_recorder), ZARN_EINVAL);
  EXPECT_EQ(g_run.calls, 0);
}

// Without a staging record the number is 0, the one value 60 Hz accepts; with a record it is the
// record's staged step.
TEST(GroundStepNumber, TheStagedStepOfTheRecordOrZeroWithoutOne) {
  PhysicsStepRecord record = {};
  record.staged_step = 41;
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  pctx.step = &step;
  EXPECT_EQ(ground_step_number(&pctx), 0u);
  step.staging = &record;
  EXPECT_EQ(ground_step_number(&pctx), 41u);
}

}  // namespace
