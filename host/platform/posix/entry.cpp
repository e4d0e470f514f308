#include "host/platform/entry.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int platform_run_wide_main(int argc, char** argv, PlatformWideMain wide_main) {
  if (argc < 0) argc = 0;
  PlatformWChar** wide = (PlatformWChar**)calloc((size_t)argc + 1, sizeof(PlatformWChar*));
  if (!wide) return 1;
  for (int i = 0; i < argc; ++i) {
    if (platform_utf8_to_utf16_escaped(argv[i], &wide[i]) != 0) {
      for (int j = 0; j < i; ++j) free(wide[j]);
      free(wide);
      return 1;
    }
  }
  int rc = wide_main(argc, wide);
  for (int i = 0; i < argc; ++i) free(wide[i]);
  free(wide);
  return rc;
}

void platform_exit_now(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
