// The end of a fuzz target's file service rig. Right after the last request is closed, the
// service's worker may still be leaving the completion callback that finished it, and the
// service refuses to be destroyed until it has; the stop is asked again within a deadline
// (a handle or job really left behind still fails it).
#pragma once

#include <chrono>
#include <thread>

template <typename Rig>
bool fuzz_files_stop(Rig& rig) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!rig.stop()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}
