// The actor registry's side of the fixed simulation step: its stepping period, its world
// step at rate 90, the release check and the close, filled into the simulation's world
// table. Which registry a gameplay context steps is the course's to say: the caller gives
// the lookup.
#pragma once

#include "game/loop/sim_neighbours.h"

struct SimRegistryLookup {
  ActorRegistry* (*fn)(void* context, GameplayContext* gameplay);
  void* context;
};

// The table keeps a pointer to the lookup, which must outlive it. The world step runs with
// the registry's own step context and module record, the gameplay's world holder and
// course.
void game_actors_sim_world_fill(SimWorldOps* ops, const SimRegistryLookup* lookup);
