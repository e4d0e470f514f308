/*
 * Drives the rider's action functions one call at a time and compares the changed control blocks,
 * body and control state with worked numbers. Steering, crouch and brake write targets and steps,
 * the top speed is smoothed from its last value, and the boost functions fill and drain a meter
 * that also feeds events and speed. A launch runs in two stages: the velocity stage adds the
 * impulse and fills a record, and the finish stage reads that record's charge to correct the
 * speed. Many tables build a new rig per row, because the functions keep state between calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/rider/control/control_rig.h"

namespace {

// Converts km/h to the body's velocity unit, which works out as centimetres per second: 100 km/h
// becomes about 2777.8.
constexpr float kKmh = 27.777779f;

// Below 25.0034 km/h the target shrinks with speed: 12.5 / 25.0034 is 0.49993 of a full turn. At
// or above it the turn passes unscaled, so -0.5 at 80 km/h stays -0.5, and at rest the target is
// 0.
TEST(RiderActions, SteeringScalesWithSpeedAndSurface) {
  struct Case {
    float kmh;
    int32_t surface;
    float turn, target;
  } cases[] = {{12.5f, 0, 1.0f, 0.49993f}, {25.0034f, 0, 1.0f, 1.0f}, {25.1f, 0, 1.0f, 1.0f},
               {80.0f, 0, -0.5f, -0.5f},   {0.0f, 0, 1.0f, 0.0f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.body->velocity[0] = k.kmh * kKmh;
    r.body->surface_index = k.surface;
    rider_steer_set(&r.c, &r.control_tuning, k.turn);
    EXPECT_NEAR(r.body->control_block[0].target, k.target, 1e-4f) << k.kmh;
  }
  // The step is a rate per second times 1/60. The rate is 12.0024 x turn held between 0.1 and
  // 14.0012: a turn of 0.001 would give 0.012 and is raised to 0.1, while 5.0 would give 60 and is
  // cut to 14.0012. Surfaces 2 and 13 then scale it by 0.756134, the floor included, while 0 and 4
  // do not.
  struct Rate {
    int32_t surface;
    float turn, step;
  } rates[] = {{0, 0.001f, 0.1f * 0.016666668f},
               {0, 0.5f, 12.0024f * 0.5f * 0.016666668f},
               {0, 5.0f, 14.0012f * 0.016666668f},
               {2, 0.5f, 12.0024f * 0.5f * 0.756134f * 0.016666668f},
               {13, 0.001f, 0.1f * 0.756134f * 0.016666668f},
               {4, 0.5f, 12.0024f * 0.5f * 0.016666668f}};
  for (const Rate& k : rates) {
    ControlRig r;
    // 100 km/h is well above the speed where steering is reduced, so the rows differ by turn and
    // surface alone.
    r.body->velocity[0] = 100.0f * kKmh;
    r.body->surface_index = k.surface;
    rider_steer_set(&r.c, &r.control_tuning, k.turn);
    EXPECT_NEAR(r.body->control_block[0].step, k.step, 1e-6f) << k.surface << " " << k.turn;
  }
  ControlRig r;
  // The second steering has its own block, 5, and stores its target unclamped, here 3.0. Its rate
  // is 8 per second for this turn, with the same floor of 0.1 for a tiny one.
  rider_steer_second_set(&r.c, &r.control_tuning, 3.0f);
  EXPECT_EQ(r.body->control_block[5].target, 3.0f);
  EXPECT_NEAR(r.body->control_block[5].step, 8.0f * 0.016666668f, 1e-6f);
  rider_steer_second_set(&r.c, &r.control_tuning, 0.0001f);
  EXPECT_NEAR(r.body->control_block[5].step, 0.1f * 0.016666668f, 1e-7f);
}

TEST(RiderActions, CrouchAndBrakeTakeTurns) {
  struct Case {
    float crouch_now, brake_now, turn, forward;
    float crouch, brake;
    float crouch_target, brake_target;
  } cases[] = {
      {0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 7.0f},    // the crouch goes first, the brake waits
      {0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 7.0f, 0.0f},    // the brake goes first
      {0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f},    // a brake leaning right
      {0.0f, 0.0f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f},  // and left
      {0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f},   // no brake riding backwards
      {0.0f, 0.0f, 0.0f, 1.0f, 0.6f, 0.0f, 0.6f, 0.0f},
  };
  for (const Case& k : cases) {
    ControlRig r;
    RiderApproach* b = r.body->control_block;
    b[4].value = k.crouch_now;
    b[3].value = k.brake_now;
    b[0].value = k.turn;
    // Both targets start at 7 so that a waiting one can be seen. In the first row the crouch is
    // still at 0.5 when the brake is asked for: the crouch target drops to 0 and the brake target
    // keeps its 7 until a later call.
    b[4].target = b[3].target = 7.0f;
    // The size of the speed does not matter to these rows; its sign along y decides between riding
    // forwards and backwards.
    r.body->velocity[1] = 100.0f * k.forward;
    rider_crouch_brake_set(&r.c, &r.control_tuning, k.crouch, k.brake);
    EXPECT_EQ(b[4].target, k.crouch_target) << k.crouch_now << " " << k.brake_now << " " << k.turn;
    EXPECT_EQ(b[3].target, k.brake_target) << k.crouch_now << " " << k.brake_now << " " << k.turn;
  }
  ControlRig r;
  // Even a request as small as 0.01 moves at a tenth of the full rate, about 0.01 per step for the
  // crouch and 0.0042 for the brake, so a small change still finishes.
  rider_crouch_brake_set(&r.c, &r.control_tuning, 0.01f, 0.0f);
  EXPECT_NEAR(r.body->control_block[4].step, 0.1f * 6.0001f * 0.016666668f, 1e-7f);
  EXPECT_NEAR(r.body->control_block[3].step, 0.1f * 2.49974f * 0.016666668f, 1e-7f);
}

TEST(RiderActions, TopSpeedByClassSurfaceAndMode) {
  struct Case {
    int32_t mode;
    float level, crouch, g, w;
    float kmh;  // the target before the smoothing
  } cases[] = {
      {0, 0.0f, 0.0f, 0.0f, 0.0f, 79.0f},   // g 0: rows 0 and 1 with weight 1 on row 1
      {0, 0.0f, 1.0f, 0.0f, 0.0f, 84.0f},
      {0, 0.2f, 0.0f, 1.0f, 0.0f, 95.0f},   // class 1, row 2
      {0, 0.5f, 0.0f, 0.5f, 0.0f, 94.5f},   // class 2, halfway between rows 1 and 2
      {0, 0.9f, 0.5f, 1.0f, 1.0f, 117.5f},  // class 3, fast table, half crouched
      {0, 0.1f, 0.0f, -0.5f, 0.0f, 79.5f},  // g -0.5: halfway between rows 0 and 1
  };
  // Each row is checked twice from a chosen starting speed, since one update moves only part of
  // the way to the target. The charge level picks the class, g the rows to blend, and the crouch a
  // second blend: with g 0 an upright rider gets 79 and a fully crouched one 84.
  for (const Case& k : cases) {
    ControlRig r;
    r.state(k.mode, RIDER_SUB_CRUISE);
    r.c.charge_level = k.level;
    r.body->control_block[4].value = k.crouch;
    r.body->surface_index = 4;
    r.surface_float(4, 4, k.g);
    r.d.attribute = k.w;
    // Starting at zero leaves a tenth of the target: 79 km/h is about 2194.4, so the first update
    // gives 219.4.
    r.c.top_speed = 0.0f;
    ASSERT_EQ(rider_top_speed_update(&r.c, &r.ctx), 0);
    EXPECT_NEAR(r.c.top_speed, 0.1f * k.kmh * kKmh, 0.01f) << k.level << " " << k.g;
    // From far above the target, an update takes 3% of the new value and keeps 97% of the old,
    // about 970066 for the 79 km/h row.
    r.c.top_speed = 1e6f;
    ASSERT_EQ(rider_top_speed_update(&r.c, &r.ctx), 0);
    EXPECT_NEAR(r.c.top_speed, 0.03f * k.kmh * kKmh + 0.97f * 1e6f, 1.0f) << "slowing down is gentler";
  }
  // In the air the answer is a fixed 120 km/h, 120 x 27.777779. Surface 40 raises no range error
  // here, and the 500 planted in the slow table does not show in the result.
  ControlRig air;
  air.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  air.body->surface_index = 40;
  air.tuning->speed_table_slow[1][0] = 500.0f;
  ASSERT_EQ(rider_top_speed_update(&air.c, &air.ctx), 0);
  EXPECT_EQ(air.c.top_speed, 3333.3335f);
  ControlRig bad;
  bad.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  bad.body->surface_index = 19;
  EXPECT_EQ(rider_top_speed_update(&bad.c, &bad.ctx), ZARN_ERANGE);
  // The surface is still out of range, so this also pins the order: a missing table is reported
  // before the bad index.
  bad.ctx.surface_table = nullptr;
  EXPECT_EQ(rider_top_speed_update(&bad.c, &bad.ctx), ZARN_EINVAL);
  // Riding switch without boost costs 2%; a full boost chain holds the floor.
  ControlRig sw;
  sw.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // 79 km/h less 2% is 77.42, and a tenth of that from a standing start is about 215.1.
  sw.body->stance_flipped = 1;
  ASSERT_EQ(rider_top_speed_update(&sw.c, &sw.ctx), 0);
  EXPECT_NEAR(sw.c.top_speed, 0.1f * 79.0f * kKmh * 0.98f, 0.01f);
  // The speed must go back to zero, or the 215 from the previous update would be smoothed into
  // this result.
  sw.c.top_speed = 0.0f;
  sw.c.charge_level = 0.25f;
  ASSERT_EQ(rider_top_speed_update(&sw.c, &sw.ctx), 0);
  EXPECT_NEAR(sw.c.top_speed, 0.1f * 84.0f * kKmh, 0.01f) << "boosting switch costs nothing";
  ControlRig fl;
  fl.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // One smoothing step toward 84 km/h would give about 233. With the chain count at 11 and the
  // boost on, the speed is lifted straight to 4000.
  fl.c.boost_full_count = 11;
  fl.c.charge_level = 0.25f;
  ASSERT_EQ(rider_top_speed_update(&fl.c, &fl.ctx), 0);
  EXPECT_EQ(fl.c.top_speed, 4000.0f);
}

TEST(RiderActions, EventPost) {
  ControlRig r;
  r.tick(100);
  // The delay is in seconds and the session runs 60 ticks a second, so one second after tick 100
  // is tick 160.
  ASSERT_EQ(rider_event_post(&r.c, r.session.get(), 2, 1.0f), 0);
  EXPECT_EQ(r.c.event_tick, 160);
  EXPECT_EQ(r.c.event_kind, 2);
  // 0.51 s is 30.6 ticks, and the fraction is dropped rather than rounded: 100 + 30 is 130.
  ASSERT_EQ(rider_event_post(&r.c, r.session.get(), 2, 0.51f), 0);
  EXPECT_EQ(r.c.event_tick, 130);
  // Kind 0 clears the pending event and needs no session. A real kind does, because its tick is
  // counted from the session's, so the same null is refused for kind 3.
  ASSERT_EQ(rider_event_post(&r.c, nullptr, 0, 1.0f), 0);
  EXPECT_EQ(r.c.event_tick, -1);
  EXPECT_EQ(r.c.event_kind, 0);
  EXPECT_EQ(rider_event_post(&r.c, nullptr, 3, 1.0f), ZARN_ENODATA);
}

TEST(RiderActions, BoostMeterFillsOnce) {
  ControlRig r;
  r.tick(50);
  r.c.boost = 0.9f;
  r.c.full_event_enable = 1;
  // 0.9 + 0.2 passes the top and is cut to 1. Reaching the top posts event 5 at the current tick,
  // raises the full count and starts the 20 second timer.
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, 0.2f, 1), 0);
  EXPECT_EQ(r.c.boost, 1.0f);
  EXPECT_EQ(r.c.event_kind, 5);
  EXPECT_EQ(r.c.event_tick, 50);
  EXPECT_EQ(r.c.boost_full_count, 1);
  EXPECT_EQ(r.c.boost_full_timer, 20.0f);
  // The event is wiped by hand so that a second post would show. The meter is already full, so
  // earning more does not count as filling it again.
  r.c.event_tick = -1;
  r.c.event_kind = 0;
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, 0.2f, 1), 0);
  EXPECT_EQ(r.c.event_tick, -1) << "posted once";
  EXPECT_EQ(r.c.boost_full_count, 1);
  // Dropping below full ends the timer at once, even though it was still at 20.
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, -0.3f, 1), 0);
  EXPECT_NEAR(r.c.boost, 0.7f, 1e-6f);
  EXPECT_EQ(r.c.boost_full_timer, 0.0f);
  // The mask, the disabled meter and the clamp.
  r.d.log.clear();
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, 0.2f, 2), 0);
  EXPECT_NEAR(r.c.boost, 0.7f, 1e-6f);
  EXPECT_TRUE(r.d.log.empty());
  // The value 3 shares a bit with the mask 1, so a plain bit test would let this earning through.
  // It has to be treated as a meter that is switched off.
  r.c.boost_enable = 3;
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, 0.2f, 1), 0);
  EXPECT_NEAR(r.c.boost, 0.7f, 1e-6f);
  r.c.boost_enable = 1;
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, -5.0f, 1), 0);
  EXPECT_EQ(r.c.boost, 0.0f);
  // The attribute bonus.
  r.control_tuning.boost_earn_bonus = 2.0f;
  r.d.attribute = 0.5f;
  ASSERT_EQ(rider_boost_earn(&r.c, &r.ctx, 0.2f, 1), 0);
  EXPECT_NEAR(r.c.boost, 0.3f, 1e-6f);
}

TEST(RiderActions, BoostStepCuesAndDrain) {
  struct Case {
    float meter, level;
  } cases[] = {{1.0f, 1.0f}, {0.6666667f, 0.625f}, {0.5f, 0.625f}, {0.33333334f, 0.25f}, {0.1f, 0.25f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.c.boost = k.meter;
    ASSERT_EQ(rider_boost_update(&r.c, &r.ctx, 1, 1), 0);
    EXPECT_EQ(r.c.charge_level, k.level) << k.meter;
    EXPECT_NEAR(r.c.boost, k.meter - 0.090408f / 60.0f, 1e-7f);
    EXPECT_NE(r.c.effect_flags & (1u << 28), 0u);
  }
  ControlRig r;
  r.c.boost = 1.0f;
  r.c.boost_lock = 0.5f;
  ASSERT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 0, 90), 0);
  EXPECT_EQ(r.c.boost, 1.0f) << "no drain while locked";
  r.c.boost_lock = 0.0f;
  ASSERT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 0, 90), 0);
  EXPECT_NEAR(r.c.boost, 1.0f - 0.090408f / 90.0f, 1e-7f);
  // A full count of ten makes boosting free: the meter is compared exactly with its value before
  // the step.
  r.c.boost_full_count = 10;
  const float held = r.c.boost;
  ASSERT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 0, 60), 0);
  EXPECT_EQ(r.c.boost, held);
  r.d.log.clear();
  ASSERT_EQ(rider_boost_step(&r.c, &r.control_tuning, 0, 0, 60), 0);
  EXPECT_EQ(r.c.charge_level, 0.0f);
  EXPECT_EQ(r.d.log, std::vector<std::string>{"cue end"});
  // An empty meter answers the boost request with the empty cue in place of a boost.
  r.c.boost = 0.0f;
  r.d.log.clear();
  ASSERT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 1, 60), 0);
  EXPECT_EQ(r.d.log, std::vector<std::string>{"empty"});
  // The rate has to be one the step knows: 60 and 90 were accepted above and 61 is refused. The
  // next call uses 60 again, so its refusal comes from the inactive rider.
  EXPECT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 1, 61), ZARN_EINVAL);
  r.rider->life.active = 0;
  EXPECT_EQ(rider_boost_step(&r.c, &r.control_tuning, 1, 1, 60), ZARN_EINVAL);
}

// With a 5, b 20, stiffness 100 and damping 3, a positive e pulls back weakly, -33.3 at 10. From 0
// to -5 the push rises evenly to 100, and from there to -20 it climbs to 300, where e is clamped.
// Each case then loses 3 x f, so e -2 with f 1 gives 40 - 3 = 37. The ratio is -e / 20 held within
// 0 and 1.
TEST(RiderActions, GroundSupportSpring) {
  struct Case {
    float e, f, out, ratio;
  } cases[] = {
      {10.0f, 0.0f, 100.0f * -0.033333f * 10.0f, 0.0f},
      {10.0f, 2.0f, 100.0f * -0.033333f * 10.0f - 2.0f * 3.0f, 0.0f},
      {-2.0f, 1.0f, 2.0f * 100.0f / 5.0f - 3.0f, 0.1f},
      {-5.0f, 0.0f, 100.0f, 0.25f},  // e = -a
      {-12.5f, 0.0f, (1.0f - (-7.5f - 7.5f) / 15.0f) * 100.0f, 0.625f},
      {-40.0f, 0.0f, (1.0f + 30.0f / 15.0f) * 100.0f, 1.0f},  // clamped to -b
  };
  for (const Case& k : cases) {
    ControlRig r;
    float out = 0.0f;
    ASSERT_EQ(rider_ground_support(&r.c, 5.0f, 20.0f, 100.0f, 3.0f, k.e, k.f, &out), 0);
    EXPECT_NEAR(out, k.out, 1e-3f) << k.e;
    EXPECT_NEAR(r.c.ground_support_ratio, k.ratio, 1e-6f) << k.e;
  }
}

TEST(RiderActions, LaunchImpulse) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.body->velocity[0] = 10.0f * kKmh;
  RiderLaunchRecord rec;
  ASSERT_EQ(rider_launch_velocity(&r.c, &r.ctx, 0.5f, &rec), 0);
  float dv[4];
  // The record holds the velocity from before the launch, so the difference is the impulse alone.
  // Its length, 361.2, is 13.0033 km/h in body units.
  for (int i = 0; i < 4; ++i) dv[i] = r.body->velocity[i] - rec.velocity[i];
  EXPECT_NEAR(std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]), 361.20313f, 0.05f);
  EXPECT_EQ(rec.bent, 0);
  EXPECT_EQ(rec.charge, 0.5f);
  EXPECT_NEAR(rec.speed, 277.77779f, 1e-3f);
  EXPECT_NEAR(rec.cos50, 0.64278764f, 1e-6f);
  // A full charge at speed: the high impulse, along the normal tipped toward the board.
  ControlRig f;
  f.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  f.body->velocity[1] = 60.0f * kKmh;
  ASSERT_EQ(rider_launch_velocity(&f.c, &f.ctx, 1.0f, &rec), 0);
  const float J = 25.5029f * kKmh;
  // The launch direction is the normal plus a fifth of the board's forward axis, (0, 0.2, 1),
  // whose length is the root of 1.04. Of an impulse of about 708.4, 694.7 goes up and 138.9
  // forward.
  const float u = 1.0f / std::sqrt(1.04f);
  EXPECT_NEAR(f.body->velocity[2], J * u, 0.2f);
  EXPECT_NEAR(f.body->velocity[1], 60.0f * kKmh + J * 0.2f * u, 0.2f);
  // No charge: the minimum impulse and a marked take-off.
  ControlRig n;
  n.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  n.c.takeoff_tick = 12;
  ASSERT_EQ(rider_launch_velocity(&n.c, &n.ctx, -1.0f, &rec), 0);
  EXPECT_EQ(n.c.takeoff_tick, -1);
  EXPECT_NEAR(n.body->velocity[2], 0.00588234f * kKmh * u, 1e-4f);
  // Mode 4 launches along the rider's up row.
  ControlRig m;
  m.state(RIDER_MODE_MODE4, RIDER_SUB_GRIND);
  // Entries 8 to 10 are the up row. Turning it to +y sends the whole impulse into velocity[1],
  // which tells it apart from a launch along the ground normal.
  m.body->world_matrix[10] = 0.0f;
  m.body->world_matrix[9] = 1.0f;
  ASSERT_EQ(rider_launch_velocity(&m.c, &m.ctx, 1.0f, &rec), 0);
  EXPECT_NEAR(m.body->velocity[1], 13.0033f * kKmh, 0.01f);
}

TEST(RiderActions, LaunchBendsUpASteepSlope) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // A 60 degree slope rising toward +y; the board points up it.
  const float s = 0.8660254f, c = 0.5f;
  // The normal (0, -s, c) and the forward axis (0, c, s) are perpendicular, as they must be for a
  // board lying on the slope. The normal's z of 0.5 is below the 0.6428 of 50 degrees.
  r.body->ground_normal[0] = 0.0f;
  r.body->ground_normal[1] = -s;
  r.body->ground_normal[2] = c;
  r.body->forward_axis[1] = c;
  r.body->forward_axis[2] = s;
  r.body->velocity[1] = 500.0f * c;
  r.body->velocity[2] = 500.0f * s;
  RiderLaunchRecord rec;
  ASSERT_EQ(rider_launch_velocity(&r.c, &r.ctx, 1.0f, &rec), 0);
  EXPECT_EQ(rec.bent, 1);
  ControlRig down;
  down.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  down.body->ground_normal[1] = -s;
  down.body->ground_normal[2] = c;
  down.body->forward_axis[1] = -c;
  down.body->forward_axis[2] = -s;
  // The record is reused and still says bent from the first launch, so the 0 below also shows that
  // each launch writes the field afresh.
  ASSERT_EQ(rider_launch_velocity(&down.c, &down.ctx, 1.0f, &rec), 0);
  EXPECT_EQ(rec.bent, 0) << "riding down the slope";
}

// A charged jump soon after a landing loses speed: at 18 and 32 ticks it keeps 0.694, at 57 about
// 0.849, and at 81 all of it. Materials 11, 12 and 13 waive the loss while 10 does not, and an
// uncharged launch is not cut.
TEST(RiderActions, LaunchFinishChainsQuickJumps) {
  struct Case {
    uint32_t ticks;
    float charge;
    int32_t material;
    float keep;
  } cases[] = {{18, 1.0f, 0, 0.693988f},  {32, 1.0f, 0, 0.693988f}, {81, 1.0f, 0, 1.0f},
               {57, 1.0f, 0, 0.8490659f}, {18, 1.0f, 12, 1.0f},     {18, -1.0f, 0, 1.0f},
               {18, 1.0f, 11, 1.0f},       {18, 1.0f, 13, 1.0f},     {18, 1.0f, 10, 0.693988f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
    r.c.landing_tick = 100;
    r.tick(100 + k.ticks);
    r.c.ground_material = k.material;
    // A very high top speed keeps the cap out of the result, and the upright contact normal set
    // next keeps the wall handling out, leaving the chain factor alone.
    r.c.top_speed = 1e6f;
    r.c.contact_normal[2] = 1.0f;
    r.body->ground_normal[2] = 0.3f;
    r.body->velocity[0] = 1000.0f;
    RiderLaunchRecord rec = {};
    rec.charge = k.charge;
    ASSERT_EQ(rider_launch_finish(&r.c, &r.ctx, 0, &rec), 0);
    EXPECT_NEAR(r.body->velocity[0], 1000.0f * k.keep, 0.05f) << k.ticks << " " << k.material;
    EXPECT_EQ(r.c.launched, k.charge > 0 ? 1 : 0);
  }
  // The top speed caps; a wall contact pushes off and brakes.
  ControlRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  r.c.top_speed = 500.0f;
  r.c.contact_normal[0] = 1.0f;
  r.body->velocity[1] = 1000.0f;
  r.body->velocity[0] = 300.0f;
  r.body->ground_normal[2] = 0.3f;
  RiderLaunchRecord rec = {};
  rec.charge = -1.0f;
  // The 500 fixes the order of the steps. The wall brake first takes 1000 to about 800 and the cap
  // then cuts that to 500; capping first would leave about 400. The 300 along the wall normal is
  // removed, and the body is moved 4 units off the wall.
  ASSERT_EQ(rider_launch_finish(&r.c, &r.ctx, 0, &rec), 0);
  EXPECT_NEAR(r.body->position[0], 4.0f, 1e-5f);
  EXPECT_NEAR(r.body->velocity[0], 0.0f, 1e-3f);
  EXPECT_NEAR(r.body->velocity[1], 500.0f, 0.01f);
  EXPECT_NEAR(r.c.slope_direction[0], 1.0f, 1e-6f);
  ControlRig nb;
  nb.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  nb.c.top_speed = 1e6f;
  nb.c.contact_normal[0] = 1.0f;
  nb.body->velocity[1] = 1000.0f;
  nb.body->ground_normal[2] = 0.3f;
  ASSERT_EQ(rider_launch_finish(&nb.c, &nb.ctx, 0x20, &rec), 0);
  EXPECT_NEAR(nb.body->velocity[1], 1000.0f, 0.01f) << "flag 0x20 keeps the speed";
  // The flagged call left the speed at 1000, so the same rider can be run again without the flag
  // to show the brake, a factor of 0.799976.
  ASSERT_EQ(rider_launch_finish(&nb.c, &nb.ctx, 0, &rec), 0);
  EXPECT_NEAR(nb.body->velocity[1], 799.976f, 0.01f);
}

TEST(RiderActions, LandingCommitScoresAndChains) {
  struct Case {
    uint32_t count0, count1;
    float total_a, total_b;
    int32_t level;
    int32_t full0, full1;
    int32_t event;
  } cases[] = {
      {2, 2, 5.0f, 0.0f, 0, 0, 0, 3},  // the first total grew
      {2, 4, 0.0f, 0.0f, 0, 9, 10, 2}, // two tricks, the chain fills at ten
      {2, 2, 0.0f, 3.0f, 1, 0, 0, 1},  // the level is reached
      {2, 2, 0.0f, 3.0f, 0, 0, 0, 0},
  };
  // The double's entry 0 is the state before the landing and entry 1 the state after, so events
  // come from the difference. In the second row the count goes from 2 to 4, which moves the chain
  // from 9 to 10 and starts the 60 second timer. The last two rows differ in the level alone, and
  // it decides whether event 1 is posted.
  for (const Case& k : cases) {
    ControlRig r;
    r.tick(300);
    r.d.count[0] = k.count0;
    r.d.count[1] = k.count1;
    r.d.totals[1][0] = k.total_a;
    r.d.totals[1][1] = k.total_b;
    r.d.level = k.level;
    r.d.trick_points = 0.25f;
    r.c.boost_full_count = k.full0;
    // Starts above zero so that the commit's reset of it can be seen.
    r.c.spin_boost_timer = 3.0f;
    ASSERT_EQ(rider_landing_commit(&r.c, &r.ctx, 1, 2, 3, nullptr, 1.0f), 0);
    EXPECT_EQ(r.c.event_kind, k.event) << k.count1 << " " << k.total_a << " " << k.total_b;
    EXPECT_EQ(r.c.boost_full_count, k.full1);
    EXPECT_EQ(r.c.boost_full_timer, k.full1 == 10 ? 60.0f : 0.0f);
    EXPECT_EQ(r.c.boost, 0.25f);
    EXPECT_EQ(r.c.spin_boost_timer, 0.0f);
    EXPECT_EQ(r.d.trick_types, std::vector<int32_t>{2});
    EXPECT_EQ(r.d.log.back(), "land");
  }
  ControlRig r;
  // A missing feedback link is stored in control_error, so restoring the link does not help the
  // next call. The load state is checked ahead of the stored error, which is why the last call
  // answers differently.
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(rider_landing_commit(&r.c, &r.ctx, 1, 2, 3, nullptr, 1.0f), ZARN_ENODATA);
  EXPECT_EQ(r.c.control_error, ZARN_ENODATA);
  r.rider->attached.trick_feedback = &r.feedback;
  EXPECT_EQ(rider_landing_commit(&r.c, &r.ctx, 1, 2, 3, nullptr, 1.0f), ZARN_ENODATA) << "latched";
  r.rider->lifecycle.load_state = 6;
  EXPECT_EQ(rider_landing_commit(&r.c, &r.ctx, 1, 2, 3, nullptr, 1.0f), ZARN_EINVAL);
}

}  // namespace
