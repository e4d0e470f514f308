#include "host/platform/entry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/platform/win32/win32_util.h"

#include <shellapi.h>

// The narrow vector the C runtime made is ignored: the system's own wide command line is
// split as the runtime splits it, so no argument passes through a code page.
int platform_run_wide_main(int argc, char** argv, PlatformWideMain wide_main) {
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* system_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!system_args) return 1;
  PlatformWChar** wide = (PlatformWChar**)calloc((size_t)count + 1, sizeof(PlatformWChar*));
  bool ok = wide != nullptr;
  for (int i = 0; ok && i < count; ++i) {
    size_t n = wcslen(system_args[i]);
    wide[i] = (PlatformWChar*)malloc((n + 1) * sizeof(PlatformWChar));
    if (!wide[i]) {
      ok = false;
      break;
    }
    memcpy(wide[i], system_args[i], (n + 1) * sizeof(PlatformWChar));
  }
  LocalFree(system_args);
  int rc = 1;
  if (ok) rc = wide_main(count, wide);
  if (wide) {
    for (int i = 0; i < count; ++i) free(wide[i]);
    free(wide);
  }
  return rc;
}

// TerminateProcess, not ExitProcess: no library detach code runs under the live threads.
void platform_exit_now(int code) {
  fflush(stdout);
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), (UINT)code);
  for (;;) Sleep(INFINITE);
}
