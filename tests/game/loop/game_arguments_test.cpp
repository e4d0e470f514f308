/*
 * Checks how command-line words become a GameArguments record and that the password stays out of
 * the log. A table drives init, parse and free in turn, comparing the fields between the last two.
 * A second test gives parse and store bad pointers, counts, kinds and lengths, then looks at the
 * record to see what a refusal left in it. The last runs module start and retirement on a
 * ModuleRig with planted failures while standard error is captured.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/game_arguments.h"
#include "game/loop/game_module_start.h"
#include "host/common/status.h"
#include "tests/game/loop/module_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

struct Parsed {
  const char* username;
  const char* password;
  const char* track;
  int realfe;
  int hud;
  int nohud;
};

// A null want demands a null field, so an empty string fails. ASSERT_NE only leaves this helper;
// the calling test goes on with its next check.
void expect_text(const char* got, const char* want) {
  if (!want) {
    EXPECT_EQ(got, nullptr);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, want);
  }
}

TEST(GameArguments, ParseTable) {
  struct Case {
    std::vector<const char*> words;
    Parsed want;
  };
  // The rows fix these rules: names match whole and in any case, a value is the next word even if
  // it looks like an option, and the last repeat wins. A track is cut to the part after the last
  // slash, backslash or colon and before the first dot, so dir/sub/ leaves nothing and gives null.
  const Case cases[] = {
      {{"zarn"}, {nullptr, nullptr, nullptr, 1, 1, 0}},
      {{"-username", "x", "-password", "y"}, {nullptr, "y", nullptr, 1, 1, 0}},  // entry 0 is not examined
      {{"zarn", "-USERNAME", "Rider", "-PassWord", "s3cret", "-Track", "peak"}, {"Rider", "s3cret", "peak", 1, 1, 0}},
      {{"zarn", "-trackx", "a", "-tracks"}, {nullptr, nullptr, nullptr, 1, 1, 0}},
      {{"zarn", "-track", "a/b\\c:d.ext"}, {nullptr, nullptr, "d", 1, 1, 0}},
      {{"zarn", "-track", "dir/sub/"}, {nullptr, nullptr, nullptr, 1, 1, 0}},
      {{"zarn", "-track", "x.y.z"}, {nullptr, nullptr, "x", 1, 1, 0}},
      {{"zarn", "-username", ""}, {nullptr, nullptr, nullptr, 1, 1, 0}},
      {{"zarn", "-nohud", "-password"}, {nullptr, nullptr, nullptr, 1, 0, 1}},
      {{"zarn", "-username", "-nohud"}, {"-nohud", nullptr, nullptr, 1, 1, 0}},
      {{"zarn", "-username", "a", "-username", "b"}, {"b", nullptr, nullptr, 1, 1, 0}},
      {{"zarn", "-REALFE", "-NoHud", "plain", "-", "--"}, {nullptr, nullptr, nullptr, 1, 0, 1}},
      {{"zarn", "-nohudx", "-realfex", "-n"}, {nullptr, nullptr, nullptr, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* w : c.words) shown += std::string(w) + " ";
    SCOPED_TRACE(shown);
    GameArguments a;
    game_arguments_init(&a);
    // Starts at -1 so that the 0 below proves parse wrote it.
    int status = -1;
    ASSERT_EQ(game_arguments_parse(&a, (int32_t)c.words.size(), c.words.data(), &status), 1);
    EXPECT_EQ(status, 0);
    expect_text(a.username, c.want.username);
    expect_text(a.password, c.want.password);
    expect_text(a.track, c.want.track);
    EXPECT_EQ(a.realfe, c.want.realfe);
    EXPECT_EQ(a.hud, c.want.hud);
    EXPECT_EQ(a.nohud, c.want.nohud);
    game_arguments_free(&a);
    EXPECT_EQ(a.password, nullptr);
    EXPECT_EQ(a.realfe, 0);
  }
}

TEST(GameArguments, BadInput) {
  GameArguments a;
  game_arguments_init(&a);
  int status = -1;
  EXPECT_EQ(game_arguments_parse(nullptr, 1, nullptr, &status), 0);
  EXPECT_EQ(status, -1);  // no record: no code
  EXPECT_EQ(game_arguments_parse(&a, 1, nullptr, nullptr), 0);
  EXPECT_EQ(game_arguments_parse(&a, 2, nullptr, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  // The gap sits after a valid -nohud, so hud still being 1 shows that the words are all checked
  // before one is applied.
  const char* holed[] = {"zarn", "-nohud", nullptr};
  EXPECT_EQ(game_arguments_parse(&a, 3, holed, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  EXPECT_EQ(a.hud, 1);  // nothing applied before the check
  EXPECT_EQ(game_arguments_parse(&a, 1, nullptr, &status), 1);  // nothing to examine
  EXPECT_EQ(status, 0);
  // The length is refused before a byte of the text is read.
  const char shorter[] = "x";
  EXPECT_EQ(game_arguments_store(&a, GAME_ARGUMENT_PASSWORD, shorter, (size_t)2147483648u), ZARN_EOVERFLOW);
  EXPECT_EQ(game_arguments_store(&a, GAME_ARGUMENT_USERNAME, shorter, 2147483647u + (size_t)1), ZARN_EOVERFLOW);
  EXPECT_EQ(game_arguments_store(&a, 7, shorter, 1), ZARN_EINVAL);
  EXPECT_EQ(game_arguments_store(&a, GAME_ARGUMENT_TRACK, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(a.password, nullptr);
  ASSERT_EQ(game_arguments_store(&a, GAME_ARGUMENT_PASSWORD, "abc", 3), 0);
  ASSERT_EQ(game_arguments_store(&a, GAME_ARGUMENT_PASSWORD, "", 0), 0);  // replaced by none
  EXPECT_EQ(a.password, nullptr);
  game_arguments_free(&a);
}

// The password reaches the launch but never a line on standard error: not on the way in,
// not in a refused start's records, not in the retirement's.
TEST(GameArguments, ThePasswordNeverAppearsInAnyLine) {
  const char* const secret = "hunter2";
  std::string printed;
  {
    StderrCapture capture;
    {
      ModuleRig r;
      r.music_active = true;
      // Busy for one call: the first retire stops here with ZARN_EBUSY, the second gets past it to
      // the failing source stop and gives ZARN_EIO, so both retirement lines are printed.
      r.busy["music_stop"] = 1;
      r.fail["sound_sources_stop"] = ZARN_EIO;
      ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
      // Without this the final search could pass just because the secret never got in.
      EXPECT_STREQ(r.launch->arguments.password, secret);
      GameProcessesRetire processes{};
      int done = 0;
      ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
      EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);
      EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EIO);
      r.fail.clear();
      EXPECT_EQ(r.shutdown(), 0);
      EXPECT_EQ(r.launch->arguments.password, nullptr);
    }
    {
      ModuleRig r;
      r.fail["launch_record_init"] = ZARN_ENOTSUP;
      EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_ENOTSUP);
      EXPECT_EQ(r.shutdown(), 0);
    }
    printed = capture.text();
  }
  // These two finds show that the capture worked, since an empty text would also lack the secret.
  EXPECT_NE(printed.find("sound music retirement pending"), std::string::npos);
  EXPECT_NE(printed.find("sound retirement Source stop"), std::string::npos);
  EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
}

}  // namespace
