// The actor grid's block codec over 10,000 rows (a busy course) and the 149,796-row limit:
// world_grid_block_write, world_grid_block_read (the hash, the row decode and the checks)
// and the FNV-1a pass alone, reported as bytes per second. A driven replay step reads one
// grid, so the 10,000-row write and read is meant to stay well inside the 11.1 ms step.
// The census and the verification against a live registry are not part of this program.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "replay/actor_grid.h"

namespace {

const CaptureIdentity kId = {5, 700, 42, 123456789, 9, 3};

// Rows as a course holds them: mostly plain actors, some with controllers, every 50th a
// class-4 actor with its two extras, the last few class-6 markers in bucket 8.
struct Grid {
  std::vector<ActorGridRow> rows;
  std::vector<uint32_t> extras;
  ActorGrid grid = {};
  explicit Grid(uint32_t count) {
    rows.resize(count);
    extras.assign(2 * (size_t)count, 0x3F800000u);
    const uint32_t markers = count / 20;
    for (uint32_t i = 0; i < count; ++i) {
      ActorGridRow& r = rows[i];
      r = {};
      r.id = i + 1;
      if (i >= count - markers) {
        r.bucket = 8;
        r.klass = 6;
        r.bound = 1;
        r.object = 0x02000000u | i;
      } else if (i % 50 == 0) {
        r.bucket = 1;
        r.klass = 4;
        r.rate = r.rate2 = ACTOR_GRID_RATE;
        r.extras = &extras[2 * (size_t)i];
      } else {
        r.bucket = 1;
        r.klass = i % 3 ? 0 : 13;
        r.bound = 1;
        r.object = 0x01000000u | i;
        r.controller = i % 7;
        r.controller_value = r.controller ? i & 1 : 0;
      }
    }
    grid.identity = kId;
    grid.row_count = count;
    grid.rows = rows.data();
  }
};

void BM_GridWriteRead(benchmark::State& state) {
  Grid g((uint32_t)state.range(0));
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    if (world_grid_block_write(&g.grid, &kId, &out, &size) != 0) state.SkipWithError("write");
    ActorGrid back = {};
    if (world_grid_block_read(out, size, &kId, &back) != 0) state.SkipWithError("read");
    actor_grid_free(&back);
    free(out);
    bytes += 2ull * size;
  }
  state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_GridWriteRead)->Arg(10000)->Arg(ACTOR_GRID_ROWS_MAX)->Unit(benchmark::kMicrosecond);

void BM_GridFnv1a(benchmark::State& state) {
  Grid g((uint32_t)state.range(0));
  uint8_t* out = nullptr;
  uint32_t size = 0;
  if (world_grid_block_write(&g.grid, &kId, &out, &size) != 0) {
    state.SkipWithError("write");
    return;
  }
  uint32_t h = 0;
  for (auto _ : state) {
    h ^= grid_fnv1a(out, size);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * size);
  free(out);
}
BENCHMARK(BM_GridFnv1a)->Arg(10000)->Arg(ACTOR_GRID_ROWS_MAX)->Unit(benchmark::kMicrosecond);

}  // namespace
