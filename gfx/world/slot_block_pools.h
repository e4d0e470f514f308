// The world database's blocks for its 255 sub-world slots: three size-class pools made
// once when the database loads; a slot is bound to a pool by its name (the skies to pool 1,
// everything else to pool 2), carves its allocations from the blocks it took and gives them
// all back at once. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  SLOT_BLOCK_POOLS = 3,
  SLOT_BLOCK_SLOTS = 255,
  SLOT_BLOCK_ALIGN = 128,
  SLOT_BLOCK_SHIFT_MAX = 15,
};

struct SlotBlock {
  uint8_t* memory;  // aligned to SLOT_BLOCK_ALIGN
  uint64_t size;
  uint64_t used;
  SlotBlock* next;  // on the pool's free list or a slot's taken list
};

struct SlotBlockPool {
  SlotBlock* blocks;
  SlotBlock* free_head;
  uint32_t count;
  uint64_t block_size;
  uint32_t free_count;
};

struct SlotBlockSlot {
  SlotBlockPool* pool;
  SlotBlock* taken;
  SlotBlock* current;
};

struct SlotBlockPools {
  uint32_t initialised;
  SlotBlockPool pools[SLOT_BLOCK_POOLS];
  SlotBlockSlot slots[SLOT_BLOCK_SLOTS];
};

// 0, 22 (missing, a pool with blocks but size 0), 16 (already made) or 12 (memory); on a
// failure nothing is kept.
int slot_block_pools_create(SlotBlockPools* pools, const uint32_t counts[SLOT_BLOCK_POOLS],
                            const uint32_t sizes[SLOT_BLOCK_POOLS]);
// 0, or 22 (missing, slot above 254, pools not made, slot already bound).
int slot_block_pool_select(SlotBlockPools* pools, uint32_t slot, const char* name);
// size bytes aligned to 4 << shift (shift 0..15) from the slot's blocks, or null.
void* slot_block_alloc(SlotBlockPools* pools, uint32_t slot, uint64_t size, uint32_t shift);
// Every block of the slot back to its pool: 0 (also for an unbound slot) or 22.
int sky_pool_return(SlotBlockPools* pools, uint32_t slot);
// 0, 22 (missing) or 16 while any slot is bound (nothing freed).
int slot_block_pools_destroy(SlotBlockPools* pools);
