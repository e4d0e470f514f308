/*
 * Reads the time zone and preferences out of a 256-byte settings block and uses that zone to turn
 * the host's clock or a filetime into console calendar time. console_settings_init fills the
 * ConsoleTimeZone that the clock calls take, so it or console_settings_lookup comes first. From
 * there a call either follows the host's local time or subtracts the bias worked out by
 * console_tz_bias. The calendar arithmetic is done here on day counts, and the host is asked only
 * for the current time and its own local time.
 */
#include "host/console/console_clock.h"

#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/platform/timezone.h"

namespace {

const int64_t kFiletimeEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
// One filetime tick is 100 nanoseconds.
const int64_t kTicksPerSecond = 10000000;

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t month_days(int64_t y, uint32_t m) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29u : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (m + 9) % 12;
  // The fraction gives the days before month mp, with March as 0: for April, mp is 1 and (153 + 2)
  // / 5 is 31.
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, uint32_t* m, uint32_t* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365, so the last day of a leap year
  // does not spill into the next year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = (uint32_t)(doy - (153 * mp + 2) / 5 + 1);
  *m = (uint32_t)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Rounds towards minus infinity, unlike plain division. Second -1 thus falls on day -1 with 86399
// seconds left, which is 23:59:59 and not a negative time.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A UTC calendar time of seconds since 1970; ZARN_EOVERFLOW outside years 0 to 65,535.
int utc_date(int64_t seconds, ConsoleDateTime* out) {
  int64_t days = floor_div(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  int64_t y;
  uint32_t m, d;
  civil_from_days(days, &y, &m, &d);
  if (y < 0 || y > 65535) return ZARN_EOVERFLOW;
  out->year = (uint16_t)y;
  out->month = (uint16_t)m;
  out->day = (uint16_t)d;
  out->hour = (uint16_t)(rest / 3600);
  out->minute = (uint16_t)(rest / 60 % 60);
  out->second = (uint16_t)(rest % 60);
  return ZARN_OK;
}

int read_clock(int64_t* seconds, int32_t* nanoseconds) {
  *seconds = 0;
  *nanoseconds = 0;
  return platform_time_ops()->realtime(seconds, nanoseconds);
}

bool block_empty(const uint8_t* b) {
  for (uint32_t i = 0; i < CONSOLE_SETTINGS_BLOCK_SIZE; ++i) {
    if (b[i] != 0xFF) return false;
  }
  return true;
}

// Adds the 24 little-endian words at offsets 96 to 191 and folds the carries back in; a good block
// gives all ones. A sum of 0x1FFFFFFFE folds to 0xFFFFFFFE + 1 and passes. The second fold takes
// up a carry made by the first.
bool checksum_ok(const uint8_t* b) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < 24; ++i) sum += load_le32(b + 96 + 4 * i);
  for (int i = 0; i < 2; ++i) sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  return (sum & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

ConsoleTimeRule rule_at(const uint8_t* p) { return ConsoleTimeRule{p[0], p[1], p[2], p[3]}; }

}  // namespace

int console_settings_init(ConsoleTimeZone* zone, const void* block, size_t block_size) {
  if (zone) memset(zone, 0, sizeof *zone);
  if (!zone || !block || block_size != CONSOLE_SETTINGS_BLOCK_SIZE) return ZARN_EINVAL;
  const uint8_t* b = (const uint8_t*)block;
  // A blank or damaged block is not an error: the zone stays zeroed with valid at 0, and later
  // calls then use a bias of 0.
  if (block_empty(b) || !checksum_ok(b)) return ZARN_OK;
  zone->bias = (int32_t)load_le32(b + 100);
  zone->standard_bias = (int32_t)load_le32(b + 136);
  zone->daylight_bias = (int32_t)load_le32(b + 140);
  zone->standard_rule = rule_at(b + 120);
  zone->daylight_rule = rule_at(b + 124);
  // The bit is a "daylight saving off" switch, so it is inverted here.
  zone->daylight_enabled = (load_le32(b + 184) & 2u) ? 0u : 1u;
  zone->valid = 1;
  zone->use_host_time = 0;
  return ZARN_OK;
}

int console_settings_lookup(ConsoleSettings* out, const void* block, size_t block_size, uint32_t audio_kind,
                            uint64_t value, const ConsoleSettingsOverride* override_words) {
  if (out) memset(out, 0, sizeof *out);
  if (!out) return ZARN_EINVAL;
  ConsoleTimeZone zone;
  int rc = console_settings_init(&zone, block, block_size);
  if (rc != 0) return rc;
  uint32_t video = 0, audio = 0, language = 0;
  if (zone.valid) {
    const uint8_t* b = (const uint8_t*)block;
    if (override_words) {
      video = override_words->video_flags;
      audio = override_words->audio_flags;
      language = override_words->language;
    } else {
      language = load_le32(b + 144);
      video = load_le32(b + 148);
      audio = load_le32(b + 152);
    }
  }
  // Kind 3 forces mono and clears the flag in bit 17. Kind 6 keeps the mode but drops the flag
  // with the upper half.
  if (audio_kind == 3) audio = 1;
  else if (audio_kind == 6) audio &= 0xFFFFu;
  out->video_aspect = (video & (1u << 16)) ? 1u : (video & (1u << 20)) ? 2u : 0u;
  uint32_t low = audio & 0xFFFFu;
  // Words other than 1 and 2, including the 0 of an invalid block, mean stereo.
  out->audio_mode = low == 1 ? 0u : low == 2 ? 2u : 1u;
  out->audio_flag = (audio >> 17) & 1u;
  static const uint32_t kLanguageCodes[] = {1, 1, 0, 4, 2, 3, 5, 9, 8, 7};
  if (zone.valid && language < 10) {
    out->language_code = kLanguageCodes[language];
  } else if (zone.valid) {
    out->language_code = 1;
    out->language_out_of_range = 1;
  } else {
    out->language_code = 1;
  }
  out->value = value;
  out->time_zone = zone;
  return ZARN_OK;
}

int tz_transition_time(const ConsoleTimeRule* rule, int64_t year, int64_t* seconds) {
  if (seconds) *seconds = 0;
  if (!rule || !seconds) return ZARN_EINVAL;
  // A weekday past Saturday names no day of the month at all.
  if (rule->month == 0 || rule->month > 12 || rule->week == 0 || rule->week > 5 || rule->weekday > 6 ||
      rule->hour > 23) {
    return ZARN_EINVAL;
  }
  int64_t first = days_from_civil(year, rule->month, 1);
  // 1970-01-01 was a Thursday (4).
  uint32_t first_weekday = (uint32_t)(((first % 7) + 7 + 4) % 7);
  // Steps from the 1st to the first matching weekday, then adds whole weeks. For the last Sunday
  // of October 2024, the 1st is a Tuesday (2), so day is 1 + 5 + 28 = 34, which the loop below
  // brings back to 27.
  uint32_t day = 1 + (rule->weekday + 7 - first_weekday) % 7 + (uint32_t)(rule->week - 1) * 7;
  uint32_t length = month_days(year, rule->month);
  while (day > length && day > 7) day -= 7;
  if (day > length) return ZARN_EINVAL;
  *seconds = (first + (int64_t)(day - 1)) * 86400 + (int64_t)rule->hour * 3600;
  return ZARN_OK;
}

int console_tz_bias(const ConsoleTimeZone* zone, int32_t* minutes) {
  if (minutes) *minutes = 0;
  if (!zone || !minutes) return ZARN_EINVAL;
  if (!zone->valid) return ZARN_OK;
  int64_t now_s;
  int32_t now_ns;
  int rc = read_clock(&now_s, &now_ns);
  if (rc != 0) return rc;
  int32_t bias = zone->bias;
  bool daylight = false;
  if (zone->daylight_enabled && zone->standard_rule.month && zone->daylight_rule.month) {
    ConsoleDateTime utc;
    if (utc_date(now_s, &utc) != 0) return ZARN_EOVERFLOW;
    int64_t dl = 0, st = 0;
    // If either rule names no usable date, the plain bias is returned as a success, without the
    // standard or daylight part.
    if (tz_transition_time(&zone->daylight_rule, utc.year, &dl) != 0 ||
        tz_transition_time(&zone->standard_rule, utc.year, &st) != 0) {
      *minutes = bias;
      return ZARN_OK;
    }
    // Each rule is in the local time in force just before the change, so the start of daylight
    // time uses the standard bias and its end the daylight bias. With biases 300, 0 and -60, a
    // change at 02:00 falls at 07:00 UTC in spring and 06:00 in autumn. The 128-bit type is needed
    // because ticks for late years exceed 64 bits.
    __int128 dl_start = ((__int128)dl + ((int64_t)bias + zone->standard_bias) * 60) * kTicksPerSecond;
    __int128 st_start = ((__int128)st + ((int64_t)bias + zone->daylight_bias) * 60) * kTicksPerSecond;
    __int128 now = (__int128)now_s * kTicksPerSecond + now_ns / 100;
    if (dl_start < st_start) {
      daylight = now >= dl_start && now < st_start;
    } else {
      // When daylight time starts later in the year than it ends, it runs across the new year, so
      // either side counts.
      daylight = now >= dl_start || now < st_start;
    }
  }
  *minutes = bias + (daylight ? zone->daylight_bias : zone->standard_bias);
  return ZARN_OK;
}

int filetime_to_host_local(uint64_t filetime, ConsoleDateTime* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!out) return ZARN_EINVAL;
  if (filetime >> 63) return ZARN_EOVERFLOW;
  int64_t seconds = (int64_t)(filetime / (uint64_t)kTicksPerSecond) - kFiletimeEpochSeconds;
  ConsoleDateTime utc;
  // Only the range check matters here; the calendar fields of utc are not used.
  if (utc_date(seconds, &utc) != 0) return ZARN_EOVERFLOW;
  PlatformCalendarTime local;
  int rc = platform_time_ops()->utc_to_local(seconds, &local);
  if (rc != 0) return rc;
  if (local.year < 0 || local.year > 65535) return ZARN_EOVERFLOW;
  out->year = (uint16_t)local.year;
  out->month = (uint16_t)local.month;
  out->day = (uint16_t)local.day;
  out->hour = (uint16_t)local.hour;
  out->minute = (uint16_t)local.minute;
  out->second = (uint16_t)local.second;
  return ZARN_OK;
}

int console_clock_now(const ConsoleTimeZone* zone, ConsoleDateTime* out, uint32_t* milliseconds) {
  if (out) memset(out, 0, sizeof *out);
  if (milliseconds) *milliseconds = 0;
  if (!zone || !out || !milliseconds) return ZARN_EINVAL;
  int64_t s;
  int32_t ns;
  int rc = read_clock(&s, &ns);
  if (rc != 0) return rc;
  if (zone->use_host_time) {
    uint64_t filetime = (uint64_t)(s + kFiletimeEpochSeconds) * (uint64_t)kTicksPerSecond + (uint64_t)ns / 100;
    *milliseconds = (uint32_t)(filetime / 10000 % 1000);
    return filetime_to_host_local(filetime, out);
  }
  int32_t bias = 0;
  rc = console_tz_bias(zone, &bias);
  if (rc != 0) return rc;
  *milliseconds = (uint32_t)(ns / 1000000);
  // UTC is local time plus bias, so the bias is subtracted: 300 minutes turns 12:00 UTC into
  // 07:00.
  return utc_date(s - (int64_t)bias * 60, out);
}

int console_clock_now_callback(const ConsoleTimeZone* zone, ConsoleDateTime* out) {
  uint32_t ms = 0;
  return console_clock_now(zone, out, &ms);
}

int console_clock_from_filetime(const ConsoleTimeZone* zone, uint64_t filetime, ConsoleDateTime* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!zone || !out) return ZARN_EINVAL;
  if (zone->use_host_time) return filetime_to_host_local(filetime, out);
  // This is the bias in force now, not the one for the date in filetime.
  int32_t bias = 0;
  int rc = console_tz_bias(zone, &bias);
  if (rc != 0) return rc;
  // A minute is 600000000 ticks. The wide signed type lets a filetime near zero go negative, which
  // is then refused, instead of wrapping.
  __int128 local = (__int128)filetime - (__int128)bias * 600000000;
  if (local < 0) return ZARN_ENOTSUP;
  int64_t seconds = (int64_t)(local / kTicksPerSecond) - kFiletimeEpochSeconds;
  return utc_date(seconds, out);
}

// Packs day + minute + 256 * hour into the upper half and the year into the lower, then adds 256 *
// month and the milliseconds. Seconds play no part, and after a clock failure the seed is 0.
int console_clock_seed(const ConsoleTimeZone* zone, uint32_t* seed) {
  if (!seed) return ZARN_EINVAL;
  *seed = 0;
  ConsoleDateTime t;
  uint32_t ms = 0;
  int rc = console_clock_now(zone, &t, &ms);
  if (rc != 0) return rc;
  *seed = ((((uint32_t)t.day + t.minute + 256u * t.hour) << 16) | t.year) + 256u * t.month + ms;
  return ZARN_OK;
}
