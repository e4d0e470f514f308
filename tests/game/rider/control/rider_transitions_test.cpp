/*
 * Checks the steps that move a rider between cruise, press, prewind, jump, grind, wipeout and the
 * posed state, plus the glances and events of the upper body. A press goes from STARTING to
 * HOLDING to RELEASING and then to cruise or grind, with ways out through an ollie, a wipeout or
 * the air. Each test places the rider directly in one state, feeds a packed input word and reads
 * the new state, the clip last played and the log of outside calls. The out flag tells the caller
 * whether the step acted; a call that returns 0 with out 0 ran well but changed no state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "game/rider/input/packed_input.h"
#include "tests/game/rider/control/control_rig.h"
#include "tests/game/rider/control/crash_rig.h"

namespace {

// A 6-bit axis of n / 31 at the shift of a half word.
uint64_t axis(int32_t n, uint32_t shift, bool high) {
  // The mask keeps the low six bits, so a negative push is stored in two's complement: -31 becomes
  // 33.
  const uint64_t bits = (uint64_t)((uint32_t)n & 63u) << shift;
  return high ? bits << 32 : bits;
}
// The press layout: press and pivot in word 1, ollie held at bit 17 of word 0.
uint64_t press_input(int32_t press, int32_t pivot, bool ollie = false) {
  // Press fills bits 32 to 37 of the whole word and pivot bits 38 to 43. The cruise layout has its
  // press axis at the place of this pivot, so the two inputs cannot be swapped.
  return axis(press, 0, true) | axis(pivot, 6, true) | (ollie ? (uint64_t)1 << 17 : 0);
}
// The cruise layout's press axis.
uint64_t cruise_input(int32_t press) { return axis(press, 6, true); }

bool logged(const ControlDouble& d, const std::string& line) {
  return std::find(d.log.begin(), d.log.end(), line) != d.log.end();
}

// A rig with the press's running animation, able to enter the press in a given state.
template <typename Base>
struct PressOn : Base {
  PressOn() {
    this->rider->motion.time_scale = 1.0f;
    this->body->anim.present = 1;
  }
  // Writes the state directly instead of going through rider_press_try, so no clip has been played
  // when the step under test runs. It also sets the ground mode; a test that needs another mode
  // must call state() afterwards.
  void press(uint32_t state, int32_t side) {
    this->state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
    this->c.press_state = state;
    this->body->press_side = (float)side;
  }
};

struct Rig : PressOn<ControlRig> {
  RiderApproach& angle() { return body->control_block[RIDER_PRESS_ANGLE]; }
};

TEST(RiderTransitions, GuardOrder) {
  Rig r;
  int out = 7;
  EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
  r.rider->lifecycle.load_state = 6;
  EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, &out), ZARN_EINVAL);
  // The flag is cleared even though the call fails, so a caller cannot read a stale 1.
  EXPECT_EQ(out, 0);
  r.rider->lifecycle.load_state = 7;
  r.c.physics_ready = 0;
  EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, &out), ZARN_EINVAL);
  r.c.physics_ready = 1;
  r.c.reset_error = 5;
  r.c.control_error = 9;
  // Both errors are set at once: the reset error is returned first, and the control error shows
  // once that is cleared.
  EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, &out), 5);
  r.c.reset_error = 0;
  EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, &out), 9);
  r.c.control_error = 0;
  const uint64_t in = press_input(0, 0);
  r.press(RIDER_PRESS_STARTING, 1);
  EXPECT_EQ(rider_press_begin_step(&r.c, &r.ctx, nullptr, &out), ZARN_EINVAL);
  // The begin step accepts STARTING alone of the two states tried here; with a valid input,
  // HOLDING is an argument error.
  r.c.press_state = RIDER_PRESS_HOLDING;
  EXPECT_EQ(rider_press_begin_step(&r.c, &r.ctx, &in, &out), ZARN_EINVAL);
}

TEST(RiderTransitions, PressStartNeedsPushForwardRidingAndNoTurningContact) {
  // Contact kinds 3 and 4 block the start while kind 1 does not, and standing still counts as
  // forward. The sign of the push picks the side: positive is side 1 with clip 24, negative is
  // side 2 with clip 32.
  struct Case {
    int32_t press;
    float forward_speed;
    int32_t contact;
    int started;
    int32_t clip, side;
  } cases[] = {
      {0, 10.0f, 0, 0, -1, 0},   {31, -0.5f, 0, 0, -1, 0}, {31, 10.0f, 3, 0, -1, 0},
      {-31, 10.0f, 4, 0, -1, 0}, {31, 0.0f, 0, 1, 24, 1},  {-20, 10.0f, 1, 1, 32, 2},
  };
  for (const Case& k : cases) {
    Rig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.body->velocity[1] = k.forward_speed;
    r.body->object_contact_kind = k.contact;
    // Old values are planted so that the checks below prove a start clears them.
    r.c.press_timer = r.c.press_hold = 3.0f;
    r.c.prewind_block = 1.0f;
    const uint64_t in = cruise_input(k.press);
    int out = 7;
    EXPECT_EQ(rider_press_try(&r.c, &r.ctx, &in, &out), 0) << k.press;
    EXPECT_EQ(out, k.started) << k.press;
    EXPECT_EQ(r.d.played, k.clip) << k.press;
    if (!k.started) {
      EXPECT_EQ(r.submode(), RIDER_SUB_CRUISE);
      continue;
    }
    EXPECT_EQ(r.submode(), RIDER_SUB_PRESS);
    EXPECT_EQ(r.body->press_side, (float)k.side);
    EXPECT_EQ(r.c.press_state, RIDER_PRESS_STARTING);
    EXPECT_EQ(r.c.press_timer, 0.0f);
    EXPECT_EQ(r.c.press_hold, 0.0f);
    EXPECT_EQ(r.c.prewind_block, 0.0f);
  }
  // Only from the cruise submode.
  Rig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  const uint64_t in = cruise_input(31);
  int out = 0;
  EXPECT_EQ(rider_press_try(&r.c, &r.ctx, &in, &out), ZARN_EINVAL);
}

TEST(RiderTransitions, PressBeginReleasesOrHoldsAtFullMix) {
  // The pivot limit lies between 15 / 31 = 0.484 and 16 / 31 = 0.516. Without a push the press is
  // kept alive by the pivot, and it becomes a hold once the mix reaches 1. The side 2 clips lie 8
  // above those of side 1: 25 and 33, 28 and 36.
  struct Case {
    int32_t press, pivot, side;
    float mix;
    uint32_t state;
    int32_t clip;
    float angle;
  } cases[] = {
      {0, 15, 1, 0.0f, RIDER_PRESS_RELEASING, 25, 0.0f},   // pivot below one half: released
      {0, -15, 2, 0.0f, RIDER_PRESS_RELEASING, 33, 0.0f},
      {0, 16, 1, 0.0f, RIDER_PRESS_STARTING, -1, 0.0f},    // pivot above one half: held
      {10, 0, 1, 0.5f, RIDER_PRESS_STARTING, -1, 0.0f},    // blending in
      {10, 0, 1, 1.0f, RIDER_PRESS_HOLDING, 28, 0.0f},
      {-10, 0, 2, 1.0f, RIDER_PRESS_HOLDING, 36, 1.0f},
  };
  for (const Case& k : cases) {
    Rig r;
    r.press(RIDER_PRESS_STARTING, k.side);
    r.c.press_mix = k.mix;
    // An angle that is neither end, so the hold has to write it: 0 for side 1, 1 for side 2.
    r.angle().value = 0.3f;
    const uint64_t in = press_input(k.press, k.pivot);
    // The out flag is optional in this call, unlike in rider_recovery_check.
    EXPECT_EQ(rider_press_begin_step(&r.c, &r.ctx, &in, nullptr), 0);
    EXPECT_EQ(r.c.press_state, k.state) << k.press << " " << k.pivot;
    EXPECT_EQ(r.d.played, k.clip) << k.press << " " << k.pivot;
    if (k.state == RIDER_PRESS_RELEASING) {
      EXPECT_EQ(r.c.press_timers[1], 0.0f);
    } else {
      EXPECT_EQ(r.c.press_blend, 0.5f);
      EXPECT_EQ(r.c.press_timers[1], 1.0f);
    }
    EXPECT_EQ(logged(r.d, "press record " + std::to_string(k.side)), k.state == RIDER_PRESS_HOLDING);
    if (k.state == RIDER_PRESS_HOLDING) {
      EXPECT_EQ(r.angle().value, k.angle);
    }
  }
}

// The press rig with the crash code's neighbours: the hold ends in a real wipeout start.
using CrashPressRig = PressOn<CrashRig>;

TEST(RiderTransitions, FullWeightHeldTooLongWipesOut) {
  for (int32_t side : {1, 2}) {
    CrashPressRig r;
    r.press(RIDER_PRESS_HOLDING, side);
    r.c.press_weight = 1.0f;
    // One step adds 1/60 s: 0.98 becomes 0.997, still within the limit of 1 s, and the second step
    // reaches 1.013 and wipes out.
    r.c.press_hold = 0.98f;
    r.body->velocity[0] = 3.0f;
    r.body->velocity[1] = 4.0f;
    const uint64_t in = press_input(side == 1 ? 31 : -31, 0);
    int out = 0;
    EXPECT_EQ(rider_press_hold_step(&r.c, &r.ctx, &in, &out), 0);
    EXPECT_EQ(out, 0) << "1.0 s is not yet beyond the limit";
    EXPECT_EQ(rider_press_hold_step(&r.c, &r.ctx, &in, &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(r.d.played, side == 1 ? 358 : 359);
    EXPECT_EQ(r.submode(), RIDER_SUB_WIPEOUT);
    EXPECT_EQ(r.d.wipeout_impact[4], 0.0f);
    EXPECT_EQ(r.d.wipeout_impact[6], 0.0f);
    EXPECT_EQ(r.d.wipeout_impact[7], -1.0f);
    // The length of the velocity (3, 4), so the impact carries the rider's speed at the moment of
    // the fall.
    EXPECT_EQ(r.d.wipeout_impact[8], 5.0f);
    EXPECT_TRUE(logged(r.d, "creak"));
  }
  // Less than full weight restarts the hold time.
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  r.c.press_weight = 0.99f;
  r.c.press_hold = 5.0f;
  const uint64_t in = press_input(31, 0);
  int out = 0;
  EXPECT_EQ(rider_press_hold_step(&r.c, &r.ctx, &in, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(r.c.press_hold, 0.0f);
}

TEST(RiderTransitions, HoldWeightTargetBuildsThenFollowsTheStick) {
  // In the first second the target grows from one half and is capped by the push: 1/60 s gives
  // 0.508, but a push of 5 / 31 = 0.161 limits it. After that second a pivot of 20 / 31 = 0.645
  // holds full weight, while 10 / 31 on both axes gives 0.
  struct Case {
    float timer;
    int32_t press, pivot, side;
    float target;
  } cases[] = {
      {0.0f, 31, 0, 1, 1.0f / 60.0f * 0.5f + 0.5f},  // building: ((t / 1) + 1) / 2
      {0.0f, 5, 0, 1, 5.0f / 31.0f},                   // building, capped by the push
      {0.0f, 31, 0, 2, 0.0f},                          // a nose push on the tail side counts 0
      {2.0f, 0, 20, 1, 1.0f},                          // built: the pivot holds it
      {2.0f, 10, 10, 1, 0.0f},
  };
  for (const Case& k : cases) {
    Rig r;
    r.press(RIDER_PRESS_HOLDING, k.side);
    r.c.press_timer = k.timer;
    const uint64_t in = press_input(k.press, k.pivot);
    int out = 0;
    EXPECT_EQ(rider_press_hold_step(&r.c, &r.ctx, &in, &out), 0);
    EXPECT_NEAR(r.c.press_blend, k.target, 1e-6) << k.timer << " " << k.press;
  }
}

TEST(RiderTransitions, PivotFollowsSmallTurnsAndSnapsLargeOnes) {
  struct Case {
    float angle;
    int32_t press, pivot;
    float expect;
    int32_t clip;
  } cases[] = {
      // From straight (0), a stick at atan2(0.13, 1) is within 3 pi / 20: it moves by a
      // thirtieth of the difference.
      {0.0f, 31, 4, 0.0f, -1},
      // A quarter turn snaps to 0.15 on the stick's side, picks the pivot clip of that
      // sign and flips the stance, which mirrors the angle.
      {0.0f, 0, 31, -0.15f, 29},
      {0.0f, 0, -31, 0.15f, 30},
      // Beyond one half the snap is to 0.85, against the turn's sign.
      {0.9f, 0, 31, -0.85f, 29},
      {-0.9f, 0, -31, 0.85f, 30},
  };
  for (const Case& k : cases) {
    Rig r;
    r.press(RIDER_PRESS_HOLDING, 1);
    // The angle counts half turns, so 1 is pi. Value and target start equal to leave no earlier
    // movement pending.
    r.angle().value = r.angle().target = k.angle;
    // A leftover step that would carry the angle on after the pivot; both branches must zero it.
    r.angle().step = 0.5f;
    const uint64_t in = press_input(k.press, k.pivot);
    int out = 0;
    EXPECT_EQ(rider_press_pivot_step(&r.c, &r.ctx, &in, &out), 0);
    if (k.clip < 0) {
      const float p = 4.0f / 31.0f, a = 1.0f;
      const float d = x87_atan2_f32(p, a);
      // The stick angle is atan2(0.129, 1) = 0.128 rad. A thirtieth of it divided by pi is about
      // 0.00136 half turns.
      EXPECT_NEAR(r.angle().value, d * 0.0333333351f * 0.318309873f, 1e-6);
      EXPECT_GT(r.angle().value, 0.0f);
    } else {
      EXPECT_EQ(r.angle().value, k.expect) << k.pivot;
      EXPECT_EQ(r.angle().target, k.expect);
      EXPECT_EQ(out, 1);
      EXPECT_EQ(r.c.press_blend, 0.5f);
      EXPECT_EQ(r.d.played, k.clip);
      EXPECT_EQ(r.body->stance_flipped, 1);
    }
    EXPECT_EQ(r.angle().step, 0.0f);
  }
}

TEST(RiderTransitions, PivotAtRestSettlesAndReturnsTowardsStraight) {
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  r.angle().value = 0.9f;
  r.d.layer_clip[2] = 29;  // a side-1 pivot clip, come round past one half
  const uint64_t in = press_input(0, 0);
  int out = 0;
  EXPECT_EQ(rider_press_pivot_step(&r.c, &r.ctx, &in, &out), 0);
  EXPECT_EQ(out, 0);
  // Past one half the angle settles at 1, the straight position of the other side. That is why the
  // side changes to 2 and clip 36 of that side is played.
  EXPECT_EQ(r.angle().target, 1.0f);
  EXPECT_EQ(r.c.press_charge, 1.0f);
  EXPECT_TRUE(logged(r.d, "pivot record 1"));
  EXPECT_EQ(r.d.played, 36);
  EXPECT_EQ(r.body->press_side, 2.0f);
  // Midway the pivot keeps the step.
  Rig m;
  m.press(RIDER_PRESS_HOLDING, 1);
  m.angle().value = 0.5f;
  EXPECT_EQ(rider_press_pivot_step(&m.c, &m.ctx, &in, &out), 0);
  // Exactly one half does not count as past it: the target is 0, and the out flag keeps the later
  // steps from running while the angle returns.
  EXPECT_EQ(out, 1);
  EXPECT_EQ(m.angle().target, 0.0f);
  EXPECT_EQ(m.d.played, -1);
}

TEST(RiderTransitions, PressStepStopsAtTheFirstActionThatActs) {
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  r.d.layer_clip[2] = 23;  // a switch playing
  // The ollie bit is set on purpose. If the ollie step ran after the switch, it would leave its
  // mark in ollie_held.
  const uint64_t in = press_input(0, 0, true);
  int out = 0;
  EXPECT_EQ(rider_press_step(&r.c, &r.ctx, &in, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r.c.ollie_held, 0) << "the ollie step did not run";
  r.d.layer_clip[2] = 28;
  r.state(RIDER_MODE_AIR, RIDER_SUB_PRESS);  // no switch in the air
  EXPECT_EQ(rider_press_step(&r.c, &r.ctx, &in, &out), 0);
  EXPECT_EQ(r.c.ollie_held, 1);
  // Here no earlier step acts, so the same input gets through the ollie step and on to the hold
  // step, which adds its 1/60 s.
  EXPECT_EQ(r.c.press_timer, 1.0f / 60.0f) << "a held ollie does not act: the hold step ran";
}

TEST(RiderTransitions, OllieOutOfAPressOnRelease) {
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  // The jump comes from the change, held in the last step and not held in this input. The bit
  // alone, as in the test above, makes no jump.
  r.c.ollie_held = 1;
  r.angle().value = 0.6f;
  const uint64_t in = press_input(0, 0);
  int out = 0;
  EXPECT_EQ(rider_press_ollie_step(&r.c, &r.ctx, &in, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r.mode(), RIDER_MODE_AIR);
  EXPECT_EQ(r.submode(), RIDER_SUB_JUMP);
  // The angle of 0.6 is past one half, and the clip is 35, the one side 2 gets when it leaves the
  // press in the air.
  EXPECT_TRUE(logged(r.d, "play 35"));
  EXPECT_TRUE(logged(r.d, "script launch"));
  EXPECT_TRUE(logged(r.d, "board sound"));
}

TEST(RiderTransitions, PressEndReleasesOnChargeOrBackPush) {
  // Charge past one half or a push to the other side asks for a release, which waits while the
  // weight is high: 0.4 lets go and 0.6 does not. A weight of 0 releases without being asked, even
  // with a push on the press's own side.
  struct Case {
    int32_t side, press;
    float charge, weight;
    int released;
  } cases[] = {
      {1, 0, 0.49f, 0.4f, 1},    // charge passes one half this step
      {1, 0, 0.4f, 0.4f, 0},
      {1, -31, 0.0f, 0.4f, 1},   // a push the other way
      {2, 31, 0.0f, 0.4f, 1},
      {2, 31, 0.0f, 0.6f, 0},    // still heavy: wait
      {1, 10, 0.0f, 0.0f, 1},    // no release, but the weight is gone
  };
  for (const Case& k : cases) {
    Rig r;
    r.press(RIDER_PRESS_HOLDING, k.side);
    r.c.press_charge = k.charge;
    r.c.press_weight = k.weight;
    const uint64_t in = press_input(k.press, 0);
    int out = 0;
    EXPECT_EQ(rider_press_end_step(&r.c, &r.ctx, &in, &out), 0);
    EXPECT_EQ(out, k.released) << k.side << " " << k.press << " " << k.charge;
    EXPECT_EQ(r.c.press_state, k.released ? RIDER_PRESS_RELEASING : RIDER_PRESS_HOLDING);
    if (k.released) {
      EXPECT_EQ(r.d.played, k.side == 2 ? 33 : 25);
    }
  }
}

TEST(RiderTransitions, ReleaseRearmsOrEndsInCruiseOrGrind) {
  {
    Rig r;
    r.press(RIDER_PRESS_RELEASING, 1);
    r.d.layer_clip[2] = 25;
    // The release is still blending out at 0.4, so a push of 20 / 31 on the same side can catch it
    // and start the press again with clip 24.
    r.c.press_mix = 0.4f;
    const uint64_t in = press_input(20, 0);
    int out = 0, rearmed = 0;
    EXPECT_EQ(rider_press_rearm_step(&r.c, &r.ctx, &in, &out, &rearmed), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(rearmed, 1);
    EXPECT_EQ(r.c.press_state, RIDER_PRESS_STARTING);
    EXPECT_EQ(r.d.played, 24);
  }
  for (int32_t mode : {RIDER_MODE_GROUND, RIDER_MODE_MODE4}) {
    Rig r;
    r.press(RIDER_PRESS_RELEASING, 2);
    // Set after press(), which would put the ground mode back. The mode decides where the release
    // ends: ground goes to cruise, mode 4 to grind.
    r.state(mode, RIDER_SUB_PRESS);
    r.d.layer_clip[2] = 33;
    r.c.press_mix = 0.0f;  // blended out
    r.c.glance_timer = 3.0f;
    // A full push on the press's own side, which no longer rearms once the mix is 0.
    const uint64_t in = press_input(-31, 0);
    int out = 0;
    EXPECT_EQ(rider_press_release_step(&r.c, &r.ctx, &in, &out), 0);
    // Type 0 ends the trick value, and it must happen once, whichever submode follows.
    EXPECT_EQ(r.d.trick_types, std::vector<int32_t>{0});
    if (mode == RIDER_MODE_MODE4) {
      EXPECT_EQ(r.submode(), RIDER_SUB_GRIND);
      EXPECT_TRUE(logged(r.d, "object grind"));
      EXPECT_TRUE(logged(r.d, "grind enter"));
    } else {
      EXPECT_EQ(r.submode(), RIDER_SUB_CRUISE);
      EXPECT_EQ(r.c.glance_timer, 0.0f);
    }
  }
}

TEST(RiderTransitions, PressInTheAirFinishesThePivot) {
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  r.state(RIDER_MODE_AIR, RIDER_SUB_PRESS);
  // Clip 37 marks a pivot in progress, which has to finish before the jump may begin. The first
  // call just enters PRESS_AIR, and later calls bring the angle down.
  r.d.layer_clip[2] = 37;
  r.angle().value = 0.5f;
  int out = 0;
  EXPECT_EQ(rider_press_air_step(&r.c, &r.ctx, &out), 0);
  EXPECT_EQ(r.c.press_state, RIDER_PRESS_AIR);
  EXPECT_EQ(rider_press_air_step(&r.c, &r.ctx, &out), 0);
  EXPECT_EQ(r.angle().target, 0.0f);
  EXPECT_EQ(r.submode(), RIDER_SUB_PRESS) << "not finished above 0.15";
  // The limit is included: at exactly 0.15 the pivot counts as finished, and clip 287 leads into
  // the jump.
  r.angle().value = 0.15f;
  EXPECT_EQ(rider_press_air_step(&r.c, &r.ctx, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r.d.played, 287);
  EXPECT_EQ(r.submode(), RIDER_SUB_JUMP);
  // Without a pivot the press leaves straight into the jump.
  Rig s;
  s.press(RIDER_PRESS_HOLDING, 2);
  s.state(RIDER_MODE_AIR, RIDER_SUB_PRESS);
  EXPECT_EQ(rider_press_air_step(&s.c, &s.ctx, &out), 0);
  EXPECT_EQ(s.d.played, 35);
  EXPECT_EQ(s.submode(), RIDER_SUB_JUMP);
}

TEST(RiderTransitions, HeldJumpStartsAPrewindOnlyBeforeAStepWithoutIt) {
  struct Step {
    int held, pressed;
    int started;
  };
  const Step sequences[][3] = {
      {{1, 0, 1}, {0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}},  // after a step without, only a new press
  };
  for (const auto& seq : sequences) {
    Rig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    for (const Step& s : seq) {
      // A started prewind leaves cruise, so the rest of the sequence is skipped.
      if (r.submode() != RIDER_SUB_CRUISE) break;
      int out = 0;
      EXPECT_EQ(rider_prewind_start(&r.c, &r.ctx, s.held, s.pressed, &out), 0);
      EXPECT_EQ(out, s.started) << s.held << s.pressed;
      EXPECT_EQ(r.submode(), s.started ? RIDER_SUB_PREWIND : RIDER_SUB_CRUISE);
    }
  }
  // A press in the press submode ends the press and takes no computer jump.
  Rig r;
  r.press(RIDER_PRESS_HOLDING, 1);
  int out = 0;
  EXPECT_EQ(rider_prewind_start(&r.c, &r.ctx, 0, 1, &out), 0);
  EXPECT_EQ(r.submode(), RIDER_SUB_PREWIND);
  EXPECT_TRUE(logged(r.d, "effect 1"));
  EXPECT_FALSE(logged(r.d, "jump taken"));
}

TEST(RiderTransitions, RecoveryStartsOnceTheTriggerIsNotNegative) {
  // Negative zero compares equal to zero, so it starts the recovery just as 0.0 does, although its
  // sign bit is set.
  for (float trigger : {-1.0f, -0.0f, 0.0f, 0.25f}) {
    Rig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_WIPEOUT);
    r.c.recovery_trigger = trigger;
    int out = 0;
    EXPECT_EQ(rider_recovery_check(&r.c, &r.ctx, &out), 0);
    const bool due = trigger >= 0.0f;
    EXPECT_EQ(out, due ? 1 : 0) << trigger;
    EXPECT_EQ(r.submode(), due ? RIDER_SUB_RECOVERY : RIDER_SUB_WIPEOUT);
  }
}

TEST(RiderTransitions, ObjectContactEndTurnsOnTheGroundAndPicksTheClip) {
  // On the ground the clip is 5 for both kinds and kind 3 also turns the rider. In the air the
  // kind picks the clip and nothing turns.
  struct Case {
    int32_t mode, kind, clip;
    bool turned;
  } cases[] = {
      {RIDER_MODE_GROUND, 3, 5, true}, {RIDER_MODE_GROUND, 1, 5, false}, {RIDER_MODE_AIR, 3, 282, false},
      {RIDER_MODE_AIR, 4, 277, false}, {RIDER_MODE_AIR, 2, 268, false},
  };
  for (const Case& k : cases) {
    Rig r;
    r.state(k.mode, RIDER_SUB_CRUISE);
    r.body->object_contact_kind = k.kind;
    EXPECT_EQ(rider_object_contact_clear(&r.c, &r.ctx), 0);
    EXPECT_EQ(r.d.played, k.clip) << k.mode << " " << k.kind;
    EXPECT_EQ(logged(r.d, "scope apply"), k.turned);
    // The contact is cleared in every case, so a second call would not end it twice.
    EXPECT_EQ(r.body->object_contact_kind, 0);
  }
}

TEST(RiderTransitions, EventsOlderThan179TicksAreDropped) {
  // An age of 179 still plays and 180 does not. Kinds 1 to 3 share clip 315 and differ in the
  // sound, which kind 3 does not have.
  struct Case {
    int32_t kind, age, clip;
    const char* sound;
  } cases[] = {
      {1, 179, 315, "attack 0"}, {2, 10, 315, "attack 1"}, {3, 0, 315, nullptr},
      {4, 5, 314, nullptr},      {1, 180, -1, nullptr},    {5, 0, 318, nullptr},
  };
  for (const Case& k : cases) {
    Rig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.c.glance_words[1] = 77;
    r.c.event_kind = k.kind;
    r.c.event_tick = 1000;
    r.tick(1000 + k.age);
    EXPECT_EQ(rider_event_step(&r.c, &r.ctx), 0);
    EXPECT_EQ(r.d.played, k.clip) << k.kind << " " << k.age;
    // A dropped event is cleared just like a played one, with tick -1 as the empty mark, so it
    // cannot come back in a later step.
    EXPECT_EQ(r.c.event_kind, 0);
    EXPECT_EQ(r.c.event_tick, -1);
    EXPECT_EQ(logged(r.d, "attack 0") || logged(r.d, "attack 1"), k.sound != nullptr);
    if (k.sound) {
      EXPECT_TRUE(logged(r.d, k.sound));
    }
    if (k.clip == 315 || k.clip == 314) {
      // The clip is played with the second glance word, 77, and a word of all ones, while the
      // glances below pass the first word.
      EXPECT_EQ(r.d.layer_words, (std::vector<uint64_t>{77, ~(uint64_t)0}));
    }
  }
  // A busy upper body keeps it pending.
  Rig r;
  r.c.event_kind = 1;
  r.c.event_tick = 0;
  r.d.layer_kind = 3;
  EXPECT_EQ(rider_event_step(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.c.event_kind, 1);
}

TEST(RiderTransitions, GlanceOncePerSecondAndOncePerRivalIn600Ticks) {
  Rig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.c.glance_words[0] = 11;
  // The bearing is absolute. With the rider heading at pi / 2 this leaves -2.9 rad, nearly
  // straight behind. The last glance at -10000 keeps the 600 tick wait from interfering.
  r.c.rivals[3] = {{1, 1}, 500.0f, 1.5707964f - 2.9f, -10000};  // behind, to the right
  // The tick stands still during the loop. The one-second pause is counted in the glance timer
  // from the step rate, and the 600 ticks per rival from this value.
  r.tick(1000);
  int glances = 0;
  for (int step = 0; step < 120; ++step) {
    r.d.played = -1;
    EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
    if (r.d.played >= 0) {
      ++glances;
      EXPECT_EQ(r.d.played, 319);
      EXPECT_EQ(step, 60) << "sixty sixtieths sum to just below a second";
    }
  }
  // After the glance at step 60 just 59 steps remain, too few for the timer to run out again.
  EXPECT_EQ(glances, 1);
  EXPECT_EQ(r.c.rivals[3].last_glance_tick, 1000);
  EXPECT_EQ(r.d.layer_words, (std::vector<uint64_t>{11, ~(uint64_t)0}));
  // A second later, still within 600 ticks: the near glance skips it and the far look
  // back picks it up instead.
  r.tick(1599);
  r.c.glance_timer = 1.0f;
  r.d.played = -1;
  EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.d.played, 316);
  // The wait is counted from the glance at 1000: 1599 is 599 ticks later and is refused, 1600 is
  // exactly 600 and is allowed.
  r.tick(1600);
  r.c.glance_timer = 1.0f;
  EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.d.played, 319);
  // A draw above 89 skips the near glance.
  r.d.random = {90, 0};
  r.d.random_drawn = 0;
  // Far beyond the 600 ticks, so the wait cannot be the reason why the near glance is skipped.
  r.tick(5000);
  r.c.glance_timer = 1.0f;
  EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.d.played, 316);
  // A busy upper body resets the timer.
  r.c.glance_timer = 0.9f;
  r.d.layer_kind = 2;
  EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
  // The timer goes back to 0 instead of pausing, so a full second must pass after the upper body
  // is free again.
  EXPECT_EQ(r.c.glance_timer, 0.0f);
}

TEST(RiderTransitions, GlanceSideFollowsBearingAndStance) {
  // A rival 1.5 rad to the left gets 321 and one to the right 320. A flipped stance swaps the
  // clips, and at 0.5 rad the rival is too far forward for a glance.
  struct Case {
    float bearing;
    uint8_t flipped;
    int32_t clip;
  } cases[] = {{1.5f, 0, 321}, {-1.5f, 0, 320}, {-1.5f, 1, 321}, {1.5f, 1, 320}, {0.5f, 0, -1}};
  for (const Case& k : cases) {
    Rig r;
    r.body->stance_flipped = k.flipped;
    r.c.rivals[0] = {{1, 1}, 10.0f, 1.5707964f + k.bearing, -10000};
    r.body->forward_axis[0] = 0.0f;
    r.body->forward_axis[1] = 1.0f;  // heading pi / 2
    r.c.glance_timer = 1.0f;
    EXPECT_EQ(rider_glance_step(&r.c, &r.ctx), 0);
    EXPECT_EQ(r.d.played, k.clip) << k.bearing;
  }
}

TEST(RiderTransitions, LaunchForwardAlongTheForwardRow) {
  Rig r;
  r.body->world_matrix[4] = 0.6f;
  r.body->world_matrix[5] = 0.8f;
  // The upward part is there to be ignored. The other two are used as they are, without scaling
  // the row to unit length: 0.6 gives 500, 0.8 gives about 666.7, and the vertical velocity is 0.
  r.body->world_matrix[6] = 0.5f;
  EXPECT_EQ(rider_launch_forward(&r.c, &r.ctx, 1), 0);
  EXPECT_EQ(r.body->velocity[0], 0.6f * 833.333374f);
  EXPECT_EQ(r.body->velocity[1], 0.8f * 833.333374f);
  EXPECT_EQ(r.body->velocity[2], 0.0f);
  EXPECT_EQ(r.d.head_weight[2], 0.0f);
  EXPECT_TRUE(logged(r.d, "camera restart"));
  // The script restart has to come last, after the velocity and camera are set.
  EXPECT_EQ(r.d.log.back(), "script restart");
  Rig n;
  EXPECT_EQ(rider_launch_forward(&n.c, &n.ctx, 0), 0);
  EXPECT_FALSE(logged(n.d, "camera restart"));
  n.ctx.gameplay = nullptr;
  EXPECT_EQ(rider_launch_forward(&n.c, &n.ctx, 0), ZARN_EINVAL);
}

TEST(RiderTransitions, JumpTargetsBySignAndStepsFolded) {
  RiderJumpBlock j = {};
  j.spin_step = 0.5f;
  j.flip_step = 0.25f;
  j.spin_total = 1.0f;
  // Only the sign of each input counts: -0.1 gives a full turn back for the flip and 2.0 half a
  // turn for the spin.
  rider_jump_targets_set(&j, -0.1f, 2.0f);
  EXPECT_EQ(j.flip_target, -6.2831855f);
  EXPECT_EQ(j.spin_target, 3.1415927f);
  EXPECT_EQ(j.spin_done, 0.5f);
  // The pending step is added to the running total, 1.0 + 0.5, and then zeroed, so the next call
  // cannot add it a second time.
  EXPECT_EQ(j.spin_total, 1.5f);
  EXPECT_EQ(j.flip_done, 0.25f);
  EXPECT_EQ(j.spin_step, 0.0f);
  EXPECT_EQ(j.flip_step, 0.0f);
  rider_jump_targets_set(&j, 0.0f, 0.0f);
  EXPECT_EQ(j.flip_target, 0.0f);
  EXPECT_EQ(j.spin_target, 0.0f);
}

TEST(RiderTransitions, PosedStateInAndOut) {
  Rig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // Leaving is refused unless the rider is posed, so a ground rider in cruise cannot pass through
  // here by mistake.
  EXPECT_EQ(rider_posed_to_ground(&r.c, &r.ctx), ZARN_EINVAL);
  EXPECT_EQ(rider_enter_posed(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_POSED);
  EXPECT_EQ(r.submode(), RIDER_SUB_POSED);
  // A planted value: returning to the ground must restart the wait for the next glance.
  r.c.glance_timer = 2.0f;
  EXPECT_EQ(rider_posed_to_ground(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND);
  EXPECT_EQ(r.submode(), RIDER_SUB_CRUISE);
  EXPECT_EQ(r.c.glance_timer, 0.0f);
  EXPECT_EQ(rider_enter_posed(&r.c, &r.ctx), 0);
  EXPECT_EQ(rider_posed_to_air(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_AIR);
  EXPECT_EQ(r.submode(), RIDER_SUB_AIRBORNE);
}

TEST(RiderTransitions, ClipStartNeedsItsLinksAndLatches) {
  Rig r;
  r.ctx.random = nullptr;
  EXPECT_EQ(rider_anim_play_latched(&r.c, &r.ctx, 5), ZARN_ENODATA);
  EXPECT_EQ(r.c.control_error, ZARN_ENODATA);
  Rig f;
  f.d.answer = 5;
  EXPECT_EQ(rider_anim_play_latched(&f.c, &f.ctx, 5), 5);
  f.d.answer = 0;
  // The latch does not block this call, unlike the trick calls: the clip start succeeds again and
  // returns 0. It does not clear the stored error either, so the caller still finds the first 5.
  EXPECT_EQ(rider_anim_play_latched(&f.c, &f.ctx, 5), 0);
  EXPECT_EQ(f.c.control_error, 5) << "the first error stays";
}

}  // namespace
