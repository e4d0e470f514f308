// The disc error screen's drawing state: its matrix, the quads it holds and their limits,
// and a present that clears, draws one admissible request per quad and empties the screen.
#include "gfx/renderer/immediate_screen.h"

#include <gtest/gtest.h>

#include <string.h>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"

namespace {

struct Screen {
  DrawRig rig;
  ImmediateScreen s = {};
  Screen() {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(640, 480);
    rig.batcher->target_width = 640;
    rig.batcher->target_height = 480;
    EXPECT_EQ(immediate_screen_init(&s, rig.d), 1);
  }
  ~Screen() {
    graphics_batcher_clear_queue(rig.batcher);
    immediate_screen_release(&s);
  }
  std::vector<DrawPacket> packets() const {
    std::vector<DrawPacket> out;
    for (const GfxProducerCall& c : rig.producer.calls()) out.insert(out.end(), c.packets.begin(), c.packets.end());
    return out;
  }
};

const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

TEST(ImmediateScreen, TheMatrixMapsTheScreenToClipSpaceAndInitOnlyOnce) {
  Screen t;
  EXPECT_EQ(immediate_screen_init(&t.s, t.rig.d), 0);
  // Transposed: row i holds column i of the row-vector matrix.
  const float* m = t.s.matrix;
  EXPECT_EQ(m[0], 2.0f / 640.0f);
  EXPECT_EQ(m[5], -2.0f / 480.0f);
  EXPECT_EQ(m[10], 1.0f);
  EXPECT_EQ(m[3], -1.0f);
  EXPECT_EQ(m[7], 1.0f);
  EXPECT_EQ(m[11], 0.0f);
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
  // (640, 480) lands on the lower right corner: x 1, y -1.
  EXPECT_EQ(640.0f * m[0] + m[3], 1.0f);
  EXPECT_EQ(480.0f * m[5] + m[7], -1.0f);
}

TEST(ImmediateScreen, QuadsTakeTheirColourWordAndStopAtTheirBuffers) {
  Screen t;
  const float corners[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, colour, 0.5f), 1);
  // Alpha, red, green, blue from high to low, as the host reads the word.
  EXPECT_EQ(t.s.colour_quads[0].colour, 0xFFFF7F3Fu);
  const float translucent_red[4] = {1.0f, 0.0f, 0.0f, 0.5f};
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, translucent_red, 0.5f), 1);
  EXPECT_EQ(t.s.colour_quads[4].colour, 0x7FFF0000u);
  t.s.colour_count = 4;
  EXPECT_EQ(t.s.colour_quads[3].x, 10.0f);
  EXPECT_EQ(t.s.colour_quads[3].z, 0.5f);
  for (int i = 1; i < 32; i++) ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, colour, 0.0f), 1) << i;
  EXPECT_EQ(immediate_screen_add_quad(&t.s, corners, colour, 0.0f), 0);
  EXPECT_EQ(t.s.colour_count, 128u);

  ASSERT_EQ(immediate_screen_add_textured(&t.s, 1, 2, 3, 4, 0.1f, 0.2f, 0.9f, 0.8f, kWhite, 0x77), 1);
  const ScreenVertex* v = t.s.textured_quads;
  EXPECT_EQ(v[1].x, 3.0f);
  EXPECT_EQ(v[1].y, 2.0f);
  EXPECT_EQ(v[1].u, 0.8f);
  EXPECT_EQ(v[1].v, 0.2f);
  EXPECT_EQ(v[2].u, 0.1f);
  EXPECT_EQ(v[2].v, 0.9f);
  EXPECT_EQ(v[3].z, 1.0f);
  ASSERT_EQ(t.s.switch_count, 1u);
  EXPECT_EQ(t.s.switches[0].image, 0x77u);
  EXPECT_EQ(t.s.switches[0].first, 0u);
  ASSERT_EQ(immediate_screen_add_textured(&t.s, 1, 2, 3, 4, 0, 0, 1, 1, kWhite, 0), 1);
  EXPECT_EQ(t.s.switch_count, 1u);  // no image, no switch
  for (int i = 2; i < 128; i++) ASSERT_EQ(immediate_screen_add_textured(&t.s, 0, 0, 1, 1, 0, 0, 1, 1, kWhite, 0), 1);
  EXPECT_EQ(immediate_screen_add_textured(&t.s, 0, 0, 1, 1, 0, 0, 1, 1, kWhite, 0), 0);
  EXPECT_EQ(t.s.textured_count, 512u);
}

TEST(ImmediateScreen, PresentClearsDrawsEachQuadAndEmptiesTheScreen) {
  Screen t;
  const float corners[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, kWhite, 0.0f), 1);
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, kWhite, 0.0f), 1);
  ASSERT_EQ(immediate_screen_add_textured(&t.s, 0, 0, 64, 64, 0, 0, 1, 1, kWhite, 0x4400), 1);
  ASSERT_EQ(immediate_screen_present(&t.s), 1);
  EXPECT_EQ(t.rig.producer.refused_packets(), 0u);
  // The clear goes first, the batch of quads after it, and the present last.
  const std::vector<GfxProducerCall>& calls = t.rig.producer.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front().kind, 8u);
  EXPECT_EQ(calls.back().kind, (uint32_t)GFX_CALL_FRAME_DRAW);
  EXPECT_EQ(calls[calls.size() - 2].kind, 17u);
  const std::vector<DrawPacket> p = t.packets();
  ASSERT_EQ(p.size(), 3u);
  for (const DrawPacket& k : p) {
    EXPECT_EQ(k.kind, 1u);
    EXPECT_EQ(k.vertex_count, 4u);
    EXPECT_EQ(k.blend_src, 6u);
    EXPECT_EQ(k.blend_dst, 7u);
  }
  EXPECT_EQ(p[0].program, 7u);
  EXPECT_EQ(p[2].program, 0u);
  EXPECT_EQ(t.rig.batcher->stage_images[0], 0x4400u);
  EXPECT_EQ(t.s.colour_count, 0u);
  EXPECT_EQ(t.s.textured_count, 0u);
  EXPECT_EQ(t.s.switch_count, 0u);
  // With the sticky error set nothing is sent.
  t.rig.producer.clear();
  t.rig.d->sticky_error = 1;
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, kWhite, 0.0f), 1);
  EXPECT_EQ(immediate_screen_present(&t.s), 0);
  EXPECT_TRUE(t.rig.producer.calls().empty());
  EXPECT_EQ(t.s.colour_count, 4u);
  t.rig.d->sticky_error = 0;
}

// Each quad's block carries what the host reads for the screen: no world-view transform
// first, the screen's orthographic matrix second (the one it projects by), and the scale
// and offset that take clip space onto the 640 x 480 viewport.
TEST(ImmediateScreen, EachQuadCarriesTheScreenMatrixWhereTheHostProjectsByIt) {
  Screen t;
  const float corners[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, kWhite, 0.0f), 1);
  ASSERT_EQ(immediate_screen_add_textured(&t.s, 0, 0, 64, 64, 0, 0, 1, 1, kWhite, 0x4400), 1);
  float matrix[16];
  memcpy(matrix, t.s.matrix, sizeof matrix);
  ASSERT_EQ(immediate_screen_present(&t.s), 1);
  // The blocks as the batcher copied them: its arena is rewound, not freed, by the present,
  // and nothing has been queued since.
  std::vector<TransformBlock> blocks;
  for (const DrawPacket& p : t.packets())
    if (p.blocks[DRAW_BLOCK_KIND1_2]) blocks.push_back(*(const TransformBlock*)p.blocks[DRAW_BLOCK_KIND1_2]);
  ASSERT_EQ(blocks.size(), 2u);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float scale[4] = {320.0f, -240.0f, 16777215.0f, 0.0f}, offset[4] = {320.0f, 240.0f, 0.0f, 0.0f};
  for (const TransformBlock& b : blocks) {
    EXPECT_EQ(memcmp(b.matrix, identity, sizeof identity), 0);
    EXPECT_EQ(memcmp(b.view, matrix, sizeof matrix), 0);
    EXPECT_EQ(memcmp(b.vectors[0], scale, sizeof scale), 0);
    EXPECT_EQ(memcmp(b.vectors[1], offset, sizeof offset), 0);
    // The screen's corners through the second matrix and the vectors land on the
    // viewport's corners, as the host projects a vertex (row vector times the matrix).
    const float points[2][2] = {{0.0f, 0.0f}, {640.0f, 480.0f}};
    for (const float* q : points) {
      const float* m = b.view;  // transposed: row i is column i
      const float x = q[0] * m[0] + q[1] * m[1] + m[3], y = q[0] * m[4] + q[1] * m[5] + m[7];
      const float w = q[0] * m[12] + q[1] * m[13] + m[15];
      EXPECT_EQ(x * b.vectors[0][0] / w + b.vectors[1][0], q[0]);
      EXPECT_EQ(y * b.vectors[0][1] / w + b.vectors[1][1], q[1]);
    }
  }
}

TEST(ImmediateScreen, AWideOutputScalesTheMainTargetsQuadsHorizontally) {
  Screen t;
  t.rig.batcher->target_width = 1280;
  t.rig.batcher->target_height = 720;
  const float corners[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  ASSERT_EQ(immediate_screen_add_quad(&t.s, corners, kWhite, 0.0f), 1);
  ASSERT_EQ(immediate_screen_present(&t.s), 1);
  const std::vector<DrawPacket> p = t.packets();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].aspect_factor, 0.75f);
}

}  // namespace
