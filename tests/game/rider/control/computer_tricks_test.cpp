// The computer rider's air time: the plan roll and spin and flip choice at a jump event,
// the airborne and jump controls, the trick picks, the clip times and the rotation window.
#include "tests/game/rider/control/computer_rig.h"

namespace {

// Starts every test in the jump submode with a valid flight prediction, five seconds of flight
// left and both rotation rates at 6 radians per second.
struct AirRig : ComputerRig {
  AirRig() {
    me.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
    me.flight.state = 1;
    left(5.0f);
    me.c.jump.spin_rate = 6.0f;
    me.c.jump.flip_rate = 6.0f;
  }
  // The code under test works with predicted time minus current time. Fixing the current time at 1
  // makes the difference exactly t.
  void left(float t) {
    me.flight.time = 1.0f;
    me.flight.predicted_time = 1.0f + t;
  }
  // The trick sits in bits 16 to 23 of the control word. No trick is -1, which reads back as 255
  // in a byte.
  uint32_t trick_bits(uint64_t w) const { return (uint32_t)(w >> 16) & 0xFFu; }
};

// The draw is taken modulo 100 and compared with a threshold. The expected results fit min + 0.7 *
// (max - min): 70 for the ramp 0 to 100, and 85 for 50 to 100. A draw of 169 acts as 69 and still
// plans.
TEST(ComputerTrickPlan, AggressionRampDecidesThePlan) {
  struct Case {
    uint32_t draw;
    float lo, hi;
    uint8_t random_mode;
    size_t drawn;
  } cases[] = {
      {69, 0.0f, 100.0f, 0, 1}, {70, 0.0f, 100.0f, 1, 1}, {169, 0.0f, 100.0f, 0, 1},
      {0, 50.0f, 40.0f, 0, 0},  // an empty ramp draws nothing and plans
      {84, 50.0f, 100.0f, 0, 1}, {85, 50.0f, 100.0f, 1, 1},
  };
  for (const Case& k : cases) {
    AirRig r;
    r.me.tuning->ai_plan_chance_min = k.lo;
    // This slot is the upper end of the ramp whose lower end is ai_plan_chance_min.
    r.me.tuning->engine_first[7] = k.hi;
    r.me.d.random = {k.draw};
    ASSERT_EQ(ai_jump_prepare(&r.me.c, &r.me.ctx, 0, 0, 0, 0), 0);
    EXPECT_EQ(r.me.c.ai.random_tricks, k.random_mode) << k.draw << " " << k.lo;
    EXPECT_EQ(r.me.d.random_drawn, k.drawn);
  }
}

// An odd draw gives -1 and an even one +1. If only one rotation is asked for, the other becomes 0;
// if neither is, both keep their old values but rotation_wanted is still cleared.
TEST(ComputerTrickPlan, EventBitsChooseSignsOrKeepThePrevious) {
  struct Case {
    int spin, flip;
    uint32_t a, b;
    float spin_after, flip_after;
    uint8_t wanted;
  } cases[] = {
      {0, 0, 1, 1, 0.5f, -1.0f, 0},  // neither: the previous values stay
      {1, 0, 1, 2, -1.0f, 0.0f, 1},  {1, 1, 2, 3, 1.0f, -1.0f, 1}, {0, 1, 4, 4, 0.0f, 1.0f, 1},
  };
  for (const Case& k : cases) {
    AirRig r;
    // Every field starts at a value other than the expected one where a change is due, so an
    // untouched field would fail the test.
    r.me.c.ai.spin = 0.5f;
    r.me.c.ai.flip = -1.0f;
    r.me.c.ai.rotation_wanted = 1;
    r.me.c.ai.fresh_jump = 1;
    r.me.c.ai.trick = 4;
    // The leading 0 feeds the plan roll; the sign draws follow it. With a flip alone the first
    // sign draw goes to the flip, which is why that case has equal values in a and b.
    r.me.d.random = {0, k.a, k.b};
    ASSERT_EQ(ai_jump_prepare(&r.me.c, &r.me.ctx, k.spin, k.flip, 1, 1), 0);
    EXPECT_EQ(r.me.c.ai.spin, k.spin_after) << k.spin << k.flip;
    EXPECT_EQ(r.me.c.ai.flip, k.flip_after) << k.spin << k.flip;
    EXPECT_EQ(r.me.c.ai.rotation_wanted, k.wanted);
    EXPECT_EQ(r.me.c.ai.trick, -1);
    EXPECT_EQ(r.me.c.ai.fresh_jump, 0);
    EXPECT_EQ(r.me.c.ai.lean, 1);
    EXPECT_EQ(r.ai->jump_hold, 1);
  }
  AirRig r;
  // A missing random source has to be reported, not replaced by a fixed choice.
  r.me.ctx.random = nullptr;
  EXPECT_EQ(ai_jump_prepare(&r.me.c, &r.me.ctx, 1, 0, 0, 0), ZARN_ENODATA);
}

// The flight left decides how much is started: 0.4 s only steers, 1 s does nothing, 2 s draws a
// spin, and 4 s draws a spin and a flip. The draws 1 and 2 give the signs -1 and +1. The
// fresh_jump mark is left for the jump control to consume.
TEST(ComputerAirborne, ChoicesFromTheFlightLeft) {
  struct Case {
    float left;
    float spin, flip;
    uint8_t wanted;
    size_t drawn;
    int steers;
  } cases[] = {
      {0.4f, 0.0f, 0.0f, 0, 0, 1}, {1.0f, 0.0f, 0.0f, 0, 0, 0}, {2.0f, -1.0f, 0.0f, 1, 1, 0},
      {4.0f, -1.0f, 1.0f, 1, 2, 0},
  };
  for (const Case& k : cases) {
    AirRig r;
    r.me.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    r.left(k.left);
    r.me.rider->path.path_ahead.v[0] = 400.0f;
    r.me.d.random = {1, 2};
    uint64_t w = 0;
    ASSERT_EQ(ai_airborne_control(&r.me.c, &r.me.ctx, &w), 0);
    EXPECT_EQ(r.me.c.ai.spin, k.spin) << k.left;
    EXPECT_EQ(r.me.c.ai.flip, k.flip) << k.left;
    EXPECT_EQ(r.me.c.ai.rotation_wanted, k.wanted);
    EXPECT_EQ(r.me.c.ai.fresh_jump, 1);
    EXPECT_EQ(r.me.d.random_drawn, k.drawn);
    EXPECT_EQ(r.trick_bits(w), 255u);
    // Steering away from the line just before landing: the line lies to +x.
    EXPECT_EQ(ComputerRig::axis(w, RIDER_SUB_AIRBORNE, ACTION_CRUISE_TURN), k.steers ? 34u : 0u) << k.left;
  }
}

// The sub-step takes spin and flip from the session block, but only under the mark that belongs to
// the flight length. At 2 s mark 1 is enough; at 4 s mark 2 is needed too, and without it the
// rider's earlier values stay. At 0.8 s both are cleared whatever the marks say.
TEST(ComputerAirborne, SubstepTakesTheDecisionsChoicesWithoutDrawing) {
  struct Case {
    float left;
    uint32_t marks;
    float spin, flip;
    uint8_t random_mode;
  } cases[] = {
      {0.8f, 3, 0.0f, 0.0f, 1}, {2.0f, 1, -1.0f, 0.0f, 1}, {4.0f, 3, -1.0f, 1.0f, 0}, {4.0f, 1, 0.25f, 0.25f, 1},
  };
  for (const Case& k : cases) {
    AirRig r;
    r.me.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    r.left(k.left);
    // 0.25 is neither zero nor a value from the block, so a choice that was left alone can be told
    // from one that was cleared or copied.
    r.me.c.ai.spin = r.me.c.ai.flip = 0.25f;
    r.me.c.ai.random_tricks = 1;
    AiSessionBlock b = {};
    b.airborne_marks = k.marks;
    b.spin = -1.0f;
    b.flip = 1.0f;
    uint64_t w = 0;
    ASSERT_EQ(ai_airborne_substep(&r.me.c, &r.me.ctx, &w, &b), 0);
    EXPECT_EQ(r.me.c.ai.spin, k.spin) << k.left << " " << k.marks;
    EXPECT_EQ(r.me.c.ai.flip, k.flip) << k.left << " " << k.marks;
    EXPECT_EQ(r.me.c.ai.random_tricks, k.random_mode);
    EXPECT_EQ(r.me.d.random_drawn, 0u);
  }
}

// With 20 s of flight left, thirty calls only count; the next one asks for the path reset and sets
// the counter back to 0. Losing the flight prediction also clears the count, here from 12.
TEST(ComputerJumpControl, LongFlightCountsThenAsksForAReset) {
  AirRig r;
  r.left(20.0f);
  r.me.c.ai.random_tricks = 1;
  r.me.c.ai.flip = 1.0f;  // nothing is picked
  for (int i = 0; i < 30; ++i) {
    uint64_t w = 0;
    ASSERT_EQ(ai_jump_control(&r.me.c, &r.me.ctx, &w), 0);
    EXPECT_EQ(w & AI_RESET_PATH, 0u);
  }
  EXPECT_EQ(r.me.c.ai.air_count, 30);
  uint64_t w = 0;
  ASSERT_EQ(ai_jump_substep(&r.me.c, &r.me.ctx, &w), 0);  // the sub-step does not count
  EXPECT_EQ(r.me.c.ai.air_count, 30);
  ASSERT_EQ(ai_jump_control(&r.me.c, &r.me.ctx, &w), 0);
  EXPECT_NE(w & AI_RESET_PATH, 0u);
  EXPECT_EQ(r.me.c.ai.air_count, 0);
  r.me.c.ai.air_count = 12;
  r.me.flight.state = 2;  // no prediction
  ASSERT_EQ(ai_jump_control(&r.me.c, &r.me.ctx, &w), 0);
  EXPECT_EQ(r.me.c.ai.air_count, 0);
}

// Fifteen tricks are available, so the draw 37 picks 37 % 15 = 7. A flip in either direction
// blocks the pick, and a trick already held stays without a new tweak choice.
TEST(ComputerJumpControl, RandomModeNeverPicksWithAFlip) {
  struct Case {
    float flip;
    int32_t trick_before;
    int32_t trick;
    uint8_t tweak;
  } cases[] = {{1.0f, -1, -1, 0}, {-1.0f, -1, -1, 0}, {0.0f, -1, 37 % 15, 1}, {0.0f, 3, 3, 0}};
  for (const Case& k : cases) {
    AirRig r;
    r.me.c.ai.random_tricks = 1;
    r.me.c.ai.flip = k.flip;
    r.me.c.ai.trick = k.trick_before;
    r.me.d.random = {37, 5};
    uint64_t w = 0;
    ASSERT_EQ(ai_jump_control(&r.me.c, &r.me.ctx, &w), 0);
    EXPECT_EQ(r.me.c.ai.trick, k.trick) << k.flip;
    EXPECT_EQ(r.me.c.ai.tweak, k.tweak);
    // Masking turns the trick number into the byte of the word, so -1 is compared as 255.
    EXPECT_EQ(r.trick_bits(w), (uint32_t)k.trick & 0xFFu);
    EXPECT_EQ(ComputerRig::flag(w, RIDER_SUB_JUMP, ACTION_TWEAK), k.tweak);
  }
  // The sub-step never picks in random mode and draws nothing.
  AirRig r;
  r.me.c.ai.random_tricks = 1;
  uint64_t w = 0;
  ASSERT_EQ(ai_jump_substep(&r.me.c, &r.me.ctx, &w), 0);
  EXPECT_EQ(r.me.c.ai.trick, -1);
  EXPECT_EQ(r.me.d.random_drawn, 0u);
  EXPECT_EQ(r.trick_bits(w), 255u);
}

// First the fresh mark is consumed and the window set to the whole flight left, without a draw.
// Then the release rules are tried one by one on a trick already held.
TEST(ComputerJumpControl, FreshJumpSetsTheWindowAndReleaseRules) {
  AirRig r;
  r.me.c.ai.fresh_jump = 1;
  r.left(4.0f);
  uint64_t w = 0;
  ASSERT_EQ(ai_jump_control(&r.me.c, &r.me.ctx, &w), 0);
  EXPECT_EQ(r.me.c.ai.fresh_jump, 0);
  EXPECT_EQ(r.ai->trick_window, 4.0f);
  EXPECT_EQ(r.me.d.random_drawn, 0u);
  // All times are flight left, so they count down and a trick starts at the larger number. In the
  // third case the trick has been held for 3.5 - 1.0 = 2.5 s, which is over the limit; the fourth
  // differs only in being a natural trick.
  struct Case {
    float left, end, start;
    uint8_t lean, natural;
    int32_t trick;
  } cases[] = {
      {3.0f, 2.0f, 3.5f, 0, 0, 5},   // held
      {2.3f, 2.0f, 3.5f, 0, 0, -1},  // end + 0.3 reached
      {1.0f, 0.0f, 3.5f, 0, 0, -1},  // held longer than 2 s
      {1.0f, 0.0f, 3.5f, 0, 1, 5},   // a natural trick may be held
      {0.9f, 0.0f, 1.0f, 1, 0, -1},  // a lean jump lets go before landing
  };
  for (const Case& k : cases) {
    AirRig q;
    q.ai->trick_window = 10.0f;
    q.me.c.ai.trick = 5;
    q.me.c.ai.trick_end = k.end;
    q.me.c.ai.trick_start = k.start;
    q.me.c.ai.lean = k.lean;
    q.me.c.ai.natural_trick = k.natural;
    q.left(k.left);
    w = 0;
    ASSERT_EQ(ai_jump_control(&q.me.c, &q.me.ctx, &w), 0);
    EXPECT_EQ(q.me.c.ai.trick, k.trick) << k.left << " " << k.end;
    // A lean jump also turns the axis fully to one side: 33 is -31 as a six-bit signed number.
    EXPECT_EQ(ComputerRig::axis(w, RIDER_SUB_JUMP, ACTION_AIR_ADJ_ROT_LR), k.lean ? 33u : 0u);
  }
}

// A flight of 0.7 s is refused before anything is drawn. The output starts at 9 in some blocks to
// show that -1 is really written and not just left over.
TEST(ComputerTrickChoose, ShortFlightsAndNoPrediction) {
  {
    AirRig r;
    int32_t i = 9;
    ASSERT_EQ(ai_trick_choose(&r.me.c, &r.me.ctx, 0.7f, &i), 0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(r.me.d.random_drawn, 0u);
  }
  {  // t = 100: the natural and tweak picks are skipped; the random pick fits a long clip.
    AirRig r;
    r.me.c.ai.trick_flags = 1;
    // Clips run at 30 frames per second, so these are 2 s and about 103.3 s. The expected window
    // equals 103.33 - 100, and the expected trick end 100 - 2 = 98.
    r.d.frames[1] = 60;
    r.d.frames[2] = 3100;  // 103.3 s
    r.me.d.random = {0, 22};
    int32_t i = -1;
    ASSERT_EQ(ai_trick_choose(&r.me.c, &r.me.ctx, 100.0f, &i), 0);
    EXPECT_EQ(i, 22 % 15);
    EXPECT_EQ(r.me.d.random_drawn, 2u);
    // The first index of trick_uses tells the kinds of pick apart: row 0 counts random picks, row
    // 1 natural ones and row 2 tweaks.
    EXPECT_EQ(r.me.c.ai.trick_uses[0][7], 1);
    EXPECT_NEAR(r.ai->trick_window, 3.3333359f, 1e-4f);
    EXPECT_NEAR(r.me.c.ai.trick_end, 98.0f, 1e-4f);
    ASSERT_EQ(r.d.clips_timed.size(), 2u);
    EXPECT_EQ(r.d.clips_timed[0], (int32_t)AIR_TRICK_TABLE[7].grab);
  }
  {  // The random pick does not fit: no trick, no count.
    AirRig r;
    r.me.d.random = {0, 22};
    int32_t i = 9;
    ASSERT_EQ(ai_trick_choose(&r.me.c, &r.me.ctx, 100.0f, &i), 0);
    EXPECT_EQ(i, -1);
    // A use is counted only when the trick is really taken, so a pick that did not fit leaves the
    // statistics alone.
    EXPECT_EQ(r.me.c.ai.trick_uses[0][7], 0);
    r.me.ctx.profile = nullptr;
    r.me.d.random_drawn = 0;
    EXPECT_EQ(ai_trick_choose(&r.me.c, &r.me.ctx, 100.0f, &i), ZARN_ENODATA);
  }
}

// Among the tricks that fit, the least used wins. Tricks 6 and 9 both start at one use: the lower
// index goes first, its count becomes 2, and the next call therefore takes 9.
TEST(ComputerTrickPick, LeastUsedFitsTiesToTheLowerIndex) {
  AirRig r;
  r.d.frames[1] = 15;  // 0.5 s each: base + own end at 1.0 + 0.5 ... h = g + e
  r.d.frames[2] = 30;
  int32_t* uses = r.me.c.ai.trick_uses[2];
  for (int k = 0; k < 15; ++k) uses[k] = 3;
  uses[6] = 1;
  uses[9] = 1;
  int32_t i = -1;
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 0, &i), 0);
  EXPECT_EQ(i, 6);
  EXPECT_EQ(uses[6], 2);
  EXPECT_EQ(r.me.c.ai.tweak, 1);
  EXPECT_EQ(r.me.c.ai.trick_start, 5.0f);
  // The two clip times add up to 0.5 + 1.0 = 1.5 s, and the window is what remains of the 5 s
  // flight.
  EXPECT_NEAR(r.ai->trick_window, 5.0f - 1.5f, 1e-5f);
  EXPECT_NEAR(r.me.c.ai.trick_end, 0.5f, 1e-5f);
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 0, &i), 0);
  EXPECT_EQ(i, 9);
  // Nothing fits a flight of 1.5 s (h = 1.5 is not below it).
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 1.5f, 0, &i), 0);
  EXPECT_EQ(i, -1);
  // The natural pick needs the boost-full timer and the rider's own clips.
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 1, &i), 0);
  EXPECT_EQ(i, -1);
  // The timer alone is not enough for a natural pick: with it running the answer is still -1 until
  // a clip of the rider's own exists.
  r.me.c.boost_full_timer = 1.0f;
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 1, &i), 0);
  EXPECT_EQ(i, -1);  // no own clip
  r.d.own_clip = 100;
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 1, &i), 0);
  EXPECT_EQ(i, 0);  // the natural pick starts at trick 0
  EXPECT_EQ(r.me.c.ai.natural_trick, 1);
  EXPECT_EQ(r.me.c.ai.trick_uses[1][0], 1);
  // With its own variants allowed and the boost-full timer running, tweaks with an own clip skip.
  r.me.c.ai.trick_flags = 1;
  // The double now reports an own clip for the tweaks, so all of them are skipped and nothing is
  // left to pick.
  ASSERT_EQ(ai_trick_pick_best(&r.me.c, &r.me.ctx, 5.0f, 0, &i), 0);
  EXPECT_EQ(i, -1);
}

// The factor grows linearly with the stat: half of it gives 1 + 0.5 * 0.2998832 = 1.1499416. For
// the clips, variant 517 is the last one accepted, and an error from the variant lookup is
// returned unchanged.
TEST(ComputerTrickTimes, SpeedFactorAndClipTimes) {
  struct Factor {
    float stat, factor;
  } factors[] = {{0.0f, 1.0f}, {1.0f, 1.2998832f}, {0.5f, 1.1499416f}};
  for (const Factor& k : factors) {
    AirRig r;
    r.d.stat2 = k.stat;
    float f = 0.0f;
    ASSERT_EQ(ai_trick_speed_factor(&r.me.c, &r.me.ctx, &f), 0);
    EXPECT_FLOAT_EQ(f, k.factor);
  }
  struct Clip {
    int32_t clip;
    uint32_t variant;
    int answer;
    uint32_t index;
    int rc;
    float seconds;
  } clips[] = {
      {519, 0, 0, 1, 0, 0.0f},          {10, 517, 0, 1, 0, 1.0f}, {10, 518, 0, 1, ZARN_ENODATA, -9.0f},
      {10, 7, 33, 1, 33, -9.0f},        {10, 7, 22, 1, 22, -9.0f},      {10, 7, 0, 2, 0, 2.0f},
      {10, 7, 0, 3, 0, -1.0f},
  };
  for (const Clip& k : clips) {
    AirRig r;
    r.d.variant = k.variant;
    r.d.variant_answer = k.answer;
    // -9 marks an output that was not written: on each error the caller's value must survive.
    // Index 3 shows that a time of -1 can come with success.
    float s = -9.0f;
    EXPECT_EQ(ai_clip_time(&r.me.c, &r.me.ctx, k.clip, k.index, &s), k.rc) << k.clip << " " << k.variant;
    EXPECT_EQ(s, k.seconds) << k.clip << " " << k.variant << " " << k.index;
  }
  AirRig r;
  r.me.ctx.anim_sets = nullptr;
  float s = 0.0f;
  EXPECT_EQ(ai_clip_time(&r.me.c, &r.me.ctx, 10, 1, &s), ZARN_ENODATA);
}

// The window is the angle still to turn divided by the rate: 3.1416 / 6 = 0.5236 s. The spin boost
// or a higher stat divides it further, because the rider turns faster.
TEST(ComputerRotation, WindowAndDroppedChoices) {
  AirRig r;
  r.me.c.jump.spin_target = 3.1415927f;
  float n = 0, f = 0;
  ASSERT_EQ(ai_rotation_window(&r.me.c, &r.me.ctx, 0, &n, &f), 0);
  EXPECT_FLOAT_EQ(n, 0.5235988f);
  EXPECT_FLOAT_EQ(f, 0.5235988f);
  r.me.c.spin_boost_timer = 1.0f;
  ASSERT_EQ(ai_rotation_window(&r.me.c, &r.me.ctx, 0, &n, &f), 0);
  EXPECT_NEAR(n, 0.5235988f / 1.99975026f, 1e-6f);
  r.me.c.spin_boost_timer = 0.0f;
  r.me.d.attribute = 1.0f;  // stat 1
  ASSERT_EQ(ai_rotation_window(&r.me.c, &r.me.ctx, 0, &n, &f), 0);
  EXPECT_NEAR(n, 0.5235988f / 1.2998832f, 1e-6f);
  r.me.d.attribute = 0.0f;
  r.me.c.jump.flip_target = 9.0f;  // more than a turn to go: one turn less
  ASSERT_EQ(ai_rotation_window(&r.me.c, &r.me.ctx, 1, &n, &f), 0);
  // With 9 radians to go, one full turn is taken off: the near time is (9 - 6.283) / 6 = 0.453 s
  // and the far time one turn, 1.047 s.
  EXPECT_NEAR(n, (9.0f - 6.2831855f) / 6.0f, 1e-6f);
  EXPECT_NEAR(f, 6.2831855f / 6.0f, 1e-6f);
  // The half turn needs 0.524 s, yet the choice survives with 0.43 s left and is dropped at 0.42
  // s, so the limit lies about 0.1 s below the full time.
  struct Case {
    float t;
    float spin;
  } cases[] = {{0.4f, 0.0f}, {0.42f, 0.0f}, {0.43f, 1.0f}, {2.0f, 1.0f}};
  for (const Case& k : cases) {
    AirRig q;
    q.me.c.jump.spin_target = 3.1415927f;
    q.me.c.ai.rotation_wanted = 1;
    q.me.c.ai.spin = 1.0f;
    ASSERT_EQ(ai_spin_flip_update(&q.me.c, &q.me.ctx, k.t), 0);
    EXPECT_EQ(q.me.c.ai.spin, k.spin) << k.t;
  }
  {  // A flip that cannot finish drops both.
    AirRig q;
    // This flip needs 6 / 6 = 1 s and only 0.5 s is left. The spin goes as well, although it has
    // no angle left to turn.
    q.me.c.jump.flip_target = 6.0f;
    q.me.c.ai.rotation_wanted = 1;
    q.me.c.ai.spin = 1.0f;
    q.me.c.ai.flip = -1.0f;
    ASSERT_EQ(ai_spin_flip_update(&q.me.c, &q.me.ctx, 0.5f), 0);
    EXPECT_EQ(q.me.c.ai.spin, 0.0f);
    EXPECT_EQ(q.me.c.ai.flip, 0.0f);
  }
}

}  // namespace
