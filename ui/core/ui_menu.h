// Menus: a vertical or horizontal list of row elements with a cursor, a scroll window over a
// possibly longer list of items (virtual items are asked from the screen), focus handling
// and press buttons; the remembered cursors of the front end; and the front end's UI sound
// callback, which reaches the game's UI sounds through a table whose unbuilt entry
// answers 129.
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

struct UiScrollBar;

// Menu options.
enum : uint8_t {
  UI_MENU_REQUEST = 0x01,  // the request flag of a move's focus
  UI_MENU_VIRTUAL = 0x04,  // slot 15 event 1 says whether an item can take the cursor
  UI_MENU_SILENT = 0x08,   // moves play no sound
};

enum : uint8_t { UI_MENU_NO_CURSOR = 255 };

struct UiMenu {
  UiElement base;  // its child list holds the rows in order
  uint8_t options;
  uint8_t input_slots[4];  // v in 0..7: action 114 + v
  uint8_t cursor;
  uint8_t count;
  uint8_t visible;
  uint8_t top;
  UiScrollBar* scrollbar;
  UiElement* current;
  uint8_t pending;  // 255 none
};

bool ui_is_menu(const UiElement* element);
const UiElementClass* ui_menu_class(void);
void ui_menu_init(UiMenu* menu, UiPage* page, const float base[3]);
// After the rows were adopted: the node, the counts and the input slots 0..3.
void ui_menu_configure(UiMenu* menu, LayoutNodeItem* item);

// Places the cursor, kept as pending while the menu or its screen is not active; 22 for an
// index past the items of an active menu (the cursor stays).
int ui_menu_set_cursor(UiMenu* menu, uint32_t index, uint32_t* err);
int ui_menu_press(UiMenu* menu, uint32_t position, uint32_t* err);
int ui_menu_first_selectable(UiMenu* menu, uint32_t from, uint32_t* index, uint32_t* err);
UiElement* ui_menu_current_row(UiMenu* menu);
// Child number n of the menu, or null.
UiElement* ui_menu_row(UiMenu* menu, uint32_t n);

// The remembered cursors, one byte per ScreenId.
enum : uint32_t { UI_MENU_MEMORY_SIZE = 86 };
struct UiMenuMemory {
  uint8_t* bytes;
  uint32_t size;
};
int ui_menu_memory_create(UiMenuMemory* memory, uint32_t* err);
void ui_menu_memory_free(UiMenuMemory* memory);
int ui_menu_memory_get(UiMenuMemory* memory, uint32_t screen_id, uint8_t** out);

// The UI sound of an element's position through the manager's callback record: none
// installed is a success, a record without function 129.
int ui_element_play_sound(UiElement* element, uint32_t position, uint32_t* err);

// The game's UI sound events, reached through this table (the game audio owns them).
struct UiSoundEvents;
struct UiGameSoundOps {
  // Plays UI sound event n: 1, or 0 with *err.
  int (*play)(UiSoundEvents* events, uint32_t event, uint32_t* err);
};
const UiGameSoundOps* ui_game_sound_ops_unbuilt(void);
const UiGameSoundOps* ui_game_sound_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const UiGameSoundOps* ui_game_sound_ops_install(const UiGameSoundOps* ops);

// The front end's callback record: user data is the address of its UiSoundEvents pointer.
struct UiSoundCallback {
  UiSoundHook hook;  // first: the manager holds the record as its hook
  UiSoundEvents** user;
};
void ui_sound_callback_init(UiSoundCallback* record, UiSoundEvents** user);
// Positions 1..6 play UI sound events 2, 1, 4, 13, 3, 3; other positions succeed silently.
int ui_sound_callback_play(UiSoundHook* record, uint32_t position, uint32_t* err);

// The menu-move trace lines written so far by this process (moves counted while the trace
// variable is present).
uint32_t ui_menu_trace_count(void);
void ui_menu_trace_reset(void);
