/*
 * Builds dynamic meshes and their transform blocks on a draw rig and checks what drawing them
 * records and queues. Vertices are written to the buffer after the current one, a draw switches to
 * it and records a command, and the command's handler turns that into a batcher packet. DynRig
 * sets up the buffer functions that a mesh needs before it is created; DynDraw adds a started
 * frame, the pools and a filled mesh. Meshes given up through the deferred ring keep their buffers
 * until it has gone round, so commands recorded earlier can still run.
 */
#include "gfx/model/dyn_mesh.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_math.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/immediate_2d.h"
#include "tests/support/draw_rig.h"

namespace {

// A draw rig with the renderer's dynamic buffer table behind the mesh's table.
struct DynRig {
  DrawRig rig;
  // The installed pointer refers to this member, so it must not stay installed after the rig is
  // gone. The destructor puts the earlier functions back for that reason.
  const DynMeshBufferOps ops = {dynamic_buffer_alloc, dynamic_buffer_free};
  const DynMeshBufferOps* before = nullptr;
  // Set when this rig created the table itself, so that the destructor leaves alone a table that
  // was already there.
  bool own_table = false;
  DynRig() {
    if (!rig.d->dynamic_buffers) own_table = dynamic_buffer_table_create(rig.d) == 1;
    before = dyn_mesh_buffer_ops_install(&ops);
  }
  ~DynRig() {
    dyn_mesh_buffer_ops_install(before);
    if (own_table) dynamic_buffer_table_destroy(rig.d);
  }
};

TEST(DynMesh, StripIndicesJoinConsecutiveRowPairs) {
  DynRig r;
  DynMesh* m = nullptr;
  ASSERT_EQ(dyn_mesh_create(r.rig.d, 3, 3, &m), 0);
  ASSERT_EQ(m->index_count, 12u);
  // The second row pair runs backwards, so the strip passes from index 5 to 5 and the joining
  // triangles have no area. Without the reversal, a visible triangle would stretch across the mesh
  // between rows. Two row pairs of three columns give 12 indices.
  const uint16_t want[6][2] = {{0, 3}, {1, 4}, {2, 5}, {5, 8}, {4, 7}, {3, 6}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m->indices[i][0], want[i][0]) << i;
    EXPECT_EQ(m->indices[i][1], want[i][1]) << i;
  }
  // One table slot holds the whole set of buffers for a mesh, so the count rises by one and not by
  // DYN_MESH_BUFFERS.
  EXPECT_EQ(r.rig.d->dynamic_used, 1u);
  for (uint32_t b = 0; b < DYN_MESH_BUFFERS; ++b) EXPECT_NE(dyn_mesh_buffer(m, b), nullptr) << b;
  DynMesh* taken = m;
  EXPECT_EQ(dyn_mesh_create(r.rig.d, 3, 3, &taken), 22);  // the out slot is filled
  dyn_mesh_destroy(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(r.rig.d->dynamic_used, 0u);

  // A third row pair runs forwards again.
  ASSERT_EQ(dyn_mesh_create(r.rig.d, 2, 4, &m), 0);
  EXPECT_EQ(m->indices[4][0], 4);
  EXPECT_EQ(m->indices[4][1], 6);
  dyn_mesh_destroy(&m);

  // Indices are 16-bit: 256x256 has 65536 vertices, the last being 65535, while 257x256 would go
  // past that. A single row has no strip to draw, so 1x1 is refused and 1x2 is the smallest mesh
  // accepted.
  struct Case {
    uint32_t columns, rows;
    int want;
  } cases[] = {{1, 1, 22}, {0, 2, 22}, {256, 256, 0}, {257, 256, 22}, {1, 2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(dyn_mesh_create(r.rig.d, c.columns, c.rows, &m), c.want) << c.columns << "x" << c.rows;
    if (m) {  // the last strip ends on the last row's far end for its direction
      // With an even number of rows the last strip runs forwards and ends on the last vertex. With
      // an odd number it runs backwards and ends on the first vertex of the last row, which is 9 -
      // 3 = 6 for a 3x3 mesh.
      EXPECT_EQ(m->indices[c.columns * (c.rows - 1) - 1][1], c.columns * c.rows - (c.rows % 2 ? c.columns : 1));
    }
    dyn_mesh_destroy(&m);
  }
}

TEST(DynMesh, UnbuiltBufferTableRefuses) {
  DrawRig rig;
  DynMesh* m = nullptr;
  // The bare DrawRig skips the setup that DynRig does. Creation fails with its own code, 129
  // rather than 22, and leaves nothing to destroy.
  EXPECT_EQ(dyn_mesh_create(rig.d, 2, 2, &m), 129);
  EXPECT_EQ(m, nullptr);
}

TEST(DynMesh, VerticesFillAllBuffersFirstThenTheNextOneWithTheSwitchAtDraw) {
  DynRig r;
  DynMesh* m = nullptr;
  ASSERT_EQ(dyn_mesh_create(r.rig.d, 1, 2, &m), 0);
  const float positions[6] = {1, 2, 3, 4, 5, 6};
  const float colours[8] = {1.0f, 0.5f, 0.0f, 0.25f, 2.0f, -1.0f, 0.999f, 0.004f};
  const float uvs[4] = {0.5f, 0.75f, 1, 0};
  EXPECT_FALSE(dyn_mesh_set_vertices(m, positions, 12, colours, 32, uvs, 16));  // short positions
  ASSERT_TRUE(dyn_mesh_set_vertices(m, positions, 24, colours, 32, uvs, 16));
  // A vertex takes 24 bytes: position at 0, packed colour at 12 and texture coordinates at 16.
  // Vertex 1 therefore has its position at 24 and its colour at 36.
  for (uint32_t b = 0; b < DYN_MESH_BUFFERS; ++b) {
    const uint8_t* v = dyn_mesh_buffer(m, b);
    float xyz[3], uv[2];
    uint32_t colour[2];
    memcpy(xyz, v + 24, 12);
    memcpy(colour, v + 12, 4);
    memcpy(colour + 1, v + 36, 4);
    memcpy(uv, v + 16, 8);
    EXPECT_EQ(xyz[2], 6.0f) << b;
    // alpha, red, green, blue x 255 truncated: 255, 127, 0, 63; out of range clamped.
    EXPECT_EQ(colour[0], 0xFF7F003Fu) << b;
    EXPECT_EQ(colour[1], 0xFF00FE01u) << b;
    EXPECT_EQ(uv[1], 0.75f) << b;
  }
  // The mesh starts on buffer 0, so taking the first fill moves it to 1. Taking again without a
  // new fill must not move it, or the draw would show a buffer with older contents.
  EXPECT_EQ(dyn_mesh_take_current(m), 1u);  // the first fill is dirty too
  EXPECT_EQ(dyn_mesh_take_current(m), 1u);  // clean: stays

  const float moved[6] = {7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(dyn_mesh_set_positions(m, moved, 20));
  ASSERT_TRUE(dyn_mesh_set_positions(m, moved, 24));
  float x;
  memcpy(&x, dyn_mesh_buffer(m, 2), 4);
  EXPECT_EQ(x, 7.0f);  // the buffer after the current one
  memcpy(&x, dyn_mesh_buffer(m, 1), 4);
  EXPECT_EQ(x, 1.0f);  // the current one is untouched
  uint32_t colour;
  memcpy(&colour, dyn_mesh_buffer(m, 2) + 12, 4);
  // The colour is still there from the first fill, which wrote each buffer. A fill of positions
  // alone relies on that.
  EXPECT_EQ(colour, 0xFF7F003Fu);  // positions only
  EXPECT_EQ(dyn_mesh_take_current(m), 2u);
  ASSERT_TRUE(dyn_mesh_set_vertices(m, moved, 24, colours, 32, uvs, 16));
  // After buffer 2 the next one is 0, so the order wraps round.
  memcpy(&x, dyn_mesh_buffer(m, 0), 4);
  EXPECT_EQ(x, 7.0f);  // later fills write only the next buffer
  memcpy(&x, dyn_mesh_buffer(m, 1), 4);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(dyn_mesh_take_current(m), 0u);
  dyn_mesh_destroy(&m);
}

TEST(DynMesh, ReleaseKeepsTheBuffersUntilTheRingHasGoneRound) {
  DynRig r;
  DeferredFreeRing ring{};
  DynMesh* m = nullptr;
  ASSERT_EQ(dyn_mesh_create(r.rig.d, 2, 2, &m), 0);
  ring.advancing = 1;  // queueing refused: the mesh stays whole
  EXPECT_FALSE(dyn_mesh_release(&m, &ring));
  ASSERT_NE(m, nullptr);
  EXPECT_NE(dyn_mesh_buffer(m, 0), nullptr);
  ring.advancing = 0;
  ASSERT_TRUE(dyn_mesh_release(&m, &ring));
  EXPECT_EQ(m, nullptr);
  // Stops one advance short of a full round. The buffers must survive each of these and go on the
  // following one.
  for (uint32_t frame = 0; frame + 1 < DEFERRED_FREE_SLOTS; ++frame) {
    ASSERT_EQ(deferred_free_advance(&ring), 1);
    EXPECT_EQ(r.rig.d->dynamic_used, 1u) << frame;  // frames in flight may still read it
  }
  ASSERT_EQ(deferred_free_advance(&ring), 1);
  EXPECT_EQ(r.rig.d->dynamic_used, 0u);
  EXPECT_TRUE(dyn_mesh_release(&m, &ring));  // nothing to release
}

TEST(DynTransforms, BlocksPerFrameModuloThreeWithTheirDescriptorsAndTransposedMatrices) {
  DynTransforms t{};
  ASSERT_TRUE(dyn_transforms_create(&t));
  EXPECT_FALSE(dyn_transforms_create(&t));
  // 4 modulo 3 is 1. The block that comes back carries its own descriptor, with data pointing at
  // its own words.
  DynTransformBlock* first = dyn_transforms_next(&t, 4);  // frame 4 uses the blocks of 1
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, t.frames[1]);
  EXPECT_EQ(first->data, first->words);
  EXPECT_EQ(first->size, 144u);
  EXPECT_EQ(first->self, first);
  // Four floats take 16 bytes and the first matrix 64, which puts the second at 80. Its own 64
  // bytes bring the block to the 144 checked above.
  EXPECT_EQ((const uint8_t*)first->world_view_projection - (const uint8_t*)first->words, 80);
  // Starts from 1 because the first block is already taken. Blocks are handed out in array order
  // until the frame's share is used up.
  for (uint32_t i = 1; i < DYN_TRANSFORMS_PER_FRAME; ++i) ASSERT_EQ(dyn_transforms_next(&t, 1), first + i) << i;
  EXPECT_EQ(dyn_transforms_next(&t, 7), nullptr);  // frame 1's 256 are used
  EXPECT_EQ(dyn_transforms_next(&t, 2), t.frames[2]);  // the others keep theirs
  dyn_transforms_reset(&t, 1);
  EXPECT_EQ(dyn_transforms_next(&t, 1), first);
  EXPECT_EQ(t.count[2], 1u);

  DrawRig rig;
  // Each element holds its own index, so a transposition is visible: source element 4 arrives at
  // position 1, and element 11 at position 14.
  for (int e = 0; e < 16; ++e) {
    rig.d->m.world_view[e] = (float)e;
    rig.d->m.world_view_projection[e] = (float)(100 + e);
  }
  const float two[2] = {0.5f, 0.25f}, colour[4] = {1, 2, 3, 4};
  dyn_transform_fill(first, rig.d, two, colour);
  EXPECT_EQ(first->words[1], 0.25f);
  EXPECT_EQ(first->words[2], 0.0f);
  EXPECT_EQ(first->words[3], 0.0f);
  EXPECT_EQ(first->world_view[1], 4.0f);  // row 1 column 0 of the view
  EXPECT_EQ(first->world_view[4], 1.0f);
  EXPECT_EQ(first->world_view_projection[14], 111.0f);
  // Without the two words, the colour's four values fill the slot instead. With them, the last two
  // floats are zero.
  dyn_transform_fill(first, rig.d, nullptr, colour);
  EXPECT_EQ(first->words[3], 4.0f);  // the default colour
  dyn_transforms_free(&t);
  EXPECT_EQ(t.frames[0], nullptr);
}

// ---- Drawing ----

// A recording frame with the dynamic mesh kind's pool and the transform blocks, and one
// 3 x 3 mesh filled with x = vertex index.
struct DynDraw {
  DynRig r;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  DynMesh* m = nullptr;
  DynDraw() {
    r.rig.start_frame(&list, &first);
    EXPECT_EQ(draw_pool_create(d(), DRAW_CMD_DYNAMIC_MESH), 1);
    EXPECT_EQ(dyn_pool_create(d()), 1);
    EXPECT_EQ(dyn_mesh_create(d(), 3, 3, &m), 0);
    float positions[27] = {}, colours[36] = {}, uvs[18] = {};
    for (int i = 0; i < 9; ++i) positions[3 * i] = (float)i;
    EXPECT_TRUE(dyn_mesh_set_vertices(m, positions, sizeof positions, colours, sizeof colours, uvs, sizeof uvs));
  }
  // The queue is cleared first because its packets hold vertex and index pointers. The list is
  // detached from the renderer before it is destroyed. A test may already have released the mesh
  // or destroyed the transform pool, so those steps must accept being repeated.
  ~DynDraw() {
    graphics_batcher_clear_queue(r.rig.batcher);
    dyn_mesh_destroy(&m);
    r.rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    draw_pool_free(d(), DRAW_CMD_DYNAMIC_MESH);
    dyn_pool_destroy(d());
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return r.rig.d; }
  std::vector<DrawListEntry*> entries() {
    std::vector<DrawListEntry*> out;
    // Recording alternates between two banks by the lowest bit of the frame index, so the entries
    // are read from the current frame's bank.
    DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  const DrawPacket* queued() {
    const BatcherQueue& q = r.rig.batcher->queue;
    return q.count ? (const DrawPacket*)q.packets[q.count - 1] : nullptr;
  }
};

TEST(DynMeshDraw, RecordsTheCurrentBufferWithItsBlockLayerTextureAndPositions) {
  DynDraw t;
  for (int e = 0; e < 16; ++e) t.d()->m.world_view[e] = (float)(e + 1);
  float world[16] = {};
  world[0] = world[5] = world[10] = world[15] = 1.0f;
  world[12] = 10.0f;
  const float words[2] = {0.5f, 0.25f};
  float extra[27];
  for (int i = 0; i < 27; ++i) extra[i] = (float)(100 + i);
  // Taken before the draw so that the test can check the rise: a strip of 12 indices makes 10
  // triangles, those without area included.
  const uint32_t triangles = t.d()->frame_vertex_words[0];
  ASSERT_TRUE(dyn_mesh_draw_extra(t.m, 5, world, words, 3, extra, 9));
  EXPECT_EQ(t.m->current, 1u);  // the first fill was switched to
  std::vector<DrawListEntry*> e = t.entries();
  ASSERT_EQ(e.size(), 1u);
  // The layer sits in the top six bits of control, which is why a later test expects layer 64 to
  // be refused.
  EXPECT_EQ(e[0]->state.control >> 26, 5u);
  EXPECT_EQ(e[0]->state.textures[0], 3);
  const DynamicMeshCommand* c = (const DynamicMeshCommand*)e[0]->command;
  EXPECT_EQ(c->handler, &draw_command_handlers[DRAW_CMD_DYNAMIC_MESH]);
  EXPECT_EQ(c->slot, (uint32_t)t.m->slot);
  EXPECT_EQ(c->copy, 1);
  EXPECT_EQ(c->index_count, 12u);
  EXPECT_EQ(c->morph_count, 9u);
  EXPECT_EQ(t.d()->frame_vertex_words[0], triangles + 10);
  const DynTransformBlock* b = (const DynTransformBlock*)c->buffers[c->constants.buffer].data;
  EXPECT_EQ(b->words[0], 0.5f);
  EXPECT_EQ(b->words[2], 0.0f);
  float wv[16];
  memcpy(wv, t.d()->m.world_view, 64);
  mat4_premul(wv, world);  // the mesh's matrix before the context's
  // The block stores the matrix transposed, so the translation in element 12 is found at position
  // 3. The next check makes sure that the mesh's matrix changed that value; otherwise ignoring it
  // would go unnoticed.
  EXPECT_EQ(b->world_view[3], wv[12]);
  EXPECT_NE(wv[12], t.d()->m.world_view[12]);

  // Runs the handler by hand, as playback of the list would, to turn the command into a packet.
  draw_command_handlers[DRAW_CMD_DYNAMIC_MESH]((void*)c, t.d());
  ASSERT_EQ(t.d()->sticky_error, 0);
  const DrawPacket* p = t.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 10u);
  EXPECT_EQ(p->program, 11u);
  EXPECT_EQ(p->vertex_count, 9u);
  EXPECT_EQ(p->index_count, 12u);
  const float* v = (const float*)p->vertices;
  // A vertex is six floats, so vertex 4 starts at 24 and its y is at 25. The replacement positions
  // hold 100 + i, giving 100 + 4 * 3 + 1 = 113.
  EXPECT_EQ(v[6 * 4 + 1], 113.0f);  // vertex 4 at the given positions
  const uint16_t want[12] = {0, 3, 1, 4, 2, 5, 5, 8, 4, 7, 3, 6};
  EXPECT_EQ(memcmp(p->indices, want, sizeof want), 0);

  // Without extras the buffer is drawn as uploaded, with the current colour's words.
  t.d()->colours[0][3] = 0.75f;
  ASSERT_TRUE(dyn_mesh_draw(t.m, 2, nullptr, nullptr, -1));
  e = t.entries();
  ASSERT_EQ(e.size(), 2u);
  c = (const DynamicMeshCommand*)e[1]->command;
  EXPECT_EQ(c->morph_count, 0u);
  EXPECT_EQ(((const DynTransformBlock*)c->buffers[1].data)->words[3], 0.75f);
  draw_command_handlers[DRAW_CMD_DYNAMIC_MESH]((void*)c, t.d());
  ASSERT_EQ(t.d()->sticky_error, 0);
  // The extra positions belonged to the first draw alone: vertex 4 is back to the x of 4 that the
  // mesh was filled with.
  EXPECT_EQ(((const float*)t.queued()->vertices)[6 * 4], 4.0f);
}

TEST(DynMeshDraw, HiddenModelsAreQuietAndBadDrawsLatch) {
  struct Case {
    const char* what;
    void (*edit)(DynDraw&);
    uint32_t layer, extras;
    int32_t sticky;
  } cases[] = {
      {"models hidden", [](DynDraw& t) { t.r.rig.settings.state.models_off = 1; }, 0, 0, 0},
      {"41 extras", [](DynDraw&) {}, 0, 41, 1},
      {"layer 64", [](DynDraw&) {}, 64, 0, 1},
      {"no transform blocks", [](DynDraw& t) { dyn_pool_destroy(t.d()); }, 0, 0, 1},
      {"the frame's blocks used",
       [](DynDraw& t) {
         // Uses up the blocks of the current frame, so the draw finds none left and has to fail
         // without recording anything.
         for (uint32_t i = 0; i < DYN_TRANSFORMS_PER_FRAME; ++i)
           dyn_transforms_next((DynTransforms*)t.d()->dynamic_transforms, t.d()->frame_index);
       },
       0, 0, 1},
  };
  float extra[41 * 3] = {};
  for (const Case& c : cases) {
    // A new DynDraw for each case, because the edits and the sticky error would carry over into
    // the next one.
    DynDraw t;
    c.edit(t);
    // Hidden models count as success: the draw returns true, records nothing and sets no error.
    // The other cases return false and latch 1.
    EXPECT_EQ(dyn_mesh_draw_extra(t.m, c.layer, nullptr, nullptr, -1, extra, c.extras), c.sticky == 0) << c.what;
    EXPECT_EQ(t.d()->sticky_error, c.sticky) << c.what;
    EXPECT_EQ(t.entries().size(), 0u) << c.what;
  }
}

TEST(DynMeshDraw, ARecordedDrawOutlivesTheMeshReleasedThroughTheRing) {
  DynDraw t;
  DeferredFreeRing ring{};
  ASSERT_TRUE(dyn_mesh_draw(t.m, 0, nullptr, nullptr, -1));
  // The pointer is taken before the release, and the command is run afterwards. It therefore must
  // not depend on t.m, which the release has set to null.
  const DynamicMeshCommand* c = (const DynamicMeshCommand*)t.entries()[0]->command;
  ASSERT_TRUE(dyn_mesh_release(&t.m, &ring));
  draw_command_handlers[DRAW_CMD_DYNAMIC_MESH]((void*)c, t.d());  // the strip and buffers are still there
  EXPECT_EQ(t.d()->sticky_error, 0);
  ASSERT_NE(t.queued(), nullptr);
  for (uint32_t k = 0; k < DEFERRED_FREE_SLOTS; ++k) ASSERT_EQ(deferred_free_advance(&ring), 1);
  EXPECT_EQ(t.d()->dynamic_used, 0u);
}

}  // namespace
