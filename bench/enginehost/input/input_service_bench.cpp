// The input service's request cycle and pump.
//
// BM_InputSampleRoundTrip: a sample of four virtual controllers requested from this thread
// while a host thread pumps the service and waits up to 1 ms for a wake between passes, as
// the main loop does. Target: p99 under 1 ms plus one wait slice.
// BM_InputFloodedPump: one pump with 1,000 joystick events in SDL's queue, which the pump
// removes. Target: p99 under 1 ms.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/input/input_service.h"
#include "tests/support/input_rig.h"

namespace {

uint64_t now_ns() { return (uint64_t)(bench_now_s() * 1e9); }

void report(benchmark::State& state, std::vector<uint64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  auto at = [&](double q) { return (double)samples[(size_t)(q * (double)(samples.size() - 1))] / 1000.0; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = (double)samples.back() / 1000.0;
}

void BM_InputSampleRoundTrip(benchmark::State& state) {
  InputRig rig;
  std::atomic<int> ready{0};  // 1 running, -1 failed
  std::atomic<bool> stop{false};
  std::thread host([&] {
    bool ok = input_rig_open(&rig);
    for (int i = 0; ok && i < 4; ++i) input_rig_attach(&rig);
    ready.store(ok ? 1 : -1);
    while (ok && !stop.load()) input_rig_pump(&rig, 1);
    input_rig_close(&rig);
    SDL_TLSCleanup();  // SDL's per-thread data of a thread it did not start
  });
  while (ready.load() == 0) std::this_thread::yield();
  std::vector<uint64_t> samples;
  samples.reserve(1u << 16);
  uint64_t failures = 0;
  InputRequestQueue* queue = ready.load() == 1 ? input_service_queue(rig.service) : nullptr;
  for (auto _ : state) {
    if (queue == nullptr) break;
    PadSampleSet out;
    int32_t sys = 0;
    uint64_t t0 = now_ns();
    if (!input_request_sample(queue, &rig.set, &out, &sys)) failures++;
    if (samples.size() < samples.capacity()) samples.push_back(now_ns() - t0);
    benchmark::DoNotOptimize(out.records[0].axes[0]);
  }
  stop.store(true);
  host.join();
  if (queue == nullptr) state.SkipWithError("service set-up failed");
  if (failures) state.SkipWithError("a sample failed");
  report(state, samples);
}
BENCHMARK(BM_InputSampleRoundTrip)->UseRealTime();

void BM_InputFloodedPump(benchmark::State& state) {
  InputRig rig;
  bool ready = input_rig_open(&rig);
  for (int i = 0; ready && i < 4; ++i) input_rig_attach(&rig);
  std::vector<uint64_t> samples;
  samples.reserve(1u << 16);
  for (auto _ : state) {
    if (!ready) break;
    state.PauseTiming();
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    for (int i = 0; i < 1000; ++i) SDL_PushEvent(&e);
    state.ResumeTiming();
    uint64_t t0 = now_ns();
    InputServiceResult r;
    input_service_pump(rig.service, &r);
    if (samples.size() < samples.capacity()) samples.push_back(now_ns() - t0);
  }
  if (!ready) state.SkipWithError("service set-up failed");
  input_rig_close(&rig);
  report(state, samples);
}
BENCHMARK(BM_InputFloodedPump)->UseRealTime();

}  // namespace
