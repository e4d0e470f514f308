// Choices: one value picked from up to 32 entries, each a text with an integer value, shown
// one at a time through a temporary label and stepped with left/right (or up/down).
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

enum : uint32_t { UI_CHOICE_ENTRIES = 32 };

struct UiChoiceEntry {
  uint32_t text_id;  // 0 for plain texts
  int32_t value;
  uint16_t* text;      // owned, terminated
  const char* source;  // the 8-bit text of a plain entry (not owned)
};

// Choice options.
enum : uint8_t { UI_CHOICE_FONT_MASK = 0x03, UI_CHOICE_SHADOW = 0x04, UI_CHOICE_DIM = 0x20 };

struct UiChoice {
  UiElement base;
  UiChoiceEntry entries[UI_CHOICE_ENTRIES];
  uint8_t count;
  uint8_t current;
  uint8_t options;
  float shadow_colour[4];
  float dim_colour[4];
};

bool ui_is_choice(const UiElement* element);
void ui_choice_init(UiChoice* choice, UiPage* page, const float base[3]);
// 1, or 0 for a record below 40 bytes.
int ui_choice_configure(UiChoice* choice, const uint8_t* node, uint64_t length, LayoutNodeItem* item);
int ui_choice_add(UiChoice* choice, uint32_t text_id, int32_t value, uint32_t* err);
int ui_choice_add_ascii(UiChoice* choice, const char* text, int32_t value, uint32_t* err);
void ui_choice_clear(UiChoice* choice);
void ui_choice_select(UiChoice* choice, uint32_t index);
int ui_choice_relocalize(UiChoice* choice, uint32_t* err);
// The UIPrevious press: 1, or 0 with *err.
int ui_choice_press(UiChoice* choice, uint32_t* err);
