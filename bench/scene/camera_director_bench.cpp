// One camera view opened over a gameplay of the chase rig's rider and closed again: the time
// of the pair (its sources, three ports through the run-on-owner call, the chase restart) and
// its allocations ("allocs" per pair, -1 where they cannot be counted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "bench/scene/camera_bench_rig.h"
#include "bench/support/alloc_count.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"
#include "scene/effects/scene_state.h"
#include "tests/support/chase_rig.h"

namespace {

void BM_ViewOpenClosePair(benchmark::State& state) {
  ChaseRig rig;
  auto view = zeroed<CameraView>();
  CameraGameplay play;
  play.race->humans[0] = rig.rider.get();
  play.race->human_count = 1;
  rig.rider->links.race_session = play.race.get();
  if (scene_state_make(play.g.get())) {
    state.SkipWithError("scene record");
    return;
  }
  GameRandom random{};
  random_seed(&random, 3);
  const float lens[3] = {0.9f, 12.0f, 25000.0f};
  camera_world_frame_init(camera_world_frame_of(play.g.get()), play.renderer.get(), lens, &random);
  int failed = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) {
    failed |= camera_view_open(view.get(), play.g.get(), &play.registry, (InputMapSet*)&play.input_set, 0, 30000.0f);
    failed |= camera_view_close(view.get());
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  camera_view_open_ops = play.saved;
  scene_state_free(play.g.get());
  if (failed) state.SkipWithError("an open or close failed");
}
BENCHMARK(BM_ViewOpenClosePair)->Unit(benchmark::kMicrosecond);

}  // namespace
