#include "host/common/status.h"

namespace {

// The Windows C runtime's message table for its own numbers 0 to 42.
const char* const kRuntimeMessages[] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

// Its texts for the POSIX numbers 100 to 140 (lower case, as the runtime words them);
// 43 to 99 and everything past 140 have none.
const int kPosixFirst = 100;
const char* const kPosixMessages[] = {
    "address in use",
    "address not available",
    "address family not supported",
    "connection already in progress",
    "bad message",
    "operation canceled",
    "connection aborted",
    "connection refused",
    "connection reset",
    "destination address required",
    "host unreachable",
    "identifier removed",
    "operation in progress",
    "already connected",
    "too many symbolic link levels",
    "message size",
    "network down",
    "network reset",
    "network unreachable",
    "no buffer space",
    "no message available",
    "no link",
    "no message",
    "no protocol option",
    "no stream resources",
    "not a stream",
    "not connected",
    "state not recoverable",
    "not a socket",
    "not supported",
    "operation not supported",
    "other",
    "value too large",
    "owner dead",
    "protocol error",
    "protocol not supported",
    "wrong protocol type",
    "timer expired",
    "timed out",
    "text file busy",
    "operation would block",
};

}  // namespace

const char* zarn_strerror(int code) {
  const int count = (int)(sizeof(kRuntimeMessages) / sizeof(kRuntimeMessages[0]));
  const int posix_count = (int)(sizeof(kPosixMessages) / sizeof(kPosixMessages[0]));
  if (code >= 0 && code < count) return kRuntimeMessages[code];
  if (code >= kPosixFirst && code < kPosixFirst + posix_count) return kPosixMessages[code - kPosixFirst];
  return "Unknown error";
}

int win32_error_to_errno(uint32_t win_error) {
  switch (win_error) {
    case 2:   // file not found
    case 3:   // path not found
    case 15:  // invalid drive
      return ZARN_ENOENT;
    case 4: return ZARN_EMFILE;  // too many open files
    case ZARN_WIN_ERROR_ACCESS_DENIED: return ZARN_EACCES;
    case ZARN_WIN_ERROR_INVALID_HANDLE: return ZARN_EBADF;
    case ZARN_WIN_ERROR_NOT_ENOUGH_MEMORY:
    case ZARN_WIN_ERROR_OUTOFMEMORY: return ZARN_ENOMEM;
    case 17: return ZARN_EXDEV;  // not same device
    case 19: return ZARN_EROFS;  // write protect
    case 32:  // sharing violation
    case 33:  // lock violation
      return ZARN_EBUSY;
    case 39:   // handle disk full
    case 112:  // disk full
      return ZARN_ENOSPC;
    case ZARN_WIN_ERROR_NOT_SUPPORTED: return ZARN_ENOTSUP;
    case 80:   // file exists
    case 183:  // already exists
      return ZARN_EEXIST;
    case ZARN_WIN_ERROR_INVALID_PARAMETER:
    case 123:  // invalid name
      return ZARN_EINVAL;
    case 145: return ZARN_ENOTEMPTY;     // directory not empty
    case 206: return ZARN_ENAMETOOLONG;  // file name exceeds range
    case 223: return ZARN_EFBIG;         // file too large
    case 267: return ZARN_ENOTDIR;       // directory name invalid
    case ZARN_WIN_ERROR_OPERATION_ABORTED: return ZARN_ECANCELED;
    case 1113: return ZARN_EILSEQ;       // no Unicode translation
    default: return ZARN_EIO;
  }
}
