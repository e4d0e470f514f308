/*
 * Builds script filter files in memory as raw bytes and runs them through the table parser, the
 * installer, the record matcher and the chooser. Each test shapes its input with FilterFile, hands
 * the bytes to install or parse, and holds the result in a Table that releases it at scope end.
 * The choice tests also keep a second GameRandom in step with the one under test, so both the
 * result and the number of draws can be checked.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "script/host/script_filter.h"

namespace {

struct FilterFile {
  std::vector<uint8_t> bytes;
  // Stores v low byte first, so 0x01020304 becomes 04 03 02 01. The buffer grows when needed but
  // never shrinks, which lets tests patch a finished file in place.
  void put32(size_t at, uint32_t v) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(v >> (8 * i));
  }
  // Groups of records {master, condition 0, condition 1, ...}, records after the header.
  static FilterFile make(const std::vector<std::vector<std::vector<int32_t>>>& groups) {
    FilterFile f;
    f.put32(0, (uint32_t)groups.size());
    // Records start after the 4-byte group count and one 8-byte {record count, offset} pair per
    // group: with 3 groups, at byte 28. Offsets count from the start of the file.
    size_t at = 4 + 8 * groups.size();
    for (size_t g = 0; g < groups.size(); ++g) {
      f.put32(4 + 8 * g, (uint32_t)groups[g].size());
      f.put32(8 + 8 * g, (uint32_t)at);
      for (const auto& record : groups[g]) {
        f.bytes.resize(at + SCRIPT_FILTER_RECORD_BYTES, 0);
        f.put32(at, (uint32_t)record[0]);
        for (size_t j = 1; j < record.size(); ++j) {
          f.bytes[at + 4 + 2 * (j - 1)] = (uint8_t)record[j];
          f.bytes[at + 5 + 2 * (j - 1)] = (uint8_t)(record[j] >> 8);
        }
        // Byte 46 follows the last of 21 two-byte conditions (4 + 2 * 21 = 46). A nonzero value
        // here shows whether the parser copies bytes past the conditions.
        f.bytes[at + 46] = 0xEE;
        at += SCRIPT_FILTER_RECORD_BYTES;
      }
    }
    return f;
  }
};

// Owns the parsed groups. The destructor also runs when a failed ASSERT leaves the test early. Do
// not copy it, since both copies would free the same pointer.
struct Table {
  ScriptFilterTable table = {};
  ~Table() { script_filter_table_free(table.groups, table.count); }
};

TEST(ScriptFilterTable, ParsesGroupsAndEmptyGroupsAreNull) {
  FilterFile f = FilterFile::make({{{1, 6}, {2}}, {}, {{0}}});
  Table t;
  ASSERT_EQ(script_filter_table_install(&t.table, f.bytes.data(), f.bytes.size()), 0);
  ASSERT_EQ(t.table.count, 3u);
  EXPECT_EQ(t.table.groups[0].count, 2);
  EXPECT_EQ(t.table.groups[0].records[4], 6);
  EXPECT_EQ(t.table.groups[0].records[46], 0) << "the unread tail is zero in memory";
  EXPECT_EQ(t.table.groups[1].records, nullptr);
  ScriptMasterEntry masters[3] = {};
  ScriptConditionMask mask = {};
  GameRandom random;
  random_seed(&random, 1);
  // Starts at a value no call should leave behind, so the -1 below proves that the output was
  // written.
  int32_t chosen = 7;
  EXPECT_EQ(script_filter_choose(&t.table, 1, &mask, masters, 3, &random, &chosen), 0);
  EXPECT_EQ(chosen, -1) << "an empty group chooses nothing";
  EXPECT_EQ(script_filter_choose(&t.table, 3, &mask, masters, 3, &random, &chosen), ZARN_ERANGE);
}

TEST(ScriptFilterTable, BadFilesGive22AndKeepTheOldTable) {
  FilterFile good = FilterFile::make({{{0}}});
  FilterFile three;
  three.bytes = {1, 0, 0};
  FilterFile negative;
  negative.put32(0, 0xFFFFFFFFu);
  FilterFile long_header;
  long_header.put32(0, 2);
  // Two groups need a header of 4 + 2 * 8 = 20 bytes, but this file ends after 12.
  long_header.put32(4, 0);
  long_header.put32(8, 0);
  FilterFile negative_records = FilterFile::make({{{0}}});
  negative_records.put32(4, 0xFFFFFFFFu);
  FilterFile offset_past = FilterFile::make({{{0}}});
  offset_past.put32(8, (uint32_t)offset_past.bytes.size());
  FilterFile records_past = FilterFile::make({{{0}}});
  records_past.put32(4, 2);
  FilterFile one_short = FilterFile::make({{{0}}});
  one_short.bytes.pop_back();
  FilterFile huge_count = FilterFile::make({{{0}}});
  huge_count.put32(0, 0x7FFFFFFF);
  FilterFile huge_records = FilterFile::make({{{0}}});
  huge_records.put32(4, 0x7FFFFFFF);
  struct Case {
    const char* what;
    const FilterFile* file;
  } cases[] = {{"3 bytes", &three},
               {"negative group count", &negative},
               {"header longer than the file", &long_header},
               {"negative record count", &negative_records},
               {"offset at the end", &offset_past},
               {"records past the end", &records_past},
               {"last record one byte short", &one_short},
               {"huge group count", &huge_count},
               {"huge record count", &huge_records}};
  for (const Case& c : cases) {
    Table t;
    ASSERT_EQ(script_filter_table_install(&t.table, good.bytes.data(), good.bytes.size()), 0);
    // Comparing this pointer after the failed install shows that the old groups were neither
    // replaced nor dropped.
    ScriptFilterGroup* old = t.table.groups;
    EXPECT_EQ(script_filter_table_install(&t.table, c.file->bytes.data(), c.file->bytes.size()), ZARN_EINVAL)
        << c.what;
    EXPECT_EQ(t.table.groups, old) << c.what;
    EXPECT_EQ(t.table.count, 1u) << c.what;
  }
}

TEST(ScriptFilterTable, ConditionsShareABitWithTheirMaskWord) {
  struct Case {
    int32_t condition;
    uint32_t word;
    int matches;
  } cases[] = {{0x0006, 1u << 1, 1}, {0x0006, 1u << 3, 0}, {0x0006, 0, 0}, {0, 0, 1}, {-1, 1u << 31, 1}};
  // 0x0006 has bits 1 and 2 set, so it meets word 1 << 1 but not 1 << 3. A zero condition matches
  // even a zero word. The 16-bit -1 must be sign-extended to reach bit 31.
  for (const Case& c : cases) {
    // Covers the first and last condition slots; the others stay zero and so cannot block a match.
    for (uint32_t j : {0u, 20u}) {
      std::vector<int32_t> record(22, 0);
      record[1 + j] = c.condition;
      FilterFile f = FilterFile::make({{record}});
      Table t;
      ASSERT_EQ(script_filter_table_parse(f.bytes.data(), f.bytes.size(), &t.table), 0);
      ScriptConditionMask mask = {};
      mask.words[j] = c.word;
      EXPECT_EQ(script_filter_record_matches(t.table.groups[0].records, &mask), c.matches)
          << c.condition << " " << c.word << " word " << j;
    }
  }
}

TEST(ScriptFilterTable, TheLeastPlayedMatchIsDrawnWithTheGameRandom) {
  // Masters 0 and 1 played 5 times, master 2 three times, master 3 once but not matching.
  FilterFile f = FilterFile::make({{{0}, {2}, {1}, {3, 0x10}, {2}}});
  Table t;
  ASSERT_EQ(script_filter_table_parse(f.bytes.data(), f.bytes.size(), &t.table), 0);
  ScriptMasterEntry masters[4] = {{5, 0, nullptr}, {5, 0, nullptr}, {3, 0, nullptr}, {1, 0, nullptr}};
  ScriptConditionMask mask = {};
  mask.words[0] = 1u << 1;
  GameRandom random;
  random_seed(&random, 77);
  GameRandom expected = random;
  for (int i = 0; i < 16; ++i) {
    int32_t chosen = -1;
    ASSERT_EQ(script_filter_choose(&t.table, 0, &mask, masters, 4, &random, &chosen), 0);
    EXPECT_EQ(chosen, 2);
    random_next(&expected);
  }
  EXPECT_EQ(memcmp(&random, &expected, sizeof random), 0) << "one draw per choice";

  // Two equal candidates: the draw picks by draw mod 2, in file order.
  FilterFile pair = FilterFile::make({{{0}, {1}}});
  Table tp;
  ASSERT_EQ(script_filter_table_parse(pair.bytes.data(), pair.bytes.size(), &tp.table), 0);
  random_seed(&random, 5);
  // Copied after seeding so that both generators yield the same sequence; each loop pass must
  // advance both once.
  expected = random;
  for (int i = 0; i < 16; ++i) {
    int32_t chosen = -1;
    ASSERT_EQ(script_filter_choose(&tp.table, 0, &mask, masters, 4, &random, &chosen), 0);
    EXPECT_EQ(chosen, (int32_t)(random_next(&expected) % 2));
  }

  // With 4 masters the valid numbers are 0 to 3, so master 4 fails the whole choice even though
  // the first record is usable.
  FilterFile bad = FilterFile::make({{{0}, {4}}});
  Table tb;
  ASSERT_EQ(script_filter_table_parse(bad.bytes.data(), bad.bytes.size(), &tb.table), 0);
  int32_t chosen = 9;
  EXPECT_EQ(script_filter_choose(&tb.table, 0, &mask, masters, 4, &random, &chosen), ZARN_ERANGE);
  EXPECT_EQ(chosen, -1);
}

}  // namespace
