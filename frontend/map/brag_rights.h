// The brag rights screen (ScreenId 21, "65bragrights"): before a two-player event each
// player puts up stakes on their own panel with their own pad, marks themselves ready, and
// the screen moves on once both are. The stakes go into the players' handicap records of
// the event rules. Engine thread only; 1 done, 0 with the code in *err.
#pragma once

#include <stdint.h>

struct EventRules;
struct FrontEndProcess;
struct UiChoice;
struct UiElement;
struct UiMenu;
struct UiScreen;

enum : uint32_t { BRAG_ITEMS = 8, BRAG_PANELS = 2 };

struct BragPanel {
  UiMenu* menu;  // "%uMenu"
  UiElement* info;
  UiChoice* items[BRAG_ITEMS];  // "%u%u" of the panel number and the position from 1
  uint8_t ready;
  uint32_t mask;  // bit i: position i is in use
};

struct BragEntry {
  const char* text;  // a text key when keyed, else the shown text
  int32_t value;
  uint8_t keyed;
};

// The stake items of an event slot in position order (null with count 0 for none).
const uint8_t* bragrights_items_for_slot(uint32_t slot, uint32_t* count);
const BragEntry* bragrights_entries(uint32_t item, uint32_t* count);
const char* bragrights_item_key(uint32_t item);
// Player 0..1, item 0..7: the value the player chose (items 0, 1, 2 and 7 live in the
// opponent's record), or -1.
int32_t bragrights_get(const EventRules* rules, uint32_t player, uint32_t item);
void bragrights_set(EventRules* rules, uint32_t player, uint32_t item, int32_t value);

void brag_panel_set_ready(BragPanel* panel, uint8_t ready);
int32_t brag_panel_item_index(const BragPanel* panel, const UiElement* element);
void brag_panel_colour(BragPanel* panel);
// The panel's position in the screen (0 or 1) for the screen functions below.
int brag_panel_hide_spare(UiScreen* screen, uint32_t panel);
int bragrights_wait_refresh(UiScreen* screen, uint32_t* err);

int bragrights_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* bragrights_as_screen(UiScreen* screen);
int bragrights_destroy_callback(void* user, UiScreen* screen);
// The panels of a brag rights screen (null for another screen).
BragPanel* bragrights_panel(UiScreen* screen, uint32_t panel);
