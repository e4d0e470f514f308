// The script-actor rig with impulse props and sway strips installed: a model of chained
// parts for every object, and scripted graphics for the strips (model quad, dynamic
// meshes and their draw) whose answers a test sets.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/actors/impulse_prop.h"
#include "game/actors/sway_strip.h"
#include "tests/support/script_actor_rig.h"

struct SwayGraphicsDouble {
  SwayStripNeighbourOps ops;
  const SwayStripNeighbourOps* before = nullptr;
  int quad_error = 0;
  SwayQuad quad = {};
  int draw_context = 0;  // its address is the world draw record's draw context
  bool create_ok = true, fill_ok = true, update_ok = true, draw_ok = true;
  uint32_t release_refusals = 0;  // releases refused before one succeeds
  int ready = 0;
  void* mesh_context_override = nullptr;  // when set, every mesh claims this draw context
  int32_t live = 0;  // meshes made and not released
  uint32_t fills = 0, uploads = 0, draws = 0;
  float last_upload[SWAY_STRIP_VERTICES][3] = {};
};

struct ImpulseSwayRig : ScriptActorRig {
  SwayGraphicsDouble graphics;
  const ActorKindOps* before5 = nullptr;
  const ActorKindOps* before9 = nullptr;
  std::vector<float> part_data;
  std::vector<const float*> part_ptrs;
  std::vector<int32_t> parents;
  int step_context = 0, module_step = 0, step_world = 0, step_course = 0, owner = 0;
  PhysicsStepRate rate60 = {}, rate90 = {};

  // Every object gets a model of parts parts, each a child of the one before, offset by
  // 10 cm in z.
  explicit ImpulseSwayRig(uint32_t parts = 8);
  ~ImpulseSwayRig();
  // A stepping period at 90 and one world step in it.
  int stepping_begin();
  int world_step_once();
};

// Impulse prop parameters: handle -1, k1 c1 k2 c2 g1 g2.
ImpulsePropParams impulse_params(float k1, float c1, float k2, float c2, float g1, float g2);
