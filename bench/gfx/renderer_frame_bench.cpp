// The frame controller's own work over the recording producer: a frame with an empty list
// and one with a full bank (10,240 entries of a handler that does nothing) must stay under
// 1% of the 16.7 ms frame (167 us) with tracing off. Recording the entries is left out of
// the timing. The time-series switch is read once per thread, so the traced budget (3%,
// 501 us) is measured by running this program with ZARN_PROFILE_TIMESERIES=1.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"
#include "host/runtime/trace_writer.h"

namespace {

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};
void nothing(void*, DrawContext*) {}
const DrawHandler kNothing = nothing;

void run(benchmark::State& state, uint32_t entries) {
  x87_environment_init();
  const bool traced = trace_switch_enabled() != 0;
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  bool ok = rig.started && draw_list_create(&list, &first) == 1;
  if (ok) {
    rig.bind_main_output(640, 480);
    rig.renderer()->draw_list = &list;
    ok = frame_vertex_buffers_create(rig.d) && frame_vertex_buffer_select(rig.d) &&
         game_renderer_mutex_create(rig.renderer()) && render_settings_link_open(&link, &rig.settings, rig.renderer()) == 0;
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    rig.settings.terrain_patches = &patches;
    rig.settings.terrain_ops = &kTerrain;
    rig.d->clear_mode = 1;
    for (uint32_t i = 0; i < 4 && ok; i++) ok = draw_list_rotate(rig.d, &list, 0) == 1;
  }
  if (!ok) state.SkipWithError("no renderer");
  std::vector<DrawCommand> commands(entries, DrawCommand{&kNothing});
  RenderStateRecord r = render_state_default_record();
  for (auto _ : state) {
    state.PauseTiming();
    rig.producer.clear();
    for (uint32_t i = 0; i < entries; i++) {
      r.control = (i % 40) << 26;
      draw_list_add(rig.d, &list, &commands[i], &r);
    }
    state.ResumeTiming();
    game_renderer_frame(rig.d, &list);
  }
  if (rig.d->sticky_error) state.SkipWithError("the frame failed");
  state.counters["budget_us"] = traced ? 501.0 : 167.0;
  render_settings_link_close(&link);
  rig.renderer()->draw_list = nullptr;
  list.executing = 0;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

void BM_FrameEmptyList(benchmark::State& state) { run(state, 0); }
void BM_FrameFullBank(benchmark::State& state) { run(state, 10240); }
BENCHMARK(BM_FrameEmptyList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFullBank)->Unit(benchmark::kMicrosecond);

}  // namespace
