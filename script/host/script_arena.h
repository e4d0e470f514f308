// The script host's record arena: a 16 KiB budget from which players, nodes and other
// small records are carved, first fit, with the free list kept in address order so that
// neighbours merge back. Engine thread only.
//
// Calls answer 1 done, 0 refused; the error (0 for a plain refusal) goes to *error.
#pragma once

#include <stdint.h>

enum : uint32_t {
  SCRIPT_ARENA_BYTES = 16384,
  SCRIPT_ARENA_HEADER = 8,
  SCRIPT_ARENA_SPLIT_SPARE = 16,
};

struct ScriptArenaBlock {
  uint32_t offset;  // of the block's header in the buffer
  uint32_t size;    // data bytes after the header
  ScriptArenaBlock* next;
  void* payload;    // separately allocated payload, or null
};

struct ScriptRecordArena {
  uint8_t* buffer;
  ScriptArenaBlock* free_list;  // sorted by offset
  ScriptArenaBlock* used_list;
};

// Owned by the caller; a non-null block means the handle is in use.
struct ScriptArenaHandle {
  void* data;
  uint32_t size;
  ScriptArenaBlock* block;
};

int script_arena_create(ScriptRecordArena* arena, int* error);
int script_arena_alloc(ScriptRecordArena* arena, uint32_t size, ScriptArenaHandle* handle, int* error);
int script_arena_alloc_payload(ScriptRecordArena* arena, uint32_t size, uint32_t payload_size,
                               ScriptArenaHandle* handle, int* error);
int script_arena_free(ScriptRecordArena* arena, ScriptArenaHandle* handle);
int script_arena_destroy(ScriptRecordArena* arena);

// Free bytes and blocks, for tests and traces.
uint32_t script_arena_free_blocks(const ScriptRecordArena* arena);
uint32_t script_arena_largest_free(const ScriptRecordArena* arena);
