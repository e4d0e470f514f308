// A latch that holds the file service's worker inside the media error handler (which the
// worker calls for a plain path that names nothing), so tests can queue jobs behind it.
// Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct WorkerLatch {
  std::mutex m;
  std::condition_variable cv;
  int released = 0;  // entries allowed through: the n-th entry waits for the n-th release
  int entered = 0;
  int calls = 0;

  // The media error handler: counts, then blocks until its release (at most 10 s).
  static void block(void* user) {
    WorkerLatch* l = (WorkerLatch*)user;
    std::unique_lock<std::mutex> g(l->m);
    int mine = ++l->entered;
    l->calls++;
    l->cv.notify_all();
    l->cv.wait_for(g, std::chrono::seconds(10), [&] { return l->released >= mine; });
  }
  // A handler that only counts.
  static void count(void* user) {
    WorkerLatch* l = (WorkerLatch*)user;
    std::lock_guard<std::mutex> g(l->m);
    l->calls++;
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    released++;
    cv.notify_all();
  }
  bool wait_entered(int n = 1) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  int call_count() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
};
