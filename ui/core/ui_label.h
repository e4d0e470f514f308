// Labels: the text element of layouts. A UTF-16 text in one of the manager's fonts, split
// into lines at carriage returns or a doubled break character, optionally wrapped to the
// label's width or cut to one line ending in "...", aligned by the alignment flags, in a
// colour chosen by its state, with an optional drop shadow.
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

struct DrawContext;
struct GameFont;
struct LocTextSet;
struct TextStyle;

enum : uint32_t {
  UI_TEXT_PLACEHOLDER = 1024,  // units of the test mode's placeholder, terminator included
  UI_LABEL_MAX_TEXT = 800,     // longer texts leave the label empty
  UI_LABEL_MAX_LINES = 128,    // refused from here
};

// The manager's text style.
struct UiTextStyle {
  uint16_t break_char;        // two of it in a row break a line
  float shadow_offset[2];
  float colour[4];            // alpha, red, green, blue
  uint16_t placeholder[UI_TEXT_PLACEHOLDER];
};

// Label options.
enum : uint8_t {
  UI_LABEL_FONT_MASK = 0x03,
  UI_LABEL_SHADOW = 0x04,
  UI_LABEL_COLOUR_A = 0x10,  // while element flag 0x20 is set
  UI_LABEL_COLOUR_B = 0x20,  // while element flag 0x08 is clear
  UI_LABEL_ELLIPSIS = 0x40,  // one line ending in "..."
};

struct UiLabel {
  UiElement base;
  uint8_t options;
  float shadow_colour[4];  // channels 1..3 used
  float colour_a[4];
  float colour_b[4];
  int32_t line_count;      // 0: nothing to draw
  uint16_t** lines;        // starts of lines 0.. (with two lines or more)
  uint16_t* text;          // breaks replaced by terminators
  uint32_t text_id;
  uint16_t buffer_length;  // terminator included
  uint16_t line_table_length;
};

void ui_label_init(UiLabel* label, UiPage* page, const float base[3], const float colour[4]);
void ui_label_set_class(UiLabel* label);
bool ui_is_label(const UiElement* element);
const UiElementClass* ui_label_class(void);
// 1, or 0 for a record below 40 bytes (44 with the shadow flag).
int ui_label_configure(UiLabel* label, const uint8_t* node, uint64_t length, LayoutNodeItem* item);
// 1, or 0 with *err: 12 out of memory, 132 for 128 lines or more, 22 for a missing text.
int ui_label_set_text(UiLabel* label, const uint16_t* text, uint32_t length, const UiTextStyle* style,
                      uint32_t* err);
int ui_label_set_text_wrapped(UiLabel* label, const uint16_t* text, uint64_t length, const UiTextStyle* style,
                              uint32_t* err);
int ui_label_load_text(UiLabel* label, const LocTextSet* set, const UiTextStyle* style, uint32_t* err);
// 1 with *font (null when there is nothing to draw), else 0 with *err.
int ui_label_prepare_style(UiLabel* label, UiTextStyle* style, GameFont** font, uint32_t* err);
// Fills a font's text style for the label: the scales are the label's times the base scales.
void ui_label_fill_style(const UiLabel* label, TextStyle* out, float base_x, float base_y,
                         const UiTextStyle* style);
// {left, top, right, bottom}: 1 when a non-empty one-line box is known.
int ui_label_bounds(UiLabel* label, float rect[4]);
// The label's font in the manager's font set, or null.
GameFont* ui_label_font(const UiLabel* label);
