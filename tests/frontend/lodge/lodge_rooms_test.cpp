/*
 * Checks the lodge's trophy rules, its picture loading and the three rooms built on them: the
 * mountain, peak and trophy rooms. The tests describe a career by writing goal pairs, medals,
 * thresholds and flags into a RoomRig, then call the rules directly or send focus and accept
 * events to a screen. Ranks run from 0 for platinum to 3 for bronze, with -1 for no medal, and
 * decide markers, medal pictures and whether a trophy is earned. Pictures go through a request, a
 * finished load, a poll that makes the texture, and a release. A refusal comes back as 0 or null,
 * usually with a number in err.
 */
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
  // Course 0, event kind 0, place 2, best value 125. The place serves directly as the rank, so
  // entry 0 of the race goal ranks 2.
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
  // Both outputs start at 77, which shows that a refusal writes them too: rank becomes -1 and err
  // 22, while a success sets err to 0. An existing entry without a record is a success with rank
  // -1, so the result is what tells it from an entry that does not exist.
  for (const Case& c : cases) {
    int32_t rank = 77;
    uint32_t err = 77;
    EXPECT_EQ(c.result, rig.rank(c.peak, c.kind, c.entry, &rank, &err)) << c.peak << c.kind << c.entry;
    EXPECT_EQ(c.err, err) << c.peak << c.kind << c.entry;
    EXPECT_EQ(c.rank, rank) << c.peak << c.kind << c.entry;
  }
  // The count is read as well as written. With 3 going in, entry 0 of the empty list passes the
  // range check; with 0 going in it is refused. A caller that wants the list's own count has to
  // start from 0.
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
  // The record's best value is handed over as it stands. Entry 1 has no record and gives 0, still
  // as a success.
  EXPECT_EQ(125, value);
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 0, 1, &value, &total, &err));
  EXPECT_EQ(0, value);
  ASSERT_EQ(1, trophy_entry_counts(rig.data.service, rig.t, 0, 0, 3, 0, &value, &total, &err));
  // points_earned is still -1 from the rank check above. The figure keeps its sign, although the
  // rank compared the same number as unsigned.
  EXPECT_EQ(-1, value);
  EXPECT_EQ(0, trophy_entry_counts(rig.data.service, rig.t, 0, 1, 0, 0, &value, &total, &err));
  EXPECT_EQ(22u, err);
  // The race trophy: earned once every entry has a medal.
  const RewardRow* record = nullptr;
  int32_t earned = 7;
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 0, 0, &record, &earned, &err)) << err;
  EXPECT_EQ(&rig.trophies[0], record);
  EXPECT_EQ(0, earned);
  // Course 14 was the one entry without a medal. Bronze is enough to complete the set.
  rig.medal(14, 4, 3);
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 0, 0, &record, &earned, &err));
  EXPECT_EQ(1, earned);
  ASSERT_EQ(1, trophy_lookup(rig.data.service, rig.t, 0, 2, 3, &record, &earned, &err));
  // Table 0 is ordered by goal kind with three peaks each, so kind 3 of peak 2 is row 3 * 3 + 2 =
  // 11. A count of 11 ends at row 10, and the same lookup then fails.
  EXPECT_EQ(&rig.trophies[3 * 3 + 2], record);
  rig.pr->rewards.tables[0].count = 11;
  EXPECT_EQ(0, trophy_lookup(rig.data.service, rig.t, 0, 2, 3, &record, &earned, &err));
  EXPECT_EQ(22u, err) << "an index past table 0";
}

TEST(TrophyRules, FreerideAgainstTheThresholdsAndRefusedDuringARun) {
  RoomRig rig;
  rig.goals(0, 2, {{12, 0}, {12, 1}});
  // The thresholds go from platinum down to bronze and the index of the first one met is the rank.
  // Six challenges done miss 10 and 8 but meet 6 at index 2, which is silver.
  const int32_t thresholds[4] = {10, 8, 6, 4};
  memcpy(rig.t->collectable_thresholds[0], thresholds, sizeof thresholds);
  memcpy(rig.t->challenge_thresholds[0], thresholds, sizeof thresholds);
  // The first nine challenges belong to peak 0 and the others to peak 1. Courses 0 and 1 are the
  // ones on peak 0, the rest lie on peak 2.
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
  // The thresholds are built around the number the career reports, so the two edge checks hold
  // whatever marks the rig starts with.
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
  // Courses 0 and 1 add up to 3 + 2 = 5, and the 9 of course 5 stays out. The total is two courses
  // of 7, so 14.
  EXPECT_EQ(5, count);
  EXPECT_EQ(14, total);
  // Both the rank and the figures of a freeride goal are refused with 129 during a run, even
  // though the same calls worked a moment earlier, so callers have to expect this error at run
  // time.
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
  // This screen lives on the stack and serves to load a page that has labels. It is never
  // registered with the rig, so its pages are freed by hand at the end of the test.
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
  // Fixed names are set on the label as a text key, built names as plain text. Setting plain text
  // has to clear text_id, or the label would still carry the key of the entry named before.
  EXPECT_EQ(name_hash("kT_EventPk1Race"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 1, &err)) << err;
  // Peaks are counted from 0 in the tables and from 1 in names, so peak 1 reads as Peak 2.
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
  // This test writes no freeride or earnings pairs. These names follow from the goal kind and the
  // entry number, so even entry 3 gets the challenges name.
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 2, 3, &err));
  EXPECT_EQ(name_hash("kT_TITLEBigChallenges"), label->text_id);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 3, 0, &err));
  EXPECT_EQ(name_hash("kT_OVRCMNEarnings"), label->text_id);
  // A course name of 32 characters fits; the texts set is needed for a peak race.
  memset(rig.t->course_names[3], 'A', PEAK_COURSE_NAME_SIZE);
  ASSERT_EQ(1, trophy_entry_name(&rig.manager, l, rig.t, 1, 0, 2, &err));
  EXPECT_EQ(std::string(32, 'A'), text());
  // The texts set is saved and put back, so just the one call runs without it. The names that need
  // no built peak text are not affected by this check.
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
  // Medal rows come four to a goal kind, in rank order: kind 1 with rank 2 is row 1 * 4 + 2 = 6.
  rig.medals[1 * 4 + 2].strings[1] = nullptr;  // no silver picture
  RoomTextureSet set;
  room_textures_init(&set);
  uint32_t err = 0;
  ASSERT_EQ(1, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, 4, 1, 1,
                                         &rig.data.priority, &err))
      << err;
  // Picture 0 is the trophy and pictures 1 to 4 are the medals by rank plus one. Without silver,
  // which is picture 3, four of the five are requested. A medal without a picture is accepted
  // here, while a trophy without one is refused with 120 further down.
  EXPECT_EQ(4u, set.pending);
  EXPECT_EQ(-1, set.pictures[3].asset) << "the missing medal picture is not requested";
  EXPECT_EQ(0, set.pictures[3].requested);
  // Rider 4 selects the asset group. Both file numbers are 4, but by different sums: the trophy of
  // kind 1 and peak 1 is row 1 * 3 + 1, the platinum medal row 1 * 4 + 0.
  EXPECT_STREQ("rw|trophy4.xsh", rig.p->assets.groups[4][set.pictures[0].asset].path);
  EXPECT_STREQ("rw|medal4.xsh", rig.p->assets.groups[4][set.pictures[1].asset].path);
  int32_t ready = 7;
  // A poll before the loads finish is a success with ready 0, so a caller has to look at ready and
  // not just at the result.
  ASSERT_EQ(1, room_textures_poll(&set, &ready, &err));
  EXPECT_EQ(0, ready) << "still loading";
  rig.complete_loads(4);
  ASSERT_EQ(1, room_textures_poll(&set, &ready, &err)) << err;
  EXPECT_EQ(1, ready);
  EXPECT_EQ(0u, set.pending);
  // Once the texture exists the asset reference has been given back. From here on the texture slot
  // is what the set still has to release.
  for (uint32_t k : {0u, 1u, 2u, 4u}) {
    EXPECT_GE(set.pictures[k].selector, 0) << k;
    EXPECT_EQ(0, rig.p->assets.groups[4][set.pictures[k].asset].references) << k;
  }
  EXPECT_EQ(-1, set.pictures[3].selector);
  const int32_t selector = set.pictures[0].selector;
  // The release frees the slot and resets the set, so the same set can be passed to the requests
  // that follow.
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
  // Goal kind 1 needs medal rows 4 to 7, so a count of 7 is one row short.
  rig.pr->rewards.tables[1].count = 7;
  EXPECT_EQ(0, room_textures_load_trophy(&set, &rig.p->assets, rig.data.files, rig.text.d(), rig.pr, 0, 0, 1,
                                         &rig.data.priority, &err));
  EXPECT_EQ(22u, err) << "table 1 without the goal kind's four medals";
  // The refused requests left nothing to wait for. Polling such a set is an error, not a set that
  // is ready.
  EXPECT_EQ(0, room_textures_poll(&set, &ready, &err));
  EXPECT_EQ(22u, err) << "an idle set";
}

// An asset in an unexpected state gives 5, and bytes that cannot be used as a picture give 22. The
// first error stays with the set: the next poll and the release repeat it, even after the state
// has been put right.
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
    // Each case gets a new rig and a new set, because a set that has failed once keeps its error.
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
    // The bytes belong to the case table and not to the rig, so the asset gives up the pointer
    // before the rig is torn down.
    a.data = nullptr;
    a.size = 0;
  }
}

// A slot with readers cannot be freed. The release then fails with 16 and leaves the selector and
// the assets pointer in place, since a set already cleared would have lost track of the texture.
// This error is not kept: with readers back at 0 the same call succeeds.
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

// ---- the mountain room ------------------------------------------------------------------

struct MountainRig : RoomRig {
  MountainRig() { module->host = &data.context; }
  MountainRoomScreen* room(UiScreen* s) { return reinterpret_cast<MountainRoomScreen*>(s); }
  // The rider level is written after creation and before activation, so the room is entered with
  // it; 0 keeps the level the room was created with. err receives the creation error even when
  // null is returned, but a failed activation adds nothing to it.
  UiScreen* open(int32_t level = 0, uint32_t* err = nullptr) {
    uint32_t e = 0;
    UiScreen* s = make(FE_SCREEN_MOUNTAINROOM, {0}, &e);
    if (err) *err = e;
    if (!s) return nullptr;
    if (level) room(s)->rider_level = level;
    if (!activate(s)) return nullptr;
    return s;
  }
  // In the calls below 1 is the focus event and 5 the accept. The handler's own result is
  // returned, so a refusal can be checked together with err.
  int event(UiScreen* s, const char* name, uint32_t ev, uint32_t* err) {
    return s->handlers->item_event(s, element(s, name), ev, err);
  }
};

// Markers are numbered by event type and the numbers run on across the peaks: course 5 of peak 0
// takes slopestyle marker 0 and course 8 of peak 1 takes marker 1, although peak 1 is locked.
// Platinum, silver and bronze alike give the visit image; without a medal the marker gets the loc
// image.
TEST(MountainRoom, MarkersByMedalAndTheRiderLevel) {
  MountainRig rig;
  rig.block->career_flags |= 0x3000;  // peaks 2 and 3 locked
  rig.goals(0, 0, {{0, 0}, {0, 1}, {4, 14}});
  rig.goals(0, 1, {{1, 5}, {2, 6}, {3, 7}, {5, 14}, {7, 0}});
  rig.goals(1, 1, {{1, 8}});
  rig.medal(0, 0, 0);
  rig.medal(1, 0, 3);
  rig.medal(14, 4, -1);
  rig.medal(5, 1, 2);
  UiScreen* s = rig.open(3);
  ASSERT_NE(nullptr, s);
  MountainRoomScreen* r = rig.room(s);
  EXPECT_EQ(0u, r->pass_level);
  // Passes come three to a rider, one for each pass level, so the file number is rider * 3 +
  // level. With both peaks locked the level is 0.
  EXPECT_STREQ(("rw|pass" + std::to_string(rig.rider * 3) + ".xsh").c_str(),
               rig.p->assets.groups[rig.rider][r->pass.pictures[0].asset].path);
  for (const char* level : {"level numb back", "level numb front"})
    EXPECT_EQ(rig.record_of("nm3w"), RoomRig::img(s, level)->record) << level;
  const struct {
    const char* marker;
    const char* image;  // null: hidden
  } marks[] = {{"mrk_race_0", "dot_visit arrow"},          {"mrk_race_1", "dot_visit arrow"},
               {"mrk_race_2", nullptr},                     {"mrk_racebackcountry_0", "dot_loc arrow"},
               {"mrk_slopestyle_0", "dot_visit arrow"},     {"mrk_slopestyle_1", "dot_loc arrow"},
               {"mrk_superpipe_0", "dot_loc arrow"},        {"mrk_bigair_0", "dot_loc arrow"},
               {"mrk_freestylebackcountry_0", "dot_loc arrow"}, {"mrk_superpipe_1", nullptr}};
  // A null image marks a spare marker, which must be hidden. The shown ones draw from a picture
  // record, so their texture has to be -1.
  for (const auto& m : marks) {
    EXPECT_EQ(m.image != nullptr, RoomRig::visible(s, m.marker)) << m.marker;
    if (m.image) {
      EXPECT_EQ(rig.record_of(m.image), RoomRig::img(s, m.marker)->record) << m.marker;
      EXPECT_EQ(-1, RoomRig::img(s, m.marker)->texture) << m.marker;
    }
  }
  EXPECT_EQ("1", RoomRig::shown(s, "Numb 1"));
  EXPECT_EQ("3", RoomRig::shown(s, "Numb 3"));
  // Every entry places the markers again from fresh counts.
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->enter(s, 0, &err)) << err;
  // Two races and two slopestyle events are on the mountain. If the counters were not reset on
  // entry, they would stand at 4 by now.
  EXPECT_EQ(2u, r->used[0]);
  EXPECT_EQ(2u, r->used[1]);
  // A sixth race entry on the mountain has no marker left.
  rig.goals(1, 0, {{0, 2}, {0, 3}});
  // Peak 0 has two races and peak 1 adds two, which makes four. Peak 2 then brings a fifth, which
  // still has a marker, and a sixth, which makes the whole call fail.
  ASSERT_EQ(1, mountainroom_place_markers(r, &err));
  rig.goals(2, 0, {{0, 4}, {0, 13}});
  EXPECT_EQ(0, mountainroom_place_markers(r, &err));
  EXPECT_EQ(22u, err);
}

// Bit 0x2000 decides first: when it is clear the level is 2 and neither peak shows a locked help
// text, even with 0x1000 still set. 0x2000 alone gives level 1 and leaves just the third peak
// locked.
TEST(MountainRoom, HelpByPassLevelAndLockedPeaksOpenAllTheSame) {
  const struct {
    uint32_t flags, level;
    const char *peak2, *peak3;
  } cases[] = {{0x3000, 0, "kT_MAPHELPLockedPeak2", "kT_MAPHELPLockedPeak3"},
               {0x2000, 1, "kT_HELPViewTrophies", "kT_MAPHELPLockedPeak3"},
               {0x1000, 2, "kT_HELPViewTrophies", "kT_HELPViewTrophies"}};
  for (const auto& c : cases) {
    MountainRig rig;
    // The two peak bits are replaced and the rig's other flags are kept.
    rig.block->career_flags = (rig.block->career_flags & ~0x3000u) | c.flags;
    UiScreen* s = rig.open();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(c.level, rig.room(s)->pass_level);
    EXPECT_STREQ(("rw|pass" + std::to_string(rig.rider * 3 + c.level) + ".xsh").c_str(),
                 rig.p->assets.groups[rig.rider][rig.room(s)->pass.pictures[0].asset].path);
    uint32_t err = 0;
    const struct {
      const char* item;
      const char* key;
    } helps[] = {{"Peak pass text", "kT_HELPViewPass"}, {"peak1", "kT_HELPViewTrophies"}, {"peak2", c.peak2},
                 {"peak3", c.peak3}};
    for (const auto& hlp : helps) {
      ASSERT_EQ(1, rig.event(s, hlp.item, 1, &err)) << err;
      EXPECT_EQ(name_hash(hlp.key), RoomRig::key(s, "helptext")) << c.level << hlp.item;
      EXPECT_TRUE(RoomRig::visible(s, "helptext"));
    }
    // Opening is tried in the fully locked case alone, since that is where a lock could have
    // stopped it.
    if (c.level != 0) continue;
    // The locked third peak opens its room.
    ASSERT_EQ(1, rig.event(s, "peak3", 5, &err)) << err;
    UiScreen* peak = rig.p->screens[FE_SCREEN_PEAKROOM];
    ASSERT_NE(nullptr, peak);
    EXPECT_EQ((uint32_t)SCREEN_PEAKROOM, peak->identity);
    // Peaks are counted from 0, so the item peak3 opens the room of peak 2.
    EXPECT_EQ(2u, reinterpret_cast<PeakRoomScreen*>(peak)->peak);
    EXPECT_EQ(nullptr, rig.room(s)->next) << "opened and let go";
    // An accept that opened a room leaves phase 2 here, whereas the refused accept in the peak
    // room test leaves its phase at 0.
    EXPECT_EQ(2, rig.room(s)->option_phase);
  }
}

TEST(MountainRoom, ThePassPictureArrivesAndThePassViewClosesOnBack) {
  MountainRig rig;
  UiScreen* s = rig.open();
  ASSERT_NE(nullptr, s);
  MountainRoomScreen* r = rig.room(s);
  uint32_t err = 0;
  // Shown before the picture: the group without its front.
  ASSERT_EQ(1, rig.event(s, "Peak pass text", 5, &err));
  EXPECT_TRUE(RoomRig::visible(s, "Group peak pass"));
  EXPECT_FALSE(RoomRig::visible(s, "Front"));
  rig.complete_loads(rig.rider);
  // The update turns the finished load into a texture and gives it to the image. The test looks
  // for a failure in manager.error, since it takes no result from this call.
  s->handlers->input_update(&rig.input, s);
  EXPECT_EQ(0u, rig.manager.error);
  ASSERT_GE(r->pass.pictures[0].selector, 0);
  EXPECT_EQ(r->pass.pictures[0].selector, RoomRig::img(s, "peak pass")->texture);
  EXPECT_TRUE(RoomRig::visible(s, "Front")) << "the front follows the picture";
  // Back while the pass is up: sound 3 and the view closes; other input is taken.
  rig.input.current = &rig.record;
  int handled = 0;
  // No button is down yet, and the open view claims the pass all the same, which keeps the input
  // from the room behind it. Entry 6 then closes the view, and the pass after that is no longer
  // claimed.
  ASSERT_EQ(1, s->handlers->input_pre(&rig.input, s, &handled, &err)) << err;
  EXPECT_EQ(1, handled);
  EXPECT_TRUE(RoomRig::visible(s, "Group peak pass"));
  rig.port.entries[6].value = 1;
  rig.tap.played.clear();
  ASSERT_EQ(1, s->handlers->input_pre(&rig.input, s, &handled, &err)) << err;
  rig.port.entries[6].value = 0;
  EXPECT_EQ(std::vector<uint32_t>{3}, rig.tap.played);
  EXPECT_FALSE(RoomRig::visible(s, "Group peak pass"));
  ASSERT_EQ(1, s->handlers->input_pre(&rig.input, s, &handled, &err));
  EXPECT_EQ(0, handled);
}

TEST(MountainRoom, CreationRefusals) {
  MountainRig rig;
  uint32_t err = 0;
  rig.passes[rig.rider * 3].strings[1] = nullptr;
  EXPECT_EQ(nullptr, rig.make(FE_SCREEN_MOUNTAINROOM, {0}, &err));
  EXPECT_EQ(120u, err);
  // The pass picture is still missing, yet the error is 22 and not 120: the argument is checked
  // before the picture is looked up.
  EXPECT_EQ(nullptr, rig.make(FE_SCREEN_MOUNTAINROOM, {2}, &err));
  EXPECT_EQ(22u, err);
  // The rider's first pass is row rider * 3, so a count of the same number ends just before it.
  rig.pr->rewards.tables[2].count = rig.rider * 3;
  EXPECT_EQ(nullptr, rig.make(FE_SCREEN_MOUNTAINROOM, {0}, &err));
  EXPECT_EQ(22u, err) << "a pass record past table 2";
  // After three refusals the screen table must still be empty, or a half-made room would be found
  // there later.
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_MOUNTAINROOM]);
}

// ---- the peak room -------------------------------------------------------------------------

struct PeakRig : RoomRig {
  PeakRig() {
    module->host = &data.context;
    // The race goal is half done, with gold on course 0 and nothing on course 1. The freestyle
    // goal has a single entry with platinum. Peak 0 therefore has one locked and one earned
    // trophy.
    goals(0, 0, {{0, 0}, {0, 1}});
    goals(0, 1, {{1, 5}});
    medal(0, 0, 1);
    medal(5, 1, 0);
  }
  PeakRoomScreen* room(UiScreen* s) { return reinterpret_cast<PeakRoomScreen*>(s); }
};

TEST(PeakRoom, TrophiesEntriesAndTheLockedGoal) {
  PeakRig rig;
  uint32_t err = 0;
  UiScreen* s = rig.make(FE_SCREEN_PEAKROOM, {0, 0}, &err);
  ASSERT_NE(nullptr, s) << err;
  ASSERT_TRUE(rig.activate(s));
  EXPECT_EQ(name_hash("kT_Peak1name"), RoomRig::key(s, "screentitle"));
  EXPECT_FALSE(RoomRig::visible(s, "trph_race")) << "not earned";
  EXPECT_TRUE(RoomRig::visible(s, "trph_freestyle"));
  // Goal kind 1 on peak 0 is trophy row 1 * 3 + 0 = 3.
  EXPECT_EQ(rig.record_of("trophyimg3"), RoomRig::img(s, "trph_freestyle")->record);
  // The race goal: entry 0 gold, entry 1 without a medal.
  ASSERT_EQ(1, s->handlers->item_event(s, RoomRig::element(s, "race"), 1, &err)) << err;
  EXPECT_EQ(name_hash("kT_HELP_LockedGoal"), RoomRig::key(s, "helptext"));
  EXPECT_EQ("COURSE0", RoomRig::shown(s, "txtmdl_0"));
  EXPECT_EQ("COURSE1", RoomRig::shown(s, "txtmdl_1"));
  const struct {
    const char* name;
    bool shown;
  } parts[] = {{"mdl_0", true},    {"mdl_back0", true}, {"0text blocks", true}, {"1check", true},
               {"1nocheck", false}, {"mdl_1", false},    {"mdl_back1", true},    {"2check", false},
               {"2nocheck", true},  {"txtmdl_2", false}, {"mdl_back2", false},   {"3nocheck", false}};
  // The mdl names count from 0 and the check and block names from 1, so mdl_0 belongs with 1check.
  // Entry 1 exists without a medal and keeps its back and an empty box; entry 2 does not exist, so
  // its box is hidden as well.
  for (const auto& part : parts) EXPECT_EQ(part.shown, RoomRig::visible(s, part.name)) << part.name;
  // Goal kind 0 with gold is medal row 0 * 4 + 1 = 1.
  EXPECT_EQ(rig.record_of("medalimg1"), RoomRig::img(s, "mdl_0")->record);
  // UINext on it: the refuse sound only; the accept opens nothing.
  UiMenu* menu = reinterpret_cast<UiMenu*>(RoomRig::element(s, "Menu"));
  // menu_scroll judges the goal by the menu's current item, so the test sets it by hand. The same
  // call gives 0x10 on the locked race goal, 0x101 on the earned freestyle goal, and is refused
  // when there is no current item.
  menu->current = RoomRig::element(s, "race");
  uint32_t flags = 0;
  ASSERT_EQ(1, s->handlers->menu_scroll(s, menu, 6, 0, &flags, &err));
  EXPECT_EQ(0x10u, flags);
  ASSERT_EQ(1, s->handlers->item_event(s, RoomRig::element(s, "race"), 5, &err));
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_TROPHYROOM]);
  EXPECT_EQ(0, rig.room(s)->option_phase);
  menu->current = RoomRig::element(s, "freestyle");
  ASSERT_EQ(1, s->handlers->menu_scroll(s, menu, 6, 0, &flags, &err));
  EXPECT_EQ(0x101u, flags);
  menu->current = nullptr;
  EXPECT_EQ(0, s->handlers->menu_scroll(s, menu, 6, 0, &flags, &err));
  EXPECT_EQ(22u, err);
  // Explore: an empty first pair shows no entries.
  ASSERT_EQ(1, s->handlers->item_event(s, RoomRig::element(s, "explore"), 1, &err)) << err;
  // The race entries were on show just before, so these checks also prove that an empty goal
  // clears what the last one left behind.
  for (const char* name : {"mdl_0", "mdl_back0", "txtmdl_0", "1check", "1nocheck", "0text blocks"})
    EXPECT_FALSE(RoomRig::visible(s, name)) << name;
  // The earned freestyle trophy opens its trophy room.
  ASSERT_EQ(1, s->handlers->item_event(s, RoomRig::element(s, "freestyle"), 1, &err));
  EXPECT_EQ(name_hash("kT_HELPSelectGoal"), RoomRig::key(s, "helptext"));
  ASSERT_EQ(1, s->handlers->item_event(s, RoomRig::element(s, "freestyle"), 5, &err)) << err;
  TrophyRoomScreen* trophy = reinterpret_cast<TrophyRoomScreen*>(rig.p->screens[FE_SCREEN_TROPHYROOM]);
  ASSERT_NE(nullptr, trophy);
  // The new room takes its peak from this room and its goal kind from the item, freestyle being
  // kind 1.
  EXPECT_EQ(0u, trophy->peak);
  EXPECT_EQ(1u, trophy->goal_kind);
}

TEST(PeakRoom, AMissingMedalPictureEndsTheListAndARunRefusesTheRoom) {
  PeakRig rig;
  uint32_t err = 0;
  UiScreen* s = rig.make(FE_SCREEN_PEAKROOM, {0, 0}, &err);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(rig.activate(s));
  // Row 1 is the gold medal of the race goal. This list takes its picture from string 2, while the
  // picture loading for the trophy room depends on string 1, so a row can serve one and fail the
  // other.
  rig.medals[0 * 4 + 1].strings[2] = nullptr;
  EXPECT_EQ(0, peakroom_show_entries(rig.room(s), 0, &err));
  EXPECT_EQ(120u, err);
  EXPECT_FALSE(RoomRig::visible(s, "mdl_0"));
  // String 2 is still missing as well. Getting 22 instead of 120 shows that the row is checked
  // against the table before its string is read.
  rig.pr->rewards.tables[1].count = 1;
  EXPECT_EQ(0, peakroom_show_entries(rig.room(s), 0, &err));
  EXPECT_EQ(22u, err) << "a medal record past table 1";
  EXPECT_EQ(nullptr, rig.make(FE_SCREEN_PEAKROOM, {0, 3}, &err));
  EXPECT_EQ(22u, err);
  ui_screen_unlink(s);
  PeakRig run;
  run.gameplay(true);
  // A run refuses the room as a whole, here even for peak 1, to which PeakRig gives no goals.
  EXPECT_EQ(nullptr, run.make(FE_SCREEN_PEAKROOM, {0, 1}, &err));
  EXPECT_EQ(129u, err);
}

// ---- the trophy room -----------------------------------------------------------------------

struct TrophyRig : RoomRig {
  TrophyRig() {
    module->host = &data.context;
    // The three entries cover three states: platinum with a value of 125, a record without a
    // medal, and a course for which no record is written here.
    goals(0, 0, {{0, 0}, {0, 1}, {0, 2}});
    medal(0, 0, 0, 125);
    medal(1, 0, -1, 0);
  }
  TrophyRoomScreen* room(UiScreen* s) { return reinterpret_cast<TrophyRoomScreen*>(s); }
  // Gives back a room whose pictures are ready. The loads are completed after activation, and one
  // update then turns them into textures; without that update the selectors would still be -1 and
  // the picture checks would fail.
  UiScreen* open(uint32_t kind = 0) {
    uint32_t err = 0;
    UiScreen* s = make(FE_SCREEN_TROPHYROOM, {0, 0, (int32_t)kind}, &err);
    EXPECT_NE(nullptr, s) << err;
    if (!s || !activate(s)) return nullptr;
    complete_loads(rider);
    s->handlers->input_update(&input, s);
    EXPECT_EQ(0u, manager.error);
    return s;
  }
  int focus(UiScreen* s, const char* item, uint32_t* err) {
    return s->handlers->item_event(s, element(s, item), 1, err);
  }
};

TEST(TrophyRoom, PicturesAndFiguresFollowTheFocus) {
  TrophyRig rig;
  UiScreen* s = rig.open();
  ASSERT_NE(nullptr, s);
  TrophyRoomScreen* r = rig.room(s);
  EXPECT_EQ(name_hash("kT_TITLERaceTrophy"), RoomRig::key(s, "screentitle"));
  EXPECT_EQ(name_hash("kT_Trophy0"), RoomRig::key(s, "trophy"));
  EXPECT_FALSE(RoomRig::visible(s, "bitmap")) << "hidden before the first focus";
  for (uint32_t k = 0; k < 5; ++k) EXPECT_GE(r->pictures.pictures[k].selector, 0) << k;
  // Three entries: items 3 and 4 and text blocks 4 and 5 are hidden and take no input.
  for (const char* name : {"event_3", "event_4", "4text blocks", "5text blocks"}) {
    EXPECT_FALSE(RoomRig::visible(s, name)) << name;
    EXPECT_TRUE(RoomRig::element(s, name)->flags & UI_ELEMENT_NO_INPUT) << name;
  }
  for (const char* name : {"event_2", "3text blocks"})
    EXPECT_FALSE(RoomRig::element(s, name)->flags & UI_ELEMENT_NO_INPUT) << name;
  EXPECT_EQ("COURSE2", RoomRig::shown(s, "event_2"));
  uint32_t err = 0;
  ASSERT_EQ(1, rig.focus(s, "event_0", &err)) << err;
  EXPECT_TRUE(RoomRig::visible(s, "bitmap"));
  // The picture number is the rank plus one, because picture 0 is the trophy: platinum with rank 0
  // uses 1, and bronze with rank 3 uses 4.
  EXPECT_EQ(r->pictures.pictures[1].selector, RoomRig::img(s, "bitmap")->texture) << "platinum";
  EXPECT_EQ(nullptr, RoomRig::img(s, "bitmap")->record);
  EXPECT_TRUE(RoomRig::visible(s, "stats"));
  // The value counts seconds: 125 is 2 * 60 + 5.
  EXPECT_EQ("TIME 02:05", RoomRig::shown(s, "stats"));
  // No medal: no picture, the figures all the same.
  ASSERT_EQ(1, rig.focus(s, "event_1", &err)) << err;
  EXPECT_FALSE(RoomRig::visible(s, "bitmap"));
  EXPECT_TRUE(RoomRig::visible(s, "stats"));
  EXPECT_EQ("TIME 00:00", RoomRig::shown(s, "stats"));
  // The trophy, not earned: neither picture nor figures.
  ASSERT_EQ(1, rig.focus(s, "trophy", &err)) << err;
  EXPECT_FALSE(RoomRig::visible(s, "bitmap"));
  EXPECT_FALSE(RoomRig::visible(s, "stats"));
  rig.medal(1, 0, 2);
  rig.medal(2, 0, 3);
  // All three entries have a medal now, so the trophy counts as earned. The focus is sent again so
  // that the picture is chosen from the new state.
  ASSERT_EQ(1, rig.focus(s, "trophy", &err)) << err;
  EXPECT_TRUE(RoomRig::visible(s, "bitmap"));
  EXPECT_EQ(r->pictures.pictures[0].selector, RoomRig::img(s, "bitmap")->texture);
  ASSERT_EQ(1, rig.focus(s, "event_2", &err));
  EXPECT_EQ(r->pictures.pictures[4].selector, RoomRig::img(s, "bitmap")->texture) << "bronze";
}

TEST(TrophyRoom, FiguresByGoalKind) {
  TrophyRig rig;
  rig.goals(0, 1, {{1, 5}});
  rig.goals(0, 2, {{12, 0}, {12, 1}});
  rig.goals(0, 3, {{13, 0}});
  rig.medal(5, 1, 1, 4321);
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) rig.t->challenge_peak[i] = i < 9 ? 0 : 1;
  for (uint32_t i = 0; i < 6; ++i) rig.block->event_rows[i] |= CAREER_EVENT_ROW_COMPLETED;
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) {
    rig.t->course_peak[c] = c < 2 ? 0 : 2;
    rig.t->course_collectables[c] = 7;
  }
  // Course 0 has 3 collected and peak 0 has two courses of 7, which gives the 3 OF 14 below. The 9
  // in the challenge text is the number of challenges assigned to peak 0.
  rig.block->collected[0].count = 3;
  rig.block->points_earned = 12345;
  // The room is opened for the race goal just to supply the stats element. The calls below pass
  // their goal kind themselves, so it need not match the room's.
  UiScreen* s = rig.open();
  ASSERT_NE(nullptr, s);
  UiElement* stats = RoomRig::element(s, "stats");
  const struct {
    uint32_t kind;
    int32_t focus;
    std::string text;
  } cases[] = {{1, 1, "SCORE 4321"},
               {2, 1, "3 OF 14"},
               {2, 2, "6/9 100%"},
               {3, 1, "EARNED " + rig.money(12345)}};
  // The focus counts entries from 1: focus 1 is entry 0 and focus 2 is entry 1. With three race
  // entries focus 4 is therefore past the end, and a negative focus is refused too.
  for (const auto& c : cases) {
    uint32_t err = 0;
    ASSERT_EQ(1, trophy_stats_show(stats, &rig.manager, rig.manager.text_style, rig.data.service, rig.t, 0, 0, c.kind,
                                   c.focus, &err))
        << c.kind << " " << err;
    EXPECT_EQ(c.text, RoomRig::shown(s, "stats")) << c.kind;
  }
  uint32_t err = 0;
  EXPECT_EQ(0, trophy_stats_show(stats, &rig.manager, rig.manager.text_style, rig.data.service, rig.t, 0, 0, 0, -1,
                                 &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, trophy_stats_show(stats, &rig.manager, rig.manager.text_style, rig.data.service, rig.t, 0, 0, 0, 4,
                                 &err));
  EXPECT_EQ(22u, err) << "an entry past the count";
}

TEST(TrophyRoom, ARunRefusesTheExploreTrophyAndTheDestroyWaitsForTheRenderer) {
  {
    // The inner block ends this rig before the second one is built. A run refuses goal kind 2,
    // whose ranks and figures it blocks, but still lets the race trophy room open.
    TrophyRig rig;
    rig.gameplay(true);
    uint32_t err = 0;
    EXPECT_EQ(nullptr, rig.make(FE_SCREEN_TROPHYROOM, {0, 0, 2}, &err));
    EXPECT_EQ(129u, err);
    ASSERT_NE(nullptr, rig.make(FE_SCREEN_TROPHYROOM, {0, 0, 0}, &err)) << err;
  }
  TrophyRig rig;
  UiScreen* s = rig.open();
  ASSERT_NE(nullptr, s);
  const int32_t selector = rig.room(s)->pictures.pictures[0].selector;
  TextureSlot* slot = texture_slot_at(&rig.text.d()->textures, selector);
  ASSERT_NE(nullptr, slot);
  ui_screen_unlink(s);
  slot->readers = 1;
  // A destroy that returns 0 has to be tried again later: the room stays in the screen table, and
  // so the pointer remains usable. After a result of 1 the table entry is empty and the texture
  // slot is free, and the test no longer touches s.
  EXPECT_EQ(0, s->destroy(s->destroy_data, s)) << "a texture still drawn";
  EXPECT_EQ(s, rig.p->screens[FE_SCREEN_TROPHYROOM]);
  slot->readers = 0;
  EXPECT_EQ(1, s->destroy(s->destroy_data, s));
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_TROPHYROOM]);
  EXPECT_EQ(nullptr, texture_slot_at(&rig.text.d()->textures, selector));
}

}  // namespace
