#include <gtest/gtest.h>

#include <vector>

#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "tests/support/recorded_digests.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kPeriod = 11111112ull;
const uint32_t kActors = 2000;
const uint32_t kSteps = 900;

// One run: two human riders on their channels' sample timelines, four computer riders and
// the stub actors; the digest after every step.
std::vector<uint64_t> run_session(uint32_t seed) {
  auto rig = sim_rig_make();
  SimStubWorld world;
  sim_stub_world_init(rig.get(), &world, seed, kActors);
  sim_rig_add_human(rig.get(), nullptr, 0, 0);
  sim_rig_add_human(rig.get(), nullptr, 3, 1);
  for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(rig.get(), sel);
  GameplayContext* ctx = rig->ctx;
  ctx->session.phase = ctx->session.phase_check = RACE_PHASE_PRERACE;
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  std::vector<uint64_t> digests;
  if (sim_step_request_start(ctx, rig->base, rig->token) != 0) return digests;
  int32_t started = 0;
  if (sim_step_start(ctx, &started) != 0 || started == 0) return digests;
  for (uint32_t step = 0; step < kSteps; ++step) {
    rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
    sim_rig_feed(rig.get(), rig->now);
    int32_t stepped = 0;
    if (sim_step_run(ctx, &stepped) != 0 || stepped == 0) return digests;
    digests.push_back(sim_rig_step_digest(rig.get(), &world));
  }
  return digests;
}

// Every hundredth digest of the seed-1 run. A build type or flag that moves one bit of the
// simulation's arithmetic changes them.
const uint64_t kExpected[9] = {
    0xab367e6f5d5c82e6ull, 0xac0e3c93731c8805ull, 0x5d9fc2bdc9f52725ull, 0xcc03b2ecb94b44ebull, 0x19daf6778ebcdc35ull,
    0xf8e22847beeaab42ull, 0x9a6bff7fdc47ac07ull, 0xd88708ccf3f455baull, 0x2e3a0245f091fccdull,
};

TEST(SimStepDeterminism, TwoRunsAgreeWithTheRecordedDigests) {
  std::vector<uint64_t> first = run_session(1);
  std::vector<uint64_t> second = run_session(1);
  // Another seed gives another run.
  std::vector<uint64_t> other = run_session(2);
  expect_recorded_digests(first, second, other, kExpected, kSteps);
}

}  // namespace
