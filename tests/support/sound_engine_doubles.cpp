/*
 * Runs test steps on worker threads and logs engine lock calls with the tag of the calling thread.
 * A worker takes steps from the front of its queue under its mutex, drops the mutex while a step
 * runs, then wakes the waiters. Posting, waiting for idle and stopping all go through that mutex,
 * and the log has a mutex of its own.
 */
#include "tests/support/sound_engine_doubles.h"

#include <chrono>

#include "host/float/x87_env.h"

namespace {

thread_local int t_tag = -1;

void log_event(SoundLockLog* log, uint32_t kind, int result, int32_t depth, int value) {
  std::lock_guard<std::mutex> guard(log->mutex);
  log->events.push_back({kind, t_tag, result, depth, value});
}

void thread_main(SoundTestThread* t) {
  t_tag = t->tag;
  x87_environment_init();
  int error = 0;
  if (t->with_actor) native_actor_create(&t->actor, &error);
  std::unique_lock<std::mutex> lock(t->mutex);
  for (;;) {
    if (!t->steps.empty()) {
      std::function<void()> step = std::move(t->steps.front());
      t->steps.pop_front();
      // Set before the mutex is dropped: the queue is already empty while its last step runs, so
      // sound_test_thread_idle needs this to know that work remains.
      t->running = 1;
      // Steps run without the mutex, so a step may post further steps to its own thread.
      lock.unlock();
      step();
      lock.lock();
      t->running = 0;
      t->wake.notify_all();
      continue;
    }
    // Reached only with an empty queue, so steps posted before the stop still run.
    if (t->stopping) break;
    if (t->actor) {
      // Idle: serve the actor's cross-thread calls.
      lock.unlock();
      // An actor's thread does not sleep on the condition variable; it sees a new step when this
      // pump returns.
      native_actor_pump_wait(t->actor, 1, &error);
      lock.lock();
    } else {
      t->wake.wait(lock);
    }
  }
  lock.unlock();
  if (t->actor) native_actor_destroy(&t->actor, &error);
}

}  // namespace

int sound_lock_log_take(SoundLockLog* log, SoundEngine* engine) {
  int rc = sound_engine_lock(engine);
  log_event(log, SOUND_LOCK_TAKEN, rc, engine->depth.load(), 0);
  return rc;
}

int sound_lock_log_release(SoundLockLog* log, SoundEngine* engine) {
  // The depth after the release is only ours to read while we still hold a level.
  int32_t before = engine->depth.load();
  int rc = sound_engine_unlock(engine);
  // With depth 2 before the call, a successful release logs 1 and a failed one logs 2.
  log_event(log, SOUND_LOCK_RELEASED, rc, rc == 0 ? before - 1 : before, 0);
  return rc;
}

void sound_lock_log_mark(SoundLockLog* log, int value) { log_event(log, SOUND_LOCK_MARK, 0, 0, value); }

std::vector<SoundLockEvent> sound_lock_log_events(SoundLockLog* log) {
  std::lock_guard<std::mutex> guard(log->mutex);
  return log->events;
}

int sound_lock_log_find(SoundLockLog* log, uint32_t kind, int thread, int value) {
  std::lock_guard<std::mutex> guard(log->mutex);
  for (size_t i = 0; i < log->events.size(); ++i) {
    const SoundLockEvent& e = log->events[i];
    if (e.kind == kind && e.thread == thread && (kind != SOUND_LOCK_MARK || e.value == value)) return (int)i;
  }
  return -1;
}

void sound_test_thread_start(SoundTestThread* t, int tag, bool with_actor) {
  t->tag = tag;
  t->with_actor = with_actor;
  t->thread = std::thread(thread_main, t);
  if (with_actor) {
    // The actor exists once the thread has run its first (empty) step.
    sound_test_thread_post(t, [] {});
    sound_test_thread_idle(t);
  }
}

void sound_test_thread_post(SoundTestThread* t, std::function<void()> step) {
  std::lock_guard<std::mutex> guard(t->mutex);
  t->steps.push_back(std::move(step));
  t->wake.notify_all();
}

bool sound_test_thread_idle(SoundTestThread* t, uint32_t minutes) {
  std::unique_lock<std::mutex> lock(t->mutex);
  return t->wake.wait_for(lock, std::chrono::minutes(minutes), [t] { return t->steps.empty() && !t->running; });
}

void sound_test_thread_stop(SoundTestThread* t) {
  {
    std::lock_guard<std::mutex> guard(t->mutex);
    t->stopping = true;
    t->wake.notify_all();
  }
  // A thread that was never started, or was already joined, is skipped.
  if (t->thread.joinable()) t->thread.join();
}

int sound_test_thread_current(void) { return t_tag; }

bool sound_test_wait_for(const std::function<bool()>& pred, uint32_t minutes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  // The predicate is tested before the deadline, so it runs at least once even with 0 minutes.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
