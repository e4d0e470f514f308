// Process-wide generation counters: every object stamped from one counter gets a value no
// earlier object had, so a reference that outlives its object is recognised.
#pragma once

#include <stdint.h>

#include <atomic>

typedef std::atomic<uint64_t> GenerationCounter;

// The next value, from 1; 0 once the counter has run out (it never wraps to a used value).
inline uint64_t generation_next(GenerationCounter* counter) {
  uint64_t last = counter->load(std::memory_order_relaxed);
  do {
    if (last == UINT64_MAX) return 0;
  } while (!counter->compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
  return last + 1;
}
