// Helpers shared by the race session's files.
#pragma once

#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace race_detail {

// reset_run checks for this section in stage 2, before it publishes a rider's result, so a
// game-data set without it stops the run with 120.
constexpr uint32_t kResultSection = 8;

// Falls back to the unbuilt table when the context or its race_ops is null, so callers use the
// returned table without a null check.
inline const RaceSessionOps* ops_of(const RaceSession* s) {
  if (s->context != nullptr && s->context->race_ops != nullptr) return s->context->race_ops;
  return race_session_ops_unbuilt();
}

// 0 when the session can run an operation: 129 before init, the init error while the
// pool or tracker is missing.
inline int usable(const RaceSession* s) {
  if (s->initialised == 0) return ZARN_ENOTSUP;
  if (s->pool == nullptr || s->tracker == nullptr) return s->init_error != 0 ? s->init_error : ZARN_ENOMEM;
  return 0;
}

// The first error wins: a slot holding 5 stays 5 when 7 arrives, and a zero error changes nothing.
inline void latch(int32_t* slot, int error) {
  if (*slot == 0) *slot = error;
}

// The errors of a sub-step go into the empty slots of the operation's result.
inline void merge(StepResult* into, const StepResult* from) {
  latch(&into->error, from->error);
  latch(&into->error2, from->error2);
}

// Chains all entries into one free list: entry 0 points to 1, entry 1 to 2, and the last holds -1.
// Entries in use are lost, so callers first make sure that pool_busy is false; the busy words
// themselves are not touched.
inline void pool_rebuild(RacePool* pool) {
  for (uint32_t i = 0; i < RACE_POOL_ENTRIES; ++i) {
    memset(&pool->entries[i], 0, sizeof(pool->entries[i]));
    pool->entries[i].link = 2;
    pool->entries[i].index = -1;
    pool->entries[i].next = i + 1 < RACE_POOL_ENTRIES ? (int32_t)(i + 1) : -1;
  }
  pool->free_head = 0;
}

inline bool pool_busy(const RaceSession* s) { return s->pool->busy[0] != 0 || s->pool->busy[1] != 0; }

inline bool replay_busy(const RaceSession* s) {
  return s->replay_pointers[0] != nullptr || s->replay_pointers[1] != nullptr || s->replay_state != 0;
}

inline bool frame_runs(const RaceSession* s) { return s->frame.frame_in_progress != nullptr; }

inline Rider** group_table(RaceSession* s, uint32_t group) { return group == 0 ? s->opponents : s->event_riders; }
inline Rider** group_handles(RaceSession* s, uint32_t group) {
  return group == 0 ? s->opponent_handles : s->event_rider_handles;
}
// Returns the address of the count so that a caller can change it in place. Group 0 means the
// opponents, and any other number means the event riders.
inline int32_t* group_count(RaceSession* s, uint32_t group) {
  return group == 0 ? &s->opponent_count : &s->event_rider_count;
}
inline uint8_t* group_placed_flag(RaceSession* s, uint32_t group) {
  return group == 0 ? &s->opponents_placed : &s->event_riders_placed;
}

// Guards loops that index the fixed rider tables by these counts. A negative count must fail here
// too, because reset_run casts rider_count to unsigned.
inline bool counts_in_range(const RaceSession* s) {
  return s->rider_count >= 0 && s->rider_count <= (int32_t)RACE_MAX_RIDERS && s->human_count >= 0 &&
         s->human_count <= (int32_t)RACE_MAX_HUMANS && s->opponent_count >= 0 &&
         s->opponent_count <= (int32_t)RACE_MAX_GROUP && s->event_rider_count >= 0 &&
         s->event_rider_count <= (int32_t)RACE_MAX_GROUP;
}

// Refuses to wrap: at UINT64_MAX the epoch stays as it is and the caller gets an error, so an old
// epoch value does not come round again.
inline int epoch_advance(RaceSession* s) {
  if (s->epoch == UINT64_MAX) return ZARN_EOVERFLOW;
  ++s->epoch;
  return 0;
}

// A players load counts from its begin until its record is cleared, and so does a failed reset
// run, whose owner stays set until the commit.
inline bool any_operation(const RaceSession* s) {
  return s->players_load.state != 0 || s->reset.owner != nullptr || s->prerace_active != 0 ||
         s->group_add.group_plus_one != 0 || s->group_remove.group_plus_one != 0 || s->fill_owner != nullptr ||
         s->fill.busy != 0 || s->roster_stage != 0 || s->operations.ops[RACE_OP_RESET_COMMIT].active != 0;
}


// Game-data section that must exist: 120 when absent.
inline int require_section_of(const RaceSessionOps* ops, uint32_t section) {
  int32_t have = 0;
  int rc = ops->game_data_has_section(ops->context, section, &have);
  if (rc == 0 && have == 0) rc = ZARN_ENODATA;
  return rc;
}

// The reset run shared by the owner, PreRace and self forms.
int reset_run(RaceSession* s, GameModule* module, uint32_t flavour, bool prerace, const void* owner,
              uint32_t* out_clean);

}  // namespace race_detail
