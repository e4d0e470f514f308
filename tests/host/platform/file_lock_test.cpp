// The advisory file lock on every system: one open of a file holds it at a time, in this
// process too, it keeps no reader from the file's bytes, and it ends with the open that
// took it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "tests/support/files.h"

namespace {

int open_read(const std::string& path, PlatformHandle* out) {
#if defined(_WIN32)
  PlatformWChar* native = nullptr;
  if (platform_utf8_to_utf16(path.c_str(), &native) != 0) return ZARN_EINVAL;
  int rc = platform_file_open_read(native, out);
  free(native);
  return rc;
#else
  return platform_file_open_read(path.c_str(), out);
#endif
}

TEST(FileLock, OneOpenHoldsItAndTheBytesStayFree) {
  TempDir dir("filelock");
  const std::string path = dir.write("f", std::string("locked bytes"));
  PlatformHandle first = PLATFORM_HANDLE_NONE, second = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(open_read(path, &first), 0);
  ASSERT_EQ(open_read(path, &second), 0);
  EXPECT_EQ(platform_file_lock_try(first), 0);
  EXPECT_EQ(platform_file_lock_try(second), ZARN_EBUSY);
  // Another open reads the contents while the lock is held.
  EXPECT_EQ(file_bytes(path), (std::vector<uint8_t>{'l', 'o', 'c', 'k', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'}));
  EXPECT_EQ(platform_handle_close(first), 0);
  EXPECT_EQ(platform_file_lock_try(second), 0);
  EXPECT_EQ(platform_handle_close(second), 0);
  EXPECT_EQ(platform_file_lock_try(PLATFORM_HANDLE_NONE), ZARN_EBADF);
}

}  // namespace
