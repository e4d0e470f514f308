#include "host/platform/timer.h"

#include <string.h>

#include "host/platform/win32/win32_util.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

int platform_timer_create(PlatformTimer* timer, int high_resolution) {
  if (!timer) return ZARN_EINVAL;
  memset(timer, 0, sizeof *timer);
  DWORD flags = high_resolution ? CREATE_WAITABLE_TIMER_HIGH_RESOLUTION : 0;
  HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_MODIFY_STATE | SYNCHRONIZE);
  // A system without the high-resolution kind says "invalid parameter" (22).
  if (!h) return win32_last_status();
  timer->handle = (uintptr_t)h;
  timer->high_resolution = high_resolution ? 1u : 0u;
  return ZARN_OK;
}

int platform_timer_arm(PlatformTimer* timer, int64_t due_100ns) {
  if (!timer || !timer->handle || due_100ns < 0) return ZARN_EINVAL;
  // A negative due time is relative to now; 0 is long past, so it fires at once.
  LARGE_INTEGER due;
  due.QuadPart = -due_100ns;
  if (!SetWaitableTimer((HANDLE)timer->handle, &due, 0, nullptr, nullptr, FALSE)) return win32_last_status();
  timer->armed = 1;
  return ZARN_OK;
}

int platform_timer_wait(PlatformTimer* timer, int blocking, int* signaled) {
  if (signaled) *signaled = 0;
  if (!timer || !timer->handle || !signaled) return ZARN_EINVAL;
  // An unarmed timer never fires; a blocking wait on it would never end.
  if (!timer->armed) return blocking ? ZARN_EINVAL : ZARN_OK;
  DWORD w = WaitForSingleObject((HANDLE)timer->handle, blocking ? INFINITE : 0);
  if (w == WAIT_TIMEOUT) return ZARN_OK;
  if (w == WAIT_FAILED) return win32_last_status();
  if (w != WAIT_OBJECT_0) return ZARN_EIO;
  timer->armed = 0;
  *signaled = 1;
  return ZARN_OK;
}

int platform_timer_cancel(PlatformTimer* timer) {
  if (!timer || !timer->handle) return ZARN_EINVAL;
  timer->armed = 0;
  if (!CancelWaitableTimer((HANDLE)timer->handle)) return win32_last_status();
  return ZARN_OK;
}

int platform_timer_close(PlatformTimer* timer) {
  if (!timer || !timer->handle) return ZARN_EINVAL;
  int rc = CloseHandle((HANDLE)timer->handle) ? ZARN_OK : win32_last_status();
  memset(timer, 0, sizeof *timer);
  return rc;
}
