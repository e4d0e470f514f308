/*
 * Times a terrain frame whose grids were built beforehand, so that only per-frame work is
 * measured. Setup stores each patch and fetches it once, which fills the grid cache. Each
 * iteration then computes a detail word per patch, queues the patch with it, and drains the queue
 * into the draw list. The list and the pools are reset with the timer paused, so that every
 * iteration starts with an empty list.
 */
#include <benchmark/benchmark.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/world/terrain_detail.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"
#include "tests/support/terrain_records.h"

namespace {

// A warm terrain frame of 1,500 patches whose grids are all cached: the detail words, the
// queue, the drain and the commands it records. Budget: 4% of the 16.7 ms frame (668 us).
void BM_TerrainWarmFrame1500(benchmark::State& state) {
  x87_environment_init();
  DrawRig rig;
  constexpr uint32_t kCount = 1500, kColumns = 50;
  TerrainRig terrain(TERRAIN_RENDERER_CAPACITY, kCount, nullptr, &rig.settings);
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  draw_list_create(&list, &first);
  rig.renderer()->draw_list = &list;
  draw_pool_create(rig.d, DRAW_CMD_TERRAIN_PATCH);
  terrain_patch_set_attach(&terrain.set, rig.d);
  WorldSlotTable* tables[1] = {&terrain.table};
  const TerrainWorldRows rows = {tables, 1};
  const float along[3] = {1, 0, 0}, across[3] = {0, 0, 1};
  for (uint32_t i = 0; i < kCount; ++i) {
    const float origin[3] = {64.0f * (i % kColumns), 0, 64.0f * (i / kColumns)};
    TerrainRecordSpec spec = terrain_flat_spec(i << 8, origin, along, across, 64.0f);
    for (uint16_t& s : spec.selectors) s = 0xFFFF;
    terrain.put(spec);
    terrain.get(i);
  }
  // The camera hovers over the middle of the field: 50 columns of 64 units span 3,200 and 30 rows
  // span 1,920.
  const float camera[4] = {1600, 50, 960, 1};
  for (auto _ : state) {
    TerrainDetail detail;
    terrain_detail_setup(&detail, terrain.set.detail_distance, 0);
    for (uint32_t i = 0; i < kCount; ++i) {
      TerrainPatch* p = terrain.patch(i);
      uint32_t draw = 0, base = 0;
      float distance = 0;
      terrain_detail_word(&detail, p->corner_points, camera, &draw, &base, &distance);
      // The distance goes into the shared set, not the patch, so it has to be set just before that
      // patch is queued.
      terrain_patch_set_distance(&terrain.set, distance);
      terrain_patch_queue(&terrain.set, rig.d, p, draw);
    }
    if (!terrain_patches_draw(&terrain.set, &rows, rig.d, &list)) {
      state.SkipWithError("the drain failed");
      break;
    }
    state.PauseTiming();
    // The frame's entries give their pins back as the executed list would.
    draw_list_reset(&list);
    draw_pools_select(rig.d);
    state.ResumeTiming();
  }
  draw_list_reset(&list);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  draw_pool_free(rig.d, DRAW_CMD_TERRAIN_PATCH);
  rig.d->terrain_source = nullptr;
}
BENCHMARK(BM_TerrainWarmFrame1500)->Unit(benchmark::kMicrosecond);

}  // namespace
