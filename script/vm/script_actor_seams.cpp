/*
 * Plugs the script instance into the tables of actors, controllers and props: small adapters drop
 * the table's context, turn the opaque instance pointer back into a ScriptInstance and forward to
 * the instance's own functions.
 */
#include "script/vm/script_actor_seams.h"

#include "script/vm/script_instance.h"

namespace {

// A plain cast with no check: whatever the actors pass as instance must really point to a
// ScriptInstance.
ScriptInstance* as_instance(void* instance) { return static_cast<ScriptInstance*>(instance); }

int borrow(void*, void* instance) { return script_instance_borrow(as_instance(instance)); }
void give_back(void*, void* instance) { script_instance_return(as_instance(instance)); }
int handler3(void*, void* instance, WorldObject* object, int* ran) {
  return script_object_handler3_run(as_instance(instance), object, ran);
}
int handler4(void*, void* instance, WorldObject* object, int* ran) {
  return script_object_handler4_run(as_instance(instance), object, ran);
}
int handler5(void*, void* instance, WorldObject* object) {
  return script_object_handler5_run(as_instance(instance), object);
}

}  // namespace

void script_actor_seams_fill(ScriptActorNeighbourOps* ops) {
  if (!ops) return;
  ops->script_borrow = borrow;
  ops->script_return = give_back;
  ops->handler3 = handler3;
  ops->handler4 = handler4;
}

void script_controller_seam_fill(ControllerNeighbourOps* ops) {
  if (ops) ops->script_handler4 = handler4;
}

void script_prop_seam_fill(PropScriptOps* ops) {
  if (ops) ops->handler5 = handler5;
}
