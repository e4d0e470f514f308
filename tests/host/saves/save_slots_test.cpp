/*
 * Checks how a save name becomes a slot folder, a meta file and a block count, and how a store
 * creates, finds, lists and deletes slots on disk. The plain tests call the naming, size and meta
 * functions directly. The fixture tests work through a primary store that keeps two backups and a
 * card store, then read the folders themselves to see what was left behind. Refusals are compared
 * as plain numbers, such as 2 for a slot that is not found, 17 for a duplicate and 42 for a meta
 * file that is malformed or names another save. Failure tests install a hook or a nearly full disk
 * around one call and remove it before they look at the folders.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/platform/save_fs.h"
#include "host/saves/save_store.h"
#include "tests/host/saves/nearly_full_disk.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/user_env.h"

namespace {

// A failed compose comes back as an empty string, so an empty result means the name was refused.
std::string meta_bytes(const std::u16string& name) {
  uint8_t buf[SAVE_META_BUFFER_SIZE];
  size_t n = 0;
  if (save_meta_compose(name.data(), name.size(), buf, &n) != 0) return "";
  return std::string((const char*)buf, n);
}

// Shifting puts the low byte first whatever the byte order of the machine: 'N' (0x004E) becomes 4E
// 00.
std::string utf16le(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
    out += (char)(u & 0xFF);
    out += (char)(u >> 8);
  }
  return out;
}

// The third argument of save_slot_folder_name picks the form: 1 gives the primary store's name
// with its readable prefix, 0 the bare twelve digits. For "abc" the digits are its UTF-16 units
// 0061, 0062 and 0063 in hex. In "  a  b" the leading spaces vanish and the inner pair becomes one
// dash.
TEST(SaveSlotNames, FolderNamesOfBothStores) {
  struct Case {
    std::u16string name;
    const char* primary;
    const char* other;
  } cases[] = {
      {u"Settings", "Settings-1B2E83C37603", "1B2E83C37603"},
      {u"abc", "abc-006100620063", "006100620063"},
      {u"Replay ", "Replay-17A81A4D7406", "17A81A4D7406"},
      {u"", "000000000000", "000000000000"},
      {u"  a  b", "a-b-", nullptr},
      {u"\u00E9\u00E8\u00EA", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Room for the longest primary name: 72 prefix characters, the dash, 12 digits and the closing
    // zero make 86.
    char primary[86];
    char other[86];
    ASSERT_EQ(save_slot_folder_name(c.name.data(), c.name.size(), 1, primary), 0);
    ASSERT_EQ(save_slot_folder_name(c.name.data(), c.name.size(), 0, other), 0);
    // A four-character expectation such as "a-b-" pins the prefix alone; the digits after it are
    // still tied to the other store's name below. A null expectation skips the literal comparison.
    if (c.primary && strlen(c.primary) == 4) {
      EXPECT_EQ(std::string(primary).substr(0, 4), c.primary);
    } else if (c.primary) {
      EXPECT_STREQ(primary, c.primary);
    }
    if (c.other) {
      EXPECT_STREQ(other, c.other);
    }
    // Both stores must derive the same twelve digits from one name, so the tail of the primary
    // name has to equal the whole other name.
    EXPECT_STREQ(primary + strlen(primary) - 12, other);
  }
  // Only non-ASCII letters: no prefix on either store.
  char n1[86];
  std::u16string accents = u"\u00E9\u00E8\u00EA";
  save_slot_folder_name(accents.data(), accents.size(), 1, n1);
  EXPECT_EQ(strlen(n1), 12u);
  // The prefix stops at 72 characters and gains its "-": 73 + 12.
  std::u16string longname(143, u'x');
  save_slot_folder_name(longname.data(), longname.size(), 1, n1);
  EXPECT_EQ(strlen(n1), 85u);
  // The prefix fills indexes 0 to 71, which puts the dash at 72.
  EXPECT_EQ(n1[72], '-');
}

TEST(SaveSlotNames, Blocks) {
  struct Case {
    // The 20 signature bytes count towards the size: 16364 + 20 = 16384 fills one 16384-byte
    // block, and with 3 more the answer is 4. One byte further starts a second block, giving 5. At
    // 2147483628 the sum reaches 2^31 and the expected answer drops to 4; the store's own size
    // call refuses that size with 22.
    uint64_t n, blocks;
  } cases[] = {{0, 4}, {16364, 4}, {16365, 5}, {32748, 5}, {32749, 6}, {2147483627, 3 + 131072}, {2147483628, 4}};
  for (const Case& c : cases) EXPECT_EQ(save_size_blocks(c.n), c.blocks) << c.n;
  // The two arguments are multiplied and divided by 16384, rounding down. A product beyond 64 bits
  // must not wrap: the largest value times 16384 still gives the largest value back.
  EXPECT_EQ(save_blocks_of_bytes(16384, 3), 3u);
  EXPECT_EQ(save_blocks_of_bytes(16383, 1), 0u);
  EXPECT_EQ(save_blocks_of_bytes(UINT64_MAX, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(save_blocks_of_bytes(UINT64_MAX, 16384), UINT64_MAX);
}

TEST(SaveSlotNames, MetaLayoutAndReader) {
  std::string m = meta_bytes(u"abc");
  // The fixed 16 bytes are the 2-byte mark, "Name=" as 10 and the line end as 4; three letters add
  // 6.
  ASSERT_EQ(m.size(), 16u + 6u);
  EXPECT_EQ(m, std::string("\xFF\xFE", 2) + utf16le(u"Name=abc\r\n"));
  uint8_t buf[SAVE_META_BUFFER_SIZE];
  size_t n = 0;
  std::u16string too_long(144, u'a');
  EXPECT_EQ(save_meta_compose(too_long.data(), too_long.size(), buf, &n), 132);

  // The parser takes the first well-formed Name= line, not just the first line. "Name:1" and a
  // name with a zero inside are passed over in favour of the line after them, while a Name= line
  // without its line end gives 42.
  struct Case {
    std::string bytes;
    int rc;
    std::u16string name;
  } cases[] = {
      {m, 0, u"abc"},
      {m.substr(0, m.size() - 1), 42, u""},                                  // odd size
      {"", 42, u""},
      {std::string("\xFF\xFE", 2) + utf16le(u"Other=1\r\nName=xy\r\n"), 0, u"xy"},  // later lines
      {std::string("\xFF\xFE", 2) + utf16le(u"Name:1\r\nName=ok\r\n"), 0, u"ok"},
      {std::string("\xFF\xFE", 2) + utf16le(u"Name=no end"), 42, u""},
      {std::string("\xFF\xFE", 2) + utf16le(std::u16string(u"Name=a") + u'\0' + u"b\r\nName=c\r\n"), 0, u"c"},
      {meta_bytes(std::u16string(132, u'q')), 0, std::u16string(127, u'q')},  // cut to 127
      {meta_bytes(std::u16string(133, u'q')), 42, u""},                       // its line passes the window
  };
  for (const Case& c : cases) {
    PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
    // 99 is the length of no expected name, so a count the parser forgot to set fails the
    // comparison.
    size_t units = 99;
    EXPECT_EQ(save_meta_parse((const uint8_t*)c.bytes.data(), c.bytes.size(), name, &units), c.rc) << c.bytes.size();
    if (c.rc == 0) {
      EXPECT_EQ(std::u16string(name, units), c.name);
    }
  }
}

// Opens both stores for each test. If an ASSERT in SetUp fails, the test body is skipped but
// TearDown still runs, so the store pointers start out as null. Both stores are closed before the
// fixture they came from.
class SaveSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_fixture_open(&fx_, "slots");
    store_ = save_fixture_primary(&fx_, 2);
    card_ = save_fixture_card(&fx_);
    ASSERT_NE(store_, nullptr);
    ASSERT_NE(card_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(save_store_close_checked(&store_), 0);
    EXPECT_EQ(save_store_close_checked(&card_), 0);
    save_fixture_close(&fx_);
  }
  SaveFixture fx_;
  SaveStore* store_ = nullptr;
  SaveStore* card_ = nullptr;
};

// The three vectors run in parallel: index i describes the same slot in each.
struct Listed {
  std::vector<std::u16string> names;
  std::vector<std::string> folders;
  std::vector<SaveSlotInfo> infos;
};

// Visitor for save_store_list_slots, with a Listed behind the user pointer. It returns 0 to go on;
// another value would end the listing.
int collect(void* user, const PlatformWChar* name, const char* folder, const SaveSlotInfo* info) {
  Listed* l = (Listed*)user;
  l->names.push_back(name);
  l->folders.push_back(folder);
  l->infos.push_back(*info);
  return 0;
}

TEST_F(SaveSlotTest, CreateFindListAndDescribe) {
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(folder_names(fx_.saves), "Settings-1B2E83C37603");
  std::string meta;
  ASSERT_TRUE(file_get(fx_.saves + "/Settings-1B2E83C37603/SaveMeta.xbx", &meta));
  EXPECT_EQ(meta, meta_bytes(u"Settings"));
  // The stores treat a repeated creation differently: the primary one above succeeds with created
  // at 0, the card refuses with 17.
  ASSERT_EQ(save_store_create_slot(card_, u"Settings", &created), 0);
  EXPECT_EQ(save_store_create_slot(card_, u"Settings", &created), 17);
  EXPECT_EQ(folder_names(fx_.root + "/card"), "1B2E83C37603");

  // Names of 128 and more units would never be found again: refused. 127 round-trips.
  std::u16string n127(127, u'n');
  std::u16string n128(128, u'n');
  std::u16string n144(144, u'n');
  EXPECT_EQ(save_store_create_slot(store_, n128.c_str(), &created), 132);
  EXPECT_EQ(save_store_create_slot(store_, n144.c_str(), &created), 132);
  ASSERT_EQ(save_store_create_slot(store_, n127.c_str(), &created), 0);
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(store_, n127.c_str(), folder), 0);
  // The buffer still holds the name found by the call before, so the empty string checked next
  // proves that a failed search clears it.
  EXPECT_EQ(save_store_find_slot(store_, u"absent", folder), 2);
  EXPECT_STREQ(folder, "");

  SaveIoResult r;
  ASSERT_EQ(save_write(store_, u"Settings", save_pattern(1, 2636), &r), 0);
  ASSERT_EQ(save_write_image(store_, u"Settings", save_pattern(2, 300), &r), 0);
  // Things that are not slots are passed over.
  file_put(fx_.saves + "/loose.txt", "x");
  folder_make(fx_.saves + "/empty");
  folder_make(fx_.saves + "/odd");
  file_put(fx_.saves + "/odd/SaveMeta.xbx", "abc");
  // Not every system lets the test make a link, so the later check on "loop" depends on this
  // result. The count of two slots holds either way.
  const bool linked = file_symlink(fx_.saves, fx_.saves + "/loop");
  Listed l;
  ASSERT_EQ(save_store_list_slots(store_, collect, &l), 0);
  ASSERT_EQ(l.names.size(), 2u);
  // The listing promises no order, so the slot is located by name and the other one is at 1 - i.
  size_t i = l.names[0] == u"Settings" ? 0 : 1;
  EXPECT_EQ(l.folders[i], "Settings-1B2E83C37603");
  EXPECT_EQ(l.infos[i].meta_present, 1);
  EXPECT_EQ(l.infos[i].data_plain, 1);
  // The size on disk includes the signature: 2636 + 20 = 2656. The image carries none and stays at
  // 300.
  EXPECT_EQ(l.infos[i].data_size, 2656u);
  EXPECT_EQ(l.infos[i].image_size, 300u);
  EXPECT_GT(l.infos[i].modified, 116444736000000000ull);
  EXPECT_EQ(l.infos[1 - i].image_present, 0);
  SaveSlotInfo info;
  ASSERT_EQ(save_store_slot_info(store_, "Settings-1B2E83C37603", &info), 0);
  EXPECT_EQ(info.data_size, 2656u);
  if (linked) {
    EXPECT_EQ(save_store_slot_info(store_, "loop", &info), 114);
  }
  // A stop from the visitor ends the listing with its code.
  EXPECT_EQ(save_store_list_slots(store_, [](void*, const PlatformWChar*, const char*, const SaveSlotInfo*) { return 9; },
                                  nullptr),
            9);

  // Blocks: the current data stays as a backup, so it counts too.
  uint64_t blocks = 0;
  // "Settings" already holds 2656 bytes of data, which take one more block as a backup: 4 + 1 = 5.
  // The unused name "New" needs 4.
  ASSERT_EQ(save_store_size_blocks(store_, u"Settings", 2636, &blocks), 0);
  EXPECT_EQ(blocks, 5u);
  ASSERT_EQ(save_store_size_blocks(store_, u"New", 2636, &blocks), 0);
  EXPECT_EQ(blocks, 4u);
  // The card has a "Settings" slot but no data was written to it, so nothing is added for a
  // backup.
  ASSERT_EQ(save_store_size_blocks(card_, u"Settings", 2636, &blocks), 0);
  EXPECT_EQ(blocks, 4u);
  EXPECT_EQ(save_store_size_blocks(store_, u"Settings", 0, &blocks), 22);
  EXPECT_EQ(save_store_size_blocks(store_, u"Settings", 2147483628, &blocks), 22);
  EXPECT_EQ(save_store_size_blocks(store_, u"", 10, &blocks), 22);
}

int fail_writes(void*, uint32_t op) { return op == PLATFORM_SAVE_OP_WRITE ? 28 : 0; }

// The 256-byte field holds names of up to 255 bytes and their zero; longer ones (which
// Windows names reach in UTF-8) are refused before a byte is written.
TEST(SaveSlotNames, FolderNamesFitTheirFieldUpTo255Bytes) {
  struct Case {
    size_t length;
    int rc;
  } cases[] = {{0, 0}, {1, 0}, {255, 0}, {256, 38}, {257, 38}, {600, 38}};
  for (const Case& c : cases) {
    struct {
      char out[SAVE_SLOT_FOLDER_SIZE];
      char guard[8];
    } field;
    // The fill pattern makes a write past the 256-byte field show up in the guard, and keeps
    // leftover zeros from standing in for a missing terminator.
    memset(&field, 0x5A, sizeof field);
    std::string name(c.length, 'f');
    EXPECT_EQ(save_slot_folder_copy(name.c_str(), field.out), c.rc) << c.length;
    // A refused name leaves an empty string, not the part that would have fitted.
    EXPECT_EQ(std::string(field.out), c.rc == 0 ? name : "") << c.length;
    for (char g : field.guard) EXPECT_EQ(g, 0x5A) << c.length;
  }
}

// A slot folder of 255 bytes, the longest a name can be here, is found, listed and written
// through under its whole name.
TEST_F(SaveSlotTest, AFolderNameOf255BytesIsFoundWhole) {
  if (!long_final_paths()) GTEST_SKIP() << "the system cannot name folders past 260 characters";
  // This folder name is not the one "Long" would produce, so the search can succeed only by
  // reading the meta file.
  std::string longest(255, 'f');
  ASSERT_TRUE(folder_make(fx_.saves + "/" + longest));
  file_put(fx_.saves + "/" + longest + "/SaveMeta.xbx", meta_bytes(u"Long"));
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(store_, u"Long", folder), 0);
  EXPECT_EQ(std::string(folder), longest);
  Listed l;
  ASSERT_EQ(save_store_list_slots(store_, collect, &l), 0);
  ASSERT_EQ(l.folders.size(), 1u);
  EXPECT_EQ(l.folders[0], longest);
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, u"Long", save_pattern(4, 300), &r), 0);
  EXPECT_EQ(r.committed, 1);
  std::string data;
  ASSERT_TRUE(file_get(fx_.saves + "/" + longest + "/Data.zrn", &data));
  EXPECT_EQ(data.size(), 320u);
}

TEST_F(SaveSlotTest, AFailedCreationLeavesNothing) {
  platform_save_hook_set(fail_writes, nullptr);
  // Starts at 1 so that the check for 0 proves the failing call writes it.
  int created = 1;
  EXPECT_EQ(save_store_create_slot(store_, u"Settings", &created), 28);
  platform_save_hook_set(nullptr, nullptr);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(folder_names(fx_.saves), "");
  // A disk that fills up during the meta file's write: the rest is tried and refused.
  NearlyFullDisk disk;
  // The first write takes 5 bytes and the attempt to write the rest is refused, so the half-made
  // slot must be removed again.
  disk.short_at = 1;
  disk.allowed = 5;
  nearly_full_install(&disk);
  EXPECT_EQ(save_store_create_slot(store_, u"Settings", &created), 28);
  nearly_full_remove();
  EXPECT_EQ(disk.full.load(), 1);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(folder_names(fx_.saves), "");
  // A rotation that meets a folder where a backup should be stops before the new data goes
  // in, and the folder stays.
  ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, u"Settings", save_pattern(1, 100), &r), 0);
  ASSERT_EQ(save_write(store_, u"Settings", save_pattern(2, 100), &r), 0);
  std::string slot = fx_.saves + "/Settings-1B2E83C37603";
  folder_make(slot + "/Data.zrn.bak2");
  // Moving bak1 on to bak2 meets the folder. The call itself still returns 0, because a failure
  // inside the transfer is reported in r.error.
  ASSERT_EQ(save_write(store_, u"Settings", save_pattern(3, 100), &r), 0);
  EXPECT_EQ(r.error, 21);
  EXPECT_EQ(r.committed, 0);
  std::string data;
  ASSERT_TRUE(file_get(slot + "/Data.zrn", &data));
  EXPECT_EQ(data.substr(0, 100), std::string((const char*)save_pattern(2, 100).data(), 100));
  EXPECT_EQ(folder_names(slot), "Data.zrn Data.zrn.bak1 Data.zrn.bak2 SaveMeta.xbx");
}

TEST_F(SaveSlotTest, BrokenAndDuplicateSlots) {
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
  std::string slot = fx_.saves + "/Settings-1B2E83C37603";
  // Another save's name in the folder the name gives.
  file_put(slot + "/SaveMeta.xbx", meta_bytes(u"Someone"));
  EXPECT_EQ(save_store_create_slot(store_, u"Settings", &created), 42);
  // An odd-sized meta file is malformed; the slot is skipped by the search.
  file_put(slot + "/SaveMeta.xbx", "abc");
  EXPECT_EQ(save_store_create_slot(store_, u"Settings", &created), 42);
  char folder[SAVE_SLOT_FOLDER_SIZE];
  EXPECT_EQ(save_store_find_slot(store_, u"Settings", folder), 2);
  // A slot that lost its meta file but holds data stays as it is (2); a bare folder is an
  // interrupted creation and is completed.
  remove((slot + "/SaveMeta.xbx").c_str());
  file_put(slot + "/Data.zrn", "d");
  EXPECT_EQ(save_store_create_slot(store_, u"Settings", &created), 2);
  remove((slot + "/Data.zrn").c_str());
  ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(save_store_find_slot(store_, u"Settings", folder), 0);

  // Two folders naming one save: find and delete refuse.
  folder_make(fx_.saves + "/copy");
  file_put(fx_.saves + "/copy/SaveMeta.xbx", meta_bytes(u"Settings"));
  // The search does not stop at its first match; it has to look on to notice that a second folder
  // claims the same save.
  EXPECT_EQ(save_store_find_slot(store_, u"Settings", folder), 17);
  EXPECT_EQ(save_store_delete_slot(store_, u"Settings"), 17);
  remove((fx_.saves + "/Settings-1B2E83C37603/SaveMeta.xbx").c_str());
  // The only match is not in the folder its name gives.
  EXPECT_EQ(save_store_delete_slot(store_, u"Settings"), 42);
  EXPECT_TRUE(file_exists(fx_.saves + "/copy/SaveMeta.xbx"));
}

TEST_F(SaveSlotTest, DeleteRetiresOnEveryStore) {
  int created = 0;
  SaveIoResult r;
  // Each round writes its own number as the pattern, so the retired slots can later be told apart
  // by their data.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(save_store_create_slot(store_, u"Settings", &created), 0);
    ASSERT_EQ(save_write(store_, u"Settings", save_pattern(round, 2636), &r), 0);
    ASSERT_EQ(save_store_delete_slot(store_, u"Settings"), 0);
  }
  EXPECT_EQ(folder_names(fx_.saves), ".recovery");
  // The store keeps two backups, so two retired slots remain: the newest.
  std::string names = folder_names(fx_.saves + "/.recovery");
  // folder_names puts one space between names, so a single space means two folders.
  ASSERT_EQ(std::count(names.begin(), names.end(), ' '), 1) << names;
  std::string newest;
  for (const std::string& n : {names.substr(0, names.find(' ')), names.substr(names.find(' ') + 1)}) {
    std::string d;
    ASSERT_TRUE(file_get(fx_.saves + "/.recovery/" + n + "/Data.zrn", &d));
    // Each retired folder adds its round's digit, or nothing if its data is neither of the last
    // two. Sorting below removes the dependence on folder order.
    newest += d == std::string((const char*)save_signed_primary(save_pattern(3, 2636)).data(), 2656) ? "3" : "";
    newest += d == std::string((const char*)save_signed_primary(save_pattern(2, 2636)).data(), 2656) ? "2" : "";
  }
  std::sort(newest.begin(), newest.end());
  EXPECT_EQ(newest, "23");
  EXPECT_EQ(save_store_delete_slot(store_, u"Settings"), 2);

  // The other store keeps the deleted slot too.
  ASSERT_EQ(save_store_create_slot(card_, u"Settings", &created), 0);
  ASSERT_EQ(save_write(card_, u"Settings", save_pattern(7, 100), &r), 0);
  ASSERT_EQ(save_store_delete_slot(card_, u"Settings"), 0);
  names = folder_names(fx_.root + "/card/.recovery");
  // A search backwards from position 0 can match only at the start, so this tests that the retired
  // folder keeps the slot's name before a dot.
  EXPECT_EQ(names.rfind("1B2E83C37603.", 0), 0u) << names;
  EXPECT_TRUE(file_exists(fx_.root + "/card/.recovery/" + names + "/Data.zrn"));
}

}  // namespace
