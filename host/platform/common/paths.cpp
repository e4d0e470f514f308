/*
 * Keeps one atomic table pointer; while it is null, platform_path_ops falls back to the system's
 * table on each call.
 */
#include "host/platform/paths.h"

#include <atomic>

namespace {
std::atomic<const PlatformPathOps*> g_ops{nullptr};
}

const PlatformPathOps* platform_path_ops(void) {
  const PlatformPathOps* ops = g_ops.load(std::memory_order_acquire);
  return ops ? ops : platform_path_ops_system();
}

const PlatformPathOps* platform_path_ops_set(const PlatformPathOps* ops) {
  return g_ops.exchange(ops, std::memory_order_acq_rel);
}
