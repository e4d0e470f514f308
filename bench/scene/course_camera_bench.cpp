// The course cameras' costs: six riders' trigger evaluations per 11.1 ms step against 300
// placed cameras (target: under 1% of the step, about 111 us), and parsing and placing a
// block of 2,000 cameras (target: under 5 ms of the course load).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/course_camera_set.h"
#include "tests/support/course_camera_block.h"

namespace {

// Cameras of no-change shots on a grid along the course, every other one a box.
std::vector<uint8_t> grid_block(int n) {
  std::vector<CourseCameraBlockCamera> cams;
  for (int i = 0; i < n; i++) {
    CourseCameraBlockCamera c;
    c.id = i;
    c.volume_type = (uint32_t)(i & 1);
    c.centre[0] = 500.0f * (float)(i % 40);
    c.centre[1] = 500.0f * (float)(i / 40);
    c.centre[2] = 0;
    c.extents[0] = 400;
    c.extents[1] = 300;
    c.extents[2] = 200;
    c.angles[0] = 0.3f * (float)(i % 7);
    cams.push_back(c);
  }
  return course_camera_block(cams);
}

struct World {
  WorldHolder* holder = new WorldHolder();
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  GameplayContext* ctx = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  CourseCameraStore store{};
  World() {
    for (int i = 0; i < 4; i++) settings->base_matrix[5 * i] = 1.0f;
    holder->render_settings = settings;
    holder->open = 1;
    ctx->world_holder_link = holder;
    course_cameras_open(&store.set, ctx);
  }
  ~World() {
    course_cameras_close(&store.set);
    world_octree_destroy(&holder->octree);
    free(ctx);
    free(settings);
    delete holder;
  }
};

void BM_SixRidersAgainst300Cameras(benchmark::State& state) {
  World w;
  const std::vector<uint8_t> b = grid_block(300);
  if (course_cameras_load(&w.store.set, w.holder, b.data(), b.size())) state.SkipWithError("load");
  uint32_t t = 0;
  for (auto _ : state) {
    for (int r = 0; r < 6; r++) {
      const float p[4] = {(float)((t * 7 + (uint32_t)r * 1300) % 20000), 500.0f * (float)r, 50.0f, 1.0f};
      int rc = course_cameras_evaluate_at(&w.store.set, w.ctx, &w.store.ref, r & 1, r, p);
      benchmark::DoNotOptimize(rc);
    }
    t++;
  }
}
BENCHMARK(BM_SixRidersAgainst300Cameras);

void BM_ParseAndPlace2000Cameras(benchmark::State& state) {
  const std::vector<uint8_t> b = grid_block(2000);
  World w;
  for (auto _ : state) {
    if (course_cameras_load(&w.store.set, w.holder, b.data(), b.size())) state.SkipWithError("load");
    state.PauseTiming();
    course_cameras_unload(&w.store.set);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseAndPlace2000Cameras)->Unit(benchmark::kMillisecond);

}  // namespace
