// The ADPCM block decoder over blocks from the bank files: the first byte is the channel
// count (raw, so 0 and 3 and up are reached), the rest the block. The output sits between
// guard bytes; the decoder may write only its 130 x channels bytes, only when it accepts,
// answers 0, 1 or 2 as the block's own shape says, and agrees with a plain decoder here.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/output/adpcm_decode.h"

namespace {

const size_t kGuard = 64;
const uint8_t kFill = 0xC3;

const int32_t kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int32_t kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Frame n (1..64) of channel ch, decoded from the start of the block every time.
void plain_decode(uint32_t channels, const uint8_t* block, int16_t* out) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    int32_t p = (int16_t)(block[4 * ch] | block[4 * ch + 1] << 8);
    int32_t k = block[4 * ch + 2];
    out[ch] = (int16_t)p;
    for (uint32_t n = 0; n < 64; ++n) {
      const uint8_t byte = block[4 * channels + 4 * ((n / 8) * channels + ch) + (n % 8) / 2];
      const int32_t code = (n & 1) ? byte >> 4 : byte & 15;
      int32_t diff = kSteps[k] / 8;
      if (code & 4) diff += kSteps[k];
      if (code & 2) diff += kSteps[k] / 2;
      if (code & 1) diff += kSteps[k] / 4;
      p += (code & 8) ? -diff : diff;
      if (p > 32767) p = 32767;
      if (p < -32768) p = -32768;
      k += kAdjust[code & 7];
      if (k < 0) k = 0;
      if (k > 88) k = 88;
      out[(n + 1) * channels + ch] = (int16_t)p;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t channels = data[0];
  const uint8_t* block = data + 1;
  const size_t length = size - 1;
  const size_t area = 130 * (channels == 2 ? 2 : 1);
  alignas(8) uint8_t buffer[kGuard + 260 + kGuard];
  memset(buffer, kFill, sizeof buffer);
  const int rc = adpcm_decode_block(channels, block, length, buffer + kGuard, area);

  int expected = 0;
  if (channels != 1 && channels != 2) {
    expected = 2;
  } else if (length != 36 * channels) {
    expected = 1;
  } else {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      if (block[4 * ch + 2] > 88 || block[4 * ch + 3] != 0) expected = 1;
    }
  }
  if (rc != expected) abort();
  for (size_t i = 0; i < sizeof buffer; ++i) {
    const bool written = rc == 0 && i >= kGuard && i < kGuard + area;
    if (!written && buffer[i] != kFill) abort();
  }
  if (rc == 0) {
    int16_t want[130];
    plain_decode(channels, block, want);
    if (memcmp(want, buffer + kGuard, area) != 0) abort();
  }
  return 0;
}
