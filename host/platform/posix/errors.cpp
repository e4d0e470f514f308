#include "host/platform/errors.h"

#include <errno.h>

#include "host/common/status.h"

int platform_status_from_errno(int e) {
  switch (e) {
    case 0: return ZARN_EIO;
    case ENOENT: return ZARN_ENOENT;
    case EPERM:
    case EACCES: return ZARN_EACCES;
    case EBADF: return ZARN_EBADF;
    case ENOMEM: return ZARN_ENOMEM;
    case EINTR: return ZARN_EINTR;
    case EAGAIN: return ZARN_EAGAIN;
    case EBUSY:
    case ETXTBSY: return ZARN_EBUSY;
    case EEXIST: return ZARN_EEXIST;
    case EXDEV: return ZARN_EXDEV;
    case ENODEV: return ZARN_ENODEV;
    case ENOTDIR: return ZARN_ENOTDIR;
    case EISDIR: return ZARN_EISDIR;
    case EINVAL: return ZARN_EINVAL;
    case ENFILE: return ZARN_ENFILE;
    case EMFILE: return ZARN_EMFILE;
    case EFBIG: return ZARN_EFBIG;
    case ENOSPC:
    case EDQUOT: return ZARN_ENOSPC;
    case ESPIPE: return ZARN_ESPIPE;
    case EROFS: return ZARN_EROFS;
    case EMLINK: return ZARN_EMLINK;
    case EPIPE: return ZARN_EPIPE;
    case EDEADLK: return ZARN_EDEADLK;
    case ENAMETOOLONG: return ZARN_ENAMETOOLONG;
    case ENOTEMPTY: return ZARN_ENOTEMPTY;
    case ELOOP: return ZARN_ELOOP;
    case ETIMEDOUT: return ZARN_ETIMEDOUT;
    case EOPNOTSUPP: return ZARN_ENOTSUP;
    default: return ZARN_EIO;
  }
}

int platform_last_status(void) { return platform_status_from_errno(errno); }
