// Condition variables waited on until an absolute monotonic deadline.
#pragma once

#include "host/platform/sync.h"
#include "host/runtime/monotonic.h"

// Makes the attributes process-private; ZARN_EINVAL for none.
int condattr_set_private(PlatformCondAttr* attr);

// Sets the attributes' clock to the monotonic clock, the only one the threads layer times
// against (an initialised attribute already has it); ZARN_EINVAL for none or one not
// initialised.
int cond_attr_set_clock(PlatformCondAttr* attr);

// Creates a process-private condition variable; 0 or the first error.
int cond_create(PlatformCond* cond);

// Destroys a condition created by cond_create; 0 or the system's error.
int cond_destroy(PlatformCond* cond);

// Waits, with the mutex held, until woken or the deadline has passed on the monotonic
// clock. 0 when woken (the caller tests its predicate again), ZARN_ETIMEDOUT once the
// deadline has passed, ZARN_EINVAL for nanoseconds above 999,999,999, else the clock's or
// the wait's error. The deadline goes to the system's absolute wait where the time hooks
// have one, else it is waited for in slices of whole milliseconds. The platform's own
// time-out is never trusted: the clock is read again after each wait.
int cond_wait_until(PlatformCond* cond, PlatformMutex* mutex, MonotonicTime deadline);
