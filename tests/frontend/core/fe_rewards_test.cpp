/*
 * Checks the rules for pricing, buying and counting rewards against a profile built in memory. The
 * Rewards fixture points the profile's tables at row vectors it owns, and its helpers buy for, and
 * read back, one and the same career block. A purchase changes that block's money and its
 * ownership bits, and effects add up, so the order of the buys inside a test matters. Category 8's
 * bits overlap the bits that mark other categories complete, which ties the tests on completion
 * and counting together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_rewards.h"
#include "host/common/status.h"

namespace {

// A profile whose reward tables hold the given counts of rows, each row's value as given.
struct Rewards {
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  std::vector<RewardRow> rows[REWARD_TABLES];
  Rewards(std::initializer_list<std::pair<uint32_t, uint32_t>> counts) {
    *profile = ProfileState{};
    for (auto [table, count] : counts) {
      rows[table].assign(count, RewardRow{});
      // The table borrows the vector's buffer. A test that makes a row vector grow would have to
      // set this pointer again.
      profile->rewards.tables[table] = {rows[table].data(), count};
    }
  }
  // Indices 1 and 3 must match the mode and rider that buy() passes, or the checks would read
  // another career than the one that paid.
  CareerBlock& block() { return profile->careers[1][3]; }
  // Bits count from the lowest bit of each byte: bit 322 is byte 40, bit 2.
  bool bit(uint32_t k) { return (reinterpret_cast<uint8_t*>(&block().unlocks)[k / 8] >> (k % 8)) & 1u; }
  int buy(uint32_t category, uint32_t item, int32_t* cash, uint32_t* err) {
    return reward_buy(profile.get(), 1, 3, category, item, cash, err);
  }
};

// The low 16 bits are a signed price: from zero up it is multiplied by 10, while a negative one is
// returned as it is. Bits 16 to 23 are the level. So 0x00030064 has 0x64 = 100, price 1000, and
// level 3, while 0xFF02FFF6 gives -10 and level 2.
TEST(FeRewards, PricesAndLevelsFromTheValueWord) {
  struct Case {
    int32_t value, price, level;
  } cases[] = {
      {50, 500, 0},
      {0, 0, 0},
      {0xFFFF, -1, 0},            // the negative id of the item it comes with
      {0x7FFF, 327670, 0},
      {0x00030064, 1000, 3},
      {(int32_t)0x7FFF0001, 10, -1},  // bits 24..31 not read, the level byte signed
      {(int32_t)0xFF02FFF6, -10, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reward_price(c.value), c.price) << c.value;
    EXPECT_EQ(reward_level(c.value), c.level) << c.value;
  }
}

TEST(FeRewards, CategoriesAndTheirFirstBits) {
  // Each first bit also ends the range before it: category 3 has room for bits 0 to 47, category 6
  // for 272 to 279. The complete bits lie inside category 8's range from 312, so completing
  // category 3 sets bit 322, which is item 10 of category 8. A -1 means that no bit marks
  // completion.
  const uint32_t first[6] = {0, 48, 168, 272, 280, 312};
  const int32_t complete[6] = {322, 319, 324, -1, 321, -1};
  for (uint32_t c = 3; c <= 8; ++c) {
    const RewardCategoryInfo* info = reward_category(c);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->first_bit, first[c - 3]);
    EXPECT_EQ(info->complete_bit, complete[c - 3]) << c;
  }
  EXPECT_EQ(reward_category(2), nullptr);
  EXPECT_EQ(reward_category(9), nullptr);
  EXPECT_EQ(reward_category(8)->icon_container, nullptr);
}

TEST(FeRewards, BuyingTakesThePriceAndTheLastPosterOwnsCheatCharacterTen) {
  Rewards r({{3, 3}, {6, 2}, {8, 4}});
  r.rows[3][0].value = 50;
  r.rows[3][1].value = 0;
  r.rows[3][2].value = 7;
  // Prices are 500, 0 and 70, so the balance runs 600, 100, 100, 30. Paying 500 once more at the
  // end takes it to -470.
  r.block().money = 600;
  int32_t cash = 0;
  uint32_t err = 7;
  ASSERT_EQ(r.buy(3, 0, &cash, &err), 1) << err;
  EXPECT_EQ(cash, 100);
  EXPECT_EQ(r.block().money, 100);
  EXPECT_TRUE(r.bit(0));
  ASSERT_EQ(r.buy(3, 1, &cash, &err), 1);
  EXPECT_EQ(cash, 100);  // free
  EXPECT_FALSE(r.bit(322));
  ASSERT_EQ(r.buy(3, 2, &cash, &err), 1);
  EXPECT_EQ(cash, 30);
  EXPECT_TRUE(r.bit(322));
  uint32_t owned = 0, count = 0;
  ASSERT_EQ(reward_count_owned(r.profile.get(), 1, 3, 8, &owned, &count, &err), 1);
  EXPECT_EQ(count, 20u);  // whatever the table's count
  // Nothing was bought in category 8. The one owned item is bit 322, set by completing category 3.
  EXPECT_EQ(owned, 1u);
  int32_t is_owned = 0, price = 0, level = 0;
  ASSERT_EQ(reward_item_info(r.profile.get(), 1, 3, 3, 2, &is_owned, &price, &level, &err), 1);
  EXPECT_EQ(is_owned, 1);
  EXPECT_EQ(price, 70);
  // Buying an owned item again still pays but completes nothing more; no balance check.
  ASSERT_EQ(r.buy(3, 0, &cash, &err), 1);
  EXPECT_EQ(cash, -470);
}

TEST(FeRewards, VideosAndCheatCharactersHaveNoCompleteBit) {
  Rewards r({{6, 1}, {8, 1}, {4, 1}, {5, 1}, {7, 1}});
  int32_t cash = 0;
  uint32_t err = 0;
  std::vector<uint8_t> before(80);
  ASSERT_EQ(r.buy(6, 0, &cash, &err), 1);
  EXPECT_TRUE(r.bit(272));
  // Twenty bits from 312 are all of category 8's items, complete bits included, so owning the
  // whole of category 6 must leave them clear.
  for (uint32_t k = 312; k < 332; ++k) EXPECT_FALSE(r.bit(k)) << k;
  ASSERT_EQ(r.buy(8, 0, &cash, &err), 1);  // one of 20: never complete, and no bit of its own
  // The loop starts at 313 because 312 is the place of item 0, the item just bought.
  for (uint32_t k = 313; k < 340; ++k) EXPECT_FALSE(r.bit(k)) << k;
  // These tables hold one row each, so a single purchase completes the category and sets its bit:
  // 319, 324 and 321 in turn.
  ASSERT_EQ(r.buy(4, 0, &cash, &err), 1);
  EXPECT_TRUE(r.bit(319));
  ASSERT_EQ(r.buy(5, 0, &cash, &err), 1);
  EXPECT_TRUE(r.bit(324));
  ASSERT_EQ(r.buy(7, 0, &cash, &err), 1);
  EXPECT_TRUE(r.bit(321));
}

TEST(FeRewards, BuyingAnOwnedItemAgainDoesNotCompleteTheCategory) {
  Rewards r({{5, 2}});
  int32_t cash = 0;
  uint32_t err = 0;
  ASSERT_EQ(r.buy(5, 0, &cash, &err), 1);
  // Two purchases from a table of two rows, yet only one item is owned: completion depends on
  // distinct items, not on how often something was bought.
  ASSERT_EQ(r.buy(5, 0, &cash, &err), 1);
  EXPECT_FALSE(r.bit(324));
  ASSERT_EQ(r.buy(5, 1, &cash, &err), 1);
  EXPECT_TRUE(r.bit(324));
}

TEST(FeRewards, BadArgumentsAndTheBitRange) {
  Rewards r({{3, 2}, {7, 361}, {6, 0}});
  int32_t cash = 7;
  uint32_t err = 0;
  struct Case {
    uint32_t mode, rider, category, item, err;
  } cases[] = {
      {3, 3, 3, 0, ZARN_EINVAL}, {1, 10, 3, 0, ZARN_EINVAL}, {1, 3, 2, 0, ZARN_EINVAL},
      {1, 3, 9, 0, ZARN_EINVAL}, {1, 3, 3, 2, ZARN_EINVAL},  {1, 3, 6, 0, ZARN_EINVAL},
      {1, 3, 7, 0, ZARN_ERANGE},  // 361 items past bit 280 do not fit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reward_buy(r.profile.get(), c.mode, c.rider, c.category, c.item, &cash, &err), 0) << c.category;
    EXPECT_EQ(err, c.err) << c.category << " " << c.item;
    // A refused purchase clears cash instead of leaving the caller's old number there.
    EXPECT_EQ(cash, 0);
  }
  uint32_t owned = 7, count = 7;
  EXPECT_EQ(reward_count_owned(r.profile.get(), 1, 3, 7, &owned, &count, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_ERANGE);
  // Counting an unknown category succeeds with 0 of 0, whereas buying from the same category 2 is
  // refused.
  ASSERT_EQ(reward_count_owned(r.profile.get(), 1, 3, 2, &owned, &count, &err), 1);
  EXPECT_EQ(owned, 0u);
  EXPECT_EQ(count, 0u);
  // Shrinking a vector does not reallocate it, so the table's pointer stays good and only its
  // count has to follow. Item 359 then lands on 280 + 359 = 639.
  r.rows[7].resize(360);
  r.profile->rewards.tables[7].count = 360;  // exactly to the end of the bits
  ASSERT_EQ(reward_buy(r.profile.get(), 1, 3, 7, 359, &cash, &err), 1);
  EXPECT_TRUE(r.bit(639));
  ASSERT_EQ(reward_count_owned(r.profile.get(), 1, 3, 7, &owned, &count, &err), 1);
  EXPECT_EQ(owned, 1u);
  EXPECT_EQ(count, 360u);
  int32_t o = 0, p = 0, l = 0;
  EXPECT_EQ(reward_item_info(nullptr, 1, 3, 3, 0, &o, &p, &l, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(l, -1);
}

}  // namespace
