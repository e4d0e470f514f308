/*
 * Tests the rules behind the peak events: time and money texts, locks, completion, goals, mountain
 * totals, the percentage and the table read from the executable image. The first tests call the
 * functions on career blocks, an event table and option words built in place, while the later ones
 * go through a loaded game data service. Several functions take two career blocks, called kind and
 * base here, and which of them a value is read from is part of what is tested. Outputs are often
 * preset to 7, so that one left unwritten shows up.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_peak.h"
#include "game/loop/event_mode.h"
#include "host/common/status.h"
#include "files/file_service.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/career_link_double.h"
#include "tests/support/game_module_double.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/synthetic_volume.h"
#include "tests/support/xbe_builder.h"

namespace {

GameOptions options_of(uint32_t word) {
  GameOptions o = {};
  o.words[0] = word;
  return o;
}

// The languages 0 to 5 used here fill bits 22 to 24 of the first option word.
uint32_t language(uint32_t n) { return n << 22; }

TEST(FeFormat, TimesAsMinutesAndSeconds) {
  // Minutes have no upper limit and do not turn into hours: 6000 seconds are "100:00". For -75,
  // -75 / 60 is -1 and the remainder is -15, each printed with its own sign. For the lowest value
  // the exact quotient would be -35791394, but a float of that size holds only multiples of 4,
  // hence -35791392; the seconds are still the exact remainder, -8.
  struct Case {
    int32_t seconds;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {125, 0, "02:05"},
      {125, FE_OPTIONS_BIT_QUOTES, "02'05\""},
      {-75, 0, "-1:-15"},  // signed truncation on both parts
      {0, 0, "00:00"},
      {3599, 0, "59:59"},
      {6000, 0, "100:00"},
      {-2147483647 - 1, 0, "-35791392:-8"},  // single precision minutes
  };
  for (const Case& c : cases) {
    auto mode = std::make_unique<EventMode>();
    GameOptions o = options_of(c.flags);
    const char* out = nullptr;
    ASSERT_EQ(fe_format_time(mode.get(), &o, c.seconds, &out), 0) << c.seconds;
    // The text lives in the mode and not in the caller's storage, so the next call on the same
    // mode may overwrite it.
    EXPECT_EQ(out, mode->time_text);
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
}

TEST(FeFormat, TimeKeepsTheBufferWithBit24AndRefusesNulls) {
  auto mode = std::make_unique<EventMode>();
  GameOptions plain = options_of(0), keep = options_of(FE_OPTIONS_BIT_KEEP | FE_OPTIONS_BIT_QUOTES);
  const char* out = nullptr;
  ASSERT_EQ(fe_format_time(mode.get(), &plain, 61, &out), 0);
  // With the keep bit the call still succeeds but ignores both the 125 seconds and the quotes bit:
  // the caller gets the text of the call before.
  ASSERT_EQ(fe_format_time(mode.get(), &keep, 125, &out), 0);
  EXPECT_STREQ(out, "01:01");
  EXPECT_EQ(fe_format_time(nullptr, &plain, 1, &out), ZARN_EINVAL);
  // A refused call clears the pointer, so the earlier text cannot be taken for a new one.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fe_format_time(mode.get(), nullptr, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(fe_format_time(mode.get(), &plain, 1, nullptr), ZARN_EINVAL);
}

TEST(FeFormat, MoneyByLanguage) {
  // Language picks the separator (comma, point or blank) and the side of the sign: 1 and 3 put $
  // last. The lowest amount has no positive counterpart in 32 bits, so its digits cannot come from
  // a plain negation. The last case sets bits 0, 21 and 25, the latter two right beside the
  // language bits, to show that they are masked off.
  struct Case {
    int32_t amount;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {1234567, language(0), "$ 1,234,567"},
      {1234567, language(1), "1 234 567 $"},
      {1234567, language(2), "$ 1.234.567"},
      {1234567, language(3), "1 234 567 $"},
      {1234567, language(4), "$ 1 234 567"},
      {1234567, language(5), "$ 1 234 567"},
      {-1234, language(0), "$ -1,234"},
      {-1234, language(1), "-1 234 $"},
      {0, 0, "$ 0"},
      {999, 0, "$ 999"},
      {1000, 0, "$ 1,000"},
      {100000, language(2), "$ 100.000"},
      {2147483647, 0, "$ 2,147,483,647"},
      // The lowest amount keeps its own digits.
      {-2147483647 - 1, 0, "$ -2,147,483,648"},
      {-2147483647 - 1, language(1), "-2 147 483 648 $"},
      // Other flag bits do not matter.
      {5000, 0x1u | 0x200000u | 0x2000000u, "$ 5,000"},
  };
  for (const Case& c : cases) {
    GameOptions o = options_of(c.flags);
    char text[FE_MONEY_TEXT];
    // Filled with a visible character, so a text written without its terminator does not compare
    // equal by luck.
    memset(text, 'x', sizeof text);
    ASSERT_EQ(fe_format_money_with(&o, c.amount, text), 0);
    EXPECT_STREQ(text, c.text) << c.amount << " " << c.flags;
  }
  char text[FE_MONEY_TEXT];
  EXPECT_EQ(fe_format_money_with(nullptr, 1, text), ZARN_EINVAL);
}

TEST(FePeak, DefaultKindsByCourse) {
  // The kinds do not rise with the course: courses 8 to 10 give 3 and 11 to 13 give 2. Courses 14
  // to 16 give 12, which is also the answer for numbers past the end.
  const uint32_t kinds[17] = {0, 0, 0, 0, 0, 1, 1, 1, 3, 3, 3, 2, 2, 2, 12, 12, 12};
  for (uint32_t c = 0; c < 17; ++c) EXPECT_EQ(peak_event_default_kind(c), kinds[c]) << c;
  EXPECT_EQ(peak_event_default_kind(17), 12u);
  EXPECT_EQ(peak_event_default_kind(0xFFFFFFFFu), 12u);
}

struct Blocks {
  std::unique_ptr<CareerBlock> kind = std::make_unique<CareerBlock>();
  std::unique_ptr<CareerBlock> base = std::make_unique<CareerBlock>();
  std::unique_ptr<PeakEventTable> table = std::make_unique<PeakEventTable>();
  Blocks() {
    *kind = CareerBlock{};
    *base = CareerBlock{};
    *table = PeakEventTable{};
    // -1 means no medal and 0 means platinum, so a zeroed block would hold platinum everywhere.
    // The kind block is left at 0 on purpose of contrast: a medal read from it by mistake would
    // show as platinum.
    for (EventResult& r : base->event_results) r.best_place = -1;
  }
  // Medals run from 0 for platinum over 1 for gold and 2 for silver to 3 for bronze, with -1 for
  // none.
  void medal(uint32_t course, uint32_t kind_, int8_t m) {
    EventResult* r = career_find_event_record(base.get(), course, kind_);
    // ASSERT leaves just this helper, not the calling test, so a pair without a record is reported
    // and the test runs on.
    ASSERT_NE(r, nullptr) << course << " " << kind_;
    r->best_place = m;
  }
};

TEST(FePeak, EventLocksReadTheStatusWordOutsideTheMapModes) {
  Blocks b;
  // A set bit means locked. Map modes 2 and 3 read these bits, modes 0 and 1 report the same
  // events as open.
  b.kind->career_flags = 1u << 7 | 1u << 11 | 1u << 16;  // race peak 1, jam peak 2, kind 8
  // A peak past the last one, as in {2, 4, 3}, is simply not locked, unlike peak_event_completed
  // below, which refuses peak 3 for this kind.
  struct Case {
    uint32_t map_mode, kind, peak;
    int32_t locked;
  } cases[] = {
      {2, 4, 1, 1}, {2, 4, 0, 0}, {2, 5, 2, 1}, {2, 5, 1, 0}, {2, 8, 0, 1}, {2, 7, 0, 0},
      {2, 4, 3, 0}, {2, 0, 1, 0}, {2, 12, 1, 0}, {0, 4, 1, 0}, {1, 8, 0, 0}, {3, 8, 0, 1},
  };
  for (const Case& c : cases) {
    int32_t locked = 7;
    ASSERT_EQ(peak_event_locked(b.kind.get(), c.map_mode, c.kind, c.peak, &locked), 0);
    EXPECT_EQ(locked, c.locked) << c.map_mode << " " << c.kind << " " << c.peak;
  }
  int32_t locked = 7;
  EXPECT_EQ(peak_event_locked(nullptr, 2, 4, 0, &locked), ZARN_EINVAL);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(peak_event_locked(b.kind.get(), 2, 4, 0, nullptr), ZARN_EINVAL);
}

TEST(FePeak, EventsCompleteByMedalOrByTheRivalBits) {
  Blocks b;
  b.medal(2, 0, 3);   // bronze race
  b.medal(6, 1, -1);  // played without a medal
  b.medal(12, 2, 0);  // platinum pipe
  // Here a set bit means still to be beaten, so the word starts full and the two beaten events are
  // cleared.
  b.kind->career_flags = ~0u & ~(1u << 15) & ~(1u << 19);  // rival race peak 1, jam peak 2 beaten
  // Kinds 0 to 2 need a medal in the base block, and a course without a record, such as 23, is
  // just not completed. Kinds 4 and 5 ignore medals and read the bit of their peak: {14, 4, 1}
  // finds bit 15 clear and is complete, while {14, 4, 0} is not.
  struct Case {
    uint32_t course, kind, peak;
    int32_t completed;
  } cases[] = {
      {2, 0, 0, 1}, {3, 0, 0, 0}, {6, 1, 1, 0}, {12, 2, 2, 1}, {23, 0, 0, 0}, {14, 4, 1, 1},
      {14, 4, 0, 0}, {16, 5, 2, 1}, {16, 5, 1, 0}, {20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PeakEventRow row = {};
    row.course = c.course;
    row.kind = c.kind;
    int32_t completed = 7;
    ASSERT_EQ(peak_event_completed(b.kind.get(), b.base.get(), &row, c.peak, &completed), 0);
    EXPECT_EQ(completed, c.completed) << c.course << " " << c.kind << " " << c.peak;
  }
  PeakEventRow row = {};
  row.kind = 4;
  int32_t completed = 7;
  EXPECT_EQ(peak_event_completed(b.kind.get(), b.base.get(), &row, 3, &completed), ZARN_EINVAL);
  EXPECT_EQ(peak_event_completed(b.kind.get(), nullptr, &row, 0, &completed), ZARN_EINVAL);
  EXPECT_EQ(completed, 0);
}

// Peak 1 holds courses 5 and 6 and challenges 10..12; peak 0 holds course 0 and challenge 0.
void fill_peaks(PeakEventTable* t) {
  // 9 is no peak, so courses and challenges not named below count for none. Left at 0 they would
  // all belong to peak 0.
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) t->course_peak[c] = 9;
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) t->challenge_peak[i] = 9;
  t->course_peak[0] = 0;
  t->course_peak[5] = 1;
  t->course_peak[6] = 1;
  t->course_collectables[0] = 4;
  t->course_collectables[5] = 10;
  t->course_collectables[6] = 20;
  t->challenge_peak[0] = 0;
  for (uint32_t i = 10; i <= 12; ++i) t->challenge_peak[i] = 1;
  // Platinum first, bronze last, the same for each peak; bronze thus needs 5 collectables and 1
  // challenge.
  const int32_t collect[4] = {30, 20, 10, 5}, challenge[4] = {3, 2, 2, 1};
  for (uint32_t p = 0; p < PEAK_COUNT; ++p) {
    memcpy(t->collectable_thresholds[p], collect, sizeof collect);
    memcpy(t->challenge_thresholds[p], challenge, sizeof challenge);
  }
}

TEST(FePeak, GoalTotalsCountTheirPeaksCoursesAndChallenges) {
  Blocks b;
  fill_peaks(b.table.get());
  b.kind->collected[5].count = 3;
  // As a signed byte 0xFF is -1, so peak 1 has collected 3 - 1 = 2.
  b.kind->collected[6].count = 0xFF;  // a signed count
  b.kind->collected[0].count = 2;
  b.base->collected[5].count = 50;  // not the block collected counts come from
  b.base->event_rows[10] = CAREER_EVENT_ROW_COMPLETED;
  b.base->event_rows[12] = CAREER_EVENT_ROW_COMPLETED | CAREER_EVENT_ROW_OPEN;
  b.base->event_rows[11] = CAREER_EVENT_ROW_OPEN;
  b.kind->event_rows[11] = CAREER_EVENT_ROW_COMPLETED;  // not the block challenges come from
  int32_t v[4] = {7, 7, 7, 7};
  // The four outputs are collected, collectables, challenges done and challenges. Peak 1 gives 2
  // of 10 + 20 = 30, and 2 of 3 because row 11 is merely open in the base block.
  ASSERT_EQ(peak_goal_totals(b.table.get(), b.kind.get(), b.base.get(), 1, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 30);
  EXPECT_EQ(v[2], 2);
  EXPECT_EQ(v[3], 3);
  ASSERT_EQ(peak_goal_totals(b.table.get(), b.kind.get(), b.base.get(), 0, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 4);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], 1);
  // Peak 3 does not exist; the outputs are cleared rather than left with the values of peak 0.
  EXPECT_EQ(peak_goal_totals(b.table.get(), b.kind.get(), b.base.get(), 3, &v[0], &v[1], &v[2], &v[3]), ZARN_EINVAL);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(peak_goal_totals(nullptr, b.kind.get(), b.base.get(), 0, &v[0], &v[1], &v[2], &v[3]), ZARN_EINVAL);
}

TEST(FePeak, GoalStatusOfRequirementListsAndEarnings) {
  auto profile = std::make_unique<ProfileState>();
  *profile = ProfileState{};
  // Each block of each mode needs this, or its zeroed records would count as platinum medals.
  for (auto& set : profile->careers)
    for (CareerBlock& b : set)
      for (EventResult& r : b.event_results) r.best_place = -1;
  auto table = std::make_unique<PeakEventTable>();
  *table = PeakEventTable{};
  // A reference to the list of peak 1, goal 0, so the lines below write straight into the table.
  // Each pair is a kind and then a course.
  PeakGoalPair(&race)[PEAK_GOAL_PAIRS] = table->requirements[1][0];
  race[0] = {0, 2};
  race[1] = {0, 3};
  // This entry ends the list, as 128 does in the empty list below. The goal therefore needs medals
  // on courses 2 and 3, and the missing medal on course 4 does not hold it back.
  race[2] = {200, 0};
  race[3] = {0, 4};  // after the end
  table->requirements[2][1][0] = {128, 0};  // an empty list
  table->earnings_goal[1] = 1000;
  CareerBlock& block = profile->careers[1][4];
  // Asks for rider 4 outside a run and also checks on each call that success clears the error
  // word.
  auto status = [&](uint32_t mode, uint32_t peak, uint32_t goal) {
    int32_t complete = 7;
    uint32_t err = 7;
    EXPECT_EQ(peak_goal_status(table.get(), profile.get(), nullptr, mode, 4, peak, goal, &complete, &err), 1);
    EXPECT_EQ(err, 0u);
    return complete;
  };
  EXPECT_EQ(status(1, 1, 0), 0);
  career_find_event_record(&block, 2, 0)->best_place = 3;
  // One of the two medals is not enough; the list is complete when all its entries are.
  EXPECT_EQ(status(1, 1, 0), 0);
  career_find_event_record(&block, 3, 0)->best_place = 0;
  EXPECT_EQ(status(1, 1, 0), 1);
  EXPECT_EQ(status(0, 1, 0), 0);  // another mode's block
  // With no requirement to fail, an empty list counts as complete.
  EXPECT_EQ(status(1, 2, 1), 1);
  EXPECT_EQ(status(1, 1, 4), 0);
  block.points_earned = 999;
  EXPECT_EQ(status(1, 1, 3), 0);
  // Reaching the goal exactly is enough.
  block.points_earned = 1000;
  EXPECT_EQ(status(1, 1, 3), 1);
  // -1 reads as 4294967295, far above the goal of 1000.
  block.points_earned = -1;  // compared unsigned
  EXPECT_EQ(status(1, 1, 3), 1);
  profile->careers[2][4].points_earned = 5000;
  EXPECT_EQ(status(2, 1, 3), 0);  // mode 2 has no earnings

  int32_t complete = 7;
  uint32_t err = 0;
  // The first values past the end are refused: mode 3 here, then rider 10 and peak 3. Null
  // pointers for the table or the result are refused as well.
  EXPECT_EQ(peak_goal_status(table.get(), profile.get(), nullptr, 3, 4, 1, 0, &complete, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(peak_goal_status(table.get(), profile.get(), nullptr, 1, 10, 1, 0, &complete, &err), 0);
  EXPECT_EQ(peak_goal_status(table.get(), profile.get(), nullptr, 1, 4, 3, 0, &complete, &err), 0);
  EXPECT_EQ(peak_goal_status(nullptr, profile.get(), nullptr, 1, 4, 1, 0, &complete, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(peak_goal_status(table.get(), profile.get(), nullptr, 1, 4, 1, 0, nullptr, &err), 0);
}

TEST(FePeak, FreerideGoalsDuringARunNeedCareerModeZero) {
  auto profile = std::make_unique<ProfileState>();
  *profile = ProfileState{};
  auto table = std::make_unique<PeakEventTable>();
  *table = PeakEventTable{};
  fill_peaks(table.get());
  // Player slot 0 is record 0 with a port and no local-index flag: kind 0.
  profile->player_order[0] = 0;
  profile->players[0].port = 0;
  CareerBlock& block = profile->careers[0][4];
  int gameplay = 1;
  int32_t complete = 7;
  uint32_t err = 0;
  ASSERT_EQ(peak_goal_status(table.get(), profile.get(), &gameplay, 0, 4, 1, 2, &complete, &err), 1) << err;
  EXPECT_EQ(complete, 0);
  // Both parts are needed: 5 collectables and one completed challenge just reach bronze. Further
  // down, 4 collectables undo the goal although the challenge still stands.
  block.collected[5].count = 5;  // the bronze threshold of both
  block.event_rows[11] = CAREER_EVENT_ROW_COMPLETED;
  ASSERT_EQ(peak_goal_status(table.get(), profile.get(), &gameplay, 0, 4, 1, 2, &complete, &err), 1) << err;
  EXPECT_EQ(complete, 1);
  block.collected[5].count = 4;
  ASSERT_EQ(peak_goal_status(table.get(), profile.get(), &gameplay, 0, 4, 1, 2, &complete, &err), 1) << err;
  EXPECT_EQ(complete, 0);
  // During a run another mode is reported as not supported, not as an invalid argument.
  EXPECT_EQ(peak_goal_status(table.get(), profile.get(), &gameplay, 1, 4, 1, 2, &complete, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_ENOTSUP);
}

TEST(FePeak, MountainTotalsCountGoldsByStoredKindAndTwelveRivalRecords) {
  Blocks b;
  PeakEventTable& t = *b.table;
  fill_peaks(&t);
  // A zeroed row would be a real one, course 0 of kind 0, so all rows are marked empty before the
  // wanted ones are set.
  for (PeakEventRow& row : t.rows) row.course = PEAK_COURSE_EMPTY;
  t.rows[0] = {};  // race course 0 kind 0
  // The stored kind decides here and is not resolved from the course, so the platinum on course 1
  // adds nothing.
  t.rows[1].course = 1;
  t.rows[1].kind = 12;  // by course: never counts
  t.rows[2].course = 14;
  t.rows[2].kind = 4;  // a rival race row: skipped
  t.rows[PEAK_FREESTYLE_FIRST + 5].course = 6;
  t.rows[PEAK_FREESTYLE_FIRST + 5].kind = 1;
  t.rows[PEAK_FREESTYLE_FIRST + 14].course = 12;  // the last freestyle row
  t.rows[PEAK_FREESTYLE_FIRST + 14].kind = 2;
  t.rows[PEAK_FREERIDE_FIRST].course = 3;  // freeride rows give no golds
  t.rows[PEAK_FREERIDE_FIRST].kind = 0;
  t.rows[3 * 4 - 1].course = 4;  // 4p + 3 with p = 2 is not a race row of the third peak
  t.rows[3 * 4 - 1].kind = 0;
  b.medal(0, 0, 1);
  b.medal(1, 0, 0);
  b.medal(14, 4, 0);
  b.medal(6, 1, 0);
  b.medal(12, 2, 2);  // silver: no gold
  b.medal(3, 0, 0);
  b.medal(4, 0, 0);
  b.medal(14, 5, 3);
  b.medal(16, 4, 2);
  b.medal(0, 6, 0);
  b.medal(0, 11, 1);
  b.base->first_results[0] = 3;
  b.base->first_results[5] = 0x1FE;  // the low byte, signed: -2
  b.base->further_counters[1] = 4;
  GameInfoTotals totals = {};
  ASSERT_EQ(peak_game_totals(&t, b.kind.get(), b.base.get(), &totals), 0);
  // Row 0 has gold and the freestyle row of course 6 has platinum; both count as golds. The
  // silver, rival, freeride and stray rows add none.
  EXPECT_EQ(totals.golds, 2u);
  // The medals of kinds 4 to 11 set above: courses 14 (twice) and 16, and kinds 6 and 11 on course
  // 0. Here bronze and silver count too.
  EXPECT_EQ(totals.medalled, 5u);
  // 4 + 10 + 20 collectables; the challenges below are number 0 and numbers 10 to 12.
  EXPECT_EQ(totals.collectable_total, 34u);
  EXPECT_EQ(totals.challenge_total, 4u);
  // 3 - 2 + 4, with the second value taken from its low byte.
  EXPECT_EQ(totals.career_high_sum, 5u);
  t.rows[PEAK_FREESTYLE_FIRST + 14].course = 12;
  // Taken as a signed number, no medal would pass for better than gold and raise the count to 3.
  b.medal(12, 2, -1);  // 0xFF unsigned is not below 2
  ASSERT_EQ(peak_game_totals(&t, b.kind.get(), b.base.get(), &totals), 0);
  EXPECT_EQ(totals.golds, 2u);
  EXPECT_EQ(peak_game_totals(&t, nullptr, b.base.get(), &totals), ZARN_EINVAL);
  EXPECT_EQ(totals.golds, 0u);
}

TEST(FePeak, PercentFullOnlyWhenEveryShareIs) {
  // The results fit five shares of 20 points each, full at 14 golds, 12 medals, all collectables,
  // all challenges and a sum of 24, with the fraction dropped. 13 of 14 golds give 18.57 instead
  // of 20, so 98.57 becomes 98. Where the totals are 0, those two shares give nothing and 60
  // remain.
  struct Case {
    GameInfoTotals t;
    int32_t percent;
  } cases[] = {
      {{14, 12, 40, 40, 88, 88, 24}, 100},
      {{14, 12, 39, 40, 88, 88, 24}, 99},  // 99.5
      {{13, 12, 40, 40, 88, 88, 24}, 98},
      {{14, 12, 40, 40, 87, 88, 24}, 99},
      {{0, 0, 0, 40, 0, 88, 0}, 0},
      {{7, 6, 20, 40, 44, 88, 12}, 50},
      {{14, 12, 0, 0, 0, 0, 24}, 60},  // empty shares count nothing
      {{0, 0, 0, 0, 0, 0, 0}, 0},
      {{28, 24, 80, 40, 176, 88, 48}, 99},  // beyond full is not exactly full
  };
  for (const Case& c : cases) EXPECT_EQ(peak_game_percent(&c.t), c.percent) << c.t.golds << " " << c.t.collected;
  EXPECT_EQ(peak_game_percent(nullptr), 0);
}

TEST(FePeak, TableBoundFromTheExecutableHoldsItsRowsAndCourseNames) {
  auto mode = std::make_unique<EventMode>();
  std::vector<uint8_t> image = xbe_build();
  ASSERT_EQ(event_mode_tables_bind(mode.get(), image.data(), image.size()), 0);
  const ImageTables& it = *mode->tables;
  const PeakEventTable& t = mode->peaks;
  // The table joins three record groups in this order: rows 0 to 11, 12 to 26 and 27 to 50. This
  // array repeats that order to compare row by row.
  const ImageRecord* records[PEAK_EVENT_ROWS];
  for (uint32_t i = 0; i < 12; ++i) records[i] = &it.records12[i];
  for (uint32_t i = 0; i < 15; ++i) records[12 + i] = &it.records15[i];
  for (uint32_t i = 0; i < 24; ++i) records[27 + i] = &it.records24[i];
  for (uint32_t i = 0; i < PEAK_EVENT_ROWS; ++i) {
    const PeakEventRow& row = t.rows[i];
    EXPECT_EQ(row.course, records[i]->a) << i;
    EXPECT_EQ(row.type_id, records[i]->b) << i;
    EXPECT_EQ(row.kind, records[i]->c) << i;
    // One source word holds both flags: hidden in the low byte, course_named in the next. The
    // shift binds tighter than the or, so 1 and 1 make 0x101.
    EXPECT_EQ(row.hidden | row.course_named << 8, records[i]->d) << i;
    // A length below the field size proves that the terminator lies inside the field.
    EXPECT_LT(strnlen(row.name, sizeof row.name), sizeof row.name) << i;
    EXPECT_LT(strnlen(row.help, sizeof row.help), sizeof row.help) << i;
    EXPECT_LT(strnlen(row.location, sizeof row.location), sizeof row.location) << i;
    // A source text may fill its width without a terminator, so it is read up to 29 characters
    // here and up to 20 and 31 for the others.
    EXPECT_EQ(std::string(row.name), std::string(records[i]->text1, strnlen(records[i]->text1, 29))) << i;
    EXPECT_EQ(std::string(row.location), std::string(records[i]->text3, strnlen(records[i]->text3, 20))) << i;
  }
  for (uint32_t i = 0; i < PEAK_COURSE_NAMES; ++i) {
    EXPECT_LT(strnlen(t.course_names[i], PEAK_COURSE_NAME_SIZE), (size_t)PEAK_COURSE_NAME_SIZE) << i;
    EXPECT_EQ(std::string(t.course_names[i]), std::string(it.item_names[i], strnlen(it.item_names[i], 31))) << i;
  }
  EXPECT_EQ(t.earnings_goal[0], 0u);  // no source yet
  // Comes last because it and t above refer to data reached through the mode.
  event_mode_storage_release(mode.get());
}

TEST(FePeak, RowTextsStopAtTheirWidths) {
  auto tables = std::make_unique<ImageTables>();
  // No zero byte anywhere in the source, so the lengths below can come only from the widths. The
  // rows checked, 50, 0 and 20, lie in three different record groups.
  memset(tables.get(), 'A', sizeof *tables);
  auto t = std::make_unique<PeakEventTable>();
  peak_event_table_fill(t.get(), tables.get());
  EXPECT_EQ(strlen(t->rows[50].name), 29u);
  EXPECT_EQ(strlen(t->rows[0].help), 34u);
  EXPECT_EQ(strlen(t->rows[20].location), 20u);
  EXPECT_EQ(strlen(t->course_names[22]), 31u);
  EXPECT_EQ(t->course_peak[0], 0u);
}

// A game-data service over the synthetic databases, created on this thread.
struct LoadedData : LoadedGameDataService {
  ModuleDouble module;
  bool start(int* error) { return LoadedGameDataService::start(&module, error); }
  // The release has to happen in this body: module is destroyed right after it, ahead of the base
  // class, and the service was started with a pointer to it.
  ~LoadedData() {
    int error = 0;
    EXPECT_TRUE(release(&error)) << error;
  }
};

// A loaded service: everybody plays mode 0 with rider 4 in the profile; the session's players
// 0 and 1 ride 5 and 7.
struct ServiceFixture {
  // The order of these members matters. They are destroyed from the last to the first, so the
  // service is released while the link is still in place, and the link goes before the script it
  // points to.
  CareerScript script;
  CareerLinkDoubleScope link{&script};
  LoadedData f;
  GameDataService* s = nullptr;
  int error = 0;
  // s stays null until the service has started, and the data is loaded only when this returns
  // true, so tests must check it before using s or profile().
  bool start() {
    if (!f.start(&error)) return false;
    s = f.service;
    if (game_data_ensure_loaded(s, &error) != 1) return false;
    f.session.players[0].character = 5;
    f.session.players[1].character = 7;
    return true;
  }
  ProfileState* profile() { return s->profile; }
};

TEST(FePeak, MultiplayerPeaksLockOnlyWhenBothPlayersHaveThemLocked) {
  ServiceFixture x;
  ASSERT_TRUE(x.start());
  // A set bit locks the peak.
  const uint32_t peak2 = 1u << 12, peak3 = 1u << 13;
  // In session 2 a peak is closed when both players have its bit set. In the third case just the
  // first player has peak 2 locked, so it is open, while both have peak 3 locked, so it is closed.
  // Peak 1 is open in each case.
  struct Case {
    uint32_t first, second;  // player 0's mode-0 rider 5, player 1's mode-1 rider 7
    uint32_t session;
    int32_t open2, open3;
  } cases[] = {
      {peak2, 0, 2, 1, 1},
      {peak2, peak2, 2, 0, 1},
      {peak2 | peak3, peak3, 2, 1, 0},
      {0, peak2 | peak3, 2, 1, 1},
  };
  for (const Case& c : cases) {
    x.profile()->careers[0][5].career_flags = c.first;
    x.profile()->careers[1][7].career_flags = c.second;
    int32_t open[3] = {7, 7, 7};
    uint32_t err = 7;
    ASSERT_EQ(peak_unlock_flags(open, x.s, c.session, &err), 1) << err;
    EXPECT_EQ(open[0], 1);
    EXPECT_EQ(open[1], c.open2) << c.first << " " << c.second;
    EXPECT_EQ(open[2], c.open3) << c.first << " " << c.second;
  }
  // Outside multiplayer the first local player's own block (profile rider 4) decides.
  x.profile()->careers[0][4].career_flags = peak3;
  int32_t open[3] = {7, 7, 7};
  uint32_t err = 7;
  ASSERT_EQ(peak_unlock_flags(open, x.s, 0, &err), 1) << err;
  EXPECT_EQ(open[1], 1);
  EXPECT_EQ(open[2], 0);
  // 10 is past the last rider, but the last case left player 0 without locks, so player 1's block
  // is not needed and the call succeeds.
  x.f.session.players[1].character = 10;
  EXPECT_EQ(peak_unlock_flags(open, x.s, 2, &err), 1);  // player 1 is not asked: peak 2 open
  // Now player 0 has peak 2 locked, player 1 must be looked up, and the bad rider makes the call
  // fail.
  x.profile()->careers[0][5].career_flags = peak2;
  EXPECT_EQ(peak_unlock_flags(open, x.s, 2, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(peak_unlock_flags(open, nullptr, 2, &err), 0);
  EXPECT_EQ(open[0], 0);
}

TEST(FePeak, EventDetailOfARaceRow) {
  ServiceFixture x;
  ASSERT_TRUE(x.start());
  auto mode = std::make_unique<EventMode>();
  auto table = std::make_unique<PeakEventTable>();
  *table = PeakEventTable{};
  fill_peaks(table.get());
  // Two challenges on course 5, of which number 4 is completed below: 1 of 2 done.
  table->challenge_course[3] = 5;
  table->challenge_course[4] = 5;
  CareerBlock& base = x.profile()->careers[0][4];
  CareerBlock& kind = x.profile()->careers[1][4];
  for (EventResult& r : base.event_results) r.best_place = -1;
  base.event_rows[4] = CAREER_EVENT_ROW_COMPLETED;
  // Collected counts come from the kind block, medals and challenges from the base block, as in
  // the goal totals.
  kind.collected[5].count = 6;
  PeakEventRow row = {};
  row.course = 5;
  row.kind = 12;  // resolves to freestyle by course
  EventDetail d = {};
  uint32_t err = 7;
  ASSERT_EQ(peak_event_detail(x.s, mode.get(), table.get(), &kind, &base, &row, 1, &d, &err), 1) << err;
  EXPECT_EQ(d.kind, 1u);
  EXPECT_EQ(d.medal, -1);
  EXPECT_EQ(d.collected, 6);
  EXPECT_EQ(d.collectable_total, 10);
  EXPECT_EQ(d.challenge_count, 2);
  EXPECT_EQ(d.challenges_done, 1);
  // The freestyle event has a best score but no time, so no text is made; the race below gets one.
  EXPECT_EQ(d.time_text, nullptr);

  row.course = 2;
  row.kind = 0;
  career_find_event_record(&base, 2, 0)->best_place = 3;
  x.f.options.words[0] = FE_OPTIONS_BIT_QUOTES;
  ASSERT_EQ(peak_event_detail(x.s, mode.get(), table.get(), &kind, &base, &row, 0, &d, &err), 1) << err;
  EXPECT_EQ(d.medal, 3);
  // The expected time is built from the score the service itself reports, so the test does not
  // depend on the score in the data.
  int32_t best = -1;
  int e = 0;
  ASSERT_TRUE(game_data_get_event_high_score(x.s, &base, 2, 0, &best, &e));
  EXPECT_EQ(d.best, best);
  ASSERT_NE(d.time_text, nullptr);
  EXPECT_EQ(d.time_text, mode->time_text);
  char expected[64];
  snprintf(expected, sizeof expected, "%02d'%02d\"", best / 60, best % 60);
  EXPECT_STREQ(d.time_text, expected);

  row.course = 22;
  EXPECT_EQ(peak_event_detail(x.s, mode.get(), table.get(), &kind, &base, &row, 0, &d, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  // The medal was 3 after the call before; a failed call resets the detail instead of leaving old
  // values.
  EXPECT_EQ(d.medal, -1);
  row.course = 2;
  EXPECT_EQ(peak_event_detail(x.s, mode.get(), table.get(), &kind, &base, &row, 3, &d, &err), 0);
  EXPECT_EQ(peak_event_detail(x.s, mode.get(), table.get(), &kind, &base, &row, 0, nullptr, &err), 0);
}

TEST(FePeak, MoneyThroughTheGameData) {
  ServiceFixture x;
  ASSERT_TRUE(x.start());
  // The language comes from the options the service was given, not from an argument.
  x.f.options.words[0] = language(1);
  char text[FE_MONEY_TEXT];
  uint32_t err = 7;
  ASSERT_EQ(fe_format_money(x.s, 5000, text, &err), 1) << err;
  EXPECT_STREQ(text, "5 000 $");
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(fe_format_money(nullptr, 5000, text, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  // On failure the buffer holds an empty text, so a caller that prints it anyway shows nothing
  // old.
  EXPECT_STREQ(text, "");
}

}  // namespace
