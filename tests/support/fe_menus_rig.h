// The menus' tests and benchmarks: a front end over the widget rig with game data whose
// event set-up the link fills, the keyboard and pointer mailbox behind a bridge, the
// movie players' recording double, the list class of the layouts, the main menu, bonus
// and credits layouts, and the switchboard's other screens as plain recorded ones.
#pragma once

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
#include "frontend/menus/fe_options.h"
#include "game/loop/event_setup.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/loct_builder.h"
#include "tests/support/video_host_double.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace menurig {

using lui::Bytes;
using uiwidget::BTN_DOWN;
using uiwidget::BTN_MISC;
using uiwidget::BTN_NEXT;
using uiwidget::BTN_OPTION;
using uiwidget::BTN_PREVIOUS;
using uiwidget::BTN_UP;


// The layouts are built and searched through this one hash, so an element is found by the same
// text that named its node, as in element(s, "Menu").
inline uint32_t h(const char* s) { return name_hash(s); }

inline const char* const kModes[5] = {"1conquer", "2quick play", "3multi play", "4bonus material", "5online"};

// The page gets a single sequence (1, 0) with one command, 66. settings_layout builds its block by
// hand instead, because it needs two sequences and no commands.
inline Bytes page_of(const std::vector<Bytes>& nodes) {
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {lui::command(66)})}));
}

// The modes, their menu, the hint template and the highlight bar; with glyphs, the two hint
// pictures the video settings page copies from the menu's page.
inline std::vector<Bytes> main_menu_nodes(bool glyphs = false) {
  std::vector<Bytes> nodes;
  if (glyphs)
    for (const char* g : {"xba", "xbb"}) nodes.push_back(lui::node(17, h(g), 0x200, uirig::image_data(0x51)));
  // The menu refers to its rows by name hash, so rows is filled in the same loop as the labels. A
  // hash added to one and not the other would leave a row without its label or a label outside the
  // menu.
  std::vector<uint32_t> rows;
  for (const char* m : kModes) {
    nodes.push_back(uiwidget::label(h(m)));
    rows.push_back(h(m));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  nodes.push_back(uiwidget::label(MAIN_MENU_HINT_TEMPLATE));
  nodes.push_back(uiwidget::label(h("hl")));
  return nodes;
}

inline Bytes main_menu_page(bool glyphs = false) { return page_of(main_menu_nodes(glyphs)); }

inline Bytes bonus_page() {
  std::vector<Bytes> nodes;
  for (const char* m : {"1", "2", "3"}) nodes.push_back(uiwidget::label(h(m)));
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, {h("1"), h("2"), h("3")}));
  return page_of(nodes);
}

inline Bytes options_page() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* m : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
    nodes.push_back(uiwidget::label(h(m)));
    rows.push_back(h(m));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  return page_of(nodes);
}

inline Bytes list_node(uint32_t id) {
  Bytes d = {0, 0, 0, 0};
  lui::put32(d, 0);
  for (uint8_t c : {255, 255, 255, 255}) d.push_back(c);
  return lui::node(32, id, 0x200, d);
}

inline Bytes credits_page() {
  // The pictures are labels here: the screen only places and shows them.
  return page_of({list_node(h("TextScroll")), uiwidget::label(h("Bitmap0000"), 0x240),
                  uiwidget::label(h("Bitmap0001"), 0x240)});
}

// The video settings page's layout as the page checks it: its four label templates, the
// highlight picture and the four-cornered panel, and its opening and closing actions.
inline Bytes settings_layout() {
  std::vector<Bytes> nodes = {lui::node(23, 156101203, 0x205, uirig::label_data()),
                              lui::node(23, 196522436, 0x205, uirig::label_data()),
                              lui::node(23, 54620532, 0x205, uirig::label_data()),
                              lui::node(23, 110808947, 0x205, uirig::label_data()),
                              lui::node(17, 207312628, 0x205, uirig::image_data(0x51)),
                              uiwidget::shape(1772, 4, {0, 1, 2, 0, 2, 3})};
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(2, 1, {})}));
}

// The list class the front end's widget table gives the layouts.
inline const UiWidgetNeighbourOps kLists = [] {
  // The table starts as a copy of the unbuilt one, so just the two list entries differ from it and
  // the other widget classes behave as they do there.
  UiWidgetNeighbourOps ops = *ui_widget_neighbours_unbuilt();
  ops.list_init = [](void*, UiPage* page, const float base[3], UiElement** element, uint32_t* err) {
    UiList* l = static_cast<UiList*>(calloc(1, sizeof *l));
    // The comma expression returns its last operand: the caller gets 0 with the error set to 12,
    // and the element slot is left unwritten. Success returns 1.
    if (!l) return *err = 12, 0;
    ui_list_init(l, page, base);
    *element = &l->base;
    return 1;
  };
  ops.list_configure = [](void*, UiElement* list, const uint8_t* node, uint64_t length, uint32_t* err) {
    // The cast back from UiElement to UiList holds because list_init hands out the address of the
    // list's base, which has to stay the first member of UiList.
    return ui_list_configure(reinterpret_cast<UiList*>(list), node, length, err);
  };
  return ops;
}();

// Starts from the default handlers and replaces the four that move a screen through its life. Both
// step handlers report done on their first call, so a plain screen shows and hides without any
// animation to wait for.
inline ScreenHandlerTable plain_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = [](UiScreen*, uint32_t* err) { return *err = 0, 1; };
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  t.enter = [](UiScreen*, uint32_t, uint32_t* err) { return *err = 0, 1; };
  t.hide_step = [](UiScreen*, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  return t;
}
// Plain screens keep a pointer to this table, not a copy, so it has to outlive them; a table local
// to record_create would dangle.
inline const ScreenHandlerTable kPlain = plain_table();

// The creation, destroy and movie callbacks reach the rig through globals, which the Rig
// constructor sets. A second Rig alive at the same time would redirect the first one's records, so
// tests build one at a time.
inline std::vector<uint32_t>* g_made = nullptr;
inline FrontEndProcess* g_process = nullptr;
inline int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t,
                  uint32_t* err) {
  // The menus' own kinds get their real screens and leave no entry in the made list. The movie
  // kind is held back from this branch and becomes a plain recorded screen like the remaining
  // kinds.
  if (fe_menus_kind(kind) && kind != FE_SCREEN_MOVIE) return fe_menus_screen_create(kind, slot, p, err);
  g_made->push_back(kind);
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  // The identity tells a test which kind is open: kind 7, for instance, gives 1007.
  s->identity = 1000 + kind;
  s->handlers = &kPlain;
  s->destroy = [](void*, UiScreen* screen) {
    // A screen still linked refuses to go and returns 0 with nothing changed. The Rig destructor
    // therefore clears linked before it calls destroy.
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    // Each process slot holding this screen is emptied before the memory is freed, so that neither
    // the front end nor a later open finds a dangling pointer.
    for (UiScreen*& held : g_process->screens)
      if (held == screen) held = nullptr;
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
inline UiScreen* record_cast(void*, uint32_t kind, UiScreen* const* slot) {
  if (fe_menus_kind(kind)) return fe_menus_screen_cast(kind, slot);
  return *slot;
}

// ---- the movie players' double ------------------------------------------------------------------

struct MovieLog {
  // One entry per call, in call order, so a test can compare the whole sequence, for example
  // "create", "open 0", "update", "draw", "close". The numbers below it are the answers the double
  // gives, set by the test beforehand.
  std::vector<std::string> calls;
  int32_t finished = 0;
  int open_code = 0;
  int update_code = 0;
  int draw_code = 0;
  std::string path;
};
inline MovieLog* g_movie = nullptr;
// A made-up non-null address that stands for an existing player. The double's functions ignore the
// player they are passed, so it must not reach code that would read through it.
inline MoviePlayer* const kPlayer = reinterpret_cast<MoviePlayer*>(0x1000);

// The entries are matched to the fields of MovieScreenOps by position, so their order has to
// follow that struct: create, open, update, draw, close, then the music pause.
inline const MovieScreenOps kMovieDouble = {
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
      // The finished flag is copied out on each update, even when update_code reports an error. A
      // test ends the movie by setting finished between two frames.
      g_movie->calls.push_back("update");
      *finished = g_movie->finished;
      return g_movie->update_code;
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

// Builds the front end's surroundings by hand and installs its own tables in place of the
// process-wide ones, keeping the old pointers for the destructor to put back. The link and screens
// tables are members so that they live as long as they are installed.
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
    // Records the chosen mode in the rig's set-up and returns 0. The mode is narrowed to a byte,
    // so 2 is stored as 2 but 256 would become 0.
    link.event_setup_select_mode = [](EventSetup* setup, int32_t mode) { return setup->mode = (uint8_t)mode, 0; };
    link.event_setup_to_profile = [](EventSetup*, ProfileState*) {};
    link.event_setup = [](EventMode* m) { return reinterpret_cast<EventSetup*>(m); };
    // The event mode pointer is really the address of setup, and the link's event_setup casts it
    // back. Code that goes through the link and code that goes through the session thus see the
    // same object.
    data.event_mode = reinterpret_cast<EventMode*>(&setup);
    old_link = game_module_link_install(&link);
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    // The first six positions hold their own index and the rest hold 0: position 5 gets player 5,
    // position 6 gets player 0.
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i < 6 ? i : 0;
    // Port -1 first detaches all the players, then player 0 alone is given port 0, the port that
    // press drives.
    for (PlayerRecord& r : session.players) r.port = -1;
    session.players[0].port = 0;
    // The service is filled in by hand rather than created and loaded, so its owner has to be set
    // here to the thread that builds the rig, the one that then runs the frames.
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
    // The context is bound to the actor, so the actor must be created first; the destructor
    // likewise destroys it last, after the module that points to the context.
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
    // This address and those given to the music sequence and the file service are non-null markers
    // with no object behind them. A test that needs to use one of these services must put a real
    // one in its place.
    holder.ticks = reinterpret_cast<TickThread*>(0x2000);
    music.sequence = reinterpret_cast<void*>(0x3000);
    services.draw_context = text.d();
    services.file_service = reinterpret_cast<FileService*>(0x4000);
    bridge = static_cast<EngineBridge*>(calloc(1, sizeof(EngineBridge)));
    EXPECT_EQ(0, host_input_mailbox_create(&mailbox));
    HostInputGeometry g = {1, 640, 480, 640, 480, 640, 480, 1, 0};
    EXPECT_EQ(0, host_input_mailbox_set_geometry(mailbox, &g));
    // The rig's events reach the screens along this chain: push fills the mailbox, the bridge
    // holds it, the bridge host holds the bridge, and services.input is where the front end picks
    // it up.
    bridge->mailbox = mailbox;
    bridge_host.bridge = bridge;
    services.input = &bridge_host;
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    screens.options_handlers = [](void*) { return optionsmenu_handlers(); };
    g_made = &made;
    g_process = p;
    g_movie = &movie;
    old_movie = movie_screen_ops_install(&kMovieDouble);
    old_screens = front_screen_ops_install(&screens);
    old_widgets = ui_widget_neighbours_install(&kLists);
    attach(main_menu_page());
  }
  // The menus' layouts with this main menu page, and the video settings page's when asked.
  void attach(const Bytes& main_page, bool settings = false) {
    std::vector<lui::Layout> entries = {
        {h("07main_men"), main_page}, {h("146Bonusmat"), bonus_page()}, {h("18options"), options_page()},
        {h("26credits"), credits_page()}};
    if (settings) entries.push_back({h("19game_opt"), settings_layout()});
    // The file's bytes are kept in a member because the manager is given a bare pointer and
    // length, which have to stay valid after this method returns.
    files = lui::file(entries);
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
      // Cleared so that the main menu's own destruction, further down, does not meet the freed
      // page.
      mm->settings_page = nullptr;
    }
    ui_close_all(&manager);
    for (int i = 0; i < 8; ++i) frame();
    // A screen can be on the manager's stack, in a process slot or in both. The two sources are
    // merged without duplicates before anything is destroyed, because destroying clears slots and
    // a screen listed twice would be freed twice.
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
    // The tables go back after the screens are destroyed, since tearing a screen down may still
    // call through them.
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
  // Runs one manager frame, then moves each hiding screen straight to closing so that a close
  // finishes within a few frames. It returns the manager's error; its result code is dropped,
  // which is why pass exists for tests that need both.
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
  // One pass as the product runs it, with nothing moved along by hand: the manager's input
  // frame, then its draw of every shown screen into a fresh command list (the renderer has
  // run the previous pass's commands, and let their textures go). 1 when both went through.
  int pass() {
    DrawContext* d = text.d();
    // The batcher's queue and the list are emptied and the pools and vertex count reset before
    // drawing, so commands from the previous pass cannot pile up in this one.
    graphics_batcher_clear_queue(text.rig.batcher);
    draw_list_reset(&text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    uint32_t err = 0;
    const int rc = ui_manager_frame(&manager, &input, &err);
    const int drawn = ui_manager_draw(&manager, d, &text.list, &text.rig.stack);
    return rc == UI_FRAME_OK && err == 0 && drawn == 1 ? 1 : 0;
  }
  // Creates the screen in its process slot, opens it and runs four frames to let it settle. The
  // slot is read again at the end, so the result is null if the screen was destroyed meanwhile.
  UiScreen* open(uint32_t kind) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[kind];
    const FrontScreenOps* ops = front_screen_ops();
    EXPECT_EQ(1, ops->screen_create(ops->context, kind, slot, p, nullptr, 0, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&manager, *slot));
    frames(4);
    return *slot;
  }
  // Held for one frame and released for the next, so two calls in a row count as two presses and
  // not as one long one.
  void press(uint32_t button) {
    port.entries[button].value = 1;
    frame();
    port.entries[button].value = 0;
    frame();
  }
  UiElement* element(UiScreen* s, const char* name) {
    // Searches the first page alone, and gives null when the screen has no page or the name is not
    // there.
    return s->pages_first ? ui_page_find_element(&s->pages_first->table, h(name)) : nullptr;
  }
  UiMenu* menu(UiScreen* s) { return reinterpret_cast<UiMenu*>(element(s, "Menu")); }
  // The main menu running with the settings entry: rows at y 100, 130, ... as laid out.
  // The stand-in controller is never reached by tests that leave the settings page alone.
  MainMenu* main_menu(VideoSettings* video = reinterpret_cast<VideoSettings*>(0x5000)) {
    ctx.video = video;
    UiScreen* s = open(FE_SCREEN_MAINMENU);
    EXPECT_EQ(manager.error, 0u);
    float y = 100.0f;
    for (const char* m : kModes) {
      if (UiElement* e = element(s, m)) {
        e->position[0] = 200.0f;
        e->position[1] = y;
      }
      // The row height advances even when a mode has no element, so positions depend on the mode
      // and not on what was found: "1conquer" is at 100, "3multi play" at 160 and "5online" at
      // 220.
      y += 30.0f;
    }
    return main_menu_of(s);
  }
  // An event for whichever reader the mailbox has: 0, or the push's refusal.
  int offer(uint32_t kind) {
    // Unlike push, this returns the mailbox's answer instead of asserting on it, for tests where a
    // refusal is the expected result.
    HostInputEvent ev = {};
    ev.kind = kind;
    return host_input_mailbox_push(mailbox, &ev);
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

// The position counts from 0 over all the menu's children in sibling order. An element that is not
// a direct child, or null, gives -1.
inline int32_t row_index(UiMenu* m, const UiElement* e) {
  int32_t i = 0;
  for (UiElement* c = m->base.first_child; c; c = c->next, ++i)
    if (c == e) return i;
  return -1;
}


// The main menu over the real video settings page and a settled controller of one panel.
struct SettingsRig : Rig {
  SettledVideoHost video_host;
  VideoSettingsHost callbacks = {};
  VideoSettings* vs = nullptr;

  SettingsRig() {
    EXPECT_EQ(settled_video_one_panel(&video_host), 0);
    callbacks = settled_video_callbacks(&video_host);
    EXPECT_EQ(video_settings_create(&vs, &callbacks), 0);
    set_images({UiImageRecord{3, 1.0f, 1.0f, 0, 0, 1, 1, 0x51}});
    attach(main_menu_page(true), true);
  }
  ~SettingsRig() {
    // The page goes before its controller, whatever the test left open.
    if (MainMenu* mm = main_menu_of(p->screens[FE_SCREEN_MAINMENU]); mm && mm->settings_page) {
      VideoSettingsPage* page = mm->settings_page;
      VideoSettingsSnapshot snap;
      // Cancelling needs the number of the current request, which the snapshot supplies. The ticks
      // that follow let the controller work through the cancellation before its page is taken
      // away.
      if (video_settings_snapshot(vs, &snap) == 0) video_settings_cancel(vs, snap.request);
      for (int i = 0; i < 8; ++i) video_settings_tick(vs);
      if (page->base.linked) ui_screen_unlink(&page->base);
      uint32_t err = 0;
      page->base.handlers->release(&page->base, &err);
      settings_page_destroy(page, &page->base);
      // This destructor runs before the base one, which would otherwise find the page and free it
      // by hand a second time.
      mm->settings_page = nullptr;
    }
    // The controller is stopped, then destroyed, and the display list it reads through its
    // callbacks is cleared last.
    video_settings_stop(vs);
    video_settings_destroy(&vs);
    display_list_clear(&video_host.displays);
  }
  // Hands over the real controller in place of the default marker address, so the settings entry
  // can be opened here.
  MainMenu* settings_menu() { return main_menu(vs); }
};

struct CreditsRig : Rig {
  // A member, not a local of the constructor, so that the bytes stay in place for as long as the
  // loaded texts may refer to them.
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
    // The height is set after the opening frames, so it replaces whatever the layout gave the
    // list. A test can thus choose how much of the credits fits at once.
    if (c && c->list) c->list->base.size[1] = height;
    return c;
  }
};

}  // namespace menurig
