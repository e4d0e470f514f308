/*
 * Decodes one sample block by checking the whole request, loading each channel's predictor and
 * step index from its header, and running the codes through decode_code in order. Each code
 * depends on the state left by the one before it in the same channel, so the codes of a channel
 * cannot be reordered or skipped. The state lives on the stack for one call.
 */
#include "audio/engine/output/adpcm_decode.h"

#include "host/common/bytes.h"
#include "host/common/ranges.h"

namespace {

constexpr uint16_t kStepTable[ADPCM_STEP_INDEX_MAX + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// A missing entry would leave the last element 0, which this catches.
static_assert(kStepTable[0] == 7 && kStepTable[ADPCM_STEP_INDEX_MAX] == 32767, "89 steps, 7 to 32767");

// Index change for the three magnitude bits of a code.
constexpr int8_t kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Channel {
  int32_t predictor;
  int32_t index;
};

// The step is summed bit by bit (step/8, step, step/2, step/4): a multiply by (2m + 1) / 8
// rounds differently and would drift from the hardware's output.
inline int16_t decode_code(Channel* c, uint32_t code) {
  const int32_t step = kStepTable[c->index];
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  int32_t p = (code & 8) ? c->predictor - diff : c->predictor + diff;
  // Saturates before the value is stored, so the next code starts from the clamped sample. Bit 3
  // of the code is the sign and never affects the index.
  if (p > 32767) p = 32767;
  if (p < -32768) p = -32768;
  c->predictor = p;
  int32_t k = c->index + kIndexTable[code & 7];
  // Keeps the next table lookup in bounds at both ends.
  if (k < 0) k = 0;
  if (k > (int32_t)ADPCM_STEP_INDEX_MAX) k = ADPCM_STEP_INDEX_MAX;
  c->index = k;
  return (int16_t)p;
}

}  // namespace

int adpcm_decode_block(uint32_t channels, const void* input, uint64_t input_length, void* output,
                       uint64_t output_capacity) {
  if (channels != 1 && channels != 2) return 2;
  if (!input || !output) return 1;
  if (input_length != (uint64_t)ADPCM_BLOCK_BYTES * channels) return 1;
  if (output_capacity < (uint64_t)ADPCM_OUTPUT_BYTES * channels) return 1;
  if ((uintptr_t)output & 1) return 1;
  // Wrapping ranges are refused first, so the overlap test works on ranges with ordinary ends.
  if (range_wraps(input, input_length) || range_wraps(output, output_capacity)) return 1;
  if (ranges_overlap(input, input_length, output, output_capacity)) return 1;
  const uint8_t* in = (const uint8_t*)input;
  Channel state[2];
  // All headers are checked before any sample is written, and an index above 88 would read past
  // the step table.
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const uint8_t* header = in + 4 * ch;
    if (header[2] > ADPCM_STEP_INDEX_MAX || header[3] != 0) return 1;
    state[ch].predictor = (int16_t)load_le16(header);
    state[ch].index = header[2];
  }

  int16_t* out = (int16_t*)output;
  for (uint32_t ch = 0; ch < channels; ++ch) out[ch] = (int16_t)state[ch].predictor;
  const uint8_t* codes = in + 4 * channels;
  for (uint32_t group = 0; group < 8; ++group) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      Channel* c = &state[ch];
      // Channels alternate every 4 bytes. For stereo, group 1, channel 1 reads from code byte 12
      // and writes from out[19], the right sample of frame 9.
      const uint8_t* bytes = codes + 4 * (group * channels + ch);
      int16_t* frames = out + (1 + 8 * group) * channels + ch;
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t b = bytes[j];
        frames[(2 * j) * channels] = decode_code(c, b & 15);
        frames[(2 * j + 1) * channels] = decode_code(c, b >> 4);
      }
    }
  }
  return 0;
}
