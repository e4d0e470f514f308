/*
 * Hands out the replacement time table when one is set, otherwise the system's.
 */
#include "host/platform/timezone.h"

#include <atomic>

namespace {
std::atomic<const PlatformTimeOps*> g_time_ops{nullptr};
}

const PlatformTimeOps* platform_time_ops(void) {
  const PlatformTimeOps* ops = g_time_ops.load(std::memory_order_acquire);
  return ops ? ops : platform_time_ops_system();
}

const PlatformTimeOps* platform_time_ops_set(const PlatformTimeOps* ops) {
  // The release half pairs with the acquire load in platform_time_ops.
  return g_time_ops.exchange(ops, std::memory_order_acq_rel);
}
