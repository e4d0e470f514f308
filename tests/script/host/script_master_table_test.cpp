/*
 * Builds master tables from hand-made byte images and then binds objects to their entries. An
 * image is a count word followed by three words per entry: play count, id and name offset.
 * Bindings are made once for a table and can be freed only after the bound slots are empty again.
 * A build that is refused leaves no entries behind.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "script/host/script_master_table.h"

namespace {

// Writes the count as given, not the number of entries, so that the two can disagree. Words go out
// low byte first. Count 2 with {1, 2, 0} and {3, 4} gives 4 + 12 + 8 = 24 bytes, where 28 are
// needed.
std::vector<uint8_t> master_file(int32_t count, const std::vector<std::vector<uint32_t>>& entries) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
  };
  put((uint32_t)count);
  for (const auto& e : entries) {
    for (uint32_t w : e) put(w);
  }
  return out;
}

struct Table {
  ScriptMasterTable table = {};
  // Either pointer may be null, which free accepts, so a refused build needs no special handling.
  ~Table() {
    free(table.entries);
    free(table.bindings);
  }
};

TEST(ScriptMasterTable, EmptyTableAndMissingEntries) {
  {
    Table t;
    std::vector<uint8_t> zero = master_file(0, {});
    EXPECT_EQ(script_master_table_build(&t.table, zero.data(), zero.size(), nullptr, 0), 0);
    EXPECT_EQ(t.table.count, 0u);
    int error = -1;
    ASSERT_EQ(script_master_table_bindings_create(&t.table, &error), 1);
    EXPECT_EQ(t.table.binding_count, 1u) << "at least one slot";
    // The one slot that exists is still out of reach, because the limit is the entry count of 0.
    EXPECT_EQ(script_master_table_bind(&t.table, 0, &error), 0) << "index not below the count";
  }
  // The huge count also guards the size check against wrapping: 12 times 0x7FFFFFFF does not fit
  // in 32 bits. Three bytes cannot even hold the count.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"one entry promised, none held", master_file(1, {})},
               {"short of a complete entry", master_file(2, {{1, 2, 0}, {3, 4}})},
               {"negative count", master_file(-1, {{1, 2, 0}})},
               {"huge count", master_file(0x7FFFFFFF, {{1, 2, 0}})},
               {"3 bytes", {0, 0, 0}}};
  for (const Case& c : cases) {
    Table t;
    EXPECT_EQ(script_master_table_build(&t.table, c.bytes.data(), c.bytes.size(), nullptr, 0), ZARN_EINVAL)
        << c.what;
    EXPECT_EQ(t.table.entries, nullptr) << c.what;
  }
}

TEST(ScriptMasterTable, DebugNamesNeedTheirTerminatorInsideTheFile) {
  // The second name starts at offset 6, after the five letters of the first and its NUL at offset
  // 5.
  std::vector<uint8_t> master = master_file(2, {{5, 100, 0}, {7, 200, 6}});
  const char names[] = "first\0second";  // 13 bytes with the final NUL
  {
    Table t;
    ASSERT_EQ(script_master_table_build(&t.table, master.data(), master.size(), nullptr, 0), 0);
    ASSERT_EQ(t.table.count, 2u);
    EXPECT_EQ(t.table.entries[1].play_count, 7u);
    EXPECT_EQ(t.table.entries[1].id, 200u);
    EXPECT_EQ(t.table.entries[0].debug_name, nullptr);
    EXPECT_EQ(t.table.entries[1].debug_name, nullptr);
  }
  {
    Table t;
    ASSERT_EQ(script_master_table_build(&t.table, master.data(), master.size(), (const uint8_t*)names, 13), 0);
    EXPECT_STREQ(t.table.entries[0].debug_name, "first");
    EXPECT_STREQ(t.table.entries[1].debug_name, "second");
  }
  {
    Table t;
    // The NUL of the second name is byte 12, just outside a size of 12.
    EXPECT_EQ(script_master_table_build(&t.table, master.data(), master.size(), (const uint8_t*)names, 12),
              ZARN_EINVAL)
        << "no terminator before the end";
  }
  {
    Table t;
    std::vector<uint8_t> past = master_file(1, {{5, 100, 13}});
    EXPECT_EQ(script_master_table_build(&t.table, past.data(), past.size(), (const uint8_t*)names, 13), ZARN_EINVAL)
        << "offset at the end";
  }
}

TEST(ScriptMasterTable, BindingsHoldOneObjectPerEntry) {
  std::vector<uint8_t> master = master_file(2, {{5, 100, 0}, {7, 200, 0}});
  Table t;
  ASSERT_EQ(script_master_table_build(&t.table, master.data(), master.size(), nullptr, 0), 0);
  int error = 0;
  ASSERT_EQ(script_master_table_bindings_create(&t.table, &error), 1);
  EXPECT_EQ(script_master_table_bindings_create(&t.table, &error), 0) << "already made";
  int a = 0, b = 0;
  EXPECT_EQ(script_master_table_bind(&t.table, 1, &a), 1);
  EXPECT_EQ(script_master_table_bind(&t.table, 1, &b), 0) << "taken";
  // The table has entries 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(script_master_table_bind(&t.table, 2, &b), 0);
  // Slot 1 still holds the address of a, and the refused free leaves it there for the unbind
  // below.
  EXPECT_EQ(script_master_table_bindings_free(&t.table), 0) << "a slot still bound";
  EXPECT_EQ(script_master_table_unbind(&t.table, 2), nullptr);
  EXPECT_EQ(script_master_table_unbind(&t.table, 1), &a);
  EXPECT_EQ(script_master_table_bindings_free(&t.table), 1);
}

}  // namespace
