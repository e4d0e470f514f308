// A program's main function inside the trace writer when time-series tracing is on.
#pragma once

#include "host/entry/host_entry.h"

// Runs main_fn; when time-series tracing is on for this thread, inside the trace writer.
int host_run_traced(HostMainFn main_fn, int argc, char** argv, const ReleaseIdentity* expected);
