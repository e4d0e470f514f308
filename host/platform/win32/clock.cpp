/*
 * Reads the performance counter, its frequency and the calling thread's processor time, clearing
 * each output before asking the system so that a failure leaves 0. Counter values mean time only
 * when divided by the frequency.
 */
#include "host/platform/clock.h"

#include "host/platform/win32/win32_util.h"

int platform_perf_counter(int64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return win32_last_status();
  *out = (int64_t)now.QuadPart;
  return ZARN_OK;
}

int platform_perf_frequency(int64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return win32_last_status();
  *out = (int64_t)f.QuadPart;
  return ZARN_OK;
}

// Kernel plus user time, counted in 100 ns units.
int platform_thread_cpu_ns(uint64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return win32_last_status();
  // FILETIME comes in two 32-bit halves. With 20000 units of kernel and 30000 of user time, the
  // result is 5000000 ns.
  uint64_t k = ((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
  uint64_t u = ((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime;
  *out = (k + u) * 100u;
  return ZARN_OK;
}

void platform_cpu_pause(void) { YieldProcessor(); }
