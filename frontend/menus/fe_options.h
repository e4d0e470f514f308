// The options screens: the options menu's handlers over the shell's record, the yes/no
// popup every options screen asks through, the game options with the screen-position
// adjuster and the brightness test, and the HUD, audio and controller options. They edit
// the game data's options word in place, apply each change at once, commit on leaving and
// mark what changed so that the options menu offers to save. Engine thread only.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_screen_base.h"

struct FrontEndProcess;
struct GameOptions;
struct OptionsMenu;
struct UiChoice;

// Fields of the settings word (GameOptions::words[0]) and the second word (words[1]).
enum : uint32_t {
  OPT_LEVEL_A_SHIFT = 0,
  OPT_LEVEL_C_SHIFT = 4,
  OPT_LEVEL_B_SHIFT = 8,
  OPT_SWITCH_BUSES = 1u << 16,  // "6lb"
  OPT_SWITCH_BUS2 = 1u << 17,   // "5lb"
  OPT_SPEED_KPH = 1u << 19,
  OPT_LANGUAGE_SHIFT = 22,
  OPT_HUD_MASK = 0x3u,
  OPT_VERTICAL_SHIFT = 8,
  OPT_HORIZONTAL_SHIFT = 16,
  OPT_OFFSET_LIMIT = 30,
};

// The changed flags of the options flow (the shell context's options_changed bytes).
enum : uint32_t {
  OPT_CHANGED_GAME = 0,
  OPT_CHANGED_ADVANCED = 1,
  OPT_CHANGED_HUD = 2,
  OPT_CHANGED_CONTROLLER = 3,
  OPT_CHANGED_ASKED = 4,
};

// The yes/no popup "111resetopts", a child of its options screen. The destroy hook clears
// *slot when it frees the popup.
struct FeConfirmPopup {
  UiScreen base;
  UiScreen* parent;
  UiPage* page;
  FeConfirmPopup** slot;
  int32_t answer;  // 1 yes, 0 no
  uint8_t menu;    // the options menu's own: closes through its phase, not the stack
};
// 1 with the popup opened over parent; 16 when *slot holds one, 12 without memory, 22 when
// the manager refuses it.
int fe_confirm_open(UiScreen* parent, FeConfirmPopup** slot, int menu, uint32_t* err);
int confirm_popup_element_event(UiScreen* popup, void* element, uint32_t event, uint32_t* err);

// The options menu's handler table (the shell's optionsmenu_create installs it).
const ScreenHandlerTable* optionsmenu_handlers(void);
int optionsmenu_open_save_question(OptionsMenu* menu, uint32_t* err);
int optionsmenu_leave(OptionsMenu* menu, uint32_t* err);

// ---- game options, screen position, brightness ---------------------------------------------

struct FeScreenPosition {
  UiScreen base;
  UiScreen* parent;
  UiPage* page;
  int32_t horizontal;
  int32_t vertical;
  int32_t accepted;
};

struct FeBrightness {
  UiScreen base;
  UiScreen* parent;
  UiPage* page;
  uint8_t step;  // 0 first page, 1 bars
};

struct FeGameOptions {
  UiScreen base;
  FrontEndProcess* process;
  UiScreen** slot;
  UiPage* page;
  UiScreen* next;
  FeConfirmPopup* popup;
  FeScreenPosition* position;
  FeBrightness* brightness;
  FeActivation activation;
  int32_t leave_state;
  int32_t reset_state;
  uint32_t speed_entries;
  int32_t retry;
};

int gameoptions_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int gameoptions_destroy(void* hooks, UiScreen* screen);
// 16 while the screen or a child is linked, 5 for a child of another process.
int gameoptions_free(UiScreen** slot, uint32_t* err);
int brightness_open(FeGameOptions* options, uint32_t* err);
int brightness_step(FeBrightness* test, uint32_t* err);
int screen_position_open(FeGameOptions* options, uint32_t* err);
// Command 0 none, 1 accept, 2 cancel, 3 left, 4 right, 5 up, 6 down.
int screen_position_step(FeScreenPosition* position, uint32_t command, uint32_t* err);

// ---- HUD, advanced settings, controller ------------------------------------------------------

struct FeHudOptions {
  UiScreen base;
  UiScreen** slot;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;
  FeConfirmPopup* popup;
  FeActivation activation;
  int32_t back_state;
  uint8_t shown;  // the show's own cursor move is still to be reported
};

struct FeAdvSettings {
  UiScreen base;
  UiScreen** slot;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;
  FeConfirmPopup* popup;
  FeActivation activation;
  int32_t sync_index;
  int32_t sync_sub;
  int32_t back_index;
  int32_t reset_index;
};

struct FeControllerOptions {
  UiScreen base;
  UiScreen** slot;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;
  FeConfirmPopup* popup;
  FeActivation activation;
  uint32_t entries;
  int32_t timer[2];
  uint8_t testing;    // bit per player
  uint8_t vibrating;  // bit per player
  int32_t back_state;
};

int hudoptions_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int advsettings_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int controller_options_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
// The free steps: 16 while the screen or its popup is linked, 5 for a popup of another
// process; the controller screen first stops each player it left vibrating.
int fe_options_screen_free(UiScreen** slot, uint32_t* err);

int hudoptions_show(FeHudOptions* hud, uint32_t* err);
// Kind 0..4: levels A, B, C, the bus-2 link and the buses-9/10 link, from the settings word.
int advsettings_apply(FeAdvSettings* screen, uint32_t kind, uint32_t settings, uint32_t* err);
int advsettings_sync(FeAdvSettings* screen, uint32_t* err);
int controller_sync(FeControllerOptions* screen, uint32_t* err);
void controller_show_scheme(FeControllerOptions* screen, int scheme_default);
// The two motor levels for strengths a and b, every step in strict single precision.
void controller_rumble_levels(int32_t a, int32_t b, float* low, float* high);
// 19 without the input ports; keeps the player's vibrating bit.
int controller_set_rumble(FeControllerOptions* screen, uint32_t player, int32_t a, int32_t b, uint32_t* err);

// Where the motor levels of a pad go: the engine bridge's rumble cells unless replaced.
// 0, or 19 without the engine bridge's input; a port without a pad takes nothing (0).
typedef int (*FeRumbleSink)(FrontEndProcess* process, uint32_t pad, float low, float high);
FeRumbleSink fe_rumble_sink_install(FeRumbleSink sink);  // null restores the bridge's

// The speech language's reload after a reset of the game options: 0, 16 while the sound
// system is busy (asked again next pass), else the error. By default the sound system's own
// language switch over the shell's sound system (22 without its data).
typedef int (*FeSpeechLanguageSwitch)(FrontEndProcess* process, uint32_t language);
FeSpeechLanguageSwitch fe_speech_language_install(FeSpeechLanguageSwitch change);  // null restores

// The game options' text refresh after a language change: labels show their text again,
// choices take their entries' texts in the new language.
int gameoptions_refresh_texts(UiPage* page, uint32_t* err);

// The options screen kinds for the shell's table: the factory and the cast.
int fe_options_screen_create(uint32_t kind, UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int fe_options_kind(uint32_t kind);
UiScreen* fe_options_screen_cast(uint32_t kind, UiScreen* const* slot);
