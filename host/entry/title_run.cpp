#include <stdio.h>

#include "host/common/status.h"
#include "host/entry/startup.h"

// The user-data folder, the media layer and the engine host are not built yet: start-up
// stops where opening the user data and media would, through the normal failure lines.
static int open_retail_media_unavailable(void) {
  fputs("Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n", stderr);
  return ZARN_ENOENT;
}

int host_run_title(const CommandLineOptions* options, int argc, char** argv) {
  (void)options;
  (void)argc;
  (void)argv;
  int error = open_retail_media_unavailable();
  if (error == 0) return 0;
  fprintf(stderr, "native title error: %s (%d)\n", zarn_strerror(error), error);
  return 1;
}
