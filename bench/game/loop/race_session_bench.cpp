#include <benchmark/benchmark.h>

#include "game/loop/race_session.h"
#include "tests/support/race_doubles.h"

namespace {

// What a full race asks of the session per step: a step context for each of six riders
// and one finish test. The step budget is 11.1 ms; the share wanted is under 0.5%
// (about 55 us per iteration).
void step_contexts_and_finish_test(benchmark::State& state) {
  RaceRig rig;
  if (rig.init() != 0) {
    state.SkipWithError("init failed");
    return;
  }
  rig.seat(2, 3, 1);
  for (int32_t i = 0; i < 2; ++i) race_double(rig.session()->humans[i])->status.finish_time = 10.0f;
  RiderStepContext step;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      int rc = race_session_step_context_get(rig.session(), &step);
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(step);
    }
    int32_t finished = 0;
    int rc = race_session_all_finished(rig.session(), &finished);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(finished);
  }
}
BENCHMARK(step_contexts_and_finish_test);

}  // namespace
