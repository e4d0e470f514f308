/*
 * Renders blocks from sound instances and compares them sample by sample with a mix worked out in
 * the test. The expected input comes from a second source and resampler over the same layer, so
 * the instance's own read position is not touched. Other tests cover block sizes, the end of a
 * sound, a render that stops midway and is resumed, a channel that fails, and a paused channel.
 * Instances are started directly in the table, without the layer selection of a play.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "host/common/status.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// The buffers are filled with 7.0f so that a refused render can be shown to have left them alone.
// The pointers refer to this object's own vectors, so a copied Block would still point into the
// original.
struct Block {
  std::vector<float> data[6];
  float* buffers[6];
  std::vector<int16_t> out;
  explicit Block(uint32_t frames = 512) {
    for (int j = 0; j < 6; ++j) data[j].assign(frames, 7.0f), buffers[j] = data[j].data();
    out.assign(6 * (size_t)frames, 0);
  }
};

// Requirement 0x0004 places the layer in the second range, the one that start() hands to the
// table.
SoundLayerSpec second_range(uint32_t channels = 1) {
  SoundLayerSpec s;
  s.requirement = 0x0004;
  s.channels = channels;
  return s;
}

// Velocity has to be raised because its default is 0. A failed start is only recorded and gives
// null, so callers that use the pointer check it first.
SoundInstance* start(SoundInstanceRig& rig, int32_t bank, uint32_t instrument) {
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.note = 60;  // the root note: the layer's own rate
  SoundInstance* in = nullptr;
  EXPECT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, instrument, 0, SOUND_ENGINE_INSTANCE_RANGE,
                                 SOUND_ENGINE_RECORDS, 50, &p, &rig.random, &in),
            0);
  return in;
}

int render(SoundInstanceRig& rig, Block& b, uint32_t frames) {
  return sound_engine_render(rig.engine, b.buffers, 6, frames, b.out.data(), b.out.size());
}

// What a channel's resampler gives, from a twin source over the same layer.
std::vector<float> twin_samples(SoundInstanceRig& rig, int32_t bank, uint32_t channel, uint32_t count,
                                uint32_t pitch) {
  // Has to run at the instance's own final pitch, or the two sample streams drift apart.
  VoiceSource src = {};
  int error = 0;
  EXPECT_EQ(voice_source_open(&src, rig.blob(bank), 0, 0, &error), 1);
  VoiceResampler r = {};
  EXPECT_EQ(voice_resampler_setup(&r, &src, channel, 48000, pitch), 1);
  std::vector<float> out(count), work(4096);
  uint64_t produced = 0;
  EXPECT_EQ(voice_resampler_run(&r, count, out.data(), work.data(), work.size(), &produced), 1);
  // The run may end early when the layer has no more samples, so the result can be shorter than
  // count.
  out.resize(produced);
  // The resampler reads from the source, so it goes first.
  voice_resampler_release(&r);
  EXPECT_EQ(voice_source_close(&src), 1);
  return out;
}

// Near 12582912 a float has a spacing of exactly 1, so the addition rounds x to an integer, ties
// to even, and leaves it in the low bits. For 2.5 the sum becomes 12582914 and v is 2; for -1 the
// unsigned difference wraps to 0xFFFFFFFF, which is -1. Values out of range are clamped, so 40000
// gives 32767.
int16_t pcm(float x) {
  float r = x + 12582912.0f;
  uint32_t bits;
  memcpy(&bits, &r, 4);
  int32_t v = (int32_t)(bits - 0x4B400000u);
  return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

TEST(SoundRender, BlockSizes) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}}));
  start(rig, bank, 0);
  struct Case {
    uint32_t frames;
    int rc;
  };
  // A block must be a multiple of 16 frames and at most 512: 24 fails the first rule, 528 (33 *
  // 16) the second. The Block is made for 528 frames, so a refusal is never due to lack of room.
  const Case cases[] = {{8, ZARN_EINVAL}, {528, ZARN_EINVAL}, {24, ZARN_EINVAL}, {512, 0}, {16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Block b(528);
    EXPECT_EQ(render(rig, b, c.frames), c.rc);
    EXPECT_EQ(rig.engine->render_pass, 0);
  }
  Block b;
  EXPECT_EQ(sound_engine_render(rig.engine, b.buffers, 2, 512, b.out.data(), b.out.size()), ZARN_ENOTSUP);  // the table mixes 6
  // One sample short of six full channels is already refused.
  EXPECT_EQ(sound_engine_render(rig.engine, b.buffers, 6, 512, b.out.data(), 6 * 512 - 1), ZARN_EINVAL);
  rig.stop_all();
}

TEST(SoundRender, InstanceBlockFollowsItsSamplesAndGains) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(2)}}));
  SoundInstance* in = start(rig, bank, 0);
  ASSERT_NE(in, nullptr);
  uint32_t pitch = in->final_pitch;
  // 64 samples cover both 32-frame blocks below; the second block reads on from index 32.
  std::vector<float> s0 = twin_samples(rig, bank, 0, 64, pitch), s1 = twin_samples(rig, bank, 1, 64, pitch);
  float gains[2][6], old_gains[2][6];
  memcpy(gains, &in->channel[0].gains, sizeof(gains[0]));
  memcpy(gains[1], &in->channel[1].gains, sizeof(gains[1]));
  Block a(32);
  ASSERT_EQ(render(rig, a, 32), 0);
  for (int k = 0; k < 32; ++k) {
    for (int p = 0; p < 6; ++p) {
      // Maps the place in the output frame to the mix buffer, so the first output sample comes
      // from buffer 4.
      static const int order[6] = {4, 1, 0, 5, 3, 2};
      int j = order[p];
      float expect = 0.0f;
      if (gains[0][j] != 0.0f) expect = s0[k] * gains[0][j] + expect;
      if (gains[1][j] != 0.0f) expect = s1[k] * gains[1][j] + expect;
      ASSERT_EQ(a.out[k * 6 + p], pcm(expect)) << k << " " << p;
    }
  }
  // A new volume ramps the next block's first 16 samples from the old gains.
  memcpy(old_gains, gains, sizeof(gains));
  int32_t out = 0;
  ASSERT_EQ(sound_instance_set_volume(&rig.table, in->handle, 40, &out), 0);
  memcpy(gains[0], &in->channel[0].gains, sizeof(gains[0]));
  memcpy(gains[1], &in->channel[1].gains, sizeof(gains[1]));
  Block b(32);
  ASSERT_EQ(render(rig, b, 32), 0);
  for (int k = 0; k < 32; ++k) {
    for (int j = 0; j < 6; ++j) {
      float expect = 0.0f;
      for (int c = 0; c < 2; ++c) {
        float x = (c == 0 ? s0 : s1)[32 + k];
        float o = old_gains[c][j], n = gains[c][j];
        // The change is spread over 17 steps. From 0 to 1 the gains are 1/17, 2/17 and so on up to
        // 16/17 at k = 15, and the full value holds from k = 16. A channel with an unchanged gain
        // takes the plain path.
        if (k < 16 && o != n) {
          float step = (n - o) * (1.0f / 17.0f);
          float g = k == 0 ? o + step : k == 1 ? o + (step + step) : (float)(k + 1) * step + o;
          expect = x * g + expect;
        } else if (n != 0.0f) {
          expect = x * n + expect;
        }
      }
      ASSERT_EQ(b.buffers[j][k], expect + 12582912.0f) << k << " " << j;  // the converted pattern
    }
  }
  // The ramp lasts for one block only; a flag left set would ramp again in the next.
  EXPECT_EQ(in->channel[0].gains_changed, 0);
  rig.stop_all();
}

TEST(SoundRender, ChannelsEndWhenTheirSamplesRunOut) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(2)}}));
  start(rig, bank, 0);
  Block b;
  ASSERT_EQ(render(rig, b, 512), 0);  // 112 samples at 24000 Hz: 224 frames and the rest silent
  EXPECT_EQ(rig.instances(), 1u);
  // The first block already used up the samples, but the instance is removed only when a later
  // block finds nothing to read.
  ASSERT_EQ(render(rig, b, 512), 0);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_EQ(rig.records_in_use(), 0u);
  EXPECT_EQ(rig.blob(bank)->plays.load(), 0u);
}

// A render that cannot finish keeps its place in render_pass. Only a call with the same mix
// buffers and the same output may go on, since part of the block may already be mixed there.
TEST(SoundRender, StoppedRenderResumesOnlyWithItsOwnArguments) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}}));
  SoundInstance* in = start(rig, bank, 0);
  Block b;
  ASSERT_EQ(render(rig, b, 512), 0);
  in->source.in_use |= 0x80;  // the channel's end cannot close the source
  ASSERT_EQ(render(rig, b, 512), ZARN_EBUSY);
  EXPECT_EQ(rig.engine->render_pass, 1);
  Block other;
  EXPECT_EQ(sound_engine_render(rig.engine, other.buffers, 6, 512, b.out.data(), b.out.size()), ZARN_EBUSY);
  EXPECT_EQ(sound_engine_render(rig.engine, b.buffers, 6, 512, other.out.data(), other.out.size()), ZARN_EBUSY);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(other.data[j][0], 7.0f);  // nothing cleared, nothing mixed
  EXPECT_EQ(sound_instance_table_tick(&rig.table), ZARN_EBUSY);  // the table waits for the render
  // Lets the source close, so the repeated call with the original arguments finishes the block.
  in->source.in_use &= 0x3;
  ASSERT_EQ(render(rig, b, 512), 0);
  EXPECT_EQ(rig.engine->render_pass, 0);
  rig.stop_all();
}

// The error stays with the channel: the render still returns 0, channel 0 plays on, and one of the
// two records is freed.
TEST(SoundRender, FailingChannelEndsAloneWithItsError) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(2)}}));
  SoundInstance* in = start(rig, bank, 0);
  in->resamplers[1].step = 0xFFFFFFFFu;  // a run that would overflow: the read fails
  Block b;
  testing::internal::CaptureStderr();
  ASSERT_EQ(render(rig, b, 512), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sound instance channel failed: handle=" + std::to_string(in->handle) + " channel=1 error=5"),
            std::string::npos);
  EXPECT_EQ(in->error, ZARN_EIO);
  EXPECT_EQ(in->channel[1].active, 0);
  EXPECT_EQ(in->channel[0].active, 1);
  EXPECT_EQ(rig.records_in_use(), 1u);
  rig.stop_all();
}

}  // namespace

namespace {

TEST(SoundRender, PausedFirstRangeChannelIsSilentAndKeepsItsPlace) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{SoundLayerSpec()}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.note = 60;
  // A pitch of 0 pauses the resampler, so it gives silence without moving forward.
  p.pitch = 0;
  SoundInstance* in = nullptr;
  ASSERT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 50, &p,
                                 &rig.random, &in),
            0);
  ASSERT_TRUE(in->resamplers[0].paused);
  Block b;
  // Three blocks are 1536 frames, far more than the layer lasts at its own rate. Had the channel
  // moved on while silent, the instance would be gone by now.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(render(rig, b, 512), 0);
    for (int16_t s : b.out) ASSERT_EQ(s, 0);
  }
  EXPECT_EQ(rig.instances(), 1u);
  int32_t out = 0;
  // Any sound after the pitch returns to 4096 shows that playing goes on from the place it was
  // paused at.
  ASSERT_EQ(sound_instance_set_pitch(&rig.table, in->handle, 4096, &out), 0);
  ASSERT_EQ(render(rig, b, 512), 0);
  bool sound = false;
  for (int16_t s : b.out) sound = sound || s != 0;
  EXPECT_TRUE(sound);
  rig.stop_all();
}

}  // namespace
