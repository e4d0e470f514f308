/*
 * Puts the head and its bytes in a single malloc block, so the data pointer is the block address
 * plus the head size and one free ends both. Creation gives the caller the first reference.
 */
#include "files/shared_buffer.h"

#include <stdlib.h>

#include <new>

static_assert(sizeof(SharedBuffer) == 16, "the bytes follow a 16-byte head");

SharedBuffer* shared_buffer_create(uint64_t length) {
  if (length > UINT64_MAX - sizeof(SharedBuffer)) return nullptr;
  void* block = malloc((size_t)(sizeof(SharedBuffer) + length));
  if (!block) return nullptr;
  SharedBuffer* b = new (block) SharedBuffer;
  b->references.store(1, std::memory_order_relaxed);
  b->length = length;
  return b;
}

uint8_t* shared_buffer_data(SharedBuffer* buffer) {
  return buffer ? (uint8_t*)buffer + sizeof(SharedBuffer) : nullptr;
}

uint64_t shared_buffer_size(const SharedBuffer* buffer) { return buffer ? buffer->length : 0; }

bool shared_buffer_retain(SharedBuffer* buffer) {
  if (!buffer) return false;
  uint64_t n = buffer->references.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads n, so both limits are tested again each round. Adding to all ones
    // would wrap to 0.
    if (n == 0 || n == UINT64_MAX) return false;
  } while (!buffer->references.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

void shared_buffer_release(SharedBuffer** slot) {
  if (!slot || !*slot) return;
  SharedBuffer* b = *slot;
  *slot = nullptr;
  // fetch_sub returns the count before the drop, so 1 marks the last holder.
  if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~SharedBuffer();
    free(b);
  }
}
