/*
 * Adapts the actor registry and the world step to the callback table that the game loop calls.
 * Each wrapper ignores its first argument, passes the rest on in order and returns the callee's
 * answer unchanged, so all state stays in the registry and in what the caller hands over.
 */
#include "game/actors/game_actors.h"

#include "game/actors/world_step.h"

namespace {

int begin(void*, ActorRegistry* r, const void* owner, uint32_t rate) { return actor_registry_stepping_begin(r, owner, rate); }
int begin_replay(void*, ActorRegistry* r, const void* owner, const uint64_t* step, void* grid) {
  return actor_registry_stepping_begin_replay(r, owner, step, grid);
}
int end(void*, ActorRegistry* r, const void* owner, int* done) { return actor_registry_stepping_end(r, owner, done); }
int close(void*, ActorRegistry* r, const void* owner, StepResult* out) {
  return actor_registry_stepping_close(r, owner, out);
}
int step(void*, ActorRegistry* r, const void* owner, void* context, void* world, void* module_step, void* course,
         const PhysicsStepRate* rate, int* done) {
  return world_step(r, owner, context, world, module_step, course, rate, done);
}
int settle(void*, ActorRegistry* r, uint32_t bucket, const void* owner, StepResult* out) {
  return actor_registry_bucket_settle(r, bucket, owner, out);
}
int retire_all(void*, ActorRegistry* r, uint32_t bucket, StepResult* out) {
  return actor_registry_bucket_retire_all(r, bucket, out);
}
int retire_set(void*, ActorRegistry* r, uint32_t bucket, uint32_t set, StepResult* out) {
  return actor_registry_bucket_retire_set(r, bucket, set, out);
}
int quiesce(void*, ActorRegistry* r, StepResult* out) { return actor_registry_quiesce(r, out); }

// Filled by position, so the entries must keep the field order of the table type. The leading null
// matches the ignored first argument of the wrappers above.
const GameActorsOps kOps = {nullptr, begin, begin_replay, end, close, step, settle, retire_all, retire_set, quiesce};

}  // namespace

const GameActorsOps* game_actors_ops(void) { return &kOps; }
