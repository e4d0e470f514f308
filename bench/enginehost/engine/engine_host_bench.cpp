// The host main loop's own cost over the scripted neighbours: one idle pump, and the time
// from a change posted on another thread to the pump that sees it. Targets: pump p99
// under 5% of a 16.7 ms frame (835 us), change to pump p99 under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/engine/engine_host.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/split_mix.h"

namespace {

// A host with its title host and video settings but no engine thread: the pump alone.
struct IdleHost {
  EngineDoubles* doubles;
  EngineHost* host;
  IdleHost() {
    doubles = engine_doubles_create(EngineScript());
    host = (EngineHost*)calloc(1, sizeof(EngineHost));
    host->n = engine_doubles_neighbours(doubles);
    host->title = (TitleHost*)doubles;
    host->video = (VideoSettings*)doubles;
  }
  ~IdleHost() {
    free(host);
    engine_doubles_free(doubles);
  }
};

double percentile(std::vector<double>* v, double p) {
  if (v->empty()) return 0;
  std::sort(v->begin(), v->end());
  return (*v)[(size_t)(p * (double)(v->size() - 1))];
}

void BM_IdlePump(benchmark::State& state) {
  IdleHost idle;
  std::vector<double> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    EngineHostStatus status;
    int error = 0;
    double t0 = bench_now_s();
    engine_host_pump(idle.host, &status, &error);
    samples.push_back(bench_now_s() - t0);
  }
  state.counters["p99_us"] = percentile(&samples, 0.99) * 1e6;
  state.counters["frame_share_p99_pct"] = percentile(&samples, 0.99) / 0.0167 * 100.0;
}
BENCHMARK(BM_IdlePump);

// The main loop's wait, step and pump against a thread that posts a change at random
// moments; the latency is from the post to the end of the pump that follows its sight.
void BM_ChangeToPump(benchmark::State& state) {
  IdleHost idle;
  uint64_t count = 0;
  int error = 0;
  engine_host_wait(idle.host, &count, &error);
  std::atomic<double> posted{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen_posts{0};
  std::atomic<uint64_t> posts{0};
  // Posts one change at a random moment within 2 ms after the host took the last one.
  std::thread poster([&] {
    SplitMix64 random{1};
    while (!stop.load()) {
      if (posts.load() != seen_posts.load()) continue;
      double until = bench_now_s() + (double)random.below(2000) * 1e-6;
      while (bench_now_s() < until && !stop.load()) {
      }
      posted.store(bench_now_s());
      posts.fetch_add(1);
      engine_doubles_post_change(idle.doubles);
    }
  });
  std::vector<double> samples;
  for (auto _ : state) {
    uint64_t before = count;
    while (count == before) {
      engine_host_step(idle.host, count, &error);
      engine_host_wait(idle.host, &count, &error);
    }
    EngineHostStatus status;
    engine_host_pump(idle.host, &status, &error);
    samples.push_back(bench_now_s() - posted.load());
    seen_posts.store(posts.load());
  }
  stop.store(true);
  poster.join();
  state.counters["p50_us"] = percentile(&samples, 0.50) * 1e6;
  state.counters["p99_us"] = percentile(&samples, 0.99) * 1e6;
}
BENCHMARK(BM_ChangeToPump)->Iterations(2000);

}  // namespace
