/*
 * Checks the small helpers shared by the host code against exact values: byte order, generation
 * counters, memory ranges, name hashes, status texts, packed results and logging. The helpers do
 * not build on one another here, and each test sets up its own state. The generation counter and
 * the log cap are also raced from several threads, because their promise is about the total over
 * all callers. Log output is compared as captured stderr text, so a change in wording or line ends
 * shows up as a failure.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/common/bytes.h"
#include "host/common/generation.h"
#include "host/common/log.h"
#include "host/common/name_hash.h"
#include "host/common/ranges.h"
#include "host/common/results.h"
#include "host/common/status.h"

TEST(Bytes, LittleEndianAtAnyAlignment) {
  // High bytes of 0x80 and above must not sign-extend into the upper bits.
  uint8_t b[11] = {0};
  // Odd offsets make the wider accesses unaligned. The 16-bit value fills b[1] and b[2], and the
  // 32-bit one follows at b[3].
  store_le16(b + 1, 0xFE81);
  store_le32(b + 3, 0x8899AABBu);
  const uint8_t le[6] = {0x81, 0xFE, 0xBB, 0xAA, 0x99, 0x88};
  EXPECT_EQ(memcmp(b + 1, le, 6), 0);
  EXPECT_EQ(load_le16(b + 1), 0xFE81u);
  EXPECT_EQ(load_le32(b + 3), 0x8899AABBu);
  // Eight bytes from offset 3 end exactly at b[10], the last of the buffer, with the low byte 0x88
  // first and the high byte 0xF1 last.
  store_le64(b + 3, 0xF1E2D3C4B5A69788ull);
  EXPECT_EQ(b[3], 0x88u);
  EXPECT_EQ(b[10], 0xF1u);
  EXPECT_EQ(load_le64(b + 3), 0xF1E2D3C4B5A69788ull);
  // No store starts below offset 1, so this byte shows that nothing was written in front.
  EXPECT_EQ(b[0], 0u);
}

TEST(Generation, CountsFromOneAndStopsAtTheEnd) {
  GenerationCounter fresh{0};
  EXPECT_EQ(generation_next(&fresh), 1u);
  EXPECT_EQ(generation_next(&fresh), 2u);
  // One step before the end: the largest value is still handed out, then 0 for good. The counter
  // must not wrap, since 1 would then be given out a second time.
  GenerationCounter late{UINT64_MAX - 1};
  EXPECT_EQ(generation_next(&late), UINT64_MAX);
  EXPECT_EQ(generation_next(&late), 0u);
  EXPECT_EQ(generation_next(&late), 0u);
}

TEST(Generation, ConcurrentCallersNeverShareAValue) {
  GenerationCounter counter{0};
  std::vector<std::vector<uint64_t>> seen(4);
  std::vector<std::thread> threads;
  // Each thread fills its own vector, so the counter is the only thing they contend for. The outer
  // vector keeps its size, so the captured references stay valid.
  for (auto& s : seen)
    threads.emplace_back([&counter, &s] {
      for (int i = 0; i < 2000; ++i) s.push_back(generation_next(&counter));
    });
  for (auto& t : threads) t.join();
  std::vector<uint64_t> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  // No duplicates, a lowest value of 1 and a highest of 8000 = 4 * 2000 together prove that each
  // number was given out once, with no gaps.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), 8000u);
}

TEST(Ranges, OverlapAndWrap) {
  uint8_t b[16];
  // The first and third fields are offsets into the buffer, not addresses.
  struct Case {
    uint64_t a, a_length, b, b_length;
    bool overlap;
  } cases[] = {
      {0, 4, 4, 4, false},  // touching ends share no byte, in either order
      {4, 4, 0, 4, false},
      {0, 5, 4, 4, true},
      {4, 4, 0, 5, true},
      {2, 1, 0, 16, true},  // one inside the other
      {0, 0, 0, 16, false}, // an empty range holds no byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(ranges_overlap(b + c.a, c.a_length, b + c.b, c.b_length), c.overlap)
        << c.a << "+" << c.a_length << " " << c.b << "+" << c.b_length;
  EXPECT_FALSE(range_wraps(b, sizeof b));
  // A start address plus this length passes the top of the address space, so the end would come
  // out below the start.
  EXPECT_TRUE(range_wraps(b, UINT64_MAX));
}

TEST(NameHash, KnownValuesAndSignedBytes) {
  // Each step shifts the hash left by 4 and adds the next byte: for "ab", 0x61 becomes 0x610, and
  // adding 0x62 gives 0x672.
  struct Case {
    const char* name;
    uint32_t expected;
  } cases[] = {
      {"", 0u},
      {"a", 0x61u},
      {"ab", 0x672u},
      // Eight characters push bits into the top nibble, which folds back in.
      {"abcdefgh", 0x089AB038u},
      // A byte of 0x80 and above enters as a negative number.
      {"\xff", 0xFFFFFFFFu ^ 0xF0000000u ^ (0xF0000000u >> 23)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_hash(c.name), c.expected) << '"' << c.name << '"';
    EXPECT_EQ(name_hash_bytes(c.name, strlen(c.name)), c.expected);
  }
  // A null name hashes like an empty one.
  EXPECT_EQ(name_hash(nullptr), 0u);
}

TEST(NameHash, MatchesStraightFormula) {
  const char* names[] = {"fefont", "hudfont", "PauseMenu", "\xe9t\xe9", "a_very_long_element_name_01234"};
  for (const char* n : names) {
    uint32_t h = 0;
    for (const char* p = n; *p; ++p) {
      // The cast through signed char fixes the sign on hosts where plain char is unsigned: 0xE9
      // enters as -23, not 233.
      h = (h << 4) + (uint32_t)(int32_t)(signed char)*p;
      // Clears the top nibble and mixes it back in lower down. At the last letter of "abcdefgh" h
      // is 0x789AB0D8, so g is 0x70000000, g >> 23 is 0xE0, and the result is 0x089AB038, the
      // value in the test above.
      uint32_t g = h & 0xF0000000u;
      h = h ^ g ^ (g >> 23);
    }
    EXPECT_EQ(name_hash(n), h) << n;
  }
}

TEST(Status, RuntimeTextsAndFixedNumbers) {
  EXPECT_STREQ(zarn_strerror(0), "No error");
  EXPECT_STREQ(zarn_strerror(2), "No such file or directory");
  EXPECT_STREQ(zarn_strerror(12), "Not enough space");
  EXPECT_STREQ(zarn_strerror(17), "File exists");
  EXPECT_STREQ(zarn_strerror(22), "Invalid argument");
  EXPECT_STREQ(zarn_strerror(36), "Resource deadlock avoided");
  EXPECT_STREQ(zarn_strerror(38), "Filename too long");
  EXPECT_STREQ(zarn_strerror(42), "Illegal byte sequence");
  EXPECT_STREQ(zarn_strerror(100), "address in use");
  EXPECT_STREQ(zarn_strerror(103), "connection already in progress");
  EXPECT_STREQ(zarn_strerror(104), "bad message");
  EXPECT_STREQ(zarn_strerror(105), "operation canceled");
  EXPECT_STREQ(zarn_strerror(114), "too many symbolic link levels");
  EXPECT_STREQ(zarn_strerror(120), "no message available");
  EXPECT_STREQ(zarn_strerror(127), "state not recoverable");
  EXPECT_STREQ(zarn_strerror(129), "not supported");
  EXPECT_STREQ(zarn_strerror(132), "value too large");
  EXPECT_STREQ(zarn_strerror(138), "timed out");
  EXPECT_STREQ(zarn_strerror(140), "operation would block");
  // Negative numbers, gaps between the known codes and numbers beyond them share one fallback
  // text, never a null pointer.
  for (int code : {-1, 15, 26, 43, 99, 141, 16385, 16386})
    EXPECT_STREQ(zarn_strerror(code), "Unknown error") << code;
  // The numbers are the Windows runtime's, whatever the host calls them.
  EXPECT_EQ(ZARN_EDEADLK, 36);
  EXPECT_EQ(ZARN_ENAMETOOLONG, 38);
  EXPECT_EQ(ZARN_EILSEQ, 42);
  EXPECT_EQ(ZARN_EBADMSG, 104);
  EXPECT_EQ(ZARN_ECANCELED, 105);
  EXPECT_EQ(ZARN_ENOTSUP, 129);
  EXPECT_EQ(ZARN_EOVERFLOW, 132);
  EXPECT_EQ(ZARN_ETIMEDOUT, 138);
}

TEST(Results, MediaResultPacksKindAndErrno) {
  MediaResult r = media_result_make(4, 104);
  // The error sits in the upper 32 bits and the kind in the lower 32.
  EXPECT_EQ(r, (uint64_t)104 << 32 | 4);
  EXPECT_EQ(media_result_kind(r), 4u);
  EXPECT_EQ(media_result_errno(r), 104);
  EXPECT_FALSE(media_result_ok(r));
  EXPECT_TRUE(media_result_ok(media_result_make(0, 0)));
  // The error comes back signed: -1 fills the upper half and must not read as 4294967295.
  EXPECT_EQ(media_result_errno(media_result_make(1, -1)), -1);
  StepResult s{1, 2, 3, 4};
  step_result_clear(&s);
  EXPECT_EQ(s.done + (uint32_t)s.error + (uint32_t)s.error2 + s.clean, 0u);
}

TEST(Log, CapsAndOneLineRecords) {
  LogCap cap{};
  int taken = 0;
  // Each take returns 1 while there is room and 0 afterwards, so the sum counts the messages let
  // through: 32 of 40.
  for (int i = 0; i < 40; ++i) taken += log_cap_take(&cap, ZARN_LOG_CAP_MOST);
  EXPECT_EQ(taken, 32);

  // The cap holds when many threads race for it.
  LogCap shared{};
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // 800 attempts compete for 16 places. A separate check and increment would let through more
      // than 16.
      for (int i = 0; i < 100; ++i) total += log_cap_take(&shared, ZARN_LOG_CAP_FEW);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total.load(), 16);

  std::atomic<uint32_t> once{0};
  EXPECT_EQ(log_once_take(&once), 1);
  EXPECT_EQ(log_once_take(&once), 0);

  testing::internal::CaptureStderr();
  zarn_log("NATIVE_SIM_FAILURE error=%d stage=%s", 22, "player");
  // A message that already ends in a newline gets no second one, while the others have it added.
  zarn_log("already ended\n");
  // Longer than a typical fixed line buffer; the expected text holds all 3000 characters, so
  // nothing may be cut.
  std::string big(3000, 'x');
  zarn_log("LONG %s", big.c_str());
  // The count outlives each pass of the loop, so of 20 calls only n = 0 to 15 print.
  for (int i = 0; i < 20; ++i) ZARN_LOG_CAPPED(ZARN_LOG_CAP_FEW, "CAPPED n=%d", i);
  std::string err = testing::internal::GetCapturedStderr();
  std::string expected = "NATIVE_SIM_FAILURE error=22 stage=player\nalready ended\nLONG " + big + "\n";
  for (int i = 0; i < 16; ++i) expected += "CAPPED n=" + std::to_string(i) + "\n";
  EXPECT_EQ(err, expected);
}
