/*
 * Hands out copies of world objects from a fixed table whose unused slots form a linked free list.
 * Creating a copy borrows its source, raises the shared model's two use counts and takes a slot;
 * removing it leaves the octree, gives back the slot and the source, and drops the pool's count on
 * the copy. The memory and the model's counts go only when that count reaches zero, in
 * object_instance_free.
 */
#include "game/actors/object_pool.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "host/common/status.h"

namespace {

void object_instance_free(void* user) {
  // Reached through the lifetime record. source is already null when object_instance_remove has
  // returned it, which keeps the borrow from being given back twice.
  ObjectInstance* in = (ObjectInstance*)user;
  WorldModel* model = in->object.model_link;
  if (model) {
    if (model->table_uses) --model->table_uses;
    if (model->users) --model->users;
  }
  if (in->source) world_object_return(in->source);
  free(in);
}

// Compares addresses only, so object_instance_remove can reject an unknown pointer before reading
// through it.
int32_t slot_of(const WorldObjectPool* pool, const ObjectInstance* in) {
  for (uint64_t i = 0; i < pool->capacity; ++i)
    if (pool->entries[i].instance == in) return (int32_t)i;
  return -1;
}

}  // namespace

int object_pool_init(WorldObjectPool* pool) {
  // The pool must start zeroed, as object_pool_free leaves it, since a set entries pointer is
  // refused.
  if (!pool || pool->entries) return ZARN_EINVAL;
  ObjectPoolEntry* entries = (ObjectPoolEntry*)calloc(OBJECT_POOL_CAPACITY, sizeof(ObjectPoolEntry));
  if (!entries) return ZARN_ENOMEM;
  // Handed out from the top slot downwards.
  for (int32_t i = 0; i < (int32_t)OBJECT_POOL_CAPACITY; ++i) entries[i].next_free = i - 1;
  pool->entries = entries;
  pool->capacity = OBJECT_POOL_CAPACITY;
  // Slot 63 links to 62 and so on down to slot 0, whose -1 ends the list.
  pool->free_head = (int32_t)OBJECT_POOL_CAPACITY - 1;
  pool->tag = OBJECT_POOL_TAG;
  pool->busy = 0;
  return ZARN_OK;
}

int object_pool_free(WorldObjectPool* pool) {
  if (!pool) return ZARN_EINVAL;
  if (pool->busy) return ZARN_EBUSY;
  if (!pool->entries) return ZARN_EINVAL;
  for (uint64_t i = 0; i < pool->capacity; ++i)
    if (pool->entries[i].in_use) return ZARN_EBUSY;
  free(pool->entries);
  memset(pool, 0, sizeof *pool);
  return ZARN_OK;
}

int object_instance_create(WorldObjectPool* pool, WorldObject* source, ObjectInstance** slot, int32_t wanted) {
  if (!pool) return ZARN_EINVAL;
  if (pool->busy) return ZARN_EBUSY;
  if (!slot || !source || !pool->entries || *slot || source->retired || !source->model_link) return ZARN_EINVAL;
  int32_t head = pool->free_head;
  if (head < 0) return ZARN_ENOMEM;
  int32_t chosen = head, before = -1;
  if (wanted >= 0 && wanted != head) {
    if ((uint64_t)wanted >= pool->capacity) return ZARN_EINVAL;
    // The list is linked one way, so taking a slot from its middle needs the slot before it. With
    // 63, 62 and 61 free and 61 wanted, the walk stops at 62, whose link then skips 61. The step
    // count bounds the walk.
    uint64_t steps = 0;
    for (int32_t at = head; at >= 0 && steps < pool->capacity; at = pool->entries[at].next_free, ++steps)
      if (pool->entries[at].next_free == wanted) {
        before = at;
        break;
      }
    // Not being on the free list means the slot is taken.
    if (before < 0) return ZARN_EBUSY;
    chosen = wanted;
  }
  WorldModel* model = source->model_link;
  if (model->users == UINT32_MAX || model->table_uses == UINT32_MAX) return ZARN_EOVERFLOW;
  ObjectInstance* in = (ObjectInstance*)calloc(1, sizeof *in);
  if (!in) return ZARN_ENOMEM;
  // This is the last step that can fail, so only the allocation has to be undone; the counts and
  // the free list change after it.
  if (!world_object_borrow(source)) {
    free(in);
    return ZARN_EBUSY;
  }
  ++model->users;
  ++model->table_uses;
  ObjectPoolEntry* e = &pool->entries[chosen];
  if (before < 0)
    pool->free_head = e->next_free;
  else
    pool->entries[before].next_free = e->next_free;
  *e = {in, -1, 1};

  WorldObject* o = &in->object;
  memcpy(o->bounds, source->bounds, sizeof o->bounds);
  o->lit = source->lit;
  memcpy(o->floats50, source->floats50, sizeof o->floats50);
  o->light_id = source->light_id;
  o->draw_key = source->draw_key;
  o->word9c = source->word9c;
  o->model_link = model;
  o->binding = source->binding;
  o->actor = source->actor;
  o->self = o;
  in->lifetime = {1, object_instance_free, in};
  o->owner = &in->lifetime;
  in->source = source;
  in->parent = source;
  in->self = in;
  // Slot 5 gives 128 | 5 << 8, which is 0x580.
  in->handle = pool->tag | (uint32_t)chosen << 8;
  world_object_state_set(o, source->lit.state | OBJECT_INSTANCE_FLAG);
  *slot = in;
  return ZARN_OK;
}

int object_instance_create_at(WorldObjectPool* pool, WorldObject* source, uint32_t handle, ObjectInstance** slot) {
  if (!pool) return ZARN_EINVAL;
  if ((handle & 0xFF) != pool->tag || (handle >> 8) >= pool->capacity) return ZARN_EINVAL;
  return object_instance_create(pool, source, slot, (int32_t)(handle >> 8));
}

int object_instance_create_next(WorldObjectPool* pool, WorldObject* source, int as_car, ObjectInstance** slot) {
  int rc = object_instance_create(pool, source, slot, -1);
  if (rc == ZARN_OK && as_car) {
    WorldObject* o = &(*slot)->object;
    // 0x2000 lies outside the cleared bits and survives: a source state of 0x1C0 ends as 0x20A0.
    world_object_state_set(o, (o->lit.state & ~OBJECT_CAR_CLEAR) | WORLD_OBJECT_COLLIDE_BOX);
  }
  return rc;
}

int object_instance_remove(WorldObjectPool* pool, ObjectInstance** slot, WorldOctreeRecord* octree, StepResult* out) {
  if (out) step_result_clear(out);
  if (!pool) return ZARN_EINVAL;
  if (pool->busy) return ZARN_EBUSY;
  if (!slot || !*slot || !octree || !out || !pool->entries) return ZARN_EINVAL;
  ObjectInstance* in = *slot;
  int32_t at = slot_of(pool, in);
  if (at < 0 || !pool->entries[at].in_use) return ZARN_EINVAL;
  WorldObject* o = &in->object;
  if (o->registered) {
    ++octree->changes;
    const ActorNeighbourOps* ops = actor_neighbours();
    if (!ops->octree_remove(ops->context, octree->octree, o, 0, o->bounds)) return ZARN_EIO;
    o->registered = 0;
  }
  // On this return *slot stays set but the octree entry is already gone; a later call finds
  // registered at 0 and skips that part.
  if (o->refs || o->borrows) return ZARN_EBUSY;
  *slot = nullptr;
  pool->entries[at] = {nullptr, pool->free_head, 0};
  pool->free_head = at;
  o->retired = 1;
  o->actor = nullptr;
  in->parent = nullptr;
  WorldObject* source = in->source;
  in->source = nullptr;
  world_object_return(source);
  o->owner = nullptr;
  if (in->lifetime.count && --in->lifetime.count == 0) object_instance_free(in);
  out->done = 1;
  out->clean = 1;
  return ZARN_OK;
}

WorldObject* world_object_handle_resolve(const WorldObjectPool* pool, uint32_t handle) {
  // A handle names a slot, not a particular copy: once the slot is reused, the old handle resolves
  // to the new occupant.
  if (!pool || !pool->entries || (handle & 0xFF) != pool->tag) return nullptr;
  uint32_t at = handle >> 8;
  if (at >= pool->capacity || !pool->entries[at].in_use || !pool->entries[at].instance) return nullptr;
  return &pool->entries[at].instance->object;
}

uint32_t object_instance_count(const WorldObjectPool* pool, const WorldObject* source) {
  if (!pool || !pool->entries || !source) return 0;
  uint32_t n = 0;
  for (uint64_t i = 0; i < pool->capacity; ++i)
    n += pool->entries[i].in_use && pool->entries[i].instance && pool->entries[i].instance->source == source;
  return n;
}
