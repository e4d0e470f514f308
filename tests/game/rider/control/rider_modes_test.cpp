/*
 * Exercises a rider's mode and submode changes on a ControlRig: tests set a start state and
 * inputs, ask for a change, then read back the control record, the body and the log of the rig's
 * doubles. A change runs the exit of the old state before the entry of the new one, so a failing
 * exit keeps the old mode, while a failing mode entry leaves the new one stored. Some entries also
 * latch their error in control_error, and a latched error answers a later change.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/game/rider/control/control_rig.h"

namespace {

// The kept share grows by 0.01 a tick from 0.7 at 40 ticks and stops at 1: 55 ticks give 0.7 + 15
// * 0.01 = 0.85, 70 reach 1.0 and 400 stay there.
TEST(RiderModes, LandingKeepsVelocityByFlightTime) {
  struct Case {
    int32_t ticks;
    float keep;
  } cases[] = {{40, 0.7f}, {41, 0.71f}, {55, 0.85f}, {70, 1.0f}, {400, 1.0f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_AIR, RIDER_SUB_POSED);
    r.c.takeoff_tick = 1000;
    r.tick(1000 + k.ticks);
    r.body->velocity[0] = 1000.0f;
    r.body->velocity[3] = 2.0f;
    // The landing takes two floats of the surface's record and multiplies them by the model's
    // scale: 3 * 2 = 6 and 5 * 2 = 10 below. surface_index must name the same record, here 7.
    r.surface_float(7, 20, 3.0f);
    r.surface_float(7, 24, 5.0f);
    r.body->surface_index = 7;
    r.model->scale[0] = 2.0f;
    ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_GROUND), 0) << k.ticks;
    EXPECT_NEAR(r.body->velocity[0], 1000.0f * k.keep, 0.05f) << k.ticks;
    EXPECT_NEAR(r.body->velocity[3], 2.0f * k.keep, 0.001f) << "all four lanes scale";
    EXPECT_EQ(r.c.landing_tick, 1000 + k.ticks);
    EXPECT_EQ(r.c.ground_coef_a, 6.0f);
    EXPECT_EQ(r.c.ground_coef_b, 10.0f);
  }
}

TEST(RiderModes, GroundExitStoresTakeoffAndMarkedTakeoffKeepsAll) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_POSED);
  r.tick(1000);
  ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_AIR), 0);
  EXPECT_EQ(r.c.takeoff_tick, 1000);
  EXPECT_EQ(r.c.ground_exit_timers[4], 1.66666675f);
  EXPECT_EQ(r.flight.speed_limit, 120.0f * 27.7777786f);
  ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_GROUND), 0);
  // A takeoff_tick of -1 marks the takeoff beforehand: the exit then stores 500 instead of the
  // current tick 1000. Landing at 1040 counts 540 ticks of flight and keeps all 900 of the
  // velocity; with 1000 stored it would be 40 ticks and 900 * 0.7 = 630.
  r.c.takeoff_tick = -1;
  ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_AIR), 0);
  EXPECT_EQ(r.c.takeoff_tick, 500);
  r.tick(1040);
  r.body->velocity[1] = 900.0f;
  ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_GROUND), 0);
  EXPECT_EQ(r.body->velocity[1], 900.0f);
}

TEST(RiderModes, BadInputAndFailingStepsKeepState) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, 7), ZARN_ENOTSUP);
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, -1), ZARN_ENOTSUP);
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, 15), ZARN_ENOTSUP);
  EXPECT_EQ(rider_set_mode(&r.c, nullptr, 1), ZARN_EINVAL);
  r.c.physics_ready = 0;
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, 0), ZARN_EINVAL);
  r.c.physics_ready = 1;
  // The ground exit needs the session: the mode stays and nothing is latched.
  r.ctx.session = nullptr;
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_AIR), ZARN_ENODATA);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND);
  EXPECT_EQ(r.c.control_error, 0);
  // The press exit needs the game module: the submode stays.
  r.ctx.tuning = nullptr;
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_CRUISE), ZARN_ENODATA);
  EXPECT_EQ(r.submode(), RIDER_SUB_PRESS);
  // The state being left is range-checked too: target 0 is valid, but the stored mode 9 has no
  // exit to run.
  r.rider->mode.mode = 9;
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, 0), ZARN_ENOTSUP);
  r.rider->mode.submode = 15;
  EXPECT_EQ(rider_submode_leave(&r.c, &r.ctx, 0), ZARN_ENOTSUP);
}

TEST(RiderModes, SurfaceOutsideTableFailsLandingUnlatched) {
  ControlRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_POSED);
  // The ground entry looks the surface up after the new mode is stored, so the mode reads GROUND
  // despite the error. The error is returned but not latched, so later changes are not answered
  // with it.
  r.body->surface_index = 19;
  EXPECT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_GROUND), ZARN_ERANGE);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND) << "a failing entry leaves the new mode";
  EXPECT_EQ(r.c.control_error, 0);
}

TEST(RiderModes, BoardEntryLatchesAndRemovesNormalSpeed) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_POSED);
  // The entry takes out the velocity along the surface normal: the -40 in lane 2 goes to 0 and the
  // 100 across it stays.
  r.body->velocity[0] = 100.0f;
  r.body->velocity[2] = -40.0f;
  r.body->spin_rate = 3.0f;
  ASSERT_EQ(rider_set_mode(&r.c, &r.ctx, RIDER_MODE_BOARD), 0);
  EXPECT_EQ(r.body->velocity[2], 0.0f);
  EXPECT_EQ(r.body->velocity[0], 100.0f);
  EXPECT_EQ(r.c.board_airborne, 0u);
  EXPECT_EQ(r.body->spin_rate, 0.0f);
  EXPECT_NE(r.c.collision_spheres, nullptr);

  ControlRig air;
  air.state(RIDER_MODE_AIR, RIDER_SUB_POSED);
  // Boarding from the air needs airborne_motion. It is the board entry that fails, so BOARD is
  // already stored, and the error is latched as well as returned.
  air.c.airborne_motion = nullptr;
  EXPECT_EQ(rider_set_mode(&air.c, &air.ctx, RIDER_MODE_BOARD), ZARN_ENODATA);
  EXPECT_EQ(air.mode(), RIDER_MODE_BOARD);
  EXPECT_EQ(air.c.control_error, ZARN_ENODATA);
  // The air entry does not latch.
  ControlRig a2;
  a2.state(RIDER_MODE_BOARD, RIDER_SUB_POSED);
  a2.c.airborne_motion = nullptr;
  EXPECT_EQ(rider_set_mode(&a2.c, &a2.ctx, RIDER_MODE_AIR), ZARN_ENODATA);
  EXPECT_EQ(a2.c.control_error, 0);
  // Unbuilt neighbours answer 129 through the entries.
  ControlRig m4;
  m4.state(RIDER_MODE_AIR, RIDER_SUB_POSED);
  EXPECT_EQ(rider_set_mode(&m4.c, &m4.ctx, RIDER_MODE_MODE4), ZARN_ENOTSUP);
  EXPECT_EQ(m4.c.control_error, ZARN_ENOTSUP);
}

TEST(RiderModes, StartGateIsStoredByThePose) {
  ControlRig r;
  r.state(RIDER_MODE_POSED, RIDER_SUB_POSED);
  r.d.gate_submode = 13;  // a pose that does not store 6
  // The submode is stored by the pose operation and not by the change itself. With 13 in
  // gate_submode the rider still reads POSED although the call answers 0, so a return of 0 is no
  // proof that the gate was entered.
  ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_START_GATE), 0);
  EXPECT_EQ(r.submode(), RIDER_SUB_POSED);
  r.d.gate_submode = 6;
  ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_START_GATE), 0);
  EXPECT_EQ(r.submode(), RIDER_SUB_START_GATE);
  // Taking the operations away comes last, because the cases above need the rig's pose.
  rider_control_ops_install(nullptr);
  r.state(RIDER_MODE_POSED, RIDER_SUB_POSED);
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_START_GATE), ZARN_ENOTSUP);
  EXPECT_EQ(r.submode(), RIDER_SUB_POSED);
}

TEST(RiderModes, UberGrindIndexRefusedBeforeTheExit) {
  ControlRig r;
  r.state(RIDER_MODE_MODE4, RIDER_SUB_PRESS);
  // The press exit would set this timer to 1/30, as ExitsResetTheirOwnState shows, so a surviving
  // 9 proves that the index was refused before the exit ran.
  r.c.press_timers[0] = 9.0f;
  r.c.uber_grind_index = 4;
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_UBER_GRIND), ZARN_ENOTSUP);
  EXPECT_EQ(r.c.press_timers[0], 9.0f);
  EXPECT_EQ(r.submode(), RIDER_SUB_PRESS);
  EXPECT_EQ(rider_uber_grind_begin(&r.c, &r.ctx), ZARN_ENOTSUP);
  r.c.uber_grind_index = 1;
  // Each contact kind picks its own clip, and the entry then settles on kind 3. A pose comes first
  // in the log for kinds 4, 2 and 0; kind 3 is already there and gets none. Kind 2 also turns the
  // stance over, from 1 to 0.
  struct Case {
    int32_t kind;
    int32_t clip;
    bool pose;
  } cases[] = {{4, 221, true}, {3, 222, false}, {2, 223, true}, {0, 224, true}};
  for (const Case& k : cases) {
    ControlRig u;
    u.state(RIDER_MODE_MODE4, RIDER_SUB_STUMBLE);
    u.c.uber_grind_index = 1;
    u.body->object_contact_kind = k.kind;
    u.body->stance_flipped = 1;
    ASSERT_EQ(rider_set_submode(&u.c, &u.ctx, RIDER_SUB_UBER_GRIND), 0) << k.kind;
    EXPECT_EQ(u.d.played, k.clip);
    EXPECT_EQ(u.d.log.front() == "scope pose", k.pose) << k.kind;
    EXPECT_EQ(u.body->object_contact_kind, 3);
    EXPECT_EQ(u.body->stance_flipped, k.kind == 2 ? 0 : 1);
    EXPECT_EQ(u.d.log.back(), "clear 0 0.33");
  }
}

TEST(RiderModes, LeavingCruiseKeepsOrClearsLayers) {
  // Kind 7 is kept even into PRESS. Kind 13 is kept on leaving CRUISE only if AIR mode, AIRBORNE
  // as the next submode and a local player index all hold; rows two to four each break one of
  // these. Row five leaves AIRBORNE rather than CRUISE, so nothing is cleared.
  struct Case {
    int32_t kind;
    int32_t mode;
    int32_t from, next;
    int32_t local;
    bool cleared;
  } cases[] = {
      {13, RIDER_MODE_AIR, RIDER_SUB_CRUISE, RIDER_SUB_AIRBORNE, 0, false},
      {13, RIDER_MODE_AIR, RIDER_SUB_CRUISE, RIDER_SUB_PRESS, 0, true},
      {13, RIDER_MODE_GROUND, RIDER_SUB_CRUISE, RIDER_SUB_AIRBORNE, 0, true},
      {13, RIDER_MODE_AIR, RIDER_SUB_CRUISE, RIDER_SUB_AIRBORNE, -1, true},
      {13, RIDER_MODE_GROUND, RIDER_SUB_AIRBORNE, RIDER_SUB_CRUISE, 0, false},
      {3, RIDER_MODE_AIR, RIDER_SUB_CRUISE, RIDER_SUB_AIRBORNE, 0, true},
      {7, RIDER_MODE_AIR, RIDER_SUB_CRUISE, RIDER_SUB_PRESS, 0, false},
  };
  for (const Case& k : cases) {
    ControlRig r;
    r.state(k.mode, k.from);
    r.rider->select.player_index = k.local;
    r.d.layer_clip[1] = 100;
    r.d.clip_kind = k.kind;
    ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, k.next), 0) << k.kind << " " << k.next;
    // The clear belongs to the exit, so it has to be the first log line; what the entry logs comes
    // later.
    const bool cleared = !r.d.log.empty() && r.d.log.front() == "clear 0 0.10";
    EXPECT_EQ(cleared, k.cleared) << k.kind << " " << k.mode << " " << k.next << " " << k.local;
    if (k.cleared) {
      EXPECT_EQ(r.d.head_weight[1], 1.0f);
    }
    EXPECT_EQ(r.submode(), k.next);
  }
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.d.layer_clip[1] = 437;
  EXPECT_EQ(rider_submode_leave(&r.c, &r.ctx, RIDER_SUB_PRESS), ZARN_EINVAL);
  r.d.layer_clip[1] = 438;
  EXPECT_EQ(rider_submode_leave(&r.c, &r.ctx, RIDER_SUB_PRESS), 0);
  r.d.layer_clip[1] = 5;
  r.d.clip_kind = 3;
  r.d.queued = 0;
  EXPECT_EQ(rider_submode_leave(&r.c, &r.ctx, RIDER_SUB_PRESS), ZARN_ENODATA);
}

TEST(RiderModes, WipeoutLeftOnOddTickPostsNothing) {
  // The end sound needs an even tick; the event needs an even tick and a human rider. So tick 102
  // gives a human both, with event_tick 102 and kind 4, a rider that is not human the sound alone,
  // and tick 101 neither.
  struct Case {
    uint32_t tick;
    uint8_t human;
    int32_t event;
    bool sound;
  } cases[] = {{101, 1, -1, false}, {102, 1, 102, true}, {102, 0, -1, true}};
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
    r.body->human = k.human;
    r.tick(k.tick);
    ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_RECOVERY), 0);
    EXPECT_EQ(r.c.event_tick, k.event) << k.tick;
    EXPECT_EQ(r.c.event_kind, k.event < 0 ? 0 : 4);
    const bool sound = std::find(r.d.log.begin(), r.d.log.end(), "wipeout end") != r.d.log.end();
    EXPECT_EQ(sound, k.sound) << k.tick;
  }
}

// Sectors are eighths of a circle centred on multiples of pi/4, and 0 means no stick (m = 0). An
// angle of 1.5 lies nearest pi/2 and gives 3; 3.0 and -3.0 both lie nearest pi and give 1. The
// long decimals are borders: a positive one belongs to the sector of the smaller angle, so pi/8
// gives 8, and -pi/8 gives 8 too.
TEST(RiderModes, PrewindSectors) {
  struct Case {
    float a, m;
    int32_t sector;
  } cases[] = {{1.0f, 0.0f, 0},        {3.0f, 1.0f, 1},        {-3.0f, 1.0f, 1},      {2.7488935f, 1.0f, 2},
               {2.0f, 1.0f, 2},        {1.9634954f, 1.0f, 3},  {1.5f, 1.0f, 3},       {1.1780972f, 1.0f, 4},
               {0.5f, 1.0f, 4},        {0.3926991f, 1.0f, 8},  {0.0f, 1.0f, 8},       {-0.3926991f, 1.0f, 8},
               {-0.5f, 1.0f, 7},       {-1.5f, 1.0f, 6},       {-2.0f, 1.0f, 5}};
  for (const Case& k : cases) EXPECT_EQ(rider_prewind_sector(k.a, k.m), k.sector) << k.a;
}

TEST(RiderModes, PrewindClipBySectorAndContactKind) {
  struct Case {
    float spin, flip;
    uint8_t flipped;
    int32_t kind;
    int rc;
    int32_t clip;
  } cases[] = {
      {1.0f, 0.0f, 0, 1, 0, 254},   // sector 8
      {1.0f, 0.0f, 1, 1, 0, 255},   // mirrored: sector 1
      {0.0f, -1.0f, 0, 3, 0, 266},  // straight up: sector 3
      {0.0f, 0.0f, 0, 4, 0, 258},   // no stick: sector 0
      {1.0f, 0.0f, 0, 5, ZARN_ERANGE, -1},
      {1.0f, 0.0f, 0, -1, ZARN_ERANGE, -1},
  };
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
    // The flip part enters the angle with its sign turned: -1 gives pi/2 and so sector 3. A
    // flipped stance mirrors the spin part, which turns sector 8 into sector 1.
    r.c.air_control[1] = k.spin;
    r.c.air_control[4] = k.flip;
    r.body->stance_flipped = k.flipped;
    r.body->object_contact_kind = k.kind;
    // For kinds 5 and -1 nothing is played, so played keeps its -1, and the error is both returned
    // and latched. The timer is set in these cases as well: the failure does not undo it.
    EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_PREWIND), k.rc) << k.kind;
    EXPECT_EQ(r.d.played, k.clip) << k.spin << " " << k.flip << " " << k.kind;
    EXPECT_EQ(r.c.control_error, k.rc);
    EXPECT_EQ(r.c.prewind_timers[0], 0.0333333351f);
  }
  ControlRig same;
  // Clip 254 is what kind 1 with a spin of 1 picks, as the first row above shows, and it is
  // already on layer 2.
  same.d.layer_clip[2] = 254;
  same.c.air_control[1] = 1.0f;
  same.body->object_contact_kind = 1;
  EXPECT_EQ(rider_prewind_anim(&same.c, &same.ctx, same.tuning->prewind_anims), 0);
  EXPECT_EQ(same.d.played, -1) << "the clip already playing is not restarted";
}

TEST(RiderModes, JumpBeginningByPrewindInput) {
  ControlRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_JUMP), 0);
  EXPECT_EQ(r.c.jump.kind, 3);
  EXPECT_EQ(r.c.jump.trick, -1);
  EXPECT_EQ(r.c.jump.spin_target, 0.0f);
  EXPECT_EQ(r.c.jump.flip_target, 0.0f);
  EXPECT_EQ(x87_bits32(r.c.jump.best), 0x7149F2CAu);
  EXPECT_EQ(r.d.head_speed[2], 0.0f);
  EXPECT_EQ(r.c.jump.active, 0u);

  ControlRig s;
  s.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  s.c.air_control[1] = -2.0f;
  s.c.air_control[4] = 0.5f;
  s.d.attribute = 1.0f;
  ASSERT_EQ(rider_set_submode(&s.c, &s.ctx, RIDER_SUB_JUMP), 0);
  const float rate = 7.00038481f * 2.0f;
  // The spin input is -2, yet spin_rate is positive: the direction is carried by the sign of
  // spin_target, here -pi, so the rate alone does not tell it. The flip turns at two thirds of the
  // spin rate, towards +2 pi.
  EXPECT_FLOAT_EQ(s.body->spin_rate, rate);
  EXPECT_FLOAT_EQ(s.body->flip_rate, rate * 0.666666687f);
  EXPECT_EQ(s.c.jump.spin_target, -3.1415927f);
  EXPECT_EQ(s.c.jump.flip_target, 6.2831855f);
  EXPECT_EQ(s.c.jump.kind, 0);
  EXPECT_NEAR(s.d.head_speed[2], 2.0f * 1.50025916f, 1e-5f);
  EXPECT_EQ(s.c.jump.active, 1u);
}

// A light stick gives a rate below the floor: the spin starts at the tuning's least rate.
TEST(RiderModes, ALightPrewindStickSpinsAtTheLeastRate) {
  ControlRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.c.air_control[1] = 0.1f;
  ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_JUMP), 0);
  // The least rate has to reach both the body and the jump record, or the two would disagree about
  // the same spin.
  EXPECT_EQ(x87_bits32(r.body->spin_rate), x87_bits32(4.49966145f));
  EXPECT_EQ(x87_bits32(r.c.jump.spin_rate), x87_bits32(4.49966145f));
  EXPECT_EQ(r.body->flip_rate, 0.0f);
}

// Each submode's exit resets what it owns, from any state it left behind.
TEST(RiderModes, ExitsResetTheirOwnState) {
  ControlRig g;
  g.state(RIDER_MODE_GROUND, RIDER_SUB_POSED);
  // The expected values hold no 9, so a slot the exit missed shows up.
  for (float& t : g.c.ground_exit_timers) t = 9.0f;
  ASSERT_EQ(rider_set_mode(&g.c, &g.ctx, RIDER_MODE_AIR), 0);
  const float timers[6] = {0.0500000045f, 0.0f, 0.0500000045f, 0.0f, 1.66666675f, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.c.ground_exit_timers[i], timers[i]) << i;

  ControlRig p;
  p.state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
  p.body->press_side = 1.0f;
  p.c.press_rate = 9.0f;
  p.c.press_timers[0] = p.c.press_timers[1] = 9.0f;
  ASSERT_EQ(rider_set_submode(&p.c, &p.ctx, RIDER_SUB_POSED), 0);
  EXPECT_EQ(p.body->press_side, 0.0f);
  // press_rate is the tuning's rate times 1/60, while handplant_exit_rate further down is taken
  // unscaled.
  EXPECT_EQ(p.c.press_rate, p.ctx.control->press_rate * 0.0166666675f);
  EXPECT_EQ(p.c.press_timers[0], 1.0f / 30.0f);
  EXPECT_EQ(p.c.press_timers[1], 0.0f);

  ControlRig h;
  h.state(RIDER_MODE_GROUND, RIDER_SUB_HANDPLANT);
  h.c.handplant_hold = 1;
  h.c.handplant_timer = 2.0f;
  h.c.handplant_rate = 9.0f;
  ASSERT_EQ(rider_set_submode(&h.c, &h.ctx, RIDER_SUB_POSED), 0);
  EXPECT_EQ(h.c.handplant_hold, 0);
  EXPECT_EQ(h.c.handplant_timer, 0.0f);
  EXPECT_EQ(h.c.handplant_rate, h.ctx.control->handplant_exit_rate);
}

TEST(RiderModes, LandedJumpSnapsItsSpin) {
  // The exit settles the spin on pi/2 plus whole steps of pi, so the rate is replaced and not
  // scaled: 3.0 gives pi/2, 5.0 gives 3 pi/2 and 7.0 gives 5 pi/2. Zero and negative rates give 0.
  struct Case {
    float spin;
    bool past;
    float snapped;
  } cases[] = {{3.0f, false, 1.5707964f}, {3.0f, true, -1.5707964f}, {5.0f, false, 4.712389f},
               {7.0f, false, 7.8539815f}, {0.0f, false, 0.0f},       {-2.0f, false, 0.0f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
    r.body->spin_rate = k.spin;
    r.body->flip_rate = 2.0f;
    r.c.jump.spin_target = 3.1415927f;
    // A spin_done of 4.0 is beyond the target of pi, so the snapped rate turns negative; 1.0 is
    // short of the target and the rate stays positive.
    r.c.jump.spin_done = k.past ? 4.0f : 1.0f;
    r.c.air_control[0] = 5.0f;
    ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_CRUISE), 0) << k.spin;
    EXPECT_EQ(r.body->spin_rate, k.snapped) << k.spin;
    EXPECT_EQ(r.body->flip_rate, 0.0f);
    EXPECT_EQ(r.c.air_control[0], 0.0f);
    EXPECT_EQ(r.c.jump_blend_rate, 0.0166666675f);
    EXPECT_EQ(r.d.log.front(), "clear 1 0.33");
  }
  ControlRig latched;
  latched.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  latched.c.control_error = 77;
  EXPECT_EQ(rider_set_submode(&latched.c, &latched.ctx, RIDER_SUB_CRUISE), 77);
  EXPECT_EQ(latched.submode(), RIDER_SUB_JUMP);
}

TEST(RiderModes, AirborneEntryReach) {
  // The reach fits the larger of the turn's absolute value and the crouch with its sign: (-5, 3)
  // gives 5 and (1, 3) gives 3, while (-2, -4) gives 2 and not 4.
  struct Case {
    float turn, crouch, reach;
  } cases[] = {{-5.0f, 3.0f, 5.0f}, {1.0f, 3.0f, 3.0f}, {-2.0f, -4.0f, 2.0f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.state(RIDER_MODE_AIR, RIDER_SUB_STUMBLE);
    r.body->control_block[0].value = k.turn;
    r.body->control_block[4].value = k.crouch;
    ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_AIRBORNE), 0);
    EXPECT_EQ(r.c.air_reach, k.reach);
    EXPECT_EQ(r.c.air_heading, float_atan2(k.crouch, k.turn));
    EXPECT_EQ(r.c.air_trick, -1);
    EXPECT_EQ(r.c.air_flags[0] + r.c.air_flags[1], 2);
    EXPECT_EQ(r.c.air_control[2], 0.0333333351f);
    EXPECT_EQ(r.c.air_control[5], 0.0333333351f);
  }
}

TEST(RiderModes, WipeoutStopAndRecoveryBeginnings) {
  ControlRig r;
  r.state(RIDER_MODE_BOARD, RIDER_SUB_CRUISE);
  r.body->pivot_bone = 1;
  r.body->link_bone = 2;
  // The anchor is the link bone's world position plus the body origin: 10 + 5 = 15. The same value
  // goes to wipeout_anchors[1] and to the body.
  r.model->world[2].position[0] = 10.0f;
  r.c.body_origin[0] = 5.0f;
  r.c.event_counters[0] = 3.0f;
  r.d.layer_kind = 22;
  r.body->limb_weight = 1.0f;
  ASSERT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_WIPEOUT), 0);
  EXPECT_EQ(r.c.event_counters[0], 0.0f);
  EXPECT_EQ(r.c.wipeout_anchors[1].position[0], 15.0f);
  EXPECT_EQ(r.body->board_anchor.position[0], 15.0f);
  EXPECT_EQ(r.body->board_anchor_set, 1);
  EXPECT_EQ(r.body->limb_weight, 0.0f);
  const std::vector<std::string> order = {"wipeout start", "score 0", "script wipeout"};
  EXPECT_EQ(r.d.log, order);
  r.body->link_bone = 4;
  // The submode is put back by hand, because the first call has stored WIPEOUT.
  r.rider->mode.submode = RIDER_SUB_CRUISE;
  EXPECT_EQ(rider_set_submode(&r.c, &r.ctx, RIDER_SUB_WIPEOUT), ZARN_ENODATA) << "bone outside the model";
  EXPECT_EQ(r.c.control_error, ZARN_ENODATA);

  ControlRig s;
  s.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  s.c.fade_on_stop = 1;
  ASSERT_EQ(rider_set_submode(&s.c, &s.ctx, RIDER_SUB_STOPPED), 0);
  EXPECT_EQ(s.d.log.back(), "fade");
  s.rider->select.player_index = -1;
  // Without this the fade of the call before would still be the last line.
  s.d.log.clear();
  ASSERT_EQ(rider_set_submode(&s.c, &s.ctx, RIDER_SUB_STOPPED), 0);
  EXPECT_TRUE(s.d.log.empty() || s.d.log.back() != "fade");

  // Standing needs a slow, unspun and upright rider at once, and the limits count as inside:
  // 277.777771 and 0.8 still stand, 278 and 0.79 do not.
  struct Case {
    float speed, spin, up;
    uint32_t standing;
  } cases[] = {{277.777771f, 0.0f, 0.8f, 1}, {278.0f, 0.0f, 1.0f, 0}, {0.0f, 1.0f, 1.0f, 0}, {0.0f, 0.0f, 0.79f, 0}};
  for (const Case& k : cases) {
    ControlRig v;
    v.state(RIDER_MODE_GROUND, RIDER_SUB_WIPEOUT);
    // An odd tick keeps the wipeout exit from posting its event and sound.
    v.tick(1);
    v.body->velocity[0] = k.speed;
    v.body->spin_rate = k.spin;
    v.body->ground_normal[2] = k.up;
    ASSERT_EQ(rider_set_submode(&v.c, &v.ctx, RIDER_SUB_RECOVERY), 0);
    EXPECT_EQ(v.c.recovery_standing, k.standing) << k.speed << " " << k.spin << " " << k.up;
  }
}

TEST(RiderModes, BoardOperationsAndClose) {
  ControlRig r;
  // With the normal straight up, a grounded board loses the velocity along it: (10, 20, 30)
  // becomes (10, 20, 0). While board_airborne is 1 the 30 is kept.
  r.body->ground_normal[2] = 1.0f;
  const float v[4] = {10, 20, 30, 0}, contact[4] = {1, 2, 3, 0};
  Transform anchor = {};
  rider_board_contact_set(&r.c, v, contact, &anchor);
  EXPECT_EQ(r.c.board_velocity[2], 0.0f);
  EXPECT_EQ(r.c.board_velocity[1], 20.0f);
  r.c.board_airborne = 1;
  rider_board_contact_set(&r.c, v, contact, &anchor);
  EXPECT_EQ(r.c.board_velocity[2], 30.0f);
  // This call also carries the velocity to the body, under the same airborne rule: 30 in the air
  // and 0 on the ground.
  ASSERT_EQ(rider_board_velocity_set(&r.c, &r.ctx, v, contact), 0);
  EXPECT_EQ(r.body->velocity[2], 30.0f);
  EXPECT_EQ(r.flight.speed_limit, 120.0f * 27.7777786f);
  r.c.board_airborne = 0;
  ASSERT_EQ(rider_board_velocity_set(&r.c, &r.ctx, v, contact), 0);
  EXPECT_EQ(r.body->velocity[2], 0.0f);
  EXPECT_EQ(r.c.board_contact_point[1], 2.0f);

  EXPECT_EQ(rider_gfx_mode_get(&r.c), r.mode());
  EXPECT_EQ(rider_physics_close(&r.c), ZARN_ENOTSUP) << "the parts close is unbuilt";
  // A close that failed can be tried again once its operation exists, and closing once more after
  // success answers 0.
  r.ops.parts_close = [](void*, RiderControl*) { return 0; };
  EXPECT_EQ(rider_physics_close(&r.c), 0);
  EXPECT_EQ(r.c.physics_ready, 0u);
  EXPECT_EQ(rider_physics_close(&r.c), 0);
  EXPECT_EQ(rider_physics_close(nullptr), ZARN_EINVAL);
}

}  // namespace
