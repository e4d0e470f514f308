/*
 * Computes expected texel positions and packs texel and block bytes by plain shifts, so the
 * results do not depend on the machine's byte order.
 */
#include "tests/support/texture_builder.h"

uint64_t texture_swizzled_index(uint32_t x, uint32_t y, uint32_t z, uint32_t width_log2,
                                uint32_t height_log2, uint32_t depth_log2) {
  uint64_t index = 0;
  uint32_t bit = 0;
  // In a 4 x 2 x 1 array, texel (2, 1, 0) gives x bit 0 = 0, y bit 0 = 1, then x bit 1 = 1, which
  // is index 6.
  for (uint32_t level = 0; level < 32; ++level) {
    if (level < width_log2) index |= uint64_t((x >> level) & 1) << bit++;
    if (level < height_log2) index |= uint64_t((y >> level) & 1) << bit++;
    if (level < depth_log2) index |= uint64_t((z >> level) & 1) << bit++;
  }
  return index;
}

std::vector<uint8_t> texture_index_texels(uint64_t count, uint32_t texel_bytes) {
  std::vector<uint8_t> out(count * texel_bytes);
  for (uint64_t i = 0; i < count; ++i) {
    // One-byte texels repeat every 256, so texel 300 holds 44. The width must not exceed 8, the
    // size of i.
    for (uint32_t b = 0; b < texel_bytes; ++b) out[i * texel_bytes + b] = uint8_t(i >> (8 * b));
  }
  return out;
}

std::vector<uint8_t> dxt_colour_block(uint16_t colour0, uint16_t colour1, const uint8_t indices[16]) {
  uint32_t bits = 0;
  // The mask keeps a large index out of its neighbours' bits.
  for (int i = 0; i < 16; ++i) bits |= uint32_t(indices[i] & 3) << (2 * i);
  return {uint8_t(colour0), uint8_t(colour0 >> 8), uint8_t(colour1), uint8_t(colour1 >> 8),
          uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

std::vector<uint8_t> dxt5_block(uint8_t alpha0, uint8_t alpha1, const uint8_t alpha_indices[16],
                                const std::vector<uint8_t> &colour_block) {
  uint64_t word = 0;
  // Texel 5 starts at bit 15 and crosses a byte boundary, so all 48 bits are gathered before being
  // split.
  for (int i = 0; i < 16; ++i) word |= uint64_t(alpha_indices[i] & 7) << (3 * i);
  std::vector<uint8_t> out = {alpha0, alpha1};
  for (int b = 0; b < 6; ++b) out.push_back(uint8_t(word >> (8 * b)));
  out.insert(out.end(), colour_block.begin(), colour_block.end());
  return out;
}
