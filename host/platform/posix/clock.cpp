#include "host/platform/clock.h"

#include <time.h>

#include "host/platform/posix/posix_status.h"

// CLOCK_MONOTONIC already counts nanoseconds, so the counter runs at 1 GHz.
int platform_perf_counter(int64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return posix_runtime_status(errno);
  *out = (int64_t)now.tv_sec * 1000000000LL + (int64_t)now.tv_nsec;
  return ZARN_OK;
}

int platform_perf_frequency(int64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 1000000000LL;
  return ZARN_OK;
}

int platform_thread_cpu_ns(uint64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return posix_runtime_status(errno);
  *out = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
  return ZARN_OK;
}

void platform_cpu_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}
