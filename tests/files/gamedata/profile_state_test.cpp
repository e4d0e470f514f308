/*
 * Checks a player profile through its whole life: defaults, loading from the game databases, mode
 * resets, release, and the swap to a reduced bolt-on catalogue and back. Most tests that need real
 * data go through one fixture, which starts a volume, loads the catalogue and then lets the test
 * load the profile against both. A loaded profile holds one catalogue user per career block, so
 * the user count shows whether loads, resets and releases balance. The lookup and scoring tests
 * skip the databases and write straight into a defaulted profile. Refused operations are checked
 * as closely as successful ones, by comparing state before and after.
 */
#include "files/gamedata/profile_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/files/gamedata/gamedata_fixture.h"
#include "tests/support/gamedata_builder.h"

namespace {

// The profile comes from malloc, so it has to go back through free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using ProfilePtr = std::unique_ptr<ProfileState, FreeDeleter>;

ProfilePtr new_profile() {
  // malloc leaves the memory unset, so the profile may not be read before profile_init_defaults
  // has run on it.
  ProfilePtr p((ProfileState*)malloc(sizeof(ProfileState)));
  profile_init_defaults(p.get());
  return p;
}

// A volume with the databases, a loaded catalogue and a defaulted profile.
struct Loaded {
  // Declared first so that it is destroyed last: the destructor body below still needs the service
  // to release the profile and free the catalogue.
  GameDataVolume volume;
  BoltOnCatalogue catalogue = {};
  ProfilePtr profile = new_profile();
  // Loads the catalogue but not the profile, so a test can alter the defaulted profile before it
  // calls load().
  void start(const GameDataSet& set = GameDataSet()) {
    ASSERT_NO_FATAL_FAILURE(volume.start(set.files()));
    int32_t priority = 20;
    ASSERT_EQ(bolt_on_catalogue_load(&catalogue, volume.service, &priority), GAMEDATA_OK);
  }
  int load() { return profile_load(profile.get(), &catalogue, volume.service, 20); }
  // Runs for every test that uses the fixture, so each one also proves that its profile gives back
  // all its catalogue users. The profile goes first, since its selections are the users of the
  // catalogue that is freed next. A profile that was never loaded, or whose load was refused, must
  // release with 1 too.
  ~Loaded() {
    if (volume.service) {
      FileStatus status;
      EXPECT_EQ(profile_release(profile.get(), &status), 1);
      EXPECT_EQ(catalogue.users, 0);
      EXPECT_EQ(bolt_on_catalogue_free(&catalogue, volume.service), GAMEDATA_OK);
    }
  }
  CareerBlock& block(uint32_t mode, uint32_t rider) { return profile->careers[mode][rider]; }
};

// Both sides are widened to 64 bits so that fields of different types fit one table, and unsigned
// values such as 0xFFFFFFC0 compare without turning negative.
struct Check {
  const char* what;
  int64_t got;
  int64_t want;
};

void expect_all(const std::vector<Check>& checks) {
  for (const Check& c : checks) EXPECT_EQ(c.got, c.want) << c.what;
}

// Copies the slots in a fixed order (mode, rider, slot), so two snapshots of the same profile can
// be compared with one memcmp.
std::vector<SelectionSlot> all_slots(ProfileState* p) {
  std::vector<SelectionSlot> out;
  for (auto& mode : p->careers) {
    for (CareerBlock& b : mode) out.insert(out.end(), b.selection.slots, b.selection.slots + BOLT_ON_SELECTION_SLOTS);
  }
  return out;
}

}  // namespace

TEST(ProfileState, DefaultProfile) {
  ProfilePtr p = new_profile();
  for (auto& mode : p->careers) {
    for (CareerBlock& b : mode) {
      for (const SelectionSlot& s : b.selection.slots) {
        ASSERT_EQ(s.item_id, -1);
        ASSERT_EQ(s.flags, 0);
      }
      EXPECT_EQ(b.started, 0);
      EXPECT_EQ(b.career_value, 0);
      // Still zero here: the event rows of a block are filled in by the load, not by the defaults.
      EXPECT_EQ(b.event_rows[1], 0u);
      EXPECT_EQ(b.selection.built, 0);
    }
  }
  int firsts = 0;
  for (const EventRowDefault& d : p->event_row_defaults) {
    // A sum of 1 means that exactly one of the two is set in each row, given that they hold 0 or
    // 1; the total below then fixes how many rows go each way.
    EXPECT_EQ(d.first + d.second, 1);
    firsts += d.first;
  }
  expect_all({
      {"rows with first set", firsts, 40},
      {"row 0", p->event_row_defaults[0].second, 1},
      {"row 1", p->event_row_defaults[1].first, 1},
      {"row 3", p->event_row_defaults[3].second, 1},
      {"row 87", p->event_row_defaults[87].first, 1},
      {"relation 9 first", p->relations[9].first_rider, 0},
      {"relation 9 second", p->relations[9].second_rider, 5},
      {"relation 9 third", p->relations[9].third, 14},
      {"level count 4", p->level_counts[4], 11},
      {"level count 9", p->level_counts[9], 11},
      {"level count 5", p->level_counts[5], 0},
      {"peak of slot 4", p->peak_of_slot[4], 2},
      {"peak of slot 21", p->peak_of_slot[21], 2},
      {"stock name length", (int64_t)strlen(p->stock_names[19]) > 0, 1},
      {"no service", p->service == nullptr, 1},
  });
  // strnlen returns 8 when it meets no NUL in the first 8 bytes, so a result below 8 proves the
  // name is terminated.
  for (const auto& name : p->stock_names) EXPECT_LT(strnlen(name, 8), 8u);
}

// Fills chosen fields with values a fresh profile would not have, loads, and then reads the
// result. Starting from all ones shows which bits the load clears and which it leaves alone,
// something a zeroed block could not show.
TEST(ProfileState, LoadBuildsEveryCareerBlock) {
  Loaded l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  ProfileState* p = l.profile.get();
  // Values a load must reset, and values it must keep.
  p->base_stat_levels[3][2] = 4;
  // Must be back at 0 after the load, unlike the base level set just above. That 4 is an input:
  // level 2 of stat row 3 comes out as 9, where the untouched level 0 of the row gives 5.
  p->further_values[0] = 5;
  CareerBlock& b0 = l.block(0, 0);
  // Only the low five bits are rewritten. Row 5 ends as 0xFFFFFFE3, which is the old bits 5 to 31
  // with 0x03 below them.
  b0.event_rows[5] = 0xFFFFFFFFu;
  // The load clears bits 0 to 5, sets bits 6 to 19 and keeps the rest: all ones become 0xFFFFFFC0,
  // while a block that started at zero gets 0x000FFFC0.
  b0.career_flags = 0xFFFFFFFFu;
  // The three progress words are cleared to different widths: the low 25 bits of this one, the
  // whole of the second, and the low 29 bits of the third.
  b0.progress_a = 0xFFFFFFFFu;
  b0.progress_b = 0xFFFFFFFFu;
  b0.progress_c = 0xFFFFFFFFu;
  b0.progress_more[5] = 9;
  // Id and value get distinct numbers because the load treats them differently: the id returns to
  // 0 and the 99 stays.
  b0.award_notices[3] = {7, 99};
  b0.award_notice_count = 3;
  b0.kept_word = 0xABCD;
  b0.unlocks.masks[1] = 1;
  b0.unlocks.characters[0] = 3;
  b0.money = 50;
  b0.goal_rows[2].count = 1;
  b0.first_results[1] = 4;
  ASSERT_EQ(l.load(), GAMEDATA_OK);

  // Packs a pair into one number so that a single check covers both halves. Pair 3, (200, 400),
  // becomes 2000400; the halves stay apart as long as the second is below 10000.
  auto param = [&](uint32_t n) { return (int64_t)p->event_params[n].first * 10000 + p->event_params[n].second; };
  // The player order repeats the six records, so position 11 holds 5 and position 12 holds 0
  // again. The 30 blocks are 3 modes of 10 riders, each one a catalogue user. For relations, the
  // first related rider gets 0, the second 3 and others 1. In the trick slots a level count of 6
  // fills bits 2 to 5, 0x3C, and the mask is that with bit b cleared: b = 3 gives 0x34, and b = 10
  // turns 0x7FC into 0x3FC.
  expect_all({
      {"pair 0", param(0), 0},
      {"pair 1", param(1), 0},
      {"pair 2", param(2), 0},
      {"pair 3", param(3), 200 * 10000 + 400},
      {"pair 6", param(6), 200 * 10000 + 400},
      {"pair 7", param(7), 250 * 10000 + 400},
      {"pair 9", param(9), 250 * 10000 + 400},
      {"pair 10", param(10), 300 * 10000 + 400},
      {"pair 13", param(13), 300 * 10000 + 400},
      {"pair 14", param(14), 350 * 10000 + 400},
      {"pair 15", param(15), 300 * 10000 + 400},
      {"pair 17", param(17), 300 * 10000 + 400},
      {"pair 18", param(18), 0},
      {"pair 19", param(19), 200 * 10000 + 500},
      {"pair 33", param(33), 200 * 10000 + 500},
      {"pair 34", param(34), 0},
      {"pair 35", param(35), 1000 * 10000 + 3000},
      {"pair 36", param(36), 1000 * 10000 + 3000},
      {"pair 37", param(37), 2000 * 10000 + 3000},
      {"pair 38", param(38), 2000 * 10000 + 3000},
      {"pair 39", param(39), 2500 * 10000 + 3000},
      {"pair 40", param(40), 2500 * 10000 + 3000},
      {"pair 41", param(41), 1000 * 10000 + 3000},
      {"pair 70", param(70), 2500 * 10000 + 3000},
      {"pair 71", param(71), 3000 * 10000 + 4000},
      {"pair 80", param(80), 3000 * 10000 + 4000},
      {"pair 81", param(81), 5000 * 10000 + 5000},
      {"pair 84", param(84), 5000 * 10000 + 5000},
      {"stat row 3 index", p->stat_rows[3].index, 3},
      {"stat row 3 level 2", p->stat_rows[3].levels[2], 9},
      {"stat row 3 level 0", p->stat_rows[3].levels[0], 5},
      {"stat row 10 limit 6", p->stat_rows[10].limits[6], 11},
      {"further value", p->further_values[0], 0},
      {"player flags", p->players[5].flags, 2},
      {"player character", p->players[5].character, 4},
      {"player port", p->players[0].port, 0},
      {"order 0", p->player_order[0], 0},
      {"order 1", p->player_order[1], 1},
      {"order 5", p->player_order[5], 5},
      {"order 6", p->player_order[6], 0},
      {"order 7", p->player_order[7], 1},
      {"order 11", p->player_order[11], 5},
      {"order 12", p->player_order[12], 0},
      {"order 18", p->player_order[18], 0},
      {"blocks built", p->blocks_built, 30},
      {"catalogue users", l.catalogue.users, 30},
      {"rewards", (int64_t)p->rewards.tables[3].count, 1},
      {"character data freed", p->character_file.data == nullptr, 1},
      // Career block reset.
      {"started", b0.started, 1},
      {"progress", b0.progress[0] * 1000 + b0.progress[1] * 100 + b0.progress[2] * 10 + b0.progress[3], 1100},
      {"career flags kept high", b0.career_flags, 0xFFFFFFC0},
      {"career flags from zero", l.block(2, 9).career_flags, 0x000FFFC0},
      {"career value", l.block(1, 5).career_value, 17},
      {"money", b0.money, 0},
      {"goal row", b0.goal_rows[2].count, 0},
      {"first results", b0.first_results[1], 0},
      {"event row 0", b0.event_rows[0], 0x12},
      {"event row 1", b0.event_rows[1], 0x03},
      {"event row 3", b0.event_rows[3], 0x12},
      {"event row 87", b0.event_rows[87], 0x03},
      {"event row 5 keeps bits 5..31", b0.event_rows[5], 0xFFFFFFE3},
      {"event result best", l.block(1, 1).event_results[25].best_place, -1},
      {"progress A", b0.progress_a, 0xFE000000},
      {"progress B", b0.progress_b, 0},
      {"progress C", b0.progress_c, 0xE0000000},
      {"progress further kept", b0.progress_more[5], 9},
      {"notice id", b0.award_notices[3].id, 0},
      {"notice value kept", b0.award_notices[3].value, 99},
      {"notice count", b0.award_notice_count, 0},
      {"kept word", b0.kept_word, 0xABCD},
      {"unlock masks", (int64_t)b0.unlocks.masks[1], 0},
      {"unlocked characters", b0.unlocks.characters[0], 0},
      {"attributes from the stat row", l.block(1, 3).attributes[2], 9},
      // Relations: rider 0 is (3, 8), rider 2 is (1, 0).
      {"rider 0 to 3", b0.relations[3].values[0] * 100 + b0.relations[3].values[1] * 10 + b0.relations[3].values[2], 0},
      {"rider 0 to 8", b0.relations[8].values[0] * 100 + b0.relations[8].values[1] * 10, 320},
      {"rider 0 to 0", b0.relations[0].values[0] * 100 + b0.relations[0].values[1] * 10, 100},
      {"rider 2 to 1", l.block(0, 2).relations[1].values[0], 0},
      {"rider 2 to 0", l.block(0, 2).relations[0].values[0], 3},
      // Trick slots: a level count of 6 gives full 0x3C, of 11 full 0x7FC; b's level is unlocked.
      {"rider 0 slot 0 a", b0.attribute_slots[0].a, 1},
      {"rider 0 slot 0 b", b0.attribute_slots[0].b, 3},
      {"rider 0 slot 0 full", b0.attribute_slots[0].full_mask, 0x3C},
      {"rider 0 slot 0 mask", b0.attribute_slots[0].mask, 0x34},
      {"rider 4 slot 4", l.block(0, 4).attribute_slots[4].b, 10},
      {"rider 4 slot 4 mask", l.block(0, 4).attribute_slots[4].mask, 0x3FC},
      {"rider 1 slot 9 mask", l.block(2, 1).attribute_slots[9].mask, 0x5FC},
      {"rider 1 slot 9 full", l.block(2, 1).attribute_slots[9].full_mask, 0x7FC},
      {"rider 9 slot 2 mask", l.block(1, 9).attribute_slots[2].mask, 0x34},
      {"slot 5 zero", l.block(1, 9).attribute_slots[5].full_mask + l.block(1, 9).attribute_slots[5].b, 0},
      // Selections: the rider's group, with its worn item.
      {"selection group", l.block(2, 7).selection.group, 7},
      {"selection built", l.block(2, 7).selection.built, 1},
      {"worn item", (bolt_on_selection_slot(&l.block(2, 7).selection, 4)->flags & BOLT_ON_SLOT_CHOSEN) != 0, 1},
  });
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) EXPECT_STREQ(p->riders[r].name, character_standard_names()[r].c_str());
  EXPECT_STREQ(profile_get_player_display_name(p, 0), "Eero");  // character 4
  int32_t kind = -1;
  for (uint32_t pos = 0; pos < PROFILE_POSITIONS; ++pos) {
    // Positions past the sixth resolve as well, because the order wraps round to existing records.
    ASSERT_EQ(profile_get_player_kind(p, pos, &kind), 1) << pos;
    EXPECT_EQ(kind, 0);
  }
  // Starts at a value that is neither answer, so a call that leaves it unwritten is caught.
  int32_t at = 7;
  EXPECT_EQ(profile_find_player_by_kind(p, 0, &at), 1);
  EXPECT_EQ(at, 0);
  // A search that gets through every position without a match still succeeds and reports -1. The
  // return value is 0 only when a position cannot be resolved, as the accessor test shows.
  EXPECT_EQ(profile_find_player_by_kind(p, 1, &at), 1);
  EXPECT_EQ(at, -1);
  // A second load is refused and changes nothing.
  EXPECT_EQ(l.load(), GAMEDATA_FAILED);
  // Had the refused load attached its selections before giving up, the count would be above 30.
  EXPECT_EQ(l.catalogue.users, 30);
}

// Each case spoils one input and expects both the right error code and a profile unchanged to the
// last byte. A missing database gives GAMEDATA_READ_FAILED, while one that is present but
// malformed gives GAMEDATA_FAILED.
TEST(ProfileState, RefusedLoadsLeaveTheProfileAsItWas) {
  struct Case {
    const char* name;
    std::function<void(GameDataSet*)> edit;
    int expected;
  };
  std::vector<Case> cases = {
      {"a short character database",
       [](GameDataSet* s) { s->characters = character_database_build(character_standard_names(), 1359); },
       GAMEDATA_FAILED},
      {"a name without its NUL",
       [](GameDataSet* s) {
         std::vector<std::string> names = character_standard_names();
         // Sixteen letters fill the name field, leaving no room for a terminator.
         names[9] = std::string(16, 'Z');
         s->characters = character_database_build(names);
       },
       GAMEDATA_FAILED},
      {"no character database", [](GameDataSet* s) { s->with_characters = false; }, GAMEDATA_READ_FAILED},
      {"no rewards table", [](GameDataSet* s) { s->with_rewards = false; }, GAMEDATA_READ_FAILED},
      {"a reward string past the pool",
       [](GameDataSet* s) {
         RewardFileBuilder b;
         b.str("x");
         // The first row is valid and the second is not: offset 3 lies beyond a pool that holds
         // just "x". Checking only the first row would let this table through.
         b.table(5, {{0, 0, 0, 0}, {0, 3, 0, 0}});
         s->rewards = b.finish();
       },
       GAMEDATA_FAILED},
      {"a rider group that does not build",
       [](GameDataSet* s) {
         BoltOnFileSpec spec = bolt_on_standard_spec();
         spec.defaults[6].z = 39;  // rider 6's default names no item of its group
         s->bolt_ons = bolt_on_file_build(spec);
       },
       GAMEDATA_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDataSet set;
    c.edit(&set);
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(l.start(set));
    // Values that differ from the defaults, so a failed load that reset the profile to its
    // defaults would not pass as one that left it alone.
    l.profile->base_stat_levels[1][1] = 2;
    l.profile->players[2].character = 7;
    ProfilePtr before((ProfileState*)malloc(sizeof(ProfileState)));
    // Copied as raw bytes, padding included, so that the memcmp below compares like with like.
    memcpy(before.get(), l.profile.get(), sizeof(ProfileState));
    EXPECT_EQ(l.load(), c.expected);
    EXPECT_EQ(memcmp(before.get(), l.profile.get(), sizeof(ProfileState)), 0);
    // Counts matter most for the rider group case, where other riders' groups are valid: any
    // selection already attached has to be detached again.
    EXPECT_EQ(l.catalogue.users, 0);
  }

  Loaded l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  // A catalogue with no content is refused just like a null service or a null profile.
  BoltOnCatalogue empty = {};
  EXPECT_EQ(profile_load(l.profile.get(), &empty, l.volume.service, 20), GAMEDATA_FAILED);
  EXPECT_EQ(profile_load(l.profile.get(), &l.catalogue, nullptr, 20), GAMEDATA_FAILED);
  EXPECT_EQ(profile_load(nullptr, &l.catalogue, l.volume.service, 20), GAMEDATA_FAILED);
  // Set only by a load that succeeds.
  EXPECT_EQ(l.profile->service, nullptr);
}

TEST(ProfileState, ReleaseAndLoadAgain) {
  Loaded l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  ASSERT_EQ(l.load(), GAMEDATA_OK);
  // A mode reset with rebuild starts its careers over, choices included; other modes keep theirs.
  ASSERT_EQ(bolt_on_select_item(&l.block(1, 2).selection, 10, 1), 0);
  // The same choice in mode 0 is the control: it must survive the reset of mode 1.
  ASSERT_EQ(bolt_on_select_item(&l.block(0, 2).selection, 10, 1), 0);
  l.block(1, 2).money = 300;
  // Returns 0 on success, the opposite of profile_release, which returns 1. The last argument asks
  // for the selections to be rebuilt, which is what drops the chosen item 10.
  EXPECT_EQ(profile_reset_mode(l.profile.get(), 1, 1), 0);
  EXPECT_EQ(l.block(1, 2).money, 0);
  EXPECT_EQ(bolt_on_selection_slot(&l.block(1, 2).selection, 10)->flags & BOLT_ON_SLOT_CHOSEN, 0);
  EXPECT_NE(bolt_on_selection_slot(&l.block(0, 2).selection, 10)->flags & BOLT_ON_SLOT_CHOSEN, 0);
  // The rebuilt selections replace the old ones, so the number of users must neither grow nor
  // shrink.
  EXPECT_EQ(l.catalogue.users, 30);
  // Modes run from 0 to 2.
  EXPECT_EQ(profile_reset_mode(l.profile.get(), 3, 0), 1);
  // Left in place through the release, so that the 0 found after the second load is known to come
  // from that load.
  l.block(1, 1).money = 300;
  FileStatus status = {};
  // A busy catalogue makes the release fail with 0. The profile stays releasable, and the same
  // call succeeds once the flag is cleared.
  l.catalogue.busy = 1;
  EXPECT_EQ(profile_release(l.profile.get(), &status), 0);
  l.catalogue.busy = 0;
  EXPECT_EQ(profile_release(l.profile.get(), &status), 1);
  EXPECT_EQ(l.catalogue.users, 0);
  EXPECT_EQ(l.profile->blocks_built, 0);
  EXPECT_EQ(l.profile->rewards.pool, nullptr);
  EXPECT_EQ(l.block(0, 0).selection.records, nullptr);
  // A null profile counts as released, and the status pointer may be null as well.
  EXPECT_EQ(profile_release(nullptr, nullptr), 1);
  // The load is accepted again only because the release came first; on a profile that is still
  // loaded it is refused.
  ASSERT_EQ(l.load(), GAMEDATA_OK);
  EXPECT_EQ(l.block(1, 1).money, 0);
  EXPECT_EQ(l.profile->blocks_built, 30);
}

TEST(ProfileState, Accessors) {
  ProfilePtr owner = new_profile();
  ProfileState* p = owner.get();
  strcpy(p->riders[3].name, "Dagny");
  strcpy(p->riders[4].name, "Eero");
  // Names are found in two steps: a position gives a player record through the order, and the
  // record gives a character. Position 0 leads to record 2, then character 3, "Dagny". Position 1
  // is pointed at record 7, past the six that exist.
  p->player_order[0] = 2;
  p->player_order[1] = 7;
  p->players[2].character = 3;
  p->players[2].option = 29;
  // Options 10 to 29 pick a stock name at option minus 10, so 29 gives entry 19 and 12 gives entry
  // 2. With 0 or 30 the rider's own name is used.
  EXPECT_STREQ(profile_get_player_display_name(p, 0), p->stock_names[19]);
  p->players[2].option = 30;
  EXPECT_STREQ(profile_get_player_display_name(p, 0), "Dagny");
  p->players[2].character = 10;
  // Characters stop at 9, so 10 yields null and not a neighbouring string.
  EXPECT_EQ(profile_get_player_display_name(p, 0), nullptr);
  EXPECT_EQ(profile_get_player_display_name(p, 1), nullptr);  // no player there
  EXPECT_EQ(profile_get_player_display_name(p, 19), nullptr);
  EXPECT_STREQ(profile_get_rider_name(p, 4, 12), p->stock_names[2]);
  EXPECT_STREQ(profile_get_rider_name(p, 4, 0), "Eero");
  EXPECT_EQ(profile_get_rider_name(p, 10, 0), nullptr);
  int32_t kind = 9;
  // A port of -1 yields kind 2. Port 1 with flags 3, set further down, yields kind 1, and the
  // players of a fresh load yielded 0.
  p->players[2].port = -1;
  EXPECT_EQ(profile_get_player_kind(p, 0, &kind), 1);
  EXPECT_EQ(kind, 2);
  p->players[2].port = 1;
  p->players[2].flags = 3;
  EXPECT_EQ(profile_get_player_kind(p, 0, &kind), 1);
  EXPECT_EQ(kind, 1);
  kind = 9;
  EXPECT_EQ(profile_get_player_kind(p, 1, &kind), 0);
  // The output is left alone when the position has no player, so callers must look at the return
  // value first.
  EXPECT_EQ(kind, 9);
  int32_t at = 5;
  // Succeeds despite the bad position 1, because the match at position 0 ends the search before it
  // gets there.
  EXPECT_EQ(profile_find_player_by_kind(p, 1, &at), 1);
  EXPECT_EQ(at, 0);
  at = 5;
  EXPECT_EQ(profile_find_player_by_kind(p, 0, &at), 0);  // position 1 holds record 7
  EXPECT_EQ(at, 5);
  // A rider related to the same rider twice: the first relation wins.
  p->relations[5] = {2, 2, 0};
  career_relations_init(&p->careers[0][5], p, 5);
  // Rider 2 is both first and second relation here; as first it gets 0, as second it would get 3.
  // Rider 3 is unrelated and gets 1.
  EXPECT_EQ(p->careers[0][5].relations[2].values[0], 0);
  EXPECT_EQ(p->careers[0][5].relations[3].values[0], 1);
  EXPECT_EQ(profile_event_params_get(p, 84), &p->event_params[84]);
  // The table has 85 entries, so 84 is the last valid index.
  EXPECT_EQ(profile_event_params_get(p, 85), nullptr);

  CareerBlock* b = &p->careers[0][0];
  // The expected index follows from course and kind. Courses 0 to 13 use 12 + course, but only
  // with the kind that belongs to the course: (3, 0) gives 15 and (3, 1) nothing. Courses 14 to 16
  // with kind 4 or 5 use 6 + 2 * (course - 14), plus 1 for kind 5, so (15, 5) gives 9. Kinds 6 to
  // 11 use kind - 6 on any valid course, so (4, 11) gives 5. Course 17 and kind 12 are out of
  // range.
  struct Find {
    uint32_t course, kind;
    int result;  // -1: none
  } finds[] = {{3, 0, 15},  {3, 1, -1},  {16, 7, 1},  {0, 6, 0},   {4, 11, 5},  {0, 0, 12},  {5, 1, 17},
               {7, 1, 19},  {8, 3, 20},  {10, 3, 22}, {11, 2, 23}, {13, 2, 25}, {14, 4, 6},  {14, 5, 7},
               {15, 4, 8},  {15, 5, 9},  {16, 4, 10}, {16, 5, 11}, {14, 0, -1}, {17, 6, -1}, {2, 12, -1}};
  for (const Find& f : finds) {
    EventResult* r = career_find_event_record(b, f.course, f.kind);
    // Subtracting the array start turns the returned pointer into an index, which also proves that
    // it points into this block.
    EXPECT_EQ(r ? (int)(r - b->event_results) : -1, f.result) << f.course << "/" << f.kind;
  }
}

TEST(ProfileState, ScoreAndPlaceRules) {
  ProfilePtr owner = new_profile();
  ProfileState* p = owner.get();
  CareerBlock* b = &p->careers[1][2];
  // No load has run, so the records are put by hand into their unplayed state: no score, and -1
  // for the best place.
  for (EventResult& r : b->event_results) r = {0, -1, 0, 0};
  // The rows run in order against the same records, so each one depends on those before it. Kinds
  // 0, 4 and 7 keep the lowest score and kinds 1 and 9 the highest. A best of 0 means no score
  // yet, which is why 500 is stored first even where lower wins. A score of 0 and a tie are not
  // stored, and (3, 1) has no record at all.
  struct Score {
    uint32_t course, kind;
    int32_t score;
    bool stored;
    int32_t best;
  } scores[] = {
      {3, 0, 0, false, 0},     {3, 0, 500, true, 500},  {3, 0, 400, true, 400}, {3, 0, 600, false, 400},
      {3, 0, 400, false, 400}, {5, 1, 500, true, 500},  {5, 1, 400, false, 500}, {5, 1, 600, true, 600},
      {14, 4, 90, true, 90},   {14, 4, 80, true, 80},   {16, 7, 50, true, 50},   {16, 7, 60, false, 50},
      {16, 9, 50, true, 50},   {16, 9, 60, true, 60},   {3, 1, 10, false, 0},
  };
  for (const Score& s : scores) {
    EXPECT_EQ(career_event_score_set(b, s.course, s.kind, s.score), s.stored) << s.course << "/" << s.kind << " " << s.score;
    EventResult* r = career_find_event_record(b, s.course, s.kind);
    if (r) {
      EXPECT_EQ(r->best_score, s.best);
    }
  }

  EventResult* r = career_find_event_record(b, 3, 0);  // peak of slot 3 is 1
  // Places count from 0, so 2 is third and leaves top_two clear. The call returns 1 when the place
  // becomes the new best.
  EXPECT_EQ(career_event_place_record(p, b, 3, 0, 2), 1);
  EXPECT_EQ(r->played, 1);
  EXPECT_EQ(r->top_two, 0);
  EXPECT_EQ(r->best_place, 2);
  // First results are counted at 2 * peak + kind: peak 1 with kind 0 gives index 2, and further
  // down peak 0 with kind 1 gives index 1.
  EXPECT_EQ(b->first_results[2], 1);
  // Cleared by hand to show that a repeated place, though no improvement and answered with 0,
  // still marks the event as played.
  r->played = 0;
  EXPECT_EQ(career_event_place_record(p, b, 3, 0, 2), 0);
  EXPECT_EQ(r->played, 1);
  EXPECT_EQ(career_event_place_record(p, b, 3, 0, 1), 1);
  EXPECT_EQ(r->top_two, 1);
  EXPECT_EQ(b->first_results[2], 1);  // only the first result counts
  EXPECT_EQ(career_event_place_record(p, b, 5, 1, 0), 1);  // peak 0, kind 1
  EXPECT_EQ(b->first_results[1], 1);
  EXPECT_EQ(career_event_place_record(p, b, 14, 4, 0), 1);  // kind 4 counts no first result
  EXPECT_EQ(b->first_results[0] + b->first_results[3] + b->first_results[4] + b->first_results[5], 0);
  EXPECT_EQ(career_event_place_record(p, b, 3, 0, -1), 0);
  EXPECT_EQ(career_event_place_record(p, b, 17, 6, 0), 0);
  EXPECT_EQ(career_event_place_record(p, b, 3, 0, 200), 0);  // does not fit the place byte
  // None of the refused calls above, with a negative place, an unknown event or too large a place,
  // touched the stored best.
  EXPECT_EQ(r->best_place, 1);
  // An out-of-range peak stops the place from being recorded, but the event is marked as played
  // all the same.
  p->peak_of_slot[6] = 5;
  EventResult* q = career_find_event_record(b, 6, 1);
  EXPECT_EQ(career_event_place_record(p, b, 6, 1, 3), 0);
  EXPECT_EQ(q->played, 1);
  EXPECT_EQ(q->best_place, -1);

  GoalRow row = {};
  EXPECT_EQ(goal_row_set_bit(&row, 63), 1);
  // Bit 63 falls in the second word, at 63 - 32 = 31.
  EXPECT_EQ(row.mask[1], 0x80000000u);
  EXPECT_EQ(row.count, 1);
  EXPECT_EQ(goal_row_set_bit(&row, 63), 1);
  // The count follows distinct bits, so setting one twice adds nothing. career_count_marks relies
  // on that when it adds up rows.
  EXPECT_EQ(row.count, 1);
  EXPECT_EQ(goal_row_set_bit(&row, 0), 1);
  EXPECT_EQ(row.count, 2);
  EXPECT_EQ(goal_row_set_bit(&row, 64), 0);
  EXPECT_EQ(goal_row_set_bit(nullptr, 1), 0);

  career_mark_set(b, 33, 1);  // bit 1: in peak 0's mask and peak 1's? 0x64923 has bit 1
  // The mark number wraps at 32, so 33 lands on bit 1 and the word becomes 2. Clearing mark 1
  // below therefore removes this same mark.
  EXPECT_EQ(b->mark_word, 2u);
  EXPECT_EQ(career_peak_marks_any(b, 0), 1);
  EXPECT_EQ(career_peak_marks_any(b, 2), 0);
  // Peak 3 does not exist, and the answer is 0, not an error.
  EXPECT_EQ(career_peak_marks_any(b, 3), 0);
  career_mark_set(b, 1, 0);
  EXPECT_EQ(career_peak_marks_any(b, 0), 0);

  goal_row_set_bit(&b->goal_rows[2], 5);   // slot 2: peak 1
  goal_row_set_bit(&b->goal_rows[2], 40);
  goal_row_set_bit(&b->goal_rows[3], 1);   // slot 3: peak 1
  goal_row_set_bit(&b->goal_rows[0], 1);   // slot 0: peak 0
  goal_row_set_bit(&b->goal_rows[22], 1);  // no goal slot
  uint32_t n = 99;
  EXPECT_EQ(career_count_marks(p, 1, 2, 1, &n), 1);
  // Adds the counts of the rows whose slot belongs to the peak: two bits in row 2 and one in row
  // 3. Peak 0 gets just the one bit of row 0, as row 22 belongs to no peak.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(career_count_marks(p, 1, 2, 0, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(career_count_marks(p, 3, 2, 0, &n), 0);
  // The unlock bytes hold 8, 4 and 1 counted bits. In the third byte, 0xF8, only bit 3 is among
  // the low four, so the total is 13 and not 17.
  b->unlocks.characters[0] = 0xFF;
  b->unlocks.characters[1] = 0x0F;
  b->unlocks.characters[2] = 0xF8;  // only bits 16..19 count
  EXPECT_EQ(career_count_unlocks(p, 1, 2, &n), 1);
  EXPECT_EQ(n, 12u + 1);
  EXPECT_EQ(career_count_unlocks(p, 1, 10, &n), 0);
}

namespace {

// Stands in for a running two-player session. Tests change its fields between calls to steer what
// the callbacks answer, and a failing_player of -1 makes no option lookup fail.
struct Session {
  int32_t option[2] = {12, 0};
  int32_t character[2] = {0, 3};
  int32_t check_result = 0;
  int32_t failing_player = -1;
  ProfileCatalogueCallbacks callbacks() {
    ProfileCatalogueCallbacks cb;
    // The callbacks capture nothing and reach their state through this pointer, so the Session has
    // to outlive every use of the struct.
    cb.user = this;
    cb.check = [](void* user, const ProfileCatalogueCallbacks*, int32_t*, void*) {
      return ((Session*)user)->check_result;
    };
    cb.option = [](void* user, uint32_t player, int32_t* out) {
      *out = ((Session*)user)->option[player];
      // The option is written even when the call fails, so only the return code tells the caller
      // to disregard it.
      return (int32_t)player == ((Session*)user)->failing_player ? ZARN_EIO : 0;
    };
    cb.character = [](void* user, uint32_t player, int32_t* out) {
      *out = ((Session*)user)->character[player];
      return 0;
    };
    return cb;
  }
};

}  // namespace

// Choices are made in several modes, marked as saved, and then carried through reduction and
// restoration. The catalogue's live content shrinks in between, and every selection slot must come
// back identical.
TEST(ProfileCatalogue, ReduceThenRestoreGivesBackEveryChoiceBitForBit) {
  Loaded l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  ASSERT_EQ(l.load(), GAMEDATA_OK);
  ProfileState* p = l.profile.get();
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) ASSERT_EQ(bolt_on_select_item(&l.block(0, r).selection, 10, 1), 0);
  ASSERT_EQ(bolt_on_select_item(&l.block(2, 1).selection, 20, 1), 0);
  ASSERT_EQ(bolt_on_select_item(&l.block(1, 3).selection, 10, 1), 0);
  ASSERT_EQ(bolt_on_select_item(&l.block(2, 5).selection, 4, 0), 0);  // its companion goes unsaved
  // Saved as chosen, the way a save record stores them.
  for (auto& mode : p->careers) {
    for (CareerBlock& b : mode) {
      for (uint64_t i = 0; i < b.selection.used; ++i) {
        SelectionSlot& s = b.selection.slots[i];
        // Shifting the chosen bit down by two puts it on the saved bit. The old saved bit is
        // cleared first, so an item no longer chosen does not stay saved.
        s.flags = (uint16_t)((s.flags & ~BOLT_ON_SLOT_SAVED) | ((s.flags & BOLT_ON_SLOT_CHOSEN) >> 2));
      }
    }
  }
  std::vector<SelectionSlot> before = all_slots(p);
  // Kept as a pointer, because the restore has to bring back this very array and not an equal
  // copy.
  BoltOnEntry* full_entries = l.catalogue.content.entries;
  const uint64_t full_count = l.catalogue.content.count;

  Session session;
  ProfileCatalogueCallbacks cb = session.callbacks();
  int32_t error = -1;
  ASSERT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_OK);
  EXPECT_EQ(error, 0);
  ASSERT_NE(p->stashed_catalogue, nullptr);
  EXPECT_EQ(p->stashed_catalogue->content.entries, full_entries);
  // Rider groups keep what the session wears: 4, its companion 12 (not for rider 5, whose 4
  // was not saved), the default 30, and rider 1's 20 and 21 (chosen through the link) in
  // mode 2. Player 1 rides rider 3: its chosen 10, and 21 of a kind not on offer; 11 is
  // on offer and not chosen. The stock groups stay whole.
  const BoltOnContent& live = l.catalogue.content;
  // Comes to 73: 10 riders with 3 items less 1, 2 extra each for riders 1 and 3, and 20 stock
  // groups of 2 items.
  EXPECT_EQ(live.count, 10u * 3 - 1 + 2 + 2 + 20 * 2);
  EXPECT_EQ(live.group_items[5].count, 2u);
  EXPECT_EQ(live.link_count, 0u);
  EXPECT_EQ(live.default_count, 0u);
  EXPECT_EQ(live.companion_count, 10u);
  EXPECT_EQ(live.group_items[1].count, 5u);
  EXPECT_EQ(live.group_items[3].count, 5u);
  EXPECT_EQ(live.item_id_limit, 42u);
  // The in-use flag marks items while the reduction works out what to keep. It must be gone from
  // both the reduced entries and the stashed ones.
  for (uint64_t j = 0; j < live.count; ++j) EXPECT_EQ(live.entries[j].flags & BOLT_ON_ITEM_IN_USE, 0u);
  for (uint64_t j = 0; j < full_count; ++j) EXPECT_EQ(full_entries[j].flags & BOLT_ON_ITEM_IN_USE, 0u);
  // Item 4 (kind 1) keeps its name; no item keeps its eighth string.
  EXPECT_STREQ(live.entries[0].strings[0], "Board 0");
  EXPECT_EQ(live.entries[0].strings[7], nullptr);
  // Items left out have no entry: they cannot be chosen while the session runs.
  EXPECT_EQ(bolt_on_select_item(&l.block(0, 0).selection, 20, 1), GAMEDATA_FAILED);
  // Item 12 was kept, so choosing it works as usual; the restore later undoes the effect of this
  // call on the slots.
  EXPECT_EQ(bolt_on_select_item(&l.block(0, 0).selection, 12, 1), GAMEDATA_OK);

  // A second reduction replaces the reduced content and keeps the stash.
  BoltOnCatalogue* stash = p->stashed_catalogue;
  ASSERT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_OK);
  // Stashing again would put the reduced content in place of the full one, and the full catalogue
  // could no longer be restored.
  EXPECT_EQ(p->stashed_catalogue, stash);

  ASSERT_EQ(profile_catalogue_restore(p), 0);
  EXPECT_EQ(p->stashed_catalogue, nullptr);
  EXPECT_EQ(l.catalogue.content.entries, full_entries);
  EXPECT_EQ(l.catalogue.content.count, full_count);
  EXPECT_EQ(l.catalogue.users, 30);
  std::vector<SelectionSlot> after = all_slots(p);
  // Checked fatally, because the memcmp reads as many bytes from both vectors.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(memcmp(after.data(), before.data(), before.size() * sizeof(SelectionSlot)), 0);
  // Items that were left out had no entry during the session, so each record has to be linked to
  // the full content again.
  for (uint64_t i = 0; i < l.block(0, 0).selection.used; ++i) EXPECT_NE(l.block(0, 0).selection.records[i].entry, nullptr);
  EXPECT_EQ(bolt_on_select_item(&l.block(0, 0).selection, 20, 1), GAMEDATA_OK);
  // Restoring without a stash only restores the choices.
  EXPECT_EQ(profile_catalogue_restore(p), 0);
  // Item 20 was chosen just above but never saved. The slots match the first snapshot again, which
  // shows that the restore works from the saved bits.
  EXPECT_EQ(memcmp(all_slots(p).data(), before.data(), before.size() * sizeof(SelectionSlot)), 0);
}

// Goes through the ways a reduction can be refused, then checks that none left a stash, a
// shortened catalogue or a stray mark behind, and ends with one that succeeds.
TEST(ProfileCatalogue, RefusedReductions) {
  Loaded l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  Session session;
  ProfileCatalogueCallbacks cb = session.callbacks();
  int32_t error = -1;
  ProfileState* p = l.profile.get();
  EXPECT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_FAILED);  // not loaded
  EXPECT_EQ(profile_catalogue_restore(p), ZARN_EINVAL);
  ASSERT_EQ(l.load(), GAMEDATA_OK);
  const uint64_t full_count = l.catalogue.content.count;
  EXPECT_EQ(profile_catalogue_reduce(p, nullptr, &error), GAMEDATA_FAILED);
  l.catalogue.busy = 1;
  // Has its own code, so a caller can tell a catalogue in use from a real failure.
  EXPECT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_BUSY);
  l.catalogue.busy = 0;
  session.check_result = 42;
  EXPECT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_FAILED);
  // A non-zero result from a callback reaches the caller unchanged through the error argument.
  EXPECT_EQ(error, 42);
  session.check_result = 0;
  // Player 0 still answers, so this failure arrives when the reduction is already partly through
  // its questions.
  session.failing_player = 1;
  EXPECT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_FAILED);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(p->stashed_catalogue, nullptr);
  EXPECT_EQ(l.catalogue.content.count, full_count);
  for (uint64_t j = 0; j < full_count; ++j) EXPECT_EQ(l.catalogue.content.entries[j].flags & BOLT_ON_ITEM_IN_USE, 0u);
  // A selection without the always-worn item cannot be reduced.
  SelectionSlot* worn = bolt_on_selection_slot(&l.block(1, 4).selection, 4);
  ASSERT_NE(worn, nullptr);
  // 0xFFFF in the map means that the selection has no slot for the item.
  l.block(1, 4).selection.item_map[4] = 0xFFFF;
  // Turns off the callback failure, so the refusal that follows can only come from the broken
  // selection.
  session.failing_player = -1;
  EXPECT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_FAILED);
  // The map stores slot indexes, so the entry is rebuilt as the distance from the start of the
  // slot array.
  l.block(1, 4).selection.item_map[4] = (uint16_t)(worn - l.block(1, 4).selection.slots);
  // Reduced, the profile still releases the stash.
  ASSERT_EQ(profile_catalogue_reduce(p, &cb, &error), GAMEDATA_OK);
  // The test ends in the reduced state on purpose: the fixture's destructor then has to release
  // the profile with a stash still held, get the users down to 0 and free the catalogue.
  ASSERT_NE(p->stashed_catalogue, nullptr);
}
