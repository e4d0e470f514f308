// The game's start-up as a player waits for it: from the process's start to its window,
// on the synthetic disc, under the display server, on the CPU Vulkan driver, then the
// quit. Measured from outside: the media are verified once "media.path" is written, the
// window once the display server lists it; the run then waits at the title for the player
// (it prints nothing there), so a SIGTERM sent at the window ends it, and the shutdown is
// the time from the signal to the exit.
//
// Run by hand on an idle machine with DISPLAY set (scripts/test's display server, or any
// X server); the split is printed as counters, in milliseconds.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/video/video_prefs.h"
#include "tests/support/check_media.h"
#include "tests/support/files.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/xiso_builder.h"
#include "tests/support/window_probe.h"

namespace {

using Clock = std::chrono::steady_clock;


const char* const kTitle = "Native Vulkan paced output";

// A sandbox with the synthetic disc whose game runs on this display on the CPU driver.
void open_display_box(ProgramSandbox* box) {
  program_sandbox_open_with(box, ZARN_SYNTHETIC_GAME_PATH, ZARN_SYNTHETIC_CHECK_PATH, ZARN_SYNTHETIC_IMPORT_PATH);
  xiso_write(box->program_dir + "/game.iso", check_media_files(), XisoBuildOptions());
  for (std::string& e : box->options.env) {
    if (e.rfind("SDL_VIDEODRIVER=", 0) == 0) e = "SDL_VIDEODRIVER=x11";
  }
  box->options.env.push_back(std::string("DISPLAY=") + getenv("DISPLAY"));
  box->options.env.push_back("ZARN_VK_ALLOW_CPU=1");
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One start-up stage seen in the trace: its line's kind and stage name, and the sum of its
// moments over the runs.
struct StageMark {
  std::string kind;
  std::string stage;
  double sum_ms;
  int runs;
};

// Adds every "NATIVE_<kind>_STAGE stage=<name> monotonic_ns=<ns>" line of err, in the order
// first seen, as milliseconds after start (steady_clock reads the same monotonic clock).
void stage_marks_add(const std::string& err, Clock::time_point start, std::vector<StageMark>* marks) {
  const long long start_ns =
      (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  size_t at = 0;
  while ((at = err.find("NATIVE_", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? err.size() : end + 1;
    char kind[64] = {}, stage[64] = {};
    unsigned long long ns = 0;
    if (sscanf(line.c_str(), "NATIVE_%63[A-Z]_STAGE stage=%63s monotonic_ns=%llu", kind, stage, &ns) != 3) continue;
    const double moment = ((double)(long long)ns - (double)start_ns) / 1e6;
    bool found = false;
    for (StageMark& m : *marks) {
      if (m.kind == kind && m.stage == stage) {
        m.sum_ms += moment;
        m.runs++;
        found = true;
      }
    }
    if (!found) marks->push_back(StageMark{kind, stage, moment, 1});
  }
}

// The quit a player's interrupt gives; Windows has no signal one process sends another.
void send_quit(int pid) {
#if defined(_WIN32)
  (void)pid;
#else
  kill(pid, SIGTERM);
#endif
}

void BM_StartUpToTheWindowAndTheQuit(benchmark::State& state) {
#if defined(_WIN32)
  state.SkipWithError("Windows has no signal one process sends another");
  return;
#endif
  if (!getenv("DISPLAY") || !window_probe_available()) {
    state.SkipWithError("needs DISPLAY and the X11 client library");
    return;
  }
  ProgramSandbox box;
  open_display_box(&box);
  const std::string media_path = box.program_dir + "/userdata/media.path";
  double media = 0, window = 0, shutdown = 0;
  for (auto _ : state) {
    unlink(media_path.c_str());
    Clock::time_point start = Clock::now(), media_at = {}, window_at = {}, stop_at = {};
    box.options.watch = [&](int pid, const std::string&) {
      Clock::time_point now = Clock::now();
      struct stat st;
      if (media_at == Clock::time_point() && stat(media_path.c_str(), &st) == 0) media_at = now;
      int w = 0, h = 0;
      if (window_at == Clock::time_point() && window_probe_size(pid, kTitle, &w, &h)) {
        window_at = now;
        send_quit(pid);
        stop_at = Clock::now();
      }
    };
    ProcessResult r = run_process(box.game, {"--portable"}, box.options);
    Clock::time_point end = Clock::now();
    // At the window the signal is a quit, or a cancel while the engine still starts.
    const bool quit = r.exit_code == 0 || r.err == "native title error: operation canceled (105)\n";
    if (!quit || window_at == Clock::time_point()) {
      state.SkipWithError(("the run did not end as a quit at its window: " + r.err).c_str());
      break;
    }
    if (media_at == Clock::time_point() || media_at > window_at) media_at = window_at;
    state.SetIterationTime(std::chrono::duration<double>(window_at - start).count());
    media += ms(media_at - start);
    window += ms(window_at - media_at);
    shutdown += ms(end - stop_at);
  }
  double runs = (double)state.iterations();
  if (runs > 0) {
    state.counters["media_ms"] = media / runs;
    state.counters["window_ms"] = window / runs;
    state.counters["shutdown_ms"] = shutdown / runs;
  }
  program_sandbox_close(&box);
}
BENCHMARK(BM_StartUpToTheWindowAndTheQuit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From the process's start to the first start-up movie picture on the screen (read back
// from the display server: the synthetic disc's pictures are two flat halves), with the
// moment of each step from the start: the media verified ("media.path" written), the
// window listed, the device open (the renderer's first line), the engine's loop running
// (its first frame line), the game module started (its line), the first picture; then the
// quit. The product's lines are its time-series trace, seen as they come. The stages of the
// engine's start, the module's start and the boot behind the loading screen carry their own
// moment on the monotonic clock the bench's clock also reads; each stage's end is printed
// after the runs as the mean over them, in milliseconds from the process's start.
void BM_StartUpToTheFirstMoviePicture(benchmark::State& state) {
#if defined(_WIN32)
  state.SkipWithError("Windows has no signal one process sends another");
  return;
#endif
  if (!getenv("DISPLAY") || !window_probe_available()) {
    state.SkipWithError("needs DISPLAY and the X11 client library");
    return;
  }
  ProgramSandbox box;
  open_display_box(&box);
  box.options.env.push_back("ZARN_PROFILE_TIMESERIES=1");
  const std::string media_path = box.program_dir + "/userdata/media.path";
  enum { MEDIA, WINDOW, DEVICE, ENGINE, MODULE, PICTURE, MARKS };
  const char* const kNames[MARKS] = {"media_at_ms",  "window_at_ms", "device_at_ms",
                                     "engine_at_ms", "module_at_ms", "picture_at_ms"};
  const char* const kLines[MARKS] = {nullptr, nullptr, "NATIVE_PRESENT_FALLBACK", "NATIVE_LOOP_FRAME",
                                     "NATIVE_MODULE_START", nullptr};
  double sums[MARKS] = {};
  std::vector<StageMark> stages;
  for (auto _ : state) {
    unlink(media_path.c_str());
    const Clock::time_point start = Clock::now();
    Clock::time_point at[MARKS] = {};
    bool quit_sent = false;
    box.options.watch = [&](int pid, const std::string& err) {
      const Clock::time_point now = Clock::now();
      struct stat st;
      if (at[MEDIA] == Clock::time_point() && stat(media_path.c_str(), &st) == 0) at[MEDIA] = now;
      int w = 0, h = 0;
      if (at[WINDOW] == Clock::time_point() && window_probe_size(pid, kTitle, &w, &h)) at[WINDOW] = now;
      for (int k = DEVICE; k <= MODULE; ++k)
        if (at[k] == Clock::time_point() && err.find(kLines[k]) != std::string::npos) at[k] = now;
      uint32_t left = 0, right = 0;
      if (at[PICTURE] == Clock::time_point() && window_probe_two_halves(pid, kTitle, &left, &right)) at[PICTURE] = now;
      if (at[PICTURE] != Clock::time_point() && !quit_sent) {
        send_quit(pid);
        quit_sent = true;
      }
    };
    box.options.time_limit_ms = 120000;
    ProcessResult r = run_process(box.game, {"--portable"}, box.options);
    stage_marks_add(r.err, start, &stages);
    if (at[PICTURE] == Clock::time_point()) {
      state.SkipWithError(("no movie picture was seen: exit " + std::to_string(r.exit_code)).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(at[PICTURE] - start).count());
    // Each mark from the process's start (the marks need not come in this order); a mark
    // not seen counts as the picture's.
    for (int k = 0; k < MARKS; ++k) sums[k] += ms((at[k] == Clock::time_point() ? at[PICTURE] : at[k]) - start);
  }
  const double runs = (double)state.iterations();
  if (runs > 0)
    for (int k = 0; k < MARKS; ++k) state.counters[kNames[k]] = sums[k] / runs;
  // The split, stage by stage: each stage's end and the time since the one before it.
  double before = 0;
  for (const StageMark& m : stages) {
    const double moment = m.sum_ms / m.runs;
    fprintf(stderr, "start-up stage %-6s %-16s ends at %8.1f ms (+%7.1f ms, %d runs)\n", m.kind.c_str(),
            m.stage.c_str(), moment, moment - before, m.runs);
    before = moment;
  }
  program_sandbox_close(&box);
}
BENCHMARK(BM_StartUpToTheFirstMoviePicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
