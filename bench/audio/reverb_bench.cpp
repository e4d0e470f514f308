// The reverb on the output thread: one second of sound (1,500 frames) with the default
// block over 10 s of seeded noise must take under 1% of one core (10 ms per second, so
// about 6.7 us per frame); the median and worst frame times are reported. An update runs
// under the output lock between two blocks and must stay under 20 us.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "audio/engine/dsp/reverb.h"
#include "tests/support/split_mix.h"

namespace {

constexpr int kFramesPerSecond = 1500;
constexpr int kFrames = 10 * kFramesPerSecond;

struct NoiseFrames {
  std::vector<int32_t> input = std::vector<int32_t>((size_t)kFrames * REVERB_BLOCK);
  NoiseFrames() {
    SplitMix64 rng{0xBE7C4};
    for (int32_t& v : input) v = (int32_t)rng.below(1u << 22) - (1 << 21);
  }
};

const NoiseFrames& noise() {
  static NoiseFrames frames;
  return frames;
}

// A listener-like update: the default delays, gains and filters, new output gains.
ReverbUpdate bench_update(uint32_t variant) {
  ReverbParams p;
  reverb_params_default(&p);
  ReverbUpdate u;
  memset(&u, 0, sizeof u);
  for (int i = 0; i < 5; ++i) u.words[i] = 4 * p.words[RP_TAP_DELAYS + i] + 16 * variant;
  u.words[RU_SHORT_DELAY] = 4 * p.words[RP_TAP_DELAYS + 5];
  for (int i = 0; i < 8; ++i) u.words[RU_LONG_DELAYS + i] = 4 * p.words[RP_TAP_DELAYS + 13 + i];
  for (int i = 0; i < 4; ++i) u.words[RU_COMB_DELAYS + i] = 4 * p.words[RP_TAP_DELAYS + 21 + i];
  u.words[RU_LOOP_DELAY] = 4 * p.words[RP_TAP_DELAYS + 29];
  for (int i = 0; i < 8; ++i) u.words[RU_INPUT_GAINS + i] = p.words[RP_INPUT_GAINS + i] & 0xFFFFFFu;
  u.words[RU_LONG_GAIN] = 0x100000;
  u.words[RU_CROSSFEED] = p.words[RP_CROSSFEED];
  for (int i = 0; i < 6; ++i) u.words[RU_OUTPUT_GAINS + i] = p.words[RP_OUTPUT_GAINS + i] + 100 * variant;
  u.words[RU_CHANNELS] = 4;
  for (int f = 0; f < 10; ++f) {
    u.words[RU_FILTERS + 3 * f + 1] = p.words[RP_FILTER_PAIRS + 2 * f];
    u.words[RU_FILTERS + 3 * f + 2] = p.words[RP_FILTER_PAIRS + 2 * f + 1];
  }
  return u;
}

void BM_ReverbProcessOneSecond(benchmark::State& state) {
  ReverbParams p;
  reverb_params_default(&p);
  ReverbState* s = reverb_create(&p);
  const NoiseFrames& frames = noise();
  std::vector<double> frame_ns;
  frame_ns.reserve(kFrames);
  int32_t in[REVERB_BLOCK];
  int32_t out[4][REVERB_BLOCK];
  int cursor = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      memcpy(in, &frames.input[(size_t)cursor * REVERB_BLOCK], sizeof in);
      memset(out, 0, sizeof out);
      auto t0 = std::chrono::steady_clock::now();
      int rc = reverb_process(s, in, out[0], out[1], out[2], out[3]);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(out);
      frame_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      cursor = (cursor + 1) % kFrames;
    }
  }
  std::sort(frame_ns.begin(), frame_ns.end());
  state.counters["median_frame_us"] = frame_ns[frame_ns.size() / 2] / 1e3;
  state.counters["worst_frame_us"] = frame_ns.back() / 1e3;
  double total = 0;
  for (double ns : frame_ns) total += ns;
  // Share of one core: seconds of processing per second of sound.
  state.counters["core_percent"] = total / 1e9 / ((double)frame_ns.size() / kFramesPerSecond) * 100;
  reverb_destroy(s);
}
BENCHMARK(BM_ReverbProcessOneSecond)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReverbApplyUpdate(benchmark::State& state) {
  ReverbParams p;
  reverb_params_default(&p);
  ReverbState* s = reverb_create(&p);
  ReverbUpdate updates[2] = {bench_update(0), bench_update(1)};
  uint32_t which = 0;
  for (auto _ : state) {
    int rc = reverb_apply_update(s, &updates[which]);
    benchmark::DoNotOptimize(rc);
    which ^= 1;
  }
  reverb_destroy(s);
}
BENCHMARK(BM_ReverbApplyUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
