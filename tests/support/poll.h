#pragma once

#include <chrono>
#include <thread>

// Repeats one call of a resumable operation that waits on a worker thread (a
// file service read, a bank release) until the call reports it is done. Bounded
// by a generous deadline, never by a count of calls: a loaded machine, or Wine,
// takes many more calls than an idle one. After the first few calls it sleeps a
// little between them so the worker gets the CPU.
template <class Call> bool poll_until_done(Call call, int minutes = 2) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  for (int i = 0;; ++i) {
    if (call())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    if (i < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}
