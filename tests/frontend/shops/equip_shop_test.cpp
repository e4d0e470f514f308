// The equipment shop screen on the rewards rig (game data, scene assets, the buy popup's
// layout) with its own "12equ_char" page and a catalogue of folders three deep in the
// rider's group: the two views, folders in and out, the load limit, the purchase after the
// popup's yes and the view switch.
#include "frontend/shops/equip_shop.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "frontend/scene/fe_rider_stage.h"
#include "frontend/core/fe_buy_popup.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/rewards_rig.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_menu.h"

namespace {

using lui::Bytes;
using rewardsrig::image_node;

// Runs the equipment shop's screen through its handlers, without a main loop. The rig swaps a
// small catalogue, page and icon file into the base rig; its helpers then send highlights,
// presses, backs, view switches and popup answers straight to the screen, and the tests read back
// the listed ids, texts, slot flags, load and money. Changes to the catalogue or to owned items
// are made before the shop opens, because its list is built from them.
constexpr uint32_t kItem = GEAR_ENTRY_ITEM;
constexpr uint32_t kFills = GEAR_ENTRY_FILLS;
constexpr uint32_t kFolder = GEAR_ENTRY_FOLDER;

// A parent of -1 puts an entry at the top level. The trailing arguments default to 0, so an entry
// names them just as far as it needs them.
BoltOnItem entry(uint8_t group, uint16_t id, int16_t parent, int16_t price, uint32_t flags,
                 std::vector<std::string> strings, int16_t part = 0, int16_t order = 0, int16_t load = 0,
                 uint8_t category = 0) {
  BoltOnItem it;
  it.group = group;
  it.id = id;
  it.parent = parent;
  it.price = price;
  it.flags = flags;
  it.strings = std::move(strings);
  it.x1 = part;
  it.x2 = order;
  it.x3 = load;
  it.e1 = category;
  return it;
}

// The rider's group: hats for sale, two owned boards on one part, an owned jacket that is
// its part's default, and a folder three deep ("kT_FolderDeep", id 3) whose only item is
// the goggles for sale.
BoltOnFileSpec shop_spec(uint8_t rider) {
  BoltOnFileSpec spec;
  // Leaves ids free above 32, the highest one used here; the purchase test takes 63 as an item
  // that the rider does not have.
  spec.id_count = 64;
  const uint32_t ex = BOLT_ON_ITEM_EXCLUSIVE;
  const uint8_t g = rider;
  // The orders differ from the ids on purpose: the top folders 2, 4, 1 and 3 carry orders 1 to 4,
  // so a list sorted by id would fail. Prices count in tens of the shop's money: the goggles' 40
  // costs 400.
  spec.items = {
      entry(g, 1, -1, 0, kFolder, {"kT_FolderHats"}, 0, 3),
      entry(g, 2, -1, 0, kFolder, {"kT_FolderBoards"}, 0, 1),
      entry(g, 3, -1, 0, kFolder, {"kT_FolderDeep"}, 0, 4),
      entry(g, 4, -1, 0, kFolder, {"kT_FolderJackets"}, 0, 2),
      entry(g, 9, -1, 0, kItem, {}, 0, 0, 0, 1),
      entry(g, 10, 1, 20, kItem | kFills | ex, {"Cap", "cap01"}, 8, 1, 200, 1),
      entry(g, 11, 1, 30, kItem | kFills, {"Beanie", "beanie01"}, 8, 2, 300, 2),
      entry(g, 12, 1, -10, kItem, {"Cap Strap"}, 8, 3, 10, 1),
      entry(g, 20, 2, 0, kItem | ex, {"Board A", "boarda"}, 9, 1, 1000),
      entry(g, 21, 2, 0, kItem | ex, {"Board B", "boardb"}, 9, 2, 1000),
      entry(g, 30, 3, 0, kFolder, {"kT_Sub"}),
      entry(g, 5, 4, 0, kItem | kFills | ex, {"Plain Jacket", "jacket01"}, 7, 2, 1500),
      entry(g, 31, 30, 0, kFolder, {"kT_SubSub"}),
      entry(g, 32, 31, 40, kItem, {"Goggles", "goggles01"}, 0, 1, 100, 1),
  };
  // Id 1 exists in the other groups too, so a lookup by id has to check the group as well, as
  // item() does.
  for (uint8_t o = 0; o < BOLT_ON_GROUPS; ++o) {
    if (o == g) continue;
    spec.items.push_back(entry(o, 1, -1, 0, kItem, {"Other"}));
  }
  spec.defaults.push_back({g, 0, 7, 0, 5});  // the jacket part falls back to the plain jacket
  return spec;
}

Bytes shop_page() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (uint32_t n = 1; n <= GEAR_ROWS; ++n) {
    const std::string name = std::to_string(n);
    nodes.push_back(ferig::row(name.c_str()));
    rows.push_back(name_hash(name.c_str()));
  }
  // The menu refers to its rows by name hash, so these must be hashes of the very names given to
  // the row nodes.
  nodes.push_back(uiwidget::menu(name_hash("MnuGroups"), 0x240, rows));
  for (uint32_t n = 1; n <= GEAR_ROWS; ++n) nodes.push_back(image_node("check" + std::to_string(n)));
  for (const char* n : {"title equip character", "helptext", "heading", "btext5", "ps2sq", "xby", "ngcy",
                        "barandpoints", "overbar", "overbar2", "equip btm left", "2right", "points", "1right",
                        "buytotals", "loading text"})
    nodes.push_back(ferig::row(n));
  for (const char* n : {"largeshape", "bolt01"}) nodes.push_back(image_node(n));
  return rewardsrig::block_of(nodes, {"TransitionOut"});
}

// Replaces the base rig's layouts, images and gear selection with its own. The catalogue is a
// member here and is gone before the base's destructor runs, so the selection has to be moved back
// to the original catalogue in this class's destructor.
struct ShopRig : rewardsrig::RewardsRig {
  Bytes own;
  BoltOnCatalogue catalogue = {};
  BoltOnCatalogue* original = nullptr;
  UiScreen* shop = nullptr;

  ShopRig() {
    // The old layouts come off first, so that pages are looked up in the file built here.
    ui_manager_detach_layouts(&manager);
    own = lui::file({{name_hash("transition"), ferig::plain_block()},
                     {name_hash("12equ_char"), shop_page()},
                     {name_hash("139buy_popup"), rewardsrig::popup_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, own.data(), own.size()));
    for (const char* n : {"empty box", "dollarred", "dollargreen", "checkbox"}) {
      UiImageRecord r = {};
      r.texture = 1;
      r.name_hash = name_hash(n);
      records.push_back(r);
    }
    // Set after the loop, because adding a record can move the whole array.
    loader.images = records.data();
    loader.image_count = (uint32_t)records.size();
    const std::vector<uint8_t> bytes = bolt_on_file_build(shop_spec((uint8_t)rider));
    EXPECT_EQ(bolt_on_catalogue_parse(&catalogue, bytes.data(), bytes.size()), GAMEDATA_OK);
    BoltOnSelection* s = &block().selection;
    // Remembered before the release, so that the destructor can rebuild the selection over it.
    original = s->catalogue;
    bolt_on_selection_release(s);
    EXPECT_EQ(bolt_on_selection_build(s, &catalogue, (uint32_t)rider), GAMEDATA_OK);
    // Stores the fresh outfit, so the tests start from a committed state in which the default
    // jacket counts as worn.
    EXPECT_EQ(gear_selection_commit(s), 0);
    block().money = 1000;
    // Pictures exist for the cap, the jacket and board A; the beanie, board B and the goggles have
    // none in this file.
    stand(gear_icon_shape_path((uint32_t)rider), rewardsrig::icon_file({"cap01", "jacket01", "boarda"}));
  }
  // The order matters. A screen that is still linked refuses to be destroyed, so the popup and the
  // shop are unlinked first. The shop keeps a gear list counted on the catalogue, so it goes
  // before the selection, and the catalogue is freed last.
  ~ShopRig() {
    if (shop) {
      EquipShopScreen* q = equip_shop_of(shop);
      if (q && q->popup && q->popup->base.linked) ui_screen_unlink(&q->popup->base);
      if (shop->linked) ui_screen_unlink(shop);
      shop->destroy(shop->destroy_data, shop);
      shop = nullptr;
    }
    BoltOnSelection* s = &block().selection;
    bolt_on_selection_release(s);
    if (original) {
      EXPECT_EQ(bolt_on_selection_build(s, original, (uint32_t)rider), GAMEDATA_OK);
    }
    bolt_on_catalogue_free(&catalogue, nullptr);
  }
  EquipShopScreen* q() { return equip_shop_of(shop); }
  UiMenu* menu() { return reinterpret_cast<UiMenu*>(q()->menu); }
  // Returns the entry itself, so a test can change it before the shop opens. Gives null for an id
  // that the rider lacks.
  BoltOnEntry* item(int32_t id) {
    BoltOnContent* c = &catalogue.content;
    for (uint64_t i = 0; i < c->count; ++i)
      if (c->entries[i].group == (uint8_t)rider && gear_entry_id(c, i) == id) return &c->entries[i];
    return nullptr;
  }
  uint16_t flags(int32_t id) { return bolt_on_selection_slot(&block().selection, id)->flags; }
  // Creates and activates the screen and runs one input update, stopping at the first failure. The
  // shop is remembered as soon as it is created, so the destructor also cleans up after a failed
  // activation.
  bool open_shop(int buy, int switching) {
    uint32_t err = 0;
    if (!equip_shop_create(&p->screens[FE_SCREEN_EQUIPSHOP], p, 0, buy, switching, &err)) {
      ADD_FAILURE() << "create: " << err;
      return false;
    }
    shop = p->screens[FE_SCREEN_EQUIPSHOP];
    if (!activate(shop)) return false;
    if (shop->handlers->input_update(&input, shop) != 1) {
      ADD_FAILURE() << "input update: " << manager.error;
      return false;
    }
    return true;
  }
  // The listed ids in display order.
  std::vector<int32_t> ids() {
    // The list holds indexes into the catalogue, not ids, so each one is translated.
    std::vector<int32_t> v;
    for (uint64_t i = 0; i < q()->list.count; ++i) v.push_back(gear_entry_id(&catalogue.content, q()->list.entries[i]));
    return v;
  }
  // The position in the whole list, which highlight() also uses as the row on screen. The two
  // agree while the list is not scrolled and fits the rows.
  int32_t row_of(int32_t id) {
    const std::vector<int32_t> v = ids();
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == id) return (int32_t)i;
    return -1;
  }
  // The cursor onto the listed entry, then its highlight.
  bool highlight(int32_t id) {
    const int32_t r = row_of(id);
    if (r < 0) return false;
    // Moved before the event, so that the cursor and the highlighted label name the same row.
    menu()->cursor = (uint8_t)r;
    uint32_t err = 0;
    EXPECT_EQ(1, shop->handlers->item_event(shop, q()->labels[r], 1, &err)) << err;
    return true;
  }
  // Asks for the feedback of a command: 6 for accept, 7 for back, 8 for the view switch. The call
  // can change state as well as answer: back lowers the depth in it, and the view switch happens
  // in it.
  uint32_t query(uint32_t kind, int32_t value = 0, uint32_t* err_out = nullptr) {
    uint32_t flags = 0, err = 0;
    EXPECT_EQ(1, shop->handlers->menu_scroll(shop, q()->menu, kind, value, &flags, &err)) << err;
    if (err_out) *err_out = err;
    return flags;
  }
  // UINext on the listed entry: the accept feedback, then the press.
  uint32_t accept(int32_t id, uint32_t* err_out = nullptr) {
    // An id that is not listed gives 0 and presses nothing, so callers that ignore the answer have
    // to check the result in some other way.
    if (!highlight(id)) return 0;
    // Asked before the press, since the press may open a folder and replace the list that the
    // answer is about.
    const uint32_t answer = query(6);
    uint32_t err = 0;
    const int r = row_of(id);
    const int ok = shop->handlers->item_event(shop, q()->labels[r], 5, &err);
    if (err_out) {
      *err_out = err;
    } else {
      EXPECT_EQ(1, ok) << err;
    }
    return answer;
  }
  bool back() {
    uint32_t err = 0;
    // The reverse of accept(): the event comes first and shows the folder above, and the query
    // then lowers the depth. Sending just one of them would leave the list and the depth apart.
    if (!shop->handlers->item_event(shop, nullptr, 6, &err)) return false;
    return query(7) == 1;
  }
  // Activates the popup, presses the chosen answer and then plays the closing step to the shop by
  // hand, which is where a yes turns into a purchase. Returns true when that step reports that it
  // is done.
  bool answer_popup(bool yes) {
    BuyPopup* popup = q()->popup;
    if (!popup) return false;
    UiScreen* s = &popup->base;
    uint32_t err = 0;
    if (!s->handlers->activate(s, &err)) return false;
    UiElement* answer = ui_page_find_element(&popup->page->table, name_hash(yes ? "yes" : "no"));
    if (!s->handlers->item_event(s, answer, 5, &err)) return false;
    int done = 0;
    if (!shop->handlers->child_event_step(shop, s, UI_CHILD_CLOSED, &done, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    // No manager loop runs here to take the closed popup off its list.
    if (s->linked) ui_screen_unlink(s);
    return done == 1;
  }
  uint32_t row_key(uint32_t r) { return reinterpret_cast<UiLabel*>(q()->labels[r])->text_id; }
  uint32_t help_key() { return reinterpret_cast<UiLabel*>(q()->help)->text_id; }
  uint32_t heading_key() { return reinterpret_cast<UiLabel*>(q()->heading)->text_id; }
};

TEST(EquipShopEquip, FoldersInAndOutWithTheirHeadingsAndTheCloseCameraForFolderThree) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  // Owned for the deep folder: its goggles.
  bolt_on_selection_slot(&rig.block().selection, 32)->flags |= BOLT_ON_SLOT_AVAILABLE;
  // The goggles were marked as owned before this, which is what brings the deep folder into the
  // equip view.
  ASSERT_TRUE(rig.open_shop(0, 1));
  EXPECT_EQ(name_hash("kT_CMNEquipGear"), lodgerig::Rig::key(rig.shop, "title equip character"));
  EXPECT_EQ(name_hash("kT_CMNBuyGear"), lodgerig::Rig::key(rig.shop, "btext5"));
  EXPECT_EQ(name_hash("kT_FECategories"), rig.heading_key());
  // The nameless owned item 9 never shows; the hats folder owns nothing.
  EXPECT_EQ((std::vector<int32_t>{2, 4, 3}), rig.ids());
  EXPECT_FALSE(lodgerig::Rig::visible(rig.shop, "buytotals"));
  EXPECT_TRUE(lodgerig::Rig::visible(rig.shop, "equip btm left"));
  // Three folders fill rows 1 to 3, so the fourth row is hidden.
  EXPECT_FALSE(lodgerig::Rig::visible(rig.shop, "4"));

  rig.accept(3);
  EXPECT_EQ(1, rig.q()->list.depth);
  EXPECT_EQ(name_hash("kT_FolderDeep"), rig.heading_key());
  // Opening folder 3 asks for the glide to the close-up; the folders inside it are reached through
  // it.
  EXPECT_EQ((uint32_t)GEAR_CAMERA_TO_CLOSE, rig.q()->camera.mode);
  rig.accept(30);
  rig.accept(31);
  EXPECT_EQ(3, rig.q()->list.depth);
  EXPECT_EQ((std::vector<int32_t>{32}), rig.ids());
  ASSERT_TRUE(rig.highlight(32));
  EXPECT_EQ(name_hash("kT_FEYourCurrentOutfit"), rig.help_key());
  // Back: the heading and list of the folder above at once, the depth in the feedback.
  ASSERT_TRUE(rig.back());
  EXPECT_EQ(2, rig.q()->list.depth);
  EXPECT_EQ(name_hash("kT_Sub"), rig.heading_key());
  EXPECT_EQ((std::vector<int32_t>{31}), rig.ids());
  ASSERT_TRUE(rig.back());
  ASSERT_TRUE(rig.back());
  EXPECT_EQ(0, rig.q()->list.depth);
  EXPECT_EQ((uint32_t)GEAR_CAMERA_TO_NORMAL, rig.q()->camera.mode) << "leaving folder 3";
  EXPECT_EQ(name_hash("kT_FECategories"), rig.heading_key());
  EXPECT_EQ((std::vector<int32_t>{2, 4, 3}), rig.ids());
}

TEST(EquipShopEquip, NineteenOpenFoldersRefuseTheTwentieth) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open_shop(0, 0));
  // Set by hand, so the top-level list is still on show and row 0 is a folder. Opening it has to
  // fail with 132 and leave the depth as it was.
  rig.q()->list.depth = GEAR_DEPTH_MAX;
  rig.menu()->cursor = 0;
  rig.menu()->top = 0;
  uint32_t err = 0;
  EXPECT_EQ(0, rig.shop->handlers->item_event(rig.shop, rig.q()->labels[0], 5, &err));
  EXPECT_EQ(132u, err);
  EXPECT_EQ(GEAR_DEPTH_MAX, rig.q()->list.depth);
}

TEST(EquipShopEquip, AToggleReachingTheLimitIsTakenOnePastItIsRefused) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  // The load of the committed outfit; the two boards' loads are measured from it.
  int32_t base = -1;
  ASSERT_EQ(0, gear_load_total(&rig.block().selection, &base));
  // Board A brings the outfit to exactly the limit, board B one past it.
  rig.item(20)->x3 = (int16_t)(GEAR_LOAD_LIMIT - base);
  // Written before the shop opens, so that its load changes are worked out from these values.
  rig.item(21)->x3 = (int16_t)(GEAR_LOAD_LIMIT + 1 - base);
  ASSERT_TRUE(rig.open_shop(0, 0));
  EXPECT_EQ(base, rig.q()->load_total);
  rig.accept(2);
  ASSERT_EQ((std::vector<int32_t>{20, 21}), rig.ids());

  // A copy of the slot flags, to show that the refused toggle left no trace in any of them.
  uint16_t before[BOLT_ON_SELECTION_SLOTS];
  for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i) before[i] = rig.block().selection.slots[i].flags;
  // The refused toggle is answered with 272, the accepted one below with 257. The refusal is not
  // an error: accept() still expects the press itself to succeed.
  EXPECT_EQ(272u, rig.accept(21));
  ASSERT_TRUE(rig.highlight(21));
  EXPECT_EQ(name_hash("kT_FEHELPRemoveItems"), rig.help_key());
  EXPECT_EQ(base, rig.q()->load_total);
  for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i)
    ASSERT_EQ(before[i], rig.block().selection.slots[i].flags) << "slot " << i;

  EXPECT_EQ(257u, rig.accept(20));
  EXPECT_EQ(GEAR_LOAD_LIMIT, rig.q()->load_total);
  EXPECT_TRUE(rig.flags(20) & BOLT_ON_SLOT_SAVED) << "worn and committed";
  // Toggling the worn board again would take its load off again.
  const int32_t r = rig.row_of(20);
  // Part 9 has no default to fall back to, so taking the board off would give back its whole load.
  EXPECT_EQ(-(GEAR_LOAD_LIMIT - base), rig.q()->deltas[r]);
  const UiElement* bar = lodgerig::Rig::element(rig.shop, "overbar2");
  ASSERT_NE(nullptr, bar);
  // This bar shows the load as it would be after the highlighted toggle, which is the base again;
  // the other bar shows the present load, which is at the limit and so full.
  EXPECT_FLOAT_EQ(-(float)(base - 1500) / 1892.0f, bar->scale[1]);
  const UiElement* full = lodgerig::Rig::element(rig.shop, "overbar");
  EXPECT_FLOAT_EQ(-1.0f, full->scale[1]);
  EXPECT_TRUE(full->flags & UI_ELEMENT_VISIBLE);
  // The checked picture follows the committed flag.
  const UiImage* check = reinterpret_cast<const UiImage*>(rig.q()->checks[r]);
  ASSERT_NE(nullptr, check->record);
  EXPECT_EQ(name_hash("checkbox"), check->record->name_hash);

  // Taking the jacket off puts its part's default back: nothing changes, nothing is stored.
  ASSERT_TRUE(rig.back());
  rig.accept(4);
  ASSERT_EQ((std::vector<int32_t>{5}), rig.ids());
  ASSERT_TRUE(rig.flags(5) & BOLT_ON_SLOT_SAVED);
  // Part 7 falls back to item 5, the jacket being taken off, so it is put straight back on.
  rig.accept(5);
  EXPECT_TRUE(rig.flags(5) & BOLT_ON_SLOT_SAVED);
  EXPECT_EQ(GEAR_LOAD_LIMIT, rig.q()->load_total);
}

TEST(EquipShopBar, TheLoadBarSpansFifteenHundredToTheLimit) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open_shop(0, 0));
  // The scale is minus (total + delta - 1500) / 1892: 2446 gives -946 / 1892 = -0.5, and 3000 +
  // 392 reaches exactly -1. Below 1500 it stays at 0. One past the limit, 3392 + 1, keeps -1 but
  // takes the stronger red. The last case has colouring off: 3393 + 1891 gives -2 without a clamp,
  // and the colour is left alone.
  struct Case {
    int32_t total, delta;
    int colour;
    float scale;
    float red;
  } cases[] = {
      {1000, 0, 1, 0.0f, 0.8627f},   {1500, 0, 1, 0.0f, 0.8627f},        {2446, 0, 1, -0.5f, 0.8627f},
      {3000, 392, 1, -1.0f, 0.8627f}, {3392, 1, 1, -1.0f, 0.902f},        {5000, 0, 1, -1.0f, 0.902f},
      {3393, 1891, 0, -(3393.0f + 1891.0f - 1500.0f) / 1892.0f, -1.0f},
  };
  UiElement* bar = lodgerig::Rig::element(rig.shop, "overbar2");
  ASSERT_NE(nullptr, bar);
  for (const Case& c : cases) {
    rig.q()->load_total = c.total;
    // No real colour value, so an untouched component can be told from a written one.
    bar->color[1] = -1.0f;
    uint32_t err = 0;
    ASSERT_EQ(1, equip_shop_set_bar(rig.q(), "overbar2", c.delta, c.colour, &err)) << err;
    EXPECT_FLOAT_EQ(c.scale, bar->scale[1]) << c.total << " " << c.delta;
    EXPECT_FLOAT_EQ(c.red, bar->color[1]) << c.total << " " << c.delta;
    EXPECT_EQ(1.0f, bar->scale[0]);
  }
}

TEST(EquipShopBuy, BuyingTheLastItemOfAFolderEmptiesItAndTheFolderGoes) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open_shop(1, 1));
  EXPECT_EQ(1, rig.q()->list.category) << "a fresh career stands at its first lodge";
  EXPECT_TRUE(lodgerig::Rig::visible(rig.shop, "buytotals"));
  // The folders of boards and jackets hold nothing with a price, so the buy view leaves them out.
  EXPECT_EQ((std::vector<int32_t>{1, 3}), rig.ids());
  rig.accept(3);
  rig.accept(30);
  rig.accept(31);
  ASSERT_EQ((std::vector<int32_t>{32}), rig.ids());
  ASSERT_TRUE(rig.highlight(32));
  EXPECT_EQ(name_hash("kT_FEHELPItemAvailBuy"), rig.help_key());
  // The highlight asks for the large picture after the delay; "loading text" meanwhile.
  EXPECT_EQ(GEAR_LARGE_DELAY, rig.q()->icons.countdown);
  // The 01 comes from the goggles' picture name, goggles01.
  EXPECT_NE(nullptr, strstr(rig.q()->icons.large, "_icons_01.xsh")) << rig.q()->icons.large;
  ASSERT_EQ(1, rig.shop->handlers->input_update(&rig.input, rig.shop));
  EXPECT_TRUE(rig.q()->loading->flags & UI_ELEMENT_VISIBLE);
  // The cost of the highlighted item: its price of 40 is shown as 400.
  EXPECT_EQ(rig.money(400), lodgerig::Rig::shown(rig.shop, "2right"));
  // "no" buys nothing.
  EXPECT_EQ(257u, rig.accept(32));
  ASSERT_NE(nullptr, rig.q()->popup);
  // The item is remembered here while the popup is open, because the purchase takes place after it
  // has closed.
  EXPECT_EQ(32, rig.q()->pending_item);
  ASSERT_TRUE(rig.answer_popup(false));
  EXPECT_EQ(1000, rig.block().money);
  EXPECT_FALSE(rig.flags(32) & BOLT_ON_SLOT_AVAILABLE);
  // "yes" buys it, shows the cash left and takes the row away.
  rig.accept(32);
  // The popup's activation keeps the shop covered; another child's uncovers it.
  uint32_t e = 0;
  // Set by hand as the covered state that the next two events must keep and clear.
  rig.shop->flags |= 0x08;
  ASSERT_EQ(1, rig.shop->handlers->child_event(rig.shop, &rig.q()->popup->base, UI_CHILD_ACTIVATED, &e));
  EXPECT_TRUE(rig.shop->flags & 0x08);
  // Used as the sender of an event and not linked anywhere, so it can be a local.
  UiScreen other;
  ui_screen_init(&other, &rig.manager);
  other.identity = SCREEN_MOVIE;
  ASSERT_EQ(1, rig.shop->handlers->child_event(rig.shop, &other, UI_CHILD_ACTIVATED, &e));
  EXPECT_FALSE(rig.shop->flags & 0x08);
  ASSERT_TRUE(rig.answer_popup(true));
  EXPECT_TRUE(rig.shop->flags & 0x08) << "covered again once the popup closed";
  EXPECT_EQ(600, rig.block().money);
  // The shop keeps its own copy of the cash, which has to follow the career's money.
  EXPECT_EQ(600, rig.q()->cash);
  EXPECT_TRUE(rig.flags(32) & BOLT_ON_SLOT_AVAILABLE);
  EXPECT_EQ(rig.money(600), lodgerig::Rig::shown(rig.shop, "1right"));
  EXPECT_TRUE(rig.ids().empty());
  // An empty list still uses row 0, to say that it is empty, and the cursor and scroll position
  // return to it.
  EXPECT_EQ(name_hash("kT_FEEmpty"), rig.row_key(0));
  EXPECT_TRUE(rig.q()->labels[0]->flags & UI_ELEMENT_VISIBLE);
  EXPECT_EQ(0, rig.menu()->cursor);
  EXPECT_EQ(0, rig.menu()->top);
  uint32_t err = 0;
  // With no item left to highlight, the help text is brought up to date through this call.
  ASSERT_EQ(1, equip_shop_refresh_selection(rig.q(), &err)) << err;
  EXPECT_EQ(name_hash("kT_HELPBoughtMaxItems"), rig.help_key());
  // Three levels up, through folders that have just become empty themselves.
  ASSERT_TRUE(rig.back());
  ASSERT_TRUE(rig.back());
  ASSERT_TRUE(rig.back());
  EXPECT_EQ((std::vector<int32_t>{1}), rig.ids()) << "the deep folder has nothing left for sale";
}

TEST(EquipShopBuy, TooLittleCashOpensNothingAndBuyingGivesTheCompanions) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  // Below the cap's cost of 200, so accepting it has to open no popup.
  rig.block().money = 150;
  ASSERT_TRUE(rig.open_shop(1, 0));
  rig.accept(1);
  // The beanie, item 11, belongs to category 2 and stays out while the shop sells category 1.
  ASSERT_EQ((std::vector<int32_t>{10, 12}), rig.ids());
  ASSERT_TRUE(rig.highlight(10));
  EXPECT_EQ(name_hash("kT_129HELPSaveCashItem"), rig.help_key());
  rig.accept(10);
  EXPECT_EQ(nullptr, rig.q()->popup);
  // Both are set, because the shop compares costs with its own copy of the cash.
  rig.q()->cash = rig.block().money = 200;
  EXPECT_EQ(name_hash("kT_FolderHats"), rig.heading_key());
  ASSERT_TRUE(rig.highlight(10));
  EXPECT_EQ(name_hash("kT_FEHELPItemAvailBuy"), rig.help_key()) << "the cash exactly at the cost buys";
  rig.accept(10);
  ASSERT_TRUE(rig.answer_popup(true));
  EXPECT_EQ(0, rig.block().money);
  EXPECT_TRUE(rig.flags(10) & BOLT_ON_SLOT_AVAILABLE);
  EXPECT_TRUE(rig.flags(12) & BOLT_ON_SLOT_AVAILABLE) << "the strap comes with the cap";
  // The strap stays in the list although it is now owned.
  EXPECT_EQ((std::vector<int32_t>{12}), rig.ids());
}

TEST(EquipShopSwitch, UiOptionFlipsTheViewToTheTopLevelOnlyWhenAllowed) {
  for (int switching : {1, 0}) {
    ShopRig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(rig.open_shop(0, switching));
    rig.accept(2);
    ASSERT_EQ(1, rig.q()->list.depth);
    // Both answers are successes: 257 when the view flips, 256 when it is not allowed to.
    EXPECT_EQ(switching ? 257u : 256u, rig.query(8));
    if (!switching) {
      EXPECT_EQ(0, rig.q()->list.buy_mode);
      EXPECT_EQ(1, rig.q()->list.depth);
      EXPECT_EQ((std::vector<int32_t>{20, 21}), rig.ids());
      EXPECT_FALSE(lodgerig::Rig::visible(rig.shop, "btext5"));
      EXPECT_FALSE(lodgerig::Rig::visible(rig.shop, "xby"));
      // With neither the buy view nor switching there is nothing to sell, so no category is worked
      // out.
      EXPECT_EQ(-1, rig.q()->list.category);
      continue;
    }
    EXPECT_EQ(1, rig.q()->list.buy_mode);
    EXPECT_EQ(0, rig.q()->list.depth);
    // The whole folder path is cleared, so the other view cannot start inside a folder of this
    // one.
    for (int32_t s : rig.q()->list.stack) EXPECT_EQ(-1, s);
    EXPECT_EQ(name_hash("kT_FECategories"), rig.heading_key());
    EXPECT_EQ((std::vector<int32_t>{1, 3}), rig.ids());
    EXPECT_EQ(name_hash("kT_CMNBuyGear"), lodgerig::Rig::key(rig.shop, "title equip character"));
    EXPECT_EQ(name_hash("kT_CMNEquipGear"), lodgerig::Rig::key(rig.shop, "btext5"));
    EXPECT_TRUE(lodgerig::Rig::visible(rig.shop, "buytotals"));
    EXPECT_EQ(257u, rig.query(8));
    EXPECT_EQ(0, rig.q()->list.buy_mode);
    // Back in the equip view the deep folder is absent, because the goggles are not owned in this
    // test.
    EXPECT_EQ((std::vector<int32_t>{2, 4}), rig.ids());
  }
}

TEST(EquipShopEmpty, AnEmptyListShowsEmptyAndTheHelpOfItsView) {
  // The buy view has one help text for an empty list. The equip view has two, depending on whether
  // the player may switch to buying from here.
  struct Case {
    int buy, switching;
    const char* help;
  } cases[] = {{1, 0, "kT_HELPBoughtMaxItems"}, {0, 1, "kT_HELPNoItemsCTM"}, {0, 0, "kT_HELPBuyItemInCTM"}};
  for (const Case& c : cases) {
    ShopRig rig;
    ASSERT_TRUE(rig.started);
    // Nothing owned in the equip view; everything owned in the buy view.
    for (uint64_t i = 0; i < rig.block().selection.used; ++i) {
      uint16_t& f = rig.block().selection.slots[i].flags;
      // The bit operations widen to int, hence the casts back to the flags' 16 bits.
      f = c.buy ? (uint16_t)(f | BOLT_ON_SLOT_AVAILABLE) : (uint16_t)(f & ~BOLT_ON_SLOT_AVAILABLE);
    }
    ASSERT_TRUE(rig.open_shop(c.buy, c.switching));
    EXPECT_TRUE(rig.ids().empty());
    EXPECT_EQ(name_hash("kT_FEEmpty"), rig.row_key(0));
    // The placeholder counts as one row, although no entry is listed.
    EXPECT_EQ(1, rig.menu()->count);
    uint32_t err = 0;
    ASSERT_EQ(1, equip_shop_refresh_selection(rig.q(), &err)) << err;
    EXPECT_EQ(name_hash(c.help), rig.help_key()) << c.help;
    EXPECT_TRUE(rig.q()->help->flags & UI_ELEMENT_VISIBLE);
  }
}

TEST(EquipShopCreate, RefusalsAndTheListReleasedOnDestroy) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_EQUIPSHOP];
  // Player 2 does not exist, as the players are 0 and 1.
  EXPECT_EQ(0, equip_shop_create(slot, rig.p, 2, 0, 0, &err));
  EXPECT_EQ(22u, err);
  DrawContext* draw = rig.services.draw_context;
  rig.services.draw_context = nullptr;
  EXPECT_EQ(0, equip_shop_create(slot, rig.p, 0, 0, 0, &err));
  EXPECT_EQ(22u, err);
  rig.services.draw_context = draw;
  // The refused attempts left the slot empty and no gear list open on the catalogue.
  EXPECT_EQ(nullptr, *slot);
  EXPECT_EQ(0u, rig.catalogue.gear_lists);

  ASSERT_EQ(1, equip_shop_create(slot, rig.p, 0, 0, 0, &err)) << err;
  EXPECT_EQ(1u, rig.catalogue.gear_lists);
  // Kept in a local while the rig's own pointer stays null, so the rig's destructor does not
  // destroy the screen a second time.
  UiScreen* made = *slot;
  EXPECT_EQ(equip_shop_handlers(), made->handlers);
  // A slot still holding a screen on no list is busy.
  EXPECT_EQ(0, equip_shop_create(slot, rig.p, 0, 0, 0, &err));
  EXPECT_EQ(16u, err);
  EXPECT_EQ(made, *slot);
  EXPECT_EQ(1, made->destroy(made->destroy_data, made));
  EXPECT_EQ(nullptr, *slot);
  EXPECT_EQ(0u, rig.catalogue.gear_lists);
}

TEST(EquipShopActivate, EveryRowElementIsRequired) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  // A page without the sixth row icon.
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (uint32_t n = 1; n <= GEAR_ROWS; ++n) {
    nodes.push_back(ferig::row(std::to_string(n).c_str()));
    rows.push_back(name_hash(std::to_string(n).c_str()));
  }
  nodes.push_back(uiwidget::menu(name_hash("MnuGroups"), 0x240, rows));
  // Stops one short of GEAR_ROWS, which leaves out the last row's icon.
  for (uint32_t n = 1; n < GEAR_ROWS; ++n) nodes.push_back(image_node("check" + std::to_string(n)));
  ui_manager_detach_layouts(&rig.manager);
  rig.own = lui::file({{name_hash("transition"), ferig::plain_block()},
                       {name_hash("12equ_char"), rewardsrig::block_of(nodes, {})}});
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, rig.own.data(), rig.own.size()));
  uint32_t err = 0;
  ASSERT_EQ(1, equip_shop_create(&rig.p->screens[FE_SCREEN_EQUIPSHOP], rig.p, 0, 0, 0, &err)) << err;
  rig.shop = rig.p->screens[FE_SCREEN_EQUIPSHOP];
  // Creating the screen does not look for the row elements; activation does, and gives 120. The
  // second attempt repeats the same error.
  EXPECT_EQ(0, rig.shop->handlers->activate(rig.shop, &err));
  EXPECT_EQ(120u, err);
  EXPECT_EQ(0, rig.shop->handlers->activate(rig.shop, &err)) << "latched";
  EXPECT_EQ(120u, err);
}

TEST(EquipShopBuy, AFailedPurchaseStepIsRetriedWhereItStopped) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open_shop(1, 0));
  // The purchase is called directly, without a popup, and fails at its first step: the step
  // counter stays at 0 and no money is taken.
  rig.q()->pending_item = 63;  // outside the rider's map
  rig.q()->purchase_step = 0;
  uint32_t err = 0;
  EXPECT_EQ(0, equip_shop_purchase(rig.q(), &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, rig.q()->purchase_step);
  EXPECT_EQ(1000, rig.block().money);
  rig.q()->pending_item = 32;
  ASSERT_EQ(1, equip_shop_purchase(rig.q(), &err)) << err;
  // The counter stands at 3 once the purchase is complete. It tells a repeated call where to go
  // on, so money is not taken twice.
  EXPECT_EQ(3, rig.q()->purchase_step);
  EXPECT_EQ(600, rig.block().money);
  EXPECT_TRUE(rig.flags(32) & BOLT_ON_SLOT_AVAILABLE);
}

TEST(EquipShopScene, TheRiderWithAllItemsItsDrawLayerShowingAndOutfit) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  CharacterScene scenes[2];
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(1, character_scene_pair_init(scenes, &base));
  FePreviewView view = {};
  for (int i = 0; i < 16; ++i) view.base[i] = i % 5 == 0 ? 1.0f : 0.0f;
  view.reference[3] = 1.0f;
  int32_t frame = 100;
  FeRiderStage stage = {scenes, &view, &frame, nullptr, nullptr, nullptr};
  rig.p->rider_stage = &stage;
  // The stage and the scenes are locals and die before the rig, whose destructor still destroys
  // the shop. This guard is declared after them, so it runs first and the front end no longer
  // points at them by then.
  struct Detach {
    FrontEndProcess* p;
    ~Detach() { p->rider_stage = nullptr; }
  } detach{rig.p};
  ASSERT_TRUE(rig.open_shop(0, 0));
  CharacterScene* scene = &scenes[0];
  EXPECT_EQ(rig.rider, scene->requested_rider);
  EXPECT_EQ(1, scene->requested_all_items) << "every item of the rider, not only the worn ones";
  // Frame 100 plus four.
  EXPECT_EQ(104, scene->switch_deadline);
  EXPECT_EQ(18, scene->draw_layer);
  EXPECT_EQ(-1, scenes[1].requested_rider) << "the other player's rider is left alone";
  // Starts at 1 so that the step has to write the 0.
  int done = 1;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.shop->handlers->show_step(rig.shop, 1, &done, &err));
  EXPECT_EQ(0, done);
  EXPECT_EQ(-1, scene->draw_layer);
  // "loading text" until the rider's pose is published.
  EXPECT_TRUE(rig.q()->loading->flags & UI_ELEMENT_VISIBLE);
  stage.view = nullptr;  // the stand-in rider cannot be posed
  scene->pose_published = 1;
  ASSERT_EQ(1, rig.shop->handlers->input_update(&rig.input, rig.shop));
  EXPECT_FALSE(rig.q()->loading->flags & UI_ELEMENT_VISIBLE);
  // A loaded rider is shown by the view and hidden on close.
  scene->rider = rig.rider;
  // Puts the scene by hand into the state of a fully loaded rider with no switch pending, which is
  // what showing it requires.
  scene->all_items = 1;
  scene->switch_deadline = -1;
  scene->equipment_published = scene->textures_ready = scene->actor_started = scene->mesh_ready = 1;
  ASSERT_EQ(1, equip_shop_refresh_view(rig.q(), &err)) << err;
  EXPECT_EQ(1, scene->shown);
  rig.shop->handlers->close(rig.shop, 0);
  EXPECT_EQ(0, scene->shown);
  // The outfit follows the selection of the scene's own rider only.
  EXPECT_EQ(0, fe_character_apply_gear(rig.p, 0, &rig.block().selection));
  EXPECT_EQ(22, fe_character_apply_gear(rig.p, 2, &rig.block().selection));
  // Another valid rider number, so the refusal comes from the mismatch and not from the range.
  scene->rider = (rig.rider + 1) % 10;
  EXPECT_EQ(22, fe_character_apply_gear(rig.p, 0, &rig.block().selection));
  // Back at the top level: the scene's chosen cue.
  scene->rider = rig.rider;
  scene->equipment_cue = 1;
  // Back has no folder to leave here, so it acts on the scene: the equipment cue moves to the
  // chosen one and is cleared.
  rig.shop->handlers->item_event(rig.shop, nullptr, 6, &err);
  EXPECT_EQ(1, scene->chosen_cue);
  EXPECT_EQ(0, scene->equipment_cue);
}

TEST(EquipShopCreate, TheCategoryFollowsTheCareersPlaceWhenEitherFlagIsSet) {
  // Places 17 and 18 give category 1, 19 and 20 give 2, and 21 gives 3. Places outside, such as 22
  // and -5, fall back to 1. With both flags off the place is ignored and the category is -1, as
  // for 21 in the seventh case.
  struct Case {
    int32_t place;
    int buy, switching;
    int32_t category;
  } cases[] = {{17, 1, 0, 1}, {18, 0, 1, 1}, {19, 1, 1, 2}, {20, 1, 0, 2}, {21, 0, 1, 3},
               {22, 1, 0, 1}, {21, 0, 0, -1}, {-5, 1, 0, 1}};
  for (const Case& c : cases) {
    ShopRig rig;
    ASSERT_TRUE(rig.started);
    rig.block().career_value = c.place;
    uint32_t err = 0;
    ASSERT_EQ(1, equip_shop_create(&rig.p->screens[FE_SCREEN_EQUIPSHOP], rig.p, 0, c.buy, c.switching, &err)) << err;
    rig.shop = rig.p->screens[FE_SCREEN_EQUIPSHOP];
    EXPECT_EQ(c.category, rig.q()->list.category) << c.place << " " << c.buy << c.switching;
  }
}

TEST(EquipShopCreate, AReleaseErrorOfThePicturesIsLatchedAndTheNextDestroyFinishes) {
  ShopRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open_shop(1, 0));
  UiScreen* s = rig.shop;
  // Set by hand: a linked screen has to be refused with 16 before anything is taken down.
  s->linked = 1;
  uint32_t err = 0;
  EXPECT_EQ(0, equip_shop_destroy(rig.q(), &err));
  EXPECT_EQ(16u, err) << "still linked";
  s->linked = 0;
  // An error planted in the icon set comes out of its release. The first destroy passes it to the
  // manager and leaves the screen in its slot, so that a second call can finish the work.
  rig.q()->icons.error = 38;
  rig.manager.error = 0;
  EXPECT_EQ(0, s->destroy(s->destroy_data, s));
  EXPECT_EQ(38u, rig.manager.error);
  EXPECT_EQ(s, rig.p->screens[FE_SCREEN_EQUIPSHOP]);
  rig.manager.error = 0;
  EXPECT_EQ(1, s->destroy(s->destroy_data, s));
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_EQUIPSHOP]);
  EXPECT_EQ(0u, rig.catalogue.gear_lists);
  // The screen is gone, so the rig's destructor must not touch it.
  rig.shop = nullptr;
}

}  // namespace
