// TickThread: counts 60 ticks per second on the engine's HostContext and calls the
// context's eight tick slots once per tick.
//
// A one-shot TimerService timer wakes the thread at every tick boundary; the thread counts
// every tick that fell due (after a stall it catches up, it never skips) and runs the
// slots outside its lock, in slot order.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/timer_service.h"

struct HostContext;

enum : uint32_t { TICK_THREAD_RATE = 60 };

struct TickThread {
  HostContext* context;
  TimerService* timers;
  PlatformMutex mutex;
  PlatformCond cond;  // every wake-up is a broadcast
  PlatformThread thread;
  uintptr_t thread_identity;
  TimerHandle timer;
  uint32_t stop;
  int32_t error;
  uint32_t started;
  uint32_t joined;
  uint32_t timer_armed;
  uint32_t timer_issued;  // a timer handle was handed out at least once
  uint64_t pending;   // ticks due and not yet counted, as last observed
  uint32_t running[8];
  FixedClock clock;
  uint32_t rate;
};

// Creates the thread into an empty slot and arms its first timer. 1, or 0 with *error.
int tick_thread_create(TickThread** slot, HostContext* context, TimerService* timers, int* error);
// 36 on the tick thread itself, 16 unless idle; 1 when the thread is gone.
int tick_thread_destroy(TickThread** slot, int* error);
// 1 when no tick slot of the context is filled and no slot callback is running.
int tick_thread_idle(TickThread* thread);
uint32_t tick_thread_count(const TickThread* thread);
uint32_t tick_thread_rate(const TickThread* thread);
