/*
 * Readies an object for a new spawn by resolving its handle and retiring a replaceable actor, and
 * tells whether a context's tables are idle.
 */
#include "game/actors/spawn_target.h"

#include "game/actors/actor_neighbours.h"
#include "host/common/status.h"

int spawn_object_take(const ActorSpawnContext* ctx, WorldObject* self, uint32_t handle, const uint32_t* kept,
                      uint32_t kept_count, WorldObject** out) {
  if (out) *out = nullptr;
  if (!ctx || !out || (kept_count && !kept)) return ZARN_EINVAL;
  WorldObject* o = world_handle_object(ctx, handle, self);
  if (!o) return ZARN_OK;
  if (Actor* current = o->actor) {
    for (uint32_t i = 0; i < kept_count; ++i)
      if (current->klass == kept[i]) return ZARN_OK;
    int rc = actor_retire(current);
    if (rc != ZARN_OK) return rc;
    if (o->actor) return ZARN_EBUSY;
  }
  *out = o;
  return ZARN_OK;
}

bool world_tables_idle(const ActorSpawnContext* s) {
  // Without tables the loop is skipped and special alone decides; a null special counts as idle.
  for (uint32_t t = 0; s->tables && t < s->table_count; ++t)
    if (s->tables[t].busy) return false;
  return !s->special || !s->special->busy;
}
