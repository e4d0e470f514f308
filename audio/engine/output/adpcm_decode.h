// The console's 4-bit ADPCM sample blocks to 16-bit PCM. A block of c channels (1 or 2) is
// 36 x c bytes: one 4-byte header per channel (initial sample, little-endian i16; step index
// 0..88; a reserved byte that must be 0), then 8 groups of 4 bytes per channel, each byte two
// codes, low nibble first. It decodes to 65 frames, channels interleaved: frame 0 is the
// header samples. Every block starts from its own header, so no state is kept between calls.
#pragma once

#include <stdint.h>

enum : uint32_t {
  ADPCM_BLOCK_BYTES = 36,    // per channel
  ADPCM_BLOCK_FRAMES = 65,   // decoded frames per block
  ADPCM_OUTPUT_BYTES = 130,  // per channel: 65 frames of 16 bits
  ADPCM_STEP_INDEX_MAX = 88,
};

// 0 decoded; 2 channels other than 1 or 2; 1 for an input length other than 36 x channels, a
// capacity below 130 x channels bytes, a missing buffer, an output not 2-byte aligned, a
// range that wraps past the end of the address space, overlapping input and output, a step
// index above 88 or a reserved header byte other than 0. Every refusal comes before the first
// output byte is written.
int adpcm_decode_block(uint32_t channels, const void* input, uint64_t input_length, void* output,
                       uint64_t output_capacity);
