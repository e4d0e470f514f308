// One frame of rider lighting: the update of six riders on lit and unlit ground and in the
// air, and the two camera values. Target: under 0.5% of a 16.7 ms frame (about 83 us).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "game/rider/model/rider_light.h"
#include "tests/support/light_world_rig.h"

namespace {

// Answers from its arguments alone, without touching the world or the object: every component of d
// is scaled by u into a and by v into b. A d component of 2 with u 0.5 and v 0.25 gives 1 and 0.5.
int sample(void*, const CourseSoundWorld*, const CourseStreamObject*, float u, float v, const float d[4], float a[4],
           float b[4]) {
  for (int c = 0; c < 4; ++c) {
    a[c] = d[c] * u;
    b[c] = d[c] * v;
  }
  return 0;
}
// At namespace scope, so the table outlives the stretch between its install and the install of
// nullptr that ends the run.
const RiderLightSampleOps kSample = {nullptr, sample};

void BM_RiderLightFrame(benchmark::State& st) {
  auto rig = std::make_unique<LightWorldRig>();
  auto state = std::make_unique<RiderLightState>();
  // Each light gets its own fill value: 0.25 for light 0, 0.5 for light 1, and so on.
  for (uint32_t i = 0; i < LIGHT_RIG_LIGHTS; ++i) light_rig_fill(rig.get(), i, 0.25f * (float)(i + 1));
  rider_light_sample_ops_install(&kSample);
  rider_light_defaults(state.get());
  if (rider_light_sets_create(state.get(), &rig->zone) != 0) {
    st.SkipWithError("sets");
    return;
  }
  AirborneMotion motion[6] = {};
  RiderLightRider riders[6] = {};
  for (int32_t i = 0; i < 6; ++i) {
    motion[i].state = AIRBORNE_LANDING_PREDICTED;
    motion[i].landing_patch_id = light_rig_handle(0, LIGHT_RIG_LIT);
    motion[i].predicted_time = 3.0f;
    // Times run from 0 for rider 0 to 2.0 for rider 5, so they all stay short of the predicted
    // 3.0.
    motion[i].time = 0.4f * (float)i;
    riders[i].selection = i;
    riders[i].ground[0] = 100.0f * (float)i;
    riders[i].shade = (uint8_t)(i & 1);
    // Even riders stand on object 0 and odd ones on object 1.
    riders[i].ground_object = light_rig_handle(0, (uint32_t)i % 2);
    riders[i].ground_cell[0] = 0.5f;
    riders[i].ground_cell[1] = 0.25f;
    // Riders 2 and 5 get the air mode; the other four keep 0.
    riders[i].mode = i % 3 == 2 ? RIDER_LIGHT_MODE_AIR : 0;
    // A borrowed pointer: motion has to live as long as riders is in use.
    riders[i].airborne = &motion[i];
  }
  for (auto _ : st) {
    for (const RiderLightRider& r : riders) {
      int status = 0;
      benchmark::DoNotOptimize(
          rider_light_update(state.get(), &r, &rig->zone, &rig->world, &rig->set_groups, &status));
    }
    float v = 0.0f;
    for (uint32_t c = 0; c < 2; ++c) benchmark::DoNotOptimize(rider_light_camera_value(state.get(), c, 5.0f, 9.0f, &v));
    benchmark::ClobberMemory();
  }
  // The sets go while the state still exists; the state itself is freed only when its unique_ptr
  // leaves scope.
  rider_light_sets_destroy(state.get());
  rider_light_sample_ops_install(nullptr);
}
BENCHMARK(BM_RiderLightFrame);

}  // namespace
