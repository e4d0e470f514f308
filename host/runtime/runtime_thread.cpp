/*
 * Passes the body and its argument to a new thread in a heap-allocated start record, which that
 * thread copies and frees before it calls the body.
 */
#include "host/runtime/runtime_thread.h"

#include <stdlib.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"

namespace {

struct RuntimeThreadStart {
  RuntimeThreadMain main_fn;
  void* argument;
};

void runtime_thread_trampoline(void* raw) {
  int environment_ok = x87_environment_init();
  RuntimeThreadStart start = *(RuntimeThreadStart*)raw;
  free(raw);
  start.main_fn(start.argument, environment_ok);
}

}  // namespace

int runtime_thread_start(PlatformThread* thread, RuntimeThreadMain main_fn, void* argument) {
  if (!thread || !main_fn || thread->started) return ZARN_EINVAL;
  RuntimeThreadStart* start = (RuntimeThreadStart*)malloc(sizeof *start);
  if (!start) return ZARN_ENOMEM;
  start->main_fn = main_fn;
  start->argument = argument;
  int rc = platform_thread_start(thread, runtime_thread_trampoline, start);
  // After a successful start the record belongs to the trampoline; it is freed here only when no
  // thread will run.
  if (rc != 0) free(start);
  return rc;
}
