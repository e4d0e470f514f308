// The identity of a world object as scripts see it: the world handle that names it in the
// actor context's tables (or its pool), and the object those tables hold under it.
#pragma once

#include <stdint.h>

struct ActorScriptContext;
struct WorldObject;

// 0 with *id the handle and *registered the object held under it; 0 with *id -1 and
// *registered null when no table names the object; 22 for a missing argument, 120
// without the context's spawn tables.
int actor_object_identity(const ActorScriptContext* context, const WorldObject* object, uint32_t* id,
                          WorldObject** registered);
