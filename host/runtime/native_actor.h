// NativeActor: one thread owns a set of objects; other threads run functions on it.
//
// On the owner thread a call runs at once inside a call frame; from any other thread it is
// queued and the caller sleeps until the owner has run it at one of its drain or pump
// points. Frames, exclusive regions and holds let owner code nest calls, shut other
// callers out of a region and keep the actor from being torn down while in use.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"

typedef void (*NativeActorFn)(void* data);

struct NativeActor;

// A call frame of the owner thread; caller-owned, zeroed before use.
struct NativeActorFrame {
  NativeActor* actor;
  NativeActorFrame* next;  // the older frame
  const void* identity;    // names the calling party, or null
};

// A hold keeps the actor from being destroyed or taken exclusively; caller-owned.
struct NativeActorHold {
  NativeActor* actor;
};

struct NativeActorTask {
  NativeActorTask* next;
  NativeActorFn fn;
  void* data;
};

// A cross-thread call, on the calling thread's stack while it waits.
struct NativeActorCall {
  NativeActorCall* next;
  NativeActorFn fn;
  void* data;
  const void* identity;
  uint32_t done;
  uint32_t held;
};

struct NativeActor {
  uintptr_t owner;
  PlatformMutex mutex;
  PlatformCond cond;  // every wake-up is a broadcast
  NativeActorTask* task_head;
  NativeActorTask* task_tail;
  uint32_t wake;
  uint32_t waiters;
  uint32_t running_tasks;
  uint32_t closed;
  NativeActorCall* call_head;
  NativeActorCall* call_tail;
  uint32_t queued_calls;
  uint32_t depth;  // frames running calls on the owner; UINT32_MAX means full
  NativeActor* next_in_thread;
  NativeActorFrame* top;
  NativeActorFrame* exclusive_frame;
  const void* exclusive_identity;
  uint32_t holds;       // UINT32_MAX means full
  uint32_t held_depth;  // running frames that run held calls
};

// Owner-only queries; 0 for a null actor or another thread.
int native_actor_is_owner(const NativeActor* actor);
int native_actor_in_call(const NativeActor* actor);
int native_actor_frame_is_top(const NativeActor* actor, const NativeActorFrame* frame);
int native_actor_exclusive_held(const NativeActor* actor, const void* identity);
int native_actor_exclusive_blocked(const NativeActor* actor);

// Frames (owner thread). Push: ZARN_EINVAL for a null or in-use frame, ZARN_EPERM off the
// owner. Pop: ZARN_EINVAL for a frame not in use, ZARN_EPERM off the owner, ZARN_EBUSY when
// it is not the top.
int native_actor_frame_push(NativeActor* actor, NativeActorFrame* frame, const void* identity);
int native_actor_frame_pop(NativeActorFrame* frame);

// Exclusive regions (owner thread). The identity must be non-null.
int native_actor_exclusive_begin(NativeActor* actor, const void* identity, NativeActorFrame* frame);
int native_actor_exclusive_begin_top(NativeActor* actor, const void* identity);
int native_actor_exclusive_end(NativeActor* actor, const void* identity);

// Holds (any thread): ZARN_ECANCELED closed, ZARN_EAGAIN inside another party's exclusive
// region, ZARN_EOVERFLOW full.
int native_actor_hold(NativeActor* actor, NativeActorHold* hold);
int native_actor_release(NativeActorHold* hold);

// Calls: 1 when the function has run on the owner thread, else 0 with *error set.
int native_actor_call(NativeActor* actor, NativeActorFn fn, void* data, int* error);
int native_actor_call_as(NativeActor* actor, const void* identity, NativeActorFn fn, void* data,
                         int* error);
int native_actor_call_held(NativeActorHold* hold, NativeActorFn fn, void* data, int* error);

// Owner thread: runs every queued call that may run now.
int native_actor_drain_calls(NativeActor* actor, int* error);
// Drains every actor the calling thread owns.
int native_actor_drain_thread(int* error);
// Drains, then runs one posted task or yields the processor.
int native_actor_pump(NativeActor* actor, int* error);
// Drains, waits up to milliseconds for a task, a runnable call or a wake, runs one posted
// task if there is one, and drains again. 0 milliseconds is native_actor_pump.
int native_actor_pump_wait(NativeActor* actor, uint32_t milliseconds, int* error);
int native_actor_pump_1ms(NativeActor* actor, int* error);

// Any thread: queues fn(data) as a posted task that the owner runs when it pumps; returns
// at once. ZARN_ECANCELED when closed, ZARN_ENOMEM out of memory.
int native_actor_post(NativeActor* actor, NativeActorFn fn, void* data, int* error);

// Lifecycle. Create into an empty slot on the thread that becomes the owner; destroy on
// the owner, refused with ZARN_EBUSY while anything is queued, running, held or exclusive.
int native_actor_create(NativeActor** slot, int* error);
int native_actor_destroy(NativeActor** slot, int* error);
