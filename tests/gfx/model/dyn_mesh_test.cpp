#include "gfx/model/dyn_mesh.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_context.h"
#include "gfx/renderer/immediate_2d.h"
#include "tests/support/draw_rig.h"

namespace {

// A draw rig with the renderer's dynamic buffer table behind the mesh's table.
struct DynRig {
  DrawRig rig;
  const DynMeshBufferOps ops = {dynamic_buffer_alloc, dynamic_buffer_free};
  const DynMeshBufferOps* before = nullptr;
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
  const uint16_t want[6][2] = {{0, 3}, {1, 4}, {2, 5}, {5, 8}, {4, 7}, {3, 6}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m->indices[i][0], want[i][0]) << i;
    EXPECT_EQ(m->indices[i][1], want[i][1]) << i;
  }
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

  struct Case {
    uint32_t columns, rows;
    int want;
  } cases[] = {{1, 1, 22}, {0, 2, 22}, {256, 256, 0}, {257, 256, 22}, {1, 2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(dyn_mesh_create(r.rig.d, c.columns, c.rows, &m), c.want) << c.columns << "x" << c.rows;
    if (m) {  // the last strip ends on the last row's far end for its direction
      EXPECT_EQ(m->indices[c.columns * (c.rows - 1) - 1][1], c.columns * c.rows - (c.rows % 2 ? c.columns : 1));
    }
    dyn_mesh_destroy(&m);
  }
}

TEST(DynMesh, UnbuiltBufferTableRefuses) {
  DrawRig rig;
  DynMesh* m = nullptr;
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
  EXPECT_EQ(colour, 0xFF7F003Fu);  // positions only
  EXPECT_EQ(dyn_mesh_take_current(m), 2u);
  ASSERT_TRUE(dyn_mesh_set_vertices(m, moved, 24, colours, 32, uvs, 16));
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
  DynTransformBlock* first = dyn_transforms_next(&t, 4);  // frame 4 uses the blocks of 1
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, t.frames[1]);
  EXPECT_EQ(first->data, first->words);
  EXPECT_EQ(first->size, 144u);
  EXPECT_EQ(first->self, first);
  EXPECT_EQ((const uint8_t*)first->world_view_projection - (const uint8_t*)first->words, 80);
  for (uint32_t i = 1; i < DYN_TRANSFORMS_PER_FRAME; ++i) ASSERT_EQ(dyn_transforms_next(&t, 1), first + i) << i;
  EXPECT_EQ(dyn_transforms_next(&t, 7), nullptr);  // frame 1's 256 are used
  EXPECT_EQ(dyn_transforms_next(&t, 2), t.frames[2]);  // the others keep theirs
  dyn_transforms_reset(&t, 1);
  EXPECT_EQ(dyn_transforms_next(&t, 1), first);
  EXPECT_EQ(t.count[2], 1u);

  DrawRig rig;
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
  dyn_transform_fill(first, rig.d, nullptr, colour);
  EXPECT_EQ(first->words[3], 4.0f);  // the default colour
  dyn_transforms_free(&t);
  EXPECT_EQ(t.frames[0], nullptr);
}

}  // namespace
