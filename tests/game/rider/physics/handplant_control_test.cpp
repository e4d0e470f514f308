/*
 * Checks how player input and clip progress move a handplant through its phases: the plant (1),
 * the balanced hold (2), the quick version (3) and the exits (4 to 6). One rig calls the balance
 * step directly, with channel 8 as the balance and channel 7 as the lean; the other runs the whole
 * control function, which also starts tricks, plays clips and changes mode. The phase, the hp_
 * fields and the channels are shared state that a call reads and updates, so nearly every table
 * row builds a new rig.
 */
#include <gtest/gtest.h>

#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "tests/game/rider/physics/handplant_rig.h"

namespace {

// The input bit that keeps the hold going; a balance step without it ends the hold.
constexpr uint32_t kHeld = 1u << 13;

uint32_t stick(float v) { return ((uint32_t)(int32_t)(v * 31.0f) & 63u) << 14; }

// Starts in phase 2 at 60 Hz, so that a single call to step is a balance step of the hold. A test
// may set up rate again before stepping.
struct BalanceRig : HandplantRig {
  PhysicsStepRate rate;
  BalanceRig() {
    set_mode(RIDER_MODE_HANDPLANT, RIDER_SUB_HANDPLANT);
    rider->motion.handplant_phase = 2;
    physics_rate_init(&rate, PHYSICS_RATE_60);
  }
  int step(uint32_t input, int* done) { return handplant_balance_step(&c, handplant_tuning(), input, done, &rate); }
  RiderApproach& ch(int i) { return body->control_block[i]; }
};

// On a plain edge the exit depends on which side of -0.05 the balance lies, with -0.05 itself
// giving phase 5. On an object edge a balance near the centre gives phase 6, and -0.25 is already
// outside that band. While the button is held, the hold ends once the balance reaches -1 or 1, and
// 0.99 keeps phase 2.
TEST(HandplantBalance, HowTheHoldEndsPicksTheExit) {
  struct Case {
    float b;
    uint32_t input;
    uint8_t object;
    int done;
    int32_t phase;
  };
  const Case cases[] = {
      {-0.05f, 0, 0, 1, 5},        // exactly -0.05 leans the other way
      {-0.0500001f, 0, 0, 1, 4},
      {0.3f, 0, 0, 1, 5},
      {0.2f, 0, 1, 1, 6},          // centred on an object edge
      {-0.2499f, 0, 1, 1, 6},
      {-0.25f, 0, 1, 1, 4},
      {-0.6f, 0, 1, 1, 4},
      {-1.0f, kHeld, 0, 1, 4},     // fallen over while held
      {1.0f, kHeld, 1, 1, 5},
      {0.99f, kHeld, 0, 0, 2},     // still balancing
  };
  for (const Case& k : cases) {
    BalanceRig rig;
    rig.ch(8).value = k.b;
    handplant_trick(rig.rider.get())->hp_object = k.object;
    // Neither result the step can report, so the row that expects 0 also proves that done is
    // written.
    int done = -1;
    ASSERT_EQ(rig.step(k.input, &done), ZARN_OK);
    EXPECT_EQ(done, k.done) << k.b;
    EXPECT_EQ(rig.rider->motion.handplant_phase, k.phase) << k.b << " object " << (int)k.object;
  }
}

// The step adds its own 1/60 to hp_hold before comparing: 0.48 becomes 0.4967, still under
// 0.5013384, so a balance of exactly 0 does not drift yet. Past that time 0 counts as positive and
// drifts to 1. A full lean decides the direction by itself, even against the sign of the balance.
TEST(HandplantBalance, DirectionOfTheDrift) {
  struct Case {
    float hold, b, stick;
    float target;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f},        // early, centred, b exactly 0
      {0.48f, 0.0f, 0.0f, 0.0f},       // still before 0.5013384 after this step
      {0.6f, 0.0f, 0.0f, 1.0f},        // later the sign of b decides
      {0.0f, -0.1f, 0.0f, -1.0f},
      {0.0f, 0.1f, 0.0f, 1.0f},
      {0.0f, 0.5f, -1.0f, -1.0f},      // the lean overrides b
      {0.6f, -0.5f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    BalanceRig rig;
    HandplantTrick* t = handplant_trick(rig.rider.get());
    t->hp_hold = k.hold;
    rig.ch(8).value = k.b;
    int done = 0;
    ASSERT_EQ(rig.step(kHeld | stick(k.stick), &done), ZARN_OK);
    ASSERT_EQ(done, 0);
    EXPECT_EQ(rig.ch(8).target, k.target) << k.hold << " " << k.b << " " << k.stick;
    // The lean channel follows the stick and moves at 5 a second, about 0.0833 a step.
    EXPECT_NEAR(rig.ch(7).target, k.stick, 0.02f);
    EXPECT_FLOAT_EQ(rig.ch(7).step, 5.0f / 60.0f);
  }
}

// A flipped stance and side 1 each mirror the stick, so together they cancel out. hp_lean_input
// moves 3 a second in the mirrored direction, which is 0.05 after one 60 Hz step.
TEST(HandplantBalance, TheStickIsMirroredByStanceAndSide) {
  for (int stance = 0; stance < 2; ++stance) {
    for (int side = 0; side < 2; ++side) {
      BalanceRig rig;
      rig.body->stance_flipped = (uint8_t)stance;
      handplant_trick(rig.rider.get())->hp_side = side;
      int done = 0;
      ASSERT_EQ(rig.step(kHeld | stick(1.0f), &done), ZARN_OK);
      EXPECT_EQ(rig.ch(7).target, (stance ^ side) ? -1.0f : 1.0f) << stance << side;
      EXPECT_FLOAT_EQ(handplant_trick(rig.rider.get())->hp_lean_input, ((stance ^ side) ? -3.0f : 3.0f) / 60.0f);
    }
  }
}

// The two gains rise linearly with the hold time, from 1 and 1.5 to 4 and 5.5 at 5.000217 s, and
// then stay. The balance mixes them, a at the centre and c at full tilt: half way through the ramp
// with b = 0.5 the speed is 0.5 * 2.5 + 0.5 * 3.5 = 3, so the channel step is 0.05. The table
// subtracts one step from its times because the step adds it back before reading the ramp.
TEST(HandplantBalance, GainsRampOverTheHoldAndStay) {
  struct Case {
    float hold;  // before the step's 1/60
    float a, c;
  };
  const float d = 1.0f / 60.0f;
  for (const Case& k : {Case{-d, 1.0f, 1.5f}, Case{2.5001085f - d, 2.5f, 3.5f}, Case{5.000217f - d, 4.0f, 5.5f},
                        Case{9.0f, 4.0f, 5.5f}}) {
    for (float b : {0.0f, 0.5f}) {
      BalanceRig rig;
      handplant_trick(rig.rider.get())->hp_hold = k.hold;
      rig.ch(8).value = b;
      int done = 0;
      ASSERT_EQ(rig.step(kHeld, &done), ZARN_OK);
      const float speed = (1.0f - b) * k.a + k.c * b;
      EXPECT_NEAR(rig.ch(8).step, speed * d, 2e-6f) << k.hold << " b " << b;
    }
  }
}

TEST(HandplantBalance, NinetyHertzCountsItsOwnStep) {
  BalanceRig rig;
  physics_rate_init(&rig.rate, PHYSICS_RATE_90);
  int done = 0;
  ASSERT_EQ(rig.step(kHeld, &done), ZARN_OK);
  EXPECT_FLOAT_EQ(handplant_trick(rig.rider.get())->hp_hold, 1.0f / 90.0f);
  // The ramp has advanced by 1/90 s, so k is about 0.00222 and the speed about 1.00667. It is
  // still divided by 60, which gives 0.016778; dividing by 90 here would slow the drift.
  const float k = (1.0f / 90.0f) / 5.000217f;
  EXPECT_NEAR(rig.ch(8).step, (1.0f + 3.0f * k) / 60.0f, 1e-7f) << "the channel steps per 60 Hz frame";
  PhysicsStepRate bad = rig.rate;
  // A step length that does not fit the 90 Hz rate is refused instead of being used.
  bad.step_seconds = 0.02f;
  EXPECT_EQ(handplant_balance_step(&rig.c, handplant_tuning(), kHeld, &done, &bad), ZARN_EINVAL);
  EXPECT_EQ(handplant_balance_step(nullptr, handplant_tuning(), kHeld, &done, &rig.rate), ZARN_EINVAL);
}

struct ControlRig : HandplantRig {
  ControlRig() { set_mode(RIDER_MODE_HANDPLANT, RIDER_SUB_HANDPLANT); }
  // Passes the input word by address; it lives in this call's parameter, so it is valid just until
  // run returns.
  int run(uint64_t w) { return handplant_control(&c, &cctx, &w); }
};

// Nothing changes until the plant clip has wrapped. Then the button leads to the hold with trick1,
// while a released button or a fast approach leads to phase 3 with trick2; hp_fast wins even when
// the button is held.
TEST(HandplantControl, ThePlantEndsIntoTheHoldOrTheQuickHandplant) {
  struct Case {
    uint8_t wrapped, fast;
    uint32_t input;
    int32_t phase;
    const char* trick;
    int32_t anim;
  };
  for (const Case& k : {Case{0, 0, kHeld, 1, nullptr, -1}, Case{1, 0, kHeld, 2, "trick1", 45},
                        Case{1, 1, kHeld, 3, "trick2", 46}, Case{1, 0, 0, 3, "trick2", 46}}) {
    ControlRig rig;
    rig.rider->motion.handplant_phase = 1;
    handplant_trick(rig.rider.get())->hp_fast = k.fast;
    // Nonzero on purpose: leaving the plant must restart the field at 0, because the hold then
    // uses it as its clock.
    handplant_trick(rig.rider.get())->hp_hold = 0.4f;
    rig.layer.wrapped = k.wrapped;
    ASSERT_EQ(rig.run(k.input), ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.rider->motion.handplant_phase, k.phase);
    if (k.trick) {
      EXPECT_EQ(rig.d.count(k.trick), 1) << rig.d.log;
      // Calling back on an empty vector is undefined, so the test stops here if nothing was
      // played.
      ASSERT_FALSE(rig.d.played.empty());
      EXPECT_EQ(rig.d.played.back(), k.anim);
      EXPECT_EQ(handplant_trick(rig.rider.get())->hp_hold, 0.0f);
    } else {
      EXPECT_TRUE(rig.d.played.empty());
    }
  }
}

TEST(HandplantControl, TheExitAnimationFitsTheRemainingFlight) {
  struct Case {
    float duration, time, remaining;
    float speed;  // -1: untouched
  };
  for (const Case& k : {Case{1.0f, 0.0f, 1.0f, 1.0f}, Case{1.0f, 0.2f, 0.2f, 2.0f}, Case{1.0f, 0.0f, 4.0f, 0.5f},
                        Case{1.5f, 0.5f, 1.0f, 1.0f}, Case{1.0f, 0.0f, 0.0f, -1.0f}}) {
    ControlRig rig;
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_HANDPLANT);
    rig.rider->motion.handplant_phase = 4;
    rig.layer.duration = k.duration;
    rig.layer.time = k.time;
    rig.motion->state = AIRBORNE_LANDING_PREDICTED;
    rig.motion->predicted_time = 2.0f;
    // The remaining flight is predicted_time minus time, so this gives the wanted difference; for
    // 4 s left the time is -2.
    rig.motion->time = 2.0f - k.remaining;
    ASSERT_EQ(rig.run(0), ZARN_OK) << rig.d.log;
    if (k.speed < 0) {
      EXPECT_TRUE(rig.layer_speeds.empty());
    } else {
      ASSERT_EQ(rig.layer_speeds.size(), 1u);
      EXPECT_FLOAT_EQ(rig.layer_speeds[0], k.speed) << k.remaining;
    }
    EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_HANDPLANT) << "the clip has not ended";
  }
}

TEST(HandplantControl, ExitsLeaveForTheAirAndLand) {
  ControlRig rig;
  rig.rider->motion.handplant_phase = 6;
  HandplantState* s = handplant_state(rig.rider.get());
  // The phase 6 launch runs along the tangent, so without one the expected 833.33 cm/s along x
  // could not appear.
  s->hp_tangent[0] = 1.0f;
  ASSERT_EQ(rig.run(0), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_AIR);
  EXPECT_EQ(rig.d.count("exittrick"), 1);
  EXPECT_NEAR(rig.body->velocity[0], 30 * 27.777779f, 0.01f) << "the launch";
  // The clip wraps in the air: the air exit clip and submode 4.
  rig.layer.wrapped = 1;
  ASSERT_EQ(rig.run(0), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.d.played.back(), HANDPLANT_EXIT_AIR);
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_AIRBORNE);
}

// A refused precondition returns its code but leaves input_error at 0. An error already latched is
// returned unchanged, and a trick that fails during the run is both returned and latched. That
// last row needs the held button and a wrapped clip to reach trick1.
TEST(HandplantControl, GuardsAndLatchedFailures) {
  struct Case {
    const char* name;
    void (*set)(ControlRig*);
    int rc;
    int latched;
  };
  const Case cases[] = {
      {"another submode", [](ControlRig* x) { x->rider->mode.submode = RIDER_SUB_CRUISE; }, ZARN_EINVAL, 0},
      {"not active", [](ControlRig* x) { x->rider->lifecycle.load_state = 3; }, ZARN_EINVAL, 0},
      {"no player", [](ControlRig* x) { x->c.anim_player = nullptr; }, ZARN_ENODATA, 0},
      {"no feedback", [](ControlRig* x) { x->rider->attached.trick_feedback = nullptr; }, ZARN_ENODATA, 0},
      {"sticky error", [](ControlRig* x) { x->rider->open.input_error = 7; }, 7, 7},
      {"a failing trick", [](ControlRig* x) {
         x->rider->motion.handplant_phase = 1;
         x->layer.wrapped = 1;
         x->d.answer["trick1"] = 5;
       }, 5, 5},
  };
  for (const Case& k : cases) {
    ControlRig rig;
    k.set(&rig);
    EXPECT_EQ(rig.run(kHeld), k.rc) << k.name;
    EXPECT_EQ(rig.rider->open.input_error, k.latched) << k.name;
  }
}

// Side 1 uses a clip numbered five below side 0 where the table shows both, 39 against 44 and 42
// against 47. Phases 3 and 5 also turn the pose by half a turn, recorded as one entry in
// pose_angles.
TEST(HandplantControl, PhaseAnimationTable) {
  struct Case {
    int32_t phase, side, anim;
    int half;
  };
  for (const Case& k : {Case{1, 0, 44, 0}, Case{1, 1, 39, 0}, Case{3, 0, 46, 1}, Case{5, 1, 43, 1},
                        Case{6, 0, 47, 0}, Case{6, 1, 42, 0}}) {
    ControlRig rig;
    ASSERT_EQ(handplant_anim_phase_play(&rig.c, &rig.cctx, k.phase, k.side), ZARN_OK);
    EXPECT_EQ(rig.d.played.back(), k.anim);
    EXPECT_EQ((int)rig.d.pose_angles.size(), k.half);
    // The half turn about z points the forward axis backward.
    EXPECT_NEAR(rig.body->world_matrix[5], k.half ? -1.0f : 1.0f, 1e-5f) << k.phase;
  }
  ControlRig rig;
  EXPECT_EQ(handplant_anim_phase_play(&rig.c, &rig.cctx, 7, 0), ZARN_EINVAL);
  EXPECT_EQ(handplant_anim_phase_play(&rig.c, &rig.cctx, 1, 2), ZARN_EINVAL);
  rig.c.anim_player = nullptr;
  EXPECT_EQ(handplant_anim_phase_play(&rig.c, &rig.cctx, 1, 0), ZARN_ENODATA);
}

// On entry hp_hold carries the swing length, not a hold time. The 1.25 s clip must fit into 0.5 s,
// so it plays at 2.5 and ends together with the swing.
TEST(HandplantControl, TheSubmodeEntryFitsThePlantToTheSwing) {
  ControlRig rig;
  HandplantTrick* t = handplant_trick(rig.rider.get());
  t->hp_hold = 0.5f;
  t->hp_side = 1;
  t->hp_lean_input = 0.3f;
  rig.anim_duration = 1.25f;
  ASSERT_EQ(handplant_submode_enter(&rig.c, &rig.cctx), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->motion.handplant_phase, 1);
  ASSERT_EQ(rig.speeds.size(), 2u);
  EXPECT_FLOAT_EQ(rig.speeds[0], 2.5f);
  EXPECT_EQ(rig.speeds[1], 1.0f);
  EXPECT_EQ(rig.d.played.back(), 39);
  EXPECT_EQ(rig.d.count("layerclear"), 2);
  EXPECT_EQ(rig.d.count("cue"), 1);
  EXPECT_EQ(t->hp_lean_input, 0.0f);
  EXPECT_EQ(rig.body->control_block[0].step, 0.05f);
  // Sides other than 0 and 1 have no clip, so the entry is refused.
  t->hp_side = 2;
  EXPECT_EQ(handplant_submode_enter(&rig.c, &rig.cctx), ZARN_EINVAL);
}

}  // namespace
