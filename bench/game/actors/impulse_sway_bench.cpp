#include <benchmark/benchmark.h>

#include <vector>

#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/impulse_sway_rig.h"

namespace {

// Against the 11.1 ms step budget the whole step stays under 3% (333 us).

// One step of 200 impulse props of 8 parts (world-step physics and placement, all part
// transforms) and 100 swinging sway strips (step update and upload). The props' frame
// updates run per frame, not per step, and are left out.
void BM_ImpulseProps200SwayStrips100(benchmark::State& state) {
  x87_environment_init();
  ImpulseSwayRig rig;
  rig.script.handler4_ran = 1;  // strips at rest stay
  std::vector<Actor*> props, strips;
  for (uint32_t i = 0; i < 200 && rig.ok; ++i) {
    ImpulsePropParams q = impulse_params(40.0f, 1.0f, 30.0f, 0.5f, 0.01f, 800.0f);
    Actor* a = nullptr;
    if (impulse_prop_create(&a, &rig.context, rig.object(), &q) != 0) state.SkipWithError("prop refused");
    props.push_back(a);
  }
  for (uint32_t i = 0; i < 100 && rig.ok; ++i) {
    SwayStripSetup setup = {0, i % 2, 1.0f, 0};
    WorldObject* o = rig.strip_object();
    Actor* a = nullptr;
    if (sway_strip_create(&a, &rig.context, o, rig.handle_of(o), &setup) != 0) state.SkipWithError("strip refused");
    strips.push_back(a);
  }
  if (actor_registry_bucket_settle_self(&rig.registry, 1) != 0 || rig.stepping_begin() != 0)
    state.SkipWithError("no stepping period");
  uint32_t step = 0;
  for (auto _ : state) {
    ++step;
    for (Actor* a : props) impulse_prop_of(a)->state.input2 = x87_u32_to_f32(step % 50);
    for (Actor* a : strips) sway_spring_kick(&sway_strip_of(a)->spring, 0.05f);
    if (rig.world_step_once() != 0) state.SkipWithError("step failed");
    for (Actor* a : props)
      if (impulse_prop_parts_update(a) != 0) state.SkipWithError("parts failed");
    for (Actor* a : strips) {
      int rest = 0;
      if (sway_strip_update(a, &rest) != 0) state.SkipWithError("strip failed");
    }
  }
}
BENCHMARK(BM_ImpulseProps200SwayStrips100)->Unit(benchmark::kMicrosecond);

}  // namespace
