// The coded frames of block ADPCM decode to the same samples, history and flags on the
// native path as on the strict one, over random frames from ordinary, extreme and damaged
// histories.
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <limits>
#include <random>
#include <vector>

#include "audio/engine/stream/block_adpcm.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

namespace {

float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

struct Decoded {
  std::vector<float> samples;
  float history[2];
  uint32_t flags;
};

// A run of frames from one history, on one path, on a fresh environment.
Decoded decode(int native, const std::vector<uint8_t>& frames, const float start[2]) {
  native_blocks_enable(native);
  // A thread that has worked a while: its mirror holds inexact, so blocks may run natively.
  EXPECT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  Decoded d;
  d.history[0] = start[0];
  d.history[1] = start[1];
  d.samples.resize(frames.size() / BLOCK_ADPCM_CODED_BYTES * BLOCK_ADPCM_FRAME_SAMPLES);
  const uint8_t* at = frames.data();
  for (size_t f = 0; f < frames.size() / BLOCK_ADPCM_CODED_BYTES; ++f) {
    const uint8_t* next = block_adpcm_decode_frame(d.history, at, d.samples.data() + f * BLOCK_ADPCM_FRAME_SAMPLES);
    EXPECT_EQ(next, at + BLOCK_ADPCM_CODED_BYTES);
    at = next;
  }
  d.flags = _mm_getcsr() & X87_FLAG_ALL;
  native_blocks_enable(1);
  EXPECT_EQ(x87_environment_init(), 1);
  return d;
}

TEST(BlockAdpcmNative, CodedFramesSameBits) {
  std::mt19937 gen(28);
  const float inf = std::numeric_limits<float>::infinity();
  const float starts[][2] = {{0.0f, 0.0f},
                             {1234.0f, -567.0f},
                             {3e38f, -3e38f},                        // overflows within the frame
                             {1e-38f, -1e-38f},                      // falls below the normal range
                             {from_bits(0x00000003u), 0.0f},         // a denormal history
                             {inf, 0.0f},
                             {0.0f, -inf},
                             {from_bits(0x7FC00001u), from_bits(0xFFC12345u)}};
  for (const auto& start : starts) {
    for (int run = 0; run < 40; ++run) {
      std::vector<uint8_t> frames(8 * BLOCK_ADPCM_CODED_BYTES);
      for (uint8_t& b : frames) b = (uint8_t)gen();
      for (size_t f = 0; f < 8; ++f) {
        uint8_t& head = frames[f * BLOCK_ADPCM_CODED_BYTES];
        // Mostly the four real predictor pairs, now and then an unused one; never the raw mark.
        head = (uint8_t)(((run + f) % 5 == 4 ? 4 + gen() % 12 : gen() % 4) << 4 | (gen() % 16));
        if (head == BLOCK_ADPCM_RAW_MARK) head = 0x3E;
      }
      Decoded strict = decode(0, frames, start), native = decode(1, frames, start);
      ASSERT_EQ(strict.samples.size(), native.samples.size());
      EXPECT_EQ(memcmp(strict.samples.data(), native.samples.data(), strict.samples.size() * sizeof(float)), 0)
          << "start=" << start[0] << "," << start[1] << " run=" << run;
      EXPECT_EQ(memcmp(strict.history, native.history, sizeof strict.history), 0) << start[0] << " run=" << run;
      EXPECT_EQ(strict.flags, native.flags) << start[0] << " run=" << run;
    }
  }
  // Ordinary histories decode natively, or the comparison above would prove nothing;
  // an overflowing one does not.
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  std::vector<uint8_t> frame(BLOCK_ADPCM_CODED_BYTES, 0x5A);
  frame[0] = 0x24;
  std::vector<float> out(BLOCK_ADPCM_FRAME_SAMPLES);
  float history[2] = {100.0f, -50.0f};
  uint64_t held = native_blocks_held(), refused = native_blocks_refused();
  block_adpcm_decode_frame(history, frame.data(), out.data());
  EXPECT_EQ(native_blocks_held(), held + 1);
  float loud[2] = {3e38f, -3e38f};
  block_adpcm_decode_frame(loud, frame.data(), out.data());
  EXPECT_EQ(native_blocks_held(), held + 1);
  EXPECT_EQ(native_blocks_refused(), refused + 1);
}

}  // namespace
