#include "host/platform/thread.h"

#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/platform/win32/win32_util.h"

#include <mmsystem.h>

static_assert(sizeof(HANDLE) <= sizeof(((PlatformThread*)nullptr)->storage), "a thread handle fits");

namespace {

struct ThreadStart {
  PlatformThreadMain main_fn;
  void* argument;
};

// Started through the C runtime, so its per-thread state is set up and released.
unsigned __stdcall thread_trampoline(void* raw) {
  ThreadStart start = *(ThreadStart*)raw;
  free(raw);
  start.main_fn(start.argument);
  return 0;
}

std::atomic<int> g_fine_timers{0};

}  // namespace

int platform_thread_start(PlatformThread* thread, PlatformThreadMain main_fn, void* argument) {
  if (!thread || !main_fn || thread->started) return ZARN_EINVAL;
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return ZARN_ENOMEM;
  start->main_fn = main_fn;
  start->argument = argument;
  errno = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, thread_trampoline, start, 0, nullptr);
  if (handle == 0) {
    int rc = errno == EAGAIN ? ZARN_EAGAIN : errno == ENOMEM ? ZARN_ENOMEM : ZARN_EAGAIN;
    free(start);
    return rc;
  }
  memset(thread->storage, 0, sizeof thread->storage);
  HANDLE h = (HANDLE)handle;
  memcpy(thread->storage, &h, sizeof h);
  thread->started = 1;
  return ZARN_OK;
}

int platform_thread_join(PlatformThread* thread) {
  if (!thread || !thread->started) return ZARN_EINVAL;
  HANDLE h;
  memcpy(&h, thread->storage, sizeof h);
  DWORD w = WaitForSingleObject(h, INFINITE);
  if (w != WAIT_OBJECT_0) return w == WAIT_FAILED ? win32_last_status() : ZARN_EIO;
  int rc = CloseHandle(h) ? ZARN_OK : win32_last_status();
  memset(thread, 0, sizeof *thread);
  return rc;
}

uintptr_t platform_thread_identity(void) { return (uintptr_t)GetCurrentThreadId(); }

int platform_thread_yield(void) {
  // FALSE only says that no other thread was ready to run.
  (void)SwitchToThread();
  return ZARN_OK;
}

uint32_t platform_process_id(void) { return (uint32_t)GetCurrentProcessId(); }

int platform_thread_min_timer_slack(void) {
  // Timed waits end on the system's timer tick (15.6 ms by default); the finest tick is
  // asked for once for the whole process and kept until it ends.
  if (g_fine_timers.exchange(1) == 0 && timeBeginPeriod(1) != TIMERR_NOERROR) {
    g_fine_timers.store(0);
    return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}
