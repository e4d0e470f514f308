// The course control's threads, waits and entry functions over the instance's tasks, and
// the state entries' and the race flow's course script operations over the control the
// gameplay context's lookup gives.
#include <string.h>

#include "game/loop/course_reset.h"
#include "game/loop/race_flow.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_value.h"
#include "script/vm/script_vm_threads.h"

namespace {

// A null control gives a null instance, so callers need only one check for both.
ScriptInstance* instance_of(CourseScriptControl* c) { return c ? c->instance : nullptr; }

// The output is zeroed before the instance is looked up, so a no-data answer still leaves every
// field at 0.
int vm_pending(void*, CourseScriptControl* c, CourseScriptPending* out) {
  if (!out) return ZARN_EINVAL;
  *out = CourseScriptPending{};
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  // An id of -1 means no wait; any other id, 0 included, counts as one.
  out->waits = in->waiting_id != -1;
  // A suspended native call, or a challenge start between its steps.
  out->callbacks = in->continuation != nullptr || in->cstart_step != 0;
  out->threads = in->dispatch_busy != 0 || in->current_task != nullptr;
  out->children = 0;
  out->closing = in->stop_running || in->challenge_stop_running;
  return ZARN_OK;
}

// A deferred request of the instance is the script-driven restore.
int vm_restore_ready(void*, CourseScriptControl* c, void*) {
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  // A request that ended in an error no longer holds the caller back. Only a request without an
  // error answers busy, otherwise a failed restore would be waited on for ever.
  return in->request_kind != 0 && in->request_error == 0 ? ZARN_EBUSY : ZARN_OK;
}

// The wait may go with the threads when no deferred request still needs it.
int vm_wait_skippable(void*, CourseScriptControl* c) {
  ScriptInstance* in = instance_of(c);
  return in && in->request_kind == 0 ? 1 : 0;
}

// The order of the checks matters: with no wait there is nothing to drop, so the answer is ok even
// during a dispatch. With a wait, a deferred request or a running dispatch answers busy and leaves
// the wait as it was.
int vm_wait_drop(void*, CourseScriptControl* c) {
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  if (in->waiting_id == -1) return ZARN_OK;
  if (in->request_kind || in->dispatch_busy) return ZARN_EBUSY;
  ScriptTask* t = script_task_find(in->active, in->waiting_id);
  // Only a challenge task is ended along with its wait. A plain task stays on the active list, and
  // an id that matches no active task is simply forgotten.
  if (t && t->challenge) script_task_end_silent(in, t);
  in->waiting_id = -1;
  return ZARN_OK;
}

int vm_threads_reset(void*, CourseScriptControl* c) {
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  script_vm_threads_reset(in);
  return ZARN_OK;
}

int vm_waits_clear(void*, CourseScriptControl* c) {
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  return script_instance_waits_cancel(in);
}

// Follows control data that may be absent at each link, so a null here covers both a missing
// instance and a missing module set.
const ScriptModuleRegistry* registry_of(const ScriptInstance* in) {
  return in && in->modules ? in->modules->registry : nullptr;
}

// The row's task descriptions (its challenges with challenge set), each made into a task;
// plain tasks are started at once, challenges wait for their start on the inactive list.
int row_tasks_start(CourseScriptControl* c, uint32_t row, int challenge) {
  ScriptInstance* in = instance_of(c);
  const ScriptModuleRegistry* registry = registry_of(in);
  if (!registry) return ZARN_ENODATA;
  ScriptTaskDescs descs = {};
  int rc = script_task_desc_read(&descs, registry, row, challenge);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; rc == ZARN_OK && i < descs.count; ++i) {
    const ScriptTaskDesc* d = &descs.entries[i];
    // A challenge already on either list is skipped, which lets this run again over the same row:
    // with ids 3 and 4 described and 3 already active, only 4 is created. Plain tasks have no such
    // check and are created anew on each call.
    if (challenge && (script_task_find(in->inactive, (int32_t)d->id) || script_task_find(in->active, (int32_t)d->id)))
      continue;
    ScriptTask* t = nullptr;
    // Plain tasks are created under -1 instead of their description's id. The first failure ends
    // the loop; tasks made before it stay with the instance, and only the descriptions are freed.
    rc = script_task_create(in, d, row, challenge ? (int32_t)d->id : -1, challenge ? 1 : 0, 0, &t);
    if (rc == ZARN_OK && !challenge) rc = script_task_start(in, t);
  }
  script_task_desc_free(&descs);
  return rc;
}

// The module is only checked for null; the row alone selects the tasks.
int vm_entries_start(void*, CourseScriptControl* c, ScriptModule* module, uint32_t row) {
  if (!module) return ZARN_EINVAL;
  return row_tasks_start(c, row, 0);
}

// Creates the row's challenges without running them, since row_tasks_start calls the start only
// for plain tasks.
int vm_start_entries_start(void*, CourseScriptControl* c, ScriptModule* module, uint32_t row) {
  if (!module) return ZARN_EINVAL;
  return row_tasks_start(c, row, 1);
}

int vm_init_start(void*, CourseScriptControl* c, ScriptModule* module, uint32_t offset) {
  ScriptInstance* in = instance_of(c);
  if (!in) return ZARN_ENODATA;
  // The offset must lie strictly inside the blob. With a size of 100, offset 40 leaves a source of
  // 60 bytes, while offset 100 is refused because nothing would be left to read.
  if (!module || !module->blob || offset >= module->size) return ZARN_ERANGE;
  ScriptFunctionSource source = {module, module->blob + offset, module->size - offset};
  return script_init_function_start(in, &source);
}

// The function word is a function handle (row in the low byte); the call's result goes
// into the module row's value table under the entry's first word.
int vm_table_entry_build(void*, CourseScriptControl* c, ScriptModule* module, uint32_t name, const uint8_t* entry) {
  ScriptInstance* in = instance_of(c);
  const ScriptModuleRegistry* registry = registry_of(in);
  if (!registry || !c->values) return ZARN_ENODATA;
  if (!module || !entry) return ZARN_EINVAL;
  if (name == SCRIPT_FUNCTION_NONE) return ZARN_ENODATA;
  // The target comes from the row of the module holding the entry, not from the row in the
  // function handle, so the function may live in another module.
  ScriptTable* target = script_value_table_get(c->values, module->row);
  if (!target) return ZARN_ENODATA;
  ScriptFunctionSource source = {};
  int rc = script_function_handle_resolve(registry, name, &source);
  if (rc != ZARN_OK) return rc;
  // The handle can resolve without a chunk. The source was already filled by then, so it is
  // cleared before leaving.
  if (!source.chunk) {
    script_function_source_clear(&source);
    return ZARN_ENODATA;
  }
  ScriptTable* table = nullptr;
  // From here on failures fall through rather than return, so the releases at the end run on each
  // path.
  rc = script_table_create(&table, COURSE_SCRIPT_TABLE_BUCKETS);
  ScriptFuncRef* funcref = nullptr;
  if (rc == ZARN_OK) {
    ScriptChunkSource cs = {source.module, source.chunk, source.size};
    rc = script_prototype_get(&in->prototypes, &cs, &funcref);
  }
  // Starts as nil so that it can be cleared even when the call was never reached.
  ScriptValue result = script_value_nil();
  // The new table is the call's argument; what gets stored in the target is the function's result,
  // not this table itself.
  if (rc == ZARN_OK) rc = script_call(in, funcref, 0, table, &result);
  if (rc == ZARN_OK) {
    // Reads the first word as little-endian: bytes 2C 01 00 00 give key 300, and FF FF FF FF gives
    // -1. The top byte is made unsigned before its shift, as shifting it into the sign bit of an
    // int could overflow.
    const ScriptValue key = script_value_int((int32_t)(entry[0] | entry[1] << 8 | entry[2] << 16 | (uint32_t)entry[3] << 24));
    rc = script_table_set(target, &key, &result);
  }
  script_value_clear(&result);
  script_table_release(&table);
  script_function_source_clear(&source);
  return rc;
}

// ---- the state entries' and the race flow's operations ------------------------------

int control_of(GameplayContext* g, CourseScriptControl** out) {
  *out = nullptr;
  if (!g) return ZARN_EINVAL;
  // The installed table is fetched on each call, so a newly installed one takes effect at once.
  const CourseScriptVmOps* vm = course_script_vm_ops();
  int rc = vm->course_control(vm->context, g, out);
  if (rc != ZARN_OK) return rc;
  // A lookup that succeeds with a null control becomes no data, which is why callers may use the
  // control without a check after ok.
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// Busy if either the control or its instance is. On failure the output is 0 too, so the status has
// to be read first.
int entry_busy(void*, GameplayContext* g, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  *out = c->busy || script_instance_is_busy(c->instance) ? 1 : 0;
  return ZARN_OK;
}

int entry_step(void*, GameplayContext* g, const void* owner, uint32_t type, StepResult* out) {
  if (out) *out = StepResult{};
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  // Whether the request became this owner's is not passed on; the caller sees the status and the
  // step result.
  int32_t active = 0;
  return course_script_restart_request(c, g, owner, type, &active, out);
}

int entry_finish(void*, GameplayContext* g, const void* owner) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  // A null owner selects the variant that takes no owner.
  return owner ? course_script_restore_finish_for(c, owner) : course_script_restore_finish(c);
}

// The course reset's cancel, with the control as its own owner.
int entry_cancel(void*, GameplayContext* g) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  // A local table is zeroed and filled just to reach the cancel entry, leaving any table in use
  // untouched.
  CourseResetOps reset = {};
  course_script_fill_reset(&reset);
  return reset.course_script_cancel(nullptr, g, c);
}

// Starts nothing itself. It is a poll that answers busy until the control's flag drops.
int entry_single_player_step(void*, GameplayContext* g) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  return c->busy ? ZARN_EBUSY : ZARN_OK;
}

int entry_operation(void*, GameplayContext* g, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  *out = c->mode;
  return ZARN_OK;
}

// Only begins the table rebuild.
int flow_begin(void*, GameplayContext* g) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  return course_script_tables_begin(c);
}

int flow_end(void*, GameplayContext* g) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != ZARN_OK) return rc;
  // Table stage 1 is a rebuild in progress; stages 0 and 2 pass. A refusal keeps the mode, so the
  // call can be repeated.
  if (c->busy || c->table_stage == 1) return ZARN_EBUSY;
  c->mode = 0;
  return ZARN_OK;
}

}  // namespace

// Fields not set here keep their values. The control lookup must come from the caller, since
// control_of calls it without a null check.
void course_script_fill_vm(CourseScriptVmOps* ops) {
  if (!ops) return;
  ops->pending = vm_pending;
  ops->restore_ready = vm_restore_ready;
  ops->wait_skippable = vm_wait_skippable;
  ops->wait_drop = vm_wait_drop;
  ops->threads_reset = vm_threads_reset;
  ops->waits_clear = vm_waits_clear;
  ops->entries_start = vm_entries_start;
  ops->start_entries_start = vm_start_entries_start;
  ops->init_start = vm_init_start;
  ops->table_entry_build = vm_table_entry_build;
}

// Touches only the course script slots, so other fillers can share the table in any order.
void course_script_fill_state_entry(StateEntryOps* ops) {
  if (!ops) return;
  ops->course_script_busy = entry_busy;
  ops->course_script_step = entry_step;
  ops->course_script_finish = entry_finish;
  ops->course_script_cancel = entry_cancel;
  ops->course_script_single_player_step = entry_single_player_step;
  ops->course_script_operation = entry_operation;
}

void course_script_fill_race_flow(RaceFlowOps* ops) {
  if (!ops) return;
  ops->course_script_begin = flow_begin;
  ops->course_script_end = flow_end;
}
