/*
 * Builds test pixels, depth values and draw packets whose contents follow from position, level or
 * kind, so a misplaced byte shows up in a comparison. The pixel builders return tightly packed
 * RGBA rows, four bytes a pixel with no row padding. PacketFixture owns the memory its packet
 * points at.
 */
#include "tests/support/image_fixtures.h"

#include <string.h>

#include "vulkan/images/packet_arena.h"

std::vector<uint8_t> rgba_gradient(uint32_t width, uint32_t height, uint32_t level) {
  std::vector<uint8_t> p((size_t)width * height * 4);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      uint8_t* px = &p[((size_t)y * width + x) * 4];
      // The last column reaches 255: width 4 gives 0, 85, 170, 255. A width of 1 divides by 1
      // instead of 0 and gives 0.
      px[0] = (uint8_t)(x * 255 / (width > 1 ? width - 1 : 1));
      px[1] = (uint8_t)(y * 255 / (height > 1 ? height - 1 : 1));
      // Wraps at 256: level 0 gives 11, level 1 gives 48, level 7 gives 14.
      px[2] = (uint8_t)(level * 37 + 11);
      px[3] = (uint8_t)(255 - level);
    }
  }
  return p;
}

std::vector<uint8_t> rgba_checkerboard(uint32_t width, uint32_t height, uint32_t cell, const uint8_t a[4],
                                       const uint8_t b[4]) {
  std::vector<uint8_t> p((size_t)width * height * 4);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      // cell must not be 0. With cell 2, pixel (2,0) takes b and (2,2) takes a again.
      memcpy(&p[((size_t)y * width + x) * 4], ((x / cell + y / cell) & 1) ? b : a, 4);
    }
  }
  return p;
}

std::vector<uint8_t> rgba_indexed(uint32_t width, uint32_t height, uint32_t level) {
  std::vector<uint8_t> p((size_t)width * height * 4);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      uint8_t* px = &p[((size_t)y * width + x) * 4];
      px[0] = (uint8_t)x;
      px[1] = (uint8_t)y;
      px[2] = (uint8_t)level;
      // Low nibble for x, high nibble for y, so positions stay unique below 4096. Pixel (300,520)
      // stores 44, 8 and alpha 0x21.
      px[3] = (uint8_t)((x >> 8) | (y >> 8) << 4);
    }
  }
  return p;
}

// -0.0 compares equal to 0.0; only the sign bit tells them apart.
const double kGridDepths[4] = {0.0, 0.5, 1.0, -0.0};

double depth_grid_midpoint(uint32_t k) { return ((double)k + 0.5) / 16777215.0; }

PacketFixture::PacketFixture(uint32_t kind, uint32_t vertex_count, uint32_t index_count, uint32_t program) {
  packet.kind = kind;
  packet.program = program;
  const PacketKindInfo* info = packet_kind_info(kind);
  const uint32_t stride = packet_vertex_stride(&packet);
  vertices.resize((size_t)stride * vertex_count);
  for (size_t i = 0; i < vertices.size(); i++) vertices[i] = (uint8_t)(i * 7 + kind);
  indices.resize(index_count);
  // Keeps indices inside the vertices: 3 vertices and 5 indices give 0, 1, 2, 0, 1. Without
  // vertices all are 0.
  for (uint32_t i = 0; i < index_count; i++) indices[i] = (uint16_t)(i % (vertex_count ? vertex_count : 1));
  for (uint32_t i = 0; i < sizeof extra; i++) extra[i] = (uint8_t)(0xE0 + i);
  // Taken only after the resize, which may move the storage.
  packet.vertices = vertices.empty() ? nullptr : vertices.data();
  packet.vertex_count = vertex_count;
  packet.indices = indices.empty() ? nullptr : indices.data();
  packet.index_count = index_count;
  if (info && info->block_bytes) {
    block.resize(info->block_bytes);
    for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 13 + kind * 3 + 1);
    *const_cast<const void**>(packet_block_field(&packet)) = block.data();
  }
  if (info && info->extra) packet.extra = extra;
  packet.readback = 0;
  packet.target_width = 64;
  packet.target_height = 48;
}
