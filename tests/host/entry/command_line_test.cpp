// The game program's command line, driven as real processes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/entry/command_line.h"
#include "host/entry/host_entry.h"
#include "tests/support/process.h"
#include "tests/support/process_cases.h"
#include "tests/support/program_sandbox.h"

namespace {

const char* const kMediaFailure =
    "Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n";

// The programs run from a temporary folder so that their user data never reaches the
// build tree or the real user's files.
class GameCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    program_sandbox_open(&sandbox_);
    kGame = sandbox_.game;
  }
  void TearDown() override { program_sandbox_close(&sandbox_); }
  void run_cases(const std::vector<ProcessCase>& cases) { run_process_cases(cases, sandbox_.options); }
  ProgramSandbox sandbox_;
  std::string kGame;
};

}  // namespace

TEST_F(GameCommandLine, Table) {
  const std::string usage = "usage: " + kGame +
                            " [--portable] [--classic | --remix] [--check] [GAME.iso | zarn.pak] [-- game arguments]\n";
  // Without a media path the game offers the file picker, which cannot be shown here (no
  // display).
  const std::string title_failure = std::string(kMediaFailure) + "native title error: Input/output error (5)\n";
  const std::string check_failure = std::string(kMediaFailure) + "Offline installation check failed (error 2).\n";
  // A named media path that does not exist gets past the user data and fails to open.
  const std::string open_failure =
      "Cannot open USA retail disc or game package: game.iso\nnative title error: No such file or directory (2)\n";
  std::vector<ProcessCase> cases = {
      {"help", &kGame, {"--help"}, 0, usage, ""},
      {"help after options", &kGame, {"--portable", "--remix", "--help", "-x"}, 0, usage, ""},
      {"help after unknown option", &kGame, {"-x", "--help"}, 2, "", "Unexpected argument -x\n"},
      {"second path", &kGame, {"a.iso", "b.iso"}, 2, "", "Unexpected argument b.iso\n"},
      {"remix then classic", &kGame, {"--remix", "--classic"}, 2, "", "Choose one artwork style\n"},
      {"remix twice", &kGame, {"--remix", "--remix"}, 2, "", "Choose one artwork style\n"},
      {"help goes to the game after --", &kGame, {"game.iso", "--", "--help"}, 1, "", open_failure},
      {"style error before help", &kGame, {"--classic", "--remix", "--help"}, 2, "", "Choose one artwork style\n"},
      {"options are case-sensitive", &kGame, {"--HELP"}, 2, "", "Unexpected argument --HELP\n"},
      {"single dash", &kGame, {"-"}, 2, "", "Unexpected argument -\n"},
      {"check fails", &kGame, {"--check", "--portable"}, 1, "", check_failure},
  };
  // Windows always has a desktop, so there the picker would open and wait for a choice.
#if !defined(_WIN32)
  cases.push_back({"bad options after -- are the game's", &kGame, {"--", "-x", "--remix", "--remix"}, 1, "",
                   title_failure});
  cases.push_back({"no arguments", &kGame, {}, 1, "", title_failure});
#endif
  run_cases(cases);
}

TEST_F(GameCommandLine, ArgumentsThatAreNotUtf8) {
  ProcessResult r = run_process(kGame, {"--portable", "bad\xff.iso"}, sandbox_.options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot convert command line to UTF-8 (error 42).\n");
  // A non-ASCII but valid path is fine and reaches the media search.
  r = run_process(kGame, {"--help", "caf\xc3\xa9.iso"}, sandbox_.options);
  EXPECT_EQ(r.exit_code, 0);
}

// A refused host-thread claim is a failure (1) before the command line is looked at: a bad
// command line and "--help" alike, with nothing printed.
TEST(HostMain, RefusedHostThreadClaimExitsOne) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"zarn_game", "--bogus"},
                                               std::vector<std::string>{"zarn_game", "--help"}}) {
    ProcessResult r = run_main_off_the_host_thread(host_main, args);
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "") << args[1];
  }
}

// The parsed record itself: what the processes above cannot show.
TEST(ParseCommandLine, FieldsOfTheRecord) {
  struct Case {
    std::vector<const char*> args;
    int check_only;
    int status;
    CommandLineOptions want;  // media path compared by text
  } cases[] = {
      {{"game"}, 0, 0, {nullptr, 0, 0, 0, 1, 0}},
      {{"game", "a.iso", "--", "-x", "--help"}, 0, 0, {"a.iso", 0, 0, 0, 3, 0}},
      {{"game", "--"}, 0, 0, {nullptr, 0, 0, 0, 2, 0}},
      {{"game", "--portable", "--classic", "--check", "p.pak"}, 0, 0, {"p.pak", 1, 1, 1, 5, 0}},
      {{"game", "--remix", "--help", "-x"}, 0, 0, {nullptr, 2, 0, 0, 4, 1}},
      {{"check"}, 1, 0, {nullptr, 0, 0, 1, 1, 0}},
      {{"check", "--check", "x.iso"}, 1, 0, {"x.iso", 0, 0, 1, 3, 0}},
      {{"check", "--"}, 1, ZARN_EINVAL, {nullptr, 0, 0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    CommandLineOptions o;
    memset(&o, 0xA5, sizeof o);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = parse_command_line(&o, (int)c.args.size(), argv.data(), c.check_only);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const char* label = c.args.size() > 1 ? c.args[1] : c.args[0];
    EXPECT_EQ(rc, c.status) << label;
    if (rc != 0) continue;
    EXPECT_STREQ(o.media_path, c.want.media_path) << label;
    EXPECT_EQ(o.artwork_style, c.want.artwork_style) << label;
    EXPECT_EQ(o.portable, c.want.portable) << label;
    EXPECT_EQ(o.check, c.want.check) << label;
    EXPECT_EQ(o.first_game_arg, c.want.first_game_arg) << label;
    EXPECT_EQ(o.help, c.want.help) << label;
  }
  // A refused call still leaves a cleared record behind.
  CommandLineOptions o;
  memset(&o, 0xA5, sizeof o);
  EXPECT_EQ(parse_command_line(&o, -1, nullptr, 0), ZARN_EINVAL);
  CommandLineOptions zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&o, &zero, sizeof o), 0);
  EXPECT_EQ(parse_command_line(nullptr, 0, nullptr, 0), ZARN_EINVAL);
}
