#include "host/entry/host_entry.h"
#include "host/platform/entry.h"
#include "programs/identity/release_identity_table.h"

static int game_wmain(int argc, PlatformWChar** argv) {
  return host_wmain_run(argc, argv, host_main, release_identity_builtin());
}

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, game_wmain); }
