/*
 * Implements mutexes and condition variables on pthreads, keeping the native objects inside the
 * storage of the platform types. Null arguments are refused, and pthread error numbers go through
 * posix_runtime_status, so an expired wait or a busy trylock is also reported as a mapped status.
 * Conditions are set up on the monotonic clock, which both timed waits rely on for their absolute
 * deadlines. An attribute object must be initialised before it is changed or destroyed.
 */
#include "host/platform/sync.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "host/platform/posix/posix_status.h"

// The native objects are built in place by the casts below, so a platform where they are larger
// must fail to compile rather than overwrite neighbouring memory.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatformMutex), "mutex fits");
static_assert(sizeof(pthread_cond_t) <= sizeof(PlatformCond), "condition fits");
static_assert(sizeof(pthread_condattr_t) <= sizeof(((PlatformCondAttr*)nullptr)->storage),
              "condition attributes fit");

namespace {
pthread_mutex_t* as_mutex(PlatformMutex* m) { return (pthread_mutex_t*)(void*)m->storage; }
pthread_cond_t* as_cond(PlatformCond* c) { return (pthread_cond_t*)(void*)c->storage; }
pthread_condattr_t* as_attr(PlatformCondAttr* a) { return (pthread_condattr_t*)(void*)a->storage; }
}  // namespace

int platform_mutex_init(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  memset(mutex, 0, sizeof *mutex);
  return posix_runtime_status(pthread_mutex_init(as_mutex(mutex), nullptr));
}

int platform_mutex_destroy(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  return posix_runtime_status(pthread_mutex_destroy(as_mutex(mutex)));
}

int platform_mutex_lock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  return posix_runtime_status(pthread_mutex_lock(as_mutex(mutex)));
}

// Does not wait: a mutex that is already held gives a non-zero status, and the caller must not
// unlock it then.
int platform_mutex_trylock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  return posix_runtime_status(pthread_mutex_trylock(as_mutex(mutex)));
}

int platform_mutex_unlock(PlatformMutex* mutex) {
  if (!mutex) return ZARN_EINVAL;
  return posix_runtime_status(pthread_mutex_unlock(as_mutex(mutex)));
}

int platform_condattr_init(PlatformCondAttr* attr) {
  if (!attr) return ZARN_EINVAL;
  // Zeroing first leaves initialised at 0 if a later step fails, so the other attribute calls
  // refuse the object.
  memset(attr, 0, sizeof *attr);
  int rc = pthread_condattr_init(as_attr(attr));
  if (rc != 0) return posix_runtime_status(rc);
  // The default would be the wall clock, where setting the system time would stretch or cut short
  // a timed wait.
  rc = pthread_condattr_setclock(as_attr(attr), CLOCK_MONOTONIC);
  if (rc != 0) {
    pthread_condattr_destroy(as_attr(attr));
    return posix_runtime_status(rc);
  }
  attr->initialised = 1;
  return ZARN_OK;
}

int platform_condattr_set_private(PlatformCondAttr* attr) {
  if (!attr || !attr->initialised) return ZARN_EINVAL;
  int rc = pthread_condattr_setpshared(as_attr(attr), PTHREAD_PROCESS_PRIVATE);
  if (rc != 0) return posix_runtime_status(rc);
  attr->process_private = 1;
  return ZARN_OK;
}

int platform_condattr_destroy(PlatformCondAttr* attr) {
  if (!attr || !attr->initialised) return ZARN_EINVAL;
  int rc = pthread_condattr_destroy(as_attr(attr));
  // Cleared whatever the result, so a second destroy returns ZARN_EINVAL instead of reaching
  // pthreads again.
  attr->initialised = 0;
  return posix_runtime_status(rc);
}

int platform_cond_init(PlatformCond* cond, const PlatformCondAttr* attr) {
  if (!cond) return ZARN_EINVAL;
  memset(cond, 0, sizeof *cond);
  PlatformCondAttr local;
  const PlatformCondAttr* use = attr;
  // A missing or uninitialised attribute object is replaced by a temporary one, so the condition
  // still gets the monotonic clock and not the pthread default.
  if (!use || !use->initialised) {
    int rc = platform_condattr_init(&local);
    if (rc != 0) return rc;
    use = &local;
  }
  int rc = pthread_cond_init(as_cond(cond), (const pthread_condattr_t*)(const void*)use->storage);
  // A condition does not depend on its attributes once it is initialised, so the temporary can go
  // at once, even when the init failed.
  if (use == &local) platform_condattr_destroy(&local);
  return posix_runtime_status(rc);
}

int platform_cond_destroy(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  return posix_runtime_status(pthread_cond_destroy(as_cond(cond)));
}

// The caller must hold the mutex, and holds it again on return. Wakeups can be spurious, so the
// awaited state has to be checked again in a loop.
int platform_cond_wait(PlatformCond* cond, PlatformMutex* mutex) {
  if (!cond || !mutex) return ZARN_EINVAL;
  return posix_runtime_status(pthread_cond_wait(as_cond(cond), as_mutex(mutex)));
}

int platform_cond_wait_for(PlatformCond* cond, PlatformMutex* mutex, int64_t seconds,
                           uint32_t milliseconds) {
  if (!cond || !mutex || seconds < 0 || milliseconds >= 1000) return ZARN_EINVAL;
  struct timespec at;
  // Unlike the pthread calls, clock_gettime reports its error through errno.
  if (clock_gettime(CLOCK_MONOTONIC, &at) != 0) return posix_runtime_status(errno);
  // The relative time is at most a few million seconds, so the sum cannot overflow.
  at.tv_sec += (time_t)seconds;
  at.tv_nsec += (long)milliseconds * 1000000L;
  // tv_nsec must stay below one second or the wait is rejected. With milliseconds under 1000 one
  // carry is enough: 5.8 s plus 1 s 300 ms gives 6 s and 1100000000 ns, which becomes 7 s and
  // 100000000 ns.
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return posix_runtime_status(pthread_cond_timedwait(as_cond(cond), as_mutex(mutex), &at));
}

// The performance counter is CLOCK_MONOTONIC in nanoseconds, the clock the condition
// times against, so the deadline goes to the kernel as it is.
int platform_cond_wait_until_ns(PlatformCond* cond, PlatformMutex* mutex, uint64_t deadline_ns) {
  if (!cond || !mutex) return ZARN_EINVAL;
  struct timespec at;
  // Splits the absolute time: 2500000000 becomes 2 s and 500000000 ns. A deadline already past
  // times out without a lasting wait.
  at.tv_sec = (time_t)(deadline_ns / 1000000000u);
  at.tv_nsec = (long)(deadline_ns % 1000000000u);
  return posix_runtime_status(pthread_cond_timedwait(as_cond(cond), as_mutex(mutex), &at));
}

int platform_cond_broadcast(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  return posix_runtime_status(pthread_cond_broadcast(as_cond(cond)));
}

int platform_cond_signal(PlatformCond* cond) {
  if (!cond) return ZARN_EINVAL;
  return posix_runtime_status(pthread_cond_signal(as_cond(cond)));
}
