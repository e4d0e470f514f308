// A thread that runs the functions a test hands it, one at a time, so a test can act as
// two threads (an owner and a producer) without sleeping. Every wait has a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ThreadRunner {
 public:
  ThreadRunner();
  ~ThreadRunner();  // waits for the function in progress, then ends the thread

  // Runs fn on the thread and waits for it; false when it did not finish within 10 s.
  bool run(std::function<void()> fn);
  // Starts fn on the thread without waiting; false while another one is in progress.
  bool start(std::function<void()> fn);
  // Waits for the function started last; false when it did not finish in time.
  bool wait_done(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};
