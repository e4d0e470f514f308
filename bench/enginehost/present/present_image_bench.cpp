// The CPU image path of a presented frame.
//
// BM_ColourMap1280x960: mapping a 1280 x 960 image through a brightness-150 colour table,
// with memcpy of the same image timed in the same run; counters map_gbps, memcpy_gbps and
// share, map over memcpy throughput (target at least 0.25).
// BM_FilteredScale640To1440: the filtered scaler from a 640 x 480 frame into its 1440 x 1080
// aspect-fit rectangle of a 1920 x 1080 output; counters ms per scale and frame_percent of
// the 16.7 ms frame (target under 100). BM_PointScale640To1440 is the same with point
// sampling.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/present/letterbox.h"
#include "enginehost/present/colour_table.h"
#include "enginehost/present/image_scale.h"

namespace {

std::vector<uint8_t> pattern(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = (uint8_t)(i * 131 + (i >> 9));
  return v;
}

void BM_ColourMap1280x960(benchmark::State& state) {
  const size_t pixels = 1280 * 960;
  std::vector<uint8_t> src = pattern(pixels * 4), dst(pixels * 4);
  uint8_t table[COLOUR_TABLE_ENTRIES];
  colour_table_build(nullptr, 150, table);
  double map_s = 0, copy_s = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    double t0 = bench_now_s();
    colour_table_map_pixels(table, src.data(), dst.data(), pixels);
    double t1 = bench_now_s();
    benchmark::DoNotOptimize(dst.data());
    memcpy(dst.data(), src.data(), pixels * 4);
    benchmark::ClobberMemory();
    double t2 = bench_now_s();
    map_s += t1 - t0;
    copy_s += t2 - t1;
    ++rounds;
  }
  double bytes = (double)pixels * 4 * (double)rounds;
  state.counters["map_gbps"] = bytes / map_s / 1e9;
  state.counters["memcpy_gbps"] = bytes / copy_s / 1e9;
  state.counters["share"] = copy_s / map_s;
}
BENCHMARK(BM_ColourMap1280x960)->Unit(benchmark::kMillisecond);

using ScaleFn = int (*)(const void*, size_t, uint32_t, uint32_t, uint32_t, void*, size_t, uint32_t,
                        uint32_t, ImageRect);

void scale_640_to_1440(benchmark::State& state, ScaleFn fn) {
  std::vector<uint8_t> src = pattern(640 * 480 * 4), dst(1920 * 1080 * 4);
  ImageRect rect;
  present_aspect_fit(1920, 1080, 640, 480, &rect);
  double total = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    double t0 = bench_now_s();
    int rc = fn(src.data(), src.size(), 640, 480, 1, dst.data(), dst.size(), 1920, 1080, rect);
    total += bench_now_s() - t0;
    ++rounds;
    if (rc != 0) state.SkipWithError("scale refused");
    benchmark::DoNotOptimize(dst.data());
  }
  double ms = total / (double)rounds * 1e3;
  state.counters["ms"] = ms;
  state.counters["frame_percent"] = ms / (1000.0 / 60.0) * 100.0;
}

void BM_FilteredScale640To1440(benchmark::State& state) {
  scale_640_to_1440(state, image_scale_filtered);
}
BENCHMARK(BM_FilteredScale640To1440)->Unit(benchmark::kMillisecond);

void BM_PointScale640To1440(benchmark::State& state) { scale_640_to_1440(state, image_scale_point); }
BENCHMARK(BM_PointScale640To1440)->Unit(benchmark::kMillisecond);

}  // namespace
