// The reward screens' tests and benchmarks: the lodge rig with the rewards room, gallery,
// poster and buy popup layouts, the UI images the gallery names, a page-of text, an input
// map with the shoulder buttons, reward rows of the test's own and files standing loaded in
// the process's scene assets under their paths.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "files/gamedata/reward_table.h"
#include "files/scene_assets.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/lodge/rewards.h"
#include "tests/support/loct_builder.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/core/ui_image.h"
#include "ui/text/loc_text.h"

namespace rewardsrig {

using lodgerig::Rig;
using lui::Bytes;

// The node carries only the hash of its name, so a test finds it by hashing the same string; the
// picture comes later, through the gallery.
inline Bytes image_node(const std::string& n) { return lui::node(17, name_hash(n.c_str()), 0x200, uirig::image_data(1)); }

// Builds a block whose first sequence is number 1 at frame 0, whatever the actions. Each action
// then gets a sequence under its name's hash, with frames counted up from 10, so two actions get
// 10 and 11. With no actions, as in the popup, sequence 1 stands alone.
inline Bytes block_of(std::vector<Bytes> nodes, const std::vector<std::string>& actions) {
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {})};
  uint16_t frame = 10;
  for (const std::string& a : actions) sequences.push_back(lui::sequence(name_hash(a.c_str()), frame++, {}));
  return lui::block(lui::node_list(nodes), lui::sequence_table(sequences));
}

inline Bytes room_page() {
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < 6; ++i) labels.push_back(lodgerig::numbered("txtmdl_%u", i));
  return lodgerig::page(labels, "Menu", {"art", "video", "poster", "toys", "trading cards", "cheat character"},
                        {"TransitionOut"});
}

inline Bytes gallery_page() {
  std::vector<Bytes> nodes;
  for (const char* n : {"helptext", "arrow_up", "arrow_down", "reward name", "reward cost", "you have amount",
                        "max_rewards", "num_rewards", "orange select bar", "Page of text", "reward name colon",
                        "screentitle", "L_xbox", "R_xbox", "slash"})
    nodes.push_back(ferig::row(n));
  nodes.push_back(image_node("Poster icon"));
  // Four rows of eight cells, each an image over a row node: "ic_0_0" with "bg_0_0" up to "ic_3_7"
  // with "bg_3_7". The nodes copy nothing but the hash or text built in this turn, so name can be
  // written over for the second node and the next cell.
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      char name[16];
      snprintf(name, sizeof name, "ic_%u_%u", r, c);
      nodes.push_back(image_node(name));
      snprintf(name, sizeof name, "bg_%u_%u", r, c);
      nodes.push_back(ferig::row(name));
    }
  return block_of(nodes, {"TransitionOut"});
}

inline Bytes poster_page() {
  std::vector<Bytes> nodes;
  for (const char* n : {"Square bitmap", "Horizontal bitmap", "Vertical bitmap", "Poster icon"})
    nodes.push_back(image_node(n));
  for (const char* n : {"Square shape", "Horizontal shape", "Vertical shape", "reward name", "screentitle"})
    nodes.push_back(ferig::row(n));
  return block_of(nodes, {"TransitionOut"});
}

inline Bytes popup_page() {
  std::vector<Bytes> nodes;
  for (const char* n : {"item name", "question", "group credit", "group cash", "cost_answer", "you have_answer",
                        "credits remain", "yes", "no", "item type"})
    nodes.push_back(ferig::row(n));
  // The menu refers to its entries by the hashes of the "yes" and "no" rows pushed above, so a
  // renamed row has to be renamed here as well.
  nodes.push_back(uiwidget::menu(name_hash("Menu"), 0x240, {name_hash("yes"), name_hash("no")}));
  return block_of(nodes, {});
}

// A shape file of one image of that size.
inline std::vector<uint8_t> picture(int32_t width, int32_t height, const char* tag = "pic0") {
  ShpxTestFile f;
  ShpxTestEntry e;
  e.tag = tag;
  ShpxTestImage image;
  image.width = width;
  image.height = height;
  e.block = shpx_image_block(image);
  f.entries.push_back(e);
  return shpx_file(f);
}

// Every tag gets an entry with the same default image, in the order given, so a test can tell
// icons apart by tag but not by size.
inline std::vector<uint8_t> icon_file(const std::vector<std::string>& tags) {
  ShpxTestFile f;
  for (const std::string& t : tags) {
    ShpxTestEntry e;
    e.tag = t;
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

// One reward row as a test writes it. The strings are borrowed: rows() stores these pointers in
// the table as they are, so they must live as long as the profile's rows, as literals do.
struct Item {
  const char* name;
  const char* content;
  const char* tag;
  int32_t price;  // stored: shown x 10
  int32_t level;
};

// These are the button numbers that kMap binds to UILShift1 and UIRShift1, and press() uses them
// as indexes into the port's entries. Change them together with the map text.
constexpr uint32_t kButtonLShift = 9, kButtonRShift = 10;
inline const char* const kMap =
    "UIUp = button1; UIDown = button2; UILeft = button3; UIRight = button4; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0;"
    " UIRight2 = 0; UINext = button5; UIPrevious = button6; UIMisc = button7; UIOption = button8; UICamZoom = 0;"
    " UICamPan = 0; UICamRotate = 0; UISelect = button0; UILShift1 = button9; UIRShift1 = button10;";

// Keeps the storage that the manager, the loader, the services and the asset table point into, so
// pages, records, priority and files must stay in place while a screen uses them. Construct it
// first, then set up rows(), own() and stand(), then call open(), and drive the gallery with
// press().
struct RewardsRig : Rig {
  Bytes pages;
  std::vector<UiImageRecord> records;
  int32_t priority = 5;
  int32_t rider = 0;
  // The scene assets point at the bytes of the inner vectors. Growing the outer vector moves those
  // vectors but leaves their heap buffers where they are, so earlier assets stay good after
  // another stand().
  std::vector<std::vector<uint8_t>> files;
  UiScreen* gallery = nullptr;

  RewardsRig() {
    // The base rig's layouts go first, so that the manager holds only the pages built below.
    ui_manager_detach_layouts(&manager);
    pages = lui::file({{name_hash("transition"), ferig::plain_block()},
                       {name_hash("128rewardsroom"), room_page()},
                       {name_hash("129 rewardgallery"), gallery_page()},
                       {name_hash("130rewardposter"), poster_page()},
                       {name_hash("139buy_popup"), popup_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, pages.data(), pages.size()));
    for (const char* n : {"dollar sign", "questmark", "poster icon", "trading card icon", "art icon", "toys icon",
                          "video icon", "fallback"}) {
      UiImageRecord r = {};
      r.texture = 1;
      r.name_hash = name_hash(n);
      records.push_back(r);
    }
    // The address is taken after the last push_back, since a growing vector moves its records.
    // Adding a record later means setting images and image_count again.
    loader.images = records.data();
    loader.image_count = (uint32_t)records.size();
    services.draw_context = text.rig.d;
    services.file_service = data.files;
    services.read_priority = &priority;
    scene_asset_table_init(&p->assets);
    data.options.words[0] &= ~(7u << 22);  // interface style 0: "L_xbox" and "R_xbox"
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_OVRCMNPageOf"), "PAGE %d OF %d"},
                  {name_hash("kT_OVRCMNConnectControlXBOX"), "CONNECT"}};
    table = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e));
    loaded = true;
    // The map the base rig holds is released before the new text is compiled into the same object.
    // The record is then pointed at the new program and only after that copied to pads[0], so both
    // use this map.
    input_map_free(&map);
    EXPECT_TRUE(input_map_compile_text(&map, kMap, strlen(kMap), 0));
    record.input_map = &map.program;
    pads[0] = record;
    int ge = 0;
    // Player 0's character picks the career block and the asset group that the helpers below work
    // on.
    EXPECT_TRUE(game_data_get_player_character(data.service, 0, &rider, &ge)) << ge;
  }
  // Runs before the base rig is torn down, while the screens can still be reached. The popup and
  // the poster hang off the gallery and may still be linked if a test ended with them open, so
  // each is unlinked here if it is.
  ~RewardsRig() {
    UiScreen** slot = &p->screens[FE_SCREEN_REWARDGALLERY];
    if (*slot) {
      RewardGalleryScreen* g = reinterpret_cast<RewardGalleryScreen*>(*slot);
      if (g->popup) {
        if (g->popup->base.linked) ui_screen_unlink(&g->popup->base);
      }
      if (g->poster && g->poster->linked) ui_screen_unlink(g->poster);
    }
    UiScreen** movie = &p->screens[FE_SCREEN_MOVIE];
    if (*movie && (*movie)->linked) ui_screen_unlink(*movie);
  }
  RewardGalleryScreen* g() { return reinterpret_cast<RewardGalleryScreen*>(gallery); }
  CareerBlock& block(uint32_t mode = 0) { return profile()->careers[mode][rider]; }
  // Sets the item's bit in the unlock bits, counted from the category's first bit. With first_bit
  // 10 and item 3, k is 13: byte 1, bit 5, mask 0x20. Bits are only added, so owning an item twice
  // changes nothing.
  void own(uint32_t category, uint32_t item, uint32_t mode = 0) {
    const uint32_t k = reward_category(category)->first_bit + item;
    reinterpret_cast<uint8_t*>(&block(mode).unlocks)[k / 8] |= (uint8_t)(1u << (k % 8));
  }
  // Reads mode 0 only; an item given through own() with another mode does not show here.
  bool owned(uint32_t category, uint32_t item) {
    const uint32_t k = reward_category(category)->first_bit + item;
    return (reinterpret_cast<uint8_t*>(&block().unlocks)[k / 8] >> (k % 8)) & 1u;
  }
  // The category's rows; the profile frees them with its table.
  void rows(uint32_t category, const std::vector<Item>& items) {
    RewardTableView& v = profile()->rewards.tables[category];
    free(v.rows);
    // One row more than needed is allocated, so an empty list still gets a real block and a zeroed
    // row follows the last one. The count leaves that row out.
    v.rows = static_cast<RewardRow*>(calloc(items.size() + 1, sizeof(RewardRow)));
    v.count = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
      v.rows[i].strings[0] = items[i].name;
      v.rows[i].strings[1] = items[i].content;
      v.rows[i].strings[2] = items[i].tag;
      // The level goes in bits 16 to 23 and the price in the low 16 bits: level 2 and price 10
      // give 0x0002000A. The masks keep a negative level or price out of the other's bits, so
      // level -1 is stored as 0xFF.
      v.rows[i].value = (int32_t)((uint32_t)(items[i].level & 0xFF) << 16 | ((uint32_t)items[i].price & 0xFFFF));
    }
  }
  // Gives n equal rows without a tag, whose content names the "fallback" image the constructor
  // registers.
  std::vector<Item> plain(uint32_t n, int32_t price = 10, int32_t level = 1) {
    std::vector<Item> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back({"Thing", "fallback", nullptr, price, level});
    return v;
  }
  // A file standing loaded under the path in the rider's group.
  void stand(const char* path, std::vector<uint8_t> bytes, int32_t state = SCENE_ASSET_IN_USE) {
    // The bytes move into files before their address is taken, so the asset points at storage the
    // rig keeps. The first entry with an empty path is used; a path given twice takes two entries.
    files.push_back(std::move(bytes));
    for (SceneAsset& a : p->assets.groups[rider]) {
      if (a.path[0]) continue;
      strcpy(a.path, path);
      a.data = files.back().data();
      a.size = (int32_t)files.back().size();
      a.state = state;
      a.type = 0;
      return;
    }
  }
  // Made, activated, entered and through its first input update.
  bool open(uint32_t category, int career = 0, int32_t level = -2) {
    // A level of -2 leaves the level that creation chose; another value, -1 included, is written
    // after creation and before activation, so the first page is already built for it. Each
    // failure returns false, and a failed creation or input update also reports its code.
    uint32_t err = 0;
    if (!rewardgallery_create(&p->screens[FE_SCREEN_REWARDGALLERY], p, 0, category, career, &err)) {
      ADD_FAILURE() << "create: " << err;
      return false;
    }
    gallery = rewardgallery_as_screen(&p->screens[FE_SCREEN_REWARDGALLERY]);
    if (level != -2) g()->level = level;
    if (!gallery || !activate(gallery)) return false;
    if (gallery->handlers->input_update(&input, gallery) != 1) {
      ADD_FAILURE() << "input update: " << manager.error;
      return false;
    }
    return true;
  }
  // Presses one button for a single input pass and lets it go again, so the next call counts as a
  // new press. Returns the one sound played, or -1 when none or more than one was played. Without
  // a screen the gallery gets the input.
  int32_t press(uint32_t button, UiScreen* s = nullptr) {
    s = s ? s : gallery;
    for (auto& entry : port.entries) entry.value = 0;
    port.entries[button].value = 1;
    tap.played.clear();
    input.current = &record;
    int h = 0;
    uint32_t err = 0;
    EXPECT_EQ(1, s->handlers->input_pre(&input, s, &h, &err)) << err;
    port.entries[button].value = 0;
    return tap.played.size() == 1 ? (int32_t)tap.played[0] : -1;
  }
  std::string shown(const char* name) { return Rig::shown(gallery, name); }
  bool visible(const char* name) { return Rig::visible(gallery, name); }
  uint32_t key(const char* name) { return Rig::key(gallery, name); }
  const UiImage* icon(uint32_t cell) { return reinterpret_cast<const UiImage*>(g()->cells[cell]); }
  // Gives 0 for a cell whose icon has no image record.
  uint32_t icon_image(uint32_t cell) { return icon(cell)->record ? icon(cell)->record->name_hash : 0; }
};

}  // namespace rewardsrig
