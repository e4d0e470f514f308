// The program's one monotonic clock and its conversions.
#pragma once

#include <stdint.h>

// A monotonic time: seconds and nanoseconds (0 to 999,999,999).
struct MonotonicTime {
  int64_t seconds;
  uint32_t nanoseconds;
};

// Reads the clock: counter x 1e9 / frequency, exactly. ZARN_EIO when the counter cannot be
// read or its frequency is not positive; ZARN_ERANGE when the counter is negative or the
// nanoseconds do not fit in 64 bits; ZARN_EINVAL for a null output.
int monotonic_now(MonotonicTime* out);

// The clock in nanoseconds. ZARN_EINVAL for a null output; the clock's own error;
// ZARN_ERANGE for a negative or malformed time; ZARN_EOVERFLOW when the value does not fit
// in 64 bits.
int monotonic_now_ns(uint64_t* out);

// The clock's resolution, ceil(1e9 / frequency) ns; ZARN_EIO as for monotonic_now.
int clock_resolution(MonotonicTime* out);

// Codes of timespec_to_ns (its own, not status codes).
enum : int { TIMESPEC_OK = 0, TIMESPEC_NO_OUTPUT = 1, TIMESPEC_OUT_OF_RANGE = 3 };

// seconds x 1e9 + nanoseconds. TIMESPEC_OUT_OF_RANGE for negative seconds, nanoseconds
// above 999,999,999 or a sum above 2^64 - 1.
int timespec_to_ns(int64_t seconds, int64_t nanoseconds, uint64_t* out);

// Splits nanoseconds into a monotonic time.
MonotonicTime monotonic_from_ns(uint64_t ns);

// -1, 0 or 1 as a is before, equal to or after b.
int monotonic_compare(MonotonicTime a, MonotonicTime b);

// t + milliseconds; ZARN_EOVERFLOW when the seconds would overflow, ZARN_EINVAL for a
// malformed t.
int monotonic_add_ms(MonotonicTime t, uint64_t milliseconds, MonotonicTime* out);
