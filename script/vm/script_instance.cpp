/*
 * Runs the tasks and handlers of a script instance. Posted events collect in a queue, and
 * script_instance_dispatch turns them into a round that starts the pending tasks, delivers the
 * events to the active tasks and then updates those tasks. The round keeps its place in the
 * instance, so when a handler suspends with 16 and leaves a continuation, the next dispatch
 * resumes it and goes on from there. Other failures of a round latch in dispatch_error, which
 * dispatch keeps answering while it is set. Modules are bound before the owner and unbound after
 * it, and both unbinds are refused with 16 while work is in flight.
 */
#include "script/vm/script_instance.h"

#include <string.h>

#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

// Looks for activity in any module row; script_instance_module_unload tests just the row that it
// unloads.
bool any_module_activity(const ScriptInstance* in) {
  for (uint32_t i = 0; i < SCRIPT_MODULE_ROWS; ++i)
    if (in->module_activity[i]) return true;
  return false;
}

// What blocks unbinding the owner: sequences, borrows, execution, a continuation, a round,
// a request, challenge sequences, a current task or item, an event object, a contact, or
// any activity marker.
bool active_except_lists(const ScriptInstance* in) {
  // The task lists are left out because script_instance_unbind_owner accepts them during an active
  // scene record. A caller that cannot accept them must test lists_non_empty as well.
  return in->stop_running || in->challenge_stop_running || in->borrows || in->execution_depth || in->continuation ||
         in->dispatch_busy || in->request_kind || in->request_error || in->cstart_step || in->cend_step ||
         in->current_task || in->current_item || in->event_object || in->contact || in->rider_contact ||
         in->host_marker || in->native_marker || in->sound_report || in->contact_error || any_module_activity(in);
}

bool lists_non_empty(const ScriptInstance* in) { return in->inactive || in->active || in->pending; }

// The task of a current item wins over current_task, so code run for an item gets the arguments of
// the task that the item belongs to.
ScriptTask* context_task(const ScriptInstance* in) {
  if (in->current_item) return in->current_item->task;
  return in->current_task;
}

int post(ScriptInstance* instance, uint32_t kind, const uint8_t* payload) {
  if (!instance) return 22;
  // A full queue refuses the new event with 132 and keeps the earlier ones as they are.
  if (instance->queued >= SCRIPT_EVENT_QUEUE) return 132;
  ScriptEvent* e = &instance->queue[instance->queued++];
  e->kind = kind;
  // Cleared first because the slot may be reused: an event posted without a payload then carries
  // eight zero bytes.
  memset(e->payload, 0, sizeof e->payload);
  if (payload) memcpy(e->payload, payload, sizeof e->payload);
  return 0;
}

uint32_t event_handle(const ScriptEvent* e) {
  uint32_t h;
  // Copied out because the payload is a byte array, which need not be aligned for a 32-bit read.
  memcpy(&h, e->payload, sizeof h);
  return h;
}

// Resolves an event 0's object; the instance's own event object for handle -1.
int event_object_resolve(ScriptInstance* in, void* world, const ScriptEvent* e, WorldObject** out) {
  *out = in->event_object;
  const uint32_t h = event_handle(e);
  if (h == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return 0;
  // An empty table answers 0 with a null object, so an event can be delivered without an event
  // object.
  return script_object_lookup(world, h, out);
}

// Ends a round. The queue stays, since events posted by handlers during the round wait there for
// the next one, and a latched dispatch_error stays too.
void round_clear(ScriptInstance* in) {
  in->event_object = nullptr;
  in->current_task = nullptr;
  memset(in->processing, 0, sizeof in->processing);
  in->processing_count = 0;
  in->position = 0;
  in->dispatch_busy = 0;
  in->dispatch_phase = 0;
  in->dispatch_task = nullptr;
  in->dispatch_next = nullptr;
  in->event_payload = nullptr;
}

// Leaves request_error, request_row and request_entry alone; script_instance_reset and
// script_instance_stop clear those themselves.
void request_clear(ScriptInstance* in) {
  in->request_kind = 0;
  in->request_argument = -1;
  in->request_step = 0;
}

int round_fail(ScriptInstance* in, int rc) {
  in->current_task = nullptr;
  // A suspended call must not latch an error, or the next dispatch would return it before reaching
  // round_resume. In either case dispatch_busy stays set and the round keeps its place.
  if (in->continuation) return 16;
  in->dispatch_error = rc;
  return rc;
}

// Phases 3, 1 and 2 from where the round stands; 16 leaves the dispatch task set.
int round_run(ScriptInstance* in, void* world) {
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  int rc = 0;
  if (in->dispatch_phase == SCRIPT_PHASE_START) {
    while (in->pending) {
      ScriptTask* t = in->pending;
      // The task leaves the pending list before its start runs, so a start that suspends is not
      // begun a second time when the loop is entered again.
      script_task_unlink(&in->pending, t);
      t->next = in->inactive;
      in->inactive = t;
      in->dispatch_task = t;
      if (t->challenge) {
        rc = ops->hud_message_show(ops->context, in, in->player, SCRIPT_HUD_CHALLENGE_START);
        if (rc != 0) return round_fail(in, rc);
      }
      in->current_task = t;
      rc = script_task_start(in, t);
      in->current_task = nullptr;
      // Only 16 together with a continuation is a suspension. A 16 without one is a failure and
      // latches below like any other code.
      if (rc == 16 && in->continuation) return 16;
      if (rc != 0) return round_fail(in, rc);
      in->dispatch_task = nullptr;
    }
    // The handles of all queued object events are tried before the queue is taken over, so a bad
    // one fails the round while the queue is still whole. The low 16 bits of kind hold the event
    // number.
    for (uint32_t i = 0; i < in->queued; ++i) {
      if ((in->queue[i].kind & 0xFFFFu) != 0) continue;
      WorldObject* object = nullptr;
      rc = event_object_resolve(in, world, &in->queue[i], &object);
      if (rc != 0) return round_fail(in, rc);
    }
    // The round works on a copy, which leaves the queue free for its handlers. With three events
    // queued, processing_count becomes 3 and queued 0; an event posted by a handler then lands in
    // queue[0] and waits for the next round.
    memcpy(in->processing, in->queue, sizeof in->queue);
    in->processing_count = in->queued;
    in->queued = 0;
    memset(in->queue, 0, sizeof in->queue);
    in->position = 0;
    in->dispatch_phase = SCRIPT_PHASE_EVENTS;
    in->dispatch_next = in->active;
  }
  if (in->dispatch_phase == SCRIPT_PHASE_EVENTS) {
    while (in->position < in->processing_count) {
      const ScriptEvent* ev = &in->processing[in->position];
      // Resolved again here because a resumed round also enters in the middle of an event:
      // position still names that event, and dispatch_next the task after the suspended one.
      if ((ev->kind & 0xFFFFu) == 0) {
        WorldObject* object = nullptr;
        rc = event_object_resolve(in, world, ev, &object);
        if (rc != 0) return round_fail(in, rc);
        in->event_object = object;
      }
      while (in->dispatch_next) {
        ScriptTask* t = in->dispatch_next;
        in->dispatch_task = t;
        // Read before the handler runs, since the handler may move the task to another list and so
        // change its next pointer. It is also where a resumed round goes on.
        in->dispatch_next = t->next;
        in->current_task = t;
        rc = 0;
        if (ev->kind & SCRIPT_EVENT_TO_TASK) rc = script_task_event_deliver(in, t, ev, 0);
        if (rc == 0 && (ev->kind & SCRIPT_EVENT_TO_ITEM)) rc = script_task_event_deliver(in, t, ev, 1);
        in->current_task = nullptr;
        if (rc == 16 && in->continuation) return 16;
        if (rc != 0) return round_fail(in, rc);
      }
      in->event_object = nullptr;
      ++in->position;
      // The next event starts from the head of the active list as it is now, so it also reaches
      // tasks that became active during this event.
      in->dispatch_next = in->active;
    }
    in->dispatch_phase = SCRIPT_PHASE_UPDATES;
    in->dispatch_next = in->active;
  }
  if (in->dispatch_phase == SCRIPT_PHASE_UPDATES) {
    while (in->dispatch_next && in->dispatch_phase == SCRIPT_PHASE_UPDATES) {
      ScriptTask* t = in->dispatch_next;
      in->dispatch_task = t;
      in->dispatch_next = t->next;
      in->current_task = t;
      rc = script_task_update(in, t);
      in->current_task = nullptr;
      if (rc == 16 && in->continuation) return 16;
      if (rc != 0) return round_fail(in, rc);
    }
  }
  // Reached only when all three phases are complete. Suspensions and failures return earlier and
  // keep the round's state.
  round_clear(in);
  return 0;
}

// The suspended native call of the round's dispatch task goes on; then its phase's work
// for that task is finished.
int round_resume(ScriptInstance* in) {
  if (!in->dispatch_busy || in->dispatch_phase < 1 || in->dispatch_phase > 3 || !in->dispatch_task) return 22;
  ScriptTask* t = in->dispatch_task;
  // Read before the resume, because the continuation may be gone once the call has finished.
  const bool item_frame = in->continuation->current_item != nullptr;
  ScriptTask* saved = in->current_task;
  in->current_task = t;
  int rc = script_continuation_resume(in);
  in->current_task = saved;
  if (rc == 16 && in->continuation) return 16;
  if (rc != 0) {
    in->dispatch_error = rc;
    return rc;
  }
  switch (in->dispatch_phase) {
    case SCRIPT_PHASE_START:
      // The step tells how far the start had come when it suspended. At 3 nothing is left to do
      // and it returns to 0; at 1 it moves to 2 and script_task_start carries on; any other value
      // latches 22.
      if (t->start_step == 3) {
        t->start_step = 0;
      } else if (t->start_step == 1) {
        t->start_step = 2;
        in->current_task = t;
        rc = script_task_start(in, t);
        in->current_task = saved;
        if (rc == 16 && in->continuation) return 16;
        if (rc != 0) return round_fail(in, rc);
      } else {
        in->dispatch_error = 22;
        return 22;
      }
      // With the start complete, round_run takes the next pending task, or moves on to the events
      // when none is left.
      in->dispatch_task = nullptr;
      in->position = 0;
      return 0;
    case SCRIPT_PHASE_UPDATES:
      // An item's update finished: the task's own update follows, as in an unbroken update.
      if (item_frame && t->state == SCRIPT_TASK_UPDATING) {
        in->current_task = t;
        rc = script_task_handler_run(in, t, nullptr, &t->handlers[1]);
        in->current_task = saved;
        if (rc == 16 && in->continuation) return 16;
        if (rc != 0) return round_fail(in, rc);
      }
      return 0;
    // In the event phase the finished call was all that was left for this task; round_run goes on
    // with dispatch_next.
    default:
      return 0;
  }
}

int handler_run(ScriptInstance* instance, WorldObject* object, uint32_t kind, int* out, bool reentry_check) {
  if (out) *out = 0;
  if (!instance || !object || !instance->modules) return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  uint32_t handle = SCRIPT_FUNCTION_NONE;
  int rc = ops->object_handler(ops->context, object, kind, &handle);
  if (rc != 0) return rc;
  // An object without a handler answers 0 even during another event, because the re-entry test
  // comes after this one.
  if (handle == SCRIPT_FUNCTION_NONE) return 0;
  if (reentry_check && instance->event_object) return 16;
  instance->event_object = object;
  rc = script_module_function_run(instance, handle);
  instance->event_object = nullptr;
  // Set even when the handler failed: out tells that a handler was run, the return code how it
  // went.
  if (out) *out = 1;
  return rc;
}

}  // namespace

// Sets the queue, triggers, step machines, request and HUD fields to their starting values. The
// module and owner bindings, task lists, prototype cache, borrows and continuation are not
// touched, so this replaces neither stopping nor unbinding.
void script_instance_reset(ScriptInstance* in) {
  if (!in) return;
  in->stop_running = 0;
  in->stop_step = 0;
  step_result_clear(&in->stop_result);
  in->challenge_stop_running = 0;
  in->challenge_stop_step = 0;
  step_result_clear(&in->challenge_stop_result);
  memset(in->queue, 0, sizeof in->queue);
  in->queued = 0;
  in->trigger_read = 0;
  in->trigger_write = 0;
  memset(in->triggers, 0, sizeof in->triggers);
  in->cstart_step = 0;
  in->cstart_player_saved = 0;
  in->cstart_error = 0;
  in->cstart_id = 0;
  in->cstart_player_arg = 0;
  in->cstart_saved_player = 0;
  in->cstart_task = nullptr;
  in->cend_sound = nullptr;
  in->cend_session = nullptr;
  in->cend_step = 0;
  in->cend_error = 0;
  in->cend_argument = 0;
  request_clear(in);
  in->request_error = 0;
  in->request_row = 0;
  in->request_entry = 0;
  in->request_player_saved = 0;
  in->tracking = 0;
  in->tracked_handle = 0xFFFFFFFFu;
  in->tracked_player = 0;
  in->native_second_handle = 0xFFFFFFFFu;
  // No collectible set yet.
  in->native_ids_header[0] = 0xFFFFFFFFu;
  in->native_ids_header[1] = 0;
  in->native_id_count = 0;
  in->outcome_error = 0;
  for (uint32_t& id : in->native_ids) id = 0xFFFFFFFFu;
  in->dispatch_error = 0;
  in->waiting_id = -1;
  in->hud_panel = -1;  // no script panel until a script asks for one
  memset(in->hud_switches, 0, sizeof in->hud_switches);
  in->hud_timer_ticks = 0;
  in->hud_timer_direction = 0;
  // Until this is set, script_instance_dispatch and script_instance_waits_cancel answer 22.
  in->initialised = 1;
}

// A set can serve several instances and counts them in users. An instance that already has a set
// must unbind it first.
int script_instance_bind_modules(ScriptInstance* in, ScriptModuleSet* set) {
  if (!in || !set || !set->registry || in->modules) return 22;
  if (set->users == UINT64_MAX) return 132;
  ++set->users;
  in->modules = set;
  return 0;
}

int script_instance_unbind_modules(ScriptInstance* in) {
  if (!in || !in->modules || in->modules->users == 0) return 22;
  if (active_except_lists(in) || in->owner || lists_non_empty(in)) return 16;
  // Cached prototypes hold references to modules, so they are dropped before the instance gives up
  // its use of the set.
  script_prototype_drop_all(&in->prototypes);
  --in->modules->users;
  in->modules = nullptr;
  return 0;
}

int script_instance_bind_owner(ScriptInstance* in, ScriptOwnerBinding* b) {
  if (!in || !b || !in->modules || !in->modules->registry || in->owner) return 22;
  if (b->instance != in || !b->world || !b->world_link || !b->actor_registry || !b->effects || !b->game_module)
    return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  ScriptRegistryLinks links = {};
  if (ops->registry_links(ops->context, in->modules->registry, &links) != 0) return 22;
  // The owner must name the same world, world link and effects as the module registry; otherwise
  // handlers would act on a different world than the one their modules belong to.
  if (links.world != b->world || links.world_link != b->world_link || links.effects != b->effects) return 22;
  // Only the pointer is kept, so the binding must live until the owner is unbound.
  in->owner = b;
  return 0;
}

int script_instance_unbind_owner(ScriptInstance* in) {
  if (!in || !in->owner) return 22;
  if (active_except_lists(in) || in->host_marker) return 16;
  if (lists_non_empty(in)) {
    const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
    int scene = 0;
    // Remaining tasks are accepted only while a scene record is active. A query that fails counts
    // as not active and refuses the unbind.
    if (ops->scene_record_active(ops->context, in, &scene) != 0 || !scene) return 16;
  }
  in->owner = nullptr;
  return 0;
}

int script_instance_is_busy(const ScriptInstance* in) {
  if (!in) return 0;
  if (active_except_lists(in)) return 1;
  // Host states 0 and 6 count as idle, so a host_state of 3 makes the instance busy even when
  // nothing else is going on.
  return in->host_state != 0 && in->host_state != 6;
}

int script_instance_is_running(const ScriptInstance* in) {
  if (!in) return 0;
  for (const ScriptTask* t = in->active; t != nullptr; t = t->next)
    if (t->state == 2) return 1;
  return 0;
}

// A panel set explicitly wins over the tasks. Otherwise the first active challenge task in state 2
// gives its id, and -1 means that there is no panel.
int32_t script_instance_hud_panel(const ScriptInstance* in) {
  if (!in) return -1;
  if (in->hud_panel != -1) return in->hud_panel;
  for (const ScriptTask* t = in->active; t != nullptr; t = t->next)
    if (t->state == 2 && t->challenge) return t->challenge_id;
  return -1;
}

int script_instance_borrow(ScriptInstance* in) {
  if (!in || !in->modules) return 22;
  // Counting up from -1 would give 0, which reads as no borrow at all, and counting past INT64_MAX
  // would overflow a signed value. While the count is not 0, both unbinds are refused.
  if (in->borrows == -1 || in->borrows == INT64_MAX) return 132;
  ++in->borrows;
  return 0;
}

int script_instance_return(ScriptInstance* in) {
  if (!in || in->borrows <= 0) return 22;
  --in->borrows;
  return 0;
}

int script_event0_post(ScriptInstance* in, uint32_t world_handle) {
  // The handle fills the first four payload bytes, where event_handle reads it; the other four
  // stay zero.
  uint8_t p[8] = {};
  memcpy(p, &world_handle, sizeof world_handle);
  return post(in, SCRIPT_EVENT_KIND_BASE | 0, p);
}
int script_event1_post(ScriptInstance* in) { return post(in, SCRIPT_EVENT_KIND_BASE | 1, nullptr); }
int script_event2_post(ScriptInstance* in) { return post(in, SCRIPT_EVENT_KIND_BASE | 2, nullptr); }
int script_event3_post(ScriptInstance* in, const uint8_t payload[8]) {
  return post(in, SCRIPT_EVENT_KIND_BASE | 3, payload);
}
int script_event4_post(ScriptInstance* in) { return post(in, SCRIPT_EVENT_KIND_BASE | 4, nullptr); }
int script_event5_post(ScriptInstance* in) { return post(in, SCRIPT_EVENT_KIND_BASE | 5, nullptr); }
// Posts the same event 3 as script_event3_post, but null words are refused with 22, where that
// function would post a zero payload.
int script_instance_post_trick(ScriptInstance* in, const uint32_t words[2]) {
  if (!words) return 22;
  uint8_t payload[8];
  memcpy(payload, words, sizeof payload);
  return post(in, SCRIPT_EVENT_KIND_BASE | 3, payload);
}

int script_object_lookup(void* world, uint32_t handle, WorldObject** out) {
  if (!out) return 22;
  *out = nullptr;
  if (!world) return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  ScriptObjectTableView view = {};
  // The low byte of a handle selects the table and the upper 24 bits the slot: 0x00000503 is slot
  // 5 of table 3.
  int rc = ops->world_table(ops->context, world, handle & 0xFFu, &view);
  if (rc != 0) return rc;
  // Success does not promise an object: an empty table gives 0 and null, while a bad or empty slot
  // in a filled table gives 120.
  if (view.count == 0) return 0;
  const uint32_t slot = handle >> 8;
  if (!view.slots || slot >= view.count || !view.slots[slot]) return 120;
  *out = view.slots[slot];
  return 0;
}

namespace {

int dispatch_round(ScriptInstance* in, void* world) {
  if (in->stop_running) return 16;
  if (!world || !in->initialised || in->queued > SCRIPT_EVENT_QUEUE) return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  int closing = 0;
  // A query that fails counts as not closing, so only a confirmed closing world refuses the round.
  if (ops->world_closing(ops->context, world, &closing) == 0 && closing) return 22;
  if (in->cstart_step && in->request_kind != 4) return in->cstart_error ? in->cstart_error : 16;
  if (in->cend_step) {
    // A cend under way lets through request 3 or 4 at step 2, and request 4 while cstart_step is
    // set. For example, request 3 at step 2 passes, but at step 1 it gets cend_error, or 16 when
    // that is 0.
    const bool through = ((in->request_kind == 3 || in->request_kind == 4) && in->request_step == 2) ||
                         (in->request_kind == 4 && in->cstart_step);
    if (!through) return in->cend_error ? in->cend_error : 16;
  }
  if (in->dispatch_error) return in->dispatch_error;
  if (in->request_error) return in->request_error;
  // A suspended call goes first; once it has finished, round_run below completes the rest of the
  // same round.
  if (in->continuation) {
    int rc = round_resume(in);
    if (rc != 0) return rc;
  } else {
    // Without a continuation nothing may still be executing here, so leftovers of a call mean a
    // broken state and answer 129.
    if (in->current_task || in->current_item || in->execution_depth) return 129;
    if (!in->dispatch_busy) {
      if (in->event_object) return 129;
      // A waiting request is served before a new round begins and never in the middle of one.
      if (in->request_kind) {
        if (in->request_kind > 6) {
          in->request_error = 129;
          return 129;
        }
        int rc = ops->deferred_request_serve(ops->context, in);
        // These two codes do not latch: the request stays in place and the next dispatch tries it
        // again. Other failures go to request_error and block later rounds.
        if (rc == 16 || rc == 11) return rc;
        if (rc != 0) {
          in->request_error = rc;
          return rc;
        }
        request_clear(in);
      }
      in->dispatch_busy = 1;
      in->dispatch_phase = SCRIPT_PHASE_START;
    }
  }
  return round_run(in, world);
}

}  // namespace

int script_instance_dispatch(ScriptInstance* in, void* world) {
  if (!in) return 22;
  // The round's handlers share one register stack rather than each taking its own.
  const int held = script_register_stack_hold(in);
  const int rc = dispatch_round(in, world);
  // Released after failures and suspensions too, so that the hold does not outlast the dispatch.
  script_register_stack_release(in, held);
  return rc;
}

int script_module_function_run(ScriptInstance* in, uint32_t handle) {
  if (!in || !in->modules || !in->modules->registry) return 22;
  if (handle == SCRIPT_FUNCTION_NONE) return 120;
  ScriptFunctionSource source = {};
  int rc = script_function_handle_resolve(in->modules->registry, handle, &source);
  if (rc != 0) return rc;
  if (!source.chunk) return 120;
  ScriptTable* temporary = nullptr;
  ScriptTable* self = nullptr;
  ScriptTask* task = context_task(in);
  // Inside a task the function gets the task's arguments as self, or a temporary table when there
  // are none. Outside a task it gets the table that the value table keeps under the id of the
  // function's module, and 120 when there is none.
  if (task) {
    self = task->arguments;
    if (!self) {
      rc = script_table_create(&temporary, SCRIPT_TABLE_BUCKETS_MESSAGE);
      self = temporary;
    }
  } else {
    const ScriptVmNeighbourOps* vm = script_vm_neighbours();
    uint32_t id = 0;
    rc = vm->module_id(vm->context, source.module, &id);
    if (rc == 0 && (id >= SCRIPT_VALUE_TABLE_SLOTS || !in->modules->values ||
                    !(self = script_value_table_get(in->modules->values, id))))
      rc = 120;
  }
  ScriptFuncRef* funcref = nullptr;
  if (rc == 0) {
    ScriptChunkSource cs = {source.module, source.chunk, source.size};
    // No reference is taken on the funcref; it stays valid because the instance's cache keeps the
    // prototype listed.
    rc = script_prototype_get(&in->prototypes, &cs, &funcref);
  }
  if (rc == 0) {
    ScriptValue result = script_value_nil();
    rc = script_call(in, funcref, 0, self, &result);
    script_value_clear(&result);
  }
  // Failures above skip the later steps instead of returning, so that the temporary table and the
  // function source are given back here.
  script_table_release(&temporary);
  script_function_source_clear(&source);
  return rc;
}

int script_object_handler_run(ScriptInstance* in, WorldObject* object, uint32_t kind, int* out) {
  if (!out) return 22;
  return handler_run(in, object, kind, out, true);
}
int script_object_handler1_run(ScriptInstance* in, WorldObject* object) {
  return handler_run(in, object, 1, nullptr, true);
}
int script_object_handler3_run(ScriptInstance* in, WorldObject* object, int* out) {
  return script_object_handler_run(in, object, 3, out);
}
int script_object_handler4_run(ScriptInstance* in, WorldObject* object, int* out) {
  return script_object_handler_run(in, object, 4, out);
}
int script_object_handler5_run(ScriptInstance* in, WorldObject* object) {
  // Runs without the re-entry test, so it replaces an event object that is already set, and
  // event_object is null afterwards even when no handler was found.
  int rc = handler_run(in, object, 5, nullptr, false);
  if (in) in->event_object = nullptr;
  return rc;
}

int script_instance_tracked_distance_get(ScriptInstance* in, void* gameplay, float* out) {
  if (out) *out = 0.0f;
  if (!in || !gameplay || !out) return 22;
  // Not tracking is no error: the call succeeds with a distance of 0.
  if (!in->tracking) return 0;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  float rider_z = 0.0f, object_z = 0.0f;
  int rc = ops->tracked_positions(ops->context, in, gameplay, in->tracked_handle, in->tracked_player, &rider_z,
                                  &object_z);
  if (rc != 0) return rc;
  // Only a rider above the object has a distance: heights of 12 and 5 give 7, while 3 and 5 give
  // 0.
  const float d = rider_z - object_z;
  *out = d >= 0.0f ? d : 0.0f;
  return 0;
}

// Stops in steps over as many calls as needed: 16 means call again, and result->done marks the
// end. The error in the result is the one latched before the stop began, so it can be set although
// the call returns 0.
int script_instance_stop(ScriptInstance* in, StepResult* result) {
  if (!result) return 22;
  step_result_clear(result);
  if (!in) return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  if (!in->stop_running) {
    step_result_clear(&in->stop_result);
    in->stop_result.error = in->dispatch_error ? in->dispatch_error : in->request_error;
    int replay = 0;
    if (ops->replay_control_active(ops->context, in, &replay) != 0) replay = 0;
    // With nothing in flight the stop is complete in this one call, and stop_running is not set.
    const bool idle = !in->dispatch_busy && !in->request_error && !in->request_step && !in->cstart_step &&
                      !in->cend_step && !in->continuation && !in->challenge_stop_running && !in->host_marker &&
                      !replay;
    if (idle) {
      request_clear(in);
      *result = in->stop_result;
      result->done = 1;
      return 0;
    }
    in->stop_running = 1;
    in->stop_step = 0;
  }
  // A stop cannot pull the state away from under a running function or a contact. An event object
  // is accepted only as part of a suspended round, which the last step clears.
  if (in->execution_depth || (in->event_object && !in->dispatch_busy) || in->contact) return 16;
  int rc = 0;
  for (;;) {
    StepResult step = {};
    switch (in->stop_step) {
      case 0:
        rc = ops->challenge_release(ops->context, in, &step);
        // Turns an unfinished step into 16, so the loop returns with stop_step unchanged and the
        // next call repeats this step.
        if (rc == 0 && !step.done) rc = 16;
        break;
      case 1:
        rc = ops->sound_instance_stop(ops->context, in);
        break;
      case 2:
        rc = ops->sound_object_stop(ops->context, in);
        break;
      case 3:
        script_continuation_drop(in);
        break;
      case 4:
        if (in->challenge_stop_running || in->cstart_step) {
          rc = ops->challenge_stop(ops->context, in, &step);
          if (rc == 0 && !step.done) rc = 16;
        }
        break;
      case 5:
        rc = ops->transport_finish(ops->context, in);
        break;
      case 6: {
        int replay = 0;
        if (ops->replay_control_active(ops->context, in, &replay) == 0 && replay)
          rc = ops->replay_control_poll(ops->context, in);
        break;
      }
      default: {
        ScriptTask* t = in->dispatch_phase == SCRIPT_PHASE_START ? in->dispatch_task : nullptr;
        // A task caught in its start gets 105 unless it already has an error. This must come
        // before round_clear, which forgets the phase and the dispatch task.
        if (t && !t->start_error) t->start_error = 105;
        if (in->request_player_saved) {
          in->player = in->request_saved_player;
          in->request_player_saved = 0;
        }
        round_clear(in);
        request_clear(in);
        in->request_error = 0;
        in->request_row = 0;
        in->request_entry = 0;
        in->current_item = nullptr;
        in->stop_running = 0;
        in->stop_step = 0;
        *result = in->stop_result;
        result->done = 1;
        return 0;
      }
    }
    if (rc != 0) return rc;
    // Advances only after success. If step 4 returns 16, the next call begins at step 4 and does
    // not repeat steps 0 to 3.
    ++in->stop_step;
  }
}

int script_instance_waits_cancel(ScriptInstance* in) {
  if (!in || !in->initialised) return 22;
  // A round in progress may hold a pointer into the active list, which is emptied below, so it
  // blocks the cancel unless that list is already empty.
  if (in->continuation || in->cstart_step || (in->dispatch_busy && in->active)) return 16;
  if (in->waiting_id != -1) {
    if (in->request_kind || in->request_error) return 16;
    ScriptTask* t = script_task_find(in->active, in->waiting_id);
    // A challenge that is being waited for is ended before the loop below returns the remaining
    // tasks to the created state.
    if (t && t->challenge) script_task_end_silent(in, t);
    request_clear(in);
    in->waiting_id = -1;
  }
  while (in->active) {
    ScriptTask* t = in->active;
    script_task_unlink(&in->active, t);
    t->state = SCRIPT_TASK_CREATED;
    // Tasks go to the front one by one, so active tasks A, B, C end up as C, B, A ahead of the
    // tasks that were already inactive.
    t->next = in->inactive;
    in->inactive = t;
  }
  in->trigger_read = 0;
  in->trigger_write = 0;
  memset(in->triggers, 0, sizeof in->triggers);
  return 0;
}

int script_instance_module_unload(ScriptInstance* in, uint32_t module_id) {
  if (!in || !in->modules || !in->modules->registry) return 22;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  uint32_t rows = 0;
  int rc = ops->registry_rows(ops->context, in->modules->registry, &rows);
  if (rc != 0) return rc;
  // The id must fit both the fixed activity array and the registry: with 12 rows, id 12 answers
  // 34.
  if (module_id >= SCRIPT_MODULE_ROWS || module_id >= rows) return 34;
  if (in->execution_depth || in->current_task || in->current_item || in->module_activity[module_id] ||
      in->continuation || in->dispatch_busy || in->event_object || in->cstart_step || in->cend_step ||
      in->stop_running || in->challenge_stop_running || in->request_kind)
    return 16;
  // Everything of the module goes before its row: tasks, values, then cached prototypes. The
  // module pointer must also be fetched while the row still holds it.
  script_task_remove_module(&in->inactive, module_id);
  script_task_remove_module(&in->active, module_id);
  script_task_remove_module(&in->pending, module_id);
  if (in->modules->values) script_value_table_slot_clear(in->modules->values, module_id);
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  uint32_t state = 0;
  ScriptModule* module = nullptr;
  if (vm->registry_row(vm->context, in->modules->registry, module_id, &state, &module) == 0 && module)
    script_prototype_drop_module(&in->prototypes, module);
  return ops->module_row_release(ops->context, in->modules->registry, module_id);
}
