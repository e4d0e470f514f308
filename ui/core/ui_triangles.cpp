/*
 * Turns an indexed triangle list into separate three-vertex 2D primitives. The draw repeats the
 * validity test on each call, so one index past the vertex count drops the whole list before
 * anything is emitted.
 */
#include "ui/core/ui_triangles.h"

#include "gfx/draw/frame_vertices.h"

int ui_triangles_valid(const UiTriangleList* list) {
  if (!list) return 0;
  if (list->triangle_count >= 0x80000000u) return 0;
  if (list->triangle_count == 0) return 1;
  if (!list->indices) return 0;
  // The counter is 64-bit because three times a count just under 2^31 does not fit in 32 bits.
  for (uint64_t i = 0; i < (uint64_t)list->triangle_count * 3; ++i)
    if (list->indices[i] >= list->vertex_count) return 0;
  return 1;
}

void ui_triangles_draw(DrawContext* context, DrawCommandList* target, const UiTriangleList* list,
                       const float offset[3]) {
  if (!context || !list || !list->positions || !list->colors || !ui_triangles_valid(list)) return;
  for (uint32_t t = 0; t < list->triangle_count; ++t) {
    Prims2dVertex v[3];
    for (int k = 0; k < 3; ++k) {
      uint32_t i = list->indices[t * 3 + k];
      const float* p = &list->positions[i * 3];
      const float* c = &list->colors[i * 4];
      v[k].u = list->uvs ? list->uvs[i * 2] : 0.0f;
      v[k].v = list->uvs ? list->uvs[i * 2 + 1] : 0.0f;
      // The cast drops the fraction, so 255 becomes 127.
      v[k].red = (int32_t)(c[0] * 0.5f);
      v[k].green = (int32_t)(c[1] * 0.5f);
      v[k].blue = (int32_t)(c[2] * 0.5f);
      v[k].alpha = (int32_t)(c[3] * 0.5f);
      v[k].x = p[0] + (offset ? offset[0] : 0.0f);
      v[k].y = p[1] + (offset ? offset[1] : 0.0f);
      v[k].z = p[2] + (offset ? offset[2] : 0.0f);
    }
    draw_emit_prims_2d(context, target, 3, v);
  }
}
