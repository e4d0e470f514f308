/*
 * Exercises the operation tables that the front end fills in, first entry by entry and then by
 * driving whole screens through the UI manager. Most tests put an Installed object in place, build
 * a rig after it, and create screens into slots of the rig's process, judging the outcome by
 * return code, error word and slot content. The title test adds a second layer, a copy of the
 * filled table whose main menu is a scripted double. The installed tables are shared by the whole
 * test program, so they are put back when a test ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_title.h"
#include "frontend/core/ui_list.h"
#include "frontend/frontend_fill.h"
#include "game/loop/event_mode.h"
#include "frontend/menus/fe_options.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "ui/shell/screen_switchboard.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/shell/front_screen_ops.h"

namespace {

using ferig::FeRig;
using lui::Bytes;

// The fills in force for a test, the previous tables back afterwards.
struct Installed {
  // The tables are members, so they live exactly as long as the installation. Tests declare this
  // object before their rig: locals are destroyed in reverse order, so the rig is still torn down
  // on the filled tables.
  FrontScreenOps screens;
  UiWidgetNeighbourOps widgets;
  const FrontScreenOps* old_screens;
  const UiWidgetNeighbourOps* old_widgets;
  Installed() {
    // Both tables are filled before either is installed, so no caller can reach a half-written
    // one.
    frontend_fill_screen_ops(&screens);
    frontend_fill_widget_ops(&widgets);
    // Installing returns the table that was in force, which is what the destructor needs to put
    // back.
    old_screens = front_screen_ops_install(&screens);
    old_widgets = ui_widget_neighbours_install(&widgets);
  }
  ~Installed() {
    front_screen_ops_install(old_screens);
    ui_widget_neighbours_install(old_widgets);
  }
};

// An entry the fill missed would still equal the one in the unbuilt table, so inequality shows
// that it was replaced. EXPECT rather than ASSERT lets one run report several missing entries.
TEST(FrontendFill, ReplacesOnlyTheBuiltEntries) {
  FrontScreenOps ops;
  frontend_fill_screen_ops(&ops);
  const FrontScreenOps* u = front_screen_ops_unbuilt();
  EXPECT_NE(u->screen_create, ops.screen_create);
  EXPECT_NE(u->transition_create, ops.transition_create);
  EXPECT_NE(u->transition_attach, ops.transition_attach);
  EXPECT_NE(u->transition_play, ops.transition_play);
  EXPECT_NE(u->backdrop_finish, ops.backdrop_finish);
  EXPECT_NE(u->screen_cast, ops.screen_cast);
  EXPECT_NE(u->options_handlers, ops.options_handlers);
  EXPECT_NE(u->charscene_attach, ops.charscene_attach);
  EXPECT_NE(u->charscene_step, ops.charscene_step);
  EXPECT_NE(u->charscene_release, ops.charscene_release);
  EXPECT_NE(u->fe_format_time, ops.fe_format_time);
  UiWidgetNeighbourOps w;
  frontend_fill_widget_ops(&w);
  EXPECT_NE(ui_widget_neighbours_unbuilt()->list_init, w.list_init);
  EXPECT_NE(ui_widget_neighbours_unbuilt()->list_configure, w.list_configure);
}

// The shell's time text: whole seconds truncated, copied into the caller's buffer.
TEST(FrontendFill, TheTimeEntryCopiesTheEventModesText) {
  FrontScreenOps ops;
  frontend_fill_screen_ops(&ops);
  auto mode = std::make_unique<EventMode>();
  GameOptions options = {};
  // Eight bytes leave room to spare for the texts below; the later calls pass 5 or 6 as the size
  // to probe the limit without changing the buffer.
  char text[8];
  // 125.9 is cut to 125 seconds, which is 2 minutes and 5 seconds.
  ASSERT_EQ(ops.fe_format_time(nullptr, mode.get(), &options, 125.9f, text, sizeof text), 0);
  EXPECT_STREQ(text, "02:05");
  EXPECT_STREQ(mode->time_text, "02:05");
  // Truncation goes toward zero: -75.5 becomes -75, then -1 minute and -15 seconds. Each part
  // prints its own sign.
  ASSERT_EQ(ops.fe_format_time(nullptr, mode.get(), &options, -75.5f, text, sizeof text), 0);
  EXPECT_STREQ(text, "-1:-15");
  // "02:05" takes six bytes with its terminator. A size of 5 is therefore refused and leaves an
  // empty string rather than a cut one, while 6 fits exactly.
  EXPECT_EQ(ops.fe_format_time(nullptr, mode.get(), &options, 125.0f, text, 5), ZARN_EOVERFLOW);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ops.fe_format_time(nullptr, mode.get(), &options, 125.0f, text, 6), 0);
  EXPECT_EQ(ops.fe_format_time(nullptr, nullptr, &options, 1.0f, text, sizeof text), ZARN_EINVAL);
  EXPECT_EQ(ops.fe_format_time(nullptr, mode.get(), &options, 1.0f, nullptr, 8), ZARN_EINVAL);
}

// The career link only holds a callback; the peak table itself is reached through the definitions
// passed on each call. That pointer is therefore checked on every call, not when the link is
// filled.
TEST(FrontendFill, TheCareerTableTakesThePeakTotalsOverTheDefinitionsTable) {
  CareerLink link = {};
  frontend_fill_career_link(&link);
  ASSERT_NE(link.peak_goal_totals, nullptr);
  auto table = std::make_unique<PeakEventTable>();
  *table = PeakEventTable{};
  table->course_collectables[0] = 9;  // course 0 of peak 0
  auto block = std::make_unique<CareerBlock>();
  *block = CareerBlock{};
  CareerDefinitions d = {};
  // The sevens are markers: a zero afterwards proves that the call wrote the output.
  int32_t v[4] = {7, 7, 7, 7};
  // The definitions are zeroed, so their peak table pointer is still null here. The call fails,
  // yet clears the total instead of leaving the old 7.
  EXPECT_EQ(link.peak_goal_totals(&d, block.get(), block.get(), 0, &v[0], &v[1], &v[2], &v[3]), ZARN_EINVAL);
  EXPECT_EQ(v[1], 0);
  d.peaks = table.get();
  ASSERT_EQ(link.peak_goal_totals(&d, block.get(), block.get(), 0, &v[0], &v[1], &v[2], &v[3]), 0);
  // The 9 placed in the otherwise empty table is the whole total for peak 0.
  EXPECT_EQ(v[1], 9);
  EXPECT_EQ(v[3], (int32_t)PEAK_CHALLENGES);
  EXPECT_EQ(link.peak_goal_totals(nullptr, block.get(), block.get(), 0, &v[0], &v[1], &v[2], &v[3]), ZARN_EINVAL);
}

// The list entries must be installed before the page is loaded, because the load is what turns the
// node into a list. The number 77 in the node is how the test finds the element again.
TEST(FrontendFill, TheLayoutBuilderMakesAListFromItsNode) {
  Installed installed;
  uirig::UiRig rig;
  Bytes data = {0, 0, 0, 0};
  lui::put32(data, 0);
  for (int i = 0; i < 4; ++i) data.push_back(255);
  ASSERT_EQ(UI_PAGE_OK, rig.load("L", {lui::node(32, 77, 0x200, data)}));
  UiElement* e = rig.find(77);
  ASSERT_NE(nullptr, e);
  // This check has to stop the test on failure, since the casts to UiList below are only valid for
  // a list.
  ASSERT_TRUE(ui_is_list(e));
  // The wrap needs a width to work with; at 100 the two characters fit on a single line.
  e->size[0] = 100.0f;
  const std::vector<uint16_t> text = {'H', 'I', 0};
  uint32_t err = 0;
  EXPECT_EQ(1, ui_list_wrap(reinterpret_cast<UiList*>(e), text.data(), &err));
  EXPECT_EQ(1u, reinterpret_cast<UiList*>(e)->line_count);
  // A node whose entry count runs past its end fails the page (the builder's own length
  // rule refuses it before the list sees it).
  uirig::UiRig bad;
  Bytes short_data = {0, 0, 3, 0};
  lui::put32(short_data, 0);
  for (int i = 0; i < 4; ++i) short_data.push_back(0);
  EXPECT_NE(UI_PAGE_OK, bad.load("L", {lui::node(32, 78, 0x200, short_data)}));
}

// Follows the order the shell uses: create fills the process slot and hands back a controller,
// attach makes that controller the manager's event sink, and play steps it until it is done. The
// backdrop is handled separately, because its entry completes a screen that already exists.
TEST(FrontendFill, TheShellOpensTheSideAndTransitionScreensThroughItsTable) {
  Installed installed;
  FeRig rig;
  const FrontScreenOps* ops = front_screen_ops();
  uint32_t err = 0;
  void* controller = nullptr;
  ASSERT_EQ(1, ops->transition_create(ops->context, rig.p, &rig.manager, nullptr, &rig.p->transition_screen,
                                      &controller, &err))
      << err;
  ASSERT_NE(nullptr, rig.p->transition_screen);
  // The process keeps one destroy hook per screen: index 1 serves the transition and index 0 the
  // backdrop below.
  EXPECT_EQ(rig.p->screen_hooks.hooks[1], rig.p->transition_screen->destroy);
  // The table passes the controller as an untyped pointer; behind it is the routing record, which
  // refers back to the transition screen.
  FeInputRouting* routing = static_cast<FeInputRouting*>(controller);
  EXPECT_EQ(rig.p->transition_screen, routing->transition);
  ASSERT_EQ(1, ops->transition_attach(ops->context, &rig.manager, controller, &err));
  EXPECT_EQ(controller, rig.manager.event_sink);
  int32_t done = 0;
  ASSERT_EQ(1, ops->transition_play(ops->context, controller, &err, &done));
  EXPECT_EQ(1, done);
  EXPECT_EQ(0u, routing->play_step);  // ready for the next one
  FeTransitionScreen* t = reinterpret_cast<FeTransitionScreen*>(rig.p->transition_screen);
  EXPECT_TRUE(t->transition->root.flags & UI_ELEMENT_VISIBLE);
  // A second create while the slot is held is refused.
  EXPECT_EQ(0, ops->transition_create(ops->context, rig.p, &rig.manager, nullptr, &rig.p->transition_screen,
                                      &controller, &err));
  EXPECT_EQ(22u, err);

  // The finish entry receives a ready screen, so the test allocates it, initialises it and sets
  // its destroy hook first.
  UiScreen* backdrop = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(backdrop, &rig.manager);
  backdrop->destroy_data = &rig.p->screen_hooks;
  backdrop->destroy = rig.p->screen_hooks.hooks[0];
  ASSERT_EQ(1, ops->backdrop_finish(ops->context, backdrop, nullptr, &err)) << err;
  ASSERT_NE(nullptr, backdrop->pages_first);
  EXPECT_EQ(FE_SIDE_LAYOUT, backdrop->pages_first->layout);
  EXPECT_EQ(0u, backdrop->linked);  // the shell appends it
  // Here 0 means success, unlike the table entries, which return 1.
  EXPECT_EQ(0, ui_side_append(&rig.manager, backdrop));
  // Other kinds stay unbuilt.
  UiScreen* slot = nullptr;
  // Error 129 marks a kind with no screen behind it, while 22 below marks a known kind called with
  // unusable arguments.
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_MOVIE, &slot, rig.p, nullptr, 0, &err));
  EXPECT_EQ(129u, err);
  // The trophy room is built: without its player, peak and goal kind it is refused.
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_TROPHYROOM, &slot, rig.p, nullptr, 0, &err));
  EXPECT_EQ(22u, err);
}

// The main menu the title leads to: a scripted screen.
struct MainMenus {
  ScreenLog log;
  // Owns the doubles. Process slots point at the base inside a double, so each one is allocated
  // separately and keeps its address when the vector grows.
  std::vector<std::unique_ptr<ScreenDouble>> made;
};
// create_with_menu is a plain function, so it reaches the fixture's menus and the filled table
// through these two globals. Both must be set before the first screen is created.
MainMenus* g_menus = nullptr;
const FrontScreenOps* g_filled = nullptr;

// Only detaches the screen and frees nothing, because the vector in MainMenus owns the double.
int menu_destroy(void*, UiScreen* s) {
  ui_screen_detach(s);
  return 1;
}

int create_with_menu(void* context, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args,
                     uint32_t n, uint32_t* err) {
  // Every other kind goes on to the filled table, so only the main menu is scripted.
  if (kind != FE_SCREEN_MAINMENU) return g_filled->screen_create(context, kind, slot, p, args, n, err);
  g_menus->made.push_back(std::make_unique<ScreenDouble>(p->ui, "menu", &g_menus->log));
  ScreenDouble* d = g_menus->made.back().get();
  d->base.destroy = menu_destroy;
  *slot = &d->base;
  return 1;
}
// Returns whatever the slot holds without looking at the kind, so a double passes where a kind
// check could turn it away.
UiScreen* cast_slot(void*, uint32_t, UiScreen* const* slot) { return *slot; }

// The process's owner thread, module and launch links that the switchboard checks.
struct FrontEnd : FeRig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  MainMenus menus;
  FrontScreenOps table;
  const FrontScreenOps* old = nullptr;
  // Starts from the table in force, so an Installed object must already exist. Only creation and
  // casting are replaced; the other entries stay as filled.
  FrontEnd() : FeRig(0) {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    services.module = module;
    g_menus = &menus;
    table = *front_screen_ops();
    table.screen_create = create_with_menu;
    table.screen_cast = cast_slot;
    old = front_screen_ops_install(&table);
  }
  // Screens are closed while the module, the menus and the replaced table still exist, because
  // closing may call into them. The frames give closing screens time to finish, and their errors
  // are ignored during teardown.
  ~FrontEnd() {
    ui_close_all(&manager);
    for (int i = 0; i < 8; ++i) {
      uint32_t err = 0;
      frame(&err);
    }
    // The old table goes back before g_menus is cleared, so create_with_menu can no longer be
    // reached through the table once its global is null.
    front_screen_ops_install(old);
    g_menus = nullptr;
    free(module);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  // One UI pass with only this button of pad 0 down.
  int pass(int button, uint32_t* err) {
    // All buttons are released first, so nothing pressed in an earlier pass is still down. A
    // button of -1 leaves the pad idle.
    for (auto& entry : port.entries) entry.value = 0;
    if (button >= 0) port.entries[button].value = 1;
    int rc = frame(err);
    // Releasing right after the frame limits the press to one pass.
    port.entries[button >= 0 ? button : 0].value = 0;
    return rc;
  }
};

TEST(FrontendTitle, RunsThroughActivateShowEnterNextAndCloseInTheManager) {
  Installed installed;
  // Must come before the FrontEnd, whose creation callback forwards to this table. The table is
  // part of the Installed object, which outlives the FrontEnd.
  g_filled = &installed.screens;
  FrontEnd fe;
  fe.ctx.counters[0] = 1;
  fe.ctx.menu_memory.bytes[0] = 1;  // the remembered row
  ASSERT_EQ(0, fe_title_open(fe.p, nullptr));
  UiScreen* title = fe.p->title;
  ASSERT_NE(nullptr, title);
  uint32_t err = 0;
  // Allows up to four idle passes for the title to reach its running phase; the assertion after
  // the loop catches one that never does.
  for (int i = 0; i < 4 && ui_screen_phase(title) != SCREEN_PHASE_RUNNING; ++i) ASSERT_EQ(0, fe.pass(-1, &err)) << err;
  ASSERT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(title));
  FeTitleScreen* t = reinterpret_cast<FeTitleScreen*>(title);
  UiMenu* menu = fe_screen_menu(t->page, nullptr);
  ASSERT_NE(nullptr, menu);
  // The cursor comes from the remembered row stored above.
  EXPECT_EQ(1, menu->cursor);
  // UINext on the menu opens the main menu as the next screen; the title hides.
  ASSERT_EQ(0, fe.pass(uiwidget::BTN_NEXT, &err)) << err;
  ASSERT_EQ(1u, fe.menus.made.size());
  EXPECT_EQ(&fe.menus.made[0]->base, fe.p->screens[FE_SCREEN_MAINMENU]);
  EXPECT_EQ(0, fe.ctx.menu_memory.bytes[2]);  // the main menu starts at its first row
  EXPECT_TRUE(title->flags & UI_SCREEN_RETIRE);
  EXPECT_EQ((uint32_t)SCREEN_PHASE_HIDING, ui_screen_phase(title));
  // The page's outro closes it: the cursor is stored and the screen released.
  menu->cursor = 0;
  // The phase is set by hand here. Clearing the cursor beforehand makes the stored row change from
  // 1 to 0, so the last check can tell a real store from the old value.
  ui_screen_set_phase(title, SCREEN_PHASE_CLOSING);
  // Release happens during later passes, not at the phase change, so the loop runs until the
  // process's title slot is empty or six passes are used.
  for (int i = 0; i < 6 && fe.p->title; ++i) ASSERT_EQ(0, fe.pass(-1, &err)) << err;
  EXPECT_EQ(nullptr, fe.p->title);
  EXPECT_EQ(0, fe.ctx.menu_memory.bytes[0]);
}

// The options menu the shell makes runs on the filled handler table, and each of its four
// options items opens its screen through the switchboard and the filled factories.
TEST(FrontendOptions, TheOptionsMenuOpensEachOptionsScreenThroughTheInstalledTable) {
  Installed installed;
  FeRig rig;
  NativeActor* actor = nullptr;
  HostContext host = {};
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  host_context_init(&host, actor);
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  // The switchboard looks at the module and its host before opening a screen, so both must be
  // linked even though the rest of the module is zero.
  module->host = &host;
  rig.services.module = module;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_open_options(rig.p, &rig.p->options, &err));
  OptionsMenu* m = optionsmenu_of(rig.p->options);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(optionsmenu_handlers(), m->base.handlers);
  // Kind and identity are separate numberings: the kind selects the process slot and the factory,
  // while the identity is what the finished screen carries.
  const struct {
    const char* item;
    uint32_t kind, identity;
  } cases[] = {{"1", FE_SCREEN_GAMEOPTIONS, SCREEN_GAMEOPTIONS},
               {"2", FE_SCREEN_ADVSETTINGS, SCREEN_ADVSETTINGS},
               {"3", FE_SCREEN_CONTROLLER, SCREEN_CONTROLLER},
               {"4", FE_SCREEN_HUDOPTIONS, SCREEN_HUDOPTIONS}};
  for (const auto& c : cases) {
    // The handler chooses the screen from the hashed identifier alone, so an otherwise empty
    // element is enough.
    UiElement item = {};
    item.identifier = name_hash(c.item);
    ASSERT_EQ(1, m->base.handlers->item_event(&m->base, &item, 5, &err)) << c.item << " " << err;
    UiScreen* made = rig.p->screens[c.kind];
    ASSERT_NE(nullptr, made) << c.item;
    EXPECT_EQ(c.identity, made->identity);
    EXPECT_EQ(made, installed.screens.screen_cast(nullptr, c.kind, &rig.p->screens[c.kind]));
    EXPECT_TRUE(made->linked);
  }
  ui_close_all(&rig.manager);
  for (int i = 0; i < 8; ++i) rig.frame(&err);
  // Screens that are still in their slots after the closing frames are destroyed by hand. Each is
  // unlinked first, so the manager's list does not keep a pointer to a destroyed screen.
  for (UiScreen*& s : rig.p->screens)
    if (s) {
      ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
    }
  ui_retire_flush(&rig.manager);
  if (rig.p->options) {
    ui_screen_unlink(rig.p->options);
    optionsmenu_destroy(&rig.p->options, &err);
  }
  // The rig outlives this point, so its link is cleared before the module is freed.
  rig.services.module = nullptr;
  free(module);
  native_actor_destroy(&actor, &error);
}

}  // namespace

namespace {

TEST(FrontendSaves, TheFilledTableMakesTheSaveAndLoadMenuAndTheAutoloadScreenWantsTheSaveServices) {
  Installed installed;
  FeRig rig;
  const FrontScreenOps* ops = front_screen_ops();
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_SAVELOAD];
  ASSERT_EQ(1, ops->screen_create(ops->context, FE_SCREEN_SAVELOAD, slot, rig.p, nullptr, 0, &err)) << err;
  UiScreen* menu = ops->screen_cast(ops->context, FE_SCREEN_SAVELOAD, slot);
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ((uint32_t)SCREEN_SAVELOAD, menu->identity);
  ASSERT_NE(nullptr, menu->handlers);
  EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_MEMCARD, slot)) << "a cast checks the kind";
  // Destroying the screen also empties the process slot it was created into, which the next check
  // relies on.
  EXPECT_EQ(1, menu->destroy(menu->destroy_data, menu));
  EXPECT_EQ(nullptr, *slot);
  // Without the front end's save services (the product prepares them with its links) the
  // autoload screen is refused.
  MemcardServicesSource before = memcard_screens_services_install(nullptr);
  UiScreen** card = &rig.p->screens[FE_SCREEN_MEMCARD];
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_MEMCARD, card, rig.p, nullptr, 0, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(nullptr, *card);
  // The card select wants its target, save mode and exit flag, and the services as well.
  UiScreen** select = &rig.p->screens[FE_SCREEN_CARDSELECT];
  const int32_t args[3] = {2, 1, 0};
  // Two of the three arguments are too few. The next call passes all three and fails on the
  // missing services, with the same error 22.
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_CARDSELECT, select, rig.p, args, 2, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_CARDSELECT, select, rig.p, args, 3, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(nullptr, *select);
  UiScreen** profile = &rig.p->screens[FE_SCREEN_PROFILELOAD];
  // The same pair of cases for the profile screen, which takes two arguments: one is too few, and
  // two still lack the services.
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_PROFILELOAD, profile, rig.p, args, 1, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, ops->screen_create(ops->context, FE_SCREEN_PROFILELOAD, profile, rig.p, args, 2, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(nullptr, *profile);
  memcard_screens_services_install(before);
}

}  // namespace
