// The world bank of a course: while a course runs, its sound world asks for named banks,
// one at a time, in the streaming bank slot 3 ("data/" + the bank list's world base
// directory + name + ".bnk"). Asking for another name unloads the bank in place first.
// Engine thread only.
#pragma once

#include <stdint.h>

struct SoundSystem;

enum : uint32_t {
  SOUND_WORLD_BANK_SLOT = 3,
  SOUND_WORLD_BANK_NAME_MAX = 31,
  SOUND_WORLD_BANKS_LOADED = 2,  // both streaming buffers reserved
  SOUND_WORLD_BASE_BYTES = 256,
};

struct SoundWorldBanks {
  uint32_t state;  // 0 none, 1 slot 3's buffer reserved, 2 both (the world is loaded)
  int32_t error;   // recorded for the world banks by others, reported by the unload
  char base_path[SOUND_WORLD_BASE_BYTES];
  uint8_t base_path_set;
  char name[SOUND_WORLD_BANK_NAME_MAX + 1];  // the bank asked for in slot 3
  uint8_t pending;  // its load was queued and has not ended yet
};

// *state -1 while pending, 1 loaded. 22 bad arguments, a foreign record, no file service or
// read priority, three bank slots or fewer, or a name above 31 characters; 1 off the owner;
// 16 retired or retiring, or while the old bank's unload runs; 120 before the world is
// loaded or without a base directory; 132 a path that would overflow; slot 3's load error.
int sound_world_bank_request(SoundSystem* system, const char* name, int32_t* state);
