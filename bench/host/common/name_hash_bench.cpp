/*
 * Times one name_hash call per iteration, cycling through three literals.
 */
#include <benchmark/benchmark.h>

#include "host/common/name_hash.h"

static void BM_NameHash(benchmark::State& state) {
  const char* names[] = {"fefont", "PauseMenuOverlayRoot", "hud_radar_icon_07"};
  size_t i = 0;
  for (auto _ : state) {
    // Without DoNotOptimize the unused hash could be dropped.
    benchmark::DoNotOptimize(name_hash(names[i++ % 3]));
  }
}
BENCHMARK(BM_NameHash);
