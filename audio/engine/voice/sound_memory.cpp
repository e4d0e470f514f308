/*
 * Sends each allocation and release of the engine through one atomically swapped table of
 * functions, with calloc and free behind the default table.
 */
#include "audio/engine/voice/sound_memory.h"

#include <stdlib.h>

#include <atomic>

namespace {

// calloc of 0 bytes may return null, which callers would take for a refusal, so one byte is asked
// for.
void* libc_zeroed(void*, size_t size) { return calloc(1, size ? size : 1); }
void libc_release(void*, void* block) { free(block); }

const SoundMemoryOps g_default = {nullptr, libc_zeroed, libc_release};
std::atomic<const SoundMemoryOps*> g_ops{&g_default};

}  // namespace

const SoundMemoryOps* sound_memory_default(void) { return &g_default; }

const SoundMemoryOps* sound_memory_install(const SoundMemoryOps* ops) {
  return g_ops.exchange(ops ? ops : &g_default);
}

void* sound_memory_zeroed(size_t size) {
  const SoundMemoryOps* ops = g_ops.load(std::memory_order_acquire);
  return ops->zeroed(ops->context, size);
}

void sound_memory_release(void* block) {
  if (!block) return;
  const SoundMemoryOps* ops = g_ops.load(std::memory_order_acquire);
  ops->release(ops->context, block);
}
