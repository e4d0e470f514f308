// Memory blocks shared between the sound side, which writes sample data into them, and the
// audio output, which reads them through views from its own thread. One plain mutex in the
// provider orders every write, every read run (lock, reads, unlock), and the counting of
// blocks and views; it is never held across a call out of this file.
//
// Results are 0 or one of these negative codes (not status codes: the audio output reads
// them as they are).
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"

enum : int {
  SHARED_BLOCK_BAD = -1,       // bad argument or state
  SHARED_BLOCK_IN_USE = -3,    // still in use, or a counter is full
  SHARED_BLOCK_OUTSIDE = -4,   // a read outside the view
  SHARED_BLOCK_MUTEX = -5,     // the mutex failed to be created, locked or destroyed
  SHARED_BLOCK_NO_MEMORY = -6,
};

struct SharedBlockProvider {
  PlatformMutex mutex;
  uint64_t blocks;             // live blocks
};

struct SharedBlock {
  SharedBlockProvider* provider;
  uint8_t* data;               // allocated with the block
  uint64_t size;
  uint64_t views;              // live views; all bits set is full
};

struct SharedBlockView {
  SharedBlock* block;
  uint64_t offset;
  uint64_t length;
};

struct SharedBlockViewRequest {
  SharedBlock* block;
  uint64_t offset;
  uint64_t length;
};

// The table handed to the audio output: the provider first, then the operations.
struct SharedBlockOps {
  SharedBlockProvider* provider;
  int (*view_acquire)(SharedBlockProvider* provider, const SharedBlockViewRequest* request, SharedBlockView** out);
  int (*lock)(SharedBlockProvider* provider, void** token);
  int (*view_read)(SharedBlockProvider* provider, void* token, const SharedBlockView* view, uint64_t position,
                   void* destination, uint64_t length, uint64_t* read);
  void (*unlock)(SharedBlockProvider* provider, void* token);
  int (*view_release)(SharedBlockProvider* provider, SharedBlockView* view);
};

int shared_block_provider_create(SharedBlockProvider** slot);
// -3 while blocks are alive; when the mutex cannot be destroyed the provider stays.
int shared_block_provider_destroy(SharedBlockProvider** slot);
// The data is not cleared.
int shared_block_alloc(SharedBlockProvider* provider, uint64_t size, SharedBlock** slot);
int shared_block_write(SharedBlock* block, uint64_t offset, const void* source, uint64_t length);
// -3 while views are alive (the block stays).
int shared_block_free(SharedBlock** slot);
void shared_block_provider_get_ops(SharedBlockOps* out, SharedBlockProvider* provider);

int shared_block_view_acquire(SharedBlockProvider* provider, const SharedBlockViewRequest* request,
                              SharedBlockView** out);
// On success the provider stays locked and the token is the provider itself.
int shared_block_provider_lock(SharedBlockProvider* provider, void** token);
// Only between lock and unlock. Bytes read is 0 unless the whole length was copied.
int shared_block_view_read(SharedBlockProvider* provider, void* token, const SharedBlockView* view,
                           uint64_t position, void* destination, uint64_t length, uint64_t* read);
// Unlocks only when the token is the provider.
void shared_block_provider_unlock(SharedBlockProvider* provider, void* token);
// -1 without freeing when the block has no views.
int shared_block_view_release(SharedBlockProvider* provider, SharedBlockView* view);
