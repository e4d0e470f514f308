// The snapshot stream's share of a module capture: 81,920 bytes written as 2,000 actor
// records of 16 to 520 bytes into one capture slot, then read back, through
// snapshot_stream_write and snapshot_stream_read alone. Reported beside the actors' own
// 2,000-record benchmark (bench_game_actors BM_ClassRecordsWriteRead2000). Counters:
// frame_share_pct, the stream time of one capture taken every 60th frame as a share of
// the 16.7 ms frame (target below 2); allocations, the heap allocations made by the
// writes and reads (target 0; -1 in sanitizer builds, which keep their own allocator).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "bench/support/alloc_count.h"
#include "replay/snapshot_stream.h"

namespace {

const uint32_t kRecords = 2000;
const uint32_t kBytes = SNAPSHOT_RING_SLOT_BYTES;

// Record sizes of 16 to 520 bytes that fill the slot exactly: most small, every 25th large.
std::vector<uint32_t> record_sizes() {
  std::vector<uint32_t> sizes(kRecords);
  uint64_t total = 0;
  for (uint32_t i = 0; i < kRecords; ++i) {
    sizes[i] = i % 25 == 0 ? 520u : 16u + (i * 7u) % 9u;
    total += sizes[i];
  }
  // Spread what is left (or too much) over the small records, keeping each in 16..520.
  for (uint32_t i = 1; total != kBytes; i = (i + 1) % kRecords) {
    if (total < kBytes && sizes[i] < 520) {
      ++sizes[i];
      ++total;
    } else if (total > kBytes && sizes[i] > 16) {
      --sizes[i];
      --total;
    }
  }
  return sizes;
}

void BM_SnapshotStreamCapture2000Records(benchmark::State& state) {
  const std::vector<uint32_t> sizes = record_sizes();
  std::vector<uint8_t> source(520), sink(520);
  for (uint32_t i = 0; i < 520; ++i) source[i] = (uint8_t)(i * 13 + 7);
  SnapshotStream s;
  snapshot_stream_init(&s);
  if (snapshot_stream_alloc(&s, kBytes) != 0) {
    state.SkipWithError("no capture buffer");
    return;
  }
  double allocations = 0;
  double seconds = 0;
  uint64_t captures = 0;
  for (auto _ : state) {
    double before = bench_allocations();
    auto start = std::chrono::steady_clock::now();
    int rc = snapshot_stream_restart(&s);
    for (uint32_t i = 0; rc == 0 && i < kRecords; ++i) rc = snapshot_stream_write(&s, source.data(), sizes[i]);
    snapshot_stream_rewind_read(&s);
    for (uint32_t i = 0; rc == 0 && i < kRecords; ++i) rc = snapshot_stream_read(&s, sink.data(), sizes[i]);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before >= 0) allocations += bench_allocations() - before;
    if (rc != 0 || s.used != kBytes) {
      state.SkipWithError("a write or read failed");
      break;
    }
    benchmark::DoNotOptimize(sink.data());
    ++captures;
  }
  snapshot_stream_release(&s);
  state.SetBytesProcessed((int64_t)captures * kBytes * 2);
  if (captures) state.counters["frame_share_pct"] = seconds / (double)captures / 60.0 / 0.0167 * 100.0;
  state.counters["allocations"] = bench_allocations() < 0 ? -1.0 : allocations;
}
BENCHMARK(BM_SnapshotStreamCapture2000Records)->Unit(benchmark::kMicrosecond);

}  // namespace
