// Console texture fixtures: swizzled arrays whose texels hold their own source index, the
// interleaved index worked out bit by bit, and DXT blocks from their fields.
#pragma once

#include <stdint.h>

#include <vector>

// The source index of texel (x, y, z) in a swizzled array with the given log2 sizes,
// interleaving one bit of each dimension per level while that dimension has bits left.
uint64_t texture_swizzled_index(uint32_t x, uint32_t y, uint32_t z, uint32_t width_log2,
                                uint32_t height_log2, uint32_t depth_log2);

// texel_bytes-wide little-endian texels, texel i holding i (truncated to the texel width).
std::vector<uint8_t> texture_index_texels(uint64_t count, uint32_t texel_bytes);

// An 8-byte colour block: two 5:6:5 colours and sixteen 2-bit indices (texel 0 lowest).
std::vector<uint8_t> dxt_colour_block(uint16_t colour0, uint16_t colour1, const uint8_t indices[16]);
// A 16-byte interpolated-alpha block: the two alphas, sixteen 3-bit indices, then the
// colour block.
std::vector<uint8_t> dxt5_block(uint8_t alpha0, uint8_t alpha1, const uint8_t alpha_indices[16],
                                const std::vector<uint8_t> &colour_block);
