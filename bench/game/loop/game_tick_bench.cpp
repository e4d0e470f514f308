#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "tests/support/gameplay_doubles.h"
#include "tests/support/test_env.h"

namespace {

// One full tick over doubles that answer at once, against the 16.7 ms frame: under 1%
// (167 us) with the profile off, under 2% with it on.
void run_ticks(benchmark::State& state, const char* profile) {
  if (profile) test_env_set("ZARN_PROFILE_FRAMES", profile);
  else test_env_unset("ZARN_PROFILE_FRAMES");
  game_tick_profile_thread_reset();
  GameplayRig rig;
  rig.log_calls = false;
  rig.stage_ns = 1000;  // the scripted clock moves on, as a real one would
  int32_t completed = 0;
  for (auto _ : state) {
    rig.stages.clear();
    int rc = game_tick_profiled(rig.ctx.get(), &completed);
    if (rc != 0 || completed != 1) {
      state.SkipWithError("the tick did not complete");
      break;
    }
    benchmark::DoNotOptimize(rig.ctx->frame_counter);
  }
  test_env_unset("ZARN_PROFILE_FRAMES");
  game_tick_profile_thread_reset();
}

void BM_GameTickProfileOff(benchmark::State& state) { run_ticks(state, nullptr); }
void BM_GameTickProfileOn(benchmark::State& state) { run_ticks(state, "1"); }

}  // namespace

BENCHMARK(BM_GameTickProfileOff);
BENCHMARK(BM_GameTickProfileOn);
