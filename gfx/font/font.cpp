/*
 * Turns parsed font bytes into a glyph table plus one texture, then measures and draws strings
 * with them. font_init must come first; font_load takes over the parser's buffers, uploads the
 * page and records its selector in the font and in the font's own style, and font_unload undoes
 * this so the object can load again. Drawing works from a TextStyle, which points back at the font
 * and names the texture, and leaves the glyph work to text_run_emit.
 */
#include "gfx/font/font.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/font/font_file.h"
#include "host/assets/asset_override.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

enum : uint32_t { FONT_FORMAT_REPLACEMENT = 0, FONT_FORMAT_OWN = 3, FONT_TEXTURE_USAGE = 4 };

// The lookup view holds the table as const, but the font owns the buffer, hence the cast. Clearing
// the pointers lets font_unload run this again after a refused texture release.
void glyphs_free(GameFont* f) {
  free(const_cast<FontGlyph*>(f->glyphs.glyphs));
  f->glyphs = Font{};
  free(f->atlas);
  f->atlas = nullptr;
  f->atlas_bytes = 0;
}

float fmin(float a, float b) { return b < a ? b : a; }
float fmax(float a, float b) { return b > a ? b : a; }

// Widens the shadow side of one axis: a positive offset pushes the far edge, a negative
// one moves both edges by its size.
void shadow_widen(float offset, float* low, float* high) {
  if (offset >= 0.0f) {
    *high = x87_expr_add(*high, offset);
  } else {
    *low = x87_expr_sub(*low, offset);
    *high = x87_expr_sub(*high, offset);
  }
}

}  // namespace

void text_style_init(TextStyle* s, const GameFont* font, int16_t selector) {
  if (!s) return;
  s->font = font;
  s->selector = selector;
  s->reserved[0] = s->reserved[1] = 1.0f;
  s->scale[0] = s->scale[1] = 1.0f;
  s->shadow[0] = s->shadow[1] = 0.0f;
  for (float& c : s->colour) c = 1.0f;
  // Alpha comes first, so this is opaque black, while the loop above made the text opaque white.
  s->shadow_colour[0] = 1.0f;
  s->shadow_colour[1] = s->shadow_colour[2] = s->shadow_colour[3] = 0.0f;
}

void font_init(GameFont* f) {
  if (!f) return;
  // Nothing is freed here: on a loaded font this would lose the buffers and the texture.
  memset(f, 0, sizeof *f);
  f->selector = -1;
  f->usable = 1;
  // The built-in style points at this very object, so a GameFont copied by bytes has a style that
  // still refers to the old address.
  text_style_init(&f->style, f, -1);
}

bool font_load(DrawContext* d, GameFont* f, const char* name, const uint8_t* bytes, uint64_t size,
               FontLoadReport* report) {
  FontLoadReport local = {};
  FontLoadReport* r = report ? report : &local;
  memset(r, 0, sizeof *r);
  r->result = 1;
  // A font that still has a texture or glyphs is refused with result 1. Glyphs remain after a
  // failed texture creation, so font_unload has to run before another attempt.
  if (!d || !f || !f->usable || f->selector != -1 || f->glyphs.glyphs) return false;
  FontFileParts parts;
  r->result = font_file_parse(&parts, bytes, (size_t)size);
  if (r->result != 0) return false;
  f->glyphs.glyphs = (const FontGlyph*)parts.glyphs;
  f->glyphs.count = (uint32_t)parts.glyph_count;
  f->glyphs.default_glyph = parts.default_index >= 0 ? f->glyphs.glyphs + parts.default_index : nullptr;
  f->glyphs.first = (uint16_t)parts.first_code;
  f->glyphs.last = (uint16_t)parts.last_code;
  f->atlas = parts.atlas;
  f->atlas_bytes = parts.atlas_bytes;
  f->atlas_side = parts.atlas_side;
  f->x_offset = parts.x_offset;
  f->y_offset = parts.y_offset;
  f->texel_size = parts.texel_size;
  f->line_height = parts.line_height;

  uint8_t* replacement = nullptr;
  uint32_t side = f->atlas_side;
  int rc = remix_font_load(name ? name : "", bytes, size, &replacement, &side);
  uint8_t* pixels = f->atlas;
  uint32_t format = FONT_FORMAT_OWN;
  // A replacement must be at least as large as the parsed page. Clearing f->atlas here also makes
  // the pointer test after the upload free the right buffer.
  if (rc == ZARN_OK && replacement && side >= f->atlas_side) {
    free(f->atlas);
    f->atlas = nullptr;
    f->atlas_bytes = 0;
    pixels = replacement;
    format = FONT_FORMAT_REPLACEMENT;
  } else if (rc == ZARN_ENOENT) {
    // Without replacement artwork the parsed atlas is used; side is set again because the lookup
    // was given its address.
    side = f->atlas_side;
  } else {
    // Any other answer, including success without pixels or with a smaller page, drops the parsed
    // data too, which leaves the font ready for another load.
    free(replacement);
    glyphs_free(f);
    r->result = 2;
    return false;
  }
  // The casts widen before the multiplication. A side of 256 gives 262144 bytes and a pitch of
  // 1024.
  ShpxMip level = {pixels, side, side, (uint64_t)side * side * 4, (uint64_t)side * 4};
  int32_t selector = -1;
  bool ok = texture_slot_create_raw(d, -1, side, side, 1, format, FONT_TEXTURE_USAGE, &level, &selector, &r->texture);
  // Stored whatever ok says, so that a slot handed out by a failed creation can still be released
  // by font_unload.
  f->selector = selector;
  if (selector != -1) f->style.selector = (int16_t)selector;
  // The slot's command holds its own copy of the pixels; glyph positions keep the
  // parsed side, so the texel size stays right for a scaled replacement.
  if (pixels == f->atlas) {
    free(f->atlas);
    f->atlas = nullptr;
    f->atlas_bytes = 0;
  } else {
    free(replacement);
  }
  return ok;
}

bool font_unload(DrawContext* d, GameFont* f) {
  if (!f || !f->usable) return false;
  glyphs_free(f);
  if (f->selector != -1) {
    int32_t status = 0;
    // On a refusal the selector stays in place, so the caller can try again and the slot keeps its
    // owner.
    if (!texture_slot_release_owned(d, f->selector, &status)) return false;
  }
  f->selector = -1;
  f->style.selector = -1;
  return true;
}

float font_glyph_advance(const GameFont* f, uint16_t code) {
  if (!f) return 0.0f;
  const FontGlyph* g = font_glyph_find(&f->glyphs, code);
  return g ? (float)g->advance : 0.0f;
}

float font_glyph_advance_byte(const GameFont* f, uint8_t code) { return font_glyph_advance(f, (uint16_t)code); }

// The pen is the running sum of the scaled advances. Two glyphs with advance 10, x offset 1 and
// width 8 at scale 1 put the right edge at 20 by advance, or at 10 + 9 = 19 by drawn extent. A
// null style measures as 0.
float font_measure_text(const TextStyle* s, float xs, float ys, const uint16_t* text, float* bounds,
                        bool use_advance) {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f, pen = 0.0f;
  const GameFont* f = s ? s->font : nullptr;
  for (uint32_t i = 0; f && text && text[i] != 0; i++) {
    const FontGlyph* g = font_glyph_find(&f->glyphs, text[i]);
    // A code without a glyph adds no width and leaves the pen where it is.
    if (!g) continue;
    const float advance = x87_expr_mul((float)g->advance, xs);
    left = fmin(left, x87_expr_mul_add((float)g->x_offset, xs, pen));
    top = fmin(top, x87_expr_mul((float)g->y_offset, ys));
    bottom = fmax(bottom, x87_expr_mul(x87_expr_add((float)g->height, (float)g->y_offset), ys));
    if (use_advance) right = fmax(right, x87_expr_add(advance, pen));
    else right = fmax(right, x87_expr_mul_add(x87_expr_add((float)g->width, (float)g->x_offset), xs, pen));
    pen = x87_expr_add(pen, advance);
  }
  // The edges are kept as the measuring code always kept them: the far edge is the sum.
  right = x87_expr_add(left, right);
  bottom = x87_expr_add(top, bottom);
  if (s) {
    shadow_widen(s->shadow[0], &left, &right);
    shadow_widen(s->shadow[1], &top, &bottom);
  }
  if (bounds) {
    bounds[0] = left;
    bounds[1] = top;
    bounds[2] = right;
    bounds[3] = bottom;
  }
  return right;
}

void font_draw_run(DrawContext* d, DrawCommandList* l, const TextStyle* s, float x, float y, const void* text,
                   uint32_t char_size) {
  if (!d || !l || !s || !s->font || !text || !d->state || (char_size != 1 && char_size != 2)) return;
  const GameFont* f = s->font;
  // The selector comes from the style and not from the font, so a style can draw the glyphs from
  // another texture. It stays set after the call.
  d->state->textures[0] = s->selector;
  GlyphRun run = {};
  run.font = &f->glyphs;
  run.text = text;
  run.wide = char_size == 2;
  run.state = nullptr;
  run.pen[0] = x87_expr_mul_add(f->x_offset, s->scale[0], x);
  run.pen[1] = x87_expr_mul_add(f->y_offset, s->scale[1], y);
  run.scale[0] = s->scale[0];
  run.scale[1] = s->scale[1];
  run.texel[0] = run.texel[1] = f->texel_size;
  run.depth = 0.0f;
  if (s->shadow[0] != 0.0f || s->shadow[1] != 0.0f) {
    // The layer is the top six bits of the control word. Layer 5 is 0x14000000; the shadow is
    // drawn with 4, and layer 0 is kept from wrapping to 63.
    const uint32_t saved = d->state->control & 0xFC000000u;
    const uint32_t layer = saved >> 26;
    d->state->control = (d->state->control & 0x03FFFFFFu) | ((layer ? layer - 1 : 0) << 26);
    GlyphRun shadow = run;
    shadow.pen[0] = x87_expr_add(run.pen[0], s->shadow[0]);
    shadow.pen[1] = x87_expr_add(run.pen[1], s->shadow[1]);
    memcpy(shadow.colour, s->shadow_colour, sizeof shadow.colour);
    text_run_emit(d, l, &shadow);
    // The layer goes back before the failure test, so an early return does not leave the caller on
    // the shadow's layer.
    d->state->control = (d->state->control & 0x03FFFFFFu) | saved;
    if (draw_context_failed(d)) return;
  }
  memcpy(run.colour, s->colour, sizeof run.colour);
  text_run_emit(d, l, &run);
}

void font_draw_text(DrawContext* d, DrawCommandList* l, const TextStyle* s, float x, float y, const char* text) {
  font_draw_run(d, l, s, x, y, text, 1);
}

void font_draw_text_wide(DrawContext* d, DrawCommandList* l, const TextStyle* s, float x, float y,
                         const uint16_t* text) {
  font_draw_run(d, l, s, x, y, text, 2);
}
