/*
 * Turns a font held in memory into a heap copy of its glyph records and a square RGBA atlas. One
 * shared parser checks the bounds and allocates; the two builders on top of it differ in nibble
 * order, and one also checks a magic and patches a glyph. A builder takes a record whose pointers
 * are null and writes it only after the parse succeeded. The loader picks the source bytes,
 * builds, then may swap in a PNG atlas.
 */
#include "host/fonts/fonts.h"

#include <stdlib.h>
#include <string.h>

#include "host/assets/asset_override.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/media/xbe_image.h"

namespace {

// What both formats share, parsed and allocated.
struct ParsedFont {
  FontGlyph* glyphs;
  uint64_t count;
  int32_t header_a, header_b;
  uint8_t* atlas;
  uint32_t side;
};

// The size is compared with what is left after the offset, so no sum can wrap: offset 30 and size
// 4 in 32 bytes fail because 4 > 2.
bool range_ok(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

// All checks of the input come before the two allocations, so only a failed allocation has
// anything to release. On success the caller owns both blocks; on failure out stays all zero.
int parse_common(const uint8_t* b, size_t length, bool low_nibble_left, ParsedFont* out) {
  memset(out, 0, sizeof *out);
  if (length < 32) return FONT_E_BOUNDS;
  // Read as signed, so 0x8000 and above turn negative and are refused with zero.
  int16_t count = (int16_t)load_le16(b + 10);
  if (count < 1) return FONT_E_RANGE;
  uint32_t table = load_le32(b + 20);
  uint32_t header = load_le32(b + 28);
  if (!range_ok(table, (uint64_t)count * 12, length) || !range_ok(header, 16, length)) return FONT_E_BOUNDS;
  const uint8_t* h = b + header;
  int16_t width = (int16_t)load_le16(h + 4);
  uint16_t height = load_le16(h + 6);
  if (width < 1 || height < 1 || height > 32767) return FONT_E_RANGE;
  uint64_t pixels = (uint64_t)header + 16;
  // With this bit set the header has a fifth word, the pixel offset counted from the header
  // itself; without it the pixels follow the 16 bytes directly.
  if (h[13] & 0x10) {
    if (!range_ok(header, 20, length)) return FONT_E_BOUNDS;
    pixels = (uint64_t)header + load_le32(h + 16);
  }
  // Two pixels share a byte, so the last column of an odd width is dropped.
  uint32_t row_bytes = (uint32_t)width / 2;
  if (!range_ok(pixels, (uint64_t)row_bytes * height, length)) return FONT_E_BOUNDS;
  // Ends at the first power of two strictly above the height: 64 gives 128, 100 gives 128. The
  // width is not rounded, so a 300 by 100 sheet gets a side of 300.
  uint32_t pow2 = 2;
  while (pow2 <= height) pow2 *= 2;
  uint32_t side = (uint32_t)width > pow2 ? (uint32_t)width : pow2;
  if (side > FONT_ATLAS_MAX) return FONT_E_BOUNDS;

  FontGlyph* glyphs = (FontGlyph*)malloc((size_t)count * sizeof(FontGlyph));
  // Zeroed, so the area outside the sheet stays fully transparent.
  uint8_t* atlas = (uint8_t*)calloc((size_t)side * side, 4);
  if (!glyphs || !atlas) {
    free(glyphs);
    free(atlas);
    return FONT_E_MEMORY;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* g = b + table + 12 * i;
    FontGlyph* o = &glyphs[i];
    o->code = load_le16(g);
    o->b2 = g[2];
    o->b3 = g[3];
    o->word4 = load_le32(g + 4);
    o->b8 = g[8];
    o->b9 = g[9];
    o->s10 = (int8_t)g[10];
    o->zero = 0;
  }
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* src = b + pixels + (uint64_t)r * row_bytes;
    uint8_t* dst = atlas + (size_t)r * side * 4;
    for (uint32_t x = 0; x < row_bytes; ++x) {
      uint8_t hi = src[x] >> 4, lo = src[x] & 15;
      uint8_t left = low_nibble_left ? lo : hi;
      uint8_t right = low_nibble_left ? hi : lo;
      uint8_t* px = dst + (size_t)x * 8;
      px[0] = px[1] = px[2] = 255;
      // Times 17 spreads a nibble over the whole byte range: 0 stays 0, 8 becomes 136, 15 becomes
      // 255.
      px[3] = (uint8_t)(left * 17);
      px[4] = px[5] = px[6] = 255;
      px[7] = (uint8_t)(right * 17);
    }
  }
  out->glyphs = glyphs;
  out->count = (uint64_t)count;
  out->header_a = (int8_t)b[16];
  out->header_b = (int8_t)b[17];
  out->atlas = atlas;
  out->side = side;
  return FONT_OK;
}

// Needs at least one glyph, which parse_common guarantees. A negative extent is never reported,
// since the maximum starts at 0.
void derive(const FontGlyph* glyphs, uint64_t count, uint32_t* first, uint32_t* last, uint32_t* extent) {
  uint32_t cur = glyphs[0].code;
  int32_t best = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The last code ends the unbroken run from the first glyph; codes 32, 33, 40, 34 give 34, as
    // 40 does not continue the run.
    if (glyphs[i].code == cur + 1) cur = glyphs[i].code;
    int32_t e = (int32_t)glyphs[i].s10 + glyphs[i].b3;
    if (e > best) best = e;
  }
  *first = glyphs[0].code;
  *last = cur;
  *extent = (uint32_t)best;
}

}  // namespace

int error_font_build(ErrorFont* font, const void* bytes, size_t length) {
  if (!font || !bytes || font->glyphs || font->atlas) return FONT_E_ARGUMENT;
  ParsedFont p;
  int rc = parse_common((const uint8_t*)bytes, length, false, &p);
  if (rc != FONT_OK) return rc;
  memset(font, 0, sizeof *font);
  font->glyphs = p.glyphs;
  font->glyph_count = p.count;
  derive(p.glyphs, p.count, &font->first_code, &font->last_code, &font->glyph_extent);
  font->header_a = p.header_a;
  font->header_b = p.header_b;
  font->atlas_side = p.side;
  font->atlas_pixels = p.side;
  font->atlas = p.atlas;
  return FONT_OK;
}

int ffn_font_parse(FfnFont* font, const void* bytes, size_t length) {
  if (!font || !bytes || font->glyphs || font->atlas) return FONT_E_ARGUMENT;
  // Input under four bytes skips the magic and is refused by parse_common as too short.
  if (length >= 4 && memcmp(bytes, "FNTF", 4) != 0) return FONT_E_RANGE;
  ParsedFont p;
  int rc = parse_common((const uint8_t*)bytes, length, true, &p);
  if (rc != FONT_OK) return rc;
  // The no-break space has no metrics of its own: it takes those of the space before it.
  const FontGlyph* space = &p.glyphs[0];
  // Points into the glyph array, so it is valid only as long as that block; null when no glyph has
  // the code, the last one if several do.
  const FontGlyph* glyph_172 = nullptr;
  for (uint64_t i = 0; i < p.count; ++i) {
    FontGlyph* g = &p.glyphs[i];
    if (g->code == 32) space = g;
    // Without a code 32 earlier in the table, the first glyph is the source.
    if (g->code == 160) {
      FontGlyph copy = *space;
      copy.code = 160;
      *g = copy;
    }
    if (g->code == 172) glyph_172 = g;
  }
  memset(font, 0, sizeof *font);
  font->glyphs = p.glyphs;
  font->glyph_172 = glyph_172;
  font->glyph_count = p.count;
  uint32_t extent = 0;
  derive(p.glyphs, p.count, &font->first_code, &font->last_code, &extent);
  font->atlas = p.atlas;
  font->atlas_bytes = (uint64_t)p.side * p.side * 4;
  font->atlas_side = p.side;
  font->header_a = x87_i32_to_f32(p.header_a);
  font->header_b = x87_i32_to_f32(p.header_b);
  font->texel_size = x87_expr_div(1.0f, x87_i32_to_f32((int32_t)p.side));
  font->glyph_extent = extent;
  return FONT_OK;
}

void error_font_free(ErrorFont* font) {
  if (!font) return;
  free(font->glyphs);
  free(font->atlas);
  memset(font, 0, sizeof *font);
}

void ffn_font_free(FfnFont* font) {
  if (!font) return;
  free(font->glyphs);
  free(font->atlas);
  memset(font, 0, sizeof *font);
}

int error_font_load(ErrorFont* font, const void* image, size_t length) {
  if (!font || !image) return FONT_E_ARGUMENT;
  uint8_t* override_bytes = nullptr;
  uint64_t override_size = 0;
  int rc = asset_override_read("fonts", "error", "ffn", &override_bytes, &override_size);
  // Only a missing override falls back to the image; other errors end the load.
  if (rc != 0 && rc != ZARN_ENOENT) return FONT_E_RANGE;
  if (rc == 0) {
    rc = error_font_build(font, override_bytes, (size_t)override_size);
    free(override_bytes);
  } else {
    XbeImage parsed;
    if (xbe_image_parse(&parsed, image, length) != 0 || !parsed.font.bytes) return FONT_E_RANGE;
    rc = error_font_build(font, parsed.font.bytes, (size_t)parsed.font.size);
  }
  if (rc != FONT_OK) return rc;
  font->atlas_pixels = font->atlas_side;
  uint8_t* pixels = nullptr;
  uint32_t side = 0;
  rc = png_override_square("fonts", "error", font->atlas_side, &pixels, &side);
  if (rc == ZARN_ENOENT) return FONT_OK;
  if (rc != 0) {
    // The font was already built, so both its blocks must go before the failure is returned.
    error_font_free(font);
    return FONT_E_RANGE;
  }
  // The pixels now belong to the font. The logical side keeps its value, so glyph positions still
  // hold with a larger picture.
  free(font->atlas);
  font->atlas = pixels;
  font->atlas_pixels = side;
  return FONT_OK;
}
