// A registry with the basic and generic actor kinds over scripted neighbours: the
// controllers' world (module, tables, riders), a script host whose handlers a test sets,
// and scripted actors of the other kinds as takeover sources.
#pragma once

#include <memory>
#include <vector>

#include "game/actors/basic_actor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/script_actor_neighbours.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/controller_doubles.h"

struct ScriptHostDouble {
  ScriptActorNeighbourOps ops;
  const ScriptActorNeighbourOps* before = nullptr;
  int borrow_error = 0;
  int borrows = 0;  // outstanding
  int handler3_error = 0, handler3_ran = 0, handler4_error = 0, handler4_ran = 0;
  uint32_t handler3_calls = 0, handler4_calls = 0;
  int exempt[8] = {};
  int exempt_error = 0;
  // Emitter states: each a heap int; what every state shows the draw.
  int create_error = 0, step_error = 0;
  uint32_t states = 0, steps = 0;  // live states, fade steps taken
  EffectEmitterView view = {0, 1, 0, 0, 0.0f, {-1, -1, -1, 1, 1, 1, 1, 1}};
  int in_view = 1;
  bool textures = true;
  uint32_t stack_depth = 0, stack_max = 8;
  bool emit_ok = true;
  int sticky = 0;
  std::vector<int32_t> frames, blends;  // drawn frames and pushed blends
  int section_shown = 1;
  int32_t absent_part = -1, bad_index_part = -1;  // part meshes not resident / past the table
};

struct ScriptActorRig {
  ControllerRig world;
  ActorKindDouble kinds;
  const ActorKindOps* before6 = nullptr;
  const ActorKindOps* before7 = nullptr;
  ScriptHostDouble script;
  NativeActor* engine = nullptr;
  ActorRegistryContext registry_context = {};
  ActorRegistry registry = {};
  WorldObjectSetOwner set_owner = {};
  WorldObjectSet set = {};
  int instance = 0;
  ParticleCounters counters = {};
  ActorScriptContext context = {};
  std::vector<std::unique_ptr<TestActor>> sources;
  bool ok = false;  // the engine, registry and set came up

  explicit ScriptActorRig(bool with_set = true);
  ~ScriptActorRig();
  // A new object in table 0.
  WorldObject* object();
  uint32_t handle_of(const WorldObject* o) const { return world.handle_of(o); }
  // A scripted actor of the kind and class, registered in bucket 1 and bound to o; null
  // when the registry refused it. Kind 7 is refused: the generic code reads its actors as
  // generic blocks, so a source of that kind is a real one (generic_source).
  TestActor* source(WorldObject* o, uint32_t kind, uint32_t klass);
  // A real kind-7 actor of the class in bucket 1 on o, without a script; null when refused.
  Actor* generic_source(WorldObject* o, uint32_t klass);
  // Every registered actor (either list of every bucket).
  uint32_t live(uint32_t bucket) const;
  // Settles the bucket, then calls actor_update on each of its actors as the effect walk does.
  int update_bucket(uint32_t bucket);
  void retire_everything();
};
