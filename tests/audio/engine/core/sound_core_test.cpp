/*
 * Checks the sound core's life cycle and its mix step against a scripted output. The fixture
 * creates a core that is not yet started; each test starts the mix ring, then drives the mix by
 * passing a play cursor in bytes, 12 to a frame of six 16-bit samples. Two of the tests put a
 * counting render function into the ring, so a fill shows up as a number of render calls instead
 * of as sound.
 */
#include "audio/engine/core/sound_core.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_output_doubles.h"

namespace {

int g_renders = 0;

int counting_render(SoundEngine*, float* const*, uint32_t, uint32_t frames, int16_t* out, uint64_t) {
  ++g_renders;
  for (uint64_t k = 0; k < (uint64_t)frames * 6; ++k) out[k] = 0;
  return ZARN_OK;
}

class SoundCoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(shared_block_provider_create(&provider), 0);
    output = new SoundOutputDouble(provider);
    ASSERT_EQ(sound_core_create(&core, &shared), 0);
    g_renders = 0;
  }
  // The core goes first, while the output and provider its ring was started with still exist. The
  // provider goes last because the output was built on it. The core is null here if SetUp failed
  // early.
  void TearDown() override {
    if (core) {
      EXPECT_EQ(sound_core_destroy(&core), 0);
    }
    delete output;
    EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
  }
  SoundInstanceShared shared = {};
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  SoundCore* core = nullptr;
};

TEST_F(SoundCoreTest, AccessorsFollowStartAndClose) {
  EXPECT_EQ(core->table.output_channels, 6);
  EXPECT_EQ(core->table.engine, core->engine);
  EXPECT_EQ(sound_core_engine(core), core->engine);
  EXPECT_EQ(sound_core_engine_started(core), nullptr);
  EXPECT_EQ(sound_core_instance_table(core), nullptr);
  EXPECT_EQ(sound_core_mix_ring_voice(core), nullptr);
  EXPECT_EQ(sound_core_borrow(core), ZARN_EINVAL);
  EXPECT_EQ(sound_core_mix(core, 0), ZARN_EINVAL);
  ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
  EXPECT_EQ(sound_core_start_mix_ring(core, provider), ZARN_EINVAL);
  EXPECT_EQ(sound_core_engine_started(core), core->engine);
  EXPECT_EQ(sound_core_instance_table(core), &core->table);
  EXPECT_EQ(sound_core_stream_feed(core), &core->feed);
  EXPECT_EQ(sound_core_mix_ring_voice(core), &output->voice_token);
  ASSERT_EQ(sound_core_borrow(core), 0);
  EXPECT_EQ(sound_core_close(core), ZARN_EBUSY);  // a borrow keeps it open
  EXPECT_EQ(sound_core_engine(core), core->engine);
  ASSERT_EQ(sound_core_return(core), 0);
  // The single borrow has already been given back, so a second return has nothing to match and is
  // refused.
  EXPECT_EQ(sound_core_return(core), ZARN_EINVAL);
  EXPECT_EQ(sound_core_close(core), 0);
  EXPECT_EQ(sound_core_engine(core), nullptr);
  EXPECT_EQ(sound_core_mix_ring_voice(core), nullptr);
  EXPECT_EQ(output->calls.back(), "destroy");
}

TEST_F(SoundCoreTest, FeedErrorIsRetriedWithoutMixingTheRingAgain) {
  ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
  core->ring->render = counting_render;
  ASSERT_EQ(sound_engine_start_output(core->engine), 0);
  ASSERT_EQ(sound_core_mix(core, 0), 0);
  int once = g_renders;
  EXPECT_EQ(once, 2);  // 960 frames: 512 and 448
  core->feed.second_error = ZARN_EIO;
  // The cursor has moved 480 frames, so the ring is filled before the feed update fails. Only the
  // update is still owed, which feed_pending records.
  EXPECT_EQ(sound_core_mix(core, 480 * 12), ZARN_EIO);
  int filled = g_renders;
  EXPECT_EQ(core->feed_pending, 1);
  EXPECT_EQ(sound_core_close(core), ZARN_EBUSY);  // the feed update is still due
  EXPECT_EQ(sound_core_mix(core, 960 * 12), 0);  // a later cursor: still no second fill
  EXPECT_EQ(g_renders, filled);
  EXPECT_EQ(core->feed_pending, 0);
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
}

TEST_F(SoundCoreTest, PacketsStillHeldByAReaderDoNotFailTheMix) {
  ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
  core->ring->render = counting_render;
  ASSERT_EQ(sound_engine_start_output(core->engine), 0);
  int token = 0;
  core->feed.holds[0] = StreamPacketHold{reinterpret_cast<StreamPacket*>(&token), 1};  // a decoder reads it
  EXPECT_EQ(sound_core_mix(core, 0), 0);
  EXPECT_EQ(core->feed_pending, 0);
  EXPECT_EQ(sound_core_mix(core, 480 * 12), 0);
  EXPECT_EQ(g_renders, 3);  // the second mix filled the next 480 frames
  // The hold points at a local of this test, so it is cleared before TearDown destroys the core.
  core->feed.holds[0] = StreamPacketHold{};
}

}  // namespace
