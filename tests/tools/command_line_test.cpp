// The check and import programs' command lines, driven as real processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/console.h"
#include "tests/support/process.h"
#include "tools/check/check_main.h"
#include "tests/support/process_cases.h"
#include "tests/support/program_sandbox.h"

namespace {

const std::string kImport = ZARN_IMPORT_PATH;

const char* const kMediaFailure =
    "Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n";

void run_cases(const std::vector<ProcessCase>& cases, const ProcessOptions& options = ProcessOptions()) {
  run_process_cases(cases, options);
}

}  // namespace

TEST(CheckCommandLine, Table) {
  // The check runs from a temporary folder so its user data never reaches the build tree
  // or the real user's files.
  ProgramSandbox sandbox;
  program_sandbox_open(&sandbox);
  const std::string kCheck = sandbox.check;
  const std::string usage = "usage: " + kCheck + " [--portable] [--classic | --remix] [--check] [GAME.iso | zarn.pak]\n";
  const std::string check_failure = std::string(kMediaFailure) + "Offline installation check failed (error 2).\n";
  run_cases({
      {"help", &kCheck, {"--help"}, 0, usage, ""},
      {"double dash refused", &kCheck, {"--"}, 2, "", "Unexpected argument --\n"},
      {"both styles", &kCheck, {"--classic", "--remix"}, 2, "", "Choose one artwork style\n"},
      {"second path", &kCheck, {"a.iso", "b.pak"}, 2, "", "Unexpected argument b.pak\n"},
      {"check accepted", &kCheck, {"--check", "--check"}, 1, "", check_failure},
      {"always checks", &kCheck, {}, 1, "", check_failure},
  }, sandbox.options);
  ProcessResult r = run_process(kCheck, {"\xc3("}, sandbox.options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Cannot convert command line to UTF-8 (error 42).\n");
  program_sandbox_close(&sandbox);
}

// A refused host-thread claim exits 1 before the command line is looked at.
TEST(CheckMain, RefusedHostThreadClaimExitsOne) {
  for (const char* arg : {"--bogus", "--help"}) {
    ProcessResult r = run_main_off_the_host_thread(check_main, {"zarn_check", arg});
    EXPECT_EQ(r.exit_code, 1) << arg;
    EXPECT_EQ(r.out + r.err, "") << arg;
  }
}

TEST(ImportCommandLine, Table) {
  const std::string usage = "usage: zarn_import GAME.iso OUTPUT.pak | --verify FILE\n";
  // The system's own word for a file name.
  const std::string unconverted = std::string("Cannot convert ") + platform_file_name_noun() + " to UTF-8\n";
  run_cases({
      {"no arguments", &kImport, {}, 2, "", usage},
      {"verify alone", &kImport, {"--verify"}, 2, "", usage},
      {"three arguments", &kImport, {"a.iso", "b.pak", "c"}, 2, "", usage},
      {"bad utf-8", &kImport, {"a\xff.iso", "b.pak"}, 2, "", unconverted},
      {"bad utf-8 second", &kImport, {"--verify", "\xed\xa0\x80"}, 2, "", unconverted},
  });
}
