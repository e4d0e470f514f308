/*
 * Checks the built-in trick table, the buying of stat upgrades and the buying of trick levels. The
 * table and stat tests call the functions directly, the latter on a career block of their own; the
 * last two tests go through the service entries of a started fixture, where money lives in the
 * profile's careers and the masks and loadouts are read from the session. A stat purchase runs in
 * a fixed order: a record is filled from the career, the caller writes the pending counts into it,
 * and applying it changes the career and updates the record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>

#include "files/gamedata/trick_slots.h"
#include "host/common/status.h"
#include "tests/files/gamedata/game_data_fixture.h"

namespace {

TEST(TrickSlots, TheBuiltInTableOpensLevelsInPairsOverItsRuns) {
  struct Case {
    uint32_t slot;
    uint32_t levels;
    uint16_t open[11];
    uint16_t tricks[11];
  };
  // The first six open ids interleave two runs of three: slot 0 takes 119, 120, 121 at even levels
  // and 122, 123, 124 at odd ones. Slots 4 and 9 go on with five consecutive ids.
  const Case cases[] = {
      {0, 6, {119, 122, 120, 123, 121, 124}, {47, 48, 49, 50, 51, 52}},
      {1, 6, {125, 128, 126, 129, 127, 130}, {53, 54, 55, 56, 57, 58}},
      {2, 6, {131, 134, 132, 135, 133, 136}, {35, 36, 37, 38, 39, 40}},
      {3, 6, {113, 116, 114, 117, 115, 118}, {41, 42, 43, 44, 45, 46}},
      {4, 11, {137, 140, 138, 141, 139, 142, 154, 155, 156, 157, 158}, {65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75}},
      {9, 11, {143, 146, 144, 147, 145, 148, 149, 150, 151, 152, 153}, {59, 60, 61, 62, 63, 64, 76, 77, 78, 79, 80}},
  };
  // Prices depend on the level's position alone, so slots with six levels use the first six.
  const uint16_t costs[11] = {0, 0, 10000, 10000, 15000, 15000, 30000, 30000, 30000, 30000, 30000};
  for (const Case& c : cases) {
    const TrickSlotInfo* info = game_data_attribute_info(c.slot);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->level_count, c.levels) << c.slot;
    for (uint32_t i = 0; i < c.levels; ++i) {
      EXPECT_EQ(info->levels[i].open_id, c.open[i]) << c.slot << " " << i;
      EXPECT_EQ(info->levels[i].open_id2, c.open[i] + 50) << c.slot << " " << i;
      EXPECT_EQ(info->levels[i].trick_id, c.tricks[i]) << c.slot << " " << i;
      EXPECT_EQ(info->levels[i].cost, costs[i]) << c.slot << " " << i;
    }
  }
  const uint16_t ids4[6] = {77, 90, 7, 98, 111, 23};
  EXPECT_EQ(memcmp(game_data_attribute_info(4)->ids, ids4, sizeof ids4), 0);
  const uint16_t ids14[6] = {79, 438, 14, 100, 438, 30};
  EXPECT_EQ(memcmp(game_data_attribute_info(14)->ids, ids14, sizeof ids14), 0);
  // Slots without levels still have an info entry; 15 is the first number that has none.
  for (uint32_t slot : {5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 14u}) EXPECT_EQ(game_data_attribute_info(slot)->level_count, 0u);
  EXPECT_EQ(game_data_attribute_info(15), nullptr);
}

TEST(TrickSlots, EveryTrickFrom35To80HasANameEndingInOneBlank) {
  EXPECT_EQ(game_data_trick_name(34), nullptr);
  EXPECT_EQ(game_data_trick_name(81), nullptr);
  // These 46 ids are the ones the levelled slots name, each once: four slots of 6 and two of 11.
  for (uint32_t id = 35; id <= 80; ++id) {
    const char* name = game_data_trick_name(id);
    ASSERT_NE(name, nullptr) << id;
    size_t n = strlen(name);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(name[n - 1], ' ') << id;
    EXPECT_NE(name[n - 2], ' ') << id;
  }
}

// A career and its purchase record. The level() helpers take the shown index and map it to the
// stored one, so level(3) touches attributes[4].
struct StatBlock {
  std::unique_ptr<CareerBlock> block{new CareerBlock()};
  // Fields 0 to 6 hold the levels in shown order, 7 to 13 their bands (level / 5), 14 to 20 the
  // pending upgrades and 22 the money. Field 21 is cleared when a purchase is applied.
  int32_t record[STAT_PURCHASE_FIELDS] = {};
  // Shown stat i at level.
  void level(uint32_t shown, uint8_t value) { block->attributes[stat_stored_index(shown)] = value; }
  uint8_t level(uint32_t shown) const { return block->attributes[stat_stored_index(shown)]; }
};

TEST(StatUpgrades, PricesByBandAndTheShownOrder) {
  // The price is that of the level being left: 9 is in band 1 and costs 250, 10 in band 2 costs
  // 500. Level 55 has a price too, although buying stops there.
  const int32_t by_band[12] = {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2500, 5000, 250};
  for (uint32_t level = 0; level <= 55; ++level) EXPECT_EQ(stat_upgrade_cost(level), by_band[level / 5]) << level;
  const uint32_t stored[7] = {1, 3, 0, 4, 6, 5, 2};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(stat_stored_index(i), stored[i]);
  StatBlock s;
  for (uint32_t i = 0; i < 7; ++i) s.block->attributes[i] = (uint8_t)(10 * i + 1);
  s.block->money = 1234;
  ASSERT_EQ(stat_purchase_fill(s.block.get(), s.record), ZARN_OK);
  for (uint32_t i = 0; i < 7; ++i) {
    // Shown stat 0 is stored at 1, so its level is 11 and its band 2.
    EXPECT_EQ(s.record[i], (int32_t)(10 * stored[i] + 1));
    EXPECT_EQ(s.record[7 + i], s.record[i] / 5);
    EXPECT_EQ(s.record[14 + i], 0);
  }
  EXPECT_EQ(s.record[22], 1234);
  s.block->attributes[6] = 128;
  EXPECT_EQ(stat_purchase_fill(s.block.get(), s.record), ZARN_ERANGE);
  // The record still held the values of the successful fill, so the zeros show that a failed fill
  // clears all of it.
  for (int32_t v : s.record) EXPECT_EQ(v, 0);
}

// Money 600, a stat at level 9 with two pending: 9 -> 10 for 250; 10 -> 11 would cost 500
// and only 350 is left.
TEST(StatUpgrades, MoneySixHundredBuysOneOfTwoUpgrades) {
  StatBlock s;
  s.level(3, 9);
  s.block->money = 600;
  ASSERT_EQ(stat_purchase_fill(s.block.get(), s.record), ZARN_OK);
  s.record[14 + 3] = 2;
  s.record[21] = 750;
  int refreshes = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through the void* argument.
  ASSERT_EQ(stat_purchase_apply(s.block.get(), s.record, [](void* u) { ++*(int*)u; }, &refreshes), ZARN_OK);
  EXPECT_EQ(s.level(3), 10);
  EXPECT_EQ(s.block->money, 350);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(s.record[3], 10);
  EXPECT_EQ(s.record[7 + 3], 2);
  // The upgrade that could not be paid for is dropped rather than left pending.
  EXPECT_EQ(s.record[14 + 3], 0);
  EXPECT_EQ(s.record[21], 0);
  EXPECT_EQ(s.record[22], 350);
}

// Money that exactly covers a price buys it; a band field above level / 5 is kept.
TEST(StatUpgrades, ExactMoneyBuysAndTheShownBandNeverDrops) {
  StatBlock s;
  s.level(5, 9);
  s.block->money = 250;
  s.record[14 + 5] = 1;
  s.record[7 + 5] = 9;
  ASSERT_EQ(stat_purchase_apply(s.block.get(), s.record, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(s.level(5), 10);
  EXPECT_EQ(s.block->money, 0);
  EXPECT_EQ(s.record[7 + 5], 9);
  // Level 10 would give band 2, but the larger 9 stays in the field above. A stat at level 0 keeps
  // band 0.
  EXPECT_EQ(s.record[7 + 0], 0);
}

TEST(StatUpgrades, CapsMoneyFloorAndTheLimitCheck) {
  StatBlock s;
  s.level(0, 55);
  s.level(1, 54);
  s.level(2, 0);
  s.block->money = 6100;
  s.record[14 + 0] = 5;  // at the cap: stays, costs nothing
  s.record[14 + 1] = 3;  // 54 -> 55 for 5000, then capped
  s.record[14 + 2] = 9;  // 0..4 free, 5..8 at 250 each while money lasts
  ASSERT_EQ(stat_purchase_apply(s.block.get(), s.record, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(s.level(0), 55);
  EXPECT_EQ(s.level(1), 55);
  EXPECT_EQ(s.level(2), 9);
  EXPECT_EQ(s.block->money, 6100 - 5000 - 4 * 250);
  // Never below zero, whatever is pending.
  s.block->money = 100;
  // The next step, 9 to 10, costs 250 and only 100 is left, so none of the 50 is bought.
  s.record[14 + 2] = 50;
  ASSERT_EQ(stat_purchase_apply(s.block.get(), s.record, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(s.level(2), 9);
  EXPECT_EQ(s.block->money, 100);
  // A level past the limit refuses the whole record, even after a stat that could be bought.
  s.block->money = 100000;
  // 60 is refused and 59, tried below, is accepted, though both lie above the cap of 55 where
  // buying stops. The money would pay for stat 2, so an unchanged block shows that the levels are
  // checked before anything is bought.
  s.level(4, 60);
  s.record[14 + 2] = 1;
  s.record[14 + 4] = 1;
  CareerBlock before = *s.block;
  int32_t record_before[STAT_PURCHASE_FIELDS];
  memcpy(record_before, s.record, sizeof record_before);
  EXPECT_EQ(stat_purchase_apply(s.block.get(), s.record, nullptr, nullptr), ZARN_ERANGE);
  EXPECT_EQ(memcmp(&before, s.block.get(), sizeof before), 0);
  EXPECT_EQ(memcmp(record_before, s.record, sizeof record_before), 0);
  s.level(4, 59);  // 59 + 4 fits; at the cap it does not rise
  // The refusal left the pending counts in place, so the same record can be applied again and stat
  // 2 now gets its upgrade.
  ASSERT_EQ(stat_purchase_apply(s.block.get(), s.record, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(s.level(2), 10);
  EXPECT_EQ(s.level(4), 59);
}

TEST(StatUpgrades, TheServiceEntriesWorkOnTheLeadRidersFirstCareer) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  CareerBlock* block = nullptr;
  ASSERT_EQ(game_data_get_lead_career_mode0(f.service, &block, &error), 1) << error;
  ProfileState* p = f.service->profile;
  // The order list gives a player index, and that player's character selects the career.
  int32_t lead = p->players[p->player_order[0]].character;
  ASSERT_EQ(block, &p->careers[0][lead]);
  block->money = 600;
  block->attributes[stat_stored_index(6)] = 9;
  int32_t record[STAT_PURCHASE_FIELDS];
  ASSERT_EQ(game_data_init_stat_purchase(f.service, record, &error), 1) << error;
  EXPECT_EQ(record[6], 9);
  EXPECT_EQ(record[22], 600);
  record[14 + 6] = 1;
  ASSERT_EQ(game_data_apply_stat_purchases(f.service, record, &error), 1) << error;
  int8_t shown[7];
  ASSERT_EQ(game_data_get_loadout(f.service, 0, (uint32_t)lead, shown, &error), 1) << error;
  EXPECT_EQ(shown[6], 10);  // the session copy follows
  EXPECT_EQ(block->money, 350);
  EXPECT_EQ(game_data_get_loadout(f.service, 3, 0, shown, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // The reverse direction: storing copies the session's slots into the profile's careers. Index 2
  // is valid here, while 3 was refused above.
  f.session.attribute_slots[2][9][14].mask = 0x1234;
  ASSERT_EQ(game_data_store_attributes(f.service, &error), 1) << error;
  EXPECT_EQ(p->careers[2][9].attribute_slots[14].mask, 0x1234);
}

TEST(TrickShop, LookupBuyAndTheLocalLevel) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  int32_t position = -1;
  ASSERT_EQ(game_data_find_local_player(f.service, 0, &position, &error), 1) << error;
  ASSERT_GE(position, 0);
  ProfileState* p = f.service->profile;
  int32_t kind = -1;
  ASSERT_TRUE(profile_get_player_kind(p, (uint32_t)position, &kind));
  int32_t rider = p->players[p->player_order[position]].character;
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* attribute = nullptr;
  ASSERT_EQ(game_data_rider_attribute_get(f.service, 0, 4, &levels, &count, &attribute, &error), 1) << error;
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(levels, game_data_attribute_info(4)->levels);
  EXPECT_EQ(attribute, &f.session.attribute_slots[kind][rider][4]);
  // One bit for each of the 11 levels. Buying a level clears its bit: 0x7FF without bit 10 is
  // 0x3FF. The pointer leads into the session, so the change shows through it.
  attribute->mask = 0x7FF;
  p->careers[0][3].money = 5000;
  int32_t money = 0;
  ASSERT_EQ(game_data_buy_attribute_level(f.service, 0, 3, 4, 10, 30000, &money, &error), 1) << error;
  EXPECT_EQ(money, -25000);  // the screen checks the price
  EXPECT_EQ(attribute->mask, 0x3FF);
  // Slot 4 has levels 0 to 10, so 11 is the first one outside.
  EXPECT_EQ(game_data_buy_attribute_level(f.service, 0, 3, 4, 11, 0, &money, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  for (uint32_t empty : {5u, 8u, 10u, 14u}) {
    EXPECT_EQ(game_data_buy_attribute_level(f.service, 0, 3, empty, 0, 0, &money, &error), 0);
    EXPECT_EQ(error, ZARN_EINVAL);
  }
  EXPECT_EQ(game_data_buy_attribute_level(f.service, 0, 10, 4, 0, 0, &money, &error), 0);
  // The money is that of the career numbered by the local player.
  int32_t second = -1;
  ASSERT_GE(p->player_order[1], 0);
  p->players[p->player_order[1]].flags |= PLAYER_FLAG_LOCAL_INDEX;
  ASSERT_EQ(game_data_find_local_player(f.service, 1, &second, &error), 1) << error;
  ASSERT_GE(second, 0);
  {
    p->careers[1][3].money = 700;
    // The price charged is the argument, not the table's cost, which is 10000 for level 2: 700 -
    // 200 = 500.
    ASSERT_EQ(game_data_buy_attribute_level(f.service, 1, 3, 0, 2, 200, &money, &error), 1) << error;
    EXPECT_EQ(money, 500);
    EXPECT_EQ(p->careers[1][3].money, 500);
    EXPECT_EQ(p->careers[0][3].money, -25000);
  }
  EXPECT_EQ(p->careers[0][3].money, -25000);
  EXPECT_EQ(attribute->mask, 0x3FF);
  int32_t level = 0;
  memset(f.session.loadout[kind][rider], 4, 7);
  ASSERT_EQ(game_data_get_local_level(f.service, 0, &level, &error), 1) << error;
  // Seven stats at 4 fall in band 0, yet the level reported is 1. Seven at 35 give 35 / 5 = 7.
  EXPECT_EQ(level, 1);
  memset(f.session.loadout[kind][rider], 35, 7);
  ASSERT_EQ(game_data_get_local_level(f.service, 0, &level, &error), 1) << error;
  EXPECT_EQ(level, 7);
}

}  // namespace
