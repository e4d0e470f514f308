// A one-shot waitable timer on the monotonic clock, armed for a relative due time.
#pragma once

#include <stdint.h>

// Opaque record; zeroed means not created.
struct PlatformTimer {
  uintptr_t handle;
  int64_t expiry;
  uint32_t armed;
  uint32_t high_resolution;
};

// high_resolution asks for the high-resolution kind; 22 when the system does not offer it
// (callers then create an ordinary one). 0 or a status.
int platform_timer_create(PlatformTimer* timer, int high_resolution);
// Arms the timer to fire due_100ns units of 100 ns from now (0: at once). 0 or a status.
int platform_timer_arm(PlatformTimer* timer, int64_t due_100ns);
// Waits without limit (blocking) or not at all for the timer to fire. 0 with *signaled 1
// when it fired (the timer is then disarmed), 0 with *signaled 0 on a time-out.
int platform_timer_wait(PlatformTimer* timer, int blocking, int* signaled);
int platform_timer_cancel(PlatformTimer* timer);
int platform_timer_close(PlatformTimer* timer);
