/*
 * Converts the wide command line to UTF-8, prepares SDL and runs the main function through
 * host_run_traced; the converted strings stay allocated until that call returns.
 */
#include "host/entry/host_entry.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include "host/entry/trace_run.h"

int host_wmain_run(int argc, PlatformWChar** argv, HostMainFn main_fn, const ReleaseIdentity* expected) {
  if (argc < 0) argc = 0;
  // The extra zeroed slot keeps the array null-terminated, as argv is, even with no arguments.
  char** utf8 = (char**)calloc((size_t)argc + 1, sizeof(char*));
  if (!utf8) return 1;
  for (int i = 0; i < argc; ++i) {
    int rc = platform_utf16_to_utf8(argv[i], &utf8[i]);
    if (rc != 0) {
      fprintf(stderr, "Cannot convert command line to UTF-8 (error %d).\n", rc);
      for (int j = 0; j < i; ++j) free(utf8[j]);
      free(utf8);
      return 2;
    }
  }
  SDL_SetMainReady();
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
  int result = host_run_traced(main_fn, argc, utf8, expected);
  for (int i = 0; i < argc; ++i) free(utf8[i]);
  free(utf8);
  return result;
}
