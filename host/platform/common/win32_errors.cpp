#include "host/common/status.h"
#include "host/platform/errors.h"

int win32_error_to_errno(uint32_t win_error) {
  switch (win_error) {
    case PLATFORM_WIN_ERROR_FILE_NOT_FOUND:
    case 3:   // path not found
    case 15:  // invalid drive
      return ZARN_ENOENT;
    case 4: return ZARN_EMFILE;  // too many open files
    case PLATFORM_WIN_ERROR_ACCESS_DENIED: return ZARN_EACCES;
    case PLATFORM_WIN_ERROR_INVALID_HANDLE: return ZARN_EBADF;
    case PLATFORM_WIN_ERROR_NOT_ENOUGH_MEMORY:
    case PLATFORM_WIN_ERROR_OUTOFMEMORY: return ZARN_ENOMEM;
    case 17: return ZARN_EXDEV;  // not same device
    case 19: return ZARN_EROFS;  // write protect
    case PLATFORM_WIN_ERROR_SHARING_VIOLATION:
    case 33:  // lock violation
      return ZARN_EBUSY;
    case 39:   // handle disk full
    case 112:  // disk full
      return ZARN_ENOSPC;
    case PLATFORM_WIN_ERROR_NOT_SUPPORTED: return ZARN_ENOTSUP;
    case 80:   // file exists
    case 183:  // already exists
      return ZARN_EEXIST;
    case PLATFORM_WIN_ERROR_INVALID_PARAMETER:
    case 123:  // invalid name
      return ZARN_EINVAL;
    case 145: return ZARN_ENOTEMPTY;     // directory not empty
    case 206: return ZARN_ENAMETOOLONG;  // file name exceeds range
    case 223: return ZARN_EFBIG;         // file too large
    case 267: return ZARN_ENOTDIR;       // directory name invalid
    case PLATFORM_WIN_ERROR_OPERATION_ABORTED: return ZARN_ECANCELED;
    case 1113: return ZARN_EILSEQ;       // no Unicode translation
    default: return ZARN_EIO;
  }
}
