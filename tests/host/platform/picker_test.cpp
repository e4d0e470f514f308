// The file-open dialog through stand-in chooser programs: shell scripts on a temporary
// $PATH that record their arguments and answer as the real ones do.
#if !defined(_WIN32)  // the desktop choosers of this side
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/picker.h"
#include "tests/support/files.h"

namespace {

// Saves the variables the picker reads and puts them back afterwards.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved_.push_back(v ? std::string(v) : std::string("\x01"));
    }
    dir_ = temp_dir_make("picker");
    setenv("PATH", dir_.c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i] == "\x01") unsetenv(kNames[i]);
      else setenv(kNames[i], saved_[i].c_str(), 1);
    }
    temp_dir_remove(dir_);
  }

  // A chooser that writes its arguments one per line beside itself, then runs body.
  void chooser(const std::string& folder, const char* name, const std::string& body) {
    const std::string path = folder + "/" + name;
    file_put(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nPATH=/usr/bin:/bin\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string args_of(const char* name) {
    std::string text;
    return file_get(dir_ + "/" + name + ".args", &text) ? text : "(not run)";
  }
  int pick(const PlatformFilePick& request, std::string* chosen) {
    char* out = (char*)"untouched";
    int rc = platform_file_pick(&request, &out);
    *chosen = out ? out : "(null)";
    free(out);
    return rc;
  }

  static constexpr const char* kNames[] = {"PATH", "DISPLAY", "WAYLAND_DISPLAY"};
  std::vector<std::string> saved_;
  std::string dir_;
};

const PlatformFilePick kRequest = {"ZARN USA disc or package", "*.iso;*.xiso;*.pak"};
const char kGtkArgs[] =
    "--file-selection\n--title=ZARN USA disc or package\n--file-filter=ZARN USA disc or package | *.iso *.xiso *.pak\n";
const char kKdeArgs[] = "--title\nZARN USA disc or package\n--getopenfilename\n.\n*.iso *.xiso *.pak|ZARN USA disc or package\n";

TEST_F(Picker, ChooserAnswers) {
  struct Case {
    const char* label;
    std::string body;
    int rc;
    std::string chosen;
  } cases[] = {
      {"chosen", "printf '/media/my disc.iso\\n'", 0, "/media/my disc.iso"},
      {"no line end", "printf '/m/a.pak'", 0, "/m/a.pak"},
      {"cancelled", "exit 1", ZARN_ECANCELED, "(null)"},
      {"chooser error", "printf '/m/a.pak\\n'; exit 5", ZARN_EIO, "(null)"},
      {"killed", "kill -9 $$", ZARN_EIO, "(null)"},
      {"empty answer", "printf '\\n'", ZARN_EIO, "(null)"},
      {"answer with a zero byte", "printf '/m/a\\000b\\n'", ZARN_EIO, "(null)"},
      {"over-long answer", "head -c 70000 /dev/zero | tr '\\000' a", ZARN_ENAMETOOLONG, "(null)"},
  };
  for (const Case& c : cases) {
    chooser(dir_, "zenity", c.body);
    std::string chosen;
    EXPECT_EQ(pick(kRequest, &chosen), c.rc) << c.label;
    EXPECT_EQ(chosen, c.chosen) << c.label;
    EXPECT_EQ(args_of("zenity"), kGtkArgs) << c.label;
  }
}

TEST_F(Picker, KdeChooserWhenThereIsNoGtkOne) {
  chooser(dir_, "kdialog", "printf '/m/game.xiso\\n'");
  std::string chosen;
  EXPECT_EQ(pick(kRequest, &chosen), 0);
  EXPECT_EQ(chosen, "/m/game.xiso");
  EXPECT_EQ(args_of("kdialog"), kKdeArgs);
  // With both, the GTK one is asked.
  chooser(dir_, "zenity", "exit 1");
  EXPECT_EQ(pick(kRequest, &chosen), ZARN_ECANCELED);
}

// The texts reach the chooser as plain arguments: nothing in them is run.
TEST_F(Picker, TextsAreNeverInterpreted) {
  chooser(dir_, "zenity", "exit 1");
  const std::string marker = dir_ + "/ran";
  const std::string title = "x'; touch " + marker + "; '$(touch " + marker + ")`touch " + marker + "`";
  const PlatformFilePick request = {title.c_str(), "*.iso"};
  std::string chosen;
  EXPECT_EQ(pick(request, &chosen), ZARN_ECANCELED);
  EXPECT_EQ(args_of("zenity"), "--file-selection\n--title=" + title + "\n--file-filter=" + title + " | *.iso\n");
  EXPECT_FALSE(file_exists(marker));
}

// Without a display, or without a chooser in an absolute folder of $PATH, no dialog can be
// shown: the same failure as a dialog that cannot be created.
TEST_F(Picker, NoChooserAvailable) {
  std::string chosen;
  EXPECT_EQ(pick(kRequest, &chosen), ZARN_EIO);
  EXPECT_EQ(chosen, "(null)");

  chooser(dir_, "zenity", "printf '/m/a.iso\\n'");
  unsetenv("DISPLAY");
  EXPECT_EQ(pick(kRequest, &chosen), ZARN_EIO);
  EXPECT_EQ(args_of("zenity"), "(not run)");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(pick(kRequest, &chosen), 0);
  EXPECT_EQ(chosen, "/m/a.iso");

  // A relative or empty $PATH entry (the current folder) is never searched.
  const std::string sub = dir_ + "/sub";
  folder_make(sub);
  chooser(sub, "kdialog", "printf '/m/b.iso\\n'");
  remove((dir_ + "/zenity").c_str());
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  setenv("PATH", "sub::.", 1);
  int rc = pick(kRequest, &chosen);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(rc, ZARN_EIO);
  // A folder of that name, or a file that cannot be run, is not a chooser either.
  setenv("PATH", (dir_ + ":" + sub).c_str(), 1);
  folder_make(dir_ + "/zenity");
  EXPECT_EQ(pick(kRequest, &chosen), 0);
  EXPECT_EQ(chosen, "/m/b.iso");
  chmod((sub + "/kdialog").c_str(), 0644);
  EXPECT_EQ(pick(kRequest, &chosen), ZARN_EIO);
}

TEST_F(Picker, BadArguments) {
  char* out = (char*)"untouched";
  EXPECT_EQ(platform_file_pick(nullptr, &out), ZARN_EINVAL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(platform_file_pick(&kRequest, nullptr), ZARN_EINVAL);
  const PlatformFilePick no_title = {nullptr, "*.iso"};
  EXPECT_EQ(platform_file_pick(&no_title, &out), ZARN_EINVAL);
}

}  // namespace
#endif
