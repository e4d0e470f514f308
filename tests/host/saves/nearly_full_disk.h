// A nearly full disk under the save folders: the write numbered short_at (counting from 1)
// takes only `allowed` bytes, as the system does when the disk fills up during it, and
// every later write finds no space (28).
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/platform/save_fs.h"

struct NearlyFullDisk {
  int short_at = 1;
  uint32_t allowed = 0;
  std::atomic<int> writes{0};
  std::atomic<int> full{0};
};

inline int nearly_full_hook(void* user, uint32_t op) {
  NearlyFullDisk* d = (NearlyFullDisk*)user;
  if (op != PLATFORM_SAVE_OP_WRITE) return 0;
  if (d->full) return 28;
  d->writes++;
  return 0;
}

// Runs after the hook, for the write the hook just counted.
inline uint32_t nearly_full_limit(void* user, uint32_t length) {
  NearlyFullDisk* d = (NearlyFullDisk*)user;
  if (d->full || d->writes != d->short_at) return length;
  d->full = 1;
  return d->allowed < length ? d->allowed : length;
}

inline void nearly_full_install(NearlyFullDisk* d) {
  platform_save_hook_set(nearly_full_hook, d);
  platform_save_write_limit_set(nearly_full_limit, d);
}

inline void nearly_full_remove() {
  platform_save_write_limit_set(nullptr, nullptr);
  platform_save_hook_set(nullptr, nullptr);
}
