// Triangle lists: validity, and one 3-vertex primitive per triangle in the recording draw
// context with the offset added and the colours halved.
#include <gtest/gtest.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "tests/support/draw_rig.h"
#include "ui/core/ui_triangles.h"

namespace {

TEST(UiTriangles, Validity) {
  uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
  UiTriangleList l{2, idx, nullptr, nullptr, nullptr, 4};
  EXPECT_EQ(1, ui_triangles_valid(&l));
  l.vertex_count = 3;  // index 3 names no vertex
  EXPECT_EQ(0, ui_triangles_valid(&l));
  UiTriangleList empty{};
  EXPECT_EQ(1, ui_triangles_valid(&empty));
  l.triangle_count = 0x80000000u;
  EXPECT_EQ(0, ui_triangles_valid(&l));
  EXPECT_EQ(0, ui_triangles_valid(nullptr));
}

TEST(UiTriangles, DrawsOnePrimitivePerTriangle) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ASSERT_EQ(1, draw_list_create(&list, &first));
  rig.renderer()->draw_list = &list;
  ASSERT_EQ(1, frame_vertex_buffers_create(rig.d));
  ASSERT_EQ(1, prims_2d_pool_create(rig.d));
  ASSERT_EQ(1, frame_vertex_buffer_select(rig.d));
  rig.d->frame_vertex_count = 0;
  uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
  float pos[12] = {0, 0, 0, 10, 0, 0, 0, 10, 0, 10, 10, 1};
  float col[16] = {255, 255, 255, 255, 101, 0, 0, 255, 0, 0, 0, 0, 3, 3, 3, 3};
  UiTriangleList l{2, idx, pos, col, nullptr, 4};
  const float offset[3] = {5, 7, 0};
  ui_triangles_draw(rig.d, &list, &l, offset);
  EXPECT_EQ(0, rig.d->sticky_error);
  EXPECT_EQ(2u, list.banks[rig.d->frame_index & 1].count);
  EXPECT_EQ(6u, rig.d->frame_vertex_count);
  FrameVertex* v = (FrameVertex*)rig.d->frame_vertices;
  EXPECT_EQ(15.0f, v[1].x);  // vertex 1 + the offset
  EXPECT_EQ(7.0f, v[1].y);
  EXPECT_EQ(15.0f, v[5].x);  // vertex 3
  EXPECT_EQ(17.0f, v[5].y);
  // Channels halved and truncated (255 -> 127, 101 -> 50), then doubled by the primitive.
  EXPECT_EQ(0xFEFEFEFEu, v[0].colour);
  EXPECT_EQ(0xFE640000u, v[1].colour);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(1, draw_list_destroy(&list));
  prims_2d_pool_destroy(rig.d);
  EXPECT_EQ(1, frame_vertex_buffers_destroy(rig.d));
}

}  // namespace
