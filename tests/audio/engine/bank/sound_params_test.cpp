/*
 * Tests a stack of play parameter frames: a head with the defaults and up to four frames pushed
 * over it, whose further values lie in parallel arrays indexed by depth. Depth is the index of the
 * top frame and -1 when there is none. The tests push, pop and scale the volume, and then refuse
 * memory at different points of the set-up. The fixture compares live sound memory before and
 * after, so an array that is not given back fails the test.
 */
#include "audio/engine/bank/sound_params.h"

#include <gtest/gtest.h>
#include <math.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_instance_rig.h"

namespace {

class SoundParamsTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Set before any scaling, whose results are checked to the exact integer.
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(sound_params_init(&params), 0);
  }
  void TearDown() override {
    sound_params_free(&params);
    EXPECT_EQ(sound_memory_live(), live);
  }
  SoundInstanceRig rig;  // counted sound memory
  // Must stay below rig: members are initialised in order, so this counts after the rig has taken
  // its memory and before SetUp makes the arrays.
  int64_t live = sound_memory_live();
  SoundParams params = {};
};

TEST_F(SoundParamsTest, InitLeavesAnEmptyStackWithThePlayDefaultsInTheHead) {
  SoundPlayParams defaults;
  sound_play_params_init(&defaults);
  EXPECT_EQ(params.depth, -1);
  EXPECT_EQ(params.busy, 0);
  EXPECT_EQ(memcmp(&params.head, &defaults, sizeof defaults), 0);
  // A second init would replace the arrays and lose the first ones.
  EXPECT_EQ(sound_params_init(&params), ZARN_EINVAL);  // set up already
  EXPECT_EQ(sound_params_init(nullptr), ZARN_EINVAL);
}

TEST_F(SoundParamsTest, PushesPopsAndTheirLimits) {
  struct Step {
    const char* what;
    int (*op)(SoundParams*);
    int result;
    int32_t depth;
  };
  // Rows run in order on one stack, so each depends on those before it. depth is the value after
  // the call: four pushes give 0, 1, 2, 3, and the refused fifth leaves 3.
  const Step steps[] = {
      {"pop empty", sound_params_pop, ZARN_EINVAL, -1}, {"push 1", sound_params_push, 0, 0},
      {"push 2", sound_params_push, 0, 1},              {"push 3", sound_params_push, 0, 2},
      {"push 4", sound_params_push, 0, 3},              {"push 5", sound_params_push, ZARN_EINVAL, 3},
      {"pop 4", sound_params_pop, 0, 2},                {"push again", sound_params_push, 0, 3},
      {"pop 4", sound_params_pop, 0, 2},                {"pop 3", sound_params_pop, 0, 1},
      {"pop 2", sound_params_pop, 0, 0},                {"pop 1", sound_params_pop, 0, -1},
      {"pop empty again", sound_params_pop, ZARN_EINVAL, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.op(&params), s.result);
    EXPECT_EQ(params.depth, s.depth);
  }
  params.busy = 1;
  EXPECT_EQ(sound_params_push(&params), ZARN_EBUSY);
  EXPECT_EQ(params.depth, -1);
  params.busy = 0;
  SoundParams bare = {};
  bare.depth = -1;
  EXPECT_EQ(sound_params_push(&bare), ZARN_EINVAL);  // no arrays
}

TEST_F(SoundParamsTest, APushedFrameStartsFromTheHeadAndThePushedValues) {
  // Changed before the push, so the frame has to show 90 and 7 and not the defaults.
  params.head.volume = 90;
  params.head.pan = 7;
  ASSERT_EQ(sound_params_push(&params), 0);
  // Dirty the frame, pop it and push again: every value is pushed afresh.
  float scale = 2.0f;
  params.attachment_inline[0] = 1;
  params.volume_scale[0] = &scale;
  params.owner[0] = {1, &scale, 0};
  params.listener_index[0] = 1;
  params.audible_distance[0] = 5.0f;
  params.rolloff_distance[0] = 6.0f;
  params.flat[0] = 1;
  params.reference_volume[0] = 3;
  params.auto_close[0] = 0;
  params.listener_option[0] = 1;
  params.listener_value[0] = 9;
  params.attenuation[0] = {{1, 2, 3, 4}};
  params.frame_callback[0] = {nullptr, &scale};
  params.blocked[0] = 1;
  params.frames[0].pan = -3;
  ASSERT_EQ(sound_params_pop(&params), 0);
  ASSERT_EQ(sound_params_push(&params), 0);
  EXPECT_EQ(params.frames[0].volume, 90);
  EXPECT_EQ(params.frames[0].pan, 7);
  // The volume lives twice, in the frame and in its own array, and both must start from the head.
  EXPECT_EQ(params.volume[0], 90);
  EXPECT_EQ(params.attachment_inline[0], 0);
  EXPECT_EQ(params.attachment[0], nullptr);
  EXPECT_EQ(params.volume_scale[0], nullptr);
  EXPECT_EQ(params.owner[0].kind, 0);
  EXPECT_EQ(params.owner[0].owner, nullptr);
  EXPECT_EQ(params.listener_index[0], 0);
  EXPECT_EQ(params.audible_distance[0], 0.0f);
  EXPECT_EQ(params.rolloff_distance[0], 0.0f);
  EXPECT_EQ(params.flat[0], 0);
  // Not all values start at zero: the reference volume starts at 127, auto_close at 1 and the
  // attenuation words at 100, 0, 90 and 50.
  EXPECT_EQ(params.reference_volume[0], 127);
  EXPECT_EQ(params.auto_close[0], 1);
  EXPECT_EQ(params.listener_option[0], 0);
  EXPECT_EQ(params.listener_value[0], 0);
  EXPECT_EQ(params.attenuation[0].words[0], 100);
  EXPECT_EQ(params.attenuation[0].words[1], 0);
  EXPECT_EQ(params.attenuation[0].words[2], 90);
  EXPECT_EQ(params.attenuation[0].words[3], 50);
  EXPECT_EQ(params.frame_callback[0].callback, nullptr);
  EXPECT_EQ(params.frame_callback[0].user, nullptr);
  EXPECT_EQ(params.blocked[0], 0);
  // Every deeper frame is the head's too, not a copy of the one below.
  params.frames[0].volume = 11;
  params.reference_volume[0] = 3;
  params.auto_close[0] = 0;
  params.attenuation[0] = {{1, 2, 3, 4}};
  for (int32_t d = 1; d < SOUND_PARAMS_FRAMES; ++d) {
    SCOPED_TRACE(d);
    ASSERT_EQ(sound_params_push(&params), 0);
    EXPECT_EQ(params.frames[d].volume, 90);
    EXPECT_EQ(params.volume[d], 90);
    EXPECT_EQ(params.reference_volume[d], 127);
    EXPECT_EQ(params.auto_close[d], 1);
    EXPECT_EQ(params.attenuation[d].words[0], 100);
    EXPECT_EQ(params.attenuation[d].words[2], 90);
    EXPECT_EQ(params.attenuation[d].words[3], 50);
  }
}

TEST_F(SoundParamsTest, ScalingTheTopFrameVolume) {
  struct Case {
    int32_t volume;
    float factor;
    int32_t scaled;
  };
  // The product is cut toward zero and held to 0..127: 100 * 1.269 = 126.9 gives 126, and 99 *
  // 0.505 = 49.995 gives 49. 300 * 0.25 gives 75, so the volume going in is not limited first. A
  // NaN factor ends at 127.
  const Case cases[] = {
      {100, 1.5f, 127}, {100, -1.0f, 0}, {100, 0.5f, 50}, {100, NAN, 127}, {100, 1.27f, 127},
      {100, 1.269f, 126}, {99, 0.505f, 49}, {127, 1.0f, 127}, {0, 3.0f, 0}, {100, INFINITY, 127},
      {100, -INFINITY, 0}, {300, 0.25f, 75}, {100, 0.0f, 0},
  };
  ASSERT_EQ(sound_params_push(&params), 0);
  ASSERT_EQ(sound_params_push(&params), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    SCOPED_TRACE(c.factor);
    params.volume[1] = c.volume;
    // No case expects 1, so a copy that the call forgets to write shows.
    params.frames[1].volume = 1;
    params.volume[0] = 33;
    EXPECT_EQ(sound_params_scale_volume(&params, c.factor), 0);
    EXPECT_EQ(params.volume[1], c.scaled);
    EXPECT_EQ(params.frames[1].volume, c.scaled);
    EXPECT_EQ(params.volume[0], 33);  // only the top frame
  }
  ASSERT_EQ(sound_params_pop(&params), 0);
  ASSERT_EQ(sound_params_pop(&params), 0);
  EXPECT_EQ(sound_params_scale_volume(&params, 1.0f), ZARN_EINVAL);  // no frame
}

// Refuses memory at a later point in each round. For n from 1 to 16 the init must fail with 12 and
// give back what it had taken; at 17 it gets through and the loop ends.
TEST(SoundParamsMemory, AnyRefusedArrayLeavesNothingBehind) {
  SoundInstanceRig rig;
  int64_t live = sound_memory_live();
  for (uint32_t n = 1; n <= 17; ++n) {
    SCOPED_TRACE(n);
    SoundParams p = {};
    sound_memory_fail_after(n);
    int rc = sound_params_init(&p);
    // Turned off at once, so that the second init below is not refused too.
    sound_memory_fail_after(0);
    if (rc == 0) {
      EXPECT_EQ(n, 17u);
      EXPECT_EQ(sound_params_push(&p), 0);
      sound_params_free(&p);
      // The arrays are gone after the free, so a push is refused.
      EXPECT_EQ(sound_params_push(&p), ZARN_EINVAL);
      break;
    }
    EXPECT_EQ(rc, ZARN_ENOMEM);
    EXPECT_EQ(sound_memory_live(), live);
    EXPECT_EQ(sound_params_init(&p), 0);  // nothing was kept: a second init works
    sound_params_free(&p);
  }
  EXPECT_EQ(sound_memory_live(), live);
}

}  // namespace
