// Both rail grind stages for six grinding riders at 90 steps a second, their curve
// searches (two or three per rider and step) over a cache of 512 parts with 50 rails;
// the other neighbours answer at once. The step budget is 11.1 ms; the grind should stay
// under 4% of it (444 us per iteration).
#include <benchmark/benchmark.h>

#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/physics/grind_physics.h"
#include "tests/support/rail_rig.h"
#include "tests/support/rider_contact_rig.h"

namespace {

ContactCacheRig* g_cache = nullptr;
WorldConstants g_constants;
uint64_t g_finds = 0;

int cache_find(void*, Rider*, const RiderPhysicsContext*, const float p[4], float half, int32_t mask, GrindContact* out,
               int32_t* found) {
  ++g_finds;
  RailContact c = {};
  int rc = nearby_curve_find(g_cache->cache, &g_constants, p, half, mask, &c, found);
  *out = GrindContact{};
  for (int i = 0; i < 4; ++i) {
    out->point[i] = c.point[i];
    out->tangent[i] = c.tangent[i];
  }
  out->has_curve = c.curve != nullptr;
  return rc;
}

void BM_GrindStagesSixRiders(benchmark::State& state) {
  ContactCacheRig cache;
  ContactNeighboursDouble n;
  cache.fill_course();
  g_cache = &cache;
  g_constants = contact_constants();
  RailRig rig;
  rail_rig_install(&rig);
  rig.ops.curve_find = cache_find;
  rig.record.real_turn = 1;
  std::unique_ptr<GrindRider> riders[6];
  for (int i = 0; i < 6; ++i) riders[i] = grind_rider_build(i);
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_90);
  uint64_t number = 1;
  g_finds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      GrindRider* r = riders[i].get();
      // On rail 7 i, a little off its line so that the hold test searches again.
      const float x = 1000.0f * (float)(7 * i) + 300.0f;
      grind_rider_place(r, x, 0.0f, 25.0f + 60.0f, 0.0f);
      r->body()->velocity[0] = 800.0f;
      r->rider()->mode.mode = RIDER_MODE_MODE4;
      r->rail()->rail_time = 1.0f;
      benchmark::DoNotOptimize(rail_physics_first_at(r->rider(), r->ctx(), &rate, number));
      grind_rider_pose(r);
      benchmark::DoNotOptimize(rail_physics_second_at(r->rider(), r->ctx(), &rate));
    }
    ++number;
  }
  state.counters["finds"] = benchmark::Counter((double)g_finds, benchmark::Counter::kAvgIterations);
  rail_rig_uninstall(&rig);
}
BENCHMARK(BM_GrindStagesSixRiders);

}  // namespace
