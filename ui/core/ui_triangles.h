// Triangle lists of the shape elements: checked once, drawn one 3-vertex primitive per
// triangle.
#pragma once

#include <stdint.h>

struct DrawCommandList;
struct DrawContext;

struct UiTriangleList {
  uint32_t triangle_count;
  const uint8_t* indices;  // 3 per triangle
  const float* positions;  // 3 per vertex
  const float* colors;     // 4 per vertex, 0..255 (halved for the primitive's 0..128 scale)
  const float* uvs;        // 2 per vertex, or null
  uint32_t vertex_count;
};

// 1 when the triangle count is below 2^31 and every index names a vertex (empty is valid).
int ui_triangles_valid(const UiTriangleList* list);
void ui_triangles_draw(DrawContext* context, DrawCommandList* target, const UiTriangleList* list,
                       const float offset[3]);
