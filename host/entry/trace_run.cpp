#include "host/entry/startup.h"

// Tracing lands with the trace writer; until then the main function runs directly.
int host_run_traced(HostMainFn main_fn, int argc, char** argv) { return main_fn(argc, argv); }
