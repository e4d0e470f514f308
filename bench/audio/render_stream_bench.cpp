// The render stream. RenderStreamBlock times the stream's own work for one 256-frame block
// (the render callback a no-op) over the scripted device (budget: under 20 us).
// RenderStreamSdlDummy runs the stream on SDL's dummy driver (60 s, or the seconds in
// ZARN_BENCH_RENDER_SECONDS) and reports the thread's share of one core (budget: under
// 0.5%), the fill target in ms, the largest gap between two fills (max_gap_ns) and the
// underflows (budget on an idle machine: none). Run by hand: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/output/wasapi_stream.h"
#include "host/platform/clock.h"
#include "tests/support/render_port_doubles.h"
#include "tests/support/test_env.h"

namespace {

// Writes no samples and reports zero frames, so the timed block holds none of the cost of making
// sound.
int silent_render(void*, int16_t*, uint32_t, uint32_t* written) {
  *written = 0;
  return 1;
}
int no_commit(void*, uint32_t) { return 0; }
void no_abort(void*) {}

void BM_RenderStreamBlock(benchmark::State& state) {
  ScriptedPort port;
  port.keep_samples = 0;
  port.drain_per_event = 256;  // one block per buffer event
  RenderDevicePort table = port.port();
  WasapiStream* stream = nullptr;
  if (wasapi_start_on(&stream, &table, silent_render, no_commit, no_abort, nullptr) != 0 || wasapi_run(stream) != 0) {
    state.SkipWithError("stream did not start");
    return;
  }
  // Settling once before the loop keeps work left over from start-up out of the first timed
  // iteration.
  port.settle();
  const uint64_t per_iteration = 2000;
  for (auto _ : state) {
    // At one block per buffer event, a grant of 2000 events is 2000 blocks, or 512,000 frames, in
    // each iteration.
    port.grant(per_iteration);
    port.settle();
    // The port's lock is held while its logs are emptied. Without the clearing they would grow
    // with the iteration count.
    std::lock_guard<std::mutex> guard(port.lock);
    port.blocks.clear();
    port.waits.clear();
  }
  state.SetItemsProcessed((int64_t)(state.iterations() * per_iteration));
  // Rate and invert together give elapsed time divided by blocks: 20,000 blocks in 0.2 s report 10
  // us per block.
  state.counters["s_per_block"] =
      benchmark::Counter((double)(state.iterations() * per_iteration), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)wasapi_exit(stream);
  (void)wasapi_destroy(&stream);
}
// Real time is needed because CPU time of the benchmark thread would leave out work done on the
// stream's own thread.
BENCHMARK(BM_RenderStreamBlock)->UseRealTime()->Unit(benchmark::kMillisecond);

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
// Copies the bytes by length, so the line needs no terminator and the caller may reuse its buffer.
int keep_line(const void* bytes, size_t length) {
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.emplace_back((const char*)bytes, length);
  return 1;
}

// The leading space in the key keeps "target" from matching the tail of a longer name. A missing
// field reads as 0. Digits must follow the equals sign, because stoull throws otherwise; it stops
// at the first character that is not a digit.
unsigned long long field(const std::string& line, const char* name) {
  std::string key = std::string(" ") + name + "=";
  size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size()));
}

// Written from the render callback and read by the thread that started the stream, hence the
// atomics. A first_wall of 0 means that no callback has run yet.
struct CpuProbe {
  std::atomic<uint64_t> first_cpu{0}, last_cpu{0}, first_wall{0}, last_wall{0};
};

// The first call sets the baseline and each call moves the end point, so CPU time spent before the
// first render is left out of the share.
int probed_render(void* argument, int16_t*, uint32_t, uint32_t* written) {
  CpuProbe* p = (CpuProbe*)argument;
  uint64_t cpu = 0, wall = 0;
  (void)platform_thread_cpu_ns(&cpu);
  (void)platform_perf_counter_ns(&wall);
  if (p->first_wall.load() == 0) {
    p->first_cpu = cpu;
    p->first_wall = wall;
  }
  p->last_cpu = cpu;
  p->last_wall = wall;
  *written = 0;
  return 1;
}

void BM_RenderStreamSdlDummy(benchmark::State& state) {
  const char* env = getenv("ZARN_BENCH_RENDER_SECONDS");
  int seconds = env ? atoi(env) : 60;
  // atoi gives 0 for text that is not a number, so such text, zero and negative values fall back
  // to 60 s.
  if (seconds <= 0) seconds = 60;
  test_env_set("SDL_AUDIODRIVER", "dummy");
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  WasapiTraceEnqueueFn previous = wasapi_trace_sink_install(keep_line);
  for (auto _ : state) {
    // A fresh thread reads the trace switch anew.
    std::thread t([&] {
      CpuProbe probe;
      WasapiStream* stream = nullptr;
      if (wasapi_start(&stream, probed_render, no_commit, no_abort, &probe) != 0 || wasapi_run(stream) != 0) {
        state.SkipWithError("no SDL audio");
        return;
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      uint64_t frames = 0;
      while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)wasapi_frames_played(stream, &frames);
      }
      (void)wasapi_exit(stream);
      (void)wasapi_destroy(&stream);
      // With 0.3 s of CPU over 60 s of wall time the share is 0.5%. If no callback ran, wall is 0
      // and the share is reported as 0.
      double wall = (double)(probe.last_wall.load() - probe.first_wall.load());
      double cpu = (double)(probe.last_cpu.load() - probe.first_cpu.load());
      state.counters["core_share_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
    });
    t.join();
  }
  // Each figure is the largest value found in a single line, not a sum: underflows of 0, 2 and 2
  // report 2.
  unsigned long long max_gap = 0, underflows = 0, target = 0, lines = 0;
  {
    std::lock_guard<std::mutex> guard(g_lines_lock);
    for (const std::string& line : g_lines) {
      max_gap = std::max(max_gap, field(line, "max_gap_ns"));
      underflows = std::max(underflows, field(line, "read_underflows"));
      target = std::max(target, field(line, "target"));
    }
    lines = g_lines.size();
    g_lines.clear();
  }
  wasapi_trace_sink_install(previous);
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  // The target is counted in frames at 48 kHz, so 960 frames are 20 ms.
  state.counters["target_ms"] = (double)target * 1000.0 / 48000.0;
  state.counters["max_gap_ms"] = (double)max_gap / 1e6;
  state.counters["underflows"] = (double)underflows;
  state.counters["windows"] = (double)lines;
}
// One iteration already lasts the full run. The benchmark thread mostly waits in join and gathers
// little CPU time, so a free iteration count could repeat the run many times.
BENCHMARK(BM_RenderStreamSdlDummy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
