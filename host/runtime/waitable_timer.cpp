/*
 * Sleeps until an absolute deadline on the runtime's monotonic clock, using a timer reached
 * through the time hooks. Setting a deadline creates the timer on first use, arms it for the time
 * left and waits. The clock, not the timer's signal, decides whether the deadline has come, so an
 * early signal leads to another arming for the remainder.
 */
#include "host/runtime/waitable_timer.h"

#include <string.h>

#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/time_hooks.h"

namespace {

// Arms for the time left until the deadline, in 100 ns units rounded up; 0 once passed.
int timer_arm_for(WaitableTimer* timer, uint64_t deadline_ns) {
  uint64_t now = 0;
  int rc = monotonic_now_ns(&now);
  if (rc != 0) return rc;
  uint64_t left = deadline_ns > now ? deadline_ns - now : 0;
  // Rounding down could wake the thread before the deadline: 250 ns left becomes 3 units, while
  // 200 ns stays at 2.
  int64_t due = (int64_t)((left + 99u) / 100u);
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  return hooks->timer_arm(hooks->context, &timer->timer, due);
}

int timer_cancel(WaitableTimer* timer) {
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  return hooks->timer_cancel(hooks->context, &timer->timer);
}

// One wait on the armed timer. Returns 0 with *fired set once the deadline is reached on
// the program's clock, ZARN_EAGAIN when a poll found it not yet due.
int timer_wait(WaitableTimer* timer, uint64_t deadline_ns, int blocking, int* fired) {
  *fired = 0;
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  for (;;) {
    int signaled = 0;
    int rc = hooks->timer_wait(hooks->context, &timer->timer, blocking, &signaled);
    if (rc != 0) return rc;
    if (!signaled) return ZARN_EAGAIN;
    uint64_t now = 0;
    rc = monotonic_now_ns(&now);
    // The timer has already gone off, so fired is set although the clock failed, and the caller
    // skips the cancel.
    if (rc != 0) {
      *fired = 1;
      return rc;
    }
    if (now >= deadline_ns) {
      *fired = 1;
      return ZARN_OK;
    }
    // Woke early: sleep again for what is left.
    rc = timer_arm_for(timer, deadline_ns);
    if (rc != 0) return rc;
    if (!blocking) return ZARN_EAGAIN;
  }
}

}  // namespace

int waitable_timer_create(WaitableTimer* timer) {
  if (!timer) return ZARN_EINVAL;
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  PlatformTimer created;
  memset(&created, 0, sizeof created);
  int rc = hooks->timer_create(hooks->context, &created, 1);
  // Only ZARN_EINVAL leads to a second try without high resolution; other errors are returned as
  // they are.
  if (rc == ZARN_EINVAL) rc = hooks->timer_create(hooks->context, &created, 0);
  if (rc != 0) return rc;
  timer->timer = created;
  timer->created = 1;
  return ZARN_OK;
}

int waitable_timer_set_at(WaitableTimer* timer, uint64_t deadline_ns) {
  if (!timer) return ZARN_EINVAL;
  // Relies on created being zero before first use, so the owner must start from a zeroed record.
  if (!timer->created) {
    int rc = waitable_timer_create(timer);
    if (rc != 0) return rc;
  }
  uint64_t now = 0;
  int rc = monotonic_now_ns(&now);
  if (rc != 0) return rc;
  if (now >= deadline_ns) return ZARN_OK;
  rc = timer_arm_for(timer, deadline_ns);
  if (rc != 0) return rc;
  int fired = 0;
  rc = timer_wait(timer, deadline_ns, 1, &fired);
  if (rc != 0 && !fired) {
    // Keeps a failed wait from leaving the timer armed; an error from the cancel replaces the
    // wait's own.
    int cancel_rc = timer_cancel(timer);
    if (cancel_rc != 0) rc = cancel_rc;
  }
  return rc;
}

int waitable_timer_close(WaitableTimer* timer) {
  if (!timer) return ZARN_EINVAL;
  int rc = ZARN_OK;
  if (timer->created) {
    const RuntimeTimeHooks* hooks = runtime_time_hooks();
    rc = hooks->timer_close(hooks->context, &timer->timer);
  }
  // Cleared even when closing failed: the record then counts as not created, and a later set makes
  // a new timer.
  memset(timer, 0, sizeof *timer);
  return rc;
}
