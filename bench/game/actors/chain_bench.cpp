#include <benchmark/benchmark.h>

#include <vector>

#include "game/actors/chain_actor.h"
#include "host/float/x87_env.h"
#include "tests/support/chain_rig.h"

namespace {

// Against the 11.1 ms step budget the chains' step and the riders' rail queries together
// stay under 3% (333 us per step).

// 100 chains of 8 nodes (half anchored, half hanging) stepped with their curves and boxes
// refreshed, then the rail query of six riders over all of them, the closest-point test
// answering at once.
void BM_HundredChainsStepAndRailQuery(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  ChainRig r;
  r.rail.at_once = true;
  std::vector<Actor*> chains;
  for (uint32_t i = 0; i < 100; ++i) {
    // Nodes spread in all three axes, as course chains hang.
    std::vector<WorldObject*> nodes;
    for (uint32_t n = 0; n < 8; ++n)
      nodes.push_back(r.object_at(1000.0f * (float)(i % 10) + 97.0f * (float)n + 13.0f,
                                  1000.0f * (float)(i / 10) + 11.0f * (float)n + 37.0f, 500.0f - 71.0f * (float)n));
    ChainSpawnParams params = r.params(nodes);
    Actor* a = nullptr;
    int created = 0;
    if (chain_spawn(&a, &created, &r.rig.context, r.object_at(0, 0, 0), i & 1 ? CHAIN_HANGING : CHAIN_ANCHORED,
                    &params) != 0 || !created) {
      state.SkipWithError("spawn refused");
      return;
    }
    chains.push_back(a);
  }
  const float riders[6][4] = {{10, 0, 0, 1}, {200, 5, 0, 1}, {350, -5, 10, 1},
                              {0, 0, 500, 1}, {700, 0, -300, 1}, {50, 50, 50, 1}};
  const float push[4] = {20, 40, 0, 0};
  float seconds = 1.0f / 90.0f;
  for (auto _ : state) {
    for (Actor* a : chains) {
      ControllerContact c = {};
      c.point[0] = 150.0f;
      c.point[3] = 1.0f;
      c.segment = 1;
      c.parameter = 0.5f;
      if (chain_contact_apply(a, &c, push, 1.0f) != 0 || chain_update(a, seconds) != 0)
        state.SkipWithError("step failed");
    }
    for (const float* p : riders) {
      float best = 1e9f;
      int32_t side = -1;
      ChainRailResult result = {};
      for (Actor* a : chains)
        if (chain_rail_query(a, &r.rig.world.constants, p, 1, &best, &side, &result) != 0)
          state.SkipWithError("query failed");
      benchmark::DoNotOptimize(result.contact.segment);
    }
    benchmark::DoNotOptimize(chain_of(chains[99])->nodes[7].position[0]);
  }
}
BENCHMARK(BM_HundredChainsStepAndRailQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
