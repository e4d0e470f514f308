// Mutexes and condition variables.
//
// The records are opaque storage big enough for the system's objects (a pthread mutex and
// condition here, an SRW lock and CONDITION_VARIABLE on Windows). Condition variables are
// always timed against the monotonic clock, never the wall clock.
#pragma once

#include <stdint.h>

struct PlatformMutex {
  alignas(16) unsigned char storage[64];
};
struct PlatformCond {
  alignas(16) unsigned char storage[64];
};
struct PlatformCondAttr {
  alignas(16) unsigned char storage[16];
  uint32_t initialised;
  uint32_t process_private;
};

// Every call returns 0 or a status code (22 for a null record).
int platform_mutex_init(PlatformMutex* mutex);
int platform_mutex_destroy(PlatformMutex* mutex);
int platform_mutex_lock(PlatformMutex* mutex);
// 16 when another thread holds the mutex.
int platform_mutex_trylock(PlatformMutex* mutex);
int platform_mutex_unlock(PlatformMutex* mutex);

int platform_condattr_init(PlatformCondAttr* attr);
int platform_condattr_set_private(PlatformCondAttr* attr);
int platform_condattr_destroy(PlatformCondAttr* attr);

// attr may be null for the defaults; the monotonic clock is always used for time-outs.
int platform_cond_init(PlatformCond* cond, const PlatformCondAttr* attr);
int platform_cond_destroy(PlatformCond* cond);
int platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex);
// Waits at most seconds + milliseconds (milliseconds below 1000); 138 on time-out. The
// mutex is held again on return.
int platform_cond_wait_for(PlatformCond* cond, PlatformMutex* mutex, int64_t seconds,
                           uint32_t milliseconds);
// Waits until the performance counter, in nanoseconds (counter x 1e9 / frequency), has
// reached deadline_ns; 138 once it has, 0 when woken before (which may be spurious). Where
// the system's condition waits only time in milliseconds, the last stretch before the
// deadline sleeps on a high-resolution timer with the mutex released, when the system has
// one; a signal in that stretch is then seen as a time-out, as one that meets the deadline
// may be anywhere, so the caller tests its predicate again after every return.
int platform_cond_wait_until_ns(PlatformCond* cond, PlatformMutex* mutex, uint64_t deadline_ns);
int platform_cond_broadcast(PlatformCond* cond);
int platform_cond_signal(PlatformCond* cond);
