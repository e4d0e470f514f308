// The partial file: a temporary name in the target's folder, a rename that never
// replaces, and nothing left behind by any other ending.
#include "tools/import/partial_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#endif

#include "host/common/status.h"
#include "host/platform/folder.h"
#include "host/platform/thread.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/stderr_capture.h"
#include "tests/tools/import_test_util.h"

namespace {

std::string only_partial(const std::string& folder) {
  std::vector<std::string> names = folder_list(folder);
  if (names.size() != 1 || !name_is_partial(names[0])) return "";
  return names[0];
}

// Opens the file for reading and takes the system's file lock on it, the way the writer
// does: 16 while another open holds it. The handle comes back even when the lock failed.
int open_and_lock(const std::string& path, PlatformHandle* out) {
  *out = PLATFORM_HANDLE_NONE;
#if defined(_WIN32)
  PlatformWChar* native = nullptr;
  if (platform_utf8_to_utf16(path.c_str(), &native) != 0) return ZARN_EINVAL;
  int rc = platform_file_open_read(native, out);
  free(native);
#else
  int rc = platform_file_open_read(path.c_str(), out);
#endif
  return rc ? rc : platform_file_lock_try(*out);
}

unsigned long serial_of(const std::string& name) {
  // ".zarn-%08lx-%08lx.partial"
  return strtoul(name.substr(15, 8).c_str(), nullptr, 16);
}

}  // namespace

TEST(PartialFile, CommitRenamesTheVerifiedFile) {
  TempDir dir("import");
  std::string target = dir.at("out.pak");
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  ASSERT_EQ(partial_file_create(&pf, target.c_str()), 0);
  ASSERT_NE(pf.stream, nullptr);

  // While it is written the file lives only under its temporary name.
  std::string temp = only_partial(dir.path);
  ASSERT_EQ(temp.size(), 31u) << temp;
  char pid[16];
  snprintf(pid, sizeof pid, "%08lx", (unsigned long)platform_process_id());
  EXPECT_EQ(temp.substr(0, 6), ".zarn-");
  EXPECT_EQ(temp.substr(6, 8), pid);
  EXPECT_EQ(temp[14], '-');
  EXPECT_FALSE(file_exists(target));

  ASSERT_EQ(fwrite("XXXXbody", 1, 8, pf.stream), 8u);
  ASSERT_EQ(fseek(pf.stream, 0, SEEK_SET), 0);
  ASSERT_EQ(fwrite("HEAD", 1, 4, pf.stream), 4u);

  WinFile* reader = nullptr;
  ASSERT_EQ(partial_file_reopen(&pf, &reader), 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(pf.stream, nullptr);
  char back[8];
  uint64_t done = 0;
  EXPECT_EQ(file_read_at(reader, 0, back, 8, &done), 0);
  EXPECT_EQ(std::string(back, 8), "HEADbody");
  EXPECT_EQ(win_file_close(reader), 0);

  EXPECT_EQ(partial_file_finish(&pf, 1), 0);
  PartialFile idle;
  memset(&idle, 0, sizeof(idle));
  EXPECT_EQ(memcmp(&pf, &idle, sizeof(pf)), 0);
  EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{"out.pak"});
  std::vector<uint8_t> bytes = file_bytes(target);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "HEADbody");
}

TEST(PartialFile, EveryOtherEndingLeavesNothing) {
  TempDir dir("import");
  std::string target = dir.at("out.pak");
  // Discard straight after create, after writing, and after a reopen.
  for (int stage = 0; stage < 3; ++stage) {
    PartialFile pf;
    memset(&pf, 0, sizeof(pf));
    ASSERT_EQ(partial_file_create(&pf, target.c_str()), 0);
    if (stage >= 1) {
      ASSERT_EQ(fwrite("data", 1, 4, pf.stream), 4u);
    }
    if (stage == 2) {
      WinFile* reader = nullptr;
      ASSERT_EQ(partial_file_reopen(&pf, &reader), 0);
      EXPECT_EQ(win_file_close(reader), 0);
    }
    EXPECT_EQ(partial_file_finish(&pf, 0), 0) << stage;
    EXPECT_TRUE(folder_list(dir.path).empty()) << stage;
  }
  // finish is harmless on an idle record, and create refuses a record in use.
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  EXPECT_EQ(partial_file_finish(&pf, 1), 0);
  ASSERT_EQ(partial_file_create(&pf, target.c_str()), 0);
  EXPECT_EQ(partial_file_create(&pf, target.c_str()), ZARN_EINVAL);
  EXPECT_EQ(partial_file_finish(&pf, 0), 0);
  EXPECT_TRUE(folder_list(dir.path).empty());
}

TEST(PartialFile, CreateRefusals) {
  TempDir dir("import");
  ASSERT_TRUE(write_file_bytes(dir.at("exists.pak"), {1, 2, 3}));
  const bool linked = file_symlink_for_case("nowhere", dir.at("dangling.pak"));
  ASSERT_TRUE(folder_make(dir.at("folder")));
  struct Case {
    std::string target;
    int status;
  };
  std::vector<Case> cases = {
      {dir.at("exists.pak"), ZARN_EEXIST},
      {dir.at("folder"), ZARN_EEXIST},
      {dir.at("missing/out.pak"), ZARN_ENOENT},
      // A file taken for a folder: missing on POSIX, not a folder (22) on Windows.
#if defined(_WIN32)
      {dir.at("exists.pak/out.pak"), ZARN_EINVAL},
#else
      {dir.at("exists.pak/out.pak"), ZARN_ENOENT},
#endif
      {"", ZARN_EINVAL},
      {"bad\xff.pak", ZARN_EILSEQ},
  };
  if (linked) cases.push_back({dir.at("dangling.pak"), ZARN_EEXIST});  // a link is a name that exists
  for (const Case& c : cases) {
    PartialFile pf;
    memset(&pf, 0, sizeof(pf));
    EXPECT_EQ(partial_file_create(&pf, c.target.c_str()), c.status) << c.target;
    PartialFile idle;
    memset(&idle, 0, sizeof(idle));
    EXPECT_EQ(memcmp(&pf, &idle, sizeof(pf)), 0) << c.target;
  }
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  EXPECT_EQ(partial_file_create(&pf, nullptr), ZARN_EINVAL);
  EXPECT_EQ(partial_file_create(nullptr, "x"), ZARN_EINVAL);
  WinFile* reader = nullptr;
  EXPECT_EQ(partial_file_reopen(&pf, &reader), ZARN_EINVAL);
  // The existing file is untouched and no temporary file was ever made.
  EXPECT_EQ(file_bytes(dir.at("exists.pak")), (std::vector<uint8_t>{1, 2, 3}));
  const std::vector<std::string> left = linked ? std::vector<std::string>{"dangling.pak", "exists.pak", "folder"}
                                               : std::vector<std::string>{"exists.pak", "folder"};
  EXPECT_EQ(folder_list(dir.path), left);
}

TEST(PartialFile, TargetAppearingMeanwhileIsNeverReplaced) {
  TempDir dir("import");
  std::string target = dir.at("out.pak");
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  ASSERT_EQ(partial_file_create(&pf, target.c_str()), 0);
  ASSERT_EQ(fwrite("mine", 1, 4, pf.stream), 4u);
  WinFile* reader = nullptr;
  ASSERT_EQ(partial_file_reopen(&pf, &reader), 0);
  EXPECT_EQ(win_file_close(reader), 0);
  ASSERT_TRUE(write_file_bytes(target, {'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(partial_file_finish(&pf, 1), ZARN_EEXIST);
  EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{"out.pak"});
  std::vector<uint8_t> bytes = file_bytes(target);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "theirs");
}

TEST(PartialFile, NamesCountUpAndSkipTheTarget) {
  TempDir dir("import");
  PartialFile a;
  memset(&a, 0, sizeof(a));
  ASSERT_EQ(partial_file_create(&a, dir.at("a.pak").c_str()), 0);
  std::string first = only_partial(dir.path);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(partial_file_finish(&a, 0), 0);

  PartialFile b;
  memset(&b, 0, sizeof(b));
  ASSERT_EQ(partial_file_create(&b, dir.at("b.pak").c_str()), 0);
  std::string second = only_partial(dir.path);
  EXPECT_EQ(serial_of(second), serial_of(first) + 1) << first << " " << second;
  EXPECT_EQ(second.substr(0, 15), first.substr(0, 15));
  EXPECT_EQ(partial_file_finish(&b, 0), 0);

  // A target that carries the next temporary name (in another case) is never opened as
  // the temporary file: that name is skipped and the commit lands on the target.
  char next[64];
  snprintf(next, sizeof next, ".ZARN-%08lx-%08lx.PARTIAL", (unsigned long)platform_process_id(), serial_of(second) + 1);
  std::string target = dir.at(next);
  PartialFile c;
  memset(&c, 0, sizeof(c));
  ASSERT_EQ(partial_file_create(&c, target.c_str()), 0);
  std::string third = only_partial(dir.path);
  EXPECT_EQ(serial_of(third), serial_of(second) + 2) << third;
  ASSERT_EQ(fwrite("ok", 1, 2, c.stream), 2u);
  EXPECT_EQ(partial_file_finish(&c, 1), 0);
  EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{next});
}

TEST(PartialFile, ForeignFileUnderTheTemporaryNameIsLeftAlone) {
  TempDir dir("import");
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  ASSERT_EQ(partial_file_create(&pf, dir.at("out.pak").c_str()), 0);
  ASSERT_EQ(fwrite("mine", 1, 4, pf.stream), 4u);
  std::string temp = only_partial(dir.path);
  // Someone moves our file away and puts another file under its name. On Windows nobody
  // can while the writer holds it, and the rest of the case cannot happen there.
#if defined(_WIN32)
  EXPECT_NE(rename(dir.at(temp).c_str(), dir.at("moved").c_str()), 0);
  EXPECT_EQ(partial_file_finish(&pf, 0), 0);
  GTEST_SKIP() << "a held file cannot be renamed by others";
#endif
  ASSERT_EQ(rename(dir.at(temp).c_str(), dir.at("moved").c_str()), 0);
  ASSERT_TRUE(write_file_bytes(dir.at(temp), {9}));
  WinFile* reader = nullptr;
  EXPECT_EQ(partial_file_reopen(&pf, &reader), ZARN_EIO);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(partial_file_finish(&pf, 1), ZARN_EIO);
  EXPECT_FALSE(file_exists(dir.at("out.pak")));
  EXPECT_EQ(file_bytes(dir.at(temp)), std::vector<uint8_t>{9});
}

// Run only as the child of CrashBeforeFinishNeverShowsTheTarget: creates the partial file
// of ZARN_PARTIAL_CHILD_TARGET, writes to it (and at stage 1 reopens it for reading) and
// ends without finishing.
TEST(PartialFile, DISABLED_DiesBeforeFinish) {
  const char* target = getenv("ZARN_PARTIAL_CHILD_TARGET");
  const char* stage = getenv("ZARN_PARTIAL_CHILD_STAGE");
  ASSERT_TRUE(target && stage) << "run by CrashBeforeFinishNeverShowsTheTarget only";
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  if (partial_file_create(&pf, target) != 0) _exit(3);
  if (fwrite("half a package", 1, 14, pf.stream) != 14) _exit(4);
  if (strcmp(stage, "1") == 0) {
    WinFile* reader = nullptr;
    if (partial_file_reopen(&pf, &reader) != 0) _exit(5);
  }
  _exit(0);
}

// A process that dies before finish leaves its ".partial" file, never the output name.
TEST(PartialFile, CrashBeforeFinishNeverShowsTheTarget) {
  TempDir dir("import");
  std::string target = dir.at("out.pak");
  const std::string program = test_program_path();
  ASSERT_FALSE(program.empty());
  for (int stage = 0; stage < 2; ++stage) {
    ProcessOptions options;
    options.env = {"ZARN_PARTIAL_CHILD_TARGET=" + target, "ZARN_PARTIAL_CHILD_STAGE=" + std::to_string(stage)};
    ProcessResult r =
        run_process(program, {"--gtest_also_run_disabled_tests", "--gtest_filter=PartialFile.DISABLED_DiesBeforeFinish"},
                    options);
    EXPECT_EQ(r.exit_code, 0) << stage << ": " << r.err;
    EXPECT_FALSE(file_exists(target));
    std::string temp = only_partial(dir.path);
    EXPECT_FALSE(temp.empty()) << stage;
    if (!temp.empty()) unlink(dir.at(temp).c_str());
  }
}

namespace {

// The holder is a fork of this process, which Windows has not.
#if !defined(_WIN32)
// A process that holds an advisory lock on path until released: the way a running import
// holds its partial file.
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;
  bool start(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char ok = 0;
    bool got = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    return got;
  }
  void stop() {
    if (release_fd >= 0) close(release_fd);
    release_fd = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { stop(); }
};

#endif

std::string partial_name_of(unsigned long pid, unsigned long serial) {
  char name[64];
  snprintf(name, sizeof name, ".zarn-%08lx-%08lx.partial", pid, serial);
  return name;
}

}  // namespace

// What killed imports left beside the target goes, with one line; what a live writer holds
// (another process, another open in this one, a running import) stays, and so does every
// name that is not exactly a partial name and everything in other folders.
TEST(PartialFile, StalePartialFilesBesideTheTargetAreRemovedWithOneLine) {
  TempDir dir("import");
  // A running import of this process, first in the folder.
  PartialFile live;
  memset(&live, 0, sizeof(live));
  ASSERT_EQ(partial_file_create(&live, dir.at("first.pak").c_str()), 0);
  const std::string live_name = only_partial(dir.path);
  ASSERT_FALSE(live_name.empty());
  const unsigned long me = (unsigned long)platform_process_id();
  const std::string stale = partial_name_of(0xabcd, 1);
  const std::string reused = partial_name_of(me, 0x7fffffff);  // a dead import's pid now ours
  const std::string by_child = partial_name_of(0xabcd, 2);
  const std::string by_open = partial_name_of(0xabcd, 3);
  dir.write(stale, std::string(1000, 'a'));
  dir.write(reused, std::string(24, 'b'));
  dir.write(by_child, std::string(5, 'c'));
  dir.write(by_open, std::string(7, 'd'));
  const std::vector<std::string> foreign = {
      ".zarn-0000abcd-00000001.tmp", "keep.partial", ".ZARN-0000ABCD-00000004.PARTIAL",
      ".zarn-0000ABCD-00000004.partial", ".zarn-0000abcd-0000004.partial", ".zarn-0000abcd-000000041.partial",
      ".zarn-0000abcg-00000004.partial", ".zarn-0000abcd_00000004.partial"};
  for (const std::string& name : foreign) dir.write(name, std::string(3, 'x'));
  ASSERT_TRUE(folder_make(dir.at(partial_name_of(0xabcd, 5))));
  ASSERT_TRUE(folder_make(dir.at("other")));
  dir.write("other/" + partial_name_of(0xabcd, 6), std::string(9, 'e'));

#if !defined(_WIN32)
  LockHolder child;
  ASSERT_TRUE(child.start(dir.at(by_child)));
  const int child_bytes = 5;
#else
  // No second process to hold it: it goes with the stale ones.
  const int child_bytes = 0;
#endif
  PlatformHandle held = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(open_and_lock(dir.at(by_open), &held), 0);

  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  {
    StderrCapture err;
    ASSERT_EQ(partial_file_create(&pf, dir.at("second.pak").c_str()), 0);
    const std::string line = child_bytes ? "IMPORT_STALE_PARTIALS_REMOVED count=2 bytes=1024\n"
                                         : "IMPORT_STALE_PARTIALS_REMOVED count=3 bytes=1029\n";
    EXPECT_EQ(err.text(), line);
  }
  EXPECT_FALSE(file_exists(dir.at(stale)));
  EXPECT_FALSE(file_exists(dir.at(reused)));
  for (const std::string& name : foreign) EXPECT_TRUE(file_exists(dir.at(name))) << name;
  EXPECT_EQ(file_exists(dir.at(by_child)), child_bytes != 0);
  if (child_bytes) {
    EXPECT_EQ(file_bytes(dir.at(by_child)).size(), 5u);
  }
  EXPECT_EQ(file_bytes(dir.at(by_open)).size(), 7u);
  EXPECT_TRUE(file_exists(dir.at(live_name)));
  EXPECT_TRUE(file_exists(dir.at(partial_name_of(0xabcd, 5))));
  EXPECT_TRUE(file_exists(dir.at("other/" + partial_name_of(0xabcd, 6))));
  EXPECT_EQ(partial_file_finish(&pf, 0), 0);

  // Once their holders let go, the next import takes them; the running one still stays.
#if !defined(_WIN32)
  child.stop();
#endif
  EXPECT_EQ(platform_handle_close(held), 0);
  {
    StderrCapture err;
    ASSERT_EQ(partial_file_create(&pf, dir.at("third.pak").c_str()), 0);
    EXPECT_EQ(err.text(), "IMPORT_STALE_PARTIALS_REMOVED count=" + std::to_string(child_bytes ? 2 : 1) +
                              " bytes=" + std::to_string(7 + child_bytes) + "\n");
  }
  EXPECT_FALSE(file_exists(dir.at(by_child)));
  EXPECT_FALSE(file_exists(dir.at(by_open)));
  EXPECT_TRUE(file_exists(dir.at(live_name)));
  ASSERT_EQ(fwrite("ok", 1, 2, live.stream), 2u);
  EXPECT_EQ(partial_file_finish(&live, 1), 0);
  EXPECT_EQ(file_bytes(dir.at("first.pak")).size(), 2u);
  EXPECT_EQ(partial_file_finish(&pf, 0), 0);
  // Nothing stale: no line.
  {
    StderrCapture err;
    ASSERT_EQ(partial_file_create(&pf, dir.at("fourth.pak").c_str()), 0);
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(partial_file_finish(&pf, 0), 0);
}

// The writer holds its lock from creation to the end: through the writes, after the
// stream is closed for the read-back, and until finish.
TEST(PartialFile, TheWriterHoldsItsFileLockedUntilFinish) {
  TempDir dir("import");
  PartialFile pf;
  memset(&pf, 0, sizeof(pf));
  ASSERT_EQ(partial_file_create(&pf, dir.at("out.pak").c_str()), 0);
  std::string temp = only_partial(dir.path);
  ASSERT_FALSE(temp.empty());
  auto locked_elsewhere = [&]() {
    PlatformHandle h = PLATFORM_HANDLE_NONE;
    bool busy = open_and_lock(dir.at(temp), &h) == ZARN_EBUSY;
    platform_handle_close(h);
    return busy;
  };
  EXPECT_TRUE(locked_elsewhere());
  ASSERT_EQ(fwrite("data", 1, 4, pf.stream), 4u);
  WinFile* reader = nullptr;
  ASSERT_EQ(partial_file_reopen(&pf, &reader), 0);
  EXPECT_EQ(win_file_close(reader), 0);
  EXPECT_TRUE(locked_elsewhere());
  // A second import beside it leaves it alone.
  PartialFile other;
  memset(&other, 0, sizeof(other));
  ASSERT_EQ(partial_file_create(&other, dir.at("other.pak").c_str()), 0);
  EXPECT_TRUE(file_exists(dir.at(temp)));
  EXPECT_EQ(partial_file_finish(&other, 0), 0);
  EXPECT_EQ(partial_file_finish(&pf, 1), 0);
  EXPECT_EQ(file_bytes(dir.at("out.pak")).size(), 4u);
}
