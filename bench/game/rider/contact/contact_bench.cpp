// The rider's world view per physics step at 90 Hz (11.1 ms a step), in an optimised build:
// - the nearby refresh over 2,000 objects in the world's octree, each refresh selecting 64,
//   every third tick for each of six riders (two refreshes a step): under 2% of the step,
//   222 us per iteration; the cache's arrays are fixed, so it allocates nothing;
// - activate and sync of six caches of 64 objects each, and the step check before and after
//   every rider of seven phases (84 checks): together under 1%, 111 us per iteration.
#include <benchmark/benchmark.h>

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/record/physics_step.h"
#include "gfx/world/world_octree.h"
#include "host/float/x87_env.h"
#include "tests/support/nearby_world.h"
#include "tests/support/step_session.h"

namespace {

constexpr int kColumns = 40, kRows = 50;  // 2,000 objects 400 apart
constexpr float kSpacing = 400.0f;

// Objects of the grid inserted into the world's octree as the course places them.
struct GridWorld {
  NearbyWorldBuilder w;
  WorldOctreeNode scratch = {};
  GridWorld() {
    world_octree_init(&w.tree);
    for (int i = 0; i < kColumns; ++i)
      for (int k = 0; k < kRows; ++k) {
        float box[8];
        synth_box(box, (float)i * kSpacing + 200.0f, 0.0f, (float)k * kSpacing + 200.0f, 20.0f);
        WorldObject* o = w.object(&scratch, box);
        scratch.head[0] = nullptr;
        o->next = o->prev = nullptr;
        world_octree_insert(&w.tree, reinterpret_cast<OctreeLink*>(&o->next), 0, box);
      }
  }
  ~GridWorld() { world_octree_destroy(&w.tree); }
  // The query box of rider r: 8 x 8 grid cells, so 64 objects.
  void bounds(int r, float q[8]) const {
    float x0 = (float)(4 * r) * kSpacing + 10.0f, z0 = (float)(3 * r) * kSpacing + 10.0f;
    const float b[8] = {x0, -100.0f, z0, 1.0f, x0 + 3180.0f, 100.0f, z0 + 3180.0f, 1.0f};
    for (int i = 0; i < 8; ++i) q[i] = b[i];
  }
};

void BM_NearbyRefreshEveryThirdTick(benchmark::State& state) {
  x87_environment_init();
  GridWorld g;
  NearbyActorCache caches[6] = {};
  float q[6][8];
  for (int r = 0; r < 6; ++r) {
    nearby_cache_attach(&caches[r], &g.w.world);
    g.bounds(r, q[r]);
  }
  uint32_t tick = 0;
  int bad = 0;
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r)
      if ((tick + (uint32_t)r) % 3 == 0) bad += nearby_cache_refresh(&caches[r], q[r]) != 0 || caches[r].actor_count != 64;
    ++tick;
  }
  if (bad) state.SkipWithError("a refresh failed or did not select 64");
  for (NearbyActorCache& c : caches) nearby_cache_release(&c);
}
BENCHMARK(BM_NearbyRefreshEveryThirdTick);

void BM_ActivateSyncAndStepChecks(benchmark::State& state) {
  x87_environment_init();
  GridWorld g;
  StepBridgeDouble bridge;
  StepSession rig;
  rig.add_human();
  rig.add_human();
  for (int i = 0; i < 4; ++i) rig.add_computer();
  rig.bind_pad(0, 0, &bridge);
  rig.bind_pad(1, 1, &bridge);
  rig.frame_begin();
  if (rig.prepare_running() != 0) state.SkipWithError("the step did not prepare");
  NearbyActorCache caches[6] = {};
  float q[6][8];
  for (int r = 0; r < 6; ++r) {
    nearby_cache_attach(&caches[r], &g.w.world);
    g.bounds(r, q[r]);
    nearby_cache_refresh(&caches[r], q[r]);
    nearby_cache_sync(&caches[r], g.w.table());
  }
  int bad = 0;
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) {
      int32_t refreshed = 0;
      bad += nearby_cache_activate(&caches[r], g.w.table(), q[r], &refreshed) != 0 || refreshed;
    }
    for (int phase = 0; phase < 7; ++phase)
      for (int r = 0; r < 6; ++r) {
        bad += player_frame_step_check(rig.s) != 0;
        bad += player_frame_step_check(rig.s) != 0;
      }
    for (NearbyActorCache& c : caches) bad += nearby_cache_sync(&c, g.w.table()) != 0;
  }
  if (bad) state.SkipWithError("an activate, check or sync failed");
  for (NearbyActorCache& c : caches) nearby_cache_release(&c);
  physics_input_sources_release(rig.record());
}
BENCHMARK(BM_ActivateSyncAndStepChecks);

}  // namespace
