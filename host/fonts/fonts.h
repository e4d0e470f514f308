// The console's error-screen font and the game's ".ffn" fonts, parsed into glyph tables and
// a square RGBA atlas.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One 12-byte glyph record, in the layout of the file (the last byte is zero in memory).
struct FontGlyph {
  uint16_t code;
  uint8_t b2, b3;
  uint32_t word4;
  uint8_t b8, b9;
  int8_t s10;
  uint8_t zero;
};
static_assert(sizeof(FontGlyph) == 12, "FontGlyph is a 12-byte record");

struct ErrorFont {
  FontGlyph* glyphs;        // owned
  uint64_t glyph_count;
  uint32_t first_code;
  uint32_t last_code;
  int32_t header_a;
  int32_t header_b;
  uint32_t glyph_extent;
  uint32_t atlas_side;      // the logical size that glyph positions refer to
  uint32_t atlas_pixels;    // the side of the atlas in pixels (a replacement may be larger)
  uint32_t reserved;
  uint8_t* atlas;           // owned, atlas_pixels^2 RGBA pixels
};

struct FfnFont {
  FontGlyph* glyphs;        // owned
  const FontGlyph* glyph_172;
  uint64_t glyph_count;
  uint32_t first_code;
  uint32_t last_code;
  uint8_t* atlas;           // owned
  uint64_t atlas_bytes;     // side * side * 4
  uint32_t atlas_side;
  float header_a;
  float header_b;
  float texel_size;         // 1 / side
  uint32_t glyph_extent;
  uint32_t reserved;
};

enum : int {
  FONT_OK = 0,
  FONT_E_ARGUMENT = 1,   // null argument, or the record already holds a font
  FONT_E_RANGE = 2,      // count, width, height or magic out of range
  FONT_E_BOUNDS = 3,     // too short, a table past the end, or an atlas above 4,096
  FONT_E_MEMORY = 4,
};

enum : uint32_t { FONT_ATLAS_MAX = 4096 };

// The ABRTFONT form (magic not checked, high nibble = left pixel).
int error_font_build(ErrorFont* font, const void* bytes, size_t length);
// The ".ffn" form ("FNTF", low nibble = left pixel, glyph 160 copies glyph 32).
int ffn_font_parse(FfnFont* font, const void* bytes, size_t length);
void error_font_free(ErrorFont* font);
void ffn_font_free(FfnFont* font);

// The error font of a native table block or executable, or its "fonts/error.ffn" override,
// with an optional square PNG atlas "fonts/error.png" at a multiple of its side.
int error_font_load(ErrorFont* font, const void* image, size_t length);
