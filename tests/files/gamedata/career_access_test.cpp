/*
 * Exercises the career accessors of a loaded game data service against scripted doubles for the
 * calls it makes outward. A position goes through player_order to a record, the record gives the
 * mode, and a rider taken from the profile or the session completes the careers[mode][rider]
 * address. The fixture gives profile and session different riders, so comparing block addresses or
 * values shows which source an accessor reads. Refusals are checked by exact code, because the
 * same bad input gives different codes in different accessors. Within a test, state carries over
 * from step to step, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "files/gamedata/career_access.h"
#include "host/common/status.h"
#include "tests/files/gamedata/game_data_fixture.h"
#include "tests/support/career_link_double.h"

namespace {

// A loaded service. The load leaves record r at positions r and 6 + r (0..5) and record 0 at
// positions 12..18, every record with port 0, flags 2 and character 4: everybody plays mode 0,
// rider 4. The lead rides 5 in the session; record 1 is made the second local player (mode 1)
// riding 7 in the profile and 8 in the session.
struct AccessFixture {
  // Members are built in declaration order and destroyed in reverse. The link scope takes the
  // address of script, so script has to stand before it, and f is torn down while both still
  // exist.
  CareerScript script;
  CareerLinkDoubleScope link{&script};
  GameDataFixture f;
  GameDataService* s = nullptr;
  int error = 0;

  // Call before profile() or block(), since s is null until then. The local-index flag is set in
  // profile and session alike because accessors may look at either copy. A false return means the
  // doubles or the load failed.
  bool start() {
    if (!f.start()) return false;
    s = f.service;
    if (game_data_ensure_loaded(s, &error) != 1) return false;
    profile()->players[1].flags |= PLAYER_FLAG_LOCAL_INDEX;
    f.session.players[1].flags |= PLAYER_FLAG_LOCAL_INDEX;
    profile()->players[1].character = 7;
    f.session.players[1].character = 8;
    f.session.players[0].character = 5;
    return true;
  }
  ProfileState* profile() { return s->profile; }
  // Indexes without a range check, so callers keep mode in 0..2 and rider in 0..9.
  CareerBlock& block(uint32_t mode, uint32_t rider) { return profile()->careers[mode][rider]; }
};

TEST(CareerAccess, PositionsResolveToRecordModeAndRiderInThatOrder) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  CareerBlock* b = nullptr;
  // 9 is no mode, so a stale mode could not pass for a result.
  uint32_t mode = 9, rider = 9;
  // Position 1 holds record 1, its local-index flag gives mode 1, and the profile names rider 7,
  // hence block 1/7. The next call differs just in the rider source and lands on 1/8.
  ASSERT_EQ(career_block_of_position(x.profile(), &x.f.session, 1, CAREER_PROFILE_RIDER, &b, &mode, &rider), 0);
  EXPECT_EQ(b, &x.block(1, 7));
  ASSERT_EQ(career_block_of_position(x.profile(), &x.f.session, 1, CAREER_SESSION_RIDER, &b, &mode, &rider), 0);
  EXPECT_EQ(b, &x.block(1, 8));
  x.profile()->players[2].port = -1;  // no controller: mode 2
  ASSERT_EQ(career_block_of_position(x.profile(), &x.f.session, 2, CAREER_PROFILE_RIDER, &b, &mode, &rider), 0);
  EXPECT_EQ(b, &x.block(2, 4));
  // Records run 0..5, so an order entry of 6 names none. Position 19 below, one past the last,
  // gives the same code.
  x.profile()->player_order[3] = 6;
  EXPECT_EQ(career_block_of_position(x.profile(), &x.f.session, 3, CAREER_PROFILE_RIDER, &b, &mode, &rider),
            ZARN_ENODATA);
  EXPECT_EQ(career_block_of_position(x.profile(), &x.f.session, 19, CAREER_PROFILE_RIDER, &b, &mode, &rider),
            ZARN_ENODATA);
  // Riders run 0..9. Record 2 exists and has a mode, so the failure comes from the rider step and
  // has its own code.
  x.profile()->players[2].character = 10;
  EXPECT_EQ(career_block_of_position(x.profile(), &x.f.session, 2, CAREER_PROFILE_RIDER, &b, &mode, &rider),
            ZARN_ERANGE);
  // Position 0 itself is good; it is the missing session that leaves no rider to read.
  EXPECT_EQ(career_block_of_position(x.profile(), nullptr, 0, CAREER_SESSION_RIDER, &b, &mode, &rider), ZARN_ENODATA);
}

// The lead plays mode 1 here, riding 2 in the profile and 5 (then 6) in the session.
TEST(CareerAccess, TheLeadsBlocksAndTheCareerContext) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  x.profile()->players[0].character = 2;
  x.profile()->players[0].flags |= PLAYER_FLAG_LOCAL_INDEX;
  CareerBlock *block = nullptr, *mode0 = nullptr, *other = nullptr;
  // The lead's mode is 1 and its profile rider 2, so the pair is 1/2 and the same rider's mode 0
  // block, 0/2.
  ASSERT_TRUE(game_data_get_current_career(x.s, &block, &mode0, &x.error)) << x.error;
  EXPECT_EQ(block, &x.block(1, 2));
  EXPECT_EQ(mode0, &x.block(0, 2));
  ASSERT_TRUE(game_data_get_current_career_race(x.s, &block, &mode0, &x.error)) << x.error;
  EXPECT_EQ(block, &x.block(1, 2));
  // Unlike the two calls above, this one takes the session rider, so the answer moves from 1/2 to
  // 1/5.
  ASSERT_EQ(game_data_get_current_career_block(x.s, &block), 0);
  EXPECT_EQ(block, &x.block(1, 5));
  // With rider 6 in the session, the pair's second block must be 0/6: mode 0 but the session
  // rider, where the third is mode 0 with the profile rider.
  x.f.session.players[0].character = 6;
  ASSERT_TRUE(game_data_get_career_pair(x.s, &block, &other, &mode0, &x.error)) << x.error;
  EXPECT_EQ(block, &x.block(1, 2));
  EXPECT_EQ(other, &x.block(0, 6));
  EXPECT_EQ(mode0, &x.block(0, 2));
  CareerContext c = {};
  int32_t game_type = 0;
  // Filled in before the call to show that the service writes its own fields and leaves this one
  // alone.
  c.game_type = &game_type;
  ASSERT_EQ(game_data_get_career_context(x.s, &c), 0);
  EXPECT_EQ(c.service, x.s);
  EXPECT_EQ(c.profile, x.profile());
  EXPECT_EQ(c.notice_block, &x.block(1, 6));
  EXPECT_EQ(c.lead_session, &x.block(1, 6));
  EXPECT_EQ(c.lead_profile, &x.block(1, 2));
  EXPECT_EQ(c.lead_mode0, &x.block(0, 2));
  // Each entry is the first position playing that mode. Positions 0 and 1 are both mode 1, so mode
  // 0 starts at position 2, and mode 1 takes the lead's 1/2 rather than record 1's 1/7. No record
  // lacks a controller, so mode 2 stays null.
  EXPECT_EQ(c.kind_blocks[0], &x.block(0, 4));  // position 2
  EXPECT_EQ(c.kind_blocks[1], &x.block(1, 2));  // the lead
  EXPECT_EQ(c.kind_blocks[2], nullptr);
  EXPECT_EQ(c.game_type, &game_type);  // the caller's fields stay
  // Refusals: the session rider out of range, the lead without a record, and a service
  // that is retiring.
  x.f.session.players[0].character = 11;
  EXPECT_EQ(game_data_get_current_career_block(x.s, &block), ZARN_ERANGE);
  // A refusal clears the output, so the pointer from the earlier success does not linger.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(game_data_get_career_context(x.s, &c), ZARN_ERANGE);
  // The same bad rider gives ERANGE from the status-returning calls but EINVAL through the error
  // argument here.
  EXPECT_FALSE(game_data_get_career_pair(x.s, &block, &other, &mode0, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);
  // Back in range, so the next refusal can come just from the missing record.
  x.f.session.players[0].character = 4;
  x.profile()->player_order[0] = -1;
  EXPECT_FALSE(game_data_get_current_career(x.s, &block, &mode0, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);
  x.profile()->player_order[0] = 0;
  x.s->retiring = 1;
  EXPECT_EQ(game_data_get_career_context(x.s, &c), ZARN_EBUSY);
  x.s->retiring = 0;
}

TEST(CareerAccess, AContextOfAServiceNeverLoadedIsBusyAndStartsNoLoad) {
  AccessFixture x;
  // Starts the inner fixture alone, because x.start() would load the service. x.s therefore stays
  // null and the calls use x.f.service.
  ASSERT_TRUE(x.f.start());
  CareerContext c = {};
  EXPECT_EQ(game_data_get_career_context(x.f.service, &c), ZARN_EBUSY);
  EXPECT_EQ(x.f.service->loaded, 0u);
  // Not loaded is reported as ENODATA here and for the byte, but as EBUSY for the context and the
  // goal row. Callers that test the code have to tell these apart.
  EXPECT_EQ(game_data_set_lead_career_bit(x.f.service, 3), ZARN_ENODATA);
  uint8_t byte = 0;
  EXPECT_FALSE(game_data_get_career_byte(x.f.service, 0, &byte, &x.error));
  EXPECT_EQ(x.error, ZARN_ENODATA);
  EXPECT_EQ(game_data_set_goal_row_bit(x.f.service, 0, 1), ZARN_EBUSY);
  EXPECT_EQ(x.f.service->loaded, 0u);
  // The first mark of -1 answers 2 without loading.
  x.script.first_mark = -1;
  int32_t out = 0;
  ASSERT_EQ(game_data_take_lead_first_flag(x.f.service, &x.f.module, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(x.f.service->loaded, 0u);
}

TEST(CareerAccess, ValuesMoneyMasksAndBits) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  x.block(1, 8).career_value = 31;
  // A different value in the lead's profile block, which would show up if the wrong block were
  // read below.
  x.block(0, 4).career_value = 17;
  int32_t value = 0;
  ASSERT_TRUE(game_data_get_player_career_word(x.s, 1, &value, &x.error));
  EXPECT_EQ(value, 31);
  // Takes a record number, not a position: 6 is a valid position, yet it is refused. The value
  // read above is from the session rider's block 1/8.
  EXPECT_FALSE(game_data_get_player_career_word(x.s, 6, &value, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);
  ASSERT_TRUE(game_data_get_local_career_value(x.s, 1, &value, &x.error)) << x.error;
  EXPECT_EQ(value, 31);
  // Clears the flag in the profile and leaves the session's copy set. The lookup then fails, so
  // the profile flag decides who is local player 1.
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) x.profile()->players[i].flags &= ~PLAYER_FLAG_LOCAL_INDEX;
  EXPECT_FALSE(game_data_get_local_career_value(x.s, 1, &value, &x.error));
  EXPECT_EQ(x.error, ZARN_ENODATA);  // no such local player
  x.profile()->players[1].flags |= PLAYER_FLAG_LOCAL_INDEX;

  // Money of a rider by its position (profile rider).
  x.block(1, 7).money = 450;
  Rider rider;
  rider.position = 7;  // position 6 + 1 holds record 1 as well
  ASSERT_EQ(game_data_get_player_money(x.s, &rider, &value), 0);
  EXPECT_EQ(value, 450);
  // A position past the table gives ERANGE, while a good position whose entry names no record
  // gives ENODATA.
  rider.position = 19;
  EXPECT_EQ(game_data_get_player_money(x.s, &rider, &value), ZARN_ERANGE);
  rider.position = 12;
  x.profile()->player_order[12] = 9;  // no record
  EXPECT_EQ(game_data_get_player_money(x.s, &rider, &value), ZARN_ENODATA);

  // Summary, end word and masks; mode 2 has no money.
  ASSERT_TRUE(game_data_set_career_word(x.s, 2, 3, 0xABCD, &x.error));
  // Both masks need more than 32 bits: the first value is wider than that and the second is bit 63
  // alone, so a narrowed store or load would show.
  ASSERT_TRUE(game_data_set_career_mask1(x.s, 2, 3, 0x1234567890ull, &x.error));
  ASSERT_TRUE(game_data_set_career_mask2(x.s, 2, 3, 1ull << 63, &x.error));
  // Stored in the block on purpose; the summary still has to report 0 for this mode.
  x.block(2, 3).money = 99;
  CareerSummary sum = {};
  ASSERT_TRUE(game_data_get_career_summary(x.s, 2, 3, &sum, &x.error));
  EXPECT_EQ(sum.end_word, 0xABCDu);
  EXPECT_EQ(sum.money, 0);
  EXPECT_EQ(sum.mask1, 0x1234567890ull);
  EXPECT_EQ(sum.mask2, 1ull << 63);
  // Mode 3 and, below, rider 10 are the first values past their ranges.
  EXPECT_FALSE(game_data_set_career_word(x.s, 3, 0, 1, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);
  EXPECT_FALSE(game_data_get_career_summary(x.s, 0, 10, &sum, &x.error));

  // Paid unlocks: 3000 leaves -2000; mode 2 charges nothing and reports 0.
  x.block(1, 2).money = 3000;
  int32_t money = 0;
  // The charge is 5000, so 3000 - 5000 = -2000: a short balance does not stop the unlock, it goes
  // negative. Bit 63 is the highest accepted.
  ASSERT_TRUE(game_data_unlock_career_bit(x.s, 1, 2, 63, 1, &money, &x.error));
  EXPECT_EQ(money, -2000);
  EXPECT_EQ(x.block(1, 2).unlocks.masks[0], 1ull << 63);
  // With the charge argument 0 the balance is reported unchanged.
  ASSERT_TRUE(game_data_unlock_career_bit(x.s, 1, 2, 0, 0, &money, &x.error));
  EXPECT_EQ(money, -2000);
  ASSERT_TRUE(game_data_unlock_career_bit(x.s, 2, 2, 5, 1, &money, &x.error));
  EXPECT_EQ(money, 0);
  EXPECT_EQ(x.block(2, 2).money, 0);
  EXPECT_EQ(x.block(2, 2).unlocks.masks[0], 1ull << 5);
  // Bit 64 is refused before any money is taken, as the unchanged balance shows.
  EXPECT_FALSE(game_data_unlock_career_bit(x.s, 1, 2, 64, 1, &money, &x.error));
  EXPECT_EQ(x.block(1, 2).money, -2000);

  // Career bits: which 0 reads 0, 1 flag 12, anything else flag 13.
  x.block(0, 5).career_flags = 1u << 13;
  for (uint32_t which : {0u, 1u, 2u, 5u}) {
    int32_t bit = -1;
    ASSERT_TRUE(game_data_get_career_bit(x.s, 0, 5, which, &bit, &x.error));
    EXPECT_EQ(bit, which >= 2 ? 1 : 0) << which;
  }
  // This getter goes by the profile rider, 7, whereas game_data_get_local_career_value above read
  // the session rider's block.
  x.block(1, 7).career_flags = 1u << 12;
  int32_t bit = -1;
  ASSERT_TRUE(game_data_get_local_career_bit(x.s, 1, 1, &bit, &x.error));
  EXPECT_EQ(bit, 1);
}

TEST(CareerAccess, LeadMarksStartedBytesAndFirstFlags) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  CareerBlock& lead = x.block(0, 5);  // the session rider
  // The bit number wraps at 32: 33 - 32 = 1, so bit 1 is set.
  ASSERT_EQ(game_data_set_lead_career_bit(x.s, 33), 0);
  EXPECT_EQ(lead.mark_word, 1u << 1);
  // While the image is reserved, reads and writes are both refused, and the mark word checked
  // afterwards still holds just bit 1.
  x.s->image_reserved = 1;
  EXPECT_EQ(game_data_set_lead_career_bit(x.s, 2), ZARN_EBUSY);
  uint8_t byte = 0;
  EXPECT_FALSE(game_data_get_career_byte(x.s, 1, &byte, &x.error));
  EXPECT_EQ(x.error, ZARN_EBUSY);
  x.s->image_reserved = 0;
  EXPECT_EQ(lead.mark_word, 1u << 1);

  // The started byte by position (session rider).
  ASSERT_TRUE(game_data_set_career_byte(x.s, 1, 7, &x.error));
  EXPECT_EQ(x.block(1, 8).started, 7);
  // Position 7 is 6 + 1 and holds record 1 too, so it reads back the byte written through position
  // 1.
  ASSERT_TRUE(game_data_get_career_byte(x.s, 7, &byte, &x.error));
  EXPECT_EQ(byte, 7);
  x.profile()->player_order[12] = 6;
  EXPECT_FALSE(game_data_get_career_byte(x.s, 12, &byte, &x.error));
  EXPECT_EQ(x.error, ZARN_ERANGE);  // no record there
  EXPECT_FALSE(game_data_get_career_byte(x.s, 19, &byte, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);

  // The lead status of the player the event set-up names first (record 1 here).
  x.f.module.event_mode.setup.order[0] = 1;
  int32_t value = 0;
  // The second argument 1 writes and 0 reads. Writing 0 clears started and sets mark bit 14;
  // writing any nonzero value, 5 here, stores 1 and clears the bit.
  ASSERT_TRUE(game_data_access_lead_status(x.s, 1, &value, &x.error)) << x.error;
  EXPECT_EQ(x.block(1, 8).started, 0);
  EXPECT_TRUE(x.block(1, 8).mark_word & (1u << 14));
  value = 5;
  ASSERT_TRUE(game_data_access_lead_status(x.s, 1, &value, &x.error));
  EXPECT_EQ(x.block(1, 8).started, 1);
  EXPECT_FALSE(x.block(1, 8).mark_word & (1u << 14));
  // A value the stored status cannot have, so the 1 must come from the read.
  value = -1;
  ASSERT_TRUE(game_data_access_lead_status(x.s, 0, &value, &x.error));
  EXPECT_EQ(value, 1);
  x.f.module.event_mode.setup.order[0] = 6;
  EXPECT_FALSE(game_data_access_lead_status(x.s, 0, &value, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);

  // Progress word B bit 7: set and cleared; the first flag is taken once.
  ASSERT_EQ(game_data_set_lead_career_flag(x.s, 1), 0);
  EXPECT_EQ(lead.progress_b, 1u << 7);
  // Clearing the bit also rearms the first flag: the next take finds it clear, answers 1 and sets
  // it, and the one after answers 0.
  ASSERT_EQ(game_data_set_lead_career_flag(x.s, 0), 0);
  EXPECT_EQ(lead.progress_b, 0u);
  int32_t out = -1;
  ASSERT_EQ(game_data_take_lead_first_flag(x.s, &x.f.module, &out), 0);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(game_data_take_lead_first_flag(x.s, &x.f.module, &out), 0);
  EXPECT_EQ(out, 0);
  // A module that is not the one the service is attached to, so the call is refused.
  ModuleDouble stranger;
  EXPECT_EQ(game_data_take_lead_first_flag(x.s, &stranger, &out), ZARN_ENODATA);

  // The lead-player mark needs both flag bytes clear.
  x.script.first_mark = 5;
  // One flag byte is raised at a time. Either is enough to make the call succeed without doing
  // anything: first_mark stays 5 and the session flag stays clear.
  for (uint8_t which : {0, 1}) {
    x.script.mode_mark_flag = which == 0;
    x.script.setup_mark_flag = which == 1;
    ASSERT_EQ(game_data_mark_lead_player(x.s, &x.f.module), 0);
    EXPECT_EQ(x.script.first_mark, 5);
    EXPECT_FALSE(x.f.session.players[0].flags & (1u << 3));
  }
  x.script.mode_mark_flag = x.script.setup_mark_flag = 0;
  ASSERT_EQ(game_data_mark_lead_player(x.s, &x.f.module), 0);
  EXPECT_EQ(x.script.first_mark, 0);
  EXPECT_TRUE(x.f.session.players[0].flags & (1u << 3));
  EXPECT_EQ(game_data_mark_lead_player(x.s, &stranger), ZARN_ENODATA);
}

TEST(CareerAccess, GoalRowsHighScoresAndEventRows) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  // The profile rider's block, 0/4. Goal rows and event rows belong to it, while the first flag
  // and progress word B are kept in 0/5.
  CareerBlock& lead = x.block(0, 4);
  // The row number is the argument plus the course row: 2 + 5 = 7, 17 + 5 = 22. So 18 and -6 give
  // 23 and -1, just outside 0..22.
  x.script.course_row = 5;
  ASSERT_EQ(game_data_set_goal_row_bit(x.s, 2, 40), 0);
  // Setting the same bit again must not raise the count. Bit 40 lies in the second 32-bit word, at
  // 40 - 32 = 8.
  ASSERT_EQ(game_data_set_goal_row_bit(x.s, 2, 40), 0);
  ASSERT_EQ(game_data_set_goal_row_bit(x.s, 17, 0), 0);  // row 22, the last
  EXPECT_EQ(lead.goal_rows[7].count, 1);
  EXPECT_EQ(lead.goal_rows[7].mask[1], 1u << 8);
  EXPECT_EQ(game_data_set_goal_row_bit(x.s, 18, 0), ZARN_ERANGE);
  EXPECT_EQ(game_data_set_goal_row_bit(x.s, -6, 0), ZARN_ERANGE);
  EXPECT_EQ(game_data_set_goal_row_bit(x.s, 0, 64), ZARN_EINVAL);
  uint32_t count = 9;
  // Here 7 is the row itself, with no course row added.
  ASSERT_EQ(game_data_get_goal_row_count(x.s, 0, 7, &count), 0);
  EXPECT_EQ(count, 1u);
  goal_row_set_bit(&x.block(1, 8).goal_rows[7], 3);  // the session rider's career does not count
  ASSERT_EQ(game_data_get_goal_row_count(x.s, 1, 7, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(x.block(0, 5).goal_rows[7].count, 0);
  EXPECT_EQ(game_data_get_goal_row_count(x.s, 0, 23, &count), ZARN_ERANGE);
  // The player is a record number 0..5, so 6 is refused although it is a valid position.
  EXPECT_EQ(game_data_get_goal_row_count(x.s, 6, 0, &count), ZARN_ERANGE);

  // Course 3, kind 0 is result 15: high-score table 15.
  x.s->high_scores.tables[15][0].score = 4242;
  int32_t score = -1;
  ASSERT_TRUE(game_data_get_event_high_score(x.s, &lead, 3, 0, &score, &x.error));
  EXPECT_EQ(score, 4242);
  // A course and kind without a result is not an error: the call succeeds and overwrites the old
  // 4242 with 0.
  ASSERT_TRUE(game_data_get_event_high_score(x.s, &lead, 3, 1, &score, &x.error));
  EXPECT_EQ(score, 0);  // no such result
  // The current score takes course and kind from the event set-up, so these two values have to
  // lead to table 15 again.
  x.script.course_row = 3;
  x.script.setup_kind = 0;
  ASSERT_EQ(game_data_get_current_high_score(x.s, &score), 0);
  EXPECT_EQ(score, 4242);
  x.s->high_scores.tables[17][0].score = 99;
  x.script.course_row = 5;  // course 5, kind 1: result 17
  x.script.setup_kind = 1;
  ASSERT_EQ(game_data_get_current_high_score(x.s, &score), 0);
  EXPECT_EQ(score, 99);
  x.script.course_row = -1;
  EXPECT_EQ(game_data_get_current_high_score(x.s, &score), ZARN_ERANGE);

  // The lead's first flag and progress word B are the session rider's (0/5).
  int32_t first = -1;
  // This take leaves bit 7 set whatever it answers. The clear that follows makes the second take
  // answer 1 and set the bit again, in 0/5 and not in 0/4.
  ASSERT_EQ(game_data_take_lead_first_flag(x.s, &x.f.module, &first), 0);
  ASSERT_EQ(game_data_set_lead_career_flag(x.s, 0), 0);
  ASSERT_EQ(game_data_take_lead_first_flag(x.s, &x.f.module, &first), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(x.block(0, 5).progress_b, 1u << 7);
  EXPECT_EQ(lead.progress_b, 0u);

  // Event rows by id: bit 3 of the lead's first-career row.
  for (uint32_t i = 0; i < 88; ++i) x.script.row_ids[i] = 1000 + i;
  lead.event_rows[9] |= CAREER_EVENT_ROW_COMPLETED;
  x.block(0, 5).event_rows[10] |= CAREER_EVENT_ROW_COMPLETED;  // the session rider's: not read
  int32_t index = 0, state = 0;
  ASSERT_EQ(game_data_find_event_row(x.s, 1009, &index, &state), 0);
  EXPECT_EQ(index, 9);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(game_data_find_event_row(x.s, 1010, &index, &state), 0);
  EXPECT_EQ(index, 10);
  EXPECT_EQ(state, 0);
  // An unknown id is a successful search with index -1 and state 0; errors are kept for a missing
  // lead record or a missing id table.
  ASSERT_EQ(game_data_find_event_row(x.s, 7, &index, &state), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(state, 0);
  x.profile()->player_order[0] = 8;
  EXPECT_EQ(game_data_find_event_row(x.s, 1009, &index, &state), ZARN_ENODATA);
  x.profile()->player_order[0] = 0;
  x.script.has_row_ids = false;
  EXPECT_EQ(game_data_find_event_row(x.s, 1009, &index, &state), ZARN_ENODATA);
}

TEST(CareerAccess, PlayerTagsBoltOnsAndSlots) {
  AccessFixture x;
  BoltOnFileSpec spec = bolt_on_standard_spec();
  // Gives one item of rider 4's group flag bit 11, which game_data_find_bolt_on reports as 1
  // further down. The file has to be built before x.start(), because the load reads it.
  for (BoltOnItem& item : spec.items) {
    if (item.group == 4 && item.id == 20) item.flags |= 1u << 11;
  }
  x.f.data.bolt_ons = bolt_on_file_build(spec);
  ASSERT_TRUE(x.start());
  ProfileState* p = x.profile();
  // Room for three characters and the closing zero, which is why longer names are cut.
  char tag[4] = "xyz";
  memcpy(p->stock_names[2], "Jo\0\0\0\0\0\0", 8);
  // Option 12 selects stock name 2, which is shorter than a tag and must come back without
  // padding.
  p->players[3].option = 12;
  ASSERT_EQ(game_data_get_player_tag(x.s, 3, tag), 0);
  EXPECT_STREQ(tag, "Jo");
  p->players[3].option = 30;  // past the stock names: the rider's name
  ASSERT_EQ(game_data_get_player_tag(x.s, 3, tag), 0);
  EXPECT_EQ(std::string(tag), std::string(p->riders[4].name, 3));
  // Fills all but the last byte, so the terminator sits at the very end of the field. The tag is
  // cut to three letters and the name is still accepted.
  memset(p->riders[4].name, 'b', sizeof p->riders[4].name - 1);  // the longest name
  p->riders[4].name[sizeof p->riders[4].name - 1] = 0;
  ASSERT_EQ(game_data_get_player_tag(x.s, 3, tag), 0);
  EXPECT_STREQ(tag, "bbb");
  memset(p->riders[4].name, 'a', sizeof p->riders[4].name);
  EXPECT_EQ(game_data_get_player_tag(x.s, 3, tag), ZARN_ENODATA);  // no zero byte in the field
  p->players[3].character = 10;
  EXPECT_EQ(game_data_get_player_tag(x.s, 3, tag), ZARN_ERANGE);
  x.profile()->player_order[12] = 6;
  EXPECT_EQ(game_data_get_player_tag(x.s, 12, tag), ZARN_ENODATA);
  EXPECT_EQ(game_data_get_player_tag(x.s, 19, tag), ZARN_EINVAL);

  // Bolt-ons of the first kind-0 player's character (group 4).
  const char* text = nullptr;
  int32_t flag = -1;
  ASSERT_EQ(game_data_find_bolt_on(x.s, 4, &text, &flag), 0);
  EXPECT_STREQ(text, "Board 4");
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(game_data_find_bolt_on(x.s, 20, &text, &flag), 0);
  EXPECT_STREQ(text, "Pack 4");
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(game_data_find_bolt_on(x.s, 12, &text, &flag), ZARN_ENODATA);  // no name template
  EXPECT_EQ(game_data_find_bolt_on(x.s, 40, &text, &flag), ZARN_ENOENT);   // not in this group
  // Both ids now give ENODATA. Id 40 gave ENOENT before, so the missing group name is noticed
  // ahead of the item search.
  p->players[0].character = 25;
  ASSERT_EQ(game_data_find_bolt_on(x.s, 4, &text, &flag), ZARN_ENODATA);  // a stock group without a name
  ASSERT_EQ(game_data_find_bolt_on(x.s, 40, &text, &flag), ZARN_ENODATA);
  p->players[0].character = 30;
  EXPECT_EQ(game_data_find_bolt_on(x.s, 4, &text, &flag), ZARN_ERANGE);
  p->players[0].character = 4;
  BoltOnGroupView& view = x.s->catalogue.content.group_items[4];
  uint64_t count = view.count;
  // Widens the group to the size of the whole catalogue, which the lookup must reject before it
  // walks the items. The old count is put back afterwards.
  view.count = x.s->catalogue.content.count;  // runs past the catalogue's end
  EXPECT_EQ(game_data_find_bolt_on(x.s, 4, &text, &flag), ZARN_EINVAL);
  view.count = count;

  // Slots go to the roster's helpers in order.
  int32_t scheme = 0;
  ASSERT_EQ(game_data_get_slot_scheme(x.s, 2, &scheme), 0);
  EXPECT_EQ(scheme, 1);
  ASSERT_EQ(game_data_set_slot_character(x.s, 5, 6, 21), 0);
  // Slot 6 is refused before a helper is called, so it leaves no entry in slot_calls.
  EXPECT_EQ(game_data_set_slot_character(x.s, 6, 6, 21), ZARN_ERANGE);
  x.script.slot_error = ZARN_EIO;
  EXPECT_EQ(game_data_set_slot_character(x.s, 1, 2, 3), ZARN_EIO);
  // A slot change sets the character first and then the option. The last entry stands alone
  // because its character step failed with EIO, so the option step was not tried.
  EXPECT_EQ(x.script.slot_calls,
            (std::vector<std::string>{"scheme 2", "character 5 6", "option 5 21", "character 1 2"}));

  // The first player's character, unless it keeps record 0's; the lead's scheme.
  ASSERT_TRUE(game_data_set_first_player_character(x.s, 9, &x.error));
  EXPECT_EQ(x.f.session.players[0].character, 9);
  EXPECT_EQ(p->players[0].character, 9);  // stored back in context 0
  x.f.session.players[0].flags |= PLAYER_FLAG_KEEP_CHARACTER;
  // Keeping the character is not a failure: the call returns true and the rider stays 9.
  ASSERT_TRUE(game_data_set_first_player_character(x.s, 3, &x.error));
  EXPECT_EQ(x.f.session.players[0].character, 9);
  // The scheme belongs to the player the event set-up names first, record 2 here, and goes into
  // the session. As with the status, 1 writes and 0 reads.
  x.f.module.event_mode.setup.order[0] = 2;
  int32_t value = 1;
  ASSERT_TRUE(game_data_access_lead_scheme(x.s, 1, &value, &x.error));
  EXPECT_EQ(x.f.session.players[2].control_scheme, 1);
  value = 0;
  ASSERT_TRUE(game_data_access_lead_scheme(x.s, 0, &value, &x.error));
  EXPECT_EQ(value, 1);
  x.f.module.event_mode.setup.order[0] = 6;
  EXPECT_FALSE(game_data_access_lead_scheme(x.s, 0, &value, &x.error));
  EXPECT_EQ(x.error, ZARN_ERANGE);
  // Both sources of the set-up are removed, the module's and the session's. That gives EINVAL,
  // where a set-up naming a bad record gave ERANGE.
  x.f.module.event_mode.has_setup = false;
  x.f.session.event_setup = nullptr;
  EXPECT_FALSE(game_data_access_lead_scheme(x.s, 0, &value, &x.error));
  EXPECT_EQ(x.error, ZARN_EINVAL);
}

TEST(CareerAccess, CatalogueReductionAndScoreTargets) {
  AccessFixture x;
  ASSERT_TRUE(x.start());
  ASSERT_TRUE(game_data_reduce_catalogue(x.s, &x.error)) << x.error;
  // The full catalogue is kept in the profile while the reduced one is in use, and the last line
  // of the test puts it back.
  EXPECT_NE(x.profile()->stashed_catalogue, nullptr);
  EXPECT_EQ(x.s->busy, 0);
  EXPECT_EQ(game_data_refresh_score_targets(x.s, &x.f.module), 0);
  EXPECT_EQ(x.script.score_targets_calls, 1);
  ModuleDouble stranger;
  EXPECT_EQ(game_data_refresh_score_targets(x.s, &stranger), ZARN_EINVAL);
  x.script.score_targets_error = ZARN_EIO;
  EXPECT_EQ(game_data_refresh_score_targets(x.s, &x.f.module), ZARN_EIO);
  // One good call and one that failed inside the helper make 2; the stranger's was refused before
  // reaching it.
  EXPECT_EQ(x.script.score_targets_calls, 2);
  EXPECT_EQ(profile_catalogue_restore(x.profile()), 0);
}

// Marshalled entries serve the bound worker; owner-only ones refuse it with 1.
TEST(CareerAccess, TheWorkerIsServedAndOwnerEntriesRefuseIt) {
  // Declared before the fixture so that it is destroyed after it: the service is bound to this
  // worker and must not outlive it.
  WorkerHarness w;
  AccessFixture x;
  ASSERT_TRUE(x.start());
  ASSERT_EQ(game_data_bind_source(x.s, &w.worker), 0);
  int marked = -1, owner = -1, owner_error = 0, context = -1;
  CareerContext c = {};
  // The lambda runs on the worker and just stores results in locals, which are checked once run
  // has returned.
  ASSERT_TRUE(w.run([&] {
    marked = game_data_set_lead_career_bit(x.s, 4);
    context = game_data_get_career_context(x.s, &c);
    int32_t value = 0;
    owner = game_data_get_player_career_word(x.s, 0, &value, &owner_error);
  }));
  EXPECT_EQ(marked, 0);
  EXPECT_EQ(x.block(0, 5).mark_word, 1u << 4);
  EXPECT_EQ(context, 0);
  EXPECT_EQ(c.lead_session, &x.block(0, 5));
  EXPECT_EQ(c.lead_profile, &x.block(0, 4));
  // The start value was -1, so 0 is the false actually returned by the refused call.
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(owner_error, ZARN_EPERM);
  // The served calls have given back their hold on the service.
  EXPECT_EQ(x.s->busy, 0);
}

}  // namespace
