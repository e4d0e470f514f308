/*
 * Checks fixed-point arithmetic on 24-bit words, whose products are summed in a 56-bit accumulator
 * held in an int64_t. Sums wrap at 56 bits and are then moved down by 24 bits, either rounded with
 * ties to even or floored, and saturated to the word range. The gain, the rounding chain and the
 * one-pole filter are tested on top of these moves, mostly at the values where wrapping, rounding
 * and saturation would give different answers. Only the filter keeps state between calls.
 */
#include <gtest/gtest.h>

#include "audio/engine/dsp/dsp_fixed.h"

namespace {

constexpr int64_t kUnit = (int64_t)1 << 24;  // one unit of a moved-down result
constexpr int64_t kHalf = (int64_t)1 << 23;

struct MoveCase {
  const char* name;
  int64_t acc;
  int32_t rounded;
  int32_t truncated;
};

TEST(DspFixed, RoundingAndTruncatingMovesOfTheAccumulator) {
  // On a tie the result goes to the even neighbour: 1.5 becomes 2, and 2.5 becomes 2 as well. The
  // truncating move floors, so -1 in the accumulator gives -1 and not 0. In the last row only
  // rounding wraps, because only it adds a half.
  const MoveCase cases[] = {
      {"1.5 goes up to the even 2", 3 * kHalf, 2, 1},
      {"0.5 goes down to the even 0", kHalf, 0, 0},
      {"2.5 goes down to the even 2", 5 * kHalf, 2, 2},
      {"-0.5 goes to 0", -kHalf, 0, -1},
      {"-1.5 goes to the even -2", -3 * kHalf, -2, -2},
      {"just above a half goes up", kHalf + 1, 1, 0},
      {"just below a half stays", kHalf - 1, 0, 0},
      {"odd result above an exact half keeps bit 0", 3 * kUnit + kHalf + 1, 4, 3},
      {"negative floor is not a division", -1, 0, -1},
      {"below a negative half goes down", -kHalf - 1, -1, -1},
      {"largest value", (int64_t)DSP_Q23_MAX * kUnit, DSP_Q23_MAX, DSP_Q23_MAX},
      {"saturates high", (int64_t)(DSP_Q23_MAX + 5) * kUnit, DSP_Q23_MAX, DSP_Q23_MAX},
      {"saturates low", (int64_t)(DSP_Q23_MIN - 5) * kUnit, DSP_Q23_MIN, DSP_Q23_MIN},
      {"the added half wraps the top of the accumulator", ((int64_t)1 << 55) - 1, DSP_Q23_MIN, DSP_Q23_MAX},
  };
  for (const MoveCase& c : cases) {
    EXPECT_EQ(dsp_round(c.acc), c.rounded) << c.name;
    EXPECT_EQ(dsp_trunc24(c.acc), c.truncated) << c.name;
  }
}

TEST(DspFixed, AccumulatorWrapsAtFiftySixBits) {
  // A sum crossing bit 55 lands on the negative side before it is moved down; a 64-bit
  // sum would saturate the other way.
  int64_t top = ((int64_t)1 << 55) - kUnit;
  int64_t wrapped = dsp_acc_add(top, kUnit);
  EXPECT_EQ(wrapped, -((int64_t)1 << 55));
  EXPECT_EQ(dsp_trunc24(wrapped), DSP_Q23_MIN);
  EXPECT_EQ(dsp_round(wrapped), DSP_Q23_MIN);
  // The half the rounding adds wraps too.
  EXPECT_EQ(dsp_round(((int64_t)1 << 55) - kHalf - 1), DSP_Q23_MAX);
  // Adding the half gives exactly 2^55, which wraps to the most negative value; one step less
  // stays at the top.
  EXPECT_EQ(dsp_round(((int64_t)1 << 55) - kHalf), DSP_Q23_MIN);
  EXPECT_EQ(dsp_wrap56(-1), -1);
  EXPECT_EQ(dsp_wrap56((int64_t)1 << 56), 0);
  EXPECT_EQ(dsp_acc_add(-((int64_t)1 << 55), -1), ((int64_t)1 << 55) - 1);
}

TEST(DspFixed, GainSaturatingAddAndWords) {
  // The square of the largest word is just above 0x7FFFFE units and is floored. In the next line
  // -1 times -1 would be +1, which no word holds, so it saturates.
  EXPECT_EQ(dsp_gain(0x7FFFFF, 0x7FFFFF), 0x7FFFFE);
  EXPECT_EQ(dsp_gain(-0x800000, -0x800000), 0x7FFFFF);
  EXPECT_EQ(dsp_gain(-0x800000, 0x7FFFFF), -0x7FFFFF);
  EXPECT_EQ(dsp_gain(1, -0x10000), -1);  // floors, never toward zero
  EXPECT_EQ(dsp_gain(0x400000, 0x400000), 0x200000);
  EXPECT_EQ(dsp_sat_add(0x7FFFFF, 1), 0x7FFFFF);
  EXPECT_EQ(dsp_sat_add(0x800000, 0xFFFFFFu), DSP_Q23_MIN);  // stored words, -1 + -2^-23
  EXPECT_EQ(dsp_sat_add(0xFF800000u, 0x7FFFFF), -1);
  EXPECT_EQ(dsp_sext24(0x800000), -0x800000);
  EXPECT_EQ(dsp_sext24(0x12345678u), 0x345678);
  EXPECT_EQ(dsp_mask24(-1), 0xFFFFFFu);
  // A valid word repeats bit 23 through its top byte. 0x00800000 has the bit set under a zero
  // byte, and 0xFF7FFFFF has it clear under ones, so both fail.
  EXPECT_TRUE(dsp_word_valid(0xFF800000u));
  EXPECT_TRUE(dsp_word_valid(0x7FFFFF));
  EXPECT_FALSE(dsp_word_valid(0x800000));
  EXPECT_FALSE(dsp_word_valid(0xFF7FFFFFu));
}

TEST(DspFixed, UpdateFieldTest) {
  // This test is looser than the word check: a zero top byte passes whatever bit 23 is, so
  // 0x00800000 is accepted here. A top byte of 0xFF still needs bit 23 set.
  struct {
    uint32_t word;
    int accepted;
    uint32_t low;
  } const cases[] = {
      {0x00000000u, 1, 0}, {0x00800000u, 1, 0x800000}, {0x00FFFFFFu, 1, 0xFFFFFF},
      {0x01000000u, 0, 0}, {0xFF800000u, 1, 0x800000}, {0xFF7FFFFFu, 0, 0},
      {0xFFFFFFFFu, 1, 0xFFFFFF}, {0xFEFFFFFFu, 0, 0}, {0x80000000u, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t low = 0xDEAD;
    EXPECT_EQ(dsp_field24(c.word, &low), c.accepted) << std::hex << c.word;
    if (c.accepted) {
      EXPECT_EQ(low, c.low) << std::hex << c.word;
    }
  }
}

TEST(DspFixed, RoundingChainRoundsEachStepAndSaturatesOnlyTheEnd) {
  // Each step rounds: three products of 0.5 units each come to 0 + 0 + 0, not 1.5 -> 2.
  int64_t acc = 0;
  for (int i = 0; i < 3; ++i) acc = dsp_chain_step(acc, kHalf);
  EXPECT_EQ(dsp_chain_end(acc), 0);
  // Products of 0.75 units round up each time.
  acc = 0;
  // Each 0.75 becomes 1, which makes 3; rounding the sum of 2.25 once would give 2.
  for (int i = 0; i < 3; ++i) acc = dsp_chain_step(acc, 3 * kHalf / 2);
  EXPECT_EQ(dsp_chain_end(acc), 3);
  // An intermediate beyond 24 bits is kept, so a later negative step brings it back.
  acc = dsp_chain_step(0, dsp_product(0x7FFFFF, 0x7FFFFF));
  acc = dsp_chain_step(acc, dsp_product(0x7FFFFF, 0x7FFFFF));
  acc = dsp_chain_step(acc, dsp_product(-0x800000, 0x7FFFFF));
  // The result is 0x7FFFFD. Saturating after the second step would have given 0 instead.
  EXPECT_EQ(dsp_chain_end(acc), 0x7FFFFE - 0x7FFFFF + 0x7FFFFE);
  EXPECT_EQ(acc & 0xFFFFFF, 0);
}

TEST(DspFixed, OnePoleFilterTruncatesTheTwoTermSumAndKeepsItsState) {
  DspFilter f = {0, 0x400000, 0x400000};  // y = 0.5·state + 0.5·x
  EXPECT_EQ(dsp_filter_step(&f, 0x100000), 0x80000);
  EXPECT_EQ(f.state, 0x80000);
  // Half of the stored 0x80000 plus half of 0x100000 is 0x40000 + 0x80000.
  EXPECT_EQ(dsp_filter_step(&f, 0x100000), 0xC0000);
  DspFilter neg = {0, 0, 0x400000};
  EXPECT_EQ(dsp_filter_step(&neg, -1), -1);  // floor of -0.5
  // Both products are close to 1.0, so their sum of nearly 2.0 has to saturate.
  DspFilter hot = {0x7FFFFF, 0x7FFFFF, 0x7FFFFF};
  EXPECT_EQ(dsp_filter_step(&hot, 0x7FFFFF), DSP_Q23_MAX);
}

}  // namespace
