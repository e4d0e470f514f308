// Ribbons over the script actor rig: the kind-8 table installed, scripted mesh neighbours
// and a flat quad model of 1000 x 100 units (rail 0 along y = 0, rail 1 along y = 100).
#pragma once

#include <memory>

#include "game/actors/ribbon.h"
#include "tests/support/mesh_doubles.h"
#include "tests/support/script_actor_rig.h"

struct RibbonRig {
  MeshDouble mesh;
  std::unique_ptr<QuadModel> model;  // outlives the rig's objects
  ScriptActorRig rig;
  const ActorKindOps* before = nullptr;
  int draw_context = 0;

  explicit RibbonRig(float length = 1000.0f, float width = 100.0f);
  ~RibbonRig();
  WorldObject* object();
  // A ribbon of n segments with the default parameters over a new object.
  Actor* make(int32_t n = 16, float rest = 0.0f);
};
