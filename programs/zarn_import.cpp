/*
 * Starts the import tool, handing import_wmain the wide arguments unchanged together with the
 * built-in release identity.
 */
#include "host/platform/entry.h"
#include "programs/identity/release_identity_table.h"
#include "tools/import/import_main.h"

static int import_program_wmain(int argc, PlatformWChar** argv) {
  return import_wmain(argc, argv, release_identity_builtin());
}

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, import_program_wmain); }
