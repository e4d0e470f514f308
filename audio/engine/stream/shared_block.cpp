/*
 * Manages heap blocks that are written directly and read through counted views, with one mutex per
 * provider. The counts fix the order of teardown: views are released before their block is freed,
 * and blocks are freed before the provider is destroyed. A reader acquires a view, locks the
 * provider, makes any number of reads, unlocks and finally releases the view. The other operations
 * that use the mutex take it themselves, so they belong outside that locked stretch.
 */
#include "audio/engine/stream/shared_block.h"

#include <stdlib.h>
#include <string.h>

// The slot must hold null on entry, so a live provider is not overwritten; it is set only on full
// success.
int shared_block_provider_create(SharedBlockProvider** slot) {
  if (!slot || *slot) return SHARED_BLOCK_BAD;
  SharedBlockProvider* p = (SharedBlockProvider*)calloc(1, sizeof *p);
  if (!p) return SHARED_BLOCK_NO_MEMORY;
  if (platform_mutex_init(&p->mutex) != 0) {
    free(p);
    return SHARED_BLOCK_MUTEX;
  }
  *slot = p;
  return 0;
}

int shared_block_provider_destroy(SharedBlockProvider** slot) {
  if (!slot || !*slot) return SHARED_BLOCK_BAD;
  SharedBlockProvider* p = *slot;
  if (platform_mutex_lock(&p->mutex) != 0) return SHARED_BLOCK_MUTEX;
  // The count is copied so that the mutex is unlocked again before it is destroyed. No other
  // thread may start using the provider from here on.
  uint64_t blocks = p->blocks;
  platform_mutex_unlock(&p->mutex);
  if (blocks != 0) return SHARED_BLOCK_IN_USE;
  if (platform_mutex_destroy(&p->mutex) != 0) return SHARED_BLOCK_MUTEX;
  free(p);
  *slot = nullptr;
  return 0;
}

int shared_block_alloc(SharedBlockProvider* provider, uint64_t size, SharedBlock** slot) {
  if (!provider || !slot || size == 0 || *slot) return SHARED_BLOCK_BAD;
  // Matters where size_t is narrower than 64 bits: the cast below would otherwise allocate a
  // shorter block than b->size claims.
  if (size > SIZE_MAX) return SHARED_BLOCK_NO_MEMORY;
  SharedBlock* b = (SharedBlock*)calloc(1, sizeof *b);
  uint8_t* data = (uint8_t*)malloc((size_t)size);
  // Either allocation may have failed alone; free accepts the null one.
  if (!b || !data) {
    free(b);
    free(data);
    return SHARED_BLOCK_NO_MEMORY;
  }
  if (platform_mutex_lock(&provider->mutex) != 0) {
    free(b);
    free(data);
    return SHARED_BLOCK_MUTEX;
  }
  // Counting is the last step that depends on the lock, so no failure path has to take it back.
  provider->blocks++;
  platform_mutex_unlock(&provider->mutex);
  b->provider = provider;
  b->data = data;
  b->size = size;
  *slot = b;
  return 0;
}

int shared_block_write(SharedBlock* block, uint64_t offset, const void* source, uint64_t length) {
  // The length is compared with the space left, since offset + length could wrap. With size 100
  // and offset 90, a length of 20 exceeds the remaining 10 and is refused.
  if (!block || (!source && length > 0) || offset > block->size || length > block->size - offset) {
    return SHARED_BLOCK_BAD;
  }
  if (platform_mutex_lock(&block->provider->mutex) != 0) return SHARED_BLOCK_MUTEX;
  if (length > 0) memcpy(block->data + offset, source, (size_t)length);
  platform_mutex_unlock(&block->provider->mutex);
  return 0;
}

int shared_block_free(SharedBlock** slot) {
  if (!slot || !*slot) return SHARED_BLOCK_BAD;
  SharedBlock* b = *slot;
  SharedBlockProvider* p = b->provider;
  if (platform_mutex_lock(&p->mutex) != 0) return SHARED_BLOCK_MUTEX;
  if (b->views != 0) {
    platform_mutex_unlock(&p->mutex);
    return SHARED_BLOCK_IN_USE;
  }
  // The count falls under the lock, and the memory is released after it, which keeps the locked
  // stretch short.
  p->blocks--;
  platform_mutex_unlock(&p->mutex);
  free(b->data);
  free(b);
  *slot = nullptr;
  return 0;
}

void shared_block_provider_get_ops(SharedBlockOps* out, SharedBlockProvider* provider) {
  if (!out) return;
  out->provider = provider;
  out->view_acquire = shared_block_view_acquire;
  out->lock = shared_block_provider_lock;
  out->view_read = shared_block_view_read;
  out->unlock = shared_block_provider_unlock;
  out->view_release = shared_block_view_release;
}

// Checks the range once, so that every view lies wholly inside its block; shared_block_view_read
// relies on this and checks only against the view. An empty view at the very end is allowed.
int shared_block_view_acquire(SharedBlockProvider* provider, const SharedBlockViewRequest* request,
                              SharedBlockView** out) {
  if (!out || !provider || !request || !request->block || request->block->provider != provider ||
      request->offset > request->block->size || request->length > request->block->size - request->offset) {
    return SHARED_BLOCK_BAD;
  }
  SharedBlockView* v = (SharedBlockView*)calloc(1, sizeof *v);
  if (!v) return SHARED_BLOCK_NO_MEMORY;
  if (platform_mutex_lock(&provider->mutex) != 0) {
    free(v);
    return SHARED_BLOCK_MUTEX;
  }
  SharedBlock* b = request->block;
  // One more would wrap the count to 0, and the block could then be freed under its live views.
  if (b->views == UINT64_MAX) {
    platform_mutex_unlock(&provider->mutex);
    free(v);
    return SHARED_BLOCK_IN_USE;
  }
  b->views++;
  v->block = b;
  v->offset = request->offset;
  v->length = request->length;
  *out = v;
  platform_mutex_unlock(&provider->mutex);
  return 0;
}

// Null arguments give the mutex code here, not SHARED_BLOCK_BAD. The token is written only once
// the lock is held.
int shared_block_provider_lock(SharedBlockProvider* provider, void** token) {
  if (!provider || !token) return SHARED_BLOCK_MUTEX;
  if (platform_mutex_lock(&provider->mutex) != 0) return SHARED_BLOCK_MUTEX;
  *token = provider;
  return 0;
}

// Takes no lock itself. The token test only compares pointers, so the caller must really hold the
// lock.
int shared_block_view_read(SharedBlockProvider* provider, void* token, const SharedBlockView* view,
                           uint64_t position, void* destination, uint64_t length, uint64_t* read) {
  if (!provider || token != (void*)provider || !view || !destination || !read || !view->block ||
      view->block->provider != provider) {
    return SHARED_BLOCK_BAD;
  }
  *read = 0;
  // Positions count from the start of the view. For a view at offset 100 with length 50, position
  // 40 and length 10 copy bytes 140 to 149 of the block, while length 11 copies nothing.
  if (position > view->length || length > view->length - position) return SHARED_BLOCK_OUTSIDE;
  if (length > 0) memcpy(destination, view->block->data + view->offset + position, (size_t)length);
  *read = length;
  return 0;
}

void shared_block_provider_unlock(SharedBlockProvider* provider, void* token) {
  if (provider && token == (void*)provider) platform_mutex_unlock(&provider->mutex);
}

// Frees the view, but cannot clear the caller's pointer, which must not be used afterwards.
int shared_block_view_release(SharedBlockProvider* provider, SharedBlockView* view) {
  if (!provider || !view || !view->block || view->block->provider != provider) return SHARED_BLOCK_BAD;
  if (platform_mutex_lock(&provider->mutex) != 0) return SHARED_BLOCK_MUTEX;
  SharedBlock* b = view->block;
  if (b->views == 0) {
    platform_mutex_unlock(&provider->mutex);
    return SHARED_BLOCK_BAD;
  }
  b->views--;
  platform_mutex_unlock(&provider->mutex);
  free(view);
  return 0;
}
