/*
 * Starts the check tool, passing check_main the wide command line and the release identity built
 * into the program.
 */
#include "host/entry/host_entry.h"
#include "host/platform/entry.h"
#include "programs/identity/release_identity_table.h"
#include "tools/check/check_main.h"

static int check_wmain(int argc, PlatformWChar** argv) {
  return host_wmain_run(argc, argv, check_main, release_identity_builtin());
}

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, check_wmain); }
