// zarn_import's result lines and exit codes: in-process against a synthetic disc's own
// identity, and as a real process (which knows no release) for its refusals.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#endif

#include "host/common/status.h"
#include "host/platform/interrupt.h"
#include "host/platform/text.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/import_test_util.h"
#include "tools/import/import_main.h"

namespace {

struct MainRun {
  int code;
  std::string out;
  std::string err;
};

MainRun run_main(const std::vector<std::string>& args, const ReleaseIdentity* identity) {
  std::vector<char*> argv;
  static char name[] = "zarn_import";
  argv.push_back(name);
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  MainRun r;
  r.code = import_main((int)args.size() + 1, argv.data(), identity);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace

TEST(ImportProgram, CreatedAndVerifiedLines) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = import_disc_files();
  ReleaseIdentity identity = synthetic_identity(files);
  std::string image = dir.at("game.iso");
  ASSERT_TRUE(xiso_write(image, files, XisoBuildOptions()));
  std::string out = dir.at("zarn.pak");

  MainRun r = run_main({image, out}, &identity);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Created " + out + "\n");
  EXPECT_EQ(r.err, "");

  r = run_main({"--verify", out}, &identity);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Verified " + out + "\n");
  r = run_main({"--verify", image}, &identity);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Verified " + image + "\n");

  // A second import onto the same name is refused and the package stays as it was.
  std::vector<uint8_t> before = file_bytes(out);
  r = run_main({image, out}, &identity);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ZARN import failed (File exists, error 17).\n");
  EXPECT_TRUE(file_bytes(out) == before);

  r = run_main({"--verify", dir.at("missing.pak")}, &identity);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ZARN verification failed (No such file or directory, error 2).\n");

  // Only an exact "--verify" first selects verification; as a second argument it is the
  // output's file name.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  r = run_main({"game.iso", "--verify"}, &identity);
  MainRun upper = run_main({"--VERIFY", "zarn.pak"}, &identity);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Created --verify\n");
  EXPECT_EQ(upper.code, 1);
  // Where names ignore case, "--VERIFY" is the package just made, which is no disc image.
#if defined(_WIN32)
  EXPECT_EQ(upper.err, "ZARN import failed (Invalid argument, error 22).\n");
#else
  EXPECT_EQ(upper.err, "ZARN import failed (No such file or directory, error 2).\n");
#endif
  EXPECT_EQ(folder_list(dir.path), (std::vector<std::string>{"--verify", "game.iso", "zarn.pak"}));
}

// Paths are taken as the system resolves them: ".." after a link steps out of the link's
// target, and a name that ends in a separator is a folder, never the file to write.
TEST(ImportProgram, PathsNameWhatTheSystemResolves) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = import_disc_files();
  ReleaseIdentity identity = synthetic_identity(files);
  ASSERT_TRUE(folder_make(dir.at("real")));
  ASSERT_TRUE(folder_make(dir.at("real/sub")));
  ASSERT_TRUE(folder_make(dir.at("here")));
  // (Windows takes ".." by the text of the path, so there the case is POSIX's alone.)
  if (!file_symlink_for_case("../real/sub", dir.at("here/link"))) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(xiso_write(dir.at("real/game.iso"), files, XisoBuildOptions()));
  dir.write("here/game.iso", "not an image");

  const std::string image = dir.at("here/link/../game.iso");
  MainRun r = run_main({"--verify", image}, &identity);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Verified " + image + "\n");

  const std::string out = dir.at("here/link/../out.pak");
  r = run_main({image, out}, &identity);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Created " + out + "\n");
  EXPECT_EQ(folder_names(dir.at("real")), "game.iso out.pak sub");
  EXPECT_EQ(folder_names(dir.at("here")), "game.iso link");
  r = run_main({"--verify", dir.at("real/out.pak")}, &identity);
  EXPECT_EQ(r.code, 0) << r.err;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{image, dir.at("newdir/")}, "ZARN import failed (Invalid argument, error 22).\n"},
      {{image, dir.at("here/")}, "ZARN import failed (Invalid argument, error 22).\n"},
      {{dir.at("real/game.iso/"), dir.at("x.pak")}, "ZARN import failed (Invalid argument, error 22).\n"},
      {{"--verify", dir.at("real/game.iso/")}, "ZARN verification failed (Invalid argument, error 22).\n"},
  };
  for (const Case& c : refusals) {
    r = run_main(c.args, &identity);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  EXPECT_EQ(folder_names(dir.path), "here real");
  EXPECT_EQ(folder_names(dir.at("here")), "game.iso link");
}

TEST(ImportProgram, ReasonTexts) {
  EXPECT_STREQ(import_reason_text(ZARN_EILSEQ), "invalid filename or title data");
  EXPECT_STREQ(import_reason_text(ZARN_EBADMSG), "incorrect USA media catalog or content digest");
  EXPECT_STREQ(import_reason_text(ZARN_ECANCELED), "operation cancelled");
  EXPECT_STREQ(import_reason_text(ZARN_ENOTSUP), "unsupported file operation");
  EXPECT_STREQ(import_reason_text(ZARN_EEXIST), "File exists");
}

// The program itself knows no release, so every image is refused before anything is
// written: the refusal paths and the argument handling are what a process can show.
TEST(ImportProgram, ProcessRefusesAndCreatesNothing) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = import_disc_files();
  ASSERT_TRUE(xiso_write(dir.at("game.iso"), files, XisoBuildOptions()));
  ProcessOptions options;
  options.cwd = dir.path;
  const std::string program = ZARN_IMPORT_PATH;
  const std::string media_failure = "incorrect USA media catalog or content digest, error 104).\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"game.iso", "--verify"}, 1, "ZARN import failed (" + media_failure},
      {{"game.iso", "out.pak"}, 1, "ZARN import failed (" + media_failure},
      {{"--verify", "game.iso"}, 1, "ZARN verification failed (" + media_failure},
      {{"--verify", "missing.pak"}, 1, "ZARN verification failed (No such file or directory, error 2).\n"},
      {{"-game.iso", "out.pak"}, 1, "ZARN import failed (No such file or directory, error 2).\n"},
      {{"--verify"}, 2, "usage: zarn_import GAME.iso OUTPUT.pak | --verify FILE\n"},
      {{"game.iso", "out.pak", "more"}, 2, "usage: zarn_import GAME.iso OUTPUT.pak | --verify FILE\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_process(program, c.args, options);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{"game.iso"}) << c.args[0];
  }
}

// The interrupt and kill tests stop, signal and kill a forked child: POSIX only.
#if !defined(_WIN32)
namespace {

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits (at most 30 s) until a ".partial" file is created in the watched folder.
bool wait_for_partial(int watch_fd) {
  const int64_t deadline = now_ms() + 30000;
  alignas(struct inotify_event) char buf[4096];
  for (int64_t left; (left = deadline - now_ms()) > 0;) {
    struct pollfd p = {watch_fd, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) continue;
    ssize_t n = read(watch_fd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const struct inotify_event* e = (const struct inotify_event*)(buf + at);
      if (e->len && name_is_partial(e->name)) return true;
      at += (ssize_t)(sizeof(struct inotify_event) + e->len);
    }
  }
  return false;
}

}  // namespace

// An interrupt in the middle of the copy is a failure like any other: the program says so,
// exits 1 and leaves no partial file. The import runs in a child process through the wide
// entry, which is where the program starts catching interrupts; the child is held still
// while its partial file exists, so the interrupt always lands before the commit.
TEST(ImportProgram, InterruptedImportLeavesNothing) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = import_disc_files();
  XisoInputFile big;
  big.path = "data/big.bin";
  big.generated_size = 48u << 20;
  big.seed = 7;
  files.push_back(big);
  ReleaseIdentity identity = synthetic_identity(files);
  const std::string image = dir.at("game.iso");
  ASSERT_TRUE(xiso_write(image, files, XisoBuildOptions()));
  const std::string out = dir.at("zarn.pak");

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    int watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_fd, 0);
    ASSERT_GE(inotify_add_watch(watch_fd, dir.path.c_str(), IN_CREATE), 0);
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(err_pipe[1], 2);
      PlatformWChar* argv[4] = {nullptr, nullptr, nullptr, nullptr};
      if (platform_utf8_to_utf16("zarn_import", &argv[0]) != 0 || platform_utf8_to_utf16(image.c_str(), &argv[1]) != 0 ||
          platform_utf8_to_utf16(out.c_str(), &argv[2]) != 0)
        _exit(99);
      _exit(import_wmain(3, argv, &identity));
    }
    close(err_pipe[1]);
    bool seen = wait_for_partial(watch_fd);
    close(watch_fd);
    kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    bool stopped_before_commit = WIFSTOPPED(status) && !file_exists(out);
    kill(child, sig);
    kill(child, SIGCONT);
    std::string err;
    char buf[256];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, (size_t)n);
    close(err_pipe[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(seen) << sig;
    ASSERT_TRUE(stopped_before_commit) << sig;
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 1) << sig;
    EXPECT_EQ(err, "ZARN import failed (operation cancelled, error 105).\n") << sig;
    EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{"game.iso"}) << sig;
  }
}

// An import killed outright leaves its partial file; the next import beside it removes it,
// says so in one line, and succeeds.
TEST(ImportProgram, AKilledImportsPartialFileGoesWithTheNextImport) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = import_disc_files();
  XisoInputFile big;
  big.path = "data/big.bin";
  big.generated_size = 48u << 20;
  big.seed = 9;
  files.push_back(big);
  ReleaseIdentity identity = synthetic_identity(files);
  const std::string image = dir.at("game.iso");
  ASSERT_TRUE(xiso_write(image, files, XisoBuildOptions()));
  const std::string out = dir.at("zarn.pak");

  int watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch_fd, 0);
  ASSERT_GE(inotify_add_watch(watch_fd, dir.path.c_str(), IN_CREATE), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PlatformWChar* argv[4] = {nullptr, nullptr, nullptr, nullptr};
    if (platform_utf8_to_utf16("zarn_import", &argv[0]) != 0 || platform_utf8_to_utf16(image.c_str(), &argv[1]) != 0 ||
        platform_utf8_to_utf16(out.c_str(), &argv[2]) != 0)
      _exit(99);
    _exit(import_wmain(3, argv, &identity));
  }
  bool seen = wait_for_partial(watch_fd);
  close(watch_fd);
  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  bool stopped_before_commit = WIFSTOPPED(status) && !file_exists(out);
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(stopped_before_commit);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left = folder_list(dir.path);
  ASSERT_EQ(left.size(), 2u);
  ASSERT_TRUE(name_is_partial(left[0])) << left[0];
  struct stat st;
  ASSERT_EQ(stat(dir.at(left[0]).c_str(), &st), 0);

  MainRun r = run_main({image, out}, &identity);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "IMPORT_STALE_PARTIALS_REMOVED count=1 bytes=" + std::to_string((long long)st.st_size) + "\n");
  EXPECT_EQ(r.out, "Created " + out + "\n");
  EXPECT_EQ(folder_list(dir.path), (std::vector<std::string>{"game.iso", "zarn.pak"}));
}

namespace {

struct LateInterrupt {
  std::string image;
  std::string out;
  ReleaseIdentity identity;
};

int import_with_interrupt_pending(void* user) {
  LateInterrupt* run = (LateInterrupt*)user;
  if (platform_interrupt_catch() != 0 || raise(SIGINT) != 0 || !platform_interrupt_pending()) return 99;
  return import_execute(IMPORT_MODE_IMPORT, run->image.c_str(), run->out.c_str(), &run->identity);
}

}  // namespace

// A disc with no contents beyond its executable gives the copy nothing to stop between:
// an interrupt that is already pending must still stop the commit.
TEST(ImportProgram, InterruptStopsTheCommit) {
  TempDir dir("import");
  std::vector<XisoInputFile> files = {synthetic_disc_files()[0]};
  XisoInputFile saves;
  saves.path = "saves";
  saves.directory = true;
  files.push_back(saves);
  LateInterrupt run = {dir.at("game.iso"), dir.at("zarn.pak"), synthetic_identity(files)};
  ASSERT_TRUE(xiso_write(run.image, files, XisoBuildOptions()));
  ASSERT_EQ(import_execute(IMPORT_MODE_VERIFY, run.image.c_str(), nullptr, &run.identity), 0);
  ProcessResult r = run_forked(import_with_interrupt_pending, &run);
  EXPECT_EQ(r.exit_code, ZARN_ECANCELED);
  EXPECT_EQ(folder_list(dir.path), std::vector<std::string>{"game.iso"});
}
#endif
