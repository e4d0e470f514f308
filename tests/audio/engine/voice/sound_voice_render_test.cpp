/*
 * Plays a two-channel ADPCM item through a stream and a stream voice, renders it with the engine,
 * and compares the output with samples decoded directly from the same item. The fixture brings the
 * stream up to the point where data is queued and the voice is bound but not started, so each test
 * chooses when to start it. Tests then change gains, reader state or steps by hand to reach ramps,
 * a stop midway and a failed read. One test also mixes a bank instance beside the voice to fix the
 * order of addition.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/sound_voice.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

using Samples = std::vector<float>;

// The samples of each channel of an item, decoded straight from its blocks.
std::vector<Samples> decoded(const AdpcmTestItem& item) {
  // One decoder serves all blocks of a channel in order, so whatever state it keeps carries over
  // from block to block; the next channel begins with a zeroed one.
  std::vector<Samples> out(item.channels);
  for (uint32_t c = 0; c < item.channels; ++c) {
    BlockAdpcmDecoder d = {};
    for (uint32_t b = 0; b < item.blocks.size(); ++b) {
      std::vector<uint8_t> data = adpcm_test_channel(item, b, c);
      // Each ADPCM block gives 28 samples, so an entry of 10 blocks yields 280.
      uint64_t n = (uint64_t)item.blocks[b] * 28, got = 0;
      EXPECT_EQ(block_adpcm_start(&d, data.data(), data.size(), n, 0), 0);
      Samples s(n);
      EXPECT_EQ(block_adpcm_read(&d, s.data(), n, n, &got), 0);
      out[c].insert(out[c].end(), s.begin(), s.begin() + (long)got);
    }
  }
  return out;
}

// Rounds through the unit spacing of floats near 12582912 and then clamps: -0.6 becomes -1, and
// 40000 becomes 32767.
int16_t pcm(float x) {
  float r = x + 12582912.0f;
  uint32_t bits;
  memcpy(&bits, &r, 4);
  int32_t v = (int32_t)(bits - 0x4B400000u);
  return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// What an instance channel's resampler gives, from a twin source over the same layer.
std::vector<float> twin_samples(SoundInstanceRig& rig, int32_t bank, uint32_t channel, uint32_t count,
                                uint32_t pitch) {
  // Opens a source of its own, so reading the expected samples does not move the instance forward.
  // The pitch must be the instance's final one.
  VoiceSource src = {};
  int error = 0;
  EXPECT_EQ(voice_source_open(&src, rig.blob(bank), 0, 0, &error), 1);
  VoiceResampler r = {};
  EXPECT_EQ(voice_resampler_setup(&r, &src, channel, 48000, pitch), 1);
  std::vector<float> out(count), work(4096);
  uint64_t produced = 0;
  EXPECT_EQ(voice_resampler_run(&r, count, out.data(), work.data(), work.size(), &produced), 1);
  out.resize(produced);
  voice_resampler_release(&r);
  EXPECT_EQ(voice_source_close(&src), 1);
  return out;
}

// The 7.0f fill shows whether a refused render touched the buffers. The pointers lead into this
// object's own vectors, so it must not be copied.
struct Block {
  std::vector<float> data[6];
  float* buffers[6];
  std::vector<int16_t> out;
  explicit Block(uint32_t frames = 512) {
    for (int j = 0; j < 6; ++j) data[j].assign(frames, 7.0f), buffers[j] = data[j].data();
    out.assign(6 * (size_t)frames, 0);
  }
};

// The order of the set-up matters: the stream is serviced until its format is known, the voice is
// created, the stream is serviced again until the three entries are pushed, and only then is the
// voice bound and given its gains. TearDown goes the other way and skips what a failed set-up
// never created.
class SoundVoiceRenderTest : public ::testing::Test {
 public:
  void SetUp() override {
    item.channels = 2;
    // Three entries of 10 blocks give 840 samples per channel, enough for one full block of 512
    // frames but not for two.
    item.blocks = {10, 10, 10};
    // The service is opened with a small file that no test plays; the audio comes from memory.
    ASSERT_TRUE(streams.open({bytes_file_of("music/unused.str", {1, 2, 3})}));
    ASSERT_EQ(stream_feed_set_init(&set, 64), 0);
    ASSERT_EQ(audio_stream_create(&owner_stream, streams.service, &set, 1 << 16, 4, 16), 0);
    SharedBuffer* buffer = stream_shared_buffer(adpcm_test_item(item));
    ASSERT_EQ(audio_stream_queue_memory(owner_stream, buffer, 0, 0).code, 0);
    shared_buffer_release(&buffer);
    ASSERT_TRUE(service_until([&] { return owner_stream->format_known; }));
    // Creating the voice receives the address of owner_stream, so the wait after it uses this copy
    // and does not depend on the member.
    AudioStream* s = owner_stream;
    ASSERT_EQ(sound_voice_create(&voice, &owner_stream, rig.engine, 0x004, 50, 0x1000), 0);
    ASSERT_TRUE(stream_service_until(s, [&] { return s->queue.pushed >= 3; }));
    ASSERT_EQ(sound_voice_bind(voice, &voice, &owner_stream, &busy, 127), 0);
    // The angles mirror each other around zero, since 0xE000 is -0x2000 in 16 bits. This sends
    // channel 0 to the front left and channel 1 to the front right.
    const uint16_t angles[2] = {0xE000, 0x2000};
    ASSERT_EQ(sound_voice_setup(voice, 127, 127, 0, angles, 6), 0);
  }
  void TearDown() override {
    // The voice goes before the stream it reads from, and its destroy call gets owner_stream for
    // the step below.
    if (voice) {
      EXPECT_EQ(sound_voice_destroy_simple(&voice, &owner_stream), 0);
    }
    if (owner_stream) {
      StreamStepResult step;
      FileStatus status;
      int rc = ZARN_EBUSY;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      // Destroying the stream can take several calls, so busy and try-again results are repeated.
      // If time runs out, rc still holds the last of them and the check below fails.
      while (owner_stream && std::chrono::steady_clock::now() < deadline) {
        rc = audio_stream_destroy(&owner_stream, &status, &step, 1);
        if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
      }
      EXPECT_EQ(rc, 0);
    }
    // The feed set was given to the stream when it was created, so it is destroyed last.
    EXPECT_EQ(stream_feed_set_destroy(&set), 0);
  }
  // Services the stream until done() holds, for two minutes at most. ZARN_EINVAL is tolerated and
  // retried; any other error ends the wait, and done() is asked one last time because that step
  // may still have met the condition.
  template <class F>
  bool stream_service_until(AudioStream* s, F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int rc = audio_stream_service(s);
      if (rc != 0 && rc != ZARN_EINVAL) return done();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  template <class F>
  bool service_until(F done) {
    return stream_service_until(owner_stream, done);
  }
  int render(Block& b, uint32_t frames = 512) {
    return sound_engine_render(rig.engine, b.buffers, 6, frames, b.out.data(), b.out.size());
  }

  SoundInstanceRig rig;
  StreamServiceRig streams;
  StreamFeedSet set = {};
  AudioStream* owner_stream = nullptr;
  SoundVoice* voice = nullptr;
  uint32_t busy = 0;
  AdpcmTestItem item;
};

// Each output sample is every channel's decoded sample times its gain toward the speaker,
// added in record order, in the output's speaker order.
TEST_F(SoundVoiceRenderTest, TwoChannelVoiceMixesItsDecodedSamplesAtItsGains) {
  ASSERT_EQ(sound_voice_start(voice), 0);
  std::vector<Samples> want = decoded(item);
  Block b;
  ASSERT_EQ(render(b), 0);
  uint32_t mismatches = 0, loud = 0;
  for (uint32_t k = 0; k < 512; ++k) {
    for (uint32_t p = 0; p < 6; ++p) {
      // The order table leads from the place in the output frame to the gain and mix index, so
      // place 0 is index 4, front left.
      uint32_t j = SOUND_MIX_ORDER_6[p];
      float sum = 0.0f;
      for (uint32_t c = 0; c < 2; ++c) {
        float g = voice->target_gains[c][j];
        if (g != 0.0f) sum = x87_expr_mul_add(want[c][k], g, sum);
      }
      // Mismatches are counted and checked once, so a wrong mix gives one failure and not
      // thousands.
      mismatches += b.out[k * 6 + p] != pcm(sum);
      // Guards against an empty success: without clearly audible sums, silence on both sides would
      // also match.
      loud += sum > 100.0f || sum < -100.0f;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(loud, 100u);
  // The left channel reaches front left only, the right one front right only.
  EXPECT_GT(voice->target_gains[0][4], 0.9f);
  EXPECT_EQ(voice->target_gains[0][1], 0.0f);
  EXPECT_GT(voice->target_gains[1][1], 0.9f);
  EXPECT_EQ(voice->target_gains[1][4], 0.0f);
  // Frame 511 took stream sample 511, so the voice used one sample for each frame.
  EXPECT_EQ(voice->last_sample[1], want[1][511]);
}

// One stereo instance and the stereo voice on the same range: every output sample is each
// record's channel times its gain, added in record order.
TEST_F(SoundVoiceRenderTest, InstanceAndStreamVoiceMixInRecordOrder) {
  ASSERT_EQ(sound_voice_start(voice), 0);
  SoundLayerSpec layer;
  layer.requirement = 0x0004;
  layer.channels = 2;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.note = 60;
  SoundInstance* in = nullptr;
  ASSERT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, SOUND_ENGINE_INSTANCE_RANGE,
                                 SOUND_ENGINE_RECORDS, 50, &p, &rig.random, &in),
            0);
  // The arrays below list the voice's two channels before the instance's two, which is right only
  // if the voice has the lower records.
  ASSERT_GT(in->records[0], voice->records[1]);
  std::vector<float> i0 = twin_samples(rig, bank, 0, 64, in->final_pitch);
  std::vector<float> i1 = twin_samples(rig, bank, 1, 64, in->final_pitch);
  std::vector<Samples> v = decoded(item);
  Block b(64);
  ASSERT_EQ(render(b, 64), 0);
  uint32_t mismatches = 0;
  for (uint32_t k = 0; k < 64; ++k) {
    for (uint32_t pos = 0; pos < 6; ++pos) {
      uint32_t j = SOUND_MIX_ORDER_6[pos];
      float sum = 0.0f;
      const float gains[4] = {voice->target_gains[0][j], voice->target_gains[1][j], in->channel[0].gains[j],
                              in->channel[1].gains[j]};
      const float samples[4] = {v[0][k], v[1][k], i0[k], i1[k]};
      for (int r = 0; r < 4; ++r) {
        // Float addition gives different roundings in a different order, so the exact comparison
        // holds only if the sum is built in record order.
        if (gains[r] != 0.0f) sum = samples[r] * gains[r] + sum;
      }
      mismatches += b.out[k * 6 + pos] != pcm(sum);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(sound_instance_stop(&rig.table, in), 0);
}

// A bound voice that was not started must neither be heard nor read. If the silent block had used
// up 512 samples, the next one would begin at sample 512 and not at 0.
TEST_F(SoundVoiceRenderTest, VoiceNotYetStartedIsNotMixedAndKeepsItsSamples) {
  Block b;
  ASSERT_EQ(render(b), 0);
  for (int16_t s : b.out) ASSERT_EQ(s, 0);
  ASSERT_EQ(sound_voice_start(voice), 0);
  ASSERT_EQ(render(b), 0);
  std::vector<Samples> want = decoded(item);
  // Only the left channel counts here, because the right one has a gain of 0 toward the front
  // left.
  float left = x87_expr_mul_add(want[0][0], voice->target_gains[0][4], 0.0f);
  EXPECT_EQ(b.out[0], pcm(left));  // from the stream's first sample on
}

TEST_F(SoundVoiceRenderTest, ChangedGainsRampOverTheFirstSixteenSamples) {
  ASSERT_EQ(sound_voice_start(voice), 0);
  for (uint32_t c = 0; c < 2; ++c) {
    // Clearing both sets removes every other path, so what is heard comes from the one gain set
    // below.
    for (uint32_t j = 0; j < 6; ++j) voice->current_gains[c][j] = voice->target_gains[c][j] = 0.0f;
  }
  voice->target_gains[0][4] = 1.0f;
  voice->ramp[0] = 1;
  std::vector<Samples> want = decoded(item);
  Block b;
  ASSERT_EQ(render(b), 0);
  for (uint32_t k = 0; k < 512; ++k) {
    // The gain climbs from 0 in steps of 1/17: 1/17 at k = 0, 16/17 at k = 15, and the full 1.0
    // from k = 16 on.
    float expect = k < 16 ? want[0][k] * (float)(k + 1) / 17.0f : want[0][k];
    int16_t got = b.out[k * 6 + 0];  // front left comes first
    if (k < 16) {
      // This formula rounds differently from the mixer's own steps, so the ramp is compared within
      // one unit; after it the match is exact.
      EXPECT_NEAR(got, expect, 1.0f) << k;
    } else {
      EXPECT_EQ(got, pcm(expect)) << k;
    }
    EXPECT_EQ(b.out[k * 6 + 1], 0) << k;
  }
  // At the end of the block the current gain has caught up, and a cleared flag keeps the next
  // block from ramping again.
  EXPECT_EQ(voice->current_gains[0][4], 1.0f);
  EXPECT_EQ(voice->ramp[0], 0);
}

TEST_F(SoundVoiceRenderTest, BusyChannelStopsTheRenderWhichResumesOnlyWithTheSameArguments) {
  ASSERT_EQ(sound_voice_start(voice), 0);
  float elsewhere[8];
  // A scratch pointer that is set marks the reader as busy. Only the second channel is blocked, so
  // the render stops after the first has been mixed.
  voice->readers[1].scratch = elsewhere;  // another read of that channel is under way
  Block b;
  EXPECT_EQ(render(b), ZARN_EBUSY);
  EXPECT_EQ(rig.engine->render_pass, 1);
  // The half-mixed block depends on the voice's gains and records, so changes are refused until
  // the render is finished.
  EXPECT_EQ(sound_voice_set_level(voice, 10), ZARN_EBUSY);  // nothing moves between steps
  EXPECT_EQ(sound_voice_release(voice), ZARN_EBUSY);
  Block other;
  EXPECT_EQ(render(other), ZARN_EBUSY);
  for (int j = 0; j < 6; ++j) {
    for (float x : other.data[j]) ASSERT_EQ(x, 7.0f);
  }
  // The pointer leads to a local array and has to be cleared before the test ends, as well as to
  // let the render go on.
  voice->readers[1].scratch = nullptr;
  ASSERT_EQ(render(b), 0);
  EXPECT_EQ(rig.engine->render_pass, 0);
  // Channel 0 was mixed once, before the stop: the block is what one clean render gives.
  std::vector<Samples> want = decoded(item);
  uint32_t mismatches = 0;
  for (uint32_t k = 0; k < 512; ++k) {
    // Had the resumed render mixed channel 0 again, the front left samples would be added twice
    // and nearly all would differ.
    float left = x87_expr_mul_add(want[0][k], voice->target_gains[0][4], 0.0f);
    mismatches += b.out[k * 6] != pcm(left);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(SoundVoiceRenderTest, FailedReadEndsTheVoiceAndTheBlockGoesOn) {
  ASSERT_EQ(sound_voice_start(voice), 0);
  // Only the first channel's reader is broken, yet the whole voice ends: it stops playing and
  // gives up both records, so the second channel is not heard either.
  voice->readers[0].step = 0xFFFFFFFFu;  // a read whose span no longer fits
  StderrCapture capture;
  Block b;
  EXPECT_EQ(render(b), 0);
  std::string lines = capture.text();
  EXPECT_NE(lines.find("sound stream voice channel failed"), std::string::npos) << lines;
  EXPECT_EQ(voice->error, ZARN_EOVERFLOW);
  EXPECT_EQ(voice->playing, 0);
  // Nothing else uses the second range in this test, so every record in it must be free again.
  for (uint32_t i = SOUND_ENGINE_INSTANCE_RANGE; i < SOUND_ENGINE_RECORDS; ++i) {
    EXPECT_EQ(rig.engine->records[i].kind, 0u) << i;
  }
  for (int16_t s : b.out) ASSERT_EQ(s, 0);
  EXPECT_EQ(render(b), 0);  // the next block plays without it
}

}  // namespace
