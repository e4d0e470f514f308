/*
 * Writes UTF-16 text to standard output or error, choosing the route on each call. A real console
 * gets the wide text directly, while a file or pipe gets UTF-8 through the C stream.
 */
#include "host/platform/console.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/platform/win32/win32_util.h"

namespace {
HANDLE stream_handle(PlatformStream stream) {
  return GetStdHandle(stream == PLATFORM_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}
}  // namespace

int platform_stream_is_console(PlatformStream stream) {
  HANDLE h = stream_handle(stream);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on console handles, which sorts out files and pipes. The handle
  // may also be null when the process has no such stream.
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? 1 : 0;
}

const PlatformWChar* platform_console_line_end(void) { return u"\r\n"; }

const char* platform_file_name_noun(void) { return "Windows filename"; }

int platform_console_write(PlatformStream stream, const PlatformWChar* text, size_t length) {
  if (!text) return ZARN_EINVAL;
  FILE* f = stream == PLATFORM_STDERR ? stderr : stdout;
  if (platform_stream_is_console(stream)) {
    // What the C runtime buffered goes first, so the order stays as written.
    fflush(f);
    HANDLE h = stream_handle(stream);
    while (length > 0) {
      // Long text goes out in pieces: 40000 units are sent as 16384, 16384 and 7232 when each
      // write is complete.
      DWORD chunk = length > 16384 ? 16384 : (DWORD)length;
      DWORD written = 0;
      if (!WriteConsoleW(h, text, chunk, &written, nullptr)) return win32_last_status();
      // Without this, a write that moves nothing would loop forever.
      if (written == 0) return ZARN_EIO;
      text += written;
      length -= written;
    }
    return ZARN_OK;
  }
  // Redirected output gets UTF-8, as a terminal here would.
  char* utf8 = nullptr;
  size_t bytes = 0;
  int rc = platform_utf16_to_utf8_n(text, length, &utf8, &bytes);
  if (rc != 0) return rc;
  size_t written = fwrite(utf8, 1, bytes, f);
  free(utf8);
  // The flush brings out errors that buffering would otherwise hide from the caller.
  if (written != bytes || fflush(f) != 0) return ZARN_EIO;
  return ZARN_OK;
}
