// Builds font files in the ".ffn" layout (and the headerless ABRTFONT form) for tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct TestGlyph {
  uint16_t code;
  uint8_t b3;     // added to s10 for the glyph extent
  int8_t s10;
};

struct TestFontShape {
  bool ffn_magic = true;
  bool count_set = false;         // write count in place of the glyph count
  int16_t count = 0;
  int8_t header_a = 0, header_b = 0;
  std::vector<TestGlyph> glyphs = {{32, 1, 2}, {33, 1, 2}};
  int16_t width = 16;
  uint16_t height = 8;
  bool pixel_offset_flag = false;  // store the pixel data behind an explicit offset
  std::vector<uint8_t> pixels;     // height * (width / 2) bytes; zero-filled when empty
};

std::string font_build(const TestFontShape& shape);
