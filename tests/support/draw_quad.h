// A textured, coloured pass-through quad as the game graphics would send it: a packet of
// kind 0, program 0 (stage 0 sampled) over a rectangle of a target, with the vertex bytes,
// block and extra record it points at.
#pragma once

#include <stdint.h>

#include <vector>

#include "vulkan/images/draw_packet.h"

struct DrawQuad {
  DrawPacket packet{};
  std::vector<float> vertices;
  std::vector<uint8_t> block;
  uint8_t extra[32] = {};
  // Window rectangle [x0, x1) x [y0, y1) of a width x height target; colour is the primary
  // colour the texel is multiplied by.
  DrawQuad(uint32_t width, uint32_t height, float x0, float y0, float x1, float y1, const float colour[4]);
  DrawQuad(const DrawQuad&) = delete;
  DrawQuad& operator=(const DrawQuad&) = delete;
};
