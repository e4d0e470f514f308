/*
 * Steps a rider's trick feedback through small scenes and checks the timers, points, milestones
 * and HUD messages that come out. A test sets fields of the rider and the feedback, runs the whole
 * step or one of its parts, then reads the slots and the logged neighbour calls. State carries
 * over between calls: meters move a bounded amount per update and cues depend on what was on
 * screen before, so the order of calls within a test matters. A step lasts 1/60 of a second, which
 * explains many of the expected numbers.
 */
#include "game/rider/tricks/trick_step.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/rider/tricks/trick_rig.h"

namespace {

const float kPi8 = 0.3926991f, kPi38 = 1.1780972f, kPi58 = 1.9634954f, kPi78 = 2.7488935f;

int step(TrickRig& r) { return trick_feedback_step(r.tf, &r.ctx, &r.step, r.data); }

// Seeds a fixed slot, which is indexed by its id, as if an earlier step had filled it. A failed
// ASSERT returns from this helper alone; the calling test carries on.
void set_meter(TrickRig& r, int32_t id, float fill, int32_t value = 0) {
  ASSERT_EQ(hud_message_set_meter(&r.tf->slots[id], id, 0, fill, value), ZARN_OK);
}

// 360 steps of 1/60 make 6 seconds, but the float sum comes out as 6.0000234, while after 359
// steps it is still below 6. The exact comparison pins the rounding of the additions. With a
// score_scale of 2 the 5000 points become 10000, but the milestone still comes on the same step.
TEST(TrickStep, AirTimeReachesItsFirstMilestoneOnThe360thStep) {
  for (float scale : {1.0f, 2.0f}) {
    TrickRig r;
    r.tf->score_scale = scale;
    r.tf->air_time = 0.0f;
    r.rider->mode.mode = 1;
    for (int i = 1; i < 360; ++i) ASSERT_EQ(step(r), ZARN_OK);
    EXPECT_EQ(r.message(28), nullptr);
    EXPECT_LT(r.tf->air_time, 6.0f);
    ASSERT_EQ(step(r), ZARN_OK);
    EXPECT_EQ(r.tf->air_time, 6.0000234f);
    const HudMessageSlot* m = r.message(28);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, (int32_t)(5000 * scale));
    EXPECT_EQ(m->value, 6);
    EXPECT_EQ(m->time, 1.5f);
    EXPECT_EQ(r.tf->milestone_next[0], 1);
    EXPECT_EQ(r.tf->milestone_bonus, (int32_t)(5000 * scale));
    EXPECT_EQ(kTrickMilestonesAir[r.tf->milestone_next[0]].threshold, 8.0f);
  }
}

TEST(TrickStep, TimersEarnTheirPointsAndOnlyWhileRunning) {
  TrickRig r;  // standing on a rail: no distance, but the press and the stall earn
  r.tf->rail_distance = 0.0f;
  r.tf->press_time = 0.0f;
  r.tf->stall_time = 0.0f;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(step(r), ZARN_OK);
  EXPECT_EQ(r.tf->rail_distance, 0.0f);
  EXPECT_NEAR(r.tf->press_time, 1.0f, 1e-5f);
  // After one second the press and the stall together have earned 0.06. Points are kept as a
  // fraction: 0.25 shows as 2500 on the HUD, so 0.06 stands for 600.
  EXPECT_NEAR(r.tf->points, 0.01f + 0.05f, 1e-6f);

  TrickRig moving;  // riding the rail upside down earns bonus too
  moving.tf->rail_distance = 0.0f;
  moving.rider->ground.velocity = {{600.0f, 0.0f, 800.0f, 0.0f}};
  moving.rider->position.bounds.collision_reference.v[2] = -1.0f;
  ASSERT_EQ(step(moving), ZARN_OK);
  // Velocity (600, 0, 800) has length 1000, so one step covers 1000 / 60 = 16.67. That times
  // 0.00005 is the points and times 0.0002 the bonus. The smoothed speed reads 100 after one step,
  // a tenth of the real speed.
  EXPECT_FLOAT_EQ(moving.tf->rail_distance, 1000.0f / 60.0f);
  EXPECT_NEAR(moving.tf->points, 1000.0f / 60.0f * 0.00005f, 1e-8f);
  EXPECT_NEAR(moving.tf->bonus, 1000.0f / 60.0f * 0.0002f, 1e-8f);
  EXPECT_EQ(moving.tf->stats.top_speed, 1000.0f);
  EXPECT_EQ(moving.tf->stats.speed_samples, 1.0f);
  EXPECT_FLOAT_EQ(moving.tf->speed_smoothed, 100.0f);

  TrickRig stopped;  // -1 and NaN never count
  stopped.tf->hold_time = -1.0f;
  stopped.tf->handplant_time = NAN;
  stopped.tf->hold_rate = 0.5f;
  ASSERT_EQ(step(stopped), ZARN_OK);
  EXPECT_EQ(stopped.tf->points, 0.0f);
  EXPECT_EQ(stopped.tf->hold_time, -1.0f);
}

TEST(TrickStep, TheComboWindowCountsDownOnlyOnTheGround) {
  struct Case {
    int32_t mode, submode;
    bool counts;
  };
  // Mode 0 with submode 0 or 7 lets the window run; submode 1, or mode 1 or 4, holds the timer
  // where it is.
  const Case cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {4, 0, false}, {0, 7, true}};
  for (const Case& c : cases) {
    TrickRig r;
    r.rider->mode.mode = c.mode;
    r.rider->mode.submode = c.submode;
    r.tf->combo_timer = 1.0f;
    ASSERT_EQ(step(r), ZARN_OK);
    EXPECT_EQ(r.tf->combo_timer < 1.0f, c.counts) << c.mode << " " << c.submode;
  }
  TrickRig r;  // running out banks the combo
  r.rider->mode.mode = r.rider->mode.submode = 0;
  // 0.01 is less than one step of 1/60, so this single step ends the window. The banked score is
  // combo_total as it stands, 1150, not multiplied by the count of 2, and the timer goes to -1,
  // its stopped value.
  r.tf->combo_timer = 0.01f;
  r.tf->combo_count = 2;
  r.tf->combo_total = 1150;
  ASSERT_EQ(step(r), ZARN_OK);
  EXPECT_EQ(r.tf->stats.score, 1150);
  EXPECT_EQ(r.tf->combo_timer, -1.0f);
  EXPECT_NE(r.message(38), nullptr);
}

TEST(TrickStep, MilestonesPostOnceAndStopAtTheTableEnd) {
  TrickRig r;
  int32_t next = 0, out = -1;
  ASSERT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, 2.9f, 32, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(next, 0);
  // Message 29 is put up first so that the next check can show that a posted milestone takes it
  // down.
  ASSERT_EQ(hud_message_show(r.tf, 29, 1, 1.5f, 0, &out), ZARN_OK);
  // Far past two thresholds: one milestone per check.
  ASSERT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, 9.5f, 32, &out), ZARN_OK);
  EXPECT_EQ(out, 4000);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(r.message(29), nullptr);
  EXPECT_EQ(r.message(32)->value, 9);
  // Reached exactly.
  ASSERT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, 6.0f, 32, &out), ZARN_OK);
  EXPECT_EQ(out, 2000);
  // Index 3 is the closing entry with threshold -1. A reading of 99 is above that too, so a bare
  // comparison would post it; the check has to stop here and leave next alone. Index 4 lies past
  // the table and is refused.
  next = 3;
  ASSERT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, 99.0f, 32, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(next, 3);
  next = 4;
  EXPECT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, 99.0f, 32, &out),
            ZARN_ERANGE);
  next = 0;
  ASSERT_EQ(trick_milestone_check(r.tf, &next, kTrickMilestonesHold, TRICK_MILESTONES_HOLD, NAN, 32, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  // The tables as written.
  EXPECT_EQ(kTrickMilestonesPress[2].threshold, 15.0f);
  EXPECT_EQ(kTrickMilestonesPress[23].threshold, 120.0f);
  EXPECT_EQ(kTrickMilestonesPress[23].points, 4000.0f);
  EXPECT_EQ(kTrickMilestonesHandplant[10].threshold, 12.0f);
  EXPECT_EQ(kTrickMilestonesRail[10].points, 50000.0f);
  for (const TrickMilestone* end : {&kTrickMilestonesAir[3], &kTrickMilestonesHold[3], &kTrickMilestonesRail[11],
                                    &kTrickMilestonesPress[24], &kTrickMilestonesHandplant[11]}) {
    EXPECT_EQ(end->threshold, -1.0f);
  }
}

TEST(TrickMeters, TheDialWrapsForwardThroughOne) {
  TrickRig r;
  r.rider->mode.submode = 2;
  r.rider->ground.approach[15].value = 1.0f;  // straight along x: angle 0
  r.rider->ground.approach[16].value = 0.05f;  // inside the dead zone
  set_meter(r, 13, 0.95f);
  // At tick 0 the wobble adds 0.03: the target.
  const float expected[] = {0.98333335f, 0.016666668f, 0.03f};
  // The dial moves 1/30 per update: from 0.95 to 0.98333, then to 1.01667, which wraps to 0.01667.
  // The remaining 0.01333 is less than a full move, so it lands on 0.03. Forward the whole way is
  // 0.08, backward it would be 0.92.
  for (float e : expected) {
    ASSERT_EQ(trick_hud_meters_update(r.tf, r.ctx.sound, &r.gameplay.ctx->session, r.data), ZARN_OK);
    EXPECT_NEAR(r.fill(13), e, 2e-6f);
  }
  EXPECT_NE(r.message(12), nullptr);

  TrickRig air;  // a rotation command aiming the dial at 0.02 while spinning
  air.rider->mode.submode = 5;
  air.rider->mode.air_spin_angle = 1.0f;
  // 0.0628318 is 0.02 * pi, and the negative command puts the dial's target at 0.02.
  air.rider->mode.rotation_command = -0.0628318f;
  set_meter(air, 13, 0.95f);
  for (float e : {0.98333335f, 0.016666668f, 0.02f}) {
    ASSERT_EQ(trick_hud_meters_update(air.tf, air.ctx.sound, &air.gameplay.ctx->session, air.data), ZARN_OK);
    EXPECT_NEAR(air.fill(13), e, 2e-6f);
  }
  r.rider->ground.approach[15].value = 0.09f;  // both axes in the dead zone: no input
  ASSERT_EQ(trick_hud_meters_update(r.tf, r.ctx.sound, &r.gameplay.ctx->session, r.data), ZARN_OK);
  EXPECT_EQ(r.message(13), nullptr);
  EXPECT_EQ(r.message(12), nullptr);
}

TEST(TrickMeters, WithoutRotationTheRotationMessagesGoTogether) {
  TrickRig r;
  r.rider->mode.submode = 5;
  for (int32_t id : {12, 13, 14, 15}) set_meter(r, id, 0.5f);
  ASSERT_EQ(trick_hud_meters_update(r.tf, r.ctx.sound, &r.gameplay.ctx->session, r.data), ZARN_OK);
  for (int32_t id : {12, 13, 14, 15}) EXPECT_EQ(r.message(id), nullptr) << id;

  TrickRig air;  // spinning with no command: the grade stays as it is
  air.rider->mode.submode = 5;
  air.rider->mode.air_spin_angle = 1.0f;
  // The grade is seeded to show that it survives: without a command the dial, message 13, stays
  // away, but 14 and 15 aren't cleared.
  set_meter(air, 14, 0.0f, 5);
  set_meter(air, 15, 0.0f);
  ASSERT_EQ(trick_hud_meters_update(air.tf, air.ctx.sound, &air.gameplay.ctx->session, air.data), ZARN_OK);
  EXPECT_NE(air.message(12), nullptr);
  EXPECT_EQ(air.message(13), nullptr);
  EXPECT_NE(air.message(14), nullptr);
  EXPECT_NE(air.message(15), nullptr);
  EXPECT_EQ(air.fill(22), 1.0f);  // spinning only: the arrow at pi/2
}

TEST(TrickMeters, GradeBandsAtAndBesideTheirBoundaries) {
  struct Case {
    float direction, command, spin_part, flip_part;
    const char* word;  // null: no grade
    int32_t factor;
  };
  const float kAbove8 = nextafterf(kPi8, 1.0f);
  // The grade follows h, the gap between direction and command. The rows with a gap of 2.75 or
  // more, just over 7*pi/8 = 2.7489, are STALLED!. A gap of 1.5 gives OFF-AXIS! for the positive
  // commands here, if the flip part is above 0.1, and INVERTED! for the negative one, if the spin
  // part is large enough. A gap of 0.5 is LATE FLIP! when |command| lies from pi/4 to 3*pi/4, ends
  // included, and LATE SPIN! outside that.
  const Case cases[] = {
      {0.0f, -2.75f, 0, 0, "STALLED!", 1},  // upright: factor 1
      {3.0f, 0.2f, 0, 0, "STALLED!", 1},
      {1.5707964f, -1.2f, 0, 0, "STALLED!", 5},
      {0.7853982f, -2.0f, 0, 0, "STALLED!", 2},
      {2.0f, 0.5f, 0, 0.2f, "OFF-AXIS!", 3},
      {2.0f, 0.5f, 0.9f, 0.1f, nullptr, 0},  // off-axis, but too little flip to show
      {1.0f, 2.5f, 0, 0.11f, "OFF-AXIS!", 3},
      {1.0f, -0.5f, 0.2f, 0, "INVERTED!", 2},
      {1.0f, -0.5f, 0.1f, 0.9f, nullptr, 0},
      {kPi8, 0.0f, 0, 0, nullptr, 0},  // h = pi/8 exactly: a clean landing
      {kAbove8, 0.0f, 0, 0, "LATE SPIN!", 1},
      {1.2853982f, 0.7853982f, 0, 0, "LATE FLIP!", 2},  // |command| = pi/4
      {1.2853980f, 0.785398f, 0, 0, "LATE SPIN!", 1},
      {2.8561945f, 2.3561945f, 0, 0, "LATE FLIP!", 2},  // 3pi/4
      {2.8561950f, 2.356195f, 0, 0, "LATE SPIN!", 1},
      {0.5f, 0.3f, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.command));
    TrickRig r;
    // An old grade is left in place, so that the rows without a word prove it is taken down and
    // the others that it is replaced.
    set_meter(r, 14, 0.0f, 9);
    set_meter(r, 15, 0.0f);
    ASSERT_EQ(landing_grade(r.tf, c.direction, c.command, 0, c.spin_part, c.flip_part), ZARN_OK);
    if (!c.word) {
      EXPECT_EQ(r.message(14), nullptr);
      EXPECT_EQ(r.message(15), nullptr);
      EXPECT_EQ(r.tf->bonus, 0.0f);
      continue;
    }
    ASSERT_NE(r.message(14), nullptr);
    EXPECT_STREQ(r.message(14)->text, c.word);
    EXPECT_EQ(r.message(14)->time, -1.0f);
    EXPECT_EQ(r.number(15), c.factor);
    EXPECT_NE(r.message(2), nullptr);  // a new grade shows the bonus
  }
  // These are the angles of the first row, which gave STALLED!; the fourth argument being 1 is
  // what keeps the grade away.
  TrickRig skip;
  ASSERT_EQ(landing_grade(skip.tf, 0.0f, -2.75f, 1, 0, 0), ZARN_OK);
  EXPECT_EQ(skip.message(14), nullptr);
}

TEST(TrickMeters, AGradeAddsItsFactorEveryStepItHolds) {
  TrickRig r;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(landing_grade(r.tf, 1.5707964f, 0.9707964f, 0, 0, 0), ZARN_OK);
  EXPECT_STREQ(r.message(14)->text, "LATE FLIP!");
  // LATE FLIP! has factor 2 and 60 steps give 0.1, so each step adds 2 * 0.05 / 60 = 0.00167. The
  // first step alone is about 16.7 points and shows as 20, and the meter keeps that 20 although
  // the bonus grows to 1000.
  EXPECT_NEAR(r.tf->bonus, 0.1f, 1e-6f);
  EXPECT_EQ(trick_bonus_value(r.tf), 1000);
  // The bonus meter was set when the grade first appeared, not again while it held.
  EXPECT_EQ(r.message(2)->value, 20);
}

TEST(TrickMeters, ArrowSectorsAtAndBesideTheirBoundaries) {
  struct Case {
    float direction;
    int32_t main;
    int32_t spin[2], flip[2];
  };
  auto above = [](float a) { return nextafterf(a, 10.0f); };
  auto below = [](float a) { return nextafterf(a, -10.0f); };
  // Eight sectors of pi/4 are centred on the multiples of pi/4: 20 at 0, 22 at pi/2, 18 at -pi/2,
  // and 16 at pi from both sides. An angle exactly on a boundary belongs to the sector nearer 0,
  // so pi/8 still lights 20 and the next float above it lights 21. A diagonal sector also lights
  // two spin and two flip arrows, five in total.
  const Case cases[] = {
      {0.0f, 20, {-1, -1}, {-1, -1}},         {kPi8, 20, {-1, -1}, {-1, -1}},
      {above(kPi8), 21, {23, 22}, {19, 20}},  {kPi38, 21, {23, 22}, {19, 20}},
      {above(kPi38), 22, {-1, -1}, {-1, -1}}, {kPi58, 22, {-1, -1}, {-1, -1}},
      {above(kPi58), 23, {21, 22}, {17, 16}}, {kPi78, 23, {21, 22}, {17, 16}},
      {above(kPi78), 16, {-1, -1}, {-1, -1}}, {3.1415927f, 16, {-1, -1}, {-1, -1}},
      {-kPi8, 20, {-1, -1}, {-1, -1}},        {below(-kPi8), 19, {17, 18}, {21, 20}},
      {-kPi38, 19, {17, 18}, {21, 20}},       {below(-kPi38), 18, {-1, -1}, {-1, -1}},
      {-kPi58, 18, {-1, -1}, {-1, -1}},       {below(-kPi58), 17, {19, 18}, {23, 16}},
      {-kPi78, 17, {19, 18}, {23, 16}},       {below(-kPi78), 16, {-1, -1}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction));
    TrickRig r;
    ASSERT_EQ(trick_hud_arrows_set(r.tf, c.direction, 0.25f, 0.75f), ZARN_OK);
    int32_t lit = 0;
    for (int32_t id = 16; id <= 23; ++id) lit += r.message(id) != nullptr;
    EXPECT_EQ(lit, c.spin[0] < 0 ? 1 : 5);
    EXPECT_EQ(r.fill(c.main), 1.0f);
    for (int k = 0; k < 2 && c.spin[0] >= 0; ++k) {
      EXPECT_EQ(r.fill(c.spin[k]), 0.25f);
      EXPECT_EQ(r.message(c.spin[k])->value, 1);
      EXPECT_EQ(r.fill(c.flip[k]), 0.75f);
      EXPECT_EQ(r.message(c.flip[k])->value, 2);
    }
  }
}

TEST(TrickMeters, GaugesMetersAndTheirCues) {
  TrickRig r;
  Rider* rider = r.rider;
  rider->ground.boost_gauge = 0.4f;
  rider->ground.trick_meter_level = 4;
  rider->ground.boost_time_left = 10.0f;
  r.tf->points = 0.25f;
  r.tf->uber_tricks = 2;
  r.tf->stats.score = 1234;
  r.best = 98765;
  auto update = [&] { return trick_hud_meters_update(r.tf, r.ctx.sound, &r.gameplay.ctx->session, r.data); };
  ASSERT_EQ(update(), ZARN_OK);
  EXPECT_EQ(r.number(1), 2500);
  EXPECT_EQ(r.message(1)->value, 2);
  EXPECT_EQ(r.fill(5), 0.4f);
  EXPECT_EQ(r.fill(6), 0.4f);
  EXPECT_EQ(r.fill(8), 0.0066666673f);
  EXPECT_EQ(r.message(8)->value, 3);
  EXPECT_EQ(r.message(10)->value, 2);
  EXPECT_EQ(r.fill(9), 0.0f);
  EXPECT_EQ(r.number(7), 1234);
  EXPECT_EQ(r.number(25), 98765);
  EXPECT_EQ(r.calls(""), (std::vector<std::string>{"points_tick 2500", "loop_start", "boost_start"}));
  ASSERT_EQ(update(), ZARN_OK);
  EXPECT_FLOAT_EQ(r.fill(5), 0.4f + 0.016666668f);  // toward the gauge and the trick
  EXPECT_EQ(r.fill(6), 0.4f);
  EXPECT_FLOAT_EQ(r.fill(9), 0.016666668f);  // toward 1 - 10 / 20
  EXPECT_EQ(r.message(9)->value, 4);
  // The trick is cut off, the boost runs out, the meter empties.
  r.tf->points = 0.0f;
  r.tf->uber_tricks = 0;
  rider->ground.boost_time_left = 0.0f;
  rider->ground.trick_meter_level = 0;
  set_meter(r, 9, 1.0f);
  // Clearing the log drops the cues of the first two updates, so what is compared next comes from
  // the update that ends the trick and the boost.
  r.log.clear();
  ASSERT_EQ(update(), ZARN_OK);
  EXPECT_EQ(r.calls(""), (std::vector<std::string>{"loop_stop", "boost_end"}));
  for (int32_t id : {8, 9, 10}) EXPECT_EQ(r.message(id), nullptr) << id;

  // A held special trick counts as one pending uber trick of its own.
  TrickRig held;
  held.tf->hold_active = 1;
  ASSERT_EQ(trick_hud_meters_update(held.tf, held.ctx.sound, &held.gameplay.ctx->session, held.data), ZARN_OK);
  ASSERT_NE(held.message(10), nullptr);
  EXPECT_EQ(held.message(10)->value, 1);

  TrickRig crash;  // the crash recovery meter, submode 8 outside phase 3
  crash.rider->mode.submode = 8;
  crash.rider->mode.crash_recovery = 1.5f;
  ASSERT_EQ(trick_hud_meters_update(crash.tf, nullptr, nullptr, crash.data), ZARN_OK);
  EXPECT_EQ(crash.fill(11), 1.0f);
  crash.rider->mode.crash_phase = 3;
  ASSERT_EQ(trick_hud_meters_update(crash.tf, nullptr, nullptr, crash.data), ZARN_OK);
  EXPECT_EQ(crash.message(11), nullptr);
}

TEST(TrickMeters, TotalsChaseTheComboAndTheBonus) {
  TrickRig r;
  r.tf->combo_total = 1000;
  r.tf->combo_count = 3;
  r.tf->combo_timer = 1.0f;
  // The number starts at 0 and moves at most 70 per update toward combo_total: 0 to 70, then 70 to
  // 100 because just 30 are left, and later 400 down to 330.
  set_meter(r, 3, 0.0f);
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.number(3), 70);
  EXPECT_EQ(r.message(3)->value, 3);
  EXPECT_EQ(r.message(3)->aux, 3);  // bars of the window
  r.tf->combo_total = 100;
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.number(3), 100);
  set_meter(r, 3, 0.5f);
  ASSERT_EQ(hud_message_set_meter(&r.tf->slots[3], 3, 400, 0.5f, 3), ZARN_OK);
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.number(3), 330);  // down toward the total as fast
  r.tf->combo_timer = -1.0f;
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.message(3)->aux, 4);

  // 600 is the 500 of the milestones plus a bonus of 0.01, shown as 100. The changed milestone
  // total empties the meter; when the next update finds the same total, the meter fills by 1/60.
  r.tf->milestone_bonus = 500;
  r.tf->bonus = 0.01f;
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.number(2), 600);
  EXPECT_EQ(r.message(2)->value, 100);
  EXPECT_EQ(r.fill(2), 0.0f);
  ASSERT_EQ(trick_hud_totals_update(r.tf, r.data), ZARN_OK);
  EXPECT_EQ(r.fill(2), 0.016666668f);  // the same milestones: the meter fills
  r.fail["rider_best"] = 34;
  EXPECT_EQ(trick_hud_totals_update(r.tf, r.data), 34);
}

TEST(TrickStep, ReportsPointsToTheFocusedRidersSoundOnly) {
  struct Case {
    bool first, second;
    uint32_t shown;
    float level0, level1;
  };
  // The first focus gets the level with shown at 1, the second needs shown at 2, and a rider in
  // neither focus reports nothing.
  const Case cases[] = {{true, false, 1, 0.5f, -1.0f},
                        {false, true, 2, -1.0f, 0.5f},
                        {false, true, 1, -1.0f, -1.0f},
                        {false, false, 2, -1.0f, -1.0f}};
  for (const Case& c : cases) {
    TrickRig r;
    // The address of this int serves as some other rider: it just has to differ from r.rider, and
    // there is no Rider behind it to read.
    int other = 0;
    r.focus[0] = c.first ? r.rider : reinterpret_cast<Rider*>(&other);
    r.focus[1] = c.second ? r.rider : reinterpret_cast<Rider*>(&other);
    r.shown = c.shown;
    ASSERT_EQ(trick_points_report(r.rider, &r.step, 0.5f), ZARN_OK);
    EXPECT_EQ(r.levels[0], c.level0);
    EXPECT_EQ(r.levels[1], c.level1);
  }
  TrickRig r;
  r.fail["focus_rider"] = 16;
  EXPECT_EQ(trick_points_report(r.rider, &r.step, 0.5f), ZARN_EBUSY);
  // focus_rider is still set to fail, so getting 105 shows that the sound system is asked first.
  r.fail["sound_system"] = 105;
  EXPECT_EQ(trick_points_report(r.rider, &r.step, 0.5f), 105);
}

TEST(TrickStep, BadInput) {
  TrickRig r;
  EXPECT_EQ(trick_feedback_step(nullptr, &r.ctx, &r.step, r.data), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_step(r.tf, nullptr, &r.step, r.data), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_step(r.tf, &r.ctx, nullptr, r.data), ZARN_EINVAL);
  r.hud_up = 0;
  r.tf->air_time = 0.0f;
  EXPECT_EQ(step(r), ZARN_ENODATA);
  EXPECT_EQ(r.tf->air_time, 0.0f);  // nothing ran
  r.hud_up = 1;
  r.gameplay.ctx->overlay_layer = nullptr;
  EXPECT_EQ(step(r), ZARN_ENODATA);
  r.gameplay.ctx->overlay_layer = &r.overlay_word;
  r.fail["points_tick"] = 19;
  // points_tick isn't called while the points are zero, so without this value the failure set
  // above wouldn't be met.
  r.tf->points = 0.5f;
  EXPECT_EQ(step(r), 19);

  // More slots than the HUD has are refused on entry. The count is put back before the rig and its
  // feedback are torn down.
  r.tf->slot_count = 33;
  EXPECT_EQ(trick_hud_meters_update(r.tf, nullptr, nullptr, r.data), ZARN_EINVAL);
  r.tf->slot_count = HUD_SLOTS;

  TrickRig computer(-1);  // no HUD: the timers run, no slot is needed
  computer.hud_up = 0;
  computer.tf->air_time = 0.0f;
  ASSERT_EQ(step(computer), ZARN_OK);
  EXPECT_GT(computer.tf->air_time, 0.0f);
  EXPECT_EQ(trick_hud_meters_update(computer.tf, nullptr, nullptr, computer.data), ZARN_OK);
}

}  // namespace
