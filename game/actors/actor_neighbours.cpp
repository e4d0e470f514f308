/*
 * Holds the table through which actors call the subsystems above them, and a default table of
 * stubs for when nothing else is installed. The stubs refuse, report busy or return null, and
 * those with an output write a neutral value to it first. One process-wide pointer names the table
 * in force. Installing swaps that pointer and hands back the old one, so a caller can restore it
 * later.
 */
#include "game/actors/actor_neighbours.h"

#include "host/common/status.h"

namespace {

bool no_octree(void*, void*, void*, uint32_t, const float*) { return false; }
bool no_move(void*, void*, void*, uint32_t, const float*, const float*, bool* dropped) {
  if (dropped) *dropped = false;
  return false;
}
void* no_light(void*, void*, uint32_t) { return nullptr; }
bool no_draw(void*, void*, const LitDrawRequest*) { return false; }
uint32_t no_count(void*, void*) { return 0; }
// Serves both effect_busy and effect_walked.
int busy(void*, void*) { return 1; }
int not_empty(void*, void*, uint32_t) { return 0; }
int no_claim(void*, void*, uint32_t, void*) { return ZARN_ENOTSUP; }
void no_unclaim(void*, void*, uint32_t, void*) {}
int no_insert(void*, void*, uint32_t, EffectNode*) { return ZARN_ENOTSUP; }
int no_relink(void*, void*, EffectNode*, EffectNode*) { return ZARN_ENOTSUP; }
int no_unlink(void*, void*, EffectNode*) { return ZARN_ENOTSUP; }
int no_world(void*, void*, void*, void*) { return ZARN_ENOTSUP; }
int no_grid(void*, void*) { return ZARN_ENOTSUP; }
const WorldOccluderSet* no_occluders(void*, void*) { return nullptr; }
int no_triangles(void*, const CollisionQuery*, const TriangleList*, const float*, float, CollisionHit*, uint64_t,
                 uint64_t* found) {
  if (found) *found = 0;
  return ZARN_ENOTSUP;
}
int no_surface(void*, const WorldObject*, uint32_t, int32_t, int32_t* surface) {
  if (surface) *surface = -1;
  return ZARN_ENOTSUP;
}

const WorldObjectTable* no_tables(void*, const GameModule*) { return nullptr; }

// Filled by position, so each entry must stand in the order of the fields of ActorNeighbourOps,
// with the null context first. no_count answers 0, which makes actor_registry_effects_attach fail.
const ActorNeighbourOps kUnbuilt = {nullptr,  no_octree,  no_octree, no_move,   no_light,  no_draw,
                                    no_count, busy,       busy,      not_empty, no_claim,  no_unclaim,
                                    no_insert, no_relink, no_unlink, no_world,  no_grid,   no_occluders,
                                    no_triangles, no_triangles, no_triangles, no_surface, no_tables};

}  // namespace

const ActorNeighbourOps* actor_neighbours_current = &kUnbuilt;

const ActorNeighbourOps* actor_neighbours_unbuilt(void) { return &kUnbuilt; }

const ActorNeighbourOps* actor_neighbours_install(const ActorNeighbourOps* ops) {
  const ActorNeighbourOps* before = actor_neighbours_current;
  // Null falls back to the stubs, which keeps the pointer callable without a check.
  actor_neighbours_current = ops ? ops : &kUnbuilt;
  return before;
}
