// The save folders' system calls on this system: entries named in a held folder, their
// kinds, the letter-case rule, positional transfers, renames and removals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "host/platform/save_fs.h"
#include "tests/support/files.h"

namespace {

// The system's own form of a temporary folder's path.
std::basic_string<PlatformPathChar> system_path(const std::string& path) {
#if defined(_WIN32)
  PlatformWChar* w = nullptr;
  EXPECT_EQ(platform_utf8_to_utf16(path.c_str(), &w), 0);
  std::basic_string<PlatformPathChar> r = u"\\\\?\\";
  for (PlatformWChar* p = w; p && *p; ++p) r += *p == u'/' ? u'\\' : *p;
  free(w);
  return r;
#else
  return path;
#endif
}

// The destructor body closes the handle before the members are destroyed, so the folder object
// outlives the handle opened on it.
struct SaveFolder {
  TempDir dir{"savefs"};
  PlatformHandle handle = PLATFORM_HANDLE_NONE;
  SaveFolder() { EXPECT_EQ(platform_folder_open(system_path(dir.path).c_str(), &handle), 0); }
  ~SaveFolder() { platform_handle_close(handle); }
};

int collect(void* user, const char* name) {
  ((std::vector<std::string>*)user)->push_back(name);
  return 0;
}

// The nonzero result ends the listing after one name, and platform_save_list hands the same 77
// back to its caller.
int stop_at_first(void* user, const char* name) {
  ((std::vector<std::string>*)user)->push_back(name);
  return 77;
}

// Notes in the uint32_t behind user which operation was about to run, then refuses it; the call
// under test must return this same 28.
int refuse(void* user, uint32_t op) {
  *(uint32_t*)user = op;
  return 28;
}

// The exclusive flag makes a second open of an existing name fail with ZARN_EEXIST instead of
// opening that file.
const uint32_t kCreateNew = PLATFORM_SAVE_OPEN_READ | PLATFORM_SAVE_OPEN_WRITE | PLATFORM_SAVE_OPEN_CREATE |
                            PLATFORM_SAVE_OPEN_EXCLUSIVE;

}  // namespace

TEST(PlatformSaveFs, FilesFoldersAndTheirKinds) {
  SaveFolder f;
  PlatformHandle file = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_save_open_at(f.handle, "Data.zrn", kCreateNew, &file), 0);
  PlatformHandle again = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_save_open_at(f.handle, "Data.zrn", kCreateNew, &again), ZARN_EEXIST);
  uint32_t done = 0;
  // Six bytes from offset 4 make the new file 10 bytes long, so the read at 6 below finds 10 - 6 =
  // 4 bytes, "cdef"; a short count is no error.
  ASSERT_EQ(platform_save_write_at(file, 4, "abcdef", 6, &done), 0);
  EXPECT_EQ(done, 6u);
  char buf[16] = {0};
  ASSERT_EQ(platform_save_read_at(file, 6, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  ASSERT_EQ(platform_save_read_at(file, 10, buf, sizeof buf, &done), 0);  // the end
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(platform_save_truncate(file, 5), 0);
  ASSERT_EQ(platform_save_flush(file), 0);
  PlatformSaveStat st;
  ASSERT_EQ(platform_save_stat(file, &st), 0);
  EXPECT_EQ(st.kind, PLATFORM_SAVE_KIND_FILE);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.links, 1u);
  EXPECT_EQ(st.on_disk, 1u);
  uint64_t now = 0;
  ASSERT_EQ(platform_save_now(&now), 0);
  // Windows file times: after 2020 and not after now (plus a little clock slack).
  EXPECT_GT(st.modified, 132223104000000000ull);
  // In the 100 ns units of Windows file times, 20000000 is 2 seconds of slack.
  EXPECT_LE(st.modified, now + 20000000ull);

  // Making a folder that exists is also a success; only created tells the two apart, 1 for a new
  // folder and 0 for one already there.
  int created = -1;
  ASSERT_EQ(platform_save_mkdir_at(f.handle, "saves", &created), 0);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(platform_save_mkdir_at(f.handle, "saves", &created), 0);
  EXPECT_EQ(created, 0);
  ASSERT_EQ(platform_save_stat_at(f.handle, "saves", &st), 0);
  EXPECT_EQ(st.kind, PLATFORM_SAVE_KIND_FOLDER);
  EXPECT_EQ(platform_save_stat_at(f.handle, "missing", &st), ZARN_ENOENT);
  PlatformHandle sub = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_save_open_at(f.handle, "Data.zrn", PLATFORM_SAVE_OPEN_FOLDER, &sub), ZARN_ENOTDIR);
  ASSERT_EQ(platform_save_open_at(f.handle, "saves", PLATFORM_SAVE_OPEN_FOLDER, &sub), 0);
  ASSERT_EQ(platform_save_flush(sub), 0);
  uint64_t free_bytes = 0;
  EXPECT_EQ(platform_save_free_space(sub, &free_bytes), 0);
  EXPECT_GT(free_bytes, 0u);

  // The name denotes the held file, another file's handle does not; once moved into the
  // sub-folder, only the new name does. (Wine forgets a held file's volume once it is
  // renamed, so the moved file is compared through a handle opened after the move.)
  int same = -1;
  ASSERT_EQ(platform_save_is_same(f.handle, "Data.zrn", file, &same), 0);
  EXPECT_EQ(same, 1);
  PlatformHandle other = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_save_open_at(f.handle, "Other", kCreateNew, &other), 0);
  ASSERT_EQ(platform_save_is_same(f.handle, "Data.zrn", other, &same), 0);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(platform_handle_close(file), 0);
  // The last argument 0 forbids replacing an existing target; source and target folders are
  // separate handles, so the file moves between folders under the same name.
  ASSERT_EQ(platform_save_rename_at(f.handle, "Data.zrn", sub, "Data.zrn", 0), 0);
  ASSERT_EQ(platform_save_open_at(sub, "Data.zrn", PLATFORM_SAVE_OPEN_READ, &file), 0);
  // The old name is gone by now, yet the call succeeds with 0 in same: a missing name is an
  // answer, not an error.
  ASSERT_EQ(platform_save_is_same(f.handle, "Data.zrn", file, &same), 0);
  EXPECT_EQ(same, 0);
  ASSERT_EQ(platform_save_is_same(sub, "Data.zrn", file, &same), 0);
  EXPECT_EQ(same, 1);
  EXPECT_EQ(platform_handle_close(file), 0);
  EXPECT_EQ(platform_handle_close(other), 0);
  EXPECT_EQ(platform_save_remove_at(f.handle, "saves", 1), ZARN_ENOTEMPTY);
  // Each kind is removed only as what it is.
  EXPECT_NE(platform_save_remove_at(f.handle, "saves", 0), 0);
  EXPECT_NE(platform_save_remove_at(f.handle, "Other", 1), 0);
  ASSERT_EQ(platform_save_stat_at(f.handle, "Other", &st), 0);
  ASSERT_EQ(platform_save_stat_at(f.handle, "saves", &st), 0);
  // Order matters: the file goes first, then the handle on the folder is closed, and only then is
  // the empty folder removed.
  ASSERT_EQ(platform_save_remove_at(sub, "Data.zrn", 0), 0);
  EXPECT_EQ(platform_handle_close(sub), 0);
  EXPECT_EQ(platform_save_remove_at(f.handle, "saves", 1), 0);
  EXPECT_EQ(platform_save_stat_at(f.handle, "saves", &st), ZARN_ENOENT);
}

TEST(PlatformSaveFs, NamesCaseListingAndRenames) {
  SaveFolder f;
  f.dir.write("SaveMeta.xbx", "m");
  f.dir.write("Data.zrn", "new");
  f.dir.write("Data.zrn.bak1", "old");
  int found = -1;
  EXPECT_EQ(platform_save_name_case(f.handle, "SaveMeta.xbx", &found), 0);
  EXPECT_EQ(found, 1);
  // A name that differs only in letter case is an error, while a wholly absent one below is a
  // success; found is 0 in both, so the status must be read too.
  EXPECT_EQ(platform_save_name_case(f.handle, "savemeta.xbx", &found), ZARN_EILSEQ);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(platform_save_name_case(f.handle, "none", &found), 0);
  EXPECT_EQ(found, 0);

  std::vector<std::string> names;
  ASSERT_EQ(platform_save_list(f.handle, collect, &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Data.zrn", "Data.zrn.bak1", "SaveMeta.xbx"}));
  names.clear();
  EXPECT_EQ(platform_save_list(f.handle, stop_at_first, &names), 77);
  EXPECT_EQ(names.size(), 1u);

  // With 0 the existing target blocks the rename and both files stay; with 1 the target is
  // replaced, which the text "new" under the target's name proves.
  EXPECT_EQ(platform_save_rename_at(f.handle, "Data.zrn", f.handle, "Data.zrn.bak1", 0), ZARN_EEXIST);
  ASSERT_EQ(platform_save_rename_at(f.handle, "Data.zrn", f.handle, "Data.zrn.bak1", 1), 0);
  std::string text;
  ASSERT_TRUE(file_get(f.dir.at("Data.zrn.bak1"), &text));
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(file_exists(f.dir.at("Data.zrn")));
}

// The test seam runs before a change and its refusal is the call's result.
TEST(PlatformSaveFs, HookRefusesChangesBeforeTheyHappen) {
  SaveFolder f;
  PlatformHandle file = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_save_open_at(f.handle, "a", kCreateNew, &file), 0);
  uint32_t op = 0;
  platform_save_hook_set(refuse, &op);
  // Starts at 9 so that the 0 checked below shows the refused write clearing the count itself.
  uint32_t done = 9;
  EXPECT_EQ(platform_save_write_at(file, 0, "x", 1, &done), 28);
  EXPECT_EQ(op, PLATFORM_SAVE_OP_WRITE);
  EXPECT_EQ(done, 0u);
  int created = -1;
  EXPECT_EQ(platform_save_mkdir_at(f.handle, "d", &created), 28);
  EXPECT_EQ(op, PLATFORM_SAVE_OP_MKDIR);
  EXPECT_EQ(platform_save_rename_at(f.handle, "a", f.handle, "b", 1), 28);
  EXPECT_EQ(op, PLATFORM_SAVE_OP_RENAME);
  // The hook was given a pointer to the local op, so it must be cleared before the test returns;
  // the checks while it is set are EXPECT, as a failing ASSERT would return early and leave it
  // behind.
  platform_save_hook_set(nullptr, nullptr);
  PlatformSaveStat st;
  ASSERT_EQ(platform_save_stat(file, &st), 0);
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(platform_save_stat_at(f.handle, "d", &st), ZARN_ENOENT);
  EXPECT_EQ(platform_save_stat_at(f.handle, "b", &st), ZARN_ENOENT);
  EXPECT_EQ(platform_handle_close(file), 0);
}
