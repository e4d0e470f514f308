// A mutex the same thread may take again, with condition waits that release every level.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/platform/sync.h"
#include "host/runtime/monotonic.h"

struct RecursiveLock {
  PlatformMutex mutex;
  std::atomic<uintptr_t> owner;
  uint32_t depth;
};

int recursive_lock_init(RecursiveLock* lock);
int recursive_lock_destroy(RecursiveLock* lock);
int recursive_lock_take(RecursiveLock* lock);
int recursive_lock_drop(RecursiveLock* lock);
// 1 when the calling thread holds the lock.
int recursive_lock_held(const RecursiveLock* lock);
// Waits with every level released and retaken afterwards; a deadline of null waits
// without limit. 0 when woken, 138 at the deadline, else the wait's error.
int recursive_lock_wait(RecursiveLock* lock, PlatformCond* cond, const MonotonicTime* deadline);
