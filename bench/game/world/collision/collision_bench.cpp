#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "game/world/collision/collision_object.h"
#include "game/world/collision/collision_query.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "gfx/world/world_octree.h"
#include "host/float/x87_env.h"
#include "tests/support/collision_builders.h"
#include "bench/support/alloc_count.h"

static double allocations() { return bench_allocations(); }

namespace {

const float kZero[4] = {0, 0, 0, 0};

// 64 sloped patches on an 8 x 8 grid of 1000-unit cells, and 200 box-gated world objects
// standing on them around the riders, each of two chained parts: every other object a triangle mesh, the
// rest part boxes.
struct Course {
  WorldOctree tree;
  std::vector<TerrainPatch> patches = std::vector<TerrainPatch>(64);
  std::vector<CollisionObjectRig> objects = std::vector<CollisionObjectRig>(200);
  Course() {
    world_octree_init(&tree);
    for (uint32_t i = 0; i < 64; ++i) {
      TerrainPatch* p = &patches[i];
      const float x0 = (float)(i % 8) * 1000.0f, y0 = (float)(i / 8) * 1000.0f;
      collision_patch_plane(p, 1000 + i, x0, y0, 40.0f, -80.0f);
      // Heights continue from patch to patch: z = -0.08 y + 0.04 x.
      p->coefficients[3][3][2] = 0.04f * x0 - 0.08f * y0;
      p->box_min[2] += p->coefficients[3][3][2];
      p->box_max[2] += p->coefficients[3][3][2];
      const float box[8] = {p->box_min[0], p->box_min[1], p->box_min[2], 1, p->box_max[0], p->box_max[1],
                            p->box_max[2], 1};
      world_octree_insert(&tree, &p->link, 1, box);
    }
    for (uint32_t i = 0; i < objects.size(); ++i) {
      // Spread over the six riders' ground, 100 units apart, so each rider meets some.
      const uint32_t k = i % 6, j = i / 6;
      const float x = 900.0f + (float)k * 1000.0f + (float)(j % 6) * 100.0f - 250.0f;
      const float y = 1000.0f + (float)k * 900.0f + (float)(j / 6) * 100.0f - 250.0f;
      const float z = 0.04f * x - 0.08f * y;
      const float box[8] = {x, y, z, 1, x + 60.0f, y + 60.0f, z + 200.0f, 1};
      CollisionObjectRig* r = &objects[i];
      collision_object_rig(r, i % 2 ? COLLISION_MESH_BOXES : COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
      memcpy(r->object.bounds, box, sizeof box);
      r->object.lit.transform[12] = x + 30.0f;
      r->object.lit.transform[13] = y + 30.0f;
      r->object.lit.transform[14] = z;
      const float lo[3] = {-30.0f, -30.0f, 0.0f}, hi[3] = {30.0f, 30.0f, 100.0f}, up[3] = {0.0f, 0.0f, 100.0f};
      const float at[3] = {0.0f, 0.0f, 0.0f};
      const int32_t base = collision_object_part(r, -1, at, lo, hi, 5);
      collision_object_part(r, base, up, lo, hi, 6);
      world_octree_insert(&tree, (OctreeLink*)(void*)&r->object.next, 0, box);
    }
  }
  ~Course() { world_octree_destroy(&tree); }
};

// A rider's 21 spheres standing on the slope at (x, y).
void rider_spheres(CollisionSpheres* s, float x, float y) {
  const float z = 0.04f * x - 0.08f * y;
  collision_spheres_root(s, x, y, z + 80.0f, 100.0f);
  for (int k = 0; k < 20; ++k)
    collision_spheres_add(s, x + (float)(k % 4) * 10.0f - 15.0f, y + (float)(k / 4) * 6.0f - 12.0f,
                          z + (float)(k % 5) * 30.0f + 5.0f, 20.0f);
}

// 6 riders x 4 sphere-set queries per step: the step budget is 11.1 ms, the target under
// 10% (1.11 ms per iteration) with the cache warm, under 15% (1.67 ms) when every patch
// misses the cache (range 1: a new patch id each query, as a rider entering new terrain).
void BM_SphereQueriesPerStep(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  if (!x87_environment_init()) {
    state.SkipWithError("float environment");
    return;
  }
  Course course;
  TerrainSampleCache cache = {};
  if (terrain_sample_cache_create(&cache) != 0) {
    state.SkipWithError("cache");
    return;
  }
  const CollisionObjectOps* before = collision_object_ops_install(collision_object_ops());
  std::vector<CollisionSpheres> spheres(24);
  for (uint32_t i = 0; i < 24; ++i)
    rider_spheres(&spheres[i], 900.0f + (float)(i / 4) * 1000.0f + (float)(i % 4) * 25.0f,
                  1000.0f + (float)(i / 4) * 900.0f);
  CollisionQuery* q = new CollisionQuery();
  uint64_t hits = 0, object_hits = 0, queries = 0, serial = 0;
  const double allocations_before = allocations();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (TerrainPatch& p : course.patches) p.key = (uint32_t)(++serial * 64 + (&p - course.patches.data()));
      state.ResumeTiming();
    }
    for (uint32_t i = 0; i < 24; ++i) {
      collision_query_init_spheres(q, &spheres[i], &cache, kZero, kZero);
      const int rc = collision_query_gather(q, course.tree.roots);
      if (rc != 0) {
        state.SkipWithError("gather");
        break;
      }
      CollisionHit nearest;
      int found = 0;
      collision_hit_nearest_pick(q->hits, q->count, 0.0f, &nearest, &found);
      hits += q->count;
      for (uint64_t k = 0; k < q->count; ++k) object_hits += q->hits[k].source_kind == (int32_t)COLLISION_SOURCE_OBJECT;
      ++queries;
    }
  }
  const double allocated = allocations() - allocations_before;
  state.counters["hits_per_query"] = queries ? (double)hits / (double)queries : 0.0;
  state.counters["object_hits_per_query"] = queries ? (double)object_hits / (double)queries : 0.0;
  state.counters["allocations_per_query"] = allocated < 0 || !queries ? -1.0 : allocated / (double)queries;
  delete q;
  collision_object_ops_install(before);
  terrain_sample_cache_free(&cache);
}
BENCHMARK(BM_SphereQueriesPerStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
