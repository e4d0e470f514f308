// The ".ffn" parser's result in the shape the font object keeps. The host's glyph record
// has the layout of the draw folder's, but the two headers name it alike, so only
// font_file.cpp sees the host's.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FontFileParts {
  void* glyphs;  // 12-byte records, malloc'ed
  uint64_t glyph_count;
  int64_t default_index;  // the record of code 172, or -1
  uint32_t first_code, last_code;
  uint8_t* atlas;  // malloc'ed RGBA8
  uint64_t atlas_bytes;
  uint32_t atlas_side;
  float x_offset, y_offset, texel_size;
  uint32_t line_height;
};

// The parser's code: 0, or 1..4.
int font_file_parse(FontFileParts* out, const void* bytes, size_t length);
