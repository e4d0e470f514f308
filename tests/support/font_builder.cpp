/*
 * Lays a font out in one zero-filled string and writes little-endian fields at fixed offsets, so
 * bytes not written stay zero. The parts follow one another: a 32-byte head, 12 bytes per glyph, a
 * pixel header of 16 or 24 bytes, then the pixels. With the default shape the pixel header starts
 * at 56, the pixels at 72, and the result is 136 bytes long.
 */
#include "tests/support/font_builder.h"

#include <string.h>

#include "host/common/bytes.h"

namespace {
void put16(std::string* s, size_t at, uint16_t v) { store_le16((uint8_t*)&(*s)[at], v); }
void put32(std::string* s, size_t at, uint32_t v) { store_le32((uint8_t*)&(*s)[at], v); }
}  // namespace

std::string font_build(const TestFontShape& shape) {
  const size_t table = 32;
  const size_t header = table + 12 * shape.glyphs.size();
  const size_t header_size = shape.pixel_offset_flag ? 24 : 16;
  const size_t pixels = header + header_size;
  // A width of 1 or less gives no pixel bytes, which also keeps a negative width out of the size_t
  // cast.
  const size_t pixel_bytes = shape.width > 1 ? (size_t)shape.height * (size_t)(shape.width / 2) : 0;
  std::string s(pixels + pixel_bytes, '\0');
  if (shape.ffn_magic) memcpy(&s[0], "FNTF", 4);
  put16(&s, 10, (uint16_t)(shape.count_set ? shape.count : (int16_t)shape.glyphs.size()));
  s[16] = (char)shape.header_a;
  s[17] = (char)shape.header_b;
  put32(&s, 20, (uint32_t)table);
  put32(&s, 28, (uint32_t)header);
  for (size_t i = 0; i < shape.glyphs.size(); ++i) {
    size_t g = table + 12 * i;
    put16(&s, g, shape.glyphs[i].code);
    s[g + 2] = (char)(i + 1);
    s[g + 3] = (char)shape.glyphs[i].b3;
    put32(&s, g + 4, 0x01020304u + (uint32_t)i);
    s[g + 8] = 8;
    s[g + 9] = 9;
    s[g + 10] = (char)shape.glyphs[i].s10;
    s[g + 11] = (char)0xEE;  // must read back as zero
  }
  put16(&s, header + 4, (uint16_t)shape.width);
  put16(&s, header + 6, shape.height);
  if (shape.pixel_offset_flag) {
    s[header + 13] = 0x10;
    put32(&s, header + 16, (uint32_t)header_size);
  }
  // Surplus pixels are dropped and missing ones stay zero, so the size depends on the shape alone.
  for (size_t i = 0; i < shape.pixels.size() && i < pixel_bytes; ++i) s[pixels + i] = (char)shape.pixels[i];
  return s;
}
