// Pixel levels, depth values and draw packets for the renderer's image, transfer, packet
// and capture tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "vulkan/images/draw_packet.h"

// RGBA bytes: a gradient over x and y that differs per level.
std::vector<uint8_t> rgba_gradient(uint32_t width, uint32_t height, uint32_t level);
// Cells of `cell` pixels alternating between a and b.
std::vector<uint8_t> rgba_checkerboard(uint32_t width, uint32_t height, uint32_t cell, const uint8_t a[4],
                                       const uint8_t b[4]);
// Each pixel holds its own position: x, y, level and the high bits of x and y.
std::vector<uint8_t> rgba_indexed(uint32_t width, uint32_t height, uint32_t level);

// Depths the 24-bit grid treats specially: 0, 0.5, 1 and -0.
extern const double kGridDepths[4];
// The midpoint between grid steps k and k + 1.
double depth_grid_midpoint(uint32_t k);

// One packet of a kind with its own vertices, indices, block and extra record, each filled
// with a recognisable pattern. The packet points at them while the fixture lives.
struct PacketFixture {
  DrawPacket packet{};
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
  std::vector<uint8_t> block;
  uint8_t extra[32] = {};
  PacketFixture(uint32_t kind, uint32_t vertex_count, uint32_t index_count, uint32_t program = 0);
  PacketFixture(const PacketFixture&) = delete;
  PacketFixture& operator=(const PacketFixture&) = delete;
};
