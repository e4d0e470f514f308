// The cull of one view over a course of 1,500 terrain patches and 2,000 world objects with
// two occluders: world_draw_collect from the roots to the held lists, then their release
// (target: under 4% of the 16.7 ms frame per view, nothing allocated per frame).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/alloc_count.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/world/world_holder.h"
#include "gfx/world/terrain_patch.h"
#include "scene/frame/world_draw_set.h"

namespace {

// x over +-6000, y over +-8000, z over -1000..1000.
const float kClip[16] = {1 / 6000.0f, 0, 0.00001f, 0, 0, 1 / 8000.0f, 0, 0, 0, 0, 0.0005f, 0, 0, 0, 0.5f, 1};

// The octree is given addresses inside the heap blocks held by objects and patches, and view
// points at the tables and occluder_set of this same struct, so a Course has to stay where it was
// built.
struct Course {
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::vector<std::unique_ptr<TerrainPatch>> patches;
  uint8_t section_kinds[1] = {6};
  uint8_t index_kinds[1] = {3};
  WorldDrawTables tables = {section_kinds, 1, index_kinds, 1, index_kinds, 1};
  WorldOccluder occluders[2] = {};
  WorldOccluderSet occluder_set = {};
  std::unique_ptr<WorldDrawSet> set = std::make_unique<WorldDrawSet>();
  std::unique_ptr<CellCollector> collector = std::make_unique<CellCollector>();
  WorldDrawView view = {};

  Course() {
    memset(holder.get(), 0, sizeof *holder);
    world_octree_init(&holder->octree);
    holder->open = 1;
    view = {holder.get(), &tables, &occluder_set, kClip, 0, 2, nullptr, 0, 0};
    uint32_t seed = 99;
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same course on each
    // run. The top 24 bits fit a float exactly and map to [-1, 1): 0 gives -1 and 8388608 gives 0.
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return ((float)(seed >> 8) / (float)(1u << 24)) * 2 - 1;
    };
    for (int i = 0; i < 1500; ++i) {
      auto p = std::make_unique<TerrainPatch>();
      memset(p.get(), 0, sizeof *p);
      p->refs = 1;
      // Centres spread over +-10000 while kClip takes +-6000 by +-8000, so about 0.6 * 0.8 = 48%
      // of them fall inside the view and the rest exercise rejection.
      const float x = next() * 10000, y = next() * 10000, z = next() * 600;
      const float box[8] = {x - 20, y - 20, z - 20, 1, x + 20, y + 20, z + 20, 1};
      memcpy(p->box_min, box, 12);
      memcpy(p->box_max, box + 4, 12);
      // The later move into the vector transfers the pointer and not the patch, so the link
      // address given here stays valid when the vector grows.
      world_octree_insert(&holder->octree, &p->link, 1, box);
      patches.push_back(std::move(p));
    }
    for (int i = 0; i < 2000; ++i) {
      auto o = std::make_unique<WorldObject>();
      memset(o.get(), 0, sizeof *o);
      o->lit.state = 3;
      const float x = next() * 10000, y = next() * 10000, z = next() * 600;
      const float box[8] = {x - 10, y - 10, z - 10, 1, x + 10, y + 10, z + 10, 1};
      memcpy(o->bounds, box, sizeof box);
      world_octree_insert(&holder->octree, (OctreeLink*)(void*)&o->next, 0, box);
      objects.push_back(std::move(o));
    }
    // Read as ax + by + cz + d, the first five are all positive where x > 3000 and y and z lie
    // within +-4000: (3500, 0, 0) gives 500, then 4000 four times. The second set is positive
    // where x < -5000.
    const float wall[2][5][4] = {
        {{1, 0, 0, -3000}, {0, 1, 0, 4000}, {0, -1, 0, 4000}, {0, 0, 1, 4000}, {0, 0, -1, 4000}},
        {{-1, 0, 0, -5000}, {0, 1, 0, 20000}, {0, -1, 0, 20000}, {0, 0, 1, 20000}, {0, 0, -1, 20000}}};
    for (int i = 0; i < 2; ++i) {
      memcpy(occluders[i].planes, wall[i], sizeof wall[i]);
      occluder_set.candidates[i].node = &occluders[i];
    }
    occluder_set.candidate_count = occluder_set.active_count = 2;
    occluder_set.active_mask = 3;
    occluder_set.prepared = 1;
  }
  // A destructor's body runs before the members are destroyed, so the octree goes while the
  // objects linked into it still exist.
  ~Course() { world_octree_destroy(&holder->octree); }
};

void BM_WorldDrawCollect(benchmark::State& state) {
  Course c;
  int failed = 0;
  // Read once the course is built, so set-up allocations stay out of the figure. A negative
  // reading is reported as -1 instead of a rate.
  const double a0 = bench_allocations();
  for (auto _ : state) {
    failed |= world_draw_collect(&c.view, c.collector.get(), c.set.get());
    benchmark::DoNotOptimize(c.set->object_count[0]);
    world_draw_release(c.set.get());
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  if (failed) state.SkipWithError("a collect failed");
}
BENCHMARK(BM_WorldDrawCollect)->Unit(benchmark::kMicrosecond);

}  // namespace
