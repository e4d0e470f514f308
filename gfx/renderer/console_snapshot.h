// The console settings snapshot the game module takes once when it starts: the console
// settings words the game asks for, a flag settled by a display query, and the local date
// and time. It lives as long as the game module. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/console/console_clock.h"

struct GameGraphicsOps;

// A display query: two values m and s.
typedef int (*ConsoleDisplayQueryFn)(void* data, uint32_t* m, uint32_t* s);
typedef int (*ConsoleClockQueryFn)(void* data, ConsoleDateTime* out);

struct ConsoleSourceSettings {
  uint32_t words[2];
  uint8_t byte;
  uint32_t flag;
  uint32_t display_query;  // the switch
  void* query_data;
  ConsoleDisplayQueryFn query;
};

struct ConsoleClockQuery {
  void* data;
  ConsoleClockQueryFn query;
};

enum : uint32_t {
  SNAPSHOT_STAGE_COPIED = 2,
  SNAPSHOT_STAGE_FLAG = 3,
  SNAPSHOT_STAGE_COMPLETE = 4,
};

struct ConsoleSettingsSnapshot {
  const uint32_t* owner;
  uint32_t second, minute, hour, year, month, day;
  uint32_t owner_word;
  uint32_t words[2];  // the first: language and the audio output modes 1 and 2
  uint32_t flag;
  uint8_t byte;
  uint32_t stage;
};

// 0, 22 for a null argument, 16 into a filled slot, 12 without memory, 129 without a
// needed query, or the error of a query. The snapshot is in the slot from its allocation
// on: a later failure leaves it there, with its stage, for the caller to free.
int console_settings_snapshot_create(ConsoleSettingsSnapshot** slot, const uint32_t* owner,
                                     const ConsoleSourceSettings* settings, const ConsoleClockQuery* clock);
void console_settings_snapshot_free(ConsoleSettingsSnapshot** slot);

// The game module's clock anchor entries over the snapshot.
void gfx_fill_game_console_snapshot(GameGraphicsOps* table);
