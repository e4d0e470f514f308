// A course's gameplay sound: the load that the presentation's staged load steps (the
// gameplay mix levels, the course's banks from banks.inf, the two streaming buffers of
// slots 3 and 12, the "WORLD" leaf and the grunt banks), the twelve-phase stop that winds
// every gameplay sound down when the presentation closes, and the unload that gives the
// banks back. The loading-screen bank in slot 13 is never touched.
//
// Engine thread only. The load latches its first error until an unload; the stop and the
// unload never latch: each call answers the current step's code or 16 and collects the
// first two errors in its result.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/bank_list.h"
#include "host/common/results.h"

struct BankLoader;
struct GameplayContext;
struct SoundBankLoader;
struct SoundSystem;

enum : uint32_t {
  SOUND_WORLD_LOADED = 11,          // the load's last phase
  SOUND_WORLD_STREAM_BYTES = 102400,   // slot 3's stream buffer
  SOUND_EXTRA_STREAM_SLOT = 12,
  SOUND_EXTRA_STREAM_BYTES = 435200,   // slot 12's
  SOUND_WORLD_BANK_SLOTS = 16,      // banks.inf may name slots 0..15
  SOUND_WORLD_LEAF_KIND = 5,
  SOUND_GAMEPLAY_STOP_PHASES = 13,
  SOUND_GAMEPLAY_BUSES = 11,
};

#define SOUND_WORLD_LEAF_NAME "WORLD"

// The load and unload words. Zeroed when an unload completes.
struct SoundWorldLoad {
  BankList list;
  uint8_t list_loaded;
  char* directory;   // the list's world directory, owned
  char* entry_name;  // the entry being started, owned
  uint64_t cursor;   // the walk's offset into the list
  int32_t in_world;
  uint32_t phase;         // 0..11; 11 loaded
  uint32_t bus_cursor;    // 0..11
  uint32_t unload_phase;  // 0..9
  uint32_t unload_cursor; // bank slot 0..16
  int32_t entry_slot;
  int32_t error;
  int32_t unload_second_error;
  uint32_t unload_retried;  // the list's free was retried once
};

// What the course sound reaches of the product: the engine's bank loader behind the host's
// loader record (the grunt banks load through it; the unload stops it). Until installed,
// the unbuilt entry answers 129 with *out null.
struct SoundCourseOps {
  void* context;
  int (*bank_loader)(void* context, SoundBankLoader* loader, BankLoader** out);
};

const SoundCourseOps* sound_course_ops(void);
const SoundCourseOps* sound_course_ops_unbuilt(void);
// Null puts the unbuilt table back; answers the table replaced.
const SoundCourseOps* sound_course_ops_install(const SoundCourseOps* ops);

// The gameplay mix levels written into the mix buses' level table.
extern const float kSoundGameplayLevels[20];

// Resumable: 0 once loaded; 16 while a step waits and when called again after loading.
// 22 bad arguments or a foreign record, 1 off the owner thread, 120 for gameplay links
// that do not agree (nothing touched), 16 retired, retiring or unloading; a latched error.
int sound_gameplay_load(SoundSystem* system, GameplayContext* gameplay);
// Resumable; *out {done, first error, second error}. 22 bad arguments or phase, 1 off the
// owner thread, else the current step's code or 16.
int sound_gameplay_stop(SoundSystem* system, StepResult* out);
// Resumable; *out as the stop's. 22 when there was nothing to unload and no error.
int sound_world_unload(SoundSystem* system, StepResult* out);
