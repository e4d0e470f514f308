#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "game/rider/input/input_record_stream.h"
#include "host/common/status.h"

namespace {

struct Stream : ::testing::Test {
  InputStreamSlots slots{};
  InputRecordStream* stream = nullptr;
  InputStreamReplay replay{1, 0, 0};
  void SetUp() override {
    input_stream_slots_clear(&slots);
    ASSERT_EQ(input_stream_open(&slots, &stream), 0);
    ASSERT_NE(stream, nullptr);
  }
  void TearDown() override {
    input_stream_close(&slots, &stream);
    EXPECT_EQ(input_stream_slots_busy(&slots), 0);
  }
  void append(uint64_t word, uint32_t times = 1) {
    for (uint32_t i = 0; i < times; ++i) ASSERT_EQ(input_stream_append(stream, &replay, &word), 0);
  }
  // Entries of the given repeat counts, word k carrying k + 1 in bit 12 upwards.
  void entries(const std::vector<uint32_t>& counts) {
    for (size_t k = 0; k < counts.size(); ++k) append((uint64_t)(k + 1) << 12, counts[k]);
  }
  uint32_t repeat(uint32_t i) const { return (uint32_t)(stream->entries[i] & 0xFFF); }
};

TEST_F(Stream, RunLengths) {
  const uint64_t w = (5ull << 12) | (9ull << 40);
  append(w, 5000);
  ASSERT_EQ(stream->count, 2u);
  EXPECT_EQ(repeat(0), 4095u);
  EXPECT_EQ(repeat(1), 905u);
  EXPECT_EQ(stream->entries[0] & ~0xFFFull, w);
  // Word 1 counts: the same word 0 with another word 1 is a new entry.
  append(w ^ (1ull << 32));
  EXPECT_EQ(stream->count, 3u);
  // The word is compared as given, so low bits in it never match an entry.
  append((w ^ (1ull << 32)) | 1);
  EXPECT_EQ(stream->count, 4u);
  EXPECT_EQ(repeat(3), 1u);
  EXPECT_EQ(input_stream_rewind(stream), 0);
  EXPECT_EQ(stream->count, 0u);
  EXPECT_NE(stream->entries, nullptr);
  EXPECT_EQ(replay.input_overflow, 0u);
}

TEST_F(Stream, Overflow) {
  const uint64_t a = 1ull << 12, b = 2ull << 12;
  for (uint32_t i = 0; i < INPUT_STREAM_ENTRIES; ++i) append(i % 2 ? b : a);
  ASSERT_EQ(stream->count, 4096u);
  EXPECT_EQ(replay.input_overflow, 0u);
  append(a);  // differs from the last (b): dropped
  EXPECT_EQ(stream->count, 4096u);
  EXPECT_EQ(repeat(4095), 1u);
  EXPECT_EQ(replay.input_overflow, 1u);
  EXPECT_EQ(replay.overflow_notice, 180u);
  replay = InputStreamReplay{1, 0, 3};
  append(b, 4094);  // equal to the last: counts up to 4,095
  EXPECT_EQ(repeat(4095), 4095u);
  EXPECT_EQ(replay.input_overflow, 0u);
  append(b);
  EXPECT_EQ(repeat(4095), 4095u);
  EXPECT_EQ(replay.input_overflow, 1u);
  EXPECT_EQ(replay.overflow_notice, 180u);
  // Another drop while the notice is still up and counting down puts it back to the full time.
  replay.overflow_notice = 3;
  append(a);
  EXPECT_EQ(replay.input_overflow, 1u);
  EXPECT_EQ(replay.overflow_notice, 180u);
}

TEST_F(Stream, SeekAndPlayback) {
  entries({3, 2});
  struct Case {
    uint32_t n, found;
    int32_t position, repeat_left;
  } cases[] = {{0, 1, 0, 3}, {2, 1, 0, 1}, {3, 1, 1, 2}, {4, 1, 1, 1}, {5, 0, 7, 7}, {0xFFFFFFFFu, 0, 7, 7}};
  for (const Case& c : cases) {
    stream->position = 7;
    stream->repeat_left = 7;
    uint32_t found = 9;
    ASSERT_EQ(input_stream_seek(stream, c.n, &found), 0);
    EXPECT_EQ(found, c.found) << c.n;
    EXPECT_EQ(stream->position, c.position) << c.n;
    EXPECT_EQ(stream->repeat_left, c.repeat_left) << c.n;
  }
  // After a seek to n the next sample is n's.
  for (uint32_t n = 0; n < 5; ++n) {
    uint32_t found = 0, produced = 0;
    uint64_t w = 0;
    ASSERT_EQ(input_stream_seek(stream, n, &found), 0);
    ASSERT_EQ(input_stream_next(stream, &w, &produced), 0);
    EXPECT_EQ(w >> 12, n < 3 ? 1u : 2u) << n;
  }
}

TEST_F(Stream, PlaybackEnds) {
  entries({2, 1});
  std::vector<uint64_t> got;
  for (int i = 0; i < 5; ++i) {
    uint64_t w = 77;
    uint32_t produced = 77;
    ASSERT_EQ(input_stream_next(stream, &w, &produced), 0);
    if (!produced) {
      EXPECT_EQ(w, 0u);
      continue;
    }
    got.push_back(w);
  }
  EXPECT_EQ(got, (std::vector<uint64_t>{stream->entries[0], stream->entries[0], stream->entries[1]}));
}

TEST_F(Stream, BadStates) {
  uint64_t w = 0;
  uint32_t flag = 0;
  stream->count = 4097;
  EXPECT_EQ(input_stream_append(stream, &replay, &w), ZARN_EINVAL);
  EXPECT_EQ(input_stream_next(stream, &w, &flag), ZARN_EINVAL);
  EXPECT_EQ(input_stream_seek(stream, 0, &flag), ZARN_EINVAL);
  stream->count = 0;
  stream->position = -1;
  EXPECT_EQ(input_stream_append(stream, &replay, &w), ZARN_EINVAL);
  EXPECT_EQ(input_stream_next(stream, &w, &flag), ZARN_EINVAL);
  EXPECT_EQ(input_stream_seek(stream, 0, &flag), ZARN_EINVAL);
  stream->position = 0;
  InputStreamReplay off{0, 0, 0};
  EXPECT_EQ(input_stream_append(stream, &off, &w), ZARN_EINVAL);
  EXPECT_EQ(input_stream_append(stream, nullptr, &w), ZARN_EINVAL);
  EXPECT_EQ(input_stream_append(stream, &replay, nullptr), ZARN_EINVAL);
  EXPECT_EQ(input_stream_next(stream, nullptr, &flag), ZARN_EINVAL);
  EXPECT_EQ(input_stream_next(stream, &w, nullptr), ZARN_EINVAL);
  EXPECT_EQ(input_stream_seek(stream, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(input_stream_next(nullptr, &w, &flag), ZARN_EINVAL);
  EXPECT_EQ(stream->count, 0u);
}

// Entries as a replay file may hold them: next and seek stay below the count, and the
// samples played from any sought sample are the recording's from there.
TEST_F(Stream, RandomEntriesStayWithinTheCount) {
  std::mt19937_64 random(78);
  for (int round = 0; round < 300; ++round) {
    uint32_t count = (uint32_t)(random() % 12);
    for (uint32_t i = 0; i < INPUT_STREAM_ENTRIES; ++i) stream->entries[i] = random();
    for (uint32_t i = count; i < INPUT_STREAM_ENTRIES; ++i) stream->entries[i] |= 0xFFF;  // bait past the end
    stream->count = count;
    stream->position = 0;
    stream->repeat_left = 0;
    // The recording as a list of samples (an entry of count 0 still plays once).
    std::vector<uint64_t> samples;
    std::vector<uint64_t> sought;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t r = (uint32_t)(stream->entries[i] & 0xFFF);
      for (uint32_t k = 0; k < r; ++k) sought.push_back(stream->entries[i]);
      for (uint32_t k = 0; k < (r ? r : 1); ++k) samples.push_back(stream->entries[i]);
    }
    uint64_t w = 0;
    uint32_t produced = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
      ASSERT_EQ(input_stream_next(stream, &w, &produced), 0);
      ASSERT_EQ(produced, 1u);
      ASSERT_EQ(w, samples[k]);
      ASSERT_LE((uint32_t)stream->position, count);
    }
    ASSERT_EQ(input_stream_next(stream, &w, &produced), 0);
    EXPECT_EQ(produced, 0u);
    for (int probe = 0; probe < 4; ++probe) {
      uint32_t n = sought.empty() ? (uint32_t)random() : (uint32_t)(random() % (sought.size() + 3));
      uint32_t found = 0;
      ASSERT_EQ(input_stream_seek(stream, n, &found), 0);
      ASSERT_EQ(found, n < sought.size() ? 1u : 0u);
      if (!found) continue;
      ASSERT_LT((uint32_t)stream->position, count);
      ASSERT_EQ(input_stream_next(stream, &w, &produced), 0);
      ASSERT_EQ(w, sought[n]);
    }
  }
}

TEST(InputStreamSlots, OpenAndClose) {
  InputStreamSlots slots;
  slots.slot[0] = slots.slot[1] = (InputRecordStream*)&slots;
  input_stream_slots_clear(&slots);
  EXPECT_EQ(input_stream_slots_busy(&slots), 0);
  InputRecordStream *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(input_stream_open(&slots, &a), 0);
  EXPECT_EQ(input_stream_open(&slots, &a), ZARN_EINVAL);  // already holds one
  ASSERT_EQ(input_stream_open(&slots, &b), 0);
  EXPECT_EQ(slots.slot[0], a);
  EXPECT_EQ(slots.slot[1], b);
  EXPECT_EQ(input_stream_open(&slots, &c), 0);  // both taken: no stream
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(input_stream_slots_busy(&slots), ZARN_EBUSY);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->position, 0);
  EXPECT_EQ(a->repeat_left, 0);

  // A holder whose stream is in neither slot: nothing happens.
  InputRecordStream stray{};
  InputRecordStream* other = &stray;
  input_stream_close(&slots, &other);
  EXPECT_EQ(other, &stray);
  EXPECT_EQ(slots.slot[0], a);
  EXPECT_EQ(slots.slot[1], b);
  input_stream_close(&slots, &c);  // empty holder
  input_stream_close(&slots, &a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(slots.slot[0], nullptr);
  EXPECT_EQ(slots.slot[1], b);
  ASSERT_EQ(input_stream_open(&slots, &c), 0);  // the free slot 0 first
  EXPECT_EQ(slots.slot[0], c);
  input_stream_close(&slots, &b);
  input_stream_close(&slots, &c);
  EXPECT_EQ(input_stream_slots_busy(&slots), 0);
  EXPECT_EQ(input_stream_slots_busy(nullptr), ZARN_EINVAL);
  EXPECT_EQ(input_stream_open(nullptr, &a), ZARN_EINVAL);
  EXPECT_EQ(input_stream_open(&slots, nullptr), ZARN_EINVAL);
}

}  // namespace
