// The engine thread's hand-offs: a source worker's owner call against a NativeActor call
// made the same way in the same run (target: under 3x), and the jitter of the 60 Hz beat
// against its 16.67 ms period (p50/p99 of how late each tick's steps ran; target p99
// under 0.5 ms on an idle machine), both as lateness against each tick's deadline and as
// the distance of each interval between beats from the period; and how late the tick
// thread's count runs against its boundaries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/host_context.h"
#include "host/services/source_worker.h"
#include "host/services/tick_thread.h"

namespace {

const int kCalls = 1000;

uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

void bump(void* data) { ++*(uint64_t*)data; }

std::vector<uint64_t> g_late;
std::vector<uint64_t> g_at;
void late_step(StepAccumulator* a) {
  uint64_t t = now_ns();
  g_late.push_back(t - a->deadline);
  g_at.push_back(t);
}
void no_step(StepAccumulator*) {}
const StepAccumulatorOps kLateOps = {late_step};
const StepAccumulatorOps kNoOps = {no_step};

struct CallJob {
  SourceJob job;
  SourceWorker* worker;
  uint64_t counter;
};
void call_owner_batch(SourceJob* job) {
  CallJob* c = (CallJob*)job;
  for (int i = 0; i < kCalls; i++) {
    int error = 0;
    source_worker_call_owner(c->worker, bump, &c->counter, &error);
  }
}

// The benchmark thread is the engine thread: it waits for events and serves the calls.
void BM_SourceOwnerCallRoundTrip(benchmark::State& state) {
  TimerService* timers = nullptr;
  int error = 0;
  timer_service_create(&timers, &error);
  StepAccumulator acc = {};
  acc.ops = &kNoOps;
  SourceWorker* worker = nullptr;
  if (!source_worker_create(&worker, timers, &acc, 60, &error)) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    CallJob c = {{call_owner_batch, 0}, worker, 0};
    source_worker_submit(worker, &c.job, &error);
    while (source_worker_current_job(worker)) {
      source_worker_wait_event(worker, &error);
      source_worker_service_call(worker, &error);
    }
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kCalls);
  source_worker_destroy(&worker, &error, nullptr);
  timer_service_destroy(&timers, &error);
}
BENCHMARK(BM_SourceOwnerCallRoundTrip)->Unit(benchmark::kMicrosecond);

// The same shape through a NativeActor: another thread calls, this thread pumps.
void BM_NativeActorCallSameShape(benchmark::State& state) {
  NativeActor* actor = nullptr;
  int error = 0;
  native_actor_create(&actor, &error);
  for (auto _ : state) {
    std::atomic<int> done{0};
    uint64_t counter = 0;
    std::thread caller([&] {
      for (int i = 0; i < kCalls; i++) {
        int e = 0;
        native_actor_call(actor, bump, &counter, &e);
      }
      done = 1;
    });
    while (!done.load()) native_actor_pump_wait(actor, 1, &error);
    caller.join();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kCalls);
  native_actor_destroy(&actor, &error);
}
BENCHMARK(BM_NativeActorCallSameShape)->Unit(benchmark::kMicrosecond);

// Fills the p50/p99/max counters of how late, in microseconds.
void report_lateness(benchmark::State& state, std::vector<uint64_t> late) {
  std::sort(late.begin(), late.end());
  if (late.empty()) return;
  state.counters["p50_us"] = (double)late[late.size() / 2] / 1000.0;
  state.counters["p99_us"] = (double)late[(late.size() - 1) * 99 / 100] / 1000.0;
  state.counters["max_us"] = (double)late.back() / 1000.0;
}

// 120 beats (2 s): how late each tick's step ran against the tick's deadline.
void BM_BeatJitter(benchmark::State& state) {
  for (auto _ : state) {
    TimerService* timers = nullptr;
    int error = 0;
    timer_service_create(&timers, &error);
    StepAccumulator acc = {};
    acc.ops = &kLateOps;
    acc.steps_per_tick = 1.0f;
    g_late.clear();
    g_late.reserve(256);
    g_at.clear();
    g_at.reserve(256);
    SourceWorker* worker = nullptr;
    if (!source_worker_create(&worker, timers, &acc, 60, &error)) {
      state.SkipWithError("set-up failed");
      return;
    }
    while (acc.advance_count < 120) source_worker_wait_event(worker, &error);
    source_worker_destroy(&worker, &error, nullptr);
    timer_service_destroy(&timers, &error);
  }
  report_lateness(state, g_late);
  // How far each interval between two beats is from the period.
  std::vector<uint64_t> off;
  for (size_t i = 1; i < g_at.size(); i++) {
    int64_t d = (int64_t)(g_at[i] - g_at[i - 1]) - 16666667;
    off.push_back((uint64_t)(d < 0 ? -d : d));
  }
  std::sort(off.begin(), off.end());
  if (!off.empty()) {
    state.counters["interval_p50_us"] = (double)off[off.size() / 2] / 1000.0;
    state.counters["interval_p99_us"] = (double)off[(off.size() - 1) * 99 / 100] / 1000.0;
  }
}
BENCHMARK(BM_BeatJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tick thread's 60 Hz count over 2 s: how late each tick's slot ran against the tick
// boundary it counts, start + n / 60 s.
struct TickLate {
  TickThread* tick;
  uint64_t start;
  std::vector<uint64_t> late;
};
void tick_late(void* data) {
  TickLate* t = (TickLate*)data;
  uint64_t now = now_ns();
  uint64_t n = tick_thread_count(t->tick);
  uint64_t boundary = t->start + (n * 1000000000ull + 59) / 60;
  t->late.push_back(now > boundary ? now - boundary : 0);
}

void BM_TickLateness(benchmark::State& state) {
  for (auto _ : state) {
    TimerService* timers = nullptr;
    NativeActor* actor = nullptr;
    int error = 0;
    timer_service_create(&timers, &error);
    native_actor_create(&actor, &error);
    HostContext context;
    host_context_init(&context, actor);
    TickLate probe = {nullptr, 0, {}};
    probe.late.reserve(256);
    if (!tick_thread_create(&probe.tick, &context, timers, &error)) {
      state.SkipWithError("set-up failed");
      return;
    }
    probe.start = probe.tick->clock.start;
    host_context_tick_register(&context, tick_late, &probe);
    uint64_t give_up = now_ns() + 10000000000ull;
    while (tick_thread_count(probe.tick) < 121 && now_ns() < give_up) native_actor_pump_wait(actor, 5, &error);
    host_context_tick_unregister(&context, tick_late, &probe);
    while (!tick_thread_destroy(&probe.tick, &error) && error == ZARN_EBUSY) native_actor_pump_wait(actor, 1, &error);
    timer_service_destroy(&timers, &error);
    native_actor_destroy(&actor, &error);
    // The first tick may have been counted before the slot was filled.
    if (!probe.late.empty()) probe.late.erase(probe.late.begin());
    report_lateness(state, probe.late);
  }
}
BENCHMARK(BM_TickLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
