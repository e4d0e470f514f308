#include <gtest/gtest.h>
#include <string.h>

#include "files/gamedata/career_access.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "tests/support/lodge_rooms_rig.h"

namespace {

using roomrig::RoomRig;

// ---- rules ---------------------------------------------------------------------------------

TEST(TrophyRules, RanksCountsAndTrophiesOverTheCareer) {
  RoomRig rig;
  // Peak 0 race: two entries; freeride: collectables and challenges; earnings one entry.
  rig.goals(0, 0, {{0, 0}, {4, 14}});
  rig.goals(0, 2, {{12, 0}, {12, 1}});
  rig.goals(0, 3, {{13, 0}});
  rig.goals(1, 0, {});  // first pair empty
  rig.t->earnings_goal[0] = 5000;
  const int32_t thresholds[4] = {10, 8, 6, 4};
  memcpy(rig.t->collectable_thresholds[0], thresholds, sizeof thresholds);
  memcpy(rig.t->challenge_thresholds[0], thresholds, sizeof thresholds);
  rig.medal(0, 0, 2, 125);
  rig.block->points_earned = 5000;
  struct Case {
    uint32_t peak, kind, entry;
    int result;
    uint32_t err;
    int32_t rank;
  } cases[] = {
      {0, 0, 0, 1, 0, 2},          // silver by the record
      {0, 0, 1, 1, 0, -1},         // no record
      {0, 0, 2, 0, 22, -1},        // past the count
      {0, 3, 0, 1, 0, 1},          // earnings exactly at the goal
      {1, 0, 0, 0, 22, -1},        // an empty first pair: every entry is invalid
      {1, 0, 4, 0, 22, -1},
      {3, 0, 0, 0, 22, -1},        // no such peak
      {0, 4, 0, 0, 22, -1},        // no such goal kind
      {0, 0, 5, 0, 22, -1},
  };
  for (const Case& c : cases) {
    int32_t rank = 77;
    uint32_t err = 77;
    EXPECT_EQ(c.result, rig.rank(c.peak, c.kind, c.entry, &rank, &err)) << c.peak << c.kind << c.entry;
    EXPECT_EQ(c.err, err) << c.peak << c.kind << c.entry;
    EXPECT_EQ(c.rank, rank) << c.peak << c.kind << c.entry;
  }
  uint32_t count = 3, err = 0;
  int32_t rank = 0;
  // Counting from the caller's value: entry 0 lies below the count it gives.
  EXPECT_EQ(1, trophy_entry_rank(rig.data.service, rig.t, 0, 1, 0, 0, &count, &rank, &err));
  EXPECT_EQ(3u, count) << "the count starts at the caller's value";
  count = 0;
  EXPECT_EQ(0, trophy_entry_rank(rig.data.service, rig.t, 0, 1, 0, 0, &count, &rank, &err));
  EXPECT_EQ(0u, count);
  // Earnings one below the goal, and a negative balance compared unsigned.
  rig.block->points_earned = 4999;
  ASSERT_EQ(1, rig.rank(0, 3, 0, &rank, &err));
  EXPECT_EQ(-1, rank);
  rig.block->points_earned = -1;
  ASSERT_EQ(1, rig.rank(0, 3, 0, &rank, &err));
  EXPECT_EQ(1, rank);
  // Figures: the best value of the record, the earnings.
  int32_t value = 0, total = 0;
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 0, 0, &value, &total, &err)) << err;
  EXPECT_EQ(125, value);
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 0, 1, &value, &total, &err));
  EXPECT_EQ(0, value);
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 3, 0, &value, &total, &err));
  EXPECT_EQ(-1, value);
  EXPECT_EQ(0, trophy_entry_counts(rig.data.service, rig.t, 0, 1, 0, 0, &value, &total, &err));
  EXPECT_EQ(22u, err);
  // The race trophy: earned once every entry has a medal.
  const RewardRow* record = nullptr;
  int32_t earned = 7;
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 0, 0, &record, &earned, &err)) << err;
  EXPECT_EQ(&rig.trophies[0], record);
  EXPECT_EQ(0, earned);
  rig.medal(14, 4, 3);
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 0, 0, &record, &earned, &err));
  EXPECT_EQ(1, earned);
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 2, 3, &record, &earned, &err));
  EXPECT_EQ(&rig.trophies[3 * 3 + 2], record);
  rig.pr->rewards.tables[0].count = 11;
  EXPECT_EQ(0, trophy_lookup(rig.data.service, rig.t, 0, 2, 3, &record, &earned, &err));
  EXPECT_EQ(22u, err) << "an index past table 0";
}

TEST(TrophyRules, FreerideAgainstTheThresholdsAndRefusedDuringARun) {
  RoomRig rig;
  rig.goals(0, 2, {{12, 0}, {12, 1}});
  const int32_t thresholds[4] = {10, 8, 6, 4};
  memcpy(rig.t->collectable_thresholds[0], thresholds, sizeof thresholds);
  memcpy(rig.t->challenge_thresholds[0], thresholds, sizeof thresholds);
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) rig.t->challenge_peak[i] = i < 9 ? 0 : 1;
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) {
    rig.t->course_peak[c] = c < 2 ? 0 : 2;
    rig.t->course_collectables[c] = 7;
  }
  // Challenges: 6 of the peak's 9 done (silver), one done on another peak does not count.
  for (uint32_t i = 0; i < 6; ++i) rig.block->event_rows[i] |= CAREER_EVENT_ROW_COMPLETED;
  rig.block->event_rows[20] |= CAREER_EVENT_ROW_COMPLETED;
  int32_t rank = 7, count = 0, total = 0;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.rank(0, 2, 1, &rank, &err)) << err;
  EXPECT_EQ(2, rank);
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 2, 1, &count, &total, &err));
  EXPECT_EQ(6, count);
  EXPECT_EQ(9, total);
  // Collectables: marks counted by the career, against the thresholds.
  uint32_t marks = 0;
  ASSERT_TRUE(career_count_marks(rig.pr, 0, rig.rider, 0, &marks));
  const int32_t base = (int32_t)marks;
  const int32_t bronze[4] = {base + 3, base + 2, base + 1, base};
  memcpy(rig.t->collectable_thresholds[0], bronze, sizeof bronze);
  ASSERT_EQ(1, rig.rank(0, 2, 0, &rank, &err));
  EXPECT_EQ(3, rank) << "a count equal to the bronze threshold";
  const int32_t above[4] = {base + 4, base + 3, base + 2, base + 1};
  memcpy(rig.t->collectable_thresholds[0], above, sizeof above);
  ASSERT_EQ(1, rig.rank(0, 2, 0, &rank, &err));
  EXPECT_EQ(-1, rank) << "one below the bronze threshold";
  rig.block->collected[0].count = 3;
  rig.block->collected[1].count = 2;
  rig.block->collected[5].count = 9;  // another peak's course
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 2, 0, &count, &total, &err));
  EXPECT_EQ(5, count);
  EXPECT_EQ(14, total);
  rig.gameplay(true);
  EXPECT_EQ(0, rig.rank(0, 2, 0, &rank, &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ(0, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 2, 1, &count, &total, &err));
  EXPECT_EQ(129u, err);
}

TEST(TrophyRules, EntryNamesByKind) {
  RoomRig rig;
  rig.goals(1, 0, {{6, 0}, {4, 15}, {0, 3}, {0, 40}});
  rig.goals(1, 1, {{5, 15}, {11, 0}});
  uint32_t err = 0;
  UiScreen s;
  ui_screen_init(&s, &rig.manager);
  UiPage* page = nullptr;
  const float origin[3] = {0, 0, 0};
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&rig.manager, &page, &s, name_hash("126peakroom"), origin));
  UiElement* l = lodgerig::Rig::element(&s, "txtmdl_0");
  ASSERT_NE(nullptr, l);
  UiLabel* label = reinterpret_cast<UiLabel*>(l);
  auto text = [&]() { return lodgerig::Rig::shown(&s, "txtmdl_0"); };
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 0, &err)) << err;
  EXPECT_EQ(name_hash("kT_EventPk1Race"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 1, &err)) << err;
  EXPECT_EQ("Peak 2 RACE", text());
  EXPECT_EQ(0u, label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 2, &err));
  EXPECT_EQ("COURSE3", text());
  EXPECT_EQ(0, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 3, &err));
  EXPECT_EQ(22u, err) << "a course past the names";
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 1, 0, &err));
  EXPECT_EQ("Peak 2 Jam", text());
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 1, 1, &err));
  EXPECT_EQ(name_hash("kT_EventAllPeakJam"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 2, 0, &err));
  EXPECT_EQ(name_hash("kT_OVRCMNCollectibles"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 2, 3, &err));
  EXPECT_EQ(name_hash("kT_TITLEBigChallenges"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 3, 0, &err));
  EXPECT_EQ(name_hash("kT_OVRCMNEarnings"), label->text_id);
  // A course name of 32 characters fits; the texts set is needed for a peak race.
  memset(rig.t->course_names[3], 'A', PEAK_COURSE_NAME_SIZE);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 2, &err));
  EXPECT_EQ(std::string(32, 'A'), text());
  LocTextSet* texts = rig.manager.texts;
  rig.manager.texts = nullptr;
  EXPECT_EQ(0, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 1, &err));
  EXPECT_EQ(120u, err);
  rig.manager.texts = texts;
  EXPECT_EQ(0, trophy_entry_name(&rig.manager, lodgerig::Rig::element(&s, "mdl_0"), rig.t, 1, 0, 0, &err));
  EXPECT_EQ(22u, err) << "not a label";
  ui_screen_free_pages(&s);
}

// ---- pictures ------------------------------------------------------------------------------

TEST(RoomTextures, RequestedPolledIntoTexturesAndReleased) {
  RoomRig rig;
  rig.medals[1 * 4 + 2].strings[1] = nullptr;  // no silver picture
  RoomTextureSet set;
  room_textures_init(&set);
  uint32_t err = 0;
  ASSERT_EQ(1, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, 4, 1, 1,
                                         &rig.data.priority, &err))
      << err;
  EXPECT_EQ(4u, set.pending);
  EXPECT_EQ(-1, set.pictures[3].asset) << "the missing medal picture is not requested";
  EXPECT_EQ(0, set.pictures[3].requested);
  EXPECT_STREQ("rw|trophy4.xsh", rig.p->assets.groups[4][set.pictures[0].asset].path);
  EXPECT_STREQ("rw|medal4.xsh", rig.p->assets.groups[4][set.pictures[1].asset].path);
  int32_t ready = 7;
  ASSERT_EQ(1, room_textures_poll(&set, &ready, &err));
  EXPECT_EQ(0, ready) << "still loading";
  rig.complete_loads(4);
  ASSERT_EQ(1, room_textures_poll(&set, &ready, &err)) << err;
  EXPECT_EQ(1, ready);
  EXPECT_EQ(0u, set.pending);
  for (uint32_t k : {0u, 1u, 2u, 4u}) {
    EXPECT_GE(set.pictures[k].selector, 0) << k;
    EXPECT_EQ(0, rig.p->assets.groups[4][set.pictures[k].asset].references) << k;
  }
  EXPECT_EQ(-1, set.pictures[3].selector);
  const int32_t selector = set.pictures[0].selector;
  ASSERT_EQ(1, room_textures_release(&set, &err)) << err;
  EXPECT_EQ(nullptr, texture_slot_at(&rig.text.d()->textures, selector));
  EXPECT_EQ(nullptr, set.assets);
  EXPECT_EQ(-1, set.pictures[0].selector);
  // The checks before a request.
  struct Case {
    uint32_t rider, peak, kind;
    uint32_t err;
  } bad[] = {{10, 0, 0, 22}, {0, 3, 0, 22}, {0, 0, 4, 22}};
  for (const Case& c : bad) {
    EXPECT_EQ(0, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, c.rider,
                                           c.peak, c.kind, &rig.data.priority, &err));
    EXPECT_EQ(c.err, err);
  }
  rig.trophies[0].strings[1] = nullptr;
  EXPECT_EQ(0, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, 0, 0, 0,
                                         &rig.data.priority, &err));
  EXPECT_EQ(120u, err);
  rig.pr->rewards.tables[1].count = 7;
  EXPECT_EQ(0, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, 0, 0, 1,
                                         &rig.data.priority, &err));
  EXPECT_EQ(22u, err) << "table 1 without the goal kind's four medals";
  EXPECT_EQ(0, room_textures_poll(&set, &ready, &err));
  EXPECT_EQ(22u, err) << "an idle set";
}

TEST(RoomTextures, BadContainersAndStatesAreLatched) {
  struct Case {
    int32_t state;
    std::vector<uint8_t> bytes;
    uint32_t err;
  } cases[] = {{SCENE_ASSET_IDLE, roomrig::picture_file(), 5},
               {9, roomrig::picture_file(), 5},
               {SCENE_ASSET_IN_USE, std::vector<uint8_t>(40, 0x41), 22},
               {SCENE_ASSET_IN_USE, roomrig::picture_file(0), 22}};
  for (const Case& c : cases) {
    RoomRig rig;
    RoomTextureSet set;
    room_textures_init(&set);
    uint32_t err = 0;
    ASSERT_EQ(1, room_textures_load_single(&set, &rig.p->assets, rig.data.files, rig.text.d(), 2, "rw|x.xsh",
                                           &rig.data.priority, &err));
    SceneAsset& a = rig.p->assets.groups[2][set.pictures[0].asset];
    a.data = const_cast<uint8_t*>(c.bytes.data());
    a.size = (int32_t)c.bytes.size();
    a.state = c.state;
    int32_t ready = 7;
    EXPECT_EQ(0, room_textures_poll(&set, &ready, &err)) << c.state;
    EXPECT_EQ(c.err, err) << c.state;
    EXPECT_EQ(0, ready);
    a.state = SCENE_ASSET_IN_USE;
    EXPECT_EQ(0, room_textures_poll(&set, &ready, &err));
    EXPECT_EQ(c.err, err) << "latched";
    EXPECT_EQ(0, room_textures_release(&set, &err));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(0, a.references) << "the asset goes back all the same";
    a.data = nullptr;
    a.size = 0;
  }
}

TEST(RoomTextures, AReleaseWhileTheRendererHoldsATextureSucceedsLater) {
  RoomRig rig;
  RoomTextureSet set;
  room_textures_init(&set);
  uint32_t err = 0;
  ASSERT_EQ(1, room_textures_load_single(&set, &rig.p->assets, rig.data.files, rig.text.d(), 1, "rw|pass.xsh",
                                         &rig.data.priority, &err));
  rig.complete_loads(1);
  int32_t ready = 0;
  ASSERT_EQ(1, room_textures_poll(&set, &ready, &err)) << err;
  const int32_t selector = set.pictures[0].selector;
  TextureSlot* slot = texture_slot_at(&rig.text.d()->textures, selector);
  ASSERT_NE(nullptr, slot);
  slot->readers = 1;  // the renderer is drawing it
  EXPECT_EQ(0, room_textures_release(&set, &err));
  EXPECT_EQ(16u, err);
  EXPECT_EQ(selector, set.pictures[0].selector) << "the set stays as it was";
  EXPECT_NE(nullptr, set.assets);
  slot->readers = 0;
  ASSERT_EQ(1, room_textures_release(&set, &err)) << err;
  EXPECT_EQ(nullptr, texture_slot_at(&rig.text.d()->textures, selector));
}

}  // namespace
