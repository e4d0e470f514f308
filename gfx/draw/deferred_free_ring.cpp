#include "gfx/draw/deferred_free_ring.h"

int deferred_free_queue(DeferredFreeRing* ring, DeferredFreeItem* item) {
  if (!ring || !item || !item->release || item->queued) return 0;
  if (ring->advancing || ring->index >= DEFERRED_FREE_SLOTS) return 0;
  item->next = ring->slots[ring->index];
  item->queued = 1;
  ring->slots[ring->index] = item;
  return 1;
}

int deferred_free_advance(DeferredFreeRing* ring) {
  if (!ring || ring->index >= DEFERRED_FREE_SLOTS) return 0;
  // A slot stopped part-way is finished before the ring moves on.
  if (!ring->advancing) {
    ring->index = (ring->index + 1) & (DEFERRED_FREE_SLOTS - 1);
    ring->advancing = 1;
  }
  DeferredFreeItem** head = &ring->slots[ring->index];
  while (DeferredFreeItem* item = *head) {
    // Read before the call: a finished callback may have freed the item.
    DeferredFreeItem* next = item->next;
    if (!item->release(item)) return 0;
    *head = next;
  }
  ring->advancing = 0;
  return 1;
}

int deferred_free_drain(DeferredFreeRing* ring) {
  if (!ring) return 0;
  if (ring->advancing && !deferred_free_advance(ring)) return 0;
  for (uint32_t i = 0; i < DEFERRED_FREE_SLOTS; i++) {
    if (!deferred_free_advance(ring)) return 0;
  }
  return 1;
}
