// The gameplay actor list a course's sections fill: one node per actor placement record of
// the world, holding a copy of the record's first 208 bytes, newest first. Nodes are made by
// the section's registration and freed by its release. Engine thread only.
#pragma once

#include <stdint.h>

struct WorldObject;
struct WorldObjectWorld;

enum : uint32_t {
  ACTOR_PLACEMENT_RECORD = 208,
};

struct ActorPlacementNode {
  ActorPlacementNode* next;
  ActorPlacementNode* previous;
  uint8_t record[ACTOR_PLACEMENT_RECORD];
};

struct ActorPlacementList {
  ActorPlacementNode* head;
  uint64_t count;
};

// 0 with the new node at the head of the list and in *slot; 22 for a missing list or slot,
// an occupied slot or a payload under 208 bytes; 12 without memory.
int actor_placement_add(ActorPlacementList* list, ActorPlacementNode** slot, const uint8_t* payload, uint64_t size);
// Unlinks and frees the node of *slot and clears the slot: 0, or 22 for a node not on the list.
int actor_placement_remove(ActorPlacementList* list, ActorPlacementNode** slot);

// Takes a placed world object out of the octree and releases it: 1 when it was released
// and *slot cleared, 0 while it cannot go yet (the octree refused or it is still borrowed).
int world_object_release_placed(WorldObject** slot, WorldObjectWorld* world);
