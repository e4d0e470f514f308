/*
 * Follows a finished event into the profile: the selection is read from the player order, the
 * run's figures become career records and medal levels, a good run enters a top-five table, and
 * the rank award adds points and notices. The tests share a rig that joins a profile and a working
 * notice queue to scripted career operations, so a failure can be placed at a chosen step. The
 * rig's career block is careers[0][2], and later assertions often depend on what earlier calls
 * left there.
 */
#include "game/loop/event_publish.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/game/loop/event_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

// A career context over the rig's profile with scripted career operations.
struct CareerRig {
  // The context built below holds pointers into this object, and ui points at the object itself so
  // that capture-free lambdas can find it. A rig must therefore stay where it was constructed; a
  // copy would still refer to the first one.
  EventRig events;
  CareerNotices notices{};
  CareerDefinitions definitions{};
  int32_t next_threshold = 2000000000;
  int32_t game_type = 0;
  CareerOps ops{};
  CareerContext context{};
  CareerBlock* current = nullptr;
  // Bit n set makes has_section answer that section n is absent; 1u << 13 hides section 13 alone.
  uint32_t absent_sections = 0;
  int current_error = 0;
  uint32_t random_calls = 0;
  std::vector<uint32_t> queued;

  CareerRig() {
    current = &events.profile->careers[0][2];
    ops.random_next = [](void* r) { return random_next(static_cast<GameRandom*>(r)); };
    ops.award_notice_add = [](CareerBlock* block, void* random, void* ui, uint32_t id) {
      CareerRig* rig = static_cast<CareerRig*>(ui);
      rig->queued.push_back(id);
      // The working queue is used without a HUD and with 0 as the value, so only notices that draw
      // a variant can hold anything else.
      return award_notice_add(block, static_cast<GameRandom*>(random), nullptr, id, 0);
    };
    ops.has_section = [](CareerContext* c, uint32_t section, int32_t* present) {
      *present = !((rig_of(c)->absent_sections >> section) & 1u);
      return 0;
    };
    ops.current_block = [](CareerContext* c, CareerBlock** out) {
      *out = rig_of(c)->current;
      return rig_of(c)->current_error;
    };
    ops.event_goals_met = [](CareerContext*, uint32_t, uint32_t, int32_t* out) {
      *out = 0;
      return 0;
    };
    ops.rank_threshold_met = [](CareerContext*, uint32_t, uint32_t, uint32_t, int32_t* out) {
      *out = 0;
      return 0;
    };
    ops.rank_awards = [](CareerContext*, uint32_t) { return 0; };
    ops.refresh = [](CareerContext*) { return 0; };
    context.ops = &ops;
    context.profile = events.profile.get();
    context.definitions = &definitions;
    context.notices = &notices;
    context.random = &events.mode.random;
    context.ui = this;
    context.game_type = &game_type;
    context.next_threshold = &next_threshold;
    for (auto& t : definitions.points_thresholds) t = 2000000000;
  }
  static CareerRig* rig_of(CareerContext* c) { return static_cast<CareerRig*>(c->ui); }
  ProfileState* profile() { return events.profile.get(); }
  // Starts from a save so that the seventeen slots survive the load, then overwrites only the
  // course and the bytes.
  void select(int32_t course, uint8_t event_kind, uint8_t mode = 0, uint8_t no_results = 0, uint8_t option = 0) {
    EventSelection s{};
    event_selection_save(&s, profile());
    s.course = course;
    s.event_kind = event_kind;
    s.mode = mode;
    s.no_results = no_results;
    s.option = option;
    event_selection_load(&s, profile());
    // The load leaves the profile's no-results byte alone, so it is written here by hand as bits 8
    // to 15; a no_results of 1 becomes 0x0100.
    profile()->player_order[18] = (profile()->player_order[18] & ~0xFF00) | (no_results << 8);
  }
};

TEST(EventSelection, CopiesTheSlotsCourseAndBytesAndNothingElse) {
  CareerRig rig;
  ProfileState* p = rig.profile();
  // Entries 0 to 16 are slots, 17 is the course and 18 packs four bytes, lowest first: 0x04030201
  // reads as mode 1, no-results 2, event kind 3 and option 4.
  for (int i = 0; i < 19; ++i) p->player_order[i] = 100 + i;
  p->player_order[18] = 0x04030201;
  p->careers[0][0].started = 0x5A;
  EventSelection s{};
  ASSERT_EQ(event_selection_save(&s, p), ZARN_OK);
  EXPECT_EQ(s.slots[16], 116);
  EXPECT_EQ(s.course, 117);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.no_results, 2);
  EXPECT_EQ(s.event_kind, 3);
  EXPECT_EQ(s.option, 4);
  s.slots[0] = 7;
  s.no_results = 9;
  s.option = 8;
  ASSERT_EQ(event_selection_load(&s, p), ZARN_OK);
  EXPECT_EQ(p->player_order[0], 7);
  EXPECT_EQ(p->player_order[18], 0x08030201);  // the no-results byte stays the profile's
  EXPECT_EQ(p->careers[0][0].started, 0x5A);
  EXPECT_EQ(event_selection_save(nullptr, p), ZARN_EINVAL);
}

// Builds a run by byte offset: the pair {40, 6} stores the int 6 in the four bytes from offset 40,
// and fields not named stay 0. An offset must leave four bytes inside RunStats, since nothing here
// checks it. Using memcpy avoids writing through a pointer of the wrong type.
RunStats stats_with(std::initializer_list<std::pair<uint32_t, int32_t>> ints,
                    std::initializer_list<std::pair<uint32_t, float>> floats) {
  RunStats s{};
  for (auto [offset, v] : ints) memcpy((uint8_t*)&s + offset, &v, 4);
  for (auto [offset, v] : floats) memcpy((uint8_t*)&s + offset, &v, 4);
  return s;
}

TEST(CareerRecords, RecordsAndMedalLevelsOfARun) {
  CareerRig rig;
  rig.select(3, 0);
  uint32_t ids[EVENT_COURSES] = {};
  ids[3] = 22;  // stored as 0
  ids[4] = 9;
  CareerBlock* b = &rig.profile()->careers[0][2];
  // Offsets 40, 148, 144, 136 and 92 come back below as records 1, 6, 7, 8 and 11, the floats
  // rounded to whole numbers: 9.6 gives 10 and 12000.4 gives 12000.
  RunStats run = stats_with({{40, 6}, {24, 11}, {28, 8}, {32, 4}, {92, 20}}, {{148, 4.5f}, {144, 12000.4f}, {136, 9.6f}});
  ASSERT_EQ(career_records_publish(rig.profile(), ids, 0, &run, 0, 5000), ZARN_OK);
  EXPECT_EQ(*career_record(b, 1), 6);
  EXPECT_EQ(*career_record(b, 6), 4);  // 4.5 to the nearest even
  EXPECT_EQ(*career_record(b, 7), 12000);
  EXPECT_EQ(*career_record(b, 8), 10);
  EXPECT_EQ(*career_record(b, 9), 5000);
  EXPECT_EQ(*career_record(b, 11), 20);
  EXPECT_EQ(*career_record_course(b, 1), 0);
  uint32_t* levels = career_award_levels(b);
  // Category: 3 (6: silver), 5 (8: silver), 4 (4: none), 7 (20: silver), 1 (4: bronze),
  // 0 (12000: silver), 2 (10: gold).
  EXPECT_EQ(levels[0], 0x02030102u);
  // Each category has one byte, lowest first and four to a word. In 0x02030102 above, category 0
  // is silver, 1 bronze, 2 gold and 3 silver; this second word holds categories 4 to 7.
  EXPECT_EQ(levels[1], 0x02000200u);
  // An equal value moves the record's course; a longer time does not replace record 9.
  rig.select(4, 0);
  RunStats same = stats_with({{40, 6}}, {});
  ASSERT_EQ(career_records_publish(rig.profile(), ids, 0, &same, 0, 5001), ZARN_OK);
  EXPECT_EQ(*career_record_course(b, 1), 9);
  EXPECT_EQ(*career_record(b, 9), 5000);
  EXPECT_EQ(*career_record(b, 11), 20);  // record 11 keeps the greatest
  EXPECT_EQ(levels[0], 0x02030102u);  // never lowered
  // A score of a scored event: record 10 and category 6 by hundreds.
  rig.select(4, 2);
  // Without run statistics only the score can make a record. 520000 counts as 5200 hundreds, at
  // least the 5000 for silver but under the 10000 for gold.
  ASSERT_EQ(career_records_publish(rig.profile(), ids, 0, nullptr, 520000, 10), ZARN_OK);
  EXPECT_EQ(*career_record(b, 10), 520000);
  EXPECT_EQ(*career_record(b, 9), 5000);  // times are records of the timed event kind only
  EXPECT_EQ((levels[1] >> 16) & 0xFF, 2u);  // 5,200: silver
  // Blocked results, a slot beyond 18 and a slot naming a record above 5.
  CareerBlock before = *b;
  rig.select(4, 2, 0, 1);
  ASSERT_EQ(career_records_publish(rig.profile(), ids, 0, &run, 990000, 1), ZARN_OK);
  EXPECT_EQ(memcmp(&before, b, sizeof before), 0);
  rig.select(4, 2);
  EXPECT_EQ(career_records_publish(rig.profile(), ids, 19, &run, 1, 1), ZARN_EINVAL);
  rig.profile()->player_order[0] = 6;
  EXPECT_EQ(career_records_publish(rig.profile(), ids, 0, &run, 1, 1), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&before, b, sizeof before), 0);
}

// A scored event on course 2 with a filled table 20, ready for a run by the first player. The name
// callback gets this object's address, so a fixture must not be copied or moved.
struct RunFixture {
  CareerRig rig;
  HighScoreTables tables[2] = {};
  uint8_t slot_table[EVENT_SLOT_ROWS][4] = {};
  uint32_t ids[EVENT_COURSES] = {};
  RunResultSession session{};
  const char* fetched = nullptr;
  RunResultNames names{this, [](void* c, GameDataService*, LocTextSet*, uint32_t, const char** out) {
                         *out = static_cast<RunFixture*>(c)->fetched;
                         return 0;
                       }};
  RunFixture() {
    // 0xFF marks a slot with no event, so only the pairs a test writes can be found.
    for (auto& row : slot_table) memset(row, 0xFF, 4);
    slot_table[2][0] = 2;  // course 2: event kind 2 (scored) in table 20
    slot_table[2][1] = 20;
    HighScoreEntry* t = tables[0].tables[20];
    const int32_t values[5] = {900, 800, 700, 600, 500};
    for (int i = 0; i < 5; ++i) t[i] = HighScoreEntry{values[i], 100 + i, "old"};
    session.place[0] = session.place[1] = -1;
    rig.select(2, 2);
    memcpy(rig.profile()->players[0].name, "PLAYER", 7);
  }
  int run(int32_t value) {
    return run_result_record(nullptr, rig.profile(), tables, slot_table, ids, &session, &names, nullptr, 0, nullptr,
                             value);
  }
};

TEST(RunResult, TopFiveTakesOnlyStrictlyBetterRunsAndMovesTheOtherPlayerDown) {
  RunFixture f;
  f.fetched = "NOT ASKED";  // the record has a name of its own
  HighScoreEntry* t = f.tables[0].tables[20];
  ASSERT_EQ(f.run(500), ZARN_OK);  // equal to the fifth: not entered
  EXPECT_EQ(f.session.place[0], -1);
  EXPECT_EQ(t[4].value, 104);
  f.session.place[1] = 4;
  // The rows 900, 800, 700, 600, 500 become 900, 800, 750, 700, 600. The second player stood in
  // row 4, so the shift takes that place off the table.
  ASSERT_EQ(f.run(750), ZARN_OK);
  EXPECT_EQ(f.session.place[0], 2);
  EXPECT_EQ(t[2].score, 750);
  EXPECT_EQ(t[2].value, 2);  // the character
  EXPECT_STREQ(t[2].name, "PLAYER");
  EXPECT_EQ(t[4].score, 600);
  EXPECT_EQ(f.session.place[1], -1);  // from the last place off the table
  f.session.place[1] = 2;
  ASSERT_EQ(f.run(760), ZARN_OK);
  EXPECT_EQ(f.session.place[1], 3);
  // A rule option blocks the entry.
  f.rig.select(2, 2, 0, 0, 1);
  HighScoreTables before = f.tables[0];
  ASSERT_EQ(f.run(99999), ZARN_OK);
  EXPECT_EQ(memcmp(&before, &f.tables[0], sizeof before), 0);
}

TEST(RunResult, TimedKindsEnterWholeSecondsLowerFirst) {
  RunFixture f;
  f.slot_table[14][0] = 5;  // course 14: kind 5 in table 7
  f.slot_table[14][1] = 7;
  HighScoreEntry* t = f.tables[0].tables[7];
  const int32_t seconds[5] = {50, 60, 70, 80, 90};
  for (int i = 0; i < 5; ++i) t[i] = HighScoreEntry{seconds[i], 0, "old"};
  f.rig.select(14, 5);
  // 3959 ticks divided by 60 gives 65 whole seconds, which falls between 60 and 70 and so takes
  // row 2.
  ASSERT_EQ(f.run(65 * 60 + 59), ZARN_OK);  // 65.98 s enters as 65
  EXPECT_EQ(f.session.place[0], 2);
  EXPECT_EQ(t[2].score, 65);
}

TEST(RunResult, ANameFetchedWhenTheRecordHasNoneAndTooLongOneRefused) {
  RunFixture f;
  memset(f.rig.profile()->players[0].name, 0, 12);
  f.fetched = "THIRTEEN CHRS";
  // Both the table and the career block are kept, since a name that does not fit has to be found
  // before either is written; a later refusal could leave a career record without its table entry.
  HighScoreTables before = f.tables[0];
  CareerBlock block_before = f.rig.profile()->careers[0][2];
  EXPECT_EQ(f.run(950), ZARN_ERANGE);
  EXPECT_EQ(memcmp(&before, &f.tables[0], sizeof before), 0);
  EXPECT_EQ(memcmp(&block_before, &f.rig.profile()->careers[0][2], sizeof block_before), 0);
  f.fetched = "TWELVE CHARS";
  ASSERT_EQ(f.run(950), ZARN_OK);
  // Twelve characters fill the name field to its end with no terminator, so it is compared by
  // length and not as a string.
  EXPECT_EQ(memcmp(f.tables[0].tables[20][0].name, "TWELVE CHARS", 12), 0);
}

TEST(AwardNoticeChoosers, MilestoneIdsByCourseKindFirstTimeAndRider) {
  struct Case {
    uint32_t kind, course;
    int reserved;
    uint32_t first_id, later_id;
  };
  // The id for a first time is one above the id for later times, for example 116 then 115. Going
  // from kind 4 to 5 adds 12, and course 16 with reserved set has ids 10 above those of course 14.
  const Case cases[] = {{4, 14, 0, 116, 115}, {5, 14, 0, 128, 127}, {4, 16, 1, 126, 125}, {5, 16, 1, 138, 137}};
  for (const Case& c : cases) {
    CareerRig rig;
    // The same call twice: the block remembers the first milestone, so the second call gets the
    // later id.
    ASSERT_EQ(award_notices_milestone(&rig.context, rig.current, c.kind, c.course, c.reserved), ZARN_OK);
    ASSERT_EQ(award_notices_milestone(&rig.context, rig.current, c.kind, c.course, c.reserved), ZARN_OK);
    ASSERT_EQ(rig.queued.size(), 2u);
    EXPECT_EQ(rig.queued[0], c.first_id);
    EXPECT_EQ(rig.queued[1], c.later_id);
    // The second withdrew the first: the course's groups hold one notice at a time.
    EXPECT_EQ(rig.current->award_notice_count, 1u);
  }
  // Course 13, kind 0 and game type 3 each lead to no notice. They still answer OK, because having
  // nothing to say is not a failure.
  CareerRig rig;
  ASSERT_EQ(award_notices_milestone(&rig.context, rig.current, 4, 13, 0), ZARN_OK);
  ASSERT_EQ(award_notices_milestone(&rig.context, rig.current, 0, 14, 0), ZARN_OK);
  rig.game_type = 3;
  ASSERT_EQ(award_notices_milestone(&rig.context, rig.current, 4, 14, 0), ZARN_OK);
  EXPECT_TRUE(rig.queued.empty());
}

TEST(AwardNoticeChoosers, RankingOncePerPlaceAndCourseWithoutCandidatesDrawsNothing) {
  CareerRig rig;
  // The two calls queue three notices and none of them twice, although the second asks for a
  // better place in the same row. What was sent is remembered in the career block.
  ASSERT_EQ(award_notices_ranking(&rig.context, rig.current, 1, 1), ZARN_OK);
  ASSERT_EQ(award_notices_ranking(&rig.context, rig.current, 1, 0), ZARN_OK);
  EXPECT_EQ(rig.queued, (std::vector<uint32_t>{241, 242, 240}));
  ASSERT_EQ(award_notices_ranking(&rig.context, rig.current, 0, 2), ZARN_OK);  // the other row's own
  EXPECT_EQ(rig.queued.back(), 239u);
  EXPECT_EQ(award_notices_ranking(&rig.context, rig.current, 2, 0), ZARN_EINVAL);

  // Group 0, not the course's rider: ids 139..154 over characters 4 9 8 7 0 1 6 2.
  rig.queued.clear();
  GameRandom copy = rig.events.mode.random;
  ASSERT_EQ(award_notices_course(&rig.context, rig.current, 0, 0, 9), ZARN_OK);
  ASSERT_EQ(rig.queued.size(), 1u);
  EXPECT_GE(rig.queued[0], 139u);
  EXPECT_LE(rig.queued[0], 154u);
  // Character 9 is entry 1 of the eight listed above, and each character has two ids eight apart:
  // 139 + 1 and 139 + 9 are the two that must not come up.
  EXPECT_NE(rig.queued[0], 140u);  // the player's own character
  EXPECT_NE(rig.queued[0], 148u);
  // Fill the queue with every other candidate: nothing left, and no random value drawn.
  CareerRig full;
  for (uint32_t id = 139; id <= 154; ++id)
    if (id != 140 && id != 148) award_notice_add(full.current, &full.events.mode.random, nullptr, id, 0);
  (void)copy;
  // Taken after the filling, because ids in this range draw a variant from the generator when they
  // are added.
  GameRandom before = full.events.mode.random;
  ASSERT_EQ(award_notices_course(&full.context, full.current, 0, 0, 9), ZARN_OK);
  EXPECT_TRUE(full.queued.empty());
  EXPECT_EQ(memcmp(&before, &full.events.mode.random, sizeof before), 0);
}

TEST(AwardNoticeChoosers, ProgressTakesTheNextLevelOfAnOpenEvent) {
  CareerRig rig;
  EventTables& t = rig.events.mode.events;
  t.slot_table[8][0] = 3;   // row 0: kind 3 (an event of course 8)
  t.slot_table[8][2] = 0;   // row 1: kind 0, none on course 8
  CareerBlock* events = &rig.profile()->careers[0][2];
  GameRandom copy = rig.events.mode.random;
  ASSERT_EQ(award_notices_progress(&rig.context, rig.current, &t, events, 8, 1), ZARN_OK);
  ASSERT_EQ(award_notices_progress(&rig.context, rig.current, &t, events, 8, 1), ZARN_OK);
  ASSERT_EQ(rig.queued.size(), 2u);
  // Ids step by 6 for each level: row 0 starts at 3, so the first level gives 3 to 5 and the next
  // 9 to 11, with a draw modulo 3 choosing within the level. The copy of the generator was made
  // before the call to repeat that draw.
  EXPECT_EQ(rig.queued[0], 0 * 6 + 3 + random_next(&copy) % 3);
  EXPECT_GE(rig.queued[1], 9u);
  EXPECT_LE(rig.queued[1], 11u);
  career_find_event_record(events, 8, 3)->best_place = 0;  // won: nothing more to say
  ASSERT_EQ(award_notices_progress(&rig.context, rig.current, &t, events, 8, 1), ZARN_OK);
  EXPECT_EQ(rig.queued.size(), 2u);
  career_find_event_record(events, 8, 3)->best_place = 1;
  rig.game_type = 2;
  ASSERT_EQ(award_notices_progress(&rig.context, rig.current, &t, events, 8, 1), ZARN_OK);
  EXPECT_EQ(rig.queued.size(), 2u);
}

TEST(EventResultPublish, FailureLinesCarryTheirStep) {
  struct Case {
    uint32_t absent;  // sections
    // Positive values are returned by current_block; negative ones pick one of the special set-ups
    // below and are not errors themselves.
    int current_error;
    const char* line;
  };
  // Each case clears the way up to its own step and fails there, so the printed number tells where
  // the publish stopped. The captured text must match exactly, which also shows that a failure is
  // reported once and not again by the caller.
  const Case cases[] = {{1u << 0, 0, "RESULT_PUBLISH_FAILURE line=97 error=120\n"},
                        {0, ZARN_EIO, "RESULT_PUBLISH_FAILURE line=104 error=5\n"},
                        {0, -1, "RESULT_PUBLISH_FAILURE line=107 error=28\n"},
                        {0, -2, "RESULT_PUBLISH_FAILURE line=108 error=28\n"},
                        {1u << 13, 0, "RESULT_PUBLISH_FAILURE line=110 error=120\n"},
                        {1u << 11, 0, "RANK_AWARD_FAILURE line=35 error=120\n"},
                        {0, -3, "RANK_AWARD_FAILURE line=46 error=22\n"},
                        {0, -4, "RANK_AWARD_FAILURE line=57 error=5\n"}};
  for (const Case& c : cases) {
    CareerRig rig;
    rig.select(8, 3);  // a scored event on course 8: no milestones
    rig.absent_sections = c.absent;
    rig.current_error = c.current_error > 0 ? c.current_error : 0;
    // -1: the ranking notice is refused; -2: the ranking notices were all sent and the
    // progress one is refused; -3: no points definitions; -4: the marker record fails.
    if (c.current_error == -1 || c.current_error == -2) {
      rig.ops.award_notice_add = [](CareerBlock*, void*, void*, uint32_t) { return (int)ZARN_ENOSPC; };
      // Bits 8 to 10 mark three ranking notices as already sent, so the progress notice is the
      // first to meet the refusing operation.
      if (c.current_error == -2) rig.current->progress_more[2] |= 0x7u << 8;
      rig.events.mode.events.slot_table[8][0] = 3;
    }
    if (c.current_error == -3) {
      rig.context.definitions = nullptr;
      rig.events.mode.events.points[8][1] = 1;
    }
    if (c.current_error == -4) rig.events.marker_error = ZARN_EIO;
    EventSelection sel{};
    event_selection_save(&sel, rig.profile());
    EventAwardResult io{};
    StderrCapture capture;
    int rc = event_result_publish(&rig.context, &rig.events.mode, &sel, &io, 0, 0, 100);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(capture.text(), c.line);
  }
}

TEST(EventResultPublish, TheRankAwardIndexByPlaceKindAndTarget) {
  struct Case {
    int32_t course;
    uint8_t kind;
    int32_t place;
    int32_t score;  // a time in ticks for the timed kinds
    int32_t award;
  };
  // Places 0, 1 and 2 give awards 1, 2 and 3, and meeting the course's target without a win gives
  // 0 instead. Targets are seconds for the timed kinds: 50 is 3000 ticks, so 3000 meets it and
  // 3001 does not. For the scored kind 50 means 5000 points, so 5000 meets it and 4999 does not.
  const Case cases[] = {
      {14, 4, 0, 99999, 1}, {14, 4, 1, 99999, -1},  // kinds 4 and 5: a win or nothing
      {14, 4, 1, 2400, 0},                          // within 40 s of the course's target
      {2, 0, 1, 3000, 0},  {2, 0, 1, 3001, 2},  {2, 0, 3, 9000, -1},
      {8, 3, 2, 4999, 3},  {8, 3, 2, 5000, 0},      // a scored kind: 50 hundreds of points
  };
  for (const Case& c : cases) {
    CareerRig rig;
    rig.select(c.course, c.kind);
    EventTables& t = rig.events.mode.events;
    t.course_targets[14] = 40;
    t.course_targets[2] = 50;
    t.course_targets[8] = 50;
    EventSelection sel{};
    event_selection_save(&sel, rig.profile());
    EventAwardResult io{};
    ASSERT_EQ(event_result_publish(&rig.context, &rig.events.mode, &sel, &io, 0, c.place, c.score), ZARN_OK);
    EXPECT_EQ(io.award, c.award) << c.course << " " << (int)c.kind << " " << c.place << " " << c.score;
    EXPECT_EQ(rig.events.marker.award, c.award);
    EXPECT_EQ(io.place, c.place);
  }
}

TEST(RankAward, PointsMarkerAndAMissingRecord) {
  CareerRig rig;
  EventTables& t = rig.events.mode.events;
  t.points[2][1] = 15;  // rank award 1 of course 2: 1,500 points
  EventAwardResult io{};
  ASSERT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 2, 2, 0, 1), ZARN_OK);
  EXPECT_EQ(io.points, 1500);
  EXPECT_EQ(rig.profile()->careers[0][2].points_earned, 1500);
  EXPECT_EQ(rig.events.marker.points, 1500);
  EXPECT_EQ(rig.events.marker.award, 1);
  EXPECT_EQ(rig.events.marker.set, 1);
  EXPECT_EQ(career_find_event_record(&rig.profile()->careers[0][2], 2, 0)->best_place, 0);
  // Won before: no points again.
  ASSERT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 2, 2, 0, 1), ZARN_OK);
  // The best place of 0 left by the first call makes this one a repeat.
  EXPECT_EQ(io.points, 0);
  EXPECT_EQ(rig.profile()->careers[0][2].points_earned, 1500);
  // Course 2 has no event of kind 2.
  StderrCapture capture;
  // The arguments after io are profile, character, course, event kind and award; the printed line
  // repeats the first four.
  EXPECT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 2, 2, 2, 1), ZARN_ENODATA);
  EXPECT_EQ(capture.text(), "RANK_AWARD_SCORE_MISSING profile=0 character=2 course=2 event=2\n");
  // Profile 3, character 10 and course 23 are each out of range, and that answer comes ahead of
  // any search for the event's record.
  EXPECT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 3, 2, 2, 2, 1), ZARN_ERANGE);
  EXPECT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 10, 2, 2, 1), ZARN_ERANGE);
  EXPECT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 2, 23, 2, 1), ZARN_ERANGE);
}

TEST(RankAward, ANumberedEventsRandomRewardWithNoneLeftGivesNothing) {
  CareerRig rig;
  EventTables& t = rig.events.mode.events;
  t.unlocks[0][0][0] = 6;  // event 6, column 0: reward kind 3
  rig.game_type = 3;       // no notices, which would draw values of their own
  GameRandom before = rig.events.mode.random;
  EventAwardResult io{};
  // The character has no reward rows: nothing to unlock and nothing drawn.
  ASSERT_EQ(rank_award_apply(&rig.context, &rig.events.mode, &io, 0, 2, 18, 6, 1), ZARN_OK);
  // The matched unlock row is reported even though no reward could be given, so this value alone
  // does not prove a new reward.
  EXPECT_EQ(io.unlocked, 1);
  EXPECT_EQ(memcmp(&before, &rig.events.mode.random, sizeof before), 0);
}

TEST(RuleOptions, TotalsLimitsAndTheSharedSeat) {
  CareerRig rig;
  EventTables& t = rig.events.mode.events;
  RuleOptionState s{};
  s.tables = &t;
  s.count = 3;
  ASSERT_EQ(rule_options_reset(&s, 2), ZARN_OK);
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.slots[1][5], 5);
  t.option_limits[0][0] = 2;
  // A limit of 2 still admits 2, as the next call shows; the refused 3 leaves the total at 5.
  EXPECT_EQ(rule_option_extra_set(&s, 3), ZARN_ERANGE);
  EXPECT_EQ(s.total, 5);
  ASSERT_EQ(rule_option_extra_set(&s, 2), ZARN_OK);
  EXPECT_EQ(s.total, 7);
  ASSERT_EQ(rule_options_mode_set(&s, 2), ZARN_OK);
  EXPECT_EQ(s.base, 2);
  EXPECT_EQ(s.extra, 0);
  ASSERT_EQ(rule_options_mode_set(&s, 1), ZARN_OK);
  EXPECT_EQ(s.base, 1);
  EXPECT_EQ(rule_options_mode_set(&s, 3), ZARN_ENOTSUP);
  t.option_values[4] = 0;
  int32_t out = -1;
  ASSERT_EQ(rule_option_value_check(&s, 4, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(s.extra, 1);
  EXPECT_EQ(rule_option_value_check(&s, 14, &out), ZARN_ERANGE);
  // Option 4 seats the second player on the first player's character.
  rig.events.seat_second_player(7);
  PlayerRecord players[PROFILE_PLAYERS];
  // A working copy apart from the profile: sharing the seat has to change the second player's
  // character in both.
  memcpy(players, rig.profile()->players, sizeof players);
  // An option that is not offered is a normal answer, OK with 0, unlike an option outside the
  // table, which is ERANGE.
  ASSERT_EQ(rule_option_select(&s, 4, players, rig.profile(), 0, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // not offered in mode 1
  // The first index is the mode, 1 since the last mode change, and the second is the option.
  t.option_available[1][4] = 1;
  t.option_available[1][7] = 1;
  ASSERT_EQ(rule_option_select(&s, 4, players, rig.profile(), 0, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(players[1].character, 2);
  EXPECT_TRUE(players[1].flags & PLAYER_FLAG_KEEP_CHARACTER);
  EXPECT_EQ(rig.profile()->players[1].character, 2);
  t.option_available[1][1] = 1;
  // Sharing the seat wrote 2 here, so the player's own character 7 is put back first; leaving the
  // seat then takes it from the profile into the working copy.
  rig.profile()->players[1].character = 7;
  ASSERT_EQ(rule_option_select(&s, 1, players, rig.profile(), 0, &out), ZARN_OK);
  EXPECT_EQ(players[1].character, 7);  // leaving the shared seat gives the player back
  EXPECT_FALSE(players[1].flags & PLAYER_FLAG_KEEP_CHARACTER);
  EXPECT_EQ(rule_option_select(&s, 7, players, rig.profile(), 0, &out), ZARN_ENOTSUP);
  EXPECT_EQ(rule_option_select(&s, 67, players, rig.profile(), 0, &out), ZARN_ERANGE);
}

}  // namespace
