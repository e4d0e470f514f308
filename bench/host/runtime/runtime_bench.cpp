// Runtime costs and lateness: a cross-thread NativeActor call, trace enqueue under four
// producers, waitable-timer and TimerService lateness, and FrameClock lateness. Lateness
// is reported as p50/p99/max counters in microseconds.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/native_actor_partner.h"
#include "host/common/status.h"
#include "host/runtime/frame_clock.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/runtime/trace_writer.h"
#include "host/runtime/waitable_timer.h"

namespace {

// Every timestamp in these benchmarks comes from this one monotonic clock, in nanoseconds, so a
// reading can be subtracted from a deadline on the same clock.
uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

// Sorts the caller's vector in place, so the order of the samples is lost. Without samples it sets
// no counters, because both the index arithmetic and back() need at least one.
void report_lateness(benchmark::State& state, std::vector<uint64_t>* late_ns) {
  if (late_ns->empty()) return;
  std::sort(late_ns->begin(), late_ns->end());
  // The index is cut down, not rounded or interpolated: with 500 samples p99 is element 494 (0.99
  // * 499 = 494.01), and with 60 it is element 58, the second largest.
  auto at = [&](double q) { return (double)(*late_ns)[(size_t)(q * (double)(late_ns->size() - 1))] / 1000.0; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = (double)late_ns->back() / 1000.0;
}

// The owner thread pumps its actor while the benchmark thread calls into it.
void BM_NativeActorCallRoundTrip(benchmark::State& state) {
  // Built before the loop, so starting the partner is not part of the measured call.
  NativeActorPartner partner;
  for (auto _ : state) partner.call();
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_NativeActorCallRoundTrip);

FILE* g_trace_sink = nullptr;

// The library runs this body once on each of the four threads and holds them together where the
// loop starts and ends. Thread 0 can therefore start the writer before anyone enqueues, and stop
// it after the last enqueue.
void BM_TraceEnqueueFourProducers(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_trace_sink = fopen("/dev/null", "w");
    trace_writer_start(g_trace_sink);
  }
  char line[128];
  // The line is formatted once, outside the loop, so only the enqueue is timed; n leaves out the
  // terminating zero.
  int n = snprintf(line, sizeof line, "NATIVE_BENCH thread=%d monotonic_ns=%llu value=%d\n",
                   state.thread_index(), 123456789ull, 42);
  for (auto _ : state) {
    benchmark::DoNotOptimize(trace_writer_enqueue(line, (size_t)n));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * n);
  if (state.thread_index() == 0) {
    // The writer is stopped before its sink is closed.
    trace_writer_stop();
    fclose(g_trace_sink);
  }
}
BENCHMARK(BM_TraceEnqueueFourProducers)->Threads(4)->UseRealTime();

void BM_WaitableTimerLateness(benchmark::State& state) {
  uint64_t period = (uint64_t)state.range(0);
  WaitableTimer timer = {};
  std::vector<uint64_t> late;
  for (auto _ : state) {
    // A fresh absolute deadline for each shot, so the lateness of one does not carry over into the
    // next.
    uint64_t deadline = now_ns() + period;
    waitable_timer_set_at(&timer, deadline);
    late.push_back(now_ns() - deadline);
  }
  waitable_timer_close(&timer);
  report_lateness(state, &late);
}
BENCHMARK(BM_WaitableTimerLateness)->Arg(1000000)->Iterations(500)->UseRealTime();
BENCHMARK(BM_WaitableTimerLateness)->Arg(16700000)->Iterations(60)->UseRealTime();

// Hand-off from the timer callback to the benchmark thread; the lock guards fired and at while a
// shot is pending.
struct TimerShot {
  std::mutex lock;
  std::condition_variable done;
  int fired = 0;
  uint64_t at = 0;
};

void BM_TimerServiceLateness(benchmark::State& state) {
  uint32_t ms = (uint32_t)state.range(0);
  TimerService* service = nullptr;
  int error = 0;
  timer_service_create(&service, &error);
  std::vector<uint64_t> late;
  TimerShot shot;
  auto fire = [](void* data) {
    TimerShot* s = (TimerShot*)data;
    // Read before taking the lock, so waiting for the mutex does not count as lateness.
    uint64_t t = now_ns();
    std::lock_guard<std::mutex> guard(s->lock);
    s->at = t;
    s->fired = 1;
    s->done.notify_all();
  };
  for (auto _ : state) {
    shot.fired = 0;
    TimerHandle h = 0;
    timer_service_arm(service, ms, fire, nullptr, &shot, &h, &error);
    // The deadline is the one the service stored when arming, read under its own mutex, so the
    // time spent in the arm call does not blur the result.
    platform_mutex_lock(&service->mutex);
    MonotonicTime d = service->slots[timer_handle_index(h)].deadline;
    platform_mutex_unlock(&service->mutex);
    uint64_t deadline = 0;
    timespec_to_ns(d.seconds, d.nanoseconds, &deadline);
    std::unique_lock<std::mutex> guard(shot.lock);
    // The predicate covers a callback that fired before this wait began, as well as spurious
    // wake-ups.
    shot.done.wait(guard, [&] { return shot.fired != 0; });
    late.push_back(shot.at - deadline);
    guard.unlock();
    timer_service_wait_idle(service, &shot, &error);
  }
  timer_service_destroy(&service, &error);
  report_lateness(state, &late);
}
BENCHMARK(BM_TimerServiceLateness)->Arg(1)->Iterations(300)->UseRealTime();
BENCHMARK(BM_TimerServiceLateness)->Arg(17)->Iterations(60)->UseRealTime();

void BM_FrameClockLateness(benchmark::State& state) {
  FramePacingDescriptor d = {1, 1, FRAME_PACING_PACED, (uint32_t)state.range(0), 1};
  FrameClock* clock = nullptr;
  if (frame_clock_create(&clock, &d).kind != FRAME_CLOCK_OK) {
    state.SkipWithError("frame clock");
    return;
  }
  std::vector<uint64_t> late;
  uint64_t missed = 0;
  for (auto _ : state) {
    FrameTiming t = {};
    frame_clock_wait(clock, &t);
    late.push_back(t.late);
    missed += t.missed;
    frame_clock_end(clock, &t);
  }
  frame_clock_destroy(&clock);
  state.counters["missed"] = (double)missed;
  report_lateness(state, &late);
}
// Each iteration count is twice its rate (120 at 60, 288 at 144, 480 at 240), so each run paces
// about two seconds of frames.
BENCHMARK(BM_FrameClockLateness)->Arg(60)->Iterations(120)->UseRealTime();
BENCHMARK(BM_FrameClockLateness)->Arg(144)->Iterations(288)->UseRealTime();
BENCHMARK(BM_FrameClockLateness)->Arg(240)->Iterations(480)->UseRealTime();

}  // namespace
