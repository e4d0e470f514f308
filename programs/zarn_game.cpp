#include "host/entry/host_entry.h"
#include "host/platform/entry.h"
#include "host/platform/interrupt.h"
#include "programs/assembly/product_assembly.h"
#include "programs/identity/release_identity_table.h"

static int game_main(int argc, char** argv, const ReleaseIdentity* expected) {
  // An interrupt (Ctrl+C, a closed terminal, SIGTERM) stops the start-up between its steps
  // and the running game as closing its window does. Should catching fail, an interrupt
  // ends the program as it would without.
  (void)platform_interrupt_catch();
  return host_main_with(argc, argv, expected, product_title_engine());
}

static int game_wmain(int argc, PlatformWChar** argv) {
  return host_wmain_run(argc, argv, game_main, release_identity_builtin());
}

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, game_wmain); }
