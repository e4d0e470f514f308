#include <benchmark/benchmark.h>

#include "host/float/x87_env.h"
#include "tests/support/slot_job_rig.h"

namespace {

// Against the 16.7 ms frame the update and draw together stay under 2% (334 us).

// 15 slots of 5 rows (40 vertices), each with 60 objects, updated and drawn halfway
// between updates once per frame.
void BM_SlotJobFullUpdateAndDraw(benchmark::State& state) {
  x87_environment_init();
  SlotJobRig rig;
  rig.mesh.record_draws = false;
  for (uint32_t slot = 0; slot < WAVE_SLOTS; ++slot) {
    WaveParams p = wave_params_lively((float)slot);
    for (uint32_t i = 0; i < WAVE_SLOT_OBJECTS; ++i) {
      int out = 0;
      if (rig.add(rig.object(), p, &out) != 0 || !out) state.SkipWithError("add refused");
    }
  }
  SlotJob* job = rig.job();
  for (auto _ : state) {
    if (slot_job_update(job) != 0) state.SkipWithError("update failed");
    SlotJobDrawRequest r = rig.request(job->update_time + 8000000);
    if (slot_job_draw(job, &r) != 0) state.SkipWithError("draw failed");
    rig.tick();
  }
}
BENCHMARK(BM_SlotJobFullUpdateAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
