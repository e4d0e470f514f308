// The panels the draw frame draws before the main draw: the script text lines, the text
// backing, the radio box, the icon-and-text lines and the skip prompt.
#include <string.h>

#include "files/font_set.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_text_wrap.h"
#include "ui/core/ui_layout.h"

namespace {

constexpr uint32_t kBlockLines = 5;
// Characters per line without the terminator; the line buffer in hud_draw_text_block adds one unit
// for it.
constexpr uint32_t kBlockChars = 49;

// Colour parts go from floats to integers on a scale where 1.0 is 128. The cast drops the
// fraction, so 0.7 gives 89.
int32_t channel(float c) { return (int32_t)x87_expr_mul(c, 128.0f); }
// The layer sits in the top six bits of the control word; the lower 26 bits stay as they were.
// Layer 28 becomes 0x70000000, while 64 would be shifted out and land on layer 0.
void layer_set(RenderStateRecord* r, uint32_t layer) { r->control = (r->control & 0x03FFFFFFu) | (layer << 26); }
float absf(float v) { return v < 0.0f ? x87_expr_neg(v) : v; }

// The reserved pair is the style's base scale. The style belongs to the loaded font and is used by
// several draws, so a draw that scales it has to come through here on its way out, failures
// included.
void scale_reset(TextStyle* s) {
  s->scale[0] = s->reserved[0];
  s->scale[1] = s->reserved[1];
}

// Emits the corners in the order top left, top right, bottom left, bottom right. Layer and texture
// are not among the arguments, so callers put both into the draw state first.
void quad(DrawContext* d, DrawCommandList* list, float x0, float y0, float x1, float y1, const float uv[4],
          const int32_t c[4]) {
  // uv: left u, top v, right u, bottom v; c: red, green, blue, alpha.
  const Prims2dVertex v[4] = {
      {uv[0], uv[1], c[0], c[1], c[2], c[3], x0, y0, 0.0f},
      {uv[2], uv[1], c[0], c[1], c[2], c[3], x1, y0, 0.0f},
      {uv[0], uv[3], c[0], c[1], c[2], c[3], x0, y1, 0.0f},
      {uv[2], uv[3], c[0], c[1], c[2], c[3], x1, y1, 0.0f},
  };
  draw_emit_prims_2d(d, list, 4, v);
}

}  // namespace

// Aligns the wrapped block as a whole in height and each line on its own in width. When bounds is
// given it collects the leftmost x, the top, the widest line and the block height, from which
// hud_draw_text_backing sizes its rectangle.
int hud_draw_text_block(HudElement* h, DrawContext* d, DrawCommandList* list, const FontEntry* font,
                        const HudLayoutRef* layout, uint32_t slot, const uint16_t* text, uint32_t mirror,
                        HudTextBounds* bounds) {
  if (h == nullptr || d == nullptr || list == nullptr || layout == nullptr || layout->table == nullptr ||
      d->state == nullptr || text == nullptr || slot >= HUD_LAYOUT_SLOTS)
    return ZARN_EINVAL;
  // text_font is needed even when the text is drawn in another font, because its shadow goes into
  // the wrap width.
  if (font == nullptr || font->loaded == nullptr || h->text_font == nullptr || h->text_font->loaded == nullptr)
    return ZARN_ENODATA;
  const HudLayoutSlot& s = layout->table[slot];
  GameFont* f = font->loaded;
  TextStyle* st = &f->style;
  st->scale[0] = x87_expr_mul(s.sx, st->reserved[0]);
  st->scale[1] = x87_expr_mul(s.sy, st->reserved[1]);
  // The wrap width is slot 29's of the table in use, whatever slot the text is drawn at.
  const int16_t w = layout->table[29].w;
  float limit = x87_expr_sub(w < 0 ? 0.0f : (float)w, absf(h->text_font->loaded->style.shadow[0]));
  // The negated test turns a NaN into 0 too, not just a shadow wider than the slot.
  if (!(limit >= 0.0f)) limit = 0.0f;
  HudWrapLine lines[kBlockLines];
  uint32_t count = 0;
  int rc = hud_wrap_block(&f->glyphs, st->scale[0], text, limit, kBlockChars, lines, kBlockLines, &count);
  if (rc != 0) {
    scale_reset(st);
    return rc;
  }
  memcpy(st->colour, s.colour, sizeof st->colour);
  layer_set(d->state, s.layer);
  const float line_height = x87_expr_mul_mul(x87_u32_to_f32(f->line_height), s.sy, st->reserved[1]);
  const float block = x87_expr_mul(x87_u32_to_f32(count), line_height);
  float y = hud_align((float)s.y, block, s.valign);
  // left starts far beyond the 640-unit screen so that the first line's x replaces it. With no
  // lines it stays 65536.
  if (bounds != nullptr) *bounds = HudTextBounds{65536.0f, y, 0.0f, block};
  for (uint32_t i = 0; i < count; ++i) {
    // A wrapped line is only a start and a length within text, so it is copied out and terminated
    // before it is measured and drawn.
    uint16_t buffer[kBlockChars + 1];
    memcpy(buffer, text + lines[i].start, lines[i].length * sizeof(uint16_t));
    buffer[lines[i].length] = 0;
    const float width = font_measure_text(st, st->scale[0], st->scale[1], buffer, nullptr, true);
    float x = (float)s.x;
    int32_t halign = s.halign;
    // Bit 0 mirrors x about the 640-unit width; bit 1 then keeps the alignment. With mirror 1, x
    // 100 and halign -1 become 540 and 1; with mirror 3 they become 540 and -1.
    if (mirror & 1u) {
      x = x87_expr_sub(640.0f, x);
      if ((mirror & 2u) == 0) halign = -halign;
    }
    x = hud_align(x, width, halign);
    font_draw_text_wide(d, list, st, x, y, buffer);
    if (bounds != nullptr) {
      if (x < bounds->left) bounds->left = x;
      if (width > bounds->widest) bounds->widest = width;
    }
    y = x87_expr_add(y, line_height);
    rc = hud_draw_status(d);
    if (rc != 0) break;
  }
  scale_reset(st);
  return rc;
}

int hud_draw_text_backing(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout,
                          const HudTextBounds* b) {
  if (h == nullptr || h->tuning == nullptr || d == nullptr || list == nullptr || d->state == nullptr ||
      layout == nullptr || layout->table == nullptr || b == nullptr)
    return ZARN_EINVAL;
  const HudTuning* t = h->tuning;
  const float m = t->text_backing_margin;
  // The margin goes on all four sides: with margin 4, left 100 and widest 200 the box runs from 96
  // to 304.
  const float x0 = x87_expr_sub(b->left, m), y0 = x87_expr_sub(b->top, m);
  const float x1 = x87_expr_add(x0, x87_expr_add(b->widest, x87_expr_mul(2.0f, m)));
  const float y1 = x87_expr_add(y0, x87_expr_add(b->height, x87_expr_mul(2.0f, m)));
  const uint8_t layer = layout->table[62].layer;
  // One layer below slot 62's. Layer 0 stays 0, since 0 - 1 in unsigned arithmetic would end up as
  // layer 63.
  layer_set(d->state, layer > 0 ? layer - 1u : 0u);
  d->state->textures[0] = -1;
  // The tuning colour has alpha first, while quad takes it last.
  const int32_t c[4] = {channel(t->text_backing[1]), channel(t->text_backing[2]), channel(t->text_backing[3]),
                        channel(t->text_backing[0])};
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  quad(d, list, x0, y0, x1, y1, uv, c);
  return hud_draw_status(d);
}

// Vertical sizes are multiplied by k = 1 / safe_area[1]: at 0.8, k is 1.25 and a box height of 100
// becomes 125. one_view chooses only the direction of the slide.
int hud_draw_radio_box(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutSlot* table,
                       int one_view) {
  if (h == nullptr || h->tuning == nullptr || d == nullptr || list == nullptr || table == nullptr ||
      d->state == nullptr || d->renderer == nullptr)
    return ZARN_EINVAL;
  const float limit = d->renderer->safe_area[1];
  if (!(limit > 0.0f)) return ZARN_ENODATA;
  if (h->hud_font == nullptr || h->hud_font->loaded == nullptr || h->text_font == nullptr ||
      h->text_font->loaded == nullptr)
    return ZARN_ENODATA;
  if (h->radio_line_count >= 6) return ZARN_EOVERFLOW;
  const HudTuning* t = h->tuning;
  const float k = x87_expr_div(1.0f, limit);
  const HudLayoutSlot& s = table[60];
  const float bw = h->radio_box_width;
  const float bh = x87_expr_mul(h->radio_box_height, k);
  float bx = hud_align((float)s.x, bw, s.halign);
  float by = hud_align((float)s.y, bh, s.valign);
  // The offset follows the square of what is left of the slide, so at 0.5 the box is a quarter of
  // the way out. At 0, one_view puts its left edge at -(width + margin), past the screen's left
  // side; otherwise its top is at 480 + margin, below the screen.
  if (h->radio_slide < 1.0f) {
    const float u = x87_expr_sub(1.0f, h->radio_slide);
    const float sq = x87_expr_mul(u, u);
    if (one_view) bx = x87_expr_sub(bx, x87_expr_mul(x87_expr_add3(bw, bx, t->radio_slide_margin[0]), sq));
    else by = x87_expr_add(by, x87_expr_mul(x87_expr_sub(x87_expr_add(t->radio_slide_margin[1], 480.0f), by), sq));
  }
  // The chyron: left cap, stretched middle, right cap.
  const float widths[3] = {42.0f, x87_expr_sub(bw, 56.0f), 14.0f};
  const int32_t full[4] = {128, 128, 128, 128};
  float x = bx;
  layer_set(d->state, s.layer);
  for (uint32_t i = 0; i < 3; ++i) {
    const UiImageRecord* im = h->images[20 + i];
    // The returns in this loop come before either text style is changed, so there is nothing to
    // restore yet.
    if (im == nullptr) return ZARN_ENODATA;
    d->state->textures[0] = (int16_t)im->texture;
    const float uv[4] = {im->left, im->top, im->right, im->bottom};
    const float x1 = x87_expr_add(x, widths[i]);
    quad(d, list, x, by, x1, x87_expr_add(by, bh), uv, full);
    x = x1;
    const int rc = hud_draw_status(d);
    if (rc != 0) return rc;
  }
  TextStyle* hs = &h->hud_font->loaded->style;
  TextStyle* ts = &h->text_font->loaded->style;
  hs->scale[0] = x87_expr_mul(s.sx, hs->reserved[0]);
  hs->scale[1] = x87_expr_mul_mul(s.sy, hs->reserved[1], k);
  ts->scale[0] = x87_expr_mul_mul(s.sx, t->radio_line_scale, ts->reserved[0]);
  ts->scale[1] = x87_expr_mul(x87_expr_mul_mul(s.sy, t->radio_line_scale, ts->reserved[1]), k);
  hs->shadow[0] = hs->shadow[1] = ts->shadow[0] = ts->shadow[1] = 0.0f;
  layer_set(d->state, s.layer + 2u);
  float y = x87_expr_add(by, t->radio_margin_y);
  int rc = 0;
  for (int32_t i = 0; i < h->radio_line_count && rc == 0; ++i) {
    const RadioBoxLine& line = h->radio_lines[i];
    TextStyle* st = ts;
    const float* colour = t->radio_artist;
    if (i == 0) {
      st = h->radio_title_last_line < 0 ? ts : hs;
      colour = t->radio_header;
    } else if (i <= h->radio_title_last_line) {
      colour = t->radio_title;
    }
    st->colour[0] = x87_expr_mul(colour[0], h->radio_text_alpha);
    st->colour[1] = colour[1];
    st->colour[2] = colour[2];
    st->colour[3] = colour[3];
    float lx;
    if (s.halign < 0) lx = x87_expr_add(bx, t->radio_margin_x);
    else if (s.halign == 0) lx = x87_expr_add(bx, x87_expr_mul(x87_expr_sub(bw, line.width), 0.5f));
    else lx = x87_expr_sub2(bx, t->radio_margin_x, line.width);
    font_draw_text(d, list, st, lx, y, line.text);
    y = x87_expr_mul_add(line.height, k, y);
    rc = hud_draw_status(d);
  }
  // A fixed 2 is written, not the former values. It matters beyond this box: hud_draw_text_block
  // takes the text font's shadow off its wrap width.
  hs->shadow[0] = hs->shadow[1] = ts->shadow[0] = ts->shadow[1] = 2.0f;
  scale_reset(hs);
  scale_reset(ts);
  return rc;
}

// Runs a pen over the segments, text at even indexes and icons at odd ones. Segment widths are
// multiplied by the caller's scale alone, so they have to include p->scale already, whereas the
// font scale is built from both.
int hud_draw_icon_text(const HudIconText* p, DrawContext* d, DrawCommandList* list, const float pos[2],
                       const float scale[2], const float colour[4], int32_t halign, int32_t valign, uint32_t layer) {
  if (p == nullptr || d == nullptr || list == nullptr || d->state == nullptr || pos == nullptr ||
      scale == nullptr || colour == nullptr || layer >= 64)
    return ZARN_EINVAL;
  if (p->segment_count == 0) return 0;
  TextStyle* st = const_cast<TextStyle*>(static_cast<const TextStyle*>(p->style));
  if (st == nullptr || st->font == nullptr) return ZARN_ENODATA;
  layer_set(d->state, layer);
  // The shadow's alpha is multiplied by the text's so that both fade together. The old value is
  // put back at the end, or each further draw would fade the shadow again.
  const float kept_shadow = st->shadow_colour[0];
  st->scale[0] = x87_expr_mul_mul(scale[0], p->scale[0], st->reserved[0]);
  st->scale[1] = x87_expr_mul_mul(scale[1], p->scale[1], st->reserved[1]);
  memcpy(st->colour, colour, sizeof st->colour);
  st->shadow_colour[0] = x87_expr_mul(kept_shadow, colour[0]);
  float pen = pos[0];
  // pos[0] is the left edge for a negative halign, the centre for 0 and the right edge for a
  // positive one. A total width of 200 at scale 1.4 with halign 1 moves the pen from 620 to 340.
  if (halign >= 0) pen = x87_expr_sub(pen, x87_expr_mul_mul(p->total_width, scale[0], halign == 0 ? 0.5f : 1.0f));
  float top = pos[1];
  if (valign >= 0) top = x87_expr_sub(top, x87_expr_mul_mul(p->height, scale[1], valign == 0 ? 0.5f : 1.0f));
  const float baseline = x87_expr_mul_add(scale[1], p->text_offset, top);
  const float middle = x87_expr_add(top, x87_expr_mul_mul(scale[1], p->height, 0.5f));
  const int32_t c[4] = {channel(colour[1]), channel(colour[2]), channel(colour[3]), channel(colour[0])};
  int rc = 0;
  const uint32_t n = p->segment_count < 6 ? p->segment_count : 6;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    const HudIconText::Segment& s = p->segments[i];
    if ((i & 1u) == 0) {
      if (s.text == nullptr) {
        rc = ZARN_ENODATA;
        break;
      }
      // Empty text draws nothing, but its width still moves the pen.
      if (s.text[0] != 0) font_draw_text_wide(d, list, st, pen, baseline, s.text);
      pen = x87_expr_mul_add(s.width, scale[0], pen);
    } else {
      if (s.icon == nullptr) {
        rc = ZARN_ENODATA;
        break;
      }
      const float x1 = x87_expr_mul_add(s.icon->width, scale[0], pen);
      // Icons are centred on the middle of the prompt's height, independent of the text baseline.
      const float half = x87_expr_mul_mul(s.icon->height, scale[1], 0.5f);
      d->state->textures[0] = (int16_t)s.icon->selector;
      quad(d, list, pen, x87_expr_sub(middle, half), x1, x87_expr_add(middle, half), s.icon->rect, c);
      pen = x1;
    }
    rc = hud_draw_status(d);
  }
  st->shadow_colour[0] = kept_shadow;
  scale_reset(st);
  return rc;
}

int hud_draw_skip_prompt(HudElement* h, DrawContext* d, DrawCommandList* list) {
  if (h == nullptr || d == nullptr || list == nullptr || d->view == nullptr) return ZARN_EINVAL;
  TextStyle* st = const_cast<TextStyle*>(static_cast<const TextStyle*>(h->skip_prompt.style));
  if (st == nullptr || st->font == nullptr) return ZARN_ENODATA;
  const float p = h->skip_pulse;
  // A pulse in 0..1 becomes a triangle: 0.25 gives alpha 0.5, 0.5 gives 1 and 0.75 gives 0.5
  // again, so both ends of the range meet at 0.
  const float tri = p > 0.5f ? x87_expr_sub(1.0f, p) : p;
  const float alpha = x87_expr_mul(tri, 2.0f);
  st->shadow[0] = st->shadow[1] = 2.0f;
  float pos[2] = {620.0f, 460.0f};
  const float inset =
      d->renderer != nullptr && d->renderer->settings != nullptr
          ? hud_aspect_inset(draw_context_target_width(d), draw_context_target_height(d))
          : 0.0f;
  // Both alignments passed below are 1, so pos is the prompt's bottom right corner; a positive
  // inset moves it further right.
  if (inset > 0.0f) pos[0] = x87_expr_add(inset, 620.0f);
  const float scale[2] = {1.4f, 1.4f};
  const float colour[4] = {alpha, 1.0f, 1.0f, 1.0f};
  return hud_draw_icon_text(&h->skip_prompt, d, list, pos, scale, colour, 1, 1, 28);
}
