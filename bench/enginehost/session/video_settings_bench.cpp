// BM_VideoSettingsIdleTick: the controller's tick in its idle state, as the engine host runs
// it every main-loop pass: one state query of a host that answers at once, no display poll.
// Counters p50_ns and p99_ns per tick, and p99_frame_percent: the p99 as a share of a 60 Hz
// frame (target under 1).
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "host/runtime/monotonic.h"

namespace {

struct IdleHost {
  VideoStateReport st;
};

int query(void* d, void* out) {
  *static_cast<VideoStateReport*>(out) = static_cast<IdleHost*>(d)->st;
  return 0;
}
int apply(void*, const VideoPreferences*, uint32_t* unchanged) {
  *unchanged = 1;
  return 0;
}
int release(void*) { return 0; }
int list(void*, void*) { return 19; }

void BM_VideoSettingsIdleTick(benchmark::State& state) {
  IdleHost host;
  memset(&host, 0, sizeof host);
  video_prefs_defaults(&host.st.prefs, 1280, 720);
  host.st.settled = 1;
  VideoSettingsHost callbacks = {&host, query, apply, release, list};
  VideoSettings* vs = nullptr;
  if (video_settings_create(&vs, &callbacks) != 0) return state.SkipWithError("create");
  video_settings_tick(vs);  // the first tick polls the displays once
  std::vector<uint64_t> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    uint64_t t0 = 0, t1 = 0;
    monotonic_now_ns(&t0);
    int rc = video_settings_tick(vs);
    monotonic_now_ns(&t1);
    if (rc != 0) return state.SkipWithError("tick");
    if (ns.size() < ns.capacity()) ns.push_back(t1 - t0);
  }
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    double p99 = (double)ns[ns.size() * 99 / 100];
    state.counters["p50_ns"] = (double)ns[ns.size() / 2];
    state.counters["p99_ns"] = p99;
    state.counters["p99_frame_percent"] = p99 / 16.7e6 * 100.0;
  }
  video_settings_stop(vs);
  video_settings_destroy(&vs);
}
BENCHMARK(BM_VideoSettingsIdleTick);

}  // namespace
