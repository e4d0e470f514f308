// Checks of caller-supplied memory ranges, for calls that refuse overlapping or wrapping
// arguments rather than read or write through them.
#pragma once

#include <stdint.h>

// True when [a, a + a_length) and [b, b + b_length) share a byte.
inline bool ranges_overlap(const void* a, uint64_t a_length, const void* b, uint64_t b_length) {
  uintptr_t a0 = (uintptr_t)a;
  uintptr_t b0 = (uintptr_t)b;
  return a0 < b0 + b_length && b0 < a0 + a_length;
}

// True when [p, p + length) runs past the end of the address space.
inline bool range_wraps(const void* p, uint64_t length) { return (uintptr_t)p + length < (uintptr_t)p; }
