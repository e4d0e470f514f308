// Event rules: the mode kind an event position begins, and the single-owner lock that a
// begin holds until its set-up is through (or keeps, with the error, for its owner).
//
// The lock is a plain owner pointer checked on the engine thread, not a thread lock.
#pragma once

#include <stdint.h>

#include "game/loop/event_results.h"
#include "host/common/results.h"

enum : uint32_t {
  EVENT_POSITIONS = 13,  // 0..12
  EVENT_PLAYER_MODES = 3,  // 2 is the two-player mode
};

// The kind of the event at position: the position table in player modes 0 and 1, the
// two-player rule in mode 2. 129 for a position above 12 or a player mode above 2.
int event_mode_kind_for(uint32_t position, uint32_t player_mode, int32_t* out);

struct EventBeginLock {
  const void* owner;  // null while free
  int32_t latched;    // the error kept for the owner
  uint8_t keep;       // the set-up got past its checks and began changing the record
  int32_t kind;       // the kind being begun
  uint32_t busy;
  uint8_t setup_running;
};

// What a begin's set-up reports back: its status, and whether it already took the lock
// (then it has released or latched it itself).
struct EventSetupOutcome {
  int status;
  int took_lock;
  int keep;
};
typedef EventSetupOutcome (*EventSetupFn)(void* context, EventBeginLock* lock, int32_t kind, const void* owner);

// The lock's answer to a would-be owner: 0 when free; 16 for another owner (out_is_owner
// 0); for the owner out_is_owner 1 and its latched error, 16 when none is latched.
int event_begin_lock_check(const EventBeginLock* lock, const void* owner, int* out_is_owner);
// Begins the event at position for owner: the lock check, the kind, then the set-up. A
// set-up that fails before it took the lock leaves the lock held by owner with the error
// latched (out_is_owner 1). *out_kind is the kind begun.
int event_begin_run(EventBeginLock* lock, EventStandings* standings, uint32_t position, uint32_t player_mode,
                    const void* owner, EventSetupFn setup, void* context, int* out_is_owner, int32_t* out_kind);
// Releases the lock held by owner; the result carries the latched error. 16 while a set-up
// runs; other callers are done at once.
int event_begin_lock_end(EventBeginLock* lock, const void* owner, StepResult* result);
// The standings of a new event: order and rank cleared, every key empty.
void standings_begin_reset(EventStandings* standings);
