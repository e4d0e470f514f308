// The program's wide entry point.
//
// Every program is written against a wide (UTF-16) argument vector, as the Windows entry
// gives it. On POSIX systems the narrow arguments are widened first (invalid UTF-8 bytes
// become lone surrogates, which the strict conversions then refuse), so the programs' own
// entries run the same code on every platform.
#pragma once

#include "host/platform/text.h"

typedef int (*PlatformWideMain)(int argc, PlatformWChar** argv);

// Runs wide_main with the process's arguments and returns its exit code. Exits 1 with no
// message when the wide vector cannot be allocated.
int platform_run_wide_main(int argc, char** argv, PlatformWideMain wide_main);

// Flushes standard output and error and ends the process with code at once, without
// running exit handlers or static destructors: for an exit while threads that own such
// state are still running.
[[noreturn]] void platform_exit_now(int code);
