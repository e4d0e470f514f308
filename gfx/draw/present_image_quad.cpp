/*
 * Converts the size once, then copies a corner table: for 1280 x 960 the last vertex is 1280, 960,
 * 640, 480; null writes nothing.
 */
#include "gfx/draw/present_image_quad.h"

#include "host/float/x87.h"

void present_image_quad_fill(PresentImageQuad* quad, int32_t width, int32_t height) {
  if (!quad) return;
  const float w = x87_i32_to_f32(width);
  const float h = x87_i32_to_f32(height);
  const float table[4][4] = {{0.0f, 0.0f, 0.0f, 0.0f}, {w, 0.0f, 640.0f, 0.0f}, {0.0f, h, 0.0f, 480.0f},
                             {w, h, 640.0f, 480.0f}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) quad->v[i][j] = table[i][j];
}
