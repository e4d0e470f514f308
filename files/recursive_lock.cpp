/*
 * Adds re-entry to a plain platform mutex by recording the holder's identity and a depth. Nested
 * takes and drops only count; the outermost pair locks and unlocks. Waiting hands the same mutex
 * to the condition variable and restores the count afterwards.
 */
#include "files/recursive_lock.h"

#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"

int recursive_lock_init(RecursiveLock* lock) {
  lock->owner.store(0);
  lock->depth = 0;
  return platform_mutex_init(&lock->mutex);
}

int recursive_lock_destroy(RecursiveLock* lock) { return platform_mutex_destroy(&lock->mutex); }

int recursive_lock_take(RecursiveLock* lock) {
  uintptr_t self = platform_thread_identity();
  // Relaxed order is enough, since a thread stores only its own identity here and no other
  // thread's value can equal self.
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    lock->depth++;
    return ZARN_OK;
  }
  int rc = platform_mutex_lock(&lock->mutex);
  if (rc != 0) return rc;
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
  return ZARN_OK;
}

int recursive_lock_drop(RecursiveLock* lock) {
  if (lock->owner.load(std::memory_order_relaxed) != platform_thread_identity()) return ZARN_EPERM;
  if (--lock->depth > 0) return ZARN_OK;
  // Cleared before the unlock; a later store could erase the next holder's identity.
  lock->owner.store(0, std::memory_order_relaxed);
  return platform_mutex_unlock(&lock->mutex);
}

int recursive_lock_held(const RecursiveLock* lock) {
  return lock->owner.load(std::memory_order_relaxed) == platform_thread_identity() ? 1 : 0;
}

int recursive_lock_wait(RecursiveLock* lock, PlatformCond* cond, const MonotonicTime* deadline) {
  uintptr_t self = platform_thread_identity();
  if (lock->owner.load(std::memory_order_relaxed) != self) return ZARN_EPERM;
  // Kept on this stack, because other threads overwrite the field during the wait.
  uint32_t depth = lock->depth;
  lock->depth = 0;
  lock->owner.store(0, std::memory_order_relaxed);
  int rc = deadline ? cond_wait_until(cond, &lock->mutex, *deadline)
                    : platform_cond_wait(cond, &lock->mutex);
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = depth;
  return rc;
}
