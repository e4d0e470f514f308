// The sound engine's lock and the per-sample cost of the voice filters.
//
// EngineLockPair: one uncontended sound_engine_lock and sound_engine_unlock. Budget: under
// 100 ns.
// EngineLockMixPattern: a second thread holds the lock for 2 ms every 10 ms, as the audio
// mix thread does; the benchmark thread (the engine thread) takes and releases it every
// 100 us for 2 s and reports its longest wait (max_wait_us), the mix thread's longest
// actual hold (max_hold_us: above 2 ms when it was preempted while holding) and the waits
// above 2.5 ms. Budget: the longest wait under 2.5 ms.
// LowPass, HighPass, VoiceFilter: one filter over blocks of 512 samples, reported per
// sample (ns_per_sample). All three run inside the render's per-channel work, 218
// channels at 48 kHz at most: together they must stay far below the 95 ns a sample that a
// whole core would give each channel.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/voice_filters.h"
#include "host/float/x87_env.h"
#include "host/runtime/monotonic.h"

namespace {

uint64_t now_ns() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

void EngineLockPair(benchmark::State& state) {
  x87_environment_init();
  SoundEngine* engine = nullptr;
  if (sound_engine_create(&engine) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  for (auto _ : state) {
    sound_engine_lock(engine);
    sound_engine_unlock(engine);
  }
  sound_engine_destroy(&engine);
}
BENCHMARK(EngineLockPair);

void EngineLockMixPattern(benchmark::State& state) {
  x87_environment_init();
  SoundEngine* engine = nullptr;
  if (sound_engine_create(&engine) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  uint64_t max_wait = 0, waits = 0, over_budget = 0;
  std::atomic<uint64_t> max_hold{0};
  for (auto _ : state) {
    std::atomic<int> stop{0};
    std::thread mixer([&] {
      x87_environment_init();
      uint64_t next = now_ns();
      while (!stop.load()) {
        sound_engine_lock(engine);
        uint64_t taken = now_ns(), until = taken + 2000000;
        while (now_ns() < until) {
        }
        sound_engine_unlock(engine);
        // Preemption of this thread while it holds the lock lengthens the hold itself.
        uint64_t held = now_ns() - taken;
        if (held > max_hold.load()) max_hold = held;
        next += 10000000;
        uint64_t t = now_ns();
        if (next > t) std::this_thread::sleep_for(std::chrono::nanoseconds(next - t));
      }
    });
    uint64_t end = now_ns() + 2000000000ull;
    while (now_ns() < end) {
      uint64_t t0 = now_ns();
      sound_engine_lock(engine);
      uint64_t waited = now_ns() - t0;
      sound_engine_unlock(engine);
      if (waited > max_wait) max_wait = waited;
      if (waited > 2500000) over_budget++;
      waits++;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = 1;
    mixer.join();
  }
  state.counters["max_wait_us"] = (double)max_wait / 1000.0;
  state.counters["max_hold_us"] = (double)max_hold.load() / 1000.0;
  state.counters["waits"] = (double)waits;
  state.counters["waits_over_2_5ms"] = (double)over_budget;
  sound_engine_destroy(&engine);
}
BENCHMARK(EngineLockMixPattern)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> noise(size_t n) {
  std::vector<float> v(n);
  uint32_t s = 12345;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = (float)((int32_t)(s >> 8) - (1 << 23)) / 256.0f;  // within the 16-bit range
  }
  return v;
}

// ns per sample as a rate inverted: (samples / 1e9) per second, turned over.
void per_sample(benchmark::State& state, uint64_t samples) {
  state.SetItemsProcessed((int64_t)samples);
  state.counters["ns_per_sample"] =
      benchmark::Counter((double)samples / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LowPass(benchmark::State& state) {
  x87_environment_init();
  LowPassState* filter = nullptr;
  low_pass_setup(&filter, 48000, 6000);
  std::vector<float> block = noise(512);
  uint64_t samples = 0;
  for (auto _ : state) {
    low_pass_run(filter, block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
    samples += block.size();
  }
  per_sample(state, samples);
  low_pass_free(&filter);
}
BENCHMARK(LowPass);

void HighPass(benchmark::State& state) {
  x87_environment_init();
  HighPassState* filter = nullptr;
  high_pass_setup(&filter, 48000, 400);
  std::vector<float> in = noise(512), out(512);
  uint64_t samples = 0;
  for (auto _ : state) {
    high_pass_run(filter, in.data(), out.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    samples += in.size();
  }
  per_sample(state, samples);
  high_pass_free(&filter);
}
BENCHMARK(HighPass);

void VoiceFilter(benchmark::State& state) {
  x87_environment_init();
  VoiceFilterState* filter = nullptr;
  voice_filter_setup(&filter, 3000);
  std::vector<float> source = noise(512), block(512);
  uint64_t samples = 0;
  for (auto _ : state) {
    block = source;  // the filter would saturate on its own output
    voice_filter_run(filter, block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
    samples += block.size();
  }
  per_sample(state, samples);
  voice_filter_free(&filter);
}
BENCHMARK(VoiceFilter);

}  // namespace
