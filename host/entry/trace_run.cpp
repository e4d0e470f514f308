/*
 * Runs the main function directly when tracing is off, otherwise between trace writer start and
 * stop, whose failures leave the exit code unchanged.
 */
#include "host/entry/trace_run.h"

#include <stdio.h>

#include "host/runtime/trace_writer.h"

int host_run_traced(HostMainFn main_fn, int argc, char** argv, const ReleaseIdentity* expected) {
  if (!trace_switch_enabled()) return main_fn(argc, argv, expected);
  int started = trace_writer_start(stderr);
  int code = main_fn(argc, argv, expected);
  if (started && !trace_writer_stop()) fputs("NATIVE_FRAME_TRACE_FAILURE\n", stderr);
  return code;
}
