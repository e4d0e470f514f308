// Actors: the common header of every moving or scripted thing of a course, the nine
// buckets of the registry, registration with ids from counters, unlink, merge, settle,
// retirement and quiesce, all safe while walks run over a bucket. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/actors/effect_node.h"
#include "game/actors/lifetime_token.h"
#include "game/actors/physics_rate.h"
#include "game/actors/world_object.h"
#include "host/common/results.h"
#include "host/common/status.h"

struct Actor;
struct ActorRegistry;
struct GameModule;
struct NativeActor;
struct WorldObject;

enum : uint32_t {
  ACTOR_KIND_COUNT = 11,
  ACTOR_CLASS_COUNT = 23,
  ACTOR_BUCKET_COUNT = 9,
  ACTOR_CLASS_MARKER_BUCKET8 = 6,  // the class whose ids come from their own counter
  ACTOR_STEPPED = 1,               // flag: stepped in the current world step
};

// {count, release, user}: walks hold one count while they call the actor.
struct ActorLifetime {
  uint64_t count;
  void (*release)(void* user);
  void* user;
};

// Controller types of the actor attachments.
enum : uint32_t {
  CONTROLLER_FIXED = 0,
  CONTROLLER_FOLLOW = 1,
  CONTROLLER_SPLINE_TRAIN = 2,
  CONTROLLER_SPLINE = 3,
  CONTROLLER_CHASE = 4,
  CONTROLLER_AVALANCHE = 5,
  CONTROLLER_RIGID_BODY = 6,
};

struct ActorController;  // game/actors/controller.h

// The operations of one actor kind. Until a kind is built its table answers 129.
struct ActorKindOps {
  int (*retire)(Actor* actor, int* done);
  int (*sync)(Actor* actor);
  // stepping: 1 inside a rate-90 stepping period (the stepping updates).
  int (*update)(Actor* actor, const EffectUpdateRecord* context, int stepping, float step_seconds);
  int (*draw)(Actor* actor, void* draw_context, void* view, void* lighting);
  int (*pre_step)(Actor* actor, const PhysicsStepRate* rate);
  // The stored velocities that a rate change converts (may answer none).
  int (*motion_values)(Actor* actor, float** values, uint32_t* count);
  int (*contact_resolve)(Actor* actor, void* contact, float* impulse, float scale);
  ActorController* (*controller)(Actor* actor);
  // Controllers of types 2 to 6: their rate step and, for rigid bodies, the contact stage.
  int (*controller_step)(Actor* actor, const PhysicsStepRate* rate, int* moved);
  int (*contact_stage)(Actor* actor, const PhysicsStepRate* rate);
  // The world and course the kind object references.
  int (*references)(Actor* actor, void* world, void* course);
  int (*part_transform)(const Actor* actor, const WorldObject* object, int32_t part, float out[16]);
  // The contact's motion record, and the hinge value of kinds 2 and 3.
  int (*motion_get)(Actor* actor, void* motion);
  float (*swing_value)(Actor* actor);
};

// Installs the table of a kind (null restores the unbuilt one); returns the one before.
const ActorKindOps* actor_kind_ops_install(uint32_t kind, const ActorKindOps* ops);
const ActorKindOps* actor_kind_ops(uint32_t kind);

// The fields every record, update and lookup reads come first and share the block's first
// cache line; the effect node (the effect lists hold actors by it) and what registration
// and retirement use follow. An actor is bound to one kind at a time, so one pointer holds
// that kind's object.
struct Actor {
  uint32_t kind;
  uint32_t bound;
  uint32_t id;
  uint16_t klass;
  uint16_t flags;
  int32_t first_error;
  uint16_t bucket;
  uint16_t pad;
  void* kind_object;
  WorldObject* object;  // the bound world object
  EffectNode node;
  int32_t second_error;
  uint32_t pending;
  uint32_t retire_waiting;
  float value;
  uint32_t velocity_rate;  // 0 (no motion held), 60 or 90
  ActorRegistry* registry;
  ActorLifetime* lifetime;
  void* scratch;  // owned heap block, freed at unlink
  Actor* prev;
  Actor* next;
  LifetimeToken* token;  // made at bind, ended at unbind
};

// The kind object of an actor, and its bound world object; inline, as every record and
// update asks for them.
inline void* actor_kind_object(const Actor* a) { return a && a->kind < ACTOR_KIND_COUNT ? a->kind_object : nullptr; }
inline WorldObject* actor_object(const Actor* a) { return a ? a->object : nullptr; }
// The actor whose effect node this is.
inline Actor* actor_of_effect_node(const EffectNode* node) {
  return (Actor*)(uintptr_t)((const char*)node - offsetof(Actor, node));
}
int actor_kind_part_transform(const Actor* actor, const WorldObject* object, int32_t part, float out[16]);
// The actor's current state value (for most kinds a stored time or phase that runs up and
// wraps): 0 with *value; 22 for a missing or unbound actor.
int actor_state_value_get(const Actor* actor, float* value);

struct ActorWalkFrame {
  ActorWalkFrame* previous;
  Actor* current;
  Actor* next;
};

struct ActorBucket {
  Actor* active_head;
  Actor* active_tail;
  Actor* pending_head;
  Actor* pending_tail;
  Actor* retiree;
  Actor* merge_cursor;
  ActorWalkFrame* walks;
  const void* settle_owner;
  const void* retirement_owner;
  uint32_t deferred;
  uint32_t merging;
  uint32_t settle_running;
  uint32_t retirement_mode;  // 0 none, 1 all, 2 by streaming set
  uint32_t retirement_set;
  uint32_t retirement_walk;
  uint32_t retirement_clean;
  int32_t retirement_other;
  int32_t retirement_first;
  int32_t retirement_second;
  int32_t settle_first;
  int32_t settle_second;
};

// The game module's counter block, so ids stay unique across courses.
struct ActorCounterBlock {
  uint32_t next_id;
  uint32_t next_marker_id;
  uint32_t class_counts[ACTOR_CLASS_COUNT];
};

// What the registry is opened with: the engine thread, the world-step context and the
// module's step record (both handed back to the world step), and the module's step length.
struct ActorRegistryContext {
  NativeActor* engine;
  void* step_context;
  void* module_step;
  const GameModule* module;  // its step length goes to the kinds' updates
};

struct ActorRegistry {
  ActorBucket buckets[ACTOR_BUCKET_COUNT];
  void* effects;
  ActorCounterBlock* counters;
  uint32_t next_id;
  uint32_t next_marker_id;
  uint32_t class_counts[ACTOR_CLASS_COUNT];
  uint32_t closing;
  uint32_t quiescing;
  uint32_t quiesce_clean;
  uint32_t quiesce_walk;
  uint32_t stepping_rate;  // 0 or 90
  uint32_t step_running;
  uint32_t stepping_closing;
  uint32_t close_pass;
  uint32_t finished_mask;
  int32_t sticky_error;
  int32_t close_second;
  uint64_t step_counter;
  uint32_t step_phase;
  uint64_t stepped_count;
  uint64_t second_pass_count;
  uint64_t current_index;  // UINT64_MAX when none
  const void* stepping_owner;
  const ActorRegistryContext* context;  // non-null while open
  void* step_world;
  void* step_course;
  int32_t quiesce_other;
  int32_t quiesce_first;
  int32_t quiesce_second;
};

int actor_registry_open(ActorRegistry* registry, const ActorRegistryContext* context);
int actor_registry_counters_attach(ActorRegistry* registry, ActorCounterBlock* block);
int actor_registry_effects_attach(ActorRegistry* registry, void* effect_buckets);
int actor_registry_close(ActorRegistry* registry);

// Inline: every actor creation binds.
[[gnu::always_inline]] inline int actor_bind(Actor* a, uint32_t kind, void* kind_object, WorldObject* object,
                                             ActorLifetime* lifetime) {
  if (!a || !kind_object || !object || !lifetime || a->bound || object->retired || kind >= ACTOR_KIND_COUNT)
    return ZARN_EINVAL;
  // A token left by a binding cleared by hand is that binding's, not this one's.
  lifetime_token_end(&a->token);
  a->token = lifetime_token_create();
  if (!a->token) return ZARN_ENOMEM;
  a->kind = kind;
  a->kind_object = kind_object;
  a->object = object;
  a->lifetime = lifetime;
  a->bound = 1;
  object->actor = a;
  return ZARN_OK;
}
int actor_bind_chain(Actor* actor, void* chain, WorldObject* object, uint32_t kind, ActorLifetime* lifetime);
// The same, also setting the object's low flags: (flags AND 0xFCFF) OR (old AND 0xFFFF0300).
int actor_bind_chain_flags(Actor* actor, void* chain, WorldObject* object, uint32_t kind, ActorLifetime* lifetime,
                           uint32_t flags);
int actor_object_flags_reset(Actor* actor, int all);
void actor_unbind(Actor* actor);

int actor_register(ActorRegistry* registry, Actor* actor, uint32_t bucket, uint32_t klass);

// ---- registration under a given id, inline: restores register actors by the thousand ----

// The counter the class's ids come from: the module's block when attached, else the registry's.
inline uint32_t* actor_id_counter(ActorRegistry* r, uint32_t klass) {
  bool marker = klass == ACTOR_CLASS_MARKER_BUCKET8;
  return r->counters ? (marker ? &r->counters->next_marker_id : &r->counters->next_id)
                     : (marker ? &r->next_marker_id : &r->next_id);
}

inline void actor_list_push_head(Actor** head, Actor** tail, Actor* a) {
  a->prev = nullptr;
  a->next = *head;
  if (*head) (*head)->prev = a; else *tail = a;
  *head = a;
}

// Enters an actor the checks have admitted into its bucket under the id.
[[gnu::always_inline]] inline int actor_register_link(ActorRegistry* r, Actor* a, ActorBucket* b, uint32_t bucket,
                                                      uint32_t klass, uint32_t id) {
  // Classes 0 .. 4, 13, 14 and 17 start with value 1.
  const uint32_t value_one = 0x1Fu | 1u << 13 | 1u << 14 | 1u << 17;
  a->registry = r;
  a->bucket = (uint16_t)bucket;
  a->klass = (uint16_t)klass;
  a->id = id;
  // A restored id is taken: later registrations count on from above it, so that none
  // replaces a restored actor in the merge. At the top the counter stays full and refuses.
  uint32_t* next = actor_id_counter(r, klass);
  if (*next <= id) *next = id + (id != UINT32_MAX);
  if (value_one >> klass & 1) a->value = 1.0f;
  a->pending = b->deferred;
  ++r->class_counts[klass];
  if (r->counters) ++r->counters->class_counts[klass];
  if (a->pending) actor_list_push_head(&b->pending_head, &b->pending_tail, a);
  else actor_list_push_head(&b->active_head, &b->active_tail, a);
  return ZARN_OK;
}

// A registry that is stepping, quiescing, retiring or linked to effect buckets: its
// refusals in their order and the effect node, then the link.
int actor_register_checked(ActorRegistry* registry, Actor* actor, uint32_t bucket, uint32_t klass, uint32_t id);

[[gnu::always_inline]] inline int actor_register_as(ActorRegistry* r, Actor* a, uint32_t bucket, uint32_t klass,
                                                    uint32_t id) {
  if (!r) return ZARN_EINVAL;
  if (r->closing) return ZARN_EBUSY;
  if (!a || !r->context || klass >= ACTOR_CLASS_COUNT || bucket >= ACTOR_BUCKET_COUNT || a->registry)
    return ZARN_EINVAL;
  ActorBucket* b = &r->buckets[bucket];
  // The usual idle registry costs one test.
  if ((r->step_running | r->stepping_closing | r->quiescing | b->retirement_mode) || r->effects)
    return actor_register_checked(r, a, bucket, klass, id);
  return actor_register_link(r, a, b, bucket, klass, id);
}
void actor_unlink(Actor* actor);

int actor_registry_bucket_settle(ActorRegistry* registry, uint32_t bucket, const void* owner, StepResult* out);
int actor_registry_bucket_settle_release(ActorRegistry* registry, uint32_t bucket, const void* owner);
int actor_registry_bucket_settle_self(ActorRegistry* registry, uint32_t bucket);

int actor_retire(Actor* actor);
int actor_retire_now(Actor* actor, int* done);
int actor_retire_blocked(const Actor* actor);

int actor_registry_bucket_retire_all(ActorRegistry* registry, uint32_t bucket, StepResult* out);
int actor_registry_bucket_retire_set(ActorRegistry* registry, uint32_t bucket, uint32_t set, StepResult* out);
int actor_registry_bucket_retire_owned(ActorRegistry* registry, uint32_t bucket, const void* owner, int* mine,
                                       StepResult* out);

int actor_registry_quiesce(ActorRegistry* registry, StepResult* out);
int actor_registry_quiesce_waiting(const ActorRegistry* registry, int code);
int actor_registry_quiesce_error_take(ActorRegistry* registry, int* out);
int actor_registry_bucket_is_quiet(const ActorRegistry* registry, uint32_t bucket);
int actor_registry_effect_buckets_idle(const ActorRegistry* registry);
// How many of a bucket's active actors are bound to a kind, and how many of those have
// stepped in the current world step; 22 for a missing registry or output or a bucket or
// kind out of range.
int actor_registry_bucket_kind_count(const ActorRegistry* registry, uint32_t bucket, uint32_t kind, uint32_t* count,
                                     uint32_t* stepped);
// Runs actor_sync over a bucket's active actors.
int actor_registry_bucket_sync(ActorRegistry* registry, uint32_t bucket);

// A walk over a bucket's active actors that survives unlinking: fn runs per actor while
// its lifetime record is held; the walk stops at the first error.
int actor_registry_bucket_walk(ActorRegistry* registry, uint32_t bucket, int (*fn)(Actor* actor, void* data),
                               void* data);

// Lifetime records: hold answers 120 without record, 132 at count 0 or at the maximum.
int actor_lifetime_hold(ActorLifetime* lifetime);
void actor_lifetime_release(ActorLifetime* lifetime);

const EffectNodeOps* actor_effect_node_ops(void);
bool effect_node_is_actor(const EffectNode* node);
int effect_node_actor_lifetime_get(const EffectNode* node, ActorLifetime** out);
