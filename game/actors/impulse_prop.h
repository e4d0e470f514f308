// Impulse props (kind 5, class 14): a scripted object that bobs on a vertical spring and
// swings about two axes when riders hit it, with a controller and attachments like a
// basic actor and a box in the world octree that follows it. The motion itself is the
// ImpulseState below. Bucket 1, engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/physics_rate.h"

enum : uint32_t {
  IMPULSE_PROP_KIND = 5,
  IMPULSE_PROP_CLASS = 14,
  IMPULSE_PROP_BUCKET = 1,
  IMPULSE_SWING_LIMIT_BITS = 0x3FB2B8C2,  // 1.3962634 rad, 80 degrees
  IMPULSE_PARTS_DIRTY = 1,                // actor flag: the part matrices are stale
};

// A vertical spring (channel 1) and two swing angles (channels 2 and 3). Laid out as the
// replay record carries it: 18 words, words 11 and 15 always zero.
struct ImpulseState {
  float k1, c1, g1;  // vertical stiffness, damping, input gain
  float k2, c2, g2;  // both swing channels
  float input1, rate1, rest1, height1;
  float angle2;
  uint32_t zero11;
  float rate2, input2;
  float angle3;
  uint32_t zero15;
  float rate3, input3;
};
static_assert(sizeof(ImpulseState) == 72, "impulse state record");

// One step at 60 or 90 per second (22 otherwise): each channel from its values before the
// step, both angles kept within +-80 degrees (the rates are not), the inputs cleared.
int impulse_state_step(ImpulseState* state, uint32_t rate);
int impulse_state_step_rated(ImpulseState* state, const PhysicsStepRate* rate);

// The world matrix of every model part of the object posed by the state about the object
// matrix: 22 for a count other than the model's or beyond its capacity, 120 for a missing
// part matrix, 34 for a parent that does not come before its part.
int impulse_prop_part_transforms(const WorldObject* object, const ImpulseState* state, const float object_matrix[16],
                                 float* out, uint32_t count);

// The script's spawn parameters: word 0 an object handle (-1: the calling object), then
// k1, c1, k2, c2, g1 and g2 (g2 is stored x 0.000001).
struct ImpulsePropParams {
  uint32_t handle;
  float k1, c1, k2, c2, g1, g2;
};

struct ImpulseProp {
  Actor actor;
  ControllerOwner owner;  // the kind object
  ActorLifetime lifetime;
  WorldObject* object;  // borrowed while object_held
  uint32_t object_held;
  uint32_t script_held;
  WorldOctreeRecord* octree;
  GameModule* module;
  const WorldConstants* draw_record;
  const ActorScriptContext* context;
  void* script_instance;
  ActorController* transient;  // set while a replay restore rebuilds the controller
  int32_t update_error;        // latched
  ImpulseState state;
  float* parts;  // part_count matrices
  uint32_t part_count;
  float box[8];  // minimum xyz1, maximum xyz1
  float radius;
  int32_t contact_cooldown;
  uint32_t box_valid;
  uint32_t box_lost;  // the octree dropped the object on a refused move
  uint32_t unplaced;  // cleared by every successful placement
  // The rate of a world step the frame update announced and the physics has not taken
  // yet (0 none): the frame update must not step the state itself meanwhile.
  uint32_t pending_rate;
  uint8_t flag_byte;  // carried in the replay record
};

ImpulseProp* impulse_prop_of(const Actor* actor);

// Takes the object over (the handle in the parameters resolved first): an unresolved
// handle, or an actor of class 6, 9, 14 or 22, is left alone (0); a retiring impulse prop
// answers 16; another actor is retired first (its answer returned, 16 while it stays).
int impulse_prop_take_over(const ActorScriptContext* context, WorldObject* object, const ImpulsePropParams* params);
// 22 for a full slot, a missing context link, an object with an actor or a model whose
// part count does not fit its part table; 12 without memory.
int impulse_prop_create(Actor** out, const ActorScriptContext* context, WorldObject* object,
                        const ImpulsePropParams* params);
// A replay restore's prop: registered under the recorded id, its state left zero for the
// record to fill.
int impulse_prop_restore_create(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t id);
// The box to place things by (lower corner, the upper follows): the controller's sample
// box, else the prop's own box when valid, else null; 16 while retiring.
int actor_position_get(Actor* actor, const float** out);
// The transform the prop is posed about: the controller's pose, else the object's.
int impulse_prop_pose_get(ImpulseProp* prop, const float** out);
int impulse_prop_parts_update(Actor* actor);
// Part -1 the pose; parts below the count (34 otherwise), posed again when stale.
int impulse_prop_part_get(Actor* actor, int32_t part, float out[16]);
// The per-frame update outside a stepping period (steps the state at the module's rate)
// and inside one (announces the coming world step; the physics steps the state).
int impulse_prop_update(Actor* actor);
int impulse_prop_update_replay(Actor* actor);
// The world step's part: the state stepped at the rate, then the placement.
int impulse_prop_physics(Actor* actor, const PhysicsStepRate* rate);
// Moves the octree box to the pose (or, without a box, the controller's boxes).
int impulse_prop_step(Actor* actor);
int impulse_prop_box_refresh(Actor* actor);
// Resumable: 0 with *slot cleared when done.
int impulse_prop_retire(Actor** slot);

// A rider's contact: the prop's velocity at the contact point added to the contact's
// velocity and angular velocity; an impulse at the point added to the state's inputs.
int impulse_prop_motion_get(Actor* actor, const float object_matrix[16], ControllerContact* contact);
int impulse_prop_contact_apply(Actor* actor, const float object_matrix[16], const ControllerContact* contact,
                               const float impulse[4]);

// The kind-5 table of the world step (install with actor_kind_ops_install).
const ActorKindOps* impulse_prop_kind_ops(void);
