// The one errno map (errors.cpp), as the calls of this folder use it.
#pragma once

#include <errno.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

// A threads or clock call's result: 0 stays 0, an error number goes through the map.
inline int posix_runtime_status(int err) { return err == 0 ? ZARN_OK : platform_status_from_errno(err); }

// A call that names a file and just failed with e. The last component is never followed,
// so a link met there is refused as a reparse point is (22); a folder part that is a file
// is a path that cannot be found (2), as the Windows calls report it.
inline int posix_lookup_status(int e) {
  if (e == ELOOP) return ZARN_EINVAL;
  if (e == ENOTDIR) return ZARN_ENOENT;
  return platform_status_from_errno(e);
}
