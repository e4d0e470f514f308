/*
 * Runs an offline installation check from the command line, returning 2 for bad arguments, 1 for a
 * failed thread claim or check, and 0 on success or help.
 */
#include "tools/check/check_main.h"

#include <stdio.h>

#include "host/entry/host_entry.h"
#include "host/entry/installation_check.h"
#include "host/runtime/host_thread.h"

int check_main(int argc, char** argv, const ReleaseIdentity* expected) {
  if (!host_thread_claim()) return 1;
  CommandLineOptions options;
  if (parse_command_line(&options, argc, argv, 1) != 0) return 2;
  if (options.help) return 0;
  int r = run_installation_check(&options, expected);
  if (r != 0) {
    fprintf(stderr, "Offline installation check failed (error %d).\n", r);
    return 1;
  }
  return 0;
}
