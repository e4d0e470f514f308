/*
 * Supplies the system's versions of the two time calls as a constant table, so callers reach the
 * clock and the local zone through function pointers.
 */
#include "host/platform/timezone.h"

#include <time.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

namespace {

int realtime(int64_t* seconds, int32_t* nanoseconds) {
  if (!seconds || !nanoseconds) return ZARN_EINVAL;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return platform_last_status();
  *seconds = (int64_t)ts.tv_sec;
  *nanoseconds = (int32_t)ts.tv_nsec;
  return ZARN_OK;
}

int utc_to_local(int64_t utc_seconds, PlatformCalendarTime* out) {
  if (!out) return ZARN_EINVAL;
  // Re-read the zone each time so a change of the system's zone is followed.
  tzset();
  time_t t = (time_t)utc_seconds;
  struct tm tm;
  // Fails when the year does not fit in struct tm.
  if (!localtime_r(&t, &tm)) return ZARN_EOVERFLOW;
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->year = (int64_t)tm.tm_year + 1900;
  out->month = (uint32_t)tm.tm_mon + 1;
  out->day = (uint32_t)tm.tm_mday;
  out->hour = (uint32_t)tm.tm_hour;
  out->minute = (uint32_t)tm.tm_min;
  // A leap second, reported as 60, is held at 59.
  out->second = (uint32_t)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return ZARN_OK;
}

const PlatformTimeOps kSystemTimeOps = {realtime, utc_to_local};

}  // namespace

const PlatformTimeOps* platform_time_ops_system(void) { return &kSystemTimeOps; }
