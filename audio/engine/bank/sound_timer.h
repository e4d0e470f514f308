// Delayed and periodic callbacks at audio time: 48 entries counted down in milliseconds by
// the mix thread's tick (one of its tick callbacks, 10 ms apart, under the engine lock).
// Scheduling, cancelling and closing run on the game side under the same lock.
//
// Callbacks and release callbacks run with the lock held and may schedule or cancel; a
// schedule made meanwhile takes the next free entry after the one being filled, and a
// tick run from inside a callback walks the table again. The tick never hands an error to
// the mix thread: its first error is latched in the control's error word, which ends the
// mix thread's ticks.
#pragma once

#include <stdint.h>

#include "audio/engine/core/mix_thread.h"

enum : int32_t {
  SOUND_TIMER_ENTRIES = 48,
  SOUND_TIMER_TICK_MS = 10,
  SOUND_TIMER_DUE_MS = 4,  // an entry at or below this much left is due
  SOUND_TIMER_FREE = -1,   // the period of a free entry
  SOUND_TIMER_PAYLOAD = 16,
};

struct SoundTimerEntry;
struct SoundTimerTable;

// Filled by a callback: done ends the entry (its release runs with the error), resume asks
// to be called again on the next tick before any later entry, an error ends the walk.
struct SoundTimerResult {
  int32_t done;
  int32_t error;
  int32_t resume;
};

typedef void (*SoundTimerFn)(SoundTimerResult* result, void* argument, SoundTimerEntry* entry);
typedef void (*SoundTimerReleaseFn)(void* user, int32_t error);

struct SoundTimerEntry {
  int32_t active;
  int32_t period;     // milliseconds; SOUND_TIMER_FREE marks a free entry
  int32_t countdown;  // milliseconds
  int32_t refire;     // call again on the next tick without counting down
  SoundTimerFn callback;
  void* argument;
  void* user;
  SoundTimerReleaseFn release;
  uint8_t payload[SOUND_TIMER_PAYLOAD];
};

// The sound system's side of the link.
struct SoundTimerOwner {
  SoundTimerTable* table;
  SoundEngine* engine;
  MixThreadControl* registration;
  int32_t registrations;  // -1 is the full mark
};

struct SoundTimerTable {
  int32_t paused;  // the tick does nothing while set, not even count
  uint32_t tick_count;
  int32_t nesting;
  int32_t run_depth;  // -1 is the full mark
  int32_t resume_index;
  int32_t resume_pending;
  int32_t stuck;  // a nested tick gave up; the next outer tick fails with 16
  int32_t closed;
  SoundTimerEntry entries[SOUND_TIMER_ENTRIES];
  MixThreadControl* registration;
  SoundEngine* engine;
  SoundTimerOwner* owner;
  int32_t registered;
};

// Every operation takes the engine lock when the table has one, and answers 22 when the
// table is registered without an engine.

// 22 when registered already or an argument is missing. Keeps the paused word, frees every
// entry, takes the owner's engine and links both ways.
int sound_timer_table_init(SoundTimerTable* table, SoundTimerOwner* owner);
// 22 without owner; 16 when bound to another engine.
int sound_timer_table_bind_engine(SoundTimerTable* table, SoundEngine* engine);
// Registers the tick with the control (nothing is registered while the engine's output has
// not started). 22 missing objects, no owner or another engine; 16 when the owner is
// registered with another control; 132 at a full registration count.
int sound_timer_attach(SoundTimerTable* table, MixThreadControl* control);
// A delay in milliseconds (negative: 22, nothing scheduled); the payload is copied. A full
// table is no error: 0 with *index -1. 16 when closed.
int sound_timer_schedule(SoundTimerTable* table, int32_t delay, SoundTimerFn callback, void* argument, void* user,
                         const uint8_t payload[SOUND_TIMER_PAYLOAD], int32_t* index);
int sound_timer_schedule_with_release(SoundTimerTable* table, int32_t delay, SoundTimerFn callback, void* argument,
                                      void* user, SoundTimerReleaseFn release,
                                      const uint8_t payload[SOUND_TIMER_PAYLOAD], int32_t* index);
// *done 1 once the call ran to its end (also for a full table); 22 without it.
int sound_timer_schedule_ex(SoundTimerTable* table, int32_t delay, SoundTimerFn callback, void* argument, void* user,
                            SoundTimerReleaseFn release, const uint8_t payload[SOUND_TIMER_PAYLOAD],
                            int32_t* index, int32_t* done);
// Frees every entry of this callback and argument, running each release once.
int sound_timer_cancel(SoundTimerTable* table, SoundTimerFn callback, void* argument, int32_t* done);
// Frees every entry; outside a tick the resume state and the stuck flag go too.
int sound_timer_cancel_all(SoundTimerTable* table, int32_t* done);
// Counts a tick (not while paused). 22 without owner or registration.
int sound_timer_count_tick(SoundTimerTable* table, int32_t* done);
// 16 while a tick runs or (unless closed) an entry is active.
int sound_timer_table_idle(SoundTimerTable* table);
// Closes: every entry's release runs once and later schedules answer 16. 16 while a tick runs.
int sound_timer_close(SoundTimerTable* table);
// Unregisters the tick (resumable: its error or 16 while not done), runs the remaining
// releases and unlinks the owner. 16 while a tick runs or (not closed) an entry is active.
int sound_timer_detach(SoundTimerTable* table);
// The tick callback (user: the table), called with the engine lock held.
void sound_timer_tick(void* table);
