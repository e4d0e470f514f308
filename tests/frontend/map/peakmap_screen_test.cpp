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
#include "frontend/map/peakmap_screen.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/mapgfx_rig.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using lui::Bytes;
using uiwidget::BTN_DOWN;
using uiwidget::BTN_NEXT;
using uiwidget::BTN_PREVIOUS;

uint32_t h(const std::string& s) { return name_hash(s.c_str()); }
Bytes label(const std::string& s) { return uiwidget::label(h(s)); }

const char* const kGroups[3] = {"Race", "Freestyle", "Freeride"};
const char* const kGoals[4] = {"RaceGoal", "FreestyleGoal", "FreerideGoal", "EarningsGoal"};

std::vector<Bytes> map_nodes() {
  std::vector<Bytes> nodes;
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
    for (uint32_t g = 0; g < 3; ++g) {
      std::vector<std::string> rows;
      const uint32_t n = g == 0 ? 4 : g == 1 ? 5 : 8;
      for (uint32_t k = 0; k < n; ++k) rows.push_back("Peak" + std::to_string(p) + kGroups[g] + "Loc" + std::to_string(k));
      menu("Peak" + std::to_string(p) + kGroups[g] + "Locations", rows);
    }
  }
  menu("ConfirmMenu", {"ConfirmMenu_Yes", "ConfirmMenu_No"});
  for (const char* n : {"HelpText", "title_title", "PEAKno", "maptab text", "SubTitle", "SE_Run", "SE_Event",
                        "SE_Data1Label", "SE_Data1", "SE_Data2Label", "SE_Data2", "SP_GameStat1", "SP_GameStat2",
                        "SP_GameStat3", "SP_GameStat4", "SP_GameStat5", "SP_GameStat1Label", "SP_GameStat2Label",
                        "SP_GameStat5Label", "SP_GameComplete", "Locks", "pghl", "ehl"})
    nodes.push_back(label(n));
  nodes.push_back(lui::node(17, h("MapPic"), 0x200, uirig::image_data(0x51)));
  return nodes;
}

std::vector<Bytes> template_nodes() {
  std::vector<Bytes> nodes;
  for (const char* n : {"peak1outline", "peak2outline", "peak3outline   ", "Indicators", "P1you are here",
                        "P2you are here", "P3you are here", "SelectPeak", "SelectPeakGoal", "SelectEvent", "SP_Info",
                        "SE_Info", "SP_GameInfo", "fePEAKno back", "maptab", "ConfirmPopup"})
    nodes.push_back(label(n));
  return nodes;
}

Bytes layout_page(const std::vector<Bytes>& nodes) {
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {lui::command(66)}),
                                                                 lui::sequence(h("TransitionOut"), 30, {})}));
}

// The event set-up as the game module's link keeps it, recorded.
EventSetup* g_setup = nullptr;
uint8_t setup_slot(const EventSetup* s) { return s->slot; }
EventSetup* setup_of(EventMode*) { return g_setup; }
void set_option(EventSetup* s, uint32_t v) { s->option = v; }
int select_type(EventSetup* s, int32_t type, SessionState*, ProfileState*, uint8_t, int32_t* available) {
  s->type = type;
  *available = 1;
  return 0;
}
int select_slot(EventSetup* s, int32_t slot, int32_t* match) {
  s->slot = (uint8_t)slot;
  *match = 1;
  return 0;
}
void to_profile(EventSetup*, ProfileState*) {}

std::vector<uint32_t>* g_made = nullptr;
FrontEndProcess* g_process = nullptr;
ScreenHandlerTable plain_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = [](UiScreen*, uint32_t* err) { return *err = 0, 1; };
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  t.enter = [](UiScreen*, uint32_t, uint32_t* err) { return *err = 0, 1; };
  t.hide_step = [](UiScreen*, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  return t;
}
const ScreenHandlerTable kPlain = plain_table();
int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t, uint32_t*) {
  g_made->push_back(kind);
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  s->identity = 1000 + kind;
  s->handlers = &kPlain;
  s->destroy = [](void*, UiScreen* screen) {
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    for (UiScreen*& held : g_process->screens)
      if (held == screen) held = nullptr;
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
UiScreen* record_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

struct Rig : ferig::FeRig {
  mgrig::MapRig pictures;  // after the page rig: its recording producer is the one in force
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  EventSetup setup = {};
  uint8_t sections[GAME_DATA_SECTIONS][4] = {};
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

  Rig() {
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
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i < 6 ? i : 0;
    for (PlayerRecord& r : session.players) r.port = -1;
    session.players[0].port = 0;
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = profile;
    data.session = &session;
    session.event_setup = &setup;
    data_context.options = &options;
    data.active_context = &data_context;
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
      r.course = i % 14;
      r.type_id = 100 + i;
      r.kind = i < PEAK_FREESTYLE_FIRST ? 0 : i < PEAK_FREERIDE_FIRST ? 1 : 12;
    }
    mode->peaks.rows[11].course = PEAK_COURSE_EMPTY;
    for (uint32_t c = 0; c < PEAK_COURSE_NAMES; ++c) snprintf(mode->peaks.course_names[c], 32, "Course %u", c);
    services.module = module;
    data.event_mode = mode;
    ctx.pads = pads;
    holder.ui_sound_events = &audio;
    fe_routing_init(&routing, nullptr);
    routing.pad_masks[0] = 0x01;
    routing.pad_masks[1] = 0x02;
    ui_manager_set_routing(&routing, &manager);
    port2.count = 12;
    pad2->serial.store(1);
    pads[1] = {&map.program, &port2, pad2.get()};
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    g_made = &made;
    g_process = p;
    old_screens = front_screen_ops_install(&screens);
    files = lui::file({{h("Map"), layout_page(map_nodes())}, {h("femap_template"), layout_page(template_nodes())}});
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, files.data(), files.size()));
  }
  ~Rig() {
    ui_close_all(&manager);
    for (int i = 0; i < 8; ++i) frame();
    std::vector<UiScreen*> all;
    for (UiScreen* s = manager.stack_first; s; s = s->next) all.push_back(s);
    manager.stack_first = manager.stack_last = manager.busy = nullptr;
    for (UiScreen* s : p->screens)
      if (s && std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    for (UiScreen* s : all) {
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
  uint32_t frame() {
    uint32_t err = 0;
    ui_manager_frame(&manager, &input, &err);
    mapgfx_load_step(pictures.gfx);
    for (UiScreen* s = manager.stack_first; s; s = s->next)
      if (ui_screen_phase(s) == SCREEN_PHASE_HIDING) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
    return err;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  UiScreen* open(uint8_t player = 0) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[FE_SCREEN_PEAKMAP];
    EXPECT_EQ(1, peakmap_create(slot, p, pictures.gfx, player, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&manager, *slot));
    frames(4);
    return *slot;
  }
  void press(uint32_t button) {
    port.entries[button].value = 1;
    frame();
    port.entries[button].value = 0;
    frame();
  }
  UiElement* element(UiScreen* s, const char* name) {
    for (UiPage* pg = s->pages_first; pg; pg = pg->next)
      if (UiElement* e = ui_page_find_element(&pg->table, name_hash(name))) return e;
    return nullptr;
  }
  UiMenu* menu(UiScreen* s, const char* name) { return reinterpret_cast<UiMenu*>(element(s, name)); }
};

TEST(PeakMapScreen, OpensInThePeakListUnlessTheViewIsKept) {
  Rig rig;
  rig.mode->map_view = 2;
  rig.mode->map_mode = 1;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(ui_screen_phase(s), SCREEN_PHASE_RUNNING);
  EXPECT_EQ(rig.mode->map_view, 0);
  EXPECT_EQ(rig.mode->map_mode, 0);
  EXPECT_NE(rig.element(s, "SP_PeakList")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.element(s, "Peak1RaceLocations")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(s->pad_mask, 0x01);
  // The freeride and earnings goal kinds are hidden and take no input in the front end.
  EXPECT_NE(rig.element(s, "Peak1FreerideGoal")->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(rig.element(s, "Peak2EarningsGoal")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.menu(s, "SP_PeakList")->cursor, 2);  // the set-up's cursor
}

TEST(PeakMapScreen, AKeptViewReopensWhereItWasLeft) {
  Rig rig;
  rig.mode->keep_view = 1;
  rig.mode->map_view = 1;
  rig.mode->map_peak = 0;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 1);
  EXPECT_NE(rig.element(s, "SPG_Peak1Goals")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.element(s, "SP_PeakList")->flags & UI_ELEMENT_VISIBLE, 0u);
}

TEST(PeakMapScreen, BothPlayersOutsideAMultiplayerSessionCheckNoPads) {
  Rig rig;
  rig.session.players[0].port = 3;  // no pad record of that port is ever read
  rig.pads[3] = {};
  UiScreen* s = rig.open(255);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(s->pad_mask, 0x03);
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

TEST(PeakMapScreen, AnUnpluggedPadIsTheMissingController) {
  Rig rig;
  rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  rig.pad->serial.store(0);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], 0);
  rig.pad->serial.store(1);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

TEST(PeakMapScreen, PreviousInThePeakListNavigatesAway) {
  Rig rig;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  ASSERT_NE(m, nullptr);
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "Peak1"), 6, &err)) << err;
  EXPECT_EQ(m->view.choice_made, 1);
  EXPECT_EQ(rig.element(s, "MapPic")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(m->item_step, 5u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_RIDERSETUP);  // back through the navigation
  // The map leaves for the next screen, which the manager opens in its place.
  rig.frames(6);
  EXPECT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.p->screens[FE_SCREEN_PEAKMAP], nullptr);
}

TEST(PeakMapScreen, ALockedPeakRefusesAndAnOpenOneShowsItsGoals) {
  Rig rig;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  UiMenu* list = rig.menu(s, "SP_PeakList");
  // Peak 3 (the cursor) is locked in a fresh profile.
  ASSERT_EQ(list->cursor, 2);
  m->view.flags.peak_open[2] = 0;
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 0);
  rig.press(uiwidget::BTN_UP);
  rig.press(uiwidget::BTN_UP);
  ASSERT_EQ(list->cursor, 0);
  m->view.flags.peak_open[0] = 1;
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 1);
  EXPECT_EQ(rig.mode->map_peak, 0);
  EXPECT_EQ(m->gfx_view.shown, 2);  // peak 1's picture asked for
  EXPECT_TRUE(rig.made.empty());
}

TEST(PeakMapScreen, ChoosingAnOpenEventSetsItUpAndMakesTheNextScreen) {
  Rig rig;
  rig.mode->keep_view = 1;
  rig.mode->map_view = 2;
  rig.mode->map_peak = 1;
  rig.mode->map_group = 1;  // peak 2's freestyle events
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  UiMenu* events = rig.menu(s, "Peak2FreestyleLocations");
  ASSERT_NE(events->base.flags & UI_ELEMENT_VISIBLE, 0u);
  rig.press(BTN_DOWN);
  ASSERT_EQ(events->cursor, 1);
  // A closed event refuses and changes nothing.
  m->view.flags.event_open[1][1][1] = 0;
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->event_chosen, 0);
  EXPECT_TRUE(rig.made.empty());
  m->view.flags.event_open[1][1][1] = 1;
  rig.press(BTN_NEXT);
  EXPECT_EQ(rig.mode->event_chosen, 1);
  const PeakEventRow* row = peakmap_row(&rig.mode->peaks, 1, 1, 1);
  EXPECT_EQ(row, &rig.mode->peaks.rows[PEAK_FREESTYLE_FIRST + 5 + 1]);
  EXPECT_EQ(rig.setup.option, row->course);
  EXPECT_EQ(rig.setup.type, (int32_t)row->type_id);
  EXPECT_EQ(rig.setup.slot, row->kind);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_MYRULES);
}

TEST(PeakMapScreen, TheFactoryRefusesWithoutItsLinks) {
  Rig rig;
  UiScreen* slot = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, peakmap_create(&slot, rig.p, nullptr, 0, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(0, peakmap_create(&slot, rig.p, rig.pictures.gfx, 4, &err));
  EXPECT_EQ(err, 22u);
  ASSERT_EQ(1, peakmap_create(&slot, rig.p, rig.pictures.gfx, 255, &err));
  EXPECT_EQ(slot->player, 255);
  slot->linked = 1;
  EXPECT_EQ(0, peakmap_destroy(&slot, &err));
  EXPECT_EQ(err, 16u);
  slot->linked = 0;
  EXPECT_EQ(1, peakmap_destroy(&slot, &err));
  EXPECT_EQ(slot, nullptr);
  // The in-game peak select's map modes have no front-end peak list: the set-up refuses.
  rig.mode->map_mode = 2;
  rig.open();
  EXPECT_EQ(rig.manager.error, 129u);
}

TEST(PeakMapScreen, WithoutRegisteredMapGraphicsTheActivationIs19) {
  Rig rig;
  rig.module->map = nullptr;
  rig.open();
  EXPECT_EQ(rig.manager.error, 19u);
}

}  // namespace
