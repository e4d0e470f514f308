#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/lz.h"
#include "tests/support/lz_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes seq(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (uint8_t)(x >> 24);
  }
  return b;
}

// Decodes into a heap block of exactly capacity bytes, so that any write past it trips the
// address checker. A failure must leave the caller's produced count alone.
int decode(const Bytes& s, uint64_t capacity, Bytes* out, bool exact = false) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity ? capacity : 1]);
  uint64_t produced = 12345;
  int rc = exact ? lz_decode_exact(s.data(), s.size(), buf.get(), capacity, &produced)
                 : lz_decode(s.data(), s.size(), buf.get(), capacity, &produced);
  if (rc == 0) {
    out->assign(buf.get(), buf.get() + produced);
  } else {
    EXPECT_EQ(produced, 12345u);
    out->clear();
  }
  return rc;
}

// A stream that uses every command form, with the extremes the format allows: the longest
// copy, a run from distance 1, the farthest distance, a copy back to the first byte,
// literal runs of 4 and 112, and an end with 3 literals.
LzWriter every_form(uint8_t type, size_t filler) {
  LzWriter w(type);
  Bytes first = seq(8, 1);
  w.literals(first);                       // one run of 8
  EXPECT_TRUE(w.copy(8, 8, LzForm::Short));  // back to the first byte
  EXPECT_TRUE(w.copy(1, 10, LzForm::Short));
  Bytes three = seq(3, 2);
  w.literals(three);  // rides on the next copy
  EXPECT_TRUE(w.copy(1, 67, LzForm::Medium));
  EXPECT_TRUE(w.copy(2, 1028, LzForm::Long));  // overlapping, longest
  Bytes run = seq(112, 3);
  EXPECT_TRUE(w.literal_run(run.data(), 112));
  EXPECT_TRUE(w.literal_run(run.data(), 4));
  Bytes fill = seq(filler, 4);
  w.literals(fill);
  w.literals(seq(2, 5));
  EXPECT_TRUE(w.copy(17, 33, LzForm::Medium));
  EXPECT_TRUE(w.copy(1024, 3, LzForm::Short));
  EXPECT_TRUE(w.copy(16384, 4, LzForm::Medium));
  if (w.output().size() >= 131072) {
    EXPECT_TRUE(w.copy(131072, 1028, LzForm::Long));
  }
  if (w.output().size() <= 131072) {
    EXPECT_TRUE(w.copy((uint32_t)w.output().size(), 5, LzForm::Long));  // back to the first byte
  }
  w.literals(seq(3, 6));
  return w;
}

}  // namespace

TEST(Lz, EveryFormRoundTripsInEachHeaderType) {
  for (uint8_t type : {0x10, 0x11, 0x90, 0x91}) {
    for (size_t filler : {(size_t)20000, (size_t)140000}) {
      LzWriter w = every_form(type, filler);
      w.second_size = 0xABCDEF;
      Bytes s = w.finish();
      for (uint32_t k = 0; k < 5; ++k) EXPECT_GT(w.counts[k], 0u) << "form " << k;
      Bytes want = w.output();
      uint64_t size = 0, start = 0;
      ASSERT_EQ(lz_parse_header(s.data(), s.size(), &size, &start), 0);
      EXPECT_EQ(size, want.size());
      EXPECT_EQ(start, (uint64_t)(type == 0x10 ? 5 : type == 0x90 ? 6 : type == 0x11 ? 8 : 10));
      Bytes got;
      ASSERT_EQ(decode(s, want.size(), &got, true), 0) << std::hex << (int)type;
      EXPECT_EQ(got, want);
      ASSERT_EQ(decode(s, want.size() + 5000, &got), 0);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(Lz, CompressorRoundTripsMixedData) {
  Bytes input;
  for (int i = 0; i < 400; ++i) {
    Bytes part = seq((size_t)(i * 37 % 300) + 1, (uint32_t)i % 7);  // repeats across parts
    input.insert(input.end(), part.begin(), part.end());
    input.insert(input.end(), (size_t)(i % 50), (uint8_t)i);        // runs
  }
  for (size_t n : {(size_t)1, (size_t)2, (size_t)7, (size_t)200, input.size()}) {
    Bytes in(input.begin(), input.begin() + (long)n);
    Bytes s = lz_compress(in);
    Bytes got;
    ASSERT_EQ(decode(s, n, &got, true), 0) << n;
    EXPECT_EQ(got, in);
  }
}

TEST(Lz, SingleCommandsFromTheFormatTable) {
  struct Case {
    Bytes body;        // after the 4 produced bytes "abcd"
    const char* want;  // all that is produced
  } cases[] = {
      {{0x1C, 0x00, 0xFC}, "abcddddddddddd"},                  // L0 D1 N10
      {{0xE0, 'w', 'x', 'y', 'z', 0xFC}, "abcdwxyz"},          // 4 literals
      {{0xFF, 'x', 'y', 'z'}, "abcdxyz"},                      // end with 3
      {{0x01, 0x03, 'q', 0xFC}, "abcdqbcd"},                   // L1 D4 N3
      {{0x80, 0x40, 0x01, 'q', 0xFC}, "abcdqdqdq"},            // L1 D2 N4
      {{0xC1, 0x00, 0x03, 0x00, 'q', 0xFC}, "abcdqbcdqb"},     // L1 D4 N5
  };
  for (const Case& c : cases) {
    Bytes s = {0x10, 0xFB, 0x00, 0x00, (uint8_t)strlen(c.want), 0xE0, 'a', 'b', 'c', 'd'};
    s.insert(s.end(), c.body.begin(), c.body.end());
    Bytes got;
    ASSERT_EQ(decode(s, 64, &got), 0) << c.want;
    EXPECT_EQ(std::string(got.begin(), got.end()), c.want);
  }
  Bytes run = {0x10, 0xFB, 0x00, 0x00, 112, 0xFB};
  Bytes lit = seq(112, 9);
  run.insert(run.end(), lit.begin(), lit.end());
  run.push_back(0xFC);
  Bytes got;
  ASSERT_EQ(decode(run, 112, &got, true), 0);
  EXPECT_EQ(got, lit);
}

TEST(Lz, HeaderRecognition) {
  struct Case {
    Bytes header;
    int want;
  } cases[] = {
      {{0x10, 0xFB, 0x00, 0x00, 0x01}, 0},
      {{0x11, 0xFB, 0x00, 0x00, 0x01, 0x00, 0x00, 0x09}, 0},
      {{0x10, 0xFB, 0xFF, 0xFF, 0xFF}, 0},        // largest 3-byte size
      {{0x90, 0xFB, 0x7F, 0xFF, 0xFF, 0xFF}, 0},  // largest size
      {{0x90, 0xFB, 0x80, 0x00, 0x00, 0x00}, 1},  // 2^31
      {{0x91, 0xFB, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 1},
      {{0x10, 0xFB, 0x00, 0x00, 0x00}, 1},        // size 0
      {{0x12, 0xFB, 0x00, 0x00, 0x01}, 1},        // outside the family
      {{0x10, 0xFA, 0x00, 0x00, 0x01}, 1},
      {{0x18, 0xFB, 0x00, 0x00, 0x01}, 2},        // recognised, not decodable
      {{0x47, 0xFB, 0x00, 0x00, 0x01}, 2},
      {{0xC6, 0xFB, 0x00, 0x00, 0x00, 0x01}, 2},
      {{0x10, 0xFB, 0x00, 0x01}, 2},              // cut short
      {{0x11, 0xFB, 0x00, 0x00, 0x01, 0x00}, 2},
      {{0x10}, 2},   // could begin a stream
      {{0x41}, 1},   // could not
      {{}, 2},       // no type byte to refuse: too short for any header
  };
  for (const Case& c : cases) {
    uint64_t size = 99;
    uint8_t none = 0;
    EXPECT_EQ(lz_get_decoded_size(c.header.empty() ? &none : c.header.data(), c.header.size(), &size), c.want)
        << c.header.size();
    if (c.want) {
      EXPECT_EQ(size, 0u);
    }
  }
  uint64_t size = 0, start = 0;
  EXPECT_EQ(lz_parse_header(nullptr, 5, &size, &start), 2);
  EXPECT_EQ(lz_get_decoded_size(cases[0].header.data(), 5, nullptr), 2);
}

TEST(Lz, DamagedStreamsFailWithoutWritingOutside) {
  auto base = [](uint32_t declared) {
    Bytes s = {0x10, 0xFB, (uint8_t)(declared >> 16), (uint8_t)(declared >> 8), (uint8_t)declared};
    return s;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t capacity;
  } cases[] = {
      {"distance before the start", cat(base(20), {0xE0, 1, 2, 3, 4, 0x00, 0x04, 0xFC}), 64},
      {"copy before anything", cat(base(20), {0x00, 0x00, 0xFC}), 64},
      {"literals past the buffer", cat(base(4), {0xE0, 1, 2, 3, 4, 0xE0, 1, 2, 3, 4, 0xFC}), 4},
      {"copy past the buffer", cat(base(8), {0xE0, 1, 2, 3, 4, 0x1C, 0x00, 0xFC}), 8},
      {"declared above capacity", cat(base(9), {0xFC}), 8},
      {"no end", cat(base(4), {0xE0, 1, 2, 3, 4}), 64},
      {"literals cut short", cat(base(4), {0xE0, 1, 2}), 64},
      {"end literals cut short", cat(base(4), {0xFF, 1, 2}), 64},
      {"command cut short", cat(base(4), {0xE0, 1, 2, 3, 4, 0xC0, 0x00}), 64},
      {"nothing after the header", base(4), 64},
  };
  for (const Case& c : cases) {
    Bytes got;
    EXPECT_EQ(decode(c.stream, c.capacity, &got), 2) << c.what;
  }
  uint8_t byte = 0x10, out[8];
  uint64_t produced = 77;
  EXPECT_EQ(lz_decode(&byte, 0, out, sizeof out, &produced), 2);  // empty: no header at all
  EXPECT_EQ(produced, 77u);
  // The same faults deep in a long stream, where the decoder copies in blocks.
  Bytes fill = seq(300000, 11);
  LzWriter far(0x90);
  far.literals(seq(1000, 12));
  far.raw({0xC0, 0x13, 0x87, 0x00});  // D 5000 after 1000 bytes, with plenty of stream behind
  far.literals(fill);
  far.declared_size = 400000;
  Bytes got;
  EXPECT_EQ(decode(far.finish(), 400000, &got), 2);
  LzWriter one_past(0x90);  // one byte before the start
  one_past.literals(seq(1000, 13));
  one_past.raw({0xC0, 0x03, 0xE8, 0x00});  // D 1001
  one_past.literals(fill);
  one_past.declared_size = 400000;
  EXPECT_EQ(decode(one_past.finish(), 400000, &got), 2);
  LzWriter over(0x90);
  over.literals(fill);
  over.copy(1, 1028);  // runs past a buffer of exactly the literals plus 1000
  over.declared_size = 301000;
  EXPECT_EQ(decode(over.finish(), 301000, &got), 2);
  LzWriter endless(0x90);
  endless.literals(fill);
  endless.end_command = false;
  EXPECT_EQ(decode(endless.finish(), 300000, &got), 2);
}

TEST(Lz, ExactModeNeedsTheDeclaredSizeAndNoTrailingBytes) {
  LzWriter w;
  w.literals(seq(10, 3));
  w.declared_size = 12;
  Bytes s = w.finish();
  Bytes got;
  EXPECT_EQ(decode(s, 12, &got), 0);
  EXPECT_EQ(got.size(), 10u);  // fewer than declared is fine here
  EXPECT_EQ(decode(s, 12, &got, true), 2);

  LzWriter x;
  x.literals(seq(10, 3));
  Bytes t = x.finish();
  t.push_back(0x55);
  EXPECT_EQ(decode(t, 10, &got), 0);
  EXPECT_EQ(got, x.output());
  EXPECT_EQ(decode(t, 10, &got, true), 2);
  uint64_t produced = 7;
  EXPECT_EQ(lz_decode(t.data(), t.size(), nullptr, 10, &produced), 2);
  EXPECT_EQ(produced, 7u);
}

TEST(Lz, EveryShortDistanceAndLengthNearAndFarFromTheEnds) {
  // Each copy once deep inside a long stream (block copies) and once at its end.
  for (bool deep : {true, false}) {
    LzWriter w;
    w.literals(seq(40, 21));
    for (uint32_t d = 1; d <= 40; ++d) {
      for (uint32_t n = 3; n <= 70; n += (n < 20 ? 1 : 7)) {
        w.literals(seq(d % 4, d));
        ASSERT_TRUE(w.copy(d, n)) << d << " " << n;
      }
    }
    if (deep) w.literals(seq(4000, 22));
    Bytes s = w.finish();
    Bytes got;
    ASSERT_EQ(decode(s, w.output().size(), &got, true), 0) << deep;
    EXPECT_EQ(got, w.output()) << deep;
  }
}
