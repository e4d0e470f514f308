/*
 * Draws the race clock, the speed readout, wrapped text boxes and the pulsing item count, each
 * from its own row of the layout table. A draw writes a temporary scale and its colour into the
 * loaded font's shared style, measures at that scale, aligns through the slot's rules and emits
 * the text, then puts the base scale back. The colour is not put back, so each draw sets its own.
 * The speed and the item count also go through the game data service, reached from the element's
 * gameplay context, and return its errors before they emit anything. Errors from emitting are
 * picked up through hud_draw_status.
 */
#include "overlay/hud/hud_text_widgets.h"

#include <stdio.h>
#include <string.h>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_sections.h"
#include "game/world/types/world_types.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_text_wrap.h"

namespace {

// Multiplies the base scale, not the current one, so a second call replaces the first instead of
// adding to it. hud_speed_draw relies on this when it goes from the unit to the number.
void scale_set(TextStyle* s, float x, float y) {
  s->scale[0] = x87_expr_mul(s->reserved[0], x);
  s->scale[1] = x87_expr_mul(s->reserved[1], y);
}
void scale_reset(TextStyle* s) {
  s->scale[0] = s->reserved[0];
  s->scale[1] = s->reserved[1];
}

// Measures at the style's current scale, so scale_set has to come first. Only the first 63
// characters count, which covers the 49 of a text box line.
float measure8(const TextStyle* s, const char* text) {
  uint16_t wide[64];
  uint32_t n = 0;
  // The cast to uint8_t keeps bytes above 127 from being sign-extended where char is signed: 0xE9
  // stays 0x00E9 instead of becoming 0xFFE9.
  for (; text[n] != 0 && n < 63; ++n) wide[n] = (uint8_t)text[n];
  wide[n] = 0;
  return font_measure_text(s, s->scale[0], s->scale[1], wide, nullptr, true);
}

// The slot's placement of a (w, h) box with the mirror rule.
void place(const HudLayoutSlot& s, uint32_t mirror, float w, float h, float out[2]) {
  float x = (float)s.x;
  int32_t halign = s.halign;
  // Bit 0 mirrors the position, and bit 1 then keeps the alignment: x 600 with halign 1 becomes 40
  // with halign -1 for mirror 1, and 40 with halign 1 for mirror 3. Bit 1 alone changes nothing.
  if (mirror & 1u) {
    x = x87_expr_sub(640.0f, x);
    if ((mirror & 2u) == 0) halign = -halign;
  }
  out[0] = hud_align(x, w, halign);
  out[1] = hud_align((float)s.y, h, s.valign);
}

// A gap anywhere in the chain from the element to the service gives null, which callers report as
// ZARN_ENODATA.
GameDataService* data_of(const HudElement* h) {
  const GameModule* m = h->gameplay != nullptr ? h->gameplay->module : nullptr;
  return m != nullptr && m->links != nullptr ? m->links->services.game_data : nullptr;
}

// The pen's shift for each of the first two characters that is a narrow one.
float ones_shift(const char* v, float shift, float sx) {
  // The shifts add up into one offset for the whole pair: with shift 3 and sx 1, "10" moves by 3
  // and "11" by 6. The caller's own pen is not touched, so the separators stay put while the
  // digits change.
  float x = 0.0f;
  for (uint32_t i = 0; i < 2 && v[i] != 0; ++i)
    if (v[i] == '1') x = x87_expr_mul_add(shift, sx, x);
  return x;
}

}  // namespace

// Each pair of digits gets a fixed width, so the clock does not jitter as the time runs. It is
// placed with mirror 0 and so keeps its side in every view.
int hud_clock_draw(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr || layout == nullptr || layout->table == nullptr || h->gameplay == nullptr ||
      d == nullptr || list == nullptr || h->hud_font == nullptr || h->hud_font->loaded == nullptr ||
      h->time_separator == nullptr)
    return ZARN_EINVAL;
  const HudLayoutSlot& s = layout->table[26];
  GameFont* f = h->hud_font->loaded;
  TextStyle* st = &f->style;
  const float* colour = h->countdown_pulse >= 0.5f ? h->tuning->clock_flash : s.colour;
  // Flag 0x8 adds the hundredths as a fourth part, which widens the box used for alignment.
  const uint32_t n = (h->flags & 0x8u) ? 4 : 3;
  // The 4 is the gap of 2 on both sides of a separator, matching the pen steps pair and sep below.
  // With pairs of 20 and separators of 6, three parts take 3 x 20 + 2 x 10 = 80.
  const float width = x87_expr_mul_add(x87_u32_to_f32(n), h->digit_pair_width,
                                       x87_expr_mul(x87_u32_to_f32(n - 1), x87_expr_add(h->separator_width, 4.0f)));
  const float height = x87_expr_mul(x87_u32_to_f32(f->line_height), st->reserved[1]);
  float pos[2];
  place(s, 0, x87_expr_mul(width, s.sx), x87_expr_mul(height, s.sy), pos);
  scale_set(st, s.sx, s.sy);
  memcpy(st->colour, colour, sizeof st->colour);
  char v[3][4];
  for (uint32_t i = 0; i < 3; ++i) {
    const int k = snprintf(v[i], sizeof v[i], "%02d", h->time[i]);
    // A return above 3 means the text did not fit in four bytes: 999 passes and 1000 fails. All
    // three values are formatted before the first draw, so a failure here leaves no partial clock.
    if (k < 0 || k > 3) {
      scale_reset(st);
      return ZARN_EOVERFLOW;
    }
  }
  const float pair = x87_expr_mul(x87_expr_add(h->digit_pair_width, 2.0f), s.sx);
  const float sep = x87_expr_mul(x87_expr_add(h->separator_width, 2.0f), s.sx);
  float x = pos[0];
  int rc = 0;
  for (uint32_t i = 0; i < 3 && rc == 0; ++i) {
    font_draw_text(d, list, st, x87_expr_add(x, ones_shift(v[i], h->digit_kerning, s.sx)), pos[1], v[i]);
    x = x87_expr_add(x, pair);
    if (i < 2) {
      font_draw_text(d, list, st, x, pos[1], h->time_separator);
      x = x87_expr_add(x, sep);
    }
    rc = hud_draw_status(d);
  }
  // The pen already stands one pair step past the seconds, and the string brings its own point, so
  // no separator is drawn here.
  if (rc == 0 && n == 4) {
    char hundredths[16];
    const int k = snprintf(hundredths, sizeof hundredths, ".%02d", h->time[3]);
    if (k < 0 || k > 15) rc = ZARN_EOVERFLOW;
    else font_draw_text(d, list, st, x, pos[1], hundredths);
    if (rc == 0) rc = hud_draw_status(d);
  }
  scale_reset(st);
  return rc;
}

float hud_speed_value(const float v[4], uint32_t word) {
  // All four components go into the length, so v[3] has to be 0 for a plain three-axis speed.
  const float sum = x87_expr_add(x87_expr_add3(x87_expr_mul(v[0], v[0]), x87_expr_mul(v[1], v[1]), x87_expr_mul(v[2], v[2])),
                                 x87_expr_mul(v[3], v[3]));
  // A length of 1000 gives 36 km/h, or 22.356 in miles once the second factor is applied.
  float speed = x87_expr_mul(float_sqrt(sum), 0.036f);
  if ((word & 0x80000u) == 0) speed = x87_expr_mul(speed, 0.621f);
  return speed;
}

// The unit is placed by the slot, and the number is then hung on the unit's position, so mirroring
// and alignment follow the unit's width and not the number's.
int hud_speed_draw(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout, uint32_t mirror,
                   const Rider* rider) {
  if (h == nullptr || h->tuning == nullptr || d == nullptr || list == nullptr || layout == nullptr ||
      layout->table == nullptr || rider == nullptr)
    return ZARN_EINVAL;
  GameDataService* data = data_of(h);
  if (data == nullptr) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(data, 4, &present);
  if (rc != 0) return rc;
  GameOptions* options = nullptr;
  int error = 0;
  // A failed lookup may leave error at 0; ZARN_ENODATA then stands in, so the failure is not
  // returned as success.
  if (!game_data_get_options(data, &options, &error) || options == nullptr) return error != 0 ? error : ZARN_ENODATA;
  if (h->hud_font == nullptr || h->hud_font->loaded == nullptr) return ZARN_ENODATA;
  const bool km = (options->words[0] & 0x80000u) != 0;
  const float speed = hud_speed_value(rider->ground.velocity.v, options->words[0]);
  const HudLayoutSlot& s = layout->table[25];
  GameFont* f = h->hud_font->loaded;
  TextStyle* st = &f->style;
  scale_set(st, s.sx, s.sy);
  memcpy(st->colour, s.colour, sizeof st->colour);
  const char* unit = km ? "KM/H" : "MPH";
  const float unit_w = measure8(st, unit);
  const float unit_h = x87_expr_mul_mul(x87_u32_to_f32(f->line_height), s.sy, st->reserved[1]);
  float pos[2];
  place(s, mirror, unit_w, unit_h, pos);
  font_draw_text(d, list, st, pos[0], pos[1], unit);
  rc = hud_draw_status(d);
  if (rc != 0) {
    scale_reset(st);
    return rc;
  }
  char number[16];
  // Adding 0.5 before the cast rounds to the nearest whole number: 35.6 shows as 36.
  const int k = snprintf(number, sizeof number, "%d", (int32_t)x87_expr_add(speed, 0.5f));
  if (k < 0 || k > 7) {
    scale_reset(st);
    return ZARN_EOVERFLOW;
  }
  // Up to two digits use the first scale and longer numbers the second, so the choice depends on
  // the formatted length.
  const float factor = k <= 2 ? h->tuning->speed_number_scales[0] : h->tuning->speed_number_scales[1];
  scale_set(st, x87_expr_mul(s.sx, factor), x87_expr_mul(s.sy, factor));
  const float number_w = measure8(st, number);
  // Centres the number on the unit: with the unit at 100 and 40 wide, a number 60 wide starts at
  // 90.
  const float x = x87_expr_sub(x87_expr_add(pos[0], x87_expr_mul(unit_w, 0.5f)), x87_expr_mul(number_w, 0.5f));
  // Half the number's scaled line height plus a tuning distance, subtracted from the unit's y to
  // move the number up.
  const float lift = x87_expr_add(
      x87_expr_mul(x87_expr_mul_mul(x87_expr_mul(x87_u32_to_f32(f->line_height), s.sy), factor, st->reserved[1]), 0.5f),
      h->tuning->speed_number_lift);
  font_draw_text(d, list, st, x, x87_expr_sub(pos[1], lift), number);
  scale_reset(st);
  return hud_draw_status(d);
}

// Wraps the whole text before drawing any of it, because the vertical alignment needs the line
// count. A wrap failure therefore draws nothing and only resets the scale.
int hud_text_box_draw(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout,
                      uint32_t mirror, const char* text, const FontEntry* style, uint32_t slot) {
  if (h == nullptr || d == nullptr || list == nullptr || d->state == nullptr || layout == nullptr ||
      layout->table == nullptr || text == nullptr || slot > 79 || style == nullptr || style->loaded == nullptr)
    return ZARN_EINVAL;
  const HudLayoutSlot& s = layout->table[slot];
  GameFont* f = style->loaded;
  TextStyle* st = &f->style;
  const float limit = s.w < 0 ? 0.0f : (float)s.w;
  scale_set(st, s.sx, s.sy);
  char lines[5][50];
  uint32_t count = 0;
  const char* at = text;
  int rc = 0;
  while (at != nullptr) {
    // Reached only with text still left, so exactly five lines succeed.
    if (count == 5) {
      rc = ZARN_EOVERFLOW;
      break;
    }
    const char* rest = nullptr;
    rc = hud_text_wrap_line(st, st->scale[0], at, limit, lines[count], sizeof lines[count], &rest);
    if (rc != 0) break;
    // Without this test a line that makes no progress would be repeated until the five rows were
    // full and be reported as an overflow.
    if (rest == at) {
      rc = ZARN_ENOTSUP;  // nothing could be taken
      break;
    }
    ++count;
    at = rest;
  }
  if (rc == 0) {
    const float line_height = x87_expr_mul_mul(x87_u32_to_f32(f->line_height), s.sy, st->reserved[1]);
    float y = hud_align((float)s.y, x87_expr_mul(x87_u32_to_f32(count), line_height), s.valign);
    memcpy(st->colour, s.colour, sizeof st->colour);
    d->state->control = (d->state->control & 0x03FFFFFFu) | ((uint32_t)s.layer << 26);
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
      float pos[2];
      // Only the x is used. The height is passed as 0 because y comes from the block alignment
      // above and moves down line by line.
      place(s, mirror, measure8(st, lines[i]), 0.0f, pos);
      font_draw_text(d, list, st, pos[0], y, lines[i]);
      y = x87_expr_add(y, line_height);
      rc = hud_draw_status(d);
    }
  }
  scale_reset(st);
  return rc;
}

int hud_hint_text_draw(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout,
                       uint32_t mirror, const char* text) {
  // Tested here because text_font is read from the element before the call; a null font is left to
  // hud_text_box_draw.
  if (h == nullptr) return ZARN_EINVAL;
  return hud_text_box_draw(h, d, list, layout, mirror, text, h->text_font, 29);
}

float hud_pulse_scale(const float* sine, float a, float amplitude) {
  // The index runs through about 1024 steps for a in 0..1, and the mask folds them onto a table
  // that must have 512 entries. Both 0.1 and 0.6 read entry 102, with swings of 0.99 and 0.64
  // times the amplitude.
  const int32_t index = (int32_t)x87_expr_div(x87_expr_mul(a, 3216.991f), 3.1415927f) & 511;
  const float swing = x87_expr_mul(amplitude, x87_expr_sub(1.0f, x87_expr_mul(a, a)));
  return x87_expr_mul_add(swing, sine[index], 1.0f);
}

int hud_item_count_draw(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout,
                        uint32_t mirror, const Rider* rider, float x) {
  if (h == nullptr || h->tuning == nullptr || h->gameplay == nullptr || h->gameplay->module == nullptr || d == nullptr ||
      list == nullptr || d->state == nullptr || layout == nullptr || layout->table == nullptr || rider == nullptr)
    return ZARN_EINVAL;
  GameplayContext* g = h->gameplay;
  GameModule* module = g->module;
  // The current course row is the course streaming's.
  CourseStreamingRecord* streaming = static_cast<CourseStreamingRecord*>(g->streaming);
  if (streaming == nullptr) return ZARN_EINVAL;
  const uint32_t row = (uint32_t)streaming->groups.row;
  // The cast to unsigned makes a negative row a huge one, so this single test rejects both ends
  // before row indexes the totals.
  if (row > 22) return ZARN_ERANGE;
  // A busy streaming is ordinary play: no item count this frame, and no failure.
  int32_t ready = 0;
  int rc = course_sections_ready(&streaming->sections, row, &ready);
  if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return 0;
  if (rc != 0) return rc;
  if (!ready || g->course == nullptr) return 0;
  GameDataService* data = data_of(h);
  if (data == nullptr) return ZARN_ENODATA;
  int32_t present = 0;
  rc = game_data_has_section(data, 10, &present);
  if (rc != 0) return rc;
  const HudTuning* t = h->tuning;
  const float amplitude = t->item_count_pulse[0], time = t->item_count_pulse[1];
  // From the pulse time on the scale is exactly 1. With a time of 0 and x at 0 or above, this
  // branch also avoids the division.
  const float b = x >= time ? 1.0f : hud_pulse_scale(module->sine, x87_expr_div(x, time), amplitude);
  const HudLayoutSlot& s = layout->table[57];
  const UiImageRecord* icon = h->images[5];
  float own[2];
  hud_image_size(d, icon, own);
  // A negative slot size means the image's own size on that axis.
  const float size[2] = {s.w < 0 ? own[0] : (float)s.w, s.h < 0 ? own[1] : (float)s.h};
  const float scale[2] = {x87_expr_mul(s.sx, b), x87_expr_mul(s.sy, b)};
  const float drawn[2] = {x87_expr_mul(size[0], scale[0]), x87_expr_mul(size[1], scale[1])};
  float pos[2];
  // The pulsed size goes into the placement, so the icon's aligned edge or centre holds still
  // while it grows and shrinks.
  place(s, mirror, drawn[0], drawn[1], pos);
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  d->state->control = (d->state->control & 0x03FFFFFFu) | ((uint32_t)s.layer << 26);
  rc = hud_draw_image(d, list, icon, pos, size, scale, kWhite);
  if (rc != 0) return rc;
  if (h->hud_font == nullptr || h->hud_font->loaded == nullptr) return ZARN_ENODATA;
  if (module->item_totals.set == 0) return ZARN_ENODATA;
  const int32_t slot = rider->select.selection;
  // Needed before the cast below, which would turn -1 into a huge slot number. By this point the
  // icon has already been emitted.
  if (slot < 0) return ZARN_ERANGE;
  int32_t found = 0;
  rc = course_item_count_get(data, (uint32_t)slot, row, &found);
  if (rc != 0) return rc;
  char text[40];
  const int k = snprintf(text, sizeof text, "%d/%d", found, (int32_t)module->item_totals.totals[row]);
  if (k < 0 || k > 31) return ZARN_EOVERFLOW;
  GameFont* f = h->hud_font->loaded;
  TextStyle* st = &f->style;
  scale_set(st, scale[0], scale[1]);
  // At x equal to the pulse time the scale is already 1 but the highlight colour still applies;
  // the slot's colour starts just after.
  memcpy(st->colour, x > time ? s.colour : t->item_count_highlight, sizeof st->colour);
  const float text_h = x87_expr_mul_mul(x87_expr_mul(x87_u32_to_f32(f->line_height), s.sy), b, st->reserved[1]);
  const float tx = x87_expr_add(pos[0], drawn[0]);
  // Centres the text on the icon's height: a drawn icon of 32 and text of 20 put it 6 below the
  // icon's top.
  const float ty = x87_expr_add(pos[1], x87_expr_mul(x87_expr_sub(drawn[1], text_h), 0.5f));
  font_draw_text(d, list, st, tx, ty, text);
  scale_reset(st);
  return hud_draw_status(d);
}
