#include <string.h>

#include "host/common/status.h"
#include "host/media/media_open.h"
#include "tools/import/import_main.h"
#include "tools/import/package_writer.h"

int import_execute(ImportMode mode, const char* source, const char* target, const ReleaseIdentity* expected) {
  if (!source || !expected || (mode == IMPORT_MODE_IMPORT && !target)) return ZARN_EINVAL;
  RetailMedia media;
  memset(&media, 0, sizeof(media));
  // An import leaves the content pass to the writer, which hashes while it copies.
  int rc = media_open(&media, source, mode == IMPORT_MODE_VERIFY ? 1 : 0, expected);
  if (rc == 0 && mode == IMPORT_MODE_IMPORT) rc = import_write_package(&media, target);
  int close_rc = media_close(&media);
  return rc != 0 ? rc : close_rc;
}
