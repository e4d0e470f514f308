// The script natives' seams: a collected bit set in the current character's entry with its
// count, the range and busy refusals, and the module's message-contact request.
#include "files/gamedata/game_data.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/files/gamedata/game_data_fixture.h"

namespace {

struct CollectFixture : GameDataFixture {
  ProfileState* profile = nullptr;
  bool ready() {
    SessionState* session = nullptr;
    int32_t present = 0;
    if (!start() || game_data_has_section(service, 0, &present) != 0) return false;
    if (game_data_get_state(service, &profile, &session) != 0) return false;
    // The lead position is player record 3, a local player of kind 1; the current
    // character slot is record 4, riding rider 6.
    profile->player_order[0] = 3;
    profile->players[3].port = 0;
    profile->players[3].flags = (profile->players[3].flags & ~PLAYER_FLAG_LOCAL_INDEX) | 1u;
    profile->players[4].character = 6;
    profile->character_slot = 4;
    profile->course_offset = 5;
    return true;
  }
  CollectedEntry& entry(uint32_t kind, uint32_t rider, uint32_t course) {
    return profile->careers[kind][rider].collected[course];
  }
};

TEST(GameDataCollect, SetsTheBitOfTheCurrentCharactersEntryAndRecounts) {
  CollectFixture f;
  ASSERT_TRUE(f.ready());
  ASSERT_EQ(game_data_collectible_set(f.service, 3, 0), 0);
  ASSERT_EQ(game_data_collectible_set(f.service, 3, 63), 0);
  ASSERT_EQ(game_data_collectible_set(f.service, 3, 63), 0) << "twice is once";
  ASSERT_EQ(game_data_collectible_set(f.service, 3, 33), 0);
  const CollectedEntry& e = f.entry(1, 6, 8);
  EXPECT_EQ(e.bits[0], 1u);
  EXPECT_EQ(e.bits[1], 0x80000002u);
  EXPECT_EQ(e.count, 3);
  // The count is the bits', not a running total: a stale count is corrected.
  f.entry(1, 6, 8).count = 40;
  ASSERT_EQ(game_data_collectible_set(f.service, 3, 0), 0);
  EXPECT_EQ(f.entry(1, 6, 8).count, 3);
  // The last course row is 22.
  ASSERT_EQ(game_data_collectible_set(f.service, 17, 5), 0);
  EXPECT_EQ(f.entry(1, 6, 22).bits[0], 1u << 5);
  for (uint32_t kind = 0; kind < PROFILE_MODES; ++kind) {
    for (uint32_t course = 0; course < PROFILE_COLLECTION_COURSES; ++course) {
      if (kind == 1 && (course == 8 || course == 22)) continue;
      EXPECT_EQ(f.entry(kind, 6, course).count, 0) << kind << " " << course;
    }
  }
}

TEST(GameDataCollect, RefusesBitsSlotsRidersCoursesAndABusyService) {
  CollectFixture f;
  ASSERT_TRUE(f.ready());
  struct Case {
    const char* what;
    void (*set)(ProfileState*);
    uint32_t index;
    uint32_t bit;
    int want;
  };
  const Case cases[] = {
      {"bit 64", [](ProfileState*) {}, 0, 64, ZARN_EINVAL},
      {"course 23", [](ProfileState*) {}, 18, 0, ZARN_ERANGE},
      {"course offset wraps", [](ProfileState* p) { p->course_offset = 0xFFFFFFFFu; }, 2, 0, ZARN_ERANGE},
      {"slot 6", [](ProfileState* p) { p->character_slot = 6; }, 0, 0, ZARN_ERANGE},
      {"lead position without a record", [](ProfileState* p) { p->player_order[0] = 6; }, 0, 0, ZARN_ERANGE},
      {"rider 10", [](ProfileState* p) { p->players[4].character = 10; }, 0, 0, ZARN_ERANGE},
      {"rider -1", [](ProfileState* p) { p->players[4].character = -1; }, 0, 0, ZARN_ERANGE},
  };
  std::vector<uint8_t> before(sizeof(ProfileState)), want(sizeof(ProfileState));
  memcpy(before.data(), f.profile, before.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(f.profile);
    memcpy(want.data(), f.profile, want.size());
    EXPECT_EQ(game_data_collectible_set(f.service, c.index, c.bit), c.want);
    EXPECT_EQ(memcmp(want.data(), f.profile, want.size()), 0) << "nothing written";
    memcpy(f.profile, before.data(), before.size());
  }
  // A lead player without a port is kind 2, a kind of its own.
  f.profile->players[3].port = -1;
  ASSERT_EQ(game_data_collectible_set(f.service, 0, 1), 0);
  EXPECT_EQ(f.entry(2, 6, 5).bits[0], 2u);
  f.service->busy = 1;
  EXPECT_EQ(game_data_collectible_set(f.service, 0, 2), ZARN_EBUSY);
  f.service->busy = 0;
  f.service->retiring = 1;
  EXPECT_EQ(game_data_collectible_set(f.service, 0, 2), ZARN_EBUSY);
  f.service->retiring = 0;
  EXPECT_EQ(f.entry(2, 6, 5).bits[0], 2u);
  EXPECT_EQ(game_data_collectible_set(nullptr, 0, 0), ZARN_EINVAL);
  // Read through the same lookup, which tells a bad profile index (120) from a bad course.
  CollectedEntry* e = nullptr;
  ASSERT_EQ(profile_collected_entry(f.profile, 0, &e), 0);
  EXPECT_EQ(e, &f.entry(2, 6, 5));
  EXPECT_EQ(profile_collected_entry(f.profile, 18, &e), ZARN_ERANGE);
  EXPECT_EQ(e, nullptr);
  f.profile->character_slot = 6;
  EXPECT_EQ(profile_collected_entry(f.profile, 0, &e), ZARN_ENODATA);
}

// The found count of a course row for a race slot: the kind and rider of the player at
// that position, whatever the current character slot and course offset are.
TEST(GameDataCollect, TheFoundCountOfARowIsTheRaceSlotsPlayers) {
  CollectFixture f;
  ASSERT_TRUE(f.ready());
  f.profile->player_order[2] = 1;
  f.profile->players[1].port = -1;  // kind 2
  f.profile->players[1].character = 7;
  f.entry(2, 7, 9).count = 11;
  f.entry(1, 6, 9).count = 4;
  int32_t found = -1;
  ASSERT_EQ(course_item_count_get(f.service, 2, 9, &found), 0);
  EXPECT_EQ(found, 11);
  struct Case {
    const char* what;
    void (*set)(ProfileState*);
    uint32_t slot, row;
    int want;
  };
  const Case cases[] = {
      {"race slot 6", [](ProfileState*) {}, 6, 9, ZARN_EINVAL},
      {"row 23", [](ProfileState*) {}, 2, 23, ZARN_EINVAL},
      {"a position without a record", [](ProfileState* p) { p->player_order[2] = 6; }, 2, 9, ZARN_ENODATA},
      {"rider 10", [](ProfileState* p) { p->players[1].character = 10; }, 2, 9, ZARN_ENODATA},
      {"rider -1", [](ProfileState* p) { p->players[1].character = -1; }, 2, 9, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProfileState kept = *f.profile;
    c.set(f.profile);
    found = -1;
    EXPECT_EQ(course_item_count_get(f.service, c.slot, c.row, &found), c.want);
    EXPECT_EQ(found, -1) << "nothing written";
    *f.profile = kept;
  }
  f.service->busy = 1;
  EXPECT_EQ(course_item_count_get(f.service, 2, 9, &found), ZARN_EBUSY);
  f.service->busy = 0;
  EXPECT_EQ(course_item_count_get(f.service, 2, 9, nullptr), ZARN_EINVAL);
  EXPECT_EQ(course_item_count_get(nullptr, 2, 9, &found), ZARN_EINVAL);
}

TEST(GameDataCollect, MessageContactRunsTheModulesRequest) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  EXPECT_EQ(game_data_message_contact(f.service, &f.module), 0);
  EXPECT_EQ(f.module.message_contacts, 1u);
  f.module.message_contact_fails = true;
  f.module.message_contact_error = 120;
  EXPECT_EQ(game_data_message_contact(f.service, &f.module), 120);
  f.module.message_contact_error = 0;
  EXPECT_EQ(game_data_message_contact(f.service, &f.module), ZARN_EIO) << "a failure without a code";
  EXPECT_EQ(f.module.message_contacts, 3u);
  EXPECT_EQ(game_data_message_contact(f.service, nullptr), ZARN_EINVAL);
  // Until the game module fills the entry, the request is unsupported.
  const GameModuleLink* doubles = game_module_link_install(nullptr);
  GameModuleLink link = *doubles;
  link.message_contact_run = game_module_link()->message_contact_run;
  game_module_link_install(&link);
  EXPECT_EQ(game_data_message_contact(f.service, &f.module), ZARN_ENOTSUP);
  game_module_link_install(doubles);
}

}  // namespace
