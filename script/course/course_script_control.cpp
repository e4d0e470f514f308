/*
 * Runs a course script's restart, table build and module start as resumable steps. Each keeps its
 * stage and cursors in the control, so after ZARN_EBUSY or ZARN_EAGAIN the next call goes on at
 * the same item. Work on the script machine goes through one installed operations table that
 * serves all controls. A restart request belongs to one owner from the pass that gets beyond stage
 * 0 until that owner closes it or a restore is finished, and failures are latched in between so
 * that the close can report them.
 */
#include "script/course/course_script_control.h"

#include <stdlib.h>

#include "game/avalanche/avalanche.h"
#include "game/loop/course_reset.h"
#include "game/world/script_modules.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

namespace {

// Defaults until a table is installed: they return ZARN_ENOTSUP, except the skippable question,
// whose 0 means that the wait may not be skipped.
int pending_unbuilt(void*, CourseScriptControl*, CourseScriptPending*) { return ZARN_ENOTSUP; }
int ready_unbuilt(void*, CourseScriptControl*, void*) { return ZARN_ENOTSUP; }
int skippable_unbuilt(void*, CourseScriptControl*) { return 0; }
int control_unbuilt(void*, CourseScriptControl*) { return ZARN_ENOTSUP; }
int module_unbuilt(void*, CourseScriptControl*, ScriptModule*, uint32_t) { return ZARN_ENOTSUP; }
int entry_unbuilt(void*, CourseScriptControl*, ScriptModule*, uint32_t, const uint8_t*) { return ZARN_ENOTSUP; }
int course_unbuilt(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int name_unbuilt(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int lookup_unbuilt(void*, GameplayContext*, CourseScriptControl**) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow the fields of CourseScriptVmOps; the first is the
// context, null here.
const CourseScriptVmOps kUnbuilt = {
    nullptr,        pending_unbuilt, ready_unbuilt,  skippable_unbuilt, control_unbuilt, control_unbuilt,
    control_unbuilt, module_unbuilt, module_unbuilt, module_unbuilt,    entry_unbuilt,   course_unbuilt,
    name_unbuilt,   course_unbuilt,  lookup_unbuilt,
};
const CourseScriptVmOps* g_vm = &kUnbuilt;

// The first failure stands: keeping 5 and then 22 leaves 5.
void keep(int32_t* slot, int32_t code) {
  if (*slot == 0) *slot = code;
}

// These two codes mean ask again: callers neither latch them nor step past the item that gave
// them.
bool busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

// The closing flag is not counted here; callers that depend on it test it themselves.
bool any_pending(const CourseScriptPending& p) { return p.waits || p.callbacks || p.threads || p.children; }

int pending_of(CourseScriptControl* c, CourseScriptPending* p) {
  *p = CourseScriptPending{};
  return g_vm->pending(g_vm->context, c, p);
}

// An item whose state is 1 or lower is passed over by the loops, not treated as a failure, even
// when its module pointer is set.
bool installed(const ScriptModuleSetItem& item) { return item.module && item.state > 1; }

bool instance_idle(const CourseScriptControl* c) {
  return !c->instance || c->instance->host_state == 0 || c->instance->host_state == 6;
}

// Once this holds, the restart runs no further stage until the owner closes the request.
bool latched(const CourseScriptControl* c) { return c->result.error || c->result.error2 || c->request_error; }

// The heads are taken by reference, so each is nulled with its list and a second call frees
// nothing.
void records_free(CourseScriptControl* c) {
  for (ScriptRecord*& head : c->records) script_record_list_free(&head);
}

// Nulling the owner is what lets another caller claim the control. The avalanche_pending flag, the
// handlers and the table and start stages are left as they are.
void request_clear(CourseScriptControl* c) {
  c->owner = nullptr;
  c->engine_state = nullptr;
  c->type = 0;
  c->result = StepResult{};
  c->request_error = 0;
  c->stage = 0;
  c->cursor = 0;
  c->count = 0;
  c->mode = 0;
  c->avalanche_clean = 0;
}

// Region A of an installed module: its count of 32-bit function offsets inside the module.
int region_a(const ScriptModule* m, const uint8_t** at) {
  *at = nullptr;
  // No functions is a success with a null address; the caller's loop then runs zero times.
  if (!m->count_a) return ZARN_OK;
  if (!m->region_a || !m->blob) return ZARN_ENODATA;
  const uint8_t* end = m->blob + m->size;
  // The start is checked first so that the room left is not negative. The room is divided instead
  // of the count multiplied: with 10 bytes left, 2 offsets pass and 3 do not.
  if (m->region_a < m->blob || m->region_a > end || m->count_a > (uint64_t)(end - m->region_a) / 4)
    return ZARN_ERANGE;
  *at = m->region_a;
  return ZARN_OK;
}

// One pass of the restart from its stage; a restore stops once the entries are started.
int restart_step(CourseScriptControl* c, bool restore) {
  WorldScriptModuleSet* m = c->modules;
  if (!m) return ZARN_EINVAL;
  int rc = g_vm->restore_ready(g_vm->context, c, c->engine_state);
  if (rc != ZARN_OK) return rc;
  CourseScriptPending p;
  rc = pending_of(c, &p);
  if (rc != ZARN_OK) return rc;
  // Threads or a closing machine hold up a pass at any stage, while waits, callbacks and children
  // are tested in stage 0 only.
  if (p.closing || p.threads) return ZARN_EBUSY;
  if (!m->world || m->item_count > COURSE_SCRIPT_TABLES || (m->item_count && !m->items) || !c->values ||
      m->values != c->values)
    return ZARN_ENODATA;
  if (c->request_error) return c->request_error;
  // The stages fall through in order, so one call may run several: 0 clears the old state, 1
  // resets the value slots, 2 starts the entries, 3 retires the avalanche, 4 parks the handlers
  // and 5 starts the init functions. The cursor, with count in stage 5, marks where a stopped pass
  // resumes.
  if (c->stage == 0) {
    const AvalancheSystem* a = c->avalanche;
    // These tests come before the first change, so a busy answer from them leaves records,
    // handlers and values as they were.
    if (a && (a->retiring || a->active_request)) return ZARN_EBUSY;
    if (p.callbacks || p.children) return ZARN_EBUSY;
    if (p.waits && !g_vm->wait_skippable(g_vm->context, c)) return ZARN_EBUSY;
    records_free(c);
    c->handler = 0;
    c->next_handler = -1;
    rc = g_vm->threads_reset(g_vm->context, c);
    if (rc != ZARN_OK) return rc;
    script_value_table_clear(c->values);
    c->stage = 1;
    c->cursor = 0;
  }
  if (c->stage == 1) {
    // The item's index is also its slot in the value table, so a skipped item still uses up its
    // number.
    for (; c->cursor < m->item_count; ++c->cursor) {
      const ScriptModuleSetItem& item = m->items[c->cursor];
      if (!installed(item)) continue;
      if (item.error) return item.error;
      rc = script_value_table_slot_reset(c->values, (uint32_t)c->cursor);
      if (rc != ZARN_OK) return rc;
    }
    c->stage = 2;
    c->cursor = 0;
  }
  if (c->stage == 2) {
    for (; c->cursor < m->item_count; ++c->cursor) {
      const ScriptModuleSetItem& item = m->items[c->cursor];
      if (!installed(item)) continue;
      rc = g_vm->entries_start(g_vm->context, c, item.module, (uint32_t)c->cursor);
      if (rc != ZARN_OK) {
        // A failed item's entries stay started (the caller latches the failure); a busy
        // one is asked again.
        if (!busy_code(rc)) c->cursor += 1;
        return rc;
      }
    }
    c->stage = 3;
    c->cursor = 0;
  }
  // A restore stops at stage 3, which the request reports as done. If its owner continues, the
  // next pass enters stage 3 directly and the entries are not started twice.
  if (restore) return ZARN_OK;
  if (c->stage == 3) {
    if (c->avalanche) {
      int started = 0;
      StepResult r = {};
      rc = avalanche_retire_all(c->avalanche, c, &started, &r);
      // Errors are kept even while the retirement is unfinished. The pending flag tells the close
      // to poll the retirement itself if the owner gives up early.
      keep(&c->result.error, r.error);
      keep(&c->result.error2, r.error2);
      c->avalanche_clean = r.clean;
      c->avalanche_pending = started && !r.done;
      if (!r.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
      c->avalanche_pending = 0;
      if (rc != ZARN_OK) return rc;
    }
    c->stage = 4;
  }
  if (c->stage == 4) {
    // The handler reads -1 while the init functions are started and gets its saved value back when
    // stage 5 ends; a close in mode 5 also puts it back.
    c->next_handler = -1;
    c->saved_handler = c->handler;
    c->handler = -1;
    for (int32_t& h : c->handlers) h = -1;
    c->pending_callbacks = 0;
    c->cursor = 0;
    c->count = 0;
    c->stage = 5;
  }
  if (c->stage == 5) {
    // The count returns to 0 only when the loop moves to another item. After a busy answer at
    // cursor 2 and count 3, the next pass asks again for the fourth function of item 2.
    for (; c->cursor < m->item_count; ++c->cursor, c->count = 0) {
      const ScriptModuleSetItem& item = m->items[c->cursor];
      if (!installed(item)) continue;
      const uint8_t* at = nullptr;
      rc = region_a(item.module, &at);
      if (rc != ZARN_OK) return rc;
      for (; c->count < item.module->count_a; ++c->count) {
        rc = g_vm->init_start(g_vm->context, c, item.module, load_le32(at + 4 * c->count));
        if (rc != ZARN_OK) {
          if (!busy_code(rc)) c->count += 1;
          return rc;
        }
      }
    }
    c->handler = c->saved_handler;
    c->stage = COURSE_SCRIPT_STAGE_DONE;
  }
  return ZARN_OK;
}

// The close of the current request once its owner asks; the replay's waits first for the
// context's replay restore.
int close_request(CourseScriptControl* c, const void* owner, StepResult* out) {
  if (out) *out = StepResult{};
  if (!c || !owner || !out) return ZARN_EINVAL;
  // A caller that does not hold the request is told done at once, so closing twice succeeds.
  if (c->owner != owner) {
    out->done = 1;
    return ZARN_OK;
  }
  if (c->busy) return ZARN_EBUSY;
  if (!c->modules) return ZARN_EINVAL;
  CourseScriptPending p;
  int rc = pending_of(c, &p);
  if (rc != ZARN_OK) return rc;
  // Waits are dropped only when nothing else is pending, and the counts are read again because the
  // drop may change them. If the drop fails, the waits remain and the test below answers busy.
  if (c->mode != 0 && c->mode != 6 && p.waits && !p.callbacks && !p.threads && !p.children &&
      g_vm->wait_drop(g_vm->context, c) == ZARN_OK) {
    rc = pending_of(c, &p);
    if (rc != ZARN_OK) return rc;
  }
  if (any_pending(p) || p.closing || c->table_stage == 1) return ZARN_EBUSY;
  if (!c->close_started) {
    c->close_started = 1;
    c->close_result = StepResult{};
    keep(&c->close_result.error, c->request_error);
  }
  // A close can take several calls, so errors are moved into close_result and cleared at their
  // source; the earliest one stands.
  keep(&c->close_result.error, c->result.error);
  keep(&c->close_result.error2, c->result.error2);
  c->result.error = c->result.error2 = 0;
  // A retirement begun by the restart is polled to its end here. Until then the owner keeps the
  // request and has to call again.
  if (c->avalanche_pending) {
    if (!c->engine_state || !c->avalanche) return ZARN_ENODATA;
    StepResult r = {};
    rc = avalanche_retire_poll(c->avalanche, c, &r);
    keep(&c->close_result.error, r.error);
    keep(&c->close_result.error2, r.error2);
    if (!r.done) {
      out->clean = r.clean && !c->close_result.error && !c->close_result.error2;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    c->avalanche_pending = 0;
  }
  if (c->mode == 5) c->handler = c->saved_handler;
  // Copied out before the state is wiped. Done is set even with errors on board, because the
  // request is over either way.
  StepResult finished = c->close_result;
  finished.done = 1;
  finished.clean = 0;
  request_clear(c);
  c->close_started = 0;
  c->close_result = StepResult{};
  *out = finished;
  // Only error2 becomes the return code; error is reported through the result alone.
  return finished.error2;
}

// A busy code leaves table_error at 0, so a later build can resume.
int table_fail(CourseScriptControl* c, int rc) {
  if (!busy_code(rc)) c->table_error = rc;
  return rc;
}

int tables_step(CourseScriptControl* c) {
  WorldScriptModuleSet* m = c->modules;
  if (!m->world || m->item_count > COURSE_SCRIPT_TABLES || (m->item_count && !m->items))
    return table_fail(c, ZARN_ENODATA);
  // Both cursors survive a busy return: if entry 4 of item 1 was busy, the next call starts with
  // that entry and does not rebuild the earlier ones.
  for (; c->table_item < m->item_count; ++c->table_item, c->table_entry = 0) {
    const ScriptModuleSetItem& item = m->items[c->table_item];
    if (!installed(item)) continue;
    if (item.error) return table_fail(c, item.error);
    ScriptModule* module = item.module;
    if (!module->count_b) continue;
    // The table's offset is itself stored in the module, so the size must cover that word before
    // it is read.
    if (!module->blob || module->size < COURSE_SCRIPT_TABLE_B_AT + 4) return table_fail(c, ZARN_ERANGE);
    const uint64_t at = load_le32(module->blob + COURSE_SCRIPT_TABLE_B_AT);
    // The first test keeps the subtraction from wrapping. An offset equal to the size leaves room
    // for no entries, so a non-zero count fails.
    if (at > module->size || module->count_b > (module->size - at) / COURSE_SCRIPT_TABLE_B_ENTRY)
      return table_fail(c, ZARN_ERANGE);
    for (; c->table_entry < module->count_b; ++c->table_entry) {
      const uint8_t* entry = module->blob + at + c->table_entry * COURSE_SCRIPT_TABLE_B_ENTRY;
      if ((int32_t)load_le32(entry) == c->own_id) continue;
      const uint32_t function = load_le32(entry + COURSE_SCRIPT_TABLE_B_FUNCTION);
      const int rc = g_vm->table_entry_build(g_vm->context, c, module, function, entry);
      if (rc != ZARN_OK) return table_fail(c, rc);
    }
  }
  // If this is busy, table_item is already at the end, so the next call passes the loop and asks
  // again.
  const int rc = g_vm->waits_clear(g_vm->context, c);
  if (rc != ZARN_OK) return table_fail(c, rc);
  c->pending_callbacks = 0;
  c->table_stage = 2;
  return ZARN_OK;
}

int build(CourseScriptControl* c) {
  // Stage 0 is refused because a begin or a restore must set the cursors first.
  if (!c || !c->modules || c->table_stage == 0) return ZARN_EINVAL;
  if (c->table_error) return c->table_error;
  if (c->table_stage == 2) return ZARN_OK;
  if (c->busy) return ZARN_EBUSY;
  // An operation that calls back into the build now gets ZARN_EBUSY and cannot move the same
  // cursors.
  c->busy = 1;
  const int rc = tables_step(c);
  c->busy = 0;
  return rc;
}

int start_fail(CourseScriptControl* c, int rc) {
  if (!busy_code(rc)) keep(&c->start_error, rc);
  return rc;
}

int start_step(CourseScriptControl* c, GameplayContext* gameplay) {
  // A lasting failure answers later starts with the same code. Stage 3 is the end, from which
  // further calls return 0 and start nothing again.
  if (c->start_error) return c->start_error;
  WorldScriptModuleSet* m = c->modules;
  if (c->start_stage == 0) {
    c->start_stage = 1;
    c->start_item = 0;
  }
  if (c->start_stage == 1) {
    if (m->item_count > COURSE_SCRIPT_TABLES || (m->item_count && !m->items)) return start_fail(c, ZARN_ENODATA);
    for (; c->start_item < m->item_count; ++c->start_item) {
      const ScriptModuleSetItem& item = m->items[c->start_item];
      if (!installed(item)) continue;
      const int rc = g_vm->start_entries_start(g_vm->context, c, item.module, (uint32_t)c->start_item);
      if (rc != ZARN_OK) return start_fail(c, rc);
    }
    c->start_stage = 2;
  }
  if (c->start_stage == 2) {
    // Starting from -1 makes an operation that succeeds without writing an id fail the range test.
    // The stage moves only after the name is handed over, so a busy hand-over asks for the id
    // again.
    int32_t course = -1;
    int rc = g_vm->course_id(g_vm->context, gameplay, &course);
    if (rc != ZARN_OK) return start_fail(c, rc);
    if (course < 0 || course >= (int32_t)COURSE_SCRIPT_COURSES) return start_fail(c, ZARN_ERANGE);
    rc = g_vm->course_name_hand(g_vm->context, gameplay, course);
    if (rc != ZARN_OK) return start_fail(c, rc);
    c->start_stage = 3;
  }
  return ZARN_OK;
}

// ---- the course reset's entries -------------------------------------------------------

int reset_script_step(void*, GameplayContext* gameplay, uint32_t kind, const void* owner, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  if (kind != COURSE_SCRIPT_STEP_RESTART) return ZARN_ENOTSUP;
  CourseScriptControl* c = nullptr;
  int rc = g_vm->course_control(g_vm->context, gameplay, &c);
  if (rc != ZARN_OK) return rc;
  if (!c) return ZARN_ENODATA;
  int32_t active = 0;
  StepResult r = {};
  // If the close below is busy, the next call comes through here again: the finished request
  // repeats no stage, reports done, and the close is retried.
  rc = course_script_restart_request(c, gameplay, owner, COURSE_SCRIPT_RESTART, &active, &r);
  if (rc != ZARN_OK || !r.done) {
    *out = r;
    return rc;
  }
  // The restart is over: the reset does not keep the request.
  return course_script_request_close(c, owner, out);
}

int reset_script_cancel(void*, GameplayContext* gameplay, const void* owner) {
  CourseScriptControl* c = nullptr;
  int rc = g_vm->course_control(g_vm->context, gameplay, &c);
  if (rc != ZARN_OK) return rc;
  if (!c) return ZARN_ENODATA;
  StepResult r = {};
  rc = course_script_request_close(c, owner, &r);
  // Only a code leaves this function, so an unfinished close has to be expressed as busy.
  if (rc == ZARN_OK && !r.done) return ZARN_EBUSY;
  return rc;
}

}  // namespace

const CourseScriptVmOps* course_script_vm_ops_unbuilt(void) { return &kUnbuilt; }

// Returns the table used before, so that a caller can put it back; null selects the refusing
// defaults. The pointer is kept, not a copy, so the table must outlive its use.
const CourseScriptVmOps* course_script_vm_ops_install(const CourseScriptVmOps* ops) {
  const CourseScriptVmOps* before = g_vm;
  g_vm = ops ? ops : &kUnbuilt;
  return before;
}

const CourseScriptVmOps* course_script_vm_ops(void) { return g_vm; }

// Claims the control or goes on with the owner's held request, then runs one pass of restart_step.
// When *active is 1 the owner holds a request and has to close it.
int course_script_restart_request(CourseScriptControl* c, void* engine_state, const void* owner, uint32_t type,
                                  int32_t* active, StepResult* out) {
  if (active) *active = 0;
  if (out) *out = StepResult{};
  if (!c || !engine_state || !owner || !active || !out || type > COURSE_SCRIPT_CONTINUE) return ZARN_EINVAL;
  if (!c->modules) return ZARN_EINVAL;
  CourseScriptPending p;
  int rc = pending_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (c->owner) {
    if (c->owner != owner || c->engine_state != engine_state) return ZARN_EBUSY;
    *active = 1;
    *out = c->result;
    if (type != c->type) {
      // A restore that has started its entries may go on as a full restart.
      if (type != COURSE_SCRIPT_CONTINUE || c->type != COURSE_SCRIPT_RESTORE || c->stage <= 2) return ZARN_EBUSY;
      c->type = COURSE_SCRIPT_CONTINUE;
    }
  } else {
    // A new claim needs a control with no step, thread or table build under way. Continue is
    // refused because it can only extend a held restore.
    if (c->busy || !instance_idle(c) || c->table_stage == 1 || p.threads || p.closing ||
        type == COURSE_SCRIPT_CONTINUE)
      return ZARN_EBUSY;
    request_clear(c);
    c->owner = owner;
    c->engine_state = engine_state;
    c->type = type;
  }
  if (c->busy || p.closing || p.threads) return ZARN_EBUSY;
  if (latched(c)) {
    *active = 1;
    return c->result.error ? c->result.error : c->result.error2 ? c->result.error2 : c->request_error;
  }
  c->busy = 1;
  const bool restore = c->type == COURSE_SCRIPT_RESTORE;
  rc = restart_step(c, restore);
  c->busy = 0;
  // A pass that did not get beyond stage 0 gives the control up again, whatever its code, so there
  // is nothing to close and the owner simply asks anew.
  if (c->stage == 0) {
    request_clear(c);
    *active = 0;
    *out = StepResult{};
    return rc;
  }
  *active = 1;
  if (rc != ZARN_OK && !busy_code(rc)) {
    // Both slots are needed: an unfinished close empties result.error, while request_error stays
    // and keeps the request latched.
    keep(&c->request_error, rc);
    keep(&c->result.error, rc);
    c->result.done = 0;
    *out = c->result;
    return rc;
  }
  // A restore is done from stage 3, a restart only at the final stage. Clean is reported only for
  // an unfinished request with nothing latched.
  c->result.done = restore ? c->stage > 2 : c->stage == COURSE_SCRIPT_STAGE_DONE;
  c->result.clean = c->result.done ? 0 : (c->avalanche_clean && !latched(c));
  *out = c->result;
  return rc;
}

int course_script_request_close(CourseScriptControl* c, const void* owner, StepResult* out) {
  return close_request(c, owner, out);
}

// The control acts as its own owner, a holder that course_script_tables_begin also accepts.
int course_script_request_close_self(CourseScriptControl* c, StepResult* out) { return close_request(c, c, out); }

int course_script_replay_close(CourseScriptControl* c, GameplayContext* gameplay, const void* owner, StepResult* out) {
  if (out) *out = StepResult{};
  if (!c || !gameplay || !owner || !out) return ZARN_EINVAL;
  // Only the holder waits for the replay restore; another caller falls through and is told done.
  if (c->owner == owner) {
    int32_t done = 0;
    const int rc = g_vm->replay_restore_wait(g_vm->context, gameplay, &done);
    if (rc != ZARN_OK) return rc;
    if (!done) return ZARN_EBUSY;
  }
  return close_request(c, owner, out);
}

int course_script_tables_begin(CourseScriptControl* c) {
  if (!c || !c->modules) return ZARN_EINVAL;
  if (c->busy || (c->owner && c->owner != c)) return ZARN_EBUSY;
  CourseScriptPending p;
  const int rc = pending_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (any_pending(p)) return ZARN_EBUSY;
  // A build under way keeps its cursors and answers with its latched code or 0. From stage 0 or 2
  // a fresh build begins and the old records are freed.
  if (c->table_stage == 1) return c->table_error;
  if (c->table_stage > 2) return ZARN_EINVAL;
  records_free(c);
  c->table_item = c->table_entry = 0;
  c->table_error = 0;
  c->table_stage = 1;
  return ZARN_OK;
}

int course_script_tables_build(CourseScriptControl* c) { return build(c); }

int course_script_tables_restore(CourseScriptControl* c, const void* owner) {
  if (!c || !owner || !c->modules || c->mode != 6) return ZARN_EINVAL;
  if (c->busy || (c->owner && c->owner != owner)) return ZARN_EBUSY;
  // Begin and build in one, called until it returns 0. A call during the build resumes it, but a
  // call after success builds everything again.
  if (c->table_stage != 1) {
    records_free(c);
    c->table_item = c->table_entry = 0;
    c->table_error = 0;
    c->table_stage = 1;
  }
  return build(c);
}

int course_script_modules_start(CourseScriptControl* c, GameplayContext* gameplay, const void* owner) {
  if (!c || !owner || !c->modules) return ZARN_EINVAL;
  if (c->busy || (c->owner && c->owner != owner)) return ZARN_EBUSY;
  c->busy = 1;
  const int rc = start_step(c, gameplay);
  c->busy = 0;
  return rc;
}

int course_script_modules_start_self(CourseScriptControl* c, GameplayContext* gameplay) {
  return course_script_modules_start(c, gameplay, c);
}

int course_script_restore_finish(CourseScriptControl* c) {
  if (!c || !c->modules) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  CourseScriptPending p;
  const int rc = pending_of(c, &p);
  if (rc != ZARN_OK) return rc;
  // Clearing the request wipes its errors, so anything latched or pending is refused first. The
  // table stage then returns to 0, and a new begin or restore is needed before the next build.
  if ((c->mode != 0 && c->mode != 6) || c->table_stage != 2 || latched(c) || c->table_error || c->avalanche_pending ||
      any_pending(p) || p.closing)
    return ZARN_EBUSY;
  request_clear(c);
  c->table_stage = 0;
  return ZARN_OK;
}

int course_script_restore_finish_for(CourseScriptControl* c, const void* owner) {
  if (!c || !owner) return ZARN_EINVAL;
  if (c->busy || (c->owner && c->owner != owner)) return ZARN_EBUSY;
  return course_script_restore_finish(c);
}

void script_record_list_free(ScriptRecord** head) {
  if (!head) return;
  for (ScriptRecord* r = *head; r;) {
    // The link is read before the record is freed. Records must come from malloc or its relatives,
    // since free is used on them.
    ScriptRecord* next = r->next;
    free(r);
    r = next;
  }
  *head = nullptr;
}

// Sets these two entries only and leaves the others as the caller filled them; ops must not be
// null.
void course_script_fill_reset(CourseResetOps* ops) {
  ops->course_script_step = reset_script_step;
  ops->course_script_cancel = reset_script_cancel;
}
