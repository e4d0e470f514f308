// Frame vertex buffers and 2D primitives: the vertices and records the emitters write, the
// limits that return quietly against the faults that latch, the ribbon's column ring, and
// the fog coefficients.
#include "gfx/draw/frame_vertices.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "host/float/x87_expr.h"
#include "tests/support/draw_rig.h"

namespace {

// Builds a drawing context with a command list, frame vertex buffers and a record pool, so that a
// test can call an emitter and read back what it wrote. Vertices land in the selected frame
// buffer, records in the pool, and the list entries point at those records. The list bank follows
// the parity of the frame index, so changing the index also changes what the accessors read. The
// rig is the first member and is therefore destroyed last, after the destructor has released what
// was built on it.
struct Prims {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  Prims() {
    EXPECT_TRUE(rig.started);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(d()), 1);
    EXPECT_EQ(prims_2d_pool_create(d()), 1);
    EXPECT_EQ(frame_vertex_buffer_select(d()), 1);
  }
  ~Prims() {
    // The renderer lets go of the list before the list is destroyed, since the list is a member
    // here and the renderer holds only its address.
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    prims_2d_pool_destroy(d());
    EXPECT_EQ(frame_vertex_buffers_destroy(d()), 1);
  }
  DrawContext* d() { return rig.d; }
  FrameVertex* vertices() { return (FrameVertex*)d()->frame_vertices; }
  uint64_t entries() { return list.banks[d()->frame_index & 1].count; }
  Prims2dCommand* record(uint64_t entry) { return (Prims2dCommand*)list.banks[d()->frame_index & 1].entries[entry].command; }
};

// Takes signed 32-bit channels so that callers can pass values outside a byte, such as -1 or 300,
// and exercise the clamp.
Prims2dVertex input(int32_t r, int32_t g, int32_t b, int32_t a) {
  Prims2dVertex v = {};
  v.u = 0.25f;
  v.v = 0.75f;
  v.red = r;
  v.green = g;
  v.blue = b;
  v.alpha = a;
  v.x = 10.0f;
  v.y = 20.0f;
  v.z = 0.5f;
  return v;
}

TEST(Prims2d, ColoursDoubleAndClampAndTexturedStateCopiesUv) {
  // Selector -1 means no texture: flags are 1 and the UVs stay untouched. With selector 0 the
  // flags gain bit 1 and the UVs are written.
  struct Case {
    int16_t selector;
    uint16_t flags;
    bool uv_copied;
  } cases[] = {{-1, 1, false}, {0, 3, true}};
  for (const Case& c : cases) {
    Prims p;
    p.d()->state->textures[0] = c.selector;
    // -7 is a marker no input carries, so a UV still holding it was not written.
    for (uint32_t i = 0; i < 3; i++) p.vertices()[i].u = p.vertices()[i].v = -7.0f;
    p.d()->frame_vertex_count = 0;
    Prims2dVertex in[3] = {input(128, 100, -1, 64), input(300, 0, 127, 1), input(1, 2, 3, 4)};
    draw_emit_prims_2d(p.d(), &p.list, 3, in);
    ASSERT_EQ(p.d()->sticky_error, 0);
    ASSERT_EQ(p.entries(), 1u);
    Prims2dCommand* r = p.record(0);
    EXPECT_EQ(r->handler, &draw_command_handlers[DRAW_CMD_PRIMS_2D]);
    EXPECT_EQ(r->count, 3);
    EXPECT_EQ(r->first, 0u);
    EXPECT_EQ(r->flags, c.flags);
    // Colour is packed as alpha, red, green, blue from the top byte. For the first vertex, alpha
    // 64 gives 0x80, red 128 doubles to 256 and clamps to 0xFF, green 100 gives 0xC8, and blue -1
    // clamps to 0.
    EXPECT_EQ(p.vertices()[0].colour, 0x80FFC800u);
    EXPECT_EQ(p.vertices()[1].colour, 0x02FF00FEu);
    EXPECT_EQ(p.vertices()[2].colour, 0x08020406u);
    EXPECT_EQ(p.vertices()[0].x, 10.0f);
    EXPECT_EQ(p.vertices()[0].y, 20.0f);
    EXPECT_EQ(p.vertices()[0].z, 0.5f);
    EXPECT_EQ(p.vertices()[2].u, c.uv_copied ? 0.25f : -7.0f);
    EXPECT_EQ(p.vertices()[2].v, c.uv_copied ? 0.75f : -7.0f);
    EXPECT_EQ(p.d()->frame_vertex_count, 3u);
    // Three vertices count as 3 - 2 = 1 here, the number of triangles in a strip of that length.
    EXPECT_EQ(p.d()->frame_vertex_words[0], 1u);
    // A second run starts where the first ended.
    draw_emit_prims_2d(p.d(), &p.list, 2, in);
    ASSERT_EQ(p.entries(), 2u);
    EXPECT_EQ(p.record(1)->first, 3u);
    // Records come from the pool one after another, so the second lies directly behind the first.
    EXPECT_EQ(p.record(1), p.record(0) + 1);
  }
}

TEST(Prims2d, LimitsReturnQuietlyAndMissingArraysLatch) {
  Prims2dVertex in[4] = {input(1, 1, 1, 1), input(1, 1, 1, 1), input(1, 1, 1, 1), input(1, 1, 1, 1)};
  {
    Prims p;
    p.d()->frame_vertex_count = 32764;
    draw_emit_prims_2d(p.d(), &p.list, 4, in);  // would reach 32,768
    EXPECT_EQ(p.entries(), 0u);
    EXPECT_EQ(p.d()->frame_vertex_count, 32764u);
    draw_emit_prims_2d(p.d(), &p.list, 3, in);  // reaches 32,767
    EXPECT_EQ(p.entries(), 1u);
    EXPECT_EQ(p.d()->sticky_error, 0);
  }
  {
    Prims p;
    // Leaves exactly one free record in bank 0, so the first emit takes it and the second finds
    // none.
    p.d()->pools_first[2].cursor = (Prims2dCommand*)p.d()->pools_first[2].bank[0] + PRIMS_2D_BANK_RECORDS - 1;
    draw_emit_prims_2d(p.d(), &p.list, 1, in);
    EXPECT_EQ(p.entries(), 1u);
    draw_emit_prims_2d(p.d(), &p.list, 1, in);  // bank used up
    EXPECT_EQ(p.entries(), 1u);
    EXPECT_EQ(p.d()->sticky_error, 0);
    // The other parity has its own bank.
    p.d()->frame_index = 1;
    prims_2d_pool_select(p.d());
    EXPECT_EQ(p.d()->pools_first[2].cursor, p.d()->pools_first[2].bank[1]);
  }
  {
    Prims p;
    p.rig.settings.state.prims_2d_switches = PRIMS_2D_EMIT_OFF;
    draw_emit_prims_2d(p.d(), &p.list, 1, in);
    EXPECT_EQ(p.entries(), 0u);
    EXPECT_EQ(p.d()->sticky_error, 0);
  }
  {
    Prims p;
    // Clears only the selected pointer; the buffers stay in frame_vertex_buffers, so the
    // destructor can still release them.
    p.d()->frame_vertices = nullptr;
    draw_emit_prims_2d(p.d(), &p.list, 1, in);
    EXPECT_EQ(p.entries(), 0u);
    EXPECT_NE(p.d()->sticky_error, 0);
  }
  {
    Prims p;
    draw_emit_prims_2d(p.d(), &p.list, -1, in);
    EXPECT_NE(p.d()->sticky_error, 0);
  }
}

// Builds ribbon input whose values reveal their origin: x is 100 * row + column, red is 10 * row +
// 1, and alpha is 200 - column. The descriptor points into this object's own vectors, so it is
// valid only while the object lives.
struct Ribbon {
  std::vector<std::vector<RibbonVertex>> rows;
  std::vector<const RibbonVertex*> pointers;
  RibbonDesc desc = {};
  Ribbon(int32_t row_count, int32_t columns, int32_t start, int32_t end) {
    // A row stores as many vertices as the walk from the start column reads.
    const int32_t stored = end > columns ? end : columns;
    rows.resize((size_t)row_count);
    for (int32_t r = 0; r < row_count; r++) {
      for (int32_t c = 0; c < stored; c++) {
        RibbonVertex v = {};
        v.alpha = (uint8_t)(200 - c);
        v.red = (uint8_t)(10 * r + 1);
        v.green = (uint8_t)c;
        v.blue = 3;
        v.u = (float)c;
        v.v = (float)r;
        v.x = 100.0f * (float)r + (float)c;
        rows[(size_t)r].push_back(v);
      }
      // Taken only once the row is full, because push_back may move the row's storage.
      pointers.push_back(rows[(size_t)r].data());
    }
    desc = {pointers.data(), row_count, start, end, columns, 1.0f, -0.25f};
  }
};

// Three rows make two strips, one for each pair of neighbouring rows. Each strip holds 6 columns *
// 2 vertices = 12, alternating between the upper and the lower row.
TEST(Ribbon, ColumnsRunInRingOrderWithScaledAlpha) {
  Prims p;
  Ribbon rb(3, 6, 5, 8);
  draw_emit_ribbon(p.d(), &p.list, &rb.desc);
  ASSERT_EQ(p.d()->sticky_error, 0);
  ASSERT_EQ(p.entries(), 2u);
  for (uint32_t row = 0; row < 2; row++) {
    Prims2dCommand* r = p.record(row);
    EXPECT_EQ(r->count, 12);
    EXPECT_EQ(r->flags, 3);
    EXPECT_EQ(r->first, 12u * row);
  }
  EXPECT_EQ(p.d()->frame_vertex_count, 24u);
  // Each strip adds 12 - 2 = 10, so two strips give 20.
  EXPECT_EQ(p.d()->frame_vertex_words[0], 20u);
  // Start column 5, end column 8 of 6: columns 5, 6, 7 (as stored from 5 on), then 0, 1, 2.
  const float columns[6] = {5, 6, 7, 0, 1, 2};
  // Row 0's alpha of the column (200 - column) times 1.0, 0.75, 0.5, ...: truncated, then clamped.
  const uint32_t alphas[6] = {195, 145, 96, 50, 0, 0};
  for (uint32_t k = 0; k < 6; k++) {
    const FrameVertex& top = p.vertices()[2 * k];
    const FrameVertex& bottom = p.vertices()[2 * k + 1];
    EXPECT_EQ(top.x, columns[k]) << k;
    EXPECT_EQ(bottom.x, 100.0f + columns[k]) << k;
    EXPECT_EQ(top.colour >> 24, alphas[k]) << k;
    EXPECT_EQ(bottom.colour >> 24, alphas[k]) << k;
    // 11 is row 1's red, 10 * 1 + 1: the lower vertex keeps its own row's colour, and it is not
    // doubled as the plain primitives' channels are.
    EXPECT_EQ((bottom.colour >> 16) & 0xFF, 11u) << k;
  }
}

TEST(Ribbon, OneRowOrNoRoomDrawsNothing) {
  {
    Prims p;
    Ribbon rb(1, 4, 0, 4);
    draw_emit_ribbon(p.d(), &p.list, &rb.desc);
    EXPECT_EQ(p.entries(), 0u);
    EXPECT_EQ(p.d()->sticky_error, 0);
  }
  {
    Prims p;
    Ribbon rb(3, 4, 0, 4);
    // Two strips of 4 columns need 2 * 8 = 16 vertices. The room is checked for the whole ribbon,
    // so being one vertex short draws neither strip.
    p.d()->frame_vertex_count = 32767 - 16 + 1;
    draw_emit_ribbon(p.d(), &p.list, &rb.desc);
    EXPECT_EQ(p.entries(), 0u);
    p.d()->frame_vertex_count = 32767 - 16;
    draw_emit_ribbon(p.d(), &p.list, &rb.desc);
    EXPECT_EQ(p.entries(), 2u);
    EXPECT_EQ(p.d()->sticky_error, 0);
  }
  {
    Prims p;
    Ribbon rb(3, 4, 0, 4);
    p.d()->pools_first[2].cursor = (Prims2dCommand*)p.d()->pools_first[2].bank[0] + PRIMS_2D_BANK_RECORDS - 1;
    // An unchanged cursor shows that a ribbon lacking records takes none, rather than drawing its
    // first pair.
    void* cursor = p.d()->pools_first[2].cursor;
    draw_emit_ribbon(p.d(), &p.list, &rb.desc);  // two pairs, one record left
    EXPECT_EQ(p.entries(), 0u);
    EXPECT_EQ(p.d()->pools_first[2].cursor, cursor);
    EXPECT_EQ(p.d()->sticky_error, 0);
  }
}

TEST(Fog, ModesGiveTheirCoefficients) {
  float ramp[2];
  x87_linear_ramp_coeffs(10.0f, 90.0f, 8192.0f, ramp);
  float flat[2];
  x87_linear_ramp_coeffs(50.0f, 50.0f, 8192.0f, flat);
  // Mode 3 takes a linear ramp between start and end, modes 1 and 2 scale a negative factor by the
  // last input (2.0 here), and mode 9 shows an unlisted mode handled like mode 2. Mode 3 reports
  // kind 0, the same as mode 0.
  struct Case {
    uint32_t mode;
    float start, end;
    float c0, c1;
    uint32_t kind;
  } cases[] = {
      {0, 10, 90, 1.0f, 1.0f, 0},
      {3, 10, 90, ramp[0], ramp[1], 0},
      {3, 50, 50, flat[0], flat[1], 0},
      {1, 0, 0, 1.5f, 2.0f * -0.090168074f, 1},
      {2, 0, 0, 1.5f, 2.0f * -0.21233003f, 2},
      {9, 0, 0, 1.5f, 2.0f * -0.21233003f, 2},
  };
  // With start equal to end the ramp still gives a finite slope instead of dividing by zero.
  EXPECT_EQ(flat[1], -8192.0f);
  for (const Case& c : cases) {
    FogParams out;
    // A non-zero fill shows that the reserved words are really cleared.
    memset(&out, 0xAB, sizeof out);
    FogInput in = {1, c.mode, c.start, c.end, 2.0f};
    fog_params_build(&out, &in);
    EXPECT_EQ(out.coefficients[0], c.c0) << c.mode;
    EXPECT_EQ(out.coefficients[1], c.c1) << c.mode;
    EXPECT_EQ(out.kind, c.kind) << c.mode;
    EXPECT_EQ(out.enabled, 1u);
    for (uint32_t w : out.reserved) EXPECT_EQ(w, 0u);
  }
  // A disabled input clears only the enabled flag: the coefficient and kind checked below keep
  // their earlier values, so they mean nothing until enabled is read.
  FogParams out = {{3.0f, 4.0f}, 1, 2, {}};
  FogInput off = {0, 1, 0, 0, 1.0f};
  fog_params_build(&out, &off);
  EXPECT_EQ(out.enabled, 0u);
  EXPECT_EQ(out.coefficients[0], 3.0f);
  EXPECT_EQ(out.kind, 2u);
}

TEST(FrameVertexBuffers, SelectionFollowsTheFrameAndDestroyWaitsForTheBatcher) {
  Prims p;
  EXPECT_EQ(frame_vertex_buffers_create(p.d()), 0);
  // Vertex buffers rotate over three frames while the list banks alternate over two; frames 0 to 6
  // pass through each buffer at least twice. Selecting also resets the vertex count, 9 here, to 0.
  for (int32_t frame = 0; frame < 7; frame++) {
    p.d()->frame_index = frame;
    p.d()->frame_vertex_count = 9;
    ASSERT_EQ(frame_vertex_buffer_select(p.d()), 1);
    EXPECT_EQ(p.d()->frame_vertices, p.d()->frame_vertex_buffers[frame % 3]) << frame;
    EXPECT_EQ(p.d()->frame_vertex_count, 0u);
  }
  p.d()->frame_index = 0;
  p.rig.batcher->pending_submission = 1;
  EXPECT_EQ(frame_vertex_buffers_destroy(p.d()), 0);
  EXPECT_NE(p.d()->frame_vertex_buffers[0], nullptr);
  // The fixture's destructor expects the buffers to be released, which a pending submission would
  // refuse.
  p.rig.batcher->pending_submission = 0;
}

TEST(TerrainPrepare, AnswersZeroWithoutAPatchSetAndReachesItsDrain) {
  Prims p;
  EXPECT_EQ(game_renderer_terrain_prepare(p.d()), 0);
  int patches = 0;
  p.rig.settings.terrain_patches = &patches;
  EXPECT_EQ(game_renderer_terrain_prepare(p.d()), 129);
  // Static because a lambda converted to a plain function pointer cannot capture a local.
  static DrawCommandList* seen;
  TerrainPrepareOps ops = {[](void* set, DrawContext*, DrawCommandList* l) {
    seen = l;
    // The set holds 0, so the 7 returned below can only be the callback's result passed through,
    // not the 129 given when no callback is set.
    return *(int*)set + 7;
  }};
  p.rig.settings.terrain_ops = &ops;
  EXPECT_EQ(game_renderer_terrain_prepare(p.d()), 7);
  EXPECT_EQ(seen, &p.list);
  // Both point at locals that go away before the fixture does, so they are unhooked first.
  p.rig.settings.terrain_patches = nullptr;
  p.rig.settings.terrain_ops = nullptr;
}

}  // namespace
