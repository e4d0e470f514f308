// The results commentary's rules: reaction order, event masks, chatter lines and the track
// line's words.
#include "audio/game/rider/results_commentary.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

TEST(ResultsCommentary, ReactionsAreTakenInPriorityOrder) {
  uint8_t triggers[13] = {};
  EXPECT_EQ(results_reaction_next(triggers, 0), RESULTS_NO_REACTION);
  // With no trigger array the track flag can still win, and 13 is the number it answers with.
  EXPECT_EQ(results_reaction_next(nullptr, 1), 13) << "the track announcement alone";
  triggers[3] = 1;
  triggers[7] = 1;
  EXPECT_EQ(results_reaction_next(triggers, 0), 7) << "7 before 3";
  // Clearing the winner of each round leaves the next in the order.
  for (int i = 0; i < 13; ++i) triggers[i] = 1;
  // Trigger 6 is set with the rest but has no place in this order; it is still set after the loop,
  // where the answer is that no reaction is left.
  const int32_t order[] = {7, 11, 8, 10, 9, 12, 13, 2, 3, 4, 5, 0, 1};
  uint8_t track = 1;
  for (int32_t expect : order) {
    int32_t got = results_reaction_next(triggers, track);
    ASSERT_EQ(got, expect);
    if (got == 13) {
      // 13 stands for the track flag and lies one past the end of the 13 triggers, so it is
      // cleared through track and not in the array.
      track = 0;
    } else {
      triggers[got] = 0;
    }
  }
  EXPECT_EQ(results_reaction_next(triggers, track), RESULTS_NO_REACTION);
}

TEST(ResultsCommentary, EventMasks) {
  struct Row {
    int32_t kind, value;
    uint32_t mask;
  } rows[] = {
      {21, 15, 256}, {5, 99, 64},   {4, 0, 16},    {6, -1, 128},  {16, 0, 131072}, {17, 14, 1},
      {17, 16, 512}, {18, 17, 4096}, {19, 16, 1024}, {20, 15, 128}, {21, 17, 16384}, {21, -1, 0},
      {17, 17, 0},   {22, 14, 0},   {-1, 14, 0},
  };
  // Kind 21 shows the value's part in the mask: 256 with 15, 16384 with 17, and 0 with -1.
  for (const Row& r : rows) EXPECT_EQ(results_event_mask(r.kind, r.value), r.mask) << r.kind << "/" << r.value;
  for (int32_t k = 0; k <= 16; ++k) EXPECT_NE(results_event_mask(k, 0), 32u) << "32 is not used";
  const uint32_t classes[22] = {1, 1, 2, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 1, 2, 2, 4};
  for (int32_t k = 0; k < 22; ++k) EXPECT_EQ(results_event_class_mask(k), classes[k]) << k;
  EXPECT_EQ(results_event_class_mask(22), 0u);
  EXPECT_EQ(results_event_class_mask(-1), 0u);
}

TEST(ResultsCommentary, ChatterLinesBySlot) {
  const int32_t lines[8] = {8394, 8425, 8392, 8459, 8492, 8423, 8424, 8393};
  for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(results_chatter_line(s), lines[s]);
  EXPECT_EQ(results_chatter_line(8), 0);
  EXPECT_EQ(results_chatter_line(-1), 0);
}

TEST(ResultsCommentary, TrackLineWords) {
  // Below 100 the bit is value mod 32 in the second word: 99 gives bit 3, or 8. From 100 on it is
  // (value - 100) mod 32 in the third: 1000 gives bit 4. 999 and -1 set no bit.
  struct Row {
    int32_t value;
    int32_t w1, w2;
  } rows[] = {
      {101, 0, 2},  {0, 1, 0},    {31, INT32_MIN, 0}, {32, 1, 0},  {99, 8, 0},  {100, 0, 1},
      {999, 0, 0},  {-1, 0, 0},   {1000, 0, 1 << 4},  {INT32_MAX, 0, 1 << 27},
  };
  for (const Row& r : rows) {
    int32_t w[3] = {-1, -1, -1};
    results_track_words(r.value, w);
    EXPECT_EQ(w[0], 3) << r.value;
    EXPECT_EQ(w[1], r.w1) << r.value;
    EXPECT_EQ(w[2], r.w2) << r.value;
  }
}

}  // namespace
