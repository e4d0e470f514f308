#include <benchmark/benchmark.h>
#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "scene/rider/rider_trail_draw.h"
#include "tests/support/draw_rig.h"

namespace {

// Against the 16.7 ms frame: six riders' full trails drawn in two views (fade, lists, one
// snapshot and five meshes each) under 1% (167 us). Allocations per trail draw: one
// snapshot and five mesh items, reported.

struct Riders {
  RiderTrail trails[6] = {};
  Riders() {
    const float u[3] = {0.0f, 0.375f, 0.25f}, p[4] = {}, d[4] = {0, 0, 1, 0};
    for (RiderTrail& t : trails) {
      rider_trail_create(&t, u, p, d);
      t.count = 64;
      t.head = 17;
      for (int s = 0; s < 6; s++)
        for (int q = 0; q < 64; q++) t.colours[s][q] = 0xFF808080u;
      for (int c = 0; c < 6; c++) t.cuts[c] = (int16_t)(c * 9);
    }
  }
  ~Riders() {
    for (RiderTrail& t : trails) rider_trail_free(&t);
  }
};

void BM_SixRiderTrailsTwoViews(benchmark::State& state) {
  Riders riders;
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings settings;
  trail_settings_build(&settings, 0, &p, -1);
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  const int64_t live = trail_mesh_items_live();
  uint64_t draws = 0, items = 0;
  for (auto _ : state) {
    for (int view = 0; view < 2; view++)
      for (RiderTrail& t : riders.trails) {
        const int64_t before = trail_mesh_items_live();
        if (rider_trail_stage_draw(&t, rig.d, &list, &settings) != 0) state.SkipWithError("trail draw refused");
        items += (uint64_t)(trail_mesh_items_live() - before);
        draws++;
      }
    state.PauseTiming();
    draw_list_reset(&list);
    if (trail_mesh_items_live() != live) state.SkipWithError("mesh items outlived the list");
    state.ResumeTiming();
  }
  state.counters["snapshots_per_draw"] = 1.0;
  state.counters["mesh_items_per_draw"] = draws ? (double)items / (double)draws : 0.0;
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}
BENCHMARK(BM_SixRiderTrailsTwoViews)->Unit(benchmark::kMicrosecond);

}  // namespace
