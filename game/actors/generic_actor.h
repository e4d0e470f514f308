// Generic actors (kind 7): one record for the small behaviours scripts hang on a world
// object: markers (classes 6, 16, 19), the sequence counter (7), the push zone (8), the
// waving mesh member (10), break-apart (11) and fade (22). Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"

enum : uint32_t {
  GENERIC_ACTOR_KIND = 7,
  GENERIC_CLASS_MARKER = 6,  // bucket 8
  GENERIC_CLASS_COUNTER = 7,
  GENERIC_CLASS_PUSH = 8,
  GENERIC_CLASS_WAVE = 10,
  GENERIC_CLASS_BREAK = 11,
  GENERIC_CLASS_MARKER16 = 16,
  GENERIC_CLASS_MARKER19 = 19,
  GENERIC_CLASS_FADE = 22,
  BREAK_APART_PARTS_MAX = 24,
};

struct BreakPart {
  float orientation[4];
  float axis[4];
  float spin;
  float position[4];
  float velocity[4];
};

// Ordered by use: after the actor, what every record reads, then the fields only one
// class uses, which share their storage (every use of them goes by the actor's class),
// then what creation, the behaviours and retirement use.
struct alignas(64) GenericActor {
  Actor actor;
  WorldObject* object;
  const ActorScriptContext* context;
  int32_t error;  // latched by the behaviours
  uint32_t identity;  // the object's handle in the riders' touched lists
  Actor* source;
  int32_t end_mode;  // break-apart and fade
  int32_t countdown;  // push zone
  union {
    struct {  // sequence counter
      int32_t count;
      uint32_t step_mask;
    };
    struct {  // push zone
      float direction[4];
      float speed;
      float factor;
      int32_t duration;
      int32_t mode;
      uint32_t reserved[3];  // carried through by the push zone's replay record
    };
    struct {  // break-apart
      float spin_step;
      float fade_time;
      float gravity;
      float ranges[3];
      float base_velocity[4];
    };
    struct {  // fade
      float* matrices;
      uint32_t matrix_count;
      float alpha;
      float alpha_step;
      float light;
      float light_step;
      int32_t word0;
    };
    struct {  // wave member
      struct SlotJob* job;
      uint32_t in_slot;
    };
  };
  // Break-apart.
  float life;
  uint32_t part_count;
  BreakPart* parts;
  uint32_t object_held;
  int32_t retire_error;
  ActorLifetime lifetime;
  void* script_instance;  // borrowed; none for the markers
  ActorLifetime* source_lifetime;
  GameModule* module;
  const WorldConstants* draw_record;
};

// Push zone parameter words: 1 mode (low 16 bits), 2 duration s, 3 factor, 4 speed km/h,
// 5 to 7 the direction.
struct PushZoneParams {
  uint32_t mode;
  float duration;
  float factor;
  float speed;
  float direction[3];
};

int actor_generic_spawn(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t klass);
int generic_spawn(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t klass, int strict);
int generic_spawn_restore(Actor** out, const ActorScriptContext* context, WorldObject* object);
// A replay's kind-7 actor under the recorded id in the bucket, borrowing the object (and
// the context's script instance when with_script is set and the context has one).
int generic_restore_create(Actor** out, GenericActor** made, const ActorScriptContext* context, WorldObject* object,
                           uint32_t klass, uint32_t bucket, uint32_t id, int with_script);
int world_object_actor_mode_set(const ActorScriptContext* context, WorldObject* object, int32_t mode);

int sequence_counter_create(Actor** out, const ActorScriptContext* context, WorldObject* object, uint32_t count);
int sequence_counter_message(Actor* actor, uint32_t message, float value);
int sequence_counter_update(Actor* actor);

int push_zone_create(Actor** out, const ActorScriptContext* context, WorldObject* object,
                     const PushZoneParams* params);
int push_zone_message(Actor* actor, uint32_t message);
int push_zone_update(Actor* actor);

// A waving mesh member joins the course's gameplay slot job, which animates and draws it.
// 120 without a job of this context's module, world draw record and gameplay context, for
// tables that are not the course's, or while the job closes or its member count is full;
// 16 while it restores. An object that
// finds no slot stands, not animated, outside every slot.
// The course's slot job when it is the one of this context's module, world draw record
// and gameplay context; null otherwise.
struct SlotJob* wave_member_job(const ActorScriptContext* context);
// The wave parameters are size bytes: 22 when shorter than the wave description reads.
int wave_member_create(Actor** out, const ActorScriptContext* context, WorldObject* object,
                       const void* wave_parameters, uint64_t size);

// Break-apart parameter words 1 to 14.
struct BreakApartParams {
  int32_t end_mode;     // 0 fade to a class-6 marker, 2 retire, other stay
  float gravity;        // scale of -980
  float contact_scale;
  float life;           // s
  float ranges[3];      // horizontal, horizontal, vertical speed ranges
  float base[3];        // base velocity
  float spin;           // degrees per second
  float fade_time;      // s
  uint32_t source;      // world handle of the object whose actor places the parts; -1 the current
  int32_t source_part;  // -1: the source's own parts
};

struct BreakContact {
  float strength;
  float direction[4];
};

// Fade parameter words 0 to 3.
struct FadeParams {
  int32_t word0;
  int32_t end_mode;  // the actor mode set when the fade has finished
  float seconds;
  float light_rate;
};

int break_apart_create(Actor** out, const ActorScriptContext* context, WorldObject* object,
                       const BreakApartParams* params, const BreakContact* contact);
int break_apart_update(Actor* actor);
int break_apart_draw(Actor* actor, void* draw_context);
int break_apart_end(Actor* actor);
int fade_create(Actor** out, const ActorScriptContext* context, WorldObject* object, const FadeParams* params);
int fade_update(Actor* actor);
int fade_draw(Actor* actor, void* draw_context);

// A part's transform through the actor that drives the object (none: the object's own).
int part_transform_by_actor(const Actor* actor, const WorldObject* object, int32_t part, float out[16]);
int actor_transform_of(const Actor* actor, float out[16]);

int generic_actor_retire(Actor** slot);
const ActorKindOps* generic_actor_kind_ops(void);
