// Texture name tables and texture tag tables over a recording double of the texture
// slots: keys cut to four characters, cached misses, the full table latching the sticky
// error, directory order, and tags that repeat, replace or overflow.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/image/shpx.h"
#include "gfx/texture/texture_names.h"
#include "gfx/texture/texture_slot_ops.h"
#include "gfx/texture/texture_tags.h"
#include "gfx/draw/texture_slots.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// One recorded call to the slots. The block is kept as a pointer and not as bytes, so a test can
// tell which directory entry was passed even when several entries hold the same image.
struct Call {
  int32_t selector;
  int32_t mode;
  const uint8_t* block;
  uint64_t size;
  TextureCreateReport* report;
};

// Hands out special selectors from 1536 up, or refuses when asked to.
struct SlotDouble {
  std::vector<Call> creates;
  std::vector<Call> updates;
  int fails = 0;
  // Moves on only when a creation succeeds, so the selectors number the successful creations: 1536
  // is the first and 1538 the third.
  int32_t next = 1536;
  bool refuse_create = false;
  bool refuse_update = false;
  uint64_t* shrink_count = nullptr;  // set to 1 by the first creation
};

// The operations are plain functions with no argument for user data, so they reach the double of
// the running test through this pointer. It is null outside the fixture's tests.
SlotDouble* g_double = nullptr;
// A made-up address that the doubles compare but do not read through. The tables therefore have to
// hand the context on untouched and must not look inside it.
DrawContext* const kContext = reinterpret_cast<DrawContext*>(0x1000);

// Records the call before deciding on its result, so refused creations are counted too. A refusal
// writes -1 to out and uses up no selector.
bool double_create(DrawContext* context, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                   int32_t* out, TextureCreateReport* report) {
  EXPECT_EQ(context, kContext);
  g_double->creates.push_back({selector, mode, block, size, report});
  if (g_double->shrink_count) {
    *g_double->shrink_count = 1;
    // Cleared after the first creation, so a count that the test sets again later is not
    // overwritten.
    g_double->shrink_count = nullptr;
  }
  *out = g_double->refuse_create ? -1 : g_double->next++;
  return !g_double->refuse_create;
}

// Updates carry no mode, so the record holds 0 there. The block and size are kept for comparison
// with the directory entry.
bool double_update(DrawContext* context, int32_t selector, const uint8_t* block, uint64_t size,
                   TextureCreateReport* report) {
  EXPECT_EQ(context, kContext);
  g_double->updates.push_back({selector, 0, block, size, report});
  return !g_double->refuse_update;
}

// Stands in for latching the sticky error. Counting the calls lets a test tell a latched failure
// from a plain refusal, which leaves the count alone.
void double_fail(DrawContext* context) {
  EXPECT_EQ(context, kContext);
  g_double->fails++;
}

const TextureSlotOps kDoubleOps = {double_create, double_update, double_fail};

// Installs the double for the length of one test and owns the files and directories it parses. The
// tables under test are locals of the tests themselves.
class TextureTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The double is set before its functions are installed, and in TearDown it is cleared after
    // they are removed, so an installed function does not find a null pointer.
    g_double = &slots;
    before = texture_slot_ops_install(&kDoubleOps);
  }
  void TearDown() override {
    // The directories are freed here, while the file bytes that their blocks point into still
    // exist; the vectors go only when the fixture is destroyed.
    for (auto& d : parsed) shpx_free(d.get());
    texture_slot_ops_install(before);
    g_double = nullptr;
  }
  // Parses a file of entries (tag, long name) into a directory that lives for the test.
  ShpxDirectory* directory(const std::vector<std::pair<std::string, std::string>>& names) {
    ShpxTestFile file;
    for (const auto& n : names) {
      ShpxTestEntry e;
      e.tag = n.first;
      e.long_name = n.second;
      e.block = shpx_image_block(ShpxTestImage{});
      file.entries.push_back(e);
    }
    // The bytes and the directory each have their own heap allocation, so pointers to them stay
    // valid when a second call to directory() makes the vectors grow.
    files.push_back(std::make_unique<std::vector<uint8_t>>(shpx_file(file)));
    parsed.push_back(std::make_unique<ShpxDirectory>());
    ShpxDirectory* d = parsed.back().get();
    EXPECT_EQ(shpx_parse(d, files.back()->data(), files.back()->size()), SHPX_OK);
    return d;
  }

  SlotDouble slots;
  const TextureSlotOps* before = nullptr;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> files;
  std::vector<std::unique_ptr<ShpxDirectory>> parsed;
};

// Another made-up address, used only to check that the report pointer reaches the slots unchanged.
TextureCreateReport* const kReport = reinterpret_cast<TextureCreateReport*>(0x2000);

// --- Names -----------------------------------------------------------------------------

TEST_F(TextureTables, NameKeysAreCutToFourAndCached) {
  // Covers the kinds of entry a lookup meets: a plain tag, one whose long name hides its tag, a
  // long name of four characters, and a tag shorter than four.
  ShpxDirectory* d = directory({{"abcd", ""}, {"wood", "woodgrain"}, {"xxxx", "rock"}, {"ab", ""}});
  ShpxDirectory* list[] = {d};
  TextureNameTable table;
  // Filled with junk so that the empty count below must come from record_span_init and not from
  // memory that happened to be zero.
  memset(&table, 0xEE, sizeof table);
  record_span_init(&table, list, 1);
  EXPECT_EQ(table.count, 0u);

  int32_t selector = 0;
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "abcdef", &selector, kReport));
  EXPECT_EQ(selector, 1536);
  ASSERT_EQ(slots.creates.size(), 1u);
  EXPECT_EQ(slots.creates[0].selector, -1);
  EXPECT_EQ(slots.creates[0].mode, 1);
  EXPECT_EQ(slots.creates[0].block, d->entries[0].block);
  EXPECT_EQ(slots.creates[0].size, d->entries[0].remaining);
  EXPECT_EQ(slots.creates[0].report, kReport);
  EXPECT_STREQ(table.entries[0].name, "abcd");
  for (const char* again : {"abcd", "abcdxyz", "abcdef"}) {
    // Reset before each lookup, so a hit has to write the selector and cannot pass on the value
    // left by the previous one.
    selector = 0;
    ASSERT_TRUE(texture_name_lookup(kContext, &table, again, &selector, kReport)) << again;
    EXPECT_EQ(selector, 1536) << again;
  }
  EXPECT_EQ(slots.creates.size(), 1u);

  // An entry with a long name is found by that name only; its tag is cached as missing.
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "wood", &selector, kReport));
  // A name that is not found is still a successful lookup: the call returns true and the selector
  // is -1. False is kept for refused creations, a full table and missing arguments.
  EXPECT_EQ(selector, -1);
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "rock", &selector, kReport));
  EXPECT_EQ(selector, 1537);
  EXPECT_EQ(slots.creates.back().block, d->entries[2].block);
  // Shorter keys match only themselves: "abc" is neither "ab" nor "abcd".
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "abc", &selector, kReport));
  EXPECT_EQ(selector, -1);
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "ab", &selector, kReport));
  EXPECT_EQ(selector, 1538);
  EXPECT_EQ(slots.creates.back().block, d->entries[3].block);
  size_t created = slots.creates.size();
  // "woodgrain" is the long name of an entry, but its key is cut to "wood", which is already
  // cached as missing. Its full name is therefore never compared and the answer stays -1.
  for (const char* again : {"wood", "woodgrain", "abc"}) {
    ASSERT_TRUE(texture_name_lookup(kContext, &table, again, &selector, kReport));
    EXPECT_EQ(selector, -1) << again;
  }
  EXPECT_EQ(slots.creates.size(), created);
  // The keys are "abcd", "wood", "rock", "abc" and "ab". Misses take up entries just as hits do.
  EXPECT_EQ(table.count, 5u);
  EXPECT_EQ(slots.fails, 0);
}

TEST_F(TextureTables, NameSearchFollowsDirectoryOrder) {
  ShpxDirectory* first = directory({{"aaaa", ""}, {"snow", ""}});
  ShpxDirectory* second = directory({{"snow", ""}, {"ice!", ""}});
  ShpxDirectory* list[] = {first, second};
  TextureNameTable table;
  record_span_init(&table, list, 2);
  int32_t selector = 0;
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "snow", &selector, nullptr));
  // Both directories hold "snow" with equal images, so only the block's address shows that the
  // first directory won.
  EXPECT_EQ(slots.creates.back().block, first->entries[1].block);
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "ice!", &selector, nullptr));
  EXPECT_EQ(slots.creates.back().block, second->entries[1].block);
}

TEST_F(TextureTables, FailedCreationIsNotCached) {
  ShpxDirectory* d = directory({{"abcd", ""}});
  ShpxDirectory* list[] = {d};
  TextureNameTable table;
  record_span_init(&table, list, 1);
  slots.refuse_create = true;
  int32_t selector = 0;
  EXPECT_FALSE(texture_name_lookup(kContext, &table, "abcd", &selector, kReport));
  EXPECT_EQ(selector, -1);
  // A refused creation must leave no entry. If it were cached like a miss, the second lookup would
  // answer -1 without trying the slots again.
  EXPECT_EQ(table.count, 0u);
  slots.refuse_create = false;
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "abcd", &selector, kReport));
  EXPECT_EQ(selector, 1536);
  EXPECT_EQ(slots.creates.size(), 2u);
  EXPECT_EQ(table.count, 1u);

  EXPECT_FALSE(texture_name_lookup(kContext, nullptr, "abcd", &selector, kReport));
  EXPECT_FALSE(texture_name_lookup(kContext, &table, nullptr, &selector, kReport));
  EXPECT_FALSE(texture_name_lookup(kContext, &table, "abcd", nullptr, kReport));
}

TEST_F(TextureTables, FullNameTableLatchesWhileKnownKeysResolve) {
  TextureNameTable table;
  // With no directories every lookup is a miss, so the table can be filled without creating a
  // single texture.
  record_span_init(&table, nullptr, 0);
  int32_t selector = 0;
  char key[5] = {};
  for (int i = 0; i < 256; ++i) {
    // Gives "k000" to "k255": four characters and the terminator, filling key exactly. The names
    // differ within the first four characters, so the cut does not merge them.
    snprintf(key, sizeof key, "k%03u", unsigned(i % 1000));
    ASSERT_TRUE(texture_name_lookup(kContext, &table, key, &selector, nullptr)) << key;
    EXPECT_EQ(selector, -1);
  }
  EXPECT_EQ(table.count, 256u);
  EXPECT_EQ(slots.fails, 0);
  selector = 5;
  EXPECT_FALSE(texture_name_lookup(kContext, &table, "new!", &selector, nullptr));
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(slots.fails, 1);
  EXPECT_EQ(table.count, 256u);
  // The last and the first entry are both still found, so the search has to come before the check
  // for room. Known keys do not latch the error again.
  EXPECT_TRUE(texture_name_lookup(kContext, &table, "k255", &selector, nullptr));
  EXPECT_TRUE(texture_name_lookup(kContext, &table, "k000", &selector, nullptr));
  EXPECT_EQ(slots.fails, 1);
  EXPECT_TRUE(slots.creates.empty());
}

TEST_F(TextureTables, PresetEntries) {
  TextureNameTable table;
  record_span_init(&table, nullptr, 0);
  // The -1 entry presets a known miss: "ef" is answered from the table with -1 and is not searched
  // for.
  TextureNameEntry entries[3] = {{"abcd", 7}, {"ef", -1}, {"ghij", 1600}};
  // 257 is one more than the table holds, while the array has just three entries, so the count has
  // to be refused before the entries are read.
  EXPECT_FALSE(texture_name_table_preset(&table, entries, 257));
  EXPECT_FALSE(texture_name_table_preset(&table, nullptr, 1));
  EXPECT_FALSE(texture_name_table_preset(nullptr, entries, 1));
  // No entries at all is valid, and the null pointer then does not matter.
  EXPECT_TRUE(texture_name_table_preset(&table, nullptr, 0));
  ASSERT_TRUE(texture_name_table_preset(&table, entries, 3));
  EXPECT_EQ(table.count, 3u);
  int32_t selector = 0;
  // The name is cut to "ghij" and found among the presets. There are no directories here, so 1600
  // can have no other source.
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "ghijkl", &selector, nullptr));
  EXPECT_EQ(selector, 1600);
  ASSERT_TRUE(texture_name_lookup(kContext, &table, "ef", &selector, nullptr));
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(table.count, 3u);
}

TEST_F(TextureTables, FillResolvesEveryTagAndStopsAtAFailure) {
  ShpxDirectory* a = directory({{"one.", ""}, {"two.", "two_long"}});
  ShpxDirectory* b = directory({{"thr.", ""}});
  ShpxDirectory* list[] = {a, b};
  uint64_t count = 2;
  TextureNameTable table;
  record_span_init(&table, list, 2);
  int32_t failed = 0;
  // The fill looks up the tag of each entry, directory by directory, so the table ends up in file
  // order: "one.", "two.", "thr.".
  ASSERT_TRUE(texture_name_table_fill(kContext, &table, list, &count, kReport, &failed));
  EXPECT_EQ(failed, -1);
  ASSERT_EQ(table.count, 3u);
  EXPECT_EQ(table.entries[0].selector, 1536);
  EXPECT_EQ(table.entries[1].selector, -1);  // a tag whose entry carries a long name
  // The miss before it used up no selector, so the second creation gets 1537.
  EXPECT_EQ(table.entries[2].selector, 1537);

  // The count is read again after each directory.
  TextureNameTable shrinking;
  record_span_init(&shrinking, list, 2);
  slots.shrink_count = &count;
  ASSERT_TRUE(texture_name_table_fill(kContext, &shrinking, list, &count, kReport, &failed));
  // The creation for "one." sets the count to 1 while the first directory is being read. That
  // directory is still finished, giving two entries, and the second one is not started.
  EXPECT_EQ(shrinking.count, 2u);

  TextureNameTable refused;
  record_span_init(&refused, list, 2);
  // The double lowered the count to 1, so it is restored before the refusal is tried.
  count = 2;
  slots.refuse_create = true;
  failed = 0;
  size_t before_calls = slots.creates.size();
  EXPECT_FALSE(texture_name_table_fill(kContext, &refused, list, &count, kReport, &failed));
  // failed started at 0, so this -1 is what the refused creation handed back. The fill stopped
  // there, after one further call and with nothing added.
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(slots.creates.size(), before_calls + 1);
  EXPECT_EQ(refused.count, 0u);
  EXPECT_FALSE(texture_name_table_fill(kContext, &refused, list, nullptr, kReport, &failed));
}

// Runs without the fixture and needs the real operations in place at the start, so each fixture
// test has to put back what it replaced.
TEST(TextureSlotOpsTable, RealByDefaultUnbuiltEntriesRefuse) {
  EXPECT_EQ(texture_slot_ops(), texture_slot_ops_real());
  const TextureSlotOps* ops = texture_slot_ops_unbuilt();
  // Installing returns the table that was active before, which is what lets a caller restore it
  // later.
  EXPECT_EQ(texture_slot_ops_install(ops), texture_slot_ops_real());
  int32_t selector = 5;
  uint8_t block[16] = {};
  // The unbuilt create writes -1 as well as returning false, so a caller that looks only at the
  // selector sees no texture. None of the three entries needs a context.
  EXPECT_FALSE(ops->create(nullptr, -1, 1, block, sizeof block, &selector, nullptr));
  EXPECT_EQ(selector, -1);
  EXPECT_FALSE(ops->update_image(nullptr, 0, block, sizeof block, nullptr));
  ops->fail(nullptr);
  // Installing null brings back the real operations and still returns the table that was replaced.
  EXPECT_EQ(texture_slot_ops_install(nullptr), ops);
  EXPECT_EQ(texture_slot_ops(), texture_slot_ops_real());
}

// --- Tags ------------------------------------------------------------------------------

TEST_F(TextureTables, RepeatedTagsReplaceOnlyWhenAsked) {
  ShpxDirectory* d = directory({{"aaaa", ""}, {"bb", ""}, {"aaaa", "other"}, {"bbb", ""}});
  TextureTagTable table = {};
  // A value that is neither null nor a real block, so the null below must have been written by the
  // load.
  const uint8_t* stopped = reinterpret_cast<const uint8_t*>(1);
  int32_t selector = 0;
  ASSERT_EQ(texture_tags_load(kContext, &table, d, false, &stopped, &selector), 1);
  EXPECT_EQ(stopped, nullptr);
  EXPECT_EQ(selector, -1);
  ASSERT_EQ(slots.creates.size(), 3u);  // "aaaa", "bb", "bbb"
  EXPECT_EQ(table.count, 3u);
  EXPECT_STREQ(table.entries[0].tag, "aaaa");
  EXPECT_STREQ(table.entries[1].tag, "bb");
  // "bb" and "bbb" are separate tags: a shorter tag does not match the start of a longer one.
  EXPECT_STREQ(table.entries[2].tag, "bbb");
  EXPECT_EQ(table.entries[2].selector, 1538);
  EXPECT_EQ(slots.creates[2].block, d->entries[3].block);
  EXPECT_TRUE(slots.updates.empty());

  // Loading again without the flag skips everything; with it, each slot is refreshed.
  ASSERT_EQ(texture_tags_load(kContext, &table, d, false, &stopped, &selector), 1);
  EXPECT_EQ(slots.creates.size(), 3u);
  EXPECT_TRUE(slots.updates.empty());
  ASSERT_EQ(texture_tags_load(kContext, &table, d, true, &stopped, &selector), 1);
  // One update for each directory entry, the repeated "aaaa" included. Its slot, 1536, is
  // refreshed twice and ends up with the third entry's block.
  ASSERT_EQ(slots.updates.size(), 4u);
  EXPECT_EQ(slots.updates[0].selector, 1536);
  EXPECT_EQ(slots.updates[2].selector, 1536);
  EXPECT_EQ(slots.updates[2].block, d->entries[2].block);
  EXPECT_EQ(slots.updates[2].size, d->entries[2].remaining);
  EXPECT_EQ(slots.updates[3].selector, 1538);
  EXPECT_EQ(table.count, 3u);

  // A failed replace stops with that slot's selector.
  slots.refuse_update = true;
  // The first entry already fails, so stopped and selector both describe "aaaa". Its slot and
  // table entry exist from before, which is why the selector is 1536 and not -1.
  EXPECT_EQ(texture_tags_load(kContext, &table, d, true, &stopped, &selector), 0);
  EXPECT_EQ(selector, 1536);
  EXPECT_EQ(stopped, d->entries[0].block);
}

// An entry of the tag without a texture counts as not found: the tag gets a new entry,
// which later loads find.
TEST_F(TextureTables, TagWithoutTextureIsLoadedAgain) {
  ShpxDirectory* d = directory({{"aaaa", ""}});
  TextureTagTable table = {};
  memcpy(table.entries[0].tag, "aaaa", 5);
  table.entries[0].selector = -1;
  table.count = 1;
  int32_t selector = 0;
  ASSERT_EQ(texture_tags_load(kContext, &table, d, false, nullptr, &selector), 1);
  // The entry with -1 keeps its place, and the tag is added a second time after it.
  ASSERT_EQ(table.count, 2u);
  EXPECT_STREQ(table.entries[1].tag, "aaaa");
  EXPECT_EQ(table.entries[1].selector, 1536);
  // The search has to pass over entry 0 and go on to entry 1. Stopping at the first matching tag
  // would create another texture on each load.
  ASSERT_EQ(texture_tags_load(kContext, &table, d, true, nullptr, &selector), 1);
  EXPECT_EQ(slots.creates.size(), 1u);
  ASSERT_EQ(slots.updates.size(), 1u);
  EXPECT_EQ(slots.updates[0].selector, 1536);
}

TEST_F(TextureTables, FiveCharacterTagMatchesOnFour) {
  TextureTagTable table = {};
  uint8_t block[16] = {};
  ShpxEntry entries[2] = {};
  // The tags differ only in their fifth character. Cut to four, both are "abcd", so without the
  // replace flag the second entry counts as a repeat and is skipped.
  memcpy(entries[0].tag, "abcde", 5);  // no NUL in the tag
  memcpy(entries[1].tag, "abcdf", 5);
  for (ShpxEntry& e : entries) {
    e.name = "x";
    e.block = block;
    e.remaining = sizeof block;
  }
  ShpxDirectory d = {entries, 2, entries};
  int32_t selector = 0;
  ASSERT_EQ(texture_tags_load(kContext, &table, &d, false, nullptr, &selector), 1);
  EXPECT_EQ(slots.creates.size(), 1u);
  EXPECT_EQ(table.count, 1u);
  // Comparing as a string also shows that the stored tag ends with a terminator, which its source
  // did not have.
  EXPECT_STREQ(table.entries[0].tag, "abcd");
}

TEST_F(TextureTables, TagTableLimits) {
  // 257 distinct tags: the 257th latches the sticky error.
  std::vector<ShpxEntry> many(257);
  uint8_t block[16] = {};
  for (size_t i = 0; i < many.size(); ++i) {
    snprintf(many[i].tag, sizeof many[i].tag, "t%03u", unsigned(i % 1000));
    many[i].name = many[i].tag;
    // Spreads the entries over one 16-byte buffer and shrinks the size to match, so that none
    // reaches past its end. Entry 17 starts at offset 1 and has 15 bytes.
    many[i].block = block + (i % 16);
    many[i].remaining = 16 - (i % 16);
  }
  ShpxDirectory d = {many.data(), many.size(), many.data()};
  TextureTagTable table = {};
  const uint8_t* stopped = nullptr;
  int32_t selector = 0;
  EXPECT_EQ(texture_tags_load(kContext, &table, &d, false, &stopped, &selector), 0);
  // The 256 tags before the failure stay loaded; a stopped load takes nothing back.
  EXPECT_EQ(table.count, 256u);
  EXPECT_EQ(slots.creates.size(), 256u);
  EXPECT_EQ(slots.fails, 1);
  EXPECT_EQ(stopped, many[256].block);
  // Known tags still load; a table counting past its size latches at once.
  d.count = 256;
  // All 256 tags are already known and replacing is off, so nothing is created or updated, and a
  // full table is no error in itself.
  EXPECT_EQ(texture_tags_load(kContext, &table, &d, false, &stopped, &selector), 1);
  EXPECT_EQ(slots.fails, 1);
  // A count beyond the array must latch before the search starts, since a search over 257 entries
  // would read past the last one.
  table.count = 257;
  EXPECT_EQ(texture_tags_load(kContext, &table, &d, false, &stopped, &selector), 0);
  EXPECT_EQ(slots.fails, 2);
  EXPECT_EQ(slots.creates.size(), 256u);

  // A failed creation stops with what the creation reported and counts nothing.
  TextureTagTable fresh = {};
  slots.refuse_create = true;
  selector = 0;
  EXPECT_EQ(texture_tags_load(kContext, &fresh, &d, false, &stopped, &selector), 0);
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(fresh.count, 0u);
  EXPECT_EQ(stopped, many[0].block);
  // A missing table or directory makes the load return 0.
  EXPECT_EQ(texture_tags_load(kContext, nullptr, &d, false, &stopped, &selector), 0);
  EXPECT_EQ(texture_tags_load(kContext, &fresh, nullptr, false, &stopped, &selector), 0);
}

TEST_F(TextureTables, GroupEntries) {
  // The record holds an image for every group and entry, so it is kept on the heap. The
  // parentheses zero it, which is why the error state can be compared with 0 later.
  std::unique_ptr<TextureTagGroups> groups(new TextureTagGroups());
  ShpxTestFile file;
  for (const char* tag : {"gr01", "gr02"}) {
    ShpxTestEntry e;
    e.tag = tag;
    e.block = shpx_image_block(ShpxTestImage{});
    file.entries.push_back(e);
  }
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> bytes = shpx_file(file, &offsets);
  std::vector<uint8_t> damaged = bytes;
  damaged[0] = 'X';
  // Group 9 and entry 255 are the highest valid indices; the refusals below start one past each,
  // at 10 and 256.
  TextureTagImage& good = groups->images[9][255];
  good.state = 1;
  good.data = bytes.data();
  good.size = bytes.size();
  TextureTagTable table = {};
  int32_t selector = 0;
  const uint8_t* stopped = nullptr;
  ASSERT_EQ(texture_tags_load_group(groups.get(), 9, 255, kContext, &table, false, &stopped, &selector), 1);
  ASSERT_EQ(slots.creates.size(), 2u);
  // The block passed on lies inside the image's own bytes and is not a copy, so those bytes have
  // to stay in place during the load.
  EXPECT_EQ(slots.creates[1].block, bytes.data() + offsets[1]);
  EXPECT_EQ(table.count, 2u);
  EXPECT_EQ(stopped, nullptr);

  struct Case {
    const char* name;
    uint32_t group, entry, state;
    const uint8_t* data;
    uint64_t size;
  } refused[] = {
      {"group 10", 10, 0, 1, bytes.data(), bytes.size()},
      {"entry 256", 0, 256, 1, bytes.data(), bytes.size()},
      {"state 2", 0, 0, 2, bytes.data(), bytes.size()},
      {"no data", 0, 0, 1, nullptr, bytes.size()},
      {"no size", 0, 0, 1, bytes.data(), 0},
  };
  for (const Case& c : refused) {
    // The first two cases have indices outside the array, so their image cannot be stored and only
    // the call is made.
    if (c.group < TEXTURE_TAG_GROUPS && c.entry < TEXTURE_TAG_GROUP_ENTRIES) {
      TextureTagImage& image = groups->images[c.group][c.entry];
      image.state = c.state;
      image.data = c.data;
      image.size = c.size;
    }
    EXPECT_EQ(texture_tags_load_group(groups.get(), c.group, c.entry, kContext, &table, false, &stopped, &selector), 0)
        << c.name;
    // These refusals happen before the container is parsed and leave the error record alone. Only
    // a container that fails to parse fills it.
    EXPECT_EQ(groups->error.state, 0u) << c.name;
  }
  EXPECT_EQ(texture_tags_load_group(nullptr, 9, 255, kContext, &table, false, &stopped, &selector), 0);
  EXPECT_EQ(texture_tags_load_group(groups.get(), 9, 255, kContext, nullptr, false, &stopped, &selector), 0);

  // A damaged container fills the error record.
  memset(groups->error.data, 0xFF, sizeof groups->error.data);
  TextureTagImage& bad = groups->images[3][4];
  bad.state = 1;
  bad.data = damaged.data();
  bad.size = damaged.size();
  EXPECT_EQ(texture_tags_load_group(groups.get(), 3, 4, kContext, &table, false, &stopped, &selector), 0);
  EXPECT_EQ(groups->error.state, 2u);
  EXPECT_EQ(groups->error.code, 22u);
  for (uint8_t b : groups->error.data) EXPECT_EQ(b, 0);
  // The count is still that of the one good load, so no refused or damaged image reached the
  // slots.
  EXPECT_EQ(slots.creates.size(), 2u);
}

}  // namespace

// The tables over the draw context's own slots: a name lookup and a tag replace reach the
// slots and the host.
TEST(TextureTablesRealSlots, LookupCreatesAndTagsReplace) {
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  ShpxTestFile file;
  ShpxTestEntry first;
  first.tag = "rock";
  first.block = shpx_image_block(ShpxTestImage{});
  ShpxTestEntry again = first;
  // The same tag twice lets one load take both paths: the first entry creates a texture and the
  // second replaces it.
  file.entries = {first, again};
  std::vector<uint8_t> bytes = shpx_file(file);
  ShpxDirectory d = {};
  ASSERT_EQ(shpx_parse(&d, bytes.data(), bytes.size()), SHPX_OK);
  ShpxDirectory* list[] = {&d};
  TextureNameTable names;
  record_span_init(&names, list, 1);
  int32_t selector = -1;
  // The name is cut to "rock" and creates the first image through the real slots.
  ASSERT_TRUE(texture_name_lookup(rig.d, &names, "rockface", &selector, nullptr));
  EXPECT_EQ(selector, 1536);
  ASSERT_NE(texture_slot_at(&rig.d->textures, 1536), nullptr);
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_CREATE), 1u);

  TextureTagTable tags = {};
  const uint8_t* stopped = nullptr;
  ASSERT_EQ(texture_tags_load(rig.d, &tags, &d, true, &stopped, &selector), 1);
  // The tag table knows nothing of the name table, so its first "rock" creates a second image. The
  // repeated entry then refreshes that image, which accounts for the single upload.
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_CREATE), 2u);
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_UPLOAD), 1u);
  EXPECT_FALSE(draw_context_failed(rig.d));
  // Freed by hand, as no fixture owns this directory, and while the bytes it was parsed from still
  // exist.
  shpx_free(&d);
}
