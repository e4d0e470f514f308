#include "enginehost/engine/engine_host.h"
#include "host/entry/host_entry.h"
#include "host/platform/entry.h"
#include "programs/identity/release_identity_table.h"

static int game_main(int argc, char** argv, const ReleaseIdentity* expected) {
  return host_main_with(argc, argv, expected, engine_host_title_engine());
}

static int game_wmain(int argc, PlatformWChar** argv) {
  return host_wmain_run(argc, argv, game_main, release_identity_builtin());
}

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, game_wmain); }
