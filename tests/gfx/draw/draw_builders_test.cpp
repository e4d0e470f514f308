// Request builders: what the screen quad and the immediate mesh hand to the batcher, the
// screen quad's aspect factor, and the stream checks that refuse a mesh.
#include "gfx/draw/draw_builders.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"

namespace {

// Test scene in which the viewport is always 640 by 480 while the main output takes the size
// given, so a test can make their shapes differ. Setup failures are reported through EXPECT, so
// the constructor carries on after one.
struct Builders {
  DrawRig rig;
  Builders(uint32_t w, uint32_t h) : rig(w, h) {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(w, h);
    graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
    EXPECT_EQ(frame_vertex_buffers_create(rig.d), 1);
    EXPECT_EQ(frame_vertex_buffer_select(rig.d), 1);
  }
  // The queue is emptied while the frame vertex buffers still exist, so no queued packet outlives
  // them. The rig goes last, as a member.
  ~Builders() {
    graphics_batcher_clear_queue(rig.batcher);
    frame_vertex_buffers_destroy(rig.d);
  }
  DrawContext* d() { return rig.d; }
  // Writes the corners in the order top left, top right, bottom left, bottom right, each with its
  // own colour so that swapped vertices would show.
  void quad_at(uint32_t index, float x0, float y0, float x1, float y1) {
    FrameVertex* v = (FrameVertex*)d()->frame_vertices + index;
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (uint32_t i = 0; i < 4; i++) v[i] = FrameVertex{xs[i], ys[i], 0.5f, 0xFF000000u + i, 0.0f, 1.0f};
    // The copied quad reaches four bytes past its fourth vertex, into the x of the next one. A
    // known value there lets the byte comparison cover that tail.
    v[4].x = 77.0f;
  }
  // The last queued packet.
  const DrawPacket* queued() {
    const BatcherQueue& q = rig.batcher->queue;
    return q.count ? (const DrawPacket*)q.packets[q.count - 1] : nullptr;
  }
};

TEST(ScreenQuad, CopiesFourVerticesAndSetsTheAspectOfTheMainTarget) {
  // The factor is the output's height per width scaled by the viewport's 640 / 480: for 1280 by
  // 720 that is 640 * 720 / (480 * 1280) = 0.75. A quad that covers the whole viewport gets 0
  // instead, and stopping at 479 of 480 is enough to lose that.
  struct Case {
    uint32_t w, h;
    float x0, y0, x1, y1;
    float aspect;
  } cases[] = {
      {640, 480, 10, 10, 100, 100, 1.0f},
      {1280, 720, 10, 10, 100, 100, 0.75f},
      {1280, 720, -10, -10, 650, 490, 0.0f},
      {1280, 720, 0, 0, 640, 479, 0.75f},  // short of the bottom edge
  };
  for (const Case& c : cases) {
    Builders t(c.w, c.h);
    t.quad_at(8, c.x0, c.y0, c.x1, c.y1);
    ASSERT_EQ(screen_quad_submit(t.d(), 8), 1);
    const DrawPacket* p = t.queued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 9u);
    EXPECT_EQ(p->program, 10u);
    EXPECT_EQ(p->topology, 4u);
    EXPECT_EQ(p->vertex_count, 4u);
    EXPECT_EQ(p->aspect_factor, c.aspect) << c.w << " " << c.x1 << " " << c.y1;
    EXPECT_EQ(p->second_scale, 0.0f);
    const uint8_t* v = (const uint8_t*)p->vertices;
    const FrameVertex* src = (const FrameVertex*)t.d()->frame_vertices + 8;
    // Packet vertices are 28 bytes apart but source vertices 24, so each copy also carries the
    // first four bytes of its successor. For the last vertex those are the 77.0f set by quad_at.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(memcmp(v + 28 * i, src + i, 28), 0) << i;
  }
}

TEST(ScreenQuad, CopyNeedsAHundredBytesFromTheQuad) {
  // Vertex 4 starts at byte 96, and the copy reads 3 * 24 + 28 = 100 bytes from there, so 196
  // bytes are just enough and 195 are not.
  std::vector<uint8_t> buffer(24 * 4 + 100);
  ScreenQuadVertex out[4];
  EXPECT_EQ(screen_quad_copy(out, buffer.data(), 24 * 4 + 100, 4), 1);
  EXPECT_EQ(screen_quad_copy(out, buffer.data(), 24 * 4 + 99, 4), 0);
  // In 32-bit arithmetic 24 * 0xFFFFFFFF + 100 would wrap to 76 and seem to fit into 96 bytes, so
  // this case catches an overflowing range check.
  EXPECT_EQ(screen_quad_copy(out, buffer.data(), 24 * 4, 0xFFFFFFFFu), 0);
  Builders t(640, 480);
  EXPECT_EQ(screen_quad_submit(t.d(), FRAME_VERTEX_CAPACITY - 4), 0);  // 96 bytes left
  EXPECT_EQ(screen_quad_submit(t.d(), FRAME_VERTEX_CAPACITY - 5), 1);
}

// A valid mesh that tests spoil one field at a time. The highest index is 3, so the streams hold
// exactly four vertices: 48 bytes of positions and 16 each of colours and texcoords. The command
// points into this object's own arrays, so a copy would still refer to the original.
struct Mesh {
  std::vector<uint16_t> indices = {0, 2, 1, 3, 2};
  std::vector<float> positions = std::vector<float>(3 * 4, 1.5f);
  std::vector<uint32_t> colours = {0xFF0000FFu, 2, 3, 4};
  std::vector<uint32_t> texcoords = {5, 6, 7, 8};
  MeshBuffer buffers[4] = {};
  ImmediateMeshCommand c = {};
  Mesh() {
    buffers[0] = {indices.data(), 2 * indices.size()};
    buffers[1] = {positions.data(), 4 * positions.size()};
    buffers[2] = {colours.data(), 4 * colours.size()};
    buffers[3] = {texcoords.data(), 4 * texcoords.size()};
    c.buffers = buffers;
    c.buffer_count = 4;
    c.index_count = (uint32_t)indices.size();
    // Each stream is given as buffer number, byte offset and byte length.
    c.indices = {0, 0, (uint32_t)(2 * indices.size())};
    c.positions = {1, 0, 48};
    c.colours = {2, 0, 16};
    c.texcoords = {3, 0, 16};
    c.depth_vector[1] = 9.0f;
  }
};

TEST(ImmediateMesh, BuildsTwentyByteVerticesUpToTheHighestIndex) {
  Builders t(640, 480);
  Mesh m;
  // A texture number of 0 or more selects the textured case; the next test uses -1 for none.
  t.d()->applied.textures[0] = 3;
  ASSERT_EQ(immediate_mesh_submit(t.d(), &m.c), 1);
  const DrawPacket* p = t.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 11u);
  EXPECT_EQ(p->program, 12u);
  // The vertex count comes from the highest index plus one, 3 + 1, and not from the five indices.
  EXPECT_EQ(p->vertex_count, 4u);
  EXPECT_EQ(p->index_count, 5u);
  const ImmediateMeshVertex* v = (const ImmediateMeshVertex*)p->vertices;
  EXPECT_EQ(v[3].position[2], 1.5f);
  EXPECT_EQ(v[0].colour, 0xFF0000FFu);
  EXPECT_EQ(v[3].texcoord, 8u);
  const ImmediateMeshBlock* block = (const ImmediateMeshBlock*)p->block_kind11;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->depth_vector[1], 9.0f);
  EXPECT_EQ(memcmp(block->matrix, *t.d()->matrix, 64), 0);
}

TEST(ImmediateMesh, PlainBlendWithoutTextureDrawsWithTheUntexturedProgram) {
  Builders t(640, 480);
  Mesh m;
  t.d()->applied.textures[0] = -1;
  // The submit reads this state when called, so changing it between two calls is enough to change
  // the program chosen.
  BatcherPipelineState& p = t.rig.batcher->pipeline;
  p.blend_enable = 1;
  p.source_factor = 0;
  p.destination_factor = 1;
  p.blend_operation = 0;
  p.preset_flag = 0;
  ASSERT_EQ(immediate_mesh_submit(t.d(), &m.c), 1);
  EXPECT_EQ(t.queued()->program, 7u);
  // One differing blend factor rules out program 7, even though there is still no texture.
  p.destination_factor = 2;
  ASSERT_EQ(immediate_mesh_submit(t.d(), &m.c), 1);
  EXPECT_EQ(t.queued()->program, 12u);
}

TEST(ImmediateMesh, ShortOrMisplacedStreamsFail) {
  struct Case {
    const char* name;
    // Each change breaks one rule, with h the highest index, 3. Colours need 4 * 4 = 16 bytes and
    // positions 12 * 4 = 48; colours at offset 4 would end at byte 20 of 16; six indices need 12
    // bytes of 10; index 4 would need a fifth vertex.
    void (*spoil)(Mesh&);
  } cases[] = {
      {"colours shorter than 4 x (h + 1)", [](Mesh& m) { m.c.colours.length = 15; }},
      {"positions shorter", [](Mesh& m) { m.c.positions.length = 47; }},
      {"texcoords offset outside", [](Mesh& m) { m.c.texcoords.offset = 16; }},
      {"stream past its buffer", [](Mesh& m) { m.c.colours.offset = 4; }},
      {"index list past its buffer", [](Mesh& m) { m.c.index_count = 6; }},
      {"no indices", [](Mesh& m) { m.c.index_count = 0; }},
      {"missing buffer", [](Mesh& m) { m.buffers[2].data = nullptr; }},
      {"buffer number out of the list", [](Mesh& m) { m.c.positions.buffer = 4; }},
      {"index above the streams", [](Mesh& m) { m.indices[1] = 4; }},
  };
  for (const Case& c : cases) {
    Builders t(640, 480);
    Mesh m;
    // The buffer sizes were recorded by the constructor, and writing an index in place keeps the
    // vector's storage, so the command sees the change.
    c.spoil(m);
    EXPECT_EQ(immediate_mesh_submit(t.d(), &m.c), 0) << c.name;
    // A refused mesh must leave nothing behind in the queue.
    EXPECT_EQ(t.rig.batcher->queue.count, 0u) << c.name;
  }
}

}  // namespace

namespace {

struct Effect {
  Builders t{640, 480};
  GameRandom random = {};
  EffectRandomTable table = {};
  WorldJobEffectCommand c = {};
  WorldJobEffectPayload payload = {};
  Effect() {
    random_seed(&random, 5);
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    t.d()->effect_random = &table;
    c.vectors0[1][2] = 3.0f;
    c.vectors1[1][3] = 4.0f;
    c.block[63] = 9;
  }
  // Packets are dropped and the context is detached before the table is freed, so neither can
  // refer to freed values. The scene itself is destroyed after this body.
  ~Effect() {
    graphics_batcher_clear_queue(t.rig.batcher);
    t.d()->effect_random = nullptr;
    effect_random_table_free(&table);
  }
};

TEST(WorldJobEffect, ReadsPointsInPlaceAndDrawsTheCountThatFits) {
  // A point takes three values, and the drawn counts fit a limit of 65537 values. From 65000, 179
  // points end at 65537 and one more would pass it; from 12, 21841 points end at 65535 and the
  // next would end at 65538. From 65536 not even one point fits, so the submit fails.
  struct Case {
    uint32_t offset, count, drawn;
  } cases[] = {{0, 100, 100}, {65000, 32768, 179}, {65536, 1, 0}, {12, 32768, 21841}};
  for (const Case& k : cases) {
    Effect e;
    e.c.count = k.count;
    e.c.random_offset = k.offset;
    ASSERT_EQ(world_job_effect_payload(&e.payload, &e.c), 1);
    EXPECT_EQ(e.payload.vectors[1][2], 3.0f);
    // The two vector arrays of the command are joined in the payload, so row 1 of the second
    // becomes row 3.
    EXPECT_EQ(e.payload.vectors[3][3], 4.0f);
    EXPECT_EQ(e.payload.block[63], 9);
    const int ok = world_job_effect_submit(e.t.d(), &e.payload, &e.c);
    EXPECT_EQ(ok, k.drawn ? 1 : 0) << k.offset;
    if (!k.drawn) continue;
    const DrawPacket* p = e.t.queued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 18u);
    EXPECT_EQ(p->program, 24u);
    EXPECT_EQ(p->topology, 0u);
    EXPECT_EQ(p->vertex_count, k.drawn) << k.offset;
    EXPECT_EQ(memcmp(p->vertices, e.table.values + k.offset, 12ull * k.drawn), 0);
    const WorldJobEffectBlock* b = (const WorldJobEffectBlock*)p->blocks[DRAW_BLOCK_KIND18];
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->vectors[3][3], 4.0f);
  }
  Effect e;
  e.c.count = 0;
  EXPECT_EQ(world_job_effect_submit(e.t.d(), &e.payload, &e.c), 0);
  // The count is made valid first, so that only the absent table can cause the next refusal.
  e.c.count = 1;
  e.t.d()->effect_random = nullptr;
  EXPECT_EQ(world_job_effect_submit(e.t.d(), &e.payload, &e.c), 0);
}

// ---- dynamic meshes --------------------------------------------------------------------

TEST(DynamicMesh, MorphedVerticesTakeTheirPairsAndMoreThanFortyFail) {
  Builders k(640, 480);
  std::vector<DynamicBufferSlot> table(DYNAMIC_BUFFER_SLOTS);
  std::vector<FrameVertex> vertices(64, FrameVertex{1, 2, 3, 0xFFFFFFFFu, 0, 0});
  // The slot offers 64 vertices, all with z = 3, which makes morphed positions easy to tell from
  // stored ones.
  DynamicBufferRecord record = {vertices.data(), vertices.size() * sizeof(FrameVertex)};
  table[3].copies[0] = &record;
  table[3].in_use = 1;
  k.d()->dynamic_buffers = table.data();
  std::vector<uint16_t> indices;
  std::vector<uint8_t> constants(144);
  // Byte 80 of the constants is expected as the first byte of the block's body.
  constants[80] = 0x3F;
  MeshBuffer buffers[2] = {};
  // Each pair holds positions for two vertices, so 21 pairs cover the 41 tried below. Vertex 3 is
  // the second half of pair 1, which is why 42 is written there.
  std::vector<DynamicMeshPair> pairs(21);
  pairs[1].position[1][2] = 42.0f;
  DynamicMeshCommand c = {};
  c.buffers = buffers;
  c.buffer_count = 2;
  c.slot = 3;
  // With -1 no copy is named, and the draw is still expected to find the record in copies[0].
  c.copy = -1;
  c.constants = {1, 0, 144};
  c.pairs = pairs.data();
  // Lists the indices 0 to high, so high + 1 vertices are needed. Refilling may move the vector's
  // storage, so the buffer entry is set again each time.
  auto indices_to = [&](uint16_t high) {
    indices.clear();
    for (uint16_t i = 0; i <= high; i++) indices.push_back(i);
    buffers[0] = {indices.data(), 2 * indices.size()};
    buffers[1] = {constants.data(), constants.size()};
    c.index_count = (uint32_t)indices.size();
    c.indices = {0, 0, (uint32_t)(2 * indices.size())};
  };
  indices_to(39);
  c.morph_count = 40;
  ASSERT_EQ(dynamic_mesh_submit(k.d(), &c), 1);
  const DrawPacket* p = k.queued();
  EXPECT_EQ(p->kind, 10u);
  EXPECT_EQ(p->program, 11u);
  EXPECT_EQ(p->vertex_count, 40u);
  EXPECT_EQ(((const FrameVertex*)p->vertices)[3].z, 42.0f);
  // Morphing replaces the position only; the colour still comes from the slot.
  EXPECT_EQ(((const FrameVertex*)p->vertices)[3].colour, 0xFFFFFFFFu);
  EXPECT_EQ(((const uint8_t*)((const DynamicMeshBlock*)p->block_kind10)->body)[0], 0x3F);
  indices_to(40);
  // The count matches the 41 vertices here, so the refusal comes from the limit of forty alone.
  c.morph_count = 41;
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  c.morph_count = 40;  // not h + 1
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  // Zero turns morphing off: the same 41 vertices are accepted and z is the stored 3 again.
  c.morph_count = 0;
  ASSERT_EQ(dynamic_mesh_submit(k.d(), &c), 1);
  EXPECT_EQ(((const FrameVertex*)k.queued()->vertices)[3].z, 3.0f);
  // Beyond the slot's vertices, the table or the constants: refused.
  indices_to(64);
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  // Each bad value is put right before the next is tried, so every refusal has a single cause.
  indices_to(10);
  c.slot = 512;
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  c.slot = 3;
  c.constants.length = 143;
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  c.constants.length = 144;
  c.copy = 1;
  EXPECT_EQ(dynamic_mesh_submit(k.d(), &c), 0);
  // The table is a local declared after the scene and is destroyed before it, so the context must
  // let go of it here.
  k.d()->dynamic_buffers = nullptr;
}

}  // namespace
