// The game program's entry and main function.
#pragma once

#include "host/platform/text.h"

struct ReleaseIdentity;

// A program's main function; media are verified against the expected release.
typedef int (*HostMainFn)(int argc, char** argv, const ReleaseIdentity* expected);

// The wide entry of a program whose main function is main_fn: converts the arguments to
// UTF-8 ("Cannot convert command line to UTF-8 (error %d)." and exit code 2 on failure),
// readies SDL, sets the DPI hints, and runs main_fn with expected (inside the trace writer
// when time-series tracing is on). Returns the exit code.
int host_wmain_run(int argc, PlatformWChar** argv, HostMainFn main_fn, const ReleaseIdentity* expected);

struct TitleEngine;

// The game's start-up, main loop and shut-down with the engine host that engine runs;
// returns the exit code.
int host_main_with(int argc, char** argv, const ReleaseIdentity* expected, const TitleEngine* engine);
// The same without an engine host: start-up stops where it would be created.
int host_main(int argc, char** argv, const ReleaseIdentity* expected);
