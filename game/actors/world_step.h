// The stepping period of the registry at 90 steps per second, the world step that moves
// every actor once per step in dependency order, the dispatch of sync, update, draw,
// contact and motion by kind, and the pose history that blends drawn parts between steps.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/physics_rate.h"

// Conversion of stored velocities between the step rates: x 1.5 from 60 to 90, x 2/3
// from 90 to 60. Writing sets the actor's velocity rate to the other rate.
int actor_rate_convert(Actor* actor, uint32_t from, int write);

int actor_registry_stepping_begin(ActorRegistry* registry, const void* owner, uint32_t rate);
// The step counter comes from the replay's step record, and the world grid is restored first.
int actor_registry_stepping_begin_replay(ActorRegistry* registry, const void* owner, const uint64_t* replay_step,
                                         void* grid_record);
int actor_registry_stepping_end_check(ActorRegistry* registry, const void* owner);
int actor_registry_stepping_end(ActorRegistry* registry, const void* owner, int* done);
int actor_registry_stepping_close(ActorRegistry* registry, const void* owner, StepResult* out);

int world_step(ActorRegistry* registry, const void* owner, void* step_context, void* world, void* module_step,
               void* course, const PhysicsStepRate* rate, int* done);

int actor_sync(Actor* actor);
int actor_update(Actor* actor, const EffectUpdateRecord* context);
int actor_draw(Actor* actor, void* draw_context, void* view, void* lighting);

int actor_contact_apply(Actor* actor, void* contact, float impulse[4], uint32_t side, const PhysicsStepRate* rate);
int actor_contact_resolve(Actor* actor, void* contact, float impulse[4]);
int actor_is_chain(const Actor* actor, int* out);
int actor_is_solid(Actor* actor, int* out);
int actor_swing_value_get(Actor* actor, float* out);
int actor_motion_get(Actor* actor, void* motion);
// 0 when the actors may take a per-frame update now: 16 while the world step runs, the
// stepping period closes or the owner is not the period's.
int actor_registry_update_check(const ActorRegistry* registry, const void* owner);
ActorController* actor_controller_get(Actor* actor);
int actor_motion_is_zero(Actor* actor);
int actor_controller_state_valid(Actor* actor);

// The drawn pose of a set of parts, kept over the last three steps.
struct PoseRequest {
  uint32_t sequence[2];
  uint64_t step_counter;
  uint32_t rate;      // 60 or 90
  uint32_t lag;       // 1 at 60; 1 or 2 at 90; not above the step counter
  float fraction;     // 0..1 between the chosen step and the next
};

struct PoseHistory {
  PoseRequest header;
  float fraction;
  uint64_t slot_steps[3];
  uint32_t part_count;
  uint32_t filled;  // 0..3
  uint32_t newest;
  float* slots;     // four slots of part_count matrices; the fourth receives blends
};

// *history is created, reused or freed (null request: freed, *out = parts). *out points
// at the matrices to draw (the live ones, a slot, or the blend slot).
int pose_history_select(PoseHistory** history, const PoseRequest* request, const float* parts, uint32_t count,
                        const float** out);
void pose_history_free(PoseHistory** history);
// out = a blended towards b by t (rows kept orthogonal); out may not alias a or b.
void mat4_blend(float out[16], const float a[16], const float b[16], float t);

// Heap entries the last world step used (0 when they stayed on the stack).
uint64_t world_step_heap_entries(void);

// The registry's log lines.
void world_step_bucket_report(const ActorRegistry* registry, uint32_t bucket);
