/*
 * Keeps copies of placement records on a doubly linked list whose nodes are owned through the
 * caller's slot, and releases world objects placed from a course. Adding fills an empty slot and
 * removing clears it.
 */
#include "game/actors/actor_placements.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "host/common/status.h"

int actor_placement_add(ActorPlacementList* list, ActorPlacementNode** slot, const uint8_t* payload, uint64_t size) {
  if (!list || !slot || *slot || !payload || size < ACTOR_PLACEMENT_RECORD) return ZARN_EINVAL;
  if (list->count == UINT64_MAX) return ZARN_EOVERFLOW;
  ActorPlacementNode* n = (ActorPlacementNode*)calloc(1, sizeof *n);
  if (!n) return ZARN_ENOMEM;
  // A longer payload is accepted but cut: of 300 bytes, bytes 0 to 207 are kept.
  memcpy(n->record, payload, ACTOR_PLACEMENT_RECORD);
  n->next = list->head;
  if (list->head) list->head->previous = n;
  list->head = n;
  ++list->count;
  *slot = n;
  return 0;
}

int actor_placement_remove(ActorPlacementList* list, ActorPlacementNode** slot) {
  if (!list || !slot || !*slot) return ZARN_EINVAL;
  ActorPlacementNode* n = *slot;
  // Only a node of this list: a stale slot must not unlink another list's nodes.
  if (n->previous ? n->previous->next != n : list->head != n) return ZARN_EINVAL;
  // Both neighbours must point back at the node before a link is changed.
  if (n->next && n->next->previous != n) return ZARN_EINVAL;
  if (n->previous)
    n->previous->next = n->next;
  else
    list->head = n->next;
  if (n->next) n->next->previous = n->previous;
  --list->count;
  free(n);
  *slot = nullptr;
  return 0;
}

int world_object_release_placed(WorldObject** slot, WorldObjectWorld* world) {
  if (!slot || !*slot || !world) return 0;
  // Success needs both the call's result and an emptied slot.
  return world_object_destroy(slot, world) && !*slot;
}
