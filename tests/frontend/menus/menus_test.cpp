#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/core/music_player.h"
#include "audio/game/ui_audio.h"
#include "audio/game/sound_system.h"
#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/host_input_mailbox.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/ui_list.h"
#include "frontend/menus/fe_menus.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/loct_builder.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using lui::Bytes;
using uiwidget::BTN_DOWN;
using uiwidget::BTN_MISC;
using uiwidget::BTN_NEXT;
using uiwidget::BTN_PREVIOUS;
using uiwidget::BTN_UP;

uint32_t h(const char* s) { return name_hash(s); }

const char* const kModes[5] = {"1conquer", "2quick play", "3multi play", "4bonus material", "5online"};

Bytes page_of(const std::vector<Bytes>& nodes) {
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {lui::command(66)})}));
}

Bytes main_menu_page() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* m : kModes) {
    nodes.push_back(uiwidget::label(h(m)));
    rows.push_back(h(m));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  nodes.push_back(uiwidget::label(MAIN_MENU_HINT_TEMPLATE));
  nodes.push_back(uiwidget::label(h("hl")));
  return page_of(nodes);
}

Bytes bonus_page() {
  std::vector<Bytes> nodes;
  for (const char* m : {"1", "2", "3"}) nodes.push_back(uiwidget::label(h(m)));
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, {h("1"), h("2"), h("3")}));
  return page_of(nodes);
}

Bytes list_node(uint32_t id) {
  Bytes d = {0, 0, 0, 0};
  lui::put32(d, 0);
  for (uint8_t c : {255, 255, 255, 255}) d.push_back(c);
  return lui::node(32, id, 0x200, d);
}

Bytes credits_page() {
  // The pictures are labels here: the screen only places and shows them.
  return page_of({list_node(h("TextScroll")), uiwidget::label(h("Bitmap0000"), 0x240),
                  uiwidget::label(h("Bitmap0001"), 0x240)});
}

// The list class the front end's widget table gives the layouts.
const UiWidgetNeighbourOps kLists = [] {
  UiWidgetNeighbourOps ops = *ui_widget_neighbours_unbuilt();
  ops.list_init = [](void*, UiPage* page, const float base[3], UiElement** element, uint32_t* err) {
    UiList* l = static_cast<UiList*>(calloc(1, sizeof *l));
    if (!l) return *err = 12, 0;
    ui_list_init(l, page, base);
    *element = &l->base;
    return 1;
  };
  ops.list_configure = [](void*, UiElement* list, const uint8_t* node, uint64_t length, uint32_t* err) {
    return ui_list_configure(reinterpret_cast<UiList*>(list), node, length, err);
  };
  return ops;
}();

ScreenHandlerTable plain_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = [](UiScreen*, uint32_t* err) { return *err = 0, 1; };
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  t.enter = [](UiScreen*, uint32_t, uint32_t* err) { return *err = 0, 1; };
  t.hide_step = [](UiScreen*, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  return t;
}
const ScreenHandlerTable kPlain = plain_table();

std::vector<uint32_t>* g_made = nullptr;
FrontEndProcess* g_process = nullptr;
int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t,
                  uint32_t* err) {
  if (fe_menus_kind(kind) && kind != FE_SCREEN_MOVIE) return fe_menus_screen_create(kind, slot, p, err);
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
UiScreen* record_cast(void*, uint32_t kind, UiScreen* const* slot) {
  if (fe_menus_kind(kind)) return fe_menus_screen_cast(kind, slot);
  return *slot;
}

// ---- the movie players' double ------------------------------------------------------------------

struct MovieLog {
  std::vector<std::string> calls;
  int32_t finished = 0;
  int open_code = 0;
  int draw_code = 0;
  std::string path;
};
MovieLog* g_movie = nullptr;
MoviePlayer* const kPlayer = reinterpret_cast<MoviePlayer*>(0x1000);

const MovieScreenOps kMovieDouble = {
    [](MoviePlayer** slot, TickThread*, FileService*, DrawContext*) {
      g_movie->calls.push_back("create");
      *slot = kPlayer;
      return 0;
    },
    [](MoviePlayer*, TickThread*, ChannelGroup*, FileService*, DrawContext*, const char* path, uint32_t flags) {
      g_movie->calls.push_back("open " + std::to_string(flags));
      g_movie->path = path;
      return g_movie->open_code;
    },
    [](MoviePlayer*, int32_t* finished) {
      g_movie->calls.push_back("update");
      *finished = g_movie->finished;
      return 0;
    },
    [](MoviePlayer*, DrawCommandList*, MatrixStack*) {
      g_movie->calls.push_back("draw");
      return g_movie->draw_code;
    },
    [](MoviePlayer** slot, int32_t* code) {
      g_movie->calls.push_back("close");
      *slot = nullptr;
      *code = 0;
      return 1;
    },
    [](MusicPlayer*, int paused) {
      g_movie->calls.push_back(paused ? "pause" : "resume");
      return 0;
    },
};

struct Rig : ferig::FeRig {
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  EventSetup setup = {};
  uint8_t section0[4] = {1};
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  std::vector<uint32_t> made;
  GameModule* module = nullptr;
  InputPortFrame port2{};
  std::unique_ptr<PadState> pad2 = std::make_unique<PadState>();
  UiSoundEvents audio = {};
  SoundSystem* system = nullptr;
  MusicPlayer music = {};
  SoundMusic sound_music = {};
  EngineBridgeHost bridge_host = {};
  EngineBridge* bridge = nullptr;
  HostInputMailbox* mailbox = nullptr;
  MovieLog movie;
  const MovieScreenOps* old_movie = nullptr;
  Bytes files;
  GameModuleLink link = *game_module_link();
  const GameModuleLink* old_link = nullptr;
  NativeActor* actor = nullptr;
  HostContext host = {};
  const UiWidgetNeighbourOps* old_widgets = nullptr;

  Rig() {
    link.event_setup_select_mode = [](EventSetup* setup, int32_t mode) { return setup->mode = (uint8_t)mode, 0; };
    link.event_setup_to_profile = [](EventSetup*, ProfileState*) {};
    link.event_setup = [](EventMode* m) { return reinterpret_cast<EventSetup*>(m); };
    data.event_mode = reinterpret_cast<EventMode*>(&setup);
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
    data.sections[0] = section0;
    services.game_data = &data;
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    services.module = module;
    int ae = 0;
    EXPECT_TRUE(native_actor_create(&actor, &ae));
    host_context_init(&host, actor);
    module->host = &host;
    ctx.pads = pads;
    port2.count = 12;
    pad2->serial.store(1);
    // The second pad's record is there, its controller is not until a test connects it.
    pads[1] = {&map.program, &port2, nullptr};
    system = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));
    audio.system = system;
    audio.music = &sound_music;
    audio.requested_theme = 1;
    holder.ui_sound_events = &audio;
    holder.music = &music;
    holder.ticks = reinterpret_cast<TickThread*>(0x2000);
    music.sequence = reinterpret_cast<void*>(0x3000);
    services.draw_context = text.d();
    services.file_service = reinterpret_cast<FileService*>(0x4000);
    bridge = static_cast<EngineBridge*>(calloc(1, sizeof(EngineBridge)));
    EXPECT_EQ(0, host_input_mailbox_create(&mailbox));
    HostInputGeometry g = {1, 640, 480, 640, 480, 640, 480, 1, 0};
    EXPECT_EQ(0, host_input_mailbox_set_geometry(mailbox, &g));
    bridge->mailbox = mailbox;
    bridge_host.bridge = bridge;
    services.input = &bridge_host;
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    g_made = &made;
    g_process = p;
    g_movie = &movie;
    old_movie = movie_screen_ops_install(&kMovieDouble);
    old_screens = front_screen_ops_install(&screens);
    files = lui::file({{h("07main_men"), main_menu_page()},
                       {h("146Bonusmat"), bonus_page()},
                       {h("26credits"), credits_page()}});
    old_widgets = ui_widget_neighbours_install(&kLists);
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, files.data(), files.size()));
  }
  ~Rig() {
    // A settings page over a stand-in controller is taken down by hand.
    if (MainMenu* mm = main_menu_of(p->screens[FE_SCREEN_MAINMENU]); mm && mm->settings_page) {
      UiScreen* page = &mm->settings_page->base;
      ui_screen_unlink(page);
      ui_screen_detach(page);
      free(mm->settings_page);
      mm->settings_page = nullptr;
    }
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
      s->destroy(s->destroy_data, s);
    }
    ui_retire_flush(&manager);
    front_screen_ops_install(old_screens);
    movie_screen_ops_install(old_movie);
    ui_widget_neighbours_install(old_widgets);
    g_made = nullptr;
    g_movie = nullptr;
    bridge->mailbox = nullptr;
    host_input_mailbox_destroy(&mailbox);
    free(bridge);
    free(system);
    free(profile);
    free(module);
    game_module_link_install(old_link);
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
  uint32_t frame() {
    uint32_t err = 0;
    ui_manager_frame(&manager, &input, &err);
    for (UiScreen* s = manager.stack_first; s; s = s->next)
      if (ui_screen_phase(s) == SCREEN_PHASE_HIDING) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
    return err;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  UiScreen* open(uint32_t kind) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[kind];
    const FrontScreenOps* ops = front_screen_ops();
    EXPECT_EQ(1, ops->screen_create(ops->context, kind, slot, p, nullptr, 0, &err)) << err;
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
    return s->pages_first ? ui_page_find_element(&s->pages_first->table, h(name)) : nullptr;
  }
  UiMenu* menu(UiScreen* s) { return reinterpret_cast<UiMenu*>(element(s, "Menu")); }
  // The main menu running with the settings entry: rows at y 100, 130, ... as laid out.
  MainMenu* main_menu() {
    ctx.video = reinterpret_cast<VideoSettings*>(0x5000);
    UiScreen* s = open(FE_SCREEN_MAINMENU);
    EXPECT_EQ(manager.error, 0u);
    float y = 100.0f;
    for (const char* m : kModes) {
      if (UiElement* e = element(s, m)) {
        e->position[0] = 200.0f;
        e->position[1] = y;
      }
      y += 30.0f;
    }
    return main_menu_of(s);
  }
  void push(uint32_t kind, int32_t x = 0, int32_t y = 0, int32_t px = 0, int32_t py = 0) {
    HostInputEvent ev = {};
    ev.kind = kind;
    ev.x = x;
    ev.y = y;
    ev.press_x = px;
    ev.press_y = py;
    ASSERT_EQ(0, host_input_mailbox_push(mailbox, &ev));
  }
  // One input update of the screen alone (the mailbox is read there).
  int update(UiScreen* s) { return s->handlers->input_update(&input, s); }
};

int32_t row_index(UiMenu* m, const UiElement* e) {
  int32_t i = 0;
  for (UiElement* c = m->base.first_child; c; c = c->next, ++i)
    if (c == e) return i;
  return -1;
}

// ---- main menu ----------------------------------------------------------------------------------

TEST(MainMenu, TheSettingsEntryFollowsTheModesWithItsHiddenHint) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  ASSERT_NE(mm, nullptr);
  ASSERT_NE(mm->settings_item, nullptr);
  ASSERT_NE(mm->settings_hint, nullptr);
  UiMenu* m = rig.menu(&mm->base);
  EXPECT_EQ(m->count, 6);
  EXPECT_EQ(row_index(m, &mm->settings_item->base), 5);
  EXPECT_EQ(mm->settings_hint->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(mm->settings_hint->base.position[0], 48.0f);
  EXPECT_FLOAT_EQ(mm->settings_hint->base.scale[0], 0.6f);
  // The online entry is never offered.
  EXPECT_EQ(rig.element(&mm->base, "5online")->flags & UI_ELEMENT_VISIBLE, 0u);
  uint32_t err = 0;
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  EXPECT_FLOAT_EQ(mm->settings_item->base.position[1], 220.0f);  // below "4bonus material"
  EXPECT_FLOAT_EQ(mm->settings_item->base.color[1], 0.0f);       // not highlighted
  ASSERT_EQ(1, ui_menu_set_cursor(m, 5, &err));
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err)) << err;
  EXPECT_NE(mm->settings_hint->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(rig.element(&mm->base, "hl")->position[1], 223.0f);
  EXPECT_FLOAT_EQ(rig.element(&mm->base, "1conquer")->color[1], 0.0f);
  EXPECT_FLOAT_EQ(ui_page_find_element(&mm->page->table, MAIN_MENU_HINT_TEMPLATE)->color[0], 0.0f);
  // Without the video settings there is no entry.
  Rig plain;
  UiScreen* s = plain.open(FE_SCREEN_MAINMENU);
  EXPECT_EQ(main_menu_of(s)->settings_item, nullptr);
  EXPECT_EQ(plain.menu(s)->count, 5);
}

TEST(MainMenu, OnePadLeavesMultiplayerInputlessAndMovesTheCursorOffIt) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiMenu* m = rig.menu(&mm->base);
  UiElement* multi = rig.element(&mm->base, "3multi play");
  rig.frame();
  EXPECT_EQ(mm->connected_pads, 1);
  EXPECT_NE(multi->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_LE(multi->color[0], 0.5f);
  uint32_t err = 0;
  multi->flags &= ~UI_ELEMENT_NO_INPUT;
  ASSERT_EQ(1, ui_menu_set_cursor(m, 2, &err));
  rig.frame();
  EXPECT_EQ(m->cursor, 1);
  // A second controller gives multiplayer back.
  rig.pads[1].pad_state = rig.pad2.get();
  rig.frame();
  EXPECT_EQ(mm->connected_pads, 2);
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  EXPECT_EQ(multi->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_FLOAT_EQ(multi->color[0], 1.0f);
  ASSERT_EQ(1, ui_menu_set_cursor(m, 2, &err));
  rig.frame();
  EXPECT_EQ(m->cursor, 2);
}

TEST(MainMenu, SevenMiscPressesFreeQuickPlayAndMultiplayer) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiElement* quick = rig.element(&mm->base, "2quick play");
  quick->flags |= UI_ELEMENT_NO_INPUT;
  rig.pads[1].pad_state = rig.pad2.get();
  for (int i = 0; i < 6; ++i) rig.press(BTN_MISC);
  EXPECT_EQ(mm->misc_count, 6);
  EXPECT_NE(quick->flags & UI_ELEMENT_NO_INPUT, 0u);
  rig.press(BTN_MISC);
  EXPECT_EQ(mm->misc_count, 7);
  EXPECT_EQ(quick->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(rig.element(&mm->base, "3multi play")->flags & UI_ELEMENT_NO_INPUT, 0u);
}

TEST(MainMenu, ConfirmedModesSelectTheirEventModeAndOpenTheNextScreen) {
  struct Case {
    uint32_t row;
    uint8_t mode_before, mode_after;
    uint32_t next_kind;
  };
  // "4bonus material" chooses no event mode: the mode set before stays.
  const Case cases[] = {{0, 2, 0, FE_SCREEN_CHARSELECT}, {1, 0, 1, FE_SCREEN_CHARSELECT},
                        {3, 1, 1, FE_SCREEN_BONUSMENU}};
  for (const Case& c : cases) {
    Rig rig;
    MainMenu* mm = rig.main_menu();
    rig.setup.mode = c.mode_before;
    uint32_t err = 0;
    UiScreen* s = &mm->base;
    UiElement* row = ui_menu_row(rig.menu(s), c.row);
    ASSERT_EQ(1, s->handlers->item_event(s, row, 5, &err)) << err;
    EXPECT_EQ(rig.manager.error, 0u) << c.row;
    EXPECT_EQ(rig.setup.mode, c.mode_after) << c.row;
    EXPECT_EQ(mm->mode_chosen, 1) << c.row;
    rig.frames(3);
    if (c.next_kind == FE_SCREEN_BONUSMENU) {
      EXPECT_TRUE(rig.made.empty());
      EXPECT_NE(rig.p->screens[FE_SCREEN_BONUSMENU], nullptr);
    } else {
      EXPECT_EQ(rig.made, std::vector<uint32_t>{c.next_kind}) << c.row;
    }
  }
}

TEST(MainMenu, F10SelectsAndConfirmsTheSettingsEntryWhereverTheCursorIs) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  UiMenu* m = rig.menu(s);
  ASSERT_EQ(1, rig.update(s));  // the first read attaches the menu as the mailbox's reader
  EXPECT_EQ(mm->mailbox_in_use, 1);
  rig.push(HOST_INPUT_F10);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 5);
  ASSERT_NE(mm->settings_page, nullptr);
  EXPECT_EQ(mm->settings_page->base.parent, s);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  // While the page is up the menu leaves the mailbox alone, and its entry is refused.
  ASSERT_EQ(1, rig.update(s));
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 0u);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  uint32_t err = 0;
  EXPECT_EQ(0, s->handlers->item_event(s, &mm->settings_item->base, 5, &err));
  EXPECT_EQ(err, 16u);
  EXPECT_EQ(0, main_menu_free(&rig.p->screens[FE_SCREEN_MAINMENU], &err));
  EXPECT_EQ(err, 16u);
}

TEST(MainMenu, TheConfirmKeyPressesTheEntryOnlyWhenHighlighted) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  ASSERT_EQ(1, rig.update(s));
  rig.push(HOST_INPUT_ACCEPT);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(mm->settings_page, nullptr);
  EXPECT_EQ(rig.menu(s)->cursor, 0);
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.menu(s), 5, &err));
  rig.push(HOST_INPUT_ACCEPT);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_NE(mm->settings_page, nullptr);
}

TEST(MainMenu, PointerHoverHighlightsAndAClickInsideBothWaysConfirms) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  UiMenu* m = rig.menu(s);
  uint32_t err = 0;
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  float r[4];
  ASSERT_EQ(1, ui_label_bounds(mm->settings_item, r));
  const int32_t cx = (int32_t)((r[0] + r[2]) / 2), cy = (int32_t)((r[1] + r[3]) / 2);
  const int32_t edge_x = (int32_t)r[2] + 10;  // inside the widened rectangle only
  ASSERT_EQ(1, rig.update(s));
  rig.push(HOST_INPUT_MOTION, cx, (int32_t)r[3] + 40);  // below it: nothing
  rig.push(HOST_INPUT_MOTION, -50, 9000);               // outside the window: nothing
  ASSERT_EQ(1, rig.update(s));
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 0);
  rig.push(HOST_INPUT_MOTION, edge_x, cy);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 5);
  EXPECT_EQ(mm->settings_page, nullptr);
  // Pressed outside, released inside: no press.
  rig.push(HOST_INPUT_LEFT_CLICK, cx, cy, cx, cy + 60);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(mm->settings_page, nullptr);
  rig.push(HOST_INPUT_LEFT_CLICK, cx, cy, edge_x, cy);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_NE(mm->settings_page, nullptr);
  EXPECT_EQ(rig.manager.error, 0u);
}

TEST(MainMenu, AMenuNoLongerOnTopClearsTheMailboxItRead) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  ASSERT_EQ(1, rig.update(s));
  ASSERT_EQ(mm->mailbox_in_use, 1);
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 1u);
  // The menu closes (the options menu goes over it): the mailbox is let go.
  s->handlers->close(s, 0);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 0u);
}

// ---- bonus material and the movie screen ----------------------------------------------------------

TEST(MovieScreen, APathOf255BytesIsTakenAnd256AreRefused) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  ASSERT_NE(bonus, nullptr);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_MOVIE];
  std::string path(255, 'a');
  uint32_t err = 0;
  ASSERT_EQ(1, movie_screen_create(slot, rig.p, bonus, path.c_str(), &err));
  EXPECT_STREQ(reinterpret_cast<MovieScreen*>(*slot)->path, path.c_str());
  ASSERT_EQ(1, movie_screen_free_step(slot, &err));
  EXPECT_EQ(*slot, nullptr);
  path.push_back('b');
  EXPECT_EQ(0, movie_screen_create(slot, rig.p, bonus, path.c_str(), &err));
  EXPECT_EQ(err, 38u);
  EXPECT_EQ(0, movie_screen_create(slot, rig.p, nullptr, "x", &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(0, movie_screen_create(&rig.p->screens[FE_SCREEN_BONUSMENU], rig.p, bonus, "x", &err));
  EXPECT_EQ(err, 22u);
}

TEST(MovieScreen, ASkipEndsTheMovieOnlyOnceAFrameWasDrawnAndTheMusicComesBack) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  UiElement* second = rig.element(bonus, "2");
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, second, 5, &err)) << err;
  rig.frames(3);
  UiScreen* s = rig.p->screens[FE_SCREEN_MOVIE];
  ASSERT_NE(s, nullptr);
  MovieScreen* v = reinterpret_cast<MovieScreen*>(s);
  EXPECT_EQ(rig.movie.path, "data\\movies\\dovxsell.mad");
  ASSERT_GE(rig.movie.calls.size(), 3u);
  EXPECT_EQ(rig.movie.calls[0], "create");
  EXPECT_EQ(rig.movie.calls[1], "pause");
  EXPECT_EQ(rig.movie.calls[2], "open 32");
  ASSERT_EQ(v->activation, 3);
  // A skip before any frame is drawn keeps the movie going.
  v->drawn = 0;
  rig.port.entries[BTN_NEXT].value = 1;
  rig.frame();
  rig.port.entries[BTN_NEXT].value = 0;
  EXPECT_EQ(v->skip_requested, 1);
  ASSERT_EQ(v->leave, 0);
  rig.frame();
  ASSERT_EQ(v->leave, 0);
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 0);
  // One draw, and the next update ends it.
  s->handlers->draw(s, rig.text.d(), nullptr);
  EXPECT_EQ(v->drawn, 1);
  rig.frame();
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 1);
  EXPECT_EQ(v->skip_requested, 0);
  rig.frames(6);
  EXPECT_EQ(rig.p->screens[FE_SCREEN_MOVIE], nullptr);  // hidden, released and freed
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "close"), 1);
  EXPECT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.manager.stack_first, bonus);
}

TEST(MovieScreen, AFinishedMovieEndsWithoutADrawAndBonusValuesPastTheThreeAreRefused) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  UiElement* menu_row = &rig.menu(bonus)->base;  // not one of the three items
  EXPECT_EQ(0, bonus->handlers->item_event(bonus, menu_row, 5, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(bonus_movie_path(3), nullptr);
  EXPECT_STREQ(bonus_movie_path(0), "data\\movies\\vykxsell.mad");
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "3"), 5, &err));
  rig.frames(3);
  MovieScreen* v = reinterpret_cast<MovieScreen*>(rig.p->screens[FE_SCREEN_MOVIE]);
  ASSERT_NE(v, nullptr);
  rig.movie.finished = 1;
  rig.frame();
  EXPECT_EQ(v->leave, 2);
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 1);
}

TEST(MovieScreen, ADrawOverAnotherRendererFailsWith22) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "1"), 5, &err));
  rig.frames(3);
  UiScreen* s = rig.p->screens[FE_SCREEN_MOVIE];
  ASSERT_NE(s, nullptr);
  GameRenderer other = {};
  rig.services.renderer = &other;
  s->handlers->draw(s, rig.text.d(), nullptr);
  EXPECT_EQ(rig.manager.error, 22u);
  EXPECT_TRUE(draw_context_failed(rig.text.d()));
}

// ---- credits ----------------------------------------------------------------------------------------

TEST(Credits, TheKeysFollowTheirGroupsWithTheExtras) {
  EXPECT_EQ(credits_key_count(), 158u);
  EXPECT_EQ(credits_key(0), h("kT_CREDITS000"));
  EXPECT_EQ(credits_key(7), h("kT_CREDITS006a"));
  EXPECT_EQ(credits_key(8), h("kT_CREDITS006b"));
  EXPECT_EQ(credits_key(9), h("kT_CREDITS007"));
  EXPECT_EQ(credits_key(49), h("kT_CREDITS049"));
  EXPECT_EQ(credits_key(75), h("kT_CREDITS074a"));
  EXPECT_EQ(credits_key(82), h("kT_CREDITS087"));
  EXPECT_EQ(credits_key(143), h("kT_CREDITS153"));
  EXPECT_EQ(credits_key(144), h("kT_CREDITS154"));
  EXPECT_EQ(credits_key(157), h("kT_CREDITS167"));
  EXPECT_EQ(credits_key(158), 0u);
}

// The credits over a text table that holds the first three keys; the others are blank.
struct CreditsRig : Rig {
  std::vector<uint8_t> table;
  CreditsRig() {
    LoctBuildShape shape;
    shape.rows = {{h("kT_CREDITS000"), "^TEAM"}, {h("kT_CREDITS001"), "~"}, {h("kT_CREDITS002"), "  NAME"}};
    table = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e));
    loaded = true;
  }
  CreditsScreen* open_credits(float height = 100.0f) {
    UiScreen* s = open(FE_SCREEN_CREDITS);
    EXPECT_EQ(manager.error, 0u);
    CreditsScreen* c = reinterpret_cast<CreditsScreen*>(s);
    if (c && c->list) c->list->base.size[1] = height;
    return c;
  }
};

TEST(Credits, TheListTakesEveryKeyAtTheCreditsWidthAndIsDrawnByTheScreen) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->list, nullptr);
  EXPECT_FLOAT_EQ(c->list->base.size[0], 600.0f);
  EXPECT_EQ(c->list->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(c->list->line_count, credits_key_count());  // one line per key here
  ASSERT_NE(c->marker, nullptr);
  EXPECT_EQ(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
  // The "~" line (line 1) shows the marker centred where the line falls.
  c->position = 0;
  c->marker->size[0] = 100.0f;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_NE(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(c->marker->position[0], 270.0f);
  EXPECT_FLOAT_EQ(c->marker->position[1], c->list->base.position[1] + 13.0f);
  // Scrolled past it, the marker goes.
  c->position = 13 * 3;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
}

TEST(Credits, NineFramesOfUpTurnSpeedOneIntoMinusEightAndNoFurther) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->speed, 1);
  rig.port.entries[BTN_UP].value = 1;
  for (int i = 0; i < 9; ++i) rig.frame();
  EXPECT_EQ(c->speed, -8);
  for (int i = 0; i < 3; ++i) rig.frame();
  EXPECT_EQ(c->speed, -8);
  rig.port.entries[BTN_UP].value = 0;
  rig.port.entries[BTN_DOWN].value = 1;
  for (int i = 0; i < 20; ++i) rig.frame();
  rig.port.entries[BTN_DOWN].value = 0;
  EXPECT_EQ(c->speed, 8);
}

TEST(Credits, TheTextComesRoundAgainFromBelowAndFromAbove) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();  // line height 13, seven lines in view
  ASSERT_NE(c, nullptr);
  const int32_t n = 7, d = 13, total = d * (n + (int32_t)c->list->line_count);
  c->speed = 1;
  c->position = total;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, total);  // the last line only just off
  c->position = total + 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, -(d * n));
  c->speed = -1;
  c->position = -(d * n) - 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, total);
  // The frames move it by the speed.
  c->speed = 3;
  c->position = 0;
  rig.frame();
  EXPECT_EQ(c->position, 3);
}

TEST(Credits, ATallFontKeepsItsLineHeightAndAZeroOneIsRefusedWith33) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits(1000.0f);
  ASSERT_NE(c, nullptr);
  // Line height 10 x 20 + 3 = 203: past a byte, still a whole line height.
  c->list->base.scale[1] = 20.0f;
  const int32_t d = 203, n = 4, total = d * (n + (int32_t)c->list->line_count);
  c->speed = 1;
  c->position = total + 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, -(d * n));
  EXPECT_EQ(rig.manager.error, 0u);
  for (float scale : {-0.3f, -1.0f}) {  // -3 + 3 = 0, -10 + 3 = -7
    CreditsRig bad;
    CreditsScreen* b = bad.open_credits();
    ASSERT_NE(b, nullptr);
    b->list->base.scale[1] = scale;
    EXPECT_EQ(0, credits_draw_lines(b, bad.text.d(), nullptr)) << scale;
    EXPECT_EQ(bad.manager.error, 33u) << scale;
    EXPECT_TRUE(draw_context_failed(bad.text.d())) << scale;
  }
}

TEST(Credits, ADisconnectedSecondPadInTwoPlayerModeIsTheMissingController) {
  CreditsRig rig;
  rig.session.players[1].port = 1;
  rig.profile->player_order[1] = 1;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);  // not a two-player game
  rig.setup.mode = 2;
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], 1);
  EXPECT_EQ(rig.manager.error, 0u);
  rig.pads[1].pad_state = rig.pad2.get();
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

}  // namespace
