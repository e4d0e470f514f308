// The ADPCM block decoder: hand-worked blocks and every refusal (each leaving the output as
// it was), and seeded random blocks against the plain decoder of the test writer.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/engine/output/adpcm_decode.h"
#include "tests/support/adpcm_writer.h"
#include "tests/support/split_mix.h"

namespace {

const uint8_t kMarker = 0x5A;

std::vector<uint8_t> mono_block(int16_t sample, uint8_t index, uint8_t code, uint8_t reserved = 0) {
  AdpcmHeader h = {sample, index, reserved};
  uint8_t codes[64];
  memset(codes, code, sizeof codes);
  return adpcm_pack_block(1, &h, codes);
}

struct Decoded {
  int rc;
  std::vector<int16_t> frames;
  bool untouched;
};

// Decodes into a marker-filled buffer with room for guards on both sides.
Decoded decode(uint32_t channels, const std::vector<uint8_t>& block, uint64_t capacity = 0) {
  const uint64_t need = capacity ? capacity : 130ull * (channels == 2 ? 2 : 1);
  std::vector<uint8_t> buffer(need + 64, kMarker);
  const int rc = adpcm_decode_block(channels, block.data(), block.size(), buffer.data() + 32, need);
  Decoded d = {rc, {}, true};
  for (size_t i = 0; i < buffer.size(); ++i) {
    const bool inside = i >= 32 && i < 32 + 130ull * channels && rc == 0;
    if (!inside && buffer[i] != kMarker) d.untouched = false;
  }
  if (rc == 0) {
    d.frames.resize(65 * channels);
    memcpy(d.frames.data(), buffer.data() + 32, d.frames.size() * 2);
  }
  return d;
}

TEST(AdpcmDecode, HandWorkedBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<int16_t> head;  // the first frames expected
    int16_t rest;               // every later frame (when checked)
    bool check_rest;
  };
  std::vector<Case> cases = {
      // Step 7: a zero code adds 7 / 8 = 0 and the index stays at 0.
      {"zero codes", mono_block(1000, 0, 0), {1000, 1000}, 1000, true},
      // Code 7 from 32000 at step 60 (2272): +284 + 2272 + 1136 + 568 saturates and stays.
      {"top clamp", mono_block(32000, 60, 7), {32000, 32767, 32767}, 32767, true},
      {"bottom clamp", mono_block(-32000, 60, 15), {-32000, -32768, -32768}, -32768, true},
      // Code 1 adds step / 8 + step / 4 and lowers the index by one, down to 0 and no further:
      // steps 11, 10, 9, 8 give + 3 each, then step 7 gives + 1 for good.
      {"index floor", mono_block(1000, 4, 1), {1000, 1003, 1006, 1009, 1012, 1013, 1014}, 1000, false},
  };
  // At the top step (32767) the bit sum is 4095 + 32767 + 16383 + 8191 = 61436 (a multiply
  // by 15 / 8 would give 61438); then code 8 adds only step / 8 and lowers the index: 4095 at
  // 88, 3724 at 87 (clamped), 3385 at 86.
  {
    AdpcmHeader h = {0, 88, 0};
    uint8_t codes[64] = {7, 15, 8, 8, 0};
    cases.push_back({"top step by bits", adpcm_pack_block(1, &h, codes),
                     {0, 32767, -28669, -32764, -32768, -32768 + 3385}, 0, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(1, c.block);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(d.untouched);
    for (size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(d.frames[i], c.head[i]) << "frame " << i;
    if (c.check_rest) {
      for (size_t i = c.head.size(); i < 65; ++i) EXPECT_EQ(d.frames[i], c.rest) << "frame " << i;
    }
  }
}

TEST(AdpcmDecode, StereoInterleavesFramesAndGroups) {
  // Channel 0 at 1000, channel 1 at -500, both at index 0; only byte 12 (channel 1's first
  // byte of group 0) carries a code, 4 in its low nibble: +0 + 7.
  std::vector<uint8_t> block(72, 0);
  block[0] = 1000 & 255;
  block[1] = 1000 >> 8;
  block[4] = (uint8_t)(uint16_t)-500;
  block[5] = (uint8_t)((uint16_t)-500 >> 8);
  block[12] = 0x04;
  Decoded d = decode(2, block);
  ASSERT_EQ(d.rc, 0);
  EXPECT_TRUE(d.untouched);
  EXPECT_EQ(d.frames[0], 1000);
  EXPECT_EQ(d.frames[1], -500);
  EXPECT_EQ(d.frames[2], 1000);        // frame 1, channel 0
  EXPECT_EQ(d.frames[3], -500 + 7);    // frame 1, channel 1
  // The high nibble of byte 12 is frame 2 of channel 1: index 2 (step 9) gives + 9 / 8.
  EXPECT_EQ(d.frames[5], -500 + 7 + 1);
  for (int f = 0; f < 65; ++f) EXPECT_EQ(d.frames[2 * f], 1000) << "channel 0 frame " << f;
}

TEST(AdpcmDecode, RefusalsLeaveTheOutputAlone) {
  const std::vector<uint8_t> good = mono_block(100, 10, 3);
  std::vector<uint8_t> stereo_bad_second(72, 0);
  stereo_bad_second[4 + 2] = 89;
  std::vector<uint8_t> stereo_reserved_second(72, 0);
  stereo_reserved_second[4 + 3] = 1;
  struct Case {
    const char* name;
    uint32_t channels;
    std::vector<uint8_t> block;
    uint64_t capacity;  // 0: exactly 130 x channels
    int rc;
  } cases[] = {
      {"index 89", 1, mono_block(100, 89, 3), 0, 1},
      {"index 255", 1, mono_block(100, 255, 3), 0, 1},
      {"reserved 1", 1, mono_block(100, 10, 3, 1), 0, 1},
      {"second channel index 89", 2, stereo_bad_second, 0, 1},
      {"second channel reserved 1", 2, stereo_reserved_second, 0, 1},
      {"3 channels", 3, std::vector<uint8_t>(108, 0), 390, 2},
      {"0 channels", 0, good, 0, 2},
      {"capacity 129", 1, good, 129, 1},
      {"stereo capacity 259", 2, std::vector<uint8_t>(72, 0), 259, 1},
      {"length 35", 1, std::vector<uint8_t>(good.begin(), good.end() - 1), 0, 1},
      {"mono length for stereo", 2, good, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.channels, c.block, c.capacity);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_TRUE(d.untouched);
  }

  std::vector<uint8_t> buffer(400, kMarker);
  const std::vector<uint8_t> marked(400, kMarker);
  EXPECT_EQ(adpcm_decode_block(1, good.data(), 36, buffer.data() + 33, 130), 1) << "odd output address";
  EXPECT_EQ(adpcm_decode_block(1, nullptr, 36, buffer.data(), 130), 1);
  EXPECT_EQ(adpcm_decode_block(1, good.data(), 36, nullptr, 130), 1);
  EXPECT_EQ(adpcm_decode_block(1, good.data(), 36, buffer.data(), ~0ull), 1) << "wrapping output range";
  EXPECT_EQ(buffer, marked);
  // The block inside the output, at its start and its end.
  for (size_t at : {size_t(0), size_t(130 - 36), size_t(128)}) {
    std::vector<uint8_t> shared(200, kMarker);
    memcpy(shared.data() + 2 + at, good.data(), 36);
    const std::vector<uint8_t> before = shared;
    EXPECT_EQ(adpcm_decode_block(1, shared.data() + 2 + at, 36, shared.data() + 2, 130), 1) << at;
    EXPECT_EQ(shared, before);
  }
  // Adjacent is not overlapping.
  std::vector<uint8_t> adjacent(36 + 130 + 2, 0);
  memcpy(adjacent.data(), good.data(), 36);
  EXPECT_EQ(adpcm_decode_block(1, adjacent.data(), 36, adjacent.data() + 36, 130), 0);
}

// Every code of every index through both channel layouts, against the writer's plain decoder
// (its own tables and byte placement), and through the encoder's round trip.
TEST(AdpcmDecode, RandomBlocksMatchThePlainDecoder) {
  SplitMix64 rng{152};
  for (int n = 0; n < 4000; ++n) {
    const uint32_t channels = 1 + (n & 1);
    std::vector<uint8_t> block(36 * channels);
    for (uint8_t& b : block) b = (uint8_t)rng.next();
    for (uint32_t ch = 0; ch < channels; ++ch) {
      block[4 * ch + 2] = (uint8_t)((n / 2 + 37 * ch) % 89);
      block[4 * ch + 3] = 0;
    }
    std::vector<int16_t> expected(65 * channels);
    ASSERT_TRUE(adpcm_reference_decode(channels, block.data(), block.size(), expected.data()));
    Decoded d = decode(channels, block);
    ASSERT_EQ(d.rc, 0) << n;
    ASSERT_TRUE(d.untouched) << n;
    ASSERT_EQ(d.frames, expected) << "block " << n;
  }
  // An encoded sweep decodes to exactly what the writer says it does.
  std::vector<int16_t> signal(64 * 40);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = (int16_t)((int32_t)(i * 977 % 60000) - 30000);
  std::vector<int16_t> played;
  const std::vector<uint8_t> blocks = adpcm_encode_mono(signal, 20, &played);
  ASSERT_EQ(blocks.size(), 40u * 36);
  for (size_t b = 0; b < 40; ++b) {
    std::vector<uint8_t> one(blocks.begin() + 36 * b, blocks.begin() + 36 * (b + 1));
    Decoded d = decode(1, one);
    ASSERT_EQ(d.rc, 0);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(d.frames[i], played[64 * b + i]) << b << " " << i;
  }
}

}  // namespace
