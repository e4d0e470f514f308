#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "game/rider/control/rider_dispatch.h"
#include "tests/game/rider/control/crash_rig.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr uint64_t kTweak = 1ull << 14;
constexpr uint64_t kLateSpin = 1ull << 15;

// A word of the jump layout: trick index (-1 none), the spin axis and the adjust stick.
uint64_t word(int trick, int spin = 0, int adjust_lr = 0, uint64_t flags = 0) {
  // Fields are cut to their width in two's complement: trick -1 becomes 0xFF in bits 16 to 23, and
  // a spin of -31 becomes 33 in bits 24 to 29. The adjust stick sits in the upper half, at bits 44
  // to 49 of the whole word.
  uint64_t w0 = ((uint64_t)((uint32_t)trick & 0xFFu) << 16) | ((uint64_t)((uint32_t)spin & 63u) << 24) | flags;
  uint64_t w1 = (uint64_t)((uint32_t)adjust_lr & 63u) << 12;
  return w0 | (w1 << 32);
}

struct AirDouble {
  ControlDouble* control = nullptr;
  uint32_t flags = 0;
  int32_t pick = 438;
  std::vector<std::string> log;
  float goal_code = -1.0f;
};
AirDouble* ad(void* c) { return (AirDouble*)c; }

// The constructor swaps in a table that is a member of the rig and points at its double, so the
// destructor has to put the previous table back before those members go. Rigs that overlap must
// therefore end in reverse order of creation, as locals in one scope do.
struct AirRig : CrashRig {
  AirDouble air;
  RiderAirOps aops;
  const RiderAirOps* abefore;
  AirRig() {
    air.control = &d;
    state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
    aops = *rider_air_ops_unbuilt();
    aops.context = &air;
    aops.clip_get = [](void* x, RiderControl*, RiderAirClip* out) {
      out->flags = ad(x)->flags;
      out->motion = 0;
      out->length = 1.0f;
      return 0;
    };
    aops.clip_rate_set = [](void* x, RiderControl*, uint32_t layer, float rate) {
      ad(x)->log.push_back("rate " + std::to_string(layer) + " " + std::to_string(rate).substr(0, 4));
      return 0;
    };
    aops.play_at = [](void* x, RiderControl*, const RiderControlContext*, int32_t id, int start) {
      ad(x)->log.push_back("play " + std::to_string(id) + (start ? " start" : ""));
      // The clip just asked for becomes the current one on layer 2, so the next step finds its own
      // clip playing.
      ad(x)->control->layer_clip[2] = id;
      return 0;
    };
    aops.next_speed_set = [](void*, RiderControl*, float) { return 0; };
    aops.clip_length = [](void*, RiderControl*, const RiderControlContext*, int32_t, float* out) {
      *out = 1.0f;
      return 0;
    };
    aops.trick_clip_get = [](void* x, RiderControl*, int32_t, int32_t, int, int32_t mode, int32_t* out) {
      ad(x)->log.push_back("pick " + std::to_string(mode));
      *out = ad(x)->pick;
      return 0;
    };
    aops.stat2_value = [](void*, RiderControl*, const RiderControlContext*, float* out) {
      *out = 0.0f;
      return 0;
    };
    aops.handplant_try = [](void*, RiderControl*, const RiderControlContext*, int* done) {
      *done = 0;
      return 0;
    };
    aops.spin_input_setup = [](void* x, RiderControl*, float, const float*, float, float) {
      ad(x)->log.push_back("spin setup");
      return 0;
    };
    aops.feedback_record = [](void* x, RiderControl*, int32_t code, float* out) {
      ad(x)->log.push_back("record " + std::to_string(code));
      *out = 0.0f;
      return 0;
    };
    aops.feedback_spin = [](void*, RiderControl*, float, float, float* a, float* b) {
      *a = *b = 0.0f;
      return 0;
    };
    aops.trick_cue = [](void* x, RiderControl*) {
      ad(x)->log.push_back("cue");
      return 0;
    };
    abefore = rider_air_ops_install(&aops);
    // Goal and landing points are asked through the base rig's table, not the air table, so these
    // calls appear in d.calls and not in air.log.
    ops.trick_goal_value = [](void* x, RiderControl*, float a, float* out) {
      dbl(x)->calls.push_back("goal " + std::to_string((int)a));
      *out = 0.0f;
      return 0;
    };
    ops.trick_land = [](void*, RiderControl*, float, float* out) {
      *out = 0.0f;
      return 0;
    };
  }
  ~AirRig() { rider_air_ops_install(abefore); }
  int step(uint64_t w) { return rider_air_trick_control(&c, &ctx, &w); }
  bool logged(const std::string& s) const { return std::count(air.log.begin(), air.log.end(), s) > 0; }
};

TEST(AirTrickHelpers, SectorsLandingsAndRates) {
  EXPECT_EQ(air_sector(3.0f), 0);
  EXPECT_EQ(air_sector(0.0f), 7);
  EXPECT_EQ(air_sector(-2.0f), 4);
  EXPECT_EQ(air_sector(2.0f), 1);
  EXPECT_EQ(air_sector(-0.5f), 6);
  // NaN lands in sector 7, the same as 0, so a bad angle still yields a usable index.
  EXPECT_EQ(air_sector(NAN), 7);
  EXPECT_EQ(air_landing_anim(277), 287);
  EXPECT_EQ(air_landing_anim(269), 306);
  EXPECT_EQ(air_landing_anim(296), 313);
  // 268 and 297 lie just outside 269 and 296, which have landing clips of their own, and fall back
  // to 287.
  EXPECT_EQ(air_landing_anim(268), 287);
  EXPECT_EQ(air_landing_anim(297), 287);
  const RiderAirTuning* t = rider_air_tuning();
  // With the stick toward the target: the jump rate, doubled (almost) by the boost timer.
  EXPECT_FLOAT_EQ(air_rate(t, 1.0f, 0.0f, kPi, 0.0f, 5.0f, 1.0f, 1.0f, 0.0f), 5.0f);
  // The timer multiplies the jump rate by 1.99975, so 5 becomes 9.99875.
  EXPECT_FLOAT_EQ(air_rate(t, 1.0f, 0.0f, kPi, 0.0f, 5.0f, 1.0f, 1.0f, 0.5f), 9.99875f);
  // Against the target: the against-stick rate, never above the jump rate.
  EXPECT_FLOAT_EQ(air_rate(t, -1.0f, 0.0f, kPi, 0.0f, 5.0f, 1.0f, 1.0f, 0.0f), 2.00013f);
  // The against-stick rate would be 2.00013, but the jump rate is just 1.5 and bounds it.
  EXPECT_FLOAT_EQ(air_rate(t, -1.0f, 0.0f, kPi, 0.0f, 1.5f, 1.0f, 1.0f, 0.0f), 1.5f);
  // The turn done already equals the target, so no rate is left even with the stick fully over.
  EXPECT_EQ(air_rate(t, 1.0f, 0.0f, kPi, kPi, 5.0f, 1.0f, 1.0f, 0.0f), 0.0f);
  EXPECT_EQ(AIR_TRICK_TABLE[4].variant_count, 11u);
  EXPECT_EQ(AIR_TRICK_TABLE[9].variants[10].code, 80);
  EXPECT_EQ(AIR_TRICK_TABLE[14].grab, 79);
}

TEST(AirTrickHelpers, TheAxisStepNeverPassesTheTarget) {
  float step = 1.0f, done = 3.0f, total = 0.0f;
  // The axis is 0.1 short of its target when the step starts. The exact comparison shows that it
  // is set onto 3.1 and not merely brought near it.
  air_axis_step(1.0f, 1.7453293f, 1.7453293f, 3.0f, 100.0f, 0.0f, &step, &done, 3.1f, &total, 1.0f / 60.0f);
  EXPECT_EQ(done, 3.1f);
  // The flip cap bounds a positive goal.
  float s2 = 0.0f, d2 = 0.0f, t2 = 0.0f;
  // 20 seconds of steps is ample time to reach a steady rate, and that rate is the cap of 0.785,
  // not the 1.7 that was passed in.
  for (int i = 0; i < 200; ++i) air_axis_step(1.0f, 1.7f, 1.7f, 3.0f, 0.0f, 0.785f, &s2, &d2, 0.0f, &t2, 0.1f);
  EXPECT_FLOAT_EQ(s2, 0.785f);
}

TEST(AirTrick, AHeldTrickGrabsHoldsAndReleasesWithPoints) {
  AirRig r;
  ASSERT_EQ(r.step(word(0)), 0);
  EXPECT_EQ(r.c.air_trick_current, 0);
  EXPECT_TRUE(r.logged("play 75"));
  EXPECT_EQ(r.c.air_trick_state, 0);
  // The grab and hold points are reached: points, the hold clip, held.
  r.air.flags = 3;
  ASSERT_EQ(r.step(word(0)), 0);
  EXPECT_EQ(r.c.air_trick_state, 2);
  EXPECT_TRUE(r.logged("play 87"));
  // The whole list is compared, so the points must have been asked for exactly once.
  EXPECT_EQ(r.d.calls, std::vector<std::string>{"goal 4"});
  // Letting go records the trick and releases.
  r.air.flags = 0;
  ASSERT_EQ(r.step(word(-1)), 0);
  EXPECT_TRUE(r.logged("record 4"));
  EXPECT_EQ(r.c.air_trick_state, 5);
  // Release ends when the layer reports kind 2. Until then the trick stays in state 5 and remains
  // the current one.
  r.d.layer_kind = 2;
  ASSERT_EQ(r.step(word(-1)), 0);
  EXPECT_EQ(r.c.air_trick_state, 0);
  EXPECT_EQ(r.c.air_trick_current, -1);
}

TEST(AirTrick, ABoostedTweakFallsBackToTheRowsTweak) {
  // 438 counts as no pick, so the row's own tweak clip, 96, is played; a real pick such as 119 is
  // played as given.
  for (int32_t pick : {438, 119}) {
    AirRig r;
    // The trick is placed straight into its hold, state 2, which spares the steps of the grab.
    r.c.air_trick_current = 0;
    r.c.air_trick_state = 2;
    r.c.boost_full_timer = 1.0f;
    r.c.full_event_enable = 1;
    r.air.pick = pick;
    ASSERT_EQ(r.step(word(0, 0, 0, kTweak)), 0);
    EXPECT_EQ(r.c.air_trick_state, 3);
    EXPECT_TRUE(r.logged("play " + std::to_string(pick == 438 ? 96 : pick))) << pick;
    EXPECT_TRUE(r.logged("cue"));
  }
  // Without the boost no pick is asked.
  AirRig q;
  q.c.air_trick_current = 0;
  q.c.air_trick_state = 2;
  ASSERT_EQ(q.step(word(0, 0, 0, kTweak)), 0);
  EXPECT_TRUE(q.logged("play 96"));
  EXPECT_FALSE(q.logged("pick 0"));
}

TEST(AirTrick, LateSpinMovesTheSpinToTheAdjustStick) {
  AirRig r;
  ASSERT_EQ(r.step(word(-1, 0, 31, kLateSpin)), 0);
  EXPECT_EQ(r.c.spin_lock, 2);
  // The adjust stick started a spin.
  EXPECT_TRUE(r.logged("spin setup"));
  EXPECT_EQ(r.c.spin_phase, 0);
  // The stick stays over while the late-spin bit is let go, so the lock's change from 2 to 1 is
  // due to the bit.
  ASSERT_EQ(r.step(word(-1, 0, 31)), 0);
  EXPECT_EQ(r.c.spin_lock, 1);
}

TEST(AirTrick, AHeldSpinTurnsAZeroTargetIntoAHalfTurn) {
  for (int dir : {1, -1}) {
    AirRig r;
    r.c.spin_phase = 1;
    int steps = 0;
    // The limit of 20 ends the loop if no target is ever set, and the count check then reports it.
    while (r.c.jump.spin_target == 0.0f && steps < 20) {
      ASSERT_EQ(r.step(word(-1, 31 * dir)), 0);
      ++steps;
    }
    // 12 steps are exactly 0.2 s, which is not yet more than the limit; the 13th makes 0.217 s.
    EXPECT_EQ(steps, 13);  // more than 0.2 s at 60 Hz
    EXPECT_FLOAT_EQ(r.c.jump.spin_target, dir * kPi);
    EXPECT_EQ(r.c.spin_started, 1);
  }
}

TEST(AirTrick, BadInputAndLatches) {
  AirRig r;
  uint64_t w = word(-1);
  EXPECT_EQ(rider_air_trick_control(&r.c, nullptr, &w), ZARN_EINVAL);
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  // The wrong sub state is refused without being stored, as the next step gets far enough to
  // reject the trick row.
  EXPECT_EQ(r.step(w), ZARN_EBUSY);
  r.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  // No trick row 20: 34, latched.
  EXPECT_EQ(r.step(word(20)), ZARN_ERANGE);
  EXPECT_EQ(r.c.control_error, ZARN_ERANGE);
  // The word is valid this time, so the answer is the stored error.
  EXPECT_EQ(r.step(word(-1)), ZARN_ERANGE);
  // A negative selection cannot pick a variant.
  AirRig q;
  q.rider->select.selection = -1;
  q.c.air_trick_current = 0;
  q.c.air_trick_state = 2;
  q.c.boost_full_timer = 1.0f;
  q.c.full_event_enable = 1;
  EXPECT_EQ(q.step(word(0, 0, 0, kTweak)), ZARN_ERANGE);
}

}  // namespace
