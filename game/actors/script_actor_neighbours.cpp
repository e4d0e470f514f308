#include "game/actors/script_actor_neighbours.h"

#include "host/common/status.h"

namespace {

int unbuilt_borrow(void*, void*) { return ZARN_ENOTSUP; }
void unbuilt_return(void*, void*) {}
int unbuilt_handler(void*, void*, WorldObject*, int* ran) {
  if (ran) *ran = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_exempt(void*, void*, uint32_t, int* exempt) {
  if (exempt) *exempt = 0;
  return ZARN_ENOTSUP;
}

const ScriptActorNeighbourOps kUnbuilt = {nullptr, unbuilt_borrow, unbuilt_return, unbuilt_handler, unbuilt_handler,
                                          unbuilt_exempt};
const ScriptActorNeighbourOps* g_ops = &kUnbuilt;

}  // namespace

const ScriptActorNeighbourOps* script_actor_neighbours_unbuilt(void) { return &kUnbuilt; }

const ScriptActorNeighbourOps* script_actor_neighbours_install(const ScriptActorNeighbourOps* ops) {
  const ScriptActorNeighbourOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptActorNeighbourOps* script_actor_neighbours(void) { return g_ops; }
