// The menu input of pages: the 16 menu actions of the current pad, the default input
// update that turns them into input for a screen's pages, and the fonts the pages use.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct FontEntry;
struct GameFont;
struct UiPage;

// 1 with *active, 0 without a current pad or when the evaluation fails.
int ui_input_action_active(UiInputContext* input, uint32_t action, uint32_t* active);
// Makes pad 0..3 current and evaluates the 16 menu actions in order: 1 with *any, else 0.
int ui_menu_input_any(UiInputContext* input, uint32_t pad, uint32_t* any);
// Direction n = 0..7 is action 114 + n; others action 0.
int ui_menu_direction_active(UiInputContext* input, uint32_t n, uint32_t* active);
// The input offered to the page's top-level elements until one handles it: 1, else 0
// with *err.
int ui_page_input(UiPage* page, UiInputContext* input, int* handled, uint32_t* err);

// The 16 menu actions in the order they are tried.
extern const uint8_t kUiMenuActions[16];

struct UiFontRef {
  FontEntry* entry;
  GameFont* font;
};
// 0 (also when no font matches: the reference stays empty), 22 bad arguments or a filled
// reference, 132 when the use count is full.
int ui_font_acquire(FontSet* set, uint32_t name_hash, UiFontRef* ref);
void ui_font_release(UiFontRef* ref);
