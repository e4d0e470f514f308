// The course's world objects as the effect groups and the crowds find them by handle: the
// section lists and the shared list of the world holder, and the gameplay's handle table
// (the pool of tag 0x80). A handle's low byte is the tag, bits 8..31 the index.
#pragma once

#include <stdint.h>

struct WorldObject;
struct WorldObjectTable;
struct WorldObjectPool;

enum : uint32_t {
  SCENE_HANDLE_POOL_TAG = 0x80,
  SCENE_HANDLE_SHARED_TAG = 0xFF,
  SCENE_HANDLE_NONE = 0xFFFFFFFFu,
};

struct SceneObjectTables {
  WorldObjectTable* sections;  // section_count lists, by section index
  uint32_t section_count;
  WorldObjectTable* shared;  // tag 0xFF
};

// The object a handle names: through the pool when the tag is the pool's, the shared list
// for 0xFF, else the section's list when the index is below its count. Null for nothing.
WorldObject* scene_object_resolve(const SceneObjectTables* tables, const WorldObjectPool* pool, uint32_t handle);
// The handle under which the object is found, searched in the pool, the shared list and
// the sections; SCENE_HANDLE_NONE when it is in none.
uint32_t scene_object_handle(const SceneObjectTables* tables, const WorldObjectPool* pool, const WorldObject* object);
