// The platform's file and folder calls on this system: paths resolved as an open resolves
// them, paths beyond the kernel's own limit, one handle convention, and the names changed
// only in a folder held open.
#if !defined(_WIN32)  // links, fifos and descriptors: the Windows side has its own tests
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "tests/support/deep_folder.h"
#include "tests/support/files.h"

namespace {

// Expected paths are built on the resolved form, because the temporary folder may itself lie
// behind a link. With a null buffer realpath allocates the result, which is freed here.
std::string real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  EXPECT_NE(r, nullptr) << path;
  std::string s = r ? r : "";
  free(r);
  return s;
}

// platform_full_path as a string; the status goes to *rc.
std::string full(const std::string& path, int* rc) {
  // The caller owns the returned string and frees it. After a failure there must be none, and
  // freeing null does nothing.
  char* out = nullptr;
  *rc = platform_full_path(path.c_str(), &out);
  std::string s = out ? out : "";
  if (*rc != 0) {
    EXPECT_EQ(out, nullptr) << path;
  }
  free(out);
  return s;
}

// Descriptors this process has open: every call must give back what it opened.
size_t open_descriptors() { return folder_list("/proc/self/fd").size(); }

// Names gathered by collect. The list is shared and only grows, so it must be cleared before a
// listing.
std::vector<std::string> listed;
int collect(void*, const char* name) {
  listed.push_back(name);
  return 0;
}

// Makes a single read into 64 bytes, enough for the short texts these tests write; a longer file
// would come back cut.
std::string read_handle(PlatformHandle h) {
  char buf[64];
  uint32_t got = 0;
  EXPECT_EQ(platform_file_read_once(h, 0, buf, sizeof buf, &got), 0);
  return std::string(buf, got);
}

// The name must not exist yet. The handle is returned still open, and the caller closes it.
PlatformHandle create_with(PlatformHandle folder, const char* name, const std::string& text) {
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_child_create_new(folder, name, &h), 0) << name;
  uint32_t done = 0;
  EXPECT_EQ(platform_file_write(h, text.data(), (uint32_t)text.size(), &done), 0);
  EXPECT_EQ(done, text.size());
  return h;
}

}  // namespace

TEST(PlatformFullPath, FoldersResolvedAsAnOpenResolvesThem) {
  TempDir dir("full_path");
  const std::string r = real_path(dir.path);
  ASSERT_TRUE(folder_make(dir.at("real")));
  ASSERT_TRUE(folder_make(dir.at("real/sub")));
  ASSERT_TRUE(folder_make(dir.at("here")));
  dir.write("real/game.iso", "x");
  // A relative target counts from the folder that holds the link, so "../real/sub" inside here
  // leads to real/sub.
  ASSERT_EQ(symlink("../real/sub", dir.at("here/link").c_str()), 0);
  ASSERT_EQ(symlink("here/link", dir.at("chain").c_str()), 0);
  ASSERT_EQ(symlink((r + "/real").c_str(), dir.at("abs").c_str()), 0);
  ASSERT_EQ(symlink("loop_b", dir.at("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", dir.at("loop_b").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.at("dangling").c_str()), 0);
  // Links are followed before ".." is applied. In here/link/../game.iso the link leads to real/sub
  // and ".." then to real, giving /real/game.iso; removing "link/.." as text would give
  // /here/game.iso.
  struct Case {
    std::string path;
    int status;
    std::string expected;  // below r
  } cases[] = {
      {dir.at("here/link/../game.iso"), 0, "/real/game.iso"},
      {dir.at("chain/../y"), 0, "/real/y"},            // a link to a link
      {dir.at("abs/sub/../z"), 0, "/real/z"},          // an absolute target
      {dir.at("here/./link//w"), 0, "/real/sub/w"},
      {"/../.." + r + "/here/link/../v", 0, "/real/v"},  // the root is its own parent
      {dir.at("here/link"), 0, "/here/link"},          // the last component is not followed
      {dir.at("dangling"), 0, "/dangling"},
      {dir.at("here/link/.."), 0, "/real"},            // ".." last: a folder, resolved
      {dir.at("real/game.iso/"), ZARN_EINVAL, ""},     // a trailing separator names no file
      {dir.at("here/"), ZARN_EINVAL, ""},
      {dir.at("here//"), ZARN_EINVAL, ""},
      {"/", ZARN_EINVAL, ""},
      {"", ZARN_EINVAL, ""},
      {dir.at("real/game.iso/x"), ZARN_ENOENT, ""},    // a file where a folder must be
      {dir.at("missing/x"), ZARN_ENOENT, ""},
      {dir.at("dangling/x"), ZARN_ENOENT, ""},
      {dir.at("loop_a/x"), ZARN_EINVAL, ""},
      {dir.at(std::string(NAME_MAX + 1, 'n') + "/x"), ZARN_ENAMETOOLONG, ""},
  };
  // Listing /proc/self/fd opens a descriptor of its own, which is in both counts. Equal counts
  // after the loop show that failing cases close what they opened too.
  const size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    int rc = -1;
    std::string got = full(c.path, &rc);
    EXPECT_EQ(rc, c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(got, r + c.expected) << c.path;
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  int rc = -1;
  // The last component need not exist: the path is worked out as far as its folder and the name is
  // added.
  EXPECT_EQ(full("/..//./zarn-none", &rc), "/zarn-none");
  EXPECT_EQ(rc, 0);

  // A relative path starts from the current folder, and so do its links.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  // The current folder belongs to the whole process. The results are therefore stored and checked
  // after the change back, with no ASSERT in between that could leave the test in the wrong
  // folder.
  ASSERT_EQ(chdir(dir.at("here").c_str()), 0);
  std::string got = full("link/../q", &rc);
  int root_rc = -1;
  std::string cwd_itself = full(".", &root_rc);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, r + "/real/q");
  EXPECT_EQ(root_rc, 0);
  EXPECT_EQ(cwd_itself, r + "/here");

  char* out = nullptr;
  EXPECT_EQ(platform_full_path(nullptr, &out), ZARN_EINVAL);
  EXPECT_EQ(platform_full_path("x", nullptr), ZARN_EINVAL);
}

TEST(PlatformLongPaths, EveryCallReachesPathsBeyondTheKernelLimit) {
  TempDir dir("long_path");
  const std::string deep = deep_folder_make(real_path(dir.path), 5000);
  // Guards the test itself: with a path that fits, the calls below would succeed without any
  // special handling.
  ASSERT_GT(deep.size(), (size_t)PATH_MAX);
  const std::string made = deep + "/made";
  const size_t descriptors = open_descriptors();

  PlatformHandle folder = PLATFORM_HANDLE_NONE;
  // Creates the last folder, "made", and holds it open, so the file below is created by name
  // within it and not by its long path.
  ASSERT_EQ(platform_folder_open_create(made.c_str(), &folder), 0);
  PlatformHandle w = create_with(folder, "f", "long");
  EXPECT_EQ(platform_file_flush(w), 0);
  EXPECT_EQ(platform_handle_close(w), 0);
  EXPECT_EQ(platform_handle_close(folder), 0);

  // Doubled separators anywhere, also where the path is cut into pieces, change nothing.
  std::string doubled;
  // Turns each '/' into "//", so "/a/b" becomes "//a//b", which also moves the places where the
  // path is cut.
  for (char c : made + "/f") doubled += c == '/' ? std::string("//") : std::string(1, c);
  for (const std::string& path : {made + "/f", doubled}) {
    PlatformHandle h = PLATFORM_HANDLE_NONE;
    ASSERT_EQ(platform_file_open_read(path.c_str(), &h), 0);
    EXPECT_EQ(read_handle(h), "long");
    EXPECT_EQ(platform_handle_close(h), 0);
    int exists = 0;
    EXPECT_EQ(platform_path_exists(path.c_str(), &exists), 0);
    EXPECT_EQ(exists, 1);
  }
  // Starts at 1, the opposite of the expected answer, so a call that wrote nothing would be
  // noticed.
  int exists = 1;
  EXPECT_EQ(platform_path_exists((made + "/none").c_str(), &exists), 0);
  EXPECT_EQ(exists, 0);
  ASSERT_EQ(platform_folder_open(made.c_str(), &folder), 0);
  char* final_path = nullptr;
  EXPECT_EQ(platform_folder_final_path(folder, &final_path), 0);
  // The path found from the handle is itself beyond the limit and must come back whole.
  EXPECT_EQ(std::string(final_path ? final_path : ""), made);
  free(final_path);
  EXPECT_EQ(platform_handle_close(folder), 0);
  listed.clear();
  EXPECT_EQ(platform_folder_list(made.c_str(), collect, nullptr), 0);
  // The entries "." and ".." are not reported.
  EXPECT_EQ(listed, std::vector<std::string>{"f"});

  int rc = -1;
  EXPECT_EQ(full(made + "/../made/./f", &rc), made + "/f");
  EXPECT_EQ(rc, 0);

  // Just past the kernel's limit, with the cut between two separators.
  ASSERT_TRUE(folder_make(dir.at("edge")));
  // PATH_MAX counts the terminator, so PATH_MAX - 1 is the longest path the kernel takes. With a
  // PATH_MAX of 4096, adding "//f" to 4095 characters gives 4098.
  const std::string edge = deep_folder_make(real_path(dir.at("edge")), PATH_MAX - 1);
  ASSERT_EQ(platform_folder_open(edge.c_str(), &folder), 0);
  w = create_with(folder, "f", "edge");
  EXPECT_EQ(platform_handle_close(w), 0);
  EXPECT_EQ(platform_handle_close(folder), 0);
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_file_open_read((edge + "//f").c_str(), &h), 0);
  EXPECT_EQ(read_handle(h), "edge");
  EXPECT_EQ(platform_handle_close(h), 0);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(PlatformHandles, NoneIsZeroAndOneCloseServesEveryHandle) {
  TempDir dir("handles");
  std::string path = dir.write("a", "abc");
  EXPECT_EQ(PLATFORM_HANDLE_NONE, 0u);
  EXPECT_EQ(platform_handle_close(PLATFORM_HANDLE_NONE), 0);
  // The value lies above the range of an int descriptor. It must be refused and not cut down to a
  // number that might be open.
  EXPECT_EQ(platform_handle_close((PlatformHandle)INT_MAX + 2), ZARN_EBADF);

  // A failed open leaves none, whatever the out parameter held.
  PlatformHandle h = 12345;
  EXPECT_EQ(platform_file_open_read(dir.at("missing").c_str(), &h), ZARN_ENOENT);
  EXPECT_EQ(h, PLATFORM_HANDLE_NONE);
  ASSERT_EQ(platform_file_open_read(path.c_str(), &h), 0);
  EXPECT_NE(h, PLATFORM_HANDLE_NONE);
  PlatformHandle d = PLATFORM_HANDLE_NONE;
  // The duplicate is independent: it still reads the file after the original handle is closed.
  ASSERT_EQ(platform_file_duplicate(h, &d), 0);
  EXPECT_NE(d, h);
  EXPECT_EQ(platform_handle_close(h), 0);
  EXPECT_EQ(read_handle(d), "abc");
  PlatformHandle event = 1;
  EXPECT_EQ(platform_read_event_create(&event), 0);
  EXPECT_EQ(platform_handle_close(event), 0);
  EXPECT_EQ(platform_handle_close(d), 0);

  // Calls on none refuse it as an invalid handle.
  uint32_t got = 1;
  char buf[4];
  EXPECT_EQ(platform_file_read(PLATFORM_HANDLE_NONE, buf, sizeof buf, &got), ZARN_EBADF);
  // The count is cleared on failure, so a caller does not take the old value for bytes read.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(platform_file_flush(PLATFORM_HANDLE_NONE), ZARN_EBADF);
  EXPECT_EQ(platform_child_create_new(PLATFORM_HANDLE_NONE, "x", &h), ZARN_EBADF);
  EXPECT_EQ(h, PLATFORM_HANDLE_NONE);
}

TEST(PlatformFolders, OpenFollowsLinksOpenCreateRefusesThem) {
  TempDir dir("folders");
  ASSERT_TRUE(folder_make(dir.at("real")));
  ASSERT_EQ(symlink("real", dir.at("link").c_str()), 0);
  dir.write("file", "x");
  struct Case {
    std::string path;
    int open_status;
    int create_status;
  } cases[] = {
      {dir.at("real"), 0, 0},
      {dir.at("link"), 0, ZARN_EINVAL},  // a folder reached through a link, or a link itself
      {dir.at("file"), ZARN_EINVAL, ZARN_EINVAL},
      {dir.at("missing"), ZARN_ENOENT, 0},
      {dir.at("none/x"), ZARN_ENOENT, ZARN_ENOENT},
      {dir.at("file/x"), ZARN_ENOENT, ZARN_ENOENT},
  };
  for (const Case& c : cases) {
    PlatformHandle h = 7;
    // The plain open runs first because the creating open makes "missing" exist; in the other
    // order it would succeed here.
    EXPECT_EQ(platform_folder_open(c.path.c_str(), &h), c.open_status) << c.path;
    EXPECT_EQ(h == PLATFORM_HANDLE_NONE, c.open_status != 0) << c.path;
    // A failed open must have replaced the 7 by none, and closing none succeeds. One close thus
    // serves both outcomes.
    EXPECT_EQ(platform_handle_close(h), 0);
    h = 7;
    // Just the last folder is created: "missing" has a parent and succeeds, while "none/x" has
    // none and fails.
    EXPECT_EQ(platform_folder_open_create(c.path.c_str(), &h), c.create_status) << c.path;
    EXPECT_EQ(h == PLATFORM_HANDLE_NONE, c.create_status != 0) << c.path;
    EXPECT_EQ(platform_handle_close(h), 0);
  }
  // A folder's path is where it is now: the link's target, or none once it is removed.
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_folder_open(dir.at("link").c_str(), &h), 0);
  char* path = nullptr;
  EXPECT_EQ(platform_folder_final_path(h, &path), 0);
  EXPECT_EQ(std::string(path ? path : ""), real_path(dir.at("real")));
  free(path);
  path = nullptr;
  // The handle follows the folder and not its name, so the path asked for after the rename is the
  // new one.
  ASSERT_EQ(rename(dir.at("real").c_str(), dir.at("moved").c_str()), 0);
  EXPECT_EQ(platform_folder_final_path(h, &path), 0);
  EXPECT_EQ(std::string(path ? path : ""), real_path(dir.at("moved")));
  free(path);
  path = nullptr;
  ASSERT_EQ(rmdir(dir.at("moved").c_str()), 0);
  EXPECT_EQ(platform_folder_final_path(h, &path), ZARN_ENOENT);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(platform_handle_close(h), 0);
  ASSERT_EQ(platform_folder_open("/", &h), 0);
  EXPECT_EQ(platform_folder_final_path(h, &path), 0);
  EXPECT_STREQ(path, "/");
  free(path);
  EXPECT_EQ(platform_handle_close(h), 0);

  int exists = 0;
  EXPECT_EQ(platform_path_exists(dir.at("link").c_str(), &exists), 0);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(symlink("nowhere", dir.at("dangling").c_str()), 0);
  EXPECT_EQ(platform_path_exists(dir.at("dangling").c_str(), &exists), 0);
  EXPECT_EQ(exists, 1);  // a link is a name, followed or not
  // A path that leads through a file is answered as not existing, with status 0, and not as an
  // error.
  EXPECT_EQ(platform_path_exists(dir.at("file/x").c_str(), &exists), 0);
  EXPECT_EQ(exists, 0);
}

// A rename or discard takes both the held handle and the name, and goes ahead when the name still
// belongs to that file. One handle is carried through several names to show this.
TEST(PlatformChildren, NamesChangeOnlyWhileTheyDenoteTheHeldFile) {
  TempDir dir("children");
  PlatformHandle folder = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_folder_open_create(dir.path.c_str(), &folder), 0);

  PlatformHandle a = create_with(folder, "a", "one");
  PlatformHandle again = 7;
  EXPECT_EQ(platform_child_create_new(folder, "a", &again), ZARN_EEXIST);
  EXPECT_EQ(again, PLATFORM_HANDLE_NONE);
  dir.write("b", "old");
  // The last argument decides about a taken target: 0 refuses and keeps the old file, 1 replaces
  // it.
  EXPECT_EQ(platform_child_rename(folder, a, "a", "b", 0), ZARN_EEXIST);
  EXPECT_EQ(file_bytes(dir.at("b")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(platform_child_rename(folder, a, "a", "b", 1), 0);
  EXPECT_EQ(folder_names(dir.path), "b");
  EXPECT_EQ(platform_child_rename(folder, a, "a", "c", 1), ZARN_EIO);  // "a" is gone
  EXPECT_EQ(platform_child_rename(folder, a, "b", "c", 0), 0);
  EXPECT_EQ(folder_names(dir.path), "c");

  // Another file put under the held file's name is neither moved nor removed.
  ASSERT_EQ(unlink(dir.at("c").c_str()), 0);
  dir.write("c", "foreign");
  EXPECT_EQ(platform_child_rename(folder, a, "c", "d", 1), ZARN_EIO);
  EXPECT_EQ(platform_child_discard(folder, a, "c"), ZARN_EIO);
  EXPECT_EQ(folder_names(dir.path), "c");
  EXPECT_EQ(platform_handle_close(a), 0);
  PlatformHandle e = create_with(folder, "e", "x");
  EXPECT_EQ(platform_child_discard(folder, e, "e"), 0);
  EXPECT_EQ(platform_handle_close(e), 0);
  EXPECT_EQ(folder_names(dir.path), "c");

  // Only a plain file opens for reading, with its size.
  ASSERT_TRUE(folder_make(dir.at("sub")));
  ASSERT_EQ(symlink("c", dir.at("link").c_str()), 0);
  // A plain open for reading would wait on a fifo without a writer, so this case also shows that
  // the call returns at once.
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int status;
  } reads[] = {{"c", 0}, {"sub", ZARN_EINVAL}, {"link", ZARN_EINVAL}, {"fifo", ZARN_EINVAL},
               {"missing", ZARN_ENOENT}, {"x/y", ZARN_EINVAL}, {"", ZARN_EINVAL}};
  for (const Case& c : reads) {
    PlatformHandle h = 7;
    uint64_t size = 9;
    EXPECT_EQ(platform_child_open_read(folder, c.name, &h, &size), c.status) << c.name;
    // The size is 7 for "c", which holds "foreign", and is cleared to 0 from its start value when
    // the open is refused.
    EXPECT_EQ(size, c.status == 0 ? 7u : 0u) << c.name;
    EXPECT_EQ(platform_handle_close(h), 0);
  }

  // The lock is held by one open at a time, in this process too.
  PlatformHandle lock = PLATFORM_HANDLE_NONE;
  PlatformHandle second = PLATFORM_HANDLE_NONE;
  // The lock file does not exist yet, so this call creates it as well as taking the lock.
  ASSERT_EQ(platform_child_lock_open(folder, "instance.lock", &lock), 0);
  EXPECT_EQ(platform_child_lock_open(folder, "instance.lock", &second), ZARN_EBUSY);
  EXPECT_EQ(platform_handle_close(second), 0);
  // Closing the handle is what releases the lock. The file stays behind, and the next open can
  // lock it again.
  EXPECT_EQ(platform_handle_close(lock), 0);
  ASSERT_EQ(platform_child_lock_open(folder, "instance.lock", &second), 0);
  EXPECT_EQ(platform_handle_close(second), 0);
  EXPECT_EQ(platform_handle_close(folder), 0);
}
#endif
