// The gameplay module under the real game loop at physics 90, on the hand-stepped clock:
// the load on the worker, the activation, ten seconds of frames and fixed steps over the
// scripted simulation world, the final stop and the destroy. Two runs give the same
// digest after every step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sim_doubles.h"
#include "tests/support/gameplay_run_rig.h"

namespace {

using RunRig = GameplayRunRig;

// Recording or not, input frames keep their 60 updates a second between the 90 steps.
class GameplayRunRecording : public testing::TestWithParam<uint32_t> {};

TEST_P(GameplayRunRecording, TenSecondsAtNinetyUnderTheGameLoopGiveTheSameDigestsTwice) {
  std::vector<uint64_t> runs[2];
  for (auto& digests : runs) {
    RunRig rig;
    rig.recording = GetParam();
    rig.run();
    if (testing::Test::HasFatalFailure()) return;
    // 90 steps and 60 frames a second.
    EXPECT_GE(rig.digests.size(), 899u);
    EXPECT_LE(rig.digests.size(), 901u);
    EXPECT_GE(rig.updates, 599u);
    EXPECT_GE(rig.draws, 599u);
    EXPECT_EQ(rig.links.frames_taken, rig.updates);
    ASSERT_FALSE(rig.digests.empty());
    EXPECT_NE(rig.digests.front(), rig.digests.back());
    EXPECT_EQ(rig.module_links.loop->update_count, rig.updates);
    digests = rig.digests;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(GameplayRun, GameplayRunRecording, testing::Values(0u, 1u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return info.param ? std::string("Recording") : std::string("NotRecording");
                         });

}  // namespace

namespace {

TEST(GameplayRun, ALoadErrorBecomesTheWorkersErrorAndEndsTheBegin) {
  RunRig rig;
  rig.load_error = ZARN_EILSEQ;
  GameplayModuleRequest request{rig.game.get(), &rig.module_links, nullptr, &rig.ops, nullptr};
  ASSERT_EQ(gameplay_module_create(&request, &rig.module), 0);
  int status = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(game_loop_begin(&rig.loop, &rig.module->header, &status));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, ZARN_EILSEQ);
  EXPECT_NE(err.find("native gameplay load failed: error=42 "), std::string::npos) << err;
  EXPECT_NE(err.find("native course phase failed: state=0 "), std::string::npos) << err;
  EXPECT_EQ(rig.module->activated, 0u);
  uint64_t r = rig.module->header.ops->destroy(&rig.module->header);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 1u);
}

}  // namespace
