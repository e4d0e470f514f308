/*
 * Runs one-shot callbacks on a dedicated thread from a fixed array of slots. Arming fills a free
 * slot under the mutex and broadcasts; the thread then rescans the slots and either runs a due
 * callback with the mutex released or sleeps until the earliest deadline. That one mutex guards
 * the slots, the running mark, the stop flag and the first error while the thread lives. An error
 * on the service thread ends its loop for good: armed slots get their failure callback, and later
 * arms are refused with that error.
 */
#include "host/runtime/timer_service.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/runtime/cond.h"
#include "host/runtime/time_hooks.h"

namespace {

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

int deadline_reached(MonotonicTime deadline, MonotonicTime now) {
  return now.seconds > deadline.seconds ||
         (now.seconds == deadline.seconds && now.nanoseconds >= deadline.nanoseconds);
}

// The first error wins. A zero code is stored as ZARN_EIO, because zero in first_error means no
// failure and would keep the loop running.
void latch(TimerService* s, int error) {
  if (s->first_error == 0) s->first_error = error ? error : ZARN_EIO;
}

// Runs one callback outside the lock with the running count and data kept; the lock is
// held on entry and on return.
void run_unlocked(TimerService* s, void* data, TimerFireFn fire, TimerFailFn failure, int error) {
  // Marked before the unlock, so that wait_idle and destroy find the callback running as soon as
  // they can take the lock.
  s->running++;
  s->running_data = data;
  platform_mutex_unlock(&s->mutex);
  if (fire) {
    fire(data);
  } else {
    failure(data, error);
  }
  platform_mutex_lock(&s->mutex);
  s->running--;
  s->running_data = nullptr;
}

void timer_service_main(void* raw) {
  TimerService* s = (TimerService*)raw;
  int fp_ok = x87_environment_init();
  // Advisory: a timer that ends late only costs precision.
  (void)platform_thread_min_timer_slack();
  platform_mutex_lock(&s->mutex);
  s->thread_identity = platform_thread_identity();
  s->started = 1;
  // Latched before the broadcast, so that create, once it sees started, also sees this failure and
  // tears the service down.
  if (!fp_ok) latch(s, ZARN_EINVAL);
  platform_cond_broadcast(&s->cond);
  while (!s->stop && s->first_error == 0) {
    MonotonicTime now;
    int rc = monotonic_now(&now);
    if (rc != 0) {
      latch(s, rc);
      break;
    }
    int due = -1;
    int earliest = -1;
    for (uint32_t i = 0; i < TIMER_SERVICE_SLOTS; i++) {
      TimerSlot* slot = &s->slots[i];
      if (!slot->armed) continue;
      // Slot order beats deadline order: with slots 2 and 5 both due, slot 2 runs first even if
      // slot 5 has the older deadline.
      if (deadline_reached(slot->deadline, now)) {
        due = (int)i;
        break;
      }
      if (earliest < 0 || monotonic_compare(slot->deadline, s->slots[earliest].deadline) < 0) {
        earliest = (int)i;
      }
    }
    if (due >= 0) {
      TimerSlot* slot = &s->slots[due];
      // The slot stays armed during its callback, so arming from inside the callback takes another
      // slot unless the callback has cancelled this one first.
      uint16_t generation = slot->generation;
      run_unlocked(s, slot->data, slot->fire, nullptr, 0);
      // A slot cancelled and armed again while its callback ran keeps the new arming.
      if (slot->armed && slot->generation == generation) slot->armed = 0;
      platform_cond_broadcast(&s->cond);
      continue;
    }
    if (earliest < 0) {
      const RuntimeTimeHooks* hooks = runtime_time_hooks();
      rc = hooks->cond_wait(hooks->context, &s->cond, &s->mutex);
    } else {
      rc = cond_wait_until(&s->cond, &s->mutex, s->slots[earliest].deadline);
      // A time-out is the normal end of this wait, not an error; the next pass decides from a new
      // clock reading whether the slot is due.
      if (rc == ZARN_ETIMEDOUT) rc = 0;
    }
    if (rc != 0) latch(s, rc);
  }
  // Slots stay armed after their failure callback, so destroy answers ZARN_EBUSY until their
  // owners cancel them, which still works after an error.
  if (s->first_error != 0) {
    for (uint32_t i = 0; i < TIMER_SERVICE_SLOTS; i++) {
      TimerSlot* slot = &s->slots[i];
      if (slot->armed && slot->failure) {
        run_unlocked(s, slot->data, nullptr, slot->failure, s->first_error);
        // An owner waiting idle on this callback's data may go on while later ones run.
        platform_cond_broadcast(&s->cond);
      }
    }
  }
  platform_cond_broadcast(&s->cond);
  platform_mutex_unlock(&s->mutex);
}

}  // namespace

int timer_service_create(TimerService** slot, int* error) {
  if (error) *error = 0;
  if (!slot || *slot) return fail(error, ZARN_EINVAL);
  TimerService* s = (TimerService*)calloc(1, sizeof *s);
  if (!s) return fail(error, ZARN_ENOMEM);
  int rc = platform_mutex_init(&s->mutex);
  if (rc != 0) {
    free(s);
    return fail(error, rc);
  }
  rc = cond_create(&s->cond);
  if (rc != 0) {
    platform_mutex_destroy(&s->mutex);
    free(s);
    return fail(error, rc);
  }
  rc = platform_thread_start(&s->thread, timer_service_main, s);
  if (rc != 0) {
    cond_destroy(&s->cond);
    platform_mutex_destroy(&s->mutex);
    free(s);
    return fail(error, rc);
  }
  platform_mutex_lock(&s->mutex);
  while (!s->started) platform_cond_wait(&s->cond, &s->mutex);
  int first = s->first_error;
  if (first != 0) {
    s->stop = 1;
    platform_cond_broadcast(&s->cond);
  }
  platform_mutex_unlock(&s->mutex);
  if (first != 0) {
    // The thread must be joined before the mutex, condition and memory go, since it still uses
    // them on its way out.
    rc = platform_thread_join(&s->thread);
    if (rc != 0) {
      // The thread may still use the service: leave it in the slot.
      *slot = s;
      return fail(error, rc);
    }
    cond_destroy(&s->cond);
    platform_mutex_destroy(&s->mutex);
    free(s);
    return fail(error, first);
  }
  *slot = s;
  return 1;
}

namespace {

// Arms the first free slot; deadline_of turns the clock reading, taken under the lock, into
// the slot's deadline.
int arm_slot(TimerService* service, int (*deadline_of)(uint64_t value, MonotonicTime now, MonotonicTime* out),
             uint64_t value, TimerFireFn fire, TimerFailFn failure, void* data, TimerHandle* handle, int* error) {
  if (error) *error = 0;
  if (handle) *handle = 0;
  if (!service || !fire || !handle) return fail(error, ZARN_EINVAL);
  int rc = platform_mutex_lock(&service->mutex);
  if (rc != 0) return fail(error, rc);
  int result = 0;
  if (service->first_error != 0) {
    rc = service->first_error;
  } else if (service->stop) {
    rc = ZARN_ECANCELED;
  } else {
    uint32_t index = 0;
    while (index < TIMER_SERVICE_SLOTS && service->slots[index].armed) index++;
    MonotonicTime now, deadline;
    if (index == TIMER_SERVICE_SLOTS) {
      rc = ZARN_ENOSPC;
    } else if ((rc = monotonic_now(&now)) == 0 && (rc = deadline_of(value, now, &deadline)) == 0) {
      TimerSlot* slot = &service->slots[index];
      // A new generation for each arming makes older handles miss: slot 3 armed for the fifth time
      // gives 0x00050003, and the earlier 0x00040003 no longer cancels anything. This holds until
      // the 16-bit count comes round again.
      slot->generation = (uint16_t)(slot->generation + 1u);
      slot->deadline = deadline;
      slot->fire = fire;
      slot->failure = failure;
      slot->data = data;
      slot->armed = 1;
      *handle = timer_handle_make((uint16_t)index, slot->generation);
      // The new deadline may be earlier than the one the thread is sleeping towards, so it has to
      // wake and rescan.
      platform_cond_broadcast(&service->cond);
      result = 1;
    }
  }
  platform_mutex_unlock(&service->mutex);
  if (!result) return fail(error, rc);
  return 1;
}

int after_milliseconds(uint64_t milliseconds, MonotonicTime now, MonotonicTime* out) {
  return monotonic_add_ms(now, milliseconds, out);
}

// Ignores the clock reading, which arm_slot takes all the same, so a failing clock refuses
// absolute deadlines as well.
int at_nanoseconds(uint64_t deadline_ns, MonotonicTime, MonotonicTime* out) {
  *out = monotonic_from_ns(deadline_ns);
  return ZARN_OK;
}

}  // namespace

int timer_service_arm(TimerService* service, uint32_t milliseconds, TimerFireFn fire,
                      TimerFailFn failure, void* data, TimerHandle* handle, int* error) {
  return arm_slot(service, after_milliseconds, milliseconds, fire, failure, data, handle, error);
}

int timer_service_arm_at(TimerService* service, uint64_t deadline_ns, TimerFireFn fire, TimerFailFn failure,
                         void* data, TimerHandle* handle, int* error) {
  return arm_slot(service, at_nanoseconds, deadline_ns, fire, failure, data, handle, error);
}

// Does not wait for a callback that has already begun: the slot is still armed then, so the cancel
// returns 1 while the callback goes on. An owner about to free the data must call
// timer_service_wait_idle afterwards.
int timer_service_cancel(TimerService* service, TimerHandle handle, int* error) {
  if (error) *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  int rc = platform_mutex_lock(&service->mutex);
  if (rc != 0) return fail(error, rc);
  uint16_t index = timer_handle_index(handle);
  int cancelled = 0;
  if (index < TIMER_SERVICE_SLOTS) {
    TimerSlot* slot = &service->slots[index];
    if (slot->armed && slot->generation == timer_handle_generation(handle)) {
      slot->armed = 0;
      platform_cond_broadcast(&service->cond);
      cancelled = 1;
    }
  }
  platform_mutex_unlock(&service->mutex);
  if (!cancelled) return fail(error, ZARN_ENOENT);
  return 1;
}

int timer_service_error(TimerService* service) {
  if (!service) return ZARN_EINVAL;
  if (platform_mutex_lock(&service->mutex) != 0) return ZARN_EINVAL;
  int first = service->first_error;
  platform_mutex_unlock(&service->mutex);
  return first ? first : ZARN_EINVAL;
}

int timer_service_wait_idle(TimerService* service, const void* data, int* error) {
  if (error) *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  int rc = platform_mutex_lock(&service->mutex);
  if (rc != 0) return fail(error, rc);
  // On the service thread the caller is inside a callback, which cannot end while it waits. The
  // call is refused whatever data it names.
  if (service->thread_identity == platform_thread_identity()) {
    platform_mutex_unlock(&service->mutex);
    return fail(error, ZARN_EDEADLK);
  }
  // The running test matters for null data: running_data is null between callbacks and would
  // otherwise match an idle service.
  while (rc == 0 && service->running && service->running_data == data) {
    rc = platform_cond_wait(&service->cond, &service->mutex);
  }
  platform_mutex_unlock(&service->mutex);
  if (rc != 0) return fail(error, rc);
  return 1;
}

int timer_service_destroy(TimerService** slot, int* error) {
  if (error) *error = 0;
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  TimerService* s = *slot;
  int rc = platform_mutex_lock(&s->mutex);
  if (rc != 0) return fail(error, rc);
  int busy = s->running != 0;
  for (uint32_t i = 0; i < TIMER_SERVICE_SLOTS && !busy; i++) busy = s->slots[i].armed != 0;
  if (busy) {
    platform_mutex_unlock(&s->mutex);
    return fail(error, ZARN_EBUSY);
  }
  // From here arm_slot answers ZARN_ECANCELED, so no slot can become armed while the thread winds
  // down.
  s->stop = 1;
  platform_cond_broadcast(&s->cond);
  platform_mutex_unlock(&s->mutex);
  if (s->thread.started) {
    rc = platform_thread_join(&s->thread);
    if (rc != 0) return fail(error, rc);
  }
  // Needs no lock, as the thread that writes first_error has ended. The service is freed even when
  // an old error is reported, so a 0 result with an emptied slot means it is gone.
  int first = s->first_error;
  cond_destroy(&s->cond);
  platform_mutex_destroy(&s->mutex);
  free(s);
  *slot = nullptr;
  if (first != 0) return fail(error, first);
  return 1;
}
