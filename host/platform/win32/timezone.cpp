#include "host/platform/timezone.h"

#include "host/platform/win32/win32_util.h"

namespace {

// File times count 100 ns from 1601-01-01; this many seconds lie before 1970.
const int64_t kEpochDeltaSeconds = 11644473600LL;

int realtime(int64_t* seconds, int32_t* nanoseconds) {
  if (!seconds || !nanoseconds) return ZARN_EINVAL;
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  *seconds = (int64_t)(t / 10000000ull) - kEpochDeltaSeconds;
  *nanoseconds = (int32_t)(t % 10000000ull) * 100;
  return ZARN_OK;
}

// The host's own zone, as it is now, applied to one UTC time.
int utc_to_local(int64_t utc_seconds, PlatformCalendarTime* out) {
  if (!out) return ZARN_EINVAL;
  if (utc_seconds < -kEpochDeltaSeconds || utc_seconds > INT64_MAX / 10000000 - kEpochDeltaSeconds)
    return ZARN_EOVERFLOW;
  uint64_t t = (uint64_t)(utc_seconds + kEpochDeltaSeconds) * 10000000ull;
  if (t >> 63) return ZARN_EOVERFLOW;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)t;
  ft.dwHighDateTime = (DWORD)(t >> 32);
  SYSTEMTIME utc;
  if (!FileTimeToSystemTime(&ft, &utc)) return ZARN_EOVERFLOW;
  // The dynamic zone's rules for that year, then the conversion with them (the same
  // answer as the conversion with the dynamic zone itself, which Wine does not offer).
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return win32_last_status();
  TIME_ZONE_INFORMATION rules;
  if (!GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) return win32_last_status();
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return win32_last_status();
  out->year = local.wYear;
  out->month = local.wMonth;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond > 59 ? 59 : local.wSecond;
  return ZARN_OK;
}

const PlatformTimeOps kSystemTimeOps = {realtime, utc_to_local};

}  // namespace

const PlatformTimeOps* platform_time_ops_system(void) { return &kSystemTimeOps; }
