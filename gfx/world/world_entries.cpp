/*
 * Adapts the octree and light-table functions to the entry tables that the actors and the game
 * module call through. The two fill functions store the adapters below, which cast the untyped
 * words back to their types, find the entry's link and turn the results into the bool or status
 * the tables expect.
 */
#include "gfx/world/world_entries.h"

#include <stddef.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_neighbours.h"
#include "gfx/world/light_table.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"

namespace {

// link_of lays an OctreeLink over the object's next word, so prev must follow it directly.
static_assert(offsetof(WorldObject, prev) == offsetof(WorldObject, next) + sizeof(void*), "object link");

OctreeLink* link_of(void* entry, uint32_t slot) {
  if (!entry) return nullptr;
  return slot == 0 ? (OctreeLink*)((char*)entry + offsetof(WorldObject, next)) : (OctreeLink*)entry;
}

bool insert(void*, void* octree, void* entry, uint32_t slot, const float box[8]) {
  return world_octree_insert((WorldOctree*)octree, link_of(entry, slot), slot, box) == 1;
}

bool remove(void*, void* octree, void* entry, uint32_t slot, const float box[8]) {
  return world_octree_remove((WorldOctree*)octree, link_of(entry, slot), slot, box) == 1;
}

// dropped is cleared before the call and then set from the octree's answer whatever the result, so
// it can be true even when the move returns false.
bool move(void*, void* octree, void* entry, uint32_t slot, const float old_box[8], const float new_box[8],
          bool* dropped) {
  if (dropped) *dropped = false;
  int detached = 0;
  const int ok = world_octree_move((WorldOctree*)octree, link_of(entry, slot), slot, old_box, new_box, &detached);
  if (dropped) *dropped = detached != 0;
  return ok == 1;
}

void* light_lookup(void*, void* light_context, uint32_t id) {
  const WorldLightTable* t = (const WorldLightTable*)light_context;
  if (!t || !t->loaded) return nullptr;
  return (void*)world_light_record(t, id);
}

int lights_loaded(void*, const void* light_table) {
  const WorldLights* l = (const WorldLights*)light_table;
  return l && l->table.loaded ? 1 : 0;
}

// Takes a const pointer to fit the table's signature but changes the lights; a refused unload is
// reported as busy.
int lights_unload(void*, const void* light_table) {
  WorldLights* l = (WorldLights*)light_table;
  if (!l) return ZARN_EINVAL;
  return world_lights_unload(l) ? ZARN_OK : ZARN_EBUSY;
}

}  // namespace

void gfx_world_fill_actor_neighbours(ActorNeighbourOps* t) {
  if (!t) return;
  t->octree_insert = insert;
  t->octree_remove = remove;
  t->octree_move = move;
  t->light_lookup = light_lookup;
}

void gfx_world_fill_game_graphics(GameGraphicsOps* t) {
  if (!t) return;
  t->world_lights_loaded = lights_loaded;
  t->world_lights_unload = lights_unload;
}
