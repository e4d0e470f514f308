#include <gtest/gtest.h>

#include "game/loop/game_random.h"
#include "host/float/x87.h"

TEST(GameRandom, SeedZeroState) {
  GameRandom r;
  random_seed(&r, 0);
  const uint32_t want[6] = {0xF22D0E56u, 0x883126E9u, 0xC624DD2Fu, 0x0702C49Cu, 0x9E353F7Du, 0x6FDF3B64u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.w[i], want[i]) << i;
  random_seed(&r, 5);
  EXPECT_EQ(r.w[4], 5u - 0x61CAC083u);
}

// The sums, with their "went down" carries, worked by hand for one state.
TEST(GameRandom, OneStepByHand) {
  GameRandom r = {{10, 20, 30, 40, 0xFFFFFFF0u, 0x20}};
  uint32_t out = random_next(&r);
  // w4 = 0x10 carry 1; w3 = 40 + 16 + 1 = 57; w2 = 30 + 57 = 87; w1 = 20 + 87 = 107; w0 = 117.
  EXPECT_EQ(r.w[4], 0x10u);
  EXPECT_EQ(r.w[3], 57u);
  EXPECT_EQ(r.w[2], 87u);
  EXPECT_EQ(r.w[1], 107u);
  EXPECT_EQ(r.w[0], 117u);
  EXPECT_EQ(r.w[5], 0x21u);
  EXPECT_EQ(out, 117u);
}

TEST(GameRandom, StepCounterRipple) {
  struct Case {
    GameRandom before;
    GameRandom after;
  };
  const Case cases[] = {
      // w4 = 4 with a carry; w5 wraps and adds 1 to the fresh w4, which does not wrap.
      {{{0, 0, 0, 0, 5, 0xFFFFFFFFu}}, {{5, 5, 5, 5, 5, 0}}},
      // Every sum gives all ones; the ripple wraps each word to 0, the output word too.
      {{{0, 0, 0, 0, 0, 0xFFFFFFFFu}}, {{0, 0, 0, 0, 0, 0}}},
      // The ripple wraps w4 and stops at w3, which becomes 1.
      {{{0, 0, 0, 1, 0, 0xFFFFFFFFu}}, {{1, 1, 1, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    GameRandom r = c.before;
    uint32_t out = random_next(&r);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.w[i], c.after.w[i]) << i;
    EXPECT_EQ(out, r.w[0]);
  }
}

TEST(GameRandom, CarryIsTheWordGoingDown) {
  struct Case {
    uint32_t word, operand, carry_in, sum, carry_out;
  };
  const Case cases[] = {
      {7, 0xFFFFFFFFu, 1, 7, 0},  // unchanged, no carry (an exact sum would carry)
      {7, 0xFFFFFFFFu, 0, 6, 1},
      {0xFFFFFFFFu, 0, 1, 0, 1},
      {5, 3, 1, 9, 0},
  };
  for (const Case& c : cases) {
    uint32_t carry = 9;
    EXPECT_EQ(random_add_carry(c.word, c.operand, c.carry_in, &carry), c.sum);
    EXPECT_EQ(carry, c.carry_out);
  }
}

TEST(GameRandom, SameSeedSameSequence) {
  GameRandom a, b;
  random_seed(&a, 12345);
  random_seed(&b, 12345);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(random_next(&a), random_next(&b));
}

TEST(GameRandom, FloatRange) {
  GameRandom r;
  random_seed(&r, 0);
  EXPECT_EQ(x87_bits32(random_float(&r, 2.5f, 2.5f)), x87_bits32(2.5f));
  for (int i = 0; i < 2000; ++i) {
    float v = random_float(&r, 3.0f, 1.0f);
    ASSERT_GT(v, 1.0f);
    ASSERT_LE(v, 3.0f);
  }
  // The value's bits come from w0 after the step.
  GameRandom s = {{0, 0, 0, 0, 0, 0}};
  // One step from all zeros: w4 = 0, ..., w0 = 0, w5 = 1: unit value 1.0, so a exactly.
  EXPECT_EQ(random_float(&s, -4.0f, 4.0f), -4.0f);
}
