#include "host/platform/posix/posix_path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/platform/posix/posix_status.h"

int posix_at_open(const char* path, PosixAt* at) {
  at->dir = AT_FDCWD;
  at->rest = path;
  const char* p = path;
  while (strlen(p) >= PATH_MAX) {
    // The longest run of whole components that fits, ending before a separator.
    const char* cut = p + PATH_MAX - 1;
    while (cut > p && *cut != '/') --cut;
    if (cut == p) {
      posix_at_close(at);
      return ZARN_ENAMETOOLONG;  // a single component longer than any name
    }
    size_t len = (size_t)(cut - p);
    char* piece = (char*)malloc(len + 1);
    if (!piece) {
      posix_at_close(at);
      return ZARN_ENOMEM;
    }
    memcpy(piece, p, len);
    piece[len] = 0;
    int fd;
    do {
      fd = openat(at->dir, piece, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int e = errno;
    free(piece);
    posix_at_close(at);
    if (fd < 0) return posix_lookup_status(e);
    at->dir = fd;
    p = cut + 1;
    while (*p == '/') ++p;  // a doubled separator must not make the rest absolute
    at->rest = p;
  }
  return ZARN_OK;
}

void posix_at_close(PosixAt* at) {
  if (at->dir != AT_FDCWD) close(at->dir);
  at->dir = AT_FDCWD;
}
