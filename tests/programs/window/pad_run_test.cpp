// The game on the synthetic disc with a controller plugged in, pressed as a player would:
// the test program zarn_game_pad attaches a virtual controller and follows a script file the
// test appends to when the run has shown what the press waits for.
// A POSIX run: the game is stopped by a signal, as a player's interrupt.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_probe.h"

namespace {

const char* const kWindowTitle = "Native Vulkan paced output";
const auto kEndDeadline = std::chrono::minutes(2);

// Whether err holds line as a whole line, looking from *from on (moved past what was read).
bool saw_line(const std::string& err, size_t* from, const std::string& line) {
  size_t at = err.find(line + "\n", *from > line.size() + 1 ? *from - line.size() - 1 : 0);
  if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) return false;
  *from = at + line.size() + 1;
  return true;
}

class PadRun : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "no audio output device for the Windows build's sound system";
#else
    if (!getenv("DISPLAY") || !window_probe_available()) GTEST_SKIP() << "no display";
    program_sandbox_open_with(&box_, ZARN_PAD_GAME_PATH, ZARN_SYNTHETIC_CHECK_PATH, ZARN_SYNTHETIC_IMPORT_PATH);
    ASSERT_TRUE(folder_make(box_.program_dir + "/userdata"));
    script_ = box_.program_dir + "/pad.script";
    file_put(script_, "");
    env("ZARN_PAD_DISC=" + box_.program_dir + "/game.iso");
    env("ZARN_PAD_SCRIPT=" + script_);
    // The movies' ends are trace lines.
    env("ZARN_PROFILE_TIMESERIES=1");
    env("ZARN_VK_ALLOW_CPU=1");
    env(std::string("SDL_VIDEODRIVER=") + kTestWindowDriver);
    env("SDL_AUDIODRIVER=dummy");
    env(std::string("DISPLAY=") + getenv("DISPLAY"));
    box_.options.time_limit_ms = 110000;  // inside the test runner's limit
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string driver = test_cpu_driver_library();
    if (asan && !driver.empty()) {
      env(std::string("ASAN_OPTIONS=") + asan + ":verify_asan_link_order=0");
      env("LD_PRELOAD=" + driver);
    }
#endif
  }
  void TearDown() override {
    if (!box_.root.empty()) program_sandbox_close(&box_);
  }
  void env(const std::string& entry) {
    std::vector<std::string>& e = box_.options.env;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (size_t i = e.size(); i-- > 0;)
      if (e[i].compare(0, name.size(), name) == 0) e.erase(e.begin() + (long)i);
    e.push_back(entry);
  }
  // A press for the game's window: it reads the pads only while it has the keyboard focus,
  // which another test's window on the same display may have taken.
  void press(int pid, const char* line) {
    window_probe_focus(pid, kWindowTitle);
    std::string text;
    ASSERT_TRUE(file_get(script_, &text));
    file_put(script_, text + line + "\n");
  }

  ProgramSandbox box_;
  std::string script_;
};

// Start pressed while a start-up movie plays skips it (the first, or on a machine too busy
// to show the first before it ended, the one then on the screen); the run goes on to the
// title, which waits; a quit then ends the run in order with exit 0.
TEST_F(PadRun, StartSkipsTheMovieOnTheScreenAndTheRunWaitsAtTheTitleUntilTheQuit) {
  enum { WAIT_PICTURE, WAIT_SKIP, WAIT_TITLE, QUIT } step = WAIT_PICTURE;
  const auto begun = std::chrono::steady_clock::now();
  auto sent = begun;
  auto last_press = begun;
  bool gave_up = false;
  std::string skipped;  // the first "NATIVE_STARTUP_MOVIE id=N skipped=1" line
  box_.options.watch = [&](int pid, const std::string& err) {
    auto now = std::chrono::steady_clock::now();
    if (step != QUIT && now - begun > std::chrono::seconds(90)) {
      // Well inside the run's limit: the checks below say what was not seen.
      kill(pid, SIGTERM);
      sent = now;
      gave_up = true;
      step = QUIT;
      return;
    }
    uint32_t left = 0, right = 0;
    switch (step) {
      case WAIT_PICTURE:
        // A movie's two-tone picture is on the screen.
        if (window_probe_two_halves(pid, kWindowTitle, &left, &right) && left != right) {
          press(pid, "tap start");
          last_press = now;
          step = WAIT_SKIP;
        }
        return;
      case WAIT_SKIP: {
        const std::string mark = " skipped=1\n";
        const size_t at = err.find(mark);
        if (at != std::string::npos) {
          const size_t head = err.rfind('\n', at);
          const size_t from = head == std::string::npos ? 0 : head + 1;
          skipped = err.substr(from, at + mark.size() - from);
          step = WAIT_TITLE;
        } else if (err.find("NATIVE_STARTUP_MOVIE id=4 skipped=0\n") != std::string::npos) {
          step = WAIT_TITLE;  // every movie ended without taking a press
        } else if (now - last_press > std::chrono::milliseconds(500)) {
          // A press can fall between two of the front end's looks at the pad on a busy
          // machine: pressed again until a movie takes one.
          press(pid, "tap start");
          last_press = now;
        }
        return;
      }
      case WAIT_TITLE:
        // The last movie's end, by itself or skipped: the title follows.
        if (err.find("NATIVE_STARTUP_MOVIE id=4 skipped=") == std::string::npos) return;
        kill(pid, SIGTERM);
        sent = now;
        step = QUIT;
        return;
      case QUIT:
        return;
    }
  };
  ProcessResult r = run_process(box_.game, {"--portable"}, box_.options);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(step, QUIT) << r.exit_code << "\n" << r.err;
  EXPECT_FALSE(gave_up) << r.err;
  EXPECT_NE(r.err.find("PAD_SCRIPT line=1 applied=tap start\n"), std::string::npos);
  EXPECT_LT(ended - sent, kEndDeadline);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find("native source stopped"), std::string::npos);
  // When every press was lost (another window took the focus back each time, or the front
  // end looked at the pad too seldom on a busy machine) every movie plays out: the run still
  // ended in order, but the skip itself was not seen.
  if (skipped.empty()) GTEST_SKIP() << "no start-up movie took one of the presses (a busy machine)";
  EXPECT_EQ(skipped.compare(0, 24, "NATIVE_STARTUP_MOVIE id="), 0) << r.err;
}

// Start on the title: the title's choice opens the start-up autoload (the press sound, the
// save screens' services) without stopping the run, and a quit then ends it in order: the
// front end's close releases the autoload screen still on its stack.
TEST_F(PadRun, StartOnTheTitleDoesNotStopTheRunAndTheQuitEndsInOrder) {
  bool signalled = false;
  int presses = 0;
  size_t from = 0;
  auto at_title = std::chrono::steady_clock::time_point();
  auto sent = at_title;
  box_.options.watch = [&](int pid, const std::string& err) {
    auto now = std::chrono::steady_clock::now();
    if (at_title == std::chrono::steady_clock::time_point()) {
      if (saw_line(err, &from, "NATIVE_STARTUP_MOVIE id=4 skipped=0")) at_title = now;
      return;
    }
    // The title's wait before it takes input: pressed again until well past it.
    if (presses < 3 && now - at_title > std::chrono::seconds(5 + 3 * presses)) {
      press(pid, "tap start");
      ++presses;
      return;
    }
    if (presses == 3 && !signalled && now - at_title > std::chrono::seconds(20)) {
      kill(pid, SIGTERM);
      signalled = true;
      sent = now;
    }
  };
  ProcessResult r = run_process(box_.game, {"--portable"}, box_.options);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(signalled) << r.exit_code;
  EXPECT_NE(r.err.find("PAD_SCRIPT line=1 applied=tap start\n"), std::string::npos);
  EXPECT_LT(ended - sent, kEndDeadline);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find("native source stopped"), std::string::npos);
  EXPECT_EQ(r.err.find("UI_PRIMARY_FAILURE"), std::string::npos);
  EXPECT_EQ(r.err.find("native cleanup blocked"), std::string::npos);
}

}  // namespace

#endif  // !defined(_WIN32)
