#include "host/platform/console.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/common/status.h"

int platform_stream_is_console(PlatformStream stream) {
  return isatty(stream == PLATFORM_STDERR ? 2 : 1) ? 1 : 0;
}

const PlatformWChar* platform_console_line_end(void) { return u"\n"; }

const char* platform_file_name_noun(void) { return "file name"; }

int platform_console_write(PlatformStream stream, const PlatformWChar* text, size_t length) {
  if (!text) return ZARN_EINVAL;
  char* utf8 = nullptr;
  size_t bytes = 0;
  int rc = platform_utf16_to_utf8_n(text, length, &utf8, &bytes);
  if (rc != 0) return rc;
  FILE* f = stream == PLATFORM_STDERR ? stderr : stdout;
  size_t written = fwrite(utf8, 1, bytes, f);
  free(utf8);
  if (written != bytes || fflush(f) != 0) return ZARN_EIO;
  return ZARN_OK;
}
