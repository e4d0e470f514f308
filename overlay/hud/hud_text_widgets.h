// The HUD widgets whose content is mainly text: the race clock, the speed and the wrapped
// text boxes. Engine thread; each draws at its own layout slot and writes nothing but the
// HUD's text styles and the draw context.
#pragma once

#include <stdint.h>

#include "overlay/hud/hud_layout.h"

struct DrawCommandList;
struct DrawContext;
struct FontEntry;
struct HudElement;
struct Rider;

// Slot 26; no layer of its own. 0, 22 missing input, 132 a value too wide.
int hud_clock_draw(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout);
// Slot 25: "KM/H" or "MPH" with the number above it. 0, 22, 120, 132.
int hud_speed_draw(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                   uint32_t mirror, const Rider* rider);
// The speed in the unit the options word chooses (bit 0x80000: km/h, else miles).
float hud_speed_value(const float velocity[4], uint32_t options_word);
// At most five lines of 49 characters at the slot: 0, 22, 129 a line that cannot be
// broken, 132 text left after five lines.
int hud_text_box_draw(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                      uint32_t mirror, const char* text, const FontEntry* style, uint32_t slot);
// The text box in the fefont style at slot 29.
int hud_hint_text_draw(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                       uint32_t mirror, const char* text);

struct HudViewportState;

// The pulse of a HUD number: two sine periods over a in 0..1 whose swing shrinks to 0,
// 1 + amplitude x (1 - a x a) x sine[trunc(a x 3216.991 / pi) & 511].
float hud_pulse_scale(const float* sine, float a, float amplitude);
// Slot 57: "collectibles_icon" with "%d/%d" of the rider's found count on the current
// course row and the row's total beside it, pulsing while x is below the pulse time.
// 0 (nothing drawn while the row's data sets are not loaded, the course is not, or the
// streaming is busy), 22, 34 a row above 22 or a negative race slot, 120, 132.
int hud_item_count_draw(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                        uint32_t mirror, const Rider* rider, float x);
