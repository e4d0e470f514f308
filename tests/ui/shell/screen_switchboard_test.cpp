/*
 * Checks which screen or module follows a finished front-end screen, both going forward through
 * fe_create_screen and going back through fe_navigate. Rig builds a process with its shell, game
 * data, launch record and a screen table whose factories record their calls in the Screens object
 * behind g_screens. Most tests set the mode and career bytes, finish a screen with a code and
 * compare the recorded factory and arguments. The rest cover the latched interface error, the
 * return marker of the options flow, queuing a race module, the owner thread and the lifetime of
 * the options menu.
 */
#include "ui/shell/screen_switchboard.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_menu.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/loading_modules.h"

namespace {

// A front-end screen table that records every factory call with its arguments.
struct Call {
  uint32_t kind;
  std::vector<int32_t> args;
};

// Serves as both script and log for the factories: fail_error, own_latch and no_handlers steer the
// next create, the rest is recorded. own_latch has an effect only together with fail_error. The
// screens in made belong to the rig, which frees them in its destructor.
struct Screens {
  std::vector<Call> calls;
  std::vector<UiScreen*> made;
  uint32_t fail_error = 0;  // the factories' answer when set
  uint32_t own_latch = 0;   // an error the failing factory latches itself
  bool no_handlers = false;
  uint32_t transitions = 0;
};
// The table's functions find their recorder through this global, so only one Rig may be alive at a
// time. Its constructor sets the pointer and its destructor clears it.
Screens* g_screens = nullptr;

// The call is recorded before the failure switch is looked at, so a failing factory still counts
// as called. A success gives the screen the process's own interface manager, because a finished
// screen from another manager is refused with 22. Without handlers the factory itself succeeds,
// and it is the switchboard that has to reject the screen.
int create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* process, const int32_t* args, uint32_t n,
           uint32_t* err) {
  g_screens->calls.push_back(Call{kind, std::vector<int32_t>(args, args + n)});
  if (g_screens->fail_error) {
    if (g_screens->own_latch) process->ui->error = g_screens->own_latch;
    *err = g_screens->fail_error;
    return 0;
  }
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, process->ui);
  s->handlers = g_screens->no_handlers ? nullptr : ui_default_handlers();
  g_screens->made.push_back(s);
  *slot = s;
  return 1;
}
UiScreen* cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }
// Reports the transition as done on the first call, so a test gets past it without running frames.
int play(void*, void*, uint32_t*, int32_t* done) {
  ++g_screens->transitions;
  *done = 1;
  return 1;
}

// Starts from a copy of the unbuilt table and replaces just the entries the switchboard needs
// here. Anything else keeps the unbuilt behaviour.
FrontScreenOps screen_table() {
  FrontScreenOps ops = *front_screen_ops_unbuilt();
  ops.screen_create = create;
  ops.screen_cast = cast;
  ops.transition_play = play;
  return ops;
}

struct Sound {
  // Must remain the first member: play_sound receives a pointer to the hook and casts it back to
  // the whole Sound.
  UiSoundHook hook;
  std::vector<uint32_t> played;
};
int play_sound(UiSoundHook* hook, uint32_t sound, uint32_t*) {
  reinterpret_cast<Sound*>(hook)->played.push_back(sound);
  return 1;
}

// The process with its shell, a loaded game data service with an event set-up, the module
// and its launch, and the recording screen table.
struct Rig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  GameBridgeRecord bridge = {};
  GameLaunch launch = {};
  LoadingProgress progress = {};
  ModuleServices services = {};
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  EventSetup setup = {};
  ShellSceneRecord scene = {};
  ShellContext shell = {};
  ShellSoundHolder sound_holder = {};
  LaunchContext lc = {};
  UiManager ui = {};
  Sound sound = {};
  FrontEndProcess* p = nullptr;
  Screens screens;
  FrontScreenOps table = screen_table();
  const FrontScreenOps* old = nullptr;
  UiScreen finished = {};

  Rig() {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    bridge.loop.host = &host;
    launch.bridge = &bridge;
    launch.module = module;
    launch.record = &progress;
    launch.arguments.realfe = 1;
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    // The thread that builds the rig becomes the owner of the game data. Calls made from another
    // thread meet the ownership check, which the off-thread test relies on.
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = profile;
    data.session = &session;
    session.event_setup = &setup;
    data_context.options = &options;
    data.active_context = &data_context;
    services.module = module;
    services.game_data = &data;
    shell.services = &services;
    shell.loop = &bridge.loop;
    shell.sound = &sound_holder;
    EXPECT_EQ(shell_context_init(&shell, &scene), 0);
    uint32_t e = 0;
    EXPECT_TRUE(ui_menu_memory_create(&shell.menu_memory, &e));
    // The boot pointer has to be non-null for a race to start, and setting it to null is one of
    // the refusals tested below.
    lc = LaunchContext{&launch, &shell, reinterpret_cast<BootService*>(0x90), nullptr};
    shell.launch = &lc;
    ui_manager_init(&ui);
    sound.hook.play = play_sound;
    ui.sound = &sound.hook;
    p = static_cast<FrontEndProcess*>(calloc(1, sizeof(FrontEndProcess)));
    p->ctx = &shell;
    p->ui = &ui;
    // The one finished screen is shared by forward and back, which rewrite only its identity and
    // player before each call. It uses the process's manager, so it passes the check that both
    // belong together.
    ui_screen_init(&finished, &ui);
    g_screens = &screens;
    old = front_screen_ops_install(&table);
  }
  // The options menu does not come from the recording table, so it is destroyed through its own
  // function while the shell and interface still exist. A module left in the loop's next slot is
  // destroyed through its own ops. The actor goes last because the host context was set up on it.
  ~Rig() {
    front_screen_ops_install(old);
    g_screens = nullptr;
    if (p->options) {
      uint32_t e = 0;
      optionsmenu_destroy(&p->options, &e);
    }
    for (UiScreen* s : screens.made) free(s);
    if (bridge.loop.next && bridge.loop.next->ops) bridge.loop.next->ops->destroy(bridge.loop.next);
    free(p);
    ui_menu_memory_free(&shell.menu_memory);
    free(profile);
    free(module);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  int forward(uint32_t id, uint32_t code, uint32_t player, UiScreen** next, uint32_t* err) {
    finished.identity = id;
    finished.player = (uint8_t)player;
    return fe_create_screen(p, &finished, code, next, err);
  }
  int back(uint32_t id, uint32_t code, uint32_t player, UiScreen** next, uint32_t* err) {
    finished.identity = id;
    finished.player = (uint8_t)player;
    return fe_navigate(p, &finished, code, next, err);
  }
};

// Negative values cannot collide with a factory kind, so one signed field can hold either a kind
// to expect or one of these outcomes.
enum : int32_t { NONE = -1, OPTIONS = -2, RACE = -3 };

// The first six fields are inputs and the rest is the expected result. A row with rc 1, err 0 and
// NONE means the choice is accepted but opens nothing, which differs from a refusal with rc 0 and
// an error.
struct Case {
  uint32_t id, code, player, mode;
  uint8_t career, main_menu_mode;
  int rc;
  uint32_t err;
  int32_t kind;  // the factory called, NONE for nothing, OPTIONS for the options menu, RACE
  std::vector<int32_t> args;
};

// Expects exactly one recorded call or none at all, so it needs a fresh rig for each row. A failed
// ASSERT leaves only this helper, and the caller carries on with the next row.
void check(Rig& r, const Case& c, bool forward, int row) {
  r.setup.mode = (uint8_t)c.mode;
  r.shell.career_mode = c.career;
  r.shell.main_menu_mode = c.main_menu_mode;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  const int rc = forward ? r.forward(c.id, c.code, c.player, &next, &err) : r.back(c.id, c.code, c.player, &next, &err);
  char where[96];
  snprintf(where, sizeof where, "%s row %d: id %u code %u", forward ? "forward" : "back", row, c.id, c.code);
  EXPECT_EQ(rc, c.rc) << where;
  EXPECT_EQ(err, c.err) << where;
  if (c.kind >= 0) {
    ASSERT_EQ(r.screens.calls.size(), 1u) << where;
    EXPECT_EQ(r.screens.calls[0].kind, (uint32_t)c.kind) << where;
    EXPECT_EQ(r.screens.calls[0].args, c.args) << where;
    EXPECT_EQ(next, r.screens.made.empty() ? nullptr : r.screens.made.back()) << where;
  } else {
    EXPECT_TRUE(r.screens.calls.empty()) << where;
    if (c.kind == OPTIONS) {
      ASSERT_NE(next, nullptr) << where;
      EXPECT_EQ(next->identity, (uint32_t)SCREEN_OPTIONS) << where;
      // The options menu lives in the process's own slot, so the screen returned must be that same
      // object and no factory call may appear.
      EXPECT_EQ(next, r.p->options) << where;
    } else {
      EXPECT_EQ(next, nullptr) << where;
    }
    // Starting a race yields no next screen. The proof is the module waiting in the loop's next
    // slot, identified by its ops table.
    if (c.kind == RACE) {
      ASSERT_NE(r.bridge.loop.next, nullptr) << where;
      EXPECT_EQ(r.bridge.loop.next->ops, loading_module_race_ops()) << where;
    }
  }
}

TEST(SwitchboardForward, EveryRowCallsItsFactoryWithItsArguments) {
  // Some codes are packed. From the save screen, 0x1207 becomes 0x12 and 7: the low byte is one
  // argument and the rest, shifted down with its sign, the other, so 0xFFFFFF03 gives -1 and 3.
  // From the peak room, 0x00030002 splits into halves 3 and 2. From the rewards room, 3 and 8 open
  // the gallery while 2 and 9 open nothing. Player 2 is refused with 22 where the player index is
  // used, and the lodge rows pass player 0 even when player 1 finished the screen.
  const std::vector<Case> cases = {
      {SCREEN_MEMCARD, 7, 0, 1, 0, 0, 1, 0, FE_SCREEN_MAINMENU, {0}},
      {SCREEN_MAINMENU, 5, 0, 1, 0, 0, 1, 0, FE_SCREEN_BONUSMENU, {}},
      {SCREEN_MAINMENU, 3, 1, 1, 0, 0, 1, 0, FE_SCREEN_CHARSELECT, {0}},
      {SCREEN_CHARSELECT, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {0, 0}},
      {SCREEN_CHARSELECT, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {0, 0}},
      {SCREEN_CHARSELECT, 0, 1, 2, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 0}},
      {SCREEN_CHARSELECT, 0, 1, 3, 0, 0, 1, 0, NONE, {}},
      {SCREEN_CHARSELECT, 0, 2, 2, 0, 0, 0, 22, NONE, {}},
      {SCREEN_RIDERSETUP, 0, 1, 1, 0, 1, 0, 129, NONE, {}},
      {SCREEN_RIDERSETUP, 0, 0, 2, 0, 1, 1, 0, FE_SCREEN_CHARSELECT, {1}},
      {SCREEN_RIDERSETUP, 0, 1, 2, 0, 0, 1, 0, FE_SCREEN_PEAKMAP, {255}},
      {SCREEN_RIDERSETUP, 0, 0, 0, 0, 0, 1, 0, FE_SCREEN_PEAKMAP, {255}},
      {SCREEN_RIDERSETUP, 0, 1, 3, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {1, 1, 1}},
      {SCREEN_RIDERSETUP, 1, 1, 1, 0, 0, 1, 0, FE_SCREEN_EQUIPSHOP, {1, 0, 0}},
      {SCREEN_RIDERSETUP, 2, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 1}},
      {SCREEN_RIDERSETUP, 3, 1, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {1, 0, 0}},
      {SCREEN_RIDERSETUP, 5, 1, 1, 0, 0, 1, 0, FE_SCREEN_REWARDSROOM, {1}},
      {SCREEN_RIDERSETUP, 7, 0, 1, 0, 0, 1, 0, FE_SCREEN_TRICKSHOP, {0}},
      {SCREEN_RIDERSETUP, 9, 0, 1, 0, 0, 1, 0, FE_SCREEN_RIDERPROFILE, {0}},
      {SCREEN_RIDERSETUP, 10, 0, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {0, 1, 1}},
      {SCREEN_RIDERSETUP, 6, 1, 1, 0, 0, 1, 0, FE_SCREEN_AUDIOMENU, {1, 1, 0}},
      {SCREEN_RIDERSETUP, 5, 2, 1, 0, 0, 0, 22, NONE, {}},
      {SCREEN_RIDERDETAILS, 5, 1, 1, 0, 0, 1, 0, FE_SCREEN_REWARDSROOM, {1}},
      {SCREEN_RIDERDETAILS, 7, 1, 1, 0, 0, 1, 0, FE_SCREEN_TRICKSHOP, {1}},
      {SCREEN_RIDERDETAILS, 9, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERPROFILE, {1}},
      {SCREEN_RIDERDETAILS, 0, 1, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {1, 1, 1}},
      {SCREEN_AUDIO, 4, 0, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {0, 1, 1}},
      {SCREEN_PEAKMAP, 0, 0, 2, 0, 0, 1, 0, FE_SCREEN_BRAGRIGHTS, {}},
      {SCREEN_PEAKMAP, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_MYRULES, {}},
      {SCREEN_OPTIONS, 28, 0, 1, 0, 0, 1, 0, FE_SCREEN_GAMEOPTIONS, {}},
      {SCREEN_OPTIONS, 29, 0, 1, 0, 0, 1, 0, FE_SCREEN_ADVSETTINGS, {}},
      {SCREEN_OPTIONS, 30, 0, 1, 0, 0, 1, 0, FE_SCREEN_HUDOPTIONS, {}},
      {SCREEN_OPTIONS, 31, 0, 1, 0, 0, 1, 0, FE_SCREEN_CONTROLLER, {}},
      {SCREEN_OPTIONS, 32, 0, 1, 0, 0, 1, 0, FE_SCREEN_SAVELOAD, {}},
      {SCREEN_OPTIONS, 34, 0, 1, 0, 0, 1, 0, FE_SCREEN_CARDSELECT, {2, 1, 0}},
      {SCREEN_OPTIONS, 36, 0, 1, 0, 0, 1, 0, FE_SCREEN_CREDITS, {}},
      {SCREEN_OPTIONS, 33, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_OPTIONS, 35, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_OPTIONS, 27, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_OPTIONS, 37, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_SAVELOAD, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_CARDSELECT, {2, 1, 0}},
      {SCREEN_SAVELOAD, 1, 0, 1, 0, 0, 1, 0, FE_SCREEN_CARDSELECT, {1, 0, 0}},
      {SCREEN_SAVELOAD, 2, 0, 1, 0, 0, 1, 0, FE_SCREEN_CARDSELECT, {2, 0, 0}},
      {SCREEN_SAVELOAD, 0x1207, 0, 1, 0, 0, 1, 0, FE_SCREEN_PROFILELOAD, {0x12, 7}},
      {SCREEN_SAVELOAD, 0xFFFFFF03u, 0, 1, 0, 0, 1, 0, FE_SCREEN_PROFILELOAD, {-1, 3}},
      {SCREEN_LODGE, 1, 1, 1, 1, 0, 1, 0, FE_SCREEN_EQUIPSHOP, {0, 0, 1}},
      {SCREEN_LODGE, 2, 1, 1, 1, 0, 1, 0, FE_SCREEN_EQUIPSHOP, {0, 1, 1}},
      {SCREEN_LODGE, 3, 0, 1, 1, 0, 1, 0, FE_SCREEN_BUYATTRIBUTES, {}},
      {SCREEN_LODGE, 4, 0, 1, 1, 0, 1, 0, FE_SCREEN_CAREERDETAILS, {}},
      {SCREEN_LODGE, 5, 1, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {0, 0, 1}},
      {SCREEN_LODGE, 7, 0, 1, 1, 0, 1, 0, NONE, {}},
      {SCREEN_LODGE, 0, 0, 1, 1, 0, 0, 129, NONE, {}},
      {SCREEN_CAREERDETAILS, 9, 1, 1, 1, 0, 1, 0, FE_SCREEN_REWARDSROOM, {0}},
      {SCREEN_CAREERDETAILS, 10, 1, 1, 1, 0, 1, 0, FE_SCREEN_MOUNTAINROOM, {0}},
      {SCREEN_CAREERDETAILS, 12, 1, 1, 1, 0, 1, 0, FE_SCREEN_TRICKSHOP, {0}},
      {SCREEN_CAREERDETAILS, 13, 1, 1, 1, 0, 1, 0, FE_SCREEN_CAREERSTATS, {}},
      {SCREEN_CAREERDETAILS, 15, 1, 1, 1, 0, 1, 0, FE_SCREEN_RIDERPROFILE, {0}},
      {SCREEN_CAREERDETAILS, 11, 1, 1, 1, 0, 1, 0, NONE, {}},
      {SCREEN_MOUNTAINROOM, 77, 1, 1, 1, 0, 1, 0, FE_SCREEN_PEAKROOM, {1, 77}},
      {SCREEN_PEAKROOM, 0x00030002u, 1, 1, 1, 0, 1, 0, FE_SCREEN_TROPHYROOM, {1, 3, 2}},
      {SCREEN_REWARDSROOM, 3, 0, 1, 1, 0, 1, 0, FE_SCREEN_REWARDGALLERY, {0, 3, 1}},
      {SCREEN_REWARDSROOM, 8, 1, 1, 0, 0, 1, 0, FE_SCREEN_REWARDGALLERY, {1, 8, 0}},
      {SCREEN_REWARDSROOM, 2, 1, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_REWARDSROOM, 9, 1, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_REWARDGALLERY, 1, 1, 1, 0, 0, 1, 0, NONE, {}},
      {3, 1, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_MYRULES, 0, 0, 1, 0, 0, 1, 0, RACE, {}},
      {SCREEN_BRAGRIGHTS, 0, 0, 1, 0, 0, 1, 0, RACE, {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    // A new rig for each row keeps calls, latched errors and queued modules from leaking into the
    // next one.
    Rig r;
    check(r, c, true, row++);
  }
}

TEST(SwitchboardForward, MainMenuModeByteAndThePeakMapChoices) {
  struct ModeCase {
    uint32_t code;
    uint8_t before, after;
  } modes[] = {{0, 1, 0}, {9, 1, 1}, {9, 0, 0}, {11, 0, 0}, {22, 1, 1}, {22, 0, 0}, {1, 0, 1}, {40, 0, 1}, {5, 0, 0}};
  // Code 0 clears the byte, and 1 and 40 set it. Codes 9 and 22 appear with both starting values
  // and leave it as it was.
  for (const ModeCase& m : modes) {
    Rig r;
    r.shell.main_menu_mode = m.before;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.forward(SCREEN_MAINMENU, m.code, 0, &next, &err), 1);
    EXPECT_EQ(r.shell.main_menu_mode, m.after) << m.code;
  }
  Rig r;
  r.setup.mode = 1;
  // The module is zero-filled, so only an entry dirtied beforehand can show that the selection is
  // really reset on the way to the peak map.
  r.module->peak_selection[1] = 9;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(r.forward(SCREEN_RIDERSETUP, 0, 0, &next, &err), 1);
  EXPECT_EQ(r.module->peak_selection[0], 0u);
  EXPECT_EQ(r.module->peak_selection[1], 0u);
  EXPECT_EQ(r.module->peak_mode, 1u);
}

TEST(SwitchboardForward, TheTitleOpensTheMemoryCardOnceThenPlaysTheTransitionIntoAResetMainMenu) {
  Rig r;
  // The transition only has to be present; the recording play function never looks at the pointer.
  r.p->transition = &r;
  // This flag sends the first title choice to the memory card screen and is cleared by it. The
  // same choice made again then takes the normal route: transition, sound 15, main menu.
  r.shell.memory_card_first = 1;
  uint8_t* cursor = nullptr;
  // The pointer leads straight into the menu memory, so later writes and reads through it see
  // exactly what the switchboard stores there.
  ASSERT_TRUE(ui_menu_memory_get(&r.shell.menu_memory, SCREEN_MAINMENU, &cursor));
  *cursor = 4;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(r.forward(SCREEN_TITLE, 0, 0, &next, &err), 1);
  EXPECT_EQ(r.shell.memory_card_first, 0);
  ASSERT_EQ(r.screens.calls.size(), 1u);
  EXPECT_EQ(r.screens.calls[0].kind, (uint32_t)FE_SCREEN_MEMCARD);
  EXPECT_EQ(r.screens.transitions, 0u);
  ASSERT_EQ(r.forward(SCREEN_TITLE, 0, 0, &next, &err), 1);
  EXPECT_EQ(r.screens.transitions, 1u);
  EXPECT_EQ(r.sound.played, std::vector<uint32_t>{15});
  ASSERT_EQ(r.screens.calls.size(), 2u);
  EXPECT_EQ(r.screens.calls[1].kind, (uint32_t)FE_SCREEN_MAINMENU);
  EXPECT_EQ(*cursor, 0);
  EXPECT_EQ(next, r.screens.made.back());
  // Back from the bonus material keeps the cursor.
  *cursor = 3;
  // The remembered cursor is handed to the main menu as its argument. Coming from the title it is
  // reset to 0, but coming back from the bonus screen the 3 is passed on and kept.
  ASSERT_EQ(r.back(SCREEN_BONUS, 0, 0, &next, &err), 1);
  EXPECT_EQ(r.screens.calls.back().args, std::vector<int32_t>{3});
  EXPECT_EQ(*cursor, 3);
}

TEST(SwitchboardForward, ScreensWithoutHandlersFactoryFailuresAndLatchedErrors) {
  {
    Rig r;
    // A screen without handlers is rejected with 129 although its factory succeeded, and the code
    // is latched in the interface manager.
    r.screens.no_handlers = true;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.forward(SCREEN_MAINMENU, 1, 0, &next, &err), 0);
    EXPECT_EQ(err, 129u);
    EXPECT_EQ(r.ui.error, 129u);
  }
  for (uint32_t id : {(uint32_t)SCREEN_RIDERSETUP, (uint32_t)SCREEN_PROFILELOAD}) {
    Rig r;
    r.screens.no_handlers = true;
    // The flag and marker matter to the profile load, which otherwise would not reach a factory:
    // the marker sends it to character select. The rider setup gets there without them.
    r.p->return_flag = 1;
    r.p->return_marker = SCREEN_CHARSELECT;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.back(id, 0, 1, &next, &err), 0) << id;
    EXPECT_EQ(err, 129u);
    EXPECT_EQ(next, nullptr);
  }
  {
    Rig r;
    // A factory failure is latched when nothing is latched yet. From then on each navigation
    // answers that error before reaching a factory, which is why the call count stays at 1 even
    // after the factory would succeed again.
    r.screens.fail_error = ZARN_EBUSY;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.forward(SCREEN_OPTIONS, 28, 0, &next, &err), 0);
    EXPECT_EQ(err, 16u);
    EXPECT_EQ(r.ui.error, 16u);
    // The latched error is answered without a further call, and kept.
    r.screens.fail_error = 0;
    EXPECT_EQ(r.forward(SCREEN_OPTIONS, 29, 0, &next, &err), 0);
    EXPECT_EQ(err, 16u);
    EXPECT_EQ(r.screens.calls.size(), 1u);
  }
  {
    // A failing factory that latched its own error keeps it latched.
    Rig r;
    r.screens.fail_error = ZARN_EBUSY;
    // The caller still receives the factory's 16, while the manager keeps the 3 that was latched
    // first. The earlier error must not be overwritten.
    r.screens.own_latch = 3;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.forward(SCREEN_OPTIONS, 28, 0, &next, &err), 0);
    EXPECT_EQ(err, 16u);
    EXPECT_EQ(r.ui.error, 3u);
  }
  {
    Rig r;
    // An error latched before the call wins over the one the factory would give, and going back
    // obeys it just as going forward does.
    r.ui.error = 7;
    r.screens.fail_error = ZARN_EBUSY;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.back(SCREEN_OPTIONS + 4, 0, 0, &next, &err), 0);
    EXPECT_EQ(err, 7u);
    EXPECT_TRUE(r.screens.calls.empty());
  }
  {
    Rig r;
    UiManager other = {};
    ui_manager_init(&other);
    // This screen is attached to a second manager. The process and the finished screen must share
    // one, otherwise the call is refused with 22 before any choice is made.
    UiScreen elsewhere = {};
    ui_screen_init(&elsewhere, &other);
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(fe_create_screen(r.p, &elsewhere, 0, &next, &err), 0);
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(fe_navigate(r.p, nullptr, 0, &next, &err), 0);
    EXPECT_EQ(err, 22u);
  }
}

TEST(SwitchboardBack, EveryRowOpensItsSuccessor) {
  // Career mode often changes the target: audio returns to the lodge in a career and to rider
  // setup otherwise. With two players, character select for player 1 returns to player 0's setup.
  // From the peak map the setup mode picks the player, so mode 2 gives 1 and mode 0 gives 0,
  // whoever finished the screen. Card select and profile load with code 0 answer 129 because the
  // zeroed process has no return marker. The trophy room passes its code 6 on to the peak room.
  const std::vector<Case> cases = {
      {SCREEN_MAINMENU, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_TITLE, {0}},
      {SCREEN_LODGE, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_TITLE, {0}},
      {SCREEN_BONUS, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_MAINMENU, {0}},
      {SCREEN_CHARSELECT, 0, 1, 2, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {0, 0}},
      {SCREEN_CHARSELECT, 0, 0, 2, 0, 0, 1, 0, FE_SCREEN_MAINMENU, {0}},
      {SCREEN_CHARSELECT, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_MAINMENU, {0}},
      {SCREEN_CHARSELECT, 0, 1, 3, 0, 0, 1, 0, NONE, {}},
      {SCREEN_RIDERSETUP, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_CHARSELECT, {1}},
      {SCREEN_RIDERDETAILS, 0, 1, 1, 1, 0, 1, 0, FE_SCREEN_LODGE, {}},
      {SCREEN_EQUIPSHOP, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 0}},
      {SCREEN_AUDIO, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_LODGE, {}},
      {SCREEN_AUDIO, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 0}},
      {SCREEN_RIDERPROFILE, 0, 1, 1, 1, 0, 1, 0, FE_SCREEN_CAREERDETAILS, {}},
      {SCREEN_TRICKSHOP, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 1}},
      {SCREEN_REWARDSROOM, 0, 0, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {0, 1}},
      {SCREEN_RADIO, 0, 1, 1, 1, 0, 1, 0, FE_SCREEN_AUDIOMENU, {1, 0, 1}},
      {SCREEN_PEAKMAP, 0, 0, 2, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 0}},
      {SCREEN_PEAKMAP, 0, 1, 0, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {0, 0}},
      {SCREEN_PEAKMAP, 0, 1, 3, 0, 0, 1, 0, NONE, {}},
      {SCREEN_MYRULES, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_PEAKMAP, {0}},
      {SCREEN_BRAGRIGHTS, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_PEAKMAP, {255}},
      {SCREEN_GAMEOPTIONS, 0, 0, 1, 0, 0, 1, 0, OPTIONS, {}},
      {SCREEN_CREDITS, 0, 0, 1, 0, 0, 1, 0, OPTIONS, {}},
      {SCREEN_CARDSELECT, 1, 0, 1, 0, 0, 1, 0, RACE, {}},
      {SCREEN_CARDSELECT, 0, 0, 1, 0, 0, 0, 129, NONE, {}},
      {SCREEN_CARDSELECT, 2, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_PROFILELOAD, 0, 0, 1, 0, 0, 0, 129, NONE, {}},
      {SCREEN_CAREERDETAILS, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_LODGE, {}},
      {SCREEN_BUYATTRIBUTES, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_LODGE, {}},
      {SCREEN_CAREERSTATS, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_CAREERDETAILS, {}},
      {SCREEN_MOUNTAINROOM, 0, 0, 1, 1, 0, 1, 0, FE_SCREEN_CAREERDETAILS, {}},
      {SCREEN_MOUNTAINROOM, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_RIDERSETUP, {1, 0}},
      {SCREEN_PEAKROOM, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_MOUNTAINROOM, {1}},
      {SCREEN_TROPHYROOM, 6, 1, 1, 0, 0, 1, 0, FE_SCREEN_PEAKROOM, {1, 6}},
      {SCREEN_REWARDGALLERY, 0, 1, 1, 0, 0, 1, 0, FE_SCREEN_REWARDSROOM, {1}},
      {SCREEN_TROPHYROOM, 6, 2, 1, 0, 0, 0, 22, NONE, {}},
      {SCREEN_TITLE, 0, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_OPTIONS, 0, 0, 1, 0, 0, 1, 0, NONE, {}},
      {SCREEN_REWARDPOSTER, 0, 0, 1, 0, 0, 1, 0, NONE, {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    Rig r;
    uint8_t* cursor = nullptr;
    ASSERT_TRUE(ui_menu_memory_get(&r.shell.menu_memory, SCREEN_TITLE, &cursor));
    check(r, c, false, row++);
  }
}

// One rig is used throughout because the point is what the process remembers between calls: going
// forward from options writes the marker and flag, and going back from card select reads them.
TEST(SwitchboardBack, TheCardSelectAndProfileLoadReturnWhereTheOptionsFlowBegan) {
  Rig r;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(r.forward(SCREEN_OPTIONS, 34, 0, &next, &err), 1);
  EXPECT_EQ(r.p->return_marker, 34u);
  EXPECT_EQ(r.p->return_flag, 1u);
  ASSERT_EQ(r.back(SCREEN_CARDSELECT, 0, 0, &next, &err), 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->identity, (uint32_t)SCREEN_OPTIONS);
  ASSERT_EQ(r.forward(SCREEN_OPTIONS, 32, 0, &next, &err), 1);
  // Code 32 leaves the options screen itself as the marker, where code 34 left 34. The same back
  // step from card select therefore leads to the save screen this time and not to the options
  // menu.
  EXPECT_EQ(r.p->return_marker, (uint32_t)SCREEN_OPTIONS);
  const size_t before = r.screens.calls.size();
  ASSERT_EQ(r.back(SCREEN_CARDSELECT, 0, 0, &next, &err), 1);
  ASSERT_EQ(r.screens.calls.size(), before + 1);
  EXPECT_EQ(r.screens.calls.back().kind, (uint32_t)FE_SCREEN_SAVELOAD);
  // The profile load by its marker.
  struct {
    uint32_t marker;
    int32_t kind;
  } markers[] = {{SCREEN_CHARSELECT, FE_SCREEN_CHARSELECT}, {SCREEN_LODGE, FE_SCREEN_LODGE},
                 {SCREEN_OPTIONS, FE_SCREEN_SAVELOAD}, {12, NONE}};
  // The return flag is still 1 from the steps above, so only the marker varies. An unknown marker
  // such as 12 succeeds without opening a screen, unlike the unset process in the back rows, which
  // fails with 129.
  for (auto& m : markers) {
    r.p->return_marker = m.marker;
    const size_t n = r.screens.calls.size();
    ASSERT_EQ(r.back(SCREEN_PROFILELOAD, 0, 1, &next, &err), 1) << m.marker;
    if (m.kind == NONE) {
      EXPECT_EQ(r.screens.calls.size(), n);
      EXPECT_EQ(next, nullptr);
    } else {
      ASSERT_EQ(r.screens.calls.size(), n + 1);
      EXPECT_EQ(r.screens.calls.back().kind, (uint32_t)m.kind);
    }
  }
}

TEST(SwitchboardRace, TheTitleChoiceOneQueuesTheMenuModuleAndATakenSlotGivesSixteen) {
  {
    Rig r;
    r.setup.mode = 0;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    ASSERT_EQ(r.forward(SCREEN_TITLE, 1, 0, &next, &err), 1) << err;
    // Leaving for the game clears this argument, which the rig set to 1. It changes only when the
    // module was queued; the failing cases below expect it to remain 1.
    EXPECT_EQ(r.launch.arguments.realfe, 0);
    ASSERT_NE(r.bridge.loop.next, nullptr);
    EXPECT_EQ(r.bridge.loop.next->ops, loading_module_menu_ops());
    // The queued entry is the head of a larger loading module, which is why the cast works. The
    // menu module is made without a boot service, although the launch context has one.
    EXPECT_EQ(reinterpret_cast<LoadingModule*>(r.bridge.loop.next)->launch.boot, nullptr);
  }
  struct {
    uint32_t request, mode;
    uint8_t second;
    int rc;
    uint32_t err;
  } rows[] = {{39, 2, 1, 1, 0}, {0, 1, 0, 0, 129}, {0, 0, 1, 0, 129}, {5, 0, 0, 0, 129}};
  // Without a requested screen, only mode 0 with no second set-up is accepted, so a mode of 1 or a
  // second set-up gives 129. Request 39 is accepted with mode 2 and a second set-up, while request
  // 5 is not accepted.
  for (auto& row : rows) {
    Rig r;
    r.shell.next_screen = row.request;
    r.setup.mode = (uint8_t)row.mode;
    r.module->setup_second = row.second;
    UiScreen* next = nullptr;
    uint32_t err = 0;
    EXPECT_EQ(r.forward(SCREEN_TITLE, 1, 0, &next, &err), row.rc) << row.request;
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(r.launch.arguments.realfe, row.rc ? 0 : 1);
  }
  Rig r;
  EngineProcess taken = {};
  // The loop has a single next slot. Occupying it by hand makes both the direct race start and the
  // title choice answer 16 without replacing what is there.
  r.bridge.loop.next = &taken;
  uint32_t err = 0;
  EXPECT_EQ(fe_start_race(r.p, &err), 0);
  EXPECT_EQ(err, 16u);
  UiScreen* next = nullptr;
  EXPECT_EQ(r.forward(SCREEN_TITLE, 1, 0, &next, &err), 0);
  EXPECT_EQ(err, 16u);
  EXPECT_EQ(r.launch.arguments.realfe, 1);
  // The rig destroys whatever is still in this slot, and the local object goes out of scope before
  // the rig does. Clearing the slot prevents a call through a dead pointer.
  r.bridge.loop.next = nullptr;
}

TEST(SwitchboardRace, StartRaceRefusesMissingLinksAndAFailedModuleIsAFailure) {
  Rig r;
  uint32_t err = 0;
  // The boot link is put back after this check, so the next failure comes from the missing game
  // data and not from this one.
  r.lc.boot = nullptr;
  EXPECT_EQ(fe_start_race(r.p, &err), 0);
  EXPECT_EQ(err, 22u);
  r.lc.boot = reinterpret_cast<BootService*>(0x90);
  // The lead-in cannot be made without the game data's options: the slot stays empty.
  r.data_context.options = nullptr;
  // Both the options and the active context are removed. The module's creation then fails, and the
  // failure has to reach the caller as a non-zero code with the loop's slot left empty.
  r.data.active_context = nullptr;
  EXPECT_EQ(fe_start_race(r.p, &err), 0);
  EXPECT_NE(err, 0u);
  EXPECT_EQ(r.bridge.loop.next, nullptr);
  EXPECT_EQ(fe_start_race(nullptr, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(SwitchboardRace, OffTheOwnerThreadNothingHappens) {
  Rig r;
  // The starting values are none of the expected results, so a call that wrote nothing would be
  // noticed.
  int rc = -1, srace = -1;
  uint32_t err = 9, rerr = 9;
  UiScreen* next = nullptr;
  // The lambda only stores results. They are compared after the join, on the test's own thread, so
  // there is no concurrent access to them.
  std::thread t([&] {
    rc = r.forward(SCREEN_MAINMENU, 1, 0, &next, &err);
    srace = fe_start_race(r.p, &rerr);
  });
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, 1u);
  // Here the two entry points differ: creating a screen fails with code 1, while starting a race
  // returns 1 without doing anything. A result of 1 from fe_start_race therefore does not prove
  // that a race was queued; the empty slot below shows it was not.
  EXPECT_EQ(srace, 1);
  EXPECT_TRUE(r.screens.calls.empty());
  EXPECT_EQ(r.bridge.loop.next, nullptr);
}

TEST(SwitchboardOptions, CreateAndDestroyFollowTheSlotAndTheLinks) {
  Rig r;
  uint8_t* cursor = nullptr;
  ASSERT_TRUE(ui_menu_memory_get(&r.shell.menu_memory, SCREEN_OPTIONS, &cursor));
  *cursor = 5;
  // This slot is a local variable and not the process's options field. The rig's destructor
  // destroys only the latter, so the test has to destroy this menu itself.
  UiScreen* slot = nullptr;
  uint32_t err = 0;
  // The third argument asks for a cursor reset, which is why the stored 5 is expected to become 0.
  ASSERT_EQ(optionsmenu_create(&slot, r.p, 1, &err), 1);
  EXPECT_EQ(*cursor, 0);
  EXPECT_EQ(slot->identity, (uint32_t)SCREEN_OPTIONS);
  EXPECT_EQ(*r.shell.counter_links[1], -1);
  OptionsMenu* m = optionsmenu_of(slot);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->process, r.p);
  // A linked screen is not destroyed; an unlinked one blocks a new create.
  slot->linked = 1;
  EXPECT_EQ(optionsmenu_destroy(&slot, &err), 0);
  EXPECT_EQ(err, 16u);
  slot->linked = 0;
  // Creating into an occupied slot gives 22 and must not replace the pointer, or the first menu
  // would be lost.
  UiScreen* held = slot;
  EXPECT_EQ(optionsmenu_create(&slot, r.p, 0, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(slot, held);
  // A held keyboard goes through the keyboard's own destroy: kept (and the screen with
  // it) while it is linked, freed with the screen otherwise.
  OnScreenKeyboard** keyboard = reinterpret_cast<OnScreenKeyboard**>(&m->keyboard);
  ASSERT_EQ(osk_create(keyboard, r.p, slot, &err), 1) << err;
  (*keyboard)->base.linked = 1;
  EXPECT_EQ(optionsmenu_destroy(&slot, &err), 0);
  EXPECT_EQ(err, 16u);
  EXPECT_EQ(slot, held);
  (*keyboard)->base.linked = 0;
  // Another process's hook group is refused.
  FrontEndProcess other = {};
  // The hook group identifies the owning process, and it must match the one the menu was created
  // with. The wrong group returns 0 and leaves the menu in place, so the right group can still
  // destroy it in the next call and clear the slot.
  EXPECT_EQ(optionsmenu_destroyed(&other.screen_hooks, slot), 0);
  EXPECT_EQ(optionsmenu_destroyed(&r.p->screen_hooks, slot), 1);
  EXPECT_EQ(slot, nullptr);  // the keyboard went with it (the sanitizer sees no leak)
}

TEST(SwitchboardCareer, TheStagesRunInOrderAndRefuseBadArguments) {
  Rig r;
  // The stage is kept by the caller and passed by address. 7 is out of range and gives 22, while 6
  // is the end: the call succeeds and the stage does not move.
  uint32_t stage = 7, err = 0;
  EXPECT_EQ(fe_start_career_event(r.p, &stage, &err), 0);
  EXPECT_EQ(err, 22u);
  stage = 6;
  EXPECT_EQ(fe_start_career_event(r.p, &stage, &err), 1);
  EXPECT_EQ(stage, 6u);
  // An earlier stage needs the link to the play request. Without it the call is refused with 22.
  r.shell.play_requested_link = nullptr;
  stage = 3;
  EXPECT_EQ(fe_start_career_event(r.p, &stage, &err), 0);
  EXPECT_EQ(err, 22u);
}

}  // namespace
