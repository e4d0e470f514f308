/*
 * Covers buying attribute points from the order and price tables, through the arithmetic of a
 * purchase record, up to the shop screen. Points and their cost first gather in the record as
 * pending, and only a confirmed popup moves them into the career block and the session's loadout.
 * The shop tests therefore set attributes and money before opening, adjust points, and then hand
 * the screen a closed popup.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_buy_popup.h"
#include "tests/support/lodge_rig.h"

namespace {

using lodgerig::Rig;

// A purchase record of one attribute at a value with the money.
struct Record {
  // One flat array holds the whole record: values by attribute, then groups for bands and pending
  // points at their own offsets, plus the single money and cost fields.
  int32_t w[STAT_PURCHASE_FIELDS] = {};
  Record(uint32_t attribute, int32_t value, int32_t money) {
    w[attribute] = value;
    // A band is the level, five points wide: value 12 gives 12 / 5 = 2.
    w[STAT_PURCHASE_BANDS + attribute] = value / 5;
    w[STAT_PURCHASE_MONEY] = money;
  }
  // Returns the outcome, not the call's success: 1 means the point was taken, 0 refused, and -1
  // that the level's cap is reached. Starting at 99 exposes a call that writes no outcome.
  int32_t add(uint32_t a, int32_t d = 1) {
    int32_t r = 99;
    uint32_t err = 0;
    EXPECT_EQ(1, attribute_purchase_adjust(w, a, d, &r, &err)) << err;
    return r;
  }
};

TEST(AttributeTables, TheGameDataTablesMatchTheShopsOrderAndPrices) {
  // Maps a display position to the index where the attribute is stored, so display 0 is stored at
  // 1. Each of the seven indices appears once.
  const uint32_t order[7] = {1, 3, 0, 4, 6, 5, 2};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(order[i], attribute_order(i)) << i;
  const int32_t cost[12] = {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2500, 5000, 250};
  for (uint32_t level = 0; level < 12; ++level) EXPECT_EQ(cost[level], attribute_cost(level)) << level;
  // Levels 0 to 11 have an entry; 12 is the first one past the table.
  EXPECT_EQ(-1, attribute_cost(12));
}

TEST(AttributePurchase, PointsUpToTheNextLevelWhileTheMoneyLasts) {
  // Value 12 is level 2 at 500 a point: 1000 buys two, the third is refused.
  Record twelve(3, 12, 1000);
  EXPECT_EQ(1, twelve.add(3));
  EXPECT_EQ(1, twelve.add(3));
  EXPECT_EQ(1000, twelve.w[STAT_PURCHASE_COST]);
  EXPECT_EQ(0, twelve.add(3));
  // The refused third add leaves the two pending points as they were.
  EXPECT_EQ(2, twelve.w[STAT_PURCHASE_PENDING + 3]);
  // Value 14 reaches 15 with one point: the next add is the level's cap.
  Record fourteen(0, 14, 1000);
  EXPECT_EQ(1, fourteen.add(0));
  // The cap is reported as -1 even though 500 of the money is left, so callers can tell it from
  // running out of money.
  EXPECT_EQ(-1, fourteen.add(0));
  EXPECT_EQ(500, fourteen.w[STAT_PURCHASE_COST]);
  // Removing gives the money back; with nothing pending it is not possible.
  EXPECT_EQ(1, fourteen.add(0, -1));
  EXPECT_EQ(0, fourteen.w[STAT_PURCHASE_COST]);
  EXPECT_EQ(0, fourteen.add(0, -1));
  // 55 is the last level: never raised, whatever the money.
  Record top(6, 55, 1000000);
  EXPECT_EQ(0, top.add(6));
  EXPECT_EQ(0, top.w[STAT_PURCHASE_COST]);
}

TEST(AttributePurchase, LevelsPastTheTableAndBadArgumentsAreRefused) {
  // 60 / 5 = 12, one level past the last price.
  Record past(2, 60, 100000);  // level 12
  int32_t cost = 7, r = 7;
  uint32_t err = 0;
  EXPECT_EQ(0, attribute_next_cost(past.w, 2, &cost, &err));
  EXPECT_EQ(34u, err);
  EXPECT_EQ(0, attribute_purchase_adjust(past.w, 2, 1, &r, &err));
  EXPECT_EQ(34u, err);
  // A failed adjustment leaves the record unchanged, with nothing pending.
  EXPECT_EQ(0, past.w[STAT_PURCHASE_PENDING + 2]);
  past.w[STAT_PURCHASE_BANDS + 2] = -1;
  EXPECT_EQ(0, attribute_next_cost(past.w, 2, &cost, &err));
  EXPECT_EQ(34u, err);
  Record ok(0, 10, 1000);
  // Attributes run from 0 to 6, so 7 is a bad argument (22) rather than a level outside the table
  // (34).
  EXPECT_EQ(0, attribute_next_cost(ok.w, 7, &cost, &err));
  EXPECT_EQ(22u, err);
  // A step of 2 is refused; the accepted steps in these tests are one point up or down.
  EXPECT_EQ(0, attribute_purchase_adjust(ok.w, 0, 2, &r, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(1, attribute_next_cost(ok.w, 0, &cost, &err));
  EXPECT_EQ(500, cost);
}

struct ShopRig : Rig {
  UiScreen* shop = nullptr;
  BuyAttribsScreen* record() { return reinterpret_cast<BuyAttribsScreen*>(shop); }
  // Stored attribute bytes of the lead block, by display attribute.
  void set_display(uint32_t display, uint8_t value) { lead_block()->attributes[attribute_order(display)] = value; }
  // Creates the shop in its process slot and activates it. A false result has to end the test,
  // because the helpers use the shop pointer unchecked.
  bool open() {
    uint32_t err = 0;
    if (!buyattribs_create(&p->screens[FE_SCREEN_BUYATTRIBUTES], p, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    shop = buyattribs_as_screen(&p->screens[FE_SCREEN_BUYATTRIBUTES]);
    return shop && activate(shop);
  }
  // Clears the recorded sounds first, so afterwards the list holds only what this one adjustment
  // played.
  int adjust(uint32_t attribute, int32_t d, uint32_t* err) {
    // The attribute under the cursor: the test's rows are plain labels, so it is set as is.
    reinterpret_cast<UiMenu*>(record()->menu)->cursor = (uint8_t)attribute;
    tap.played.clear();
    return buyattribs_adjust(record(), d, err);
  }
};

TEST(BuyAttribs, ShowsLevelsCostsAndBarsOfTheCareerBlock) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  rig.set_display(0, 7);
  rig.set_display(1, 55);
  rig.set_display(2, 12);
  rig.lead_block()->money = 1234;
  ASSERT_TRUE(rig.open());
  // A level is shown as value / 5 with one decimal: 7 gives 1.4, 55 gives 11.0 and 12 gives 2.4.
  EXPECT_EQ("1.4", Rig::shown(rig.shop, "lvl0"));
  EXPECT_EQ("11.0", Rig::shown(rig.shop, "lvl1"));
  EXPECT_EQ("2.4", Rig::shown(rig.shop, "lvl2"));
  EXPECT_EQ(rig.money(250), Rig::shown(rig.shop, "cost0"));
  EXPECT_FALSE(Rig::visible(rig.shop, "cost1")) << "level 11 has no price";
  EXPECT_EQ(rig.money(1234), Rig::shown(rig.shop, "CurrentMoney"));
  EXPECT_EQ(rig.money(0), Rig::shown(rig.shop, "AttributeCost"));
  float size[3] = {};
  ui_element_get_size(Rig::element(rig.shop, "Vector1"), size);
  // The bar scales with the value out of 55, so attribute 1 at 55 fills the full width of 185.
  EXPECT_FLOAT_EQ(185.0f, size[0]);
  EXPECT_FLOAT_EQ(12.0f, size[1]);
  EXPECT_EQ(name_hash("kT_OVRCMNBuyAttributesColon"), Rig::key(rig.shop, "BuyAttributesPrompt"));
}

TEST(BuyAttribs, AdjustSoundsAndTheCapIsSilent) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  rig.set_display(0, 12);
  rig.set_display(1, 14);
  rig.lead_block()->money = 1000;
  ASSERT_TRUE(rig.open());
  uint32_t err = 0;
  ASSERT_EQ(1, rig.adjust(0, 1, &err)) << err;
  EXPECT_EQ(std::vector<uint32_t>{1}, rig.tap.played);
  ASSERT_EQ(1, rig.adjust(0, 1, &err)) << err;
  EXPECT_EQ(rig.money(1000), Rig::shown(rig.shop, "AttributeCost"));
  float size[3] = {};
  ui_element_get_size(Rig::element(rig.shop, "under0"), size);
  // Value 12 plus two pending points is 14, or 14 / 55 of the full width, about 47.1.
  EXPECT_FLOAT_EQ(14.0f / 55.0f * 185.0f, size[0]) << "the bar after the pending points";
  // The call still returns 1 when the point is refused, so the sound is what tells the two cases
  // apart.
  ASSERT_EQ(1, rig.adjust(0, 1, &err)) << err;
  EXPECT_EQ(std::vector<uint32_t>{4}, rig.tap.played) << "money runs out";
  // Back to nothing pending on attribute 1: one add reaches 15, the next is silent.
  ASSERT_EQ(1, rig.adjust(0, -1, &err));
  ASSERT_EQ(1, rig.adjust(0, -1, &err));
  ASSERT_EQ(1, rig.adjust(1, 1, &err));
  ASSERT_EQ(1, rig.adjust(1, 1, &err));
  EXPECT_TRUE(rig.tap.played.empty());
  ASSERT_EQ(1, rig.adjust(2, -1, &err));
  EXPECT_EQ(std::vector<uint32_t>{4}, rig.tap.played) << "nothing pending to remove";
  // Confirm with nothing pending refuses with sound 4 and opens nothing.
  ASSERT_EQ(1, rig.adjust(1, -1, &err));
  rig.tap.played.clear();
  ASSERT_EQ(1, rig.shop->handlers->item_event(rig.shop, nullptr, 5, &err)) << err;
  EXPECT_EQ(std::vector<uint32_t>{4}, rig.tap.played);
  EXPECT_EQ(nullptr, rig.record()->popup);
}

TEST(BuyAttribs, YesCommitsToTheCareerAndTheSessionNoKeepsThePoints) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  rig.set_display(0, 12);
  rig.lead_block()->money = 1000;
  ASSERT_TRUE(rig.open());
  uint32_t err = 0;
  ASSERT_EQ(1, rig.adjust(0, 1, &err));
  ASSERT_EQ(1, rig.adjust(0, 1, &err));
  // The popup as the shop holds it; "no" first.
  BuyPopup popup = {};
  popup.base.identity = SCREEN_BUY_POPUP;
  rig.record()->popup = &popup;
  // The popup was zeroed, so its confirmed field reads as "no": the points stay pending and the
  // career keeps 12.
  ASSERT_EQ(1, rig.shop->handlers->child_event(rig.shop, &popup.base, UI_CHILD_CLOSED, &err)) << err;
  EXPECT_EQ(2, rig.record()->record[STAT_PURCHASE_PENDING]);
  EXPECT_EQ(12, rig.lead_block()->attributes[attribute_order(0)]);
  // Another screen's child is refused.
  BuyPopup other = {};
  // Only the popup the shop currently holds is accepted as the closing child.
  EXPECT_EQ(0, rig.shop->handlers->child_event(rig.shop, &other.base, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(22u, err);
  popup.confirmed = 1;
  ASSERT_EQ(1, rig.shop->handlers->child_event(rig.shop, &popup.base, UI_CHILD_CLOSED, &err)) << err;
  rig.record()->popup = nullptr;
  // Confirming adds the two points to 12 and takes their cost of 1000 from the money, leaving 0
  // and an empty pending count.
  EXPECT_EQ(14, rig.lead_block()->attributes[attribute_order(0)]);
  EXPECT_EQ(0, rig.lead_block()->money);
  EXPECT_EQ(0, rig.record()->record[STAT_PURCHASE_PENDING]);
  EXPECT_EQ("2.8", Rig::shown(rig.shop, "lvl0"));
  EXPECT_EQ(rig.money(0), Rig::shown(rig.shop, "CurrentMoney"));
  // What the character select shows: the session's copy of the attributes.
  int8_t shown[7] = {};
  int e = 0;
  const ProfileState* pr = rig.profile();
  ASSERT_EQ(1, game_data_get_loadout(rig.data.service, 0, (uint32_t)pr->players[pr->player_order[0]].character,
                                     shown, &e))
      << e;
  // The loadout is read in display order: the value stored at index 1 comes back at position 0.
  EXPECT_EQ(14, shown[0]);
}

TEST(BuyAttribs, AnAttributeOutsideTheWalkIsRefusedWithNothingApplied) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  rig.set_display(0, 10);
  // 61 / 5 gives level 12, which has no price. The shop still shows it, as 12.2.
  rig.set_display(3, 61);  // read as it stands
  rig.lead_block()->money = 5000;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ("12.2", Rig::shown(rig.shop, "lvl3"));
  uint32_t err = 0;
  ASSERT_EQ(1, rig.adjust(0, 1, &err));
  // The pending point is written straight into the record, because a normal adjustment would
  // refuse this level.
  rig.record()->record[STAT_PURCHASE_PENDING + 3] = 1;
  BuyPopup popup = {};
  popup.confirmed = 1;
  rig.record()->popup = &popup;
  EXPECT_EQ(0, rig.shop->handlers->child_event(rig.shop, &popup.base, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(34u, err);
  rig.record()->popup = nullptr;
  // The purchase is all or nothing: the valid point on attribute 0 is not applied either, and no
  // money is taken.
  EXPECT_EQ(10, rig.lead_block()->attributes[attribute_order(0)]);
  EXPECT_EQ(5000, rig.lead_block()->money);
}

}  // namespace
