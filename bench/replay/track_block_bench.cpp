// The track over a full run of 95,325 points of six riders: the recording of one step
// (begin, six values, commit) as a share of the 11.1 ms simulation step, with the
// allocations of a run over an already grown track counted (none are expected); and
// track_block_write plus track_block_read of the full track with 10 segments in bytes per
// second, with the FNV-1a pass alone over the same block beside it.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>

#include "bench/support/alloc_count.h"
#include "replay/track_block.h"
#include "tests/support/sim_capture_builder.h"

namespace {

const uint32_t kSix = 0x358D1;
const double kStepS = 1.0 / 90.0;

TrackPoint point_at(uint32_t i) {
  TrackPoint p = {};
  p.epoch = 1;
  p.ticks = i + 1;
  p.step = i + 1;
  p.epoch_start_ns = 1000;
  p.tick = (int32_t)i;
  p.layout = kSix;
  return p;
}

bool record_run(TrackBlock* t) {
  for (uint32_t i = 0; i < TRACK_POINT_LIMIT; ++i) {
    const TrackPoint p = point_at(i);
    if (track_point_begin(t, &p) != 0) return false;
    for (uint32_t s = 0; s < 6; ++s)
      if (track_point_set_value(t, s, (uint64_t)i * 6 + s) != 0) return false;
    if (track_point_commit(t) != 0) return false;
  }
  return true;
}

void BM_TrackRecordStep(benchmark::State& state) {
  TrackBlock t = {};
  if (!record_run(&t)) {
    state.SkipWithError("grow");
    track_clear(&t);
    return;
  }
  double allocations = 0;
  for (auto _ : state) {
    t.point_count = 0;  // the grown array is reused
    const double before = bench_allocations();
    if (!record_run(&t)) state.SkipWithError("record");
    allocations = before < 0 ? -1 : bench_allocations() - before;
  }
  state.SetItemsProcessed((int64_t)state.iterations() * TRACK_POINT_LIMIT);
  state.counters["step_s"] =
      benchmark::Counter((double)TRACK_POINT_LIMIT, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.counters["allocations"] = allocations;
  state.counters["step_budget_s"] = kStepS * 0.005;
  track_clear(&t);
}
BENCHMARK(BM_TrackRecordStep)->Unit(benchmark::kMillisecond);

// The full track with ten segments, each with a six-rider capture and an empty grid.
bool full_track(TrackBlock* t) {
  if (!record_run(t)) return false;
  SimCapturePtr c = sim_capture_make(6, 2, 4);
  for (int32_t k = 0; k < 10; ++k) {
    const uint64_t index = 9000ull * (uint64_t)k + 100;
    const uint64_t count = t->point_count;
    t->point_count = index + 1;  // each segment follows its own point
    uint64_t at = 0;
    track_point_time(&t->points[index], &at);
    ActorGrid g = {};
    g.identity = track_point_identity(&t->points[index]);
    const int rc = track_segment_add(t, (int32_t)index, at + 1000, (uint64_t)k + 1, c.get(), &g);
    t->point_count = count;
    if (rc != 0) return false;
  }
  return true;
}

void BM_TrackBlockWriteRead(benchmark::State& state) {
  TrackBlock t = {};
  if (!full_track(&t)) {
    state.SkipWithError("track");
    track_clear(&t);
    return;
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t size = 0;
    if (track_block_write(&t, &out, &size) != 0) state.SkipWithError("write");
    TrackBlock back = {};
    if (track_block_read(out, size, &back) != 0) state.SkipWithError("read");
    track_clear(&back);
    free(out);
    bytes += 2ull * size;
  }
  state.SetBytesProcessed((int64_t)bytes);
  track_clear(&t);
}
BENCHMARK(BM_TrackBlockWriteRead)->Unit(benchmark::kMillisecond);

void BM_TrackFnv1a(benchmark::State& state) {
  TrackBlock t = {};
  uint8_t* out = nullptr;
  size_t size = 0;
  if (!full_track(&t) || track_block_write(&t, &out, &size) != 0) {
    state.SkipWithError("track");
    track_clear(&t);
    return;
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(grid_fnv1a(out + TRACK_HEADER_SIZE, size - TRACK_HEADER_SIZE));
    bytes += size - TRACK_HEADER_SIZE;
  }
  state.SetBytesProcessed((int64_t)bytes);
  free(out);
  track_clear(&t);
}
BENCHMARK(BM_TrackFnv1a)->Unit(benchmark::kMillisecond);

}  // namespace
