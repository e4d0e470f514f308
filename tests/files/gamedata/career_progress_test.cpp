/*
 * Exercises the career rules on in-memory state: random unlocks, unlock positions, points and
 * thresholds, notices, rank awards and result points. A world object owns the profile,
 * definitions, notices and generator, and hands the rules a context whose operation table answers
 * from that same object. A test therefore sets flags or counts, calls one rule, then reads back
 * the career block, the notices and the queued ids. The result-point and goal-total tests also
 * install a scripted link, which records on-screen messages or supplies totals. That link has to
 * be in place before the rule is called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "files/gamedata/career_progress.h"
#include "host/common/status.h"
#include "tests/support/career_link_double.h"
#include "tests/support/split_mix.h"

namespace {

// A scripted world above the career rules: a seeded generator, a notice queue, the goal and
// rank checks as flags, and the points section.
struct CareerWorld {
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  CareerDefinitions definitions = {};
  CareerNotices notices = {};
  SplitMix64 random = {1};
  int32_t game_type = 0;
  int32_t next_threshold = 0;
  int32_t section_present = 1;
  int32_t goals_met = 0;
  int32_t rank_met[CAREER_RANKS] = {};
  int rank_awards = 0;
  int refreshes = 0;
  std::vector<uint32_t> queued;
  // Holds raw pointers to the members above and, as ui, to the world itself. A world that moved
  // would leave its context pointing at the old object, so each test keeps its world as a local.
  CareerContext context = {};

  static CareerWorld* of(CareerContext* c) { return (CareerWorld*)c->ui; }
  static const CareerOps* ops() {
    // The entries are matched to CareerOps by position, so their order must follow that struct.
    // The lambdas capture nothing, which lets them become plain function pointers. They reach
    // their world only through their arguments, so one static table serves several worlds at once.
    static const CareerOps table = {
        [](void* r) { return (uint32_t)((SplitMix64*)r)->next(); },
        [](CareerBlock* block, void*, void* ui, uint32_t id) {
          ((CareerWorld*)ui)->queued.push_back(id);
          // The count goes to the block the caller passes in, while the id goes to the world's own
          // list.
          block->award_notice_count++;
          return 0;
        },
        [](CareerContext* c, uint32_t, int32_t* present) {
          *present = of(c)->section_present;
          return 0;
        },
        [](CareerContext* c, CareerBlock** out) {
          *out = c->lead_session;
          return 0;
        },
        [](CareerContext* c, uint32_t, uint32_t, int32_t* out) {
          *out = of(c)->goals_met;
          return 0;
        },
        [](CareerContext* c, uint32_t, uint32_t, uint32_t rank, int32_t* out) {
          *out = of(c)->rank_met[rank];
          return 0;
        },
        [](CareerContext* c, uint32_t) {
          of(c)->rank_awards++;
          return 0;
        },
        [](CareerContext* c) {
          of(c)->refreshes++;
          return 0;
        },
    };
    return &table;
  }

  CareerWorld() {
    // Clears padding as well as fields; bytes_of compares whole blocks byte by byte and would
    // otherwise trip over stray padding.
    memset((void*)profile.get(), 0, sizeof(ProfileState));
    career_notices_reset(&notices);
    // Row counts per item kind: 48 for kind 3, 120 for kind 4, 104 for kind 5 and 32 for kind 7.
    // The bit counts in the tests below use the same sizes, so a change here must be made there
    // too.
    for (uint32_t t : {3u, 4u, 5u, 7u}) profile->rewards.tables[t].count = t == 4 ? 120 : t == 5 ? 104 : t == 3 ? 48 : 32;
    for (auto& rank : definitions.conditions) {
      for (auto& type : rank) type[0].kind = CAREER_CONDITION_END;  // met at once
    }
    definitions.points_thresholds[0] = 100;
    definitions.points_thresholds[1] = 200;
    definitions.points_thresholds[2] = 300;
    // Filled by position, so the order must follow CareerContext. A test that needs a lead player
    // sets lead_profile afterwards.
    context = {ops(), nullptr, profile.get(), &definitions, &notices, &random, nullptr, this, {}, nullptr, nullptr,
               nullptr, &game_type, &next_threshold};
    // Both pointers name career (0, 0) whichever career a test works on. The progress_c bits read
    // through lead_session are therefore usually in another block than the unlocks being checked.
    context.lead_session = &profile->careers[0][0];
    context.notice_block = context.lead_session;
  }
  CareerBlock& block(uint32_t mode, uint32_t rider) { return profile->careers[mode][rider]; }
  // Types 0 and 1 of a rank ask for a result no career has.
  void unmet_lists(uint32_t rank) {
    // A zeroed best_place would read as a recorded place 0, so -1 has to be written to mean no
    // result. This touches all careers, not only those used with the given rank.
    for (auto& careers : profile->careers) {
      for (CareerBlock& b : careers) {
        for (EventResult& r : b.event_results) r.best_place = -1;
      }
    }
    // Replaces the end mark from the constructor, so the list now asks for a result of kind 1 in
    // row 5. Types 2 and 3 are left alone: rank_met and the points decide those.
    definitions.conditions[rank][0][0] = {1, 5};
    definitions.conditions[rank][1][0] = {1, 5};
  }
};

// Here n is a number of bits, not bytes, counted from the lowest bit of each byte.
uint32_t set_bits(const uint8_t* bytes, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) count += (bytes[i / 8] >> (i % 8)) & 1u;
  return count;
}

// The bit index is relative to PROFILE_STOCK_FIRST. An id below it would wrap around as unsigned
// and read far outside the array.
bool character(const CareerBlock& b, uint32_t c) {
  uint32_t i = c - PROFILE_STOCK_FIRST;
  return (b.unlocks.characters[i / 8] >> (i % 8)) & 1u;
}

// The explicit length keeps the zero bytes, which a plain C string conversion would stop at.
std::string bytes_of(const CareerBlock& b) { return std::string((const char*)&b, sizeof b); }

TEST(CareerNotices, ResetAndTheKindsOfNotice) {
  CareerNotices n;
  // A non-zero fill shows that the reset writes the fields itself instead of relying on cleared
  // memory.
  memset(&n, 0x5A, sizeof n);
  career_notices_reset(&n);
  EXPECT_EQ(n.word, -1);
  EXPECT_EQ(n.points, 0);
  // Position 3, kind 4, item 119: 119 / 8 is byte 14 and 119 % 8 is bit 7, hence 0x80 in
  // sets[4][14].
  EXPECT_EQ(career_notice_add(&n, 3, 4, 119), ZARN_OK);
  EXPECT_EQ(n.sets[4][14], 0x80);
  EXPECT_EQ(n.positions[3].counts[4], 1);
  EXPECT_EQ(career_notice_add(&n, 3, 0, 8), ZARN_EINVAL);  // one byte used
  EXPECT_EQ(career_notice_add(&n, 3, 1, 0), ZARN_EINVAL);  // none used
  EXPECT_EQ(career_notice_add(&n, 32, 4, 0), ZARN_EINVAL);
  // Kind 8 is read back as the position's character, and kind 9 as the position's flag with its
  // item in word.
  EXPECT_EQ(career_notice_add(&n, 3, 8, 27), ZARN_OK);
  EXPECT_EQ(n.positions[3].character, 27);
  EXPECT_EQ(career_notice_add(&n, 5, 9, 77), ZARN_OK);
  EXPECT_EQ(n.positions[5].flag, 1);
  EXPECT_EQ(n.word, 77);
  // The refused kind-0 item above must not have been counted.
  EXPECT_EQ(n.positions[3].counts[0], 0);
}

TEST(CareerPoints, ModeTwoEarnsNothingAndThresholdsAscend) {
  CareerWorld w;
  ASSERT_EQ(career_points_add(w.profile.get(), 2, 4, 500), ZARN_OK);
  // Mode 2 accepts the call and reports success, yet the block stays identical to an empty one.
  EXPECT_EQ(bytes_of(w.block(2, 4)), bytes_of(CareerBlock()));
  // Stored directly, past the add function, to show that the getter answers 0 for mode 2 whatever
  // the block holds. The next threshold then starts from 0 as well and is 100.
  w.block(2, 4).points_earned = 900;
  int32_t out = -1;
  ASSERT_EQ(career_points_earned_get(w.profile.get(), 2, 4, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(career_next_threshold_get(w.profile.get(), &w.definitions, 2, 4, &out), ZARN_OK);
  EXPECT_EQ(out, 100);
  ASSERT_EQ(career_points_add(w.profile.get(), 1, 4, 250), ZARN_OK);
  EXPECT_EQ(w.block(1, 4).money, 250);
  ASSERT_EQ(career_next_threshold_get(w.profile.get(), &w.definitions, 1, 4, &out), ZARN_OK);
  EXPECT_EQ(out, 300);
  // 250 + 50 is exactly 300. A threshold equal to the points counts as reached, so none is left
  // and the answer is 0.
  ASSERT_EQ(career_points_add(w.profile.get(), 1, 4, 50), ZARN_OK);
  ASSERT_EQ(career_next_threshold_get(w.profile.get(), &w.definitions, 1, 4, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(career_points_add(w.profile.get(), 3, 0, 1), ZARN_EINVAL);
  EXPECT_EQ(career_points_add(w.profile.get(), 0, 10, 1), ZARN_EINVAL);
}

TEST(CareerRandomUnlocks, SeededDrawsRepeatAndNeverTakeAnUnlockedItem) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    CareerWorld w;
    w.random.s = 42;
    CareerBlock& b = w.block(0, 3);
    b.unlocks.kind4[0] = 0xFF;  // items 0..7 already unlocked
    // Twenty calls of five items at position 5 make 100 draws. With the eight preset items that is
    // 108 of 120.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(career_unlock_random(&w.context, &b, 5, 4, 5), ZARN_OK);
    if (run == 0) first = std::string((const char*)b.unlocks.kind4, sizeof b.unlocks.kind4);
    else EXPECT_EQ(std::string((const char*)b.unlocks.kind4, sizeof b.unlocks.kind4), first);
    EXPECT_EQ(b.unlocks.kind4[0], 0xFF);
    // 100 new items, each drawn once: the notices count every draw and no bit twice.
    EXPECT_EQ(set_bits(b.unlocks.kind4, 120), 108u);
    EXPECT_EQ(w.notices.positions[5].counts[4], 100);
    EXPECT_EQ(set_bits(w.notices.sets[4], 120), 100u);
    // Twelve of the 120 items are still locked, so the set must not count as complete.
    EXPECT_FALSE(character(b, 17));
  }
  CareerWorld w;
  w.random.s = 43;
  CareerBlock& b = w.block(0, 3);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(career_unlock_random(&w.context, &b, 5, 4, 5), ZARN_OK);
  EXPECT_NE(std::string((const char*)b.unlocks.kind4, sizeof b.unlocks.kind4), first);
}

TEST(CareerRandomUnlocks, TheLastItemGivesTheCompletionCharacterAndThenDrawsStop) {
  CareerWorld w;
  CareerBlock& b = w.block(1, 2);
  // 31 of the 32 items leave the set one short, and the character must wait for the last one.
  ASSERT_EQ(career_unlock_random(&w.context, &b, 6, 7, 31), ZARN_OK);
  EXPECT_FALSE(character(b, 19));
  ASSERT_EQ(career_unlock_random(&w.context, &b, 6, 7, 1), ZARN_OK);
  EXPECT_TRUE(character(b, 19));
  EXPECT_EQ(w.notices.positions[6].character, 19);
  // The copied generator state reveals a draw even when that draw would unlock nothing.
  SplitMix64 before = w.random;
  ASSERT_EQ(career_unlock_random(&w.context, &b, 6, 7, 3), ZARN_OK);
  EXPECT_EQ(w.random.s, before.s);  // nothing left to draw
  EXPECT_EQ(w.notices.positions[6].counts[7], 32);
  // A short table completes early: the character follows its rows, not the set size.
  CareerWorld s;
  s.profile->rewards.tables[3].count = 2;
  // Five items are asked for but the table has two rows. Items 0 and 1 are unlocked, which makes
  // the byte 3, and the rest of the request is dropped without an error.
  ASSERT_EQ(career_unlock_random(&s.context, &s.block(0, 0), 0, 3, 5), ZARN_OK);
  EXPECT_EQ(s.block(0, 0).unlocks.kind3[0], 3);
  EXPECT_TRUE(character(s.block(0, 0), 20));
}

TEST(CareerRandomUnlocks, RefusalsChangeNothing) {
  CareerWorld w;
  CareerBlock& b = w.block(0, 0);
  std::string before = bytes_of(b);
  w.section_present = 0;
  EXPECT_EQ(career_unlock_random(&w.context, &b, 5, 4, 1), ZARN_ENODATA);
  // Restored so that the refusals below come from the row count and the kind, not from the absent
  // section.
  w.section_present = 1;
  // One row more than the 32 items of kind 7. The far larger count below gets its own error,
  // because 2 to the power 31 no longer fits a signed 32-bit number.
  w.profile->rewards.tables[7].count = 33;
  EXPECT_EQ(career_unlock_random(&w.context, &b, 5, 7, 1), ZARN_EINVAL);
  w.profile->rewards.tables[7].count = 1ull << 31;
  EXPECT_EQ(career_unlock_random(&w.context, &b, 5, 7, 1), ZARN_EOVERFLOW);
  EXPECT_EQ(career_unlock_random(&w.context, &b, 5, 6, 1), ZARN_EINVAL);
  EXPECT_EQ(bytes_of(b), before);
  EXPECT_EQ(w.notices.positions[5].counts[4], 0);
}

// Rank 0 met for every type (lists empty, the type-2 check scripted, points at threshold 0)
// in career (0, 4) with both notice flags: worked out by hand, reevaluation opens position 2
// (notice 252, character 18), then 5, 8, 11 (with the rank awards) and 14: four kind-4
// items and one kind-3 item each, and only the first opening finds flag 12 to clear.
TEST(CareerPositions, RankZeroMetOpensItsPositionsOnce) {
  CareerWorld w;
  w.rank_met[0] = 1;
  // Ranks 1 and 2 must fail on all condition types: their lists here, the type-2 check through
  // rank_met staying 0, and the points because 100 is below 200 and 300.
  w.unmet_lists(1);
  w.unmet_lists(2);
  CareerBlock& b = w.block(0, 4);
  b.points_earned = 100;
  b.career_flags = (1u << 12) | (1u << 13);
  ASSERT_EQ(career_reevaluate(&w.context, 0, 4), ZARN_OK);
  EXPECT_EQ(b.unlock_bits, (1u << 2) | (1u << 5) | (1u << 8) | (1u << 11) | (1u << 14));
  EXPECT_TRUE(character(b, 18));
  EXPECT_EQ(w.notices.positions[2].character, 18);
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{252}));
  // The mark for notice 252 is kept in the lead session's block, career (0, 0), and not in the
  // career that opened the position.
  EXPECT_TRUE(w.context.lead_session->progress_c & (1u << 25));
  EXPECT_EQ(w.rank_awards, 1);
  // Four openings with four kind-4 items each give 16, and with one kind-3 item each give 4.
  EXPECT_EQ(set_bits(b.unlocks.kind4, 120), 16u);
  EXPECT_EQ(set_bits(b.unlocks.kind3, 48), 4u);
  EXPECT_EQ(set_bits(b.unlocks.kind5, 104), 0u);
  EXPECT_EQ(b.career_flags, 1u << 13);  // step 1 clears only flag 12
  // Index 13 falls in byte 1, bit 5, so the byte is 0x20.
  EXPECT_EQ(w.notices.sets[2][1], 1u << ((3 * 4 + 1) % 8));
  // Again: nothing more opens, nothing is drawn, no notice is queued.
  std::string after = bytes_of(b);
  SplitMix64 random = w.random;
  ASSERT_EQ(career_reevaluate(&w.context, 0, 4), ZARN_OK);
  // Asking directly for a position that is already open succeeds without drawing again.
  ASSERT_EQ(career_unlock_position(&w.context, 0, 4, 5), ZARN_OK);
  EXPECT_EQ(bytes_of(b), after);
  EXPECT_EQ(w.random.s, random.s);
  EXPECT_EQ(w.queued.size(), 1u);
}

// Every rank met with all goals, under a game type that silences the top notices: all 17
// positions open, each top position gives its character, and no notice is queued.
TEST(CareerPositions, EverythingMetOpensAllSeventeenPositions) {
  CareerWorld w;
  w.goals_met = 1;
  w.game_type = 9;
  for (int32_t& r : w.rank_met) r = 1;
  CareerBlock& b = w.block(1, 9);
  // Exactly the highest threshold, so the points condition holds for all three ranks.
  b.points_earned = 300;
  b.career_flags = 1u << 13;
  ASSERT_EQ(career_reevaluate(&w.context, 1, 9), ZARN_OK);
  // Bits 0 to 16 and nothing above them.
  EXPECT_EQ(b.unlock_bits, (1u << 17) - 1);
  for (uint32_t c : {29u, 24u, 18u, 25u, 26u, 27u, 23u, 28u, 21u}) EXPECT_TRUE(character(b, c)) << c;
  EXPECT_TRUE(w.queued.empty());
  EXPECT_EQ(w.rank_awards, 2);
  EXPECT_EQ(set_bits(b.unlocks.kind4, 120), 16u);  // positions 5, 8, 11, 14
  EXPECT_EQ(set_bits(b.unlocks.kind7, 32), 4u);    // positions 6, 9, 12, 15
  EXPECT_EQ(set_bits(b.unlocks.kind5, 104), 8u);
  EXPECT_EQ(b.career_flags, 0u);  // step 2 clears flag 13
  EXPECT_EQ(w.notices.positions[16].character, 21);
  // Game type 0 queues each top notice once across careers sharing the current block.
  CareerWorld v;
  v.goals_met = 1;
  ASSERT_EQ(career_unlock_position(&v.context, 0, 1, 0), ZARN_OK);
  // The second career still gets its own character. Only the notice is held back, since the shared
  // lead session block already carries its mark.
  ASSERT_EQ(career_unlock_position(&v.context, 0, 2, 0), ZARN_OK);
  EXPECT_EQ(v.queued, (std::vector<uint32_t>{251}));
  EXPECT_TRUE(character(v.block(0, 2), 29));
  // The missing game type is noticed before anything is changed, so no bit is set. Position 14 is
  // refused too, although it queues no top notice of its own.
  v.context.game_type = nullptr;
  EXPECT_EQ(career_unlock_position(&v.context, 0, 3, 0), ZARN_EINVAL);
  EXPECT_EQ(v.block(0, 3).unlock_bits, 0u);
  EXPECT_EQ(career_unlock_position(&v.context, 0, 3, 14), ZARN_EINVAL);
}

TEST(CareerAddPoints, CrossingAThresholdOpensItsAwardAndMovesTheNext) {
  CareerWorld w;
  // With the lists unmet and rank_met at 0, only the points positions 14, 15 and 16 can open.
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) w.unmet_lists(r);
  // The current threshold is outside state that the rule reads and updates through the context, so
  // the test must start it in step with the points.
  w.next_threshold = 100;
  CareerBlock& b = w.block(0, 6);
  ASSERT_EQ(career_add_points(&w.context, 0, 6, 99), ZARN_OK);
  EXPECT_EQ(b.unlock_bits, 0u);
  EXPECT_EQ(w.next_threshold, 100);
  ASSERT_EQ(career_add_points(&w.context, 0, 6, 1), ZARN_OK);  // exactly 100: rank 0 reached
  EXPECT_EQ(b.points_earned, 100);
  EXPECT_EQ(b.money, 100);
  EXPECT_EQ(w.notices.points, 100);
  EXPECT_EQ(w.next_threshold, 200);
  EXPECT_EQ(b.unlock_bits, 1u << 14);
  // One call passes both 200 and 300, so two positions open together and no threshold remains.
  ASSERT_EQ(career_add_points(&w.context, 0, 6, 200), ZARN_OK);  // 300: ranks 1 and 2
  EXPECT_EQ(w.next_threshold, 0);
  EXPECT_EQ(b.unlock_bits, (1u << 14) | (1u << 15) | (1u << 16));
  EXPECT_TRUE(character(b, 21));
  // With no threshold left, points only add.
  w.block(0, 7).points_earned = 500;
  ASSERT_EQ(career_add_points(&w.context, 0, 7, 10), ZARN_OK);
  EXPECT_EQ(w.block(0, 7).unlock_bits, 0u);
  EXPECT_EQ(w.block(0, 7).points_earned, 510);
  w.section_present = 0;
  // The refusal comes before the points are added, so the total stays at 510.
  EXPECT_EQ(career_add_points(&w.context, 0, 7, 10), ZARN_ENODATA);
  EXPECT_EQ(w.block(0, 7).points_earned, 510);
}

TEST(CareerConditions, EventListsNeedABestPlaceAndAnEndedListIsMet) {
  CareerWorld w;
  CareerBlock& b = w.block(0, 0);
  w.definitions.conditions[1][0][0] = {1, 5};
  for (EventResult& r : b.event_results) r.best_place = -1;
  // Ends the list after one entry, so that entry alone decides the result.
  w.definitions.conditions[1][0][1] = {CAREER_CONDITION_END, 0};
  int32_t out = -1;
  ASSERT_EQ(career_check_condition(&w.definitions, &b, 0, 1, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // no best place yet
  // Row 5, kind 1, place 3. The return value 1 means the place was stored, and any recorded place
  // satisfies this entry.
  ASSERT_EQ(career_event_place_record(w.profile.get(), &b, 5, 1, 3), 1);
  ASSERT_EQ(career_check_condition(&w.definitions, &b, 0, 1, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  // The type-1 list of rank 1 still begins with its end mark.
  ASSERT_EQ(career_check_condition(&w.definitions, &b, 0, 1, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  b.points_earned = 500;
  ASSERT_EQ(career_check_condition(&w.definitions, &b, 2, 0, 3, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // mode 2 earns nothing
  // Type 2 is not answered by this function; the rules get it through the context's operations,
  // here from rank_met.
  EXPECT_EQ(career_check_condition(&w.definitions, &b, 0, 0, 2, &out), ZARN_EINVAL);
}

TEST(CareerNoticesOnce, PointsNoticesAndRankAwardsAreQueuedOnce) {
  CareerWorld w;
  CareerBlock* lead = &w.block(0, 1);
  w.context.lead_profile = lead;
  lead->points_earned = 150;
  lead->career_flags = (1u << 12) | (1u << 13);
  // The second argument is the player position, and position 1 is not the lead.
  ASSERT_EQ(career_points_notices(&w.context, 1, 500), ZARN_OK);  // only the lead player
  EXPECT_TRUE(w.queued.empty());
  ASSERT_EQ(career_points_notices(&w.context, 0, 49), ZARN_OK);  // 199: threshold 0 only
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{247}));
  // The function looks at the stored points plus those about to be added, and stores nothing: 150
  // + 50 is 200 here, not 150 + 49 + 50.
  ASSERT_EQ(career_points_notices(&w.context, 0, 50), ZARN_OK);  // exactly 200
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{247, 248}));
  // 240 is above both thresholds, but bits 20 and 21 are already set in the lead session, so
  // neither notice repeats.
  ASSERT_EQ(career_points_notices(&w.context, 0, 90), ZARN_OK);
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{247, 248}));
  EXPECT_EQ(w.context.lead_session->progress_c, (1u << 20) | (1u << 21));
  // Rank awards: flag 12 with rank 0 reached gives 249, flag 13 waits for rank 1 (250).
  w.queued.clear();
  w.rank_met[0] = 1;
  lead->career_flags = (1u << 12) | (1u << 13);
  // Position 1 again gets nothing, even with the flags set and rank 0 met.
  ASSERT_EQ(career_rank_awards(&w.context, 0, 1, 1), ZARN_OK);
  EXPECT_TRUE(w.queued.empty());
  ASSERT_EQ(career_rank_awards(&w.context, 0, 1, 0), ZARN_OK);
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{249}));
  w.rank_met[1] = 1;
  ASSERT_EQ(career_rank_awards(&w.context, 0, 1, 0), ZARN_OK);
  ASSERT_EQ(career_rank_awards(&w.context, 0, 1, 0), ZARN_OK);
  EXPECT_EQ(w.queued, (std::vector<uint32_t>{249, 250}));
  EXPECT_TRUE(w.context.lead_session->progress_c & (1u << 22));
  EXPECT_TRUE(w.context.lead_session->progress_c & (1u << 23));
  // Without the flags nothing is given.
  CareerWorld v;
  for (int32_t& r : v.rank_met) r = 1;
  ASSERT_EQ(career_rank_awards(&v.context, 0, 1, 0), ZARN_OK);
  EXPECT_TRUE(v.queued.empty());
}

}  // namespace

namespace {

// Result points for the player at position 1 (mode 1, rider 3) and the lead (career 0, 0),
// with every condition out of reach but the points thresholds 100, 200, 300.
struct PointsWorld {
  CareerScript script;
  // Declared after script because it points to it. Members are destroyed in reverse order, so the
  // link is released while the script still exists.
  CareerLinkDoubleScope link{&script};
  CareerWorld w;
  FeedbackRecord record;
  TrickFeedback feedback{&record, 17};
  PointsWorld() {
    // Without this the empty lists would count as met and open positions that have nothing to do
    // with points.
    for (uint32_t r = 0; r < CAREER_RANKS; ++r) w.unmet_lists(r);
    w.context.lead_profile = &w.block(0, 0);
    w.profile->player_order[1] = 1;
    // The flag puts this player in mode 1, and character 3 makes its career (1, 3). The zeroed
    // player at position 0 lands in career (0, 0).
    w.profile->players[1].flags = PLAYER_FLAG_LOCAL_INDEX;
    w.profile->players[1].character = 3;
    // Kept equal to the first entry of points_thresholds, so the lead's first crossing is noticed
    // at 100.
    w.next_threshold = 100;
  }
  std::vector<uint32_t> hud_ids() const {
    std::vector<uint32_t> ids;
    for (const HudMessage& m : script.hud) ids.push_back(m.id);
    return ids;
  }
};

TEST(CareerResultPoints, NothingForNoPointsOrASilentGameType) {
  PointsWorld p;
  ASSERT_EQ(career_award_result_points(&p.w.context, &p.feedback, 2, 0), ZARN_OK);
  for (int32_t type : {1, 5, 9}) {
    p.w.game_type = type;
    ASSERT_EQ(career_award_result_points(&p.w.context, &p.feedback, 2, 50), ZARN_OK);
  }
  EXPECT_TRUE(p.script.hud.empty());
  // The silent cases return before the refresh, so they leave no trace beyond their success code.
  EXPECT_EQ(p.w.refreshes, 0);
  EXPECT_EQ(p.w.block(0, 0).points_earned, 0);
  p.w.game_type = 10;
  ASSERT_EQ(career_award_result_points(&p.w.context, &p.feedback, 7, 50), ZARN_OK);
  EXPECT_EQ(p.hud_ids(), (std::vector<uint32_t>{24}));  // a kind above 3 shows only the first
  EXPECT_EQ(p.w.block(0, 0).points_earned, 50);
  // Refusals.
  EXPECT_EQ(career_award_result_points(&p.w.context, nullptr, 0, 5), ZARN_EINVAL);
  // A feedback object without a record has no player position to credit.
  TrickFeedback lost{nullptr, 0};
  EXPECT_EQ(career_award_result_points(&p.w.context, &lost, 0, 5), ZARN_EINVAL);
  p.w.context.game_type = nullptr;
  EXPECT_EQ(career_award_result_points(&p.w.context, &p.feedback, 0, 5), ZARN_EINVAL);
  // Put back so that the next refusal comes from the absent section.
  p.w.context.game_type = &p.w.game_type;
  p.w.section_present = 0;  // the refresh needs section 13
  EXPECT_EQ(career_award_result_points(&p.w.context, &p.feedback, 0, 5), ZARN_ENODATA);
  EXPECT_EQ(p.w.block(0, 0).points_earned, 50);
}

// The lead reaching threshold 0 with flag 12: notice 247 before the points, the points, the
// award of rank 0's points (position 14) and the next threshold, then the two messages.
TEST(CareerResultPoints, TheLeadsPointsNoticesAwardsAndMessages) {
  PointsWorld p;
  p.w.block(0, 0).career_flags = 1u << 12;
  // 120 points pass the threshold of 100 but not 200, so one position opens and the next threshold
  // becomes 200.
  ASSERT_EQ(career_award_result_points(&p.w.context, &p.feedback, 2, 120), ZARN_OK);
  EXPECT_EQ(p.w.refreshes, 1);
  EXPECT_EQ(p.w.queued, (std::vector<uint32_t>{247}));
  EXPECT_EQ(p.w.block(0, 0).points_earned, 120);
  EXPECT_EQ(p.w.block(0, 0).money, 120);
  EXPECT_EQ(p.w.notices.points, 120);
  EXPECT_EQ(p.w.block(0, 0).unlock_bits, 1u << 14);
  EXPECT_EQ(p.w.next_threshold, 200);
  ASSERT_EQ(p.script.hud.size(), 2u);
  EXPECT_EQ(p.script.hud[0].id, 24u);
  EXPECT_EQ(p.script.hud[0].number, 120);
  EXPECT_FLOAT_EQ(p.script.hud[0].seconds, 0.7f);
  EXPECT_EQ(p.script.hud[0].value, 0);
  EXPECT_EQ(p.script.hud[1].id, 48u);
  EXPECT_FLOAT_EQ(p.script.hud[1].seconds, 2.5f);
  EXPECT_EQ(p.script.hud[1].value, 17);  // the feedback's result counter
  // Message kinds 0, 1 and 3; position 1 earns in its own career without notices.
  p.record.position = 1;
  p.script.hud.clear();
  // The kind picks the second message: 0 gives 47, 1 gives 46 and 3 gives 49, each after the
  // common message 24. Only kind 3 carries the points, 30, as its value. Three awards of 30 make
  // the 90 checked below.
  for (uint32_t kind : {0u, 1u, 3u}) ASSERT_EQ(career_award_result_points(&p.w.context, &p.feedback, kind, 30), 0);
  EXPECT_EQ(p.hud_ids(), (std::vector<uint32_t>{24, 47, 24, 46, 24, 49}));
  EXPECT_EQ(p.script.hud[1].value, 0);
  EXPECT_EQ(p.script.hud[3].value, 0);
  EXPECT_FLOAT_EQ(p.script.hud[5].seconds, 1.5f);
  EXPECT_EQ(p.script.hud[5].value, 30);
  EXPECT_EQ(p.w.block(1, 3).points_earned, 90);
  EXPECT_EQ(p.w.block(0, 0).points_earned, 120);
  EXPECT_EQ(p.w.queued.size(), 1u);
  // A message that cannot be shown makes the whole award return that error.
  p.script.hud_error = ZARN_ERANGE;  // no free message slot
  EXPECT_EQ(career_award_result_points(&p.w.context, &p.feedback, 0, 1), ZARN_ERANGE);
  p.record.position = 6;
  EXPECT_EQ(career_award_result_points(&p.w.context, &p.feedback, 0, 1), ZARN_EINVAL);
}

TEST(CareerPlayers, ThePlayersCareerAndItsRanges) {
  CareerWorld w;
  // Position 2 leads to player record 4, whose port of -1 selects mode 2 and whose character is
  // the rider.
  w.profile->player_order[2] = 4;
  w.profile->players[4].port = -1;
  w.profile->players[4].character = 9;
  int32_t mode = -1, rider = -1;
  ASSERT_EQ(career_player_career_get(&w.context, 2, &mode, &rider), ZARN_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(rider, 9);
  w.profile->players[4].character = 10;
  mode = rider = -1;
  EXPECT_EQ(career_player_career_get(&w.context, 2, &mode, &rider), ZARN_ERANGE);
  EXPECT_EQ(mode, 2);  // written as soon as known
  EXPECT_EQ(rider, 10);
  // Record 6 does not exist, so the call stops before the mode is known and leaves it untouched.
  w.profile->player_order[3] = 6;
  mode = -1;
  EXPECT_EQ(career_player_career_get(&w.context, 3, &mode, &rider), ZARN_ERANGE);
  EXPECT_EQ(mode, -1);
  // A bad position passed by the caller is EINVAL, while the bad values stored in the profile
  // above gave ERANGE.
  EXPECT_EQ(career_player_career_get(&w.context, 6, &mode, &rider), ZARN_EINVAL);
}

// One of the peak's four goal thresholds and one of its four event thresholds must be reached.
TEST(CareerGoalTotals, OneGoalThresholdAndOneEventThreshold) {
  CareerScript script;
  CareerLinkDoubleScope link(&script);
  CareerDefinitions d = career_definitions_unmet();
  // The reachable goal and event thresholds sit at different indexes, 2 and 3, since the two
  // groups are judged separately. The others stay too high for the totals used here.
  d.ranks[1].score_thresholds[2] = 5;
  d.ranks[1].event_thresholds[3] = 2;
  CareerBlock goals = {}, events = {};
  struct Case {
    // Goals 5 and events 2 just reach both. One less on either side fails, as both groups are
    // required.
    int32_t goals, events, out;
  } cases[] = {{5, 2, 1}, {4, 2, 0}, {5, 1, 0}, {900, 900, 1}};
  for (const Case& c : cases) {
    // The link answers with these totals, which is why the two career blocks can stay empty.
    script.peak_goals = c.goals;
    script.peak_events = c.events;
    int32_t out = -1;
    ASSERT_EQ(career_check_goal_totals(&d, &goals, &events, 1, &out), ZARN_OK);
    EXPECT_EQ(out, c.out) << c.goals << " " << c.events;
  }
  int32_t out = -1;
  ASSERT_EQ(career_check_goal_totals(&d, &goals, &events, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // peak 0 keeps its thresholds of 1000
  EXPECT_EQ(career_check_goal_totals(&d, &goals, &events, 3, &out), ZARN_EINVAL);
}

}  // namespace
