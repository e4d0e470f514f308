// The effect random table: its contents against the generator, the doubled layout, and
// which windows and point sets it accepts.
#include "gfx/draw/effect_random.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_random.h"

namespace {

// Gives each test a fresh table filled from a generator seeded with 77, so a second generator with
// the same seed can replay its contents. The table starts zeroed because creation refuses one that
// already holds arrays, and it is freed after each test. Windows hand out pointers into the table
// itself, while point sets are separate allocations that the caller releases with free.
class EffectRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    random_seed(&random_, 77);
    ASSERT_EQ(effect_random_table_create(&table_, &random_), 1);
  }
  void TearDown() override { effect_random_table_free(&table_); }
  GameRandom random_ = {};
  EffectRandomTable table_ = {};
};

TEST_F(EffectRandomTest, ValuesFollowTheGeneratorAndRepeatBehindThemselves) {
  GameRandom replay = {};
  random_seed(&replay, 77);
  for (uint32_t i = 0; i < EFFECT_RANDOM_VALUES; i++) {
    // The low 23 bits become the mantissa under the exponent of 1.0, which keeps each value in [1,
    // 2): bits of 0 give 1.0, bits of 0x400000 give 1.5.
    uint32_t bits = (random_next(&replay) & 0x7FFFFFu) | 0x3F800000u;
    uint32_t got;
    memcpy(&got, &table_.values[i], 4);
    ASSERT_EQ(got, bits) << i;
    ASSERT_GE(table_.values[i], 1.0f);
    ASSERT_LT(table_.values[i], 2.0f);
    ASSERT_EQ(table_.values[i + EFFECT_RANDOM_VALUES], table_.values[i]) << i;
    ASSERT_EQ(table_.ramp[i], i);
  }
  // 40000 - 32768 = 7232. Index 65536 lies one past both copies, so the size is (2 * 32768 + 1) *
  // 4 = 0x40004 bytes.
  EXPECT_EQ(table_.values[40000], table_.values[7232]);
  EXPECT_EQ(table_.values[65536], table_.values[0]);
  EXPECT_EQ(table_.value_bytes, 0x40004u);
  // The generator moved on by one step per value.
  EXPECT_EQ(random_next(&random_), random_next(&replay));
}

TEST_F(EffectRandomTest, CreateRefusesATableThatHoldsArrays) {
  float* before = table_.values;
  EXPECT_EQ(effect_random_table_create(&table_, &random_), 0);
  EXPECT_EQ(table_.values, before);
  EXPECT_EQ(effect_random_table_create(nullptr, &random_), 0);
  EffectRandomTable other = {};
  EXPECT_EQ(effect_random_table_create(&other, nullptr), 0);
  EXPECT_EQ(other.values, nullptr);
}

TEST_F(EffectRandomTest, WindowsMustFitWithTheValueAfterTheirLast) {
  // A window passes while first + count * stride / 4 stays at or below 65536: 32768 + 16384 * 8 /
  // 4 is exactly that. The count has its own cap of 32768, and a first of 0xFFFFFFFF must not pass
  // through a sum that wraps to 0.
  struct Case {
    uint32_t first, count, stride;
    int ok;
  } cases[] = {
      {32768, 32768, 4, 1}, {32769, 32768, 4, 0}, {0, 32768, 4, 1},  {0, 32769, 4, 0},
      {0, 1, 0, 0},         {32768, 16384, 8, 1}, {32769, 16384, 8, 0},  {65536, 0, 4, 1},
      {65537, 0, 4, 0},     {0xFFFFFFFFu, 1, 4, 0},
  };
  for (const Case& c : cases) {
    // Non-null starting values prove that a refusal writes null to both outputs.
    const float* values = (const float*)1;
    const uint16_t* indices = (const uint16_t*)1;
    int r = effect_random_window(&table_, c.first, c.count, c.stride, &values, &indices);
    EXPECT_EQ(r, c.ok) << c.first << " " << c.count << " " << c.stride;
    EXPECT_EQ(values, c.ok ? table_.values + c.first : nullptr);
    EXPECT_EQ(indices, c.ok ? table_.ramp : nullptr);
  }
  const float* values;
  const uint16_t* indices;
  EXPECT_EQ(effect_random_window(&table_, 0, 1, 4, nullptr, &indices), 0);
  EffectRandomTable empty = {};
  EXPECT_EQ(effect_random_window(&empty, 0, 1, 4, &values, &indices), 0);
}

TEST_F(EffectRandomTest, PointsWrapWithTheTableForAnyCount) {
  // 7281 points use 7281 * 9 = 65529 values, within the 65537 stored; 16384 points from 32760 go
  // round the table several times. A first of 65000 starts at 65000 - 32768 = 32232.
  struct Case {
    uint32_t first, count;
  } cases[] = {{0, 1}, {0, 7281}, {32760, 16384}, {65000, 32768}, {5, 3642}};
  for (const Case& c : cases) {
    EffectRandomPoint* points = nullptr;
    ASSERT_EQ(effect_random_points(&table_, c.first, c.count, &points), 1) << c.first << " " << c.count;
    for (uint32_t i = 0; i < c.count; i++) {
      for (uint32_t v = 0; v < 9; v++) {
        ASSERT_EQ(points[i].values[v], table_.values[(c.first + 9 * i + v) & 0x7FFF]) << i << " " << v;
      }
      ASSERT_EQ(points[i].index, i);
      ASSERT_EQ(points[i].zero, 0);
    }
    // Where the contiguous read fits, it reads the same values.
    if (c.first < 32768 && c.count * 9 + c.first <= 65537) {
      EXPECT_EQ(memcmp(points[c.count - 1].values, table_.values + c.first + 9 * (c.count - 1), 36), 0);
    }
    free(points);
  }
  EffectRandomPoint* points = nullptr;
  EXPECT_EQ(effect_random_points(&table_, 0, 0, &points), 0);
  EXPECT_EQ(effect_random_points(&table_, 0, 32769, &points), 0);
  // The output pointer must be null on entry; one already set is refused and left unchanged.
  EffectRandomPoint held = {};
  EffectRandomPoint* full = &held;
  EXPECT_EQ(effect_random_points(&table_, 0, 1, &full), 0);
  EXPECT_EQ(full, &held);
  EXPECT_EQ(points, nullptr);
}

TEST_F(EffectRandomTest, FreeClearsAndAllowsANewTable) {
  effect_random_table_free(&table_);
  EXPECT_EQ(table_.values, nullptr);
  EXPECT_EQ(table_.ramp, nullptr);
  EXPECT_EQ(table_.value_bytes, 0u);
  EXPECT_EQ(effect_random_table_create(&table_, &random_), 1);
}

}  // namespace
