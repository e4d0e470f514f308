// Morph weights: 64 targets of 2,000 deltas each applied to a 4,000-vertex set, with the
// weights changed before every apply so each one recomputes (reported per apply). Run by
// hand on an idle machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/model/model_draw.h"
#include "host/float/x87_env.h"

namespace {

void MorphWeightsApply(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  const uint32_t targets = 64, deltas = 2000, vertices = 4000;
  std::vector<std::vector<MorphDelta>> copies(targets);
  MorphSet set{};
  set.target_count = targets;
  set.vertex_count = vertices;
  for (uint32_t t = 0; t < targets; ++t) {
    for (uint32_t k = 0; k < deltas; ++k)
      copies[t].push_back(MorphDelta{(int16_t)(k % 512), (int16_t)(t * 3), (int16_t)-(int)k, (uint16_t)((k * 7 + t) % vertices)});
    set.targets[t] = {(int32_t)deltas, copies[t].data()};
  }
  std::vector<float> stored(targets), a(vertices * 3), b(vertices * 3), weights(targets);
  set.buffers[0] = a.data();
  set.buffers[1] = b.data();
  morph_set_bind(&set, stored.data(), targets);
  float step = 0;
  for (auto _ : state) {
    step += 0.01f;
    for (uint32_t t = 0; t < targets; ++t) weights[t] = 0.5f + 0.001f * (float)t + step;
    morph_weights_apply(&set, weights.data());
    benchmark::DoNotOptimize(set.buffers[set.current][0]);
  }
}
BENCHMARK(MorphWeightsApply)->Unit(benchmark::kMicrosecond);

}  // namespace
