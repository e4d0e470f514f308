// The snowfall's per-frame work for two views: the update of 12 layers and the draw of
// both views, far layers as sprites (target: under 1% of the 16.7 ms frame).
#include <benchmark/benchmark.h>
#include <string.h>

#include "game/loop/game_random.h"
#include "game/snowfall/snowfall.h"
#include "host/float/x87_env.h"

namespace {

float g_sine[SNOW_SINE_ENTRIES];
float g_points[64 * 3];
// Counts sprite calls so that the end of the run can tell whether the far layers were drawn at
// all.
uint64_t g_sprites;

int zone(void*, uint32_t view, float* weight, float* z) {
  *weight = 0.25f;
  // Fills every value first; the three assignments below then replace their own and must stay
  // after it. View 1 gets values 0.01 higher than view 0.
  for (uint32_t i = 0; i < SNOW_ZONE_VALUES; i++) z[i] = 0.5f + 0.01f * (float)(i + view);
  z[0] = 1.0f;   // 375 near flakes a layer
  z[8] = 10.0f;  // 30 far sprites a layer
  z[3] = 30.0f;
  return 0;
}
void report(void*, uint32_t, int32_t* kind, int32_t* world) { *kind = 12, *world = 1; }
int lens(void*, uint32_t) { return 1; }
int lens_set(void*, uint32_t, float) { return 0; }
int rate(void*, int32_t* r) {
  *r = 60;
  return 0;
}
int node(void*, EffectNode*) { return 0; }
int near_draw(void*, const SnowDrawRecord* r) {
  benchmark::DoNotOptimize(r->n[0]);
  return 0;
}
// Every request gets the same table of 64 points with three floats each, whatever the arguments.
const float* points(void*, uint32_t, int32_t) { return g_points; }
int sprite(void*, const float* v, float, const float*) {
  g_sprites++;
  benchmark::DoNotOptimize(v[2]);
  return 0;
}

void BM_SnowfallTwoViews(benchmark::State& state) {
  x87_environment_init();  // as every game thread does
  // A sawtooth rather than a sine: it climbs from -0.5 to just under 0.5 over 512 entries and
  // starts again. It is cheap to build and bounded.
  for (uint32_t i = 0; i < SNOW_SINE_ENTRIES; i++) g_sine[i] = (float)(i % 512) / 512.0f - 0.5f;
  // Scatters the coordinates over 0 to 0.99 without a generator: the first four are 0, 0.37, 0.74
  // and 0.11.
  for (uint32_t i = 0; i < 64 * 3; i++) g_points[i] = (float)((i * 37) % 100) / 100.0f;
  GameRandom random;
  random_seed(&random, 3);
  uint32_t snow_state = 1;
  SnowfallWorld world{};
  world.sine = g_sine;
  world.particle_random = &random;
  world.snow_state = &snow_state;
  // Indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, which makes this the identity.
  for (int m = 0; m < 16; m++) world.base_matrix[m] = (m % 5 == 0) ? 1.0f : 0.0f;
  world.fall_axis[1] = 1.0f;
  world.race_views = world.view_count = world.active_count = 2;
  world.sets_ready = 1;
  // Filled by position, so the order must match the struct's members; node is given twice, for two
  // separate entries.
  const SnowfallNeighbours ops = {nullptr, zone, report, lens, lens_set, rate, node, node, near_draw, points, sprite};
  SnowfallJob* job = nullptr;
  if (snowfall_open(&job, &world, &ops) != 0) {
    state.SkipWithError("the job did not open");
    return;
  }
  float camera[4] = {0, 0, 0, 1};
  const float forward[3] = {0, 0, 1};
  float m[16] = {};
  for (int i = 0; i < 4; i++) m[i * 5] = 1.0f;
  for (auto _ : state) {
    if (effect_result_error(snowfall_update(job))) state.SkipWithError("the update failed");
    // The camera moves after the update and before the draws, so both views of an iteration see
    // the same position and the next iteration a new one.
    camera[0] += 3.0f;
    for (uint32_t v = 0; v < 2; v++)
      if (snowfall_draw_view(job, v, camera, forward, m, 0)) state.SkipWithError("the draw failed");
  }
  // Without this check a run whose far layers drew nothing would pass as a fast one.
  if (g_sprites == 0) state.SkipWithError("no sprites drawn");
  snowfall_close(&job);
}
BENCHMARK(BM_SnowfallTwoViews);

}  // namespace
