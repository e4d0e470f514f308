// The scrolling text list element (layout node kind 32): UTF-16 lines built from text keys
// by word wrapping to the element's width, drawn line by line by the alignment flags,
// optionally with a selectable cursor line, scrolled by menu input and reported to a
// linked scroll bar. Widths are summed in strict single precision. Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

struct DrawContext;
struct GameFont;
struct UiScrollBar;

enum : uint8_t {
  UI_LIST_SELECTABLE = 0x01,
  UI_LIST_FONT_MASK = 0x06,  // index 0..3 into the manager's font table
  UI_LIST_OWN_COLOUR = 0x08,
};

enum : uint32_t {
  UI_LIST_NODE_MIN = 44,
  UI_LIST_MAX_LINES = 65534,
};

struct UiList {
  UiElement base;
  uint16_t** lines;
  uint32_t capacity;  // entries of lines
  uint16_t line_count;
  uint16_t top;
  uint16_t cursor;
  uint8_t flags;
  uint8_t actions[4];  // menu direction offsets: up, down and two more
  uint32_t text_key;
  float own_colour[4];
  const float* cursor_colour;  // null: the element's colour
  UiScrollBar* scrollbar;
};

bool ui_is_list(const UiElement* element);
const UiElementClass* ui_list_class(void);
void ui_list_init(UiList* list, UiPage* page, const float base[3]);
// 1, or 0 with *err: 22 for a missing argument, a node below 44 bytes or one shorter than
// its trailing entries; the text key's lookup and wrap errors.
int ui_list_configure(UiList* list, const uint8_t* node, uint64_t length, uint32_t* err);
int ui_list_append_text(UiList* list, uint32_t text_key, uint32_t* err);
void ui_list_clear(UiList* list);
// The text's lines appended: 1, or 0 with *err (132 for 2^31 characters, 12 no memory, and
// ui_list_push_line's errors). Without a font nothing is appended.
int ui_list_wrap(UiList* list, const uint16_t* text, uint32_t* err);
int ui_list_wrap_length(UiList* list, const uint16_t* text, uint64_t length, uint32_t* err);
// A copy of the length units at line: 1, or 0 with 12 or 132 (a 65535th line).
int ui_list_push_line(UiList* list, const uint16_t* line, uint64_t length, uint32_t* err);
int ui_list_refresh(UiList* list, uint32_t* err);
uint32_t ui_list_visible_lines(UiList* list);
void ui_list_scroll(UiList* list, int32_t direction, int* moved);
const uint16_t* ui_list_line(const UiList* list, uint32_t index);
GameFont* ui_list_font(const UiList* list);
int ui_list_input(UiElement* element, UiInputContext* input, int* handled, uint32_t* err);
int ui_list_draw(UiElement* element, void* draw_context, void* target, float x, float y);
