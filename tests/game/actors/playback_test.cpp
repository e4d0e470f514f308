#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/playback.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

struct Playback : ::testing::Test {
  AnimatedPlayback p = {};
  PhysicsStepRate rate60 = {}, rate90 = {};
  void SetUp() override {
    physics_rate_init(&rate60, PHYSICS_RATE_60);
    physics_rate_init(&rate90, PHYSICS_RATE_90);
    p.play = {0, 0, 1.0f, 0.0f, 10.0f, 0, 1};
  }
};

TEST_F(Playback, EachStepRecordsTheIntervalItSwept) {
  ASSERT_EQ(playback_step_advance(&p, &rate60), 0);
  EXPECT_EQ(p.value, 1.0f);
  ASSERT_EQ(p.count, 1u);
  EXPECT_TRUE(playback_frame_passed(&p, 0.0f));  // both ends count
  EXPECT_TRUE(playback_frame_passed(&p, 1.0f));
  EXPECT_FALSE(playback_frame_passed(&p, 1.5f));
  // At 90 the step moves two thirds of a frame; the stored rate stays per 60 Hz frame.
  ASSERT_EQ(playback_step_advance(&p, &rate90), 0);
  EXPECT_EQ(p.value, 1.0f + rate90.exponent);
  EXPECT_EQ(p.play.rate, 1.0f);
  // A countdown or an inactive playback does not move.
  p.play.countdown = 2;
  ASSERT_EQ(playback_step_advance(&p, &rate60), 0);
  EXPECT_EQ(p.count, 2u);
  // Entries with no value are skipped by the query.
  p.intervals[0].from = x87_from_bits32(PLAYBACK_NONE_BITS);
  EXPECT_FALSE(playback_frame_passed(&p, 0.5f));
}

TEST_F(Playback, LoopModesAtTheLimits) {
  struct Case {
    int16_t mode;
    float value, rate, after, rate_after;
    uint8_t at_limit;
  } cases[] = {
      {2, 9.5f, 1.0f, 9.5f, -1.0f, 0},   // reflected back inside, rate turned
      {2, 0.5f, -1.0f, 0.5f, 1.0f, 0},
      {1, 9.5f, 1.0f, 0.5f, 1.0f, 0},    // wrapped by the span
      {0, 9.5f, 1.0f, 10.0f, 1.0f, 1},   // held at the limit
      {3, 0.5f, -1.0f, 0.0f, -1.0f, 1},
  };
  for (const Case& k : cases) {
    p = {};
    p.play = {k.mode, 0, k.rate, 0.0f, 10.0f, 0, 1};
    p.value = k.value;
    ASSERT_EQ(playback_step_advance(&p, &rate60), 0);
    EXPECT_EQ(p.value, k.after) << k.mode;
    EXPECT_EQ(p.play.rate, k.rate_after) << k.mode;
    EXPECT_EQ(p.play.at_limit, k.at_limit) << k.mode;
  }
  ASSERT_EQ(playback_step_advance(&p, &rate60), 0);  // at the limit: no more steps
  EXPECT_EQ(p.count, 1u);
}

TEST_F(Playback, AFullListMergesItsFirstOverlappingPairOrAnswers11) {
  for (uint32_t i = 0; i < 16; ++i) p.intervals[i] = {20.0f * i, 20.0f * i + 1.0f};
  p.intervals[3] = {41.0f, 40.5f};  // falling: no partner
  p.intervals[5] = {0.5f, 3.0f};    // overlaps entry 0
  p.intervals[9] = {0.75f, 2.0f};   // overlaps both, but later
  p.count = 16;
  p.value = 5.0f;
  ASSERT_EQ(playback_step_advance(&p, &rate60), 0);
  EXPECT_EQ(p.count, 16u);
  EXPECT_EQ(p.intervals[0].from, 20.0f);   // entry 0 went
  EXPECT_EQ(p.intervals[4].from, 0.0f);    // entry 5 became the merge
  EXPECT_EQ(p.intervals[4].to, 3.0f);
  EXPECT_EQ(p.intervals[15].from, 5.0f);   // the new interval at the end
  EXPECT_EQ(p.intervals[15].to, 6.0f);
  // Nothing left to merge (later entries lying wholly below earlier ones): 11 and nothing changes.
  for (uint32_t i = 0; i < 16; ++i) p.intervals[i] = {20.0f * (15 - i), 20.0f * (15 - i) + 1.0f};
  AnimatedPlayback before = p;
  EXPECT_EQ(playback_step_advance(&p, &rate60), ZARN_EAGAIN);
  EXPECT_EQ(memcmp(before.intervals, p.intervals, sizeof p.intervals), 0);
  EXPECT_EQ(before.count, p.count);
  EXPECT_EQ(before.value, p.value);
  EXPECT_EQ(before.previous, p.previous);
  // Falling intervals merge with falling ones, and equal points with each other.
  p.intervals[2] = {45.0f, 44.0f};
  p.intervals[7] = {44.5f, 43.0f};
  ASSERT_EQ(playback_step_advance(&p, &rate60), 0);
  EXPECT_EQ(p.intervals[6].from, 45.0f);
  EXPECT_EQ(p.intervals[6].to, 43.0f);
  p.count = 0;
}

}  // namespace
