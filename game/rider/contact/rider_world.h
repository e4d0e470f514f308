// What the nearby actor cache and the rider contacts reach of the world beyond the octree
// and the world objects: terrain patches and world parts (entries that start with their
// octree link), the geometry facts of an actor's kind, the gameplay's world object table,
// world data blocks with their type-3 tables, the object lighting, and the delivery of a
// contact to a course script or an actor. Those belong to the world, the actors and the
// script host; rider_world_ops_unbuilt() gives entries answering 129 and the tests install
// scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct Actor;
struct LifetimeToken;
struct Rider;
struct RiderContact;
struct WorldObject;

// What the cache needs of an actor of its kind to decide on its geometry.
struct NearbyActorFacts {
  uint32_t linked;   // the rider or attachment link of kinds 0, 1, 4, 7 and 10 is set
  uint32_t present;  // the kind's record (motion, controller, shape) exists
  uint32_t busy;
  int32_t error;     // the record's first sticky error, 0 for none
  uint32_t has_box;  // a current box exists (a path controller, a position, a stored box)
  float box[8];
};

// The type-3 table of a world data block.
struct ContactDataTable {
  uint32_t type;
  uint32_t count;
  const void* entries;  // count entries of entry_size bytes
  uint32_t entry_size;
};

struct RiderWorldOps {
  void* context;
  // Terrain patches: the box, a counted hold and its release (16 when refused).
  int (*patch_box)(void* context, const void* patch, float box[8]);
  int (*patch_retain)(void* context, void* patch);
  void (*patch_release)(void* context, void* patch);
  // World parts: the lifetime token and the kind (6 a light).
  LifetimeToken* (*part_token)(void* context, const void* part);
  uint32_t (*part_kind)(void* context, const void* part);
  int (*actor_facts)(void* context, const Actor* actor, NearbyActorFacts* out);
  // 1 when the object's handle still resolves to the object in the table, else 0.
  int (*object_resolves)(void* context, const void* table, const WorldObject* object);
  uint32_t (*object_handle)(void* context, const WorldObject* object);
  int (*light_from_parts)(void* context, void* const* parts, uint32_t count, const void* bone, void* lighting);
  // World data blocks: the typed table (120 without one), retain (its error refuses),
  // release and whether the block is loaded.
  int (*block_table)(void* context, const void* block, ContactDataTable* out);
  int (*block_retain)(void* context, void* block);
  void (*block_release)(void* context, void* block);
  int (*block_loaded)(void* context, const void* block);
  // The receivers of a contact: the course script with the step context's script
  // instance and gameplay, or the object's attached actor.
  int (*script_contact_deliver)(void* context, void* instance, void* gameplay, Rider* rider, RiderContact* record,
                                void* response);
  int (*actor_contact_deliver)(void* context, Actor* actor, Rider* rider, RiderContact* record, void* response);
};

const RiderWorldOps* rider_world_ops_unbuilt(void);
const RiderWorldOps* rider_world_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const RiderWorldOps* rider_world_ops_install(const RiderWorldOps* ops);
