#include "host/platform/sync.h"

#include <string.h>

#include "host/platform/clock.h"
#include "host/platform/win32/win32_util.h"

static_assert(sizeof(SRWLOCK) <= sizeof(PlatformMutex), "lock fits");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(PlatformCond), "condition fits");

// Slim reader/writer locks taken exclusively and condition variables: neither needs a
// destruction, and both are process-private by nature.

namespace {
SRWLOCK* as_lock(PlatformMutex* m) { return (SRWLOCK*)(void*)m->storage; }
CONDITION_VARIABLE* as_cond(PlatformCond* c) { return (CONDITION_VARIABLE*)(void*)c->storage; }

// The longest relative wait that is not INFINITE.
const uint64_t kMaxWaitMs = 0xFFFFFFFEull;

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Closer than this to the deadline a condition wait, which times in whole milliseconds of
// the system tick, would oversleep: the rest is slept on a high-resolution timer.
const uint64_t kFineStretchNs = 2000000;

// Sleeps the last stretch with the lock released; 129 where the system has no
// high-resolution timer.
int fine_sleep(PlatformMutex* mutex, uint64_t left_ns) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_MODIFY_STATE | SYNCHRONIZE);
  if (!timer) return ZARN_ENOTSUP;
  LARGE_INTEGER due;
  due.QuadPart = -(LONGLONG)((left_ns + 99u) / 100u);
  int rc = ZARN_OK;
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    rc = win32_last_status();
  } else {
    ReleaseSRWLockExclusive(as_lock(mutex));
    DWORD w = WaitForSingleObject(timer, INFINITE);
    AcquireSRWLockExclusive(as_lock(mutex));
    if (w == WAIT_FAILED) rc = win32_last_status();
  }
  CloseHandle(timer);
  return rc;
}

int wait_ms(PlatformCond* cond, PlatformMutex* mutex, DWORD ms) {
  if (SleepConditionVariableSRW(as_cond(cond), as_lock(mutex), ms, 0)) return ZARN_OK;
  DWORD e = GetLastError();
  if (e == ERROR_TIMEOUT) return ZARN_ETIMEDOUT;
  return win32_error_to_errno((uint32_t)e);
}
}  // namespace

int platform_mutex_init(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  memset(mutex, 0, sizeof *mutex);
  InitializeSRWLock(as_lock(mutex));
  return ZARN_OK;
}

int platform_mutex_destroy(PlatformMutex* mutex) { return mutex ? ZARN_OK : ZARN_EINVAL; }

int platform_mutex_lock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  AcquireSRWLockExclusive(as_lock(mutex));
  return ZARN_OK;
}

int platform_mutex_trylock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  return TryAcquireSRWLockExclusive(as_lock(mutex)) ? ZARN_OK : ZARN_EBUSY;
}

int platform_mutex_unlock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  ReleaseSRWLockExclusive(as_lock(mutex));
  return ZARN_OK;
}

int platform_condattr_init(PlatformCondAttr* attr) {
  if (!attr) return ZARN_EINVAL;
  memset(attr, 0, sizeof *attr);
  attr->initialised = 1;
  return ZARN_OK;
}

int platform_condattr_set_private(PlatformCondAttr* attr) {
  if (!attr || !attr->initialised) return ZARN_EINVAL;
  attr->process_private = 1;
  return ZARN_OK;
}

int platform_condattr_destroy(PlatformCondAttr* attr) {
  if (!attr || !attr->initialised) return ZARN_EINVAL;
  attr->initialised = 0;
  return ZARN_OK;
}

int platform_cond_init(PlatformCond* cond, const PlatformCondAttr* attr) {
  (void)attr;
  if (!cond) return ZARN_EINVAL;
  memset(cond, 0, sizeof *cond);
  InitializeConditionVariable(as_cond(cond));
  return ZARN_OK;
}

int platform_cond_destroy(PlatformCond* cond) { return cond ? ZARN_OK : ZARN_EINVAL; }

int platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex) {
  if (!cond || !mutex) return ZARN_EINVAL;
  return wait_ms(cond, mutex, INFINITE);
}

int platform_cond_wait_for(PlatformCond* cond, PlatformMutex* mutex, int64_t seconds,
                           uint32_t milliseconds) {
  if (!cond || !mutex || seconds < 0 || milliseconds >= 1000) return ZARN_EINVAL;
  uint64_t ms = (uint64_t)seconds > kMaxWaitMs / 1000 ? kMaxWaitMs : (uint64_t)seconds * 1000 + milliseconds;
  if (ms > kMaxWaitMs) ms = kMaxWaitMs;
  return wait_ms(cond, mutex, (DWORD)ms);
}

int platform_cond_wait_until_ns(PlatformCond* cond, PlatformMutex* mutex, uint64_t deadline_ns) {
  if (!cond || !mutex) return ZARN_EINVAL;
  uint64_t now = 0;
  int rc = platform_perf_counter_ns(&now);
  if (rc != 0) return rc;
  if (now >= deadline_ns) return ZARN_ETIMEDOUT;
  uint64_t left = deadline_ns - now;
  if (left <= kFineStretchNs) {
    rc = fine_sleep(mutex, left);
    if (rc == 0) {
      // As with a time-out that meets a signal, a wake-up the sleep delayed is found by
      // the caller's own test of its predicate.
      rc = platform_perf_counter_ns(&now);
      if (rc != 0) return rc;
      return now >= deadline_ns ? ZARN_ETIMEDOUT : ZARN_OK;
    }
    if (rc != ZARN_ENOTSUP) return rc;
  } else {
    // Wake early enough for the fine stretch; the caller waits again with what is left.
    left -= kFineStretchNs;
  }
  uint64_t ms = (left + 999999u) / 1000000u;
  if (ms > kMaxWaitMs) ms = kMaxWaitMs;
  rc = wait_ms(cond, mutex, (DWORD)ms);
  if (rc != ZARN_ETIMEDOUT) return rc;
  // The system's time-out may come a little early, and the first wait ends short of the
  // fine stretch on purpose: before the deadline it is a wake-up.
  rc = platform_perf_counter_ns(&now);
  if (rc != 0) return rc;
  return now >= deadline_ns ? ZARN_ETIMEDOUT : ZARN_OK;
}

int platform_cond_broadcast(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  WakeAllConditionVariable(as_cond(cond));
  return ZARN_OK;
}

int platform_cond_signal(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  WakeConditionVariable(as_cond(cond));
  return ZARN_OK;
}
