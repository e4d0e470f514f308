#include "overlay/hud/hud_text_wrap.h"

#include "gfx/draw/draw_kinds.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

// The running width: advances of the characters before, plus the current one's offset and
// width. A character without a glyph adds nothing.
struct Run {
  const Font* font;
  float scale;
  float pen;
  float width;
  void add(uint32_t code) {
    const FontGlyph* g = font != nullptr ? font_glyph_find(font, code) : nullptr;
    if (g == nullptr) return;
    width = x87_expr_mul_add((float)((int32_t)g->x_offset + (int32_t)g->width), scale, pen);
    pen = x87_expr_mul_add((float)g->advance, scale, pen);
  }
};

template <typename C>
uint32_t code_of(C c) {
  return sizeof(C) == 1 ? (uint32_t)(uint8_t)c : (uint32_t)c;
}

template <typename C>
uint32_t skip_blanks(const C* t, uint32_t i) {
  while (t[i] == (C)' ') ++i;
  return i;
}

// One line of the shared rule from t[at]. block: the text block's form (a line cut by the
// count or the limit without a break starts the next at the cut); else the text box form
// (without a break such a line is empty). Returns false when no line is made.
template <typename C>
void wrap_one(const Font* font, float xs, const C* t, uint32_t at, float limit, uint32_t most, bool block,
              HudWrapLine* line) {
  line->start = at;
  line->length = 0;
  line->next = -1;
  Run run{font, xs, 0.0f, 0.0f};
  const C first = t[at];
  if (first == 0) return;
  if (first == (C)' ' && limit == 0.0f) {
    if (!block) line->next = (int32_t)skip_blanks(t, at);
    return;
  }
  run.add(code_of(first));
  if (run.width >= limit) {
    if (!block) line->next = (int32_t)at;
    return;
  }
  uint32_t taken = 1;
  int32_t mark = -1;  // index of the last character before a blank
  bool cut = false;
  while (taken < most && t[at + taken] != 0) {
    const C c = t[at + taken];
    if (c == (C)' ') {
      if (run.width >= limit) {
        cut = true;
        break;
      }
      if (t[at + taken - 1] != (C)' ') mark = (int32_t)(at + taken - 1);
      run.add(' ');
      ++taken;
      continue;
    }
    const float before = run.width;
    const float pen = run.pen;
    run.add(code_of(c));
    if (run.width >= limit && mark < 0) {
      // A word longer than the line is split before this character.
      run.width = before;
      run.pen = pen;
      line->length = taken;
      line->next = (int32_t)(at + taken);
      return;
    }
    ++taken;
  }
  if (!cut && run.width < limit) {
    line->length = taken;  // the last line: what the count leaves is dropped
    return;
  }
  if (mark >= 0) {
    line->length = (uint32_t)mark - at + 1;
    const uint32_t next = skip_blanks(t, (uint32_t)mark + 1);
    line->next = t[next] != 0 ? (int32_t)next : -1;
    return;
  }
  if (block) {
    line->length = taken;
    line->next = t[at + taken] != 0 ? (int32_t)(at + taken) : -1;
  } else if (t[at + taken] != 0) {
    line->next = (int32_t)(at + taken);
  }
}

}  // namespace

int hud_wrap_block(const Font* font, float x_scale, const uint16_t* text, float limit, uint32_t most,
                   HudWrapLine* out, uint32_t capacity, uint32_t* count) {
  if (text == nullptr || out == nullptr || count == nullptr || most == 0) return ZARN_EINVAL;
  *count = 0;
  if (!(limit >= 0.0f)) limit = 0.0f;
  uint32_t at = 0;
  for (;;) {
    HudWrapLine line;
    wrap_one(font, x_scale, text, at, limit, most, true, &line);
    if (line.length == 0) return 0;
    if (*count >= capacity) return ZARN_EOVERFLOW;
    out[(*count)++] = line;
    if (line.next < 0) return 0;
    at = (uint32_t)line.next;
  }
}

int hud_text_wrap_line(const TextStyle* style, float x_scale, const char* text, float limit, char* out,
                       uint32_t size, const char** rest) {
  if (style == nullptr || text == nullptr || out == nullptr || rest == nullptr || size < 2) return ZARN_EINVAL;
  float extra = style->shadow[0] < 0.0f ? x87_expr_neg(style->shadow[0]) : style->shadow[0];
  float l = x87_expr_sub(limit, extra);
  if (!(l >= 0.0f)) l = 0.0f;
  const Font* font = style->font != nullptr ? &style->font->glyphs : nullptr;
  HudWrapLine line;
  wrap_one(font, x_scale, text, 0, l, size - 1, false, &line);
  for (uint32_t i = 0; i < line.length; ++i) out[i] = text[i];
  out[line.length] = 0;
  if (text[0] == 0) *rest = l > 0.0f ? nullptr : text;
  else *rest = line.next >= 0 ? text + line.next : nullptr;
  return 0;
}
