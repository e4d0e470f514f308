// One entry of the script master table: the play count the filter draw prefers low, the
// master's id word and its debug name (null without the debug file).
#pragma once

#include <stdint.h>

struct ScriptMasterEntry {
  uint32_t play_count;
  uint32_t id;
  const char* debug_name;
};
