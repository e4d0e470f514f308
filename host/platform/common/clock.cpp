/*
 * Scales the counter to nanoseconds in 128 bits before dividing, since counter times 1e9 passes 64
 * bits beyond about 1.8e10 ticks.
 */
#include "host/platform/clock.h"

#include "host/common/status.h"

int platform_perf_counter_ns(uint64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  int64_t counter = 0, frequency = 0;
  int rc = platform_perf_counter(&counter);
  if (rc == 0) rc = platform_perf_frequency(&frequency);
  if (rc != 0) return rc;
  if (counter < 0 || frequency <= 0) return ZARN_EIO;
  *out = (uint64_t)((unsigned __int128)(uint64_t)counter * 1000000000u / (uint64_t)frequency);
  return ZARN_OK;
}
