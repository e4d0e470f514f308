// The effects' share of a 90 Hz step (11.1 ms): 200 emitters stepped once each (budget
// 2%, 222 us) and the 16,384 point vertices of one animated-points pass (budget 1%,
// 111 us), per iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/effect_random.h"
#include "gfx/effects/emitter_state.h"

namespace {

void BM_EmittersStep200(benchmark::State& state) {
  GameRandom r;
  random_seed(&r, 1);
  std::vector<EmitterState> emitters(200);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float step[4] = {0.5f, 0, 0.25f, 0};
  for (uint32_t i = 0; i < emitters.size(); ++i) {
    EmitterStateDescription d;
    memset(&d, 0, sizeof d);
    d.count = 10 + i * 7;
    d.stop_time = i % 3 == 0 ? 2.0f : -1.0f;
    d.time_scale = 1.0f + (float)(i % 4);
    d.lifetime_mean = 1.5f;
    d.lifetime_range = 0.5f;
    d.velocity_axis[2][2] = 100.0f;
    d.drift[2] = -300.0f;
    d.frame_count = 4;
    d.frame_rate = 20.0f;
    emitter_state_create(&emitters[i], &d, m, step, &r);
  }
  for (auto _ : state) {
    for (EmitterState& e : emitters) {
      if (e.done) e.done = 0, e.stop_timer = 2.0f;
      benchmark::DoNotOptimize(emitter_fade_step(&e, 90));
    }
  }
}
BENCHMARK(BM_EmittersStep200);

void BM_PointVertices16384(benchmark::State& state) {
  GameRandom r;
  random_seed(&r, 2);
  EffectRandomTable table = {};
  if (!effect_random_table_create(&table, &r)) {
    state.SkipWithError("no random table");
    return;
  }
  uint32_t first = 0;
  for (auto _ : state) {
    EffectRandomPoint* points = nullptr;
    benchmark::DoNotOptimize(effect_random_points(&table, first, 16384, &points));
    free(points);
    first = (first + 977) & 0x7FFF;
  }
  effect_random_table_free(&table);
}
BENCHMARK(BM_PointVertices16384);

}  // namespace
