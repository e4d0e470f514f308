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
