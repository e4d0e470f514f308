// The session watchers' entries the product can answer now: the actors' retire, the world
// holder's contact borrow and the counters the contact watch hub's step raises, and the script instance's object handlers; and the actor
// natives of the script world table that restart an actor through the course tracker's
// restart (32 asks the object's handler 4 first), and the contact watch natives over the
// running gameplay's watch hub.
#include "game/actors/actor.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/watch/contact_watch.h"
#include "game/rider/watch/course_tracker.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"

namespace {

int retire(void*, Actor* actor) { return actor_retire(actor); }

int holder_borrow(void*, void* holder) {
  return world_holder_borrow(static_cast<WorldHolder*>(holder), WORLD_BORROW_CONTACT);
}

int holder_return(void*, void* holder) {
  return world_holder_return(static_cast<WorldHolder*>(holder), WORLD_BORROW_CONTACT);
}

// The hub's step keeps the session's world for its length: the gameplay's world holder (its
// contact borrow) and the gameplay's count of world borrows, which holds the course's
// setting open. The game module keeps no current script world and nothing attaches a course
// tracker binding to the gameplay yet, so neither has a counter (area watches then answer
// 120 at the step).
int borrow_targets(void*, RaceSession* session, WatchBorrowTargets* out) {
  if (out) *out = WatchBorrowTargets{};
  if (!session || !out) return ZARN_EINVAL;
  GameplayContext* gameplay = session->context;
  WorldHolder* holder = gameplay ? gameplay->course_slots.world : nullptr;
  if (!holder) return ZARN_ENODATA;
  out->holder = holder;
  out->object_counter = &gameplay->course_slots.world_borrows;
  return ZARN_OK;
}

// A bound handler 4 that ran takes the restart over.
int handler_run(void*, void* script, WorldObject* object, uint32_t kind, int* ran, int32_t* answer) {
  if (ran) *ran = 0;
  if (answer) *answer = 0;
  ScriptInstance* instance = static_cast<ScriptInstance*>(script);
  int out = 0;
  int rc = 0;
  switch (kind) {
    case 1: return script_object_handler1_run(instance, object);
    case 3: rc = script_object_handler3_run(instance, object, &out); break;
    case 4: rc = script_object_handler4_run(instance, object, &out); break;
    default: return 129;
  }
  if (ran) *ran = out;
  if (answer && kind == 4) *answer = out;
  return rc;
}

int actor_dismiss(void*, ScriptInstance* instance, Actor* actor, uint32_t run_handler) {
  return actor_restart_checked(instance, actor, run_handler != 0);
}

int actor_message_release(void*, Actor* actor) { return actor_restart(actor); }

// Natives 101..104 on the watch hub of the running gameplay's race session; 120 while
// there is none.
int contact_message(void*, ScriptInstance*, uint32_t op, WorldObject* object, uint32_t a, uint32_t b) {
  GameModule* module = game_module_current_get();
  GameplayContext* gameplay = module ? module->gameplay_context : nullptr;
  ContactWatchHub* hub = gameplay ? contact_watch_hub_of(&gameplay->session) : nullptr;
  if (!hub) return 120;
  switch (op) {
    case SCRIPT_CONTACT_ADD: return contact_watch_area_add(hub, object, x87_from_bits32(a), x87_from_bits32(b));
    case SCRIPT_CONTACT_REMOVE: return contact_watch_area_remove(hub, object);
    case SCRIPT_CONTACT_COUNT_ADD: return contact_watch_add(hub, object, (int32_t)a);
    case SCRIPT_CONTACT_COUNT_DROP: return contact_watch_release(hub, object);
    default: return 129;
  }
}

}  // namespace

void product_watch_install(ProductState* p) {
  p->watch = *watch_ops_unbuilt();
  p->watch.retire = retire;
  p->watch.holder_borrow = holder_borrow;
  p->watch.holder_return = holder_return;
  p->watch.borrow_targets = borrow_targets;
  p->watch.handler_run = handler_run;
  watch_ops_install(&p->watch);
  p->script_world.actor_dismiss = actor_dismiss;
  p->script_world.actor_message_release = actor_message_release;
  p->script_world.contact_message = contact_message;
}
