// HostContext: the engine thread's owner context.
//
// Nearly every game service stores the context and refuses calls from any other thread
// with host_context_is_owner. The context also carries the 60 Hz tick counters, the
// first error of the tick machinery, sixteen periodic notification slots (run on the
// owner thread whenever it pumps) and eight tick slots (called on the tick thread).
#pragma once

#include <stdint.h>

#include <atomic>

struct NativeActor;
struct TimerService;

enum : uint32_t {
  HOST_CONTEXT_NOTIFY_SLOTS = 16,
  HOST_CONTEXT_TICK_SLOTS = 8,
};

// Returns bits that host_context_notify_run ORs into its answer.
typedef uint32_t (*HostNotifyFn)(void* data, uint32_t argument, uint32_t ticks_late);
typedef void (*HostTickFn)(void* data);

struct HostNotifySlot {
  HostNotifyFn callback;
  void* data;
  uint32_t period;  // in ticks; 0 fires on every run
  uint32_t due;
  uint32_t running;
};

struct HostTickSlot {
  std::atomic<HostTickFn> callback;
  std::atomic<void*> data;
};

struct HostContext {
  NativeActor* actor;
  std::atomic<TimerService*> timer_service;  // set while a tick thread runs on it
  std::atomic<uint32_t> notify_clock;        // ticks; notification due times are on it
  std::atomic<uint32_t> tick_count;          // ticks since the tick thread started
  std::atomic<int32_t> first_error;          // set once by the tick machinery
  HostNotifySlot notify[HOST_CONTEXT_NOTIFY_SLOTS];
  HostTickSlot tick[HOST_CONTEXT_TICK_SLOTS];
  uint32_t last_notify_run;
  uint32_t registering;                      // registrations in progress
};

// Zeroes the context and binds it to the owner's actor.
void host_context_init(HostContext* context, NativeActor* actor);

// 1 on the thread that owns the context's actor.
int host_context_is_owner(const HostContext* context);

// The context stored as the first member of a host service object; null for null.
HostContext* service_host_context(const void* service_object);

// Owner thread. 1 when a slot was taken, 0 when none was free (or a null callback, or
// off the owner). A period of -1 is stored as 0 (every run), 0 as 1 (once per tick).
int host_context_notify_register(HostContext* context, HostNotifyFn callback, void* data,
                                 int32_t period, uint32_t first_delay);
// Clears the callback of the first slot holding it; the data is not compared.
void host_context_notify_unregister(HostContext* context, HostNotifyFn callback, void* data);
// Runs the due notifications; the OR of their results.
uint32_t host_context_notify_run(HostContext* context, uint32_t argument);
// One tick on the notification clock (the tick thread).
void host_context_tick(HostContext* context);

// Tick slots. Owner thread: fills the first free slot (1, or 0 when all eight are full or
// the callback is null) and clears a slot by its callback and data. The tick thread reads
// them on every tick; a cleared slot may still be running until tick_thread_idle says so.
int host_context_tick_register(HostContext* context, HostTickFn callback, void* data);
int host_context_tick_unregister(HostContext* context, HostTickFn callback, void* data);
// 1 while any tick slot holds a callback.
int host_context_tick_slots_filled(const HostContext* context);
// 1 while a registration is in progress or a notification slot is filled or running.
int host_context_notify_busy(const HostContext* context);
