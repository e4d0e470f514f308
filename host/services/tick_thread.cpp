/*
 * Calls the context's registered tick callbacks on a thread of its own, once per tick of a fixed
 * clock. The timer callback does no such work: it refreshes the count of pending ticks, arms the
 * next expiry and wakes the thread, which works the count down. One mutex guards this state and is
 * released around each slot callback. The first error is latched here and in the context and ends
 * the loop. Before destroying, the caller must clear the tick slots; destroy then stops the timer,
 * joins and frees.
 */
#include "host/services/tick_thread.h"

#include <stdlib.h>

#include "host/common/status.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/runtime_thread.h"
#include "host/runtime/trace_writer.h"
#include "host/services/host_context.h"

namespace {

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

// The exchange succeeds only while the context holds 0, so an earlier error is kept, whoever
// stored it.
void context_latch(HostContext* context, int error) {
  int32_t expected = 0;
  context->first_error.compare_exchange_strong(expected, error ? error : ZARN_EIO);
}

// Under the lock.
void latch(TickThread* t, int error) {
  // The broadcast below wakes the tick loop, which ends as soon as an error is set.
  if (t->error == 0) t->error = error ? error : ZARN_EIO;
  context_latch(t->context, t->error);
  platform_cond_broadcast(&t->cond);
}

void tick_thread_timer_fire(void* data);
void tick_thread_timer_fail(void* data, int error);

// Under the lock: refreshes the pending count and arms the timer for the next boundary,
// at its exact time on the clock's schedule.
int tick_thread_arm(TickThread* t) {
  uint64_t now = 0;
  int rc = monotonic_now_ns(&now);
  if (rc == 0) rc = fixed_clock_observe(&t->clock, now, &t->pending);
  uint64_t deadline = 0;
  if (rc == 0) rc = fixed_clock_boundary_deadline(&t->clock, &deadline);
  if (rc != 0) return rc;
  int error = 0;
  if (!timer_service_arm_at(t->timers, deadline, tick_thread_timer_fire, tick_thread_timer_fail, t, &t->timer,
                            &error)) {
    return error ? error : ZARN_EIO;
  }
  t->timer_armed = 1;
  // Stays set for good, unlike the armed flag, so that tick_thread_destroy knows there is a handle
  // to cancel.
  t->timer_issued = 1;
  platform_cond_broadcast(&t->cond);
  return 0;
}

// Rearms before the pending ticks have run, so slow callbacks do not hold up the schedule. If they
// take three periods, about three ticks are pending and the thread runs them back to back.
void tick_thread_timer_fire(void* data) {
  TickThread* t = (TickThread*)data;
  platform_mutex_lock(&t->mutex);
  t->timer_armed = 0;
  if (!t->stop && t->error == 0) {
    int rc = tick_thread_arm(t);
    if (rc != 0) latch(t, rc);
  }
  platform_cond_broadcast(&t->cond);
  platform_mutex_unlock(&t->mutex);
}

void tick_thread_timer_fail(void* data, int error) {
  TickThread* t = (TickThread*)data;
  platform_mutex_lock(&t->mutex);
  t->timer_armed = 0;
  latch(t, error);
  platform_mutex_unlock(&t->mutex);
}

// Reads one tick slot so that the callback and its data belong to the same registration.
HostTickFn read_slot(HostTickSlot* slot, void** data) {
  for (;;) {
    HostTickFn fn = slot->callback.load();
    if (!fn) return nullptr;
    *data = slot->data.load();
    if (slot->callback.load() == fn) return fn;
  }
}

void tick_thread_main(void* raw, int environment_ok) {
  TickThread* t = (TickThread*)raw;
  platform_mutex_lock(&t->mutex);
  t->thread_identity = platform_thread_identity();
  t->started = 1;
  if (!environment_ok) latch(t, ZARN_EINVAL);
  platform_cond_broadcast(&t->cond);
  while (!t->stop && t->error == 0) {
    // The count is also 0 before tick_thread_create has set up the clock, so the thread does not
    // touch the clock too early.
    if (t->pending == 0) {
      int rc = platform_cond_wait(&t->cond, &t->mutex);
      if (rc != 0) latch(t, rc);
      continue;
    }
    // Counted before the callbacks run, so they already see the number of their own tick.
    t->context->tick_count.fetch_add(1);
    // Runs with the lock held, unlike the slot callbacks below, so it must not call a function
    // here that takes the lock.
    host_context_tick(t->context);
    for (uint32_t i = 0; i < HOST_CONTEXT_TICK_SLOTS; i++) {
      void* data = nullptr;
      HostTickFn fn = read_slot(&t->context->tick[i], &data);
      if (!fn) continue;
      // Marks the callback as in use while the lock is free. A slot cleared during its call thus
      // still makes tick_thread_idle answer 0 until the callback has returned.
      t->running[i] = 1;
      platform_mutex_unlock(&t->mutex);
      fn(data);
      platform_mutex_lock(&t->mutex);
      t->running[i] = 0;
      platform_cond_broadcast(&t->cond);
    }
    int rc = fixed_clock_complete(&t->clock, 1);
    // Read back from the clock rather than counted down, because the timer may have added ticks
    // while the callbacks ran.
    if (rc == 0) rc = fixed_clock_pending(&t->clock, &t->pending);
    if (rc != 0) latch(t, rc);
  }
  platform_cond_broadcast(&t->cond);
  platform_mutex_unlock(&t->mutex);
}

// For use when the thread was never started or has been joined. The context's timer service is
// cleared only if it is still this one, so a service stored later by someone else stays.
void free_thread(TickThread* t) {
  TimerService* expected = t->timers;
  t->context->timer_service.compare_exchange_strong(expected, nullptr);
  cond_destroy(&t->cond);
  platform_mutex_destroy(&t->mutex);
  free(t);
}

}  // namespace

int tick_thread_create(TickThread** slot, HostContext* context, TimerService* timers, int* error) {
  if (error) *error = 0;
  if (!slot || *slot || !context || !timers) return fail(error, ZARN_EINVAL);
  TickThread* t = (TickThread*)calloc(1, sizeof *t);
  if (!t) return fail(error, ZARN_ENOMEM);
  t->context = context;
  t->timers = timers;
  t->rate = TICK_THREAD_RATE;
  // The context is set up before the thread starts, as the thread latches errors and counts ticks
  // in it.
  context->timer_service.store(timers);
  context->first_error.store(0);
  context->tick_count.store(0);
  int rc = platform_mutex_init(&t->mutex);
  if (rc != 0) {
    context->timer_service.store(nullptr);
    free(t);
    return fail(error, rc);
  }
  rc = cond_create(&t->cond);
  if (rc != 0) {
    platform_mutex_destroy(&t->mutex);
    context->timer_service.store(nullptr);
    free(t);
    return fail(error, rc);
  }
  rc = runtime_thread_start(&t->thread, tick_thread_main, t);
  if (rc != 0) {
    free_thread(t);
    return fail(error, rc);
  }
  platform_mutex_lock(&t->mutex);
  while (!t->started) platform_cond_wait(&t->cond, &t->mutex);
  rc = t->error;
  uint64_t now = 0;
  if (rc == 0) rc = monotonic_now_ns(&now);
  if (rc == 0) rc = fixed_clock_init(&t->clock, now, TICK_THREAD_RATE, 1);
  if (rc == 0) rc = tick_thread_arm(t);
  if (rc != 0) {
    // The error is left in the context as well, where it can be read after this object is freed.
    latch(t, rc);
    t->stop = 1;
    platform_cond_broadcast(&t->cond);
    // The thread needs the lock to leave its loop, so joining with it held would never end.
    platform_mutex_unlock(&t->mutex);
    int join = platform_thread_join(&t->thread);
    // Without a join the thread may still use the memory, so it is handed to the caller instead of
    // being freed.
    if (join != 0) {
      *slot = t;
      return fail(error, join);
    }
    free_thread(t);
    return fail(error, rc);
  }
  platform_mutex_unlock(&t->mutex);
  *slot = t;
  return 1;
}

// True when no slot is filled and no callback is still running. The second test matters for a slot
// that was cleared during its own call.
int tick_thread_idle(TickThread* t) {
  if (!t) return 0;
  platform_mutex_lock(&t->mutex);
  int idle = !host_context_tick_slots_filled(t->context);
  for (uint32_t i = 0; i < HOST_CONTEXT_TICK_SLOTS && idle; i++) idle = t->running[i] == 0;
  platform_mutex_unlock(&t->mutex);
  return idle;
}

uint32_t tick_thread_count(const TickThread* t) { return t ? t->context->tick_count.load() : 0; }

uint32_t tick_thread_rate(const TickThread* t) { return t ? t->rate : 0; }

int tick_thread_destroy(TickThread** slot, int* error) {
  if (error) *error = 0;
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  TickThread* t = *slot;
  // The thread cannot join itself, so a tick callback must not destroy its own tick thread.
  if (t->thread_identity == platform_thread_identity()) return fail(error, ZARN_EDEADLK);
  if (!tick_thread_idle(t)) return fail(error, ZARN_EBUSY);
  platform_mutex_lock(&t->mutex);
  // Set under the lock: a timer callback that comes later sees it and does not arm again, so the
  // handle copied below is the last one.
  t->stop = 1;
  platform_cond_broadcast(&t->cond);
  // After a service failure the slot stays armed in the service although its failure
  // callback has run: cancel whatever handle was last issued (a stale one answers 2).
  int armed = t->timer_armed || t->timer_issued;
  TimerHandle timer = t->timer;
  platform_mutex_unlock(&t->mutex);
  if (armed) {
    int rc = 0;
    if (!timer_service_cancel(t->timers, timer, &rc) && rc != ZARN_ENOENT) return fail(error, rc);
  }
  platform_mutex_lock(&t->mutex);
  t->timer_armed = 0;
  platform_mutex_unlock(&t->mutex);
  int rc = 0;
  // Waits without the lock, which a running timer callback needs, and comes before the free
  // because that callback uses this object.
  if (!timer_service_wait_idle(t->timers, t, &rc)) return fail(error, rc);
  if (!t->joined) {
    rc = platform_thread_join(&t->thread);
    if (rc != 0) return fail(error, rc);
    t->joined = 1;
  }
  int result = t->error;
  if (result == 0) {
    int timer_error = timer_service_error(t->timers);
    // The thread's own error comes first, then the timer service's. ZARN_EINVAL from the service
    // is not taken as a failure.
    if (timer_error != ZARN_EINVAL) result = timer_error;
  }
  if (trace_switch_enabled() && t->clock.started) {
    uint64_t pending = 0;
    int state_error = fixed_clock_pending(&t->clock, &pending);
    trace_write_line("NATIVE_FIXED_CLOCK owner=callbacks numerator=%u denominator=%u completed=%llu "
                     "cancelled=%llu pending=%llu state_error=%d error=%d\n",
                     t->clock.numerator, t->clock.denominator, (unsigned long long)t->clock.completed,
                     (unsigned long long)t->clock.cancelled, (unsigned long long)pending, state_error,
                     result);
  }
  free_thread(t);
  *slot = nullptr;
  // The object is already freed and the slot null here; a 0 just passes on the error latched
  // earlier.
  if (result != 0) return fail(error, result);
  return 1;
}
