#include "audio/engine/core/mix_ring.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// A render that records its chunk sizes, writes a running frame count into channel 0 and
// fails once on a chosen call. Channel 5 carries `last` (a full-scale value makes every
// frame count as a rail); `shrink_on_call` makes the ring's block too small for the chunk
// that call renders, so its write fails.
struct ScriptedRender {
  std::vector<uint32_t> chunks;
  uint32_t next = 0;  // the frame count the next rendered frame carries
  int fail_call = -1;
  int fail_code = ZARN_EBUSY;
  int16_t last = 5;
  int shrink_on_call = -1;
  SharedBlock* block = nullptr;
};
ScriptedRender* g_render = nullptr;

int scripted_render(SoundEngine*, float* const*, uint32_t count, uint32_t frames, int16_t* out, uint64_t capacity) {
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(frames % 16, 0u);
  EXPECT_LE(frames, 512u);
  EXPECT_GE(capacity, (uint64_t)frames * 6);
  int call = (int)g_render->chunks.size();
  g_render->chunks.push_back(frames);
  if (call == g_render->fail_call) return g_render->fail_code;
  for (uint32_t k = 0; k < frames; ++k) {
    for (uint32_t c = 0; c < 6; ++c) out[k * 6 + c] = c == 0 ? (int16_t)(g_render->next & 0x7FFF) : (int16_t)c;
    out[k * 6 + 5] = g_render->last;
    ++g_render->next;
  }
  if (call == g_render->shrink_on_call) g_render->block->size = 100;
  return ZARN_OK;
}

class MixRingTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(shared_block_provider_create(&provider), 0);
    output = new SoundOutputDouble(provider);
    ASSERT_EQ(mix_ring_create(&ring, provider, rig.engine), 0);
    g_render = &render;
  }
  void TearDown() override {
    if (ring) {
      ASSERT_EQ(mix_ring_destroy(&ring), 0);
    }
    delete output;
    EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
    g_render = nullptr;
  }
  void script() { ring->render = scripted_render; }

  SoundInstanceRig rig;
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  MixRing* ring = nullptr;
  ScriptedRender render;
};

TEST_F(MixRingTest, CreatesOneLoopingSixChannelVoiceOverTheZeroedRing) {
  EXPECT_EQ(output->calls, (std::vector<std::string>{"create", "set_buffer", "set_volume", "set_mixbins", "play"}));
  EXPECT_EQ(output->format.tag, 0);
  EXPECT_EQ(output->format.channels, 6);
  EXPECT_EQ(output->format.bits, 16);
  EXPECT_EQ(output->format.block_align, 12);
  EXPECT_EQ(output->format.rate, 48000u);
  EXPECT_EQ(output->buffer_length, 28800u);
  EXPECT_EQ(output->volume[0], 0);
  EXPECT_EQ(output->volume[1], 0);
  ASSERT_EQ(output->mixbins.size(), 6u);
  for (uint32_t c = 0; c < 6; ++c) {
    EXPECT_EQ(output->mixbins[c].mixbin, c);
    EXPECT_EQ(output->mixbins[c].millibels, 0);
  }
  EXPECT_TRUE(output->looping);
  ASSERT_TRUE(output->advance(2400));
  for (int16_t s : output->played) ASSERT_EQ(s, 0);
  ASSERT_EQ(mix_ring_destroy(&ring), 0);
  EXPECT_EQ(output->calls.back(), "destroy");
  EXPECT_FALSE(output->playing);
}

TEST_F(MixRingTest, OutputThatRefusesTheVoiceLeavesNothing) {
  MixRing* other = nullptr;
  output->create_result = ZARN_EIO;
  EXPECT_EQ(mix_ring_create(&other, provider, rig.engine), ZARN_EIO);
  EXPECT_EQ(other, nullptr);
}

TEST(MixRingOffsets, CursorPlusMarginWraps) {
  const uint32_t cases[][2] = {{0, 384}, {28415, 28799}, {28416, 0}, {28799, 383}};
  for (const auto& c : cases) EXPECT_EQ(mix_ring_offset_of_cursor(c[0]), c[1]) << c[0];
}

TEST_F(MixRingTest, FillRunsToTheLeadInChunksThatNeverWrap) {
  script();
  struct Case {
    uint32_t write_position, offset;
    std::vector<uint32_t> chunks;
    uint32_t end;
  };
  const Case cases[] = {
      {2000, 2032 * 12, {400, 512, 80}, 592},  // to the ring's end, then on from 0
      {0, 0, {512, 448}, 960},
      {960, 0, {}, 960},                       // already at the target: nothing to do
      {0, 15 * 12, {512, 448}, 960},           // the cursor counts in whole 16-frame steps
      {1440, 2399 * 12, {512, 448, 512, 432}, 944},  // the target wraps below the position
      {992, 1440 * 12, {512, 512, 384}, 0},         // a target of exactly the ring's end is 0
  };
  for (const Case& c : cases) {
    ring->write_position = c.write_position;
    render.chunks.clear();
    EXPECT_EQ(mix_ring_fill(ring, c.offset), 0);
    EXPECT_EQ(render.chunks, c.chunks) << c.write_position;
    EXPECT_EQ(ring->write_position, c.end);
    EXPECT_EQ(ring->fill_in_progress, 0);
  }
  EXPECT_EQ(mix_ring_fill(ring, 28800), ZARN_EINVAL);
}

TEST_F(MixRingTest, EngineErrorMidFillResumesWithoutANewTarget) {
  script();
  ring->write_position = 2000;
  render.fail_call = 1;
  EXPECT_EQ(mix_ring_fill(ring, 2032 * 12), ZARN_EBUSY);
  EXPECT_EQ(ring->fill_in_progress, 1);
  EXPECT_EQ(ring->write_position, 0u);
  EXPECT_EQ(mix_ring_destroy(&ring), ZARN_EBUSY);
  // Another cursor: the stored fill carries on to its own target.
  EXPECT_EQ(mix_ring_fill(ring, 100 * 12), 0);
  EXPECT_EQ(render.chunks, (std::vector<uint32_t>{400, 512, 512, 80}));
  EXPECT_EQ(ring->write_position, 592u);
  // The frames went into the ring in order: 2000..2399, then 0..591.
  output->cursor = 2000 * 12;
  output->playing = true;
  ASSERT_TRUE(output->advance(400 + 592));
  for (uint32_t f = 0; f < 400 + 592; ++f) ASSERT_EQ(output->played[f * 6], (int16_t)f) << f;
}

TEST_F(MixRingTest, FailedBlockWriteResumesWithTheMixedChunkWrittenNotMixedAgain) {
  script();
  ring->write_position = 2000;
  render.block = ring->block;
  render.shrink_on_call = 1;  // the chunk at frame 0 finds no room
  EXPECT_EQ(mix_ring_fill(ring, 2032 * 12), SHARED_BLOCK_BAD);
  EXPECT_EQ(render.chunks, (std::vector<uint32_t>{400, 512}));
  EXPECT_EQ(ring->fill_in_progress, 1);
  EXPECT_EQ(ring->chunk_mixed, 1);
  EXPECT_EQ(ring->write_position, 0u);
  ring->block->size = MIX_RING_BYTES;
  // The failed chunk goes in as it was mixed; only the last one is rendered.
  EXPECT_EQ(mix_ring_fill(ring, 100 * 12), 0);
  EXPECT_EQ(render.chunks, (std::vector<uint32_t>{400, 512, 80}));
  EXPECT_EQ(ring->write_position, 592u);
  EXPECT_EQ(ring->fill_in_progress, 0);
  output->cursor = 2000 * 12;
  output->playing = true;
  ASSERT_TRUE(output->advance(400 + 592));
  for (uint32_t f = 0; f < 400 + 592; ++f) ASSERT_EQ(output->played[f * 6], (int16_t)f) << f;
}

// Runs body on a thread of its own with the time-series switch as given (each thread reads
// it once) and returns what that thread wrote to standard error.
template <typename F>
std::string on_traced_thread(bool on, F body) {
  std::string text;
  std::thread t([&] {
    if (on) {
      test_env_set("ZARN_PROFILE_TIMESERIES", "1");
    } else {
      test_env_unset("ZARN_PROFILE_TIMESERIES");
    }
    StderrCapture capture;
    body();
    text = capture.text();
    test_env_unset("ZARN_PROFILE_TIMESERIES");
  });
  t.join();
  return text;
}

TEST_F(MixRingTest, DestroyWritesOneProfileRecordOfWhatTheFillsCounted) {
  script();
  std::string text = on_traced_thread(true, [&] {
    ring->write_position = 2000;
    ASSERT_EQ(mix_ring_fill(ring, 0), 0);  // 1360 frames, but the first fill is never counted as late
    render.last = 32767;
    ASSERT_EQ(mix_ring_fill(ring, 1000 * 12), 0);  // 992 frames, past the lead
    ASSERT_EQ(mix_ring_fill(ring, 1000 * 12), 0);  // nothing to write
    render.last = -32768;
    ASSERT_EQ(mix_ring_fill(ring, 1100 * 12), 0);  // 96 frames
    ASSERT_EQ(mix_ring_destroy(&ring), 0);
  });
  unsigned long long frames = 0, rails = 0, first = 0, last = 0, late = 0;
  char end = 0;
  ASSERT_EQ(sscanf(text.c_str(),
                   "NATIVE_MIX_RING frames=%llu full_scale_samples=%llu first_rail_ns=%llu last_rail_ns=%llu "
                   "lead_exceeded=%llu%c",
                   &frames, &rails, &first, &last, &late, &end),
            6)
      << text;
  EXPECT_EQ(frames, 2448u);
  EXPECT_EQ(rails, 1088u);
  EXPECT_GT(first, 0u);
  EXPECT_GE(last, first);
  EXPECT_EQ(late, 1u);
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(MixRingTest, NoProfileRecordWithTheSwitchOffOrNothingCounted) {
  script();
  std::string off = on_traced_thread(false, [&] {
    ASSERT_EQ(mix_ring_fill(ring, 0), 0);
    ASSERT_EQ(mix_ring_destroy(&ring), 0);
  });
  EXPECT_EQ(off, "");
  ASSERT_EQ(mix_ring_create(&ring, provider, rig.engine), 0);
  std::string idle = on_traced_thread(true, [&] { ASSERT_EQ(mix_ring_destroy(&ring), 0); });
  EXPECT_EQ(idle, "");
}

// Ten simulated seconds of 10 ms ticks with the output's clock off by half a percent either
// way: every frame the output plays is the next one the engine rendered.
TEST_F(MixRingTest, OutputFastOrSlowNeverRunsDry) {
  for (double drift : {1.005, 0.995}) {
    script();
    ASSERT_EQ(mix_ring_destroy(&ring), 0);
    ASSERT_EQ(mix_ring_create(&ring, provider, rig.engine), 0);
    script();
    render = ScriptedRender{};
    output->played.clear();
    ASSERT_EQ(mix_ring_fill(ring, mix_ring_offset_of_cursor(output->cursor)), 0);
    double owed = 0;
    for (int tick = 0; tick < 1000; ++tick) {
      owed += 480 * drift;
      uint64_t n = (uint64_t)owed;
      owed -= (double)n;
      ASSERT_TRUE(output->advance(n));
      ASSERT_EQ(mix_ring_fill(ring, mix_ring_offset_of_cursor(output->cursor)), 0);
    }
    uint64_t frames = output->played.size() / 6;
    ASSERT_GT(frames, 470000u);
    uint32_t mismatches = 0;
    for (uint64_t f = 0; f < frames; ++f) {
      mismatches += output->played[f * 6] != (int16_t)(f & 0x7FFF);
    }
    EXPECT_EQ(mismatches, 0u) << drift;
  }
}

}  // namespace
