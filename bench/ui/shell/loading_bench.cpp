// The loading screen's draw slot into the recording draw context: the animation's two
// sprites under their own state, view and matrix, and the renderer's frame over them. It
// covers the load it shows, so it must stay under 1% of a 16.7 ms frame (167 us).
#include <benchmark/benchmark.h>

#include <string.h>

#include "files/recursive_lock.h"
#include "game/loop/game_launch.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "tests/support/draw_rig.h"
#include "ui/shell/loading_modules.h"

namespace {

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

struct LoadingBench {
  DrawRig draw;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  GameLaunch launch = {};
  LoadingProgress progress = {};
  LaunchContext lc = {};
  bool ok = true;
  LoadingBench() {
    ok = draw.started;
    draw.bind_main_output(640, 480);
    ok = ok && draw_list_create(&list, &first) == 1;
    draw.renderer()->draw_list = &list;
    ok = ok && frame_vertex_buffers_create(draw.d) == 1 && frame_vertex_buffer_select(draw.d) == 1;
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(draw.d, k);
    ok = ok && game_renderer_mutex_create(draw.renderer()) == 1;
    draw.settings.terrain_patches = &patches;
    draw.settings.terrain_ops = &kTerrain;
    draw.d->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) ok = ok && draw_list_rotate(draw.d, &list, 0) == 1;
    ok = ok && render_settings_link_open(&link, &draw.settings, draw.renderer()) == 0;
    draw.module.ready = 1;
    draw.module.matrices = draw.stack;
    draw.renderer()->matrices = &draw.module.matrices;
    loading_progress_init(&progress);
    progress.fade = 1.0f;
    launch.record = &progress;
    launch.images.loaded = 0x1F;
    for (int i = 0; i < 5; ++i) launch.images.selectors[i] = -1;  // no texture to bind
    lc.start = &launch;
    lc.render = &draw.module;
  }
  ~LoadingBench() {
    render_settings_link_close(&link);
    graphics_batcher_clear_queue(draw.batcher);
    draw.renderer()->draw_list = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(draw.d, k);
    frame_vertex_buffers_destroy(draw.d);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    draw.renderer()->mutex_created = 0;
  }
};

void BM_LoadingProgressDraw(benchmark::State& state) {
  LoadingBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    loading_progress_tick(&b.progress);
    const uint64_t r = loading_progress_draw(&b.lc);
    if (engine_result_error(r) != 0) {
      state.SkipWithError("draw failed");
      break;
    }
    frames += engine_result_flag(r, ENGINE_RESULT_DREW_SHIFT);
    b.draw.producer.clear();
    benchmark::DoNotOptimize(r);
  }
  // Every pass must have drawn a frame for the figure to mean anything.
  state.counters["frames_per_pass"] =
      benchmark::Counter((double)frames / (double)(state.iterations() ? state.iterations() : 1));
}
BENCHMARK(BM_LoadingProgressDraw);

}  // namespace
