// The HUD's layout over the 640 x 480 virtual screen: two fixed 80-slot tables (one view,
// two views), their widening for targets wider than 4:3, the alignment helper and the
// money text. Pure data and arithmetic; any thread.
#pragma once

#include <stdint.h>

enum : uint32_t { HUD_LAYOUT_SLOTS = 80, HUD_MONEY_CHARS = 32 };

struct HudLayoutSlot {
  int16_t x, y;
  int16_t w, h;       // -1: the image's own size, or no box for a text
  float sx, sy;
  float colour[4];    // alpha, red, green, blue
  int8_t halign;      // -1 left/top edge, 0 centre, 1 right/bottom edge
  int8_t valign;
  uint8_t layer;      // 0..63
};

struct HudLayoutRef {
  const HudLayoutSlot* table;
  uint32_t view_count;
};

// The one-view table for 1, the two-view table for any other count.
const HudLayoutSlot* hud_layout_select(uint32_t view_count);
// The extra virtual width on each side of the target (negative when narrower than 4:3);
// 0 for a zero size or an exact 4:3 target.
float hud_aspect_inset(uint32_t width, uint32_t height);
// Copies the table chosen for view_count into out and shifts it outwards by the inset.
void hud_layout_widen(HudLayoutSlot out[HUD_LAYOUT_SLOTS], uint32_t view_count, float inset);
// Below 0: the position; 0: position - size / 2; above 0: position - size.
float hud_align(float position, float size, int32_t alignment);
// The money text of value for the first options word: 0, or 132 when it cannot fit.
int hud_money_text(uint32_t options_word, int32_t value, char out[HUD_MONEY_CHARS]);
