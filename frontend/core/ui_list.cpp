/*
 * Turns a text into wrapped, heap-allocated lines and draws the stretch of them that fits the
 * element. A text key passes through lookup, wrapping and ui_list_push_line into the line array;
 * drawing reads that array from top on, and scrolling moves only top and cursor. When
 * UI_ELEMENT_TEXT_KEPT is clear, the next draw rebuilds the lines from the remembered key. Font,
 * width and scale must be set before text is added, since the line breaks are fixed then.
 */
#include "frontend/core/ui_list.h"

#include <stdlib.h>
#include <string.h>

#include "files/font_set.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_parts.h"
#include "ui/text/loc_text.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// A page without a screen falls back on its own table's manager; a list without a page has none.
UiManager* manager_of(const UiList* l) {
  const UiPage* page = l->base.page;
  return page && page->screen ? page->screen->manager : page ? page->table.manager : nullptr;
}

uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Frees the lines and the child elements but not the list's own block. Children are passed to
// free, so they must come from the malloc family.
void list_destroy(UiElement* e) {
  UiList* l = reinterpret_cast<UiList*>(e);
  ui_list_clear(l);
  free(l->lines);
  l->lines = nullptr;
  l->capacity = 0;
  UiElement* c = e->first_child;
  while (c) {
    UiElement* next = c->next;
    if (c->klass && c->klass->destroy) c->klass->destroy(c);
    else ui_element_destroy_base(c);
    free(c);
    c = next;
  }
  e->first_child = e->last_child = nullptr;
  ui_element_destroy_base(e);
}

void list_frame(UiElement* e, uint16_t frame) { ui_element_animate(e, frame); }

const UiElementClass kListClass = {ui_list_draw, list_destroy, list_frame, nullptr,
                                   ui_list_input, nullptr,     nullptr,    nullptr};

float line_height(const UiList* l, const GameFont* font) {
  return x87_expr_mul_mul(x87_u32_to_f32(font->line_height), font->style.reserved[1], l->base.scale[1]);
}

}  // namespace

bool ui_is_list(const UiElement* e) { return e && e->klass == &kListClass; }
const UiElementClass* ui_list_class(void) { return &kListClass; }

// Wipes the record without freeing anything, so a list that already holds lines must be destroyed
// first.
void ui_list_init(UiList* l, UiPage* page, const float base[3]) {
  if (!l) return;
  memset(l, 0, sizeof *l);
  ui_element_init(&l->base, base);
  l->base.page = page;
  l->base.klass = &kListClass;
  for (uint8_t i = 0; i < 4; ++i) l->actions[i] = i;
}

GameFont* ui_list_font(const UiList* l) {
  UiManager* m = l ? manager_of(l) : nullptr;
  FontSet* set = m ? m->fonts : nullptr;
  if (!set) return nullptr;
  const uint32_t index = (l->flags & UI_LIST_FONT_MASK) >> 1;
  if (index >= set->count || index >= FONT_SET_CAPACITY) return nullptr;
  return set->entries[index].loaded;
}

int ui_list_configure(UiList* l, const uint8_t* node, uint64_t length, uint32_t* err) {
  if (err) *err = 0;
  if (!l || !node || length < UI_LIST_NODE_MIN) return fail(err, 22);
  // The trailing entries must lie inside the node before anyone reads them.
  if (length < UI_LIST_NODE_MIN + 4ull * node[34]) return fail(err, 22);
  // Set before any text is added, because wrapping takes its font from these bits. The selectable
  // bit survives: node[32] = 2 with node[33] = 1 puts 0x0C beside it.
  l->flags = (uint8_t)((l->flags & ~(UI_LIST_FONT_MASK | UI_LIST_OWN_COLOUR)) | ((node[32] & 3u) << 1) |
                       (node[33] ? UI_LIST_OWN_COLOUR : 0));
  // Key 0 leaves the present lines alone. With another key the old lines are gone even if the
  // append then fails.
  const uint32_t key = rd32(node + 36);
  if (key) {
    ui_list_clear(l);
    if (!ui_list_append_text(l, key, err)) return 0;
  }
  if (l->flags & UI_LIST_OWN_COLOUR)
    for (int i = 0; i < 4; ++i) l->own_colour[i] = x87_expr_div(x87_u32_to_f32(node[40 + i]), 255.0f);
  return 1;
}

int ui_list_append_text(UiList* l, uint32_t key, uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  // Kept before the lookup, so a refresh can try again after a failure. There is room for one key,
  // so a refresh brings back only the text appended last.
  l->text_key = key;
  UiManager* m = manager_of(l);
  const uint16_t* text = nullptr;
  int32_t e = 0;
  if (!m || !loct_lookup(m->texts, key, &text, &e) || !text) return fail(err, e ? (uint32_t)e : 22);
  if (!ui_list_wrap(l, text, err)) return 0;
  l->base.flags |= UI_ELEMENT_TEXT_KEPT;
  return 1;
}

void ui_list_clear(UiList* l) {
  if (!l) return;
  for (uint32_t i = 0; i < l->line_count; ++i) free(l->lines[i]);
  l->line_count = 0;
  l->top = 0;
}

int ui_list_push_line(UiList* l, const uint16_t* line, uint64_t n, uint32_t* err) {
  if (err) *err = 0;
  if (!l || (n && !line)) return fail(err, 22);
  if (l->line_count >= UI_LIST_MAX_LINES || n >= 0x80000000ull) return fail(err, 132);
  if (l->line_count >= l->capacity) {
    // Grows 16, 32, 64 and so on; the step from 32768 would reach 65536 and is cut to 65534, which
    // line_count can still hold in 16 bits.
    uint32_t want = l->capacity ? l->capacity * 2 : 16;
    if (want > UI_LIST_MAX_LINES) want = UI_LIST_MAX_LINES;
    uint16_t** grown = static_cast<uint16_t**>(realloc(l->lines, (size_t)want * sizeof *grown));
    if (!grown) return fail(err, 12);
    l->lines = grown;
    l->capacity = want;
  }
  uint16_t* copy = static_cast<uint16_t*>(malloc((size_t)(n + 1) * sizeof(uint16_t)));
  if (!copy) return fail(err, 12);
  if (n) memcpy(copy, line, (size_t)n * sizeof(uint16_t));
  copy[n] = 0;
  // Counted only once the copy exists, so ui_list_clear meets no unset entry.
  l->lines[l->line_count++] = copy;
  return 1;
}

int ui_list_wrap(UiList* l, const uint16_t* text, uint32_t* err) {
  if (err) *err = 0;
  if (!l || !text) return fail(err, 22);
  uint64_t n = 0;
  while (text[n]) {
    if (++n >= 0x80000000ull) return fail(err, 132);
  }
  return ui_list_wrap_length(l, text, n, err);
}

// Adds glyph widths to w and pushes a line whenever w passes the width; a line of exactly the
// width still fits. With 10 units a glyph and a width of 45, "ab cd ef" becomes "ab", "cd" and
// "ef". Lines pushed before a failure stay in the list.
int ui_list_wrap_length(UiList* l, const uint16_t* text, uint64_t n, uint32_t* err) {
  if (err) *err = 0;
  if (!l || (n && !text)) return fail(err, 22);
  l->base.flags |= UI_ELEMENT_TEXT_KEPT;
  const GameFont* font = ui_list_font(l);
  if (!font) return 1;
  if (n >= 0x80000000ull) return fail(err, 132);
  const float width = l->base.size[0];
  const float scale = l->base.scale[0];
  uint64_t start = 0;
  int64_t space = -1;  // the last break point of the current line
  float w = 0.0f;
  uint64_t j = 0;
  while (j < n) {
    const uint16_t c = text[j];
    // Two backslashes force a break and are dropped; two such pairs in a row leave an empty line
    // between them.
    if (c == '\\' && j + 1 < n && text[j + 1] == '\\') {
      if (!ui_list_push_line(l, text + start, j - start, err)) return 0;
      j += 2;
      start = j;
      space = -1;
      w = 0.0f;
      continue;
    }
    w = x87_expr_mul_add(font_glyph_advance(font, c), scale, w);
    // A space that opens the text is no break point.
    if (c == ' ' && j > 0) space = (int64_t)j;
    if (x87_compare_f32(w, width) == X87_GREATER) {
      // The space is dropped and the walk goes back to the character after it, so the start of the
      // cut word is measured again for the new line.
      if (space >= (int64_t)start) {
        if (!ui_list_push_line(l, text + start, (uint64_t)space - start, err)) return 0;
        start = (uint64_t)space + 1;
        j = start;
        space = -1;
        w = 0.0f;
        continue;
      }
      // The line that opens with the text's leading space runs on to its next space.
      const bool leading = start == 0 && text[0] == ' ';
      // Without a usable space the line is cut before the character that overflowed, which then
      // opens the next line. A character alone on its line (j == start) stays there and the walk
      // moves on; otherwise a glyph wider than the element would loop forever.
      if (j > start && !leading) {
        if (!ui_list_push_line(l, text + start, j - start, err)) return 0;
        start = j;
        space = -1;
        w = 0.0f;
        continue;
      }
    }
    ++j;
  }
  // Pushed even when nothing is left, so an empty text gives one empty line.
  return ui_list_push_line(l, text + start, n - start, err);
}

int ui_list_refresh(UiList* l, uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  if (!l->text_key) return 1;
  ui_list_clear(l);
  return ui_list_append_text(l, l->text_key, err);
}

// Counts rows of line height plus a gap of 3: a height of 100 with 20-unit lines gives 100 / 23,
// so 4 rows. Results of 65536 or more count as 0.
uint32_t ui_list_visible_lines(UiList* l) {
  const GameFont* font = ui_list_font(l);
  if (!font) return 0;
  const float unit = x87_expr_add(line_height(l, font), 3.0f);
  const int64_t v = x87_trunc64_f32(x87_expr_div(l->base.size[1], unit));
  return v > 0 && v < 0x10000 ? (uint32_t)v : 0;
}

// In a selectable list the cursor moves and top follows just far enough to show it: with 4 rows,
// top 0 and the cursor going from 3 to 4, top becomes 1. Otherwise top itself moves and stops at
// count - v, 6 for 10 lines.
void ui_list_scroll(UiList* l, int32_t direction, int* moved) {
  if (!l) return;
  const int32_t v = (int32_t)ui_list_visible_lines(l);
  const int32_t count = l->line_count;
  if (l->flags & UI_LIST_SELECTABLE) {
    int32_t cursor = l->cursor;
    if (direction < 0 && cursor > 0) --cursor;
    if (direction > 0 && cursor + 1 < count) ++cursor;
    l->cursor = (uint16_t)cursor;
    if (cursor < l->top) l->top = (uint16_t)cursor;
    else if (v > 0 && cursor >= l->top + v) l->top = (uint16_t)(cursor - v + 1);
  } else {
    if (direction < 0 && l->top > 0) --l->top;
    if (direction > 0 && l->top < count - v) ++l->top;
  }
  // Set for a press at either end too, so the list still takes input that changes nothing.
  if (moved && direction != 0) *moved = 1;
}

const uint16_t* ui_list_line(const UiList* l, uint32_t index) {
  return l && index < l->line_count ? l->lines[index] : nullptr;
}

int ui_list_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  if (err) *err = 0;
  UiList* l = reinterpret_cast<UiList*>(e);
  if (!l || !ui_list_font(l)) return 1;
  uint32_t active = 0;
  if (!ui_menu_direction_active(input, l->actions[0], &active)) return fail(err, 5);
  int32_t direction = -1;
  if (!active) {
    // Down is asked for only when up is inactive, so up wins when both are held.
    if (!ui_menu_direction_active(input, l->actions[1], &active)) return fail(err, 5);
    direction = active ? 1 : 0;
  }
  int moved = 0;
  ui_list_scroll(l, direction, &moved);
  if (handled && moved) *handled = 1;
  return 1;
}

int ui_list_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiList* l = reinterpret_cast<UiList*>(e);
  DrawContext* d = static_cast<DrawContext*>(context);
  DrawCommandList* list = static_cast<DrawCommandList*>(target);
  UiManager* m = manager_of(l);
  uint32_t err = 0;
  if (!(e->flags & UI_ELEMENT_TEXT_KEPT) && !ui_list_refresh(l, &err)) {
    if (m && !m->error) m->error = err ? err : 5;
    if (d) draw_context_fail(d);
    return 0;
  }
  GameFont* font = ui_list_font(l);
  if (!font || !d || !d->state) return 1;
  // This is the font's own style, changed in place, so scale, shadow and colour are set afresh on
  // each draw and not taken from what an earlier one left.
  TextStyle& style = font->style;
  style.scale[0] = x87_expr_mul(e->scale[0], style.reserved[0]);
  style.scale[1] = x87_expr_mul(e->scale[1], style.reserved[1]);
  if (l->flags & UI_LIST_OWN_COLOUR) {
    style.shadow_colour[0] = e->color[0];
    for (int i = 1; i < 4; ++i) style.shadow_colour[i] = l->own_colour[i];
    style.shadow[0] = style.shadow[1] = 2.0f;
  } else {
    style.shadow[0] = style.shadow[1] = 0.0f;
  }
  // Bits 8 to 12 of the flags plus 10 give 10 to 41, which fits the six bits from 26 up; the lower
  // 26 bits of control are preserved.
  const uint32_t layer = ((e->flags >> 8) & 0x1Fu) + 10u;
  d->state->control = (d->state->control & 0x03FFFFFFu) | (layer << 26);
  const uint32_t visible = ui_list_visible_lines(l);
  const float line_h = line_height(l, font);
  const float advance = x87_expr_add(line_h, 3.0f);
  const float left = x87_expr_add(x, e->position[0]);
  float ly = x87_expr_add(y, e->position[1]);
  for (uint32_t i = l->top, shown = 0; i < l->line_count && shown < visible; ++i, ++shown) {
    const bool cursor = (l->flags & UI_LIST_SELECTABLE) && i == l->cursor;
    const float* colour = cursor && l->cursor_colour ? l->cursor_colour : e->color;
    memcpy(style.colour, colour, sizeof style.colour);
    const uint16_t* line = l->lines[i];
    const float w = font_measure_text(&style, style.scale[0], style.scale[1], line, nullptr, false);
    float px = left, py = ly;
    // The flags place each line by itself, not the block: y is the line's top edge with 0x2000,
    // its bottom with 0x8000, else its middle. Across, 0x10000 puts the left edge at x, 0x40000
    // the right, else x is the centre.
    if (e->flags & 0x2000u) {
    } else if (e->flags & 0x8000u) {
      py = x87_expr_sub(py, line_h);
    } else {
      py = x87_expr_sub(py, x87_expr_mul(line_h, 0.5f));
    }
    if (e->flags & 0x10000u) {
    } else if (e->flags & 0x40000u) {
      px = x87_expr_sub(px, w);
    } else {
      px = x87_expr_sub(px, x87_expr_mul(w, 0.5f));
    }
    font_draw_text_wide(d, list, &style, px, py, line);
    ly = x87_expr_add(ly, advance);
    if (draw_context_failed(d)) return 0;
  }
  if (l->scrollbar && !ui_scrollbar_update(l->scrollbar, l->top, (int32_t)visible, l->line_count, &err)) {
    if (m && !m->error) m->error = err ? err : 5;
    draw_context_fail(d);
    return 0;
  }
  return 1;
}
