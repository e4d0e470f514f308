// The status code for an errno value returned by a threads or clock call.
#pragma once

#include <errno.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

inline int posix_runtime_status(int err) { return err == 0 ? ZARN_OK : platform_status_from_errno(err); }
