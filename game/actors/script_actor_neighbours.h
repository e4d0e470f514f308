// What the scripted actors (basic and generic) reach of the script host and the riders
// beyond the controllers' table: the script instance's borrow, the object's script
// handlers 3 (path end) and 4 (expiry), and the push exemption of mode-2 push zones. Until
// those exist the table comes from script_actor_neighbours_unbuilt(), whose entries
// answer 129; the tests install scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct WorldObject;

struct ScriptActorNeighbourOps {
  void* context;
  int (*script_borrow)(void* context, void* instance);
  void (*script_return)(void* context, void* instance);
  // *ran 1 when the object's script had a handler and ran it.
  int (*handler3)(void* context, void* instance, WorldObject* object, int* ran);
  int (*handler4)(void* context, void* instance, WorldObject* object, int* ran);
  // 1 in *exempt when rider index of the session must not be pushed towards a point.
  int (*rider_push_exempt)(void* context, void* session, uint32_t index, int* exempt);
};

const ScriptActorNeighbourOps* script_actor_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptActorNeighbourOps* script_actor_neighbours_install(const ScriptActorNeighbourOps* ops);
const ScriptActorNeighbourOps* script_actor_neighbours(void);
