/*
 * Connects the avalanche code to the world, game and controller tables by filling in function
 * pointers. The world's property calls pass through adapters that take the avalanche system from
 * the course world and keep a heap staging record in the caller's part pointer between calls. An
 * attach may take several calls; the staging is freed once the attach completes or a detach has
 * undone it.
 */
#include "game/avalanche/avalanche_product.h"

#include <stdlib.h>

#include "game/actors/actor.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_neighbours.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_registration.h"
#include "host/common/status.h"

namespace {

int world_borrow(void*, void* gameplay) { return gameplay_world_borrow((GameplayContext*)gameplay); }
int world_return(void*, void* gameplay) { return gameplay_world_return((GameplayContext*)gameplay); }

// With no object or no actor, *done is 1 and errors and flag are left unwritten. Otherwise both
// errors are written even when the retire is blocked, but flag only while the retire is
// unfinished.
int actor_retire_checked(void*, WorldObject* object, int* done, uint32_t errors[2], uint32_t* flag) {
  *done = 0;
  Actor* a = object ? object->actor : nullptr;
  if (!a) {
    *done = 1;
    return ZARN_OK;
  }
  // The reference keeps the actor's words readable after its retire has finished.
  ActorLifetime* held = a->lifetime;
  // The hold comes before the retire and is released only after the last read of the actor's
  // words. If it is refused, nothing has been retired yet.
  if (held && actor_lifetime_hold(held) != ZARN_OK) return ZARN_EBUSY;
  int rc = actor_retire_blocked(a);
  if (rc == ZARN_OK) rc = actor_retire_now(a, done);
  errors[0] = (uint32_t)a->first_error;
  errors[1] = (uint32_t)a->second_error;
  if (!*done) *flag = a->flags;
  if (held) actor_lifetime_release(held);
  return rc;
}

// World property kind 22 over the course world's avalanche system; the staging part lives
// on the heap while an attach is under way.
int world_attach(void*, CourseWorld* world, void** part, WorldSlotTable* table, WorldLeaseStack* stack,
                 uint32_t slot, const uint8_t* payload, uint64_t size, int32_t* error) {
  *error = 0;
  AvalancheSystem* s = world ? (AvalancheSystem*)world->avalanche : nullptr;
  if (!s || !part) {
    *error = ZARN_ENODATA;
    return 0;
  }
  AvalancheStaging* st = (AvalancheStaging*)*part;
  if (!st) {
    // Zeroed memory is the state a fresh attach expects: no bound claim, no copy, no request.
    st = (AvalancheStaging*)calloc(1, sizeof *st);
    if (!st) {
      *error = ZARN_ENOMEM;
      return 0;
    }
    *part = st;
  }
  // 0 with *error still 0 means no error was recorded; the staging stays in *part so a later call
  // can continue.
  if (avalanche_property_attach(st, s, table, stack, slot, payload, size)) {
    free(st);
    *part = nullptr;
    return 1;
  }
  *error = (int32_t)st->attach_error;
  return 0;
}

int world_detach(void*, CourseWorld* world, void** part) {
  AvalancheStaging* st = part ? (AvalancheStaging*)*part : nullptr;
  if (!st) return 1;
  AvalancheSystem* s = world ? (AvalancheSystem*)world->avalanche : nullptr;
  // On 0 the staging is kept, since it still records what remains to be undone.
  if (!avalanche_property_detach(st, s)) return 0;
  free(st);
  *part = nullptr;
  return 1;
}

int world_drop(void*, CourseWorld* world, WorldSlotTable* table, WorldLeaseStack* stack, uint32_t index, int* done) {
  AvalancheSystem* s = world ? (AvalancheSystem*)world->avalanche : nullptr;
  return avalanche_property_drop(s, table, stack, index, done);
}

}  // namespace

void avalanche_fill_world(WorldAvalancheOps* ops) {
  ops->attach = world_attach;
  ops->detach = world_detach;
  ops->drop = world_drop;
}

void avalanche_fill_game_world(GameWorldOps* ops) {
  ops->avalanche_record_init = avalanche_record_init;
  ops->avalanche_record_shutdown = avalanche_record_shutdown;
}

void avalanche_fill_controller(ControllerNeighbourOps* ops) {
  ops->avalanche_stopped = avalanche_view_stopped;
  ops->avalanche_chunk = avalanche_chunk_view;
}

// Sets only these three entries; the rest of the table stays as the caller filled it.
void avalanche_fill_neighbours(AvalancheNeighbourOps* ops) {
  ops->world_borrow = world_borrow;
  ops->world_return = world_return;
  ops->object_actor_retire = actor_retire_checked;
}
