#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "scene/camera/camera_view_history.h"
#include "scene/rider/rider_snapshots.h"
#include "tests/support/scene_lens.h"

namespace {

// Targets: a history push and a sample of two views under 0.05% of the 16.7 ms frame
// (8 us); the capture of six riders after a step under 3% of the 11.1 ms step (333 us).

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

CameraViewSnapshot snapshot(float k) {
  CameraViewSnapshot s;
  memset(&s, 0, sizeof s);
  s.count = 2;
  for (int v = 0; v < 2; v++) {
    s.params[v].fov = 1.0f;
    s.params[v].near_distance = 10.0f;
    s.params[v].far_distance = 20000.0f + k;
    s.params[v].eye[0] = k;
    s.params[v].eye[1] = 3.0f * k;
    s.params[v].orientation[2] = 0.1f * (float)v;
    s.params[v].orientation[3] = 1.0f;
    s.viewport[v][2] = 640.0f;
    s.viewport[v][3] = 480.0f;
  }
  return s;
}

// One 90 Hz step's push, then the sample of a 144 Hz frame between the last steps.
void BM_ViewHistoryPushAndSampleTwoViews(benchmark::State& state) {
  SceneLensGuard front_end_lens;  // the views build their matrices with the front end's camera
  CameraViewHistory h;
  memset(&h, 0, sizeof h);
  uint64_t tick = 100;
  CameraViewSnapshot s = snapshot(1.0f);
  for (auto _ : state) {
    s.params[0].eye[0] = (float)tick;
    if (camera_view_history_push_tick(&h, &s, tick, 90, kIdentity) != 0) state.SkipWithError("push failed");
    uint64_t now = 0;
    camera_tick_time(tick, 90, &now);
    CameraViewSample out;
    if (camera_view_history_sample(&h, now + 4000000, 1, 90, &out) != 0 && h.count == 3)
      state.SkipWithError("sample failed");
    benchmark::DoNotOptimize(out);
    tick++;
  }
}
BENCHMARK(BM_ViewHistoryPushAndSampleTwoViews);

// Six riders with their air, boost and planes records; rows advance as after every step.
void BM_SixRiderSnapshotCapture(benchmark::State& state) {
  DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
  static int8_t table[EFFECT_TEXTURE_TABLE_SIZE];
  effect_texture_choice_set(table, RIDER_TRAIL_CHOICE_ENTRY, 3);
  context->effect_textures = table;
  static float air[RIDER_AIR_ENTRIES][2][4];
  static float boost_ring[RIDER_BOOST_ENTRIES][2][4];
  static uint8_t valid[RIDER_BOOST_ENTRIES];
  static BoostStreak streaks[RIDER_BOOST_STREAKS];
  memset(valid, 1, sizeof valid);
  AirRing ring{air, 24, 25, 0.0f, 4};
  BoostRing boost{};
  boost.speed = 10.0f;
  boost.intensity = 1.0f;
  boost.head = 19;
  boost.count = 20;
  boost.ring = boost_ring;
  boost.valid = valid;
  boost.streaks = streaks;
  PlanesRing planes{};
  planes.count = 3;
  planes.head = 2;
  RiderEffectRecords fx{};
  fx.air = &ring;
  fx.boost = &boost;
  fx.planes = &planes;
  int models[RIDER_DRAW_MAX] = {};
  RiderDrawRider riders[RIDER_DRAW_MAX] = {};
  RiderRosterSource roster{};
  for (uint32_t i = 0; i < RIDER_DRAW_MAX; i++) {
    riders[i].model = reinterpret_cast<ModelHandle*>(&models[i]);
    riders[i].state = RIDER_STATE_ACTIVE;
    riders[i].effects = &fx;
  }
  roster.humans[0] = &riders[0];
  roster.human_count = 1;
  for (int i = 0; i < 5; i++) roster.computers[i] = &riders[1 + i];
  roster.computer_count = 5;
  roster.computers_drawn = 1;
  RiderEffectSettings settings{};
  settings.boost_enable = 1;
  RiderSnapshotSource source{};
  source.roster = &roster;
  source.context = context;
  source.settings = &settings;
  RiderStepRows rows{};
  RiderSnapshotSet* set = nullptr;
  uint64_t row = 1;
  for (auto _ : state) {
    rider_step_rows_push(&rows, row++);
    if (rider_draw_snapshots_capture_into(&set, &source, &rows) != 0) state.SkipWithError("capture failed");
  }
  rider_draw_snapshots_free(&set, nullptr);
  free(context);
}
BENCHMARK(BM_SixRiderSnapshotCapture);

}  // namespace
