/*
 * Drives the trick shop screen through a rig that swaps in its own layout pages. A test writes an
 * attribute slot, opens the screen, points the grab menu at a grab and refreshes, which fills the
 * trick rows from that slot. Presses go through the screen's item handler, and a purchase finishes
 * when the screen is told that its popup has closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/lodge/trick_shop.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/shop_pages.h"
#include "ui/core/ui_menu.h"

namespace {

using lodgerig::numbered;
using lodgerig::Rig;
using lui::Bytes;
using shoprig::shop_page;

struct ShopRig : Rig {
  Bytes pages;
  TrickShopScreen* t = nullptr;
  ShopRig() {
    ui_manager_detach_layouts(&manager);
    pages = lui::file({{name_hash("transition"), ferig::plain_block()}, {name_hash("66ut_btnmap"), shop_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, pages.data(), pages.size()));
  }
  uint32_t rider() {
    ProfileState* pr = profile();
    return (uint32_t)pr->players[pr->player_order[0]].character;
  }
  // Points into the live session, so a test can rewrite a slot and the next refresh works from the
  // new values.
  AttributeSlot* slot(int32_t grab) { return &data.service->session->attribute_slots[0][rider()][grab]; }
  bool open() {
    uint32_t err = 0;
    if (!trick_shop_create(&p->screens[FE_SCREEN_TRICKSHOP], p, 0, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    t = trick_shop_of(p->screens[FE_SCREEN_TRICKSHOP]);
    return t && activate(&t->base);
  }
  // Sets the menu's current element without sending an event, so a refresh has to follow before
  // the rows are checked.
  void highlight_grab(const char* name) {
    reinterpret_cast<UiMenu*>(t->menu_main)->current = element(&t->base, name);
  }
  int refresh(uint32_t* err) { return trick_shop_refresh(t, err); }
  // Sends event 1 and then event 5 to the row's element. Clearing the tap in between leaves in
  // `played` just the sounds of event 5.
  int press_trick(uint32_t row, uint32_t* err) {
    reinterpret_cast<UiMenu*>(t->menu_trick)->cursor = (uint8_t)row;
    UiElement* e = element(&t->base, numbered("Trick%02u", row).c_str());
    if (!t->base.handlers->item_event(&t->base, e, 1, err)) return 0;
    tap.played.clear();
    return t->base.handlers->item_event(&t->base, e, 5, err);
  }
};

TEST(TrickShopScreen, RowsListAvailableTricksAndNoseFailsPastNine) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  *rig.slot(1) = {0, 2, 0x0002, 0x0007};  // candidate 1 for sale, 3 neither
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(SCREEN_TRICKSHOP, rig.t->base.identity);
  rig.highlight_grab("mute");
  uint32_t err = 0;
  ASSERT_EQ(1, rig.refresh(&err)) << err;
  // 0x0007 has three bits set, which gives three rows. Row 2 is the ticked one, after the 2 in the
  // slot, and bit 1 of 0x0002 puts the dollar sign on row 1.
  EXPECT_EQ(3u, rig.t->row_count);
  EXPECT_TRUE(Rig::visible(&rig.t->base, "Trick02"));
  EXPECT_FALSE(Rig::visible(&rig.t->base, "Trick03"));
  EXPECT_STREQ("empty box", rig.t->checks[0]);
  EXPECT_STREQ("yell_dollar sign", rig.t->checks[1]);
  EXPECT_STREQ("checkbox", rig.t->checks[2]);
  const TrickSlotInfo* info = game_data_attribute_info(1);
  ASSERT_NE(nullptr, info);
  std::string name = game_data_trick_name(info->levels[0].trick_id);
  EXPECT_EQ(name, Rig::shown(&rig.t->base, "Trick00"));
  *rig.slot(4) = {0, 0, 0, 0x03FF};
  rig.highlight_grab("nose");
  // 0x03FF has ten bits set, one row more than the nine that fit, so the refresh fails with 132.
  EXPECT_EQ(0, rig.refresh(&err));
  EXPECT_EQ(132u, err);
}

TEST(TrickShopScreen, OutsideACareerATrickForSalePlaysTheRefusal) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  *rig.slot(3) = {0, 0, 0x0002, 0x0003};
  rig.lead_block()->money = 100000;
  ASSERT_TRUE(rig.open());
  rig.t->play_kind = PLAY_QUICK;
  rig.highlight_grab("indy");
  uint32_t err = 0;
  ASSERT_EQ(1, rig.refresh(&err)) << err;
  ASSERT_EQ(1, rig.press_trick(1, &err)) << err;
  EXPECT_EQ(std::vector<uint32_t>{4}, rig.tap.played);
  EXPECT_EQ(name_hash("kT_FEHELPTrickBuyCTM"), Rig::key(&rig.t->base, "helptext_custom"));
  EXPECT_EQ(nullptr, rig.t->popup);
  EXPECT_EQ(100000, rig.lead_block()->money);
}

TEST(TrickShopScreen, ACareerPurchaseIsChargedOnceAssignedAndStored) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  *rig.slot(9) = {0, 0, 0x0004, 0x0007};
  rig.lead_block()->money = 100000;
  ASSERT_TRUE(rig.open());
  rig.highlight_grab("tail");
  uint32_t err = 0;
  ASSERT_EQ(1, rig.refresh(&err)) << err;
  // Level 2 goes with row 2 and with bit 2 of 0x0004, the trick for sale.
  const int32_t cost = game_data_attribute_info(9)->levels[2].cost;
  ASSERT_EQ(1, rig.press_trick(2, &err)) << err;
  ASSERT_NE(nullptr, rig.t->popup) << "the buy offer";
  // The popup says yes; its close runs the purchase.
  rig.t->popup->confirmed = 1;
  int done = 0;
  UiScreen* popup = &rig.t->popup->base;
  ASSERT_EQ(1, rig.t->base.handlers->child_event_step(&rig.t->base, popup, UI_CHILD_CLOSED, &done, &err)) << err;
  EXPECT_EQ(100000 - cost, rig.lead_block()->money);
  // The bought level has to reach both the session slot and the rider's career record.
  EXPECT_EQ(2, rig.slot(9)->b);
  EXPECT_EQ(2, rig.profile()->careers[0][rig.rider()].attribute_slots[9].b);
  EXPECT_STREQ("checkbox", rig.t->checks[2]);
  // A second close does not charge again.
  ASSERT_EQ(1, rig.t->base.handlers->child_event_step(&rig.t->base, popup, UI_CHILD_CLOSED, &done, &err)) << err;
  EXPECT_EQ(100000 - cost, rig.lead_block()->money);
  // The test delivered the close event by hand, so it also unlinks the popup before closing it.
  ui_screen_unlink(popup);
  ASSERT_EQ(1, buy_popup_close(&rig.t->popup, &err)) << err;
}

}  // namespace
