/*
 * Builds console settings blocks by hand and runs the clock code on them under a fake time source.
 * A block is filled and sealed with a checksum, parsed into a time zone, and the zone is then
 * combined with the fake current time to give a bias, a local date or a seed. A bias is the number
 * of minutes to add to local time to reach UTC, so UTC+1 is -60. Tests set the global fake time
 * before they ask for anything that depends on now.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/console/console_clock.h"
#include "host/platform/timezone.h"

namespace {

// Shared by all tests in the file and not reset by the fixture, so a test that sets the
// nanoseconds puts them back itself.
int64_t g_now_s = 0;
int32_t g_now_ns = 0;

int fake_realtime(int64_t* s, int32_t* ns) {
  *s = g_now_s;
  *ns = g_now_ns;
  return 0;
}

// The "host" zone is a fixed UTC+2 for these tests.
int fake_local(int64_t utc, PlatformCalendarTime* out) {
  int64_t t = utc + 7200;
  ConsoleTimeZone utc_zone;
  // A zone of all zeros has no bias and no daylight rules, so conversions through it give plain
  // UTC.
  memset(&utc_zone, 0, sizeof utc_zone);
  ConsoleDateTime d;
  // File times count 100 ns units from 1601, and 11644473600 is the number of seconds from there
  // to 1970.
  uint64_t ft = (uint64_t)(t + 11644473600) * 10000000ull;
  // 132 is ZARN_EOVERFLOW.
  if (console_clock_from_filetime(&utc_zone, ft, &d) != 0) return 132;
  out->year = d.year;
  out->month = d.month;
  out->day = d.day;
  out->hour = d.hour;
  out->minute = d.minute;
  out->second = d.second;
  return 0;
}

const PlatformTimeOps kFakeTime = {fake_realtime, fake_local};

void put32(uint8_t* b, uint32_t off, uint32_t v) { store_le32(b + off, v); }

void seal(uint8_t* b) {
  // The checksum word lies inside the area it covers, so it must be zero while the sum is taken.
  put32(b, 96, 0);
  uint64_t sum = 0;
  // 24 words from offset 96 cover bytes 96 to 191.
  for (int i = 0; i < 24; ++i) sum += load_le32(b + 96 + 4 * i);
  // Adds the carries above 32 bits back in. One pass can itself carry, as the upper part may be as
  // large as 23, so a second is needed. Storing the complement makes the sealed area add up to
  // 0xFFFFFFFF.
  for (int i = 0; i < 2; ++i) sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  put32(b, 96, ~(uint32_t)sum);
}

// A zone like central Europe: UTC+1, daylight from the last Sunday of March 2:00 to the
// last Sunday of October 3:00.
void make_block(uint8_t* b) {
  memset(b, 0, 256);
  put32(b, 100, (uint32_t)-60);
  // The bytes are month, week, weekday and hour. Week 5 means the last one in the month and
  // weekday 0 is Sunday.
  uint8_t standard[4] = {10, 5, 0, 3}, daylight[4] = {3, 5, 0, 2};
  memcpy(b + 120, standard, 4);
  memcpy(b + 124, daylight, 4);
  put32(b, 136, 0);
  put32(b, 140, (uint32_t)-60);
  put32(b, 144, 3);
  put32(b, 148, 1u << 20);
  put32(b, 152, 2 | (1u << 17));
  // Has to come last, since a later change to the covered bytes would break the checksum.
  seal(b);
}

int64_t utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  ConsoleTimeRule r = {(uint8_t)mo, 1, 0, 0};
  int64_t first = 0;
  // Asks for midnight on the first Sunday. For July 2024 that is the 7th, so 6 days are taken off
  // to reach the 1st. Tests that use this helper thus depend on tz_transition_time being right.
  tz_transition_time(&r, y, &first);  // some day of the first week; step back to the 1st
  ConsoleTimeZone utc;
  memset(&utc, 0, sizeof utc);
  ConsoleDateTime t;
  console_clock_from_filetime(&utc, (uint64_t)(first + 11644473600) * 10000000ull, &t);
  return first - (int64_t)(t.day - 1) * 86400 + (int64_t)(d - 1) * 86400 + h * 3600 + mi * 60 + s;
}

class ConsoleClock : public ::testing::Test {
 protected:
  // Null in teardown takes the fake source out again, so it does not outlive the test.
  void SetUp() override { platform_time_ops_set(&kFakeTime); }
  void TearDown() override { platform_time_ops_set(nullptr); }
};

// The two February rows show that week 5 is the last week and not a fifth one: the last Thursday
// is the 29th in 2024, but the 23rd in 2023, which has only four.
TEST(TzTransition, Rules) {
  struct Case {
    ConsoleTimeRule rule;
    int year;
    int month, day, hour;
  } cases[] = {
      {{3, 5, 0, 2}, 2024, 3, 31, 2},
      {{10, 5, 0, 3}, 2023, 10, 29, 3},
      {{2, 5, 4, 0}, 2024, 2, 29, 0},
      {{2, 5, 4, 0}, 2023, 2, 23, 0},
      {{11, 1, 0, 2}, 2024, 11, 3, 2},
  };
  ConsoleTimeZone utc;
  memset(&utc, 0, sizeof utc);
  for (const Case& c : cases) {
    int64_t s = 0;
    ASSERT_EQ(tz_transition_time(&c.rule, c.year, &s), 0);
    ConsoleDateTime t;
    ASSERT_EQ(console_clock_from_filetime(&utc, (uint64_t)(s + 11644473600) * 10000000ull, &t), 0);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
  }
  int64_t s;
  // Each rule has one field just outside its range and is refused, not carried over into the next
  // month or day.
  ConsoleTimeRule month13 = {13, 1, 0, 0}, week0 = {3, 0, 0, 0}, hour24 = {3, 1, 0, 24}, weekday7 = {3, 1, 7, 0};
  EXPECT_EQ(tz_transition_time(&month13, 2024, &s), ZARN_EINVAL);
  EXPECT_EQ(tz_transition_time(&week0, 2024, &s), ZARN_EINVAL);
  EXPECT_EQ(tz_transition_time(&hour24, 2024, &s), ZARN_EINVAL);
  // Not read as the Sunday seven days on: no weekday, no transition.
  EXPECT_EQ(tz_transition_time(&weekday7, 2024, &s), ZARN_EINVAL);
}

TEST_F(ConsoleClock, BlockAndLookup) {
  uint8_t b[256];
  make_block(b);
  ConsoleTimeZone z;
  ASSERT_EQ(console_settings_init(&z, b, 256), 0);
  EXPECT_EQ(z.valid, 1u);
  EXPECT_EQ(z.bias, -60);
  EXPECT_EQ(z.daylight_bias, -60);
  EXPECT_EQ(z.daylight_enabled, 1u);
  EXPECT_EQ(z.daylight_rule.month, 3);
  // A refused call still clears its output.
  EXPECT_EQ(console_settings_init(&z, b, 255), ZARN_EINVAL);
  EXPECT_EQ(z.valid, 0u);
  EXPECT_EQ(z.bias, 0);

  ConsoleSettings s;
  ASSERT_EQ(console_settings_lookup(&s, b, 256, 1, 77, nullptr), 0);
  EXPECT_EQ(s.video_aspect, 2u);
  EXPECT_EQ(s.audio_mode, 2u);
  EXPECT_EQ(s.audio_flag, 1u);
  EXPECT_EQ(s.language_code, 4u);
  EXPECT_EQ(s.value, 77u);
  // The language code drops to 1 and the out-of-range mark is set, but the call still succeeds.
  ConsoleSettingsOverride o = {1u << 16 | 1u << 20, 1, 12};
  ASSERT_EQ(console_settings_lookup(&s, b, 256, 1, 0, &o), 0);
  EXPECT_EQ(s.video_aspect, 1u);
  EXPECT_EQ(s.audio_mode, 0u);
  EXPECT_EQ(s.language_code, 1u);
  EXPECT_EQ(s.language_out_of_range, 1u);
  // The fourth argument affects the audio fields: with 1 the block gave mode 2 and flag 1, with 3
  // both become 0, and with 6 only the flag is lost.
  ASSERT_EQ(console_settings_lookup(&s, b, 256, 3, 0, nullptr), 0);
  EXPECT_EQ(s.audio_mode, 0u);
  EXPECT_EQ(s.audio_flag, 0u);
  ASSERT_EQ(console_settings_lookup(&s, b, 256, 6, 0, nullptr), 0);
  EXPECT_EQ(s.audio_flag, 0u);
  EXPECT_EQ(s.audio_mode, 2u);

  // One changed byte in the checksummed area, or an empty block: no zone, UTC clock.
  for (int variant = 0; variant < 2; ++variant) {
    uint8_t bad[256];
    make_block(bad);
    // Byte 150 lies within the summed bytes 96 to 191. The filled block is a separate case: 24
    // words of 0xFFFFFFFF fold to 0xFFFFFFFF, the same total a sealed block has, so the sum alone
    // does not tell it apart.
    if (variant == 0) bad[150] ^= 1;
    else memset(bad, 0xFF, 256);
    ASSERT_EQ(console_settings_init(&z, bad, 256), 0);
    ConsoleTimeZone zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&z, &zero, sizeof z), 0);
    ASSERT_EQ(console_settings_lookup(&s, bad, 256, 1, 0, nullptr), 0);
    EXPECT_EQ(s.language_code, 1u);
    EXPECT_EQ(s.audio_mode, 1u);
    // A July noon separates the outcomes: the zone from the intact block would show 14, plain UTC
    // shows 12.
    g_now_s = utc_seconds(2024, 7, 1, 12, 0, 0);
    ConsoleDateTime t;
    uint32_t ms;
    ASSERT_EQ(console_clock_now(&z, &t, &ms), 0);
    EXPECT_EQ(t.hour, 12);
  }
}

TEST_F(ConsoleClock, DaylightSavingAndSeed) {
  uint8_t b[256];
  make_block(b);
  ConsoleTimeZone z;
  ASSERT_EQ(console_settings_init(&z, b, 256), 0);
  int32_t bias = 0;
  g_now_s = utc_seconds(2024, 7, 1, 12, 0, 0);
  ASSERT_EQ(console_tz_bias(&z, &bias), 0);
  // The base bias of -60 plus the daylight bias of -60.
  EXPECT_EQ(bias, -120);
  g_now_s = utc_seconds(2024, 1, 15, 12, 0, 0);
  ASSERT_EQ(console_tz_bias(&z, &bias), 0);
  EXPECT_EQ(bias, -60);
  // Daylight begins at 2:00 local standard time (1:00 UTC) on 2024-03-31.
  g_now_s = utc_seconds(2024, 3, 31, 0, 59, 59);
  ASSERT_EQ(console_tz_bias(&z, &bias), 0);
  EXPECT_EQ(bias, -60);
  g_now_s = utc_seconds(2024, 3, 31, 1, 0, 0);
  ASSERT_EQ(console_tz_bias(&z, &bias), 0);
  EXPECT_EQ(bias, -120);

  // A southern zone (daylight starts in October, ends in April) is in daylight in January.
  ConsoleTimeZone south = z;
  south.standard_rule = ConsoleTimeRule{4, 1, 0, 3};
  south.daylight_rule = ConsoleTimeRule{10, 1, 0, 2};
  g_now_s = utc_seconds(2024, 1, 15, 12, 0, 0);
  ASSERT_EQ(console_tz_bias(&south, &bias), 0);
  EXPECT_EQ(bias, -120);
  south.daylight_enabled = 0;
  ASSERT_EQ(console_tz_bias(&south, &bias), 0);
  EXPECT_EQ(bias, -60);

  // 2004-06-15 13:45:30.250 local (daylight, UTC+2).
  g_now_s = utc_seconds(2004, 6, 15, 11, 45, 30);
  g_now_ns = 250000000;
  ConsoleDateTime t;
  uint32_t ms = 0;
  ASSERT_EQ(console_clock_now(&z, &t, &ms), 0);
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(ms, 250u);
  uint32_t seed = 0;
  ASSERT_EQ(console_clock_seed(&z, &seed), 0);
  // 3328 is 13 * 256 and 1536 is 6 * 256, matching the local hour and month, so the seed follows
  // local time and not the UTC hour 11. The 30 seconds do not enter, but the 250 milliseconds do.
  EXPECT_EQ(seed, (uint32_t)(((15 + 45 + 3328) << 16 | 2004) + 1536 + 250));
  g_now_ns = 0;

  // The host's own zone (UTC+2 here) when the clock follows the host.
  ConsoleTimeZone host;
  memset(&host, 0, sizeof host);
  host.use_host_time = 1;
  // Half past eleven at night in UTC is 1:30 on the next day at UTC+2, so the date has to move
  // along with the hour.
  g_now_s = utc_seconds(2024, 1, 15, 23, 30, 0);
  ASSERT_EQ(console_clock_now(&host, &t, &ms), 0);
  EXPECT_EQ(t.day, 16);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(filetime_to_host_local(1ull << 63, &t), ZARN_EOVERFLOW);

  // A file time before what the zone's bias allows is refused.
  ConsoleTimeZone east;
  memset(&east, 0, sizeof east);
  east.valid = 1;
  // A positive bias is taken off UTC to get local time. One hour is 36000000000 units, far more
  // than the 1000 given below, so the result would fall before 1601.
  east.bias = 60;
  EXPECT_EQ(console_clock_from_filetime(&east, 1000, &t), ZARN_ENOTSUP);
  // The fake time still stands in January, so -60 gives 13:00; July's own bias of -120 would give
  // 14:00.
  ASSERT_EQ(console_clock_from_filetime(&z, (uint64_t)(utc_seconds(2024, 7, 1, 12, 0, 0) + 11644473600) * 10000000ull, &t), 0);
  // The current bias applies (now is January, standard time), not the bias of that date.
  EXPECT_EQ(t.hour, 13);
}

}  // namespace
