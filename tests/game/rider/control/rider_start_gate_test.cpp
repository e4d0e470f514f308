/*
 * Drives rider_start_gate_control one step at a time and checks how stick movement before the
 * start turns into launch speed. The rig holds a rider in the gate with the race not yet running;
 * a test either runs waiting steps or writes the gate words directly to skip the build-up, and
 * race() then lets the next step open the gate. The HIGH word has two uses: it is the top mark of
 * the pump while waiting and the launch speed once gate_state is 1, so the tests read it after the
 * opening step.
 */
#include <gtest/gtest.h>

#include "game/rider/control/rider_dispatch.h"
#include "tests/game/rider/control/crash_rig.h"

namespace {

// The GateAnticipate axis at bits 12..17 of word 0.
uint64_t stick(int v) { return (uint64_t)((uint32_t)v & 63u) << 12; }

struct GateRig : CrashRig {
  GateRig() {
    state(RIDER_MODE_POSED, RIDER_SUB_START_GATE);
    ops.size_scale_get = [](void*, RiderControl*, const RiderControlContext*, float* out) {
      *out = 1.0f;
      return 0;
    };
    // In phase 1 the gate stays shut, so a test can run as many waiting steps as it needs before
    // it calls race().
    session->phase = 1;
  }
  int step(uint64_t word = 0) { return rider_start_gate_control(&c, &word, &ctx, tuning.get()); }
  float w(uint32_t i) const { return rider_gate_word(body.get(), i); }
  void race(uint32_t clock) {
    session->phase = 5;
    session->race_clock = clock;
  }
};

TEST(RiderStartGate, NeutralSettlesHalfwayAndLaunchesAtTheBaseSpeed) {
  GateRig r;
  // 120 steps are 2 s at 60 Hz, enough for a neutral stick to settle at 0.31, half of the 0.62
  // that a full forward stick reaches.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(r.step(), 0);
  EXPECT_FLOAT_EQ(r.w(RIDER_GATE_PROGRESS), 0.31f);
  EXPECT_EQ(r.body->gate_state, 0);
  EXPECT_FLOAT_EQ(r.c.pose_height[0], -15.0f);
  EXPECT_FLOAT_EQ(r.c.pose_height[1], -15.0f);
  // Start second 0 opens on the first race step.
  r.race(0);
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.body->gate_state, 1);
  EXPECT_FLOAT_EQ(r.w(RIDER_GATE_HIGH), 555.5556f);
}

TEST(RiderStartGate, TheGateWaitsForTheStartSecond) {
  GateRig r;
  // The race clock counts sixtieths of a second, so start second 3 opens at 3 * 60 = 180, and 179
  // is one tick short.
  r.c.start_second = 3;
  r.race(179);  // 2.98 s
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.body->gate_state, 0);
  r.race(180);
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.body->gate_state, 1);
}

TEST(RiderStartGate, ASteadyForwardStickGivesNoBoost) {
  GateRig r;
  for (int i = 0; i < 120; ++i) ASSERT_EQ(r.step(stick(31)), 0);
  EXPECT_FLOAT_EQ(r.w(RIDER_GATE_PROGRESS), 0.62f);
  // A stick held still lets the steady time grow past 0.4 s, after which the pump no longer counts
  // and the launch falls back to the base.
  EXPECT_GT(r.w(RIDER_GATE_STEADY), 0.4f);
  r.race(0);
  ASSERT_EQ(r.step(stick(31)), 0);
  EXPECT_FLOAT_EQ(r.w(RIDER_GATE_HIGH), 555.5556f);
}

TEST(RiderStartGate, APumpBoostsOnlyPastTheBase) {
  // The boost is (high - low) * (1 - progress) * 73 * 27.777779, divided by 1 plus the steady
  // time, which is 0 here. With low at -0.1 that is 0.6 * 0.5 = 0.3 of pump, or about 608.3.
  struct Case {
    float low;
    float expect;
  } cases[] = {
      {0.0f, 555.5556f},                         // 0.25 of pump gives 506.9: the base wins
      {-0.1f, 0.6f * 0.5f * 73.0f * 27.777779f},  // 0.3 of pump beats 0.274
  };
  for (const Case& k : cases) {
    GateRig r;
    // One forward step from 0.485 reaches 0.5 and marks it high.
    rider_gate_word_set(r.body.get(), RIDER_GATE_PROGRESS, 0.485f);
    rider_gate_word_set(r.body.get(), RIDER_GATE_LOW, k.low);
    r.race(0);
    ASSERT_EQ(r.step(stick(31)), 0);
    EXPECT_NEAR(r.w(RIDER_GATE_PROGRESS), 0.5f, 1e-6f);
    EXPECT_EQ(r.w(RIDER_GATE_STEADY), 0.0f);
    EXPECT_NEAR(r.w(RIDER_GATE_HIGH), k.expect, 0.05f) << k.low;
  }
}

TEST(RiderStartGate, OnlyARecentPumpCounts) {
  // Marks that would beat the base (1.62 of pump at 0.38 left): a pump held steady for more
  // than 0.4 s gives nothing.
  for (float steady : {0.5f, 0.3f}) {
    GateRig r;
    rider_gate_word_set(r.body.get(), RIDER_GATE_PROGRESS, 0.62f);
    rider_gate_word_set(r.body.get(), RIDER_GATE_HIGH, 0.62f);
    rider_gate_word_set(r.body.get(), RIDER_GATE_LOW, -1.0f);
    rider_gate_word_set(r.body.get(), RIDER_GATE_STEADY, steady);
    r.race(0);
    ASSERT_EQ(r.step(stick(31)), 0);
    const float s = steady + 1.0f / 60.0f;
    // The step adds its 1/60 s before the boost is worked out: 0.3 s becomes 0.317, giving 1248.3
    // / 1.317, about 948. 0.5 s becomes 0.517, past the limit, so the base stands.
    const float boost = 1.62f * 0.38f * 73.0f * 27.777779f / (s + 1.0f);
    EXPECT_NEAR(r.w(RIDER_GATE_HIGH), steady > 0.4f ? 555.5556f : boost, 0.05f) << steady;
  }
}

TEST(RiderStartGate, ReleasedProgressClimbsAHundredthPerStepAt90Hz) {
  GateRig r;
  r.ctx.step_rate = 90;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_START_GATE);
  r.body->gate_state = 1;
  rider_gate_word_set(r.body.get(), RIDER_GATE_PROGRESS, 0.62f);
  // With the gate open the progress climbs without any stick, at 0.2 * 4.5 = 0.9 per second: 0.01
  // per step here, 0.015 at 60 Hz.
  ASSERT_EQ(r.step(), 0);
  EXPECT_NEAR(r.w(RIDER_GATE_PROGRESS), 0.63f, 1e-6f);
  EXPECT_EQ(start_gate_rate(0.2f, 4.5f, 0.011111111f), 0.2f * 4.5f * 0.011111111f);
  EXPECT_EQ(r.d.played, -1);
}

TEST(RiderStartGate, PhaseTwoReleasesOnlyOnAForwardPush) {
  GateRig r;
  r.body->gate_state = 2;
  for (int v : {0, -31, -5}) {
    ASSERT_EQ(r.step(stick(v)), 0);
    EXPECT_EQ(r.body->gate_state, 2);
  }
  EXPECT_EQ(r.d.played, -1);
  ASSERT_EQ(r.step(stick(3)), 0);
  EXPECT_EQ(r.body->gate_state, 3);
  EXPECT_EQ(r.d.played, 2);
}

TEST(RiderStartGate, TheReleaseClipLaunchesPastItsMiddle) {
  GateRig r;
  r.body->gate_state = 3;
  r.d.layer_clip[2] = 2;
  // The middle itself does not launch: at 0.5 the rider stays posed, and the first position beyond
  // it does.
  r.cr.clip = RiderClipState{0.5f, 1.0f, 1.0f, 0};
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_POSED);
  EXPECT_EQ(r.body->velocity[1], 0.0f);
  r.cr.clip.position = 0.6f;
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND);
  // Launched along the forward axis (the ground entry then keeps its share of it).
  EXPECT_GT(r.body->velocity[1], 300.0f);
  EXPECT_EQ(r.body->velocity[0], 0.0f);
  // Once the clip is over the rider leaves the gate.
  r.d.layer_clip[2] = 6;
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.submode(), RIDER_SUB_CRUISE);
  EXPECT_EQ(r.body->gate_state, 0);
}

TEST(RiderStartGate, BadInput) {
  GateRig r;
  uint64_t word = 0;
  EXPECT_EQ(rider_start_gate_control(&r.c, nullptr, &r.ctx, r.tuning.get()), ZARN_EINVAL);
  RiderControlContext no_session = r.ctx;
  no_session.session = nullptr;
  EXPECT_EQ(rider_start_gate_control(&r.c, &word, &no_session, r.tuning.get()), ZARN_EINVAL);
  r.state(RIDER_MODE_POSED, RIDER_SUB_CRUISE);
  EXPECT_EQ(r.step(), ZARN_EINVAL);
  // The gate submode is put back first, since the wrong submode would answer EINVAL before the
  // missing player is noticed.
  r.state(RIDER_MODE_POSED, RIDER_SUB_START_GATE);
  r.c.anim_player = nullptr;
  EXPECT_EQ(r.step(), ZARN_ENODATA);
}

}  // namespace
