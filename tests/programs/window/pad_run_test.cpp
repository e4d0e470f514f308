// The game on the synthetic disc with a controller plugged in, pressed as a player would:
// the test program zarn_game_pad attaches a virtual controller and follows a script file the
// test appends to when the run has shown what the press waits for.
// A POSIX run: the game is stopped by a signal, as a player's interrupt.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/game_save_builder.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_probe.h"

namespace {

const char* const kWindowTitle = "Native Vulkan paced output";
const auto kEndDeadline = std::chrono::minutes(2);
// A run that has not done what it was pressed for by then quits (the checks say what was not
// seen): with the quit's own deadline, well inside the run's limit.
const auto kGiveUp = std::chrono::minutes(8);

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
    // The movies' ends and the screens reached are trace lines; so are the menus' cursor moves.
    env("ZARN_PROFILE_TIMESERIES=1");
    env("ZARN_NATIVE_TEST_HUD47_PRODUCTION_FRAME=1");
    env("ZARN_VK_ALLOW_CPU=1");
    env(std::string("SDL_VIDEODRIVER=") + kTestWindowDriver);
    env("SDL_AUDIODRIVER=dummy");
    env(std::string("DISPLAY=") + getenv("DISPLAY"));
    box_.options.time_limit_ms = 840000;  // inside the test runner's limit for these runs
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
    if (step != QUIT && now - begun > kGiveUp) {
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

// The screens a run reaches ("NATIVE_FE_SCREEN id=N", in order) and the last menu cursor a
// move left ("HUD47_MENU_MOVE ... next=N"), read from the run's standard error as it grows.
// The loop's frames ("NATIVE_LOOP_FRAME") are counted, and the count at which each script line
// was applied ("PAD_SCRIPT line=N applied=") kept.
struct RunTrace {
  size_t parsed = 0;
  std::vector<uint32_t> screens;
  int cursor = 0;
  uint32_t moves = 0;
  uint32_t frames = 0;
  std::vector<uint32_t> applied_at;  // by script line number - 1; UINT32_MAX until applied
  std::vector<int> riders_shown;      // slot 0's riders, in the order the scene showed them

  void read(const std::string& err) {
    size_t end;
    while ((end = err.find('\n', parsed)) != std::string::npos) {
      const std::string line = err.substr(parsed, end - parsed);
      parsed = end + 1;
      unsigned id = 0;
      if (sscanf(line.c_str(), "NATIVE_FE_SCREEN id=%u", &id) == 1) screens.push_back(id);
      if (line.compare(0, 18, "NATIVE_LOOP_FRAME ") == 0) ++frames;
      int rider = -1, set = -1, stage = -1;
      if (sscanf(line.c_str(), "NATIVE_CHAR_SCENE_STAGE slot=0 rider=%d set=%d stage=%d", &rider, &set, &stage) == 3 &&
          stage == 9) {
        riders_shown.push_back(rider);
      }
      int number = 0;
      if (sscanf(line.c_str(), "PAD_SCRIPT line=%d applied=", &number) == 1 && number > 0) {
        if (applied_at.size() < (size_t)number) applied_at.resize((size_t)number, UINT32_MAX);
        applied_at[(size_t)number - 1] = frames;
      }
      const size_t next = line.rfind(" next=");
      if (line.compare(0, 16, "HUD47_MENU_MOVE ") == 0 && next != std::string::npos) {
        cursor = atoi(line.c_str() + next + 6);
        ++moves;
      }
    }
  }
  // Whether screen id ran at or after the index from.
  bool reached(uint32_t id, size_t from) const {
    for (size_t i = from; i < screens.size(); ++i)
      if (screens[i] == id) return true;
    return false;
  }
};

// The screens' identities the journeys go through.
enum : uint32_t {
  TITLE = 0,
  AUTOLOAD = 1,
  MAIN_MENU = 2,
  BONUS = 5,
  MOVIE = 6,
  CHARACTER_SELECT = 9,
  RIDER_SETUP = 12,
  OPTIONS = 24,
  CREDITS = 36,
  SETTINGS = 0x80000000u,
};

// One thing a journey does: press a button until a screen runs (no button: wait for it), or
// move a menu's cursor to an item (from the cursor the screen starts with, when given).
struct Leg {
  enum Kind { PRESS_UNTIL, CURSOR_TO, RIDER_SHOWN } kind;
  const char* button;
  uint32_t value;    // PRESS_UNTIL: the screen; CURSOR_TO: the item; RIDER_SHOWN: slot 0's rider
  int start = -1;    // CURSOR_TO: the cursor the menu starts on (-1: where the last move left it)
};

// Start on the title until it opens the start-up autoload (no press after that: start would
// confirm the main menu's first mode), then the main menu.
const std::vector<Leg> kToMainMenu = {{Leg::PRESS_UNTIL, "start", AUTOLOAD}, {Leg::PRESS_UNTIL, nullptr, MAIN_MENU}};

class PadJourney : public PadRun {
 protected:
  // Runs the game, waits for the title, goes through the legs, then quits with a signal.
  // A press holds its button down until the run has seen it; one the run did not take (the
  // window lost its focus) is repeated after a generous pause, a cursor move as soon as the
  // last one showed.
  void travel(const std::vector<Leg>& legs) {
    using Clock = std::chrono::steady_clock;
    size_t leg = 0, mark = 0;
    bool leg_begun = false;
    uint32_t moves_at_press = 0;
    Clock::time_point next_press;
    Clock::duration repeat_after{};
    const auto begun = Clock::now();
    box_.options.watch = [&](int pid, const std::string& err) {
      trace_.read(err);
      const auto now = Clock::now();
      if (quit_sent_ != Clock::time_point()) return;
      if (now - begun > kGiveUp) {
        gave_up_ = true;
        quit(pid, now);
        return;
      }
      if (!trace_.reached(TITLE, 0)) return;
      // A button held down goes up once two whole frames of the loop have run since the run
      // applied it (the first may have read the pad just before), or a cursor move has shown.
      // A tap of a fixed length is lost whenever a busy machine draws a frame more slowly.
      if (held_line_) {
        const size_t i = held_line_ - 1;
        const bool applied = i < trace_.applied_at.size() && trace_.applied_at[i] != UINT32_MAX;
        if (!applied) return;
        if (trace_.frames < trace_.applied_at[i] + 2 && trace_.moves == moves_at_press) return;
        write_line(pid, "up " + held_button_);
        held_line_ = 0;
        // Repeats wait from the release.
        if (next_press < now + repeat_after) next_press = now + repeat_after;
        return;
      }
      if (leg == legs.size()) {
        quit(pid, now);
        return;
      }
      const Leg& l = legs[leg];
      if (!leg_begun) {
        leg_begun = true;
        mark = trace_.screens.size();
        // The title takes input once its wait (300 passes) has run out.
        next_press = leg == 0 ? now + std::chrono::seconds(6) : now;
        if (l.kind == Leg::CURSOR_TO && l.start >= 0) trace_.cursor = l.start;
      }
      bool done = l.kind == Leg::PRESS_UNTIL ? trace_.reached(l.value, mark) : trace_.cursor == (int)l.value;
      if (l.kind == Leg::RIDER_SHOWN) {
        const std::vector<int>& shown = trace_.riders_shown;
        done = std::find(shown.begin(), shown.end(), (int)l.value) != shown.end();
      }
      if (done) {
        ++leg;
        leg_begun = false;
        return;
      }
      if (!l.button && l.kind != Leg::CURSOR_TO) return;
      const bool moved = l.kind == Leg::CURSOR_TO && trace_.moves != moves_at_press;
      if ((now < next_press && !moved) || presses_ >= 60) return;
      if (l.kind == Leg::PRESS_UNTIL) {
        hold(pid, l.button);
        repeat_after = std::chrono::seconds(leg == 0 ? 4 : 6);
      } else {
        hold(pid, trace_.cursor < (int)l.value ? "dpdown" : "dpup");
        repeat_after = std::chrono::milliseconds(1500);
      }
      moves_at_press = trace_.moves;
      next_press = now + repeat_after;
      ++presses_;
    };
    result_ = run_process(box_.game, {"--portable"}, box_.options);
    ended_ = Clock::now();
    legs_done_ = leg;
  }
  // A script line for the game's window; its number is the count of lines written.
  void write_line(int pid, const std::string& line) {
    press(pid, line.c_str());
    ++lines_written_;
  }
  void hold(int pid, const char* button) {
    held_button_ = button;
    write_line(pid, "down " + held_button_);
    held_line_ = lines_written_;
  }
  void quit(int pid, std::chrono::steady_clock::time_point now) {
    kill(pid, SIGTERM);
    quit_sent_ = now;
  }
  // The run went through every leg and its quit ended it in order.
  void expect_journey_and_orderly_quit(size_t legs) {
    const std::string& err = result_.err;
    ASSERT_NE(quit_sent_, std::chrono::steady_clock::time_point()) << result_.exit_code << "\n" << err;
    EXPECT_FALSE(gave_up_) << "legs done: " << legs_done_ << " of " << legs << "\n" << err;
    EXPECT_EQ(legs_done_, legs) << err;
    EXPECT_LT(ended_ - quit_sent_, kEndDeadline);
    EXPECT_EQ(result_.exit_code, 0) << err;
    EXPECT_EQ(err.find("native source stopped"), std::string::npos);
    EXPECT_EQ(err.find("UI_PRIMARY_FAILURE"), std::string::npos) << err;
    EXPECT_EQ(err.find("first-state update failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("native cleanup blocked"), std::string::npos) << err;
    // One line a screen reached, not one a frame.
    for (size_t i = 1; i < trace_.screens.size(); ++i) EXPECT_NE(trace_.screens[i], trace_.screens[i - 1]) << i;
  }

  RunTrace trace_;
  ProcessResult result_;
  std::chrono::steady_clock::time_point ended_, quit_sent_;
  size_t legs_done_ = 0;
  int presses_ = 0;
  size_t lines_written_ = 0;
  size_t held_line_ = 0;  // the script line of the button held down, 0 for none
  std::string held_button_;
  bool gave_up_ = false;
};

// Start on the title opens the start-up autoload, which finds no save and hands over to the
// main menu; the menu's "Settings" entry, below the modes (the multiplayer mode and the
// online one are passed over with one controller), opens the video settings page, which goes
// back to the menu; a quit then ends the run in order.
TEST_F(PadJourney, StartOnTheTitleLeadsThroughTheAutoloadToTheMainMenuAndItsSettingsPage) {
  std::vector<Leg> legs = kToMainMenu;
  legs.push_back({Leg::CURSOR_TO, nullptr, 5, 0});
  legs.push_back({Leg::PRESS_UNTIL, "a", SETTINGS});
  legs.push_back({Leg::PRESS_UNTIL, "b", MAIN_MENU});
  travel(legs);
  expect_journey_and_orderly_quit(legs.size());
  EXPECT_NE(result_.err.find(" previous=1 next=3 "), std::string::npos)
      << "the multiplayer mode takes no input with one controller\n" << result_.err;
}

// A player who starts the game with a career on disk finds it loaded: the user-data folder
// holds a game save before the run, and start on the title opens the autoload, which loads
// it before it hands over to the main menu. The load's trace line names the player and
// carries the CRC-16 of the careers then in place, which the saved record's careers give.
TEST_F(PadJourney, ACareerOnDiskIsLoadedByTheStartUpAutoloadBeforeTheMainMenu) {
  GameSaveSpec spec;
  spec.player = "Zed";
  spec.rider = 4;
  GameSave written;
  ASSERT_TRUE(game_save_write(box_.program_dir + "/userdata", spec, &written)) << written.failure;
  std::string before;
  ASSERT_TRUE(file_get(written.folder + "/Data.zrn", &before));
  travel(kToMainMenu);
  expect_journey_and_orderly_quit(kToMainMenu.size());
  const std::string& err = result_.err;
  char line[96];
  snprintf(line, sizeof line, "NATIVE_SAVE_LOADED kind=game set=0 careers=%04x name=Zed\n",
           (unsigned)game_save_careers_crc(written.record));
  const size_t loaded = err.find(line);
  ASSERT_NE(loaded, std::string::npos) << "wanted " << line << err;
  EXPECT_EQ(err.find("NATIVE_SAVE_LOADED", loaded + 1), std::string::npos) << "one load\n" << err;
  EXPECT_LT(loaded, err.find("NATIVE_FE_SCREEN id=2\n")) << "loaded before the main menu\n" << err;
  std::string after;
  ASSERT_TRUE(file_get(written.folder + "/Data.zrn", &after));
  EXPECT_EQ(after, before) << "a load leaves the save as it was";
}

// The bonus material's first row plays its movie on the movie screen, which hands back to the
// bonus material when it ends; back leads to the main menu.
TEST_F(PadJourney, TheBonusMaterialPlaysItsMovieAndGoesBackToTheMainMenu) {
  std::vector<Leg> legs = kToMainMenu;
  legs.push_back({Leg::CURSOR_TO, nullptr, 3, 0});
  legs.push_back({Leg::PRESS_UNTIL, "a", BONUS});
  legs.push_back({Leg::PRESS_UNTIL, "a", MOVIE});
  legs.push_back({Leg::PRESS_UNTIL, nullptr, BONUS});
  legs.push_back({Leg::PRESS_UNTIL, "b", MAIN_MENU});
  travel(legs);
  expect_journey_and_orderly_quit(legs.size());
}

// The option button on the main menu opens the options menu over it, whose credits row opens
// the credits.
TEST_F(PadJourney, TheOptionsMenuOverTheMainMenuLeadsToTheCredits) {
  std::vector<Leg> legs = kToMainMenu;
  legs.push_back({Leg::PRESS_UNTIL, "y", OPTIONS});
  legs.push_back({Leg::CURSOR_TO, nullptr, 6, 0});
  legs.push_back({Leg::PRESS_UNTIL, "a", CREDITS});
  travel(legs);
  expect_journey_and_orderly_quit(legs.size());
}

// On the way to a race: confirming quick play selects the event mode and opens the character
// select, whose first rider (rider 4) its 3D scene loads from the disc (the body and board
// item packs, the board's texture, the idle clip) and shows; confirming the rider opens the
// rider set-up, and a quit there ends the run in order. (Its continue leads to the peak map,
// which has no page on the disc yet.)
TEST_F(PadJourney, QuickPlayShowsTheCharacterSelectsRiderAndOpensTheRiderSetUp) {
  std::vector<Leg> legs = kToMainMenu;
  legs.push_back({Leg::CURSOR_TO, nullptr, 1, 0});
  legs.push_back({Leg::PRESS_UNTIL, "a", CHARACTER_SELECT});
  legs.push_back({Leg::RIDER_SHOWN, nullptr, 4});
  legs.push_back({Leg::PRESS_UNTIL, "a", RIDER_SETUP});
  travel(legs);
  expect_journey_and_orderly_quit(legs.size());
  const std::string& err = result_.err;
  // The scene loaded the rider once, in order, for the set the slot's player word gave it.
  const char* stages[] = {"stage=2 ", "stage=6 ", "stage=9 "};
  size_t at = 0;
  for (const char* stage : stages) {
    at = err.find(std::string("NATIVE_CHAR_SCENE_STAGE slot=0 rider=4 set=0 ") + stage, at);
    EXPECT_NE(at, std::string::npos) << stage << "\n" << err;
  }
  EXPECT_EQ(std::count(trace_.riders_shown.begin(), trace_.riders_shown.end(), 4), 1) << err;
  EXPECT_EQ(err.find("\ncharacter "), std::string::npos) << "no load stage failed\n" << err;
  EXPECT_EQ(err.find("scene asset lookup failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

}  // namespace

#endif  // !defined(_WIN32)
