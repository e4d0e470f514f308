// A reference-counted byte buffer that several holders share (archive indexes over a
// loaded file, for one). One heap block: the count, the length, then the bytes. Counts are
// atomic, so any thread may release.
#pragma once

#include <stdint.h>

#include <atomic>

struct SharedBuffer {
  std::atomic<uint64_t> references;  // 0 and all ones refuse new references
  uint64_t length;
  // the bytes follow
};

// A buffer of length bytes (contents undefined) with one reference; null when length + 16
// would overflow or memory runs out.
SharedBuffer* shared_buffer_create(uint64_t length);
uint8_t* shared_buffer_data(SharedBuffer* buffer);  // null for null
uint64_t shared_buffer_size(const SharedBuffer* buffer);  // 0 for null
// True when a reference was added; false for null, for a buffer already released to 0, or
// at the full mark (all ones).
bool shared_buffer_retain(SharedBuffer* buffer);
// Clears the slot and drops one reference; the last one frees the block.
void shared_buffer_release(SharedBuffer** slot);
