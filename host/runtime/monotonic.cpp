/*
 * Turns the raw counter and frequency from the runtime time hooks into seconds and nanoseconds,
 * and does range-checked arithmetic on such times. The frequency is read anew for each clock read
 * and nothing is cached, so the functions share no state of their own. Outputs are zeroed before
 * the work that can fail, so a failed call leaves zero and not a stale time.
 */
#include "host/runtime/monotonic.h"

#include "host/common/status.h"
#include "host/runtime/time_hooks.h"

namespace {

const uint64_t kNsPerSecond = 1000000000ull;

int read_frequency(int64_t* frequency) {
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  if (hooks->frequency(hooks->context, frequency) != 0 || *frequency <= 0) return ZARN_EIO;
  return ZARN_OK;
}

}  // namespace

int monotonic_now(MonotonicTime* out) {
  if (!out) return ZARN_EINVAL;
  out->seconds = 0;
  out->nanoseconds = 0;
  int64_t frequency = 0;
  if (read_frequency(&frequency) != 0) return ZARN_EIO;
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  int64_t counter = 0;
  if (hooks->counter(hooks->context, &counter) != 0) return ZARN_EIO;
  if (counter < 0) return ZARN_ERANGE;
  // The product needs 128 bits: at 10 MHz a 64-bit one would overflow once the counter passed
  // 18,446,744,073, about 31 minutes of ticks.
  unsigned __int128 ns = (unsigned __int128)(uint64_t)counter * kNsPerSecond / (uint64_t)frequency;
  if (ns > UINT64_MAX) return ZARN_ERANGE;
  *out = monotonic_from_ns((uint64_t)ns);
  return ZARN_OK;
}

int monotonic_now_ns(uint64_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  MonotonicTime now;
  int rc = monotonic_now(&now);
  if (rc != 0) return rc;
  if (now.seconds < 0 || now.nanoseconds >= kNsPerSecond) return ZARN_ERANGE;
  uint64_t ns = 0;
  if (timespec_to_ns(now.seconds, now.nanoseconds, &ns) != TIMESPEC_OK) return ZARN_EOVERFLOW;
  *out = ns;
  return ZARN_OK;
}

int clock_resolution(MonotonicTime* out) {
  if (!out) return ZARN_EINVAL;
  out->seconds = 0;
  out->nanoseconds = 0;
  int64_t frequency = 0;
  if (read_frequency(&frequency) != 0) return ZARN_EIO;
  // Rounds up, so a counter faster than 1 GHz reports 1 ns and not 0; 3,000,000 Hz gives 334 ns.
  uint64_t ns = (kNsPerSecond + (uint64_t)frequency - 1) / (uint64_t)frequency;
  *out = monotonic_from_ns(ns);
  return ZARN_OK;
}

int timespec_to_ns(int64_t seconds, int64_t nanoseconds, uint64_t* out) {
  if (!out) return TIMESPEC_NO_OUTPUT;
  *out = 0;
  if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999999999) return TIMESPEC_OUT_OF_RANGE;
  // Dividing the room left after the nanoseconds avoids an overflowing product. The largest pair
  // accepted is 18,446,744,073 s with 709,551,615 ns, exactly 2^64 - 1.
  if ((UINT64_MAX - (uint64_t)nanoseconds) / kNsPerSecond < (uint64_t)seconds) return TIMESPEC_OUT_OF_RANGE;
  *out = (uint64_t)seconds * kNsPerSecond + (uint64_t)nanoseconds;
  return TIMESPEC_OK;
}

MonotonicTime monotonic_from_ns(uint64_t ns) {
  MonotonicTime t;
  t.seconds = (int64_t)(ns / kNsPerSecond);
  t.nanoseconds = (uint32_t)(ns % kNsPerSecond);
  return t;
}

int monotonic_compare(MonotonicTime a, MonotonicTime b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds ? -1 : 1;
  return 0;
}

int monotonic_add_ms(MonotonicTime t, uint64_t milliseconds, MonotonicTime* out) {
  if (!out) return ZARN_EINVAL;
  out->seconds = 0;
  out->nanoseconds = 0;
  if (t.nanoseconds >= kNsPerSecond) return ZARN_EINVAL;
  uint64_t add_seconds = milliseconds / 1000u;
  // Both parts are below one second, so one carry is enough: 0.9 s plus 1,250 ms gives
  // 1,150,000,000 ns here, stored as 2 s and 150,000,000 ns.
  uint64_t ns = (uint64_t)t.nanoseconds + (milliseconds % 1000u) * 1000000u;
  if (ns >= kNsPerSecond) {
    ns -= kNsPerSecond;
    add_seconds += 1;
  }
  if (add_seconds > (uint64_t)INT64_MAX || t.seconds > INT64_MAX - (int64_t)add_seconds) return ZARN_EOVERFLOW;
  out->seconds = t.seconds + (int64_t)add_seconds;
  out->nanoseconds = (uint32_t)ns;
  return ZARN_OK;
}
