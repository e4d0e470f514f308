#include "host/runtime/spin_wait.h"

#include "host/platform/clock.h"
#include "host/platform/thread.h"

namespace {
// Pauses between two readings of the counter.
const uint32_t kPausesPerCheck = 32;
}  // namespace

int spin_wait_change(const std::atomic<uint32_t>* word, uint32_t seen, uint64_t budget_ns) {
  if (!word) return 0;
  if (word->load(std::memory_order_acquire) != seen) return 1;
  uint64_t start = 0;
  if (budget_ns == 0 || platform_perf_counter_ns(&start) != 0) return 0;
  for (;;) {
    for (uint32_t i = 0; i < kPausesPerCheck; i++) {
      platform_cpu_pause();
      if (word->load(std::memory_order_acquire) != seen) return 1;
    }
    uint64_t now = 0;
    if (platform_perf_counter_ns(&now) != 0) return 0;
    uint64_t spent = now >= start ? now - start : budget_ns;
    if (spent >= budget_ns) return 0;
    // The second half yields: the peer may be waiting for this very processor.
    if (spent >= budget_ns / 2) platform_thread_yield();
  }
}
