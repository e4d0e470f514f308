/*
 * Builds reward and character data in memory, hands it to the parsers and compares the structures
 * they fill. The reward cases go from a well-formed image through damaged ones to a load through a
 * file service, while the character case checks a flat array of fixed-size records. A filled
 * reward table refuses a further parse or load, and the tests free each table, including those
 * whose parse or load failed.
 */
#include "files/gamedata/reward_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>

#include <string>
#include <vector>

#include "tests/files/gamedata/gamedata_fixture.h"
#include "tests/support/gamedata_builder.h"

namespace {

// Frees the table when a case ends, however the parse went, so a failed parse must also leave
// something that reward_table_free accepts. The check is an EXPECT because the ASSERT macros
// return from the function and cannot be used in a destructor.
struct Table {
  RewardTable t = {};
  ~Table() { EXPECT_EQ(reward_table_free(&t), 1); }
  int parse(const std::vector<uint8_t>& bytes) { return reward_table_parse(&t, bytes.data(), bytes.size()); }
};

}  // namespace

TEST(RewardTable, ParsesRowsOfEveryWidth) {
  RewardFileBuilder b;
  uint32_t a = b.str("alpha"), c = b.str("charlie"), d = b.str("");
  // The index decides the row width: three references for table 1, two for table 2, and for 4 and
  // 7 a fourth cell that is the value. Reference 0 becomes a null pointer, and rows without a
  // value cell read as value 0.
  b.table(1, {{a, 0, c}, {c, a, 0}});
  b.table(2, {{a, c}});
  b.table(12, {}, 5);  // an index past 8 carries no rows, whatever its count
  b.table(9, {}, 1);
  b.table(7, {{c, 0, a, 0xFFFFFFFEu}});
  b.table(4, {{a, a, a, 1}});
  b.table(4, {{d, c, 0, 77}, {0, 0, 0, 78}});  // a later header replaces the rows
  Table t;
  ASSERT_EQ(t.parse(b.finish()), REWARD_OK);
  EXPECT_EQ(t.t.pool_size, b.pool.size());
  ASSERT_EQ(t.t.tables[1].count, 2u);
  EXPECT_STREQ(t.t.tables[1].rows[0].strings[0], "alpha");
  EXPECT_EQ(t.t.tables[1].rows[0].strings[1], nullptr);
  EXPECT_STREQ(t.t.tables[1].rows[0].strings[2], "charlie");
  EXPECT_EQ(t.t.tables[1].rows[1].value, 0);
  ASSERT_EQ(t.t.tables[2].count, 1u);
  EXPECT_STREQ(t.t.tables[2].rows[0].strings[1], "charlie");
  EXPECT_EQ(t.t.tables[2].rows[0].strings[2], nullptr);  // 8-byte rows have two columns
  ASSERT_EQ(t.t.tables[7].count, 1u);
  EXPECT_EQ(t.t.tables[7].rows[0].value, -2);
  ASSERT_EQ(t.t.tables[4].count, 2u);
  EXPECT_STREQ(t.t.tables[4].rows[0].strings[0], "");
  EXPECT_EQ(t.t.tables[4].rows[1].value, 78);
  for (uint32_t i : {0u, 3u, 5u, 6u, 8u}) {
    EXPECT_EQ(t.t.tables[i].rows, nullptr) << i;
    EXPECT_EQ(t.t.tables[i].count, 0u) << i;
  }
  // The pool is the table's own copy.
  EXPECT_EQ(t.parse(b.finish()), REWARD_FAILED);
}

TEST(RewardTable, RefusesMalformedFiles) {
  RewardFileBuilder empty;
  RewardFileBuilder at_end;
  // References count from 1. The pool is "x" and its NUL, 2 bytes, so 1 names the x, 2 the NUL,
  // and 3, used below, is the first one outside.
  uint32_t x = at_end.str("x");
  at_end.table(0, {{x + 1, 0, 0}});  // reference == pool size, naming its final NUL
  RewardFileBuilder past;
  past.str("x");
  past.table(0, {{3, 0, 0}});
  RewardFileBuilder open;
  open.table(3, {{1, 0, 0, 0}});
  std::vector<uint8_t> open_pool = open.finish();
  open_pool.push_back('z');  // a pool string without its NUL
  RewardFileBuilder short_rows;
  // Claims 100 rows of 16 bytes but supplies one, so the count has to be checked against the bytes
  // present.
  short_rows.table(3, {{0, 0, 0, 0}}, 100);
  // A header takes 8 bytes, so the 64-byte cut below keeps eight of the nine.
  std::vector<uint8_t> nine = empty.finish();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"nine empty headers and the trailer", nine, REWARD_OK},
      {"the trailer cut", std::vector<uint8_t>(nine.begin(), nine.end() - 1), REWARD_FAILED},
      {"eight headers", std::vector<uint8_t>(nine.begin(), nine.begin() + 64), REWARD_FAILED},
      {"nothing", {}, REWARD_FAILED},
      {"a reference at the pool's end", at_end.finish(), REWARD_OK},
      {"a reference past the pool", past.finish(), REWARD_FAILED},
      {"a string without its NUL", open_pool, REWARD_FAILED},
      {"fewer rows than counted", short_rows.finish(), REWARD_FAILED},
  };
  for (const Case& c : cases) {
    Table t;
    EXPECT_EQ(t.parse(c.bytes), c.expected) << c.name;
  }
}

TEST(CharacterDatabase, CopiesRecordsIntoTheirFields) {
  std::vector<uint8_t> bytes = character_database_build(character_standard_names(), 1400);
  RiderRecord riders[RIDER_COUNT] = {};
  ASSERT_EQ(character_records_parse(riders, bytes.data(), bytes.size()), 1);
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
    const RiderRecord& x = riders[r];
    EXPECT_STREQ(x.name, character_standard_names()[r].c_str());
    // Offsets are within one 136-byte record. Bytes 32 to 47 are the name, compared as a string
    // above.
    auto at = [&](uint32_t off) { return character_pattern_byte(r, off); };
    // Little-endian: bytes 01 02 03 04 give 0x04030201. The casts come before the shifts because a
    // byte promoted to int and shifted by 24 could reach the sign bit.
    auto word = [&](uint32_t off) {
      return (uint32_t)at(off) | (uint32_t)at(off + 1) << 8 | (uint32_t)at(off + 2) << 16 | (uint32_t)at(off + 3) << 24;
    };
    EXPECT_EQ(x.block_a[0], at(0));
    EXPECT_EQ(x.block_a[31], at(31));
    EXPECT_EQ(x.block_b[0], at(48));
    EXPECT_EQ(x.block_d[0], at(76));
    EXPECT_EQ(x.block_e[15], at(107));
    EXPECT_EQ(x.block_g[0], at(112));
    EXPECT_EQ(x.c1, word(64));
    EXPECT_EQ(x.c2, word(68));
    EXPECT_EQ(x.c3, word(72));
    EXPECT_EQ(x.f, word(108));
    EXPECT_EQ(x.h1, word(128));
    EXPECT_EQ(x.h2, word(132));
  }

  // Exactly 1360 bytes load, one less does not; a name filling its 16 bytes stops the copy.
  std::vector<uint8_t> exact = character_database_build(character_standard_names(), 1360);
  EXPECT_EQ(character_records_parse(riders, exact.data(), exact.size()), 1);
  EXPECT_EQ(character_records_parse(riders, exact.data(), exact.size() - 1), 0);
  std::vector<std::string> names = character_standard_names();
  // The longest name: 15 characters, its NUL the field's last byte and the record's only zero.
  names[5] = std::string(15, 'L');
  std::vector<uint8_t> longest = character_database_build(names);
  EXPECT_EQ(std::count(longest.begin() + 5 * 136, longest.begin() + 6 * 136, 0), 1);
  RiderRecord full[RIDER_COUNT] = {};
  ASSERT_EQ(character_records_parse(full, longest.data(), longest.size()), 1);
  EXPECT_EQ(std::string(full[5].name), names[5]);
  EXPECT_EQ(std::string(full[9].name), names[9]);
  names[3] = std::string(16, 'N');
  std::vector<uint8_t> open = character_database_build(names);
  // Byte 3 * 136 + 48 = 456. A scan running one byte past the field would find this zero and
  // wrongly accept the 16-character name.
  open[3 * 136 + 48] = 0;  // the byte after the name field is no NUL of the name
  RiderRecord fresh[RIDER_COUNT] = {};
  EXPECT_EQ(character_records_parse(fresh, open.data(), open.size()), 0);
  EXPECT_STREQ(fresh[2].name, names[2].c_str());  // records before the bad one stay
  // The array started zeroed, so this shows that nothing of the refused name was copied.
  EXPECT_EQ(fresh[3].name[0], 0);
}

TEST(RewardTable, LoadsThroughTheFileService) {
  GameDataSet set;
  GameDataVolume v;
  // A fatal failure inside start() only returns from start(), so the macro is needed to end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(v.start(set.files()));
  RewardTable t = {};
  EXPECT_EQ(reward_table_load(&t, nullptr, 30), REWARD_FAILED);
  ASSERT_EQ(reward_table_load(&t, v.service, 30), REWARD_OK);
  EXPECT_EQ(t.file_buffer, nullptr);
  ASSERT_EQ(t.tables[3].count, 1u);
  EXPECT_STREQ(t.tables[3].rows[0].strings[0], "Board");
  EXPECT_EQ(t.tables[3].rows[0].value, 250);
  EXPECT_EQ(reward_table_load(&t, v.service, 30), REWARD_FAILED);  // loaded already
  EXPECT_EQ(reward_table_free(&t), 1);
  EXPECT_EQ(t.service, nullptr);

  GameDataVolume missing;
  // Must come before files() is called, which supplies the contents of the second volume.
  set.with_rewards = false;
  ASSERT_NO_FATAL_FAILURE(missing.start(set.files()));
  RewardTable m = {};
  EXPECT_EQ(reward_table_load(&m, missing.service, 30), REWARD_READ_FAILED);
  EXPECT_EQ(reward_table_free(&m), 1);
}
