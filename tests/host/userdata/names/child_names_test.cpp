// Child names that are not ASCII reach the system intact (on Windows as UTF-16): built
// only on the portable calls of the file helpers, so it runs on every system.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/userdata/user_files.h"
#include "tests/support/files.h"

namespace {

// Passed to folder_scan, with user pointing at a std::vector<std::string>. Each name is copied
// into the vector, so the list does not depend on how long the scanned pointer stays valid.
// Returning 0 reports no error to the scan.
int collect(void* user, const char* name) {
  static_cast<std::vector<std::string>*>(user)->push_back(name);
  return 0;
}

// Latin accents, CJK (three bytes each) and U+1F3C2 (four bytes, a surrogate pair in UTF-16).
const char* const kNames[] = {"r\xC3\xA9sum\xC3\xA9.toml", "\xE9\x9B\xAA\xE6\x9D\xBF.dat", "\xF0\x9F\x8F\x82.sav"};

}  // namespace

TEST(UserFileNames, NonAsciiNamesAreWrittenReadLockedAndListedUnderTheirOwnBytes) {
  TempDir dir("names");
  // The folder's own name is not ASCII either, so the absolute path given to folder_open_create
  // and folder_scan is tested along with the child names.
  const std::string folder_path = dir.at("Spielst\xC3\xA4nde");
  PlatformHandle folder = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(folder_open_create(folder_path.c_str(), &folder), ZARN_OK);

  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // The body contains the file's name, so reading back another entry's contents would fail the
    // comparison.
    const std::string body = std::string("contents of ") + name;
    int replaced = 0;
    ASSERT_EQ(atomic_write_file(folder, name, body.data(), body.size(), nullptr, &replaced), ZARN_OK);
    EXPECT_EQ(replaced, 1);
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(file_read_whole(folder, name, 1 << 20, &bytes, &length), ZARN_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), (size_t)length), body);
    free(bytes);
  }

  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
  // and e of "ber" would become part of \xBC.
  const char* lock_name = "\xC3\xBC" "ber.lock";
  PlatformHandle lock = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(folder_lock_open(folder, lock_name, &lock), ZARN_OK);
  PlatformHandle second = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(folder_lock_open(folder, lock_name, &second), ZARN_EBUSY);
  platform_handle_close(second);

  const char* sub_name = "Unterordner-\xC3\x9F";
  PlatformHandle sub = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(folder_child_open(folder, sub_name, &sub), ZARN_OK);
  char* sub_path = nullptr;
  ASSERT_EQ(folder_final_path(sub, &sub_path), ZARN_OK);
  // Takes the last strlen(sub_name) + 1 bytes, the separator and the name. Here the name has 14
  // bytes, since \xC3\x9F counts as two, so the tail has 15.
  const std::string tail = std::string(sub_path).substr(strlen(sub_path) - strlen(sub_name) - 1);
  EXPECT_TRUE(tail == std::string("/") + sub_name || tail == std::string("\\") + sub_name) << sub_path;
  free(sub_path);

  std::vector<std::string> listed;
  ASSERT_EQ(folder_scan(folder_path.c_str(), collect, &listed), ZARN_OK);
  std::vector<std::string> expected(std::begin(kNames), std::end(kNames));
  // The lock is a plain file in the folder and is therefore listed; the subfolder is not. Both
  // lists are sorted, so the test does not depend on the scan's order.
  expected.push_back(lock_name);
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  platform_handle_close(sub);
  platform_handle_close(lock);
  platform_handle_close(folder);
}

#if defined(_WIN32)
// A name that is no UTF-8 has no UTF-16 form: refused before it reaches the system.
TEST(UserFileNames, MalformedUtf8IsRefusedWithoutTouchingTheFolder) {
  TempDir dir("badnames");
  PlatformHandle folder = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(folder_open_create(dir.path.c_str(), &folder), ZARN_OK);
  // \xC3 opens a two-byte sequence, but "(" is 0x28, outside the 0x80 to 0xBF range of
  // continuation bytes.
  const char* bad = "bad\xC3(.toml";
  int replaced = 0;
  EXPECT_EQ(atomic_write_file(folder, bad, "x", 1, nullptr, &replaced), ZARN_EILSEQ);
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(file_read_whole(folder, bad, 16, &bytes, &length), ZARN_EILSEQ);
  PlatformHandle handle = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(folder_child_open(folder, bad, &handle), ZARN_EILSEQ);
  EXPECT_EQ(folder_lock_open(folder, bad, &handle), ZARN_EILSEQ);
  // None of the four refused calls may leave an entry behind.
  EXPECT_EQ(folder_names(dir.path), "");
  platform_handle_close(folder);
}
#endif
