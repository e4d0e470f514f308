/*
 * Hands out pieces of one zeroed buffer and takes them back. Separately allocated nodes describe
 * the pieces by offset and size, with header bytes set aside in the buffer before each one. Create
 * makes a single free block, alloc moves a block to the used list, and free returns it in offset
 * order and joins it with its neighbours. Create and the allocs return 1 or 0, and set a nonzero
 * error only when memory runs out.
 */
#include "script/host/script_arena.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

static void set_error(int* error, int value) {
  if (error) *error = value;
}

int script_arena_create(ScriptRecordArena* arena, int* error) {
  set_error(error, 0);
  // An arena that still holds a buffer or a list is refused with the error left at 0, so it must
  // start zeroed.
  if (!arena || arena->buffer || arena->free_list || arena->used_list) return 0;
  uint8_t* buffer = (uint8_t*)calloc(1, SCRIPT_ARENA_BYTES);
  ScriptArenaBlock* first = (ScriptArenaBlock*)calloc(1, sizeof(ScriptArenaBlock));
  if (!buffer || !first) {
    free(buffer);
    free(first);
    set_error(error, ZARN_ENOMEM);
    return 0;
  }
  first->offset = 0;
  first->size = SCRIPT_ARENA_BYTES - SCRIPT_ARENA_HEADER;
  arena->buffer = buffer;
  arena->free_list = first;
  arena->used_list = nullptr;
  return 1;
}

int script_arena_alloc(ScriptRecordArena* arena, uint32_t size, ScriptArenaHandle* handle, int* error) {
  set_error(error, 0);
  if (!arena || !arena->buffer || !handle || size == 0 || handle->block) return 0;
  // Rounds up to a multiple of 4, so 5 becomes 8. The 64-bit sum keeps sizes near the 32-bit limit
  // from wrapping to 0.
  uint64_t want = ((uint64_t)size + 3u) & ~(uint64_t)3u;
  ScriptArenaBlock** link = &arena->free_list;
  while (*link && (*link)->size < want) link = &(*link)->next;
  ScriptArenaBlock* block = *link;
  if (!block) {
    set_error(error, ZARN_ENOMEM);
    return 0;
  }
  // A block with little to spare is handed out whole, and the handle then reports its full size.
  if (block->size - want > SCRIPT_ARENA_SPLIT_SPARE) {
    // Allocated before the block is changed, so a failure leaves the free list intact.
    ScriptArenaBlock* rest = (ScriptArenaBlock*)calloc(1, sizeof(ScriptArenaBlock));
    if (!rest) {
      set_error(error, ZARN_ENOMEM);
      return 0;
    }
    rest->offset = block->offset + SCRIPT_ARENA_HEADER + (uint32_t)want;
    rest->size = block->size - (uint32_t)want - SCRIPT_ARENA_HEADER;
    rest->next = block->next;
    block->size = (uint32_t)want;
    block->next = rest;
  }
  *link = block->next;
  block->next = arena->used_list;
  block->payload = nullptr;
  arena->used_list = block;
  handle->data = arena->buffer + block->offset + SCRIPT_ARENA_HEADER;
  handle->size = block->size;
  handle->block = block;
  return 1;
}

int script_arena_alloc_payload(ScriptRecordArena* arena, uint32_t size, uint32_t payload_size,
                               ScriptArenaHandle* handle, int* error) {
  set_error(error, 0);
  if (payload_size == 0) return 0;
  if (!script_arena_alloc(arena, size, handle, error)) return 0;
  void* payload = calloc(1, payload_size);
  if (!payload) {
    // Puts the block back and zeroes the handle, so the caller can reuse it.
    script_arena_free(arena, handle);
    set_error(error, ZARN_ENOMEM);
    return 0;
  }
  handle->block->payload = payload;
  handle->data = payload;
  return 1;
}

int script_arena_free(ScriptRecordArena* arena, ScriptArenaHandle* handle) {
  if (!arena || !handle || !handle->block) return 0;
  ScriptArenaBlock* block = handle->block;
  ScriptArenaBlock** link = &arena->used_list;
  while (*link && *link != block) link = &(*link)->next;
  // A block not on this arena's used list is refused before anything changes.
  if (!*link) return 0;
  *link = block->next;
  free(block->payload);
  block->payload = nullptr;
  ScriptArenaBlock* prev = nullptr;
  ScriptArenaBlock* next = arena->free_list;
  while (next && next->offset < block->offset) {
    prev = next;
    next = next->next;
  }
  block->next = next;
  if (prev) {
    prev->next = block;
  } else {
    arena->free_list = block;
  }
  // Joining regains the neighbour's header: two touching blocks of 8 become 16 plus one header.
  // The next block goes first, so the join with the previous one below carries the combined size.
  if (next && block->offset + SCRIPT_ARENA_HEADER + block->size == next->offset) {
    block->size += SCRIPT_ARENA_HEADER + next->size;
    block->next = next->next;
    free(next);
  }
  if (prev && prev->offset + SCRIPT_ARENA_HEADER + prev->size == block->offset) {
    prev->size += SCRIPT_ARENA_HEADER + block->size;
    prev->next = block->next;
    free(block);
  }
  memset(handle, 0, sizeof(*handle));
  return 1;
}

int script_arena_destroy(ScriptRecordArena* arena) {
  // Refused while any piece is in use, because handles point into the buffer.
  if (!arena || arena->used_list) return 0;
  while (arena->free_list) {
    ScriptArenaBlock* next = arena->free_list->next;
    free(arena->free_list);
    arena->free_list = next;
  }
  free(arena->buffer);
  arena->buffer = nullptr;
  return 1;
}

uint32_t script_arena_free_blocks(const ScriptRecordArena* arena) {
  uint32_t n = 0;
  for (const ScriptArenaBlock* b = arena ? arena->free_list : nullptr; b; b = b->next) ++n;
  return n;
}

uint32_t script_arena_largest_free(const ScriptRecordArena* arena) {
  uint32_t best = 0;
  for (const ScriptArenaBlock* b = arena ? arena->free_list : nullptr; b; b = b->next) {
    if (b->size > best) best = b->size;
  }
  return best;
}
