// The game as a player starts it, on a display: the program assembled from everything that
// exists opens its window at the size of the video preferences, starts the engine, plays
// the start-up movies and waits at the title screen. Closing the window or a SIGTERM at any
// moment ends the run in order.
#include <gtest/gtest.h>
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>
#include <chrono>
#include <string>
#include <vector>

#include "host/video/video_prefs.h"
#include "tests/support/check_media.h"
#include "tests/support/files.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/xiso_builder.h"
#include "tests/support/window_probe.h"
#include "tests/support/window_driver.h"

namespace {

const char* const kWindowTitle = "Native Vulkan paced output";
// A run that hangs after the signal or the close never ends; one that is merely slow on a
// busy machine must still pass.
const auto kEndDeadline = std::chrono::minutes(2);

// Where the run waits today: the engine's start-up opens the title producer, the game
// module starts (the boot's loading screen, the start-up images), the front end's load
// runs to its end with the menu sound started (the front-end bank and the menu music), the
// front end starts (its backdrop, its first screen), its first state plays the three
// start-up movies, and the menus' first frame activates the title screen, which waits
// there for the player. Nothing ends the run by itself any more: a quit does (a SIGTERM,
// the window closed), in order and with exit 0.
// How long the run is left to itself before the quit. Not a speed claim: on a machine too
// busy to reach the title in that time the quit falls during the start-up movies, which
// ends the run in the same order.
const auto kSettle = std::chrono::seconds(20);
// How long the run may take to show two of the start-up movies' pictures (well inside the
// run's two-minute limit).
const auto kMovieDeadline = std::chrono::seconds(80);
// What the renderer reports on this device: the present path without the maintenance
// extensions.
const char* const kFallbackLine = "NATIVE_PRESENT_FALLBACK surface_maintenance1=0 swapchain_maintenance1=0\n";
// The device's use of its memory budget: the peak depends on how many of the start-up's
// targets were made before the stop, which a busy machine changes.
bool resources_line(const std::string& line) {
  const std::string head = "NATIVE_VULKAN_RESOURCES peak_reserved_bytes=";
  const std::string tail =
      " budget_bytes=2147483648 reserve_refusals=0 geometry_arena_fallbacks=0 uniform_arena_fallbacks=0";
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string peak = line.substr(head.size(), line.size() - head.size() - tail.size());
  return peak.find_first_not_of("0123456789") == std::string::npos;
}

// The whole standard error of a run a player quit: the renderer's line, then the device's
// use of its memory. A quit that cancels the frame being drawn (105) has the first state's
// line for it in between, after the renderer's record of the stage it stopped (any stage).
bool quit_run(const std::string& err) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) return false;  // every line ends
    lines.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  const std::string stage = "RENDERER_FRAME_FAILURE stage=";
  size_t at = 1;
  if (lines.size() > at && lines[at].compare(0, stage.size(), stage) == 0) ++at;
  if (lines.size() > at && lines[at] == "first-state renderer frame: error=105")
    lines.erase(lines.begin() + 1, lines.begin() + (long)at + 1);
  return lines.size() == 2 && lines[0] + "\n" == kFallbackLine && resources_line(lines[1]);
}

// The size of the process's window as the display server has it, or "" while it has none.
std::string window_size(int pid) {
  int w = 0, h = 0;
  if (!window_probe_size(pid, kWindowTitle, &w, &h)) return "";
  return std::to_string(w) + "x" + std::to_string(h);
}

#if !defined(_WIN32)
// Only the run that waits at the title reads the user data, and it needs a signal to end.
void tree_paths(const std::string& root, const std::string& rel, std::vector<std::string>* paths) {
  for (const std::string& name : folder_list(root + "/" + rel)) {
    std::string path = rel + "/" + name;
    paths->push_back(path);
    struct stat st;
    if (stat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) tree_paths(root, path, paths);
  }
}

// Every path below root, "./" first, one a line in byte order (as `find . | LC_ALL=C sort`).
std::string tree_listing(const std::string& root) {
  std::vector<std::string> paths = {"."};
  tree_paths(root, ".", &paths);
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& p : paths) out += p + "\n";
  return out;
}
#endif


class ProductRun : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    bool display = true;  // the desktop is always there
#else
    bool display = getenv("DISPLAY") != nullptr;
#endif
    if (!display || !window_probe_available()) GTEST_SKIP() << "no display";
    program_sandbox_open_with(&box_, ZARN_SYNTHETIC_GAME_PATH, ZARN_SYNTHETIC_CHECK_PATH, ZARN_SYNTHETIC_IMPORT_PATH);
    ASSERT_TRUE(xiso_write(box_.program_dir + "/game.iso", check_media_files(), XisoBuildOptions()));
    // Preferences of a size no default gives, so the window's size shows where it came from.
    VideoPreferences prefs;
    video_prefs_defaults(&prefs, 720, 540);
    char text[4096];
    size_t length = sizeof text;
    ASSERT_EQ(video_prefs_format(&prefs, text, &length, VIDEO_PREFS_VERSION), 0);
    ASSERT_TRUE(folder_make(box_.program_dir + "/userdata"));
    video_conf_.assign(text, length);
    file_put(box_.program_dir + "/userdata/video.conf", video_conf_);
    // The sandbox keeps programs off the display; this run is meant to reach it.
    set_env("ZARN_VK_ALLOW_CPU=1");
    set_env(std::string("SDL_VIDEODRIVER=") + kTestWindowDriver);
    // The game's sound plays to no device: a test machine may have none (Wine's has none).
    set_env("SDL_AUDIODRIVER=dummy");
    // (Wine's own display server connection on Windows under Wine.)
    if (getenv("DISPLAY")) set_env(std::string("DISPLAY=") + getenv("DISPLAY"));
    // A hung run fails the test instead of the suite.
    box_.options.time_limit_ms = 120000;
    // The Vulkan loader unloads the CPU driver before the leak check, which then cannot
    // name the driver's frames for its suppressions. Loaded from the start, the driver stays
    // (a full unwind would find the loader's frames too, but deadlocks in the unwinder once
    // the driver registers its compiled code).
#if !defined(_WIN32)
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string driver = test_cpu_driver_library();
    if (asan && !driver.empty()) {
      set_env(std::string("ASAN_OPTIONS=") + asan + ":verify_asan_link_order=0");
      set_env("LD_PRELOAD=" + driver);
    }
#endif
  }
  void TearDown() override {
    if (getenv("KEEP_BOX")) fprintf(stderr, "BOX %s\n", box_.root.c_str());
    if (!box_.root.empty() && !getenv("KEEP_BOX")) program_sandbox_close(&box_);
  }

  void set_env(const std::string& entry) {
    std::vector<std::string>& env = box_.options.env;
    std::string name = entry.substr(0, entry.find('=') + 1);
    for (size_t i = env.size(); i-- > 0;) {
      if (env[i].compare(0, name.size(), name) == 0) env.erase(env.begin() + (long)i);
    }
    env.push_back(entry);
  }

  ProgramSandbox box_;
  std::string video_conf_;
};

// The run opens its window, plays the start-up movies and waits at the title until the
// player quits.
TEST_F(ProductRun, OpensTheWindowRunsToTheTitleAndWaitsThereUntilTheQuit) {
#if defined(_WIN32)
  // The Windows build plays through WASAPI, which has no null device yet, and the machine
  // under Wine has no output device: the sound system's boot ends the run there (-5).
  GTEST_SKIP() << "no audio output device for the Windows build's sound system";
#else
  std::string seen_size;
  int child = 0;
  auto shown = std::chrono::steady_clock::time_point();
  auto sent = shown;
  bool signalled = false;
  std::set<std::pair<uint32_t, uint32_t>> pictures;
  box_.options.watch = [&](int pid, const std::string&) {
    child = pid;
    if (signalled) return;
    auto now = std::chrono::steady_clock::now();
    if (seen_size.empty()) {
      seen_size = window_size(pid);
      if (!seen_size.empty()) shown = now;
      return;
    }
    // A start-up movie's picture: the synthetic disc's are flat, darker on the left half,
    // and drawn at their own size in the middle of the draw target.
    uint32_t left = 0, right = 0;
    if (window_probe_two_halves(pid, kWindowTitle, &left, &right)) pictures.insert({left, right});
    // Left to itself for the settle time and until the movies were seen, or for the
    // movies' deadline on a machine too busy to show them sooner.
    if (now - shown < kSettle || (pictures.size() < 2 && now - shown < kMovieDeadline)) return;
    kill(pid, SIGTERM);
    signalled = true;
    sent = now;
  };
  ProcessResult r = run_process(box_.game, {"--portable"}, box_.options);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(signalled) << r.exit_code << "\n" << r.err;  // it did not end by itself
  EXPECT_LT(ended - sent, kEndDeadline);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(quit_run(r.err)) << r.err;
  EXPECT_EQ(seen_size, "720x540");
  // The start-up movies were on the screen, picture after picture.
  EXPECT_GE(pictures.size(), 2u);
  // The run leaves no window behind; in the user data it writes only what a first start
  // does (the lock, the settings, the save folders and the path it opened), and the video
  // preferences it read stay as they were.
  EXPECT_FALSE(window_probe_exists(child, kWindowTitle));
  EXPECT_EQ(tree_listing(box_.program_dir + "/userdata"),
            ".\n./instance.lock\n./media.path\n./saves\n./settings.toml\n./video.conf\n");
  std::string conf;
  ASSERT_TRUE(file_get(box_.program_dir + "/userdata/video.conf", &conf));
  EXPECT_EQ(conf, video_conf_);
#endif
}

// Closing the window as soon as it is on the screen ends the run as a quit: in order, with
// exit 0.
TEST_F(ProductRun, ClosingTheWindowEndsInOrder) {
  bool closed = false;
  int child = 0;
  auto sent = std::chrono::steady_clock::now();
  box_.options.watch = [&](int pid, const std::string&) {
    child = pid;
    if (closed || window_size(pid).empty()) return;
    closed = window_probe_close(pid, kWindowTitle);
    sent = std::chrono::steady_clock::now();
  };
  ProcessResult r = run_process(box_.game, {"--portable"}, box_.options);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(closed) << r.err;
  EXPECT_LT(ended - sent, kEndDeadline);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(quit_run(r.err)) << r.err;
  EXPECT_FALSE(window_probe_exists(child, kWindowTitle));
}

std::string graphics_failure(uint32_t cause, uint32_t session, const char* sdk) {
  char line[1024];
  snprintf(line, sizeof line,
           "NATIVE_TITLE_GRAPHICS_FAILURE code=8 native=0 cleanup=0 queue=0 result=0 window=7 window_cause=%u "
           "session=%u events=0 frame_code=%u frame_stage=1 frame_source=0 input_host=0 input_rumble=0 input_map=0 "
           "input_absent=0 input_cleanup=0 input_errno=0 input_samples=0 vk_status=0 vk_result=0 vk_has_result=0 "
           "vk_operation= vk_detail=\"\" sdk=\"%s\"\n"
           "native title error: Input/output error (5)\n",
           cause, session, session, sdk);
  return line;
}

// What the player's machine may lack: each gives its line and a clean end (no leak, no
// window, exit 1) before the engine starts.
TEST_F(ProductRun, AMissingDeviceOrDisplayGivesItsLineAndEndsCleanly) {
  std::string free_display;
  for (int n = 900; n < 999 && free_display.empty(); ++n) {
    struct stat st;
    // Appended, not a literal before a temporary: that trips GCC's -O3 overlap analysis.
    const std::string number = std::to_string(n);
    std::string socket = "/tmp/.X11-unix/X";
    socket += number;
    if (stat(socket.c_str(), &st) != 0) free_display = std::string(":") + number;
  }
  struct Case {
    const char* what;
    std::string env;
    std::string err;
  } cases[] = {
      // A CPU implementation is the only device here: without the setting it is refused.
      {"no usable device", "ZARN_VK_ALLOW_CPU=0", graphics_failure(6, 16, "")},
      {"no display server", "DISPLAY=" + free_display, graphics_failure(6, 13, "x11 not available")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(_WIN32)
    if (strncmp(c.env.c_str(), "DISPLAY=", 8) == 0) continue;  // Windows has no display server to lack
#endif
    ProcessOptions options = box_.options;
    std::swap(options, box_.options);
    set_env(c.env);
    std::swap(options, box_.options);
    ProcessResult r = run_process(box_.game, {"--portable"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A start-up file missing or damaged on the disc: the media check refuses the disc before
// anything opens, with its refusal and the title's error record, exit 1, and the user data
// stays as it was.
TEST_F(ProductRun, AStartUpFileMissingOrDamagedIsRefusedBeforeTheStart) {
  struct Case {
    const char* path;
    bool truncated;  // else removed
  } cases[] = {
      {"data/fonts/fefont.ffn", false},  {"data/fonts/fefont.ffn", true},  {"data/locale/feamer.loc", false},
      {"data/locale/feamer.loc", true}, {"data/ui/fe.lui", false},         {"data/ui/fe.lui", true},
      {"data/config/mix.inf", false},   {"data/config/mix.inf", true},    {"data/audio/audio.big", false},
      {"data/audio/audio.big", true},   {"data/movies/qvbig.mad", false}, {"data/movies/qvbig.mad", true},
  };
  const std::string user_data = box_.program_dir + "/userdata";
  const std::string disc = box_.program_dir + "/game.iso";
  std::string settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.truncated ? " truncated" : " removed"));
    std::vector<XisoInputFile> files = check_media_files();
    bool found = false;
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].path != c.path) continue;
      found = true;
      if (c.truncated) {
        files[i].data.resize(files[i].data.size() / 2);
      } else {
        files.erase(files.begin() + (long)i);
      }
      break;
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(xiso_write(disc, files, XisoBuildOptions()));
    // Named on the command line, the disc is checked and refused as itself (a search would
    // pass over it and find nothing).
    ProcessResult r = run_process(box_.game, {"--portable", disc}, box_.options);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot open USA retail disc or game package: " + disc +
                         "\nnative title error: bad message (104)\n");
    // Only what a first start writes; the refused disc's path is not kept, and the
    // settings of the first run and the video preferences stay as they were.
#if !defined(_WIN32)
    EXPECT_EQ(tree_listing(user_data), ".\n./instance.lock\n./saves\n./settings.toml\n./video.conf\n");
#endif
    std::string conf, now;
    ASSERT_TRUE(file_get(user_data + "/video.conf", &conf));
    EXPECT_EQ(conf, video_conf_);
    ASSERT_TRUE(file_get(user_data + "/settings.toml", &now));
    if (settings.empty()) settings = now;
    EXPECT_EQ(now, settings);
  }
}

#if !defined(_WIN32)
// The same damage on a disc accepted as the release (the test program of that name), so
// that each start-up loader meets it itself.
struct DamageCase {
  const char* path;
  const char* damage;  // "removed" or "truncated"
  const char* line;    // a fragment of the standard error ("" none)
  int exit_code;
  bool title_record = true;  // a failed run ends with the title's error record
  // The disc error is shown while the run goes on and waits for the quit (the run does not
  // end by itself).
  bool waits_at_disc_error = false;
};

// A case's name in the test list: the file's name and the damage, e.g. "fefont_ffn_truncated".
std::string damage_case_name(const ::testing::TestParamInfo<DamageCase>& info) {
  std::string path = info.param.path;
  std::string name = path.substr(path.rfind('/') + 1) + "_" + info.param.damage;
  for (char& ch : name)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return name;
}
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.path << " " << c.damage; }

// The user data a first start writes, and nothing else.
bool first_start_user_data(const std::string& listing) {
  static const char* const allowed[] = {".", "./instance.lock", "./media.path", "./saves", "./settings.toml",
                                        "./video.conf"};
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string entry = listing.substr(at, end - at);
    bool ok = false;
    for (const char* a : allowed) ok = ok || entry == a;
    if (!ok) return false;
    at = end + 1;
  }
  return listing.find("./video.conf\n") != std::string::npos;
}

class ProductRunDamaged : public ProductRun {
 protected:
  // Runs the case; a run still going `quit_after` past its line (or its start when it has
  // none) is quit as a player would. Returns whether it was.
  bool run_case(const DamageCase& c, std::chrono::seconds quit_after, ProcessResult* r) {
    const std::string disc = box_.program_dir + "/damaged.iso";
    ProcessOptions options = box_.options;
    std::swap(options, box_.options);
    set_env("ZARN_DAMAGED_DISC=" + disc);
    set_env(std::string("ZARN_DAMAGED_FILE=") + c.path);
    set_env(std::string("ZARN_DAMAGE=") + c.damage);
    std::swap(options, box_.options);
    bool signalled = false;
    auto seen = std::chrono::steady_clock::time_point();
    auto sent = seen;
    options.watch = [&](int pid, const std::string& err) {
      if (signalled || err.find(c.line) == std::string::npos) return;
      auto now = std::chrono::steady_clock::now();
      if (seen == std::chrono::steady_clock::time_point()) seen = now;
      if (now - seen < quit_after) return;
      if (close_window_) {
        if (!window_probe_close(pid, kWindowTitle)) return;
      } else {
        kill(pid, SIGTERM);
      }
      signalled = true;
      sent = now;
    };
    // The program runs from the sandbox, so that its portable user data is the sandbox's
    // own (cases run side by side).
    const std::string game = box_.program_dir + "/zarn_game_damaged";
    if (!file_hard_link(ZARN_DAMAGED_GAME_PATH, game)) {
      std::string bytes;
      if (!file_get(ZARN_DAMAGED_GAME_PATH, &bytes)) return false;
      file_put(game, bytes);
      chmod(game.c_str(), 0755);
    }
    *r = run_process(game, {"--portable", disc}, options);
    if (signalled) {
      EXPECT_LT(std::chrono::steady_clock::now() - sent, kEndDeadline);
    }
    if (c.waits_at_disc_error) {
      EXPECT_TRUE(signalled) << r->err;
    }
    return signalled;
  }
  void check(const DamageCase& c, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    // An orderly end: the title's error record is the last line of a failed run.
    if (c.exit_code == 1 && c.title_record) {
      EXPECT_NE(r.err.find("\nnative title error: "), std::string::npos) << r.err;
    }
    // Nothing the run took is left behind (a sanitizer build's leak check; exit 1 as well).
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    const std::string listing = tree_listing(box_.program_dir + "/userdata");
    EXPECT_TRUE(first_start_user_data(listing)) << listing;
    std::string conf;
    ASSERT_TRUE(file_get(box_.program_dir + "/userdata/video.conf", &conf));
    EXPECT_EQ(conf, video_conf_);
  }
  // The player quits by closing the window instead of a SIGTERM.
  bool close_window_ = false;
};

// A file cut short fails its loader's check: the loader's line (the boot's stage, the text
// table's check, the layout's refusal) and an orderly end with exit 1, by itself.
const DamageCase kTruncated[] = {
    {"data/fonts/fefont.ffn", "truncated", "BOOT_SERVICE_START_FAILURE error=5 stage=fonts\n", 1},
    {"data/locale/feamer.loc", "truncated", "LOCT_LOAD_FAILURE slot=4 error=22 check=\"string unterminated\" size=159\n", 1},
    {"data/ui/fe.lui", "truncated", "UI_LAYOUT_REFUSED path=data/ui/fe.lui size=2191\n", 1},
    {"data/config/mix.inf", "truncated", "BOOT_SERVICE_START_FAILURE error=34 stage=sound\n", 1},
    {"data/audio/audio.big", "truncated", "BOOT_SERVICE_START_FAILURE error=5 stage=archives\n", 1},
};

// One case a test: each run has the test's whole time limit on a busy machine.
class TruncatedStartUpFile : public ProductRunDamaged, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TruncatedStartUpFile, EndsTheRunWithItsLoadersLine) {
  const DamageCase& c = GetParam();
  SCOPED_TRACE(c.path);
  ProcessResult r;
  // Generous: the run ends by itself long before.
  EXPECT_FALSE(run_case(c, std::chrono::seconds(60), &r)) << r.err;
  check(c, r);
}
INSTANTIATE_TEST_SUITE_P(ProductRunDamaged, TruncatedStartUpFile, ::testing::ValuesIn(kTruncated), damage_case_name);

// A file missing from the disc is a read fault: the disc error is shown and waits for the
// player, whose quit ends the run with exit 1. The text table's and the layout's loaders
// print their read failure first; the sound configuration's loader names the missing
// file's record (120) and ends by itself.
const DamageCase kMissing[] = {
    {"data/fonts/fefont.ffn", "removed", "FONT_READ_FAILURE path=data/fonts/fefont.ffn error=5\n", 1, true, true},
    {"data/locale/feamer.loc", "removed", "LOCT_LOAD_FAILURE slot=4 error=5 check=\"read\" size=0\n", 1, true, true},
    {"data/ui/fe.lui", "removed", "UI_LAYOUT_READ_FAILURE path=data/ui/fe.lui error=5\n", 1, true, true},
    {"data/config/mix.inf", "removed", "SOUND_CONFIG_READ_FAILURE path=data/config/mix.inf error=120\n", 1},
    // (The front end's bank, read from the sound archive, is what is missing.)
    {"data/audio/audio.big", "removed", "SOUND_FRONTEND_BANK_FAILURE error=120 path=data/audio/fe/menu.bnk\n", 1, true,
     true},
};

class MissingStartUpFile : public ProductRunDamaged, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MissingStartUpFile, ShowsTheDiscErrorUntilTheQuit) {
  const DamageCase& c = GetParam();
  SCOPED_TRACE(c.path);
  ProcessResult r;
  run_case(c, std::chrono::seconds(*c.line ? 3 : 10), &r);
  check(c, r);
}
INSTANTIATE_TEST_SUITE_P(ProductRunDamaged, MissingStartUpFile, ::testing::ValuesIn(kMissing), damage_case_name);

// A start-up movie that cannot be opened is skipped with its line and the run goes on (the
// next movies, the title) until the quit, exit 0; one cut short plays what it holds and
// ends, and the run goes on as after a whole one. A
// missing one is skipped too, but as a read fault it also shows the disc error, which
// waits for the quit and ends the run with exit 1.
const DamageCase kMovies[] = {
    {"data/movies/qvbig.mad", "stub", "first-state movie skipped: path=data\\movies\\qvbig.mad error=120\n", 0},
    {"data/movies/qvbig.mad", "truncated", "", 0},
    // (A missing movie is skipped, and as a read fault it also shows the disc error.)
    {"data/movies/qvbig.mad", "removed", "first-state movie skipped: path=data\\movies\\qvbig.mad error=5\n", 1,
     true, true},
};

class UnopenableStartUpMovie : public ProductRunDamaged, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UnopenableStartUpMovie, IsSkippedAndTheRunGoesOn) {
  const DamageCase& c = GetParam();
  SCOPED_TRACE(c.damage);
  ProcessResult r;
  EXPECT_TRUE(run_case(c, std::chrono::seconds(10), &r)) << r.err;
  check(c, r);
  if (c.exit_code == 0) {
    // Apart from its skip, the run's lines are those of any run a player quit (the quit may
    // fall in a movie).
    const size_t at = r.err.find(c.line);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string rest = r.err.substr(0, at) + r.err.substr(at + strlen(c.line));
    const std::string in_movie = "first-state movie renderer frame: ";
    const size_t movie = rest.find(in_movie);
    if (movie != std::string::npos) rest.replace(movie, in_movie.size(), "first-state renderer frame: ");
    EXPECT_TRUE(quit_run(rest)) << r.err;
  }
}
INSTANTIATE_TEST_SUITE_P(ProductRunDamaged, UnopenableStartUpMovie, ::testing::ValuesIn(kMovies), damage_case_name);

// The disc error waits for the quit whichever way it comes: closing the window ends the run
// in the same order as the SIGTERM (a removed font: the start stops at once and the disc
// error waits; a removed movie: the run goes on past it and shows the disc error).
class WindowClosedAtTheDiscError : public ProductRunDamaged, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(WindowClosedAtTheDiscError, EndsInOrder) {
  const DamageCase& c = GetParam();
  ASSERT_TRUE(c.waits_at_disc_error);
  SCOPED_TRACE(c.path);
  close_window_ = true;
  ProcessResult r;
  run_case(c, std::chrono::seconds(10), &r);
  check(c, r);
}
INSTANTIATE_TEST_SUITE_P(ProductRunDamaged, WindowClosedAtTheDiscError, ::testing::Values(kMissing[0], kMovies[2]),
                         damage_case_name);
#endif

#if !defined(_WIN32)
// Whether the process has a handler for SIGTERM yet (it catches interrupts from its start).
bool catches_sigterm(int pid) {
  std::string status;
  if (!file_get("/proc/" + std::to_string(pid) + "/status", &status)) return false;
  size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  unsigned long long mask = strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (SIGTERM - 1)) & 1;
}
#endif

// A SIGTERM at different moments of the run once the program is running: at once, during
// the start-up and the window's opening, and once the window is on the screen. Each ends
// in order (the window gone, the lines it prints).
TEST_F(ProductRun, SigtermAtAnyMomentEndsInOrder) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no signal one process sends another";
#else
  for (int delay_ms : {0, 150, 400, -1}) {
    SCOPED_TRACE(delay_ms);
    auto caught = std::chrono::steady_clock::time_point();
    auto sent = caught;
    bool signalled = false;
    int child = 0;
    box_.options.watch = [&](int pid, const std::string&) {
      child = pid;
      if (signalled) return;
      auto now = std::chrono::steady_clock::now();
      if (caught == std::chrono::steady_clock::time_point()) {
        if (!catches_sigterm(pid)) return;
        caught = now;
      }
      bool due = delay_ms >= 0 ? now - caught >= std::chrono::milliseconds(delay_ms) : !window_size(pid).empty();
      if (!due) return;
      kill(pid, SIGTERM);
      signalled = true;
      sent = now;
    };
    ProcessResult r = run_process(box_.game, {"--portable"}, box_.options);
    auto ended = std::chrono::steady_clock::now();
    if (!signalled) continue;  // the run was over before the signal was due
    EXPECT_LT(ended - sent, kEndDeadline);
    // Caught at every moment: during the start-up it is a cancel, once the engine runs it
    // is an orderly quit.
    if (r.exit_code == 1) {
      EXPECT_EQ(r.err, "native title error: operation canceled (105)\n");
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err.find("native source stopped"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(window_probe_exists(child, kWindowTitle));
  }
#endif
}

}  // namespace
