/*
 * Drives the save and load menu through its handler table and checks which screens it asks for,
 * with what arguments, and what state it leaves behind. The fixture builds a front end, installs a
 * screen table whose create entry logs the request and hands back a bare screen, and swaps the
 * scene restart for a counter. Handler calls then travel from the menu through the switchboard
 * into that log. Callbacks are plain functions, so they reach the running test through globals,
 * which setup must fill before the menu is used. Teardown destroys the screens before putting the
 * earlier table and restart back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "frontend/saves/memcard_screens.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/platform/thread.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/saves_fixture.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// What the switchboard asked the screen table for: each kind made as a plain screen.
struct Made {
  uint32_t kind;
  std::vector<int32_t> args;
};
// Points at the running fixture's list. It must be set before a create request arrives, since
// record_create dereferences it unchecked.
std::vector<Made>* g_made = nullptr;

int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args, uint32_t n,
                  uint32_t*) {
  g_made->push_back({kind, std::vector<int32_t>(args, args + n)});
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  // Derived from the kind, so two screens of different kinds can be told apart.
  s->identity = 1000 + kind;
  s->destroy = [](void*, UiScreen* screen) {
    // A linked screen refuses to die and keeps its memory. TearDown therefore unlinks first,
    // otherwise the block would never be freed.
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
UiScreen* record_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

int g_restarts = 0;
int g_restart_answer = 0;
// Counts the call even when it is told to fail. Zero means success; any other answer is the error
// code the menu should report.
int count_restart(FrontEndProcess*) {
  g_restarts++;
  return g_restart_answer;
}

// The menu on a front end whose switchboard runs on this thread over a recording table.
struct SaveloadRig : ::testing::Test {
  ferig::FeRig fe;
  // A copy of the unbuilt table, so replacing two entries leaves the shared one untouched and the
  // rest keep their unbuilt behaviour.
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  SaveloadSceneRestart old_restart = nullptr;
  std::vector<Made> made;
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  UiScreen* menu = nullptr;
  UiElement element = {};

  void SetUp() override {
    int e = 0;
    ASSERT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    // Zeroed memory, with only the host filled in. The fixture owns it and frees it after the
    // screens are gone.
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    fe.services.module = module;
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    g_made = &made;
    old_screens = front_screen_ops_install(&screens);
    g_restarts = 0;
    g_restart_answer = 0;
    old_restart = saveload_scene_restart_install(count_restart);
    uint32_t err = 0;
    // Built by calling the factory directly rather than through the table, so the log is still
    // empty when a test begins.
    ASSERT_TRUE(saveload_menu_create(&fe.p->screens[FE_SCREEN_SAVELOAD], fe.p, &err)) << err;
    menu = saveload_menu_as_screen(&fe.p->screens[FE_SCREEN_SAVELOAD]);
    ASSERT_NE(menu, nullptr);
  }
  void TearDown() override {
    // Covers the menu and any screens the test caused to be made, since both live in these slots.
    // Empty slots and screens without a destroy function are skipped.
    for (UiScreen*& s : fe.p->screens) {
      if (!s || !s->destroy) continue;
      if (s->linked) ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
    }
    saveload_scene_restart_install(old_restart);
    front_screen_ops_install(old_screens);
    free(module);
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
  // Reuses one element, so a second call changes what an earlier returned pointer describes. Use
  // the result before asking for another name.
  UiElement* named(const char* name) {
    element.identifier = name_hash(name);
    return &element;
  }
  // Valid only while the UiScreen part sits at the very start of SaveloadMenu.
  SaveloadMenu* record() { return reinterpret_cast<SaveloadMenu*>(menu); }
};

TEST_F(SaveloadRig, ElementsCarryTheirValuesAndPadBitsAboveThree) {
  const struct {
    const char* name;
    uint32_t value;
  } rows[] = {{"1saveoptions", 0}, {"2loadoptions", 2}, {"3loadreplay", 1}, {"4new game", 3}, {"3", 0x300}, {"2", 0x200}};
  for (const auto& r : rows) {
    // Starts at a value no row expects, so a lookup that succeeds without writing is caught, even
    // for the row whose value is 0.
    uint32_t v = 99;
    ASSERT_TRUE(saveload_item_value(named(r.name), &v)) << r.name;
    EXPECT_EQ(v, r.value) << r.name;
  }
  uint32_t v = 0;
  EXPECT_FALSE(saveload_item_value(named("5other"), &v));
  EXPECT_EQ(saveload_request_id(1, 3), 1u) << "values below 4 carry no pad";
  EXPECT_EQ(saveload_request_id(3, 3), 3u);
  // The pad becomes a single bit in the low byte: 0x300 with pad 2 adds 1 << 2 and gives 0x304,
  // while pad 0 still sets a bit and gives 0x201.
  EXPECT_EQ(saveload_request_id(0x300, 2), 0x304u);
  EXPECT_EQ(saveload_request_id(0x200, 0), 0x201u);
}

TEST_F(SaveloadRig, TheMenuQueryIsSilentOnlyForOptionAndMisc) {
  for (uint32_t kind = 0; kind < 12; ++kind) {
    uint32_t flags = 0, err = 0;
    ASSERT_TRUE(menu->handlers->menu_scroll(menu, nullptr, kind, 0, &flags, &err));
    // The two answers differ only in bit 0: 257 is 256 + 1, and kinds 8 and 9 lack that bit.
    EXPECT_EQ(flags, kind == 8 || kind == 9 ? 256u : 257u) << kind;
  }
}

TEST_F(SaveloadRig, ConfirmingLoadProfileFromPadTwoAsksForItsScreenWithThePadBit) {
  menu->current_pad = 2;
  uint32_t err = 0;
  ASSERT_TRUE(menu->handlers->item_event(menu, named("3"), 5, &err)) << err;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, (uint32_t)FE_SCREEN_PROFILELOAD);
  EXPECT_EQ(made[0].args, (std::vector<int32_t>{3, 4})) << "0x304: mode 3, pad mask 0b100";
  EXPECT_EQ(record()->next, fe.p->screens[FE_SCREEN_PROFILELOAD]);
  // The replay row asks for the card select with the replay target, loading.
  ASSERT_TRUE(menu->handlers->item_event(menu, named("3loadreplay"), 5, &err)) << err;
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].kind, (uint32_t)FE_SCREEN_CARDSELECT);
  // Pad 2 is still current, but this row's value is 1, below 4, so no pad bit reaches the
  // arguments.
  EXPECT_EQ(made[1].args, (std::vector<int32_t>{1, 0, 0}));
  // Unknown elements and other events make nothing.
  ASSERT_TRUE(menu->handlers->item_event(menu, named("zz"), 5, &err));
  ASSERT_TRUE(menu->handlers->item_event(menu, named("3"), 7, &err));
  ASSERT_TRUE(menu->handlers->item_event(menu, nullptr, 5, &err));
  // The three ignored calls report success, so only the unchanged count shows that nothing was
  // asked for.
  EXPECT_EQ(made.size(), 2u);
}

TEST_F(SaveloadRig, NoToTheNewGameQuestionOnlyClosesIt) {
  // The question's popup as the menu holds it (its page is the popup's own).
  PopupBox box = {};
  // Both links are needed: the menu holds the popup, and the popup names the menu as its parent.
  box.base.parent = menu;
  record()->popup = &box;
  record()->pad = 1;
  uint32_t err = 0;
  // An answer is only noted in confirmed; the menu acts on it when the popup reports that it has
  // closed. No leaves 0 there, so closing does nothing more.
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST + 1, &err)) << err;
  EXPECT_EQ(record()->confirmed, 0);
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err)) << err;
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(g_restarts, 0);
  EXPECT_EQ(menu->flags & UI_SCREEN_RETIRE, 0) << "the menu stays";
  // Yes goes on to replace the player: here without game data, so the reset refuses.
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err)) << err;
  EXPECT_EQ(record()->confirmed, 1);
  EXPECT_FALSE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(err, 22u);
  // A child of another screen is refused.
  box.base.parent = nullptr;
  // The menu still holds this popup, so the refusal rests on the parent alone.
  EXPECT_FALSE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err));
  EXPECT_EQ(err, 22u);
  // The popup is a local that ends with this test, while the menu lives until TearDown, so the
  // pointer must not outlast it.
  record()->popup = nullptr;
}

// Yes: the player's record becomes a new default one, the riders restart once, the
// new-profile screen is asked for with the confirming pad's bit, and the menu leaves with
// its page's action. A restart that fails fails the answer before any screen is made.
TEST_F(SaveloadRig, YesToTheNewGameQuestionResetsThePlayerAndAsksForANewProfile) {
  LoadedGameData game;
  ASSERT_TRUE(game.start(true));
  memcpy(game.session.players[0].name, "Pat", 4);
  LocTextDouble names;
  names.set("PLAYER %d");
  fe.services.game_data = game.service;
  fe.services.texts = names.texts();
  auto owner = game.service->owner;
  // Makes this thread the owner of the game data while the menu changes the player from here.
  game.service->owner = platform_thread_identity();
  struct Back {
    GameDataService* s;
    decltype(owner) o;
    // Runs on early exits from a failed assertion too. Being declared after game, it is destroyed
    // first, while the service still exists.
    ~Back() { s->owner = o; }
  } back{game.service, owner};
  // One page with the new game label and two sequences. Only TransitionOut carries 30, which lets
  // the end of the test recognise it.
  const lui::Bytes layouts = lui::file({{name_hash("25saveload"),
                                         lui::block(lui::node_list({uiwidget::label(name_hash("4new game"))}),
                                                    lui::sequence_table({lui::sequence(1, 0, {}),
                                                                         lui::sequence(name_hash("TransitionOut"), 30, {})}))}});
  ui_manager_detach_layouts(&fe.manager);
  ASSERT_TRUE(ui_manager_attach_layouts(&fe.manager, layouts.data(), layouts.size()));
  uint32_t err = 0;
  // Activation gives the menu its page, so the layouts have to be attached beforehand. Leaving
  // later plays a sequence on that page.
  ASSERT_TRUE(menu->handlers->activate(menu, &err)) << err;
  ASSERT_NE(record()->page, nullptr);
  PopupBox box = {};
  box.base.parent = menu;
  record()->popup = &box;
  // Set directly because no item event comes first here to record which pad confirmed.
  record()->pad = 2;

  g_restart_answer = 5;
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err)) << err;
  EXPECT_FALSE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err));
  // The restart's own code comes through unchanged, unlike the 22 used for refusals.
  EXPECT_EQ(err, 5u);
  EXPECT_EQ(g_restarts, 1);
  EXPECT_TRUE(made.empty());

  g_restart_answer = 0;
  // The failed attempt may already have replaced the name. Writing it again makes the later check
  // prove that the second attempt does the reset.
  memcpy(game.session.players[0].name, "Pat", 4);
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err)) << err;
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err)) << err;
  EXPECT_EQ(g_restarts, 2);
  EXPECT_STREQ(game.session.players[0].name, "PLAYER 1") << "the player is a new default one";
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, (uint32_t)FE_SCREEN_PROFILELOAD);
  // 0x104 splits into 0x104 >> 8 = 1 and the low byte 4, which is 1 << 2 for pad 2.
  EXPECT_EQ(made[0].args, (std::vector<int32_t>{1, 4})) << "0x104: a new profile, pad mask 0b100";
  EXPECT_EQ(record()->next, fe.p->screens[FE_SCREEN_PROFILELOAD]);
  EXPECT_TRUE((menu->flags & UI_SCREEN_RETIRE) != 0);
  ASSERT_NE(record()->page->requests.last, nullptr);
  EXPECT_EQ(record()->page->requests.last->current, 30) << "TransitionOut";
  // The answer is used up, so it cannot carry over to a later popup.
  EXPECT_EQ(record()->confirmed, 0);
  record()->popup = nullptr;
}

TEST_F(SaveloadRig, TheFactoryRefusesAnOccupiedUnlinkedSlot) {
  uint32_t err = 0;
  UiScreen* other = nullptr;
  // SetUp already put the menu in this slot and nothing here has linked it.
  EXPECT_FALSE(saveload_menu_create(&fe.p->screens[FE_SCREEN_SAVELOAD], fe.p, &err));
  EXPECT_EQ(err, 22u);
  // Here the slot is empty, so the missing process alone causes the refusal.
  EXPECT_FALSE(saveload_menu_create(&other, nullptr, &err));
  EXPECT_EQ(err, 22u);
  // The refused call left the existing menu in place.
  EXPECT_EQ(menu->identity, (uint32_t)SCREEN_SAVELOAD);
}

}  // namespace
