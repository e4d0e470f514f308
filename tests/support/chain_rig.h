// A registry with the chain kinds over the scripted neighbours of the script actors: node
// objects placed where a test wants them, the rail's closest-point test answering from a
// script (or at once for benchmarks), and a part property table per object.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "game/actors/chain_actor.h"
#include "tests/support/script_actor_rig.h"

struct ChainRailDouble {
  ChainRailOps ops;
  const ChainRailOps* before = nullptr;
  // Closest-point answers by call: the distance each segment gives (a call beyond the list
  // gives no improvement); the point and parameter of an improvement.
  std::vector<float> distances;
  uint32_t calls = 0;
  int error = 0;
  float point[4] = {1, 2, 3, 1};
  float parameter = 0.25f;
  bool at_once = false;  // answers "not closer" at once, without bookkeeping
  // Part property words by object.
  std::map<const WorldObject*, std::vector<uint32_t>> properties;
};
void chain_rail_double_install(ChainRailDouble* d);
void chain_rail_double_uninstall(ChainRailDouble* d);

struct ChainRig {
  ScriptActorRig rig;
  ChainRailDouble rail;
  const ActorKindOps* before[2] = {};

  ChainRig();
  ~ChainRig();
  // A new object in table 0 at the position.
  WorldObject* object_at(float x, float y, float z);
  uint32_t handle_of(const WorldObject* o) const { return rig.handle_of(o); }
  // The object's borrows other than the registry's object set's.
  uint64_t borrows(const WorldObject* o) const;
  // Parameters over the node objects (parts -1), mask 1 and k, c, g as given.
  ChainSpawnParams params(const std::vector<WorldObject*>& nodes, float k = 10.0f, float c = 0.5f,
                          float g = 1.0f) const;
  // A chain of the variant over count new node objects at (100 i, 0, 500), or (100 i, 0,
  // -100 i) for a hanging chain, and a new own object after them; null when it failed.
  Actor* spawn(uint32_t variant, uint32_t count, int* rc = nullptr);
  // Settles bucket 1 so that new chains become active.
  int settle() { return actor_registry_bucket_settle_self(&rig.registry, 1); }
};
