/*
 * Pins the result rules down with numbers worked out by hand: sorting the standings, estimating
 * finishes and scores, finding local players, medal levels, top-five tables, the award notice
 * queue and the difficulty step. The functions work on structures the caller owns, so a test fills
 * one, calls, and compares the outcome together with the neighbouring data. Several refusals are
 * compared with a copy taken beforehand, because a refused call must change nothing.
 */
#include "game/loop/event_results.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

// The value standings_clear writes, 0x09090909, lies far above the times used here, so ascending
// order puts it last.
const uint32_t E = STANDINGS_EMPTY;

struct SortCase {
  const char* what;
  std::vector<uint32_t> values;  // the keys of competitors 0..count-1
  int descending;
  std::vector<int32_t> order;    // worked out by hand from the sort's steps
};

// The sort does not keep equal values in index order. In the first case {5, 7, 5, 3} descending
// gives 1, 2, 0, 3: the second 5 comes ahead of the first. Another sort that orders the values
// correctly but places ties differently would fail here.
TEST(StandingsSort, TiesFallWhereTheSortsStepsPutThem) {
  const SortCase cases[] = {
      {"four, descending: the first of equal scores takes the later place", {5, 7, 5, 3}, 1, {1, 2, 0, 3}},
      {"four, ascending: equal times, the later index first", {5, 7, 5, 3}, 0, {3, 2, 0, 1}},
      {"ten empty, ascending: index order", {E, E, E, E, E, E, E, E, E, E}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"ten, ascending: empties after real times and after a disqualified run",
       {E, 500, E, STANDINGS_DISQUALIFIED_TICKS, E, 200, E, E, E, 300}, 0, {5, 9, 1, 3, 4, 6, 7, 8, 0, 2}},
      {"nine, descending: three ties through the partition", {10, 30, 10, 20, 30, 0, 10, 20, 30}, 1,
       {4, 1, 8, 7, 3, 6, 0, 2, 5}},
      {"nine, ascending: the last element equal to the pivot is not taken by the partition",
       {2, 3, 2, 2, 2, 2, 2, 2, 2}, 0, {0, 7, 2, 3, 4, 5, 6, 8, 1}},
      {"one: nothing moves", {7}, 1, {0}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventStandings s;
    standings_clear(&s);
    for (size_t i = 0; i < c.values.size(); ++i) s.value[i] = c.values[i];
    ASSERT_EQ(standings_sort(&s, (uint32_t)c.values.size(), c.descending), ZARN_OK);
    for (size_t place = 0; place < STANDINGS_MAX; ++place) {
      // Places from the count on hold their own index, so order stays a permutation of the ten
      // competitors.
      int32_t want = place < c.order.size() ? c.order[place] : (int32_t)place;
      EXPECT_EQ(s.order[place], want) << "place " << place;
      EXPECT_EQ(s.rank[s.order[place]], (int32_t)place) << "rank is the inverse of order";
    }
  }
}

TEST(StandingsSort, EmptyStandingsAndRefusals) {
  EventStandings s;
  memset(&s, 0, sizeof s);  // the padding too: the refusals are checked byte for byte
  standings_clear(&s);
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) EXPECT_EQ(s.value[i], 0x09090909u);
  // The disturbed entry gives both checks something to see: a refusal must leave the 7, and the
  // count of 0 must reset it to 3.
  s.order[3] = 7;
  EventStandings before;
  memcpy(&before, &s, sizeof before);
  EXPECT_EQ(standings_sort(&s, 11, 0), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(standings_sort(nullptr, 2, 0), ZARN_EINVAL);
  // A count of 0 still resets order and rank.
  ASSERT_EQ(standings_sort(&s, 0, 0), ZARN_OK);
  EXPECT_EQ(s.order[3], 3);
}

TEST(StandingsValue, ScoreOrDisqualified) {
  EventStandings s;
  memset(&s, 0, sizeof s);
  standings_clear(&s);
  ASSERT_EQ(standings_value_set(&s, 9, 1234, 0), ZARN_OK);
  EXPECT_EQ(s.value[9], 1234u);
  EXPECT_EQ(s.out[9], 0);
  ASSERT_EQ(standings_value_set(&s, 9, 1234, 1), ZARN_OK);
  // A disqualified competitor gets 0 in place of 1234, and the out flag tells this from a score
  // that really is 0.
  EXPECT_EQ(s.value[9], 0u);
  EXPECT_EQ(s.out[9], 1);
  EventStandings before;
  memcpy(&before, &s, sizeof before);
  EXPECT_EQ(standings_value_set(&s, 10, 5, 0), ZARN_ERANGE);
  EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
}

TEST(RaceEstimates, FinishAndScoreAgainstTheFormulas) {
  // Speed is (mark - remaining) / clock, raised to a minimum, and the estimate is clock +
  // remaining / speed cut to a whole number. Row two: (5000 - 1000) / 100 = 40, then 1000 / 40 =
  // 25, so 125. The minimum is 30 at index 0, 25 at 5 and 21 at 9, and it also stands in when the
  // clock is 0 or the mark is NaN.
  struct Finish {
    float mark, remaining;
    uint32_t index;
    int32_t clock, want;
  } finishes[] = {
      {1000.0f, 400.0f, 0, 60, 60 + 13},   // slower than the minimum 30: 400 / 30
      {5000.0f, 1000.0f, 0, 100, 125},     // speed 40
      {3000.0f, 1001.0f, 2, 50, 50 + 25},  // speed 39.98, truncated
      {3000.0f, 1000.0f, 5, 0, 40},        // clock 0: the minimum 25
      {1000.0f, 1000.0f, 9, 10, 10 + 47},  // no progress: minimum 21
      {nanf(""), 300.0f, 0, 10, 10 + 10},  // no usable progress: the minimum too
  };
  for (const Finish& f : finishes) {
    RaceEstimateRider r{f.mark, f.remaining, f.index, 0};
    int32_t out = -1;
    ASSERT_EQ(race_estimate_finish(&r, f.clock, &out), ZARN_OK);
    EXPECT_EQ(out, f.want) << f.mark << " " << f.remaining << " clock " << f.clock;
  }
  // The rate is (score + 1) / covered, where covered is mark - remaining but at least 1. Ahead is
  // what remains beyond 1000, and the result is score + rate * ahead + 1. Row one: 100 / 1000 =
  // 0.1 over 2000 - 1000 gives 99 + 100 + 1 = 200. Row three: 10 / 1 over 500.5 gives 5005.
  struct Score {
    float mark, remaining;
    int32_t score, want;
  } scores[] = {
      {3000.0f, 2000.0f, 99, 99 + 100 + 1},  // rate 0.1 over 1000 ahead
      {500.0f, 500.5f, 9, 9 + 0 + 1},        // nothing ahead
      {1500.0f, 1500.5f, 9, 9 + 5005 + 1},   // covered below 1 counts as 1
      {1600.0f, 1500.0f, 49, 49 + 250 + 1},  // rate 0.5 over 500
      {2000.0f, 1000.0f, 0, 1},              // exactly 1000 left: nothing ahead
  };
  for (const Score& s : scores) {
    RaceEstimateRider r{s.mark, s.remaining, 0, s.score};
    int32_t out = -1;
    ASSERT_EQ(race_estimate_score(&r, &out), ZARN_OK);
    EXPECT_EQ(out, s.want) << s.mark << " " << s.remaining << " score " << s.score;
  }
  EXPECT_EQ(race_estimate_finish(nullptr, 1, nullptr), ZARN_EINVAL);
}

TEST(RaceEstimates, NegativeOrNanFinishTimesAreNotFinishes) {
  EXPECT_TRUE(race_finish_counted(0.0f));
  EXPECT_TRUE(race_finish_counted(12.5f));
  EXPECT_FALSE(race_finish_counted(-0.25f));
  // NaN fails every ordered comparison, so asking whether the time is at least 0 refuses it, while
  // a test for below 0 would let it through.
  EXPECT_FALSE(race_finish_counted(nanf("")));
  EXPECT_FALSE(race_finish_counted(-INFINITY));
}

TEST(ResultSlots, FirstAndSecondLocalPlayer) {
  static ProfileState profile;
  memset(&profile, 0, sizeof profile);
  PlayerRecord players[PROFILE_PLAYERS] = {};
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) players[i].port = -1;
  // Indexed by slot and naming the player record there: record 5 is in slot 2 and record 1 in slot
  // 4.
  const int32_t order[PROFILE_PLAYERS] = {4, 2, 5, 0, 1, 3};
  memcpy(profile.player_order, order, sizeof order);
  int32_t out = 7;
  ASSERT_EQ(event_result_slot_find(&profile, players, &out), ZARN_OK);
  EXPECT_EQ(out, -1);
  // With no local player the first function answers OK with -1, but this one, asked for a certain
  // player, answers ENODATA.
  EXPECT_EQ(event_mode_human_slot(&profile, players, 0, &out), ZARN_ENODATA);
  players[5].port = 1;
  players[1].port = 0;
  ASSERT_EQ(event_result_slot_find(&profile, players, &out), ZARN_OK);
  // The search goes by slot and not by port: record 5 in slot 2 comes first although its port is
  // 1.
  EXPECT_EQ(out, 2);
  ASSERT_EQ(event_mode_human_slot(&profile, players, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(event_mode_human_slot(&profile, players, 2, &out), ZARN_EINVAL);
  // Slot 1 is reached before the local player in slot 2, so its bad entry stops the search; 6 is
  // one past the last record.
  profile.player_order[1] = 6;
  EXPECT_EQ(event_result_slot_find(&profile, players, &out), ZARN_ERANGE);
  profile.player_order[1] = -1;
  EXPECT_EQ(event_result_slot_find(&profile, players, &out), ZARN_ERANGE);
}

TEST(AwardLevels, RaisedOnlyAndAtExactlyTheThresholds) {
  struct Case {
    uint32_t category;
    int32_t value;
    int want;
  } cases[] = {
      {0, 2499, 0}, {0, 2500, 1}, {0, 11999, 1}, {0, 12000, 2}, {0, 30000, 3}, {1, 3, 1},   {1, 5, 2},
      {1, 8, 3},    {2, 4, 0},    {2, 9, 3},     {3, 6, 2},     {4, 10, 3},    {5, 7, 1},   {6, 1500, 1},
      {6, 9999, 2}, {6, 10000, 3}, {7, 99, 2},   {7, 100, 3},   {7, -5, 0},
  };
  for (const Case& c : cases) {
    uint32_t levels[2] = {0, 0};
    ASSERT_EQ(award_level_raise(levels, c.category, c.value), ZARN_OK);
    // A category's level is one byte, four to a word: category 6 sits in word 1, bits 16 to 23.
    uint32_t got = (levels[c.category / 4] >> (8 * (c.category % 4))) & 0xFF;
    EXPECT_EQ(got, (uint32_t)c.want) << "category " << c.category << " value " << c.value;
    // Nothing else moved.
    levels[c.category / 4] &= ~(0xFFu << (8 * (c.category % 4)));
    EXPECT_EQ(levels[0] | levels[1], 0u);
  }
  uint32_t levels[2] = {0x03020100u, 0x00000002u};
  ASSERT_EQ(award_level_raise(levels, 3, 0), ZARN_OK);  // gold stays gold
  ASSERT_EQ(award_level_raise(levels, 4, 5), ZARN_OK);  // silver stays silver over bronze
  // 5000 is past the gold mark of 8 for category 1, so its byte goes straight from 1 to 3 and
  // 0x03020100 becomes 0x03020300.
  ASSERT_EQ(award_level_raise(levels, 1, 5000), ZARN_OK);
  EXPECT_EQ(levels[0], 0x03020300u);
  EXPECT_EQ(levels[1], 0x00000002u);
  EXPECT_EQ(award_level_raise(levels, 8, 100000), ZARN_ERANGE);
  EXPECT_EQ(levels[0], 0x03020300u);
}

// Every category at each of its three thresholds: one below stays a level lower, the
// threshold itself reaches the level. The table is the award table as the rules give it.
TEST(AwardLevels, EveryCategoryAtEachBoundary) {
  const int32_t thresholds[8][3] = {
      {2500, 12000, 30000}, {3, 5, 8}, {5, 8, 9}, {3, 6, 10}, {5, 8, 10}, {5, 8, 10}, {1500, 5000, 10000}, {10, 20, 100},
  };
  for (uint32_t category = 0; category < 8; ++category) {
    EXPECT_EQ(award_level_for(category, INT32_MIN), 0) << category;
    EXPECT_EQ(award_level_for(category, INT32_MAX), 3) << category;
    for (int level = 1; level <= 3; ++level) {
      int32_t t = thresholds[category][level - 1];
      EXPECT_EQ(award_level_for(category, t - 1), level - 1) << "category " << category << " value " << t - 1;
      EXPECT_EQ(award_level_for(category, t), level) << "category " << category << " value " << t;
      // The raise stores the same level in the category's own byte.
      uint32_t levels[2] = {0, 0};
      ASSERT_EQ(award_level_raise(levels, category, t), ZARN_OK);
      EXPECT_EQ(levels[category / 4], (uint32_t)level << (8 * (category % 4))) << category;
      EXPECT_EQ(levels[1 - category / 4], 0u) << category;
    }
  }
  // Here a category out of range gives -1, while the raise reports the same case as ERANGE.
  EXPECT_EQ(award_level_for(8, 100000), -1);
}

// Old rows carry the characters 100 to 104, so a test can tell which of them moved and which fell
// off.
void fill_table(TopFiveEntry* t, const int32_t (&values)[5]) {
  for (int i = 0; i < 5; ++i) {
    t[i] = TopFiveEntry{};
    t[i].value = values[i];
    t[i].character = 100 + i;
  }
}

TEST(TopFive, OnlyAStrictlyBetterRunIsEntered) {
  TopFiveEntry t[5];
  int32_t place = 0;
  fill_table(t, {900, 800, 700, 600, 500});
  ASSERT_EQ(high_score_insert(t, 0, 500, 3, "EQUAL", &place), ZARN_OK);
  EXPECT_EQ(place, -1);
  EXPECT_EQ(t[4].character, 104);
  ASSERT_EQ(high_score_insert(t, 0, 800, 3, "ABCDEFGHIJKL", &place), ZARN_OK);
  EXPECT_EQ(place, 2);  // below the equal 800
  EXPECT_EQ(t[2].value, 800);
  EXPECT_EQ(t[2].character, 3);
  EXPECT_EQ(memcmp(t[2].name, "ABCDEFGHIJKL", 12), 0);
  EXPECT_EQ(t[3].value, 700);
  EXPECT_EQ(t[4].value, 600);  // the old fifth dropped out
  // Timed: lower is better.
  fill_table(t, {60, 70, 80, 90, 100});
  ASSERT_EQ(high_score_insert(t, 1, 100, 1, "T", &place), ZARN_OK);
  EXPECT_EQ(place, -1);
  ASSERT_EQ(high_score_insert(t, 1, 59, 1, "T", &place), ZARN_OK);
  EXPECT_EQ(place, 0);
  EXPECT_EQ(t[0].name[0], 'T');
  EXPECT_EQ(t[0].name[1], 0);
  EXPECT_EQ(t[1].value, 60);
  // A name over 12 bytes changes nothing.
  TopFiveEntry before[5];
  memcpy(before, t, sizeof t);
  EXPECT_EQ(high_score_insert(t, 1, 1, 1, "ABCDEFGHIJKLM", &place), ZARN_ERANGE);
  EXPECT_EQ(memcmp(before, t, sizeof t), 0);
}

TEST(TopFive, TheOtherPlayersPlaceMovesDown) {
  // The arguments are the other player's row and the new run's row. A row at or below the new one
  // moves down by one, row 4 falls off to -1, and a row above it stays.
  EXPECT_EQ(high_score_place_after(2, 2), 3);
  EXPECT_EQ(high_score_place_after(3, 1), 4);
  EXPECT_EQ(high_score_place_after(4, 0), -1);
  EXPECT_EQ(high_score_place_after(1, 2), 1);
  EXPECT_EQ(high_score_place_after(-1, 0), -1);
  EXPECT_EQ(high_score_place_after(3, -1), 3);  // the new run was not entered
}

TEST(TopFive, TimedRunsEnterInWholeSeconds) {
  const int32_t cases[][2] = {{0, 0}, {59, 0}, {60, 1}, {119, 1}, {3600, 60}, {7199, 119}, {360000, 6000}};
  // Ticks are divided by 60 and rounded down, so 119 is still 1 second.
  for (const auto& c : cases) EXPECT_EQ(high_score_time_value(c[0]), c[1]) << c[0];
}

TEST(TopFive, TableOfAnEvent) {
  uint8_t slots[17][4] = {};
  // A row holds two pairs of event kind and table. Only the table bytes are set to 0xFF, so course
  // 3 matches kind 0 but finds no table and answers -1.
  for (auto& row : slots) row[1] = row[3] = 0xFF;
  slots[14][0] = 4;
  slots[14][1] = 6;
  slots[14][2] = 5;
  slots[14][3] = 7;
  slots[2][0] = 0;
  slots[2][1] = 14;
  int32_t table = 0;
  // 30 is accepted although the array has 17 rows, while 17 is refused below, so 30 is answered
  // without a row of its own.
  ASSERT_EQ(high_score_table_index(slots, 30, 0, 9, &table), ZARN_OK);
  EXPECT_EQ(table, 3);
  ASSERT_EQ(high_score_table_index(slots, 14, 5, 0, &table), ZARN_OK);
  EXPECT_EQ(table, 7);
  ASSERT_EQ(high_score_table_index(slots, 2, 0, 0, &table), ZARN_OK);
  EXPECT_EQ(table, 14);
  ASSERT_EQ(high_score_table_index(slots, 3, 0, 0, &table), ZARN_OK);
  EXPECT_EQ(table, -1);
  EXPECT_EQ(high_score_table_index(slots, 17, 0, 0, &table), ZARN_ERANGE);
}

struct HudRecorder {
  std::vector<uint32_t> hashes, commands;
  uint32_t count_seen = 0;
  CareerBlock* block = nullptr;
};

int hud_command(void* context, uint32_t hash, uint32_t command) {
  auto* r = static_cast<HudRecorder*>(context);
  r->hashes.push_back(hash);
  r->commands.push_back(command);
  r->count_seen = r->block->award_notice_count;
  // An error on purpose: the adds below still answer OK, so queueing a notice does not depend on
  // the HUD taking it.
  return ZARN_ENOTSUP;
}

TEST(AwardNotices, AddTellsTheHudAndAFullQueueDropsItsOldest) {
  static CareerBlock block;
  memset(&block, 0, sizeof block);
  HudRecorder hud;
  hud.block = &block;
  NoticeUi ui{&hud, hud_command};
  GameRandom random;
  random_seed(&random, 5);
  for (uint32_t i = 0; i < 25; ++i) ASSERT_EQ(award_notice_add(&block, &random, &ui, i, (int32_t)(1000 + i)), ZARN_OK);
  EXPECT_EQ(block.award_notice_count, 25);
  ASSERT_EQ(hud.commands.size(), 25u);
  EXPECT_EQ(hud.hashes[0], name_hash("hud"));
  EXPECT_EQ(hud.commands[24], 8u);
  EXPECT_EQ(hud.count_seen, 24u);  // told before the count grows
  // Bits 0 to 24 tell which queue positions were shown. Dropping the oldest entry shifts them down
  // by one: bit 0 is lost, 1 becomes 0, 24 becomes 23, and position 24 is clear for the new
  // notice. Bits 25 to 31 must not take part in the shift.
  block.progress_a = 0xFE000000u | (1u << 0) | (1u << 1) | (1u << 24);  // high bits belong to others
  ASSERT_EQ(award_notice_add(&block, &random, &ui, 30, 7), ZARN_OK);
  EXPECT_EQ(block.award_notice_count, 25);
  EXPECT_EQ(block.award_notices[0].id, 1u);
  EXPECT_EQ(block.award_notices[23].id, 24u);
  EXPECT_EQ(block.award_notices[24].id, 30u);
  EXPECT_EQ(block.award_notices[24].value, 7u);
  EXPECT_EQ(block.progress_a, 0xFE000000u | (1u << 0) | (1u << 23));
}

TEST(AwardNotices, ClassesDrawTheirVariant) {
  static CareerBlock block;
  memset(&block, 0, sizeof block);
  GameRandom random, copy;
  random_seed(&random, 11);
  // The copy repeats the draws in step with the queue, which works only if ids 84 and 235 draw
  // nothing.
  copy = random;
  const uint32_t ids[] = {84, 85, 115, 139, 235, 247};
  for (uint32_t id : ids) ASSERT_EQ(award_notice_add(&block, &random, nullptr, id, 77), ZARN_OK);
  EXPECT_EQ(block.award_notices[0].value, 77u);
  // Ids 85, 115 and 139 replace the passed 77 by a draw modulo 11, 10 and 10, and 247 keeps the
  // low two bits of its draw.
  EXPECT_EQ(block.award_notices[1].value, random_next(&copy) % 11);
  EXPECT_EQ(block.award_notices[2].value, random_next(&copy) % 10);
  EXPECT_EQ(block.award_notices[3].value, random_next(&copy) % 10);
  EXPECT_EQ(block.award_notices[4].value, 77u);
  EXPECT_EQ(block.award_notices[5].value, random_next(&copy) & 3);
}

TEST(AwardNotices, WithdrawClosesGapsKeepingShownBits) {
  static CareerBlock block;
  memset(&block, 0, sizeof block);
  // Groups: 0 -> 1, 6 -> 2, 1 -> 1, 247 -> 52, 5 -> 1, 40 -> 7.
  GameRandom random;
  random_seed(&random, 3);
  const uint32_t ids[] = {0, 6, 1, 247, 5, 40};
  for (uint32_t id : ids) ASSERT_EQ(award_notice_add(&block, &random, nullptr, id, (int32_t)id), ZARN_OK);
  // Shown are the ids 6, 1 and 40. Group 1 takes out positions 0, 2 and 4, so 6, 247 and 40 move
  // to positions 0, 1 and 2 and their bits follow them: 0 and 2 set, 1 clear.
  block.progress_a = 0x80000000u | (1u << 1) | (1u << 2) | (1u << 5);
  ASSERT_EQ(award_notice_withdraw(&block, 1), ZARN_OK);
  ASSERT_EQ(block.award_notice_count, 3);
  EXPECT_EQ(block.award_notices[0].id, 6u);
  EXPECT_EQ(block.award_notices[1].id, 247u);
  EXPECT_EQ(block.award_notices[2].id, 40u);
  EXPECT_EQ(block.award_notices[3].id, 0u);
  EXPECT_EQ(block.progress_a, 0x80000000u | (1u << 0) | (1u << 2));
  block.progress_a |= 1u << 3;  // a stale bit where the next notice goes
  ASSERT_EQ(award_notice_add(&block, &random, nullptr, 2, 2), ZARN_OK);
  EXPECT_EQ(block.progress_a, 0x80000000u | (1u << 0) | (1u << 2));
}

TEST(AwardNotices, GroupAndClassTables) {
  struct Case {
    uint32_t id;
    uint8_t group, cls;
  } cases[] = {{0, 1, 0},    {35, 6, 0},    {36, 7, 0},    {46, 7, 0},    {47, 8, 0},    {70, 9, 0},
               {76, 10, 0},  {84, 11, 0},   {85, 12, 5},   {114, 21, 5},  {115, 22, 3},  {138, 27, 3},
               {139, 28, 4}, {234, 33, 4},  {235, 34, 0},  {246, 39, 0},  {247, 52, 8},  {255, 60, 8}};
  // Many of these ids stand at the edge of a range, such as 84 and 85, between which both group
  // and class change.
  for (const Case& c : cases) {
    EXPECT_EQ(award_notice_group(c.id), c.group) << c.id;
    EXPECT_EQ(award_notice_class(c.id), c.cls) << c.id;
  }
}

TEST(AwardNotices, BadInputLeavesTheQueue) {
  static CareerBlock block;
  memset(&block, 0, sizeof block);
  // Id 3 keeps the value as passed, so it can be added without a generator.
  ASSERT_EQ(award_notice_add(&block, nullptr, nullptr, 3, 1), ZARN_OK);
  CareerBlock before = block;
  EXPECT_EQ(award_notice_add(&block, nullptr, nullptr, 256, 1), ZARN_EINVAL);
  EXPECT_EQ(award_notice_add(&block, nullptr, nullptr, 90, 1), ZARN_EINVAL);  // a variant needs the generator
  // One more than the queue can hold, which both calls must refuse before using the count as an
  // index. It goes back to 1 afterwards, because the copy compared below has 1.
  block.award_notice_count = 26;
  EXPECT_EQ(award_notice_add(&block, nullptr, nullptr, 3, 1), ZARN_EINVAL);
  EXPECT_EQ(award_notice_withdraw(&block, 1), ZARN_EINVAL);
  block.award_notice_count = 1;
  EXPECT_EQ(memcmp(&block, &before, sizeof block), 0);
  EXPECT_EQ(award_notice_add(nullptr, nullptr, nullptr, 3, 1), ZARN_EINVAL);
}

}  // namespace

namespace {

TEST(CareerDifficulty, StreakAndLevelRules) {
  // A win adds 1 to the streak and a loss takes 1 away, also across 0. Reaching 2 raises the level
  // and reaching -2 lowers it, within 0 to 2, and the streak restarts at 0 even when the level is
  // already at its end. From level 2 and streak 5 a win gives 2 and 0; from level 1 and streak 3 a
  // loss gives 1 and 2.
  struct Case {
    uint8_t level;
    int16_t streak;
    int won;
    uint8_t want_level;
    int16_t want_streak;
  } cases[] = {
      {0, 0, 1, 0, 1},  {0, 1, 1, 1, 0},  {1, 1, 1, 2, 0},   {2, 1, 1, 2, 0},  {2, 5, 1, 2, 0},
      {1, 0, 0, 1, -1}, {1, 3, 0, 1, 2},  {1, -1, 0, 0, 0},  {0, -1, 0, 0, 0}, {2, -4, 0, 1, 0},
      {1, -1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    uint8_t level = c.level;
    int16_t streak = c.streak;
    ASSERT_EQ(career_difficulty_step(&level, &streak, c.won), ZARN_OK);
    EXPECT_EQ(level, c.want_level) << int(c.level) << " " << c.streak << " " << c.won;
    EXPECT_EQ(streak, c.want_streak) << int(c.level) << " " << c.streak << " " << c.won;
  }
  // Level 3 lies outside the range, so the call refuses it and must leave the streak as it was.
  uint8_t level = 3;
  int16_t streak = 1;
  EXPECT_EQ(career_difficulty_step(&level, &streak, 1), ZARN_EINVAL);
  EXPECT_EQ(streak, 1);
}

}  // namespace
