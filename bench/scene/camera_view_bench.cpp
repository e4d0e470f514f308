// Two camera views updated per 11.1 ms step over a 64-patch course with the landed segment
// probes, two probes each (target: under 3% of the step, about 333 us; the share is the
// "step_pct" counter), and the snowfall of two views with 54 flakes each updated and turned
// into sprites per 16.7 ms frame (target: under 0.5%, about 83 us; "frame_pct"), and their
// draw pass over a recording draw context.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the course rig checks its set-up with the test macros

#include <chrono>

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "scene/camera/snowfall.h"
#include "scene/effects/effect_buckets.h"
#include "tests/support/camera_view_rig.h"
#include "tests/support/draw_rig.h"

namespace {

// Each benchmark builds its scene, then reads a steady clock around the measured calls inside the
// loop and turns the summed nanoseconds into a percentage of the step or the frame. The two
// snowfall benchmarks share the same load but split the work: one runs update and sprite building
// over effects kept in buckets, the other only draws hand-made nodes that stay outside them.
// Results of the timed calls are or-ed into one flag, which is looked at after the loop, so a
// failure is reported without a branch in the timed part.
constexpr double kStepNs = 11.1e6;
constexpr double kFrameNs = 16.7e6;

void BM_TwoViewsOverPatchCourse(benchmark::State& state) {
  CameraViewCourse course;
  CameraViewSet set{};
  CameraViewRig views[2];
  if (camera_view_set_init(&set, views[0].renderer.get(), &views[0].view.params, &views[1].view.params, 2)) {
    state.SkipWithError("view set");
    return;
  }
  for (uint32_t v = 0; v < 2; v++)
    if (views[v].open(&course.world, &set, v)) {
      state.SkipWithError("view open");
      return;
    }
  uint32_t t = 1;
  // These 119 untimed steps let both views settle first. They leave t at 120, so the timed loop
  // carries on with the next step number and the views see no gap or repeat.
  for (; t < 120; t++)
    for (uint32_t v = 0; v < 2; v++) views[v].step(t, v ? 700.0f : 1100.0f);
  int failed = 0;
  double ns = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    for (uint32_t v = 0; v < 2; v++) failed |= views[v].step(t, v ? 700.0f : 1100.0f);
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
    t++;
  }
  // The sum is divided by the iterations before it is compared with the step: an average of
  // 333,000 ns for both views gives 3.0.
  state.counters["step_pct"] = 100.0 * ns / (double)state.iterations() / kStepNs;
  if (failed) state.SkipWithError("an update failed");
}
BENCHMARK(BM_TwoViewsOverPatchCourse)->Unit(benchmark::kMicrosecond);

void BM_SnowfallTwoViews54Flakes(benchmark::State& state) {
  EffectBuckets buckets{};
  if (effect_buckets_open(&buckets, 9)) {
    state.SkipWithError("buckets");
    return;
  }
  SnowfallEffect* slots[2] = {nullptr, nullptr};
  float cameras[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  SnowfallViewTable table{};
  GameRandom random{};
  random_seed(&random, 5);
  SnowfallFlakeWords words{0x3F812345u, {0.0f, 0.3f}};
  for (int v = 0; v < 2; v++) {
    snowfall_create(&slots[v], &buckets, v);
    table.keys[v] = (uint32_t)v;
    table.slots[v] = slots[v];
    // The table keeps a pointer to the camera row, so moving cameras[v][0] in the loop is seen by
    // the next update without filling the table again.
    table.cameras[v] = cameras[v];
  }
  table.count = 2;
  SnowfallFrame frame{&table, 2, 0, &random, &words};
  SnowfallSprite sprites[60];
  // Tops an effect back up to 30 small and 24 large flakes, so each frame starts with the full
  // load whatever the last update removed. The count also places the flake: small ones start at x
  // 100 and the thirtieth lands at 390. Both loops rely on each add raising its count.
  auto refill = [&](SnowfallEffect* n) {
    while (n->small_count < 30) snowfall_add_small(n, &words, 100.0f + 10.0f * (float)n->small_count, 200, 6, 6);
    while (n->large_count < 24) snowfall_add_large(n, &words, 300.0f + 5.0f * (float)n->large_count, 220, 0);
  };
  int failed = 0;
  double ns = 0;
  uint32_t drawn = 0;
  for (auto _ : state) {
    // Refilling is kept out of both measures: the library's timer is paused, and the clock behind
    // frame_pct starts only after it resumes.
    state.PauseTiming();
    for (SnowfallEffect* n : slots) refill(n);
    state.ResumeTiming();
    const auto a = std::chrono::steady_clock::now();
    for (int v = 0; v < 2; v++) {
      cameras[v][0] += 8.0f;  // 17 km/h
      failed |= snowfall_update(slots[v], &frame);
      const float origin[2] = {320.0f * (float)v, 0.0f};
      uint32_t count = 0;
      failed |= snowfall_sprites(slots[v], origin, sprites, 60, &count);
      drawn += count;
    }
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
  }
  benchmark::DoNotOptimize(drawn);
  state.counters["frame_pct"] = 100.0 * ns / (double)state.iterations() / kFrameNs;
  // The effects were created over the buckets, so they are destroyed while the buckets are still
  // open.
  snowfall_destroy(&slots[0]);
  snowfall_destroy(&slots[1]);
  effect_buckets_close(&buckets);
  if (failed) state.SkipWithError("a snowfall step failed");
}
BENCHMARK(BM_SnowfallTwoViews54Flakes)->Unit(benchmark::kMicrosecond);

// The draw pass of two views of 54 flakes each over a recording draw context: a fixed count
// of frames, so the frame's vertex buffer (32,768 vertices) is never full.
void BM_SnowfallDrawTwoViews54Flakes(benchmark::State& state) {
  DrawRig rig;
  DrawCommandList list{};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  const int32_t small = 501, large = 502;
  memcpy(rig.d->effect_textures + 4 * SNOWFALL_SMALL_TEXTURE, &small, 4);
  memcpy(rig.d->effect_textures + 4 * SNOWFALL_LARGE_TEXTURE, &large, 4);
  static SnowfallEffect nodes[2];
  SnowfallViewTable table{};
  SnowfallFlakeWords words{0x3F812345u, {0.0f, 0.3f}};
  for (int v = 0; v < 2; v++) {
    // The nodes are static and outlive a call, so they are reset here. Otherwise a repeated run
    // would start with the flakes of the run before.
    nodes[v] = SnowfallEffect{};
    nodes[v].view = v;
    while (nodes[v].small_count < 30) snowfall_add_small(&nodes[v], &words, 100.0f + 10.0f * (float)nodes[v].small_count, 200, 6, 6);
    while (nodes[v].large_count < 24) snowfall_add_large(&nodes[v], &words, 300.0f + 5.0f * (float)nodes[v].large_count, 220, 0);
    table.keys[v] = (uint32_t)v;
    table.slots[v] = &nodes[v];
  }
  table.count = 2;
  SnowfallDrawFrame frame{};
  frame.frame.views = &table;
  frame.frame.view_count = 2;
  frame.settings = rig.renderer()->settings;
  frame.stack = &rig.stack;
  int failed = 0;
  double ns = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    for (int v = 0; v < 2; v++) {
      // One frame record serves both views, so the view number and the origin must be set before
      // each draw.
      frame.frame.current_view = v;
      frame.origin[0] = 320.0f * (float)v;
      failed |= snowfall_draw(&nodes[v], &frame, rig.d, &list);
    }
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
  }
  state.counters["frame_pct"] = 100.0 * ns / (double)state.iterations() / kFrameNs;
  // Queued work goes first, then the renderer's pointer to the list, and only then the list
  // itself, so nothing is left pointing at a destroyed list.
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
  if (failed || rig.d->sticky_error) state.SkipWithError("a snowfall draw failed");
}
// Fifty frames submit up to 50 x 2 x 54 = 5,400 flakes, which leaves about six vertices of the
// buffer for each. More flakes or iterations need that sum done again.
BENCHMARK(BM_SnowfallDrawTwoViews54Flakes)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
