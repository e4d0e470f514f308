// Threads: start, join, identity and yielding.
#pragma once

#include <stdint.h>

// Opaque storage of one thread handle; zeroed means no thread.
struct PlatformThread {
  uint64_t storage[2];
  uint32_t started;
  uint32_t reserved;
};

typedef void (*PlatformThreadMain)(void* argument);

// Starts main_fn(argument) on a new thread. 22 for a null thread or function or a record
// that already holds a thread; 11 or 12 when the system refuses; else 0.
int platform_thread_start(PlatformThread* thread, PlatformThreadMain main_fn, void* argument);

// Waits without limit for the thread to end and clears the record; 22 when it holds none.
int platform_thread_join(PlatformThread* thread);

// A non-zero value naming the calling thread, distinct among threads alive at once.
uintptr_t platform_thread_identity(void);

// Gives up the rest of the processor's time slice; 0 or a status.
int platform_thread_yield(void);

// Asks the system to end the calling thread's timed sleeps as close to their deadlines as
// it can (where timer slack exists, the smallest slack). 0 or a status.
int platform_thread_min_timer_slack(void);

// The running process's id, as the system numbers it.
uint32_t platform_process_id(void);
