/*
 * Builds small images of legacy data in memory, runs the copy and migration functions over them
 * and compares the bytes that arrive with those expected. Pair carries each image: it writes the
 * bytes to a format 1 stream, rewinds it for reading and opens a target stream beside it. The
 * functions read from the first and append to the second, and answer with plain numbers: 0 when
 * done, 120 when the input runs short, and 22, 34 or 42 for refusals.
 */
#include "replay/legacy_players.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

// A legacy stream holding the bytes and a current stream to copy into.
struct Pair {
  SnapshotStream legacy;
  SnapshotStream target;
  explicit Pair(const std::vector<uint8_t>& bytes, uint32_t room = 8192) {
    snapshot_stream_init(&legacy);
    snapshot_stream_init(&target);
    EXPECT_EQ(snapshot_stream_alloc(&legacy, bytes.empty() ? 1 : uint32_t(bytes.size())), 0);
    EXPECT_EQ(snapshot_stream_write(&legacy, bytes.data(), uint32_t(bytes.size())), 0);
    legacy.format = 1;
    snapshot_stream_rewind_read(&legacy);
    EXPECT_EQ(snapshot_stream_alloc(&target, room), 0);
  }
  ~Pair() {
    EXPECT_EQ(snapshot_stream_release(&legacy), 0);
    EXPECT_EQ(snapshot_stream_release(&target), 0);
  }
  std::vector<uint8_t> out() const { return std::vector<uint8_t>(target.data, target.data + target.used); }
};

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

TEST(LegacyRangesCopy, KeepsTheRangesAndZeroesTheGaps) {
  // Bytes 0 to 32, 36 to 39 and 48 to 67 are kept. What lies between them and the tail from 68 to
  // 79 comes out as zeros, so the output has the full 80 bytes whatever the ranges cover.
  const LegacyRange ranges[] = {{0, 33}, {36, 4}, {48, 20}};
  Pair p(std::vector<uint8_t>(80, 0xC7));
  ASSERT_EQ(ranges_copy(&p.legacy, &p.target, 80, ranges, 3), 0);
  const std::vector<uint8_t> out = p.out();
  ASSERT_EQ(out.size(), 80u);
  for (uint32_t i = 0; i < 80; ++i) {
    const bool kept = i < 33 || (i >= 36 && i < 40) || (i >= 48 && i < 68);
    EXPECT_EQ(out[i], kept ? 0xC7 : 0) << i;
  }
}

TEST(LegacyRangesCopy, Refusals) {
  // 70 + 11 ends at 81, one past the size of 80; 70 + 10 ends exactly on it and is allowed, so the
  // later refusals have another cause.
  const LegacyRange past[] = {{70, 11}};
  const LegacyRange fits[] = {{70, 10}};
  Pair p(std::vector<uint8_t>(80, 1));
  EXPECT_EQ(ranges_copy(&p.legacy, &p.target, 80, past, 1), 22) << "a range past the size";
  EXPECT_EQ(ranges_copy(&p.legacy, &p.legacy, 80, fits, 1), 22) << "the same stream";
  EXPECT_EQ(ranges_copy(&p.target, &p.legacy, 80, fits, 1), 22) << "formats swapped";
  EXPECT_EQ(ranges_copy(&p.legacy, &p.target, 81, fits, 1), 120) << "the legacy stream runs short";
  EXPECT_EQ(p.target.used, 0u);
}

TEST(LegacyBytesCopy, CopiesInChunksAndStopsShort) {
  std::vector<uint8_t> bytes(700);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
  Pair p(bytes);
  ASSERT_EQ(bytes_copy(&p.legacy, &p.target, 700), 0);
  EXPECT_EQ(p.out(), bytes);
  Pair q(bytes);
  EXPECT_EQ(bytes_copy(&q.legacy, &q.target, 701), 120);
}

TEST(LegacyPathIndexes, MinusOneIsCopiedAndOthersMustNameATableEntry) {
  // An index must lie below its own table's count: with counts 4 and 2, the pair 3 and 1 is the
  // highest that passes. A value under -1 gives 42, one at or over the count 34.
  const uint32_t counts[2] = {4, 2};
  struct Case {
    int32_t first, second;
    int want;
  } cases[] = {{-1, -1, 0}, {3, 1, 0}, {0, -1, 0}, {-2, 0, 42}, {0, -2, 42}, {4, 0, 34}, {0, 2, 34},
               {INT32_MIN, 0, 42}, {INT32_MAX, 0, 34}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b;
    put32(b, uint32_t(c.first));
    put32(b, uint32_t(c.second));
    Pair p(b);
    EXPECT_EQ(path_indexes_copy(&p.legacy, &p.target, counts), c.want) << c.first << " " << c.second;
    // Both indexes are checked before either is written: with 0 and -2, the good first one does
    // not reach the target.
    EXPECT_EQ(p.out(), c.want == 0 ? b : std::vector<uint8_t>()) << c.first << " " << c.second;
  }
}

// A header, then layer 0 with two clips (one sub-item each), layer 3 with one clip and no
// sub-items, every byte 0xEE.
std::vector<uint8_t> anim_image(uint32_t clips0, uint32_t items) {
  std::vector<uint8_t> b(LEGACY_ANIM_HEADER, 0xEE);
  for (uint32_t layer = 0; layer < LEGACY_ANIM_LAYERS; ++layer) {
    const uint32_t clips = layer == 0 ? clips0 : layer == 3 ? 1 : 0;
    put32(b, clips);
    // The counts written come from the arguments, but layer 0 gets two clips with one sub-item
    // each regardless, so a caller can claim more than the bytes hold.
    for (uint32_t c = 0; c < (layer == 0 ? 2u : clips); ++c) {
      b.insert(b.end(), LEGACY_ANIM_CLIP, 0xEE);
      const uint32_t n = layer == 0 ? items : 0;
      put32(b, n);
      for (uint32_t k = 0; k < (layer == 0 ? 1u : 0u); ++k) b.insert(b.end(), LEGACY_ANIM_SUB_ITEM, 0xEE);
    }
  }
  return b;
}

TEST(LegacyAnimPlayer, GapBytesOfEveryRecordAreZeroed) {
  const std::vector<uint8_t> in = anim_image(2, 1);
  Pair p(in);
  ASSERT_EQ(anim_player_migrate(&p.legacy, &p.target), 0);
  const std::vector<uint8_t> out = p.out();
  ASSERT_EQ(out.size(), in.size());
  uint32_t left = 1;
  ASSERT_EQ(snapshot_stream_remaining(&p.legacy, &left), 0);
  EXPECT_EQ(left, 0u);
  // Walk the same layout and check each byte.
  std::vector<uint8_t> want = in;
  auto clear = [&](size_t base, std::initializer_list<LegacyRange> gaps) {
    for (const LegacyRange& g : gaps) memset(want.data() + base + g.offset, 0, g.length);
  };
  clear(0, {{25, 3}, {40, 8}});
  size_t at = LEGACY_ANIM_HEADER + 4;  // layer 0's count
  for (int c = 0; c < 2; ++c) {
    clear(at, {{25, 3}, {53, 3}, {81, 3}});
    // Steps over the clip and its sub-item count, which is kept.
    at += LEGACY_ANIM_CLIP + 4;
    clear(at, {{5, 3}, {12, 4}});
    at += LEGACY_ANIM_SUB_ITEM;
  }
  at += 4 + 4 + 4;  // layers 1..3's counts
  clear(at, {{25, 3}, {53, 3}, {81, 3}});
  EXPECT_EQ(out, want);
}

TEST(LegacyAnimPlayer, CountsBeyondTheBytesLeftAre42) {
  struct Case {
    const char* what;
    uint32_t clips;
    uint32_t items;
    int want;
  } cases[] = {{"sound", 2, 1, 0}, {"a clip count past the bytes", 100000, 1, 42},
               {"a huge clip count", 0xFFFFFFFFu, 1, 42},
               {"a clip count whose bytes wrap in 32 bits", 23860930u, 1, 42},
               {"a sub-item count past the bytes", 2, 5000, 42}};
  for (const Case& c : cases) {
    Pair p(anim_image(c.clips, c.items));
    EXPECT_EQ(anim_player_migrate(&p.legacy, &p.target), c.want) << c.what;
  }
}

// The count is refused up front, not found out by a short read later (120).
TEST(LegacyAnimPlayer, OneClipMoreThanTheBytesHoldIs42) {
  // 1, and a count whose 180 bytes per clip come to 104 in 32 bits.
  for (uint32_t clips : {1u, 23860930u}) {
    std::vector<uint8_t> b(LEGACY_ANIM_HEADER, 0);
    put32(b, clips);
    // At 180 bytes a clip, 23860930 clips need 4294967400 bytes, 104 over 2 to the 32nd. A product
    // cut to 32 bits would seem to fit in what follows, so the size has to be worked out wider.
    b.insert(b.end(), LEGACY_ANIM_CLIP + 3, 0);  // one byte short of a clip and its count
    Pair p(b);
    EXPECT_EQ(anim_player_migrate(&p.legacy, &p.target), 42) << clips;
  }
}

}  // namespace
