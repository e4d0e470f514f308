// The sound system's retirement at quit, which the player waits through.
//
// RetireLiveToGone: from a live record made by a full creation (64 songs, 25 mix sections,
// the mix thread running on the scripted output) to gone, the quiesce and the retirement
// called once per frame as the engine does. Budget: the whole under 500 ms of wall time, and
// the slowest call ("max_call_us") under 1% of the 16.7 ms frame (167 us).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "audio/game/sound_retire.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_system_rig.h"

namespace {

void RetireLiveToGone(benchmark::State& state) {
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
BENCHMARK(RetireLiveToGone)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
