// The selection slots, directly and through the race session's and the career rules'
// tables.
#include <gtest/gtest.h>
#include <string.h>

#include "files/gamedata/career_link.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/profile_slots.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

TEST(ProfileSlots, ReadsTheSessionRecordOfTheSlot) {
  RiderProfileFixture f = rider_profile_build();
  // Slot 2 points at player 4, so a getter that used the slot number as the record number would
  // miss the values set below.
  f.map(2, 4);
  f.player(4, {.port = 3, .character = 7, .scheme = 1});
  int32_t v = -9;
  ASSERT_EQ(profile_slot_pad(f.profile.get(), f.session.get(), 2, &v), 0);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(profile_slot_scheme(f.profile.get(), f.session.get(), 2, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(profile_slot_character(f.profile.get(), f.session.get(), 2, &v), 0);
  EXPECT_EQ(v, 7);
}

TEST(ProfileSlots, BadInputWritesNothing) {
  RiderProfileFixture f = rider_profile_build();
  // Gives a valid slot a player number past the last record. Slot 6 itself is out of range and
  // yields ZARN_EINVAL, while slot 3 passes that test and fails on its target 6 with ZARN_ERANGE.
  f.map(3, 6);
  SessionState before;
  memcpy(&before, f.session.get(), sizeof before);
  int32_t v = 0;
  struct Case {
    uint32_t slot;
    int rc;
  } cases[] = {{6, ZARN_EINVAL}, {3, ZARN_ERANGE}};
  for (const Case& c : cases) {
    EXPECT_EQ(profile_slot_pad(f.profile.get(), f.session.get(), c.slot, &v), c.rc);
    EXPECT_EQ(profile_slot_scheme(f.profile.get(), f.session.get(), c.slot, &v), c.rc);
    EXPECT_EQ(profile_slot_character(f.profile.get(), f.session.get(), c.slot, &v), c.rc);
    EXPECT_EQ(profile_slot_set_character(f.profile.get(), f.session.get(), c.slot, 2), c.rc);
    EXPECT_EQ(profile_slot_set_option(f.profile.get(), f.session.get(), c.slot, 2), c.rc);
    EXPECT_EQ(profile_slot_attributes_set(f.profile.get(), f.session.get(), c.slot, 5), c.rc);
  }
  EXPECT_EQ(profile_slot_pad(nullptr, f.session.get(), 0, &v), ZARN_EINVAL);
  EXPECT_EQ(profile_slot_pad(f.profile.get(), nullptr, 0, &v), ZARN_EINVAL);
  EXPECT_EQ(profile_slot_pad(f.profile.get(), f.session.get(), 0, nullptr), ZARN_EINVAL);
  f.session->players[1].character = 10;
  // The copy is taken after the test's own change to character, so the compare shows only what the
  // attributes call did. Character 10 has no loadout row, and the call must refuse before it
  // writes.
  memcpy(&before, f.session.get(), sizeof before);
  EXPECT_EQ(profile_slot_attributes_set(f.profile.get(), f.session.get(), 1, 5), ZARN_ERANGE);
  EXPECT_EQ(memcmp(&before, f.session.get(), sizeof before), 0);
}

// Setting a character also sets the record's port to -1. With session_flags at 4 the requested
// number is ignored and the character of record 0 is used: 9 is asked for and 6 is stored.
TEST(ProfileSlots, SetCharacterClearsThePadOrFollowsTheFirstRecord) {
  RiderProfileFixture f = rider_profile_build();
  f.player(0, {.character = 6});
  f.player(2, {.port = 2, .character = 1});
  ASSERT_EQ(profile_slot_set_character(f.profile.get(), f.session.get(), 2, 4), 0);
  EXPECT_EQ(f.session->players[2].port, -1);
  EXPECT_EQ(f.session->players[2].character, 4);
  f.player(3, {.port = 3, .character = 1, .session_flags = 4});
  ASSERT_EQ(profile_slot_set_character(f.profile.get(), f.session.get(), 3, 9), 0);
  EXPECT_EQ(f.session->players[3].port, -1);
  EXPECT_EQ(f.session->players[3].character, 6);
  // The low byte is what counts here: 0x1FE & 0xFF is 0xFE.
  ASSERT_EQ(profile_slot_set_option(f.profile.get(), f.session.get(), 3, 0x1FE), 0);
  EXPECT_EQ((uint8_t)f.session->players[3].option, 0xFE);
}

// The level is multiplied by 5 and kept in one byte, so 7 gives 35 and 60 gives 300, stored as 44.
// Flags 0 picks table 0 and flags 1 picks table 1, but a port of -1 picks table 2 even with flags
// 1.
TEST(ProfileSlots, AttributesFillTheRowOfTheRecordsTable) {
  struct Case {
    int32_t port;
    uint32_t flags;
    uint32_t table;
    int32_t level;
    uint8_t want;
  } cases[] = {{0, 0, 0, 5, 25}, {0, 1, 1, 7, 35}, {-1, 1, 2, 1, 5}, {0, 0, 0, 60, 44}};  // 300 & 0xFF
  for (const Case& c : cases) {
    RiderProfileFixture f = rider_profile_build();
    f.player(1, {.port = c.port, .flags = c.flags, .character = 8});
    ASSERT_EQ(profile_slot_attributes_set(f.profile.get(), f.session.get(), 1, c.level), 0);
    // All seven entries of the character's row get the same value.
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(f.session->loadout[c.table][8][k], c.want) << c.table << " " << k;
    for (uint32_t t = 0; t < 3; ++t) {
      if (t != c.table) {
        EXPECT_EQ(f.session->loadout[t][8][0], 50) << "table " << t << " untouched";
      }
    }
    // Row 7 of the same table keeps its starting 50, so the write stays within the row of
    // character 8.
    EXPECT_EQ(f.session->loadout[c.table][7][0], 50);
  }
}

// One call writes both directions, so slot 2 leads to player 5 and player 5 back to slot 2. A bad
// number on either side is refused before either array changes, or the two would disagree.
TEST(ProfileSlots, SlotMapBothWays) {
  RiderSlotMap map = {};
  ASSERT_EQ(profile_slot_map_set(&map, 2, 5), 0);
  EXPECT_EQ(map.slot_to_player[2], 5u);
  EXPECT_EQ(map.player_to_slot[5], 2u);
  RiderSlotMap before = map;
  EXPECT_EQ(profile_slot_map_set(&map, 6, 0), ZARN_EINVAL);
  EXPECT_EQ(profile_slot_map_set(&map, 0, 6), ZARN_EINVAL);
  EXPECT_EQ(profile_slot_map_set(nullptr, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&before, &map, sizeof map), 0);
}

TEST(ProfileSlots, TablesReachTheSameSlots) {
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.port = 2, .flags = 1, .character = 3, .scheme = 1});
  // The session table has a single context pointer, so this pair carries both the profile and the
  // session to its entries. It must outlive the calls made through ops.
  RiderProfileSource source = {f.profile.get(), f.session.get()};
  RaceSessionOps ops = *race_session_ops_unbuilt();
  ops.context = &source;
  rider_profile_slot_ops_fill(&ops);
  int32_t v = 0;
  ASSERT_EQ(ops.profile_slot_pad(ops.context, 1, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(ops.profile_slot_scheme(ops.context, 1, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(ops.profile_player_kind(ops.context, 1, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(ops.profile_slot_set_character(ops.context, 1, 5), 0);
  ASSERT_EQ(ops.profile_slot_character(ops.context, 1, &v), 0);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(ops.profile_slot_set_option(ops.context, 1, 12), 0);
  EXPECT_EQ(f.session->players[1].option, 12);
  // The port is changed in the profile's own players, not in the session's; a port of -1 is
  // reported as kind 2, whereas flags 1 with a real port gave 1 above.
  f.profile->players[2].port = -1;
  ASSERT_EQ(ops.profile_player_kind(ops.context, 2, &v), 0);
  EXPECT_EQ(v, 2);
  // The kind goes through the slot map as well: slot 4 leads to player 6 and is out of range,
  // while slot 19 is not a slot at all.
  f.map(4, 6);
  EXPECT_EQ(ops.profile_player_kind(ops.context, 4, &v), ZARN_ERANGE);
  EXPECT_EQ(ops.profile_player_kind(ops.context, 19, &v), ZARN_EINVAL);
  EXPECT_EQ(ops.profile_slot_pad(nullptr, 1, &v), ZARN_EINVAL);

  // Works on a copy, so the shared career table keeps its entries. Its functions take profile and
  // session as separate arguments instead of one context.
  CareerLink link = *career_link();
  rider_profile_slot_career_fill(&link);
  ASSERT_EQ(link.profile_slot_scheme(f.profile.get(), f.session.get(), 1, &v), 0);
  EXPECT_EQ(v, 1);
  // This record was built without session_flags, so the requested 9 is stored and not replaced by
  // the character of record 0.
  ASSERT_EQ(link.profile_slot_set_character(f.profile.get(), f.session.get(), 1, 9), 0);
  EXPECT_EQ(f.session->players[1].character, 9);
  ASSERT_EQ(link.profile_slot_set_option(f.profile.get(), f.session.get(), 1, 3), 0);
  EXPECT_EQ(f.session->players[1].option, 3);
}

}  // namespace
