// The audio output on the render thread: one block of the sound engine's ring voice
// (render through the real DSP link and the shared sample pool, then commit) must stay under
// 100 us, so the output thread's share of a core stays under 2% at 187.5 blocks per second;
// the median and worst block are reported. An idle call from the engine thread (a listener
// change) waits for the output lock at most one block (5.3 ms); its worst wait is reported.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine/dsp/output_dsp.h"
#include "audio/engine/output/audio_output.h"
#include "audio/engine/stream/shared_block.h"
#include "host/float/x87_env.h"
#include "tests/support/render_port_doubles.h"
#include "tests/support/split_mix.h"

namespace {

// The shared block provider behind the output's pool link.
int pool_open(void* provider, const OutputRegion* region, void** out_view) {
  SharedBlockViewRequest request{(SharedBlock*)region->buffer, region->offset, region->length};
  SharedBlockView* view = nullptr;
  int r = shared_block_view_acquire((SharedBlockProvider*)provider, &request, &view);
  *out_view = view;
  return r;
}
int pool_lock(void* provider, void** lease) { return shared_block_provider_lock((SharedBlockProvider*)provider, lease); }
int pool_read(void* provider, void* lease, const void* view, uint64_t offset, void* destination, uint64_t length,
              uint64_t* bytes_read) {
  return shared_block_view_read((SharedBlockProvider*)provider, lease, (const SharedBlockView*)view, offset,
                                destination, length, bytes_read);
}
void pool_unlock(void* provider, void* lease) { shared_block_provider_unlock((SharedBlockProvider*)provider, lease); }
int pool_close(void* provider, void* view) {
  return shared_block_view_release((SharedBlockProvider*)provider, (SharedBlockView*)view);
}

struct Bench {
  ScriptedPort port;
  RenderDevicePort table{};
  SharedBlockProvider* provider = nullptr;
  SharedBlock* ring = nullptr;
  OutputDsp* dsp = nullptr;
  AudioOutput* out = nullptr;
  OutputVoice* voice = nullptr;
  bool ok = false;

  Bench() {
    table = port.port();
    if (shared_block_provider_create(&provider) != 0 || shared_block_alloc(provider, 28800, &ring) != 0) return;
    SplitMix64 rng{0x154B};
    std::vector<int16_t> samples(14400);
    for (auto& s : samples) s = (int16_t)(rng.below(65536) - 32768);
    if (shared_block_write(ring, 0, samples.data(), 28800) != 0) return;
    ReverbParams params;
    reverb_params_default(&params);
    MixbinSelection selection;
    mixbin_selection_default(&selection);
    SpeakerParams speaker{SPEAKER_STEREO, 0, 0, 0};
    uint8_t headroom[DSP_MIXBINS];
    for (uint32_t i = 0; i < DSP_MIXBINS; ++i) headroom[i] = i == 31 ? 0 : 1;
    if (output_dsp_create(&dsp, &params, &selection, &speaker, headroom) != 0) return;
    OutputPoolLink link{provider, pool_open, pool_lock, pool_read, pool_unlock, pool_close};
    if (audio_output_create_on(&out, &link, &table) != 0 || !port.settle()) return;
    OutputDspHooks hooks;
    output_dsp_hooks(dsp, &hooks);
    OutputDspLink d{hooks.link, hooks.headroom, hooks.process};
    if (audio_output_attach_dsp(out, &d) != 0) return;
    VoiceFormat format{OUTPUT_FORMAT_PCM, 6, 16, 12, 48000, 1};
    OutputRegion region{ring, 0, 28800};
    MixbinSend sends[6];
    for (uint32_t i = 0; i < 6; ++i) sends[i] = {i, 0};
    ok = output_voice_create(out, &format, &voice) == 0 && output_voice_set_buffer(voice, &region) == 0 &&
         output_voice_set_volume(voice, 0, 0) == 0 && output_voice_set_mixbins(voice, sends, 6) == 0 &&
         output_voice_play(voice, OUTPUT_PLAY_LOOP) == 0;
  }
  ~Bench() {
    if (voice) {
      (void)output_voice_stop(voice);
      (void)output_voice_destroy(&voice);
    }
    if (out) (void)audio_output_destroy(&out);
    output_dsp_destroy(&dsp);
    if (ring) (void)shared_block_free(&ring);
    if (provider) (void)shared_block_provider_destroy(&provider);
  }
  // One block as the render thread makes it.
  int block(int16_t* device) {
    uint32_t written = 0;
    int r = audio_output_render(out, device, OUTPUT_BLOCK_FRAMES, &written);
    if (r != 0) return r;
    return audio_output_commit(out, OUTPUT_BLOCK_FRAMES);
  }
};

void BM_OutputRingBlock(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up");
    return;
  }
  int16_t device[2 * OUTPUT_BLOCK_FRAMES];
  std::vector<double> block_ns;
  double total_ns = 0;
  for (auto _ : state) {
    for (int i = 0; i < 187; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      int rc = b.block(device);
      auto t1 = std::chrono::steady_clock::now();
      if (rc != 0) {
        state.SkipWithError("block");
        return;
      }
      benchmark::DoNotOptimize(device);
      double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      block_ns.push_back(ns);
      total_ns += ns;
    }
  }
  std::sort(block_ns.begin(), block_ns.end());
  double mean_ns = total_ns / (double)block_ns.size();
  state.counters["median_block_us"] = block_ns[block_ns.size() / 2] / 1e3;
  state.counters["worst_block_us"] = block_ns.back() / 1e3;
  state.counters["budget_block_us"] = 100.0;
  state.counters["core_percent"] = mean_ns * 187.5 / 1e9 * 100.0;
}
// 60 iterations of one second of blocks: the worst over 60 s of playing.
BENCHMARK(BM_OutputRingBlock)->Iterations(60)->Unit(benchmark::kMillisecond);

int idle_noop(void* argument) {
  benchmark::DoNotOptimize(argument);
  return 0;
}

void BM_OutputIdleWait(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up");
    return;
  }
  std::atomic<int> stop{0};
  std::thread render([&] {
    x87_environment_init();  // as the product's render thread does
    int16_t device[2 * OUTPUT_BLOCK_FRAMES];
    while (!stop.load()) {
      (void)b.block(device);
      // The device's pace: one block per 5.3 ms.
      std::this_thread::sleep_for(std::chrono::microseconds(5333));
    }
  });
  double worst_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = audio_output_call_idle(b.out, idle_noop, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rc);
    worst_ns = std::max(worst_ns, std::chrono::duration<double, std::nano>(t1 - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  stop.store(1);
  render.join();
  state.counters["worst_wait_us"] = worst_ns / 1e3;
  state.counters["budget_wait_us"] = 5333.0;
}
BENCHMARK(BM_OutputIdleWait)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
