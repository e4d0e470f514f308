// The front-end peak map over the real UI manager: a front-end process with two pads, a
// game data service answering from records the test holds (profile, session, event set-up
// through a recording game module link), the game module with its event mode and map
// pictures, the front-end audio and the input routing; the layouts of the map, its
// template, the rules and the stakes screens. Other screens the switchboard makes are
// plain screens that open and run, unless the front end's own table is asked for.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/game/ui_audio.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_routing.h"
#include "frontend/map/event_rules.h"
#include "frontend/map/peakmap_screen.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/mapgfx_rig.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace pmrig {

using lui::Bytes;

inline uint32_t h(const std::string& s) { return name_hash(s.c_str()); }
inline Bytes label(const std::string& s) { return uiwidget::label(h(s)); }

// Eleven names, so RULE_ROWS must not be below 11. Each one also yields a text label with "t"
// appended and a choice with "b" appended.
inline const char* const kRows[RULE_ROWS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"};
inline const char* const kGroups[3] = {"Race", "Freestyle", "Freeride"};
// The first three goals line up with kGroups; the earnings goal has no list of locations.
inline const char* const kGoals[4] = {"RaceGoal", "FreestyleGoal", "FreerideGoal", "EarningsGoal"};

inline std::vector<Bytes> map_nodes() {
  std::vector<Bytes> nodes;
  // Adds a label for each row ahead of the menu itself, because the menu refers to its rows by
  // name hash only. A row without its own node would leave the menu pointing at nothing on the
  // page.
  auto menu = [&](const std::string& name, const std::vector<std::string>& rows) {
    std::vector<uint32_t> ids;
    for (const std::string& r : rows) {
      nodes.push_back(label(r));
      ids.push_back(h(r));
    }
    nodes.push_back(uiwidget::menu(h(name), 0x240, ids));
  };
  menu("SP_PeakList", {"Peak1", "Peak2", "Peak3", "Mountain"});
  for (uint32_t p = 1; p <= 3; ++p) {
    std::vector<std::string> goals;
    for (const char* g : kGoals) goals.push_back("Peak" + std::to_string(p) + g);
    menu("SPG_Peak" + std::to_string(p) + "Goals", goals);
    // For p = 2 and g = 1 this builds the menu "Peak2FreestyleLocations" with the rows
    // "Peak2FreestyleLoc0" to "Peak2FreestyleLoc4".
    for (uint32_t g = 0; g < 3; ++g) {
      std::vector<std::string> rows;
      // Race has 4 rows, freestyle 5 and freeride 8, which makes 17 locations for a peak and 51
      // for the three.
      const uint32_t n = g == 0 ? 4 : g == 1 ? 5 : 8;
      for (uint32_t k = 0; k < n; ++k)
        rows.push_back("Peak" + std::to_string(p) + kGroups[g] + "Loc" + std::to_string(k));
      menu("Peak" + std::to_string(p) + kGroups[g] + "Locations", rows);
    }
  }
  menu("ConfirmMenu", {"ConfirmMenu_Yes", "ConfirmMenu_No"});
  for (const char* n : {"HelpText", "title_title", "PEAKno", "maptab text", "SubTitle", "SE_Run", "SE_Event",
                        "SE_Data1Label", "SE_Data1", "SE_Data2Label", "SE_Data2", "SP_GameStat1", "SP_GameStat2",
                        "SP_GameStat3", "SP_GameStat4", "SP_GameStat5", "SP_GameStat1Label", "SP_GameStat2Label",
                        "SP_GameStat5Label", "SP_GameComplete", "Locks", "pghl", "ehl", "SPG_EventGoalTitle",
                        "SPG_EventGoalComp", "SPG_Event0", "SPG_Event1", "SPG_Event2", "SPG_Event3", "SPG_Event4",
                        "SP_InfoLabelTitle", "SP_RaceGoal", "SP_FreestyleGoal", "SP_FreerideGoal", "SP_EarningsGoal",
                        "SPG_EarningsTitle", "SPG_EarningsGoal", "SPG_Earnings", "SPG_EarningsComp",
                        "SPG_FreerideTitle", "SPG_ChallengesLabel", "SPG_ChallengesCurrent", "SPG_CollectablesLabel",
                        "SPG_CollectablesCurrent", "SPG_FreerideComp", "P2_TransportNow"})
    nodes.push_back(label(n));
  // The only picture node of the page; the rest are labels and menus.
  nodes.push_back(lui::node(17, h("MapPic"), 0x200, uirig::image_data(0x51)));
  return nodes;
}

// The decorations the map takes from its template, all as plain labels. Spelling matters to the
// last character, as the names are only ever matched by hash: the trailing spaces of "peak3outline
// " are handed to the hash as well.
inline std::vector<Bytes> template_nodes() {
  std::vector<Bytes> nodes;
  for (const char* n : {"peak1outline", "peak2outline", "peak3outline   ", "Indicators", "P1you are here",
                        "P2you are here", "P3you are here", "SelectPeak", "SelectPeakGoal", "SelectEvent", "SP_Info",
                        "SE_Info", "SP_GameInfo", "fePEAKno back", "maptab", "ConfirmPopup", "pdaPEAKno back",
                        "pdamaptab back", "pdabtext1", "pdaps2x", "pdaxba", "pdangca", "Popup1", "Popup2",
                        "ConfirmMenu_No_x", "SPG_InfoBack", "SPG_RaceFSEvents", "SPG_FreerideGoals",
                        "SPG_EarningsGoals", "SP_Racecheck", "SP_Freestylecheck", "SP_Freeridecheck",
                        "SP_Earningscheck", "SPG_Earningscheck", "SPG_Challengescheck", "SPG_Collectablescheck"})
    nodes.push_back(label(n));
  // The numbered boxes, checks and lines of the event lists, goal panels and peak list.
  for (uint32_t i = 0; i < 8; ++i)
    for (const char* f : {"SE_box%u", "SE_check%u", "SPG_Event%ucheck", "SPG_Event%ubox", "SPG_Event%uback",
                          "SPG_Event%uCheckbox", "peakgoal check%u", "peaklist check%u", "lock%u",
                          "peaklist emptybox%u"}) {
      // The second letter of the format tells the families apart. Past index 4 only the "SE_"
      // names go on, so these run from 0 to 7, while the "SPG_Event" and "lock" names stop at 4.
      if (i > 4 && f[1] != 'E') continue;
      // The "peakgoal" and "peaklist" names stop at 3, giving four of each.
      if (i > 3 && f[1] == 'e') continue;
      char name[32];
      snprintf(name, sizeof name, f, i);
      nodes.push_back(label(name));
    }
  return nodes;
}

// Each rule row is three nodes: row "0" is a two-part element that joins the label "0t" and the
// choice "0b" by their hashes. The menu lists the two-part elements alone, not their halves.
inline std::vector<Bytes> rules_nodes() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* r : kRows) {
    const std::string t = std::string(r) + "t", b = std::string(r) + "b";
    nodes.push_back(uiwidget::label(h(t)));
    nodes.push_back(uiwidget::choice(h(b)));
    nodes.push_back(uiwidget::two_part(21, h(r), 0x200, h(t), h(b)));
    rows.push_back(h(r));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  for (const char* n : {"rule help", "arrw_left", "arrw_right"}) nodes.push_back(uiwidget::label(h(n)));
  return nodes;
}

// Two panels of eight choices in their menus, the item name labels, the name labels and
// the spare decorations of every position.
inline std::vector<Bytes> brag_nodes() {
  std::vector<Bytes> nodes;
  for (uint32_t n = 1; n <= 2; ++n) {
    std::vector<uint32_t> rows;
    for (uint32_t pos = 1; pos <= 8; ++pos) {
      // Panel number first, then position: panel 2 at position 3 is "23". The menu of that panel
      // is "2Menu".
      const std::string c = std::to_string(n) + std::to_string(pos);
      nodes.push_back(uiwidget::choice(h(c)));
      rows.push_back(h(c));
    }
    nodes.push_back(uiwidget::menu(h(std::to_string(n) + "Menu"), 0x240, rows));
    for (const char* f : {"Player%u title", "Player%u name", "player%u info"}) {
      char name[32];
      snprintf(name, sizeof name, f, n);
      nodes.push_back(uiwidget::label(name_hash(name)));
    }
  }
  // These names are shared by both panels: position 3 gives "3", "box3", "w13" and "w23", where
  // the digit after the w is part of the format.
  for (uint32_t pos = 1; pos <= 8; ++pos)
    for (const char* f : {"%u", "box%u", "w1%u", "w2%u"}) {
      char name[32];
      snprintf(name, sizeof name, f, pos);
      nodes.push_back(uiwidget::label(name_hash(name)));
    }
  // The arrow names count from 0, unlike the positions above, so they run from "0arrw_left" to
  // "7arrw_right".
  for (uint32_t pos = 0; pos < 8; ++pos)
    for (const char* f : {"%uarrw_left", "%uarrw_right"}) {
      char name[32];
      snprintf(name, sizeof name, f, pos);
      nodes.push_back(uiwidget::label(name_hash(name)));
    }
  nodes.push_back(uiwidget::label(h("ongroup")));
  return nodes;
}

// Builds one page with an opening sequence at frame 0, "TransitionOut" at frame 30 and one empty
// sequence for each action name, placed 10 frames apart. Two actions land at frames 40 and 50. An
// action that a screen plays by name has to be listed here to be found.
inline Bytes layout_page(const std::vector<Bytes>& nodes, const std::vector<const char*>& actions = {}) {
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {lui::command(66)}), lui::sequence(h("TransitionOut"), 30, {})};
  uint16_t frame = 30;
  for (const char* a : actions) sequences.push_back(lui::sequence(h(a), frame += 10, {}));
  return lui::block(lui::node_list(nodes), lui::sequence_table(sequences));
}

// The event set-up as the game module's link keeps it, recorded.
inline EventSetup* g_setup = nullptr;
// The link functions carry no pointer to the rig, so they work on the EventSetup they are given,
// and setup_of finds it through g_setup whatever mode is passed. The globals hold one rig's
// pointers, so two rigs must not be in use together.
inline uint8_t setup_slot(const EventSetup* s) { return s->slot; }
inline EventSetup* setup_of(EventMode*) { return g_setup; }
inline void set_option(EventSetup* s, uint32_t v) { s->option = v; }
// Accepts any type as available and answers 0; the session and the profile are neither read nor
// changed.
inline int select_type(EventSetup* s, int32_t type, SessionState*, ProfileState*, uint8_t, int32_t* available) {
  s->type = type;
  *available = 1;
  return 0;
}
inline int select_slot(EventSetup* s, int32_t slot, int32_t* match) {
  // Narrowed to a byte: slot -1 would be kept as 255.
  s->slot = (uint8_t)slot;
  *match = 1;
  return 0;
}
// Leaves the profile alone, so a test sees the chosen event in the recorded set-up only.
inline void to_profile(EventSetup*, ProfileState*) {}

// Points at the made list of the live rig, which receives the kind of each recorded screen in
// order of creation. It is null once the rig is gone, so record_create must not run after that.
inline std::vector<uint32_t>* g_made = nullptr;
inline FrontEndProcess* g_process = nullptr;
// Starts from the default handlers and replaces the four opening and closing steps with ones that
// succeed with err at 0. Both show_step and hide_step report done on their first call, so a plain
// screen never waits for an animation.
inline ScreenHandlerTable plain_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = [](UiScreen*, uint32_t* err) { return *err = 0, 1; };
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  t.enter = [](UiScreen*, uint32_t, uint32_t* err) { return *err = 0, 1; };
  t.hide_step = [](UiScreen*, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  return t;
}
// Screens keep a pointer to this table, so it has to outlive them; hence a constant at namespace
// scope and not a local.
inline const ScreenHandlerTable kPlain = plain_table();
// Stands in for the switchboard: notes the kind asked for and puts a plain screen in the slot. The
// screen comes from calloc and is released by its own destroy function, so nothing else may free
// it.
inline int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t,
                         uint32_t*) {
  g_made->push_back(kind);
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  // Keeps the kind readable from the screen itself: kind 5 becomes identity 1005.
  s->identity = 1000 + kind;
  s->handlers = &kPlain;
  s->destroy = [](void*, UiScreen* screen) {
    // A screen still linked refuses to go and answers 0; the caller has to unlink it first.
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    // Clears each process slot that holds this screen before the memory is freed, so no slot is
    // left dangling.
    for (UiScreen*& held : g_process->screens)
      if (held == screen) held = nullptr;
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
// Hands back whatever the slot holds without comparing its kind, so it is null for an empty slot.
inline UiScreen* record_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

// Owns the whole set-up around the map screen. The constructor installs its own module link and
// screen table and keeps the previous ones; the destructor first destroys the screens, then puts
// those tables back, then frees the module, mode and profile. Many structures hold addresses of
// members, so a rig must stay where it was built.
struct Rig : ferig::FeRig {
  mgrig::MapRig pictures;  // after the page rig: its recording producer is the one in force
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  EventSetup setup = {};
  uint8_t sections[GAME_DATA_SECTIONS][4] = {};
  // A copy of the link in force, so the functions the constructor does not replace keep their
  // current behaviour.
  GameModuleLink link = *game_module_link();
  const GameModuleLink* old_link = nullptr;
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  std::vector<uint32_t> made;
  GameModule* module = nullptr;
  EventMode* mode = nullptr;
  NativeActor* actor = nullptr;
  HostContext host = {};
  UiSoundEvents audio = {};
  FeInputRouting routing = {};
  Bytes files;
  InputPortFrame port2{};
  std::unique_ptr<PadState> pad2 = std::make_unique<PadState>();

  // With a fill (the front end's own) its table makes every screen.
  explicit Rig(void (*fill)(FrontScreenOps*) = nullptr) {
    EXPECT_TRUE(pictures.started && pictures.create() == 0);
    link.event_setup_slot = setup_slot;
    link.event_setup = setup_of;
    link.event_setup_set_option = set_option;
    link.event_setup_select_type = select_type;
    link.event_setup_select_slot = select_slot;
    link.event_setup_to_profile = to_profile;
    g_setup = &setup;
    old_link = game_module_link_install(&link);
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    // Positions 0 to 5 map to themselves and any later ones to 0.
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i < 6 ? i : 0;
    // Every record starts without a port, then player 0 alone gets port 0. A test for two players
    // has to set the second port itself.
    for (PlayerRecord& r : session.players) r.port = -1;
    session.players[0].port = 0;
    // The building thread becomes the owner of the data, so a test should use the rig from the
    // thread that made it.
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = profile;
    data.session = &session;
    session.event_setup = &setup;
    data_context.options = &options;
    data.active_context = &data_context;
    // Each section is a non-null block of four bytes whose first byte is 1.
    for (uint32_t i = 0; i < GAME_DATA_SECTIONS; ++i) {
      sections[i][0] = 1;
      data.sections[i] = sections[i];
    }
    services.game_data = &data;
    services.texts = &texts;
    int e = 0;
    EXPECT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    mode = static_cast<EventMode*>(calloc(1, sizeof(EventMode)));
    module->host = &host;
    module->event_mode = mode;
    module->map = pictures.gfx;
    // Named events on ordinary courses; the race rows of peak 3 past its three are empty.
    for (uint32_t i = 0; i < PEAK_EVENT_ROWS; ++i) {
      PeakEventRow& r = mode->peaks.rows[i];
      snprintf(r.name, sizeof r.name, "Event %u", i);
      // Courses repeat after 14 rows: row 15 gets course 1 and type_id 115.
      r.course = i % 14;
      r.type_id = 100 + i;
      r.kind = i < PEAK_FREESTYLE_FIRST ? 0 : i < PEAK_FREERIDE_FIRST ? 1 : 12;
    }
    // Counting four race rows to a peak, row 11 is 2 * 4 + 3, the last one of peak 3. This must
    // follow the loop, which gave it course 11.
    mode->peaks.rows[11].course = PEAK_COURSE_EMPTY;
    for (uint32_t c = 0; c < PEAK_COURSE_NAMES; ++c) snprintf(mode->peaks.course_names[c], 32, "Course %u", c);
    services.module = module;
    data.event_mode = mode;
    ctx.pads = pads;
    holder.ui_sound_events = &audio;
    fe_routing_init(&routing, nullptr);
    // One bit for each pad: routing index 0 listens to pad 0 and index 1 to pad 1.
    routing.pad_masks[0] = 0x01;
    routing.pad_masks[1] = 0x02;
    ui_manager_set_routing(&routing, &manager);
    port2.count = 12;
    pad2->serial.store(1);
    // The second pad shares the first one's mapping program but has its own port and state, so its
    // buttons are set through port2.
    pads[1] = {&map.program, &port2, pad2.get()};
    if (fill) {
      fill(&screens);
    } else {
      screens.screen_create = record_create;
      screens.screen_cast = record_cast;
    }
    // Set before any screen is opened, because record_create and the destroy function it installs
    // go through these two globals.
    g_made = &made;
    g_process = p;
    old_screens = front_screen_ops_install(&screens);
    files = lui::file({{h("Map"), layout_page(map_nodes())},
                       {h("femap_template"), layout_page(template_nodes())},
                       {h("11my_rules"), layout_page(rules_nodes(), {"greyedout", "normal"})},
                       {h("65bragrights"), layout_page(brag_nodes(), {"wait 1", "wait 2", "11", "21"})}});
    // The layouts held so far are detached before the four pages of this rig are attached. files
    // is a member, so the bytes last as long as the rig.
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, files.data(), files.size()));
  }
  ~Rig() {
    ui_close_all(&manager);
    // Gives the screens that were asked to close a few frames to finish; the code below deals with
    // those that remain.
    for (int i = 0; i < 8; ++i) frame();
    // Gathered in a list of their own, since destroying a screen clears its links and its process
    // slot, which would cut short a walk over either.
    std::vector<UiScreen*> all;
    for (UiScreen* s = manager.stack_first; s; s = s->next) all.push_back(s);
    manager.stack_first = manager.stack_last = manager.busy = nullptr;
    // Picks up screens that sit in a process slot but not on the stack. One found in both is taken
    // once, or it would be destroyed twice.
    for (UiScreen* s : p->screens)
      if (s && std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    for (UiScreen* s : all) {
      // Without this, destroy would answer 0 for a linked screen and the check below would fail.
      s->linked = 0;
      s->in_stack = 0;
      s->next = s->previous = nullptr;
      EXPECT_EQ(1, s->destroy(s->destroy_data, s));
    }
    front_screen_ops_install(old_screens);
    game_module_link_install(old_link);
    g_made = nullptr;
    free(profile);
    free(mode);
    free(module);
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
  // Runs one step of the manager and one of the map picture loading, and returns the manager's
  // error word. Tests advance time only through here, so pictures load at the pace of the frames.
  uint32_t frame() {
    uint32_t err = 0;
    ui_manager_frame(&manager, &input, &err);
    mapgfx_load_step(pictures.gfx);
    // Moves hiding screens on to closing straight after the frame, so that the next frame finds
    // them ready to close and no transition has to be played out.
    for (UiScreen* s = manager.stack_first; s; s = s->next)
      if (ui_screen_phase(s) == SCREEN_PHASE_HIDING) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
    return err;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Creates the map in its process slot, queues it and runs four frames before handing it over.
  // The slot is read again at the end, so the result is what it holds after those frames.
  UiScreen* open(uint8_t player = 0) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[FE_SCREEN_PEAKMAP];
    EXPECT_EQ(1, peakmap_create(slot, p, pictures.gfx, player, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&manager, *slot));
    frames(4);
    return *slot;
  }
  // Takes two frames, one with the button down and one with it up, so that a second press of the
  // same button counts as a new one. It drives the first pad's port.
  void press(uint32_t button) {
    port.entries[button].value = 1;
    frame();
    port.entries[button].value = 0;
    frame();
  }
  // Searches the pages in order and returns the first element with that name hash, or null when no
  // page has it.
  UiElement* element(UiScreen* s, const char* name) {
    for (UiPage* pg = s->pages_first; pg; pg = pg->next)
      if (UiElement* e = ui_page_find_element(&pg->table, name_hash(name))) return e;
    return nullptr;
  }
  // The cast is unchecked: the name must belong to a menu, and a missing one comes back as null.
  UiMenu* menu(UiScreen* s, const char* name) { return reinterpret_cast<UiMenu*>(element(s, name)); }
};


}  // namespace pmrig
