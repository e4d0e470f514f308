// Announcement timers: the spoken line that follows a finish or a new results track after a
// delay. A payload {kind, value} goes into the sound host's timer table with the sound
// system as argument; its callback serves it on the engine thread.
#pragma once

#include <stdint.h>

struct SoundSystem;
struct SoundTimerEntry;
struct SoundTimerResult;

enum : int32_t {
  ANNOUNCE_KIND_TRACK = 3,
  ANNOUNCE_KIND_FINISH = 4,
  ANNOUNCE_DELAY_MS = 1500,
  ANNOUNCE_HANDOVER_DELAY_MS = 3000,
};

struct AnnouncePayload {
  int32_t kind;
  int32_t value;
  int32_t spare[2];
};
static_assert(sizeof(AnnouncePayload) == 16, "the payload fills the timer entry's");

// Any payload after a delay in milliseconds.
int announce_schedule(SoundSystem* system, int32_t kind, int32_t value, int32_t delay, int32_t* scheduled);
// Kind 4 (finish) and kind 3 (track) after 1500 ms; *scheduled 1 when an entry was free.
// 22 unlinked, 1 off the engine thread, 16 not usable, else the table's code.
int announce_schedule_finish(SoundSystem* system, int32_t value, int32_t* scheduled);
int announce_schedule_track(SoundSystem* system, int32_t value, int32_t* scheduled);
// Kind 4 after 3000 ms: the race music hand-over's announcement.
int announce_schedule_handover(SoundSystem* system, int32_t value, int32_t* scheduled);
// The timer callback: serves the payload on the engine thread (announce_run). A failure
// ends the entry with a capped "ANNOUNCE_FAILURE" line and stays latched in the system.
void announce_callback(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// Cancels every announcement entry of this system.
int announce_timers_cancel(SoundSystem* system, int32_t* done);
