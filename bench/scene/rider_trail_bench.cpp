/*
 * Times two parts of the riders' effects separately: drawing six trails into a draw list, and
 * building the vertices of the ring, streak, plane, marker and beam effects. The trail run goes
 * through a drawing rig and uses the count of live mesh items both to measure items per draw and
 * to check that resetting the list gives them all back. The geometry run needs no rig, since its
 * builders write into local arrays that are overwritten for each rider.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "scene/rider/rider_effect_geometry.h"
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
      // Set after creation, so that creation cannot overwrite it. A count of 64 with the head at
      // 17 puts the head in the middle of the points and not at index 0.
      t.count = 64;
      t.head = 17;
      for (int s = 0; s < 6; s++)
        for (int q = 0; q < 64; q++) t.colours[s][q] = 0xFF808080u;
      // Spreads the six cuts over the 64 points: 0, 9, 18, 27, 36 and 45.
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
  // The baseline is taken after the frame is started, and the count has to come back to it after
  // each reset of the list.
  const int64_t live = trail_mesh_items_live();
  uint64_t draws = 0, items = 0;
  for (auto _ : state) {
    for (int view = 0; view < 2; view++)
      for (RiderTrail& t : riders.trails) {
        // Read around a single draw, so the difference is what that draw added while the list
        // still holds its items. Two views of six trails make 12 draws per iteration; at five
        // items each, items grows by 60 and the ratio is 5.
        const int64_t before = trail_mesh_items_live();
        if (rider_trail_stage_draw(&t, rig.d, &list, &settings) != 0) state.SkipWithError("trail draw refused");
        items += (uint64_t)(trail_mesh_items_live() - before);
        draws++;
      }
    // Resetting the list is bookkeeping between frames, so it is kept out of the time, but it has
    // to happen or the items would pile up over the iterations.
    state.PauseTiming();
    draw_list_reset(&list);
    if (trail_mesh_items_live() != live) state.SkipWithError("mesh items outlived the list");
    state.ResumeTiming();
  }
  state.counters["snapshots_per_draw"] = 1.0;
  state.counters["mesh_items_per_draw"] = draws ? (double)items / (double)draws : 0.0;
  // The queue is emptied and the renderer's pointer cleared before the list is destroyed, so that
  // neither still refers to a local list when the rig is torn down.
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}
BENCHMARK(BM_SixRiderTrailsTwoViews)->Unit(benchmark::kMicrosecond);

// The geometry stages' builders for six riders in two views (full air and boost rings,
// 30 streaks, three planes, the marker and the beam), against 1.5% of the frame (250 us).
void BM_SixRiderEffectGeometryTwoViews(benchmark::State& state) {
  // Static storage starts zeroed, so the rings need no filling. Their lengths are repeated by hand
  // in the records below: 25 for air, 20 for ring and valid, 30 for the streaks.
  static float air[25][2][4], ring[20][2][4];
  static uint8_t valid[20];
  static BoostStreak streaks[30];
  memset(valid, 1, sizeof valid);
  for (BoostStreak& s : streaks) s.length = 0.1f;
  const AirRing a = {air, 7, 25, 0.0f, 16};
  const BoostRing b = {10.0f, 0.8f, 4.0f, 0.0f, 6.0f, 30, 3, streaks, 57, 7, 20, ring, valid};
  PlanesRing planes = {};
  planes.count = 3;
  const AngerMarker m = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float light[4] = {1, 2, 3, 0}, axis[4] = {0, 0, 1, 0}, head[4] = {0, 0, 900.0f, 1}, colour[4] = {1, 1, 1, 1};
  // The 50 vertices allow two for each of the 25 air ring entries, so a longer ring needs larger
  // arrays.
  EffectVertex r1[50], r2[50], beam[8], marker[4];
  BoostGeometry g;
  PlanesGeometry pg;
  for (auto _ : state) {
    int32_t n = 0, total = 0;
    for (int view = 0; view < 2; view++)
      for (int rider = 0; rider < 6; rider++) {
        rider_air_geometry_build(&a, light, axis, 0, 0.5f, r1, r2, &n);
        rider_boost_geometry_build(&b, light, axis, &g);
        rider_planes_geometry_build(&planes, &pg);
        // n and g are written by the builders just above, so this sum has to come after them. It
        // gives the compiler a result it must keep.
        total += n + g.streak_vertices + rider_anger_marker_build(&m, 0, head, mat, marker);
        rider_pulse_beam_build(head, mat, colour, beam);
      }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SixRiderEffectGeometryTwoViews)->Unit(benchmark::kMicrosecond);

}  // namespace
