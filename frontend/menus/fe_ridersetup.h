// The rider set-up and rider details screens' rules that stand apart from the page: the
// name keyboard's resumable opening, what a closed keyboard or outfit screen stores, and
// the item flags the screens set.
#pragma once

#include <stdint.h>

enum : uint32_t {
  RIDERSETUP_NAME_STEPS = 4,     // create, configure, fill, open
  RIDERSETUP_NAME_LIMIT = 12,    // characters the game data keeps of a name
  RIDERSETUP_KEYBOARD_CHARS = 55,
  RIDERSETUP_FLAG_DISABLED = 0x20,
};

// The keyboard's four opening steps; each answers 0 or its error.
struct RiderNameKeyboardOps {
  void* context;
  int (*create)(void* context);
  int (*configure)(void* context, uint32_t max_chars);
  int (*fill)(void* context);  // the player's current name into the keyboard
  int (*open)(void* context);
};

// Runs the steps from *step on. 0 once opened (step 4); a failing step's error with the
// step kept for the next confirm; 16 at step 4 or later; 22 for missing records.
int ridersetup_name_entry(int32_t* step, const RiderNameKeyboardOps* ops);

// What the game data is told when a child closes.
struct RiderSetupStore {
  void* context;
  int (*set_name)(void* context, const char* name);  // 0 or its error
  int (*set_option)(void* context, int32_t outfit);
};

// A closed keyboard: an accepted, non-empty text becomes the name (cut to 12 characters);
// the keyboard step goes back to 0 whatever happens. 0, 22 for an accepted keyboard
// without text, or the store's error.
int ridersetup_keyboard_closed(int32_t* step, int32_t accepted, const char* text, const RiderSetupStore* store);
// A closed outfit screen: only a chosen outfit is stored. 0 or the store's error.
int ridersetup_outfit_closed(int32_t chosen, int32_t outfit, const RiderSetupStore* store);

// "Option_2" of a details screen for a rider without unlocks: disabled, alpha at most 0.5.
void ridersetup_grey_option(uint32_t* flags, float* alpha);
// "Option_GBA" of the set-up screen: hidden and disabled in one flag word.
uint32_t ridersetup_gba_flags(uint32_t word);

// ---- the screen ------------------------------------------------------------------------------

#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct OnScreenKeyboard;
struct UiPage;

enum : uint32_t { RIDERSETUP_ACTIVATED = 7 };

// The rider set-up (ScreenId 12, "09set_char") and, in details mode, the rider details
// (ScreenId 13, "154rider_details") of one player.
struct RiderSetupScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  OnScreenKeyboard* keyboard;  // the name entry, made on demand
  UiScreen* outfit;            // the outfit screen, made on demand
  uint8_t pose_reset, preview_active, speech_pending;
  uint8_t player;
  uint8_t details;
  uint8_t has_unlocks;
  int32_t activation;  // 0..7
  int32_t keyboard_step;
  uint32_t error;  // the first page-load failure
};

// Into the process's rider set-up slot: 22 for missing records or a player of 2 or more,
// 16 for a screen left in the slot that is no longer linked, 1 off the owner thread, 12.
int ridersetup_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t details, uint32_t* err);
UiScreen* ridersetup_as_screen(UiScreen* const* slot);
// The keyboard and the outfit screen first (their failures stop it), then as the
// character select's: 22 null, 1 off the owner thread, 16 while linked.
int ridersetup_destroy(UiScreen** slot, uint32_t* err);
const ScreenHandlerTable* ridersetup_handlers(void);
