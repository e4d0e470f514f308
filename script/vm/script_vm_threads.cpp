/*
 * Puts an instance's task state back to idle, and runs a function source directly on the instance.
 * The reset frees the linked tasks before it clears the fields beside them; the start goes from
 * module id to value table to prototype to call, and the first failure ends it.
 */
#include "script/vm/script_vm_threads.h"

#include <string.h>

#include "script/vm/script_chunk.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_value.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

void list_free(ScriptTask** head) {
  while (*head) {
    ScriptTask* t = *head;
    *head = t->next;
    // The head has already moved on, so the node can be freed without being read again.
    t->next = nullptr;
    script_task_free(&t);
  }
}

}  // namespace

void script_vm_threads_reset(ScriptInstance* in) {
  if (!in) return;
  list_free(&in->active);
  list_free(&in->inactive);
  list_free(&in->pending);
  in->waiting_id = -1;
  in->request_kind = 0;
  in->request_argument = 0;
  in->request_error = 0;
  in->request_step = 0;
  in->request_row = 0;
  in->request_entry = 0;
  in->current_task = nullptr;
  in->current_item = nullptr;
  in->dispatch_task = nullptr;
  in->dispatch_next = nullptr;
  in->processing_count = 0;
  in->position = 0;
  in->trigger_read = 0;
  in->trigger_write = 0;
  memset(in->triggers, 0, sizeof in->triggers);
}

int script_init_function_start(ScriptInstance* in, const ScriptFunctionSource* source) {
  if (!in || !source || !source->module || !source->chunk || !in->modules) return 22;
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  uint32_t id = 0;
  int rc = vm->module_id(vm->context, source->module, &id);
  if (rc != 0) return rc;
  // The id is checked against the slot count before it indexes the tables; an id past the end
  // answers 120, as an empty slot does.
  ScriptTable* self = id < SCRIPT_VALUE_TABLE_SLOTS && in->modules->values
                          ? script_value_table_get(in->modules->values, id)
                          : nullptr;
  if (!self) return 120;
  ScriptChunkSource cs = {source->module, source->chunk, source->size};
  ScriptFuncRef* funcref = nullptr;
  rc = script_prototype_get(&in->prototypes, &cs, &funcref);
  if (rc != 0) return rc;
  ScriptValue result = script_value_nil();
  rc = script_call(in, funcref, 0, self, &result);
  // Cleared on success and failure alike; the caller gets the code alone.
  script_value_clear(&result);
  return rc;
}
