/*
 * Keeps a one-shot timer as plain data, with no system object behind it. Arming turns a relative
 * delay into an absolute monotonic expiry, and waiting either sleeps until that moment or compares
 * it with the clock. A timer must be created before it is armed, and a wait that fires disarms it.
 */
#include "host/platform/timer.h"

#include <string.h>
#include <time.h>

#include "host/platform/posix/posix_status.h"

// The timer is an absolute expiry on CLOCK_MONOTONIC; a blocking wait sleeps with
// clock_nanosleep(TIMER_ABSTIME), which the kernel serves from its high-resolution timers.

namespace {
int read_monotonic(int64_t* out) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return posix_runtime_status(errno);
  *out = (int64_t)now.tv_sec * 1000000000LL + (int64_t)now.tv_nsec;
  return ZARN_OK;
}
}  // namespace

int platform_timer_create(PlatformTimer* timer, int high_resolution) {
  if (!timer) return ZARN_EINVAL;
  memset(timer, 0, sizeof *timer);
  timer->handle = 1;
  timer->high_resolution = high_resolution ? 1u : 0u;
  return ZARN_OK;
}

int platform_timer_arm(PlatformTimer* timer, int64_t due_100ns) {
  if (!timer || !timer->handle || due_100ns < 0) return ZARN_EINVAL;
  // Keeps due_100ns * 100 within half the int64_t range, which leaves room to add the current time
  // without overflow.
  if (due_100ns > INT64_MAX / 200) return ZARN_EINVAL;
  int64_t now = 0;
  int rc = read_monotonic(&now);
  if (rc != 0) return rc;
  timer->expiry = now + due_100ns * 100;
  timer->armed = 1;
  return ZARN_OK;
}

int platform_timer_wait(PlatformTimer* timer, int blocking, int* signaled) {
  if (signaled) *signaled = 0;
  if (!timer || !timer->handle || !signaled) return ZARN_EINVAL;
  // An unarmed timer never fires; a blocking wait on it would never end.
  if (!timer->armed) return blocking ? ZARN_EINVAL : ZARN_OK;
  if (blocking) {
    struct timespec at;
    // An expiry of 2500000000 ns becomes 2 s and 500000000 ns.
    at.tv_sec = (time_t)(timer->expiry / 1000000000LL);
    at.tv_nsec = (long)(timer->expiry % 1000000000LL);
    // A signal handler can interrupt the sleep. As the deadline is absolute, sleeping again with
    // the same value adds no delay.
    for (;;) {
      int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      if (rc == 0) break;
      if (rc != EINTR) return posix_runtime_status(rc);
    }
  } else {
    int64_t now = 0;
    int rc = read_monotonic(&now);
    if (rc != 0) return rc;
    // Not due yet: the timer stays armed and *signaled stays 0.
    if (now < timer->expiry) return ZARN_OK;
  }
  timer->armed = 0;
  *signaled = 1;
  return ZARN_OK;
}

int platform_timer_cancel(PlatformTimer* timer) {
  if (!timer || !timer->handle) return ZARN_EINVAL;
  timer->armed = 0;
  return ZARN_OK;
}

int platform_timer_close(PlatformTimer* timer) {
  if (!timer || !timer->handle) return ZARN_EINVAL;
  memset(timer, 0, sizeof *timer);
  return ZARN_OK;
}
