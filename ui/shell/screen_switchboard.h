// The screen switchboard: front-end screens do not know each other, so a screen that ends
// asks here for its successor. A confirmed choice goes through fe_create_screen, a screen
// that is left through fe_navigate; both decide by the finished screen's ScreenId, the
// code, its player index and the shell state, create the next screen through the
// front-end screen table into the process's slot for its kind and hand it back for the
// caller to open. Some choices leave the front end instead and queue a loading module in
// the game loop. Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct FrontEndProcess;

// ScreenId: the identity every factory stores in its screen.
enum : uint32_t {
  SCREEN_TITLE = 0,
  SCREEN_MEMCARD = 1,
  SCREEN_MAINMENU = 2,
  SCREEN_BONUS = 5,
  SCREEN_MOVIE = 6,
  SCREEN_BUY_POPUP = 7,
  SCREEN_CHARSELECT = 9,
  SCREEN_CHEAT_CHARACTER = 10,
  SCREEN_RIDERSETUP = 12,
  SCREEN_RIDERDETAILS = 13,
  SCREEN_EQUIPSHOP = 14,
  SCREEN_RIDERPROFILE = 15,
  SCREEN_AUDIO = 16,  // "140audio": audiomenu_create(player, 0, value)
  SCREEN_RADIO = 17,  // "16radio": audiomenu_create(player, 1, career)
  SCREEN_TRICKSHOP = 18,
  SCREEN_PEAKMAP = 19,
  SCREEN_MYRULES = 20,
  SCREEN_BRAGRIGHTS = 21,
  SCREEN_OPTIONS = 24,
  SCREEN_BRIGHTNESS = 27,
  SCREEN_GAMEOPTIONS = 28,
  SCREEN_ADVSETTINGS = 29,
  SCREEN_HUDOPTIONS = 30,
  SCREEN_CONTROLLER = 31,
  SCREEN_SAVELOAD = 32,
  SCREEN_CARDSELECT = 33,
  SCREEN_PROFILELOAD = 35,
  SCREEN_CREDITS = 36,
  SCREEN_LODGE = 39,
  SCREEN_CAREERDETAILS = 40,
  SCREEN_BUYATTRIBUTES = 41,
  SCREEN_CAREERSTATS = 42,
  SCREEN_MOUNTAINROOM = 43,
  SCREEN_PEAKROOM = 44,
  SCREEN_TROPHYROOM = 45,
  SCREEN_REWARDSROOM = 46,
  SCREEN_REWARDGALLERY = 47,
  SCREEN_REWARDPOSTER = 48,
};

// Both: 1 with *next the screen to open, or 1 with *next null (nothing to open); 0 with
// *err (5 when the step gave none), latched into the manager when it has none. A latched
// manager error is returned as it stands. 22 for bad links, 1 off the owner thread, 129 for
// a code the finished screen does not give.
int fe_create_screen(FrontEndProcess* process, UiScreen* screen, uint32_t code, UiScreen** next, uint32_t* err);
int fe_navigate(FrontEndProcess* process, UiScreen* screen, uint32_t code, UiScreen** next, uint32_t* err);

// The main menu with its remembered cursor (reset to 0 when asked); the options menu; the
// save/load screen. 1, or 0 with *err.
int fe_open_main_menu(FrontEndProcess* process, UiScreen** out, int reset_cursor, uint32_t* err);
int fe_open_options(FrontEndProcess* process, UiScreen** out, uint32_t* err);
int fe_open_saveload(FrontEndProcess* process, UiScreen** out, uint32_t* err);

// The options screen: its record, created into the process's options slot and freed by its
// destroy hook.
struct OptionsMenu {
  UiScreen base;
  FrontEndProcess* process;
  UiScreen** slot;
  UiScreen* child;  // a screen opened over it that it owns (the save question)
  void* keyboard;   // a held on-screen keyboard
  UiPage* page;     // "18options"
  uint8_t* cursor;  // the remembered cursor byte
  uint8_t answer;   // the save question's answer: 1 yes, 0 no
  uint8_t answered;
  int32_t state;    // activation 0..3
  uint32_t error;   // latched by the activation
};
int optionsmenu_create(UiScreen** slot, FrontEndProcess* process, int reset_cursor, uint32_t* err);
int optionsmenu_destroyed(void* hook_group, UiScreen* screen);
int optionsmenu_destroy(UiScreen** slot, uint32_t* err);
UiScreen* optionsmenu_as_screen(UiScreen* slot_value);
// The options screen's record behind its plain screen, or null.
OptionsMenu* optionsmenu_of(UiScreen* screen);

// The on-screen keyboard's destroy as the options screen releases one: the keyboard's own
// (osk_destroy) unless a test installs another (1, or 0 with *err).
typedef int (*FeKeyboardDestroy)(void** keyboard, uint32_t* err);
FeKeyboardDestroy fe_keyboard_destroy_install(FeKeyboardDestroy destroy);  // null restores

// Leaves the front end for a race: the race-bound loading module into the loop's next slot.
// 1; 0 with *err: 22 links, 16 while the slot is taken, 12 when the module cannot be made.
int fe_start_race(FrontEndProcess* process, uint32_t* err);
// The career event start, resumable by stage 0..6; 1 once stage 6 is reached.
int fe_start_career_event(FrontEndProcess* process, uint32_t* stage, uint32_t* err);
