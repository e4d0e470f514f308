#include "game/avalanche/avalanche_product.h"

#include "game/actors/actor.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_neighbours.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

int world_borrow(void*, void* gameplay) { return gameplay_world_borrow((GameplayContext*)gameplay); }
int world_return(void*, void* gameplay) { return gameplay_world_return((GameplayContext*)gameplay); }

int actor_retire_checked(void*, WorldObject* object, int* done, uint32_t errors[2], uint32_t* flag) {
  *done = 0;
  Actor* a = object ? object->actor : nullptr;
  if (!a) {
    *done = 1;
    return ZARN_OK;
  }
  // The reference keeps the actor's words readable after its retire has finished.
  ActorLifetime* held = a->lifetime;
  if (held && actor_lifetime_hold(held) != ZARN_OK) return ZARN_EBUSY;
  int rc = actor_retire_blocked(a);
  if (rc == ZARN_OK) rc = actor_retire_now(a, done);
  errors[0] = (uint32_t)a->first_error;
  errors[1] = (uint32_t)a->second_error;
  if (!*done) *flag = a->flags;
  if (held) actor_lifetime_release(held);
  return rc;
}

}  // namespace

void avalanche_fill_game_world(GameWorldOps* ops) {
  ops->avalanche_record_init = avalanche_record_init;
  ops->avalanche_record_shutdown = avalanche_record_shutdown;
}

void avalanche_fill_controller(ControllerNeighbourOps* ops) {
  ops->avalanche_stopped = avalanche_view_stopped;
  ops->avalanche_chunk = avalanche_chunk_view;
}

void avalanche_fill_neighbours(AvalancheNeighbourOps* ops) {
  ops->world_borrow = world_borrow;
  ops->world_return = world_return;
  ops->object_actor_retire = actor_retire_checked;
}
