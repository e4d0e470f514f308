// The three programs end to end, as a user runs them: test builds that accept the
// synthetic check media as their release import a disc image, verify it and the package,
// and pass the installation check from either.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/check_media.h"
#include "tests/support/files.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/user_env.h"
#include "tests/support/xiso_builder.h"

namespace {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    program_sandbox_open_with(&box_, ZARN_SYNTHETIC_GAME_PATH, ZARN_SYNTHETIC_CHECK_PATH, ZARN_SYNTHETIC_IMPORT_PATH);
    files_ = check_media_files();
    disc_ = box_.root + "/game.iso";
    ASSERT_TRUE(xiso_write(disc_, files_, XisoBuildOptions()));
  }
  void TearDown() override { program_sandbox_close(&box_); }

  ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
    return run_process(program, args, box_.options);
  }

  ProgramSandbox box_;
  std::vector<XisoInputFile> files_;
  std::string disc_;
};

// The sandbox keeps the programs off any display: the game gets as far as its window,
// which SDL's dummy driver cannot give it.
const char* const kNoWindowLines =
    "NATIVE_TITLE_GRAPHICS_FAILURE code=8 native=0 cleanup=0 queue=0 result=0 window=7 window_cause=5 session=15 "
    "events=0 frame_code=15 frame_stage=1 frame_source=0 input_host=0 input_rumble=0 input_map=0 input_absent=0 "
    "input_cleanup=0 input_errno=0 input_samples=0 vk_status=0 vk_result=0 vk_has_result=0 vk_operation= "
    "vk_detail=\"\" sdk=\"\"\n"
    "native title error: Input/output error (5)\n";

bool exists(const std::string& path) { return file_exists(path); }

TEST_F(EndToEnd, ImportVerifyAndCheck) {
  const std::string pak = box_.program_dir + "/zarn.pak";
  ProcessResult r = run(box_.import, {disc_, pak});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created " + pak + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder_names(box_.program_dir), "zarn.pak zarn_check zarn_game zarn_import");

  // The written package is exactly the one the format describes for these files.
  std::string bytes;
  ASSERT_TRUE(file_get(pak, &bytes));
  std::vector<uint8_t> expected = check_media_package(files_);
  EXPECT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == std::string(expected.begin(), expected.end()));

  for (const std::string& path : {pak, disc_}) {
    r = run(box_.import, {"--verify", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Verified " + path + "\n");
  }

  // The package beside the program is found by the media search.
  r = run(box_.check, {"--portable"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kCheckMediaAtlasLines) +
                       "Verified USA package, native tables and portable configuration.\n");
  EXPECT_EQ(r.err, "");

#if !defined(_WIN32)  // a child's local application-data folder follows no variable there
  r = run(box_.game, {"--check", "--remix", disc_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kCheckMediaAtlasLines) +
                       "Verified USA disc, native tables and user configuration.\nInterface style: Remix\n");
#endif

  // Past the check the game opens everything and stops at its window.
  r = run(box_.game, {"--portable"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kNoWindowLines);
  std::string stored;
  EXPECT_TRUE(file_get(box_.program_dir + "/userdata/media.path", &stored));
#if defined(_WIN32)
  // The system's own full form of the path.
  EXPECT_TRUE(file_same(stored, pak)) << stored;
#else
  EXPECT_EQ(stored, pak);
#endif
}

// With no media anywhere the game asks the desktop's file chooser: a cancel ends quietly
// but for the closing line, a chosen disc is opened and remembered.
TEST_F(EndToEnd, NoMediaAsksTheFileChooser) {
#if defined(_WIN32)
  GTEST_SKIP() << "the desktop's choosers are those of X11 and Wayland desktops";
#endif
  const std::string bin = box_.root + "/bin";
  folder_make(bin);
  const std::string chooser = bin + "/zenity";
  ProcessOptions desktop = box_.options;
  desktop.env.push_back("PATH=" + bin);
  // A display for the chooser only: SDL keeps to its dummy driver.
  desktop.env.push_back("WAYLAND_DISPLAY=zarn-test-display");

  file_put(chooser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit 1\n");
  chmod(chooser.c_str(), 0755);
  ProcessResult r = run_process(box_.game, {"--portable"}, desktop);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "native title error: operation canceled (105)\n");
  std::string args;
  EXPECT_TRUE(file_get(chooser + ".args", &args));
  EXPECT_EQ(args, "--file-selection\n--title=ZARN USA disc or package\n"
                  "--file-filter=ZARN USA disc or package | *.iso *.xiso *.pak\n");

  file_put(chooser, "#!/bin/sh\nprintf '%s\\n' '" + disc_ + "'\n");
  r = run_process(box_.game, {"--portable"}, desktop);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kNoWindowLines);
  std::string stored;
  EXPECT_TRUE(file_get(box_.program_dir + "/userdata/media.path", &stored));
  EXPECT_EQ(stored, disc_);
}

// A console gets the line as wide text; a terminal here shows it as UTF-8, byte for byte
// as written, with a terminal's own line end.
TEST_F(EndToEnd, ImportResultLineOnAConsole) {
  const std::string pak = box_.root + "/caf\xc3\xa9.pak";
  ProcessOptions tty = box_.options;
  tty.stdout_tty = true;
  ProcessResult r = run_process(box_.import, {disc_, pak}, tty);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created " + pak + "\n");
  EXPECT_EQ(r.err, "");
  r = run_process(box_.import, {"--verify", pak}, tty);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Verified " + pak + "\n");
}

TEST_F(EndToEnd, ImportRefusalsLeaveNothingBehind) {
  const std::string out_dir = box_.root + "/out";
  folder_make(out_dir);
  const std::string target = out_dir + "/zarn.pak";

  // An existing target is refused and left as it was.
  file_put(target, "keep me");
  ProcessResult r = run(box_.import, {disc_, target});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ZARN import failed (File exists, error 17).\n");
  std::string kept;
  EXPECT_TRUE(file_get(target, &kept));
  EXPECT_EQ(kept, "keep me");
  remove(target.c_str());

  // A package as the source.
  ASSERT_EQ(run(box_.import, {disc_, target}).exit_code, 0);
  r = run(box_.import, {target, out_dir + "/again.pak"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ZARN import failed (Invalid argument, error 22).\n");

  // A disc whose contents differ from the release: the copy is thrown away.
  std::vector<XisoInputFile> changed = files_;
  changed.back().data[0] ^= 1;
  const std::string other = box_.root + "/other.iso";
  ASSERT_TRUE(xiso_write(other, changed, XisoBuildOptions()));
  r = run(box_.import, {other, out_dir + "/other.pak"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ZARN import failed (incorrect USA media catalog or content digest, error 104).\n");
  r = run(box_.import, {"--verify", other});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ZARN verification failed (incorrect USA media catalog or content digest, error 104).\n");

  // "--verify" in the second place is an output name.
  r = run(box_.import, {disc_, "--verify"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created --verify\n");
  EXPECT_TRUE(exists(box_.root + "/--verify"));

  EXPECT_EQ(folder_names(out_dir), "zarn.pak");
}

}  // namespace
