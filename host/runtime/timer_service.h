// TimerService: one thread running up to 63 one-shot timers.
//
// Due timers run one at a time, lowest slot first, with a fresh clock reading before
// each; the earliest deadline only decides how long the thread sleeps. Callbacks run on
// the service thread outside its lock and may arm or cancel timers.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/monotonic.h"

enum : uint32_t { TIMER_SERVICE_SLOTS = 63 };

typedef void (*TimerFireFn)(void* data);
typedef void (*TimerFailFn)(void* data, int error);

// Slot index in the low 16 bits, the slot's arming generation in the high 16 bits.
typedef uint32_t TimerHandle;

inline TimerHandle timer_handle_make(uint16_t index, uint16_t generation) {
  return (TimerHandle)index | ((TimerHandle)generation << 16);
}
inline uint16_t timer_handle_index(TimerHandle h) { return (uint16_t)(h & 0xFFFFu); }
inline uint16_t timer_handle_generation(TimerHandle h) { return (uint16_t)(h >> 16); }

struct TimerSlot {
  MonotonicTime deadline;
  TimerFireFn fire;
  TimerFailFn failure;
  void* data;
  uint16_t generation;
  uint32_t armed;
};

struct TimerService {
  PlatformMutex mutex;
  PlatformCond cond;  // every wake-up is a broadcast
  PlatformThread thread;
  TimerSlot slots[TIMER_SERVICE_SLOTS];
  uint32_t running;     // callbacks now executing
  void* running_data;   // data of the callback now executing
  uint32_t stop;
  uint32_t started;
  int32_t first_error;
  uintptr_t thread_identity;
};

// Creates the service into an empty slot and starts its thread. 1 or 0 with *error.
int timer_service_create(TimerService** slot, int* error);

// Arms the first free slot for milliseconds from now. 1 when armed; else 0 with *error:
// the first error, ZARN_ECANCELED while stopping, ZARN_ENOSPC when all 63 slots are armed.
int timer_service_arm(TimerService* service, uint32_t milliseconds, TimerFireFn fire,
                      TimerFailFn failure, void* data, TimerHandle* handle, int* error);

// The same for an absolute deadline of monotonic_now_ns; one already passed fires at once.
int timer_service_arm_at(TimerService* service, uint64_t deadline_ns, TimerFireFn fire, TimerFailFn failure,
                         void* data, TimerHandle* handle, int* error);

// 1 when the timer was still armed and is now disarmed; else 0 with *error ZARN_ENOENT.
int timer_service_cancel(TimerService* service, TimerHandle handle, int* error);

// The first error of the service thread; ZARN_EINVAL for none.
int timer_service_error(TimerService* service);

// Waits while a callback with this data is running. ZARN_EDEADLK on the service thread
// itself.
int timer_service_wait_idle(TimerService* service, const void* data, int* error);

// Stops and frees the service; ZARN_EBUSY while a timer is armed or a callback runs.
int timer_service_destroy(TimerService** slot, int* error);
