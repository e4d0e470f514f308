/*
 * Keeps one process-wide pointer to the table of time functions in force. It starts at a constant
 * table of thin forwards to the platform layer, so it can be used before anything is installed.
 * Installing swaps the pointer atomically and hands back the old one, which a caller can install
 * again to restore it.
 */
#include "host/runtime/time_hooks.h"

#include <atomic>

#include "host/platform/clock.h"

namespace {

int platform_counter_hook(void*, int64_t* out) { return platform_perf_counter(out); }
int platform_frequency_hook(void*, int64_t* out) { return platform_perf_frequency(out); }
int platform_timer_create_hook(void*, PlatformTimer* t, int high) { return platform_timer_create(t, high); }
int platform_timer_arm_hook(void*, PlatformTimer* t, int64_t due) { return platform_timer_arm(t, due); }
int platform_timer_wait_hook(void*, PlatformTimer* t, int blocking, int* signaled) {
  return platform_timer_wait(t, blocking, signaled);
}
int platform_timer_cancel_hook(void*, PlatformTimer* t) { return platform_timer_cancel(t); }
int platform_timer_close_hook(void*, PlatformTimer* t) { return platform_timer_close(t); }
int platform_cond_wait_for_hook(void*, PlatformCond* c, PlatformMutex* m, int64_t s, uint32_t ms) {
  return platform_cond_wait_for(c, m, s, ms);
}
int platform_cond_wait_hook(void*, PlatformCond* c, PlatformMutex* m) { return platform_cond_wait(c, m); }
void platform_cpu_pause_hook(void*) { platform_cpu_pause(); }
int platform_cond_wait_until_ns_hook(void*, PlatformCond* c, PlatformMutex* m, uint64_t deadline_ns) {
  return platform_cond_wait_until_ns(c, m, deadline_ns);
}

// Filled by position, so the entries must follow the member order of RuntimeTimeHooks; the leading
// null is the context, which the forwards ignore.
const RuntimeTimeHooks k_platform_hooks = {
    nullptr,
    platform_counter_hook,
    platform_frequency_hook,
    platform_timer_create_hook,
    platform_timer_arm_hook,
    platform_timer_wait_hook,
    platform_timer_cancel_hook,
    platform_timer_close_hook,
    platform_cond_wait_for_hook,
    platform_cond_wait_hook,
    platform_cpu_pause_hook,
    platform_cond_wait_until_ns_hook,
};

std::atomic<const RuntimeTimeHooks*> g_hooks{&k_platform_hooks};

}  // namespace

// Only the pointer is stored, so a caller's table must outlive its time in force. The exchange
// pairs with the acquire load in runtime_time_hooks: a reader that gets the new pointer also sees
// the table's fields.
const RuntimeTimeHooks* runtime_time_hooks_install(const RuntimeTimeHooks* hooks) {
  return g_hooks.exchange(hooks ? hooks : &k_platform_hooks, std::memory_order_acq_rel);
}

const RuntimeTimeHooks* runtime_time_hooks(void) { return g_hooks.load(std::memory_order_acquire); }

const RuntimeTimeHooks* runtime_time_hooks_platform(void) { return &k_platform_hooks; }
