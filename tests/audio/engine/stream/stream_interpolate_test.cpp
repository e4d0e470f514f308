// The stream reader's interpolation gives the same bytes and flags natively as strictly, over
// ordinary, extreme and damaged sample runs at several steps and start fractions.
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/engine/stream/stream_interpolate.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

namespace {

float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

struct Interpolated {
  std::vector<float> out;
  StreamInterpolation end;
  uint32_t flags;
};

Interpolated interpolate(int native, const std::vector<float>& samples, uint32_t frames, uint32_t fraction, uint32_t step) {
  native_blocks_enable(native);
  // A thread that has worked a while: its mirror holds inexact, so blocks may run natively.
  EXPECT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  Interpolated r;
  r.out.assign(frames, -1.0f);
  stream_interpolate(r.out.data(), samples.data(), samples.size(), frames, fraction, step, &r.end);
  r.flags = _mm_getcsr() & X87_FLAG_ALL;
  native_blocks_enable(1);
  EXPECT_EQ(x87_environment_init(), 1);
  return r;
}

TEST(StreamInterpolate, SameBits) {
  std::mt19937 gen(631);
  std::uniform_real_distribution<float> sound(-32768.0f, 32767.0f);
  const uint32_t frames = 120;
  const uint32_t steps[] = {0x3000, 0x8000, 0x10001, 0x18000, 0x1FFFF, 0x2A5A5};
  const uint32_t fractions[] = {0, 0x1234, 0xFFFF};
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f, from_bits(0x00000007u), 1e-38f, 3e38f, inf, -inf, from_bits(0x7FC00001u),
                         from_bits(0xFFC12345u), from_bits(0x7FC00001u)};  // NaN pairs both ways round
  uint64_t held = native_blocks_held();
  for (uint32_t step : steps) {
    uint32_t available = (uint32_t)(((uint64_t)frames * step + 0xFFFF) >> 16) + 4;
    for (uint32_t fraction : fractions) {
      for (int e = -1; e < (int)(sizeof edges / sizeof edges[0]); ++e) {
        for (int at_end = 0; at_end < 2; ++at_end) {
          std::vector<float> samples(available);
          for (float& s : samples) s = sound(gen);
          if (e >= 0) {
            samples[at_end ? available - 5 : 0] = edges[e];
            samples[at_end ? available - 4 : 1] = e + 1 < (int)(sizeof edges / sizeof edges[0]) ? edges[e + 1] : 1.0f;
          }
          Interpolated strict = interpolate(0, samples, frames, fraction, step);
          Interpolated native = interpolate(1, samples, frames, fraction, step);
          std::string what = "step=" + std::to_string(step) + " fraction=" + std::to_string(fraction) +
                             " edge=" + std::to_string(e) + " end=" + std::to_string(at_end);
          EXPECT_EQ(memcmp(strict.out.data(), native.out.data(), frames * sizeof(float)), 0) << what;
          EXPECT_EQ(strict.end.index, native.end.index) << what;
          EXPECT_EQ(strict.end.position, native.end.position) << what;
          EXPECT_EQ(strict.flags, native.flags) << what;
        }
      }
    }
  }
  // The ordinary runs went natively, or the comparison proved nothing.
  EXPECT_GE(native_blocks_held(), held + 2 * 6 * 3);
}

}  // namespace
