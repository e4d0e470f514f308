#include <benchmark/benchmark.h>

#include "game/actors/physics_rate.h"
#include "host/float/x87_env.h"
#include "tests/support/ribbon_rig.h"

namespace {

// One step of a ribbon (simulation and pose) outside fixed steps, by segment count; the
// per-segment time should stay flat. The budget for 16 ribbons of 16 segments is 1% of an
// 11.1 ms step: 111 us, about 7 us each.
void BM_RibbonStep(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  RibbonRig r;
  Actor* a = r.make((int32_t)state.range(0));
  if (!a) {
    state.SkipWithError("ribbon");
    return;
  }
  r.mesh.record_draws = false;
  const RibbonLaneCounts before = ribbon_lane_counts();
  for (auto _ : state)
    if (ribbon_update(a) != 0) state.SkipWithError("update");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The share of packed steps and poses run again strictly: 0 on a settled strip.
  const RibbonLaneCounts after = ribbon_lane_counts();
  const uint64_t packed = after.packed - before.packed, redone = after.redone - before.redone;
  state.counters["redone"] = packed + redone ? (double)redone / (double)(packed + redone) : 0.0;
}
BENCHMARK(BM_RibbonStep)->Arg(16)->Arg(1024)->Arg(32768)->Unit(benchmark::kMicrosecond);

}  // namespace
