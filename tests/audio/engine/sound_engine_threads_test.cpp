// The real output over the real block provider and DSP, its stream on SDL's dummy driver:
// the engine thread makes and drops voices through the wiring's table and applies
// listener changes between blocks, the mix thread reads the ring's position and writes
// the ring, and the stream's thread renders all the while. Run under ThreadSanitizer it
// shows the three threads share nothing unguarded; the pool's entries check that the
// output lock is already held whenever the provider lock is taken through the output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/dsp/output_dsp.h"
#include "audio/engine/output/audio_output.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/engine/stream/shared_block.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"
#include "tests/support/test_env.h"

namespace {

// The output the pool entries below belong to, and what they saw.
struct OrderWatch {
  std::atomic<AudioOutput*> output{nullptr};
  std::atomic<uint64_t> leases{0};
  std::atomic<uint64_t> breaks{0};
};
OrderWatch g_watch;

// The provider is reached from inside the output only with the output lock held.
void check_output_held() {
  AudioOutput* o = g_watch.output.load();
  if (o && platform_mutex_trylock(&o->lock) == 0) {
    (void)platform_mutex_unlock(&o->lock);
    g_watch.breaks.fetch_add(1);
  }
}

int code(int rc) { return rc > 0 ? -rc : rc; }
int open_view(void* p, const OutputRegion* r, void** out) {
  check_output_held();
  SharedBlockViewRequest request = {(SharedBlock*)r->buffer, r->offset, r->length};
  SharedBlockView* view = nullptr;
  int rc = shared_block_view_acquire((SharedBlockProvider*)p, &request, &view);
  *out = rc == 0 ? view : nullptr;
  return code(rc);
}
int pool_lock(void* p, void** lease) {
  check_output_held();
  g_watch.leases.fetch_add(1);
  return code(shared_block_provider_lock((SharedBlockProvider*)p, lease));
}
int pool_read(void* p, void* lease, const void* view, uint64_t offset, void* destination, uint64_t length,
         uint64_t* got) {
  return code(shared_block_view_read((SharedBlockProvider*)p, lease, (const SharedBlockView*)view, offset,
                                     destination, length, got));
}
void pool_unlock(void* p, void* lease) { shared_block_provider_unlock((SharedBlockProvider*)p, lease); }
int close_view(void* p, void* view) {
  check_output_held();
  return code(shared_block_view_release((SharedBlockProvider*)p, (SharedBlockView*)view));
}

struct IdleListener {
  SoundOutputOps* ops;
  void* dsp;
  const SoundDspParams* params;
};

TEST(SoundEngineThreads, EngineAndMixThreadsBesideTheRealRenderForTenSeconds) {
#ifdef _WIN32
  GTEST_SKIP() << "the output runs on the system's own endpoint there";
#endif
  ASSERT_EQ(x87_environment_init(), 1);
  test_env_set("SDL_AUDIODRIVER", "dummy");
  SoundEngineWiring wiring = {};
  SoundOutputOps ops = {};
  sound_engine_output_ops_fill(&ops, &wiring);
  SharedBlockProvider* provider = nullptr;
  ASSERT_EQ(shared_block_provider_create(&provider), 0);
  SharedBlock* ring_block = nullptr;
  SharedBlock* other_block = nullptr;
  const uint64_t other_bytes = 432 * 8;  // whole frames and ADPCM blocks of every format
  ASSERT_EQ(shared_block_alloc(provider, 28800, &ring_block), 0);
  ASSERT_EQ(shared_block_alloc(provider, other_bytes, &other_block), 0);
  {
    std::vector<uint8_t> zeros(28800, 0);
    ASSERT_EQ(shared_block_write(ring_block, 0, zeros.data(), zeros.size()), 0);
    // Valid for every format: ADPCM blocks of a zero header and zero codes.
    std::vector<uint8_t> quiet(other_bytes, 0);
    ASSERT_EQ(shared_block_write(other_block, 0, quiet.data(), quiet.size()), 0);
  }
  OutputPoolLink pool = {provider, open_view, pool_lock, pool_read, pool_unlock, close_view};
  AudioOutput* output = nullptr;
  ASSERT_EQ(audio_output_create(&output, &pool), 0);
  g_watch.output.store(output);
  wiring.output = output;  // the voice entries of the table work on it

  auto state = std::make_unique<SoundDspState>();
  ASSERT_EQ(ops.dsp_state_defaults(ops.context, nullptr, state.get()), 0);
  ASSERT_EQ(ops.dsp_mix_defaults(ops.context, state.get()), 0);
  void* dsp = nullptr;
  ASSERT_EQ(ops.output_dsp_create(ops.context, state.get(), &dsp), 0);
  SoundDspLink link = {};
  ASSERT_EQ(ops.output_dsp_hooks(ops.context, dsp, &link), 0);
  ASSERT_EQ(ops.audio_output_attach_dsp(ops.context, output, &link), 0);
  auto listeners = std::make_unique<SoundDspParams[]>(2);
  ASSERT_EQ(ops.dsp_compute_reverb(ops.context, state.get(), &SOUND_I3DL2_GENERIC, &listeners[0]), 0);
  ASSERT_EQ(ops.dsp_compute_reverb(ops.context, state.get(), &SOUND_I3DL2_PADDED_CELL, &listeners[1]), 0);

  // The ring voice as the mix ring makes it.
  SoundOutputFormat six = {0, 6, 16, 12, 48000, 1};
  void* ring = nullptr;
  ASSERT_EQ(ops.output_voice_create(ops.context, &six, &ring), 0);
  ASSERT_EQ(ops.output_voice_set_buffer(ops.context, ring, ring_block, 0, 28800), 0);
  ASSERT_EQ(ops.output_voice_set_volume(ops.context, ring, 0, 0), 0);
  SoundMixbinSend sends[6];
  for (uint32_t i = 0; i < 6; ++i) sends[i] = {i, 0};
  ASSERT_EQ(ops.output_voice_set_mixbins(ops.context, ring, sends, 6), 0);
  ASSERT_EQ(ops.output_voice_play(ops.context, ring, 1), 0);

  std::atomic<int> stop{0};
  std::atomic<uint64_t> reads{0}, moves{0}, bad{0};
  std::thread mix([&] {
    uint32_t last = 0;
    int16_t frame[6] = {1000, -1000, 500, -500, 250, -250};
    while (!stop.load()) {
      uint32_t pos = 0;
      int r = ops.output_voice_position(ops.context, ring, &pos);
      if (r == 0) {
        if (pos >= 28800 || pos % 12 != 0) bad.fetch_add(1);
        if (pos != last) moves.fetch_add(1);
        last = pos;
        // The mix thread writes ahead of the play position under the provider lock alone.
        if (shared_block_write(ring_block, (pos + 960 * 12) % 28800, frame, sizeof frame) != 0) bad.fetch_add(1);
      } else if (r != 1) {
        bad.fetch_add(1);
      }
      reads.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const SoundOutputFormat formats[3] = {
      {0, 6, 16, 12, 48000, 1},
      {0, 1, 16, 2, 48000, 0},
      {1, 1, 4, 36, 48000, 64},
  };
  SplitMix64 rng{154};
  uint64_t rounds = 0, idles = 0;
  int first_failure = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end && first_failure == 0) {
    void* v = nullptr;
    int r[7] = {};
    r[0] = ops.output_voice_create(ops.context, &formats[rng.below(3)], &v);
    if (r[0] != 0) {
      first_failure = r[0];
      break;
    }
    r[1] = ops.output_voice_set_buffer(ops.context, v, other_block, 0, other_bytes);
    SoundMixbinSend send = {rng.below(32), -(int32_t)rng.below(2000)};
    r[2] = ops.output_voice_set_mixbins(ops.context, v, &send, 1);
    r[3] = ops.output_voice_set_volume(ops.context, v, 0, (int32_t)rng.below(600));
    r[4] = ops.output_voice_play(ops.context, v, rng.below(2));
    IdleListener change = {&ops, dsp, &listeners[rounds % 2]};
    r[5] = ops.audio_output_call_idle(
        ops.context, output,
        [](void* a) {
          IdleListener* c = (IdleListener*)a;
          check_output_held();  // the listener change lands between two blocks
          return c->ops->output_dsp_set_params(c->ops->context, c->dsp, c->params);
        },
        &change);
    if (r[5] == 0) ++idles;
    std::this_thread::sleep_for(std::chrono::microseconds(rng.below(3000)));
    r[6] = ops.output_voice_stop(ops.context, v);
    int destroyed = ops.output_voice_destroy(ops.context, v);
    for (int i = 1; i < 7 && first_failure == 0; ++i)
      if (r[i] != 0) first_failure = r[i];
    if (destroyed != 0) {
      first_failure = destroyed;
      break;
    }
    ++rounds;
  }
  // The ring must have moved on meanwhile; waits are bounded by a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (moves.load() < 10 && bad.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(1);
  mix.join();
  EXPECT_EQ(first_failure, 0);
  EXPECT_GT(rounds, 0u);
  EXPECT_EQ(idles, rounds);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_GE(moves.load(), 10u);
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_GT(g_watch.leases.load(), 0u);
  EXPECT_EQ(g_watch.breaks.load(), 0u);

  ASSERT_EQ(ops.output_voice_stop(ops.context, ring), 0);
  ASSERT_EQ(ops.output_voice_destroy(ops.context, ring), 0);
  void* o = output;
  ASSERT_EQ(ops.audio_output_destroy(ops.context, &o), 0);
  g_watch.output.store(nullptr);
  EXPECT_EQ(ops.output_dsp_destroy(ops.context, &dsp), 0);
  EXPECT_EQ(shared_block_free(&other_block), 0);
  EXPECT_EQ(shared_block_free(&ring_block), 0);
  EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
}

}  // namespace
