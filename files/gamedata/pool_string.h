// String references of the game databases: 1-based byte offsets into a pool of NUL-ended
// strings, 0 for none.
#pragma once

#include <stdint.h>
#include <string.h>

// True with the string (null for reference 0) when the reference lies in the pool and the
// string it starts ends with a NUL inside it.
inline bool pool_string_at(const char* pool, uint64_t pool_size, uint32_t ref, const char** out) {
  *out = nullptr;
  if (ref == 0) return true;
  if (ref > pool_size) return false;
  uint64_t at = ref - 1;
  if (!memchr(pool + at, 0, pool_size - at)) return false;
  *out = pool + at;
  return true;
}
