// Six riders' animation update of one race step: three busy layers each (a five-way and a
// three-way driven blend and a plain clip with events), their advance, fades, event
// firing and the evaluation with its pose publication. The target is under 5% of the
// 11.1 ms step, 555 us per iteration for all six, in an optimised build.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "host/float/x87_env.h"
#include "tests/support/anim_player_rig.h"

namespace {

void BM_SixRidersUpdate(benchmark::State& state) {
  x87_environment_init();
  std::map<uint32_t, AnimRigClip> clips;
  for (uint32_t c = 0; c < 100; ++c) clips[c] = {(uint16_t)(20 + c % 5 * 10), {{3, 1}, {9, 2}, {15, 3}}};
  std::vector<std::unique_ptr<AnimPlayerRig>> riders;
  for (int r = 0; r < 6; ++r) {
    riders.push_back(std::make_unique<AnimPlayerRig>(clips));
    AnimPlayerRig& rig = *riders.back();
    rig.record(6, 4, 0, 2, 0.2f);
    rig.record(18, 5, 0, 3, 0.1f);
    rig.record(40, 2, 0, 1, 0.1f);
    rig.start(6, 10);
    rig.start(18, 63);
    rig.start(40, 41);
  }
  int frame = 0;
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) {
      AnimPlayerRig& rig = *riders[r];
      rig.drive.drive[0] = (float)((frame + r * 17) % 200) / 100.0f - 1.0f;
      rig.drive.drive[1] = -rig.drive.drive[0] * 0.5f;
      int rc = anim_player_play(rig.player, &rig.directory, rig.set, &rig.random, 0, 0, 1.0f, &rig.rig, &rig.drive);
      benchmark::DoNotOptimize(rc);
    }
    ++frame;
  }
}
BENCHMARK(BM_SixRidersUpdate);

}  // namespace
