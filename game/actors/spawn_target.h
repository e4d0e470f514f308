// What the script spawns of the mesh and surface actors share: the object a spawn takes
// over, and whether the object tables can be read for a restore. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"

// The object a spawn works on: the handle's (-1 the calling object). *out stays null, with
// 0, when the handle does not resolve or the object's actor is of one of the kept classes;
// another actor is retired first (its answer, or 16 while it has not gone yet).
int spawn_object_take(const ActorSpawnContext* context, WorldObject* self, uint32_t handle, const uint32_t* kept,
                      uint32_t kept_count, WorldObject** out);

// None of the context's object tables is being rebuilt.
bool world_tables_idle(const ActorSpawnContext* context);
// The context names the object tables of its module's course world, not those of another
// world or a stale copy: what a replay restore resolves its handles in. Inline: records
// that resolve handles ask it once each.
inline bool world_tables_of_course(const ActorSpawnContext* context) {
  if (!context || !context->tables || !context->module) return false;
  const ActorNeighbourOps* n = actor_neighbours();
  return n->course_tables(n->context, context->module) == context->tables;
}
// What a restore, or a writer that checks its handle, resolves handles in: the course's own
// tables, not being rebuilt.
inline bool world_tables_restorable(const ActorSpawnContext* context) {
  return context && context->tables && !context->tables->busy && world_tables_of_course(context);
}
