/*
 * Adapts the actor registry to the table of calls the simulation loop steps a world through. The
 * lookup turns a gameplay context into a registry, and the other entries take that registry and
 * mostly pass straight to its stepping functions.
 */
#include "game/actors/sim_world_actors.h"

#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_step.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

ActorRegistry* registry(void* context, GameplayContext* gameplay) {
  const SimRegistryLookup* l = static_cast<const SimRegistryLookup*>(context);
  return l != nullptr && l->fn != nullptr ? l->fn(l->context, gameplay) : nullptr;
}

// Idle needs all three at once: no step running, no close under way and phase 0. An index that
// doesn't fit below UINT32_MAX is reported as UINT32_MAX, so a wide value can't wrap into a real
// actor's number.
int state(void*, ActorRegistry* r, SimWorldState* out) {
  if (r == nullptr || out == nullptr) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  out->owner = r->stepping_owner;
  out->rate = r->stepping_rate;
  out->idle = r->step_running == 0 && r->stepping_closing == 0 && r->step_phase == 0 ? 1 : 0;
  out->count = r->step_counter;
  out->error = r->sticky_error;
  out->current_actor = r->current_index > UINT32_MAX - 1 ? UINT32_MAX : (uint32_t)r->current_index;
  return 0;
}

int stepping_begin(void*, ActorRegistry* r, const void* owner, uint32_t rate) {
  return actor_registry_stepping_begin(r, owner, rate);
}

// Clears *done before the checks, so a refused call can't look finished.
int step(void*, ActorRegistry* r, const void* owner, GameplayContext* gameplay, uint32_t rate_code, int* done) {
  if (done != nullptr) *done = 0;
  if (r == nullptr || gameplay == nullptr || done == nullptr || r->context == nullptr) return ZARN_EINVAL;
  PhysicsStepRate rate;
  physics_rate_init(&rate, rate_code);
  return world_step(r, owner, r->context->step_context, gameplay->world_holder, r->context->module_step,
                    gameplay->course, &rate, done);
}

int release_accept(void*, ActorRegistry* r, const void* owner) {
  return actor_registry_stepping_end_check(r, owner);
}

int stepping_close(void*, ActorRegistry* r, const void* owner, StepResult* out) {
  return actor_registry_stepping_close(r, owner, out);
}

int actor_report(void*, ActorRegistry*, uint32_t, SimActorReport*) { return ZARN_ENODATA; }

}  // namespace

// The const_cast only fits the table's context type; registry casts it back to const and just
// reads it.
void game_actors_sim_world_fill(SimWorldOps* ops, const SimRegistryLookup* lookup) {
  *ops = SimWorldOps{const_cast<SimRegistryLookup*>(lookup), registry, state, stepping_begin, step, release_accept, stepping_close, actor_report};
}
