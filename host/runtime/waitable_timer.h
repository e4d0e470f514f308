// Sleeping until an absolute deadline on the monotonic clock.
#pragma once

#include <stdint.h>

#include "host/platform/timer.h"

// A zeroed record is valid and means the timer is not created yet. It belongs to the
// thread that sleeps on it.
struct WaitableTimer {
  PlatformTimer timer;
  uint32_t created;
};

// Creates the high-resolution kind, or an ordinary timer where that is refused as an
// invalid parameter. 0 or a status; ZARN_EINVAL for a null record.
int waitable_timer_create(WaitableTimer* timer);

// Sleeps until monotonic_now_ns has reached deadline_ns; never returns earlier, even when
// the system's timer fires early. Creates the timer on first use and returns 0 at once
// for a deadline that has passed.
int waitable_timer_set_at(WaitableTimer* timer, uint64_t deadline_ns);

// Closes the timer if created and clears the record; 0 for one never created.
int waitable_timer_close(WaitableTimer* timer);
