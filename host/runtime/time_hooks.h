// The time sources under every clock and timed wait of the runtime, and the untimed waits
// of its service threads when they have nothing to do.
//
// By default they are the platform's counter, waitable timer and condition waits.
// A test installs its own table to drive time by hand; every hook must then be filled.
// Install only while no other thread uses the runtime's clocks.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"
#include "host/platform/timer.h"

struct RuntimeTimeHooks {
  void* context;
  int (*counter)(void* context, int64_t* out);
  int (*frequency)(void* context, int64_t* out);
  int (*timer_create)(void* context, PlatformTimer* timer, int high_resolution);
  int (*timer_arm)(void* context, PlatformTimer* timer, int64_t due_100ns);
  int (*timer_wait)(void* context, PlatformTimer* timer, int blocking, int* signaled);
  int (*timer_cancel)(void* context, PlatformTimer* timer);
  int (*timer_close)(void* context, PlatformTimer* timer);
  int (*cond_wait_for)(void* context, PlatformCond* cond, PlatformMutex* mutex,
                       int64_t seconds, uint32_t milliseconds);
  // Without limit: a service thread idle until it is woken (so a test can see it asleep).
  int (*cond_wait)(void* context, PlatformCond* cond, PlatformMutex* mutex);
  void (*cpu_pause)(void* context);
  // Until an absolute deadline of the counter in nanoseconds; 138 on time-out. May be null:
  // timed waits then go through cond_wait_for in whole milliseconds.
  int (*cond_wait_until_ns)(void* context, PlatformCond* cond, PlatformMutex* mutex, uint64_t deadline_ns);
};

// Installs hooks (null restores the platform's) and returns the table in force before.
const RuntimeTimeHooks* runtime_time_hooks_install(const RuntimeTimeHooks* hooks);

// The table in force; never null.
const RuntimeTimeHooks* runtime_time_hooks(void);

// The platform's own table.
const RuntimeTimeHooks* runtime_time_hooks_platform(void);
