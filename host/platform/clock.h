// The performance counter: a monotonic tick count and its fixed frequency.
#pragma once

#include <stdint.h>

// Counter ticks since an arbitrary origin; 0 or a status.
int platform_perf_counter(int64_t* out);
// Counter ticks per second; 0 or a status.
int platform_perf_frequency(int64_t* out);
// The counter in nanoseconds (counter x 1e9 / frequency); 0 or a status, 5 for a negative
// counter or a frequency that is not positive.
int platform_perf_counter_ns(uint64_t* out);

// The CPU time the calling thread has used, in nanoseconds; 0 or a status.
int platform_thread_cpu_ns(uint64_t* out);

// The processor's spin-wait hint.
void platform_cpu_pause(void);
