// The sound system's retirement at quit, which the player waits through.
//
// RetireLiveToGone: from a live record made by a full creation (64 songs, 25 mix sections,
// the mix thread running on the scripted output) to gone, the quiesce and the retirement
// called once per frame as the engine does. Budget: the whole under 500 ms of wall time, and
// the slowest call ("max_call_us") under 1% of the 16.7 ms frame (167 us).
// RetireWithCuePlaying: the same with a cue of the loading bank playing on the main cue slot,
// which the quiesce stops while the mix thread runs.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "audio/game/sound_retire.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_system_rig.h"

namespace {

void retire_run(benchmark::State& state, bool cue) {
  x87_environment_init();
  const std::vector<XisoInputFile> files = sound_system_files(64, 25);
  double slowest = 0.0;
  uint64_t calls = 0;
  for (auto _ : state) {
    SoundSystemRig rig;
    if (!rig.start(files) || rig.create() != 0) {
      state.SkipWithError("creation failed");
      break;
    }
    AudioServices* a = rig.audio.get();
    if (cue) {
      SoundSystem* s = a->sound_system;
      int32_t handle = -1, started = 0;
      if (game_cue_play(s, &s->main_cue, SOUND_LOADING_BANK_SLOT, 0, nullptr, &handle, &started, 0, 0, -1) != 0 ||
          !started) {
        state.SkipWithError("the cue did not start");
        break;
      }
    }
    auto begin = std::chrono::steady_clock::now();
    StepResult r{};
    int rc = 0;
    while (!r.done) {
      auto t0 = std::chrono::steady_clock::now();
      rc = a->sound_system ? sound_system_quiesce(a->sound_system) : 0;
      if (rc == 0) rc = sound_system_retire(a, &r);
      auto t1 = std::chrono::steady_clock::now();
      slowest = std::max(slowest, std::chrono::duration<double, std::micro>(t1 - t0).count());
      ++calls;
      if (rc != 0 && rc != ZARN_EBUSY) break;
      if (std::chrono::duration<double>(t1 - begin).count() > 60.0) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!r.done) {
      state.SkipWithError("the retirement did not finish");
      break;
    }
  }
  state.counters["max_call_us"] = slowest;
  state.counters["calls"] = benchmark::Counter((double)calls, benchmark::Counter::kAvgIterations);
}
void RetireLiveToGone(benchmark::State& state) { retire_run(state, false); }
void RetireWithCuePlaying(benchmark::State& state) { retire_run(state, true); }
BENCHMARK(RetireLiveToGone)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RetireWithCuePlaying)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
