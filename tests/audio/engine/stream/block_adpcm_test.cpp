// Block ADPCM frames and segments, with expected samples worked out here from the
// prediction formula in plain single-precision arithmetic.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/stream/stream_format.h"
#include "host/crypto/digest.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/split_mix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Indexed by predictor pair. Every value is a binary fraction, such as 0.9375 = 15/16, so a float
// holds it exactly and the tables add no rounding of their own.
const float K1[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
const float K2[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};

// s = (p1 * k1 + code * scale) + p2 * k2 for each code in turn.
void expect_coded(float p1, float p2, uint32_t pair, uint32_t shift, const int8_t codes[28], float out[28]) {
  // The scale is 2^(12 - shift): shift 8 gives 16. Above 12 it is zero, which also avoids shifting
  // by a negative count.
  float scale = shift <= 12 ? (float)(1 << (12 - shift)) : 0.0f;
  float k1 = pair < 4 ? K1[pair] : 0.0f, k2 = pair < 4 ? K2[pair] : 0.0f;
  for (int i = 0; i < 28; ++i) {
    float code = (float)codes[i] * scale;
    // The grouping must stay as it is: float addition is not associative, and callers compare the
    // results bit by bit.
    float s = (p1 * k1 + code) + p2 * k2;
    // p2 must take the old p1 before p1 is replaced. After 28 steps the history is therefore
    // out[27], then out[26].
    p2 = p1;
    p1 = s;
    out[i] = s;
  }
}

void codes_of(uint32_t seed, int8_t codes[28]) {
  SplitMix64 rng{seed};
  // below(16) gives 0 to 15, so the codes run from -8 to 7, the range of a signed 4-bit value.
  for (int i = 0; i < 28; ++i) codes[i] = (int8_t)((int)rng.below(16) - 8);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void expect_same(const float* a, const float* b, int n) {
  // Comparing bytes tells 0.0 from -0.0 and lets equal NaN patterns match, which == would not.
  for (int i = 0; i < n; ++i) ASSERT_EQ(memcmp(&a[i], &b[i], 4), 0) << i << ": " << a[i] << " vs " << b[i];
}

TEST(BlockAdpcm, HandWorkedFrameOfEachPair) {
  int8_t codes[28];
  codes_of(7, codes);
  // Both ends of the code range are fixed here, so sign handling is tested whatever the seed
  // gives.
  codes[0] = -8;
  codes[1] = 7;
  for (uint32_t pair = 0; pair < 6; ++pair) {  // 4 and 5 as pair 0
    Bytes frame = adpcm_coded_frame(pair, 8, codes);
    float history[2] = {100.0f, -50.0f};
    float out[28], want[28];
    // A coded frame is 15 bytes: one head byte and 28 codes of four bits. The returned pointer is
    // where the next frame starts.
    EXPECT_EQ(block_adpcm_decode_frame(history, frame.data(), out), frame.data() + 15);
    expect_coded(100.0f, -50.0f, pair, 8, codes, want);
    expect_same(out, want, 28);
    EXPECT_EQ(history[0], want[27]) << pair;
    EXPECT_EQ(history[1], want[26]) << pair;
  }
  // The first samples of pair 2 worked by hand: 100 * 1.796875 + -8 * 16 + -50 * -0.8125.
  Bytes frame = adpcm_coded_frame(2, 8, codes);
  float history[2] = {100.0f, -50.0f}, out[28];
  block_adpcm_decode_frame(history, frame.data(), out);
  // 179.6875 - 128 + 40.625 = 92.3125. For the next sample this becomes the newer history value
  // and 100 the older, giving 7 * 16 = 112 and 100 * -0.8125 = -81.25.
  EXPECT_EQ(out[0], 92.3125f);
  EXPECT_EQ(out[1], 92.3125f * 1.796875f + 112.0f - 81.25f);
}

TEST(BlockAdpcm, ShiftsAbove12PredictOnly) {
  int8_t codes[28];
  codes_of(9, codes);
  const int8_t none[28] = {};
  for (uint32_t shift : {12u, 13u, 14u, 15u}) {
    Bytes frame = adpcm_coded_frame(3, shift, codes);
    float history[2] = {1000.0f, 900.0f}, out[28], want[28];
    block_adpcm_decode_frame(history, frame.data(), out);
    // From 13 up the codes add nothing and the history alone drives the output: the first sample
    // is 1000 * 1.53125 - 900 * 0.859375 = 757.8125.
    expect_coded(1000.0f, 900.0f, 3, shift, shift > 12 ? none : codes, want);
    expect_same(out, want, 28);
  }
  // Shift 12 is scale 1, shift 0 scale 4096.
  Bytes frame = adpcm_coded_frame(0, 0, codes);
  float history[2] = {0, 0}, out[28];
  block_adpcm_decode_frame(history, frame.data(), out);
  EXPECT_EQ(out[0], codes[0] * 4096.0f);
}

TEST(BlockAdpcm, RawFrameSetsTheHistoryFromItsWords) {
  int8_t codes[28];
  codes_of(3, codes);
  int16_t raw[28];
  for (int i = 0; i < 28; ++i) raw[i] = (int16_t)(i * 1000 - 14000);
  // The lowest 16-bit value must come through as -32768.0f, since raw words are converted without
  // scaling.
  raw[5] = -32768;
  // The raw frame sits between two coded ones, so the last frame shows which history it leaves:
  // the pair -300, 200 from its own head, newer value first.
  Bytes data = cat({adpcm_coded_frame(1, 10, codes), adpcm_raw_frame(-300, 200, raw), adpcm_coded_frame(2, 10, codes)});
  BlockAdpcmDecoder d = {};
  ASSERT_EQ(block_adpcm_start(&d, data.data(), data.size(), 84, 0), STREAM_PARSE_OK);
  float out[84];
  uint64_t produced = 0;
  ASSERT_EQ(block_adpcm_read(&d, out, 84, 84, &produced), STREAM_PARSE_OK);
  EXPECT_EQ(produced, 84u);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(out[28 + i], (float)raw[i]) << i;
  float want[28];
  expect_coded(-300.0f, 200.0f, 2, 10, codes, want);  // not raw[27], raw[26]
  expect_same(out + 56, want, 28);
  EXPECT_EQ(d.history[0], want[27]);
}

TEST(BlockAdpcm, PieceReadsEqualOneWholeRead) {
  // The prefix holds the starting history, and is read because the last argument of
  // block_adpcm_start is 1.
  Bytes data = adpcm_history_prefix(-1234, 567);
  for (uint32_t f = 0; f < 12; ++f) {
    int8_t codes[28];
    codes_of(100 + f, codes);
    if (f == 5) {
      int16_t raw[28];
      for (int i = 0; i < 28; ++i) raw[i] = (int16_t)(codes[i] * 999);
      data = cat({data, adpcm_raw_frame(12, -34, raw)});
    } else {
      data = cat({data, adpcm_coded_frame(f % 4, f % 13, codes)});
    }
  }
  // 331 samples, so the twelfth frame is decoded but only 23 of its samples belong to the segment.
  const uint64_t total = 12 * 28 - 5;
  BlockAdpcmDecoder whole = {};
  ASSERT_EQ(block_adpcm_start(&whole, data.data(), data.size(), total, 1), STREAM_PARSE_OK);
  EXPECT_EQ(whole.history[0], -1234.0f);
  EXPECT_EQ(whole.history[1], 567.0f);
  std::vector<float> one(total);
  uint64_t produced = 0;
  // The request is 50 more than the buffer holds; the decoder must lower it to the remaining 331
  // before it writes.
  ASSERT_EQ(block_adpcm_read(&whole, one.data(), total + 50, total + 50, &produced), STREAM_PARSE_OK);
  EXPECT_EQ(produced, total);  // lowered to the samples left
  EXPECT_EQ(whole.remaining, 0u);
  // Pinned, so that a build whose arithmetic rounds otherwise shows here too.
  uint8_t sum[32];
  ASSERT_EQ(sha256_buffer(one.data(), total * sizeof(float), sum), 0);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  EXPECT_STREQ(hex, "ea26aadca43b14545cb5acb0e5fe8eed86c4ad8c1dce8980c00622c3ab4ef52a");
  // Pieces of 1 and 7 stop inside frames, so decoded samples must be kept between reads; 28 takes
  // whole frames until the last read, which yields 23.
  for (uint64_t piece : {1u, 7u, 28u}) {
    BlockAdpcmDecoder d = {};
    ASSERT_EQ(block_adpcm_start(&d, data.data(), data.size(), total, 1), STREAM_PARSE_OK);
    std::vector<float> got;
    float buf[28];
    while (got.size() < total) {
      ASSERT_EQ(block_adpcm_read(&d, buf, piece, piece, &produced), STREAM_PARSE_OK);
      // Without this check, a read that makes no progress would loop forever.
      ASSERT_GT(produced, 0u);
      got.insert(got.end(), buf, buf + produced);
    }
    ASSERT_EQ(got.size(), total);
    expect_same(got.data(), one.data(), (int)total);
    ASSERT_EQ(block_adpcm_read(&d, buf, piece, piece, &produced), STREAM_PARSE_OK);
    EXPECT_EQ(produced, 0u);
  }
}

TEST(BlockAdpcm, LeftoverSamplesCountBeforeTheNextSegmentsFrames) {
  int8_t a[28], b[28];
  codes_of(1, a);
  codes_of(2, b);
  Bytes first = adpcm_coded_frame(1, 6, a);
  BlockAdpcmDecoder d = {};
  // Only 8 samples of the frame's 28 belong to this segment; the other 20 stay decoded in the
  // decoder.
  ASSERT_EQ(block_adpcm_start(&d, first.data(), first.size(), 8, 0), STREAM_PARSE_OK);
  float out[30];
  uint64_t produced;
  ASSERT_EQ(block_adpcm_read(&d, out, 8, 30, &produced), STREAM_PARSE_OK);
  ASSERT_EQ(d.length - d.position, 20u);

  // 30 samples with 20 left need exactly one more frame: one byte short fails before
  // anything is decoded or stored.
  Bytes second = cat({adpcm_coded_frame(1, 6, b), {0xEE, 0xEE}});
  // The whole struct is compared with this copy: a failed start must change no field, so the same
  // segment can be started again with enough bytes.
  BlockAdpcmDecoder before = d;
  EXPECT_EQ(block_adpcm_start(&d, second.data(), 14, 30, 0), STREAM_PARSE_SHORT);
  EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
  ASSERT_EQ(block_adpcm_start(&d, second.data(), 15, 30, 0), STREAM_PARSE_OK);
  ASSERT_EQ(block_adpcm_read(&d, out, 30, 30, &produced), STREAM_PARSE_OK);
  float want_a[28], want_b[28];
  expect_coded(0, 0, 1, 6, a, want_a);
  // Prediction runs on across segments: the new frame continues from the last two samples of the
  // first frame, though they had not been read out when the segment was started.
  expect_coded(want_a[27], want_a[26], 1, 6, b, want_b);
  expect_same(out, want_a + 8, 20);
  expect_same(out + 20, want_b, 10);

  // A segment that the leftover covers needs no frame at all.
  ASSERT_EQ(block_adpcm_start(&d, second.data(), 0, 18, 0), STREAM_PARSE_OK);
  ASSERT_EQ(block_adpcm_read(&d, out, 18, 18, &produced), STREAM_PARSE_OK);
  expect_same(out, want_b + 10, 18);
  // One past the leftover needs a frame; the raw mark makes it 61 bytes.
  ASSERT_EQ(block_adpcm_start(&d, second.data() + 15, 2, 1, 0), STREAM_PARSE_SHORT);
}

TEST(BlockAdpcm, ArgumentsAndBusyState) {
  int8_t codes[28] = {};
  Bytes frame = adpcm_coded_frame(0, 0, codes);
  BlockAdpcmDecoder d = {};
  float out[28];
  uint64_t produced = 99;
  EXPECT_EQ(block_adpcm_start(nullptr, frame.data(), 15, 1, 0), STREAM_PARSE_BAD);
  EXPECT_EQ(block_adpcm_start(&d, nullptr, 15, 1, 0), STREAM_PARSE_BAD);
  EXPECT_EQ(block_adpcm_start(&d, frame.data(), 15, UINT64_MAX - 27, 0), STREAM_PARSE_BAD);
  // The prefix is required even when no samples are asked for.
  EXPECT_EQ(block_adpcm_start(&d, frame.data(), 3, 0, 1), STREAM_PARSE_SHORT);  // shorter than the prefix
  // This is the largest count that gets past the argument check, and it then fails for lack of
  // bytes; one more is refused as bad.
  EXPECT_EQ(block_adpcm_start(&d, frame.data(), 15, UINT64_MAX - 28, 0), STREAM_PARSE_SHORT);
  ASSERT_EQ(block_adpcm_start(&d, frame.data(), 15, 28, 0), STREAM_PARSE_OK);
  // A segment must be read to its end before another can start.
  EXPECT_EQ(block_adpcm_start(&d, frame.data(), 15, 28, 0), BLOCK_ADPCM_BUSY);
  EXPECT_EQ(block_adpcm_read(nullptr, out, 1, 1, &produced), STREAM_PARSE_BAD);
  EXPECT_EQ(block_adpcm_read(&d, out, 1, 1, nullptr), STREAM_PARSE_BAD);
  // The count asked for may not exceed the buffer's capacity.
  EXPECT_EQ(block_adpcm_read(&d, out, 10, 9, &produced), STREAM_PARSE_BAD);
  EXPECT_EQ(block_adpcm_read(&d, nullptr, 1, 1, &produced), STREAM_PARSE_BAD);
  EXPECT_EQ(d.remaining, 28u);
  // A null buffer is accepted only because nothing is to be written.
  ASSERT_EQ(block_adpcm_read(&d, nullptr, 0, 0, &produced), STREAM_PARSE_OK);
  EXPECT_EQ(produced, 0u);
  ASSERT_EQ(block_adpcm_read(&d, out, 28, 28, &produced), STREAM_PARSE_OK);
  EXPECT_EQ(block_adpcm_start(&d, frame.data(), 15, 28, 0), STREAM_PARSE_OK);
}

}  // namespace
