// Threads: start, join, identity, yielding, thread-local keys and one-time initialisation.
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

// A thread-local slot: every thread sees its own value, null until it stores one. When a
// thread that holds a non-null value ends, the key's destructor runs with that value.
// The main thread's value is left to the process's end.
struct PlatformThreadKey {
  uint64_t storage;
  uint32_t created;
  uint32_t reserved;
};

typedef void (*PlatformThreadKeyDestructor)(void* value);

// 22 for a null key or one already created; 11 or 12 when the system has no key left.
// destructor may be null.
int platform_thread_key_create(PlatformThreadKey* key, PlatformThreadKeyDestructor destructor);
// Deletes the key (destructors no longer run for it) and clears the record; 22 for none.
int platform_thread_key_delete(PlatformThreadKey* key);
// 22 for a key not created; 12 when the system cannot store the value.
int platform_thread_key_set(const PlatformThreadKey* key, void* value);
// The calling thread's value; null for none or a key not created.
void* platform_thread_key_get(const PlatformThreadKey* key);

// One-time initialisation. A PlatformOnce in static storage starts zero-filled; the first
// platform_once on it runs init, and every caller returns only after init has finished.
struct PlatformOnce {
  alignas(8) unsigned char storage[8];
};

typedef void (*PlatformOnceFn)(void);

// 0 once init has run (now or before); 22 for null arguments, else the system's refusal.
int platform_once(PlatformOnce* once, PlatformOnceFn init);

// The system's scheduling class for audio threads (MMCSS "Audio" on Windows, real-time
// round-robin where Linux allows it). On 0, *token is what
// platform_thread_audio_class_leave needs to put the calling thread back; else a status
// and the thread is left as it was.
int platform_thread_audio_class_enter(uintptr_t* token);
// 0 or a status; 22 for a token no enter gave.
int platform_thread_audio_class_leave(uintptr_t token);
// Raises the calling thread to the highest priority of the normal class; 0 or a status
// (a system that refuses raising it without privilege answers its refusal).
int platform_thread_raise_priority(void);
