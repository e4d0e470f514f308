// Labels: text, line breaks, wrapping, style, bounds and the draw.
#include "ui/core/ui_label.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/font_set.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/text/loc_text.h"

namespace {

// Keeps a label's text as one owned buffer cut into lines, and draws or measures it.
// ui_label_configure stores a text id and clears the kept flag; the next ui_label_prepare_style,
// run by both the draw and ui_label_bounds, then loads the text and breaks it into lines. Colours,
// scales and shadow are written into the style of the font itself, which labels with the same font
// share, so the style has to be prepared again before each label is drawn. Errors in the draw are
// latched in the manager, while the other functions return them through err.
enum : uint32_t { kHelpGroupA = 0x3253174u, kHelpGroupB = 0x3277174u };

UiManager* manager_of(const UiLabel* l) {
  const UiPage* p = l->base.page;
  return p && p->screen ? p->screen->manager : nullptr;
}

void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5;
}

int fail(uint32_t* err, uint32_t code) {
  if (err) *err = code;
  return 0;
}

// The entries of lines point into text, so both go together. The text id and the kept flag stay as
// they are.
void clear_text(UiLabel* l) {
  l->line_count = 0;
  free(l->lines);
  l->lines = nullptr;
  free(l->text);
  l->text = nullptr;
  l->buffer_length = 0;
  l->line_table_length = 0;
}

// A break at j: 2 for a doubled break character, 1 for a carriage return, 0 for none.
uint32_t break_at(const uint16_t* t, uint32_t j, uint32_t n, uint16_t brk) {
  // The pair is tested first, so a doubled break character counts as one break of two units. A
  // single one is ordinary text.
  if (j + 1 < n && t[j] == brk && t[j + 1] == brk) return 2;
  return t[j] == 13 ? 1 : 0;
}

uint32_t wide_length(const uint16_t* t, uint32_t cap) {
  uint32_t n = 0;
  while (n < cap && t[n]) ++n;
  return n;
}

bool below(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }

int label_draw(UiElement* e, void* context, void* target, float x, float y);

void label_destroy(UiElement* e) {
  clear_text((UiLabel*)e);
  ui_element_destroy_base(e);
}

// The address of this table is also the label's type tag: ui_is_label compares against it.
const UiElementClass kLabelClass = {label_draw, label_destroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The help-line rule of wide output.
bool help_line(const UiLabel* l, bool* control_page) {
  const UiElement* e = &l->base;
  *control_page = false;
  static const uint32_t control = name_hash("22control");
  static const uint32_t help = name_hash("HelpText");
  if (e->page && e->page->layout == control && e->position[0] == 48.0f && e->position[1] == 400.0f) {
    *control_page = true;
    return true;
  }
  if (e->group && (e->group->identifier == kHelpGroupA || e->group->identifier == kHelpGroupB)) return true;
  return e->identifier == help;
}

// Moves an anchor to the top left of a box of w by h. With y = 100 and h = 20, flag 0x2000 keeps
// 100, 0x8000 gives 80 and neither gives 90; 0x2000 wins when both are set. The horizontal flags
// 0x10000 and 0x40000 work the same way on x.
void align(const UiElement* e, float w, float h, float* ax, float* ay) {
  if (e->flags & 0x2000u) {
  } else if (e->flags & 0x8000u) {
    *ay = x87_expr_sub(*ay, h);
  } else {
    *ay = x87_expr_sub(*ay, x87_expr_mul(h, 0.5f));
  }
  if (e->flags & 0x10000u) {
  } else if (e->flags & 0x40000u) {
    *ax = x87_expr_sub(*ax, w);
  } else {
    *ax = x87_expr_sub(*ax, x87_expr_mul(w, 0.5f));
  }
}

int label_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiLabel* l = (UiLabel*)e;
  DrawContext* d = (DrawContext*)context;
  DrawCommandList* list = (DrawCommandList*)target;
  UiManager* m = manager_of(l);
  UiTextStyle* style = m ? m->text_style : nullptr;
  GameFont* font = nullptr;
  uint32_t err = 0;
  if (!ui_label_prepare_style(l, style, &font, &err)) {
    latch(m, err);
    draw_context_fail(d);
    return 0;
  }
  // No font means nothing to draw, which is a success. This also covers a label without a manager,
  // since ui_label_font then finds no font set.
  if (!font || !d || !d->state) return 1;
  // Flag bits 8 to 12 give 0 to 31, so the layer runs from 10 to 41 and fits the top six bits of
  // control. Flags of 0x300 give layer 13.
  const uint32_t layer = ((e->flags >> 8) & 0x1Fu) + 10u;
  d->state->control = (d->state->control & 0x03FFFFFFu) | (layer << 26);
  float ax = x87_expr_add(e->position[0], x);
  float ay = x87_expr_add(e->position[1], y);
  bool control_page = false;
  // The range is 395 to 402 with both ends included, and is tested on the final y, after the
  // parent's offset was added.
  if (help_line(l, &control_page) && !below(ay, 395.0f) && !below(402.0f, ay)) {
    const float margin = ui_widescreen_margin(d);
    if (margin > 0.0f) {
      ay = x87_expr_add(ay, 6.0f);
      // Overrides the colour ui_label_prepare_style has just written; alpha, at index 0, is kept.
      // The next prepare with this font overwrites it again.
      font->style.colour[1] = font->style.colour[2] = font->style.colour[3] = 1.0f;
      if (control_page) ax = x87_expr_add(ax, x87_expr_mul_mul(margin, -0.86f, 0.76f));
    }
  }
  if (l->line_count < 1) return 1;
  const float base_y = font->style.reserved[1];
  const float line_h = x87_expr_mul_mul(x87_u32_to_f32(font->line_height), e->scale[1], base_y);
  const float advance = x87_expr_add(x87_expr_mul_mul(x87_u32_to_f32(font->line_height), base_y, e->scale[1]), 3.0f);
  const bool test = m && m->texts && m->texts->test_mode;
  int32_t count = l->line_count;
  uint16_t* cut = nullptr;
  if ((l->options & UI_LABEL_ELLIPSIS) && count >= 2) {
    // Breaks were replaced by terminators, so this measures the first line only. The copy holds
    // that line, three dots and a terminator: a line of 5 units takes 9.
    const uint32_t n = wide_length(l->text, l->buffer_length);
    if (n + 4 > 0xFFFFu) {
      latch(m, 132);
      draw_context_fail(d);
      return 0;
    }
    cut = (uint16_t*)malloc((n + 4) * sizeof(uint16_t));
    if (!cut) {
      latch(m, 12);
      draw_context_fail(d);
      return 0;
    }
    memcpy(cut, l->text, n * sizeof(uint16_t));
    cut[n] = cut[n + 1] = cut[n + 2] = '.';
    cut[n + 3] = 0;
    count = 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* line = i == 0 ? l->text : l->lines[i];
    if (cut) line = cut;
    if (test) line = style->placeholder;
    float bounds[4];
    font_measure_text(&font->style, e->scale[0], e->scale[1], line, bounds, false);
    // Each line is aligned on copies of the anchor, by its own width. Only ay carries over to the
    // next line, so the flags place the first line and the others follow below it.
    float lx = ax, ly = ay;
    align(e, bounds[2], line_h, &lx, &ly);
    font_draw_text_wide(d, list, &font->style, lx, ly, line);
    ay = x87_expr_add(ay, advance);
    if (draw_context_failed(d)) break;
  }
  free(cut);
  return draw_context_failed(d) ? 0 : 1;
}

}  // namespace

const UiElementClass* ui_label_class(void) { return &kLabelClass; }

void ui_label_set_class(UiLabel* l) {
  if (l) l->base.klass = &kLabelClass;
}

bool ui_is_label(const UiElement* e) { return e && e->klass == &kLabelClass; }

void ui_label_init(UiLabel* l, UiPage* page, const float base[3], const float colour[4]) {
  if (!l) return;
  // Clears the pointers without freeing them, so a label that holds a text must be destroyed
  // before it is initialised again.
  memset(l, 0, sizeof *l);
  ui_element_init(&l->base, base);
  l->base.page = page;
  l->options = UI_LABEL_SHADOW;
  for (int i = 0; i < 4; ++i) {
    float c = colour ? colour[i] : 1.0f;
    l->colour_a[i] = c;
    l->colour_b[i] = c;
  }
  ui_label_set_class(l);
}

int ui_label_configure(UiLabel* l, const uint8_t* node, uint64_t length, LayoutNodeItem* item) {
  if (!l || !node || length < 40) return 0;
  const bool shadow = (node[34] & 1) != 0;
  if (shadow && length < 44) return 0;
  const uint32_t id = (uint32_t)node[4] | ((uint32_t)node[5] << 8) | ((uint32_t)node[6] << 16) |
                      ((uint32_t)node[7] << 24);
  const uint32_t flags = (uint32_t)node[8] | ((uint32_t)node[9] << 8);
  ui_element_set_node(&l->base, id, flags, item);
  // Replaces the font index and the shadow bit; the ellipsis and state colour options set earlier
  // survive.
  l->options = (uint8_t)((l->options & ~(UI_LABEL_FONT_MASK | UI_LABEL_SHADOW)) | (node[32] & 3) |
                         (shadow ? UI_LABEL_SHADOW : 0));
  l->text_id = (uint32_t)node[36] | ((uint32_t)node[37] << 8) | ((uint32_t)node[38] << 16) |
               ((uint32_t)node[39] << 24);
  // Makes the next ui_label_prepare_style look up the new text id even if an older text is still
  // held.
  l->base.flags &= ~UI_ELEMENT_TEXT_KEPT;
  if (shadow)
    for (int i = 0; i < 4; ++i) l->shadow_colour[i] = x87_expr_div(x87_i32_to_f32(node[40 + i]), 255.0f);
  return 1;
}

int ui_label_set_text(UiLabel* l, const uint16_t* text, uint32_t n, const UiTextStyle* style, uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  l->base.flags |= UI_ELEMENT_TEXT_KEPT;
  // Frees the old buffer before the new text is read, so text must not point into this label's own
  // buffer.
  clear_text(l);
  // A text of 800 units is kept; one of 801 succeeds but leaves no text and a line count of 0.
  if (n > UI_LABEL_MAX_TEXT) return 1;
  if (n && !text) return fail(err, 22);
  // The copy ends with a terminator of its own: a text need not carry one at n.
  uint16_t* copy = (uint16_t*)malloc((n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  if (n) memcpy(copy, text, n * sizeof(uint16_t));
  copy[n] = 0;
  l->text = copy;
  l->buffer_length = (uint16_t)(n + 1);
  // An empty text still counts as one line, made of the terminator alone, which keeps it apart
  // from a label without text.
  if (n == 0) {
    l->line_count = 1;
    return 1;
  }
  const uint16_t brk = style ? style->break_char : 0;
  uint32_t lines = 1;
  // Counts the lines first, so that the table is allocated once at its exact size and one-line
  // texts need none.
  for (uint32_t j = 0; j < n;) {
    uint32_t b = break_at(copy, j, n, brk);
    if (b) ++lines;
    j += b ? b : 1;
  }
  if (lines == 1) {
    l->line_count = 1;
    return 1;
  }
  if (lines >= UI_LABEL_MAX_LINES) {
    clear_text(l);
    return fail(err, 132);
  }
  l->lines = (uint16_t**)calloc(lines, sizeof(uint16_t*));
  if (!l->lines) {
    clear_text(l);
    return fail(err, 12);
  }
  l->lines[0] = copy;
  uint32_t at = 1;
  for (uint32_t j = 0; j < n;) {
    uint32_t b = break_at(copy, j, n, brk);
    if (!b) {
      ++j;
      continue;
    }
    // Only the first unit of a break becomes a terminator. With '|' as break character, "a||b" is
    // cut at index 1 and the next line starts at index 3, so the second '|' belongs to no line.
    // The scan never looks back, so it finds the same breaks as the counting pass.
    copy[j] = 0;
    j += b;
    l->lines[at++] = copy + j;
  }
  l->line_count = (int32_t)lines;
  l->line_table_length = (uint16_t)lines;
  return 1;
}

GameFont* ui_label_font(const UiLabel* l) {
  UiManager* m = l ? manager_of(l) : nullptr;
  FontSet* set = m ? m->fonts : nullptr;
  if (!set) return nullptr;
  uint32_t index = l->options & UI_LABEL_FONT_MASK;
  if (index >= set->count || index >= FONT_SET_CAPACITY) return nullptr;
  return set->entries[index].loaded;
}

int ui_label_set_text_wrapped(UiLabel* l, const uint16_t* text, uint64_t n, const UiTextStyle* style,
                              uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  l->base.flags |= UI_ELEMENT_TEXT_KEPT;
  const GameFont* font = ui_label_font(l);
  // Without a font nothing can be measured, and the label keeps the text it had.
  if (!font) return 1;
  if (n >= 0x80000000ull) return fail(err, 132);
  if (n && !text) return fail(err, 22);
  uint16_t* copy = (uint16_t*)malloc((size_t)(n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  if (n) memcpy(copy, text, (size_t)n * sizeof(uint16_t));
  copy[n] = 0;
  const uint16_t brk = style ? style->break_char : 0;
  float w = 0.0f;
  int64_t blank = -1;
  // Greedy wrap: when the line grows wider than the label, its last blank becomes a carriage
  // return and measuring restarts behind it. With a width of 50 and glyphs of 10, "aaaa bb"
  // reaches 60 at the first b, so the blank at index 4 becomes the break. A word without a blank
  // before it runs over the width. Each step back uses up a blank, so the loop ends.
  for (uint64_t j = 0; j < n;) {
    if (j + 1 < n && copy[j] == brk && copy[j + 1] == brk) {
      j += 2;
      w = 0.0f;
      blank = -1;
      continue;
    }
    w = x87_expr_mul_add(font_glyph_advance(font, copy[j]), l->base.scale[0], w);
    if (copy[j] == 32) blank = (int64_t)j;
    if (x87_compare_f32(w, l->base.size[0]) == X87_GREATER && blank >= 0) {
      copy[blank] = 13;
      j = (uint64_t)blank + 1;
      w = 0.0f;
      blank = -1;
      continue;
    }
    ++j;
  }
  // Any longer length is passed as 801, which ui_label_set_text turns into an empty label; the
  // cast therefore cannot shorten a length into a valid one.
  int ok = ui_label_set_text(l, copy, (uint32_t)(n > UI_LABEL_MAX_TEXT ? UI_LABEL_MAX_TEXT + 1 : n), style, err);
  free(copy);
  return ok;
}

int ui_label_load_text(UiLabel* l, const LocTextSet* set, const UiTextStyle* style, uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  if (!set || l->text_id == 0) return 1;
  const uint16_t* text = nullptr;
  int32_t e = 0;
  if (!loct_lookup(set, l->text_id, &text, &e)) return fail(err, e ? (uint32_t)e : 5);
  if (text) {
    // Longer than the kept length is empty anyway: the scan stops one past it.
    uint32_t n = wide_length(text, UI_LABEL_MAX_TEXT + 1);
    // Ellipsis labels are wrapped too, because the draw adds the dots only when there are two
    // lines or more.
    int ok = (l->base.flags & UI_ELEMENT_OPTION2) || (l->options & UI_LABEL_ELLIPSIS)
                 ? ui_label_set_text_wrapped(l, text, n, style, err)
                 : ui_label_set_text(l, text, n, style, err);
    if (!ok) return 0;
  }
  l->base.flags |= UI_ELEMENT_TEXT_KEPT;
  return 1;
}

void ui_label_fill_style(const UiLabel* l, TextStyle* out, float base_x, float base_y, const UiTextStyle* style) {
  if (!l || !out) return;
  const UiElement* e = &l->base;
  out->scale[0] = x87_expr_mul(e->scale[0], base_x);
  out->scale[1] = x87_expr_mul(e->scale[1], base_y);
  const float* c = e->color;
  // The state colours are tried in this order, and the element's own colour is used when neither
  // applies. An element with UI_ELEMENT_NO_INPUT but without option A can still get colour B.
  if ((e->flags & UI_ELEMENT_NO_INPUT) && (l->options & UI_LABEL_COLOUR_A)) c = l->colour_a;
  else if (!(e->flags & 0x08u) && (l->options & UI_LABEL_COLOUR_B)) c = l->colour_b;
  memcpy(out->colour, c, sizeof out->colour);
  if (l->options & UI_LABEL_SHADOW) {
    // Shadow alpha follows the element's own colour, even when a state colour was chosen for the
    // text.
    out->shadow_colour[0] = e->color[0];
    out->shadow_colour[1] = l->shadow_colour[1];
    out->shadow_colour[2] = l->shadow_colour[2];
    out->shadow_colour[3] = l->shadow_colour[3];
    out->shadow[0] = style ? style->shadow_offset[0] : 0.0f;
    out->shadow[1] = style ? style->shadow_offset[1] : 0.0f;
  } else {
    out->shadow[0] = out->shadow[1] = 0.0f;
  }
}

int ui_label_prepare_style(UiLabel* l, UiTextStyle* style, GameFont** font, uint32_t* err) {
  if (err) *err = 0;
  if (font) *font = nullptr;
  if (!l) return fail(err, 22);
  UiManager* m = manager_of(l);
  LocTextSet* texts = m ? m->texts : nullptr;
  // A label without text tries the lookup on every call, whatever the kept flag says.
  if (!l->text || !(l->base.flags & UI_ELEMENT_TEXT_KEPT))
    if (!ui_label_load_text(l, texts, style, err)) return 0;
  GameFont* f = ui_label_font(l);
  if (texts && texts->test_mode && f && style) {
    style->placeholder[0] = 0;
    // Fills the label's width with W: a size of 96 and a scaled advance of 12 give 8 of them. A
    // count below 1 or from 1024 up leaves the placeholder empty.
    const float unit = x87_expr_mul(font_glyph_advance(f, 'W'), l->base.scale[0]);
    const int64_t k = x87_f32_to_int(x87_expr_div(l->base.size[0], unit));
    if (k >= 1 && k < (int64_t)UI_TEXT_PLACEHOLDER) {
      for (int64_t i = 0; i < k; ++i) style->placeholder[i] = 'W';
      style->placeholder[k] = 0;
    }
  }
  if (!l->text || !f) return 1;
  // The base scales come from reserved, which the fill does not write, so repeated calls do not
  // multiply the scale up.
  ui_label_fill_style(l, &f->style, f->style.reserved[0], f->style.reserved[1], style);
  if (font) *font = f;
  return 1;
}

int ui_label_bounds(UiLabel* l, float rect[4]) {
  if (!l || !rect) return 0;
  UiManager* m = manager_of(l);
  if (!m || !m->text_style) return 0;
  GameFont* font = nullptr;
  uint32_t err = 0;
  if (!ui_label_prepare_style(l, m->text_style, &font, &err) || !font) return 0;
  const UiElement* e = &l->base;
  if (!l->text || l->line_count != 1 || !(e->flags & UI_ELEMENT_VISIBLE) || (e->flags & UI_ELEMENT_NO_INPUT))
    return 0;
  TextStyle copy = font->style;
  ui_label_fill_style(l, &copy, font->style.reserved[0], font->style.reserved[1], m->text_style);
  float b[4];
  font_measure_text(&copy, e->scale[0], e->scale[1], l->text, b, false);
  const float h = x87_expr_mul_mul(x87_u32_to_f32(font->line_height), e->scale[1], font->style.reserved[1]);
  float ax = 0.0f, ay = 0.0f;
  // Adds up the positions of the element and its owners to reach screen coordinates. An owner with
  // UI_ELEMENT_NO_INPUT means no box.
  for (const UiElement* o = e; o; o = o->owner) {
    if (o != e && (o->flags & UI_ELEMENT_NO_INPUT)) return 0;
    ax = x87_expr_add(ax, o->position[0]);
    ay = x87_expr_add(ay, o->position[1]);
  }
  align(e, b[2], h, &ax, &ay);
  const float X = x87_expr_mul_add(font->x_offset, copy.scale[0], ax);
  const float Y = x87_expr_mul_add(font->y_offset, copy.scale[1], ay);
  const float width = x87_expr_sub(b[2], b[0]);
  const float height = x87_expr_sub(b[3], b[1]);
  rect[0] = x87_expr_add(b[0], X);
  rect[1] = x87_expr_add(b[1], Y);
  // Takes the larger of right edge and width. Bounds from -2 to 40 are 42 wide, so with X = 100
  // the box runs from 98 to 142.
  rect[2] = x87_expr_add(x87_compare_f32(b[2], width) == X87_LESS ? width : b[2], X);
  rect[3] = x87_expr_add(x87_compare_f32(h, height) == X87_LESS ? height : h, Y);
  return !below(rect[2], rect[0]) && !below(rect[3], rect[1]) ? 1 : 0;
}
