/*
 * Drives the runtime's time hooks from one ManualClock, which each hook but timer_close gets back
 * as its context. Blocking timer waits, and timed condition waits without real_slices, don't
 * sleep: they push now_ns forward and return at once. Untimed waits are counted, then really sleep
 * until signalled. ManualClockScope installs the table for its lifetime, so the clock must outlive
 * the scope.
 */
#include "tests/support/manual_clock.h"

#include "host/common/status.h"
#include "host/platform/sync.h"

namespace {

ManualClock* of(void* context) { return (ManualClock*)context; }

// fetch_add hands out the time before the step: with now_ns 1000 and read_step_ns 5, two reads
// give 1000 and 1005. A failed read moves nothing.
int counter(void* context, int64_t* out) {
  ManualClock* c = of(context);
  if (c->counter_error.load()) return ZARN_EIO;
  *out = c->now_ns.fetch_add(c->read_step_ns.load());
  return 0;
}

int frequency(void* context, int64_t* out) {
  ManualClock* c = of(context);
  if (c->frequency_error) return ZARN_EIO;
  *out = c->frequency;
  return 0;
}

int timer_create(void* context, PlatformTimer* timer, int high_resolution) {
  ManualClock* c = of(context);
  // Refused before anything is written, so the timer and timers_created stay as they were.
  if (high_resolution && c->refuse_high_resolution) return ZARN_EINVAL;
  timer->handle = 1;
  timer->armed = 0;
  timer->high_resolution = high_resolution ? 1u : 0u;
  c->timers_created++;
  return 0;
}

int timer_arm(void* context, PlatformTimer* timer, int64_t due_100ns) {
  ManualClock* c = of(context);
  c->arms.push_back(due_100ns);
  // The due time is relative to now: 10000 units put the expiry 1,000,000 ns (1 ms) ahead.
  timer->expiry = c->now_ns.load() + due_100ns * 100;
  timer->armed = 1;
  return 0;
}

int timer_wait(void* context, PlatformTimer* timer, int blocking, int* signaled) {
  ManualClock* c = of(context);
  *signaled = 0;
  if (c->timer_wait_error) return c->timer_wait_error;
  // Nothing would ever fire an unarmed timer, so a blocking wait fails, while a poll just reports
  // no signal.
  if (!timer->armed) return blocking ? ZARN_EINVAL : 0;
  if (blocking) {
    int64_t wake = timer->expiry;
    // An early fire still signals and disarms. With expiry 5000 and early_ns 200 the clock stops
    // at 4800, so only a fresh counter read shows the shortfall.
    if (c->early_fires > 0) {
      c->early_fires--;
      wake -= c->early_ns;
    }
    if (wake > c->now_ns.load()) c->now_ns.store(wake);
  } else if (c->now_ns.load() < timer->expiry) {
    return 0;
  }
  timer->armed = 0;
  *signaled = 1;
  return 0;
}

int timer_cancel(void* context, PlatformTimer* timer) {
  ManualClock* c = of(context);
  c->timer_cancels++;
  timer->armed = 0;
  return c->timer_cancel_error;
}

int timer_close(void*, PlatformTimer* timer) {
  *timer = PlatformTimer{};
  return 0;
}

int cond_wait_for(void* context, PlatformCond* cond, PlatformMutex* mutex, int64_t seconds,
                  uint32_t milliseconds) {
  ManualClock* c = of(context);
  {
    std::lock_guard<std::mutex> guard(c->slices_lock);
    c->slices.push_back(CondSlice{seconds, milliseconds});
  }
  if (c->real_slices) {
    int rc = platform_cond_wait_for(cond, mutex, 0, 1);
    // A wake-up that coincides with the real slice's end would be lost as a time-out: the
    // frozen clock never reaches the caller's deadline. Waiters that re-check their state
    // after every wake-up take each slice's end as one.
    if (rc == ZARN_ETIMEDOUT && c->real_slices_wake) return 0;
    return rc;
  }
  // 128 bits keep a huge seconds value from overflowing. At coarse_percent 150, a slice of 1 s 500
  // ms moves the clock 2,250,000,000 ns.
  unsigned __int128 ns = (unsigned __int128)seconds * 1000000000u + (uint64_t)milliseconds * 1000000u;
  ns = ns * (uint64_t)c->coarse_percent / 100u;
  // A slice of zero must still move the clock, or a caller looping towards its deadline would
  // never get there.
  if (ns < 1) ns = 1;
  c->advance((int64_t)ns);
  return ZARN_ETIMEDOUT;
}

int cond_wait_until_ns(void* context, PlatformCond* cond, PlatformMutex* mutex, uint64_t deadline_ns) {
  ManualClock* c = of(context);
  {
    std::lock_guard<std::mutex> guard(c->slices_lock);
    c->untils.push_back(deadline_ns);
  }
  if (c->real_slices) {
    int rc = platform_cond_wait_for(cond, mutex, 0, 1);
    if (rc == ZARN_ETIMEDOUT && c->real_slices_wake) return 0;
    return rc;
  }
  int64_t wake = (int64_t)deadline_ns;
  if (c->early_fires > 0) {
    c->early_fires--;
    wake -= c->early_ns;
  }
  // Moves to the deadline, not by an amount; one already past leaves the clock alone.
  if (wake > c->now_ns.load()) c->now_ns.store(wake);
  return ZARN_ETIMEDOUT;
}

int cond_wait(void* context, PlatformCond* cond, PlatformMutex* mutex) {
  ManualClock* c = of(context);
  {
    std::lock_guard<std::mutex> guard(c->idle_lock);
    c->idle_waits++;
  }
  c->idle_changed.notify_all();
  return platform_cond_wait(cond, mutex);
}

void cpu_pause(void* context) {
  ManualClock* c = of(context);
  c->pauses.fetch_add(1);
  c->advance(c->pause_step_ns);
}

}  // namespace

// absolute_waits is read only here, so set it before building the scope.
ManualClockScope::ManualClockScope(ManualClock* clock) {
  hooks_.context = clock;
  hooks_.counter = counter;
  hooks_.frequency = frequency;
  hooks_.timer_create = timer_create;
  hooks_.timer_arm = timer_arm;
  hooks_.timer_wait = timer_wait;
  hooks_.timer_cancel = timer_cancel;
  hooks_.timer_close = timer_close;
  hooks_.cond_wait_for = cond_wait_for;
  hooks_.cond_wait = cond_wait;
  hooks_.cpu_pause = cpu_pause;
  // Unless asked for, timed waits go in whole-millisecond slices through cond_wait_for.
  hooks_.cond_wait_until_ns = clock->absolute_waits ? cond_wait_until_ns : nullptr;
  previous_ = runtime_time_hooks_install(&hooks_);
}

// Nested scopes must end in reverse order, since each puts back the table it found.
ManualClockScope::~ManualClockScope() { runtime_time_hooks_install(previous_); }
