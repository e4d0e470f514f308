// A clock the tests step by hand, installed under the runtime's clocks and timed waits.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/runtime/time_hooks.h"

struct CondSlice {
  int64_t seconds;
  uint32_t milliseconds;
};

struct ManualClock {
  std::atomic<int64_t> now_ns{1000000000};
  std::atomic<int64_t> read_step_ns{0};   // added after every counter read
  std::atomic<int> counter_error{0};
  int64_t frequency = 1000000000;
  int frequency_error = 0;

  // Waitable timer: a blocking wait moves the clock to the expiry minus early_ns while
  // early_fires lasts (a timer that fires early), else to the expiry.
  int refuse_high_resolution = 0;
  int64_t early_ns = 0;
  int early_fires = 0;
  int timer_wait_error = 0;
  int timer_cancel_error = 0;
  int timers_created = 0;
  int timer_cancels = 0;
  std::vector<int64_t> arms;  // due times in 100 ns units

  // Condition waits: by default the clock jumps by the slice (times coarse_percent / 100)
  // and the wait times out; with real_slices the wait really sleeps for at most 1 ms and
  // the clock only moves when a test steps it.
  int real_slices = 0;
  int real_slices_wake = 0;  // with real_slices: a slice's end counts as a wake-up
  int coarse_percent = 100;
  std::mutex slices_lock;
  std::vector<CondSlice> slices;

  // With absolute_waits the timed waits get their deadline in nanoseconds, as the
  // platform's do, recorded in untils; without real_slices the clock then moves to the
  // deadline (less early_ns while early_fires lasts) and the wait times out.
  int absolute_waits = 0;
  std::vector<uint64_t> untils;

  int64_t pause_step_ns = 0;
  std::atomic<uint64_t> pauses{0};

  // Untimed waits of idle service threads: counted as each begins (under the waiter's own
  // lock, so anything done under that lock afterwards finds the thread asleep).
  std::mutex idle_lock;
  std::condition_variable idle_changed;
  uint64_t idle_waits = 0;
  // Waits until n untimed waits have begun; false after 10 s.
  bool wait_idle_waits(uint64_t n) {
    std::unique_lock<std::mutex> guard(idle_lock);
    return idle_changed.wait_for(guard, std::chrono::seconds(10), [&] { return idle_waits >= n; });
  }

  void advance(int64_t ns) { now_ns.fetch_add(ns); }
  uint64_t now() const { return (uint64_t)now_ns.load(); }
};

// Installs the clock for the scope's lifetime.
class ManualClockScope {
 public:
  explicit ManualClockScope(ManualClock* clock);
  ~ManualClockScope();

 private:
  RuntimeTimeHooks hooks_;
  const RuntimeTimeHooks* previous_;
};
