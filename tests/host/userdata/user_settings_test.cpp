/*
 * Checks how a run finds its user data folder, reads settings.toml there, chooses the media file
 * and passes a URI to the desktop. The fixture cases fill the folders of a UserEnv, call
 * user_settings_load and compare the status, the record and the files on disk. A successful load
 * makes its record process-wide and holds the folder's lock, so a case that loads again must close
 * first. The parser table works on text in memory and needs no folder. The URI cases change
 * process-wide state (a hook, an SDL hint, environment variables) and put it back at the end.
 */
#include <SDL2/SDL_hints.h>
#include <SDL2/SDL_version.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/common/status.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/test_env.h"
#include "tests/support/user_env.h"

namespace {

class UserData : public ::testing::Test {
 protected:
  // The locale is fixed so that the machine's own language cannot change the language a case
  // expects. LANGUAGE is removed as well, because gettext-style lookups prefer it to LANG.
  void SetUp() override {
    user_env_open(&env_);
    test_env_set("LANG", "en_US.UTF-8");
    test_env_unset("LANGUAGE");
    memset(&settings_, 0, sizeof settings_);
  }
  void TearDown() override {
    // A case may end with its load refused or its record already closed, so only a record that is
    // still process-wide is closed here. This comes before user_env_close, while the environment
    // it was loaded in is still open.
    if (user_settings_get() == &settings_) user_settings_close(&settings_);
    test_env_unset("LANG");
    user_env_close(&env_);
  }
  std::string portable_dir() const { return env_.program + "/userdata"; }
  UserEnv env_;
  UserSettings settings_;
};

TEST_F(UserData, FirstRunWritesTheDefaultFileAndTakesTheLock) {
  // The third argument asks for the portable folder beside the program; the fourth allows the
  // picker when no media is found.
  ASSERT_EQ(user_settings_load(&settings_, "game.iso", 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(user_settings_get(), &settings_);
  std::string text;
  ASSERT_TRUE(file_get(portable_dir() + "/settings.toml", &text));
  // Compared by explicit length, so every byte counts. The size below pins the default text:
  // changing that text means changing the number too.
  EXPECT_EQ(text, std::string(kUserSettingsDefaultText, kUserSettingsDefaultLength));
  EXPECT_EQ(text.size(), 105u);
  EXPECT_EQ(folder_names(portable_dir()), "instance.lock saves settings.toml");
  // With no language chosen in the file the value comes from the locale (0 for en_US), and
  // language_set stays 0 to tell the two sources apart.
  EXPECT_EQ(settings_.language, 0u);
  EXPECT_EQ(settings_.language_set, 0u);
  EXPECT_EQ(settings_.mono_output, 0u);
  EXPECT_EQ(settings_.rumble, 1u);
  EXPECT_EQ(settings_.backup_count, 5u);
  EXPECT_EQ(settings_.interface_style, 0u);
  EXPECT_EQ(settings_.portable, 1u);
  EXPECT_STREQ(settings_.media_path, "game.iso");
  EXPECT_STREQ(settings_.program_folder, env_.program.c_str());

  // A second record cannot load while one is process-wide, and cannot take the lock.
  UserSettings other;
  EXPECT_EQ(user_settings_load(&other, "game.iso", 1, 0, &kNoReleaseIdentity), ZARN_EBUSY);
  // This record goes straight to user_data_open, past the process-wide check, so the refusal comes
  // from the lock itself. Its program_folder is heap text that goes with the record to
  // user_settings_close; the test does not free it.
  UserSettings raw;
  memset(&raw, 0, sizeof raw);
  raw.portable = 1;
  raw.program_folder = strdup(env_.program.c_str());
  EXPECT_EQ(user_data_open(&raw), ZARN_EBUSY);
  EXPECT_EQ(user_settings_close(&raw), 0);

  ASSERT_EQ(user_settings_close(&settings_), 0);
  EXPECT_EQ(user_settings_get(), nullptr);
  // The lock file stays, and the next run takes it again.
  EXPECT_TRUE(file_exists(portable_dir() + "/instance.lock"));
  ASSERT_EQ(user_settings_load(&settings_, "game.iso", 1, 0, &kNoReleaseIdentity), 0);
}

TEST_F(UserData, LocalApplicationDataUnlessPortable) {
  ASSERT_EQ(user_settings_load(&settings_, "x.iso", 0, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(settings_.portable, 0u);
  EXPECT_TRUE(path_names(settings_.user_data_path, env_.app_data + "/ZARN")) << settings_.user_data_path;
  EXPECT_TRUE(file_exists(env_.app_data + "/ZARN/settings.toml"));
  ASSERT_EQ(user_settings_close(&settings_), 0);
  // The file is empty: its presence beside the program is enough to turn a load that did not ask
  // for the portable folder into a portable one.
  file_put(env_.program + "/portable.txt", "");
  ASSERT_EQ(user_settings_load(&settings_, "x.iso", 0, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(settings_.portable, 1u);
  EXPECT_TRUE(file_exists(portable_dir() + "/settings.toml"));
}

TEST_F(UserData, LanguageFromPreferredLocaleAndSettingsBits) {
#if defined(_WIN32)
  GTEST_SKIP() << "the preferred locale comes from the user's language list there, which no variable moves";
#endif
  test_env_set("LANG", "de_DE.UTF-8");
  ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(settings_.language, 2u);
  EXPECT_EQ(settings_.language_set, 0u);
  // For language 2 a second argument of 0 clears bits 22 and 24: 0xFFFFFFFF less 0x01400000 is
  // 0xFEBFFFFF. With 1 the value passes through unchanged.
  EXPECT_EQ(user_settings_language_bits(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(user_settings_language_bits(0xFFFFFFFFu, 0), 0xFEBFFFFFu);
  user_settings_close(&settings_);
  // Once the record is closed there is no language to apply, so the value comes back as given even
  // with 0.
  EXPECT_EQ(user_settings_language_bits(0x12345678u, 0), 0x12345678u);
}

TEST_F(UserData, BadSettingsFileNamesTheLineAndStopsTheLoad) {
  folder_make(portable_dir());
  file_put(portable_dir() + "/settings.toml", "[audio]\noutput = \"mono\"\n[input]\nrumble = yes\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), ZARN_EINVAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load settings.toml near line 4\n");
  // A refused load leaves no process-wide record. The loads below depend on that: otherwise they
  // would answer ZARN_EBUSY without a close in between.
  EXPECT_EQ(user_settings_get(), nullptr);
  // The length 8 keeps the zero byte after the seven characters of the header; without it the
  // string would end before that byte.
  file_put(portable_dir() + "/settings.toml", std::string("[audio]\0", 8));
  EXPECT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), ZARN_EINVAL);
  // One byte more than 64 KiB, all on one line. The answer is the file size error and not the
  // parser's ZARN_EOVERFLOW for a long line, so the size is judged first.
  file_put(portable_dir() + "/settings.toml", std::string(65537, '#'));
  EXPECT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), ZARN_EFBIG);
  // A settings file that is a link is refused, not followed.
  remove((portable_dir() + "/settings.toml").c_str());
  // The target holds valid settings, so a refusal can only come from the link. Where no link can
  // be made, this step is left out.
  file_put(env_.root + "/elsewhere", "[video]\ninterface_style = \"remix\"\n");
  if (file_symlink_for_case(env_.root + "/elsewhere", portable_dir() + "/settings.toml")) {
    EXPECT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), ZARN_EINVAL);
  }
}

// One text with its expected status and the line number reported with it, which is 0 on success
// and counts from 1 on failure.
struct ParseCase {
  const char* label;
  std::string text;
  int code;
  uint32_t line;
};

TEST(SettingsParse, CaseTable) {
  // Two bytes of "# " and 508 of filler make 510, and the line end makes 511. The limit leaves the
  // line end out: 510 bytes pass and 511 are refused.
  const std::string long510 = "# " + std::string(508, 'x') + "\n";
  const std::string long511 = "# " + std::string(509, 'x') + "\n";
  ASSERT_EQ(long510.size(), 511u);
  const ParseCase cases[] = {
      {"defaults", kUserSettingsDefaultText, 0, 0},
      {"german", "[system]\nlanguage = \"de\"\n", 0, 0},
      {"unquoted", "[system]\nlanguage = de\n", ZARN_EINVAL, 2},
      {"upper case", "[system]\nlanguage = \"DE\"\n", ZARN_EINVAL, 2},
      {"long name", "[system]\nlanguage = \"german\"\n", ZARN_EINVAL, 2},
      {"hash cuts quoted value", "[system]\nlanguage = \"d#e\"\n", ZARN_EINVAL, 2},
      {"comment after value", "  [audio]   # out\n\toutput=\"mono\"  # yes\r\n", 0, 0},
      {"wrong section", "[system]\nrumble = true\n", ZARN_EINVAL, 2},
      {"key before section", "rumble = true\n", ZARN_EINVAL, 1},
      {"section case", "[Audio]\noutput = \"mono\"\n", ZARN_EINVAL, 2},
      {"duplicate in two sections", "[audio]\noutput = \"mono\"\n\n[audio]\noutput = \"stereo\"\n", ZARN_EINVAL, 5},
      {"no equals", "[input]\nrumble\n", ZARN_EINVAL, 2},
      {"backup 33", "[storage]\nbackup_count = 33\n", ZARN_EINVAL, 2},
      {"backup 5x", "[storage]\nbackup_count = 5x\n", ZARN_EINVAL, 2},
      {"backup 0", "[storage]\nbackup_count = 0\n", 0, 0},
      {"backup empty", "[storage]\nbackup_count =\n", ZARN_EINVAL, 2},
      {"style", "[video]\ninterface_style = \"remix\"\n", 0, 0},
      {"style bad", "[video]\ninterface_style = remix\n", ZARN_EINVAL, 2},
      {"line of 510 bytes", "[input]\n" + long510 + "rumble = false\n", 0, 0},
      {"line of 511 bytes", "[input]\n" + long511 + "rumble = false\n", ZARN_EOVERFLOW, 2},
      {"long last line without end", "[input]\n" + std::string(512, ' '), ZARN_EOVERFLOW, 2},
      {"long header is not a header", "[input]\n[" + std::string(31, 'a') + "]\n", ZARN_EINVAL, 2},
  };
  for (const ParseCase& c : cases) {
    UserSettings s;
    memset(&s, 0, sizeof s);
    // A start value no row expects, so the parser has to write the line on success as well, where
    // it is 0.
    uint32_t line = 99;
    EXPECT_EQ(user_settings_parse(&s, c.text.data(), c.text.size(), &line), c.code) << c.label;
    EXPECT_EQ(line, c.line) << c.label;
  }
  UserSettings s;
  memset(&s, 0, sizeof s);
  uint32_t line = 0;
  // Every section in one text. Names become numbers ("es" is 3, "classic" is 1), a language given
  // here sets language_set, and 32 is the largest backup count, since 33 is refused above.
  const std::string all =
      "[system]\nlanguage = \"es\"\n[audio]\noutput = \"mono\"\n[input]\nrumble = false\n"
      "[storage]\nbackup_count = 32\n[video]\ninterface_style = \"classic\"\n";
  ASSERT_EQ(user_settings_parse(&s, all.data(), all.size(), &line), 0);
  EXPECT_EQ(s.language, 3u);
  EXPECT_EQ(s.language_set, 1u);
  EXPECT_EQ(s.mono_output, 1u);
  EXPECT_EQ(s.rumble, 0u);
  EXPECT_EQ(s.backup_count, 32u);
  EXPECT_EQ(s.interface_style, 1u);
}

TEST_F(UserData, MediaSearchOrder) {
  // Nothing to find, no picker: absent.
  EXPECT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), ZARN_ENOENT);
  // The picker answers "cancelled".
  EXPECT_EQ(user_settings_load(&settings_, nullptr, 1, 1, &kNoReleaseIdentity), ZARN_ECANCELED);

  // A stored absolute path that exists is used; a relative one is ignored.
  const std::string stored = env_.root + "/stored.iso";
  file_put(stored, "x");
  file_put(portable_dir() + "/media.path", stored);
  ASSERT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_STREQ(settings_.media_path, stored.c_str());
  user_settings_close(&settings_);
  file_put(portable_dir() + "/media.path", "stored.iso");
  EXPECT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), ZARN_ENOENT);

  // Fixed names beside the program win over media.path, in their order.
  file_put(portable_dir() + "/media.path", stored);
  // The candidates are added from the weakest to the strongest and the earlier ones stay in place,
  // so each new answer shows the new file winning: inputs/game.xiso.iso over media.path, then
  // zarn.pak, then data/zarn.pak. Empty files are enough to be found.
  folder_make(env_.program + "/inputs");
  file_put(env_.program + "/inputs/game.xiso.iso", "");
  ASSERT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(std::string(settings_.media_path), env_.program + "/inputs/game.xiso.iso");
  user_settings_close(&settings_);
  file_put(env_.program + "/zarn.pak", "");
  ASSERT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(std::string(settings_.media_path), env_.program + "/zarn.pak");
  user_settings_close(&settings_);
  folder_make(env_.program + "/data");
  file_put(env_.program + "/data/zarn.pak", "");
  ASSERT_EQ(user_settings_load(&settings_, nullptr, 1, 0, &kNoReleaseIdentity), 0);
  EXPECT_EQ(std::string(settings_.media_path), env_.program + "/data/zarn.pak");
}

TEST_F(UserData, MediaPathSaveStoresTheAbsoluteForm) {
  // The stored form names the file the relative path named: ".." after a link is taken in
  // the link's target, as an open takes it.
  TempDir dir("media_path");
  ASSERT_TRUE(folder_make(dir.at("real")));
  ASSERT_TRUE(folder_make(dir.at("real/sub")));
  // The link leads to real/sub, so link/../disc.iso means real/disc.iso. Folding the ".." as plain
  // text would give disc.iso in the temporary folder itself, which is the wrong file.
  if (!file_symlink_for_case("real/sub", dir.at("link"))) GTEST_SKIP() << "no symbolic links on this system";
#if defined(_WIN32)
  char* base = _fullpath(nullptr, dir.path.c_str(), 0);
#else
  // The temporary folder may itself lie behind a link, so the expected text starts from its
  // resolved form.
  char* base = realpath(dir.path.c_str(), nullptr);
#endif
  ASSERT_NE(base, nullptr);
  std::string expected = std::string(base) + "/real/disc.iso";
  free(base);
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // The relative path only has meaning in this working directory, so load and save both run before
  // the change back. Their results are kept and asserted afterwards, because an ASSERT here would
  // leave the whole test process in the temporary folder. A save that was skipped counts as -1.
  int load_rc = user_settings_load(&settings_, "link/../disc.iso", 1, 0, &kNoReleaseIdentity);
  int save_rc = load_rc == 0 ? media_path_save(&settings_) : -1;
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  ASSERT_EQ(load_rc, 0);
  ASSERT_EQ(save_rc, 0);
  std::string text;
  ASSERT_TRUE(file_get(portable_dir() + "/media.path", &text));
  EXPECT_EQ(text, expected);
}

TEST_F(UserData, VideoConfFolderIsTheUserDataFolder) {
  ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
  // The call takes no record, so the load has to come first. The folder handle and the path text
  // are both released by the caller.
  PlatformHandle folder = 0;
  ASSERT_EQ(video_conf_folder(&folder), 0);
  char* path = nullptr;
  ASSERT_EQ(folder_final_path(folder, &path), 0);
  EXPECT_TRUE(path_names(path, portable_dir())) << path;
  free(path);
  EXPECT_EQ(platform_handle_close(folder), 0);
}

}  // namespace

namespace {

struct OpenedUris {
  std::vector<std::string> uris;
};
// Receives the pointer given when the hook was installed and copies the text, so the list does not
// depend on how long the caller keeps it.
int record_uri(void* user, const char* uri) {
  static_cast<OpenedUris*>(user)->uris.push_back(uri);
  return 0;
}

TEST(UserDataOpenUri, TheHookTakesTheUriAndAnEmptyOneIsRefused) {
  OpenedUris seen;
  UserDataUriHook before = user_data_open_uri_hook(record_uri, &seen);
  EXPECT_EQ(user_data_open_uri("file:///tmp/saves"), 0);
  EXPECT_EQ(user_data_open_uri(""), ZARN_EINVAL);
  EXPECT_EQ(user_data_open_uri(nullptr), ZARN_EINVAL);
  // Installing a hook returns the one before it, so this line restores the old hook and also
  // proves that record_uri was in place.
  EXPECT_EQ(user_data_open_uri_hook(before, nullptr), record_uri);
  // The empty and null URIs were refused before the hook, so only the first one was recorded.
  ASSERT_EQ(seen.uris.size(), 1u);
  EXPECT_EQ(seen.uris[0], "file:///tmp/saves");
}

// The video driver the desktop check sees, whatever the environment names; put back after.
struct DriverHint {
  explicit DriverHint(const char* driver) { set(driver); }
  // Override priority is needed because SDL otherwise lets the environment variable of the same
  // name win over the hint.
  void set(const char* driver) { SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE); }
  ~DriverHint() {
#if SDL_VERSION_ATLEAST(2, 24, 0)
    // SDL has the reset of a single hint from 2.24 on; the older call below clears all hints.
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
#else
    SDL_ClearHints();
#endif
  }
};

// An environment variable changed for one case and put back after.
struct EnvScope {
  std::string name;
  bool had = false;
  std::string value;
  // A null v removes the variable. The old value is copied because a later change may invalidate
  // getenv's pointer, and had keeps an unset variable apart from an empty one.
  EnvScope(const char* n, const char* v) : name(n) {
    const char* old = getenv(n);
    had = old != nullptr;
    if (old) value = old;
    if (v) test_env_set(n, v);
    else test_env_unset(n);
  }
  ~EnvScope() {
    if (had) test_env_set(name.c_str(), value.c_str());
    else test_env_unset(name.c_str());
  }
};

// The real call, no hook: where nothing could open the URI (a headless driver; on POSIX
// also no display or no handler, where SDL itself would answer 0 for nothing opened) the
// answer is 5 so the caller can offer a retry, and no browser is started.
TEST(UserDataOpenUri, WithoutADesktopTheRealCallFails) {
  // Case does not matter, and a list made up only of headless drivers counts as headless.
  for (const char* driver : {"dummy", "DUMMY", "offscreen", "offscreen,dummy"}) {
    DriverHint hint(driver);
    EXPECT_EQ(user_data_open_uri("file:///tmp/saves"), ZARN_EIO) << driver;
  }
#if !defined(_WIN32)
  // A driver with a desktop gets past the headless check, so the two blocks below reach the
  // display and handler checks.
  DriverHint hint("x11");
  {
    // Both variables have to go, since either one would name a display.
    EnvScope display("DISPLAY", nullptr);
    EnvScope wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(user_data_open_uri("file:///tmp/saves"), ZARN_EIO) << "no display";
  }
  {
    // DISPLAY only has to be set to get past the display check; the search path then holds no
    // folder with a handler in it.
    EnvScope display("DISPLAY", ":99");
    EnvScope path("PATH", "/nonexistent:/also-not-there");
    EXPECT_EQ(user_data_open_uri("file:///tmp/saves"), ZARN_EIO) << "no handler on the path";
  }
#endif
}

}  // namespace
