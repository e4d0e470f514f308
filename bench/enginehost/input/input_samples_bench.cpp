// The pad samples' two halves.
//
// BM_InputSampleTick: one tick of the sample job (four virtual controllers sampled by a
// host thread that pumps the input service as the main loop does, then published to the
// ring and the history). Target: p99 under 1 ms.
// BM_InputEngineStep: one engine step over a filled history and ring: feed the four live
// port frames, publish them as a frame set (its one allocation), take and commit the due
// sample from a ring reader. Target: under 1% of the 16.7 ms frame.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/input/input_samples.h"
#include "tests/support/input_rig.h"

namespace {

uint64_t now_ns() { return (uint64_t)(bench_now_s() * 1e9); }

void report(benchmark::State& state, std::vector<uint64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  auto at = [&](double q) { return (double)samples[(size_t)(q * (double)(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50) / 1000.0;
  state.counters["p99_us"] = at(0.99) / 1000.0;
  state.counters["max_us"] = (double)samples.back() / 1000.0;
  state.counters["frame_share_p99_pct"] = at(0.99) / 16.7e6 * 100.0;
}

// A channel with its history and dead zones, over pads the caller provides.
struct Samples {
  InputSampleHistoryEntry history[INPUT_SAMPLE_HISTORY];
  PadDeadZoneTable zones;
  InputSampleChannel channel{};
  InputSampleChannel* field = &channel;
  bool open(PadState* const pads[PAD_PORTS]) {
    pad_dead_zone_table_init(&zones);
    return input_sample_channel_open(&channel, history, pads, PAD_PORTS, &zones) == 0;
  }
};

void BM_InputSampleTick(benchmark::State& state) {
  InputRig rig;
  Samples samples;
  PlatformMutex input_mutex;
  platform_mutex_init(&input_mutex);
  InputSampleJob job;
  std::atomic<int> ready{0};  // 1 running, -1 failed
  std::atomic<bool> stop{false};
  std::thread host([&] {
    bool ok = input_rig_open(&rig);
    for (int i = 0; ok && i < 4; ++i) input_rig_attach(&rig);
    ok = ok && samples.open(rig.set.pads);
    ready.store(ok ? 1 : -1);
    while (ok && !stop.load()) input_rig_pump(&rig, 1);
    if (samples.channel.ring != nullptr) input_sample_channel_close(&samples.channel);
    input_rig_close(&rig);
    SDL_TLSCleanup();  // SDL's per-thread data of a thread it did not start
  });
  while (ready.load() == 0) std::this_thread::yield();
  input_sample_job_init(&job, &samples.field, &input_mutex);
  std::vector<uint64_t> times;
  times.reserve(1u << 16);
  uint64_t tick = 0;
  for (auto _ : state) {
    if (ready.load() != 1) break;
    job.accumulator.deadline = ++tick;
    uint64_t t0 = now_ns();
    step_accumulator_advance(&job.accumulator);
    if (times.size() < times.capacity()) times.push_back(now_ns() - t0);
    if (job.accumulator.stop_error != 0) break;
  }
  stop.store(true);
  host.join();
  if (ready.load() != 1) state.SkipWithError("service set-up failed");
  if (job.accumulator.stop_error != 0) state.SkipWithError("the job stopped");
  platform_mutex_destroy(&input_mutex);
  report(state, times);
}
BENCHMARK(BM_InputSampleTick)->UseRealTime();

void BM_InputEngineStep(benchmark::State& state) {
  // The step never samples, so the pads stand on a queue that is never run.
  InputRequestQueue queue{};
  PadState* pads[PAD_PORTS] = {};
  int32_t r = 0;
  for (PadState*& p : pads) pad_state_create(&p, &queue, 16, 100, &r);
  Samples samples;
  InputFrameSetOwner* owner = nullptr;
  InputSampleReader reader{};
  bool ok = samples.open(pads) && input_frame_owner_create(&owner) == 0 &&
            input_sample_ring_attach(samples.channel.ring, 0, INPUT_ATTACH_AT_END, 0, 0, &reader) == 0;
  InputPortFrame live[PAD_PORTS]{};
  InputSamplePortView view = {&samples.field, {&live[0], &live[1], &live[2], &live[3]}};
  const InputPortFrame* ports[PAD_PORTS] = {&live[0], &live[1], &live[2], &live[3]};
  PadSampleSet set{};
  for (uint32_t i = 0; i < PAD_PORTS; ++i) set.status[i].record_size = PAD_RECORD_SIZE;
  set.sampled = PAD_PORTS;
  set.complete = 1;
  std::vector<uint64_t> times;
  times.reserve(1u << 20);
  uint64_t n = 0, failures = 0;
  for (auto _ : state) {
    if (!ok) break;
    // The tick's side, outside the measured step.
    n++;
    set.start_ns = n * 16666667;
    set.end_ns = set.start_ns + 200000;
    set.records[n % PAD_PORTS].digital[0] ^= 1;
    set.records[0].axes[0] = (int16_t)(n * 997);
    PadStatus result;
    input_sample_channel_publish(&samples.channel, &set, &result);
    uint64_t t0 = now_ns();
    uint32_t fed = 0;
    InputSample sample;
    bool step = input_sample_channel_feed_frames(&view, &fed) == 0 && fed == 1 &&
                input_frame_set_publish(owner, ports) == 0 &&
                input_sample_ring_take(samples.channel.ring, &reader, set.end_ns, &sample) == 0 &&
                input_sample_ring_commit(samples.channel.ring, &reader, sample.sequence) == 0;
    if (times.size() < times.capacity()) times.push_back(now_ns() - t0);
    if (!step) failures++;
    benchmark::DoNotOptimize(live[0].entries[16].value);
  }
  if (!ok) state.SkipWithError("set-up failed");
  if (failures) state.SkipWithError("a step failed");
  input_sample_ring_detach(samples.channel.ring, &reader);
  input_frame_owner_destroy(&owner);
  input_sample_channel_close(&samples.channel);
  for (PadState*& p : pads) {
    PadStatus s;
    pad_state_destroy(&p, &s);
  }
  report(state, times);
}
BENCHMARK(BM_InputEngineStep);

}  // namespace
