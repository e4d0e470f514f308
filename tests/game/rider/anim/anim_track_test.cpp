/*
 * Builds animation tracks as bytes, decodes them and samples channels at fractional frames.
 * AnimTrackSpec describes the channels, the bank writer lays them out, and Decoded holds the bytes
 * and the resulting track for one test. The cases cover the formula of every channel kind, the
 * rules for interpolating and for missing keys, where each key section starts, and which data the
 * decoder refuses. Expected values are mostly compared exactly, so the order of float operations
 * matters.
 */
#include "game/rider/anim/anim_track.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/support/anim_bank_writer.h"

namespace {

// Reinterprets a float as its 32 bits, the form in which kind 9 keys are passed to the writer.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// Owns the decoded track and frees it at the end of the test. A test has to check rc itself before
// sampling.
struct Decoded {
  AnimTrack track = {};
  std::vector<uint8_t> bytes;
  int rc = -1;
  // Bytes in after are placed behind the track, to imitate whatever follows it in a larger bank.
  explicit Decoded(const AnimTrackSpec& spec, std::vector<uint8_t> after = {}) {
    bytes = anim_track_bytes(spec);
    bytes.insert(bytes.end(), after.begin(), after.end());
    rc = anim_track_decode(&track, bytes.data(), bytes.size(), spec.keys_per_segment);
  }
  ~Decoded() { anim_track_free(&track); }
  float at(float frames, uint32_t channel = 0) {
    // A value no test expects, so a sample that writes nothing shows up in the comparison as well.
    float out = -999.0f;
    EXPECT_EQ(anim_track_sample(&track, channel, 1, frames, &out), 1) << frames;
    return out;
  }
};

TEST(AnimTrack, EveryKindSamplesItsFormula) {
  // Constants are stored in fewer bytes than a float, so they pass through anim_exact first and
  // can then be compared without a tolerance.
  const float c0 = anim_exact(0.75f), c1 = anim_exact(-2.5f), c2 = anim_exact(3.0f), c3 = anim_exact(0.125f);
  AnimTrackSpec spec;
  spec.keys_per_segment = 4;
  spec.channels = {anim_channel(0),
                   anim_channel(1, {c0}),
                   anim_channel(2, {c0, c1}),
                   anim_channel(3, {c0, c1, c2}),
                   anim_channel(4, {c0, c1, c2, c3}),
                   anim_channel(5, {c0, c1, c2}),
                   anim_channel(6, {c1, c0}, {0, 10, 20, 30}),
                   anim_channel(7, {c1, c0}, {0, 8, 16}),
                   anim_channel(8, {c1, c0}, {0, 1000, 2000, 3000}),
                   anim_channel(9, {}, {bits(1.5f), bits(2.5f), bits(-4.0f), bits(8.0f)})};
  // Channel 5 is a line that changes slope at frame 1: slope c0 up to there and c2 beyond.
  spec.channels[5].break_frame = 1;
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.track.channel_count, 10u);
  const float x = 2.0f;  // an even whole frame: no interpolation at either rate
  float out[10];
  ASSERT_EQ(anim_track_sample(&d.track, 0, 10, x, out), 1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], c0);
  EXPECT_EQ(out[2], c0 * x + c1);
  EXPECT_EQ(out[3], (c0 * x + c1) * x + c2);
  EXPECT_EQ(out[4], ((c0 * x + c1) * x + c2) * x + c3);
  // One frame past the break at slope c2, on top of the value reached at the break: about 3 + 0.75
  // - 2.5 = 1.25 at frame 2.
  EXPECT_EQ(out[5], ((x - 1.0f) * c2 + 1.0f * c0) + c1);  // past the break
  EXPECT_EQ(out[6], 20.0f * c0 + c1);
  EXPECT_EQ(out[7], 8.0f * c0 + c1);  // half rate: key 1
  EXPECT_EQ(out[8], 2000.0f * c0 + c1);
  EXPECT_EQ(out[9], -4.0f);
  // The break frame itself still belongs to the first line.
  EXPECT_EQ(d.at(1.0f, 5), c0 * 1.0f + c1);  // at the break
  EXPECT_EQ(d.at(0.0f, 5), c1);
}

TEST(AnimTrack, WholeFramesAndTinyFractionsDoNotInterpolate) {
  AnimTrackSpec spec;
  spec.keys_per_segment = 4;
  spec.channels = {anim_channel(6, {0.0f, 1.0f}, {0, 10, 20, 30}), anim_channel(7, {0.0f, 1.0f}, {0, 8, 16}),
                   anim_channel(9, {}, {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)})};
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  struct Case {
    float frames;
    float byte, half, raw;
  } cases[] = {
      {2.0f, 20.0f, 8.0f, 3.0f},     // key 2; half rate key 1
      {2.0005f, 20.0f, 8.0f, 3.0f},  // a fraction below 0.001 is none
      {1.5f, 15.0f, 6.0f, 2.5f},     // half rate: 0.75 of key 0 to key 1
      {0.0f, 0.0f, 0.0f, 1.0f},
  };
  // The half rate key position is the frame divided by two. Frame 1.5 lies at 0.75 between keys 0
  // and 8, giving 6, while the full rate channels are halfway between keys 1 and 2.
  for (const Case& c : cases) {
    float out[3];
    ASSERT_EQ(anim_track_sample(&d.track, 0, 3, c.frames, out), 1) << c.frames;
    EXPECT_EQ(out[0], c.byte) << c.frames;
    EXPECT_EQ(out[1], c.half) << c.frames;
    EXPECT_EQ(out[2], c.raw) << c.frames;
  }
}

TEST(AnimTrack, FloatKeysCopyBitForBit) {
  // A NaN with payload bits: it never equals itself, so the check compares bits, and any change to
  // the payload would show.
  const uint32_t quiet_nan = 0x7FC01234u;
  AnimTrackSpec spec;
  spec.channels = {anim_channel(9, {}, {quiet_nan, bits(1.0f)})};
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  float out = 0;
  ASSERT_EQ(anim_track_sample(&d.track, 0, 1, 0.0f, &out), 1);
  EXPECT_EQ(bits(out), quiet_nan);
}

TEST(AnimTrack, MissingKeysWriteNothing) {
  AnimTrackSpec spec;
  spec.keys_per_segment = 2;
  spec.channels = {anim_channel(1, {1.0f}), anim_channel(6, {0.0f, 1.0f}, {5, 6})};
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  // Guards the setup: a third key would make frame 1.5 valid and defeat the first case.
  ASSERT_EQ(d.track.channels[1].key_count, 2u);  // nothing follows the track
  struct Case {
    float frames;
    uint32_t first, count;
  } cases[] = {
      {1.5f, 0, 2},   // key 1 needs key 2 to interpolate
      {2.0f, 0, 2},   // key 2 is past the keys
      {-1.0f, 0, 2},  // a negative key index is missing, never read before the array
      {0.0f, 1, 2},   // past the channels
      {0.0f, 0, 0},
  };
  // Sampling is all or nothing. Channel 0 is a constant that needs no key, yet it is not written
  // when channel 1 fails, so both outputs keep -7.
  for (const Case& c : cases) {
    float out[2] = {-7.0f, -7.0f};
    EXPECT_EQ(anim_track_sample(&d.track, c.first, c.count, c.frames, out), 0) << c.frames;
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(out[1], -7.0f);
  }
  EXPECT_EQ(d.at(0.0f, 1), 5.0f);
}

TEST(AnimTrack, KeyCountTakesTheRowAfterTheSegmentWhenItLiesInTheData) {
  AnimTrackSpec spec;
  spec.keys_per_segment = 2;
  spec.channels = {anim_channel(6, {0.0f, 1.0f}, {5, 6}), anim_channel(8, {0.0f, 1.0f}, {100, 200})};
  // What follows the track: one more byte row of section 6 would be the pad and first
  // word of section 8 here; extra bytes after the words give the words' further row.
  Decoded d(spec, {0x2C, 0x01});
  ASSERT_EQ(d.rc, 0);
  // The byte keys end at 16 and the words begin there without a pad. The byte at 16 is the low
  // half of the first word, so it counts as a third key.
  EXPECT_EQ(d.track.channels[0].key_count, 3u);
  EXPECT_EQ(d.track.channels[1].key_count, 3u);
  // 0x2C, 0x01 is read low byte first: 0x012C = 300. Frame 1.5 then lies halfway between 200 and
  // 300.
  EXPECT_EQ(d.track.channels[1].keys[2], 300u);
  EXPECT_EQ(d.at(1.5f, 1), 250.0f);
}

TEST(AnimTrack, SectionsSitOnTheirPadding) {
  // Kinds and constants take 18 bytes; five byte keys end at 23, so the words start on the
  // pad at 24 and end at 34, and the floats start on the pad at 36.
  AnimTrackSpec spec;
  spec.keys_per_segment = 5;
  spec.channels = {anim_channel(1, {1.0f}), anim_channel(6, {0.0f, 1.0f}, {1, 2, 3, 4, 5}),
                   anim_channel(8, {0.0f, 1.0f}, {7, 8, 9, 10, 11}),
                   anim_channel(9, {}, {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f), bits(5.0f)})};
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  // Count 1, kinds 2 and five constants of 3 bytes make 18. Channel 0 has no keys, so the first
  // section belongs to channel 1.
  EXPECT_EQ(d.track.channels[1].first_key, 18u);
  EXPECT_EQ(d.track.channels[2].first_key, 24u);
  EXPECT_EQ(d.track.channels[3].first_key, 36u);
  // Five floats from 36 end at 56, with no padding after them.
  EXPECT_EQ(d.bytes.size(), 56u);
  // Frame 4 reads the last key of every section, which would be wrong if a section started off its
  // pad.
  float out[4];
  ASSERT_EQ(anim_track_sample(&d.track, 0, 4, 4.0f, out), 1);
  EXPECT_EQ(out[1], 5.0f);
  EXPECT_EQ(out[2], 11.0f);
  EXPECT_EQ(out[3], 5.0f);
}

TEST(AnimTrack, WordKeysAfterAnOddByteSectionSkipItsPad) {
  // Kinds 2 bytes and constants 12: five byte keys end at 19, so the words start at 20.
  AnimTrackSpec spec;
  spec.keys_per_segment = 5;
  spec.channels = {anim_channel(6, {0.0f, 1.0f}, {1, 2, 3, 4, 5}),
                   anim_channel(8, {0.0f, 1.0f}, {700, 800, 900, 1000, 1100})};
  Decoded d(spec);
  ASSERT_EQ(d.rc, 0);
  // The 2 leading bytes are the count and one byte holding both kinds.
  EXPECT_EQ(d.track.channels[0].first_key, 14u);
  EXPECT_EQ(d.track.channels[1].first_key, 20u);
  EXPECT_EQ(d.bytes.size(), 30u);
  EXPECT_EQ(d.at(4.0f, 1), 1100.0f);
  EXPECT_EQ(d.at(0.0f, 1), 700.0f);
}

TEST(AnimTrack, BadDataIsRefusedAndLeavesTheTrackEmpty) {
  AnimTrackSpec good;
  good.keys_per_segment = 4;
  good.channels = {anim_channel(1, {1.0f}), anim_channel(7, {0.0f, 1.0f}, {1, 2, 3}),
                   anim_channel(9, {}, {1, 2, 3, 4})};
  // Valid bytes that the cases below damage one way at a time; they are decoded successfully near
  // the end, so each refusal is due to the damage.
  const std::vector<uint8_t> bytes = anim_track_bytes(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t keys;
  };
  std::vector<uint8_t> no_channels = bytes;
  no_channels[0] = 0;
  std::vector<uint8_t> kind_ten = bytes;
  // Two kinds share a byte, with the first channel in the high half, so 0xA0 gives channel 0 kind
  // 10.
  kind_ten[1] = 0xA0;
  std::vector<Case> cases = {
      {"no channels", no_channels, 4},
      {"kind above 9", kind_ten, 4},
      {"no keys per segment", bytes, 0},
      {"half rate with one key", bytes, 1},
      {"short by one byte", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), 4},
      {"kinds only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), 4},
      {"no kinds", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2), 4},
      {"keys past the data", bytes, 65535},
  };
  for (const Case& c : cases) {
    // A fresh empty track per case. After a refusal it holds nothing, so there is nothing to free.
    AnimTrack track = {};
    EXPECT_EQ(anim_track_decode(&track, c.data.data(), c.data.size(), c.keys), 1) << c.name;
    EXPECT_EQ(track.channels, nullptr) << c.name;
    EXPECT_EQ(track.channel_count, 0u) << c.name;
  }
  AnimTrack track = {};
  EXPECT_EQ(anim_track_decode(&track, nullptr, 4, 4), 1);
  EXPECT_EQ(anim_track_decode(&track, bytes.data(), 0, 4), 1);
  ASSERT_EQ(anim_track_decode(&track, bytes.data(), bytes.size(), 4), 0);
  // Decoding again needs an empty track; the first result stays in place and is freed below.
  EXPECT_EQ(anim_track_decode(&track, bytes.data(), bytes.size(), 4), 1);  // not empty
  anim_track_free(&track);
}

}  // namespace
