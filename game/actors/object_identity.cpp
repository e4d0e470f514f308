/*
 * Finds the handle the spawn tables give an object, then looks that handle up again to return the
 * object registered under it.
 */
#include "game/actors/object_identity.h"

#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "host/common/status.h"

int actor_object_identity(const ActorScriptContext* c, const WorldObject* o, uint32_t* id, WorldObject** registered) {
  if (id) *id = UINT32_MAX;
  if (registered) *registered = nullptr;
  if (!c || !o || !id || !registered) return ZARN_EINVAL;
  if (!c->spawn) return ZARN_ENODATA;
  uint32_t handle = 0;
  // Not an error: the outputs keep the values set above.
  if (!world_object_identity(c->spawn, o, &handle)) return 0;
  *id = handle;
  *registered = world_handle_object(c->spawn, handle, nullptr);
  return 0;
}
