/*
 * Turns a window rectangle into a four-vertex strip in clip coordinates and fills a draw packet
 * that points into this object's own vectors and extra array. A copied quad would point at another
 * object's storage, which is why the header deletes copying.
 */
#include "tests/support/draw_quad.h"

#include <string.h>

#include <vulkan/vulkan.h>

#include "vulkan/images/packet_arena.h"

DrawQuad::DrawQuad(uint32_t width, uint32_t height, float x0, float y0, float x1, float y1, const float colour[4]) {
  const float w = (float)width, h = (float)height;
  const float cx0 = 2.0f * x0 / w - 1.0f, cx1 = 2.0f * x1 / w - 1.0f;
  // Window y grows downwards and clip y upwards, so y is negated: on a target 480 high, y 120
  // gives 1 - 240 / 480 = 0.5.
  const float cy0 = 1.0f - 2.0f * y0 / h, cy1 = 1.0f - 2.0f * y1 / h;
  const float corners[4][2] = {{cx0, cy0}, {cx1, cy0}, {cx0, cy1}, {cx1, cy1}};
  vertices.assign(4 * 12, 0.0f);
  for (int v = 0; v < 4; v++) {
    float* f = &vertices[v * 12];
    f[0] = corners[v][0];
    f[1] = corners[v][1];
    f[2] = -0.5f;
    f[3] = 1.0f;
    memcpy(f + 4, colour, 4 * sizeof(float));
    f[8] = f[9] = 0.5f;
    f[11] = 1.0f;
  }
  block.assign(4096, 0);
  for (uint32_t i = 0; i < 32; i++) extra[i] = (uint8_t)i;
  DrawPacket& p = packet;
  p.vertices = vertices.data();
  p.vertex_count = 4;
  p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  p.target_width = width;
  p.target_height = height;
  p.scissor_width = width;
  p.scissor_height = height;
  p.viewport_width = w;
  p.viewport_height = h;
  p.viewport_max_depth = 1;
  p.color_write_mask = 15;
  p.depth_compare = VK_COMPARE_OP_ALWAYS;
  p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
  p.sampler1 = p.sampler0;
  p.sampler2 = p.sampler0;
  const void** field = const_cast<const void**>(packet_block_field(&p));
  if (field) *field = block.data();
  p.extra = extra;
}
