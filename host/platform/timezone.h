// The system's real-time clock and its own time zone.
//
// Both go through a replaceable table so tests can fix the time and the zone.
#pragma once

#include <stdint.h>

struct PlatformCalendarTime {
  int64_t year;
  uint32_t month;   // 1 to 12
  uint32_t day;     // 1 to 31
  uint32_t hour, minute, second;
};

struct PlatformTimeOps {
  // Seconds and nanoseconds since 1970-01-01 00:00 UTC.
  int (*realtime)(int64_t* seconds, int32_t* nanoseconds);
  // The host's local time of a UTC time (seconds since 1970), under the host's current
  // time-zone rules.
  int (*utc_to_local)(int64_t utc_seconds, PlatformCalendarTime* out);
};

const PlatformTimeOps* platform_time_ops(void);
// Replaces the table (null restores the system's); returns the previous one.
const PlatformTimeOps* platform_time_ops_set(const PlatformTimeOps* ops);
const PlatformTimeOps* platform_time_ops_system(void);
