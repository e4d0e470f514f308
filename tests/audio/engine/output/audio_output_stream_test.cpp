// The audio output driven by its render stream's own thread over the scripted device: the
// ring voice's frames reach the device, the engine and mix threads work beside the render
// thread, and random voice calls keep to their codes and to their views.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/engine/output/audio_output.h"
#include "tests/support/output_doubles.h"
#include "tests/support/render_port_doubles.h"
#include "tests/support/split_mix.h"

namespace {

const VoiceFormat kFormats[3] = {
    {OUTPUT_FORMAT_PCM, 6, 16, 12, 48000, 1},
    {OUTPUT_FORMAT_PCM, 1, 16, 2, 48000, 0},
    {OUTPUT_FORMAT_ADPCM, 1, 4, 36, 48000, 64},
};

struct StreamRig {
  ScriptedPort port;
  RenderDevicePort table{};
  PoolDouble pool;
  DspDouble dsp;
  AudioOutput* out = nullptr;
  std::vector<OutputVoice*> left;  // voices a failed test leaves behind

  int start() {
    table = port.port();
    OutputPoolLink link = pool.link();
    int r = audio_output_create_on(&out, &link, &table);
    if (r != 0) return r;
    pool.outer = &out->lock;
    if (!port.settle()) return 99;
    OutputDspLink d = dsp.link();
    return audio_output_attach_dsp(out, &d);
  }
  ~StreamRig() {
    for (OutputVoice* v : left) {
      (void)output_voice_stop(v);
      (void)output_voice_destroy(&v);
    }
    if (out) {
      EXPECT_EQ(audio_output_destroy(&out), 0);
    }
    EXPECT_EQ(pool.open_views(), 0u);
  }
};

// The ring of the sound engine: 2,400 frames of 6 channels, channels 0..5 to mixbins 0..5
// at 0 millibels, looping.
OutputVoice* ring_voice(StreamRig& rig, std::vector<uint8_t>* buffer) {
  OutputVoice* v = nullptr;
  EXPECT_EQ(output_voice_create(rig.out, &kFormats[0], &v), 0);
  OutputRegion region{buffer, 0, buffer->size()};
  EXPECT_EQ(output_voice_set_buffer(v, &region), 0);
  EXPECT_EQ(output_voice_set_volume(v, 0, 0), 0);
  MixbinSend sends[6];
  for (uint32_t i = 0; i < 6; ++i) sends[i] = {i, 0};
  EXPECT_EQ(output_voice_set_mixbins(v, sends, 6), 0);
  EXPECT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  return v;
}

}  // namespace

TEST(AudioOutputStream, RingFramesReachTheDeviceAtHalfScale) {
  StreamRig rig;
  ASSERT_EQ(rig.start(), 0);
  dsp_double_device_headroom(&rig.dsp);
  auto* buffer = rig.pool.buffer(28800);
  pool_fill16(buffer, 6, [](uint64_t f, uint32_t c) { return (int16_t)(((f * 37 + c * 11) % 60001) - 30000); });
  rig.left.push_back(ring_voice(rig, buffer));
  OutputVoice*& v = rig.left.back();
  rig.port.grant(16);
  ASSERT_TRUE(rig.port.settle());
  std::vector<int16_t> played;
  {
    std::lock_guard<std::mutex> g(rig.port.lock);
    for (const ScriptedBlock& b : rig.port.blocks)
      if (!b.silent) played.insert(played.end(), b.samples.begin(), b.samples.end());
  }
  ASSERT_GE(played.size(), 2400u * 2 * 2);  // more than one turn of the ring
  for (size_t f = 0; f < played.size() / 2; ++f) {
    uint64_t frame = f % 2400;
    // The double writes mixbins 0 and 1 truncated: a sample s at gain 0.5 is s / 2.
    int16_t left = (int16_t)(((frame * 37) % 60001) - 30000), right = (int16_t)(((frame * 37 + 11) % 60001) - 30000);
    ASSERT_EQ(played[2 * f], (int16_t)(left / 2)) << f;
    ASSERT_EQ(played[2 * f + 1], (int16_t)(right / 2)) << f;
  }
  uint32_t pos = 0;
  ASSERT_EQ(output_voice_position(v, &pos), 0);
  EXPECT_EQ(pos, (uint32_t)((played.size() / 2) % 2400) * 12);
  ASSERT_EQ(output_voice_stop(v), 0);
  ASSERT_EQ(output_voice_destroy(&v), 0);
}

// The engine thread makes and drops voices and runs idle calls, the mix thread reads the
// ring's position, the stream's thread renders all the while (run it under ThreadSanitizer).
TEST(AudioOutputStream, EngineAndMixThreadsBesideTheRender) {
  StreamRig rig;
  rig.port.keep_samples = 0;
  ASSERT_EQ(rig.start(), 0);
  auto* ring = rig.pool.buffer(28800);
  auto* other = rig.pool.buffer(36 * 64);
  rig.left.reserve(4);  // the mix thread holds a reference to the first
  rig.left.push_back(ring_voice(rig, ring));
  OutputVoice*& v = rig.left[0];
  std::atomic<int> stop{0};
  std::atomic<uint64_t> reads{0}, failures{0};
  std::thread mix([&] {
    while (!stop.load()) {
      uint32_t pos = 0;
      int r = output_voice_position(v, &pos);
      if (r < 0 || pos >= 28800) failures.fetch_add(1);
      reads.fetch_add(1);
      std::this_thread::yield();
    }
  });
  SplitMix64 rng{154};
  int idle_runs = 0;
  for (int i = 0; i < 3000; ++i) {
    rig.port.grant(1);  // the render thread goes on beside every step
    OutputVoice* w = nullptr;
    ASSERT_EQ(output_voice_create(rig.out, &kFormats[2], &w), 0);
    rig.left.push_back(w);
    OutputRegion region{other, 0, other->size()};
    ASSERT_EQ(output_voice_set_buffer(w, &region), 0);
    MixbinSend send{rng.below(32), -(int32_t)rng.below(2000)};
    ASSERT_EQ(output_voice_set_mixbins(w, &send, 1), 0);
    ASSERT_EQ(output_voice_play(w, rng.below(2) ? (uint32_t)OUTPUT_PLAY_LOOP : 0u), 0);
    ASSERT_EQ(audio_output_call_idle(rig.out, [](void* a) { return ++*(int*)a, 0; }, &idle_runs), 0);
    ASSERT_EQ(output_voice_stop(w), 0);
    ASSERT_EQ(output_voice_destroy(&w), 0);
    rig.left.pop_back();
  }
  // Bounded by a generous deadline, not by the product's pace.
  for (int spins = 0; reads.load() < 100 && spins < 120000; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.store(1);
  mix.join();
  EXPECT_EQ(idle_runs, 3000);
  EXPECT_EQ(failures.load(), 0u);
  {
    // The render thread may still be rendering: read its counters under their lock.
    std::lock_guard<std::mutex> g(rig.pool.counts_lock);
    EXPECT_GT(rig.pool.locks, 0u);
    EXPECT_EQ(rig.pool.order_breaks, 0u);
  }
  ASSERT_EQ(output_voice_stop(v), 0);
  ASSERT_EQ(output_voice_destroy(&v), 0);
}

// Random formats, regions, loop settings and flags: every call answers one of its codes, a
// refused play of a stopped voice changes nothing, no read leaves a view.
TEST(AudioOutputProperty, RandomVoicesKeepToTheirCodes) {
  StreamRig rig;
  ASSERT_EQ(rig.start(), 0);
  SplitMix64 rng{0x154};
  std::vector<std::vector<uint8_t>*> buffers;
  for (int i = 0; i < 4; ++i) {
    auto* b = rig.pool.buffer(36 * 12 * (1 + rng.below(40)));
    for (auto& byte : *b) byte = (uint8_t)rng.next();
    buffers.push_back(b);
  }
  auto in = [](int code, std::initializer_list<int> codes) {
    for (int c : codes)
      if (c == code) return true;
    return false;
  };
  for (int round = 0; round < 60; ++round) {
    OutputVoice* v = nullptr;
    const VoiceFormat& format = kFormats[rng.below(3)];
    ASSERT_EQ(output_voice_create(rig.out, &format, &v), 0);
    rig.left.push_back(v);
    for (int step = 0; step < 40; ++step) {
      switch (rng.below(7)) {
        case 0: {
          auto* b = buffers[rng.below(4)];
          uint64_t offset = rng.below((uint32_t)b->size() + 1);
          uint64_t length = rng.below((uint32_t)(b->size() - offset) + 1);
          if (rng.below(4) == 0) length = b->size() - offset;
          OutputRegion region{b, offset, length};
          int r = output_voice_set_buffer(v, &region);
          ASSERT_TRUE(in(r, {0, -4})) << r;
          break;
        }
        case 1: {
          uint32_t count = 1 + rng.below(8);
          MixbinSend sends[8];
          for (uint32_t i = 0; i < count; ++i) sends[i] = {rng.below(33), -(int32_t)rng.below(3000)};
          int r = output_voice_set_mixbins(v, sends, count);
          ASSERT_TRUE(in(r, {0, -2})) << r;
          break;
        }
        case 2: {
          // Poke a loop, as a later loop call would set it.
          v->loop_start = rng.below((uint32_t)v->region_length + 64);
          v->loop_length = rng.below((uint32_t)v->region_length + 64);
          [[fallthrough]];
        }
        case 3: {
          uint32_t flags = (rng.below(2) ? OUTPUT_PLAY_LOOP : 0u) | (rng.below(2) ? OUTPUT_PLAY_RESTART : 0u);
          int was_playing = v->playing;
          OutputVoice before = *v;
          int r = output_voice_play(v, flags);
          ASSERT_TRUE(in(r, {0, -2, -3})) << r;
          if (r != 0 && !was_playing) {
            ASSERT_EQ(memcmp(&before, v, sizeof before), 0) << r;
          }
          break;
        }
        case 4:
          ASSERT_EQ(output_voice_stop(v), 0);
          break;
        case 5: {
          uint32_t pos = 0;
          int r = output_voice_position(v, &pos);
          ASSERT_TRUE(in(r, {0, 1})) << r;
          if (r == 0) {
            ASSERT_LE(pos, v->region_length);
          }
          break;
        }
        case 6: {
          uint32_t written = 0;
          int16_t device[512];
          int r = audio_output_render(rig.out, device, 256, &written);
          ASSERT_TRUE(in(r, {0, 1, -2})) << r;
          if (r == 0) {
            ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
          }
          if (r == -2) {
            // A latched refusal: an empty region clears it.
            OutputRegion empty{nullptr, 0, 0};
            ASSERT_EQ(output_voice_set_buffer(v, &empty), 0);
          }
          break;
        }
      }
    }
    ASSERT_EQ(output_voice_stop(v), 0);
    ASSERT_EQ(output_voice_destroy(&v), 0);
    rig.left.pop_back();
  }
  EXPECT_EQ(rig.pool.outside_reads, 0u);
  EXPECT_GT(rig.pool.reads, 0u);
}
