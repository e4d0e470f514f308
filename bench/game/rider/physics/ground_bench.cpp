// Both ground stages of six riders for one physics step, over a slope of 512 triangles
// with 50 objects beside it (the world queries are the test world's plain scans). Target:
// under 6 % of the 11.1 ms step (0.67 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "tests/support/ground_rig.h"

namespace {

constexpr int kRiders = 6;
// Only the addresses matter: each byte gives one platform a distinct object identity, with static
// storage that outlives the course.
uint8_t g_object_tags[50];

struct Course {
  GroundRig rig;
  std::unique_ptr<GroundRider> riders[kRiders];
  Course() {
    ground_rig_install(&rig);
    ground_slope_field(&rig.world, 12.0f, 16, 2000.0f);
    const float still[4] = {0, 0, 0, 0};
    for (int i = 0; i < 50; ++i) {
      // ground_platform returns the index of the first triangle it added, so the loop from there
      // to the current count touches this platform alone. Adding 40000 to x moves it far from the
      // riders, who start between x = -1000 and 1000, so the platforms add to what the queries
      // scan without being ridden on.
      const uint32_t first = ground_platform(&rig.world, -5000.0f - 10.0f * (float)i, still,
                                             reinterpret_cast<WorldObject*>(&g_object_tags[i]), i, 100.0f);
      for (uint32_t t = first; t < rig.world.count; ++t)
        for (float* p : {rig.world.tris[t].a, rig.world.tris[t].b, rig.world.tris[t].c}) p[0] += 40000.0f;
    }
    for (int i = 0; i < kRiders; ++i) riders[i] = ground_rider_build(i);
    place();
  }
  ~Course() { ground_rig_uninstall(&rig); }
  void place() {
    for (int i = 0; i < kRiders; ++i) {
      // 0.21255656 is the tangent of the 12 degrees given to the slope field, so the start height
      // matches the slope: 12000 * 0.21255656 is about 2551. If the angle changes, this factor
      // must change with it.
      ground_rider_place(riders[i].get(), -1000.0f + 400.0f * (float)i, -12000.0f, 12000.0f * 0.21255656f,
                         800.0f + 100.0f * (float)i);
      riders[i]->rider->ground.free_flight = 0;
      riders[i]->rider->path.path_heading = 1.5707964f;
      riders[i]->body->control_block[0].value = i % 2 ? 0.3f : -0.3f;
    }
  }
};

void BM_GroundStagesSixRiders(benchmark::State& state) {
  Course course;
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_60);
  uint32_t steps = 0;
  for (auto _ : state) {
    // All six riders finish the first stage before any of them starts the second.
    for (int i = 0; i < kRiders; ++i) {
      GroundRider* r = course.riders[i].get();
      benchmark::DoNotOptimize(ground_physics_first_at(r->rider.get(), &r->pctx, &rate, 0));
    }
    for (int i = 0; i < kRiders; ++i) {
      GroundRider* r = course.riders[i].get();
      benchmark::DoNotOptimize(ground_physics_second_at(r->rider.get(), &r->pctx, &rate, 0));
    }
    // Puts the riders back every 300 steps, five seconds at the 60 Hz rate, so that they do not
    // travel ever further along the finite slope. The clock is paused, so the placement is not
    // measured.
    if (++steps == 300) {
      state.PauseTiming();
      course.place();
      steps = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_GroundStagesSixRiders);

}  // namespace
