// Line breaking for the HUD's texts: widths from the font's glyph metrics at a given x
// scale, breaks after the last word that fits, words longer than a line split inside.
// Bounded by a per-line character count and never reads past a text's terminator.
#pragma once

#include <stdint.h>

struct Font;
struct TextStyle;

// One wrapped line: its first character and length, and where the next line starts
// (-1 when the text ends here).
struct HudWrapLine {
  uint32_t start;
  uint32_t length;
  int32_t next;
};

// The text block rule over UTF-16 text (most characters per line m): lines go to out (at
// most capacity); 0 with *count set, or 132 when a line more than capacity would be needed.
int hud_wrap_block(const Font* font, float x_scale, const uint16_t* text, float limit, uint32_t most,
                   HudWrapLine* out, uint32_t capacity, uint32_t* count);

// One line of an 8-bit text into out (at most size - 1 characters); *rest is where the
// next line starts, or null when nothing follows. 0, or 22 for a missing argument or a
// buffer smaller than 2. The limit is the width less |the style's shadow x offset|.
int hud_text_wrap_line(const TextStyle* style, float x_scale, const char* text, float limit, char* out,
                       uint32_t size, const char** rest);
