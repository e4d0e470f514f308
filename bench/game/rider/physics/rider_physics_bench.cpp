// Both physics stages of six riders in one step with bodies that return at once: the cost
// of the mode dispatch itself (the step budget at 90 steps a second is 11.1 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"

namespace {

int body_done(void*, Rider*, const RiderPhysicsContext*) { return 0; }

void BM_SixRiderStages(benchmark::State& state) {
  RiderModeBodies bodies = {nullptr,   body_done, body_done, body_done, body_done, body_done,
                            body_done, body_done, body_done, body_done};
  const RiderModeBodies* before = rider_mode_bodies_install(&bodies);
  std::unique_ptr<Rider> riders[6];
  for (int i = 0; i < 6; ++i) {
    riders[i].reset(new Rider());
    riders[i]->mode.mode = i % 3;  // ground, air, crash tumble
  }
  RiderStepContext step = {};
  const RiderPhysicsContext ctx = {&step, nullptr};
  for (auto _ : state) {
    for (auto& r : riders) benchmark::DoNotOptimize(rider_physics_first(r.get(), &ctx));
    for (auto& r : riders) benchmark::DoNotOptimize(rider_physics_second(r.get(), &ctx));
  }
  rider_mode_bodies_install(before);
}
BENCHMARK(BM_SixRiderStages);

}  // namespace
