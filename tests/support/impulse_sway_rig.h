// The script-actor rig with impulse props and sway strips installed: a model of chained
// parts for every object, and scripted mesh neighbours with a flat quad model for strips.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/actors/impulse_prop.h"
#include "game/actors/sway_strip.h"
#include "tests/support/mesh_doubles.h"
#include "tests/support/script_actor_rig.h"

struct ImpulseSwayRig : ScriptActorRig {
  MeshDouble meshes;
  std::unique_ptr<QuadModel> quad;  // 70 x 50 in the xy plane
  int draw_context = 0;              // the world draw record's
  const ActorKindOps* before5 = nullptr;
  const ActorKindOps* before9 = nullptr;
  std::vector<float> part_data;
  std::vector<const float*> part_ptrs;
  std::vector<int32_t> parents;
  int step_context = 0, module_step = 0, step_world = 0, step_course = 0, owner = 0;
  PhysicsStepRate rate60 = {}, rate90 = {};

  // Every object gets a model of parts parts, each a child of the one before, offset by
  // 10 cm in z; with_set as for the script-actor rig.
  explicit ImpulseSwayRig(uint32_t parts = 8, bool with_set = true);
  ~ImpulseSwayRig();
  // A new object with the flat quad model.
  WorldObject* strip_object();
  void* dc() { return &draw_context; }
  // The mesh a strip made.
  static DoubleMesh* mesh_of(const SwayStrip* s) { return static_cast<DoubleMesh*>(s->mesh); }
  // A stepping period at 90 and one world step in it.
  int stepping_begin();
  int world_step_once();
};

// Impulse prop parameters: handle -1, k1 c1 k2 c2 g1 g2.
ImpulsePropParams impulse_params(float k1, float c1, float k2, float c2, float g1, float g2);

// Hit h of a step on an object: a point beside and 20 cm above it, a vertical axis and an
// impulse that varies with both.
struct PropHit {
  ControllerContact contact;
  float impulse[4];
};
PropHit prop_hit(const WorldObject* object, uint32_t step, uint32_t h);
