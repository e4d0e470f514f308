// The runner of the Windows test programs under Wine (scripts/wine-test), over a stand-in
// for Wine: a test ends when its program does, even while a process the program started
// (as Wine's desktop process is) still holds the output it inherited; a start that ended
// before printing anything is tried again, at most three starts; a program that printed
// keeps its result.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const char kScript[] = ZARN_TEST_SOURCE_DIR "/scripts/wine-test";

// Stands in for Wine: $1 is the program (ignored), $2 what it does. "desktop" leaves a
// process holding its output until the file "hold" goes (at most 90 s); "silent-once" ends
// with 53 and no output on its first start; "silent" always does; "fails" prints and fails.
const char kFakeWine[] = R"SH(#!/usr/bin/env bash
dir="$(dirname "$0")"
n=$(( $(cat "$dir/starts" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/starts"
case "$2" in
  desktop)
    ( end=$((SECONDS + 90)); while [ -e "$dir/hold" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.05; done ) &
    echo $! > "$dir/child.pid"
    echo "[  PASSED  ] 1 test."
    exit 0 ;;
  silent-once)
    [ "$n" -ge 2 ] || exit 53
    echo "ran on start $n"
    exit 0 ;;
  silent)
    exit 53 ;;
  fails)
    echo "[  FAILED  ] 1 test"
    exit 1 ;;
esac
exit 2
)SH";

struct Rig {
  TempDir dir{"wine_test"};
  std::string wine;
  Rig() {
    wine = dir.write("wine", kFakeWine);
    chmod(wine.c_str(), 0755);
  }
  ProcessResult run(const char* mode) { return run_process(kScript, {wine, "program.exe", mode}); }
  int starts() const {
    std::string s;
    return file_get(dir.at("starts"), &s) ? atoi(s.c_str()) : 0;
  }
};

// Alive and not yet ended (an ended child nobody has reaped stays as a zombie).
bool running(pid_t pid) {
  std::string stat;
  if (!file_get("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

TEST(WineTest, TheTestEndsWithItsProgramWhileAProcessItStartedHoldsTheOutput) {
  Rig rig;
  rig.dir.write("hold", "");
  // Whatever fails, the held process is let go.
  struct Release {
    std::string hold;
    ~Release() { unlink(hold.c_str()); }
  } release{rig.dir.at("hold")};
  ProcessResult r = rig.run("desktop");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  std::string pid_text;
  ASSERT_TRUE(file_get(rig.dir.at("child.pid"), &pid_text));
  const pid_t child = (pid_t)atoi(pid_text.c_str());
  ASSERT_GT(child, 0);
  EXPECT_TRUE(running(child)) << "the runner waited for the process that held its output";
}

TEST(WineTest, OnlyAStartThatPrintedNothingIsTriedAgain) {
  struct Case {
    const char* mode;
    int exit_code;
    int starts;
    const char* out;  // what the program's output holds
    bool retried;     // the runner's line on standard error
  };
  const Case cases[] = {
      {"silent-once", 0, 2, "ran on start 2", true},
      {"silent", 53, 3, "", true},
      {"fails", 1, 1, "[  FAILED  ] 1 test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Rig rig;
    ProcessResult r = rig.run(c.mode);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(rig.starts(), c.starts);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("starting it again") != std::string::npos, c.retried) << r.err;
  }
}

}  // namespace
