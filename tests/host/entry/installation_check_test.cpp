// The offline installation check, in-process against synthetic media verified with their
// own test identity, and as real processes (built without an identity, so they refuse).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/entry/command_line.h"
#include "host/entry/installation_check.h"
#include "host/entry/title_run.h"
#include "host/userdata/user_settings.h"
#include "tests/support/check_media.h"
#include "tests/support/files.h"
#include "tests/support/font_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/package_builder.h"
#include "tests/support/png_builder.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/test_env.h"
#include "tests/support/user_env.h"
#include "tests/support/xbe_builder.h"

namespace {

std::string ffn(int16_t width, uint16_t height) { return check_media_font(width, height); }

std::vector<XisoInputFile> check_files(bool with_hudfont = true) { return check_media_files(with_hudfont); }

std::vector<uint8_t> package_of(const std::vector<XisoInputFile>& files) { return check_media_package(files); }

const char* const kAtlasLines = kCheckMediaAtlasLines;

class InstallationCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    user_env_open(&env_);
    test_env_set("LANG", "C");
    files_ = check_files();
    identity_ = synthetic_identity(files_);
  }
  void TearDown() override { user_env_close(&env_); }

  int run(std::vector<std::string> args, const ReleaseIdentity* identity = nullptr) {
    args.insert(args.begin(), "zarn_check");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    CommandLineOptions options;
    EXPECT_EQ(parse_command_line(&options, (int)args.size(), argv.data(), 1), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = run_installation_check(&options, identity ? identity : &identity_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    EXPECT_EQ(user_settings_get(), nullptr);
    return rc;
  }
  void put(const std::string& rel, const std::string& bytes) { file_put(env_.program + "/" + rel, bytes); }
  void put_package() { ASSERT_TRUE(write_file_bytes(env_.program + "/zarn.pak", package_of(files_))); }
  void put_disc(const std::string& rel) { ASSERT_TRUE(xiso_write(env_.program + "/" + rel, files_, XisoBuildOptions())); }

  UserEnv env_;
  std::vector<XisoInputFile> files_;
  ReleaseIdentity identity_;
  std::string out_, err_;
};

TEST_F(InstallationCheck, PortablePackage) {
  put_package();
  ASSERT_EQ(run({"--portable"}), 0) << err_;
  EXPECT_EQ(out_, std::string(kAtlasLines) + "Verified USA package, native tables and portable configuration.\n");
  EXPECT_EQ(err_, "");
  // Check mode never writes media.path.
  EXPECT_FALSE(file_exists(env_.program + "/userdata/media.path"));
  EXPECT_TRUE(file_exists(env_.program + "/userdata/settings.toml"));
}

TEST_F(InstallationCheck, DiscUserDataAndStyles) {
  put_disc("game.iso");
  const std::string disc = env_.program + "/game.iso";
  ASSERT_EQ(run({disc}), 0) << err_;
  EXPECT_EQ(out_, std::string(kAtlasLines) + "Verified USA disc, native tables and user configuration.\n");
  EXPECT_TRUE(file_exists(env_.app_data + "/ZARN/settings.toml"));
  // The one verified disc image beside the program is found without a path.
  ASSERT_EQ(run({"--remix"}), 0) << err_;
  EXPECT_EQ(out_, std::string(kAtlasLines) +
                      "Verified USA disc, native tables and user configuration.\nInterface style: Remix\n");
  file_put(env_.app_data + "/ZARN/settings.toml", "[video]\ninterface_style = \"classic\"\n");
  ASSERT_EQ(run({disc}), 0) << err_;
  EXPECT_EQ(out_, std::string(kAtlasLines) +
                      "Verified USA disc, native tables and user configuration.\nInterface style: Classic\n");
}

TEST_F(InstallationCheck, MediaSearchCountsOnlyVerifiedDiscImages) {
  put_disc("one.iso");
  ASSERT_TRUE(write_file_bytes(env_.program + "/package.iso", package_of(files_)));
  put("junk.xiso", "not an image");
  ASSERT_EQ(run({"--portable"}), 0) << err_;
  EXPECT_NE(out_.find("Verified USA disc"), std::string::npos);
  put_disc("two.XISO");
  EXPECT_EQ(run({"--portable"}), ZARN_EEXIST);
  EXPECT_EQ(err_, "Multiple disc images found. Pass the desired file path.\n"
                  "Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n");
  EXPECT_EQ(out_, "");
}

TEST_F(InstallationCheck, EachFailingStepHasItsOwnError) {
  put_package();
  const std::string pak = env_.program + "/zarn.pak";

  EXPECT_EQ(run({"--portable"}, nullptr), 0);
  // Not the expected release.
  ReleaseIdentity other = identity_;
  other.content_sha256[0] ^= 1;
  EXPECT_EQ(run({"--portable"}, &other), ZARN_EBADMSG);
  EXPECT_EQ(err_, "Cannot open USA retail disc or game package: " + pak + "\n");
  EXPECT_EQ(out_, "");

  // A video.conf of a later version.
  put("userdata/video.conf", "ZARN_VIDEO 12\n");
  EXPECT_EQ(run({"--portable"}), ZARN_ENOTSUP);
  remove((env_.program + "/userdata/video.conf").c_str());

  // A broken settings file names its line.
  put("userdata/settings.toml", "[input]\nrumble = maybe\n");
  EXPECT_EQ(run({"--portable"}), ZARN_EINVAL);
  EXPECT_EQ(err_, "Cannot load settings.toml near line 2\n"
                  "Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n");
  remove((env_.program + "/userdata/settings.toml").c_str());

  // Font overrides: a good one is used, a damaged one fails the check.
  folder_make(env_.program + "/mods");
  folder_make(env_.program + "/mods/fonts");
  put("mods/fonts/hudfont.ffn", ffn(32, 8));
  ASSERT_EQ(run({"--portable"}), 0);
  EXPECT_NE(out_.find("hudfont atlas 32 x 32 (logical 32)\n"), std::string::npos) << out_;
  put("mods/fonts/hudfont.png", png_build(96, 96));
  ASSERT_EQ(run({"--portable"}), 0);
  EXPECT_NE(out_.find("hudfont atlas 96 x 96 (logical 32)\n"), std::string::npos) << out_;
  // Classic style looks at no override at all.
  ASSERT_EQ(run({"--portable", "--classic"}), 0);
  EXPECT_NE(out_.find("hudfont atlas 64 x 64 (logical 64)\n"), std::string::npos) << out_;
  put("mods/fonts/hudfont.ffn", "not a font file at all, long enough to be read as one");
  EXPECT_EQ(run({"--portable"}), ZARN_EBADMSG);
  EXPECT_EQ(out_, "error atlas 16 x 16 (logical 16)\nfefont atlas 256 x 256 (logical 256)\n");
  remove((env_.program + "/mods/fonts/hudfont.ffn").c_str());
  remove((env_.program + "/mods/fonts/hudfont.png").c_str());

  // Start-up pictures: optional, but a present one must have its size.
  folder_make(env_.program + "/mods/startup");
  put("mods/startup/load.png", png_build(64, 64));
  put("mods/startup/ger0.png", png_build(128, 128));
  ASSERT_EQ(run({"--portable"}), 0);
  EXPECT_EQ(out_, std::string(kAtlasLines) + "startup/load.png 64 x 64\nstartup/ger0.png 128 x 128\n" +
                      "Verified USA package, native tables and portable configuration.\n");
  put("mods/startup/eng0.png", png_build(100, 100));
  EXPECT_EQ(run({"--portable"}), ZARN_EINVAL);
  EXPECT_EQ(err_, "Cannot decode startup/eng0.png for 128 x 128 (22)\n");

  CommandLineOptions not_check;
  memset(&not_check, 0, sizeof not_check);
  EXPECT_EQ(run_installation_check(&not_check, &identity_), ZARN_EINVAL);
}

// An executable that verifies (its identity is the expected one) but whose game tables do
// not build: a text of the title table without its terminator. The check stops there,
// before the error font.
TEST_F(InstallationCheck, GameTablesThatDoNotBuild) {
  for (XisoInputFile& f : files_) {
    if (f.path == "default.xbe") memset(f.data.data() + xbe_layout().data_offset + 9087, 'A', 60);
  }
  identity_ = synthetic_identity(files_);
  put_package();
  EXPECT_EQ(run({"--portable"}), 104);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
}

TEST_F(InstallationCheck, MissingOrUnreadableGameFont) {
  files_ = check_files(false);
  identity_ = synthetic_identity(files_);
  put_package();
  EXPECT_EQ(run({"--portable"}), ZARN_EBADMSG);
  EXPECT_EQ(out_, "error atlas 16 x 16 (logical 16)\nfefont atlas 256 x 256 (logical 256)\n");
  // A directory in the font's place is refused the same way.
  XisoInputFile dir;
  dir.path = "data/fonts/hudfont.ffn";
  dir.directory = true;
  files_.push_back(dir);
  identity_ = synthetic_identity(files_);
  put_package();
  EXPECT_EQ(run({"--portable"}), ZARN_EBADMSG);
}

TEST_F(InstallationCheck, FontOverSixtyFourMebibytesOnTheMedia) {
  for (XisoInputFile& f : files_) {
    // A valid font followed by padding: only the size rule can refuse it.
    if (f.path == "data/fonts/hudfont.ffn") f.data.resize(67108865, 0);
  }
  identity_ = synthetic_identity(files_);
  put_disc("game.iso");
  EXPECT_EQ(run({"--portable", env_.program + "/game.iso"}), ZARN_EBADMSG);
  EXPECT_EQ(out_, "error atlas 16 x 16 (logical 16)\nfefont atlas 256 x 256 (logical 256)\n");
}

TEST_F(InstallationCheck, SecondInstanceIsRefused) {
  put_package();
  UserSettings holder;
  memset(&holder, 0, sizeof holder);
  holder.portable = 1;
  holder.program_folder = strdup(env_.program.c_str());
  ASSERT_EQ(user_data_open(&holder), 0);
  EXPECT_EQ(run({"--portable"}), ZARN_EBUSY);
  EXPECT_EQ(err_, "User data is already in use.\n");
  EXPECT_EQ(user_settings_close(&holder), 0);
  EXPECT_EQ(run({"--portable"}), 0);
}

// Outside check mode the start-up stores media.path, reads the video preferences and stops
// where the engine host would be created.
TEST_F(InstallationCheck, TitleStartUpStopsBeforeTheEngineHost) {
  put_disc("game.iso");
  std::vector<std::string> args = {"zarn_game", "--portable", "game.iso", "--", "-nohud"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  CommandLineOptions options;
  ASSERT_EQ(parse_command_line(&options, (int)args.size(), argv.data(), 0), 0);
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(env_.program.c_str()), 0);
  testing::internal::CaptureStderr();
  int rc = host_run_title(&options, &identity_, nullptr, (int)args.size(), argv.data());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, "NATIVE_ENGINE_HOST_UNAVAILABLE error=129\nnative title error: not supported (129)\n");
  std::string stored;
  ASSERT_TRUE(file_get(env_.program + "/userdata/media.path", &stored));
  EXPECT_TRUE(path_names(stored, env_.program + "/game.iso")) << stored;
  EXPECT_EQ(user_settings_get(), nullptr);
  // The stored path is found again by the next run's search once the fixed names fail.
  ASSERT_EQ(rename((env_.program + "/game.iso").c_str(), (env_.root + "/moved.iso").c_str()), 0);
  file_put(env_.program + "/userdata/media.path", env_.root + "/moved.iso");
  ASSERT_EQ(run({"--portable"}), 0) << err_;
  EXPECT_NE(out_.find("Verified USA disc"), std::string::npos);
}

// The programs themselves carry no release identity in this build, so a synthetic
// package never verifies; the refusal path and the lock are what a process can show.
TEST(InstallationCheckPrograms, RefusalAndSecondInstance) {
  ProgramSandbox sandbox;
  program_sandbox_open(&sandbox);
  std::vector<XisoInputFile> files = check_files();
  ASSERT_TRUE(write_file_bytes(sandbox.program_dir + "/zarn.pak", package_of(files)));
  const std::string pak = sandbox.program_dir + "/zarn.pak";
  // The program names the package found beside it in its folder's own form.
  std::string program_dir = sandbox.program_dir;
#if defined(_WIN32)
  for (char& c : program_dir) c = c == '/' ? '\\' : c;
  // No variable moves a child's local application data on Windows: the game runs portable,
  // with its user data beside it, rather than in the real user's folder.
  const std::vector<std::string> game_args = {"--portable", pak};
  const std::string user_data = sandbox.program_dir + "/userdata";
#else
  const std::vector<std::string> game_args = {pak};
  const std::string user_data = sandbox.user_data;
#endif
  const std::string refused = "Cannot open USA retail disc or game package: " + program_dir + "/zarn.pak\n";
  ProcessResult r = run_process(sandbox.check, {"--portable"}, sandbox.options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused + "Offline installation check failed (error 104).\n");
  r = run_process(sandbox.game, {"--check", "--portable"}, sandbox.options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, refused + "Offline installation check failed (error 104).\n");
  r = run_process(sandbox.game, game_args, sandbox.options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot open USA retail disc or game package: " + pak +
                       "\nnative title error: bad message (104)\n");
  EXPECT_EQ(folder_names(user_data), "instance.lock saves settings.toml");

  // While this process holds the user data's lock, both programs are refused.
  UserEnv env;
  env.program = sandbox.program_dir;
  UserSettings holder;
  memset(&holder, 0, sizeof holder);
  holder.portable = 1;
  holder.program_folder = strdup(sandbox.program_dir.c_str());
  ASSERT_EQ(user_data_open(&holder), 0);
  r = run_process(sandbox.check, {"--portable"}, sandbox.options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "User data is already in use.\nOffline installation check failed (error 16).\n");
  r = run_process(sandbox.game, {"--portable", pak}, sandbox.options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "User data is already in use.\nnative title error: Resource device (16)\n");
  EXPECT_EQ(user_settings_close(&holder), 0);
  program_sandbox_close(&sandbox);
}

}  // namespace
