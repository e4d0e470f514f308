/*
 * Sets up a draw context that records sprites into a command list, and builds fonts in memory
 * whose glyph table is owned by the test object. The destructor takes the recording state apart
 * before the draw rig, a member, is destroyed.
 */
#include "tests/support/text_rig.h"

#include <gtest/gtest.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"

TextRig::TextRig() {
  rig.start_frame(&list, &first);
  EXPECT_EQ(draw_pool_create(d(), DRAW_CMD_SPRITES), 1);
  d()->frame_vertex_count = 0;
}

TextRig::~TextRig() {
  // The queue is emptied and the renderer's list pointer cleared before the list and pools go, so
  // neither is left pointing at freed memory.
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
  frame_vertex_buffers_destroy(d());
  d()->main_colour_view = nullptr;
}

std::vector<const DrawListEntry*> TextRig::entries() {
  std::vector<const DrawListEntry*> out;
  // The lowest bit of the frame index picks the bank: frame 5 reads bank 1.
  const DrawListBank& b = list.banks[d()->frame_index & 1];
  for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
  return out;
}

TestFontObject::TestFontObject(const std::vector<TestGlyphRecord>& records, bool with_default) {
  if (records.empty()) {
    for (uint16_t c = 32; c <= 126; c++) glyphs.push_back(FontGlyph{c, 8, 10, (uint16_t)(c * 2), 0, 9, 0, 0, 0});
  }
  for (const TestGlyphRecord& r : records)
    glyphs.push_back(
        FontGlyph{r.code, r.width, r.height, 0, 0, r.advance, r.x_offset, r.y_offset, 0});
  if (with_default) glyphs.push_back(FontGlyph{0xFFFE, 4, 4, 0, 0, 5, 0, 0, 0});
  font_init(&font);
  uint16_t last = glyphs.empty() ? 0 : glyphs[0].code;
  // Codes 65, 66, 67, 70 give a last code of 67; later glyphs lie outside the dense range.
  for (size_t i = 1; i < glyphs.size() && glyphs[i].code == last + 1; i++) last = glyphs[i].code;
  // The glyph pointers are taken after the last push_back, since growth would move the array.
  font.glyphs = Font{glyphs.data(), (uint32_t)glyphs.size(), with_default ? &glyphs.back() : nullptr,
                     glyphs.empty() ? (uint16_t)0 : glyphs[0].code, last};
  font.atlas_side = 256;
  font.texel_size = 1.0f / 256;
}
