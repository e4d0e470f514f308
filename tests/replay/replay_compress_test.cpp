// The chunk compressor: the exact commands of the small cases, the header of large
// sources, and that every output goes back to its source through the file service's
// decoder, over random, repetitive and far-matching inputs.
#include "replay/replay_compress.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "files/lz.h"

namespace {

struct Packed {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  ~Packed() { free(bytes); }
  std::vector<uint8_t> vec() const { return std::vector<uint8_t>(bytes, bytes + length); }
};

int pack(const std::vector<uint8_t>& src, Packed* p) { return replay_compress(src.data(), src.size(), &p->bytes, &p->length); }

void expect_round_trip(const std::vector<uint8_t>& src, const char* what) {
  Packed p;
  ASSERT_EQ(pack(src, &p), 0) << what;
  std::vector<uint8_t> back(src.size());
  uint64_t produced = 0;
  ASSERT_EQ(lz_decode_exact(p.bytes, p.length, back.data(), back.size(), &produced), LZ_OK) << what;
  EXPECT_EQ(produced, src.size()) << what;
  EXPECT_TRUE(back == src) << what;
}

uint32_t next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 16;
}

TEST(ReplayCompress, ArgumentsAndClearedOutputs) {
  uint8_t byte = 7;
  uint8_t* out = reinterpret_cast<uint8_t*>(&byte);
  uint64_t len = 99;
  EXPECT_EQ(replay_compress(&byte, 0, &out, &len), 22);
  EXPECT_EQ(replay_compress(nullptr, 1, &out, &len), 22);
  EXPECT_EQ(replay_compress(&byte, 1, nullptr, &len), 22);
  EXPECT_EQ(replay_compress(&byte, 1, &out, nullptr), 22);
  EXPECT_EQ(replay_compress(&byte, 0x80000000ull, &out, &len), 22);
  EXPECT_EQ(len, 99u);  // untouched while the arguments fail
  ASSERT_EQ(replay_compress(&byte, 1, &out, &len), 0);
  EXPECT_EQ(len, 7u);
  free(out);
}

TEST(ReplayCompress, ShortSourcesAreOneEndCommand) {
  Packed one;
  ASSERT_EQ(pack({0xAB}, &one), 0);
  EXPECT_EQ(one.vec(), (std::vector<uint8_t>{0x10, 0xFB, 0, 0, 1, 0xFD, 0xAB}));
  Packed two;
  ASSERT_EQ(pack({0xAB, 0xCD}, &two), 0);
  EXPECT_EQ(two.vec(), (std::vector<uint8_t>{0x10, 0xFB, 0, 0, 2, 0xFE, 0xAB, 0xCD}));
  // Three bytes are the shortest source the hash sees; nothing earlier can match.
  Packed three;
  ASSERT_EQ(pack({1, 2, 3}, &three), 0);
  EXPECT_EQ(three.vec(), (std::vector<uint8_t>{0x10, 0xFB, 0, 0, 3, 0xFF, 1, 2, 3}));
}

TEST(ReplayCompress, SixteenEqualBytesAreOneMatchCarryingTheFirst) {
  Packed p;
  ASSERT_EQ(pack(std::vector<uint8_t>(16, 0x5A), &p), 0);
  // 3-byte form: length 15 - 4, one literal, distance 1 - 1; then the end.
  EXPECT_EQ(p.vec(), (std::vector<uint8_t>{0x10, 0xFB, 0, 0, 16, 0x8B, 0x40, 0x00, 0x5A, 0xFC}));
}

TEST(ReplayCompress, CommandFormsByDistanceAndLength) {
  // A short near match (2-byte form), literals of a run and the match's own 0..3.
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 9};
  Packed p;
  ASSERT_EQ(pack(src, &p), 0);
  // Literal run of 4 (0xE0), then 2-byte match with 3 literals: d 7, m 4.
  EXPECT_EQ(p.vec(), (std::vector<uint8_t>{0x10, 0xFB, 0, 0, 12, 0xE0, 1, 2, 3, 4, 0x07, 0x06, 5, 6, 7,
                                           0xFD, 9}));
  expect_round_trip(src, "near");
  // A 3-byte match at distance 2000 is not usable (needs 4 within 16384); 4 bytes are.
  uint32_t st = 3;
  std::vector<uint8_t> far(40000);
  for (auto& b : far) b = uint8_t(next(&st));
  for (int i = 0; i < 4; ++i) far[2000 + i] = far[i];
  for (int i = 0; i < 6; ++i) far[30000 + i] = far[100 + i];  // 4-byte form, d 29900
  expect_round_trip(far, "far");
}

// The (distance, length) of every match command of a compressor output, in order.
std::vector<std::pair<uint32_t, uint32_t>> matches_of(const std::vector<uint8_t>& o) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  size_t k = o[0] & 0x80 ? 6 : 5;
  while (k < o.size()) {
    const uint8_t c = o[k];
    if (c >= 0xFC) break;
    if (c >= 0xE0) {
      k += 1 + ((c & 0x1Fu) * 4u + 4u);
    } else if (c < 0x80) {
      out.push_back({((c & 0x60u) << 3) + o[k + 1] + 1u, ((c >> 2) & 7u) + 3u});
      k += 2 + (c & 3u);
    } else if (c < 0xC0) {
      out.push_back({((o[k + 1] & 0x3Fu) << 8 | o[k + 2]) + 1u, (c & 0x3Fu) + 4u});
      k += 3 + (o[k + 1] >> 6);
    } else {
      out.push_back({((c & 0x10u) << 12 | o[k + 1] << 8 | o[k + 2]) + 1u, ((c & 0x0Cu) << 6 | o[k + 3]) + 5u});
      k += 4 + (c & 3u);
    }
  }
  return out;
}

using Matches = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(ReplayCompress, CandidateChoiceAndTheChains) {
  // Two earlier copies of the same five bytes: the nearer one is kept on a tie.
  std::vector<uint8_t> tie = {9, 8, 7, 6, 5, 1, 2, 9, 8, 7, 6, 5, 3, 4, 9, 8, 7, 6, 5, 0x40, 0x41, 0x42};
  Packed p;
  ASSERT_EQ(pack(tie, &p), 0);
  EXPECT_EQ(matches_of(p.vec()), (Matches{{7, 5}, {7, 5}}));
  expect_round_trip(tie, "tie");
  // The positions inside a match join the chains: the last five bytes are found 6 back,
  // inside the copy made by the first match, before the original 15 back.
  std::vector<uint8_t> span = {1, 2, 3, 4, 5, 6, 7, 8, 0x77, 1, 2, 3, 4, 5, 6, 7, 8, 0x55, 4, 5, 6, 7, 8};
  Packed q;
  ASSERT_EQ(pack(span, &q), 0);
  EXPECT_EQ(matches_of(q.vec()), (Matches{{9, 8}, {6, 5}}));
  expect_round_trip(span, "span");
  // A longer candidate further back replaces a shorter near one.
  std::vector<uint8_t> longer = {1, 2, 3, 4, 5, 6, 0x10, 1, 2, 3, 0x20, 0x30, 1, 2, 3, 4, 5, 6};
  Packed r;
  ASSERT_EQ(pack(longer, &r), 0);
  EXPECT_EQ(matches_of(r.vec()), (Matches{{7, 3}, {12, 6}}));
}

TEST(ReplayCompress, FarMatchesUpToTheWindow) {
  // Five bytes 100,000 and 131,072 back: only the 4-byte form reaches, five is its shortest
  // length; 131,073 back is out of the window.
  for (uint32_t distance : {100000u, 131072u, 131073u}) {
    std::vector<uint8_t> src(distance + 5);
    for (uint32_t i = 0; i < distance; ++i) src[i] = uint8_t(0x80 | (i % 97));  // no 5-byte repeats of the tail
    const uint8_t tail[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    for (int i = 0; i < 5; ++i) src[i] = src[distance + i] = tail[i];
    Packed p;
    ASSERT_EQ(pack(src, &p), 0);
    const Matches m = matches_of(p.vec());
    ASSERT_FALSE(m.empty());
    if (distance <= REPLAY_COMPRESS_WINDOW) {
      EXPECT_EQ(m.back(), std::make_pair(distance, 5u)) << distance;
    } else {
      EXPECT_NE(m.back().first, distance);
    }
    expect_round_trip(src, "far");
  }
}

TEST(ReplayCompress, TheLargestSourcesGetTheLongHeader) {
  std::vector<uint8_t> big(0x1000000, 0x11);
  Packed p;
  ASSERT_EQ(pack(big, &p), 0);
  ASSERT_GE(p.length, 6u);
  EXPECT_EQ(p.vec()[0], 0x90);
  EXPECT_EQ(p.vec()[1], 0xFB);
  EXPECT_EQ(p.vec()[2], 0x01);
  EXPECT_EQ(p.vec()[5], 0x00);
  std::vector<uint8_t> back(big.size());
  uint64_t produced = 0;
  ASSERT_EQ(lz_decode_exact(p.bytes, p.length, back.data(), back.size(), &produced), LZ_OK);
  EXPECT_TRUE(back == big);
  big.pop_back();
  Packed q;
  ASSERT_EQ(pack(big, &q), 0);
  EXPECT_EQ(q.vec()[0], 0x10);
  EXPECT_EQ(q.vec()[2], 0xFF);
}

TEST(ReplayCompress, IncompressibleDataComesOutLonger) {
  uint32_t st = 11;
  std::vector<uint8_t> noise(81920);
  for (auto& b : noise) b = uint8_t(next(&st) >> 4);
  Packed p;
  ASSERT_EQ(pack(noise, &p), 0);
  EXPECT_GT(p.length, noise.size());
  EXPECT_LE(p.length, 2 * noise.size() + 16);
  expect_round_trip(noise, "noise");
}

TEST(ReplayCompress, EveryOutputDecodesToItsSource) {
  uint32_t st = 12345;
  for (int round = 0; round < 60; ++round) {
    uint32_t n = 1 + next(&st) % (round < 40 ? 3000 : 300000);
    std::vector<uint8_t> src(n);
    uint32_t alphabet = 1 + next(&st) % 8;
    uint32_t kind = round % 4;
    for (uint32_t i = 0; i < n; ++i) {
      if (kind == 0) src[i] = uint8_t(next(&st));
      else if (kind == 1) src[i] = uint8_t(next(&st) % alphabet);
      else if (kind == 2) src[i] = uint8_t(i > 50 && next(&st) % 16 ? src[i - 1 - next(&st) % 50] : next(&st));
      // Repeats far back, beyond the short and medium windows.
      else src[i] = uint8_t(i >= 20000 && next(&st) % 64 ? src[i - 20000 + (i % 7)] : next(&st) % 3);
    }
    expect_round_trip(src, "property");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Long runs of one value and of a short period: matches of up to 1028 bytes.
  std::vector<uint8_t> runs(8 << 20);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 4099) % 3 + (i % 5));
  expect_round_trip(runs, "runs");
}

// Stored files must not change when the match search is made faster: the bytes of the
// outputs over a fixed set of inputs (random, small alphabets, near and far repeats and
// record-like bytes) are pinned by their digest, taken from the first byte-wise search.
TEST(ReplayCompress, OutputBytesStayTheSame) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  uint32_t st = 4242;
  for (int round = 0; round < 16; ++round) {
    const uint32_t n = 1 + next(&st) % (round < 8 ? 5000 : 120000);
    std::vector<uint8_t> src(n);
    const uint32_t alphabet = 1 + next(&st) % 8;
    for (uint32_t i = 0; i < n; ++i) {
      switch (round % 5) {
        case 0: src[i] = uint8_t(next(&st)); break;
        case 1: src[i] = uint8_t(next(&st) % alphabet); break;
        case 2: src[i] = uint8_t(i > 50 && next(&st) % 16 ? src[i - 1 - next(&st) % 50] : next(&st)); break;
        case 3: src[i] = uint8_t(i >= 20000 && next(&st) % 64 ? src[i - 20000 + (i % 7)] : next(&st) % 3); break;
        default: src[i] = uint8_t(i % 32 < 16 ? (i % 4 == 0 ? (i / 32) % 13 : 0) : next(&st) % 5 + (i / 512) % 3); break;
      }
    }
    Packed p;
    ASSERT_EQ(pack(src, &p), 0);
    for (int k = 0; k < 8; ++k) mix(uint8_t(p.length >> (8 * k)));
    for (uint64_t i = 0; i < p.length; ++i) mix(p.bytes[i]);
  }
  EXPECT_EQ(h, 0xde2d03df14d89622ull);
}

}  // namespace
