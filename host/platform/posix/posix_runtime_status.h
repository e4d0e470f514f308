// The status code for an errno value returned by a threads or clock call.
#pragma once

#include <errno.h>

#include "host/common/status.h"

inline int posix_runtime_status(int err) {
  switch (err) {
    case 0: return ZARN_OK;
    case EPERM: return ZARN_EPERM;
    case EAGAIN: return ZARN_EAGAIN;
    case ENOMEM: return ZARN_ENOMEM;
    case EBUSY: return ZARN_EBUSY;
    case EINVAL: return ZARN_EINVAL;
    case EDEADLK: return ZARN_EDEADLK;
    case ETIMEDOUT: return ZARN_ETIMEDOUT;
    case ENOTSUP: return ZARN_ENOTSUP;
    default: return ZARN_EIO;
  }
}
