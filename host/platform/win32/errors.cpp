#include "host/platform/errors.h"

#include <errno.h>

#include "host/common/status.h"

// The Windows C runtime numbers its errno values as the program does, so they pass
// through unchanged; only a call that left errno at 0 becomes the generic failure.
int platform_status_from_errno(int runtime_errno) { return runtime_errno == 0 ? ZARN_EIO : runtime_errno; }

int platform_last_status(void) { return platform_status_from_errno(errno); }
