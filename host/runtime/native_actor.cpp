/*
 * Runs functions on the thread that owns an actor: directly when the caller is that thread,
 * otherwise through a queue of call records on the callers' stacks. The owner empties that queue
 * when it drains or pumps; posted tasks sit in a separate heap-allocated queue and run at most one
 * per pump. The mutex guards both queues, the holds, the wake flag and writes to the exclusive
 * fields, while the frame stack and depth counters belong to the owner alone. Functions run with
 * the mutex released, so they may call back into the actor.
 */
#include "host/runtime/native_actor.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"

namespace {

// The actors the calling thread owns, newest first.
thread_local NativeActor* t_actors = nullptr;

[[noreturn]] void actor_abort(int code) {
  zarn_log("native actor call synchronization failed: %d", code);
  abort();
}

void actor_unlock(NativeActor* actor) {
  int rc = platform_mutex_unlock(&actor->mutex);
  if (rc != 0) actor_abort(rc);
}

void actor_relock(NativeActor* actor) {
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) actor_abort(rc);
}

void actor_wake_all(NativeActor* actor) {
  int rc = platform_cond_broadcast(&actor->cond);
  if (rc != 0) actor_abort(rc);
}

int is_owner(const NativeActor* actor) {
  return actor && actor->owner == platform_thread_identity() ? 1 : 0;
}

// Owner thread only: is the frame, or a frame carrying the identity, on the current stack?
int stack_has(const NativeActor* actor, const NativeActorFrame* frame, const void* identity) {
  for (const NativeActorFrame* f = actor->top; f; f = f->next) {
    if (frame && f == frame) return 1;
    // A null identity argument skips this test, so frames without an identity are not matched by
    // accident.
    if (identity && f->identity == identity) return 1;
  }
  return 0;
}

// Owner thread only: the exclusive frame or identity is on the current stack.
int exclusive_on_stack(const NativeActor* actor) {
  // The frame that opened a region can be popped while the region stays open. Its pointer is then
  // null, and only a frame carrying the identity puts the region back on the stack.
  return stack_has(actor, actor->exclusive_frame, actor->exclusive_identity);
}

// The region is held on the calling thread's stack; other threads have no stack here.
int exclusive_held_here(const NativeActor* actor) {
  return is_owner(actor) && exclusive_on_stack(actor);
}

// Under the lock, on the owner: the queued call that may run now, or null; *prev gets the
// record before it in the queue.
NativeActorCall* find_runnable(NativeActor* actor, NativeActorCall** prev) {
  *prev = nullptr;
  int exclusive = actor->exclusive_identity != nullptr;
  // While the region is on the stack its holder is in the middle of its work, so queued calls
  // wait, even one with the same identity.
  if (exclusive && exclusive_on_stack(actor)) return nullptr;
  // A held call may interrupt ordinary calls but not another held call. With depth 1 and
  // held_depth 0 a held call gets through while plain ones stay queued; once it runs, depth 2 and
  // held_depth 1 block both kinds.
  if (!exclusive && actor->depth > 0 && actor->held_depth > 0) return nullptr;
  NativeActorCall* before = nullptr;
  // Takes the first fit from the head, so calls of equal standing keep their arrival order, while
  // one that fits may overtake earlier ones that do not.
  for (NativeActorCall* c = actor->call_head; c; before = c, c = c->next) {
    int fits;
    if (exclusive) {
      fits = c->identity == actor->exclusive_identity;
    } else if (actor->depth == 0) {
      fits = 1;
    } else {
      fits = c->held != 0;
    }
    if (fits) {
      *prev = before;
      return c;
    }
  }
  return nullptr;
}

void unlink_call(NativeActor* actor, NativeActorCall* prev, NativeActorCall* call) {
  if (prev) {
    prev->next = call->next;
  } else {
    actor->call_head = call->next;
  }
  // Removing the last record moves the tail back, to null if the queue is now empty. Otherwise the
  // next caller would append through a record whose stack frame may be gone.
  if (actor->call_tail == call) actor->call_tail = prev;
  call->next = nullptr;
}

NativeActorTask* take_task(NativeActor* actor) {
  NativeActorTask* task = actor->task_head;
  if (!task) return nullptr;
  actor->task_head = task->next;
  if (!actor->task_head) actor->task_tail = nullptr;
  // Counts the task while it is off the queue but still running, so native_actor_destroy is
  // refused from inside it.
  actor->running_tasks++;
  return task;
}

// Runs a taken task outside the lock; the lock is held on entry and on return.
void run_task_unlocked(NativeActor* actor, NativeActorTask* task) {
  actor_unlock(actor);
  task->fn(task->data);
  free(task);
  actor_relock(actor);
  actor->running_tasks--;
}

// Other threads do not read the frame stack, so linking needs no lock.
void frame_link(NativeActor* actor, NativeActorFrame* frame, const void* identity) {
  frame->actor = actor;
  frame->next = actor->top;
  frame->identity = identity;
  actor->top = frame;
}

// Pops a call's frame after the call; a frame that is no longer the top is fatal.
void call_frame_unlink(NativeActor* actor, NativeActorFrame* frame) {
  // The frame is a local variable of the function making the call, so leaving it linked would
  // leave the stack pointing into dead memory.
  if (actor->top != frame) actor_abort(ZARN_EBUSY);
  actor->top = frame->next;
  if (actor->exclusive_frame == frame) actor->exclusive_frame = nullptr;
  memset(frame, 0, sizeof *frame);
}

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

int call_common(NativeActor* actor, const void* identity, NativeActorFn fn, void* data,
                uint32_t held, int* error) {
  if (error) *error = 0;
  if (!actor || !fn) return fail(error, ZARN_EINVAL);
  if (is_owner(actor)) {
    if (actor->depth == UINT32_MAX) return fail(error, ZARN_EOVERFLOW);
    // An open region that is off the stack bars a direct call without its identity. Waiting for
    // the region here would make the owner wait for itself, so the call fails instead.
    if (actor->exclusive_identity && actor->exclusive_identity != identity &&
        !exclusive_on_stack(actor)) {
      return fail(error, ZARN_EBUSY);
    }
    NativeActorFrame frame;
    memset(&frame, 0, sizeof frame);
    frame_link(actor, &frame, identity);
    actor->depth++;
    actor->held_depth += held;
    fn(data);
    actor->depth--;
    actor->held_depth -= held;
    // The function may have opened a region on this frame, for instance with
    // native_actor_exclusive_begin_top. The frame pointer is then cleared under the mutex, but the
    // identity stays set: the region outlives the call and keeps others out until a call with that
    // identity ends it.
    if (actor->exclusive_frame == &frame) {
      actor_relock(actor);
      call_frame_unlink(actor, &frame);
      actor_unlock(actor);
    } else {
      call_frame_unlink(actor, &frame);
    }
    return 1;
  }
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return fail(error, rc);
  if (actor->closed) {
    actor_unlock(actor);
    return fail(error, ZARN_ECANCELED);
  }
  NativeActorCall call;
  memset(&call, 0, sizeof call);
  call.fn = fn;
  call.data = data;
  call.identity = identity;
  call.held = held;
  if (actor->call_tail) {
    actor->call_tail->next = &call;
  } else {
    actor->call_head = &call;
  }
  actor->call_tail = &call;
  actor->queued_calls++;
  // The owner may be asleep on this same condition variable in native_actor_pump_wait.
  actor_wake_all(actor);
  // Broadcasts reach all waiters of the actor, so a wake-up may concern another call and done has
  // to be tested again. A failed wait is fatal because returning would leave the owner a pointer
  // into this stack frame.
  while (!call.done) {
    rc = platform_cond_wait(&actor->cond, &actor->mutex);
    if (rc != 0) actor_abort(rc);
  }
  // The call stays counted after the owner has unlinked its record, until this thread has woken.
  // That makes native_actor_destroy refuse while a caller still needs the condition variable.
  actor->queued_calls--;
  actor_unlock(actor);
  return 1;
}

}  // namespace

int native_actor_is_owner(const NativeActor* actor) { return is_owner(actor); }

int native_actor_in_call(const NativeActor* actor) {
  return is_owner(actor) && actor->depth != 0 ? 1 : 0;
}

int native_actor_frame_is_top(const NativeActor* actor, const NativeActorFrame* frame) {
  return is_owner(actor) && frame && actor->top == frame ? 1 : 0;
}

int native_actor_exclusive_held(const NativeActor* actor, const void* identity) {
  if (!is_owner(actor) || !identity || actor->exclusive_identity != identity) return 0;
  return exclusive_on_stack(actor);
}

int native_actor_exclusive_blocked(const NativeActor* actor) {
  if (!is_owner(actor) || !actor->exclusive_identity) return 0;
  // True between the region's calls: it is open, but neither its frame nor its identity is on the
  // stack.
  return exclusive_on_stack(actor) ? 0 : 1;
}

int native_actor_frame_push(NativeActor* actor, NativeActorFrame* frame, const void* identity) {
  // A non-null actor marks a frame as linked, which is why frames must start zeroed and are zeroed
  // again when popped.
  if (!actor || !frame || frame->actor) return ZARN_EINVAL;
  if (!is_owner(actor)) return ZARN_EPERM;
  frame_link(actor, frame, identity);
  return ZARN_OK;
}

int native_actor_frame_pop(NativeActorFrame* frame) {
  if (!frame || !frame->actor) return ZARN_EINVAL;
  NativeActor* actor = frame->actor;
  if (!is_owner(actor)) return ZARN_EPERM;
  if (actor->top != frame) return ZARN_EBUSY;
  // The lock is taken before anything changes, so if it fails the frame is still fully linked and
  // the pop can be tried again.
  if (actor->exclusive_frame == frame) {
    int rc = platform_mutex_lock(&actor->mutex);
    if (rc != 0) return rc;
    actor->exclusive_frame = nullptr;
    actor_unlock(actor);
  }
  actor->top = frame->next;
  memset(frame, 0, sizeof *frame);
  return ZARN_OK;
}

int native_actor_exclusive_begin(NativeActor* actor, const void* identity, NativeActorFrame* frame) {
  if (!actor || !identity) return ZARN_EINVAL;
  if (!is_owner(actor)) return ZARN_EPERM;
  // The null identity makes this a match on the frame pointer alone: a region can only be tied to
  // a frame that is on the stack now.
  if (!frame || !stack_has(actor, frame, nullptr)) return ZARN_EPERM;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return rc;
  // Regions do not nest, even for the same identity.
  if (actor->exclusive_identity || actor->holds != 0) {
    actor_unlock(actor);
    return ZARN_EBUSY;
  }
  actor->exclusive_identity = identity;
  actor->exclusive_frame = frame;
  actor_unlock(actor);
  return ZARN_OK;
}

int native_actor_exclusive_begin_top(NativeActor* actor, const void* identity) {
  if (!actor || !identity) return ZARN_EINVAL;
  if (!is_owner(actor) || !actor->top) return ZARN_EPERM;
  return native_actor_exclusive_begin(actor, identity, actor->top);
}

int native_actor_exclusive_end(NativeActor* actor, const void* identity) {
  if (!actor) return ZARN_EINVAL;
  if (!is_owner(actor)) return ZARN_EPERM;
  // A region can be ended only from within, with its frame or a frame carrying its identity on the
  // stack.
  if (!native_actor_exclusive_held(actor, identity)) return ZARN_EBUSY;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return rc;
  // Holds can be taken from inside the region, and they must be released before it can end.
  if (actor->holds != 0) {
    actor_unlock(actor);
    return ZARN_EBUSY;
  }
  actor->exclusive_identity = nullptr;
  actor->exclusive_frame = nullptr;
  actor_wake_all(actor);
  actor_unlock(actor);
  return ZARN_OK;
}

int native_actor_hold(NativeActor* actor, NativeActorHold* hold) {
  if (!actor || !hold || hold->actor) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return rc;
  if (actor->closed) {
    rc = ZARN_ECANCELED;
  } else if (actor->exclusive_identity && !exclusive_held_here(actor)) {
    // Only the owner, with the region on its stack, can take a hold now; other callers may try
    // again once the region has ended.
    rc = ZARN_EAGAIN;
  } else if (actor->holds == UINT32_MAX) {
    rc = ZARN_EOVERFLOW;
  } else {
    actor->holds++;
    hold->actor = actor;
  }
  actor_unlock(actor);
  return rc;
}

int native_actor_release(NativeActorHold* hold) {
  if (!hold || !hold->actor) return ZARN_EINVAL;
  NativeActor* actor = hold->actor;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return rc;
  // Keeps the unsigned count from wrapping to its maximum.
  if (actor->holds == 0) {
    actor_unlock(actor);
    return ZARN_EINVAL;
  }
  actor->holds--;
  hold->actor = nullptr;
  actor_wake_all(actor);
  actor_unlock(actor);
  return ZARN_OK;
}

int native_actor_call(NativeActor* actor, NativeActorFn fn, void* data, int* error) {
  return call_common(actor, nullptr, fn, data, 0, error);
}

int native_actor_call_as(NativeActor* actor, const void* identity, NativeActorFn fn, void* data,
                         int* error) {
  return call_common(actor, identity, fn, data, 0, error);
}

// The held flag lets this call run from a drain nested inside an ordinary call, where a plain call
// would stay queued.
int native_actor_call_held(NativeActorHold* hold, NativeActorFn fn, void* data, int* error) {
  if (error) *error = 0;
  if (!hold || !hold->actor) return fail(error, ZARN_EINVAL);
  return call_common(hold->actor, nullptr, fn, data, 1, error);
}

int native_actor_drain_calls(NativeActor* actor, int* error) {
  if (error) *error = 0;
  if (!actor) return fail(error, ZARN_EINVAL);
  if (!is_owner(actor)) return fail(error, ZARN_EPERM);
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return fail(error, rc);
  // The queue is searched afresh for each call, because the lock was dropped in between and the
  // function may have drained calls itself or opened a region.
  for (;;) {
    NativeActorCall* prev = nullptr;
    NativeActorCall* call = find_runnable(actor, &prev);
    if (!call) break;
    // Tested before unlinking, so the call stays queued and its caller goes on waiting.
    if (actor->depth == UINT32_MAX) {
      actor_unlock(actor);
      return fail(error, ZARN_EOVERFLOW);
    }
    unlink_call(actor, prev, call);
    NativeActorFrame frame;
    memset(&frame, 0, sizeof frame);
    frame_link(actor, &frame, call->identity);
    uint32_t held = call->held;
    actor->depth++;
    actor->held_depth += held;
    actor_unlock(actor);
    call->fn(call->data);
    actor_relock(actor);
    actor->depth--;
    actor->held_depth -= held;
    call_frame_unlink(actor, &frame);
    // Set last: once the lock is next released the caller can return and its record disappears, so
    // nothing may read the record after this.
    call->done = 1;
    actor_wake_all(actor);
  }
  actor_unlock(actor);
  return 1;
}

int native_actor_drain_thread(int* error) {
  if (error) *error = 0;
  // Walk by position: a drained call may create or destroy actors of this thread, so no
  // link is kept across a drain.
  for (uint32_t index = 0;; index++) {
    NativeActor* actor = t_actors;
    for (uint32_t i = 0; actor && i < index; i++) actor = actor->next_in_thread;
    if (!actor) return 1;
    if (!native_actor_drain_calls(actor, error)) return 0;
  }
}

int native_actor_pump(NativeActor* actor, int* error) {
  if (error) *error = 0;
  if (!actor || !is_owner(actor)) return fail(error, ZARN_EINVAL);
  if (!native_actor_drain_calls(actor, error)) return 0;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return fail(error, rc);
  actor->wake = 0;
  NativeActorTask* task = take_task(actor);
  if (task) {
    run_task_unlocked(actor, task);
    actor_unlock(actor);
    return 1;
  }
  actor_unlock(actor);
  rc = platform_thread_yield();
  if (rc != 0) return fail(error, rc);
  return 1;
}

int native_actor_pump_wait(NativeActor* actor, uint32_t milliseconds, int* error) {
  if (milliseconds == 0) return native_actor_pump(actor, error);
  if (error) *error = 0;
  if (!actor || !is_owner(actor)) return fail(error, ZARN_EINVAL);
  if (!native_actor_drain_calls(actor, error)) return 0;
  // The deadline is fixed once, so wake-ups that bring nothing to run do not lengthen the total
  // wait.
  MonotonicTime now, deadline;
  int rc = monotonic_now(&now);
  if (rc == 0) rc = monotonic_add_ms(now, milliseconds, &deadline);
  if (rc != 0) return fail(error, rc);
  rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) return fail(error, rc);
  // Makes native_actor_destroy refuse during the whole loop, including while a task runs with the
  // lock dropped.
  actor->waiters++;
  for (;;) {
    // The flag only causes another pass. The queue checks below and the start of the wait happen
    // under one lock, so a post cannot slip in between them unnoticed.
    if (actor->wake) {
      actor->wake = 0;
      continue;
    }
    NativeActorCall* prev = nullptr;
    // The call is only detected here and stays queued; the drain after the loop runs it. Testing
    // for it first gives calls priority over posted tasks.
    if (find_runnable(actor, &prev)) break;
    NativeActorTask* task = take_task(actor);
    if (task) {
      run_task_unlocked(actor, task);
      break;
    }
    rc = cond_wait_until(&actor->cond, &actor->mutex, deadline);
    if (rc == ZARN_ETIMEDOUT) break;
    if (rc != 0) actor_abort(rc);
  }
  actor->waiters--;
  actor_unlock(actor);
  return native_actor_drain_calls(actor, error);
}

int native_actor_pump_1ms(NativeActor* actor, int* error) {
  return native_actor_pump_wait(actor, 1, error);
}

int native_actor_post(NativeActor* actor, NativeActorFn fn, void* data, int* error) {
  if (error) *error = 0;
  if (!actor || !fn) return fail(error, ZARN_EINVAL);
  // Once queued, the task belongs to the actor, which frees it after running it or when it is
  // destroyed; on the failures below it is freed here.
  NativeActorTask* task = (NativeActorTask*)malloc(sizeof *task);
  if (!task) return fail(error, ZARN_ENOMEM);
  task->next = nullptr;
  task->fn = fn;
  task->data = data;
  int rc = platform_mutex_lock(&actor->mutex);
  if (rc != 0) {
    free(task);
    return fail(error, rc);
  }
  if (actor->closed) {
    actor_unlock(actor);
    free(task);
    return fail(error, ZARN_ECANCELED);
  }
  if (actor->task_tail) {
    actor->task_tail->next = task;
  } else {
    actor->task_head = task;
  }
  actor->task_tail = task;
  actor->wake = 1;
  actor_wake_all(actor);
  actor_unlock(actor);
  return 1;
}

int native_actor_create(NativeActor** slot, int* error) {
  if (error) *error = 0;
  if (!slot || *slot) return fail(error, ZARN_EINVAL);
  NativeActor* actor = (NativeActor*)calloc(1, sizeof *actor);
  if (!actor) return fail(error, ZARN_ENOMEM);
  // Set once, before the actor is handed out, which is why is_owner can read it without the lock.
  actor->owner = platform_thread_identity();
  int rc = platform_mutex_init(&actor->mutex);
  if (rc != 0) {
    free(actor);
    return fail(error, rc);
  }
  rc = cond_create(&actor->cond);
  if (rc != 0) {
    platform_mutex_destroy(&actor->mutex);
    free(actor);
    return fail(error, rc);
  }
  actor->next_in_thread = t_actors;
  t_actors = actor;
  *slot = actor;
  return 1;
}

int native_actor_destroy(NativeActor** slot, int* error) {
  if (error) *error = 0;
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  NativeActor* actor = *slot;
  if (!is_owner(actor)) return fail(error, ZARN_EPERM);
  // If destroying the mutex fails below, closed is already set, so a second call skips the
  // finished teardown and retries only the rest.
  if (!actor->closed) {
    int rc = platform_mutex_lock(&actor->mutex);
    if (rc != 0) return fail(error, rc);
    if (actor->waiters || actor->running_tasks || actor->queued_calls || actor->depth ||
        actor->call_head || actor->exclusive_identity || actor->top || actor->holds) {
      actor_unlock(actor);
      return fail(error, ZARN_EBUSY);
    }
    // Comes before the rest of the teardown, so a failure here leaves the actor open with its
    // tasks intact.
    rc = cond_destroy(&actor->cond);
    if (rc != 0) {
      actor_unlock(actor);
      return fail(error, rc);
    }
    // Posted tasks still queued are freed without being run, and their data pointers are not
    // touched.
    NativeActorTask* task = actor->task_head;
    while (task) {
      NativeActorTask* next = task->next;
      free(task);
      task = next;
    }
    actor->task_head = nullptr;
    actor->task_tail = nullptr;
    actor->closed = 1;
    actor_unlock(actor);
  }
  int rc = platform_mutex_destroy(&actor->mutex);
  if (rc != 0) return fail(error, rc);
  for (NativeActor** link = &t_actors; *link; link = &(*link)->next_in_thread) {
    if (*link == actor) {
      *link = actor->next_in_thread;
      break;
    }
  }
  free(actor);
  *slot = nullptr;
  return 1;
}
