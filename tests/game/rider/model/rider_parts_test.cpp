/*
 * Tests collecting a rider's part list from a catalogue and a player profile, handing it back, and
 * the borrow count that ties both to the catalogue. A character's parts come from its career
 * choices, an outfit's from its whole catalogue range. A successful collect adds one to cat.users
 * and the matching release takes it off, so the tests follow that number from 30. Refusals are
 * tried by spoiling one field of a fresh PartsRig at a time.
 */
#include "game/rider/model/rider_parts.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

// A catalogue of six entries: character 1's four parts (items 10..13) and outfit 12's two
// (items 20, 21), with character 1's career selection of kind 0 over it. Slot 1 plays
// character 1, slot 2 outfit 12.
struct PartsRig {
  // The catalogue, profile and selection hold pointers into this object, so a rig must stay where
  // it was built: a copy would still point at the first one's arrays.
  RiderProfileFixture f = rider_profile_build();
  BoltOnCatalogue cat = {};
  BoltOnItemKey keys[6] = {};
  BoltOnEntry entries[6] = {};
  uint16_t item_map[64];
  // Columns are the display texture name, the model file, the texture file, then mesh names. A
  // null mesh reads back as an empty string in the part record.
  const char* names[6][7] = {
      {"tex_a", "body.mdl", "", "torso", "arms", nullptr, nullptr},
      {"tex_b", "board.mdl", "", "deck", nullptr, nullptr, nullptr},
      {"tex_c", "body.mdl", "", "legs", nullptr, nullptr, nullptr},
      {"tex_d", "hat.mdl", "", "hat", nullptr, nullptr, "brim"},
      {"", "suit.mdl", "suit.tex", "suit", nullptr, nullptr, nullptr},
      {"", "helmet.mdl", "helmet.tex", "helmet", nullptr, nullptr, nullptr},
  };
  PartsRig() {
    for (int i = 0; i < 6; ++i) {
      keys[i].item_id = (uint16_t)(i < 4 ? 10 + i : 16 + i);
      entries[i].group = i < 4 ? 1 : 12;
      entries[i].e1 = (uint8_t)(i % 4);
      entries[i].name_category = i < 4 ? (uint8_t)i : 0xFF;
      for (int s = 0; s < 7; ++s) entries[i].strings[s] = names[i][s];
    }
    cat.content.keys = keys;
    cat.content.entries = entries;
    cat.content.count = 6;
    // A range is {first entry, count}, so {0, 4} covers entries 0 to 3 and {4, 2} covers 4 and 5,
    // the last of the six.
    cat.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 1] = {0, 4};
    cat.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 12] = {4, 2};
    cat.content.loaded = 1;
    cat.users = 30;
    f.profile->catalogue = &cat;
    f.profile->players[2].option = 12;
    // Bytes of 0xFF make each 16-bit word 0xFFFF, which marks an item without a career slot. Items
    // 10 to 13 then get slots 0 to 3.
    memset(item_map, 0xFF, sizeof item_map);
    BoltOnSelection& s = career();
    s.catalogue = &cat;
    s.built = 1;
    s.item_map = item_map;
    s.map_size = 64;
    s.used = 4;
    for (uint16_t i = 0; i < 4; ++i) item_map[10 + i] = i;
    // Slots 0 and 2 are chosen and slot 1 is merely available, so the chosen bit decides: items 10
    // and 12 are taken, 11 is not.
    s.slots[0].flags = RIDER_PART_CHOSEN;
    s.slots[2].flags = (uint16_t)(RIDER_PART_CHOSEN | (uint32_t)BOLT_ON_SLOT_AVAILABLE);
    s.slots[1].flags = BOLT_ON_SLOT_AVAILABLE;
  }
  BoltOnSelection& career() { return f.profile->careers[0][1].selection; }
};

TEST(RiderParts, ACharacterTakesThePartsChosenInItsCareer) {
  PartsRig r;
  RiderPartList list = {};
  ASSERT_EQ(rider_parts_collect(&list, r.f.profile.get(), 1), ZARN_OK);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.outfit, 0);
  EXPECT_EQ(r.cat.users, 31) << "the list borrows the catalogue";
  const RiderPartRecord& a = *list.parts[0];
  const RiderPartRecord& c = *list.parts[1];
  EXPECT_STREQ(a.model, "body.mdl");
  EXPECT_STREQ(a.meshes[0], "torso");
  EXPECT_STREQ(a.meshes[1], "arms");
  EXPECT_STREQ(a.meshes[2], "");
  EXPECT_EQ(a.item_id, 10);
  EXPECT_EQ(a.pass, 0u);
  EXPECT_EQ(c.item_id, 12);
  // The list closes up over parts that are not chosen, but the pass does not: item 12 stands
  // second in the list and still has pass 2.
  EXPECT_EQ(c.pass, 2u);
  EXPECT_STREQ(c.meshes[0], "legs");
  // A character's own part is textured by its display name.
  char name[256];
  ASSERT_NE(list.texture_name, nullptr);
  EXPECT_EQ(list.texture_name(list.texture_name_context, &c, name), 1);
  EXPECT_STREQ(name, "tex_c");
  // The file names follow: one model file read once for two parts.
  RiderFileList* files = new RiderFileList();
  ASSERT_EQ(rider_file_names_build(files, &list), ZARN_OK);
  EXPECT_EQ(files->model_count, 1u);
  EXPECT_EQ(files->texture_count, 2u);
  delete files;
  // A plain copy shares the same parts and the same single borrow, so it must not be released as
  // well.
  RiderPartList again = list;
  EXPECT_EQ(rider_parts_collect(&again, r.f.profile.get(), 1), ZARN_EINVAL) << "a filled list";
  rider_parts_release(&list);
  EXPECT_EQ(r.cat.users, 30);
  EXPECT_EQ(list.parts, nullptr);
  EXPECT_EQ(list.count, 0u);
  rider_parts_release(&list);
  EXPECT_EQ(r.cat.users, 30) << "an empty list returns nothing";
}

TEST(RiderParts, AnOutfitTakesAllItsPartsWithTheirOwnTextures) {
  PartsRig r;
  r.career().built = 0;  // an outfit needs no career
  RiderPartList list = {};
  ASSERT_EQ(rider_parts_collect(&list, r.f.profile.get(), 2), ZARN_OK);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.outfit, 12);
  EXPECT_STREQ(list.parts[1]->model, "helmet.mdl");
  EXPECT_STREQ(list.parts[1]->texture, "helmet.tex");
  EXPECT_EQ(list.parts[1]->item_id, 21);
  rider_parts_release(&list);
  EXPECT_EQ(r.cat.users, 30);
}

TEST(RiderParts, RefusalsBorrowNothingAndFillNothing) {
  struct Case {
    const char* name;
    uint32_t slot;
    void (*set)(PartsRig&);
    int rc;
  };
  // Both short ranges end one past the six entries: 3 + 4 and 5 + 2 are 7. Items 11 and 13 are not
  // chosen, yet a bad mapping for either refuses the whole list. A map_size of 13 holds indices 0
  // to 12, so item 13 falls outside.
  static const Case kCases[] = {
      {"slot above 18", 19, [](PartsRig&) {}, ZARN_EINVAL},
      {"no catalogue", 1, [](PartsRig& r) { r.f.profile->catalogue = nullptr; }, ZARN_EINVAL},
      {"catalogue not loaded", 1, [](PartsRig& r) { r.cat.content.loaded = 0; }, ZARN_EINVAL},
      {"record above 5", 1, [](PartsRig& r) { r.f.map(1, 6); }, ZARN_EINVAL},
      {"outfit above 29", 1, [](PartsRig& r) { r.f.profile->players[1].option = 30; }, ZARN_EINVAL},
      {"range past the catalogue", 1,
       [](PartsRig& r) { r.cat.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 1] = {3, 4}; }, ZARN_EINVAL},
      {"outfit range one past the catalogue", 2,
       [](PartsRig& r) { r.cat.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 12] = {5, 2}; }, ZARN_EINVAL},
      {"range count beyond 2^61", 1,
       [](PartsRig& r) {
         // With eight-byte pointers this count needs 2^64 + 8 bytes, which wraps to 8 in 64 bits,
         // so it has to be refused before it sizes an array.
         r.cat.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 1] = {0, (1ull << 61) + 1};
       },
       ZARN_EINVAL},
      {"character above 9", 1, [](PartsRig& r) { r.f.profile->players[1].character = 10; }, ZARN_EINVAL},
      {"career not built", 1, [](PartsRig& r) { r.career().built = 0; }, ZARN_ENODATA},
      {"career of another catalogue", 1,
       [](PartsRig& r) {
         // Static because the career keeps this address after the lambda has returned.
         static BoltOnCatalogue other = {};
         r.career().catalogue = &other;
       },
       ZARN_ENODATA},
      {"item the career does not map", 1, [](PartsRig& r) { r.item_map[11] = 0xFFFF; }, ZARN_EINVAL},
      {"career item beyond its count", 1, [](PartsRig& r) { r.item_map[13] = 4; }, ZARN_EINVAL},
      {"last item beyond the map", 1, [](PartsRig& r) { r.career().map_size = 13; }, ZARN_EINVAL},
      {"borrow count full", 1, [](PartsRig& r) { r.cat.users = -1; }, ZARN_EOVERFLOW},
  };
  for (const Case& c : kCases) {
    PartsRig r;
    c.set(r);
    // Read after the case is set up, since the last one changes the count itself.
    const int32_t users = r.cat.users;
    RiderPartList list = {};
    EXPECT_EQ(rider_parts_collect(&list, r.f.profile.get(), c.slot), c.rc) << c.name;
    EXPECT_EQ(list.parts, nullptr) << c.name;
    EXPECT_EQ(list.texture_name_context, nullptr) << c.name;
    EXPECT_EQ(r.cat.users, users) << c.name;
  }
  RiderPartList list = {};
  EXPECT_EQ(rider_parts_collect(&list, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_parts_collect(nullptr, nullptr, 1), ZARN_EINVAL);
}

TEST(RiderParts, TheLoadersSourceHoldsOneBorrowForItsLifetime) {
  PartsRig r;
  RiderPartSource source = {};
  rider_catalogue_part_source_fill(&source, r.f.profile.get());
  ASSERT_EQ(source.begin(source.context), ZARN_OK);
  EXPECT_EQ(r.cat.users, 31);
  RiderPartList list = {};
  ASSERT_EQ(source.collect(source.context, 1, &list), ZARN_OK);
  // The list takes its own borrow on top of the source's, so the count goes 30, 31, 32, and is
  // back at 30 once both are returned.
  EXPECT_EQ(r.cat.users, 32);
  source.release(source.context, &list);
  EXPECT_EQ(source.end(source.context), ZARN_OK);
  EXPECT_EQ(r.cat.users, 30);
  r.cat.users = 0;
  EXPECT_EQ(source.end(source.context), ZARN_EINVAL) << "no borrow to return";
  r.cat.users = -1;
  EXPECT_EQ(source.begin(source.context), ZARN_EOVERFLOW);
  // The count is still -1 here, so ENODATA shows that the loaded flag is tested before the count.
  r.cat.content.loaded = 0;
  EXPECT_EQ(source.begin(source.context), ZARN_ENODATA);
}

}  // namespace
