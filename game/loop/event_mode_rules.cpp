/*
 * Turns an event position into a mode kind and guards each begin with a single owner.
 * event_begin_run asks event_begin_lock_check first, resolves the kind, clears the standings and
 * only then calls the set-up callback. When that callback fails without having taken the lock, the
 * error is latched for the owner, who gets it back on a retry until event_begin_lock_end hands it
 * over and frees the lock.
 */
#include "game/loop/event_mode_rules.h"

#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"

namespace {

const int32_t kPositionKinds[EVENT_POSITIONS] = {1, 0, 0, 0, 5, 6, 4, 4, 4, 7, 7, 7, 2};

// No range check here: event_mode_kind_for has already limited position to 0..12, so position 0
// and positions 6 to 12 give kind 8.
int32_t two_player_kind(uint32_t position) {
  if (position >= 1 && position <= 3) return 9;
  if (position == 4) return 5;
  if (position == 5) return 6;
  return 8;
}

}  // namespace

int event_mode_kind_for(uint32_t position, uint32_t player_mode, int32_t* out) {
  if (out) *out = -1;
  if (!out) return ZARN_EINVAL;
  if (player_mode >= EVENT_PLAYER_MODES || position >= EVENT_POSITIONS) {
    zarn_log("event begin refused: position=%u player_mode=%u", position, player_mode);
    return ZARN_ENOTSUP;
  }
  *out = player_mode == 2 ? two_player_kind(position) : kPositionKinds[position];
  return ZARN_OK;
}

void standings_begin_reset(EventStandings* standings) {
  if (!standings) return;
  memset(standings->order, 0, sizeof standings->order);
  memset(standings->rank, 0, sizeof standings->rank);
  // memset works on bytes, so a 32-bit key reads 0x09090909; a cleared key would look like a total
  // of 0.
  memset(standings->value, 9, sizeof standings->value);
  memset(standings->out, 0, sizeof standings->out);
}

int event_begin_lock_check(const EventBeginLock* lock, const void* owner, int* out_is_owner) {
  if (out_is_owner) *out_is_owner = 0;
  if (!lock || !owner || !out_is_owner) return ZARN_EINVAL;
  if (!lock->owner) return ZARN_OK;
  if (lock->owner != owner) return ZARN_EBUSY;
  *out_is_owner = 1;
  // The owner never gets ZARN_OK while it still holds the lock, so it cannot begin twice.
  return lock->latched ? lock->latched : ZARN_EBUSY;
}

int event_begin_run(EventBeginLock* lock, EventStandings* standings, uint32_t position, uint32_t player_mode,
                    const void* owner, EventSetupFn setup, void* context, int* out_is_owner, int32_t* out_kind) {
  if (out_kind) *out_kind = -1;
  int status = event_begin_lock_check(lock, owner, out_is_owner);
  if (status != ZARN_OK) return status;
  if (!standings || !setup || !out_kind) return ZARN_EINVAL;
  int32_t kind = -1;
  status = event_mode_kind_for(position, player_mode, &kind);
  if (status != ZARN_OK) return status;
  // Cleared only after the lock and the kind are accepted, so a refused begin leaves the old
  // standings alone.
  standings_begin_reset(standings);
  *out_kind = kind;
  EventSetupOutcome outcome = setup(context, lock, kind, owner);
  if (outcome.status != ZARN_OK && !outcome.took_lock) {
    // The caller keeps the lock with the error so that its retry sees what went wrong.
    lock->owner = owner;
    lock->kind = kind;
    lock->keep = (uint8_t)(outcome.keep != 0);
    lock->latched = outcome.status;
    *out_is_owner = 1;
  }
  return outcome.status;
}

int event_begin_lock_end(EventBeginLock* lock, const void* owner, StepResult* result) {
  if (result) step_result_clear(result);
  if (!lock || !owner || !result) return ZARN_EINVAL;
  if (lock->setup_running) return ZARN_EBUSY;
  result->done = 1;
  // A caller that does not hold the lock sees done without an error, and the real owner's latch
  // stays.
  if (lock->owner != owner) return ZARN_OK;
  result->error = lock->latched;
  lock->owner = nullptr;
  lock->latched = 0;
  lock->keep = 0;
  lock->kind = -1;
  return ZARN_OK;
}
