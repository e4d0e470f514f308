// The rider's curve and impact queries per physics step at 90 Hz (11.1 ms a step), in an
// optimised build, each meant to stay under 2% of the step (222 us per iteration):
// - three curve searches for each of six riders over a cache of 512 parts with 50 rails
//   (about 100 us on the shared build machine);
// - the impact gather over 64 cached wall objects that all touch the rider's spheres, and
//   the pick of its hits, for six riders. The pick alone is about 15 us; the gather's cost
//   is the world object test of every touching object (its sphere set transform, point
//   transforms and triangle tests, native where they keep the strict bits, and the rest in
//   the strict helpers), about 0.26 ms on the shared machine at load 10, over the budget:
//   the sphere set transform (16%), the triangle and box tests with their strict helpers
//   make most of it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/world_impacts.h"
#include "tests/support/collision_builders.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"

namespace {

void BM_CurveSearchesSixRiders(benchmark::State& state) {
  ContactCacheRig rig;
  ContactNeighboursDouble n;
  rig.fill_course();
  const WorldConstants k = contact_constants();
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r)
      for (int s = 0; s < 3; ++s) {
        const float q[4] = {1000.0f * (float)(r * 7 + s) + 300.0f, 40.0f, 20.0f, 1.0f};
        RailContact c;
        int32_t found = 0;
        benchmark::DoNotOptimize(nearby_curve_find(rig.cache, &k, q, 300.0f, CURVE_MASK_RAIL, &c, &found));
        benchmark::DoNotOptimize(found);
      }
  }
}
BENCHMARK(BM_CurveSearchesSixRiders);

// 64 wall objects about the origin, all touching the spheres' box.
struct WallCache {
  ContactCacheRig rig;
  ContactNeighboursDouble n;
  std::vector<std::unique_ptr<CollisionObjectRig>> walls;
  int base = 0;
  RiderCollisionWorld world = {nullptr, &base};
  CollisionSpheres spheres;
  float reference[4] = {0, 0, 0, 0};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<CollisionQuery> q{new CollisionQuery()};
  WallCache() {
    for (int i = 0; i < 64; ++i) {
      walls.emplace_back(new CollisionObjectRig());
      CollisionObjectRig* w = walls.back().get();
      collision_object_rig(w, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
      const float t[3] = {(float)(i % 8) * 10.0f, (float)(i / 8) * 10.0f, 0}, lo[3] = {-50, -50, -1},
                  hi[3] = {50, 50, 1};
      collision_object_part(w, -1, t, lo, hi, SURFACE_ID_NONE);
      w->object.draw_key = (uint32_t)i;
      n.materials[{&w->object, -1}] = {1.0f, 0, SURFACE_PUSHES};
      rig.object(&w->object);
    }
    collision_spheres_root(&spheres, 30, 30, 5, 10);
    collision_spheres_add(&spheres, 30, 30, 5, 10);
  }
  int gather() { return rider_impact_gather(rig.cache, &spheres, &world, reference, q.get()); }
  int pick() {
    CollisionHit hit;
    float distance = 0.0f;
    int32_t found = 0;
    return rider_impact_pick(rider.get(), q.get(), &hit, &distance, &found);
  }
};

void BM_ImpactGatherAndPickSixRiders(benchmark::State& state) {
  WallCache c;
  for (auto _ : state)
    for (int r = 0; r < 6; ++r) {
      benchmark::DoNotOptimize(c.gather());
      benchmark::DoNotOptimize(c.pick());
    }
  state.counters["hits"] = (double)c.q->count;
}
BENCHMARK(BM_ImpactGatherAndPickSixRiders);

// The pick alone, over the hits of one gather.
void BM_ImpactPickSixRiders(benchmark::State& state) {
  WallCache c;
  c.gather();
  for (auto _ : state)
    for (int r = 0; r < 6; ++r) benchmark::DoNotOptimize(c.pick());
  state.counters["hits"] = (double)c.q->count;
}
BENCHMARK(BM_ImpactPickSixRiders);

}  // namespace
