/*
 * Hands one job at a time to a worker thread through busy_, which start() sets and loop() clears
 * under the same mutex. One condition variable signals both changes, so waiters recheck their own
 * condition.
 */
#include "tests/support/thread_runner.h"

// thread_ is declared last, so the members loop() uses exist before it runs.
ThreadRunner::ThreadRunner() : thread_([this] { loop(); }) {}

ThreadRunner::~ThreadRunner() {
  {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool ThreadRunner::run(std::function<void()> fn) { return start(std::move(fn)) && wait_done(); }

bool ThreadRunner::start(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (busy_) return false;
    job_ = std::move(fn);
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

bool ThreadRunner::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return !busy_; });
}

void ThreadRunner::loop() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stop_ || busy_; });
    if (!busy_) return;
    std::function<void()> job = std::move(job_);
    // The job runs unlocked, so other threads can poll or be refused meanwhile.
    guard.unlock();
    job();
    guard.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
