/*
 * Exercises the host's user folder and user file calls on real temporary folders, checking both
 * the return codes and what is left on disk. The fixture builds a fresh root with a working folder
 * d and a sibling called outside that holds one known file. Tests act on d through the adopted d_,
 * and teardown confirms that the outside file is intact. A file opened through d_ has to be closed
 * or committed before its test ends, because d_ refuses to close while one is open. The URI test
 * at the end needs no folder and works on strings alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "host/saves/user_dir.h"
#include "host/userdata/user_files.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/user_env.h"

namespace {

class UserDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_dir_make("userdir");
    dir_ = root_ + "/d";
    folder_make(dir_);
    outside_ = root_ + "/outside";
    folder_make(outside_);
    // Links planted in d point here. Teardown compares this text again, so a write, truncation or
    // removal that followed a link fails the test that caused it.
    file_put(outside_ + "/keep", "outside");
    ASSERT_EQ(folder_open_create(dir_.c_str(), &handle_), 0);
    ASSERT_EQ(user_dir_adopt(&d_, handle_), 0);
  }
  // Adopting handle_ into d_ does not hand over the duty to close it, so the folder object is
  // closed first and the handle after it.
  void TearDown() override {
    if (d_) {
      EXPECT_EQ(user_dir_close(&d_), 0);
    }
    platform_handle_close(handle_);
    std::string keep;
    EXPECT_TRUE(file_get(outside_ + "/keep", &keep)) << "a link led outside the folder";
    EXPECT_EQ(keep, "outside");
    temp_dir_remove(root_);
  }
  // The result of file_get is dropped, so a caller cannot tell a missing file from an empty one.
  std::string read(const std::string& name) {
    std::string s;
    file_get(dir_ + "/" + name, &s);
    return s;
  }
  // Commits text as target through a pending file.
  int commit_text(const char* target, const std::string& text, uint32_t backups, int* committed) {
    UserFile* f = nullptr;
    // Receives the generated name. The commit wants this same name back along with the file and
    // refuses a different one.
    char pending[USER_PENDING_NAME_SIZE];
    int rc = user_file_create_pending(&f, d_, pending);
    if (rc != 0) return rc;
    uint64_t done = 0;
    rc = user_file_write_at(f, 0, text.data(), text.size(), &done);
    if (rc != 0) return rc;
    // The backups value is the number of .bakN copies to keep, with 0 leaving them alone; the 1
    // after it asks for a commit rather than a discard.
    rc = user_file_commit_save(&f, pending, target, backups, 1, committed);
    if (f) user_file_close(&f);  // refused arguments leave the file open
    return rc;
  }
  std::string root_, dir_, outside_;
  PlatformHandle handle_ = 0;
  UserDir* d_ = nullptr;
};

TEST_F(UserDirTest, OpenDispositionsAndArgumentChecks) {
  UserFile* f = nullptr;
  uint32_t result = 9;
  ASSERT_EQ(user_file_open(&f, d_, "Data.zrn", USER_FILE_WRITE, USER_FILE_CREATE_ALWAYS, &result), 0);
  EXPECT_EQ(result, USER_FILE_RESULT_CREATED);
  uint64_t done = 0;
  ASSERT_EQ(user_file_write_at(f, 0, "abc", 3, &done), 0);
  ASSERT_EQ(user_file_close(&f), 0);
  EXPECT_EQ(f, nullptr);

  // The file now holds "abc", so CREATE_ALWAYS has something to cut; the size of 0 checked below
  // proves that it did.
  ASSERT_EQ(user_file_open(&f, d_, "Data.zrn", USER_FILE_READ_WRITE, USER_FILE_CREATE_ALWAYS, &result), 0);
  EXPECT_EQ(result, USER_FILE_RESULT_TRUNCATED);
  uint64_t size = 1;
  ASSERT_EQ(user_file_size(f, &size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(user_file_close(&f), 0);

  EXPECT_EQ(user_file_open(&f, d_, "Data.zrn", USER_FILE_WRITE, USER_FILE_CREATE_NEW, &result), 17);
  EXPECT_EQ(result, 0u);
  // A lower-case twin of an existing name is refused; a name missing in every case is made.
  EXPECT_EQ(user_file_open(&f, d_, "data.zrn", USER_FILE_READ, USER_FILE_OPEN_EXISTING, &result), 42);
  EXPECT_EQ(user_file_open(&f, d_, "DATA.ZRN", USER_FILE_WRITE, USER_FILE_OPEN_ALWAYS, &result), 42);
  // Data.zrn was emptied above, so this reads as empty whether or not the file system tells the
  // two spellings apart.
  EXPECT_EQ(read("DATA.ZRN"), "");
  // This file stays open until the end of the test: the filled-slot check, the range checks and
  // the refused folder close all depend on it.
  ASSERT_EQ(user_file_open(&f, d_, "other.bin", USER_FILE_READ_WRITE, USER_FILE_OPEN_ALWAYS, &result), 0);
  EXPECT_EQ(result, USER_FILE_RESULT_CREATED);

  // The first three rows pair a legal name with a bad mode or disposition. The others pair legal
  // flags with a bad name: empty, dot names, separators, a colon, device names in either case or
  // with an extension, and a trailing dot or space.
  struct Case {
    uint32_t mode, disposition;
    const char* name;
  } refused[] = {
      {USER_FILE_READ, USER_FILE_CREATE_NEW, "x"}, {3, 0, "x"}, {USER_FILE_WRITE, 4, "x"},
      {USER_FILE_WRITE, 1, ""},     {USER_FILE_WRITE, 1, "."},  {USER_FILE_WRITE, 1, ".."},
      {USER_FILE_WRITE, 1, "a/b"},  {USER_FILE_WRITE, 1, "a\\b"}, {USER_FILE_WRITE, 1, "c:d"},
      {USER_FILE_WRITE, 1, "con"},  {USER_FILE_WRITE, 1, "NUL.txt"}, {USER_FILE_WRITE, 1, "end."},
      {USER_FILE_WRITE, 1, "end "},
  };
  for (const Case& c : refused) {
    // A fresh null slot for each row keeps a refusal from being caused by a slot that is already
    // filled.
    UserFile* g = nullptr;
    EXPECT_EQ(user_file_open(&g, d_, c.name, c.mode, c.disposition, &result), 22) << c.name << c.mode;
    EXPECT_EQ(g, nullptr);
  }
  // A filled slot is refused too.
  EXPECT_EQ(user_file_open(&f, d_, "third", USER_FILE_WRITE, USER_FILE_OPEN_ALWAYS, &result), 22);

  // Positioned transfers check their ranges before anything reaches the system.
  char buf[4];
  EXPECT_EQ(user_file_read_at(f, -1, buf, 1, &done), 22);
  EXPECT_EQ(user_file_read_at(f, 0, buf, 1ull << 32, &done), 22);
  EXPECT_EQ(user_file_read_at(f, 0, nullptr, 1, &done), 22);
  // One byte at the largest offset would end past INT64_MAX, so the sum is refused although offset
  // and length are each valid.
  EXPECT_EQ(user_file_write_at(f, INT64_MAX, buf, 1, &done), 22);
  EXPECT_EQ(user_file_read_at(f, 0, buf, 4, &done), 0);
  EXPECT_EQ(done, 0u);  // the end of the file is not an error

  // A folder cannot close while a file opened through it is open.
  UserDir* held = d_;
  // The close is given a copy of the pointer, and a refusal must leave that copy as it was.
  EXPECT_EQ(user_dir_close(&held), 16);
  EXPECT_EQ(held, d_);
  ASSERT_EQ(user_file_close(&f), 0);
}

// A file with two names is refused under both of them, because a change made through one name
// would also show under the other.
TEST_F(UserDirTest, HardLinksAreRefused) {
  file_put(dir_ + "/plain", "p");
  ASSERT_TRUE(file_hard_link(dir_ + "/plain", dir_ + "/second"));
  UserFile* f = nullptr;
  uint32_t result = 0;
  EXPECT_EQ(user_file_open(&f, d_, "plain", USER_FILE_READ, 0, &result), 31);
  // CREATE_ALWAYS is the risky case: had the file been cut before the link count was checked,
  // "plain" would now be empty too.
  EXPECT_EQ(user_file_open(&f, d_, "second", USER_FILE_WRITE, USER_FILE_CREATE_ALWAYS, &result), 31);
  EXPECT_EQ(read("plain"), "p") << "a refused open never truncates";
  UserDir* child = nullptr;
  int created = 0;
  // With creation off, a name that is a file and a name that is absent give different codes, 20
  // and 2.
  EXPECT_EQ(user_dir_open_child(&child, d_, "plain", 0, &created), 20);
  EXPECT_EQ(user_dir_open_child(&child, d_, "missing", 0, &created), 2);
}

TEST_F(UserDirTest, LinksAreRefused) {
  file_put(dir_ + "/plain", "p");
  // The second name is what makes the rename near the end of this test answer 31.
  ASSERT_TRUE(file_hard_link(dir_ + "/plain", dir_ + "/second"));
  if (!file_symlink_for_case(outside_ + "/keep", dir_ + "/Data.zrn")) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  ASSERT_TRUE(file_symlink_for_case(outside_, dir_ + "/slot"));
  ASSERT_TRUE(file_symlink_for_case(outside_ + "/new", dir_ + "/dangling"));
  UserFile* f = nullptr;
  uint32_t result = 0;
  EXPECT_EQ(user_file_open(&f, d_, "Data.zrn", USER_FILE_WRITE, USER_FILE_CREATE_ALWAYS, &result), 114);
  // OPEN_ALWAYS creates what is missing, so following this link would make outside/new; the next
  // check shows that it did not appear.
  EXPECT_EQ(user_file_open(&f, d_, "dangling", USER_FILE_WRITE, USER_FILE_OPEN_ALWAYS, &result), 114);
  EXPECT_FALSE(file_exists(outside_ + "/new"));
  UserDir* child = nullptr;
  int created = 0;
  EXPECT_EQ(user_dir_open_child(&child, d_, "slot", 1, &created), 114);
  int plain = 1;
  uint64_t size = 1;
  // Stat describes the link itself instead of refusing it: the call succeeds and plain drops to 0,
  // whereas an absent name answers 2.
  ASSERT_EQ(user_dir_stat(d_, "slot", &plain, &size), 0);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(user_dir_stat(d_, "nothing", &plain, &size), 2);
  // Removing a link removes the link, a tree holding one stops at it.
  EXPECT_EQ(user_dir_remove_tree(d_, "slot"), 114);
  folder_make(dir_ + "/tree");
  ASSERT_TRUE(file_symlink_for_case(outside_, dir_ + "/tree/in"));
  EXPECT_EQ(user_dir_remove_tree(d_, "tree"), 114);
  EXPECT_EQ(user_dir_rename(d_, "plain", "Data.zrn"), 31);
  // The code is 114 and not the 2 of an absent name, so the refused tree removal above left the
  // link in place.
  EXPECT_EQ(user_dir_retire(d_, "slot", 4), 114);
  // Removal, rename and retire have all been tried by now, and the linked folder still lists its
  // single file.
  EXPECT_EQ(folder_names(outside_), "keep");
}

TEST_F(UserDirTest, RemoveTreeStopsBelowLevel128) {
  // Trees this deep pass the classic path limit of 260 characters, where Wine names no folder.
  if (long_final_paths()) {
    // Level 1 is the named folder; the deep branch reaches level 129.
    std::string path = dir_ + "/top";
    folder_make(path);
    // Two branches at level 2: "a" is shallow and holds a file, while "b" starts the chain that
    // goes too deep.
    folder_make(path + "/a");
    file_put(path + "/a/f", "x");
    std::string deep = path + "/b";
    folder_make(deep);
    // Levels 3..129.
    for (int level = 3; level <= 129; ++level) {
      deep += "/n";
      ASSERT_TRUE(folder_make(deep)) << level;
    }
    EXPECT_EQ(user_dir_remove_tree(d_, "top"), 114);
    EXPECT_TRUE(file_exists(path + "/b"));

    // One level less goes entirely.
    std::string shallow = dir_ + "/shallow";
    folder_make(shallow);
    std::string level_path = shallow;
    // The named folder counts as level 1, so these 127 folders end exactly at level 128, the
    // deepest that is still removed.
    for (int level = 2; level <= 128; ++level) {
      level_path += "/n";
      ASSERT_TRUE(folder_make(level_path)) << level;
    }
    EXPECT_EQ(user_dir_remove_tree(d_, "shallow"), 0);
    EXPECT_FALSE(file_exists(shallow));
  }

  // Plain removal refuses a folder with entries and checks the kind asked for.
  folder_make(dir_ + "/full");
  file_put(dir_ + "/full/x", "x");
  // The last argument names the kind expected, 1 for a folder and 0 for a file. A mismatch gives
  // 21 for a folder and 20 for a file.
  EXPECT_EQ(user_dir_remove(d_, "full", 1), 41);
  EXPECT_EQ(user_dir_remove(d_, "full", 0), 21);
  file_put(dir_ + "/file", "x");
  EXPECT_EQ(user_dir_remove(d_, "file", 1), 20);
  EXPECT_EQ(user_dir_remove(d_, "file", 0), 0);
  // A folder with an open child cannot remove trees.
  UserDir* child = nullptr;
  int created = 0;
  ASSERT_EQ(user_dir_open_child(&child, d_, "full", 0, &created), 0);
  // The same call succeeds two lines later, once the child is closed, so the open child alone
  // causes the 16.
  EXPECT_EQ(user_dir_remove_tree(d_, "full"), 16);
  EXPECT_EQ(user_dir_close(&child), 0);
  EXPECT_EQ(user_dir_remove_tree(d_, "full"), 0);
}

// Each commit over an existing Data.zrn moves the backups up one number and puts the previous save
// in bak1. With a limit of 3, the oldest drops out.
TEST_F(UserDirTest, CommitRotatesBackupsAndKeepsTheNewest) {
  int committed = 0;
  // No "Data.zrn" yet: nothing to back up, existing backups stay as they are.
  file_put(dir_ + "/Data.zrn.bak1", "b1");
  file_put(dir_ + "/Data.zrn.bak2", "b2");
  ASSERT_EQ(commit_text("Data.zrn", "v1", 3, &committed), 0);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(folder_names(dir_), "Data.zrn Data.zrn.bak1 Data.zrn.bak2");
  EXPECT_EQ(read("Data.zrn.bak1"), "b1");

  // Data.zrn exists this time: v1 goes to bak1, b1 moves to bak2 and b2 to bak3.
  ASSERT_EQ(commit_text("Data.zrn", "v2", 3, &committed), 0);
  EXPECT_EQ(read("Data.zrn"), "v2");
  EXPECT_EQ(read("Data.zrn.bak1"), "v1");
  EXPECT_EQ(read("Data.zrn.bak2"), "b1");
  EXPECT_EQ(read("Data.zrn.bak3"), "b2");
  ASSERT_EQ(commit_text("Data.zrn", "v3", 3, &committed), 0);
  EXPECT_EQ(folder_names(dir_), "Data.zrn Data.zrn.bak1 Data.zrn.bak2 Data.zrn.bak3");
  EXPECT_EQ(read("Data.zrn.bak1"), "v2");
  // After v3 the backups hold v2, v1 and b1; b2 was pushed past the third place and is gone.
  EXPECT_EQ(read("Data.zrn.bak3"), "b1");

  // The image commits without touching the backups; the copy is always of "Data.zrn".
  ASSERT_EQ(commit_text("SaveImage.xbx", "img", 0, &committed), 0);
  EXPECT_EQ(read("Data.zrn.bak1"), "v2");
  // This target name is refused with the file still open, so commit_text closes it. The listing
  // below shows that closing an uncommitted pending file leaves nothing behind.
  EXPECT_EQ(commit_text("Other.bin", "x", 0, &committed), 22);
  EXPECT_EQ(folder_names(dir_), "Data.zrn Data.zrn.bak1 Data.zrn.bak2 Data.zrn.bak3 SaveImage.xbx");
}

TEST_F(UserDirTest, PendingFilesVanishUnlessCommitted) {
  UserFile* f = nullptr;
  char pending[USER_PENDING_NAME_SIZE];
  ASSERT_EQ(user_file_create_pending(&f, d_, pending), 0);
  EXPECT_EQ(std::string(pending).rfind(".pending." + std::to_string(getpid()) + ".", 0), 0u) << pending;
  int committed = 0;
  // A name that does not match the open file is refused without using the file up, so the next
  // call can still end it.
  EXPECT_EQ(user_file_commit(&f, "wrong", "T", 1, &committed), 22);
  // A commit flag of 0 discards: the call succeeds, committed stays 0 and the pending file
  // disappears.
  ASSERT_EQ(user_file_commit(&f, pending, "T", 0, &committed), 0);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(folder_names(dir_), "");

  folder_make(dir_ + "/T");
  ASSERT_EQ(user_file_create_pending(&f, d_, pending), 0);
  // A folder already holds the target name. The failed commit still removes the pending file and
  // closes f, or teardown could not close d_.
  EXPECT_EQ(user_file_commit(&f, pending, "T", 1, &committed), 21);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(folder_names(dir_), "T");

  // Pending files of another process are stale; ours are left alone.
  file_put(dir_ + "/.pending.4000000000.7", "old");
  file_put(dir_ + "/.pending.123.x", "not ours");
  std::string mine = ".pending." + std::to_string(getpid()) + ".99";
  file_put(dir_ + "/" + mine, "mine");
  uint32_t removed = 0;
  ASSERT_EQ(user_dir_remove_stale_pending(d_, &removed), 0);
  EXPECT_EQ(removed, 1u);
  std::string left = folder_names(dir_);
  EXPECT_EQ(left.find("4000000000"), std::string::npos) << left;
  EXPECT_NE(left.find(mine), std::string::npos) << left;
  EXPECT_NE(left.find(".pending.123.x"), std::string::npos) << left;
}

TEST_F(UserDirTest, RetireKeepsTheNewestAndRefusesRecoveryItself) {
  // The spelling differs in case from the .recovery folder used below, so the guard has to ignore
  // case.
  EXPECT_EQ(user_dir_retire(d_, ".RECOVERY", 3), 22);
  EXPECT_EQ(user_dir_retire(d_, "absent", 3), 2);
  // Five folders are retired under one name with a limit of 3, so data 0 is dropped at the fourth
  // round and data 1 at the fifth.
  for (int i = 0; i < 5; ++i) {
    folder_make(dir_ + "/slot");
    file_put(dir_ + "/slot/Data.zrn", std::to_string(i));
    ASSERT_EQ(user_dir_retire(d_, "slot", 3), 0);
  }
  EXPECT_FALSE(file_exists(dir_ + "/slot"));
  std::string names = folder_names(dir_ + "/.recovery");
  // The three newest remain: their data are 2, 3 and 4.
  std::string kept;
  size_t start = 0;
  int count = 0;
  // The listing is names joined by single spaces, which can be split this way because the retired
  // names contain none. After the last name, start passes the size and ends the loop.
  while (start < names.size()) {
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    std::string n = names.substr(start, end - start);
    EXPECT_EQ(n.rfind("slot.", 0), 0u) << n;
    std::string data;
    ASSERT_TRUE(file_get(dir_ + "/.recovery/" + n + "/Data.zrn", &data));
    kept += data;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 3);
  // The listing order need not follow age, so the digits are sorted before they are compared.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, "234");
  // A retire while a child is open is refused.
  folder_make(dir_ + "/busy");
  UserDir* child = nullptr;
  int created = 0;
  ASSERT_EQ(user_dir_open_child(&child, d_, "busy", 0, &created), 0);
  EXPECT_EQ(user_dir_retire(d_, "busy", 3), 22);
  EXPECT_EQ(user_dir_close(&child), 0);
}

// The drive and UNC prefixes are replaced, and UNC matches in either case. Other bytes outside the
// unreserved set are escaped one at a time, so the two bytes of a UTF-8 letter become %C3%BC, and
// a colon after the drive part becomes %3A.
TEST(UserDirUri, PathForms) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"\\\\?\\C:\\Games\\A B\\saves", "file:///C:/Games/A%20B/saves"},
      {"\\\\?\\UNC\\server\\share\\saves", "file://server/share/saves"},
      {"\\\\?\\unc\\server\\share\\s~_-.", "file://server/share/s~_-."},
      {"/home/u/Spiel \xC3\xBC", "file:///home/u/Spiel%20%C3%BC"},
      {"\\\\?\\C:\\a:b", "file:///C:/a%3Ab"},
  };
  for (const Case& c : cases) {
    char buf[128];
    ASSERT_EQ(user_dir_uri_of_path(c.path, buf, sizeof buf), 0) << c.path;
    EXPECT_STREQ(buf, c.uri);
  }
  char small[16];
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\x", small, 8), 38);
  // A capacity below 8 counts as a bad argument (22), while 8 or more that still cannot hold the
  // result answers 38.
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\x", small, 7), 22);
  EXPECT_EQ(user_dir_uri_of_path("relative\\x", small, sizeof small), 22);
  // file:///C:/x needs exactly 13 bytes with its NUL; an escape needs room for all three.
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\x", small, 13), 0);
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\x", small, 12), 38);
  // The space becomes %20, so the text is 14 characters and needs 15 bytes with its NUL; 14 falls
  // short by one.
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\ ", small, 14), 38);
  EXPECT_EQ(user_dir_uri_of_path("\\\\?\\C:\\ ", small, 15), 0);
}

}  // namespace
