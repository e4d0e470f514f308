// Conveyors over the script actor rig: the kind-4 table installed and a model of 40 parts
// (part 0 at (10, 0, 0), part 2 a child of part 0 turned a quarter about z, part 5
// without a matrix, part 6 with a parent past the model, the others at the origin).
#pragma once

#include <array>
#include <vector>

#include "game/actors/conveyor.h"
#include "tests/support/script_actor_rig.h"

struct ConveyorRig {
  ScriptActorRig rig;
  const ActorKindOps* before = nullptr;
  std::vector<std::array<float, 16>> matrices;
  std::vector<const float*> parts;
  std::vector<int32_t> parents;

  explicit ConveyorRig(bool with_set = true, uint32_t part_count = 40);
  ~ConveyorRig();
  // A new object with the rig's model.
  WorldObject* object() { return rig.object(); }
  // A conveyor over a new object: part 0 turning, the others sliding.
  Actor* make(float rate_u = 0.0f, float rate_v = 0.0f, float speed = 100.0f);
};
