/*
 * Runs the user-file helpers on a real temporary folder and checks both the status they return and
 * what is left on disk. Most calls go through the folder handle that the fixture opens for each
 * test, while the checks look at the same folder by its path. That way a helper that reports
 * success but leaves the wrong files is caught too. The path helpers at the end need no folder and
 * run without the fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/userdata/user_files.h"
#include "tests/support/files.h"
#include "tests/support/user_env.h"

namespace {

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir_make("files");
    ASSERT_EQ(folder_open_create(dir_.c_str(), &folder_), 0);
  }
  // The handle is closed before the folder is removed, because Windows can refuse to delete a
  // folder that is still open.
  void TearDown() override {
    platform_handle_close(folder_);
    temp_dir_remove(dir_);
  }
  std::string dir_;
  // Zero means no folder is open. TearDown runs even when SetUp fails, and platform_handle_close
  // accepts 0.
  PlatformHandle folder_ = 0;
};

// A check that refuses every time; atomic_write_file must pass its 104 back unchanged.
int fail_check(PlatformHandle) { return 104; }

TEST_F(UserFiles, AtomicReplacementLeavesNoTemporaryFile) {
  int replaced = 0;
  ASSERT_EQ(atomic_write_file(folder_, "a.txt", "one", 3, nullptr, &replaced), 0);
  // The target did not exist before, so 1 means that the new contents are in place, not that an
  // older file was there.
  EXPECT_EQ(replaced, 1);
  ASSERT_EQ(atomic_write_file(folder_, "a.txt", "second", 6, nullptr, &replaced), 0);
  std::string text;
  ASSERT_TRUE(file_get(dir_ + "/a.txt", &text));
  EXPECT_EQ(text, "second");
  EXPECT_EQ(folder_names(dir_), "a.txt");

  // A refused check or a failed rename keeps the old target and removes the temporary file.
  EXPECT_EQ(atomic_write_file(folder_, "a.txt", "third", 5, fail_check, &replaced), 104);
  EXPECT_EQ(replaced, 0);
  ASSERT_TRUE(file_get(dir_ + "/a.txt", &text));
  EXPECT_EQ(text, "second");
  folder_make(dir_ + "/busy");
  // The target name belongs to a folder with a file in it, so the new file cannot take its place.
  // The inner file shows afterwards that the folder was left whole.
  file_put(dir_ + "/busy/inside", "x");
  EXPECT_NE(atomic_write_file(folder_, "busy", "data", 4, nullptr, &replaced), 0);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(folder_names(dir_), "a.txt busy");
  EXPECT_EQ(folder_names(dir_ + "/busy"), "inside");

  // Names that would leave the folder never reach the system.
  for (const char* bad : {"", ".", "..", "../a.txt", "sub/a", "a\\b", "c:d"}) {
    // The backslash and colon names are refused on every system, although POSIX would allow them
    // as file names.
    EXPECT_EQ(atomic_write_file(folder_, bad, "x", 1, nullptr, &replaced), 22) << bad;
  }
}

TEST_F(UserFiles, WholeReadLimitAndKinds) {
  // One byte over the limit of 65536 and exactly at it: the first is refused without a buffer, the
  // second is read whole.
  file_put(dir_ + "/big", std::string(65537, 'a'));
  file_put(dir_ + "/ok", std::string(65536, 'b'));
  uint8_t* buf = nullptr;
  uint64_t len = 0;
  EXPECT_EQ(file_read_whole(folder_, "big", 65536, &buf, &len), 27);
  EXPECT_EQ(buf, nullptr);
  ASSERT_EQ(file_read_whole(folder_, "ok", 65536, &buf, &len), 0);
  EXPECT_EQ(len, 65536u);
  EXPECT_EQ(buf[65535], 'b');
  // The buffer has a zero byte after the contents, which len does not count.
  EXPECT_EQ(buf[65536], 0);
  free(buf);
  EXPECT_EQ(file_read_whole(folder_, "missing", 10, &buf, &len), 2);
  folder_make(dir_ + "/sub");
  EXPECT_EQ(file_read_whole(folder_, "sub", 10, &buf, &len), 22);
  if (file_symlink_for_case(dir_ + "/ok", dir_ + "/link")) {
    // The link's target has 65536 bytes, under the 70000 limit, so the refusal is due to the link
    // and not to the size.
    EXPECT_EQ(file_read_whole(folder_, "link", 70000, &buf, &len), 22);
  }
}

TEST_F(UserFiles, FoldersRefuseLinksInTheirPlace) {
  folder_make(dir_ + "/real");
  PlatformHandle h = 0;
  if (file_symlink_for_case(dir_ + "/real", dir_ + "/junction")) {
    EXPECT_EQ(folder_child_open(folder_, "junction", &h), 22);
    EXPECT_EQ(folder_open_create((dir_ + "/junction").c_str(), &h), 22);
  }
  file_put(dir_ + "/plain", "");
  EXPECT_EQ(folder_child_open(folder_, "plain", &h), 22);
  // Nothing named "fresh" exists yet, so folder_child_open creates it.
  ASSERT_EQ(folder_child_open(folder_, "fresh", &h), 0);
  char* path = nullptr;
  ASSERT_EQ(folder_child_path(h, "name", &path), 0);
  std::string child(path);
  size_t cut = child.find_last_of("/\\");
  ASSERT_NE(cut, std::string::npos) << child;
  // The folder part is compared through path_names and not as text, since the path obtained from a
  // handle may be spelled differently from dir_.
  EXPECT_TRUE(path_names(child.substr(0, cut), dir_ + "/fresh")) << child;
  EXPECT_EQ(child.substr(cut), "/name");
  free(path);
  EXPECT_EQ(folder_child_path(h, "..", &path), 22);
  EXPECT_EQ(platform_handle_close(h), 0);
  EXPECT_EQ(platform_handle_close(0), 0);
}

TEST_F(UserFiles, ScanListsPlainFilesOnly) {
  file_put(dir_ + "/b.iso", "");
  file_put(dir_ + "/a.xiso", "");
  folder_make(dir_ + "/dir.iso");
  // The result is ignored: with or without the link, the expected listing is the same.
  file_symlink_for_case(dir_ + "/a.xiso", dir_ + "/link.iso");
#if !defined(_WIN32)  // Windows has no named pipes in folders
  ASSERT_EQ(mkfifo((dir_ + "/pipe.iso").c_str(), 0600), 0);
#endif
  std::string seen;
  auto visit = [](void* user, const char* name) -> int {
    *(std::string*)user += std::string(name) + ";";
    return 0;
  };
  ASSERT_EQ(folder_scan(dir_.c_str(), visit, &seen), 0);
  EXPECT_TRUE(seen == "a.xiso;b.iso;" || seen == "b.iso;a.xiso;") << seen;
  // A nonzero return from the callback becomes the result of folder_scan.
  auto stop = [](void*, const char*) -> int { return 17; };
  EXPECT_EQ(folder_scan(dir_.c_str(), stop, nullptr), 17);
  EXPECT_EQ(folder_scan((dir_ + "/none").c_str(), visit, &seen), 2);
  // The folder's path goes through the file layer's path rules first.
  EXPECT_EQ(folder_scan((dir_ + "/").c_str(), visit, &seen), ZARN_EINVAL);
}

TEST(Paths, AbsoluteAndJoin) {
  std::vector<const char*> absolute = {"\\\\server\\share", "//server/share", "C:\\x", "C:/x"};
  // "C:x" has a drive but no root, and "\\x" a root but no drive. The last entry reads as "\\x"
  // too, but points into a longer literal with a slash just before it.
  std::vector<const char*> relative = {"C:x", "\\x", "x/y", "", &"/\\x"[1]};
  // A rooted path without a drive is relative to the current drive on Windows.
#if defined(_WIN32)
  relative.push_back("/x");
#else
  absolute.push_back("/x");
#endif
  for (const char* yes : absolute) EXPECT_EQ(path_is_absolute(yes), 1) << yes;
  for (const char* no : relative) EXPECT_EQ(path_is_absolute(no), 0) << no;
  char* out = nullptr;
  ASSERT_EQ(path_join(&out, "a", "b"), 0);
  EXPECT_STREQ(out, "a/b");
  free(out);
  ASSERT_EQ(path_join(&out, "a/", "b"), 0);
  EXPECT_STREQ(out, "a/b");
  free(out);
  EXPECT_EQ(path_join(&out, "", "b"), 22);
  EXPECT_EQ(path_join(&out, "a", ""), 22);
  // Starts at 7 so that the 0 must come from the call. A missing path is an answer, not an error:
  // the status is 0 as well.
  int exists = 7;
  EXPECT_EQ(path_exists("/nonexistent-zarn/x/y", &exists), 0);
  EXPECT_EQ(exists, 0);
}

}  // namespace
