#include <stdio.h>

#include "host/common/status.h"
#include "host/entry/startup.h"

// The check opens the user data and media first; until those land it fails there.
int run_installation_check(const CommandLineOptions* options) {
  if (!options || !options->check) return ZARN_EINVAL;
  fputs("Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n", stderr);
  return ZARN_ENOENT;
}
