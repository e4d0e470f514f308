/*
 * Lets one thread per process claim the host role through an atomic flag and remember it in a
 * thread-local.
 */
#include "host/runtime/host_thread.h"

#include <atomic>

namespace {
std::atomic<int> g_host_claimed{0};
thread_local int t_is_host = 0;
}  // namespace

int host_thread_claim(void) {
  if (t_is_host) return 1;
  if (g_host_claimed.exchange(1, std::memory_order_acq_rel) != 0) return 0;
  t_is_host = 1;
  return 1;
}

int host_thread_is_current(void) { return t_is_host; }
