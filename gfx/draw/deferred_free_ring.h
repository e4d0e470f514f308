// Delayed release of GPU-side resources that frames in flight may still read.
//
// An item queued now has its release callback run only once the ring has gone round its
// four slots: the game advances the ring once per frame, so the item outlives every frame
// that was being built or drawn when it was queued. Renderer teardown drains the ring.
// Engine thread only; no locking.
//
// Calling style: 1 done, 0 refused or not finished.
#pragma once

#include <stdint.h>

enum : uint32_t {
  DEFERRED_FREE_SLOTS = 4,
};

struct DeferredFreeItem;

// Non-zero when the item's resources are released, 0 to be called again later. The ring
// does not touch the item after a non-zero answer, so the callback may free it.
typedef int (*DeferredFreeRelease)(DeferredFreeItem* item);

// Embedded in the owner's record.
struct DeferredFreeItem {
  DeferredFreeItem* next;
  DeferredFreeRelease release;
  uint32_t queued;  // set when queued; the owner clears it once the callback has run
};

struct DeferredFreeRing {
  DeferredFreeItem* slots[DEFERRED_FREE_SLOTS];  // newest first
  uint32_t index;                                // current slot, 0..3
  uint32_t advancing;                            // a slot's callbacks are being run
};

// Adds the item to the current slot. 0 for a null ring or item, an item without callback
// or already queued, while the ring is advancing, or with the index out of range.
int deferred_free_queue(DeferredFreeRing* ring, DeferredFreeItem* item);
// Moves to the next slot and runs its items; a slot left part-way is resumed instead.
// 1 when the slot is empty, 0 when a callback asked to be called again (or a bad index).
int deferred_free_advance(DeferredFreeRing* ring);
// Runs every slot once, finishing a slot left part-way first. 1 when all ran, 0 at the
// first callback that asked to wait.
int deferred_free_drain(DeferredFreeRing* ring);
