/*
 * Checks the two steps that end the mix: turning float buffers into interleaved 16-bit samples,
 * and adding a block of 16 samples under a moving gain. The conversion tests cover rounding,
 * limits, speaker order and refused arguments. The ramp test works out its own result and compares
 * the bits, so it sets up the x87 environment first, as the rounding test does.
 */
#include "audio/engine/voice/sound_mix.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87_env.h"

namespace {

TEST(SoundMixPcm16, RoundsTiesToEvenAndSaturates) {
  x87_environment_init();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t out;
  };
  // Halves go to the even neighbour, so 1.5 and 2.5 both give 2. Values too large for an integer
  // conversion, infinities included, must still saturate by sign, and NaN gives 0.
  const Case cases[] = {
      {40000.0f, 32767},  {-40000.0f, -32768}, {0.5f, 0},          {1.5f, 2},          {2.5f, 2},
      {-0.5f, 0},         {-1.5f, -2},         {100.6f, 101},      {-100.6f, -101},    {32767.4f, 32767},
      {32767.6f, 32767},  {-32768.4f, -32768}, {3.0e9f, 32767},    {-1.0e30f, -32768}, {-3.0e7f, -32768},
      {inf, 32767},       {-inf, -32768},      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<float> a(16, c.in), b(16, 0.0f);
    float* buffers[2] = {a.data(), b.data()};
    int16_t out[32];
    ASSERT_EQ(sound_mix_to_pcm16(buffers, 2, 16, out, 32), 0);
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(out[2 * k + 1], c.out);  // engine buffer 0 goes to the second position
      EXPECT_EQ(out[2 * k], 0);
    }
  }
}

TEST(SoundMixPcm16, SpeakerOrderByOutputCount) {
  struct Case {
    uint32_t count;
    std::vector<int> order;
  };
  // order[p] is the engine buffer heard at output position p. With six buffers, position 0 of
  // frame 3 holds 4003: buffer 4, sample 3.
  const Case cases[] = {{2, {1, 0}}, {4, {3, 0, 2, 1}}, {6, {4, 1, 0, 5, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::vector<float>> data(c.count);
    std::vector<float*> buffers;
    for (uint32_t b = 0; b < c.count; ++b) {
      data[b].resize(32);
      for (int k = 0; k < 32; ++k) data[b][k] = (float)(b * 1000 + k);
      buffers.push_back(data[b].data());
    }
    std::vector<int16_t> out(32 * c.count);
    ASSERT_EQ(sound_mix_to_pcm16(buffers.data(), c.count, 32, out.data(), out.size()), 0);
    for (int k = 0; k < 32; ++k) {
      for (uint32_t p = 0; p < c.count; ++p) EXPECT_EQ(out[k * c.count + p], c.order[p] * 1000 + k);
    }
  }
}

// A call takes up to 512 frames and 2, 4 or 6 buffers. The output size counts samples, not frames,
// so 6 buffers of 16 frames need 96 and 95 is refused. The 513-frame call has room enough and
// fails on the frame limit alone.
TEST(SoundMixPcm16, Refusals) {
  std::vector<float> data[6];
  float* buffers[6];
  for (int b = 0; b < 6; ++b) data[b].assign(512, 1.0f), buffers[b] = data[b].data();
  std::vector<int16_t> out(6 * 513);
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 6, 512, out.data(), 6 * 512), 0);
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 6, 513, out.data(), out.size()), ZARN_EINVAL);
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 3, 16, out.data(), out.size()), ZARN_EINVAL);
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 6, 16, out.data(), 6 * 16 - 1), ZARN_EINVAL);
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 2, 16, nullptr, 64), ZARN_EINVAL);
  buffers[3] = nullptr;
  EXPECT_EQ(sound_mix_to_pcm16(buffers, 4, 16, out.data(), out.size()), ZARN_EINVAL);
}

// The gain moves by 1/17 of the difference per sample, starting one step after the old gain and
// ending one step before the new one. From 0 to 1 that is 1/17 up to 16/17.
TEST(SoundMixRamp, SixteenStepsShortOfTheNewGain) {
  x87_environment_init();
  struct Case {
    float old_gain, new_gain;
  };
  const Case cases[] = {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.25f, 0.75f}, {0.3f, 0.3f}, {-0.5f, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old_gain << " -> " << c.new_gain);
    float samples[16], buffer[16];
    // The buffer starts with nonzero values because the ramp adds to what is there.
    for (int k = 0; k < 16; ++k) samples[k] = (float)(k * 37 % 11) - 5.0f, buffer[k] = 0.25f * (float)k;
    float expect[16];
    // Multiplying by the rounded 1/17 can differ in the last bit from dividing by 17, and the
    // comparison below allows no difference.
    float step = (c.new_gain - c.old_gain) * (1.0f / 17.0f);
    for (int k = 0; k < 16; ++k) {
      float gain = k == 0 ? c.old_gain + step : k == 1 ? c.old_gain + (step + step) : (float)(k + 1) * step + c.old_gain;
      expect[k] = samples[k] * gain + buffer[k];
    }
    sound_mix_ramp16(buffer, samples, c.old_gain, c.new_gain);
    EXPECT_EQ(memcmp(buffer, expect, sizeof(buffer)), 0);
  }
  float ones[16], zero[16] = {};
  for (float& f : ones) f = 1.0f;
  sound_mix_ramp16(zero, ones, 0.0f, 1.0f);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(zero[k], (float)(k + 1) / 17.0f, 1e-6f) << k;
}

}  // namespace
