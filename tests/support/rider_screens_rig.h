// The rider screens' front end for their tests and benchmarks: the menus' rig with the
// character select, rider set-up, rider details and outfit layouts, the two screens made by
// their own factories (the switchboard's others recorded), rider names and an image set,
// and optionally a rider stage with the two character scenes, a view record and a frame.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "frontend/core/fe_routing.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_outfits.h"
#include "frontend/menus/fe_ridersetup.h"
#include "frontend/scene/fe_rider_stage.h"
#include "tests/support/fe_menus_rig.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_parts.h"
#include "ui/core/ui_resources.h"
#include "ui/dialogs/osk.h"

namespace riderrig {

using lui::Bytes;
using menurig::h;

inline Bytes part(const std::string& name) { return lui::group_node(h(name.c_str()), 0x200, {}); }

// A meter "name" over a frame and a fill.
inline void meter(std::vector<Bytes>& nodes, const std::string& name) {
  // The meter refers to its two parts by the ids of their names, so the strings here and below
  // have to match: "0pb" needs "0pb frame" and "0pb fill".
  nodes.push_back(part(name + " frame"));
  nodes.push_back(part(name + " fill"));
  nodes.push_back(uiwidget::two_part(25, h(name.c_str()), 0x200, h((name + " frame").c_str()),
                                     h((name + " fill").c_str())));
}

// Lets a test build a page that lacks some elements. With pairs = 3 the page has NumAttr0 to
// NumAttr2 and the meters 0pb to 2pb, and nothing for the pairs above.
struct PageShape {
  uint32_t pairs = 7;  // attribute pairs 0..pairs-1
  bool overall = true;
};

inline Bytes charselect_page(const PageShape& shape) {
  std::vector<Bytes> nodes;
  for (uint32_t j = 0; j < shape.pairs; ++j) {
    nodes.push_back(uiwidget::label(h(("NumAttr" + std::to_string(j)).c_str())));
    meter(nodes, std::to_string(j) + "pb");
  }
  if (shape.overall) {
    nodes.push_back(uiwidget::label(h("NumAttrOver")));
    meter(nodes, "overall");
  }
  std::vector<uint32_t> rows;
  // The rows are labels named "0" to "9". Their ids go into the menu's row list in the same order,
  // so row f stands for label f.
  for (uint32_t f = 0; f < 10; ++f) {
    nodes.push_back(uiwidget::label(h(std::to_string(f).c_str())));
    rows.push_back(h(std::to_string(f).c_str()));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  for (const char* n : {"titlesel_character", "titlesel_character_multi"}) nodes.push_back(uiwidget::label(h(n)));
  return menurig::page_of(nodes);
}

// Items become labels and also menu rows, in the order given; others become labels that the menu
// does not list.
inline Bytes menu_page(const std::vector<const char*>& items, const std::vector<const char*>& others) {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* i : items) {
    nodes.push_back(uiwidget::label(h(i)));
    rows.push_back(h(i));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  for (const char* o : others) nodes.push_back(uiwidget::label(h(o)));
  return menurig::page_of(nodes);
}

inline Bytes outfit_page() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  // The six pictures start with the same image, face_r4, which RiderRig puts first in its image
  // table.
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "pic" + std::to_string(k);
    nodes.push_back(lui::node(17, h(name.c_str()), 0x240, uirig::image_data(h("face_r4"))));
    rows.push_back(h(name.c_str()));
  }
  nodes.push_back(uiwidget::menu(h("6pics"), 0x240, rows));
  for (const char* n : {"nametext", "arrowleft", "arrowright"}) nodes.push_back(uiwidget::label(h(n), 0x240));
  return menurig::page_of(nodes);
}

inline const char* const kSetupItems[] = {"Option_Continue", "Option_Equip", "Option_Rider", "Option_Radio"};
inline const char* const kDetailsItems[] = {"Option_1", "Option_2", "Option_3", "Option_4", "Option_5"};

// Makes the two screens under test with their real factories and leaves other kinds to the
// recording double. Arguments that were not passed are read as 0, so args is not touched when n is
// 0.
inline int rider_create(void* c, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args, uint32_t n,
                 uint32_t* err) {
  if (kind == FE_SCREEN_CHARSELECT) return charselect_create(slot, p, n ? (uint32_t)args[0] : 0u, err);
  if (kind == FE_SCREEN_RIDERSETUP)
    return ridersetup_create(slot, p, n ? (uint32_t)args[0] : 0u, n > 1 ? (uint32_t)args[1] : 0u, err);
  return menurig::record_create(c, kind, slot, p, args, n, err);
}

// Has to single out the same kinds as rider_create, since the slot of such a kind holds that
// factory's own screen type.
inline UiScreen* rider_cast(void* c, uint32_t kind, UiScreen* const* slot) {
  if (kind == FE_SCREEN_CHARSELECT) return charselect_as_screen(slot);
  if (kind == FE_SCREEN_RIDERSETUP) return ridersetup_as_screen(slot);
  return menurig::record_cast(c, kind, slot);
}

// The process and the manager are handed pointers to members of this rig, such as the routing, the
// loader and the stage, so a rig has to stay in place while they are in use.
struct RiderRig : menurig::Rig {
  Bytes rider_files;
  FeInputRouting routing = {};
  FrontScreenOps mine = {};
  UiImageRecord images[4] = {};
  UiLayoutLoader loader = {};
  RewardRow outfits[32] = {};
  std::string outfit_names[32];

  explicit RiderRig(PageShape shape = PageShape()) {
    fe_routing_init(&routing, nullptr);
    p->transition = &routing;
    // Starts from the base rig's table and replaces two entries, so the other operations work as
    // before.
    mine = screens;
    mine.screen_create = rider_create;
    mine.screen_cast = rider_cast;
    front_screen_ops_install(&mine);
    // The set-up and details items are passed as a first and a past-the-end pointer, so the + 4
    // and + 5 have to follow the lengths of kSetupItems and kDetailsItems.
    rider_files = lui::file({{h("08sel_char"), charselect_page(shape)},
                             {h("09set_char"), menu_page({kSetupItems, kSetupItems + 4}, {"title", "rider name", "Option_GBA"})},
                             {h("154rider_details"), menu_page({kDetailsItems, kDetailsItems + 5}, {"rider name"})},
                             {h("131cheat_char"), outfit_page()}});
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, rider_files.data(), rider_files.size()));
    const char* pictures[4] = {"face_r4", "outfit a", "outfit b", "outfit c"};
    // The names "outfit a" to "outfit c" match those outfit_records gives to its first three
    // records; a fourth record, "outfit d", has no image here.
    for (int i = 0; i < 4; ++i) images[i] = {i + 1, 1, 1, 0, 0, 1, 1, h(pictures[i])};
    loader.images = images;
    loader.image_count = 4;
    manager.resources = &loader;
    for (uint32_t r = 0; r < 10; ++r) snprintf(profile->riders[r].name, sizeof profile->riders[r].name, "RIDER%c", (char)('0' + r));
    // The session's players come from the profile's again at the set-up's activation.
    for (PlayerRecord* players : {session.players, profile->players}) {
      players[0].character = 4;
      players[1].character = 4;
    }
  }
  // The destructor unlinks and destroys whatever is left in this slot.
  UiScreen* outfit_slot = nullptr;  // an outfit screen a test makes itself
  CharacterScene scenes[2];
  FePreviewView view = {};
  int32_t frame_counter = 100;
  FeRiderStage stage = {};
  // The two scenes, empty, with a view record over the identity matrix and the frame.
  void attach_stage() {
    CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    character_scene_pair_init(scenes, &base);
    // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
    for (int i = 0; i < 16; ++i) view.base[i] = i % 5 == 0 ? 1.0f : 0.0f;
    view.reference[3] = 1.0f;
    stage = FeRiderStage{scenes, &view, &frame_counter, nullptr, nullptr, nullptr};
    p->rider_stage = &stage;
  }
  ~RiderRig() {
    // Children before their parents: the outfit screen and keyboard belong to the set-up.
    ui_close_all(&manager);
    frames(8);
    uint32_t e = 0;
    if (outfit_slot) {
      if (outfit_slot->linked) ui_screen_unlink(outfit_slot);
      EXPECT_EQ(1, cheatchar_destroy(&outfit_slot, &e)) << e;
    }
    // The set-up's children are unlinked before the stack is walked, so that the walk below does
    // not collect them.
    if (RiderSetupScreen* r = rider_setup()) {
      if (r->outfit && r->outfit->linked) ui_screen_unlink(r->outfit);
      if (r->keyboard && osk_as_screen(r->keyboard)->linked) ui_screen_unlink(osk_as_screen(r->keyboard));
    }
    // The pointers are copied out first because the links are cleared and the screens destroyed
    // below; following next during that would read a screen that is already gone.
    std::vector<UiScreen*> all;
    for (UiScreen* s = manager.stack_first; s; s = s->next) all.push_back(s);
    manager.stack_first = manager.stack_last = manager.busy = nullptr;
    for (UiScreen* s : all) {
      s->linked = 0;
      s->in_stack = 0;
      s->next = s->previous = nullptr;
    }
    // Two passes keep the order whatever the stack looked like: outfit and keyboard screens go
    // first, the others after them.
    for (UiScreen* s : all)
      if (s->handlers == cheatchar_handlers() || s->handlers == osk_handlers()) s->destroy(s->destroy_data, s);
    for (UiScreen* s : all)
      if (s->handlers != cheatchar_handlers() && s->handlers != osk_handlers()) s->destroy(s->destroy_data, s);
    if (RiderSetupScreen* r = rider_setup()) {
      EXPECT_EQ(1, ridersetup_destroy(&p->screens[FE_SCREEN_RIDERSETUP], &e)) << e;
      (void)r;
    }
    EXPECT_EQ(1, charselect_destroy(&p->screens[FE_SCREEN_CHARSELECT], &e)) << e;
    // The loader is a member and is gone by the time the base rig's destructor runs, so the
    // manager must not keep its address.
    manager.resources = nullptr;
    p->rider_stage = nullptr;
  }
  // The category-8 records: outfit ids, each with its name and picture unless bare.
  void outfit_records(const std::vector<uint32_t>& ids, bool bare = false) {
    // Takes at most 32 ids, the size of both arrays. An id sits in the top byte, so 5 is stored as
    // 0x05000000. Names repeat after 26 records, and a later call rewrites the strings that
    // earlier rows point to.
    for (size_t i = 0; i < ids.size(); ++i) {
      outfit_names[i] = "outfit " + std::string(1, (char)('a' + i % 26));
      outfits[i].value = (int32_t)(ids[i] << 24);
      outfits[i].strings[0] = bare ? nullptr : outfit_names[i].c_str();
      outfits[i].strings[1] = bare ? nullptr : outfit_names[i].c_str();
    }
    profile->rewards.tables[8].rows = outfits;
    profile->rewards.tables[8].count = ids.size();
  }
  void own(uint32_t player, uint32_t rider, uint32_t outfit) {
    uint8_t* bits = reinterpret_cast<uint8_t*>(&profile->careers[player][rider].unlocks);
    // With k = 13 this sets bit 5 of byte 1, the mask 0x20. Bits are only added, so outfits
    // granted earlier stay owned.
    const uint32_t k = outfit + OUTFIT_OWNED_BIT_BASE;
    bits[k / 8] |= (uint8_t)(1u << (k % 8));
  }
  // Creates the screen in the process's slot for its kind but does not open it; run does both.
  UiScreen* make(uint32_t kind, std::initializer_list<int32_t> args) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[kind];
    EXPECT_EQ(1, rider_create(nullptr, kind, slot, p, args.begin(), (uint32_t)args.size(), &err)) << err;
    return *slot;
  }
  UiScreen* run(uint32_t kind, std::initializer_list<int32_t> args, uint32_t expected = 0) {
    UiScreen* s = make(kind, args);
    // Opening answers 0 on success, while the factories answer 1. The error is compared after four
    // frames, so a test of a failing screen passes its code as expected.
    EXPECT_EQ(0, ui_screen_open_next(&manager, s));
    frames(4);
    EXPECT_EQ(manager.error, expected);
    return s;
  }
  RiderSetupScreen* rider_setup() {
    UiScreen* s = ridersetup_as_screen(&p->screens[FE_SCREEN_RIDERSETUP]);
    // The cast relies on the screen part lying at the start of RiderSetupScreen. A null screen
    // stays null, which the destructor tests for.
    return reinterpret_cast<RiderSetupScreen*>(s);
  }
  std::string label_text(UiScreen* s, const char* name) {
    UiLabel* l = reinterpret_cast<UiLabel*>(element(s, name));
    std::string out;
    if (l && l->text)
      for (const uint16_t* c = l->text; *c; ++c) out.push_back((char)*c);
    return out;
  }
  // The element's type is not checked, so the name has to be that of a meter.
  UiMeter* bar(UiScreen* s, const char* name) { return reinterpret_cast<UiMeter*>(element(s, name)); }
};

inline void loadout(RiderRig& rig, uint32_t player, uint32_t rider, const std::vector<uint8_t>& stored) {
  // Overwrites the first stored.size() entries and leaves later ones alone; the list must not be
  // longer than the loadout row.
  for (size_t i = 0; i < stored.size(); ++i) rig.session.loadout[player][rider][i] = stored[i];
}

}  // namespace riderrig
