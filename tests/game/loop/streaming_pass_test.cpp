/*
 * Runs the streaming pass over a rig of doubles and compares the order of the steps it logs. The
 * rig's tables set what each step answers, whether it is busy and whether it fails, which steers
 * the pass down its normal, refresh or silent road. The pass keeps its phase and first error in
 * the context, so a busy pass resumes where it stopped, a failed one repeats its error, and the
 * stop hands that error over.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "tests/support/gameplay_doubles.h"

namespace {

using Log = std::vector<std::string>;

// The streaming steps a pass called, by op number, without the link and state checks.
Log steps(const GameplayRig& rig) {
  Log out;
  for (const std::string& s : rig.log) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (s.rfind("streaming ", 0) != 0) continue;
    // The prefix is ten characters long. For "streaming 12 0" the rest is "12 0", and stoul stops
    // at the space and gives 12.
    uint32_t op = static_cast<uint32_t>(std::stoul(s.substr(10)));
    if (op == STREAMING_CHECK_LINKS || op == STREAMING_LOADER_ERROR || op == STREAMING_PRESENTER_FAILED ||
        op == STREAMING_LOOP_COUNTERS) {
      continue;
    }
    out.push_back(s.substr(10));
  }
  return out;
}

// Builds the same text that steps keeps, number, space, argument, so expected and logged entries
// compare as plain strings.
std::string op(uint32_t which, uint32_t arg = 0) { return std::to_string(which) + " " + std::to_string(arg); }

TEST(StreamingPass, NormalRoadEndsAtTheMapTextures) {
  GameplayRig rig;
  rig.streaming_values[STREAMING_AUDIBLE] = 1;
  // Starts at -1 so that the 0 below must have been written by the pass.
  int32_t ui_next = -1;
  ASSERT_EQ(streaming_pass(rig.ctx.get(), &ui_next), 0);
  EXPECT_EQ(ui_next, 0);
  // The refresh question is asked twice: the first answer becomes the argument of the view update,
  // and the second is taken after the step, which may have changed it.
  EXPECT_EQ(steps(rig), (Log{op(STREAMING_AUDIBLE), op(STREAMING_WANTS_REFRESH), op(STREAMING_VIEW_UPDATE, 0),
                             op(STREAMING_STEP), op(STREAMING_WANTS_REFRESH), op(STREAMING_COMPLETION),
                             op(STREAMING_AUDIBLE)}));
  EXPECT_EQ(rig.calls("camera"), (Log{"camera 0"}));
  EXPECT_EQ(rig.calls("admit"), (Log{"admit 1", "admit_end 1"}));
  EXPECT_EQ(rig.ctx->streaming_pass.phase, 0u);
}

TEST(StreamingPass, RefreshRoadGoesToTheUi) {
  GameplayRig rig;
  rig.streaming_values[STREAMING_AUDIBLE] = 1;
  rig.streaming_values[STREAMING_WANTS_REFRESH] = 1;
  int32_t ui_next = 0;
  ASSERT_EQ(streaming_pass(rig.ctx.get(), &ui_next), 0);
  EXPECT_EQ(ui_next, 1);
  // With a refresh wanted, the view update gets 1 and neither the second refresh question nor the
  // closing audible check is made.
  EXPECT_EQ(steps(rig), (Log{op(STREAMING_AUDIBLE), op(STREAMING_WANTS_REFRESH), op(STREAMING_VIEW_UPDATE, 1),
                             op(STREAMING_STEP), op(STREAMING_COMPLETION)}));
}

TEST(StreamingPass, SilentListenersDrainAndRefreshTheSoundWorld) {
  GameplayRig rig;
  // The value has to come back as the argument of the sound refresh, which shows that the pass
  // carries it through.
  rig.streaming_values[STREAMING_LOOP_COUNTERS] = 42;
  rig.busy["streaming " + op(STREAMING_RENDERER_DRAIN)] = 1;
  int32_t ui_next = 0;
  EXPECT_EQ(streaming_pass(rig.ctx.get(), &ui_next), ZARN_EBUSY);
  EXPECT_EQ(rig.ctx->streaming_pass.phase, 8u);
  // Busy is a wait, not an error, so nothing is latched and the next call goes on from phase 8.
  EXPECT_EQ(rig.ctx->streaming_pass.first_error, 0);
  // With the log emptied, the list below shows only the resumed call: it begins at the drain and
  // does not ask about audibility again.
  rig.log.clear();
  ASSERT_EQ(streaming_pass(rig.ctx.get(), &ui_next), 0);
  EXPECT_EQ(ui_next, 0);
  EXPECT_EQ(steps(rig), (Log{op(STREAMING_RENDERER_DRAIN), op(STREAMING_LISTENERS_PLACE),
                             op(STREAMING_SOUND_REFRESH, 42)}));
  EXPECT_EQ(rig.ctx->streaming_pass.drain, 0u);
  // A failed drain is 5, latched.
  GameplayRig bad;
  bad.fail["streaming " + op(STREAMING_RENDERER_DRAIN)] = ZARN_ENOMEM;
  // The drain's ZARN_ENOMEM is reported as ZARN_EIO, whereas the loader error in the next test is
  // passed on unchanged.
  EXPECT_EQ(streaming_pass(bad.ctx.get(), &ui_next), ZARN_EIO);
  bad.fail.clear();
  EXPECT_EQ(streaming_pass(bad.ctx.get(), &ui_next), ZARN_EIO);
}

TEST(StreamingPass, RefusalsAndStop) {
  struct Case {
    const char* name;
    void (*setup)(GameplayRig*);
    int rc;
  };
  const Case cases[] = {
      {"no view set", [](GameplayRig* r) { r->ctx->view_set = nullptr; }, ZARN_ENODATA},
      {"no course streaming", [](GameplayRig* r) { r->ctx->streaming = nullptr; }, ZARN_ENODATA},
      {"no game loop", [](GameplayRig* r) { r->links->loop = nullptr; }, ZARN_ENODATA},
      {"inconsistent links", [](GameplayRig* r) { r->fail["streaming " + op(STREAMING_CHECK_LINKS)] = ZARN_EINVAL; },
       ZARN_EINVAL},
      {"busy", [](GameplayRig* r) { r->ctx->teardown[2].active = 1; }, ZARN_EBUSY},
      {"presenter failed", [](GameplayRig* r) { r->streaming_values[STREAMING_PRESENTER_FAILED] = 1; }, ZARN_EIO},
      {"loader error", [](GameplayRig* r) { r->fail["streaming " + op(STREAMING_LOADER_ERROR)] = ZARN_ENOMEM; },
       ZARN_ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    c.setup(&rig);
    int32_t ui_next = 0;
    EXPECT_EQ(streaming_pass(rig.ctx.get(), &ui_next), c.rc);
    // Each refusal has to come before the camera work, so a refused pass leaves the camera alone.
    EXPECT_TRUE(rig.calls("camera").empty());
  }
  GameplayRig rig;
  int32_t ui_next = 0;
  int rc = 0;
  // A pass from a thread other than the one that made the rig is refused. The join makes rc ready
  // to read.
  std::thread([&] { rc = streaming_pass(rig.ctx.get(), &ui_next); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);

  // The stop waits for the course streaming and hands over the latched error.
  rig.ctx->streaming_pass.first_error = ZARN_ENOMEM;
  rig.ctx->streaming_pass.phase = 4;
  StepResult r{};
  rig.ctx->entry = 1;
  // A running entry holds the stop before the course streaming is asked at all.
  EXPECT_EQ(streaming_pass_stop(rig.ctx.get(), &r), ZARN_EBUSY);
  rig.ctx->entry = 0;
  rig.busy["streaming " + op(STREAMING_STOP)] = 1;
  EXPECT_EQ(streaming_pass_stop(rig.ctx.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  rig.streaming_values[STREAMING_STOP] = 1;
  EXPECT_EQ(streaming_pass_stop(rig.ctx.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The stop itself succeeds; the error of the pass travels in the result.
  EXPECT_EQ(r.error, ZARN_ENOMEM);
  EXPECT_EQ(rig.ctx->streaming_pass.phase, 0u);
}

}  // namespace
