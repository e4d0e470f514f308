// The lodge screens' tests: the screen rig with the routing record, a loaded game-data
// service whose first player rides on port 0, a game module with its event mode and the
// lodge's layouts, each built from the element names a screen looks up.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/core/music_player.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/lodge/lodge.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "tests/support/fe_data_rig.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/screen_switchboard.h"

namespace lodgerig {

using ferig::row;
using lui::Bytes;

// Names longer than 47 characters are cut by snprintf to fit the buffer with its terminator. The
// format must take exactly one unsigned value.
inline std::string numbered(const char* format, uint32_t n) {
  char name[48];
  snprintf(name, sizeof name, format, n);
  return name;
}

// A page of labels with a menu over the named rows and the named page actions after the
// opening one.
inline Bytes page(const std::vector<std::string>& labels, const char* menu, const std::vector<std::string>& rows,
                  const std::vector<std::string>& actions = {}) {
  std::vector<Bytes> nodes;
  for (const std::string& l : labels) nodes.push_back(row(l.c_str()));
  std::vector<uint32_t> ids;
  // A row is both a node of its own and an entry in the menu's id list, tied by the hash of its
  // name. The menu's order is therefore the order of the rows argument.
  for (const std::string& r : rows) {
    nodes.push_back(row(r.c_str()));
    ids.push_back(name_hash(r.c_str()));
  }
  if (menu) nodes.push_back(uiwidget::menu(name_hash(menu), 0x240, ids));
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {})};
  // Actions take consecutive frame numbers from 10, so the third action of a page gets 12.
  // Sequence 1 comes first in the table, with or without actions.
  uint16_t frame = 10;
  for (const std::string& a : actions) sequences.push_back(lui::sequence(name_hash(a.c_str()), frame++, {}));
  return lui::block(lui::node_list(nodes), lui::sequence_table(sequences));
}

inline Bytes buyattribs_page() {
  std::vector<std::string> labels = {"AttributeCost", "CurrentMoney", "BuyAttributesPrompt", "PopupGroup"};
  std::vector<std::string> rows;
  // Seven attributes, numbered 0 to 6, add four labels and one menu row each: 32 labels with the
  // four fixed ones, and 7 rows.
  for (uint32_t i = 0; i < 7; ++i) {
    for (const char* f : {"lvl%u", "cost%u", "Vector%u", "under%u"}) labels.push_back(numbered(f, i));
    rows.push_back(numbered("attr%u", i));
  }
  std::vector<Bytes> extra;
  Bytes p = page(labels, "AttribMenu", rows, {"hl left", "hl right", "TransitionOut"});
  return p;
}

inline Bytes carstats_page() {
  std::vector<std::string> labels = {"HL_arrowup",  "HL_arrowdown",  "race_arrowup",        "race_arrowdown",
                                     "fs_arrowup",  "fs_arrowdown",  "race_medals",         "fs_medals",
                                     "favoriteEvent", "favoriteEvent_label", "horizontal dash", "vertical dash"};
  // The "a" in "hlsec%ua" is plain text after the %u conversion, so k = 1 gives both "hlsec1" and
  // "hlsec1a". These names count from 1, the peak lists below from 0.
  for (uint32_t k = 1; k <= 3; ++k)
    for (const char* f : {"hl%u", "checkmark%u", "checkbox%u", "hlsec%u", "hlsec%ua"}) labels.push_back(numbered(f, k));
  for (uint32_t i = 0; i < 5; ++i)
    for (const char* f : {"race_peakNum%u", "race_track%u", "time%u", "race_medal%u", "fs_peakNum%u", "fs_track%u",
                          "fs_points%u", "fs_medal%u"})
      labels.push_back(numbered(f, i));
  // Every statistic needs two labels, the bare name and the one with the suffix, such as "ko" and
  // "ko_event".
  for (const char* f : {"ko", "handplants", "ubers", "superubers", "ubergrinds", "longrail", "airtime"}) {
    labels.push_back(f);
    labels.push_back(std::string(f) + "_event");
  }
  for (const char* g : {"highlights", "race_platinum", "freestyle_platinum", "ridersbest", "highlightsMenu",
                        "race_platinumdummyMenu", "fs_platinumdummyMenu", "ridersbestDummyMenu"})
    labels.push_back(g);
  return page(labels, "Menu", {"row0"}, {"hll", "hlr", "high up", "high down", "race up", "race down"});
}

inline Bytes lodge_page() {
  // "option_5b" stands last, so it is the ninth menu entry and not the neighbour of "option_5".
  std::vector<std::string> rows = {"option_0", "option_1", "option_2", "option_3", "option_4",
                                   "option_5", "option_6", "option_7", "option_5b"};
  return page({"title_lodge"}, "Menu", rows, {"TransitionOut"});
}

inline Bytes details_page() {
  std::vector<std::string> rows;
  // Option names count from 1 here, unlike the lodge page's, which start at 0.
  for (uint32_t i = 1; i <= 7; ++i) rows.push_back(numbered("Option_%u", i));
  return page({"rider name"}, "Menu", rows, {"TransitionOut"});
}

// The UI sound numbers the screens give the manager's callback.
struct SoundTap {
  // Must stay the first member: tap_play receives the hook's address and casts it back to the
  // whole SoundTap.
  UiSoundHook hook;
  std::vector<uint32_t> played;
};
// Records the sound number and reports success, so a test can compare the played list with the
// sounds it expects, in order.
inline int tap_play(UiSoundHook* h, uint32_t sound, uint32_t* err) {
  reinterpret_cast<SoundTap*>(h)->played.push_back(sound);
  if (err) *err = 0;
  return 1;
}

// Builds on the screen rig in a fixed order: sound and routing first, then layouts, game data and
// the game module. Other objects hold pointers to its members, such as the sound hook and the
// routing record, so a rig must stay where it was constructed. The destructor takes the screens
// down while the module and the sound system still exist.
struct Rig : ferig::FeRig {
  SoundTap tap = {{tap_play}, {}};
  fedata::DataRig data;
  FeInputRouting routing = {};
  Bytes file;
  bool started = false;
  GameModule* module = nullptr;
  EventMode* mode = nullptr;
  UiSoundEvents audio = {};
  SoundSystem* system = nullptr;
  MusicPlayer music = {};
  SoundMusic sound_music = {};

  Rig() {
    manager.sound = &tap.hook;
    // Zeroed memory with no constructor run, which is why the destructor releases it with free and
    // not delete. The module and its event mode below are handled the same way.
    system = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));
    audio.system = system;
    audio.music = &sound_music;
    holder.ui_sound_events = &audio;
    holder.music = &music;
    // A made-up non-null address, as is the music sequence below. There is no object behind
    // either, so code under test may check them for null but must not read through them.
    holder.ticks = reinterpret_cast<TickThread*>(0x2000);
    music.sequence = reinterpret_cast<void*>(0x3000);
    fe_routing_init(&routing, nullptr);
    ui_manager_set_routing(&routing, &manager);
    ctx.pads = pads;
    // The layouts attached so far are detached before the lodge's own file goes in. The bytes are
    // kept in a member so that they last as long as the rig.
    ui_manager_detach_layouts(&manager);
    file = lui::file({{name_hash("transition"), ferig::plain_block()},
                      {name_hash("33buyattribs"), buyattribs_page()},
                      {name_hash("35car_stat"), carstats_page()},
                      {name_hash("28lodge"), lodge_page()},
                      {name_hash("155rider_details_conquer"), details_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, file.data(), file.size()));
    // EXPECT records a failure and carries on, since a constructor cannot use ASSERT; the started
    // flag lets a test ask whether the data service came up.
    started = data.start();
    EXPECT_TRUE(started) << data.error;
    services.game_data = data.service;
    data.session.players[0].port = 0;
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    mode = static_cast<EventMode*>(calloc(1, sizeof(EventMode)));
    module->event_mode = mode;
    services.module = module;
  }
  ~Rig() {
    // Empty slots and screens without a destroy handler are passed over. A linked screen is
    // unlinked before its destroy call, because afterwards its links may no longer be read.
    for (UiScreen*& s : p->screens) {
      if (!s || !s->destroy) continue;
      if (s->linked) ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
    }
    free(mode);
    free(module);
    free(system);
  }
  ProfileState* profile() { return data.service->profile; }
  std::string money(int32_t value) {
    char text[32] = {};
    fe_format_money_with(&data.options, value, text);
    return text;
  }
  // The career block the shops and the statistics read: set 0 of the lead player's rider.
  CareerBlock* lead_block() {
    ProfileState* pr = profile();
    // Goes from play order to player to character: if player_order[0] is 2 and
    // players[2].character is 5, the result is careers[0][5]. The lookup is repeated on each call,
    // so it follows a changed order or character.
    return &pr->careers[0][pr->players[pr->player_order[0]].character];
  }
  // The screen's handlers from activation to the running screen's enter.
  bool activate(UiScreen* s) {
    // Enter runs only after activate has succeeded. A refusal is recorded as a test failure with
    // its error code, and the false result lets the caller stop before using the screen.
    uint32_t err = 0;
    if (!s->handlers->activate(s, &err)) {
      ADD_FAILURE() << "activate: " << err;
      return false;
    }
    if (!s->handlers->enter(s, 0, &err)) {
      ADD_FAILURE() << "enter: " << err;
      return false;
    }
    return true;
  }
  // Walks the pages in list order and returns the first match, so a name present on two pages
  // resolves to the earlier one. Null means that no page has it.
  static UiElement* element(UiScreen* s, const char* name) {
    for (UiPage* pg = s->pages_first; pg; pg = pg->next)
      if (UiElement* e = ui_page_find_element(&pg->table, name_hash(name))) return e;
    return nullptr;
  }
  // Keeps the low byte of each unit, which suits plain ASCII texts. A missing element and a label
  // without text both give an empty string.
  static std::string shown(UiScreen* s, const char* name) {
    std::string out;
    const UiLabel* l = reinterpret_cast<const UiLabel*>(element(s, name));
    if (!l || !l->text) return out;
    // Adding 1 to i, rather than subtracting from the length, keeps a buffer_length of 0 from
    // wrapping around. A length of 5 yields at most 4 characters, leaving room for the terminator.
    for (uint32_t i = 0; i + 1 < l->buffer_length && l->text[i]; ++i) out += (char)l->text[i];
    return out;
  }
  // Returns 0 for a missing element. The cast is unchecked, so the name must belong to a label.
  static uint32_t key(UiScreen* s, const char* name) {
    const UiLabel* l = reinterpret_cast<const UiLabel*>(element(s, name));
    return l ? l->text_id : 0;
  }
  static bool visible(UiScreen* s, const char* name) {
    // A missing element counts as not visible, so a misspelt name also gives false.
    UiElement* e = element(s, name);
    return e && (e->flags & UI_ELEMENT_VISIBLE) != 0;
  }
};

}  // namespace lodgerig
