/*
 * Checks the built-in animation set table and the weighted pick that turns an id and a flag into a
 * clip. An id selects a run of rows through the index, the flag filters those rows by mask, and
 * the random generator chooses among what is left. Several tests copy the generator and step the
 * copy by hand, because how many numbers a pick consumes is part of its contract. The last tests
 * go through the ops table, which has to be installed before a manager can create its set.
 */
#include "game/rider/anim/anim_set.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <set>

namespace {

// Lets unique_ptr hand the table back through anim_set_free, also when an ASSERT leaves the test
// early.
struct SetDeleter {
  void operator()(AnimSet* s) const { anim_set_free(s); }
};

TEST(AnimSet, BuiltInTableHasItsGroupsAndTellingRows) {
  std::unique_ptr<AnimSet, SetDeleter> s(anim_set_build());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->index_length, 437u);
  EXPECT_EQ(s->row_count, 472u);
  uint32_t singles = 0;
  for (uint32_t id = 0; id < s->index_length; ++id) {
    if (s->index[id].count == 1) ++singles;
    const int32_t first = s->index[id].first, count = s->index[id].count;
    // An empty group has first equal to the end, so it adds no checks here.
    for (int32_t r = first; r < first + count; ++r) EXPECT_EQ(s->rows[r].weight, 100u) << id;
  }
  // 427 single-row ids plus the ten listed below make all 437. The ten hold 45 rows, and 427 + 45
  // = 472, the row count.
  EXPECT_EQ(singles, 427u);
  const struct {
    uint32_t id;
    int16_t count;
  } groups[] = {{62, 3}, {314, 5}, {315, 5}, {319, 4}, {320, 4}, {321, 4}, {432, 0}, {433, 0}, {434, 10}, {435, 10}};
  for (const auto& g : groups) EXPECT_EQ(s->index[g.id].count, g.count) << g.id;
  EXPECT_EQ(s->rows[s->index[0].first].clip, 0u);
  EXPECT_EQ(s->rows[s->index[6].first].clip, 10u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->rows[s->index[62].first + k].clip, 84u + k);
  // Counts the rows whose mask excludes some flag: 0xFFFFFFFB clears bit 2, and 0xFFFFFDFB clears
  // bits 2 and 9.
  uint32_t odd = 0;
  for (uint32_t r = 0; r < s->row_count; ++r)
    if (s->rows[r].mask == 0xFFFFFFFBu || s->rows[r].mask == 0xFFFFFDFBu) ++odd;
  EXPECT_EQ(odd, 6u);
}

TEST(AnimSet, PerCharacterRowsAreChosenByTheFlagBit) {
  std::unique_ptr<AnimSet, SetDeleter> s(anim_set_build());
  ASSERT_TRUE(s);
  const uint32_t clips[10] = {499, 500, 503, 502, 505, 504, 506, 507, 501, 498};  // by bit 0..9
  GameRandom random;
  random_seed(&random, 5);
  for (uint32_t bit = 0; bit < 10; ++bit) {
    // With one eligible row the draw cannot matter, so repeated picks must agree.
    for (int draw = 0; draw < 4; ++draw) {
      uint32_t clip = 0;
      ASSERT_EQ(anim_set_pick_weighted(s.get(), 434, 1u << bit, &random, &clip), 0);
      EXPECT_EQ(clip, clips[bit]) << bit;
    }
  }
  // Flag 3 has bits 0 and 1 set. A row has to cover the whole flag, so sharing one bit is not
  // enough and the pick returns 2.
  uint32_t clip = 0;
  EXPECT_EQ(anim_set_pick_weighted(s.get(), 434, 3, &random, &clip), 2) << "no row covers two characters";
}

TEST(AnimSet, DrawsOnlyWhenTheGroupHasNoneOrSeveralRows) {
  std::unique_ptr<AnimSet, SetDeleter> s(anim_set_build());
  ASSERT_TRUE(s);
  GameRandom random, before;
  random_seed(&random, 77);
  before = random;
  uint32_t clip = 999;
  EXPECT_EQ(anim_set_pick_weighted(s.get(), 6, 0, &random, &clip), 0);
  EXPECT_EQ(clip, 10u);
  EXPECT_EQ(memcmp(&random, &before, sizeof random), 0) << "a one-row group draws nothing";
  clip = 999;
  EXPECT_EQ(anim_set_pick_weighted(s.get(), 432, 0, &random, &clip), 2);
  EXPECT_EQ(clip, 999u);
  // The copy is stepped once to match. Skipping the draw for empty groups would shift every later
  // number from the same generator.
  random_next(&before);
  EXPECT_EQ(memcmp(&random, &before, sizeof random), 0) << "an empty group draws one number";
  EXPECT_EQ(anim_set_pick_weighted(s.get(), 62, 0, &random, &clip), 0);
  // Three eligible rows still cost a single draw.
  random_next(&before);
  EXPECT_EQ(memcmp(&random, &before, sizeof random), 0);
}

TEST(AnimSet, FirstRowCoversRemaindersUpToItsWeight) {
  AnimSetIndex index[1] = {{0, 3}};
  // Row 0 drops out and its weight with it, leaving a total of 200. Remainders 0 to 100 pick clip
  // 12 and 101 to 199 pick clip 13, so the split is 101 to 99, not even.
  AnimSetRow rows[3] = {{11, 100, 0}, {12, 100, ~0u}, {13, 100, ~0u}};  // row 0 not eligible for flag 1
  AnimSet s = {index, 1, rows, 3};
  GameRandom random;
  random_seed(&random, 9);
  std::set<uint32_t> seen;
  for (int i = 0; i < 20000; ++i) {
    // Steps a copy to learn the number the pick is about to draw, without disturbing the real
    // generator.
    GameRandom peek = random;
    const uint32_t remainder = random_next(&peek) % 200;
    uint32_t clip = 0;
    ASSERT_EQ(anim_set_pick_weighted(&s, 0, 1, &random, &clip), 0);
    ASSERT_EQ(clip, remainder <= 100 ? 12u : 13u) << remainder;
    seen.insert(remainder);
  }
  // Makes sure the draws really reached both sides of the boundary and both ends of the range.
  for (uint32_t edge : {0u, 100u, 101u, 199u}) EXPECT_TRUE(seen.count(edge)) << edge;
}

TEST(AnimSet, RefusesBadInput) {
  // Entry 0 is valid, entry 1 starts below zero, and entry 2 covers rows 1 and 2 although row 2
  // does not exist.
  AnimSetIndex index[3] = {{0, 1}, {-1, 1}, {1, 2}};
  AnimSetRow rows[2] = {{1, 100, ~0u}, {2, 100, ~0u}};
  AnimSet s = {index, 3, rows, 2};
  GameRandom random;
  random_seed(&random, 1);
  uint32_t clip = 0;
  EXPECT_EQ(anim_set_pick_weighted(nullptr, 0, 0, &random, &clip), 1);
  EXPECT_EQ(anim_set_pick_weighted(&s, 0, 0, nullptr, &clip), 1);
  EXPECT_EQ(anim_set_pick_weighted(&s, 0, 0, &random, nullptr), 1);
  EXPECT_EQ(anim_set_pick_weighted(&s, 3, 0, &random, &clip), 1) << "id at the index length";
  EXPECT_EQ(anim_set_pick_weighted(&s, 1, 0, &random, &clip), 1) << "negative first";
  EXPECT_EQ(anim_set_pick_weighted(&s, 2, 0, &random, &clip), 1) << "beyond the rows";
  // The same table works for a valid id, so the refusals above come from their own bad argument.
  EXPECT_EQ(anim_set_pick_weighted(&s, 0, 0, &random, &clip), 0);
}

TEST(AnimSet, OpsBuildTheTable) {
  AnimSet* s = nullptr;
  ASSERT_EQ(anim_set_ops()->build(&s), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->row_count, 472u);
  anim_set_ops()->free(s);
}

}  // namespace

namespace {

TEST(AnimSet, ManagersBuildTheInstalledSets) {
  anim_set_ops_install(anim_set_ops());
  AnimManager m = {};
  EXPECT_EQ(boot_anim_set_create(&m), 0);
  ASSERT_NE(m.set, nullptr);
  EXPECT_EQ(m.set->row_count, 472u);
  // The created set is freed here by the caller, before the ops change.
  anim_set_free(m.set);
  // Installing null selects the unbuilt ops, with which creation returns 6 and records 129 in the
  // manager.
  anim_set_ops_install(nullptr);
  EXPECT_EQ(anim_set_ops_installed(), anim_set_ops_unbuilt());
  AnimManager bare = {};
  EXPECT_EQ(boot_anim_set_create(&bare), 6);
  EXPECT_EQ(bare.last_error, 129);
}

}  // namespace
