// The rewards room, the reward gallery and the reward poster over the lodge rig, a reward
// table of the test's own rows, icon and picture files standing loaded in the process's
// scene assets and the real buy popup.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/profile_state.h"
#include "files/gamedata/reward_table.h"
#include "files/scene_assets.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/lodge/rewards.h"
#include "frontend/menus/fe_menus.h"
#include "tests/support/loct_builder.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/rewards_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/core/ui_image.h"
#include "ui/text/loc_text.h"

namespace {

using lodgerig::Rig;
using rewardsrig::Item;
using rewardsrig::RewardsRig;
using rewardsrig::icon_file;
using rewardsrig::kButtonLShift;
using rewardsrig::kButtonRShift;
using rewardsrig::picture;

// ---- the rewards room ------------------------------------------------------------------------

TEST(RewardsRoom, CountsOwnedOfEachCategoryInThePlayersBlock) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.rows(3, rig.plain(5));
  // An empty table is still a table: its label has to read "0 / 0" rather than fail.
  rig.rows(5, {});
  rig.own(3, 1);
  rig.own(3, 4);
  rig.own(3, 2, 1);  // another mode's block: not counted
  // This test gives category 8 no rows, so the total of 20 in its label does not come from rows
  // set here.
  rig.own(8, 0);
  uint32_t err = 0;
  ASSERT_EQ(1, rewardsroom_create(&rig.p->screens[FE_SCREEN_REWARDSROOM], rig.p, 0, &err)) << err;
  UiScreen* s = rewardsroom_as_screen(&rig.p->screens[FE_SCREEN_REWARDSROOM]);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(SCREEN_REWARDSROOM, s->identity);
  ASSERT_TRUE(rig.activate(s));
  EXPECT_EQ("0 / 0", Rig::shown(s, "txtmdl_0")) << "art, an empty table";
  EXPECT_EQ("2 / 5", Rig::shown(s, "txtmdl_1")) << "posters";
  EXPECT_EQ("1 / 20", Rig::shown(s, "txtmdl_4")) << "cheat characters always count 20";
  // Label i shows the category order[i], which is why category 3 is read from txtmdl_1 and
  // category 8 from txtmdl_4 above. Index 6 is past the last label and gives -1.
  const int32_t order[6] = {5, 3, 7, 4, 8, 6};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(order[i], rewardsroom_label_category(i));
  EXPECT_EQ(-1, rewardsroom_label_category(6));
  const struct {
    const char* name;
    int32_t category;
  } items[] = {{"art", 5}, {"video", 6}, {"poster", 3}, {"toys", 7}, {"trading cards", 4}, {"cheat character", 8},
               {"txtmdl_0", -1}};
  for (const auto& it : items) EXPECT_EQ(it.category, rewardsroom_item_category(Rig::element(s, it.name))) << it.name;
  UiScreen* other = nullptr;
  // The third argument was 0 for the room opened above; 2 is out of range and is refused with 22.
  EXPECT_EQ(0, rewardsroom_create(&other, rig.p, 2, &err));
  EXPECT_EQ(22u, err);
}

// ---- the gallery's grid -----------------------------------------------------------------------

TEST(RewardGalleryMove, CursorKeysWrapAndClampToTheLastItem) {
  // A page is 4 rows of 8 cells. The cursor counts cells within the page and top is the page's
  // first row, so the selected item is top * 8 + cursor. Keys 0 to 5 are left, right, up, down,
  // previous page and next page. With 33 items the last page starts at row 4 and holds item 32
  // alone, so cursor 7 is clamped to 0.
  const struct {
    uint32_t key, n, top, cursor, want_top, want_cursor;
  } cases[] = {
      {1, 12, 0, 11, 0, 8},   // right on the last item of a row that is not full: column 0
      {1, 9, 0, 8, 0, 8},     // the only item of its row stays
      {1, 12, 0, 9, 0, 10},   // right with a next item
      {1, 16, 0, 7, 0, 0},    // right from column 7
      {0, 9, 0, 8, 0, 8},     // left from column 0 goes to column 7, clamped to the last item
      {0, 16, 0, 0, 0, 7},
      {3, 9, 0, 3, 0, 8},     // down into the empty row lands on the last item
      {3, 9, 0, 8, 0, 8},     // down from the last row of a 2-row page does not wrap
      {3, 40, 0, 25, 0, 1},   // down from page row 3 wraps to row 0
      {2, 40, 0, 2, 0, 26},   // up from row 0 to row 3
      {2, 9, 0, 2, 0, 8},     // up from row 0 with two rows: clamped
      {5, 40, 0, 3, 4, 3},    // next page keeps the place
      {5, 40, 4, 3, 0, 3},    // next page from the last page returns to the first
      {5, 9, 0, 3, 0, 3},     // one page
      {4, 40, 0, 3, 4, 3},    // previous page from the first goes to the last
      {4, 70, 8, 12, 4, 12},
      {4, 33, 0, 7, 4, 0},    // the last page holds one item
  };
  for (const auto& c : cases) {
    // The move changes both values in place, so each case works on copies and the originals stay
    // available for the failure message.
    uint32_t top = c.top, cursor = c.cursor;
    rewardgallery_move(c.key, c.n, &top, &cursor);
    EXPECT_EQ(c.want_top, top) << c.key << " n=" << c.n << " at " << c.cursor;
    EXPECT_EQ(c.want_cursor, cursor) << c.key << " n=" << c.n << " at " << c.cursor;
  }
}

TEST(RewardGalleryLevel, CareerLocationsToPeaks) {
  // Only 19 to 21 lead above level 1. Locations 0 and 22 give 1 here while lodge_title_key gives
  // peak 3 for them, so the two mappings are not interchangeable.
  const int32_t cases[][2] = {{19, 2}, {20, 2}, {21, 3}, {18, 1}, {0, 1}, {22, 1}, {-1, 1}};
  for (const auto& c : cases) EXPECT_EQ(c[1], rewardgallery_level(c[0])) << c[0];
}

TEST(RewardGalleryPageText, ConversionsTakePageThenCount) {
  // Formats page 2 of 7 into a buffer of 64 units and returns the text, or "!" when the call
  // fails, so that one comparison covers both results.
  auto run = [](const char* f, uint32_t* err) {
    std::vector<uint16_t> w = uirig::wide(f);
    // The formatter is given no length for the format, so the string needs its terminating zero.
    w.push_back(0);
    uint16_t out[64];
    uint32_t n = 0;
    std::string s;
    if (!rewardgallery_page_text(w.data(), 2, 7, out, 64, &n, err)) return std::string("!");
    for (uint32_t i = 0; i < n; ++i) s += (char)out[i];
    return s;
  };
  uint32_t err = 0;
  EXPECT_EQ("PAGE 2 OF 7", run("PAGE %d OF %u", &err));
  // Conversions take their values by position and not by letter: the first gets the page, the
  // second the count. A doubled percent sign uses up neither.
  EXPECT_EQ("2/7 100%", run("%i/%d 100%%", &err));
  // There are only two values to hand out, so a third conversion fails with 129, the same code as
  // an unsupported one such as %s.
  EXPECT_EQ("!", run("%d %d %d", &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ("!", run("%s", &err));
  EXPECT_EQ(129u, err);
  // 70 characters do not fit the 64 units of out; the call fails with 132 instead of returning a
  // shortened text.
  std::string lng(70, 'x');
  EXPECT_EQ("!", run(lng.c_str(), &err));
  EXPECT_EQ(132u, err);
}

TEST(RewardGallery, NineItemsOnePageOfTwoRows) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.rows(8, rig.plain(9));
  ASSERT_TRUE(rig.open(8));
  // This element shows the number of rows: nine items at eight to a row make 2.
  EXPECT_EQ("2", rig.shown("max_rewards"));
  EXPECT_EQ("9", rig.shown("num_rewards"));
  EXPECT_EQ("PAGE 1 OF 1", rig.shown("Page of text"));
  EXPECT_FALSE(rig.visible("arrow_down"));
  EXPECT_FALSE(rig.visible("arrow_up"));
  EXPECT_FALSE(rig.visible("L_xbox"));
  EXPECT_FALSE(rig.visible("R_xbox"));
  // All 32 cells exist whatever the item count; those past the last item are just not visible.
  for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(k < 9, (rig.g()->cells[k]->flags & UI_ELEMENT_VISIBLE) != 0) << k;
  EXPECT_TRUE(rig.visible("orange select bar"));
  EXPECT_EQ(name_hash("kT_TITLECheatCharacter"), rig.key("screentitle"));
  // The cursor keys through the screen: a move sounds 1, a vertical one 2, none 4.
  rig.g()->cursor = 3;
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT));
  EXPECT_EQ(4u, rig.g()->cursor);
  // From cell 4 the cell below would be 12, which is past the last item, so the cursor is clamped
  // to 8.
  EXPECT_EQ(2, rig.press(uiwidget::BTN_DOWN));
  EXPECT_EQ(8u, rig.g()->cursor);
  EXPECT_EQ(4, rig.press(uiwidget::BTN_DOWN)) << "no wrap: the cursor stays";
  EXPECT_EQ(4, rig.press(kButtonRShift)) << "one page";
}

TEST(RewardGallery, FortyItemsPageWithArrowsHintsAndShoulders) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  // 40 items fill 5 rows, one more than a page shows, so there are two pages and the second starts
  // at row 4.
  rig.rows(8, rig.plain(40));
  ASSERT_TRUE(rig.open(8));
  EXPECT_EQ("PAGE 1 OF 2", rig.shown("Page of text"));
  EXPECT_TRUE(rig.visible("arrow_down"));
  EXPECT_TRUE(rig.visible("L_xbox"));
  EXPECT_TRUE(rig.visible("R_xbox"));
  rig.g()->cursor = 3;
  EXPECT_EQ(1, rig.press(kButtonRShift));
  EXPECT_EQ(4u, rig.g()->top_row);
  EXPECT_EQ("PAGE 2 OF 2", rig.shown("Page of text"));
  EXPECT_TRUE(rig.visible("arrow_up"));
  EXPECT_FALSE(rig.visible("arrow_down"));
  // The cells are reused for the second page, where only items 32 to 39 are left to fill the first
  // eight.
  for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(k < 8, (rig.g()->cells[k]->flags & UI_ELEMENT_VISIBLE) != 0) << k;
  EXPECT_EQ(1, rig.press(kButtonRShift)) << "the last page returns to the first";
  EXPECT_EQ(0u, rig.g()->top_row);
  EXPECT_EQ(1, rig.press(kButtonLShift));
  EXPECT_EQ(4u, rig.g()->top_row);
}

TEST(RewardGallery, CostsIconsAndHelpByOwnershipAndPeak) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.stand("data/char/rwrdxbx.big|poster_icon.xsh", icon_file({"pst1", "pst2"}));
  // A row holds the name, two further texts, the stored price and the peak it is sold at. The
  // second text names an image or a file, and the third an icon or a help key.
  rig.rows(3, {{"Free", "fallback", nullptr, 0, 2},
               {"Owned", "fallback", "pst2xyz", 40, 2},
               {"Dear", "fallback", nullptr, 900, 2},
               {"Cheap", "fallback", nullptr, 20, 2},
               {"Later", "fallback", nullptr, 20, 3},
               {"Early", "fallback", nullptr, 20, 1},
               {"Lost", "fallback", "zzzz", 20, 1}});
  rig.own(3, 1);
  rig.own(3, 6);
  rig.block().money = 1000;
  ASSERT_TRUE(rig.open(3, 0, 2));
  ASSERT_EQ(1, rig.g()->icons.ready);
  // Not owned, but sold at the current peak, so the cell shows the dollar sign. Item 4 belongs to
  // peak 3 and shows the question mark.
  EXPECT_EQ(name_hash("dollar sign"), rig.icon_image(0));
  EXPECT_EQ(nullptr, rig.icon(1)->record) << "owned: its icon texture";
  // The row asks for "pst2xyz" and gets the texture stored as "pst2", so the longer name still
  // finds the four-letter entry.
  EXPECT_EQ(reward_icon_find(&rig.g()->icons, "pst2"), rig.icon(1)->texture);
  EXPECT_EQ(name_hash("questmark"), rig.icon_image(4));
  EXPECT_EQ(name_hash("fallback"), rig.icon_image(6)) << "owned without an icon: the UI image of text 1";
  const struct {
    uint32_t cursor;
    const char* name;
    std::string cost;
    const char* help;
  } cases[] = {
      {0, "Free", "", "kT_129HELPBuyItem"},
      {1, "Owned", "", "kT_129HELPViewItem"},
      {2, "Dear", rig.money(9000), "kT_129HELPSaveCashItem"},
      {3, "Cheap", rig.money(200), "kT_129HELPBuyItem"},
      {4, "Later", rig.money(200), "kT_129HELPBuyInPeak3"},
      {5, "Early", rig.money(200), "kT_129HELPBuyInPeak1"},
  };
  for (const auto& c : cases) {
    // Writing the cursor directly updates nothing on screen, so the refresh has to follow before
    // the texts are read.
    rig.g()->cursor = c.cursor;
    uint32_t err = 0;
    ASSERT_EQ(1, rewardgallery_refresh(rig.g(), &err)) << err;
    EXPECT_EQ(c.name, rig.shown("reward name")) << c.cursor;
    EXPECT_EQ(c.cost, rig.shown("reward cost")) << c.cursor;
    EXPECT_EQ(name_hash(c.help), rig.key("helptext")) << c.cursor;
    EXPECT_TRUE(rig.visible("helptext"));
  }
  // Money is shown as stored; only reward prices are multiplied by 10.
  EXPECT_EQ(rig.money(1000), rig.shown("you have amount"));
  EXPECT_EQ(name_hash("kT_OVRCMNPosterColon"), rig.key("reward name colon"));
}

TEST(RewardGallery, OutsideACareerNothingIsForSale) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.rows(8, {{"A", "fallback", nullptr, 10, 1}, {"B", "fallback", nullptr, 10, 2}, {"C", "fallback", "kT_X", 0, -1}});
  // Far more than any price in the table, so the refusal below cannot be due to a lack of cash.
  rig.block().money = 100000;
  ASSERT_TRUE(rig.open(8, 0));
  // Opened without a peak the level is -1, which matches no purchase: every icon is a question
  // mark, even for item "C", whose own peak is -1.
  EXPECT_EQ(-1, rig.g()->level);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(name_hash("questmark"), rig.icon_image(k)) << k;
  EXPECT_EQ(name_hash("kT_129HELPBuyInCTM"), rig.key("helptext"));
  EXPECT_EQ(4, rig.press(uiwidget::BTN_NEXT));
  EXPECT_EQ(nullptr, rig.g()->popup);
}

TEST(RewardGallery, CheatCharactersAreNeverOpenedAndTakeTheirOwnHelp) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  // For a cheat character that is not owned, the third text of the row is the key of its help
  // line, as the last check of this test shows.
  rig.rows(8, {{"A", "fallback", nullptr, 10, 2}, {"B", "fallback", "kT_129HELPUnlockB", 0, -1}});
  rig.own(8, 0);
  rig.block().money = 100000;
  ASSERT_TRUE(rig.open(8, 0, 2));
  EXPECT_EQ(name_hash("kT_129HELPSelectCheatChar"), rig.key("helptext"));
  EXPECT_EQ(4, rig.press(uiwidget::BTN_NEXT)) << "an owned cheat character";
  EXPECT_EQ(nullptr, rig.g()->popup);
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT));
  EXPECT_EQ(name_hash("kT_129HELPUnlockB"), rig.key("helptext"));
}

// ---- purchases through the buy popup ---------------------------------------------------------

struct Buying : RewardsRig {
  BuyPopup* popup() { return g()->popup; }
  // Has to run before the gallery is opened so that it finds its icon file already loaded. The
  // constant true only lets callers wrap it in ASSERT_TRUE.
  bool stand_icons() {
    stand("data/char/rwrdxbx.big|poster_icon.xsh", icon_file({"x000"}));
    return true;
  }
  // UINext, then the popup's answer and its close as the manager reports it.
  bool buy(uint32_t cursor, bool yes) {
    g()->cursor = cursor;
    uint32_t err = 0;
    // The cursor was set by hand, so the gallery has to be refreshed before the key press acts on
    // the selected item.
    if (!rewardgallery_refresh(g(), &err)) return false;
    // A press answers with the number of the sound played; 6 accompanies an opened popup, and any
    // other value means the purchase was refused.
    if (press(uiwidget::BTN_NEXT) != 6 || !popup()) return false;
    UiScreen* s = &popup()->base;
    // The popup's activation leaves the gallery covered; another child's uncovers it.
    gallery->flags |= 0x08;
    // Fails the helper if the gallery cleared its covered flag for the buy popup, which it should
    // do only for other children.
    if (!gallery->handlers->child_event(gallery, s, UI_CHILD_ACTIVATED, &err) || !(gallery->flags & 0x08))
      return false;
    if (!s->handlers->activate(s, &err)) return false;
    // The answer is given through the popup's own page element, so the real popup code records it
    // before the gallery hears of the close.
    UiElement* answer = ui_page_find_element(&popup()->page->table, name_hash(yes ? "yes" : "no"));
    if (!s->handlers->item_event(s, answer, 5, &err)) return false;
    int done = 0;
    if (!gallery->handlers->child_event_step(gallery, s, UI_CHILD_CLOSED, &done, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    // Unlinked only after the gallery has handled the close, which leaves the lists ready for
    // another call to buy().
    ui_screen_unlink(s);
    return done == 1;
  }
};

TEST(RewardGalleryPurchase, YesBuysAtThePeakWithTheCashAndNoChangesNothing) {
  Buying rig;
  ASSERT_TRUE(rig.started);
  rig.rows(3, {{"Board", "fallback", nullptr, 50, 2}, {"Old", "fallback", nullptr, 5, 1},
               {"New", "fallback", nullptr, 5, 3}});
  rig.block().money = 1000;
  ASSERT_TRUE(rig.stand_icons());
  ASSERT_TRUE(rig.open(3, 0, 2));
  // No comes first, while the item is still for sale, so that the untouched balance is compared
  // with a known starting value of 1000.
  ASSERT_TRUE(rig.buy(0, false));
  EXPECT_FALSE(rig.owned(3, 0));
  EXPECT_EQ(1000, rig.block().money);
  EXPECT_EQ(rig.money(1000), rig.shown("you have amount"));
  ASSERT_TRUE(rig.buy(0, true));
  EXPECT_TRUE(rig.owned(3, 0));
  EXPECT_EQ(500, rig.block().money) << "the stored price is shown x 10";
  // The gallery keeps its own copy of the cash beside the block's money, and a purchase has to
  // change both: 1000 - 50 * 10 = 500.
  EXPECT_EQ(500, rig.g()->cash);
  EXPECT_EQ(rig.money(500), rig.shown("you have amount"));
  EXPECT_EQ("", rig.shown("reward cost"));
  EXPECT_EQ(name_hash("kT_129HELPViewItem"), rig.key("helptext"));
  EXPECT_NE(0, rig.gallery->flags & 0x08) << "covered again once the popup closed";
  // Items of other peaks are refused with 4 and open nothing.
  for (uint32_t cursor : {1u, 2u}) {
    rig.g()->cursor = cursor;
    // Both items cost 5 * 10 = 50 and 500 is left, so it is the peak and not the price that
    // refuses them.
    EXPECT_EQ(4, rig.press(uiwidget::BTN_NEXT)) << cursor;
  }
  EXPECT_EQ(500, rig.block().money);
}

TEST(RewardGalleryPurchase, TooLittleCashIsRefusedAndTheLastPosterOwnsItsCheatCharacter) {
  Buying rig;
  ASSERT_TRUE(rig.started);
  rig.rows(3, {{"A", "fallback", nullptr, 10, 2}, {"B", "fallback", nullptr, 60, 2}});
  rig.own(3, 0);
  rig.block().money = 500;
  ASSERT_TRUE(rig.stand_icons());
  ASSERT_TRUE(rig.open(3, 0, 2));
  rig.g()->cursor = 1;
  EXPECT_EQ(4, rig.press(uiwidget::BTN_NEXT)) << "600 with 500";
  EXPECT_EQ(nullptr, rig.popup());
  rig.block().money = 600;
  // Raised together with the block's money because the gallery holds the balance separately.
  rig.g()->cash = 600;
  ASSERT_TRUE(rig.buy(1, true));
  EXPECT_TRUE(rig.owned(3, 1));
  // A balance equal to the price is enough: 600 - 60 * 10 leaves exactly 0.
  EXPECT_EQ(0, rig.block().money);
  EXPECT_TRUE(rig.owned(8, 10)) << "every poster owned: cheat character 10";
}

// ---- opening what is owned -------------------------------------------------------------------

TEST(RewardPosterOrientation, WidthAndHeightOfTheFirstImage) {
  const struct {
    int32_t w, h;
    uint32_t want;
  } cases[] = {{256, 256, POSTER_SQUARE}, {512, 256, POSTER_HORIZONTAL}, {256, 512, POSTER_VERTICAL}};
  for (const auto& c : cases) {
    std::vector<uint8_t> f = picture(c.w, c.h);
    // Seeded with 9 so that a call that succeeds without writing the orientation is noticed.
    uint32_t o = 9, err = 0;
    ASSERT_EQ(1, reward_poster_orientation(f.data(), f.size(), &o, &err)) << err;
    EXPECT_EQ(c.want, o) << c.w << "x" << c.h;
  }
  std::vector<uint8_t> f(24, 0);
  uint32_t o = 0, err = 0;
  // Only 23 of the 24 bytes are offered, one fewer than the smallest size accepted below.
  EXPECT_EQ(0, reward_poster_orientation(f.data(), 23, &o, &err));
  EXPECT_EQ(22u, err);
  // The block at 16 with exactly 8 bytes behind it is read; one byte fewer is not.
  f.assign(24, 0);
  f[20] = 16;
  // Byte 20 is the low byte of the block's offset. 16 + 8 = 24 just fits the file, whereas 17 + 8
  // = 25 does not.
  EXPECT_EQ(1, reward_poster_orientation(f.data(), f.size(), &o, &err));
  f[20] = 17;
  EXPECT_EQ(0, reward_poster_orientation(f.data(), f.size(), &o, &err));
  EXPECT_EQ(22u, err);
  f[20] = 0xFF;
  f[23] = 0xFF;
  // With the high byte set as well, the offset lies far outside the file and would be negative as
  // a signed number, so the range check must hold for such values too.
  EXPECT_EQ(0, reward_poster_orientation(f.data(), f.size(), &o, &err));
  EXPECT_EQ(22u, err);
}

struct Viewing : RewardsRig {
  UiScreen* poster() { return g()->poster; }
  RewardPosterScreen* record() { return reinterpret_cast<RewardPosterScreen*>(poster()); }
  // Places the picture in the given load state, opens the selected reward and activates the
  // poster. It does not run an input update, so the picture is not shown yet when it returns.
  bool view(uint32_t category, uint32_t cursor, std::vector<uint8_t> file, int32_t state = SCENE_ASSET_IN_USE) {
    stand("data/pics/one.xsh", std::move(file), state);
    g()->cursor = cursor;
    uint32_t err = 0;
    if (!rewardgallery_refresh(g(), &err)) return false;
    if (press(uiwidget::BTN_NEXT) != 6 || !poster()) return false;
    (void)category;
    return activate(poster());
  }
};

TEST(RewardPoster, TheFrameFollowsThePictureAndTradingCardsHideTheirName) {
  const struct {
    uint32_t category;
    int32_t w, h;
    const char* shape;
    const char* title;
  } cases[] = {{3, 256, 256, "Square shape", "kT_OVRCMNPosters"},
               {4, 512, 256, "Horizontal shape", "kT_OVRCMNTradeCard"},
               {5, 256, 512, "Vertical shape", "kT_OVRCMNArt"}};
  for (const auto& c : cases) {
    Viewing rig;
    ASSERT_TRUE(rig.started);
    static const char* const kIcons[] = {"data/char/rwrdxbx.big|poster_icon.xsh",
                                         "data/char/rwrdxbx.big|tradingcard_icon.xsh",
                                         "data/char/rwrdxbx.big|gallery_icon.xsh"};
    // The index works for categories 3 to 5 only, which are the ones in the table above; another
    // category needs its icon path added.
    rig.stand(kIcons[c.category - 3], icon_file({"x000"}));
    rig.rows(c.category, {{"Big Air", "data/pics/one.xsh", nullptr, 10, 1}});
    rig.own(c.category, 0);
    ASSERT_TRUE(rig.open(c.category));
    ASSERT_TRUE(rig.view(c.category, 0, picture(c.w, c.h)));
    UiScreen* s = rig.poster();
    EXPECT_EQ(SCREEN_REWARDPOSTER, s->identity);
    EXPECT_EQ(rig.gallery, s->parent);
    for (const char* shape : {"Square shape", "Horizontal shape", "Vertical shape"})
      EXPECT_FALSE(Rig::visible(s, shape)) << "nothing before the picture";
    // Showing the picture is the work of the input update, which is why no frame was visible after
    // activation alone.
    ASSERT_EQ(1, s->handlers->input_update(&rig.input, s)) << rig.manager.error;
    ASSERT_EQ(1, rig.record()->picture_shown);
    for (const char* shape : {"Square shape", "Horizontal shape", "Vertical shape"})
      EXPECT_EQ(strcmp(shape, c.shape) == 0, Rig::visible(s, shape)) << c.category << " " << shape;
    EXPECT_EQ(name_hash(c.title), Rig::key(s, "screentitle"));
    if (c.category == 4) {
      EXPECT_FALSE(Rig::visible(s, "reward name"));
    } else {
      EXPECT_EQ("Big Air", Rig::shown(s, "reward name"));
    }
    // Sounds from opening the poster are dropped so that they do not mix with the one the next
    // press plays.
    rig.tap.played.clear();
    EXPECT_EQ(3, rig.press(uiwidget::BTN_PREVIOUS, s));
  }
}

TEST(RewardPoster, UIPreviousWhileLoadingClosesAndABrokenPictureLatches22) {
  Viewing rig;
  ASSERT_TRUE(rig.started);
  rig.stand("data/char/rwrdxbx.big|toy_icon.xsh", icon_file({"x000"}));
  rig.rows(7, {{"Toy", "data/pics/one.xsh", nullptr, 10, 1}, {"Bad", "data/pics/bad.xsh", nullptr, 10, 1}});
  rig.own(7, 0);
  rig.own(7, 1);
  ASSERT_TRUE(rig.open(7));
  ASSERT_TRUE(rig.view(7, 0, picture(64, 64), SCENE_ASSET_LOADING));
  UiScreen* s = rig.poster();
  // A picture that is still loading is not an error: the update succeeds and simply shows nothing
  // yet.
  ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(0, rig.record()->picture_shown);
  ASSERT_EQ(s, rig.manager.stack_first) << "the poster is opened over the gallery";
  EXPECT_EQ(3, rig.press(uiwidget::BTN_PREVIOUS, s));
  EXPECT_EQ(4, rig.record()->close_step);
  EXPECT_EQ((uint32_t)SCREEN_PHASE_HIDING, ui_screen_phase(s)) << "the poster leaves the stack top";
  for (const char* shape : {"Square shape", "Horizontal shape", "Vertical shape"}) EXPECT_FALSE(Rig::visible(s, shape));
  // A picture file too short to hold its image block.
  ui_screen_unlink(s);
  uint32_t err = 0;
  // Destroying through the gallery's own pointer empties the way for the next select to open a
  // second poster.
  ASSERT_EQ(1, rewardposter_destroy(&rig.g()->poster, &err)) << err;
  rig.stand("data/pics/bad.xsh", std::vector<uint8_t>(23, 0));
  rig.g()->cursor = 1;
  ASSERT_EQ(6, rig.press(uiwidget::BTN_NEXT));
  ASSERT_TRUE(rig.activate(rig.poster()));
  // The short file goes unnoticed by creation and activation; it is found when the first update
  // reads the picture, and the code is kept in the manager.
  EXPECT_EQ(0, rig.poster()->handlers->input_update(&rig.input, rig.poster()));
  EXPECT_EQ(22u, rig.manager.error);
}

TEST(RewardGallery, AnOwnedVideoOpensTheMovieScreenAsTheGallerysChild) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.stand("data/char/rwrdxbx.big|video_icon.xsh", icon_file({"x000"}));
  rig.rows(6, {{"Clip", "data/movies/clip.vid", nullptr, 10, 1}, {"Other", nullptr, nullptr, 10, 1}});
  rig.own(6, 0);
  ASSERT_TRUE(rig.open(6));
  EXPECT_EQ(6, rig.press(uiwidget::BTN_NEXT));
  UiScreen* movie = rig.p->screens[FE_SCREEN_MOVIE];
  ASSERT_NE(nullptr, movie);
  EXPECT_EQ(rig.gallery, movie->parent);
  EXPECT_EQ(SCREEN_MOVIE, movie->identity);
  // The covered flag is cleared for a child other than the buy popup.
  rig.gallery->flags |= 0x08;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.gallery->handlers->child_event(rig.gallery, movie, UI_CHILD_ACTIVATED, &err));
  EXPECT_EQ(0, rig.gallery->flags & 0x08);
  // The gallery is not freed while its movie is still up.
  ASSERT_NE(0u, movie->linked);
  // The destroy call takes the address of a pointer, so a local copy is passed and the process's
  // own entry can be checked afterwards.
  UiScreen* held = rig.gallery;
  EXPECT_EQ(0, rewardgallery_destroy(&held, &err));
  EXPECT_EQ(16u, err);
  EXPECT_EQ(rig.gallery, rig.p->screens[FE_SCREEN_REWARDGALLERY]);
}

TEST(RewardGallery, BackLeavesThroughTheSwitchboardAndRefusalsAtCreation) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  UiScreen* slot = nullptr;
  // These lie just outside the categories 3 to 8 that the other tests open.
  for (uint32_t category : {2u, 9u}) {
    EXPECT_EQ(0, rewardgallery_create(&slot, rig.p, 0, category, 0, &err));
    EXPECT_EQ(22u, err);
  }
  EXPECT_EQ(0, rewardgallery_create(&slot, rig.p, 2, 3, 0, &err));
  EXPECT_EQ(22u, err);
  // A table of 181 rows is more than the gallery takes and is refused with 132, before anything is
  // stored in the slot.
  rig.rows(4, rig.plain(181));
  EXPECT_EQ(0, rewardgallery_create(&slot, rig.p, 0, 4, 0, &err));
  EXPECT_EQ(132u, err);
  EXPECT_EQ(nullptr, slot);
  rig.rows(8, rig.plain(3));
  ASSERT_TRUE(rig.open(8));
  rig.tap.played.clear();
  int h = 0;
  // All buttons are released first, so the update sees UIPrevious as the single one pressed.
  for (auto& entry : rig.port.entries) entry.value = 0;
  rig.port.entries[uiwidget::BTN_PREVIOUS].value = 1;
  rig.input.current = &rig.record;
  // The front-end screen table is not filled here: the navigation fails and is latched.
  EXPECT_EQ(0, rig.gallery->handlers->input_pre(&rig.input, rig.gallery, &h, &err));
  // The press counts as handled even though the call failed, and the back sound has already been
  // played.
  EXPECT_EQ(1, h);
  EXPECT_EQ(std::vector<uint32_t>{3}, rig.tap.played);
  EXPECT_EQ(1, rig.g()->back_phase);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_FALSE((rig.g()->cells[k]->flags & UI_ELEMENT_VISIBLE) != 0);
  const uint32_t latched = err;
  EXPECT_NE(0u, latched);
  // The select does no work of its own after the failure: it gives back the code from the failed
  // navigation.
  EXPECT_EQ(0, rewardgallery_select(rig.g(), &err));
  EXPECT_EQ(latched, err);
}

}  // namespace

namespace {

TEST(RewardGallery, TheGridWaitsForTheFirstInputUpdateAndTheIcons) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.stand("data/char/rwrdxbx.big|gallery_icon.xsh", icon_file({"a001"}), SCENE_ASSET_LOADING);
  rig.rows(5, rig.plain(3));
  uint32_t err = 0;
  // Created and activated step by step instead of through open(), so that the state before the
  // first input update can be checked.
  ASSERT_EQ(1, rewardgallery_create(&rig.p->screens[FE_SCREEN_REWARDGALLERY], rig.p, 0, 5, 0, &err)) << err;
  rig.gallery = rig.p->screens[FE_SCREEN_REWARDGALLERY];
  ASSERT_TRUE(rig.activate(rig.gallery));
  auto shown = [&] { return (rig.g()->cells[0]->flags & UI_ELEMENT_VISIBLE) != 0; };
  EXPECT_FALSE(shown()) << "before the first input update";
  ASSERT_EQ(1, rig.gallery->handlers->input_update(&rig.input, rig.gallery));
  EXPECT_FALSE(shown()) << "the icons are still loading";
  EXPECT_FALSE(rig.visible("orange select bar"));
  // Ends the pending loads by changing their state by hand; the gallery notices it at the next
  // input update.
  for (SceneAsset& a : rig.p->assets.groups[rig.rider])
    if (a.state == SCENE_ASSET_LOADING) a.state = SCENE_ASSET_IN_USE;
  ASSERT_EQ(1, rig.gallery->handlers->input_update(&rig.input, rig.gallery));
  EXPECT_TRUE(shown());
  EXPECT_TRUE(rig.visible("orange select bar"));
  EXPECT_EQ(1, rig.g()->icons.ready);
}

}  // namespace

namespace {

TEST(RewardGallery, FourFullRowsAreOnePageWithoutTheDownArrow) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  // 32 items fill one page exactly, the boundary at which a second page must not yet appear.
  rig.rows(8, rig.plain(32));
  ASSERT_TRUE(rig.open(8));
  EXPECT_EQ("4", rig.shown("max_rewards"));
  EXPECT_EQ("PAGE 1 OF 1", rig.shown("Page of text"));
  EXPECT_FALSE(rig.visible("arrow_down"));
  EXPECT_FALSE(rig.visible("L_xbox"));
  rig.g()->cursor = 31;
  EXPECT_EQ(2, rig.press(uiwidget::BTN_DOWN));
  // 31 is column 7 of page row 3, so the wrap gives 31 - 24 = 7. A page of only two rows does not
  // wrap.
  EXPECT_EQ(7u, rig.g()->cursor) << "down from page row 3 wraps to row 0";
}

}  // namespace

namespace {

TEST(RewardGallery, RecordsWithoutTheirTextsFailWithoutReadingThem) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.stand("data/char/rwrdxbx.big|video_icon.xsh", icon_file({"x000"}));
  rig.rows(6, {{"Clip", nullptr, nullptr, 10, 1}, {nullptr, "fallback", nullptr, 10, 1}});
  // Opening succeeds because the selected item has a name and nothing is owned yet; the missing
  // texts matter only once they are needed.
  ASSERT_TRUE(rig.open(6));
  uint32_t err = 0;
  // Owning the video is what makes the gallery look for its icon, its image name and later its
  // movie path.
  rig.own(6, 0);
  rig.g()->cursor = 1;
  EXPECT_EQ(0, rewardgallery_refresh(rig.g(), &err)) << "a selected item without a name";
  EXPECT_EQ(120u, err);
  rig.g()->cursor = 0;
  EXPECT_EQ(0, rewardgallery_refresh(rig.g(), &err)) << "an owned item without an icon or an image name";
  EXPECT_EQ(120u, err);
  EXPECT_EQ(0, rewardgallery_select(rig.g(), &err)) << "an owned video without its movie path";
  EXPECT_EQ(120u, err);
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_MOVIE]);
  EXPECT_EQ(0, rewardgallery_select(rig.g(), &err)) << "latched";
  EXPECT_EQ(120u, err);
}

TEST(RewardGallery, TheSelectBarKeepsItsPlaceRelativeToTheSelectedIcon) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.rows(8, rig.plain(3));
  uint32_t err = 0;
  ASSERT_EQ(1, rewardgallery_create(&rig.p->screens[FE_SCREEN_REWARDGALLERY], rig.p, 0, 8, 0, &err)) << err;
  rig.gallery = rig.p->screens[FE_SCREEN_REWARDGALLERY];
  ASSERT_EQ(1, rig.gallery->handlers->activate(rig.gallery, &err)) << err;
  UiElement* bar = Rig::element(rig.gallery, "orange select bar");
  // The positions are set between activation and enter, because enter records how far the bar
  // stands from the first icon: 95 - 100 = -5 and 36 - 40 = -4.
  rig.g()->cells[0]->position[0] = 100.0f;
  rig.g()->cells[0]->position[1] = 40.0f;
  rig.g()->cells[1]->position[0] = 150.0f;
  rig.g()->cells[1]->position[1] = 40.0f;
  rig.g()->cells[1]->position[2] = 3.0f;
  bar->position[0] = 95.0f;
  bar->position[1] = 36.0f;
  ASSERT_EQ(1, rig.gallery->handlers->enter(rig.gallery, 0, &err)) << err;
  EXPECT_EQ(1, rig.g()->bar_valid);
  ASSERT_EQ(1, rig.gallery->handlers->input_update(&rig.input, rig.gallery));
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT));
  // The recorded distance is added to the new icon: 150 - 5 = 145 and 40 - 4 = 36. The depth
  // follows in the same way, 3 + 0 = 3.
  EXPECT_FLOAT_EQ(145.0f, bar->position[0]);
  EXPECT_FLOAT_EQ(36.0f, bar->position[1]);
  EXPECT_FLOAT_EQ(3.0f, bar->position[2]);
  EXPECT_TRUE(Rig::visible(rig.gallery, "orange select bar"));
}

}  // namespace

namespace {

TEST(RewardsRoom, AFailedActivationIsLatchedAndReturnedByLaterCalls) {
  RewardsRig rig;
  ASSERT_TRUE(rig.started);
  rig.holder.ui_sound_events = nullptr;  // no menu music to start
  uint32_t err = 0;
  ASSERT_EQ(1, rewardsroom_create(&rig.p->screens[FE_SCREEN_REWARDSROOM], rig.p, 0, &err)) << err;
  UiScreen* s = rig.p->screens[FE_SCREEN_REWARDSROOM];
  EXPECT_EQ(0, s->handlers->activate(s, &err));
  EXPECT_EQ(19u, err);
  RewardsRoomScreen* r = reinterpret_cast<RewardsRoomScreen*>(s);
  // The value 2 marks the failed activation, and the second call returns the stored 19 again.
  EXPECT_EQ(2, r->activation);
  EXPECT_EQ(0, s->handlers->activate(s, &err));
  EXPECT_EQ(19u, err);
  // A bare element with just its identifier is enough, since the item is recognised by that hash.
  UiElement poster = {};
  poster.identifier = name_hash("poster");
  EXPECT_EQ(0, s->handlers->item_event(s, &poster, 5, &err));
  EXPECT_EQ(19u, err);
  // No following screen was chosen, so the latched error stopped the item before it had any
  // effect.
  EXPECT_EQ(nullptr, r->next);
  EXPECT_EQ(1, s->handlers->item_event(s, &poster, 4, &err)) << "other events do nothing";
}

}  // namespace
