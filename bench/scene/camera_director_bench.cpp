// One camera view opened over a gameplay of the chase rig's rider and closed again: the time
// of the pair (its sources, three ports through the run-on-owner call, the chase restart) and
// its allocations ("allocs" per pair, -1 where they cannot be counted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "bench/support/alloc_count.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"
#include "scene/effects/scene_state.h"
#include "tests/support/chase_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

int run_here(void*, void (*fn)(void*), void* data) {
  fn(data);
  return 0;
}
int g_port;
int acquire(InputMapSet*, uint32_t, void** out) {
  *out = &g_port;
  return 0;
}
int give_back(InputMapSet*) { return 0; }

void BM_ViewOpenClosePair(benchmark::State& state) {
  ChaseRig rig;
  auto g = zeroed<GameplayContext>();
  auto module = zeroed<GameModule>();
  auto race = zeroed<RaceSession>();
  auto renderer = zeroed<GameRenderer>();
  auto view = zeroed<CameraView>();
  CameraViewSet set{};
  int registry = 0, input_set = 0;
  const CameraViewOpenOps saved = camera_view_open_ops;
  camera_view_open_ops = {camera_view_world_fill_default, run_here, acquire, give_back};
  camera_tuning_defaults(reinterpret_cast<CameraTuning*>(module->camera_record));
  g->module = module.get();
  g->session_link = race.get();
  g->view_set = &set;
  race->humans[0] = rig.rider.get();
  race->human_count = 1;
  rig.rider->links.race_session = race.get();
  if (scene_state_make(g.get())) {
    state.SkipWithError("scene record");
    return;
  }
  GameRandom random{};
  random_seed(&random, 3);
  const float lens[3] = {0.9f, 12.0f, 25000.0f};
  camera_world_frame_init(camera_world_frame_of(g.get()), renderer.get(), lens, &random);
  int failed = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) {
    failed |= camera_view_open(view.get(), g.get(), &registry, (InputMapSet*)&input_set, 0, 30000.0f);
    failed |= camera_view_close(view.get());
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  camera_view_open_ops = saved;
  scene_state_free(g.get());
  if (failed) state.SkipWithError("an open or close failed");
}
BENCHMARK(BM_ViewOpenClosePair)->Unit(benchmark::kMicrosecond);

}  // namespace
