// The engine bridge's per-step input path.
//
// BM_BridgeSampleStep: one fixed step's sampling: feed the four live ports from the
// history, publish them as a frame set and record the binding. Target: under 1% of the
// 16.7 ms frame. BM_BridgeStepAndFrame adds the game loop's frame from its channel
// (acquire, get, commit).
// BM_BridgeSampleToFrameLatency: from a virtual controller's button change to the committed
// input frame carrying it, with the real 60 Hz source worker, sample job and input service
// (the host thread pumps it as the main loop does; the engine thread polls every 1 ms).
// Target: p99 at most one tick plus 1 ms (17.7 ms).
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/bridge/engine_bridge.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/timer_service.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/input_rig.h"

namespace {

uint64_t now_ns() { return (uint64_t)(bench_now_s() * 1e9); }

void report(benchmark::State& state, std::vector<uint64_t>& samples, double frame_ns) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  auto at = [&](double q) { return (double)samples[(size_t)(q * (double)(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50) / 1000.0;
  state.counters["p99_us"] = at(0.99) / 1000.0;
  state.counters["max_us"] = (double)samples.back() / 1000.0;
  if (frame_ns > 0) state.counters["frame_share_p99_pct"] = at(0.99) / frame_ns * 100.0;
}

void step_bench(benchmark::State& state, bool with_frame) {
  BridgeRig rig;
  bool ok = bridge_rig_open(&rig) == 0 && bridge_rig_publish(&rig, 1000, 2000, 0xF, 0) == 0;
  uint32_t consumed = 0;
  uint64_t end = 0, token = 0;
  InputFrameChannel* channel = nullptr;
  ok = ok && engine_bridge_sample_step(rig.bridge, &consumed) == 0 &&
       engine_bridge_query_binding(rig.bridge, &end, &token) == 0 &&
       (!with_frame || engine_bridge_open_channel(rig.bridge, end, token, &channel) == 0);
  std::vector<uint64_t> times;
  times.reserve(1u << 20);
  uint64_t n = 1, failures = 0;
  for (auto _ : state) {
    if (!ok) break;
    // The tick's publish, outside the measured step.
    n++;
    bridge_rig_publish(&rig, n * 16666667, n * 16666667 + 200000, 0xF, (uint8_t)(n % 7 < 3 ? 0 : 255));
    uint64_t t0 = now_ns();
    bool good = engine_bridge_sample_step(rig.bridge, &consumed) == 0 && consumed == 1;
    if (with_frame) {
      InputFrameLease lease = {};
      const InputFrame* frame = nullptr;
      good = good && input_frame_acquire_next(channel, UINT64_MAX, &lease) == 0 &&
             input_frame_get(rig.bridge, channel, &lease, &frame) == 0 && input_frame_commit(channel, &lease) == 0;
    }
    if (times.size() < times.capacity()) times.push_back(now_ns() - t0);
    if (!good) failures++;
  }
  if (!ok) state.SkipWithError("set-up failed");
  if (failures) state.SkipWithError("a step failed");
  if (channel != nullptr) input_frame_channel_close(&channel);
  bridge_rig_close(&rig);
  report(state, times, 16.7e6);
}

void BM_BridgeSampleStep(benchmark::State& state) { step_bench(state, false); }
BENCHMARK(BM_BridgeSampleStep);
void BM_BridgeStepAndFrame(benchmark::State& state) { step_bench(state, true); }
BENCHMARK(BM_BridgeStepAndFrame);


// True when any value of any present port differs.
bool frames_differ(const InputFrame& a, const InputFrame& b) {
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    for (uint32_t i = 0; i < INPUT_PORT_VALUES; ++i) {
      if (a.ports[p].entries[i].value != b.ports[p].entries[i].value) return true;
    }
  }
  return false;
}

void BM_BridgeSampleToFrameLatency(benchmark::State& state) {
  InputRig rig;
  std::atomic<int> ready{0};  // 1 running, -1 failed
  std::atomic<bool> stop{false};
  std::atomic<int> request{0};      // the button state the engine asks for, 2 + state
  std::atomic<uint64_t> changed{0};  // when the host changed it
  VirtualPad* pad = nullptr;
  std::thread host([&] {
    bool ok = input_rig_open(&rig);
    if (ok) pad = input_rig_attach(&rig);
    ready.store(ok ? 1 : -1);
    while (ok && !stop.load()) {
      int r = request.exchange(0);
      if (r >= 2) {
        virtual_pad_button(pad, 0, r - 2);
        changed.store(now_ns());
      }
      input_rig_pump(&rig, 1);
    }
    input_rig_close(&rig);
    SDL_TLSCleanup();
  });
  while (ready.load() == 0) std::this_thread::yield();

  EngineBridge* bridge = nullptr;
  TitleHost title{};
  TimerService* timers = nullptr;
  InputFrameChannel* channel = nullptr;
  BridgeCallResult out{};
  int error = 0;
  bool ok = ready.load() == 1 && timer_service_create(&timers, &error) &&
            engine_bridge_create(&bridge, &title, &out) &&
            engine_bridge_host_open_pads(bridge, rig.set.pads, 1) == 0 &&
            engine_bridge_start_source(bridge, timers, 60, &out) && engine_bridge_attach_input(bridge, &out) &&
            engine_bridge_open_ports(bridge, &out);
  BridgeBindJob job{{bridge_bind_from_worker, 0}, bridge, {}, {0}};
  ok = ok && source_worker_submit(bridge->source_worker, &job.job, &error);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ok && !job.ran.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ok = ok && job.result.ok == 1;
  // The first binding, then a channel from it.
  while (ok && channel == nullptr && std::chrono::steady_clock::now() < limit) {
    uint32_t consumed = 0;
    uint64_t end = 0, token = 0;
    engine_bridge_sample_step(bridge, &consumed);
    if (engine_bridge_query_binding(bridge, &end, &token) == 0) engine_bridge_open_channel(bridge, end, token, &channel);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ok = ok && channel != nullptr;
  InputFrame last{};
  auto poll = [&](uint64_t* committed_at) {
    uint32_t consumed = 0;
    engine_bridge_sample_step(bridge, &consumed);
    uint64_t now = 0;
    monotonic_now_ns(&now);
    InputFrameLease lease = {};
    bool differs = false;
    while (input_frame_acquire_next(channel, now, &lease) == 0) {
      const InputFrame* f = nullptr;
      if (input_frame_get(bridge, channel, &lease, &f) != 0) break;
      differs = differs || frames_differ(*f, last);
      last = *f;
      input_frame_commit(channel, &lease);
      *committed_at = now_ns();
    }
    return differs;
  };
  std::mt19937 random(7);
  std::vector<uint64_t> latencies;
  int level = 0;
  uint64_t at = 0;
  // Let the pad reach its port before measuring.
  for (int i = 0; ok && i < 60; ++i) {
    poll(&at);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t missed = 0;
  for (auto _ : state) {
    if (!ok) break;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 17000));
    poll(&at);
    level ^= 1;
    changed.store(0);
    request.store(2 + level);
    uint64_t deadline = now_ns() + 200000000;
    bool seen = false;
    while (!seen && now_ns() < deadline) {
      seen = poll(&at);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t t0 = changed.load();
    if (!seen || t0 == 0 || at < t0) {
      missed++;
      state.SetIterationTime(0.2);
      continue;
    }
    latencies.push_back(at - t0);
    state.SetIterationTime((double)(at - t0) * 1e-9);
  }
  if (!ok) state.SkipWithError("set-up failed");
  if (missed) state.counters["missed"] = (double)missed;
  if (channel != nullptr) input_frame_channel_close(&channel);
  if (bridge != nullptr) {
    BridgeCallResult r;
    SourceWorkerErrors detail;
    if (bridge->bound) engine_bridge_unbind(bridge, &r);
    engine_bridge_close(bridge, &r);
    if (bridge->source_started) engine_bridge_stop_source(bridge, &r, &detail);
  }
  stop.store(true);
  host.join();
  if (bridge != nullptr) {
    // The host side's teardown without a session: the pads were the rig's.
    bridge->session_input = 0;
    EngineBridgeHostResult hr;
    bridge_rig_on_host([&] { engine_bridge_host_destroy(&bridge, &title, &hr); });
  }
  if (timers != nullptr) timer_service_destroy(&timers, &error);
  report(state, latencies, 0);
}
BENCHMARK(BM_BridgeSampleToFrameLatency)->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

}  // namespace
