#include "host/platform/interrupt.h"

#include <signal.h>
#include <string.h>

#include <atomic>

#include "host/platform/errors.h"

namespace {

// Lock-free, so the handler may store to it.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt(int) { g_pending.store(1, std::memory_order_relaxed); }

}  // namespace

int platform_interrupt_catch(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // System calls resume: the work stops at its next check, not in the middle of a call.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &action, nullptr) != 0) return platform_last_status();
  }
  return 0;
}

int platform_interrupt_pending(void) { return g_pending.load(std::memory_order_relaxed); }
