#include <benchmark/benchmark.h>

#include "game/world/section_release.h"

namespace {

// A section change the rider must not feel: releasing 10,000 leases (each the last count of
// its entry, flag-only so that no neighbour is called) must stay under 1 ms, and linear in
// the lease count (the Arg sweep shows it).
void BM_SectionReleaseLeases(benchmark::State& state) {
  const int32_t n = (int32_t)state.range(0);
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[4] = (int16_t)n;
  WorldSlotTable row{};
  if (!world_slot_table_create(&row, sizes)) {
    state.SkipWithError("row refused");
    return;
  }
  WorldSlotTable* rows[1] = {&row};
  CourseWorld world{};
  world.rows = rows;
  world.row_count = 1;
  for (auto _ : state) {
    state.PauseTiming();
    WorldLeaseStack stack{};
    world_slot_stack_create(&stack, (uint64_t)n);
    for (int32_t i = 0; i < n; ++i) {
      WorldSlotClaim c{};
      world_slot_claim(&row, &stack, &c, 4, world_slot_word((uint32_t)i, 0));
      world_slot_claim_queue(&c);
      world_slot_claim_complete(&c, nullptr, 1);
    }
    state.ResumeTiming();
    int32_t error = 0;
    if (!course_world_section_release_step(&world, &stack, &error)) {
      state.SkipWithError("release stopped");
      break;
    }
  }
  world_slot_table_destroy(&row);
  state.SetComplexityN(n);
}
BENCHMARK(BM_SectionReleaseLeases)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
