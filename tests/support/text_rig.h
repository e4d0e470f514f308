// A draw context ready for text: a draw rig bound to a 640 x 480 output with a command
// list, frame vertices and the sprite pool, and fonts built in memory.
#pragma once

#include <stdint.h>

#include <vector>

#include "gfx/draw/draw_list.h"
#include "gfx/font/font.h"
#include "tests/support/draw_rig.h"

struct TextRig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  TextRig();
  ~TextRig();
  TextRig(const TextRig&) = delete;
  TextRig& operator=(const TextRig&) = delete;
  DrawContext* d() { return rig.d; }
  // The current bank's entries in recording order.
  std::vector<const DrawListEntry*> entries();
};

struct TestGlyphRecord {
  uint16_t code;
  uint8_t width, height;
  int8_t advance, x_offset, y_offset;
};

// A usable font over the given glyphs (sorted by code), with the dense range from the first
// code on; codes 32..126 of width 8, height 10, advance 9 when none are given. The atlas
// side is 256 and no texture is made.
struct TestFontObject {
  std::vector<FontGlyph> glyphs;
  GameFont font = {};
  explicit TestFontObject(const std::vector<TestGlyphRecord>& records = {}, bool with_default = false);
  TestFontObject(const TestFontObject&) = delete;
  TestFontObject& operator=(const TestFontObject&) = delete;
};
