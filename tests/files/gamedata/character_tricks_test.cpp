/*
 * Checks bounded lookups in the game data: trick values by index, a rider's career value found
 * from its slot in the player order, and the threshold rows copied out of the career definitions.
 * The inputs are filled by hand with distinct numbers, so a wrong index shows up as a wrong value.
 * Bad indices and null arguments must give an error or a null pointer, not a nearby entry.
 */
#include "files/gamedata/character_tricks.h"

#include <gtest/gtest.h>

#include <memory>

#include "files/gamedata/career_progress.h"
#include "files/gamedata/profile_state.h"
#include "host/common/status.h"

namespace {

TEST(CharacterTricks, ValueEntriesByIndex) {
  auto values = std::make_unique<CharacterTrickValues>();
  values->entries[0] = {100, 1};
  values->entries[84] = {8400, 84};
  EXPECT_EQ(character_trick_value_get(values.get(), 0)->points, 100);
  EXPECT_EQ(character_trick_value_get(values.get(), 84)->rate, 84);
  EXPECT_EQ(character_trick_value_get(values.get(), 85), nullptr);
  EXPECT_EQ(character_trick_value_get(nullptr, 0), nullptr);
}

TEST(CharacterTricks, RiderBestIsTheCareerValueOfItsCharacterAndMode) {
  auto profile = std::make_unique<ProfileState>();
  // The order repeats the six records, so slots 2 and 8 (8 % 6 = 2) both lead to record 2.
  for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i % 6;
  for (PlayerRecord& p : profile->players) p.port = 0;
  profile->players[2].character = 4;
  profile->players[2].flags = PLAYER_FLAG_LOCAL_INDEX;
  profile->careers[1][4].career_value = 777;
  profile->careers[2][4].career_value = 888;
  profile->careers[0][4].career_value = 999;
  int32_t out = -1;
  ASSERT_EQ(career_rider_best(profile.get(), 2, &out), ZARN_OK);
  EXPECT_EQ(out, 777);
  // The local index flag is still set, so a missing controller outranks it: the result is 888 from
  // mode 2, not 777 from mode 1.
  profile->players[2].port = -1;  // no controller: the third mode
  ASSERT_EQ(career_rider_best(profile.get(), 8, &out), ZARN_OK);
  EXPECT_EQ(out, 888);

  struct Case {
    int32_t slot, record, character;
    int expected;
  };
  const Case cases[] = {
      {19, 2, 4, ZARN_ERANGE}, {-1, 2, 4, ZARN_ERANGE}, {2, 6, 4, ZARN_ERANGE},
      {2, -1, 4, ZARN_ERANGE}, {2, 2, 10, ZARN_ERANGE}, {2, 2, -1, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    auto p = std::make_unique<ProfileState>(*profile);
    // A slot outside the order is only passed to the call; storing a record there would write off
    // the array.
    if (c.slot >= 0 && c.slot < (int32_t)PROFILE_POSITIONS) p->player_order[c.slot] = c.record;
    p->players[2].character = (int8_t)c.character;
    out = -1;
    EXPECT_EQ(career_rider_best(p.get(), c.slot, &out), c.expected) << c.slot << " " << c.record << " " << c.character;
    EXPECT_EQ(out, -1);
  }
  EXPECT_EQ(career_rider_best(nullptr, 2, &out), ZARN_EINVAL);
  EXPECT_EQ(game_data_rider_best_get(nullptr, 2, &out), ZARN_EINVAL);
}

TEST(CareerGoalTables, TheThresholdRowsOfEachPeak) {
  auto profile = std::make_unique<ProfileState>();
  CareerDefinitions d{};
  for (uint32_t p = 0; p < CAREER_RANKS; ++p) {
    for (uint32_t k = 0; k < CAREER_THRESHOLDS; ++k) {
      // Rank, kind and column all enter the number: score rank 2, column 3 is 1000 * 3 * 1 = 3000,
      // and event rank 1, column 0 is 10 + 4 = 14.
      d.ranks[p].score_thresholds[k] = (int32_t)(1000 * (p + 1) * (4 - k));
      d.ranks[p].event_thresholds[k] = (int32_t)(10 * p + 4 - k);
    }
  }
  int32_t rows[CAREER_RANKS][2][CAREER_THRESHOLDS] = {};
  ASSERT_EQ(career_goal_tables_fill(profile.get(), &d, 0, 9, rows), ZARN_OK);
  EXPECT_EQ(rows[0][0][0], 4000);
  EXPECT_EQ(rows[2][0][3], 3000);
  EXPECT_EQ(rows[1][1][0], 14);
  EXPECT_EQ(rows[2][1][3], 21);
  EXPECT_EQ(career_goal_tables_fill(profile.get(), &d, 3, 0, rows), ZARN_ERANGE);
  EXPECT_EQ(career_goal_tables_fill(profile.get(), &d, 0, 10, rows), ZARN_ERANGE);
  EXPECT_EQ(career_goal_tables_fill(profile.get(), &d, 0, -1, rows), ZARN_ERANGE);
  EXPECT_EQ(career_goal_tables_fill(nullptr, &d, 0, 0, rows), ZARN_EINVAL);
  EXPECT_EQ(career_goal_tables_fill(profile.get(), nullptr, 0, 0, rows), ZARN_EINVAL);
}

}  // namespace
