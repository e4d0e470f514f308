// Scripted neighbours of the actors: a world (octree, lights, lit draw, effect buckets,
// world-step readiness, course tables, replay grid) whose answers a test sets, and actors
// of any kind whose per-kind operations record their calls and follow a small script.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/actors/actor.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "host/runtime/native_actor.h"

struct ActorWorldDouble {
  ActorNeighbourOps ops;
  const ActorNeighbourOps* before = nullptr;
  // Octree.
  bool insert_ok = true, remove_ok = true, move_ok = true, move_drops = false;
  uint32_t inserts = 0, removes = 0, moves = 0;
  // Lights and lit draw.
  int light = 1;  // the light record handed out; lookup fails while null_light
  bool null_light = false;
  bool draw_ok = true;
  uint32_t draws = 0;
  uint32_t last_part_count = 0;
  float last_alpha = 0.0f;
  uint32_t last_flags = 0;
  bool last_light_given = false;
  float last_light[16] = {};  // the request's light matrix, when it had one
  float last_scroll[2] = {};  // the two floats the request's b word points at, when set
  // Effect buckets: nine lists of nodes.
  std::vector<EffectNode*> lists[9];
  const void* claims[9] = {};
  uint32_t bucket_count = 9;
  int busy = 0, walked = 0;
  int insert_error = 0;
  // World step context.
  int ready = 0;
  uint32_t ready_calls = 0;
  int grid_error = 0;
  uint32_t grid_restores = 0;
  // The occluders of every view (null: none).
  const WorldOccluderSet* occluders = nullptr;
  // The course world's object tables, whatever the module (null: no course world).
  const WorldObjectTable* course_tables = nullptr;
};
// Initialises the double and installs it; uninstall restores what was in force.
void actor_world_double_install(ActorWorldDouble* d);
void actor_world_double_uninstall(ActorWorldDouble* d);

// One scripted actor. Its kind object is the record itself (kinds 0/1 likewise).
struct TestActor {
  Actor actor;  // first
  ActorLifetime lifetime;
  ActorController controller;
  bool has_controller = false;
  float motion[4] = {};
  uint32_t motion_count = 0;
  // Retire: not done this many more times (each answering retire_busy), then done with
  // the errors below recorded in the actor.
  uint32_t retire_pending = 0;
  int retire_busy = 16;
  int32_t retire_first = 0, retire_second = 0;
  int retire_error = 0;  // answered when done
  uint32_t retires = 0;
  // Answers of the other operations.
  int sync_error = 0, update_error = 0, draw_error = 0, pre_step_error = 0, contact_error = 0;
  uint32_t syncs = 0, updates = 0, draws = 0, pre_steps = 0, contacts = 0;
  int last_stepping = -1;
  float last_scale = 0.0f;
  float last_seconds = -1.0f;
  bool released = false;  // the lifetime record's release ran
  Actor* unlink_on_sync = nullptr;  // unlinked by this actor's sync
  Actor* unlink_on_sync2 = nullptr;  // and this one after it
};

// Zeroes and binds the actor to object with kind; the lifetime record starts at 1.
void test_actor_init(TestActor* t, uint32_t kind, WorldObject* object);
// Gives the actor a follow controller of the object (world and course as given).
void test_actor_follow(TestActor* t, WorldObject* followed, void* world, void* course);

// The per-kind tables of the scripted actors, installed for every kind; the journal
// records "op:id" entries in call order.
struct ActorKindDouble {
  const ActorKindOps* before[ACTOR_KIND_COUNT] = {};
  std::vector<uint32_t> pre_step_order;  // ids in world-step order
  std::vector<uint32_t> sync_order;
};
void actor_kind_double_install(ActorKindDouble* d);
void actor_kind_double_uninstall(ActorKindDouble* d);

// A placement record of 160 bytes with the given transform translation, bounds and group.
std::vector<uint8_t> placement_record(float x, float y, float z, uint32_t group);

// A world with one object per call, each with its own model; freed with the fixture.
struct WorldFixture {
  WorldObjectWorld world = {};
  WorldModel model = {};
  WorldBindingRecord binding = {0x00050000u};
  int light_context = 0;
  std::vector<WorldObject*> objects;
  WorldObject* add(uint32_t group = 0);
  ~WorldFixture();
};
