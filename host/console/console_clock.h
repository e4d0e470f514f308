// The emulated console's system settings and its local clock.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { CONSOLE_SETTINGS_BLOCK_SIZE = 256 };

struct ConsoleTimeRule {
  uint8_t month;    // 1..12; 0 for none
  uint8_t week;     // 1..5 (5: the last)
  uint8_t weekday;  // 0 Sunday
  uint8_t hour;     // 0..23
};

struct ConsoleTimeZone {
  int32_t bias;           // minutes: UTC = local time + bias
  int32_t standard_bias;
  int32_t daylight_bias;
  ConsoleTimeRule standard_rule;
  ConsoleTimeRule daylight_rule;
  uint32_t daylight_enabled;
  uint32_t valid;
  uint32_t use_host_time;  // 1: follow the host's own local time and zone
};

struct ConsoleSettings {
  uint32_t video_aspect;     // 0 normal, 1 (video bit 16), 2 (video bit 20)
  uint32_t audio_mode;       // 0 mono, 1 stereo, 2 surround
  uint32_t audio_flag;       // bit 17 of the audio word
  uint32_t language_code;
  uint32_t language_out_of_range;
  uint32_t reserved;
  uint64_t value;
  ConsoleTimeZone time_zone;
};

struct ConsoleDateTime {
  uint16_t year, month, day, hour, minute, second;
};
static_assert(sizeof(ConsoleDateTime) == 12, "ConsoleDateTime is 12 bytes");

// The three words a caller may put in place of the block's own.
struct ConsoleSettingsOverride {
  uint32_t video_flags;
  uint32_t audio_flags;
  uint32_t language;
};

int console_settings_init(ConsoleTimeZone* zone, const void* block, size_t block_size);
int console_settings_lookup(ConsoleSettings* out, const void* block, size_t block_size, uint32_t audio_kind,
                            uint64_t value, const ConsoleSettingsOverride* override_words);

int console_clock_now(const ConsoleTimeZone* zone, ConsoleDateTime* out, uint32_t* milliseconds);
int console_clock_now_callback(const ConsoleTimeZone* zone, ConsoleDateTime* out);
int console_clock_from_filetime(const ConsoleTimeZone* zone, uint64_t filetime, ConsoleDateTime* out);
int console_clock_seed(const ConsoleTimeZone* zone, uint32_t* seed);

int console_tz_bias(const ConsoleTimeZone* zone, int32_t* minutes);
// Seconds from 1970-01-01 00:00 to the rule's day and hour in that year (no offset).
int tz_transition_time(const ConsoleTimeRule* rule, int64_t year, int64_t* seconds);
int filetime_to_host_local(uint64_t filetime, ConsoleDateTime* out);
