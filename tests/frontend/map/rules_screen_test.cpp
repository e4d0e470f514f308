/*
 * Runs the event rules and brag rights screens through UI manager frames over layouts built in
 * memory, and checks the EventRules record they leave behind. A test makes a Rig, sets the event
 * slot and ports, and then opens a screen. Button presses go in through the port frames, and the
 * results are read from the rules, the manager's latched error, the recorded screen kinds and the
 * loop's next module. The slot and ports have to be set before the open, because activation picks
 * the rows and players from them. The rig installs process-wide tables and globals, so two rigs
 * must not be alive at once.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/gamedata/profile_state.h"
#include "frontend/map/brag_rights.h"
#include "frontend/map/event_rules.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "host/runtime/native_actor.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using lui::Bytes;
using uiwidget::BTN_DOWN;
using uiwidget::BTN_NEXT;
using uiwidget::BTN_PREVIOUS;
using uiwidget::BTN_RIGHT;

uint32_t h(const char* s) { return name_hash(s); }

// These names are row positions, not rule numbers. For event slot 0 the last row, "a", carries
// rule 14, so a lookup by rule number would miss it.
const char* const kRows[RULE_ROWS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"};

// Builds three nodes for a row: a label such as "0t", a choice "0b" and a two-part item "0" that
// refers to both by their name hashes. The tests later find the choices under the "b" names to see
// whether a rule is greyed.
std::vector<Bytes> rules_nodes() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* r : kRows) {
    const std::string t = std::string(r) + "t", b = std::string(r) + "b";
    nodes.push_back(uiwidget::label(h(t.c_str())));
    nodes.push_back(uiwidget::choice(h(b.c_str())));
    nodes.push_back(uiwidget::two_part(21, h(r), 0x200, h(t.c_str()), h(b.c_str())));
    rows.push_back(h(r));
  }
  // The menu and the three labels must stay the last four nodes. The item limit test cuts exactly
  // four off the end to put a longer menu in their place.
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  for (const char* n : {"rule help", "arrw_left", "arrw_right"}) nodes.push_back(uiwidget::label(h(n)));
  return nodes;
}

// Two panels of eight choices in their menus, the item name labels, the name labels and
// the spare decorations of every position.
std::vector<Bytes> brag_nodes() {
  std::vector<Bytes> nodes;
  for (uint32_t n = 1; n <= 2; ++n) {
    std::vector<uint32_t> rows;
    for (uint32_t pos = 1; pos <= 8; ++pos) {
      // The panel number comes first and the position second, so "16" is panel 1, position 6. The
      // menus are named the same way, "1Menu" and "2Menu".
      const std::string c = std::to_string(n) + std::to_string(pos);
      nodes.push_back(uiwidget::choice(h(c.c_str())));
      rows.push_back(h(c.c_str()));
    }
    nodes.push_back(uiwidget::menu(h((std::to_string(n) + "Menu").c_str()), 0x240, rows));
    for (const char* f : {"Player%u title", "Player%u name", "player%u info"}) {
      char name[32];
      snprintf(name, sizeof name, f, n);
      nodes.push_back(uiwidget::label(h(name)));
    }
  }
  for (uint32_t pos = 1; pos <= 8; ++pos)
    for (const char* f : {"%u", "box%u", "w1%u", "w2%u"}) {
      char name[32];
      snprintf(name, sizeof name, f, pos);
      nodes.push_back(uiwidget::label(h(name)));
    }
  // The arrow labels count positions from 0 to 7, while the choices, boxes and other labels above
  // count from 1 to 8.
  for (uint32_t pos = 0; pos < 8; ++pos)
    for (const char* f : {"%uarrw_left", "%uarrw_right"}) {
      char name[32];
      snprintf(name, sizeof name, f, pos);
      nodes.push_back(uiwidget::label(h(name)));
    }
  nodes.push_back(uiwidget::label(h("ongroup")));
  return nodes;
}

// Wraps the nodes and a sequence table into one page. Sequence 1 sits at frame 0, and the named
// actions follow ten frames apart. The step is added before use, so the first action lands on 40
// and the second on 50.
Bytes layout_page(const std::vector<Bytes>& nodes, const std::vector<const char*>& actions) {
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {lui::command(66)})};
  uint16_t frame = 30;
  for (const char* a : actions) sequences.push_back(lui::sequence(h(a), frame += 10, {}));
  return lui::block(lui::node_list(nodes), lui::sequence_table(sequences));
}

uint8_t setup_slot(const EventSetup* s) { return s->slot; }

// The screens the switchboard makes for other kinds: they open and run, doing nothing.
ScreenHandlerTable plain_table() {
  // Starts from the default handlers so the entries not replaced here stay callable. Both step
  // handlers report done on their first call, so a plain screen does not hold up showing or
  // hiding.
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = [](UiScreen*, uint32_t* err) { return *err = 0, 1; };
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  t.enter = [](UiScreen*, uint32_t, uint32_t* err) { return *err = 0, 1; };
  t.hide_step = [](UiScreen*, int* done, uint32_t* err) { return *done = 1, *err = 0, 1; };
  return t;
}
// Kept at namespace scope because the plain screens store a pointer to it, so it has to outlive
// them.
const ScreenHandlerTable kPlain = plain_table();

// The switchboard's factories recorded: every other kind a plain screen.
std::vector<uint32_t>* g_made = nullptr;
// The destroy lambda below must convert to a plain function pointer and so cannot capture the
// process. It reaches the screen slots through this global.
FrontEndProcess* g_process = nullptr;
// Sends the two screens under test to their real factories without recording them. Any other kind
// is noted in g_made and built as a plain screen, so an empty list means that neither tested
// screen asked to go elsewhere.
int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t,
                  uint32_t* err) {
  if (kind == FE_SCREEN_MYRULES) return rules_create(slot, p, err);
  if (kind == FE_SCREEN_BRAGRIGHTS) return bragrights_create(slot, p, err);
  g_made->push_back(kind);
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  s->identity = 1000 + kind;
  s->handlers = &kPlain;
  // Refuses with 0 while the screen is still linked. Otherwise it clears each process slot that
  // holds the screen before freeing it, so no slot is left pointing at freed memory.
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

// Adds the game data, session, module and launch records these screens reach to the shared front
// end rig. Several of these records point at one another and at members of this object, so a Rig
// has to stay where it was built.
struct Rig : ferig::FeRig {
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  EventSetup setup = {};
  uint8_t section0[4] = {1};
  // A copy of the link in force. The constructor replaces one entry and leaves the others behaving
  // as before, and the screen operations further down are handled in the same way.
  GameModuleLink link = *game_module_link();
  const GameModuleLink* old_link = nullptr;
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  std::vector<uint32_t> made;
  GameModule* module = nullptr;
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameBridgeRecord bridge = {};
  GameLaunch start = {};
  LoadingProgress progress = {};
  LaunchContext launch = {};
  Bytes files;
  // The second player's pad: its own port frame and pad state over the same map.
  InputPortFrame port2{};
  std::unique_ptr<PadState> pad2 = std::make_unique<PadState>();

  Rig() {
    // The screens now read the slot from this rig's EventSetup, so assigning setup.slot in a test
    // chooses which rows or items appear.
    link.event_setup_slot = setup_slot;
    old_link = game_module_link_install(&link);
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    // The first six positions get the distinct values 0 to 5 and any later ones get 0.
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i < 6 ? i : 0;
    // Every player starts without a port, and then player 0 gets port 0. Tests that need a second
    // player have to set players[1].port to 1 before opening the screen.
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
    int e = 0;
    EXPECT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    services.module = module;
    ctx.pads = pads;
    // Joins the loop, launch and module records so that a screen can really ask for the race. The
    // request shows up as a non-null bridge.loop.next, which the tests check.
    bridge.loop.host = &host;
    start.bridge = &bridge;
    start.module = module;
    start.record = &progress;
    launch = LaunchContext{&start, &ctx, reinterpret_cast<BootService*>(0x90), nullptr};
    ctx.launch = &launch;
    ctx.loop = &bridge.loop;
    port2.count = 12;
    pad2->serial.store(1);
    pads[1] = {&map.program, &port2, pad2.get()};
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    g_made = &made;
    g_process = p;
    old_screens = front_screen_ops_install(&screens);
    files = lui::file({{h("11my_rules"), layout_page(rules_nodes(), {"greyedout", "normal"})},
                       {h("65bragrights"), layout_page(brag_nodes(), {"wait 1", "wait 2", "11", "21"})}});
    // The manager has to let go of its present layouts before the two pages built here can take
    // their place.
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, files.data(), files.size()));
  }
  // Closes the screens the normal way first, then takes down whatever is left. The saved tables go
  // back only after the last screen is destroyed, so the screens never run against the restored
  // operations.
  ~Rig() {
    ui_close_all(&manager);
    for (int i = 0; i < 8; ++i) frame();
    // Every screen off the manager's lists, then freed by its own destroy.
    std::vector<UiScreen*> all;
    // The pointers are gathered before anything is destroyed, because destroying a screen changes
    // the stack and the process slots. A screen can be in both places, and the search below keeps
    // it from being freed twice.
    for (UiScreen* s = manager.stack_first; s; s = s->next) all.push_back(s);
    manager.stack_first = manager.stack_last = manager.busy = nullptr;
    for (UiScreen* s : p->screens)
      if (s && std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    for (UiScreen* s : all) {
      // A linked screen refuses to be destroyed, so the links are cut by hand before the call.
      s->linked = 0;
      s->in_stack = 0;
      s->next = s->previous = nullptr;
      s->destroy(s->destroy_data, s);
    }
    ui_retire_flush(&manager);
    front_screen_ops_install(old_screens);
    game_module_link_install(old_link);
    g_made = nullptr;
    // A test that started the race leaves its loading module waiting here. No game loop runs in
    // these tests to take it over, so it is destroyed by hand.
    if (bridge.loop.next && bridge.loop.next->ops) bridge.loop.next->ops->destroy(bridge.loop.next);
    free(profile);
    free(module);
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
  // Runs one manager frame and then moves any hiding screen straight to closing, so tests need not
  // wait for a hide sequence to finish. The manager's own error field keeps what went wrong, and
  // that is what the tests read.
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
  // Creates the screen through the installed operations, queues it and runs four frames so that it
  // can activate and show. A failed activation does not stop this helper, so callers check
  // manager.error before they use the screen.
  UiScreen* open(uint32_t kind) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[kind];
    const FrontScreenOps* ops = front_screen_ops();
    EXPECT_EQ(1, ops->screen_create(ops->context, kind, slot, p, nullptr, 0, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&manager, *slot));
    frames(4);
    return *slot;
  }
  // One frame with a button of pad 0 (or pad 1) held.
  void press(uint32_t button, uint32_t pad = 0) {
    InputPortFrame& f = pad == 0 ? port : port2;
    f.entries[button].value = 1;
    frame();
    // The second frame shows the button released, so pressing the same button again counts as a
    // new press. Each call therefore costs two frames.
    f.entries[button].value = 0;
    frame();
  }
  EventRules* rules() { return fe_event_rules(&ctx); }
  // Looks only in the screen's first page and gives null when there is no page or no such name.
  // The menu helper passes that null through its cast.
  UiElement* element(UiScreen* s, const char* name) {
    return s->pages_first ? ui_page_find_element(&s->pages_first->table, h(name)) : nullptr;
  }
  UiMenu* menu(UiScreen* s, const char* name = "Menu") { return reinterpret_cast<UiMenu*>(element(s, name)); }
};

TEST(RulesScreen, AnEventSlotWithoutRulesFailsTheActivationWith129) {
  Rig rig;
  rig.setup.slot = 6;
  rig.open(FE_SCREEN_MYRULES);
  EXPECT_EQ(rig.manager.error, 129u);
}

TEST(RulesScreen, AMenuOfMoreThan255ItemsFailsTheActivationWith132) {
  // With the eleven rule rows, 244 spare rows make 255 items and must open without error. One more
  // makes 256, which is one above what a byte can count.
  for (const uint32_t extra : {244u, 245u}) {
    Rig rig;
    // The eleven rule rows and plain rows after them, up to 255 and 256 items.
    std::vector<Bytes> nodes = rules_nodes();
    nodes.resize(nodes.size() - 4);  // the menu and its three decorations, made again below
    std::vector<uint32_t> rows;
    for (const char* r : kRows) rows.push_back(h(r));
    for (uint32_t i = 0; i < extra; ++i) {
      const std::string name = "spare" + std::to_string(i);
      nodes.push_back(uiwidget::label(h(name.c_str())));
      rows.push_back(h(name.c_str()));
    }
    nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
    for (const char* n : {"rule help", "arrw_left", "arrw_right"}) nodes.push_back(uiwidget::label(h(n)));
    rig.files = lui::file({{h("11my_rules"), layout_page(nodes, {"greyedout", "normal"})}});
    ui_manager_detach_layouts(&rig.manager);
    ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, rig.files.data(), rig.files.size()));
    rig.open(FE_SCREEN_MYRULES);
    EXPECT_EQ(rig.manager.error, extra == 244u ? 0u : 132u) << extra;
  }
}

TEST(RulesScreen, EnteringClearsTheRulesAndUnlimitedBoostGreysItsRules) {
  Rig rig;
  rig.setup.slot = 0;  // rows: 0 1 2 3 4 5 6 7 8 9 14
  // Dirties the record before the open, so the all-zero comparison afterwards proves that entering
  // cleared both the player data and the rule flags.
  rig.rules()->players[1].head_start = 10;
  rig.rules()->rule_flags = 0xFFFF;
  UiScreen* s = rig.open(FE_SCREEN_MYRULES);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(ui_screen_phase(s), SCREEN_PHASE_RUNNING);
  // The cast to a const reference allows the address of a temporary to be taken, and the temporary
  // lives until the comparison ends. The whole record is compared byte by byte with a zeroed one.
  EXPECT_EQ(0, memcmp(rig.rules(), &(const EventRules&)EventRules{}, sizeof(EventRules)));
  UiMenu* m = rig.menu(s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 11);
  for (int i = 0; i < 4; ++i) rig.press(BTN_DOWN);
  ASSERT_EQ(m->cursor, 4);  // "kT_OVRCMNUnlimBoost"
  EXPECT_EQ(reinterpret_cast<UiLabel*>(rig.element(s, "rule help"))->text_id, h("kT_11HELPUnlimBoost"));
  rig.press(BTN_RIGHT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rules_get(rig.rules(), 4), 1);
  for (const char* row : {"3b", "5b", "6b"})
    EXPECT_NE(rig.element(s, row)->flags & UI_ELEMENT_NO_INPUT, 0u) << row;
  EXPECT_NE(rig.element(s, "ab")->flags & UI_ELEMENT_NO_INPUT, 0u);  // rule 14
  EXPECT_EQ(rig.element(s, "7b")->flags & UI_ELEMENT_NO_INPUT, 0u);
  // The cursor skips the greyed rules 5 and 6.
  rig.press(BTN_DOWN);
  EXPECT_EQ(m->cursor, 7);
  // Starting flags at 9 shows that the handler writes it. Greyed row 5 answers 0 and open row 7
  // answers 1. Index 11 is one past the last of the eleven rows and is refused with error 22.
  uint32_t flags = 9, err = 0;
  ASSERT_EQ(1, s->handlers->menu_scroll(s, m, 1, 5, &flags, &err));
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(1, s->handlers->menu_scroll(s, m, 1, 7, &flags, &err));
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(0, s->handlers->menu_scroll(s, m, 1, 11, &flags, &err));
  EXPECT_EQ(err, 22u);
}

TEST(RulesScreen, ContinueKeepsTheRulesForTheRace) {
  Rig rig;
  rig.setup.slot = 1;
  UiScreen* s = rig.open(FE_SCREEN_MYRULES);
  ASSERT_EQ(rig.manager.error, 0u);
  rig.press(BTN_DOWN);  // rule 3
  rig.press(BTN_RIGHT);
  ASSERT_EQ(rules_get(rig.rules(), 3), 1);
  UiMenu* m = rig.menu(s);
  // Down past the rules 4 and 5 that rule 3 blocks, round to Continue.
  for (int i = 0; i < 20 && m->cursor != 0; ++i) rig.press(BTN_DOWN);
  ASSERT_EQ(m->cursor, 0);
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rules_get(rig.rules(), 3), 1);
  EXPECT_NE(rig.bridge.loop.next, nullptr);  // the race's loading module
  EXPECT_TRUE(rig.made.empty());
  rig.press(BTN_PREVIOUS);  // the screen has left: nothing more
  EXPECT_TRUE(rig.made.empty());
  EXPECT_EQ(rules_get(rig.rules(), 3), 1);
}

// The option button queues the options menu inactive over the screen, which closes: the
// close then activates the queued menu.
TEST(RulesScreen, TheOptionButtonQueuesTheOptionsMenuInactive) {
  Rig rig;
  rig.setup.slot = 1;
  UiScreen* s = rig.open(FE_SCREEN_MYRULES);
  ASSERT_EQ(rig.manager.error, 0u);
  uint32_t err = 0;
  // Calls the handler directly and runs no frame afterwards. Another frame could move the options
  // menu on from the queued phase that is checked below.
  ASSERT_EQ(1, s->handlers->item_event(s, ui_menu_row(rig.menu(s), 0), 7, &err)) << err;
  ASSERT_NE(rig.p->options, nullptr);
  EXPECT_TRUE(rig.p->options->linked);
  EXPECT_EQ(ui_screen_phase(rig.p->options), SCREEN_PHASE_QUEUED);
  EXPECT_EQ(uint32_t(rig.p->options->flags & UI_SCREEN_ACTIVE), 0u);
}

TEST(RulesScreen, PreviousClearsRulesAndStakes) {
  Rig rig;
  rig.setup.slot = 1;
  rig.open(FE_SCREEN_MYRULES);
  ASSERT_EQ(rig.manager.error, 0u);
  rig.press(BTN_DOWN);  // rule 3
  rig.press(BTN_RIGHT);
  ASSERT_EQ(rules_get(rig.rules(), 3), 1);
  // Puts a stake into the same record by hand, so the final comparison shows that leaving clears
  // the stakes as well as the rule chosen on this screen.
  bragrights_set(rig.rules(), 1, 0, 5);
  rig.press(BTN_PREVIOUS);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_PEAKMAP);
  EXPECT_EQ(0, memcmp(rig.rules(), &(const EventRules&)EventRules{}, sizeof(EventRules)));
}

TEST(BragScreen, SlotFourShowsItemsOneToFiveAndHidesTheRestOnBothPanels) {
  Rig rig;
  rig.setup.slot = 4;
  rig.session.players[1].port = 1;
  UiScreen* s = rig.open(FE_SCREEN_BRAGRIGHTS);
  ASSERT_EQ(rig.manager.error, 0u);
  for (uint32_t n = 1; n <= 2; ++n)
    for (uint32_t pos = 1; pos <= 8; ++pos) {
      const std::string name = std::to_string(n) + std::to_string(pos);
      UiElement* e = rig.element(s, name.c_str());
      // Slot 4 offers five items, so positions 6 to 8 must be both invisible and closed to input.
      // Checking the two flags separately catches an item that is hidden but could still be
      // reached.
      EXPECT_EQ((e->flags & UI_ELEMENT_VISIBLE) == 0, pos > 5) << name;
      EXPECT_EQ((e->flags & UI_ELEMENT_NO_INPUT) != 0, pos > 5) << name;
    }
  for (uint32_t pos = 1; pos <= 8; ++pos) {
    const std::string box = "box" + std::to_string(pos);
    EXPECT_EQ((rig.element(s, box.c_str())->flags & UI_ELEMENT_VISIBLE) == 0, pos > 5) << box;
  }
  EXPECT_EQ(reinterpret_cast<UiLabel*>(rig.element(s, "1"))->text_id, h("kT_FEGiveFullBoost"));
  // A change arriving for a position past the items is refused before anything is written.
  uint32_t err = 0;
  // "16" is the first position past the five items on panel 1. The label and rules checks below
  // confirm that the refusal changed nothing.
  EXPECT_EQ(0, s->handlers->item_event(s, rig.element(s, "16"), 9, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(0, memcmp(rig.rules(), &(const EventRules&)EventRules{}, sizeof(EventRules)));
  EXPECT_EQ(reinterpret_cast<UiLabel*>(rig.element(s, "5"))->text_id, h("kT_OVRCMNTakeBaseChar"));
}

TEST(BragScreen, EachPadDrivesItsOwnPanelAndTheScreenWaitsForBoth) {
  Rig rig;
  rig.setup.slot = 0;  // items 0..5: the head start first
  rig.session.players[1].port = 1;
  UiScreen* s = rig.open(FE_SCREEN_BRAGRIGHTS);
  ASSERT_EQ(rig.manager.error, 0u);
  BragPanel* one = bragrights_panel(s, 0);
  BragPanel* two = bragrights_panel(s, 1);
  ASSERT_TRUE(one && two && one->menu && two->menu);
  // Player 0's head start lands in player 1's head start word; pad 1 leaves panel 1 alone.
  rig.press(BTN_RIGHT, 0);
  // A player's choice is a handicap given to the opponent, so it is stored in the other player's
  // record. One press to the right takes the head start from 0 to 5.
  EXPECT_EQ(rig.rules()->players[1].head_start, 5u);
  EXPECT_EQ(rig.rules()->players[0].head_start, 0u);
  rig.press(BTN_DOWN, 1);
  EXPECT_EQ(two->menu->cursor, 1);
  EXPECT_EQ(one->menu->cursor, 0);
  rig.press(BTN_RIGHT, 1);  // player 1 gives player 0 full boost
  EXPECT_EQ(rig.rules()->players[0].flags, (uint32_t)HANDICAP_FULL_BOOST);
  // Ready on the second item: player 0's items take no input, the screen stays.
  rig.press(BTN_DOWN, 0);
  ASSERT_EQ(one->menu->cursor, 1);
  rig.press(BTN_NEXT, 0);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(one->ready, 1);
  EXPECT_NE(one->items[0]->base.flags & UI_ELEMENT_NO_INPUT, 0u);
  rig.press(BTN_RIGHT, 0);
  EXPECT_EQ(rig.rules()->players[1].head_start, 5u);
  uint32_t flags = 0, err = 0;
  // With one player ready the answer is 0x01. Once both are ready, the same call further down
  // gives 0x101.
  ASSERT_EQ(1, s->handlers->menu_scroll(s, one->menu, 6, 0, &flags, &err));
  EXPECT_EQ(flags, 0x01u);
  rig.press(BTN_DOWN, 0);
  EXPECT_EQ(one->menu->cursor, 1);
  // UIPrevious takes player 0 back to the first item, not ready.
  rig.press(BTN_PREVIOUS, 0);
  EXPECT_EQ(one->ready, 0);
  EXPECT_EQ(one->menu->cursor, 0);
  EXPECT_EQ(one->items[0]->base.flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_TRUE(rig.made.empty());
  // Both ready: the feedback plays the press and the race start is asked for.
  rig.press(BTN_NEXT, 1);
  EXPECT_EQ(two->ready, 1);
  rig.press(BTN_NEXT, 0);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(1, s->handlers->menu_scroll(s, one->menu, 6, 0, &flags, &err));
  EXPECT_EQ(flags, 0x101u);
  EXPECT_NE(rig.bridge.loop.next, nullptr);  // the race's loading module
  EXPECT_EQ(rig.rules()->players[1].head_start, 5u);
}

TEST(BragScreen, PreviousOnAPanelLeavesBackAndClearsTheStakes) {
  Rig rig;
  rig.setup.slot = 1;
  rig.session.players[1].port = 1;
  rig.open(FE_SCREEN_BRAGRIGHTS);
  ASSERT_EQ(rig.manager.error, 0u);
  rig.press(BTN_RIGHT, 1);
  // The stake was set from panel 2 and sits in player 0's record. This confirms there is something
  // to clear before Previous is pressed.
  EXPECT_EQ(rig.rules()->players[0].flags, (uint32_t)HANDICAP_FULL_BOOST);
  rig.press(BTN_PREVIOUS, 1);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_PEAKMAP);
  EXPECT_EQ(0, memcmp(rig.rules(), &(const EventRules&)EventRules{}, sizeof(EventRules)));
}

TEST(BragScreen, APlayerRecordWithoutAPortIs19AndTheNamesNeedTwoPorts) {
  Rig rig;
  rig.setup.slot = 1;  // only player 0 has a port: the second name label has no player
  // The previous test opens the same slot without error once player 1 has port 1, so the missing
  // port is what makes the difference here.
  rig.open(FE_SCREEN_BRAGRIGHTS);
  EXPECT_EQ(rig.manager.error, 120u);
}

TEST(MapScreensFactories, MakeTheirScreensAndRefuseAnUnlinkedOccupant) {
  Rig rig;
  const FrontScreenOps ops = rig.screens;
  uint32_t err = 0;
  // A local slot keeps these screens out of the process's slots, where the rig's teardown would
  // look for them. The test must therefore destroy them itself.
  UiScreen* slot = nullptr;
  ASSERT_EQ(1, ops.screen_create(ops.context, FE_SCREEN_MYRULES, &slot, rig.p, nullptr, 0, &err)) << err;
  EXPECT_EQ(slot->identity, (uint32_t)SCREEN_MYRULES);
  // A slot holding an unlinked screen is refused.
  EXPECT_EQ(0, ops.screen_create(ops.context, FE_SCREEN_MYRULES, &slot, rig.p, nullptr, 0, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(1, slot->destroy(slot->destroy_data, slot));
  EXPECT_EQ(slot, nullptr);
  ASSERT_EQ(1, ops.screen_create(ops.context, FE_SCREEN_BRAGRIGHTS, &slot, rig.p, nullptr, 0, &err)) << err;
  EXPECT_EQ(slot->identity, (uint32_t)SCREEN_BRAGRIGHTS);
  // Without its destroy data the call is refused and the screen stays alive, which is why the next
  // call can still succeed and clear the slot.
  EXPECT_EQ(0, slot->destroy(nullptr, slot));
  EXPECT_EQ(1, slot->destroy(slot->destroy_data, slot));
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
