/*
 * Builds tasks from the tables inside loaded script modules and drives them through enter, update,
 * event and exit handlers. Descriptions are read first, with each handler word resolved to a code
 * chunk, and script_task_create() copies them into tasks that own their references. A task sits in
 * the inactive, active or pending list of its instance; starting moves it to active and ending
 * back to inactive. Handlers 0, 1 and 2 run on enter, update and exit, and those from 3 on answer
 * events. A handler can call back into these functions, so states are set before it runs and
 * looked at again afterwards.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

// The data must reach past the last table word read from it: 44 + 4 = 48.
constexpr uint32_t kDataMin = 48;
constexpr uint32_t kChallengeTableWord = 36;
constexpr uint32_t kTaskTableWord = 44;
// The fields read from a challenge entry end with the kind at 80, which makes 84 bytes. Its extra
// handlers fill 64 to 80, four words.
constexpr uint32_t kChallengeEntry = 84;
// Handler words start at byte 12 and end at 64, which is room for 13. An item record has the same
// 13 after its id: 4 + 52 = 56.
constexpr uint32_t kTaskEntry = 64;
constexpr uint32_t kItemRecord = 56;

// Copies the bytes because an entry may lie at any offset, where a direct 32-bit load could be
// misaligned. The word is taken in the host's byte order.
uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void sources_clear(ScriptFunctionSource* sources, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) script_function_source_clear(&sources[i]);
}

// Each source of the copy takes its own reference; on refusal every one taken is released.
int sources_copy(ScriptFunctionSource* dst, const ScriptFunctionSource* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    int rc = script_function_source_retain(&dst[i]);
    if (rc != 0) {
      // No reference was taken for this one, so it is wiped rather than cleared; a clear would
      // release the module once too often.
      memset(&dst[i], 0, sizeof dst[i]);
      for (uint32_t k = 0; k < i; ++k) script_function_source_clear(&dst[k]);
      return rc;
    }
  }
  return 0;
}

// Works on half-filled entries too: they start zeroed, and clearing an empty source releases
// nothing.
void desc_entry_free(ScriptTaskDesc* d) {
  sources_clear(d->handlers, SCRIPT_TASK_HANDLERS);
  sources_clear(d->challenge_handlers, SCRIPT_CHALLENGE_HANDLERS);
  if (d->items) {
    for (int32_t i = 0; i < d->item_count; ++i) sources_clear(d->items[i].handlers, SCRIPT_TASK_HANDLERS);
    free(d->items);
  }
  memset(d, 0, sizeof *d);
}

// Stops at the first failure and keeps the sources resolved so far, which the caller must clear.
int resolve_words(const ScriptModuleRegistry* registry, const uint8_t* words, uint32_t n, ScriptFunctionSource* out) {
  for (uint32_t i = 0; i < n; ++i) {
    int rc = script_function_handle_resolve(registry, read_u32(words + 4 * i), &out[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

// False for a task without items and for an index equal to the count, which is how a new task says
// that it has no current item yet.
bool item_valid(const ScriptTask* task) { return task->item_index >= 0 && task->item_index < task->item_count; }

void push_head(ScriptTask** head, ScriptTask* task) {
  task->next = *head;
  *head = task;
}

void move_to_inactive(ScriptInstance* instance, ScriptTask* task) {
  // The inactive list is tried as well: pushing a task that is already in it would link it twice
  // and turn the list into a loop.
  if (!script_task_unlink(&instance->active, task) && !script_task_unlink(&instance->pending, task))
    script_task_unlink(&instance->inactive, task);
  push_head(&instance->inactive, task);
}

}  // namespace

// An empty source succeeds without a reference, so absent handlers can be copied like the others.
int script_function_source_retain(ScriptFunctionSource* source) {
  if (!source || !source->module) return 0;
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  return ops->module_retain(ops->context, source->module) == 0 ? 0 : 132;
}

// chunk points into the module's data, so it must not be used after this reference is gone. The
// source is zeroed, which makes a second clear harmless.
void script_function_source_clear(ScriptFunctionSource* source) {
  if (!source) return;
  if (source->module) {
    const ScriptVmNeighbourOps* ops = script_vm_neighbours();
    ops->module_release(ops->context, source->module);
  }
  memset(source, 0, sizeof *source);
}

// Finds the code behind a handle and takes a module reference for it. out is overwritten without a
// release, so it must not hold a source already. A return of 0 with a null chunk means that there
// is no handler.
int script_function_handle_resolve(const ScriptModuleRegistry* registry, uint32_t handle, ScriptFunctionSource* out) {
  if (!out) return 22;
  memset(out, 0, sizeof *out);
  if (handle == SCRIPT_FUNCTION_NONE) return 0;
  if (!registry) return 22;
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  const ScriptInstanceNeighbourOps* in = script_instance_neighbours();
  // The low byte is the module row and the rest the chunk number: 0x0503 is chunk 5 of row 3.
  const uint32_t row = handle & 0xFFu;
  const uint32_t chunk = handle >> 8;
  uint32_t rows = 0;
  int rc = in->registry_rows(in->context, registry, &rows);
  if (rc != 0) return rc;
  if (row >= rows || row >= SCRIPT_MODULE_ROWS) return 34;
  uint32_t state = 0;
  ScriptModule* module = nullptr;
  rc = vm->registry_row(vm->context, registry, row, &state, &module);
  if (rc != 0) return rc;
  // A handle into a module that is not loaded yields an empty source, not an error, and its
  // handler is later skipped.
  if (state != SCRIPT_MODULE_LOADED) return 0;
  if (!module) return 120;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  rc = vm->module_data(vm->context, module, &data, &size);
  if (rc != 0) return rc;
  const uint32_t* offsets = nullptr;
  uint32_t count = 0;
  rc = in->module_chunks(in->context, module, &offsets, &count);
  if (rc != 0) return rc;
  if (!offsets || !data || chunk >= count || offsets[chunk] >= size) return 34;
  // The reference is taken after all checks, so no earlier return has to give one back.
  if (vm->module_retain(vm->context, module) != 0) return 132;
  out->module = module;
  out->chunk = data + offsets[chunk];
  // The size runs from the chunk to the end of the data: offset 400 in 1000 bytes gives 600.
  out->size = size - offsets[chunk];
  return 0;
}

// Fills an empty descs from one module's task or challenge table. A module that is not loaded, or
// has no entries, gives 0 and leaves descs empty. On failure everything built is freed and descs
// is not touched.
int script_task_desc_read(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row, int challenge) {
  if (!descs || !registry || descs->entries || descs->count) return 22;
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  const ScriptInstanceNeighbourOps* in = script_instance_neighbours();
  uint32_t rows = 0;
  int rc = in->registry_rows(in->context, registry, &rows);
  if (rc != 0) return rc;
  if (row >= rows || row >= SCRIPT_MODULE_ROWS) return 34;
  uint32_t state = 0;
  ScriptModule* module = nullptr;
  rc = vm->registry_row(vm->context, registry, row, &state, &module);
  if (rc != 0) return rc;
  if (state != SCRIPT_MODULE_LOADED || !module) return 0;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  rc = vm->module_data(vm->context, module, &data, &size);
  if (rc != 0) return rc;
  if (!data || size < kDataMin) return 120;
  uint32_t count = 0;
  rc = in->module_task_count(in->context, module, challenge, &count);
  if (rc != 0) return rc;
  if (count == 0) return 0;
  if (count > (uint32_t)INT_MAX) return 132;
  const uint64_t entry_size = challenge ? kChallengeEntry : kTaskEntry;
  const uint64_t table = read_u32(data + (challenge ? kChallengeTableWord : kTaskTableWord));
  // Dividing the space avoids an overflowing product. With 1000 bytes, a table at 800 and entries
  // of 64, three fit, so a count of 4 is refused.
  if (table > size || (size - table) / entry_size < count) return 34;
  ScriptTaskDesc* entries = static_cast<ScriptTaskDesc*>(calloc(count, sizeof(ScriptTaskDesc)));
  if (!entries) return 12;
  uint32_t made = 0;
  // Failures inside the loop use continue, not break, so that made still counts the failing entry
  // and the cleanup below frees its partial contents too.
  for (; made < count && rc == 0; ++made) {
    ScriptTaskDesc* d = &entries[made];
    const uint8_t* e = data + table + entry_size * made;
    d->id = read_u32(e);
    const int32_t items = (int32_t)read_u32(e + 4);
    rc = resolve_words(registry, e + 12, SCRIPT_TASK_HANDLERS, d->handlers);
    if (rc == 0 && challenge) {
      rc = resolve_words(registry, e + 64, SCRIPT_CHALLENGE_HANDLERS, d->challenge_handlers);
      d->challenge_kind = read_u32(e + 80);
    }
    // A zero or negative item count means a task without items.
    if (rc != 0 || items <= 0) continue;
    uint64_t at = 0;
    rc = in->module_task_items(in->context, module, challenge, made, &at);
    if (rc != 0) continue;
    if (at > size || (size - at) / kItemRecord < (uint64_t)items) {
      rc = 34;
      continue;
    }
    d->items = static_cast<ScriptTaskDescItem*>(calloc((size_t)items, sizeof(ScriptTaskDescItem)));
    if (!d->items) {
      rc = 12;
      continue;
    }
    // Set once the zeroed array exists and before its handlers are resolved, so a failure halfway
    // still has all items cleared.
    d->item_count = items;
    for (int32_t i = 0; i < items && rc == 0; ++i) {
      const uint8_t* r = data + at + (uint64_t)kItemRecord * (uint64_t)i;
      d->items[i].id = read_u32(r);
      rc = resolve_words(registry, r + 4, SCRIPT_TASK_HANDLERS, d->items[i].handlers);
    }
  }
  if (rc != 0) {
    for (uint32_t i = 0; i < made; ++i) desc_entry_free(&entries[i]);
    free(entries);
    return rc;
  }
  descs->entries = entries;
  descs->count = count;
  return 0;
}

int script_task_desc_read_tasks(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row) {
  return script_task_desc_read(descs, registry, row, 0);
}

int script_task_desc_read_challenges(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row) {
  return script_task_desc_read(descs, registry, row, 1);
}

void script_task_desc_free(ScriptTaskDescs* descs) {
  if (!descs) return;
  for (uint32_t i = 0; i < descs->count; ++i) desc_entry_free(&descs->entries[i]);
  free(descs->entries);
  descs->entries = nullptr;
  descs->count = 0;
}

// Copies a description into a new task and links it at the head of the pending or the inactive
// list. *out must be null on entry. The description keeps its own references and may be freed
// afterwards.
int script_task_create(ScriptInstance* instance, const ScriptTaskDesc* desc, uint32_t module_row,
                       int32_t challenge_id, uint32_t challenge, int pending, ScriptTask** out) {
  if (!instance || !out || *out || !desc || desc->item_count < 0 || (desc->item_count > 0 && !desc->items)) return 22;
  ScriptTask* t = static_cast<ScriptTask*>(calloc(1, sizeof(ScriptTask)));
  if (!t) return 12;
  if (desc->item_count > 0) {
    t->items = static_cast<ScriptTaskItem*>(calloc((size_t)desc->item_count, sizeof(ScriptTaskItem)));
    if (!t->items) {
      free(t);
      return 12;
    }
  }
  int rc = sources_copy(t->handlers, desc->handlers, SCRIPT_TASK_HANDLERS);
  if (rc == 0) rc = sources_copy(t->challenge_handlers, desc->challenge_handlers, SCRIPT_CHALLENGE_HANDLERS);
  int32_t copied = 0;
  for (; rc == 0 && copied < desc->item_count; ++copied) {
    ScriptTaskItem* item = &t->items[copied];
    item->id = desc->items[copied].id;
    // The item points back to its task, so a task must not be moved in memory once made.
    item->task = t;
    rc = sources_copy(item->handlers, desc->items[copied].handlers, SCRIPT_TASK_HANDLERS);
    if (rc != 0) break;
  }
  if (rc != 0) {
    // copied counts the items that hold references. The failing one has already given its own
    // back, so script_task_free() must stop before it.
    t->item_count = copied;
    script_task_free(&t);
    return rc;
  }
  t->id = desc->id;
  t->item_count = desc->item_count;
  // One past the last item, so no item is current until script_task_start() sets the index to 0.
  t->item_index = desc->item_count;
  t->challenge_kind = desc->challenge_kind;
  t->module_row = module_row;
  t->challenge_id = challenge_id;
  t->challenge = challenge ? 1 : 0;
  t->linked_id = -1;
  // Linking comes last: a task that failed earlier was in no list and could simply be freed.
  push_head(pending ? &instance->pending : &instance->inactive, t);
  *out = t;
  return 0;
}

// Does not unlink: the caller must take the task out of its list first, as
// script_task_remove_module() does.
void script_task_free(ScriptTask** slot) {
  if (!slot || !*slot) return;
  ScriptTask* t = *slot;
  *slot = nullptr;
  sources_clear(t->handlers, SCRIPT_TASK_HANDLERS);
  sources_clear(t->challenge_handlers, SCRIPT_CHALLENGE_HANDLERS);
  if (t->items) {
    for (int32_t i = 0; i < t->item_count; ++i) sources_clear(t->items[i].handlers, SCRIPT_TASK_HANDLERS);
    free(t->items);
  }
  script_table_release(&t->arguments);
  free(t);
}

// Resets the list heads only; the tasks themselves are not freed.
void script_task_lists_clear(ScriptInstance* instance) {
  if (!instance) return;
  instance->inactive = nullptr;
  instance->active = nullptr;
  instance->pending = nullptr;
}

void script_task_remove_module(ScriptTask** head, uint32_t module_row) {
  if (!head) return;
  ScriptTask** link = head;
  // link holds the address of the pointer to the current task, so removing the head needs no
  // special case. It stays put after a removal, which lets the next task be tested as well.
  while (*link) {
    ScriptTask* t = *link;
    if (t->module_row == module_row) {
      *link = t->next;
      t->next = nullptr;
      script_task_free(&t);
    } else {
      link = &t->next;
    }
  }
}

ScriptTask* script_task_find(ScriptTask* head, int32_t id) {
  for (ScriptTask* t = head; t; t = t->next)
    if ((int32_t)t->id == id) return t;
  return nullptr;
}

// Returns 1 when the task was in this list. Its next pointer is cleared, so a loop that unlinks as
// it goes must save the next task beforehand.
int script_task_unlink(ScriptTask** head, ScriptTask* task) {
  for (ScriptTask** link = head; *link; link = &(*link)->next) {
    if (*link == task) {
      *link = task->next;
      task->next = nullptr;
      return 1;
    }
  }
  return 0;
}

// Runs one handler with the task's argument table as its self value. A source without a chunk
// counts as success, so tasks need not define every handler.
int script_task_handler_run(ScriptInstance* instance, ScriptTask* task, ScriptTaskItem* item,
                            const ScriptFunctionSource* source) {
  if (!instance || !task || !source) return 22;
  if (!source->chunk) return 0;
  ScriptChunkSource cs = {source->module, source->chunk, source->size};
  ScriptFuncRef* funcref = nullptr;
  int rc = script_prototype_get(&instance->prototypes, &cs, &funcref);
  if (rc != 0) return rc;
  ScriptTable* temporary = nullptr;
  ScriptTable* self = task->arguments;
  // A task that was never started, or has ended, has no arguments; its handler gets an empty table
  // that lasts for this call.
  if (!self) {
    rc = script_table_create(&temporary, SCRIPT_TABLE_BUCKETS_MESSAGE);
    if (rc != 0) return rc;
    self = temporary;
  }
  // Handlers nest when one of them starts or ends another task, so the outer context is kept here
  // and put back whatever the call returns.
  ScriptTask* saved_task = instance->current_task;
  ScriptTaskItem* saved_item = instance->current_item;
  WorldObject* saved_object = instance->event_object;
  // With an item only current_item changes and current_task keeps its value; context_task() looks
  // at both.
  if (item)
    instance->current_item = item;
  else
    instance->current_task = task;
  ScriptValue result = script_value_nil();
  rc = script_call(instance, funcref, 0, self, &result);
  script_value_clear(&result);
  instance->current_task = saved_task;
  instance->current_item = saved_item;
  instance->event_object = saved_object;
  script_table_release(&temporary);
  return rc;
}

int script_task_item_handler_run(ScriptInstance* instance, ScriptTaskItem* item, const ScriptFunctionSource* source) {
  if (!item) return 22;
  return script_task_handler_run(instance, item->task, item, source);
}

// Starts a task in steps and records the next one in start_step, so a call after a suspension goes
// on from there instead of from the beginning. Any other failure is kept in start_error and
// returned by later calls without trying again.
int script_task_start(ScriptInstance* instance, ScriptTask* task) {
  if (!instance || !task) return 22;
  if (task->start_error) return task->start_error;
  if (task->cancel_code) return task->cancel_code;
  int rc = 0;
  // A continue goes on to the next step; a break leaves the switch and then the loop with rc set.
  for (;;) {
    switch (task->start_step) {
      case 0:
        script_table_release(&task->arguments);
        rc = script_table_create(&task->arguments, SCRIPT_TABLE_BUCKETS_MESSAGE);
        if (rc != 0) break;
        task->state = SCRIPT_TASK_STARTED;
        task->item_index = 0;
        task->start_step = 1;
        continue;
      case 1:
        // Runs before the move to the active list. An inactive task is thus not found there by id
        // during its enter handler, but the id -1 reaches it through the context.
        rc = script_task_handler_run(instance, task, nullptr, &task->handlers[0]);
        if (rc != 0) break;
        task->start_step = 2;
        continue;
      case 2:
        // A task that is already active moves to the head instead of being linked twice.
        if (!script_task_unlink(&instance->inactive, task)) script_task_unlink(&instance->active, task);
        push_head(&instance->active, task);
        task->start_step = 3;
        continue;
      case 3:
        if (item_valid(task) && task->items[task->item_index].state != SCRIPT_TASK_STARTED) {
          ScriptTaskItem* item = &task->items[task->item_index];
          // Marked before the handler runs, so entering this step again passes over the handler
          // instead of running it a second time.
          item->state = SCRIPT_TASK_STARTED;
          rc = script_task_item_handler_run(instance, item, &item->handlers[0]);
          if (rc != 0) break;
        }
        task->start_step = 0;
        return 0;
      default:
        rc = 22;
        break;
    }
    break;
  }
  // 16 together with a continuation is a suspended script, not a failure, so it is not stored in
  // start_error.
  if (rc == 16 && instance->continuation) return 16;
  task->start_error = rc;
  return rc;
}

int script_task_end(ScriptInstance* instance, ScriptTask* task) {
  if (!instance || !task) return 22;
  // Set before the exit handler, so an advance of this task from inside the handler finds it ended
  // and does nothing. The current item's own exit handler is not run here.
  task->state = SCRIPT_TASK_ENDED;
  int rc = script_task_handler_run(instance, task, nullptr, &task->handlers[2]);
  // On a nonzero code the task stays in its list with its arguments, and another call runs the
  // handler again.
  if (rc != 0) return rc;
  move_to_inactive(instance, task);
  // Released after the handler, which uses this table as its self value.
  script_table_release(&task->arguments);
  return 0;
}

// Ends a task without running its exit handler, so no script code can refuse or delay it.
void script_task_end_silent(ScriptInstance* instance, ScriptTask* task) {
  if (!instance || !task) return;
  task->state = SCRIPT_TASK_ENDED;
  move_to_inactive(instance, task);
  script_table_release(&task->arguments);
}

int script_task_restart(ScriptInstance* instance, ScriptTask* task) {
  if (!instance || !task) return 22;
  // Only a task that has been updated gets its exit handler first; one that is merely started goes
  // straight to the start.
  if (task->state == SCRIPT_TASK_UPDATING) {
    int rc = script_task_end(instance, task);
    if (rc != 0) return rc;
  }
  return script_task_start(instance, task);
}

// Runs the current item's update handler and then the task's own. The first update also moves a
// task from started to updating; in other states nothing runs.
int script_task_update(ScriptInstance* instance, ScriptTask* task) {
  if (!instance || !task) return 22;
  if (task->state != SCRIPT_TASK_STARTED && task->state != SCRIPT_TASK_UPDATING) return 0;
  task->state = SCRIPT_TASK_UPDATING;
  bool item_ran = false;
  if (item_valid(task)) {
    ScriptTaskItem* item = &task->items[task->item_index];
    // An item entered since the last update becomes updating here, and from then on
    // script_task_event_deliver() lets events through to it.
    if (item->state == SCRIPT_TASK_STARTED) item->state = SCRIPT_TASK_UPDATING;
    if (item->state == SCRIPT_TASK_UPDATING) {
      item_ran = true;
      int rc = script_task_item_handler_run(instance, item, &item->handlers[1]);
      if (rc != 0) return rc;
    }
  }
  // The item's handler may have ended or restarted the task, and then the task's own update is
  // skipped for this turn.
  if (item_ran && task->state != SCRIPT_TASK_UPDATING) return 0;
  return script_task_handler_run(instance, task, nullptr, &task->handlers[1]);
}

int script_task_event_deliver(ScriptInstance* instance, ScriptTask* task, const ScriptEvent* event, int to_item) {
  if (!instance || !task || !event) return 22;
  // The low 16 bits select the event and the upper ones are ignored. Event 3, for instance, goes
  // to handler 3 + 3 = 6.
  const uint32_t e = event->kind & 0xFFFFu;
  if (e >= SCRIPT_EVENT_NUMBERS) return 0;
  const ScriptFunctionSource* source = nullptr;
  ScriptTaskItem* item = nullptr;
  if (to_item) {
    if (!item_valid(task)) return 0;
    item = &task->items[task->item_index];
    if (item->state != SCRIPT_TASK_UPDATING) return 0;
    source = &item->handlers[3 + e];
  } else {
    source = &task->handlers[3 + e];
  }
  const uint8_t* saved = instance->event_payload;
  // The payload is lent to the handler for this call only; the earlier pointer is put back so that
  // nested deliveries do not disturb each other.
  if (e == 3) instance->event_payload = event->payload;
  int rc = item ? script_task_item_handler_run(instance, item, source)
                : script_task_handler_run(instance, task, nullptr, source);
  instance->event_payload = saved;
  return rc;
}

// The task whose handler is running, or the owner of the running item. It is null outside
// handlers, and requests with the id -1 then do nothing.
static ScriptTask* context_task(const ScriptInstance* instance) {
  if (instance->current_task) return instance->current_task;
  return instance->current_item ? instance->current_item->task : nullptr;
}

// Ends the current item and enters the next one, or finishes the task after its last item. With 3
// items, index 2 is the last. An unknown or ended task gives 0, a task without a current item 129.
int script_task_advance(ScriptInstance* instance, int32_t task_id) {
  if (!instance) return 22;
  ScriptTask* task = task_id == -1 ? context_task(instance) : script_task_find(instance->active, task_id);
  if (!task || task->state == SCRIPT_TASK_ENDED) return 0;
  if (!item_valid(task)) return 129;
  const bool last = task->item_index == task->item_count - 1;
  // Tested before the exit handler runs, so a refusal leaves the item as it was.
  if (task->challenge && last && instance->execution_depth && !instance->may_suspend) return 129;
  const int32_t index = task->item_index;
  ScriptTaskItem* item = &task->items[index];
  if (item->state != SCRIPT_TASK_ENDED) {
    // Marked as ended first, so a later call, or one from inside the handler, goes on without
    // running the exit handler twice.
    item->state = SCRIPT_TASK_ENDED;
    int rc = script_task_item_handler_run(instance, item, &item->handlers[2]);
    if (rc != 0) return rc;
    // The exit handler may itself have advanced or ended the task: that advance stands.
    if (task->item_index != index || task->state == SCRIPT_TASK_ENDED) return 0;
  }
  if (last) {
    // A challenge does not end here: the neighbour's completion call takes over and its code is
    // returned.
    if (task->challenge) {
      const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
      return ops->challenge_complete(ops->context, instance, task);
    }
    return script_task_end(instance, task);
  }
  ++task->item_index;
  ScriptTaskItem* next = &task->items[task->item_index];
  // An item already marked as started is not entered again.
  if (next->state == SCRIPT_TASK_STARTED) return 0;
  next->state = SCRIPT_TASK_STARTED;
  return script_task_item_handler_run(instance, next, &next->handlers[0]);
}

int script_task_request(ScriptInstance* instance, int32_t task_id, uint32_t request) {
  if (!instance) return 22;
  ScriptTask* task = nullptr;
  if (task_id == -1)
    task = context_task(instance);
  else
    task = script_task_find(request == 1 ? instance->inactive : instance->active, task_id);
  if (!task) return 0;
  switch (request) {
    case 0:
      return script_task_end(instance, task);
    case 1:
      // A running task that asks to start itself is ignored unless it is in the inactive list.
      if (task_id == -1 && !script_task_find(instance->inactive, (int32_t)task->id)) return 0;
      return script_task_start(instance, task);
    case 2:
      // Passes the id on, so the task is looked up again and advances only if it is in the active
      // list.
      return script_task_advance(instance, (int32_t)task->id);
    case 18:
      script_task_end_silent(instance, task);
      return 0;
    default:
      return 0;
  }
}

// Looks at the active list only; inactive or pending challenges do not count.
int script_challenge_kind2_active(const ScriptInstance* instance) {
  if (!instance) return 0;
  for (const ScriptTask* t = instance->active; t; t = t->next)
    if (t->challenge && t->challenge_kind == 2) return 1;
  return 0;
}
