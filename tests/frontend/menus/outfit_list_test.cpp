/*
 * Checks how the outfit menu's list is built, laid out and turned into pictures. Each list test
 * sets ownership bits, passes a record table to outfit_list_build and reads back the list or the
 * error code. The default look takes entry 0 without any record, so a successful build holds at
 * least one entry. The layout is tested from a bare count, while the picture lookup needs a list
 * built first.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/menus/fe_outfits.h"
#include "host/common/name_hash.h"

namespace {

struct Owned {
  uint8_t bits[64] = {};
  void own(uint32_t outfit) {
    // The existing note that bit 311 is outfit 9's puts the base at 302. Outfit 12 is then bit
    // 314: byte 39, mask 4.
    uint32_t i = outfit + OUTFIT_OWNED_BIT_BASE;
    bits[i >> 3] |= (uint8_t)(1u << (i & 7));
  }
};

OutfitRecord record(uint32_t outfit, const char* name = "suit", const char* pic = "suitpic") {
  // The id sits in the top byte, so record(12) packs 0x0C001234. The nonzero low bits would spoil
  // the id if a reader failed to shift them away.
  return OutfitRecord{outfit << 24 | 0x1234u, name, pic};
}

}  // namespace

TEST(OutfitList, DefaultLookFirstThenOwnedOutfitsInTableOrder) {
  Owned owned;
  owned.own(12);
  owned.own(29);
  // Outfit 10 is not owned and must drop out. 29 stands before 12, so sorting by id would fail the
  // checks below.
  const OutfitRecord records[] = {record(10), record(29, "gold", "goldpic"), record(12, "red", "redpic")};
  OutfitList list;
  // Starts nonzero so that the check for 0 proves a successful build clears it.
  uint32_t err = 1;
  ASSERT_EQ(outfit_list_build(3, "Rider", records, 3, owned.bits, sizeof owned.bits * 8, &list, &err), 1);
  EXPECT_EQ(err, 0u);
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.outfit[0], 0);
  EXPECT_EQ(list.image_hash[0], name_hash(kOutfitRiderFaces[3]));
  EXPECT_STREQ(list.name[0], "Rider");
  EXPECT_EQ(list.outfit[1], 29);
  EXPECT_EQ(list.image_hash[1], name_hash("goldpic"));
  EXPECT_STREQ(list.name[1], "gold");
  EXPECT_EQ(list.outfit[2], 12);

  // Owned bits of the neighbouring outfit do not leak: bit 311 is outfit 9's, out of range.
  Owned other;
  other.bits[311 >> 3] |= (uint8_t)(1u << (311 & 7));
  // Owned, but no record names outfit 11, so it adds no entry.
  other.own(11);
  ASSERT_EQ(outfit_list_build(0, "R", records, 3, other.bits, sizeof other.bits * 8, &list, &err), 1);
  EXPECT_EQ(list.count, 1u);
  // A bit array too short for the bit owns nothing.
  ASSERT_EQ(outfit_list_build(0, "R", records, 3, owned.bits, 300, &list, &err), 1);
  // Outfits 12 and 29 need bits 314 and 331, both past the 300 given.
  EXPECT_EQ(list.count, 1u);
}

TEST(OutfitList, BadRecordsAndLimits) {
  Owned all;
  for (uint32_t c = 10; c <= 29; ++c) all.own(c);
  OutfitList list;
  uint32_t err = 0;
  // An outfit id out of range fails even when not owned.
  for (uint32_t bad : {9u, 30u, 0u, 255u}) {
    const OutfitRecord r[] = {record(12), record(bad)};
    EXPECT_EQ(outfit_list_build(0, "R", r, 2, nullptr, 0, &list, &err), 0) << bad;
    EXPECT_EQ(err, 129u) << bad;
  }
  // 29 owned outfits plus the default make 30; one more is the 31st.
  OutfitRecord many[31];
  // Ids wrap after 20 records, so record 20 is outfit 10 again; repeats are not merged and each
  // takes an entry.
  for (uint32_t i = 0; i < 31; ++i) many[i] = record(10 + i % 20);
  ASSERT_EQ(outfit_list_build(0, "R", many, 29, all.bits, sizeof all.bits * 8, &list, &err), 1);
  EXPECT_EQ(list.count, 30u);
  EXPECT_EQ(outfit_list_build(0, "R", many, 30, all.bits, sizeof all.bits * 8, &list, &err), 0);
  EXPECT_EQ(err, 22u);
  // Owned without a text; not owned without a text is skipped.
  const OutfitRecord bare[] = {record(13, nullptr, "p"), record(14, "n", nullptr)};
  Owned some;
  some.own(14);
  EXPECT_EQ(outfit_list_build(0, "R", bare, 2, some.bits, sizeof some.bits * 8, &list, &err), 0);
  EXPECT_EQ(err, 22u);
  some = Owned();
  EXPECT_EQ(outfit_list_build(0, "R", bare, 2, some.bits, sizeof some.bits * 8, &list, &err), 1);
  EXPECT_EQ(outfit_list_build(0, nullptr, bare, 0, nullptr, 0, &list, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(outfit_list_build(10, "R", bare, 0, nullptr, 0, &list, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(OutfitList, LayoutAndPictures) {
  struct Case {
    uint32_t count;
    int32_t scrolls, arrows;
    uint32_t shown;
  };
  // Scrolling starts at 6 entries, arrows at 7, and pictures stop at 6.
  const Case cases[] = {{1, 0, 0, 1}, {5, 0, 0, 5}, {6, 1, 0, 6}, {7, 1, 1, 6}, {30, 1, 1, 6}};
  for (const Case& c : cases) {
    OutfitLayout l;
    outfit_layout(c.count, &l);
    EXPECT_EQ(l.scrolls, c.scrolls) << c.count;
    EXPECT_EQ(l.arrows, c.arrows) << c.count;
    uint32_t shown = 0;
    for (int32_t s : l.picture_shown) shown += (uint32_t)s;
    EXPECT_EQ(shown, c.shown) << c.count;
    EXPECT_EQ(l.picture_shown[0], 1);
  }
  OutfitList list;
  ASSERT_EQ(outfit_list_build(2, "R", nullptr, 0, nullptr, 0, &list, nullptr), 1);
  uint32_t hash = 0, err = 0;
  EXPECT_EQ(outfit_picture(&list, 0, &hash, &err), 1);
  EXPECT_EQ(hash, name_hash(kOutfitRiderFaces[2]));
  // Index 1 equals the count, the first index out of range.
  EXPECT_EQ(outfit_picture(&list, 1, &hash, &err), 0);
  EXPECT_EQ(err, 34u);
}

TEST(OutfitList, AnOwnedRecordNeedsBothTextsWhileAnUnownedOneNeedsNeither) {
  Owned owned;
  owned.own(15);
  OutfitList list;
  uint32_t err = 0;
  struct Case {
    const char* name;
    const char* pic;
  };
  for (const Case& c : {Case{nullptr, "pic"}, Case{"name", nullptr}}) {
    const OutfitRecord records[] = {record(15, c.name, c.pic)};
    EXPECT_EQ(outfit_list_build(1, "R", records, 1, owned.bits, sizeof owned.bits * 8, &list, &err), 0);
    EXPECT_EQ(err, 22u);
  }
  const OutfitRecord bare[] = {record(16, nullptr, nullptr)};
  ASSERT_EQ(outfit_list_build(1, "R", bare, 1, owned.bits, sizeof owned.bits * 8, &list, &err), 1) << err;
  EXPECT_EQ(list.count, 1u);
}
