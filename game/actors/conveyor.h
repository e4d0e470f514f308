// Conveyors (kind 4, class 15): a world object whose surface moves. Its texture scrolls
// by two rates once per frame, and riders standing on its parts are carried along: a
// flagged part turns about its origin, an unflagged one slides along its y axis. Contacts
// push nothing into it. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"

enum : uint32_t {
  CONVEYOR_KIND = 4,
  CONVEYOR_CLASS = 15,
  CONVEYOR_BUCKET = 1,
  CONVEYOR_PARAM_COUNT = 12,
  CONVEYOR_FLAG_PARTS = 8,     // parts with a flag of their own
  CONVEYOR_PART_LIMIT = 40,    // parts a contact may name
  CONVEYOR_RECORD_SIZE = 60,
};

// The spawn parameters as the script native fills them (defaults in the comments).
struct ConveyorParams {
  int32_t object;    // -1: the calling object
  float speed;       // 100: the surface speed given to contacts
  float rate_u;      // 0: scroll per frame
  float rate_v;      // 0
  int32_t flags[CONVEYOR_FLAG_PARTS];  // 0; only the low byte counts: non-zero turns
};
static_assert(sizeof(ConveyorParams) == 48, "conveyor parameters");

void conveyor_params_default(ConveyorParams* params);
// Sets key 0..11; keys 1..3 take integers as floats. 22 for another key, or a float for
// key 0 or a flag.
int conveyor_param_set(ConveyorParams* params, uint32_t key, bool is_int, int32_t ivalue, float fvalue);

struct ConveyorActor {
  Actor actor;  // the kind object is the record itself
  ActorLifetime lifetime;
  WorldObject* object;  // borrowed while object_held
  uint32_t object_held;
  const WorldConstants* draw_record;
  const ActorScriptContext* context;
  float speed;
  float rate_u, rate_v;
  float offset_u, offset_v;  // kept within -1..1
  uint8_t part_flags[CONVEYOR_FLAG_PARTS];
};

ConveyorActor* conveyor_of(const Actor* actor);

// The script's spawn: an unresolved handle, or an object whose actor is of class 6, 9,
// 15 or 22, is left alone (0); another actor is retired first.
int conveyor_spawn(const ActorScriptContext* context, WorldObject* self, const ConveyorParams* params);
// A conveyor over the object in bucket 1: 22 for a full slot, a missing registry, set or
// draw record, an object without model or one that has an actor; 16 when the object
// refuses the borrow.
int conveyor_create(Actor** slot, const ActorScriptContext* context, WorldObject* object,
                    const ConveyorParams* params);
// One frame of scrolling: each offset moves by its rate and wraps once past -1 or 1.
int conveyor_update(Actor* actor);
// The surface velocity at a contact on one of the object's parts, added to the contact's
// velocity (and, for a turning part, angular velocity). A negative part takes nothing;
// 34 for a part past the model or the limit of 40, without a matrix or with a broken
// parent chain; 129 for parts 8 to 23, which have no flag.
int conveyor_motion_get(Actor* actor, ControllerContact* contact);
// 0 with *slot cleared when done; the registry's answer while it blocks retirement.
int conveyor_retire(Actor** slot);

// The 60-byte replay record: 22 for a null or refused stream or an actor that is not a
// bound conveyor; 120 when its object is missing, not its own, retired or not in the
// tables; 16 while the replay grid takes another stream during fixed steps.
int conveyor_replay_write(const Actor* actor, void* stream);
// 16 unless restoring into bucket 1 with the object tables idle; 22 for an incomplete
// context or a record of another class; 120 for a short stream or an object that is
// missing or has no model; 16 for a retired or bound object. Registered under the
// recorded id with the recorded flag word and the object's state except bits 8 and 9.
int conveyor_replay_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);

// The table of kind 4 (install with actor_kind_ops_install).
const ActorKindOps* conveyor_kind_ops(void);
