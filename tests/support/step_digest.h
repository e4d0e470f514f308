// The 64-bit FNV-1a hash that the session tests fold each step's state into.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}
