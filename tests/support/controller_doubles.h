// Scripted neighbours of the controllers (avalanche record, riders, sound world, shapes,
// a flat-ground collision world, the path draw, script handler 4, memory streams), course
// splines built from straight segments, and a rig with a spawn context, an object pool
// and owner actors of the kinds that hold controllers.
#pragma once

#include <stdint.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/rigid_body.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "tests/support/actor_doubles.h"

// A memory snapshot stream: written bytes, read from the front.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t read_at = 0;
  int write_error = 0;
  size_t capacity = SIZE_MAX;  // a write that would pass it answers 28 and adds nothing
  uint32_t mode = 2;        // the snapshot stream's mode word (2: memory)
  uint32_t state_only = 0;  // class-22 records restore only their object's state
};

struct ControllerWorldDouble {
  ControllerNeighbourOps ops;
  const ControllerNeighbourOps* before = nullptr;
  // Avalanche.
  int stopped = 0;
  std::vector<AvalancheChunkView> chunks;
  // Riders: positions by slot; an error per slot when set.
  float riders[6][4] = {};
  int rider_error = 0;
  std::set<const WorldObject*> held;         // by the rider context
  std::set<const WorldObject*> sound_held;   // by the sound world
  uint32_t stop_busy = 0;                    // stops not yet finished
  int cache_error = 0;
  uint32_t cache_removes = 0;
  // Shapes: the block's type-3 table.
  bool has_table = true;
  std::vector<RigidShapeEntry> entries;
  int block = 0;  // the block every object owns
  int retain_error = 0;
  int32_t retains = 0;
  int collision = 0;
  // Flat ground at this height; the query counts and can fail.
  float ground = 0.0f;
  bool no_ground = false;
  int query_error = 0;
  uint32_t queries = 0;
  // Draw.
  int classify = 0;
  int draw_error = 0;
  int status = 0;
  std::vector<std::vector<uint8_t>> ranges;
  // Script handler 4.
  int handler_error = 0, handler_ran = 0;
  uint32_t handler_calls = 0;
  bool accepted = true;
  // Push-zone riders: count (or its error), velocities and touched lists, the pushes made.
  uint32_t rider_count = 0;
  int count_error = 0, touch_error = 0, push_error = 0;
  float velocities[8][4] = {};
  std::vector<uint32_t> touched[8];  // pairs, ended by -1 by the double
  std::vector<std::pair<uint32_t, std::vector<float>>> pushes;
  // The spline contact test: calls and the matrix of the last.
  uint32_t contact_tests = 0;
  int contact_error = 0;
  float contact_matrix[16] = {};
  // Emitters: each spawn makes one record here; emissions and sprites are logged.
  struct Emitter {
    EmitterStateView state;
    uint32_t emitted = 0, visible = 0;
    bool released = false;
  };
  std::vector<std::unique_ptr<Emitter>> emitters;
  int spawn_error = 0, emit_error = 0, emitter_draw_error = 0;
  uint32_t emitter_draws = 0;
  float clip[4] = {0, 0, 0, 1};  // what every projection answers
  float scale = 2.0f;
  std::vector<std::pair<uint32_t, float>> sprites;  // index, rotation
  float sprite_position[4] = {};                     // of the last sprite
  // Texture slots of every model.
  std::vector<const TextureSlotDescriptor*> slots;
  int slots_error = 0;
};
void controller_world_double_install(ControllerWorldDouble* d);
void controller_world_double_uninstall(ControllerWorldDouble* d);

// A spline of straight nodes from start along step (each node step long).
struct SplineFixture {
  CourseSpline spline = {};
  std::vector<std::unique_ptr<SplineNode>> nodes;
  uint32_t releases = 0;
  SplineFixture(uint32_t count, const float start[3], const float step[3]);
};

// An owner actor of kind 2, 3, 5 or 6: its kind object is the ControllerOwner.
struct OwnerActor {
  ControllerOwner owner;
  Actor actor;
  ActorLifetime lifetime;
  ~OwnerActor();
};

struct ControllerRig {
  ActorWorldDouble neighbours;
  ControllerWorldDouble doubles;
  WorldFixture fixture;
  WorldObjectPool pool = {};
  WorldOctreeRecord octree = {};
  WorldConstants constants = {};
  std::unique_ptr<GameModule> module;
  std::unique_ptr<GameLoop> loop;
  ModuleLinks links = {};
  std::vector<WorldObject*> table_objects;
  std::vector<CourseSpline*> table_splines;
  WorldObjectTable table = {};
  ActorSpawnContext context = {};
  std::vector<std::unique_ptr<OwnerActor>> owners;
  std::vector<std::unique_ptr<SplineFixture>> splines;
  PhysicsStepRate rate60 = {}, rate90 = {};
  int session = 0, rider_context = 0, sound_world = 0, collision_world = 0, world = 0, course = 0;

  ControllerRig();
  ~ControllerRig();
  // An object in table 0 with an owner actor of the kind (step record active at 90).
  OwnerActor* add(uint32_t kind = 6);
  // A straight spline in table 0; its handle is the slot << 8.
  uint32_t add_spline(uint32_t count, const float start[3], const float step[3]);
  uint32_t handle_of(const WorldObject* object) const;  // table 0
  ActorController* controller(OwnerActor* o) const {
    return o->owner.attachments ? o->owner.attachments->controller : nullptr;
  }
  // Releases every controller left, then the pool.
  void release_all();
};

// The kinds 2, 3, 5 and 6 over controllers: the world step calls the controller entries,
// and sync copies a controller's transform into its object and refreshes its boxes.
struct ControllerKinds {
  const ActorKindOps* before[4] = {};
};
void controller_kinds_install(ControllerKinds* k);
void controller_kinds_uninstall(ControllerKinds* k);
