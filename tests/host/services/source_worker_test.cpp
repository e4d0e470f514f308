#include "host/services/source_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>
#include <stdio.h>

#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "tests/support/manual_clock.h"

namespace {

struct Counted {
  StepAccumulator acc = {};
  uint32_t steps = 0;
  uint32_t stop_after = 0;  // 0: never
};
void count_step(StepAccumulator* a) {
  Counted* c = (Counted*)a;
  c->steps++;
  if (c->stop_after && c->steps >= c->stop_after) a->stop_error = ZARN_ECANCELED;
}
const StepAccumulatorOps kCountOps = {count_step};

TEST(StepAccumulator, StepsPerTickCarryTheirFraction) {
  struct Case {
    float steps_per_tick;
    std::vector<uint32_t> per_tick;
  } cases[] = {{1.0f, {1, 1, 1, 1}}, {1.5f, {1, 2, 1, 2, 1, 2}}, {0.5f, {0, 1, 0, 1}}, {2.0f, {2, 2}}};
  for (const Case& c : cases) {
    Counted counted;
    counted.acc.ops = &kCountOps;
    counted.acc.steps_per_tick = c.steps_per_tick;
    for (size_t i = 0; i < c.per_tick.size(); i++) {
      uint32_t before = counted.steps;
      ASSERT_EQ(step_accumulator_advance(&counted.acc), 1);
      EXPECT_EQ(counted.steps - before, c.per_tick[i]) << c.steps_per_tick << " tick " << i;
    }
    EXPECT_EQ(counted.acc.advance_count, c.per_tick.size());
  }
  Counted stopping;
  stopping.acc.ops = &kCountOps;
  stopping.acc.steps_per_tick = 3.0f;
  stopping.stop_after = 2;
  EXPECT_EQ(step_accumulator_advance(&stopping.acc), 0);
  EXPECT_EQ(stopping.steps, 2u);
}

struct Fixture {
  ManualClock clock;
  ManualClockScope* scope = nullptr;
  TimerService* timers = nullptr;
  NativeActor* engine = nullptr;
  Counted counted;
  SourceWorker* worker = nullptr;
  uint64_t base = 0;

  // With manual, time moves only when the test steps it; otherwise the real clock runs.
  explicit Fixture(float steps_per_tick, bool manual = true, bool absolute_waits = false) {
    clock.real_slices = 1;
    clock.real_slices_wake = 1;
    clock.absolute_waits = absolute_waits;
    clock.pause_step_ns = 1000;  // spinning waits see the clock move
    if (manual) scope = new ManualClockScope(&clock);
    int error = 0;
    EXPECT_TRUE(timer_service_create(&timers, &error));
    EXPECT_TRUE(native_actor_create(&engine, &error));
    counted.acc.ops = &kCountOps;
    counted.acc.steps_per_tick = steps_per_tick;
    base = clock.now();
    EXPECT_TRUE(source_worker_create(&worker, timers, &counted.acc, 60, &error)) << error;
  }
  ~Fixture() {
    int error = 0;
    if (worker) {
      EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
    }
    EXPECT_TRUE(timer_service_destroy(&timers, &error)) << error;
    EXPECT_TRUE(native_actor_destroy(&engine, &error));
    delete scope;
  }
  // Exactly tick boundary k (plus extra_ns): the timer is armed for the tick's own deadline.
  void step_to(uint64_t k, int64_t extra_ns = 0) {
    clock.now_ns.store((int64_t)(base + (k * 1000000000ull + 59) / 60) + extra_ns);
  }
  // Waits (bounded) until the accumulator has advanced n times and the timer is armed
  // again, so that the next step of the clock is seen by the next expiry.
  bool wait_advances(uint32_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      platform_mutex_lock(&worker->mutex);
      bool ready = worker->timer_armed && counted.acc.advance_count >= n;
      platform_mutex_unlock(&worker->mutex);
      if (ready) return true;
      platform_thread_yield();
    }
    return false;
  }
};

TEST(SourceWorker, RatesOutsideOneToThousandAreRefused) {
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  Counted counted;
  counted.acc.ops = &kCountOps;
  for (uint32_t rate : {0u, 1001u}) {
    SourceWorker* w = nullptr;
    EXPECT_FALSE(source_worker_create(&w, timers, &counted.acc, rate, &error));
    EXPECT_EQ(error, ZARN_EINVAL);
    EXPECT_EQ(w, nullptr);
  }
  StepAccumulator bare = {};
  SourceWorker* w = nullptr;
  EXPECT_FALSE(source_worker_create(&w, timers, &bare, 60, &error));
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

TEST(SourceWorker, BeatsOneStepPerTickAndOneTwoAtNinety) {
  for (float spt : {1.0f, 1.5f}) {
    Fixture f(spt);
    std::vector<uint32_t> per_tick;
    for (uint32_t k = 1; k <= 6; k++) {
      uint32_t before = f.counted.steps;
      f.step_to(k);
      ASSERT_TRUE(f.wait_advances(k)) << k;
      per_tick.push_back(f.counted.steps - before);
    }
    std::vector<uint32_t> expect = spt == 1.0f ? std::vector<uint32_t>{1, 1, 1, 1, 1, 1}
                                               : std::vector<uint32_t>{1, 2, 1, 2, 1, 2};
    EXPECT_EQ(per_tick, expect);
    EXPECT_EQ(f.counted.acc.deadline, (uint64_t)(f.base + (6 * 1000000000ull + 59) / 60));
  }
}

TEST(SourceWorker, StallKeepsAtMostThreeTicksOneMillisecondApart) {
  Fixture f(1.0f);
  f.step_to(1);
  ASSERT_TRUE(f.wait_advances(1));
  // One second passes at once: 60 ticks are due, 57 are cancelled.
  f.step_to(61);
  ASSERT_TRUE(f.wait_advances(2));
  EXPECT_EQ(f.worker->clock.cancelled, 57u);
  // The other two follow 1 ms apart each.
  f.step_to(61, 1000000);
  ASSERT_TRUE(f.wait_advances(3));
  f.step_to(61, 2000000);
  ASSERT_TRUE(f.wait_advances(4));
  EXPECT_EQ(f.counted.steps, 4u);
  // Nothing further is pending until the next boundary.
  f.step_to(62);
  ASSERT_TRUE(f.wait_advances(5));
  EXPECT_EQ(f.worker->clock.completed, 5u);
  EXPECT_EQ(f.worker->clock.cancelled, 57u);
  // With the events taken, a deadline already passed ends the wait at once.
  int error = 0, result = -1;
  ASSERT_TRUE(source_worker_wait_event(f.worker, &error));
  EXPECT_TRUE(source_worker_wait_until(f.worker, f.clock.now() - 1, &result, &error));
  EXPECT_EQ(result, 1);
}

// A tick that fell due less than 1 ms ago still comes 1 ms after the one run before it.
TEST(SourceWorker, ATickJustDueWaitsItsMillisecondBehindTheOneBefore) {
  Fixture f(1.0f);
  f.step_to(2, 500000);  // boundary 1 long past, boundary 2 half a millisecond ago
  ASSERT_TRUE(f.wait_advances(1));
  platform_mutex_lock(&f.worker->mutex);
  uint32_t advances = f.counted.acc.advance_count;
  TimerHandle timer = f.worker->timer;
  platform_mutex_unlock(&f.worker->mutex);
  platform_mutex_lock(&f.timers->mutex);
  MonotonicTime armed = f.timers->slots[timer_handle_index(timer)].deadline;
  platform_mutex_unlock(&f.timers->mutex);
  EXPECT_EQ(advances, 1u);
  EXPECT_EQ(monotonic_compare(armed, monotonic_from_ns(f.clock.now() + 1000000)), 0);
  f.step_to(2, 1500000);
  ASSERT_TRUE(f.wait_advances(2));
}

// The beat sleeps until each tick's deadline on the clock's schedule, to the nanosecond,
// so neither rounding nor the time a tick takes accumulates from one tick to the next.
TEST(SourceWorker, BeatSleepsUntilEachTicksExactDeadline) {
  Fixture f(1.0f, true, true);
  auto tick_deadline = [&](uint64_t k) { return f.base + (k * 1000000000ull + 59) / 60; };
  f.step_to(1);
  ASSERT_TRUE(f.wait_advances(1));
  {
    std::lock_guard<std::mutex> guard(f.clock.slices_lock);
    f.clock.untils.clear();
  }
  for (uint32_t k = 2; k <= 8; k++) {
    f.step_to(k);
    ASSERT_TRUE(f.wait_advances(k)) << k;
  }
  // A tick stepped to before the service went to sleep needs no wait: every wait there is
  // is for a tick's deadline, and the service is soon asleep until the next one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::lock_guard<std::mutex> guard(f.clock.slices_lock);
    std::set<uint64_t> asked(f.clock.untils.begin(), f.clock.untils.end());
    for (uint64_t d : asked) {
      bool on_schedule = false;
      for (uint64_t k = 2; k <= 9; k++) on_schedule = on_schedule || d == tick_deadline(k);
      ASSERT_TRUE(on_schedule) << d;
    }
    if (asked.count(tick_deadline(9))) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    platform_thread_yield();
  }
}

struct JobCtx {
  SourceJob job = {};
  SourceWorker* worker = nullptr;
  NativeActor* engine = nullptr;
  uintptr_t engine_thread = 0;
  int owner_ok = 0, owner_on_engine = 0, actor_call_ok = 0, actor_on_engine = 0, is_current = 0;
  int busy_error = 0;
};
void mark_owner(void* data) {
  JobCtx* c = (JobCtx*)data;
  c->owner_on_engine = platform_thread_identity() == c->engine_thread;
}
void mark_actor(void* data) {
  JobCtx* c = (JobCtx*)data;
  c->actor_on_engine = platform_thread_identity() == c->engine_thread;
}
void job_calling_owner(SourceJob* job) {
  JobCtx* c = (JobCtx*)job;
  c->is_current = source_worker_job_is_current(c->worker, job) && source_worker_job_actor(c->worker, job);
  int error = 0;
  c->owner_ok = source_worker_call_owner(c->worker, mark_owner, c, &error);
  c->actor_call_ok = native_actor_call(c->engine, mark_actor, c, &error);
}

// The engine's waits pump its actor every 1 ms of real time.
TEST(SourceWorker, OwnerCallsAreServedWhileTheEngineWaits) {
  Fixture f(1.0f, false);
  JobCtx c;
  c.job.run = job_calling_owner;
  c.worker = f.worker;
  c.engine = f.engine;
  c.engine_thread = platform_thread_identity();
  int error = 0;
  ASSERT_TRUE(source_worker_submit(f.worker, &c.job, &error));
  SourceJob other = {};
  other.run = job_calling_owner;
  // Busy while a job is current (unless it already ended).
  if (!source_worker_submit(f.worker, &other, &error)) {
    EXPECT_EQ(error, ZARN_EBUSY);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_worker_current_job(f.worker) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(source_worker_wait_event(f.worker, &error)) << error;
    ASSERT_TRUE(source_worker_service_call(f.worker, &error)) << error;
  }
  EXPECT_EQ(source_worker_current_job(f.worker), nullptr);
  EXPECT_EQ(c.owner_ok, 1);
  EXPECT_EQ(c.owner_on_engine, 1);
  EXPECT_EQ(c.actor_call_ok, 1);
  EXPECT_EQ(c.actor_on_engine, 1);
  EXPECT_EQ(c.is_current, 1);
  // On the engine thread the call runs at once; from a third thread it is refused.
  c.owner_on_engine = 0;
  EXPECT_TRUE(source_worker_call_owner(f.worker, mark_owner, &c, &error));
  EXPECT_EQ(c.owner_on_engine, 1);
  struct Arg {
    SourceWorker* w;
    JobCtx* c;
    int ok = -1, error = 0, service_error = 0;
  } arg{f.worker, &c};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Arg* a = (Arg*)raw;
              a->ok = source_worker_call_owner(a->w, mark_owner, a->c, &a->error);
              source_worker_service_call(a->w, &a->service_error);
            }, &arg), 0);
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(arg.ok, 0);
  EXPECT_EQ(arg.error, ZARN_EPERM);
  EXPECT_EQ(arg.service_error, ZARN_EPERM);
  // A deadline already passed ends the wait at once.
  int result = -1;
  uint64_t now = 0;
  ASSERT_EQ(monotonic_now_ns(&now), 0);
  EXPECT_TRUE(source_worker_wait_until(f.worker, now + 1000000000ull, &result, &error));
  EXPECT_EQ(result, 0);  // a tick's event comes long before
}

struct HandOffJob {
  SourceJob job = {};
  SourceWorker* worker = nullptr;
  uint32_t value = 0;        // written by each owner call
  uint32_t ok = 0;           // calls that returned 1
  uint32_t seen_values = 0;  // calls whose result was there when they returned
};
void add_one(void* data) { ((HandOffJob*)data)->value++; }
void job_three_calls(SourceJob* job) {
  HandOffJob* h = (HandOffJob*)job;
  for (uint32_t i = 1; i <= 3; i++) {
    int error = 0;
    h->ok += (uint32_t)source_worker_call_owner(h->worker, add_one, h, &error);
    h->seen_values += h->value == i;
  }
}

// An owner call answered at once meets the worker still spinning; one answered late finds
// it asleep on the condition. Either way the call returns after it ran, with its results.
TEST(SourceWorker, OwnerCallsHandOffWhetherTheWorkerSpinsOrSleeps) {
  Fixture f(1.0f, false);
  HandOffJob h;
  h.job.run = job_three_calls;
  h.worker = f.worker;
  int error = 0;
  ASSERT_TRUE(source_worker_submit(f.worker, &h.job, &error));
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(200), std::chrono::microseconds(3000)}) {
    for (;;) {
      platform_mutex_lock(&f.worker->mutex);
      bool posted = f.worker->call_posted != 0;
      platform_mutex_unlock(&f.worker->mutex);
      if (posted) break;
      ASSERT_LT(std::chrono::steady_clock::now(), limit);
      platform_thread_yield();
    }
    auto serve_at = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < serve_at) platform_thread_yield();
    ASSERT_TRUE(source_worker_service_call(f.worker, &error)) << error;
  }
  while (source_worker_current_job(f.worker)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    ASSERT_TRUE(source_worker_wait_event(f.worker, &error)) << error;
  }
  EXPECT_EQ(h.ok, 3u);
  EXPECT_EQ(h.seen_values, 3u);
  EXPECT_EQ(h.value, 3u);
  EXPECT_EQ(f.worker->call_sequence.load(), 3u);  // what a spinning worker looks for
}

TEST(SourceWorker, ShutdownRetriesWhileTheWorkersActorIsHeldAndRefusesAfterStop) {
  Fixture f(1.0f);
  // Keep the worker's actor from being destroyed: the first shutdown reports it.
  JobCtx c;
  c.job.run = [](SourceJob*) {};
  int error = 0;
  ASSERT_TRUE(source_worker_submit(f.worker, &c.job, &error));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_worker_current_job(f.worker) && std::chrono::steady_clock::now() < deadline) {
    source_worker_wait_event(f.worker, &error);
  }
  NativeActorHold hold = {};
  ASSERT_EQ(native_actor_hold(f.worker->actor, &hold), 0);
  int status = 0;
  SourceWorkerErrors errors;
  EXPECT_FALSE(source_worker_shutdown(f.worker, nullptr, nullptr, &status, &errors));
  EXPECT_EQ(status, ZARN_EBUSY);
  EXPECT_EQ(errors.joined, 0u);
  EXPECT_EQ(native_actor_release(&hold), 0);
  EXPECT_FALSE(source_worker_submit(f.worker, &c.job, &error));
  EXPECT_NE(error, 0);
  int destroy_error = 0;
  // The held actor's refusal was latched as the worker's first error.
  EXPECT_FALSE(source_worker_destroy(&f.worker, &destroy_error, &errors));
  EXPECT_EQ(destroy_error, ZARN_EBUSY);
  EXPECT_EQ(errors.joined, 1u);
  EXPECT_EQ(errors.cleanup_first, ZARN_EBUSY);
  EXPECT_EQ(f.worker, nullptr);
}

}  // namespace

namespace {

struct BlockingJob {
  SourceJob job = {};
  std::atomic<int> entered{0};
  std::atomic<int> release{0};
};
void block_until_released(SourceJob* job) {
  BlockingJob* b = (BlockingJob*)job;
  b->entered = 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!b->release.load() && std::chrono::steady_clock::now() < deadline) platform_thread_yield();
}

TEST(SourceWorker, SubmitIsBusyWhileAJobRunsAndCancelledAfterStop) {
  Fixture f(1.0f, false);
  BlockingJob b;
  b.job.run = block_until_released;
  int error = 0;
  ASSERT_TRUE(source_worker_submit(f.worker, &b.job, &error));
  SourceJob other = {};
  other.run = [](SourceJob*) {};
  EXPECT_FALSE(source_worker_submit(f.worker, &other, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  SourceJob failed = {};
  failed.run = [](SourceJob*) {};
  failed.error = ZARN_EILSEQ;  // a job that already carries an error is answered with it
  EXPECT_FALSE(source_worker_submit(f.worker, &failed, &error));
  EXPECT_EQ(error, ZARN_EILSEQ);
  b.release = 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_worker_current_job(f.worker) && std::chrono::steady_clock::now() < deadline) {
    source_worker_wait_event(f.worker, &error);
  }
  int status = -1;
  SourceWorkerErrors errors;
  ASSERT_TRUE(source_worker_shutdown(f.worker, nullptr, nullptr, &status, &errors)) << status;
  EXPECT_EQ(errors.joined, 1u);
  EXPECT_EQ(errors.sticky, 0);
  EXPECT_FALSE(source_worker_submit(f.worker, &other, &error));
  EXPECT_EQ(error, ZARN_ECANCELED);
  // The worker's last event is still flagged; after it, a stopped worker ends every wait.
  int result = -1;
  EXPECT_TRUE(source_worker_wait_until(f.worker, UINT64_MAX, &result, &error));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(source_worker_wait_until(f.worker, UINT64_MAX, &result, &error));
  EXPECT_EQ(result, 2);
  // A second shutdown and the destroy find nothing left to do.
  EXPECT_TRUE(source_worker_shutdown(f.worker, nullptr, nullptr, &status, &errors));
}

}  // namespace
