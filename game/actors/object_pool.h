// The world object pool: up to 64 light copies of world objects that draw their source's
// model at a transform of their own (the cars of a spline train). Every copy has a handle
// in the pool's own table tag, so it resolves like any other world object. Engine thread.
#pragma once

#include <stdint.h>

#include "game/actors/world_object.h"
#include "host/common/results.h"

enum : uint32_t {
  OBJECT_POOL_CAPACITY = 64,
  OBJECT_POOL_TAG = 128,
  OBJECT_INSTANCE_FLAG = 0x2000,  // added to the source's state word
  OBJECT_CAR_CLEAR = 0x160,       // state bits a car drops before it gains 0x20
};

// A copy of a source object: a world object first, then what ties it to its source.
struct ObjectInstance {
  WorldObject object;
  WorldOwnerRecord lifetime;  // count 1 while the pool holds it; its release frees it
  WorldObject* source;        // borrowed
  WorldObject* parent;
  ObjectInstance* self;
  uint32_t handle;  // tag | slot << 8
  uint32_t pad;
};

struct ObjectPoolEntry {
  ObjectInstance* instance;
  int32_t next_free;  // -1 ends the list
  int32_t in_use;
};

struct WorldObjectPool {
  ObjectPoolEntry* entries;
  uint64_t capacity;
  int32_t free_head;  // -1 when full
  uint32_t tag;
  int32_t busy;  // every operation answers 16 while set
};

// The course's octree record: a change counter followed by the octree.
struct WorldOctreeRecord {
  uint32_t changes;
  uint32_t pad;
  void* octree;
};

int object_pool_init(WorldObjectPool* pool);
int object_pool_free(WorldObjectPool* pool);

// wanted: a slot or -1 for the free list's head.
int object_instance_create(WorldObjectPool* pool, WorldObject* source, ObjectInstance** slot, int32_t wanted);
int object_instance_create_at(WorldObjectPool* pool, WorldObject* source, uint32_t handle, ObjectInstance** slot);
// as_car: the copy's flags become (source flags AND NOT 0x160) OR 0x20.
int object_instance_create_next(WorldObjectPool* pool, WorldObject* source, int as_car, ObjectInstance** slot);
// *slot holds the instance; cleared when it went back to the pool.
int object_instance_remove(WorldObjectPool* pool, ObjectInstance** slot, WorldOctreeRecord* octree, StepResult* out);

WorldObject* world_object_handle_resolve(const WorldObjectPool* pool, uint32_t handle);
uint32_t object_instance_count(const WorldObjectPool* pool, const WorldObject* source);
