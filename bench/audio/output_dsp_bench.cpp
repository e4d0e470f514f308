// The DSP link on the output thread: one device block (256 frames: eight chunks through
// the reverb and the speaker stage) must take under 2% of one core at 187.5 blocks per
// second, about 107 us per block on average; the median and worst block times and the
// share of a core are reported, for the stereo downmix and the matrix surround. A listener
// conversion runs on the engine thread once per environment change and must stay under
// 50 us.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "audio/engine/dsp/listener.h"
#include "audio/engine/dsp/output_dsp.h"
#include "tests/support/listener_builder.h"
#include "tests/support/split_mix.h"

namespace {

constexpr int kBlocksPerSecond = 187;  // 187.5: the half block is added to the core share
constexpr int kMixBlocks = 32;

// Seeded noise on the five speaker mixbins and the reverb send, the rest silent.
struct MixBlocks {
  std::vector<float> values = std::vector<float>((size_t)kMixBlocks * OUTPUT_DSP_BLOCK_VALUES, 0.0f);
  MixBlocks() {
    SplitMix64 rng{0xD5B10C4};
    const uint32_t bins[] = {0, 1, 2, 4, 5, 11};
    for (int b = 0; b < kMixBlocks; ++b) {
      for (uint32_t chunk = 0; chunk < OUTPUT_DSP_CHUNKS; ++chunk) {
        for (uint32_t bin : bins) {
          for (uint32_t f = 0; f < DSP_CHUNK_FRAMES; ++f) {
            size_t i = (size_t)b * OUTPUT_DSP_BLOCK_VALUES + chunk * DSP_CHUNK_VALUES + bin * DSP_CHUNK_FRAMES + f;
            values[i] = ((float)rng.below(1u << 20) - (float)(1u << 19)) / (float)(1u << 20);
          }
        }
      }
    }
  }
};

const MixBlocks& mix_blocks() {
  static MixBlocks blocks;
  return blocks;
}

void BM_OutputDspBlock(benchmark::State& state) {
  ReverbParams params;
  reverb_params_default(&params);
  MixbinSelection selection;
  mixbin_selection_default(&selection);
  SpeakerParams speaker{(uint32_t)state.range(0), 0, 0, 29};
  uint8_t headroom[DSP_MIXBINS];
  for (uint32_t i = 0; i < DSP_MIXBINS; ++i) headroom[i] = i == 31 ? 0 : 1;
  OutputDsp* dsp = nullptr;
  if (output_dsp_create(&dsp, &params, &selection, &speaker, headroom) != 0) {
    state.SkipWithError("create");
    return;
  }
  // The environment the sound services start with.
  ListenerSpec spec = listener_setup();
  std::vector<uint8_t> record = listener_record(spec);
  I3dl2Listener listener;
  memcpy(&listener, record.data(), sizeof listener);
  ReverbUpdate update;
  if (i3dl2_to_reverb_update(&params, &listener, &update) != 0 || output_dsp_set_params(dsp, &update) != 0) {
    state.SkipWithError("update");
    output_dsp_destroy(&dsp);
    return;
  }
  const MixBlocks& mix = mix_blocks();
  std::vector<int16_t> device(2 * SPEAKER_BLOCK_FRAMES);
  std::vector<double> block_ns;
  double total_ns = 0;
  int cursor = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      auto t0 = std::chrono::steady_clock::now();
      int rc = output_dsp_process(dsp, &mix.values[(size_t)cursor * OUTPUT_DSP_BLOCK_VALUES], OUTPUT_DSP_BLOCK_VALUES,
                                  device.data(), SPEAKER_BLOCK_FRAMES);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(device.data());
      double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      block_ns.push_back(ns);
      total_ns += ns;
      cursor = (cursor + 1) % kMixBlocks;
    }
  }
  std::sort(block_ns.begin(), block_ns.end());
  const double mean_ns = total_ns / (double)block_ns.size();
  state.counters["median_block_us"] = block_ns[block_ns.size() / 2] / 1e3;
  state.counters["worst_block_us"] = block_ns.back() / 1e3;
  state.counters["core_percent"] = mean_ns * 187.5 / 1e9 * 100.0;
  state.counters["budget_percent"] = 2.0;
  output_dsp_destroy(&dsp);
}
BENCHMARK(BM_OutputDspBlock)->Arg(SPEAKER_STEREO)->Arg(SPEAKER_SURROUND)->Unit(benchmark::kMillisecond);

void BM_ListenerConversion(benchmark::State& state) {
  ReverbParams params;
  reverb_params_default(&params);
  // The set-up room, a long hall and the dry retirement room.
  ListenerSpec hall = listener_setup();
  hall.decay_time = 10.0f;
  hall.reverb_delay = 0.1f;
  const ListenerSpec specs[] = {listener_setup(), hall, listener_retirement()};
  I3dl2Listener listeners[3];
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> record = listener_record(specs[i]);
    memcpy(&listeners[i], record.data(), sizeof listeners[i]);
  }
  ReverbUpdate update;
  double worst_ns = 0;
  int i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = i3dl2_to_reverb_update(&params, &listeners[i], &update);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(update);
    worst_ns = std::max(worst_ns, std::chrono::duration<double, std::nano>(t1 - t0).count());
    i = (i + 1) % 3;
  }
  state.counters["worst_us"] = worst_ns / 1e3;
  state.counters["budget_us"] = 50.0;
}
BENCHMARK(BM_ListenerConversion)->Unit(benchmark::kMicrosecond);

}  // namespace
