// Six scope-driven riders' drive steps of one frame: the call values, the motion by the
// script's values, the animation play of a playing clip, the pose apply and the voice
// cues. The target is under 1% of the 16.7 ms frame, 167 us per iteration for all six, in
// an optimised build.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tests/support/scope_rig.h"

namespace {

void BM_ScopeDriveSixRiders(benchmark::State& state) {
  std::vector<std::unique_ptr<ScopeRig>> rigs;
  std::vector<ScopeDrive> drives(6);
  for (int i = 0; i < 6; ++i) rigs.push_back(std::make_unique<ScopeRig>());
  scope_double().voice_handle = 1;
  for (int i = 0; i < 6; ++i) {
    ScopeRig& r = *rigs[i];
    r.anim->record(5, 1, 0, 0);
    r.anim->start(5, 3);
    int error = 0;
    if (!rider_scope_object_bind(r.scope, &r.object, nullptr, &error)) {
      state.SkipWithError("bind failed");
      return;
    }
    ScopeDrive& d = drives[i];
    d.directory = &r.anim->directory;
    d.anim_set = r.anim->set;
    d.random = &r.anim->random;
    d.rig = r.anim->rig;
    r.scope->drive = &d;
  }
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f;
    const float six[6] = {t, 0.5f * t, 0.0f, t * 0.1f, 0.0f, 0.0f};
    scope_values_drive(nullptr, six);
    for (int i = 0; i < 6; ++i) {
      int rc = rider_scope_drive_step(rigs[i]->scope, &rigs[i]->object, t, 0.016666668f, 0, &drives[i]);
      if (rc) {
        state.SkipWithError("drive step failed");
        return;
      }
    }
  }
  for (auto& r : rigs) {
    int error = 0;
    rider_scope_object_unbind(r->scope, &r->object, nullptr, &error);
  }
}
BENCHMARK(BM_ScopeDriveSixRiders);

}  // namespace
