// Basic actors (kind 6): an object that a script takes over (class 0, with a lifetime and
// what it leaves behind), an emitter carrier (class 13, alive while its particle list has
// entries) or a plain scripted object (class 17). They live in bucket 1, move through the
// controller of their attachments and retire exactly once. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/controller.h"
#include "game/actors/particle_attachment.h"

enum : uint32_t {
  BASIC_ACTOR_KIND = 6,
  BASIC_ACTOR_BUCKET = 1,
  BASIC_CLASS_TAKEOVER = 0,
  BASIC_CLASS_EMITTER = 13,
  BASIC_CLASS_PLAIN = 17,
};

// What script creations take beyond the spawn context: the registry, its object set and
// the course's script instance.
struct ActorScriptContext {
  ActorSpawnContext* spawn;
  ActorRegistry* registry;
  WorldObjectSet* set;
  void* script_instance;
  ParticleCounters* counters;  // the module's live particle list nodes
};

enum : uint32_t {
  EFFECT_DESCRIPTION_SIZE = 224,
  EFFECT_FRAME_MAX = 80,
};

// A particle list node of kind 1: an effect started at a transform.
struct EffectObject {
  ParticleAttachment node;  // kind PARTICLE_EFFECT
  uint8_t description[EFFECT_DESCRIPTION_SIZE];
  void* state;              // the emitter state
  float transform[16];
};

struct BasicTakeoverParams {
  uint32_t handle;   // -1: the object given
  float lifetime;    // seconds; negative: unlimited
  int32_t end_mode;  // 0 a class-6 marker, 3 a class-19 marker, other nothing
  int32_t visibility;
};

struct BasicActor {
  Actor actor;
  ControllerOwner owner;  // the kind object: owner.error is the creation error
  ActorLifetime lifetime;
  WorldObject* object;    // borrowed while object_held
  uint32_t object_held;
  uint32_t script_held;
  WorldOctreeRecord* octree;
  GameModule* module;
  const WorldConstants* draw_record;
  const ActorScriptContext* context;
  ParticleCounters* counters;
  void* script_instance;
  ActorController* transient;  // set while a replay restore rebuilds the controller
  Actor* source;
  ActorLifetime* source_lifetime;
  int32_t contact_cooldown;
  int32_t life;  // steps; -1 unlimited
  int32_t end_mode;
  int32_t update_error;
  int32_t retire_error;
  uint32_t placed;
  uint8_t adopted;
};

int basic_actor_take_over_by_handle(const ActorScriptContext* context, WorldObject* object,
                                    const BasicTakeoverParams* params);
int basic_actor_take_over(Actor** out, const ActorScriptContext* context, WorldObject* object,
                          const BasicTakeoverParams* params);
// A replay restore's actor of class 0, 13 or 17, registered under the recorded id; the
// record sets the rest.
int basic_actor_restore_create(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t klass,
                               uint32_t id);
int basic_actor_create_plain(Actor** out, const ActorScriptContext* context, WorldObject* object, int box_collision,
                             int force);
int basic_actor_create(Actor** out, const ActorScriptContext* context, WorldObject* object, int box_collision,
                       int force, uint32_t klass);
int basic_actor_create_with_emitter(Actor** out, const ActorScriptContext* context, WorldObject* object,
                                    const uint8_t* effect_description);
// A class-13 takeover that keeps the current actor's particle list (stopped) and adds one effect.
int basic_actor_carry_emitter(Actor** out, const ActorScriptContext* context, WorldObject* object,
                              const uint8_t* effect_description);
int basic_actor_emitter_add(Actor* actor, GameModule* module, const WorldConstants* world_draw_record,
                            const uint8_t* effect_description);
int effect_object_attach(ActorAttachments** set_slot, GameModule* module, ParticleCounters* counters,
                         const WorldConstants* world_draw_record, const float transform[16],
                         const uint8_t* effect_description);
// Mode 0 stops every particle attachment, mode 1 frees the sprites.
int particle_list_command(ActorAttachments* set, uint32_t mode);
int particle_list_step(ActorAttachments* set, int32_t rate);
int particle_list_draw(ActorAttachments* set, void* draw_context);
void particle_list_free(ActorAttachments* set);
// The last of an owner's attachments at its retirement: the particles, then the carried
// splines (which may answer busy: call again), then the set itself, and *slot is cleared.
int actor_attachments_retire(ActorAttachments** slot);
int basic_actor_transform_get(Actor* actor, const float** out);
int basic_actor_update(Actor* actor);
int actor_kind6_retire(Actor** slot);
ActorAttachments* actor_attachments_get(Actor* actor);
// The kind-6 table of the world step (install with actor_kind_ops_install).
const ActorKindOps* basic_actor_kind_ops(void);
// The state word after a visibility mode.
uint32_t basic_visibility_apply(uint32_t state, int32_t mode);
