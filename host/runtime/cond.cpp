/*
 * Creates process-private condition variables and waits on them against an absolute monotonic
 * time. The wait loop compares the deadline with a fresh clock reading, passes the wait either to
 * the hooks' absolute call or to one relative slice, and goes round again only after a time-out.
 */
#include "host/runtime/cond.h"

#include "host/common/status.h"
#include "host/runtime/time_hooks.h"

namespace {
// Keeps one relative slice within what every platform's timed wait accepts.
const int64_t kMaxSliceSeconds = 2147482;

// One relative wait for the time left, rounded up to whole milliseconds.
int wait_slice_ms(const RuntimeTimeHooks* hooks, PlatformCond* cond, PlatformMutex* mutex, MonotonicTime deadline,
                  MonotonicTime now) {
  // Borrows a second when the nanoseconds go negative: from 3 s 999,999,900 ns to 5 s 100 ns
  // leaves 1 s 200 ns, which rounds up to 1 s 1 ms. Rounding down could ask for a zero wait just
  // before the deadline and make the caller's loop spin.
  int64_t seconds = deadline.seconds - now.seconds;
  int64_t nanoseconds = (int64_t)deadline.nanoseconds - (int64_t)now.nanoseconds;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    seconds -= 1;
  }
  if (seconds > kMaxSliceSeconds) seconds = kMaxSliceSeconds;
  int64_t milliseconds = (nanoseconds + 999999) / 1000000;
  // Rounding up can reach a full 1000 ms, as 999,500,000 ns does, so it carries into the seconds.
  if (milliseconds >= 1000) {
    milliseconds -= 1000;
    seconds += 1;
  }
  return hooks->cond_wait_for(hooks->context, cond, mutex, seconds, (uint32_t)milliseconds);
}
}  // namespace

int condattr_set_private(PlatformCondAttr* attr) {
  if (!attr) return ZARN_EINVAL;
  return platform_condattr_set_private(attr);
}

int cond_attr_set_clock(PlatformCondAttr* attr) {
  if (!attr || !attr->initialised) return ZARN_EINVAL;
  return ZARN_OK;
}

int cond_create(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  PlatformCondAttr attr;
  int rc = platform_condattr_init(&attr);
  if (rc != 0) return rc;
  rc = condattr_set_private(&attr);
  if (rc == 0) rc = platform_cond_init(cond, &attr);
  int destroy_rc = platform_condattr_destroy(&attr);
  if (rc == 0) rc = destroy_rc;
  return rc;
}

int cond_destroy(PlatformCond* cond) { return platform_cond_destroy(cond); }

int cond_wait_until(PlatformCond* cond, PlatformMutex* mutex, MonotonicTime deadline) {
  if (deadline.nanoseconds > 999999999u) return ZARN_EINVAL;
  if (!cond || !mutex) return ZARN_EINVAL;
  MonotonicTime now;
  int rc = monotonic_now(&now);
  if (rc != 0) return rc;
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  for (;;) {
    if (deadline.seconds < now.seconds ||
        (deadline.seconds == now.seconds && deadline.nanoseconds <= now.nanoseconds)) {
      return ZARN_ETIMEDOUT;
    }
    if (hooks->cond_wait_until_ns) {
      // The deadline goes to the system as it is, so the wait ends within the kernel's
      // wake-up latency instead of up to a millisecond late.
      uint64_t deadline_ns = 0;
      // A deadline that does not fit 64-bit nanoseconds becomes the largest value; after a
      // time-out the loop still compares with the real deadline.
      if (deadline.seconds < 0 || timespec_to_ns(deadline.seconds, deadline.nanoseconds, &deadline_ns) != TIMESPEC_OK) {
        deadline_ns = UINT64_MAX;
      }
      rc = hooks->cond_wait_until_ns(hooks->context, cond, mutex, deadline_ns);
    } else {
      rc = wait_slice_ms(hooks, cond, mutex, deadline, now);
    }
    if (rc != ZARN_ETIMEDOUT) return rc;
    rc = monotonic_now(&now);
    if (rc != 0) return rc;
  }
}
