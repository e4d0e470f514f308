// Descriptors inside PlatformHandle values.
#pragma once

#include <fcntl.h>
#include <limits.h>

#include "host/platform/file.h"
#include "host/platform/posix/posix_status.h"

// A handle carries the descriptor plus one, so that none (0) is never a descriptor.
inline PlatformHandle posix_handle(int fd) { return (PlatformHandle)fd + 1; }
// The descriptor of a handle; -1 for none and for values no descriptor can have.
inline int posix_fd(PlatformHandle handle) {
  if (handle == PLATFORM_HANDLE_NONE || handle > (PlatformHandle)INT_MAX) return -1;
  return (int)(handle - 1);
}

// Opens made non-blocking so that a pipe cannot stall them go back to blocking reads.
inline int posix_clear_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return platform_last_status();
  return ZARN_OK;
}
