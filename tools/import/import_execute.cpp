#include "host/common/status.h"
#include "tools/import/import_main.h"

// The media layer and the package writer are not built yet.
int import_execute(ImportMode mode, const char* source, const char* target) {
  (void)mode;
  (void)source;
  (void)target;
  return ZARN_ENOTSUP;
}
