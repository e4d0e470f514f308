// Stored collision volumes for tests: the level table in the breadth-first layout (child
// strides 1, 8, 64, ...), masks given or full, plain or run-length coded.
#pragma once

#include <stdint.h>

#include <vector>

struct VolumeSpec {
  uint32_t levels = 0;
  float centre[3] = {0.0f, 0.0f, 0.0f};
  float radius[6] = {10.0f, 5.0f, 2.5f, 1.25f, 0.625f, 0.3125f};
  float offset[6] = {0.0f, 5.0f, 2.5f, 1.25f, 0.625f, 0.3125f};
  std::vector<uint8_t> masks;  // empty: every node of an inner level has all 8 children
  bool compressed = false;
};

// Mask bytes of a full tree of that many levels (leaf level bytes 0).
std::vector<uint8_t> volume_masks_full(uint32_t levels);
uint64_t volume_node_count(uint32_t levels);
std::vector<uint8_t> volume_rle_encode(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> volume_stored(const VolumeSpec& spec);
