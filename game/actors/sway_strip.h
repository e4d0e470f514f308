// Sway strips (kind 9, class 9): an object drawn as a strip of 2 rows by 8 columns that
// bulges sideways when a rider hits it, swings back and forth with halving amplitude and
// passes a strong hit on to the strips beside it. Bucket 1, engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"

enum : uint32_t {
  SWAY_STRIP_KIND = 9,
  SWAY_STRIP_CLASS = 9,
  SWAY_STRIP_BUCKET = 1,
  SWAY_STRIP_COLUMNS = 8,
  SWAY_STRIP_ROWS = 2,
  SWAY_STRIP_VERTICES = 16,
  SWAY_PASS_COUNTDOWN = 4,  // steps before a hit reaches a neighbour
};

// The spring of a strip: amplitude 0..1 and a signed velocity added to the sway every step.
struct SwaySpring {
  float amplitude;
  float velocity;
  int32_t left;   // countdowns to passing the hit on
  int32_t right;
};
static_assert(sizeof(SwaySpring) == 16, "sway spring");

// amplitude += |x| (at most 1.0); the velocity is +-0.1 x amplitude, its sign kept, or
// taken from x when the spring is still.
void sway_spring_kick(SwaySpring* spring, float amount);
// While the amplitude is below 1.0 (or not a number): a kick of (axis . velocity, four
// lanes) x scalar x 0.001, and each idle countdown starts at 4.
void sway_spring_contact(SwaySpring* spring, const ControllerContact* contact);

// The four set-up words of a strip as its replay record carries them.
struct SwayStripSetup {
  int32_t word0;       // -1 for a strip a neighbour made
  uint32_t both_rows;  // 1: both rows bend, otherwise only the first
  float scale;
  uint32_t word3;
};

struct SwayStrip {
  Actor actor;  // the kind object is the strip itself
  ActorLifetime lifetime;
  WorldObject* object;  // borrowed while object_held
  uint32_t object_held;
  uint32_t script_held;
  const ActorScriptContext* context;  // tables, pool, registry and the script instance
  const WorldConstants* draw_record;
  void* script_instance;
  void* mesh;
  void* mesh_context;  // the draw context the mesh was made for
  uint32_t columns;
  float base[SWAY_STRIP_VERTICES][3];
  float uvs[SWAY_STRIP_VERTICES][2];
  float colours[SWAY_STRIP_VERTICES][4];
  SwaySpring spring;
  SwayStripSetup setup;
  uint32_t handle;         // the world handle the strip was made for
  uint32_t created_state;  // the object's state word before the strip took it
  float sway;
  float vertices[SWAY_STRIP_VERTICES][3];
  WorldObject* left;  // neighbours, retained
  WorldObject* right;
  uint32_t left_handle;
  uint32_t right_handle;
  uint32_t retiring;
  int32_t error;  // latched
  // The riders' contacts forwarded to the strip: how many, and the last one.
  uint32_t contacts;
  const void* last_contact;
};

// What a replay record gives a strip back (the record itself is read elsewhere).
struct SwayStripRecord {
  uint16_t flags;
  uint32_t id;
  uint32_t handle;
  uint32_t object_state;
  SwayStripSetup setup;
  float sway;
  SwaySpring spring;
};

SwayStrip* sway_strip_of(const Actor* actor);
// A strip over the object at rest, made from the quad of its model's part 0. 22 for a
// missing context link or an object that has an actor; the quad's answer; 5 when the
// mesh cannot be made or filled.
int sway_strip_create(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t handle,
                      const SwayStripSetup* setup);
// The same under the recorded id with the recorded flags, state word, sway and spring.
int sway_strip_restore_create(Actor** out, const ActorScriptContext* context, WorldObject* object,
                              const SwayStripRecord* record);
// The strips on either side (handles resolved in the strip's tables; -1 for none).
int sway_strip_links_set(Actor* actor, uint32_t left_handle, uint32_t right_handle);
int sway_strip_contact(Actor* actor, const ControllerContact* contact);
// One step; *rest 1 when the strip has come to rest (nothing else moves then).
int sway_strip_update(Actor* actor, int* rest);
// At rest: script handler 4, or the object's state back and the strip retired.
int sway_strip_end(Actor* actor);
// Resumable: 0 with *slot cleared when done; 16 while the renderer holds the mesh.
int sway_strip_retire(Actor** slot);
int sway_strip_draw(Actor* actor, void* draw_context, void* command_list);
// The kind-9 table of the world step (install with actor_kind_ops_install).
const ActorKindOps* sway_strip_kind_ops(void);
