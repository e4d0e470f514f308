#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/world/terrain_patch.h"
#include "host/float/x87_env.h"
#include "tests/support/terrain_records.h"

namespace {

// A cold build of the renderer's 1,500 grids: every build stitches against the grids
// already cached, so the whole costs O(N^2) edge-key tests. Reported per build and for the
// whole set; the budget of the whole is 50 ms.

constexpr uint32_t kColumns = 50, kRows = 30;  // 1,500 neighbouring patches

void BM_TerrainColdBuild1500(benchmark::State& state) {
  x87_environment_init();
  const float along[3] = {1, 0, 0}, across[3] = {0, 0, 1};
  for (auto _ : state) {
    state.PauseTiming();
    {
      TerrainRig rig(TERRAIN_RENDERER_CAPACITY, (int32_t)(kColumns * kRows));
      for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < kColumns; ++c) {
          const float origin[3] = {64.0f * c, 0.01f * (float)((r * 7 + c * 3) % 5), 64.0f * r};
          rig.put(terrain_flat_spec((r * kColumns + c) << 8, origin, along, across, 64.0f));
        }
      state.ResumeTiming();
      for (uint32_t i = 0; i < kColumns * kRows; ++i) benchmark::DoNotOptimize(rig.get(i));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["s_per_build"] =
      benchmark::Counter((double)state.iterations() * kColumns * kRows, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_TerrainColdBuild1500)->Unit(benchmark::kMillisecond);

// All hits: one list move each.
void BM_TerrainWarmTouch1500(benchmark::State& state) {
  x87_environment_init();
  const float along[3] = {1, 0, 0}, across[3] = {0, 0, 1};
  TerrainRig rig(TERRAIN_RENDERER_CAPACITY, (int32_t)(kColumns * kRows));
  for (uint32_t i = 0; i < kColumns * kRows; ++i) {
    const float origin[3] = {64.0f * (i % kColumns), 0, 64.0f * (i / kColumns)};
    rig.put(terrain_flat_spec(i << 8, origin, along, across, 64.0f));
    rig.get(i);
  }
  for (auto _ : state)
    for (uint32_t i = 0; i < kColumns * kRows; ++i) benchmark::DoNotOptimize(rig.get(i));
}
BENCHMARK(BM_TerrainWarmTouch1500)->Unit(benchmark::kMicrosecond);

}  // namespace
