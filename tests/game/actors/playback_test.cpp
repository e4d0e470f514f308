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

namespace {

struct CommandCase {
  const char* name;
  uint32_t subtype, command;
  float value;
  int rc;
  // Expected after the command from value 5 in [2, 8], rate 1, loop 1, countdown 0, delay 0.
  float value_after, start, end, rate, delay;
  int32_t countdown;
  int16_t loop;
};

TEST(PlaybackCommand, EachCommandAndItsRefusals) {
  const CommandCase cases[] = {
      {"countdown in steps", 1, 100, 1.5f, 0, 5, 2, 8, 1, 0, 90, 1},
      {"countdown saturates", 1, 100, 1e30f, 0, 5, 2, 8, 1, 0, INT32_MAX, 1},
      {"value inside", 1, 101, 90.0f, 0, 3, 2, 8, 1, 0, 0, 1},
      {"value at the end", 1, 101, 240.0f, 0, 8, 2, 8, 1, 0, 0, 1},
      {"value outside ignored", 1, 101, 270.0f, 0, 5, 2, 8, 1, 0, 0, 1},
      {"rate per step", 1, 102, 120.0f, 0, 5, 2, 8, 4.0f / 60.0f, 0, 0, 1},
      {"end lowers the value", 1, 103, 90.0f, 0, 3, 2, 3, 1, 0, 0, 1},
      {"end clamped to frames", 1, 103, 900.0f, 0, 5, 2, 20, 1, 0, 0, 1},
      {"end clamped to 0", 1, 103, -30.0f, 0, 0, 2, 0, 1, 0, 0, 1},
      {"start raises the value", 1, 104, 210.0f, 0, 7, 7, 8, 1, 0, 0, 1},
      {"start keeps a later value", 1, 104, 30.0f, 0, 5, 1, 8, 1, 0, 0, 1},
      {"loop off", 1, 105, 0.0f, 0, 5, 2, 8, 1, 0, 0, 0},
      {"play from start", 3, 130, 0.0f, 0, 2, 2, 8, 1, 0, 0, 1},
      {"130 is not subtype 1's", 1, 130, 0.0f, ZARN_ENOTSUP, 5, 2, 8, 1, 0, 0, 1},
      {"delay adds", 2, 140, 45.0f, 0, 5, 2, 8, 1, 1.5f, 0, 1},
      {"140 is not subtype 3's", 3, 140, 45.0f, ZARN_ENOTSUP, 5, 2, 8, 1, 0, 0, 1},
      {"other commands pass on", 2, 200, 1.0f, ZARN_ENOTSUP, 5, 2, 8, 1, 0, 0, 1},
      {"not finite", 1, 102, x87_from_bits32(0x7FC00000u), ZARN_EINVAL, 5, 2, 8, 1, 0, 0, 1},
  };
  for (const CommandCase& k : cases) {
    SCOPED_TRACE(k.name);
    AnimatedPlayback p = {};
    p.value = 5.0f;
    p.delay = k.command == 140 ? 0.5f : 0.0f;
    p.play = {1, 0, 1.0f, 2.0f, 8.0f, 1, 0};
    PlaybackCommandContext c = {k.subtype, 60.0f, 20.0f};
    ASSERT_EQ(playback_command(&p, &c, k.command, k.value), k.rc);
    EXPECT_EQ(p.value, k.value_after);
    EXPECT_EQ(p.play.start, k.start);
    EXPECT_EQ(p.play.end, k.end);
    EXPECT_FLOAT_EQ(p.play.rate, k.rate);
    EXPECT_EQ(p.delay, k.delay + (k.command == 140 ? 0.5f : 0.0f));
    EXPECT_EQ(p.play.countdown, k.countdown);
    EXPECT_EQ(p.play.loop_mode, k.loop);
    bool restarted = k.command == 130 && k.rc == 0;
    EXPECT_EQ(p.play.active, restarted ? 1 : 0);
    EXPECT_EQ(p.play.at_limit, restarted ? 0 : 1);
  }
  AnimatedPlayback p = {};
  PlaybackCommandContext bad_rate = {1, 0.0f, 20.0f};
  EXPECT_EQ(playback_command(&p, &bad_rate, 102, 30.0f), ZARN_EINVAL);
  EXPECT_EQ(playback_command(&p, nullptr, 102, 30.0f), ZARN_EINVAL);
  EXPECT_EQ(playback_command(nullptr, &bad_rate, 102, 30.0f), ZARN_EINVAL);
}

}  // namespace
