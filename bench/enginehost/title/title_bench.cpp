// The title hand-off over the window session (executor on the render core double, presenter
// on the swapchain double), with the host thread as the main loop runs it: wait on the change
// counter, pump, confirm an awaited present.
//
// Counters: p50/p99/max in microseconds (target p99 under 1 ms) of one render command's
// round trip seen from the engine thread, with commands_per_s; and of one drawing frame's
// hand-off (post, execute, present confirm, give back), without any pacing wait; and of one
// command to the engine thread parked after its drawing frame during a video apply (posted,
// run by the renderer's video callback, collected), polled as the main loop polls it.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "enginehost/session/host_session.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "enginehost/title/title_video.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/monotonic.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"
#include "tests/support/thread_runner.h"

namespace {

uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

struct Rig {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  HostSessionConfig session = session_config(2, 8);
  TitleHost* title = nullptr;
  TitleProducer* producer = nullptr;

  bool open() {
    TitleHostConfig c;
    memset(&c, 0, sizeof c);
    c.version = 1;
    c.request_wait_ms = 2000;
    c.session_config = &session;
    return title_host_create(&title, &c, 1).code == TITLE_OK && title_host_engage(title).code == TITLE_OK;
  }

  void pass() {
    uint64_t count = 0;
    title_host_change_count(title, &count);
    TitlePumpReport report;
    title_host_pump(title, &report);
    if (report.present_awaited) title_host_present_confirm(title, &report.ticket);
    title_host_wait_change(title, count);
  }

  ThreadRunner thread;  // the engine thread, the same one for every call

  // Runs fn on the engine thread while the host passes.
  void engine(std::function<void()> fn) {
    if (!thread.start(std::move(fn))) return;
    while (!thread.wait_done(std::chrono::milliseconds(0))) pass();
  }

  void close() {
    TitleFrameRecord r = {};
    engine([&] {
      if (producer->core_id || producer->target_id) title_producer_frame_close(producer, &r);
      title_producer_close(&producer);
    });
    title_host_close(title);
    for (int i = 0; i < 32 && title_host_seal(title, 2).code != TITLE_OK; i++) pass();
    for (int i = 0; i < 32 && title; i++) {
      pass();
      title_host_destroy(&title);
    }
  }
};

void report(benchmark::State& state, std::vector<uint64_t>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
  state.counters["max_us"] = ns.back() / 1000.0;
}

void BM_ExecuteRoundTrip(benchmark::State& state) {
  host_thread_claim();
  Rig rig;
  if (!rig.open()) return state.SkipWithError("title host");
  std::vector<uint64_t> ns;
  TargetSpec spec = {640, 480, 37, 130, 1};
  bool ok = true;
  uint64_t total = 0;
  for (auto _ : state) {
    ns.clear();
    rig.engine([&] {
      TitleFrameRecord r = {};
      if (!rig.producer) ok = title_producer_open(rig.title, &rig.producer).code == TITLE_OK &&
                              title_producer_frame_open(rig.producer, &spec, &r).code == TITLE_OK;
      for (int i = 0; ok && i < 1000; i++) {
        RenderCommand c = {11, 0, nullptr, nullptr, {}};
        uint64_t t0 = now_ns();
        ok = title_producer_execute(rig.producer, &c).code == TITLE_OK;
        ns.push_back(now_ns() - t0);
      }
    });
    for (uint64_t v : ns) total += v;
  }
  if (!ok) state.SkipWithError("execute failed");
  report(state, ns);
  state.counters["commands_per_s"] =
      benchmark::Counter(double(state.iterations()) * 1000.0, benchmark::Counter::kIsRate);
  rig.close();
  (void)total;
}
BENCHMARK(BM_ExecuteRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawFrameHandOff(benchmark::State& state) {
  host_thread_claim();
  Rig rig;
  if (!rig.open()) return state.SkipWithError("title host");
  std::vector<uint64_t> ns;
  TargetSpec spec = {640, 480, 37, 130, 1};
  bool ok = true;
  for (auto _ : state) {
    ns.clear();
    rig.engine([&] {
      TitleFrameRecord r = {};
      if (!rig.producer) ok = title_producer_open(rig.title, &rig.producer).code == TITLE_OK &&
                              title_producer_frame_open(rig.producer, &spec, &r).code == TITLE_OK;
      for (int i = 0; ok && i < 200; i++) {
        uint64_t t0 = now_ns();
        ok = title_producer_frame_draw(rig.producer, 0, &r).code == TITLE_OK;
        ns.push_back(now_ns() - t0);
      }
    });
  }
  if (!ok) state.SkipWithError("drawing frame failed");
  report(state, ns);
  rig.close();
}
BENCHMARK(BM_DrawFrameHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

int bench_video_callback(void*, uint32_t, uint32_t, uint32_t) { return 0; }

void BM_ParkedCommandRoundTrip(benchmark::State& state) {
  host_thread_claim();
  Rig rig;
  if (!rig.open()) return state.SkipWithError("title host");
  TargetSpec spec = {640, 480, 37, 130, 1};
  bool ok = true;
  rig.engine([&] {
    TitleFrameRecord r = {};
    ok = title_producer_open(rig.title, &rig.producer).code == TITLE_OK &&
         title_producer_frame_open(rig.producer, &spec, &r).code == TITLE_OK &&
         title_producer_set_video_callback(rig.producer, nullptr, bench_video_callback) == 0;
  });
  if (!ok) return state.SkipWithError("producer");
  // An apply that needs the renderer: the next drawing frame parks at its end.
  platform_mutex_lock(&rig.title->mutex);
  rig.title->apply_request = 1;
  rig.title->apply.engine_needed = 1;
  platform_mutex_unlock(&rig.title->mutex);
  TitleFrameRecord r = {};
  if (!rig.thread.start([&] { title_producer_frame_draw(rig.producer, 0, &r); })) return state.SkipWithError("engine");
  for (int i = 0; i < 100000 && !rig.title->apply.parked; i++) rig.pass();
  std::vector<uint64_t> ns;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    int rc = 11;
    while ((rc = title_host_engine_command(rig.title, TITLE_VIDEO_DISPOSE, 0, 0)) == 11) {
      uint64_t count = 0;
      title_host_change_count(rig.title, &count);
      title_host_wait_change(rig.title, count);
    }
    ns.push_back(now_ns() - t0);
    if (rc != 0) {
      ok = false;
      break;
    }
  }
  title_host_apply_reset(rig.title);
  while (!rig.thread.wait_done(std::chrono::milliseconds(0))) rig.pass();
  if (!ok) state.SkipWithError("command failed");
  report(state, ns);
  rig.close();
}
BENCHMARK(BM_ParkedCommandRoundTrip)->UseRealTime();

}  // namespace
