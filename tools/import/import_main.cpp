#include "tools/import/import_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/console.h"
#include "host/platform/interrupt.h"

const char* import_reason_text(int status) {
  switch (status) {
    case ZARN_EILSEQ: return "invalid filename or title data";
    case ZARN_EBADMSG: return "incorrect USA media catalog or content digest";
    case ZARN_ECANCELED: return "operation cancelled";
    case ZARN_ENOTSUP: return "unsupported file operation";
    default: return zarn_strerror(status);
  }
}

// A console gets the line as wide text; anything else (a file, a pipe), or a path that
// cannot be widened, gets it as UTF-8. Once a piece has reached the console the line is
// not started again on the other road, which would print it twice.
static void import_print_success(ImportMode mode, const char* path) {
  if (platform_stream_is_console(PLATFORM_STDOUT)) {
    PlatformWChar* wide = nullptr;
    if (platform_utf8_to_utf16(path, &wide) == 0) {
      static const PlatformWChar kCreated[] = u"Created ";
      static const PlatformWChar kVerified[] = u"Verified ";
      int rc = mode == IMPORT_MODE_VERIFY ? platform_console_write(PLATFORM_STDOUT, kVerified, 9)
                                          : platform_console_write(PLATFORM_STDOUT, kCreated, 8);
      if (rc == 0) {
        platform_console_write(PLATFORM_STDOUT, wide, platform_wcslen(wide));
        const PlatformWChar* line_end = platform_console_line_end();
        platform_console_write(PLATFORM_STDOUT, line_end, platform_wcslen(line_end));
      }
      free(wide);
      if (rc == 0) return;
    }
  }
  printf("%s %s\n", mode == IMPORT_MODE_VERIFY ? "Verified" : "Created", path);
  fflush(stdout);
}

int import_main(int argc, char** argv, const ReleaseIdentity* expected) {
  if (argc != 3 || !argv || !argv[1] || !argv[2]) {
    fprintf(stderr, "usage: %s GAME.iso OUTPUT.pak | --verify FILE\n", IMPORT_PROGRAM_NAME);
    return 2;
  }
  ImportMode mode = strcmp(argv[1], "--verify") == 0 ? IMPORT_MODE_VERIFY : IMPORT_MODE_IMPORT;
  int status = mode == IMPORT_MODE_VERIFY ? import_execute(mode, argv[2], nullptr, expected)
                                          : import_execute(mode, argv[1], argv[2], expected);
  if (status == 0) {
    import_print_success(mode, argv[2]);
    return 0;
  }
  fprintf(stderr, "ZARN %s failed (%s, error %d).\n", mode == IMPORT_MODE_VERIFY ? "verification" : "import",
          import_reason_text(status), status);
  return 1;
}

int import_wmain(int argc, PlatformWChar** argv, const ReleaseIdentity* expected) {
  static char kProgramName[] = IMPORT_PROGRAM_NAME;
  // An interrupt becomes a failure like any other, so the partial file is removed. Should
  // catching fail, an interrupt ends the program as it would without.
  (void)platform_interrupt_catch();
  if (argc != 3) {
    char* only_name[2] = {kProgramName, nullptr};
    return import_main(1, only_name, expected);
  }
  char* first = nullptr;
  char* second = nullptr;
  if (platform_utf16_to_utf8(argv[1], &first) != 0 || platform_utf16_to_utf8(argv[2], &second) != 0) {
    free(first);
    free(second);
    fprintf(stderr, "Cannot convert %s to UTF-8\n", platform_file_name_noun());
    return 2;
  }
  char* vector[4] = {kProgramName, first, second, nullptr};
  int rc = import_main(3, vector, expected);
  free(first);
  free(second);
  return rc;
}
