/*
 * Runs submitted jobs one at a time on a second thread while a self-rearming one-shot timer
 * advances the step accumulator at a fixed rate. Both report to the creating thread by setting an
 * event flag and bumping a counter under the mutex; the wait functions consume the flag, and a
 * function posted by a job then runs in source_worker_service_call. The first failure is latched,
 * which ends the ticks, keeps further jobs from starting and ends the waits. Teardown is ordered:
 * stop the clock, stop the worker loop, let the worker destroy its own actor, join, then free.
 */
#include "host/services/source_worker.h"

#include <stdlib.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/clock.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/runtime_thread.h"
#include "host/runtime/spin_wait.h"
#include "host/runtime/time_hooks.h"
#include "host/runtime/trace_writer.h"

namespace {

const uint64_t kCatchUpNs = 1000000;
// How long either side of an owner call spins for the other before it sleeps: an accessor
// answers in well under this, while waking a sleeping thread costs tens of microseconds.
const uint64_t kHandOffSpinNs = 50000;
// Bounds the trylock attempts after a successful spin; past this count spin_for_event falls back
// to a blocking lock.
const uint32_t kLockTries = 4096;

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

[[noreturn]] void source_abort(const char* operation, int code) {
  zarn_log("native Source synchronization failed: %s errno=%d", operation, code);
  abort();
}

void lock(SourceWorker* w) {
  int rc = platform_mutex_lock(&w->mutex);
  if (rc != 0) source_abort("lock", rc);
}

void unlock(SourceWorker* w) {
  int rc = platform_mutex_unlock(&w->mutex);
  if (rc != 0) source_abort("unlock", rc);
}

// Needs the lock held. The counter is what spinning threads watch without the lock, the broadcast
// is for threads asleep on the condition. It leaves the event flag alone, so
// source_worker_wait_event wakes, finds nothing and waits on.
void signal_ack(SourceWorker* w) {
  w->event_counter.fetch_add(1);
  int rc = platform_cond_broadcast(&w->ack);
  if (rc != 0) source_abort("acknowledgement", rc);
}

// The event is a flag, not a count: a tick and a finished job signalled before the engine thread
// looks give it a single event. After a wait the caller therefore has to check everything it is
// interested in.
void signal_event(SourceWorker* w) {
  w->event = 1;
  signal_ack(w);
}

void wake_worker(SourceWorker* w) {
  int rc = platform_cond_signal(&w->worker_wake);
  if (rc != 0) source_abort("worker wake", rc);
}

// Under the lock.
void latch_first(SourceWorker* w, int error) {
  if (error == 0) error = ZARN_EIO;
  if (w->first_error == 0) w->first_error = error;
  if (w->sticky_error == 0) w->sticky_error = error;
}

void latch_cleanup(SourceWorker* w, int error) {
  if (w->cleanup_first_error == 0) w->cleanup_first_error = error ? error : ZARN_EIO;
}

int on_creator(const SourceWorker* w) { return w->creator_identity == platform_thread_identity(); }
// The started flag is tested first because the identity is still zero until source_worker_main has
// stored it.
int on_worker(const SourceWorker* w) {
  return w->worker_started && w->worker_identity == platform_thread_identity();
}

// One slice of a wait on the acknowledgement condition, the lock held. The engine thread
// never blocks for long: it waits at most 1 ms and drains its actors between slices, so a
// job calling it through an actor cannot deadlock it. 0, or the wait's or drain's error.
int wait_slice(SourceWorker* w, const char* operation) {
  // Other threads sleep without a time limit and return after any wakeup, a spurious one included.
  // Callers must test their condition again in a loop.
  if (!on_creator(w)) {
    int rc = platform_cond_wait(&w->ack, &w->mutex);
    if (rc != 0) source_abort(operation, rc);
    return 0;
  }
  MonotonicTime now, deadline;
  int rc = monotonic_now(&now);
  if (rc == 0) rc = monotonic_add_ms(now, 1, &deadline);
  if (rc == 0) rc = cond_wait_until(&w->ack, &w->mutex, deadline);
  if (rc == ZARN_ETIMEDOUT) rc = 0;
  if (rc != 0) return rc;
  // The drain may run code that takes this lock, so it is released here. State read before the
  // slice can be out of date afterwards.
  unlock(w);
  int drain = 0;
  int ok = native_actor_drain_thread(&drain);
  lock(w);
  if (!ok) return drain ? drain : ZARN_EIO;
  return 0;
}

// Under the lock: gives the worker a short spin to post its next event before the engine
// thread sleeps on the condition. The lock is free while it spins.
void spin_for_event(SourceWorker* w) {
  // Read before the lock is released: an event signalled right after the unlock then already
  // differs from this value and ends the spin.
  uint32_t seen = w->event_counter.load();
  unlock(w);
  if (!spin_wait_change(&w->event_counter, seen, kHandOffSpinNs)) {
    lock(w);
    return;
  }
  // The event was counted under the lock, which its signaller lets go of a moment later:
  // try for it a while rather than sleep on it.
  for (uint32_t i = 0; i < kLockTries; i++) {
    int rc = platform_mutex_trylock(&w->mutex);
    if (rc == 0) return;
    if (rc != ZARN_EBUSY) source_abort("lock", rc);
    platform_cpu_pause();
  }
  lock(w);
}

void source_worker_timer_fire(void* data);

// The next expiry: the exact deadline of the next unrun tick on the clock's schedule, or,
// while a tick is still pending, 1 ms after now (one tick per expiry).
int next_expiry(const SourceWorker* w, uint64_t now, uint64_t* deadline) {
  int rc = fixed_clock_next_deadline(&w->clock, deadline);
  if (rc != 0) return rc;
  // With a tick due at 10 ms and now at 12 ms, the expiry becomes 13 ms. Late ticks are thus
  // caught up 1 ms apart instead of in one burst.
  if (*deadline <= now) {
    if (now > UINT64_MAX - kCatchUpNs) return ZARN_EOVERFLOW;
    *deadline = now + kCatchUpNs;
  }
  return 0;
}

// Any failure of the tick: latched as first and sticky error, with an event.
void source_worker_fail(void* data, int error) {
  SourceWorker* w = (SourceWorker*)data;
  lock(w);
  w->timer_armed = 0;
  latch_first(w, error);
  signal_event(w);
  unlock(w);
}

// One expiry runs at most one tick and then arms the next expiry itself. The lock is not held
// while the clock and the accumulator are worked on; that holds together because the next timer is
// armed only at the very end.
void source_worker_timer_fire(void* data) {
  SourceWorker* w = (SourceWorker*)data;
  lock(w);
  w->timer_armed = 0;
  // Returning without arming again ends the chain of ticks after a failure.
  if (w->first_error != 0) {
    signal_event(w);
    unlock(w);
    return;
  }
  unlock(w);
  int rc = 0;
  uint64_t now = 0;
  uint64_t pending = 0;
  if (!w->stop_clock_request.load() && !w->clock_stopping.load()) {
    rc = monotonic_now_ns(&now);
    if (rc == 0) rc = fixed_clock_observe(&w->clock, now, &pending);
    // Drops the oldest backlog after a stall: with 5 ticks pending, 2 are cancelled and 3 kept.
    // One of them runs now and the other two follow on catch-up expiries.
    if (rc == 0 && pending > SOURCE_WORKER_KEPT_TICKS) {
      rc = fixed_clock_cancel(&w->clock, pending - SOURCE_WORKER_KEPT_TICKS);
      pending = SOURCE_WORKER_KEPT_TICKS;
    }
    if (rc == 0 && pending >= 1) {
      rc = fixed_clock_next_deadline(&w->clock, &w->accumulator->deadline);
      if (rc == 0 && !step_accumulator_advance(w->accumulator)) {
        rc = w->accumulator->stop_error ? w->accumulator->stop_error : ZARN_EIO;
      }
      // The tick is counted as completed only after all its steps succeeded; a failed advance
      // leaves it uncounted and goes to the error exit.
      if (rc == 0) rc = fixed_clock_complete(&w->clock, 1);
      // The engine thread is told about the tick before the next expiry is worked out, so it need
      // not wait for the rearming.
      if (rc == 0) {
        lock(w);
        signal_event(w);
        unlock(w);
      }
    }
  }
  uint64_t deadline = 0;
  // The steps may have taken a while, so the time is read again. With the old value, a deadline
  // that has passed meanwhile could look as if it were still ahead.
  if (rc == 0) rc = monotonic_now_ns(&now);
  if (rc == 0) rc = fixed_clock_observe(&w->clock, now, &pending);
  if (rc == 0) rc = next_expiry(w, now, &deadline);
  if (rc != 0) {
    source_worker_fail(w, rc);
    return;
  }
  lock(w);
  // Checked again under the lock, because a stop or an error may have come in while the steps ran.
  // Clearing the request is the answer source_worker_stop_clock waits for.
  if (w->stop_clock_request.load() || w->clock_stopping.load() || w->first_error != 0) {
    w->stop_clock_request.store(0);
    signal_event(w);
  } else {
    int error = 0;
    // Armed with the lock held so that the handle and the armed flag change together for
    // source_worker_stop_clock. A timer that fires at once blocks on the lock until both are set.
    if (timer_service_arm_at(w->timers, deadline, source_worker_timer_fire, source_worker_fail, w, &w->timer,
                             &error)) {
      w->timer_armed = 1;
      w->timer_issued = 1;
    } else {
      latch_first(w, error);
      signal_event(w);
    }
  }
  unlock(w);
}

// Body of the worker thread: it creates the actor, runs jobs until stop is set, then destroys the
// actor on this same thread and exits. A startup failure does not end the thread; the error is
// latched and the loop idles until shutdown.
void source_worker_main(void* raw, int environment_ok) {
  SourceWorker* w = (SourceWorker*)raw;
  int error = 0;
  if (!environment_ok) {
    error = ZARN_EINVAL;
  } else if (!native_actor_create(&w->actor, &error)) {
    if (error == 0) error = ZARN_EIO;
  }
  lock(w);
  w->worker_identity = platform_thread_identity();
  w->worker_started = 1;
  if (error != 0) latch_first(w, error);
  signal_event(w);
  while (!w->stop.load()) {
    // After an error a posted job is no longer started; the thread just waits for stop.
    if (!w->job_posted || w->first_error != 0) {
      int rc = platform_cond_wait(&w->worker_wake, &w->mutex);
      if (rc != 0) source_abort("worker wait", rc);
      continue;
    }
    w->job_posted = 0;
    SourceJob* job = w->current;
    unlock(w);
    // Runs without the lock, since the job may call back into functions here that take it, such as
    // source_worker_call_owner.
    job->run(job);
    lock(w);
    w->current = nullptr;
    // The job is read after its run has returned, so it must stay allocated until it is no longer
    // current. Its error becomes the worker's error, and later submits are refused with it.
    if (job->error != 0) latch_first(w, job->error);
    signal_event(w);
  }
  // A job still current here was submitted but never started, because a job that ran has been
  // cleared above. It is marked as cancelled so that its owner does not take it for done.
  if (w->current) {
    w->current->error = ZARN_ECANCELED;
    w->current = nullptr;
    latch_first(w, ZARN_ECANCELED);
    signal_event(w);
  }
  for (;;) {
    // Reached at once when no actor was created, otherwise after a destroy that left the pointer
    // null. Stop goes back to 0 here, so from now on the finished flag is what tells that the
    // worker is gone.
    if (!w->actor) {
      w->stop.store(0);
      w->finished = 1;
      signal_event(w);
      unlock(w);
      return;
    }
    // Each shutdown call grants one attempt at destroying the actor. If the attempt leaves the
    // actor in place, the thread comes back here and waits for the next call.
    while (!w->cleanup_go) {
      int rc = platform_cond_wait(&w->worker_wake, &w->mutex);
      if (rc != 0) source_abort("cleanup wait", rc);
    }
    w->cleanup_go = 0;
    unlock(w);
    int rc = 0;
    int ok = native_actor_destroy(&w->actor, &rc);
    lock(w);
    w->cleanup_error = ok ? 0 : (rc ? rc : ZARN_EIO);
    w->cleanup_done = 1;
    if (w->cleanup_error != 0) {
      latch_cleanup(w, w->cleanup_error);
      latch_first(w, w->cleanup_error);
    }
    // No event is set for the cleanup: the shutdown loop tests cleanup_done itself and needs only
    // the wakeup.
    signal_ack(w);
  }
}

}  // namespace

// Runs the whole steps that the phase crosses in one tick. At 1.5 steps per tick and phase 0, the
// sum is 1.5: one step runs and 0.5 is kept. The next sum is 2.0: two steps run and the phase is 0
// again.
int step_accumulator_advance(StepAccumulator* a) {
  a->advance_count++;
  int64_t i = x87_trunc64_f32(a->phase);
  float sum = x87_add_f32_store(x87_load_f32(a->phase), a->steps_per_tick);
  // The truncation and the subtraction below both use the sum as stored in a float, so the step
  // count and the remainder come from the same rounded value.
  int64_t b = x87_trunc64_f32(sum);
  a->phase = x87_store_f32(x87_sub(x87_load_f32(sum), (double)(b - i)));
  for (int64_t n = b - i; n > 0; n--) {
    a->ops->step(a);
    // The phase was already updated, so the steps left over from a stopped advance are dropped and
    // not made up by a later call.
    if (a->stop_error != 0) return 0;
  }
  return 1;
}

// The calling thread becomes the engine thread for the life of the worker: owner calls run there,
// and its waits drain actors. The slot must hold null on entry, and the timers and the accumulator
// must outlive the worker, which keeps the pointers.
int source_worker_create(SourceWorker** slot, TimerService* timers, StepAccumulator* accumulator,
                         uint32_t rate, int* error) {
  if (error) *error = 0;
  if (rate < 1 || rate > SOURCE_WORKER_MAX_RATE) return fail(error, ZARN_EINVAL);
  if (!slot || *slot || !timers || !accumulator || !accumulator->ops || !accumulator->ops->step) {
    return fail(error, ZARN_EINVAL);
  }
  // Zeroed memory is the starting state that the rest relies on: no error, no job, no flag set.
  SourceWorker* w = (SourceWorker*)calloc(1, sizeof *w);
  if (!w) return fail(error, ZARN_ENOMEM);
  w->timers = timers;
  w->accumulator = accumulator;
  w->creator_identity = platform_thread_identity();
  int rc = platform_mutex_init(&w->mutex);
  if (rc != 0) {
    free(w);
    return fail(error, rc);
  }
  rc = cond_create(&w->worker_wake);
  if (rc == 0) {
    rc = cond_create(&w->ack);
    if (rc != 0) cond_destroy(&w->worker_wake);
  }
  if (rc == 0) {
    rc = runtime_thread_start(&w->thread, source_worker_main, w);
    if (rc != 0) {
      cond_destroy(&w->ack);
      cond_destroy(&w->worker_wake);
    }
  }
  // Up to here no second thread exists, so the memory can be freed directly. Once the thread runs,
  // failures have to go through source_worker_destroy.
  if (rc != 0) {
    platform_mutex_destroy(&w->mutex);
    free(w);
    return fail(error, rc);
  }
  lock(w);
  // Goes on waiting even after a slice has failed, because the teardown below needs a worker that
  // has started. The first slice error is kept and reported.
  while (!w->worker_started) {
    int wrc = wait_slice(w, "acknowledgement");
    if (wrc != 0 && rc == 0) rc = wrc;
  }
  if (rc == 0) rc = w->first_error;
  uint64_t now = 0;
  uint64_t deadline = 0;
  if (rc == 0) rc = monotonic_now_ns(&now);
  if (rc == 0) rc = fixed_clock_init(&w->clock, now, rate, 1);
  if (rc == 0) {
    w->clock_started = 1;
    rc = next_expiry(w, now, &deadline);
  }
  if (rc == 0) {
    int arm_error = 0;
    // The lock is still held, so a first tick that fires immediately waits until this function is
    // done with the worker.
    if (timer_service_arm_at(timers, deadline, source_worker_timer_fire, source_worker_fail, w, &w->timer,
                             &arm_error)) {
      w->timer_armed = 1;
      w->timer_issued = 1;
    } else {
      rc = arm_error ? arm_error : ZARN_EIO;
    }
  }
  if (rc != 0) {
    // No timer is armed on this path. Marking the clock as stopped makes the shutdown skip it.
    w->clock_stopped = 1;
    unlock(w);
    SourceWorker* doomed = w;
    int destroy_error = 0;
    // When the destroy fails, the slot gets what is left: the worker if its thread could not be
    // joined, so that the caller can try again, or null if it was freed and just had an error to
    // report.
    if (!source_worker_destroy(&doomed, &destroy_error, nullptr)) {
      *slot = doomed;
      return fail(error, destroy_error ? destroy_error : rc);
    }
    return fail(error, rc);
  }
  unlock(w);
  *slot = w;
  return 1;
}

// Keeps the pointer to the job and does not wait for it. The end of the job shows as an event,
// with no job current any more.
int source_worker_submit(SourceWorker* w, SourceJob* job, int* error) {
  if (error) *error = 0;
  if (!w || !job || !job->run) return fail(error, ZARN_EINVAL);
  // A job that still carries an error from an earlier run is refused with that error until the
  // caller clears it.
  if (job->error != 0) return fail(error, job->error);
  lock(w);
  int rc = 0;
  if (w->first_error != 0) {
    rc = w->first_error;
  } else if (w->stop.load() || w->finished || w->joined) {
    rc = ZARN_ECANCELED;
  } else if (w->current) {
    rc = ZARN_EBUSY;
  } else {
    w->current = job;
    w->job_posted = 1;
    wake_worker(w);
  }
  unlock(w);
  if (rc != 0) return fail(error, rc);
  return 1;
}

SourceJob* source_worker_current_job(SourceWorker* w) {
  if (!w) return nullptr;
  lock(w);
  SourceJob* job = w->current;
  unlock(w);
  return job;
}

// Answers 0 on any other thread. On the worker thread a 1 stays true for the rest of the run,
// since source_worker_submit refuses a new job while one is current.
int source_worker_job_is_current(SourceWorker* w, const SourceJob* job) {
  if (!w || !job || !on_worker(w)) return 0;
  lock(w);
  int current = w->current == job && !w->finished;
  unlock(w);
  return current;
}

NativeActor* source_worker_job_actor(SourceWorker* w, const SourceJob* job) {
  return source_worker_job_is_current(w, job) ? w->actor : nullptr;
}

// Takes no lock, so a long job can poll it cheaply and return early.
int source_worker_stopping(const SourceWorker* w) { return w && w->stop.load() ? 1 : 0; }

int source_worker_error(SourceWorker* w) {
  if (!w) return ZARN_EINVAL;
  lock(w);
  int first = w->first_error;
  unlock(w);
  return first;
}

int source_worker_errors(SourceWorker* w, SourceWorkerErrors* out) {
  if (out) *out = SourceWorkerErrors{};
  if (!w || !out) return ZARN_EINVAL;
  lock(w);
  out->sticky = w->sticky_error;
  out->cleanup_first = w->cleanup_first_error;
  out->joined = w->joined;
  unlock(w);
  return 0;
}

int source_worker_call_owner(SourceWorker* w, SourceOwnerFn fn, void* data, int* error) {
  if (error) *error = 0;
  if (!w || !fn) return fail(error, ZARN_EINVAL);
  // On the engine thread the function runs directly, whatever state the worker is in; a latched
  // error does not prevent it.
  if (on_creator(w)) {
    fn(data);
    return 1;
  }
  if (!on_worker(w)) return fail(error, ZARN_EPERM);
  lock(w);
  if (w->first_error != 0) {
    int first = w->first_error;
    unlock(w);
    return fail(error, first);
  }
  if (w->stop.load() || !w->current || w->finished || w->call_posted) {
    int rc = w->first_error ? w->first_error : w->stop.load() ? ZARN_ECANCELED : ZARN_EBUSY;
    unlock(w);
    return fail(error, rc);
  }
  w->posted_fn = fn;
  w->posted_data = data;
  w->call_posted = 1;
  // The event brings the engine thread back from its wait. The function itself runs when that
  // thread then calls source_worker_service_call.
  signal_event(w);
  // Read before the unlock: the call can be served only with the lock taken, so the count cannot
  // have moved yet.
  uint32_t served = w->call_sequence.load();
  unlock(w);
  // Only this thread posts calls, so a new count means this one was served (its results
  // written before the count).
  if (spin_wait_change(&w->call_sequence, served, kHandOffSpinNs)) return 1;
  lock(w);
  int rc = 0;
  while (w->call_posted) {
    // A call that has not begun is withdrawn after an error or a stop. One already running is
    // waited for, because it is still using the caller's data.
    if (!w->owner_call_running && (w->first_error != 0 || w->stop.load())) {
      rc = w->first_error ? w->first_error : ZARN_ECANCELED;
      w->call_posted = 0;
      w->posted_fn = nullptr;
      w->posted_data = nullptr;
      break;
    }
    int wrc = platform_cond_wait(&w->ack, &w->mutex);
    if (wrc != 0) source_abort("acknowledgement", wrc);
  }
  unlock(w);
  if (rc != 0) return fail(error, rc);
  return 1;
}

// Meant to be called after each wait that returned an event; with nothing posted it does nothing.
// It returns 0 if an error was latched by the end, even when the function did run.
int source_worker_service_call(SourceWorker* w, int* error) {
  if (error) *error = 0;
  if (!w) return fail(error, ZARN_EINVAL);
  if (!on_creator(w)) return fail(error, ZARN_EPERM);
  lock(w);
  if (w->first_error != 0) {
    int first = w->first_error;
    unlock(w);
    return fail(error, first);
  }
  if (w->call_posted && !w->owner_call_running) {
    // Keeps the worker from withdrawing the call while it runs, makes a nested service call skip
    // it, and lets source_worker_shutdown refuse to run from inside it.
    w->owner_call_running = 1;
    SourceOwnerFn fn = w->posted_fn;
    void* data = w->posted_data;
    unlock(w);
    fn(data);
    lock(w);
    w->owner_call_running = 0;
    w->call_posted = 0;
    w->posted_fn = nullptr;
    w->posted_data = nullptr;
    // Raised last, after the function's results are written and the posted fields cleared, since
    // the worker may return on this count without taking the lock.
    w->call_sequence.fetch_add(1);
    signal_ack(w);
  }
  int first = w->first_error;
  unlock(w);
  if (first != 0) return fail(error, first);
  return 1;
}

int source_worker_wait_event(SourceWorker* w, int* error) {
  if (error) *error = 0;
  if (!w) return fail(error, ZARN_EINVAL);
  lock(w);
  int rc = 0;
  int spun = 0;
  for (;;) {
    // The event is taken before the error is looked at. If both are present the event is used up
    // and the call still returns the error.
    if (w->event) {
      w->event = 0;
      break;
    }
    if (w->first_error != 0) break;
    // Spins once per call; after that the wait sleeps in slices.
    if (!spun) {
      spun = 1;
      spin_for_event(w);
      continue;
    }
    rc = wait_slice(w, "acknowledgement");
    if (rc != 0) break;
  }
  int first = w->first_error;
  unlock(w);
  if (rc != 0) return fail(error, rc);
  if (first != 0) return fail(error, first);
  return 1;
}

// Checks in the order event, stop, deadline, so a waiting event wins even when the deadline has
// passed. On failure the result is 0 just as for an event, so the return value must be tested
// first.
int source_worker_wait_until(SourceWorker* w, uint64_t deadline_ns, int* result, int* error) {
  if (error) *error = 0;
  if (result) *result = 0;
  if (!w || !result) return fail(error, ZARN_EINVAL);
  if (!on_creator(w)) return fail(error, ZARN_EPERM);
  const RuntimeTimeHooks* hooks = runtime_time_hooks();
  lock(w);
  int rc = 0;
  int spun = 0;
  while (w->first_error == 0) {
    if (w->event) {
      w->event = 0;
      *result = 0;
      break;
    }
    if (w->stop.load() || w->finished || w->joined || w->clock_stopped) {
      *result = 2;
      break;
    }
    uint64_t now = 0;
    rc = monotonic_now_ns(&now);
    if (rc != 0) break;
    if (now >= deadline_ns) {
      *result = 1;
      break;
    }
    if (deadline_ns - now > 2000000 && !spun) {
      // Well before the deadline: a short spin first catches an owner call posted right
      // after the last one was served.
      spun = 1;
      spin_for_event(w);
      continue;
    }
    if (deadline_ns - now > 2000000) {
      MonotonicTime t, until;
      rc = monotonic_now(&t);
      if (rc == 0) rc = monotonic_add_ms(t, 1, &until);
      if (rc == 0) rc = cond_wait_until(&w->ack, &w->mutex, until);
      if (rc == ZARN_ETIMEDOUT) rc = 0;
      if (rc != 0) break;
    } else {
      // The last 2 ms are spun: a condition wait may oversleep the deadline.
      uint32_t seen = w->event_counter.load();
      // Spins for 1 ms at most before the actors are drained again. With 1.5 ms left it spins 1
      // ms, drains, then spins the last 0.5 ms up to the deadline.
      uint64_t limit = deadline_ns - now > 1000000 ? now + 1000000 : deadline_ns;
      unlock(w);
      uint64_t t = now;
      while (t < limit && w->event_counter.load() == seen) {
        hooks->cpu_pause(hooks->context);
        // A failing clock just ends the spin; the next round reads it again and reports the error.
        if (monotonic_now_ns(&t) != 0) break;
      }
      lock(w);
    }
    unlock(w);
    int drain = 0;
    int ok = native_actor_drain_thread(&drain);
    lock(w);
    if (!ok) {
      rc = drain ? drain : ZARN_EIO;
      break;
    }
  }
  int first = w->first_error;
  unlock(w);
  if (rc != 0) return fail(error, rc);
  if (first != 0) return fail(error, first);
  return 1;
}

// Can be called repeatedly: once the clock is stopped it just returns the first error. A return of
// 0 does not mean that the clock still runs, so source_worker_shutdown goes by clock_stopped
// instead.
int source_worker_stop_clock(SourceWorker* w, int* error) {
  if (error) *error = 0;
  if (!w) return fail(error, ZARN_EINVAL);
  lock(w);
  if (w->clock_stopped) {
    int first = w->first_error;
    unlock(w);
    if (first != 0) return fail(error, first);
    return 1;
  }
  w->stop_clock_request.exchange(1);
  w->clock_stopping.store(1);
  // An armed timer is cancelled at once rather than waited for (up to a tick); a timer
  // that already fired sees the request under this lock and clears it.
  if (w->timer_armed) {
    int rc = 0;
    // If the cancel fails because the timer has already fired, the request stays set and the loop
    // below waits for the callback to clear it.
    if (timer_service_cancel(w->timers, w->timer, &rc)) {
      w->timer_armed = 0;
      w->stop_clock_request.store(0);
    }
  }
  // An error ends the wait too, since the callback's failure paths latch one without clearing the
  // request.
  while (w->stop_clock_request.load() && w->first_error == 0) {
    int rc = wait_slice(w, "acknowledgement");
    if (rc != 0) {
      latch_cleanup(w, rc);
      unlock(w);
      return fail(error, rc);
    }
  }
  w->stop_clock_request.store(0);
  int cancel = w->timer_armed || (w->first_error != 0 && w->timer_issued);
  TimerHandle timer = w->timer;
  unlock(w);
  // After a failure the slot may still be armed in the service: cancel the last handle
  // (a stale one answers 2, which is fine).
  if (cancel) {
    int rc = 0;
    if (!timer_service_cancel(w->timers, timer, &rc) && rc != ZARN_ENOENT) {
      lock(w);
      latch_cleanup(w, rc);
      unlock(w);
      return fail(error, rc);
    }
  }
  int rc = 0;
  // Called without the lock, which a callback still under way needs in order to finish. The clock
  // counts as stopped only once this has succeeded.
  if (!timer_service_wait_idle(w->timers, w, &rc)) {
    lock(w);
    latch_cleanup(w, rc);
    unlock(w);
    return fail(error, rc);
  }
  lock(w);
  w->timer_armed = 0;
  w->clock_stopped = 1;
  int first = w->first_error;
  unlock(w);
  if (first != 0) return fail(error, first);
  return 1;
}

// Returns 1 only without any error, and may be called again after a failure to carry on where it
// stopped.
int source_worker_shutdown(SourceWorker* w, SourceDrainFn drain, void* drain_data, int* status,
                           SourceWorkerErrors* errors) {
  if (status) *status = 0;
  if (errors) *errors = SourceWorkerErrors{};
  if (!w) {
    if (status) *status = ZARN_EINVAL;
    return 0;
  }
  // Reads the errors under the lock, so the lock must be released before each use.
  auto answer = [&](int code) {
    if (errors) source_worker_errors(w, errors);
    if (status) *status = code;
    return code == 0 ? 1 : 0;
  };
  lock(w);
  // The worker cannot join itself, and inside an owner call the worker is still waiting for that
  // very call to return.
  int refuse = on_worker(w) || (on_creator(w) && w->owner_call_running);
  unlock(w);
  if (refuse) return answer(ZARN_EDEADLK);
  int clock_error = 0;
  source_worker_stop_clock(w, &clock_error);
  lock(w);
  if (!w->clock_stopped) {
    unlock(w);
    return answer(clock_error ? clock_error : ZARN_EIO);
  }
  if (!w->finished) {
    w->cleanup_error = 0;
    w->cleanup_go = 1;
    w->cleanup_done = 0;
    w->stop.store(1);
    w->job_posted = 1;
    int rc = platform_cond_broadcast(&w->worker_wake);
    if (rc != 0) source_abort("worker wake", rc);
    // Wakes a worker asleep in source_worker_call_owner, which then sees the stop and withdraws
    // its call so that its job can return.
    signal_ack(w);
    while (!w->cleanup_done && !w->finished) {
      if (drain) {
        unlock(w);
        int32_t drain_error = 0, second = 0;
        drain(drain_data, &drain_error, &second);
        lock(w);
        if (drain_error != 0 || second != 0) {
          // A drain failure is recorded as sticky and cleanup error but not as first error. With a
          // drain error of 0 and a second value of 5, both fields get 5 while the answer is
          // ZARN_EIO.
          if (w->sticky_error == 0) w->sticky_error = drain_error ? drain_error : second;
          latch_cleanup(w, second ? second : drain_error);
          unlock(w);
          return answer(drain_error ? drain_error : ZARN_EIO);
        }
        // Without anything to drain the wait continues at once: take a slice too.
        rc = wait_slice(w, "cleanup wait");
      } else {
        rc = wait_slice(w, "cleanup wait");
      }
      if (rc != 0) {
        latch_cleanup(w, rc);
        unlock(w);
        return answer(rc);
      }
    }
    // The worker is waiting for another go in this case, so waiting for it to finish would not
    // end.
    if (w->cleanup_error != 0) {
      int cleanup = w->cleanup_error;
      unlock(w);
      return answer(cleanup);
    }
    // The cleanup is reported before the thread has left its loop; finished is the last thing it
    // sets.
    while (!w->finished) {
      rc = wait_slice(w, "cleanup wait");
      if (rc != 0) {
        latch_cleanup(w, rc);
        unlock(w);
        return answer(rc);
      }
    }
  }
  unlock(w);
  if (!w->joined) {
    int rc = platform_thread_join(&w->thread);
    lock(w);
    if (rc != 0) {
      latch_cleanup(w, rc);
      unlock(w);
      return answer(rc);
    }
    w->joined = 1;
    unlock(w);
  }
  lock(w);
  int first = w->first_error;
  unlock(w);
  return answer(clock_error ? clock_error : first);
}

int source_worker_destroy(SourceWorker** slot, int* error, SourceWorkerErrors* errors) {
  if (error) *error = 0;
  if (errors) *errors = SourceWorkerErrors{};
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  SourceWorker* w = *slot;
  int status = 0;
  if (!w->joined) {
    source_worker_shutdown(w, nullptr, nullptr, &status, errors);
    // Without a join the thread may still use the memory, so the worker stays in the slot and
    // destroy can be tried again.
    if (!w->joined) return fail(error, status ? status : ZARN_EIO);
  }
  if (errors) source_worker_errors(w, errors);
  if (!w->ack_destroyed) {
    w->ack_destroyed = 1;
    cond_destroy(&w->ack);
  }
  if (!w->wake_destroyed) {
    w->wake_destroyed = 1;
    cond_destroy(&w->worker_wake);
  }
  if (trace_switch_enabled() && w->clock_started) {
    uint64_t pending = 0;
    int state_error = fixed_clock_pending(&w->clock, &pending);
    trace_write_line("NATIVE_FIXED_CLOCK owner=engine numerator=%u denominator=%u completed=%llu "
                     "cancelled=%llu pending=%llu state_error=%d error=%d\n",
                     w->clock.numerator, w->clock.denominator, (unsigned long long)w->clock.completed,
                     (unsigned long long)w->clock.cancelled, (unsigned long long)pending, state_error, status);
  }
  platform_mutex_destroy(&w->mutex);
  free(w);
  *slot = nullptr;
  // The worker is gone by now even if 0 is returned. A null slot is how the caller tells this from
  // a failed shutdown.
  if (status != 0) return fail(error, status);
  return 1;
}
