#include <benchmark/benchmark.h>
#include <string.h>

#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Against the 11.1 ms step budget the two together stay under 5% (555 us per step).

// 1,000 basic actors holding fixed controllers (taken over from movers) with lifetimes
// longer than the run, updated once each.
void BM_BasicActorUpdates1000(benchmark::State& state) {
  x87_environment_init();
  ScriptActorRig rig(false);
  for (uint32_t i = 0; i < 1000 && rig.ok; ++i) {
    WorldObject* o = rig.object();
    TestActor* t = rig.source(o, 4, 3);
    if (!t) break;
    t->has_controller = true;
    t->controller.type = CONTROLLER_FOLLOW;
    memcpy(t->controller.transform, o->lit.transform, 64);
    t->controller.transform[13] = 10.0f;
    Actor* a = nullptr;
    BasicTakeoverParams p = {WORLD_HANDLE_SELF, 1.0e6f, 1, 2};
    if (basic_actor_take_over(&a, &rig.context, o, &p) != 0) state.SkipWithError("takeover refused");
  }
  for (auto _ : state)
    if (rig.update_bucket(1) != 0) state.SkipWithError("update failed");
}
BENCHMARK(BM_BasicActorUpdates1000)->Unit(benchmark::kMicrosecond);

// 200 push zones scanning six riders' lists of 64 touched objects.
void BM_PushZones200SixRiders(benchmark::State& state) {
  x87_environment_init();
  ScriptActorRig rig(false);
  std::vector<WorldObject*> zones;
  for (uint32_t i = 0; i < 200 && rig.ok; ++i) {
    WorldObject* o = rig.object();
    zones.push_back(o);
    Actor* a = nullptr;
    PushZoneParams p = {0, 0.0f, 1.0f, 40.0f, {1.0f, 0.0f, 0.0f}};
    if (push_zone_create(&a, &rig.context, o, &p) != 0) state.SkipWithError("zone refused");
  }
  rig.world.doubles.rider_count = 6;
  for (uint32_t r = 0; r < 6; ++r) {
    rig.world.doubles.velocities[r][0] = 100.0f;
    std::vector<uint32_t>& list = rig.world.doubles.touched[r];
    for (uint32_t k = 0; k < 63; ++k) list.insert(list.end(), {rig.handle_of(zones[(r * 37 + k * 3) % 200]), 0});
  }
  for (auto _ : state) {
    rig.world.doubles.pushes.clear();
    if (rig.update_bucket(1) != 0) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_PushZones200SixRiders)->Unit(benchmark::kMicrosecond);

}  // namespace
