#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/actors/world_occluder.h"
#include "host/float/x87_env.h"
#include "tests/support/view_doubles.h"

namespace {

// A course view with 24 walls around the camera (half of them seen from their back) and
// 2,000 object spheres spread over the view; one frame is the prepare and every test. The
// budget is 1% of a 16.7 ms frame: 167 us.
struct OccluderBench {
  WorldOccluderSet set = {};
  std::vector<std::unique_ptr<WorldOccluder*>> slots;
  std::vector<float> spheres;
  const float eye[3] = {0, 0, 100};
  const float target[3] = {0, 1000, 100};
  ViewDouble view{eye, target};
  float lo[4], hi[4];

  OccluderBench() {
    const float u[3] = {300, 0, 0}, v[3] = {0, 0, 200}, away[3] = {0, 1, 0}, toward[3] = {0, -1, 0};
    for (int i = 0; i < 24; ++i) {
      const float c[3] = {(float)((i % 6) * 700 - 1750), (float)(800 + (i / 6) * 900), 100};
      std::vector<uint8_t> r = occluder_record(c, u, v, i % 2 ? away : toward);
      slots.push_back(std::make_unique<WorldOccluder*>(nullptr));
      world_occluder_add(&set, slots.back().get(), r.data(), (uint32_t)r.size());
    }
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
      auto next = [&x]() { return (x = x * 1103515245u + 12345u) >> 8 & 0xFFFF; };
      spheres.insert(spheres.end(), {(float)next() / 16.0f - 2048.0f, (float)next() / 16.0f, (float)(next() % 400),
                                     (float)(10 + next() % 90)});
    }
    view_frustum_bounds(view.view, view.projection, 1.0f, 5000.0f, lo, hi);
  }
  ~OccluderBench() { world_occluders_release(&set); }
};

void BM_OccluderPrepareAndTest2000(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  OccluderBench b;
  int hidden_total = 0;
  for (auto _ : state) {
    if (world_occluders_prepare(&b.set, &b.view.state, b.lo, b.hi) != 0) state.SkipWithError("prepare");
    for (size_t i = 0; i < b.spheres.size(); i += 4) {
      int hidden = 0;
      world_occluders_test(&b.set, &b.spheres[i], &hidden);
      hidden_total += hidden;
    }
    benchmark::DoNotOptimize(hidden_total);
  }
  state.counters["hidden_per_frame"] = (double)hidden_total / (double)state.iterations();
}
BENCHMARK(BM_OccluderPrepareAndTest2000)->Unit(benchmark::kMicrosecond);

}  // namespace
