#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/world/param_blend.h"
#include "gfx/world/world_lights.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"
#include "tests/support/world_files.h"

namespace {

// Against the 16.7 ms frame: 10,000 octree moves stay under 1% (167 us) and the light
// updates of 200 moving objects under 2% (333 us). The moves took about 0.32 ms on the
// shared build machine, 87% of it the two box cells a move computed; with the old box's
// cell remembered per link they take about 0.24 ms, most of it the new box's one cell
// (the box cells below: about 14 ns each).

struct Thing {
  OctreeLink link{};
  float box[8];
};

void box_at(float b[8], float x, float y, float z, float r) {
  const float v[8] = {x - r, y - r, z - r, 1, x + r, y + r, z + r, 1};
  for (int i = 0; i < 8; ++i) b[i] = v[i];
}

// 10,000 objects over a 200 km square, each moved by a few units per frame (so mostly
// inside its loose cell), one frame per iteration.
void BM_TenThousandOctreeMoves(benchmark::State& state) {
  WorldOctree t;
  world_octree_init(&t);
  std::vector<Thing> things(10000);
  SplitMix64 rng{7};
  for (Thing& th : things) {
    box_at(th.box, (float)rng.below(200000) - 100000.0f, (float)rng.below(200000) - 100000.0f,
           (float)rng.below(4000), 50.0f + (float)rng.below(200));
    if (!world_octree_insert(&t, &th.link, 0, th.box)) {
      state.SkipWithError("insert refused");
      return;
    }
  }
  float step = 3.0f;
  for (auto _ : state) {
    for (Thing& th : things) {
      float next[8];
      for (int i = 0; i < 8; ++i) next[i] = th.box[i];
      next[0] += step, next[4] += step, next[1] -= step, next[5] -= step;
      int detached = 0;
      if (!world_octree_move(&t, &th.link, 0, th.box, next, &detached)) {
        state.SkipWithError("move refused");
        return;
      }
      for (int i = 0; i < 8; ++i) th.box[i] = next[i];
    }
    step = -step;
  }
  world_octree_destroy(&t);
}
BENCHMARK(BM_TenThousandOctreeMoves)->Unit(benchmark::kMicrosecond);

// The yardstick for the moves above: the box cells alone, one per object (a move computes
// two), over the same boxes.
void BM_TenThousandBoxCells(benchmark::State& state) {
  std::vector<Thing> things(10000);
  SplitMix64 rng{7};
  for (Thing& th : things)
    box_at(th.box, (float)rng.below(200000) - 100000.0f, (float)rng.below(200000) - 100000.0f,
           (float)rng.below(4000), 50.0f + (float)rng.below(200));
  for (auto _ : state) {
    for (Thing& th : things) {
      OctreeCell c;
      if (!world_octree_box_cell(th.box, &c)) {
        state.SkipWithError("no cell");
        return;
      }
      benchmark::DoNotOptimize(c);
    }
  }
}
BENCHMARK(BM_TenThousandBoxCells)->Unit(benchmark::kMicrosecond);

// 500 point and spot lights over 20 km, 200 objects moving 30 units a frame, each relit
// once a frame through the 32-entry cache and the 8 light sets (so entries and sets are
// reclaimed all the time and most updates rebuild their candidates).
void BM_LightUpdatesOfTwoHundredMovers(benchmark::State& state) {
  x87_environment_init();
  WorldOctree tree;
  world_octree_init(&tree);
  LightWorld world{&tree, 0, 1};
  WorldOwnerRecord owner{1, nullptr, nullptr};
  std::vector<WorldLightEntry> lights(500);
  SplitMix64 rng{11};
  for (WorldLightEntry& l : lights) {
    l = WorldLightEntry{};
    l.type = WORLD_LIGHT_TYPE;
    l.owner = &owner;
    l.mode = rng.below(2) ? WORLD_LIGHT_POINT : WORLD_LIGHT_SPOT;
    l.falloff_scale = 1, l.intensity = 1 + (float)rng.below(4);
    l.colour[0] = l.colour[1] = l.colour[2] = 0.5f;
    l.radius = 300 + (float)rng.below(1500);
    for (float& c : l.centre) c = (float)rng.below(20000) - 10000.0f;
    l.axis[2] = -1, l.inner_cos = 0.9f, l.outer_cos = 0.5f, l.falloff_exp = 1, l.spot_exp = 2;
    float b[8];
    box_at(b, l.centre[0], l.centre[1], l.centre[2], l.radius);
    world_octree_insert(&tree, &l.link, 2, b);
  }
  LightSetSlot slots[LIGHT_SET_SLOTS];
  light_set_slots_init(slots, &world);
  ObjectLightCache cache;
  const float origin[4] = {0, 0, 0, 1};
  object_light_cache_init(&cache, origin);
  WorldLightTable table{};
  const std::vector<uint8_t> f = light_file_write({"base"}, {light_record_pattern(0)});
  world_light_table_parse(&table, f.data(), f.size());
  RegionTable regions;
  region_table_init(&regions, &table);
  region_table_resize(&regions, 1);
  std::vector<LitObject> objects(200);
  std::vector<RegionLightState> states(200);
  for (uint32_t i = 0; i < objects.size(); ++i) {
    objects[i] = LitObject{i << 3, LIGHT_OBJECT_MOVING,
                           {(float)rng.below(20000) - 10000.0f, (float)rng.below(20000) - 10000.0f, 0, 1}, nullptr};
    region_light_state_open(&states[i], &regions.default_ref);
  }
  int32_t frame = 0;
  uint64_t lit = 0;
  for (auto _ : state) {
    ++frame;
    for (uint32_t i = 0; i < objects.size(); ++i) {
      objects[i].position[0] += 30;
      if (world_object_light_update(&cache, slots, &regions, &states[i], &objects[i], nullptr, 1, frame)) ++lit;
    }
  }
  state.counters["lit"] = benchmark::Counter((double)lit, benchmark::Counter::kAvgIterations);
  light_set_slots_destroy(slots);
  region_table_destroy(&regions);
  world_light_table_free(&table);
  world_octree_destroy(&tree);
}
BENCHMARK(BM_LightUpdatesOfTwoHundredMovers)->Unit(benchmark::kMicrosecond);

// One lookup in a region quadtree 15 levels deep.
void BM_RegionLookup(benchmark::State& state) {
  x87_environment_init();
  RegionSectionSpec s;
  s.scale = 1.0f;
  for (uint16_t i = 0; i < 15; ++i) s.nodes.push_back(region_branch(i + 1, i + 1, i + 1, i + 1));
  s.nodes.push_back(region_leaf(0));
  s.items = {{11, true, region_light_payload(0, {light_ref_name("a"), light_ref_name("a"), light_ref_name("a"),
                                                 light_ref_name("a")}, 1, 1)}};
  const RegionFileLayout file = region_file_write({s});
  RegionSet set{};
  if (!region_file_parse(&set, file.bytes.data(), file.bytes.size())) {
    state.SkipWithError("region file refused");
    return;
  }
  float x = 1.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(region_lookup(&set.section_ptrs[0]->grid, x, 20000.0f));
    x = x > 30000.0f ? 1.0f : x + 7.0f;
  }
  region_set_release(&set);
}
BENCHMARK(BM_RegionLookup);

}  // namespace
