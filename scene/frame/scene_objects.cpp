/*
 * Turns handles into world objects and back, using the section lists, the shared list and the
 * pool. Both directions borrow the tables and pool from the caller and keep no state between
 * calls; a failed lookup ends in null or SCENE_HANDLE_NONE.
 */
#include "scene/frame/scene_objects.h"

#include "game/actors/controller.h"
#include "game/actors/object_pool.h"

namespace {

WorldObject* from_table(const WorldObjectTable* t, uint32_t index) {
  if (!t || !t->objects || index >= t->object_count) return nullptr;
  return t->objects[index];
}

uint32_t find_in(const WorldObjectTable* t, const WorldObject* object, uint32_t tag) {
  if (!t || !t->objects) return SCENE_HANDLE_NONE;
  // The index has 24 bits in a handle, hence the second bound. Index 5 of section 2 gives 2 | 5 <<
  // 8 = 0x502.
  for (uint32_t i = 0; i < t->object_count && i < 0x1000000u; ++i)
    if (t->objects[i] == object) return tag | i << 8;
  return SCENE_HANDLE_NONE;
}

}  // namespace

WorldObject* scene_object_resolve(const SceneObjectTables* tables, const WorldObjectPool* pool, uint32_t handle) {
  const uint32_t tag = handle & 0xFFu;
  if (pool && tag == pool->tag) return world_object_handle_resolve(pool, handle);
  if (!tables) return nullptr;
  if (tag == SCENE_HANDLE_SHARED_TAG) return from_table(tables->shared, handle >> 8);
  if (tag >= tables->section_count || !tables->sections) return nullptr;
  return from_table(&tables->sections[tag], handle >> 8);
}

uint32_t scene_object_handle(const SceneObjectTables* tables, const WorldObjectPool* pool, const WorldObject* object) {
  if (!object) return SCENE_HANDLE_NONE;
  if (pool && pool->entries) {
    for (uint64_t i = 0; i < pool->capacity; ++i) {
      const ObjectPoolEntry& e = pool->entries[i];
      if (e.in_use && e.instance && &e.instance->object == object) return e.instance->handle;
    }
  }
  if (!tables) return SCENE_HANDLE_NONE;
  uint32_t h = find_in(tables->shared, object, SCENE_HANDLE_SHARED_TAG);
  // Entered only while the shared list gave no match. Section 0xFF is left out because that tag
  // already means the shared list.
  for (uint32_t s = 0; h == SCENE_HANDLE_NONE && tables->sections && s < tables->section_count && s < 0xFF; ++s)
    h = find_in(&tables->sections[s], object, s);
  return h;
}
