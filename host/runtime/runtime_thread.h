// Starting the runtime's own threads.
//
// Every thread of the engine runs game arithmetic or calls code that does, so each one
// sets up its floating-point environment before its body runs; the body learns whether
// that worked and decides how to report it.
#pragma once

#include "host/platform/thread.h"

// environment_ok is x87_environment_init()'s answer on the new thread.
typedef void (*RuntimeThreadMain)(void* argument, int environment_ok);

// Starts main_fn(argument, environment_ok) on a new thread. 22 for a null thread or
// function or a record that already holds a thread, 12 out of memory, else the system's
// refusal; 0 when the thread runs.
int runtime_thread_start(PlatformThread* thread, RuntimeThreadMain main_fn, void* argument);
