// Where the mixing engine takes its memory: one table for the whole library, so a test
// can make any allocation fail and see that nothing is left behind.
#pragma once

#include <stddef.h>

struct SoundMemoryOps {
  void* context;
  void* (*zeroed)(void* context, size_t size);  // null when refused
  void (*release)(void* context, void* block);  // null blocks are ignored
};

// The C library's allocator.
const SoundMemoryOps* sound_memory_default(void);
// Installs ops (null: the default) and returns the table in force before.
const SoundMemoryOps* sound_memory_install(const SoundMemoryOps* ops);

void* sound_memory_zeroed(size_t size);
void sound_memory_release(void* block);
