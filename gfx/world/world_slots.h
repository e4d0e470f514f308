// The per-row table of a course world's loaded objects: 28 pools of 16-byte entries
// (terrain patches in pool 1, the terrain attribute table in pool 26). Objects are shared:
// the first claimant of an entry loads it, later claimants only count, and every owner
// records what it holds as lease records on its own stack, which it unwinds when it closes.
// Engine thread only; nothing here locks.
#pragma once

#include <stdint.h>

enum : uint32_t {
  WORLD_SLOT_POOLS = 28,
  WORLD_SLOT_POOL_PATCHES = 1,
  WORLD_SLOT_POOL_ATTRIBUTES = 26,
  WORLD_SLOT_ROW_SELF = 255,  // a lease's row byte naming the caller's own table
  WORLD_SLOT_RESOLVED = 1u << 0,  // resolved without an object
  WORLD_SLOT_FAILED = 1u << 1,
  WORLD_SLOT_CLAIMS_MAX = 255,
  WORLD_CLAIM_BOUND = 1u << 0,
  WORLD_CLAIM_QUEUED = 1u << 1,
  WORLD_STACK_SEALED = 1u << 0,
};

struct WorldSlotEntry {
  void* object;
  uint8_t claims;
  uint8_t spare[3];
  uint32_t flags;
};
static_assert(sizeof(WorldSlotEntry) == 16, "the slot entry's layout");

struct WorldSlotTable {
  WorldSlotEntry* entries[WORLD_SLOT_POOLS];
  int32_t counts[WORLD_SLOT_POOLS];
};

struct WorldSlotLease {
  uint8_t pool;
  uint8_t row;
  int16_t index;
};
static_assert(sizeof(WorldSlotLease) == 4, "the lease record's layout");

struct WorldSlotLeaseStack {
  WorldSlotLease* records;
  uint64_t pushed;
  uint64_t capacity;
  uint64_t cursor;   // unwind cursor, set when sealed
  uint64_t pending;  // first claims not finished yet
  uint32_t flags;
};

struct WorldSlotClaim {
  WorldSlotTable* table;
  WorldSlotLeaseStack* stack;
  uint32_t slot;  // entry index << 8 | row byte
  uint8_t pool;
  uint32_t flags;
};
static_assert(sizeof(WorldSlotClaim) == 32, "the claim record's layout");

inline uint32_t world_slot_word(uint32_t index, uint32_t row) { return index << 8 | (row & 0xFFu); }

// 1, or 0 when a pool already has entries, a size is negative or memory is short (every
// pool made so far freed again).
int world_slot_table_create(WorldSlotTable* table, const int16_t sizes[WORLD_SLOT_POOLS]);
// 1, or 0 (nothing freed) while any entry holds an object, a resolved mark or a claim; an
// entry that failed to load (one claim, the failed mark) counts as idle.
int world_slot_table_destroy(WorldSlotTable* table);
// The entry of (pool, index), or null outside the table.
WorldSlotEntry* world_slot_entry(WorldSlotTable* table, uint32_t pool, uint32_t index);

int world_slot_stack_create(WorldSlotLeaseStack* stack, uint64_t capacity);
int world_slot_stack_seal(WorldSlotLeaseStack* stack);
const WorldSlotLease* world_slot_lease_top(const WorldSlotLeaseStack* stack);
int world_slot_lease_pop(WorldSlotLeaseStack* stack);
int world_slot_stack_free(WorldSlotLeaseStack* stack);

// 2: the first claim, the caller loads the object; 1: a later claim, a lease pushed; 0
// refused (also at 255 claims, so that the count never wraps to look idle).
int world_slot_claim(WorldSlotTable* table, WorldSlotLeaseStack* stack, WorldSlotClaim* claim, uint32_t pool,
                     uint32_t slot);
int world_slot_claim_queue(WorldSlotClaim* claim);
// Exactly one of object and flag: the object, or none resolved with a non-zero flag.
int world_slot_claim_complete(WorldSlotClaim* claim, void* object, uint32_t flag);
int world_slot_claim_fail(WorldSlotClaim* claim);
void world_slot_claim_cancel(WorldSlotClaim* claim);
int world_slot_lease_undo(WorldSlotClaim* claim);
// Drops one claim; the last gives the object and resolved mark out and clears them. 0 for
// an entry without claims.
int world_slot_release(WorldSlotTable* table, uint32_t pool, uint32_t index, void** out_object,
                       uint32_t* out_flag);

// Receives an object whose last claim an unwind released.
typedef void (*WorldSlotDisposeFn)(void* data, uint32_t pool, void* object, uint32_t flag);
// An owner's close: seals the stack, releases every lease from the top in the table its row
// byte names (WORLD_SLOT_ROW_SELF: self, else rows[row]), hands each last object to dispose
// and frees the stack. 1, or 0 where a step refuses (the stack as far as it got).
int world_slot_stack_unwind(WorldSlotLeaseStack* stack, WorldSlotTable* self, WorldSlotTable* const* rows,
                            uint32_t row_count, WorldSlotDisposeFn dispose, void* data);
