/*
 * Wraps pthread threads, thread-specific keys, one-time initialisation and scheduling calls in
 * fixed-size records that hide the system's types. Starting a thread hands a small heap block to
 * the trampoline on the new thread and keeps the handle in the caller's record until a join clears
 * it. Keys go through the same cycle of create, use and delete, guarded by a created flag. The
 * audio-class calls act on the calling thread, so the token from enter must be given to leave on
 * that same thread.
 */
#include "host/platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "host/platform/posix/posix_status.h"

// Handles are copied into and out of the opaque storage with memcpy, so a larger system type would
// overrun the record.
static_assert(sizeof(pthread_t) <= sizeof(((PlatformThread*)nullptr)->storage), "pthread_t fits");
static_assert(sizeof(pthread_key_t) <= sizeof(((PlatformThreadKey*)nullptr)->storage), "pthread_key_t fits");
static_assert(sizeof(pthread_once_t) <= sizeof(((PlatformOnce*)nullptr)->storage), "pthread_once_t fits");
// A zero-filled PlatformOnce must be the system's initial state.
static_assert(PTHREAD_ONCE_INIT == 0, "pthread_once_t starts at zero");

namespace {

struct ThreadStart {
  PlatformThreadMain main_fn;
  void* argument;
};

// Owns the heap block from here on. It is copied and freed before main_fn runs, so nothing leaks
// even if main_fn ends the thread without returning.
void* thread_trampoline(void* raw) {
  ThreadStart start = *(ThreadStart*)raw;
  free(raw);
  start.main_fn(start.argument);
  return nullptr;
}

// Only the address matters: each live thread has its own copy, so no two of them share it. After a
// thread ends, its address may be used again.
thread_local unsigned char t_identity_anchor;

}  // namespace

// The record must be zeroed before its first use, because started is read at once. The new thread
// may already be running before the record is filled in, so main_fn must not rely on it.
int platform_thread_start(PlatformThread* thread, PlatformThreadMain main_fn, void* argument) {
  if (!thread || !main_fn || thread->started) return ZARN_EINVAL;
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return ZARN_ENOMEM;
  start->main_fn = main_fn;
  start->argument = argument;
  pthread_t handle;
  int rc = pthread_create(&handle, nullptr, thread_trampoline, start);
  if (rc != 0) {
    // No thread was created, so the trampoline will never free the block.
    free(start);
    return posix_runtime_status(rc);
  }
  memset(thread->storage, 0, sizeof thread->storage);
  memcpy(thread->storage, &handle, sizeof handle);
  thread->started = 1;
  return ZARN_OK;
}

// The record is cleared only after a successful join, and can then hold a new thread. A failed
// join leaves the handle in place.
int platform_thread_join(PlatformThread* thread) {
  if (!thread || !thread->started) return ZARN_EINVAL;
  pthread_t handle;
  memcpy(&handle, thread->storage, sizeof handle);
  int rc = pthread_join(handle, nullptr);
  if (rc != 0) return posix_runtime_status(rc);
  memset(thread, 0, sizeof *thread);
  return ZARN_OK;
}

uintptr_t platform_thread_identity(void) { return (uintptr_t)&t_identity_anchor; }

// sched_yield reports through errno, whereas the pthread calls return their error code directly.
int platform_thread_yield(void) { return sched_yield() == 0 ? ZARN_OK : posix_runtime_status(errno); }

uint32_t platform_process_id(void) { return (uint32_t)getpid(); }

int platform_thread_min_timer_slack(void) {
#if defined(__linux__)
  // The default slack of 50 us lets a 1 ms sleep end about 0.1 ms late.
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) return posix_runtime_status(errno);
#endif
  return ZARN_OK;
}

int platform_thread_key_create(PlatformThreadKey* key, PlatformThreadKeyDestructor destructor) {
  if (!key || key->created) return ZARN_EINVAL;
  pthread_key_t handle;
  int rc = pthread_key_create(&handle, destructor);
  if (rc != 0) return posix_runtime_status(rc);
  // Clears all eight bytes first, since the handle may be narrower than the field.
  key->storage = 0;
  memcpy(&key->storage, &handle, sizeof handle);
  key->created = 1;
  key->reserved = 0;
  return ZARN_OK;
}

namespace {
pthread_key_t key_handle(const PlatformThreadKey* key) {
  pthread_key_t handle;
  memcpy(&handle, &key->storage, sizeof handle);
  return handle;
}
}  // namespace

int platform_thread_key_delete(PlatformThreadKey* key) {
  if (!key || !key->created) return ZARN_EINVAL;
  int rc = pthread_key_delete(key_handle(key));
  if (rc != 0) return posix_runtime_status(rc);
  memset(key, 0, sizeof *key);
  return ZARN_OK;
}

int platform_thread_key_set(const PlatformThreadKey* key, void* value) {
  if (!key || !key->created) return ZARN_EINVAL;
  return posix_runtime_status(pthread_setspecific(key_handle(key), value));
}

void* platform_thread_key_get(const PlatformThreadKey* key) {
  if (!key || !key->created) return nullptr;
  return pthread_getspecific(key_handle(key));
}

// Works on the storage in place rather than on a copy, because all callers must share one once
// object for init to run a single time.
int platform_once(PlatformOnce* once, PlatformOnceFn init) {
  if (!once || !init) return ZARN_EINVAL;
  return posix_runtime_status(pthread_once((pthread_once_t*)(void*)once->storage, init));
}


namespace {
// The token keeps the policy and priority the thread had: policy in the low byte, priority
// above it, plus one so a valid token is never 0.
uintptr_t sched_token(int policy, int priority) {
  // For policy 2 and priority 10: 10 << 8 is 2560, with the policy 2562, plus one 2563. Leave
  // takes off the one, then reads 2562 >> 8 = 10 and 2562 & 0xFF = 2.
  return ((uintptr_t)(unsigned)priority << 8 | (uintptr_t)(unsigned char)policy) + 1;
}
}  // namespace

int platform_thread_audio_class_enter(uintptr_t* token) {
  if (!token) return ZARN_EINVAL;
  int policy = 0;
  sched_param previous{};
  int rc = pthread_getschedparam(pthread_self(), &policy, &previous);
  if (rc != 0) return posix_runtime_status(rc);
  sched_param wanted{};
  // The lowest round-robin priority is enough to run ahead of normal threads.
  wanted.sched_priority = sched_get_priority_min(SCHED_RR);
  rc = pthread_setschedparam(pthread_self(), SCHED_RR, &wanted);
  if (rc != 0) return posix_runtime_status(rc);
  *token = sched_token(policy, previous.sched_priority);
  return ZARN_OK;
}

int platform_thread_audio_class_leave(uintptr_t token) {
  if (token == 0) return ZARN_EINVAL;
  token -= 1;
  sched_param previous{};
  previous.sched_priority = (int)(token >> 8);
  return posix_runtime_status(pthread_setschedparam(pthread_self(), (int)(token & 0xFF), &previous));
}

int platform_thread_raise_priority(void) {
#if defined(__linux__)
  // Linux gives each thread its own nice value; two steps up matches the highest normal
  // priority elsewhere.
  id_t tid = (id_t)syscall(SYS_gettid);
  // -1 is also a valid nice value, so errno is cleared beforehand to tell it from a failure.
  errno = 0;
  int nice_now = getpriority(PRIO_PROCESS, tid);
  if (nice_now == -1 && errno != 0) return posix_runtime_status(errno);
  // A lower nice value means a higher priority: 0 becomes -2. Each successful call lowers it
  // again.
  if (setpriority(PRIO_PROCESS, tid, nice_now - 2) != 0) return posix_runtime_status(errno);
  return ZARN_OK;
#else
  return ZARN_ENOSYS;
#endif
}
