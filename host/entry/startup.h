// The steps of start-up that host_main and the check program call.
#pragma once

#include "host/entry/command_line.h"
#include "host/entry/host_entry.h"

// Runs main_fn; when time-series tracing is on for this thread, inside the trace writer.
int host_run_traced(HostMainFn main_fn, int argc, char** argv);

// The offline installation check ("--check"); 0 or the first failure's status. Report
// lines go to standard output; the caller prints the failure line.
int run_installation_check(const CommandLineOptions* options);

// Start-up after the command line: user data, media, video preferences, the engine host
// and its main loop, shut-down. Returns the exit code (0, or 1 after "native title error").
int host_run_title(const CommandLineOptions* options, int argc, char** argv);
