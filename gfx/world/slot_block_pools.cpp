/*
 * Hands out aligned memory to slots from blocks allocated up front. A block is either on its
 * pool's free list or on one slot's taken list, both threaded through the same next pointer. Pools
 * are created first, then a slot is bound by name, allocates, and returns all its blocks at once;
 * destruction is refused until the slots are unbound. Single allocations can't be freed.
 */
#include "gfx/world/slot_block_pools.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/platform/aligned.h"

namespace {

void free_pool(SlotBlockPool* p) {
  if (p->blocks)
    for (uint32_t i = 0; i < p->count; ++i) platform_aligned_free(p->blocks[i].memory);
  free(p->blocks);
  *p = SlotBlockPool{};
}

// Padding of the block's next free byte to an alignment, from its address: blocks are
// aligned to 128 only, so larger alignments need it even at the block's start.
uint64_t pad_of(const SlotBlock* b, uint64_t used, uint64_t align) {
  // The outer remainder turns a full step into 0. With 10 bytes used in a 128-aligned block,
  // alignment 16 needs 6 bytes of padding; with none used it needs 0.
  const uint64_t at = (uint64_t)(uintptr_t)b->memory + used;
  return (align - at % align) % align;
}

// Carves from the block's tail and changes used only on success, so a failed try costs nothing.
void* fit(SlotBlock* b, uint64_t size, uint64_t align) {
  const uint64_t pad = pad_of(b, b->used, align);
  if (b->used > UINT64_MAX - pad) return nullptr;
  const uint64_t start = b->used + pad;
  if (size >= UINT64_MAX - (uint64_t)(uintptr_t)b->memory - start) return nullptr;
  // The end must stay below the block's size: with 1000 of 1024 bytes used, 23 more fit but 24
  // don't.
  if (start + size >= b->size) return nullptr;
  b->used = start + size;
  return b->memory + start;
}

// Moves the pool's first free block to the head of the slot's taken list and makes it current.
// slot_block_alloc relies on that head position when it undoes the step.
SlotBlock* take_block(SlotBlockSlot* s) {
  SlotBlockPool* p = s->pool;
  SlotBlock* b = p->free_head;
  if (!b) return nullptr;
  p->free_head = b->next;
  --p->free_count;
  b->used = 0;
  b->next = s->taken;
  s->taken = b;
  s->current = b;
  return b;
}

}  // namespace

int slot_block_pools_create(SlotBlockPools* pools, const uint32_t counts[SLOT_BLOCK_POOLS],
                            const uint32_t sizes[SLOT_BLOCK_POOLS]) {
  if (!pools || !counts || !sizes) return 22;
  // The flag is read before anything is written, so the structure must be zeroed before its first
  // use.
  if (pools->initialised) return 16;
  for (uint32_t i = 0; i < SLOT_BLOCK_POOLS; ++i)
    if (counts[i] > 0 && sizes[i] == 0) return 22;
  *pools = SlotBlockPools{};
  for (uint32_t i = 0; i < SLOT_BLOCK_POOLS; ++i) {
    if (counts[i] == 0) continue;
    SlotBlockPool* p = &pools->pools[i];
    p->blocks = (SlotBlock*)calloc(counts[i], sizeof(SlotBlock));
    int status = p->blocks ? 0 : 12;
    for (uint32_t k = 0; status == 0 && k < counts[i]; ++k) {
      p->blocks[k].memory = (uint8_t*)platform_aligned_alloc(SLOT_BLOCK_ALIGN, sizes[i]);
      if (!p->blocks[k].memory) status = 12;
      p->blocks[k].size = sizes[i];
      p->blocks[k].next = k + 1 < counts[i] ? &p->blocks[k + 1] : nullptr;
      // Counting block by block lets free_pool visit just the blocks reached when an allocation
      // fails midway.
      ++p->count;
    }
    if (status != 0) {
      // Includes pool i itself, which may be half made; pools skipped for a zero count have no
      // blocks to free.
      for (uint32_t q = 0; q <= i; ++q) free_pool(&pools->pools[q]);
      return status;
    }
    p->free_head = &p->blocks[0];
    p->block_size = sizes[i];
    p->free_count = counts[i];
  }
  pools->initialised = 1;
  return 0;
}

int slot_block_pool_select(SlotBlockPools* pools, uint32_t slot, const char* name) {
  if (!pools || !name || slot >= SLOT_BLOCK_SLOTS || !pools->initialised || pools->slots[slot].pool) return 22;
  static const char skies[][5] = {"ASKY", "BSKY", "CSKY", "DSKY", "ESKY"};
  uint32_t which = 2;
  for (const char* sky : skies)
    if (strncmp(name, sky, 4) == 0) which = 1;
  pools->slots[slot].pool = &pools->pools[which];
  return 0;
}

void* slot_block_alloc(SlotBlockPools* pools, uint32_t slot, uint64_t size, uint32_t shift) {
  if (!pools || slot >= SLOT_BLOCK_SLOTS || shift > SLOT_BLOCK_SHIFT_MAX) return nullptr;
  SlotBlockSlot* s = &pools->slots[slot];
  if (!s->pool) return nullptr;
  // Shift 0 gives 4 bytes, shift 5 gives 128 and shift 15 gives 131072.
  const uint64_t align = 4ull << shift;
  if (!s->current && !take_block(s)) return nullptr;
  if (void* at = fit(s->current, size, align)) return at;
  // Before a new block is taken, the space left in the slot's other blocks is tried, and the one
  // that fits becomes current.
  for (SlotBlock* b = s->taken; b; b = b->next) {
    if (b == s->current) continue;
    if (void* at = fit(b, size, align)) {
      s->current = b;
      return at;
    }
  }
  SlotBlock* fresh = take_block(s);
  if (!fresh) return nullptr;
  // A fresh block takes a request of its whole size, which the strict test above refuses.
  const uint64_t pad = pad_of(fresh, 0, align);
  // Checking the padding first keeps the subtraction from wrapping.
  if (pad <= fresh->size && size <= fresh->size - pad) {
    fresh->used = pad + size;
    return fresh->memory + pad;
  }
  // Even an empty block is too small, so the take is undone. current becomes the newest remaining
  // block, or null; that need not be the former one, but the search above covers all taken blocks
  // anyway.
  s->taken = fresh->next;
  fresh->next = s->pool->free_head;
  s->pool->free_head = fresh;
  ++s->pool->free_count;
  s->current = s->taken;
  return nullptr;
}

// Everything allocated through the slot becomes invalid here, as its blocks can go to another slot
// next. The slot is unbound too and must be selected again before use.
int sky_pool_return(SlotBlockPools* pools, uint32_t slot) {
  if (!pools || slot >= SLOT_BLOCK_SLOTS) return 22;
  SlotBlockSlot* s = &pools->slots[slot];
  if (!s->pool) return 0;
  while (SlotBlock* b = s->taken) {
    s->taken = b->next;
    b->next = s->pool->free_head;
    s->pool->free_head = b;
    ++s->pool->free_count;
  }
  *s = SlotBlockSlot{};
  return 0;
}

int slot_block_pools_destroy(SlotBlockPools* pools) {
  if (!pools) return 22;
  for (const SlotBlockSlot& s : pools->slots)
    if (s.pool) return 16;
  for (SlotBlockPool& p : pools->pools) free_pool(&p);
  *pools = SlotBlockPools{};
  return 0;
}
