/*
 * Claims the host thread, parses the command line, then ends at once for help, runs the offline
 * check or starts the title.
 */
#include <stdio.h>

#include "host/entry/host_entry.h"
#include "host/entry/installation_check.h"
#include "host/entry/title_run.h"
#include "host/runtime/host_thread.h"

int host_main_with(int argc, char** argv, const ReleaseIdentity* expected, const TitleEngine* engine) {
  if (!host_thread_claim()) return 1;
  CommandLineOptions options;
  if (parse_command_line(&options, argc, argv, 0) != 0) return 2;
  if (options.help) return 0;
  if (options.check) {
    int r = run_installation_check(&options, expected);
    if (r != 0) {
      fprintf(stderr, "Offline installation check failed (error %d).\n", r);
      // Every check failure becomes exit code 1; from this function, 2 means only a command line
      // that did not parse.
      return 1;
    }
    return 0;
  }
  return host_run_title(&options, expected, engine, argc, argv);
}

int host_main(int argc, char** argv, const ReleaseIdentity* expected) { return host_main_with(argc, argv, expected, nullptr); }
