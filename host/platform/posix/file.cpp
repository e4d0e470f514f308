#include "host/platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/status.h"
#include "host/platform/posix/posix_handle.h"
#include "host/platform/posix/posix_path.h"
#include "host/platform/posix/posix_status.h"

namespace {

uint64_t stat_time_ns(const struct timespec& t) {
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

}  // namespace

int platform_handle_close(PlatformHandle handle) {
  if (handle == PLATFORM_HANDLE_NONE) return ZARN_OK;
  int fd = posix_fd(handle);
  if (fd < 0) return ZARN_EBADF;
  // Linux releases the descriptor even when close reports EINTR; never retry.
  if (close(fd) != 0 && errno != EINTR) return platform_last_status();
  return ZARN_OK;
}

int platform_file_open_read(const PlatformPathChar* path, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  PosixAt at;
  int rc = posix_at_open(path, &at);
  if (rc != 0) return rc;
  // Non-blocking only for the open itself, so a named pipe cannot hang us here.
  int fd;
  do {
    fd = openat(at.dir, at.rest, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  int e = errno;
  posix_at_close(&at);
  if (fd < 0) return posix_lookup_status(e);
  rc = posix_clear_nonblock(fd);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  *out = posix_handle(fd);
  return ZARN_OK;
}

int platform_file_duplicate(PlatformHandle file, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return platform_last_status();
  *out = posix_handle(d);
  return ZARN_OK;
}

int platform_file_info(PlatformHandle file, PlatformFileInfo* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  struct stat st;
  if (fstat(fd, &st) != 0) return platform_last_status();
  if (S_ISREG(st.st_mode)) {
    out->type = PLATFORM_FILE_TYPE_DISK;
  } else if (S_ISDIR(st.st_mode)) {
    out->type = PLATFORM_FILE_TYPE_DISK;
    out->attributes |= PLATFORM_FILE_ATTR_DIRECTORY;
  } else if (S_ISLNK(st.st_mode)) {
    out->type = PLATFORM_FILE_TYPE_DISK;
    out->attributes |= PLATFORM_FILE_ATTR_REPARSE_POINT;
  } else {
    out->type = PLATFORM_FILE_TYPE_OTHER;
    out->attributes |= PLATFORM_FILE_ATTR_DEVICE;
  }
  out->volume = (uint64_t)st.st_dev;
  out->index = (uint64_t)st.st_ino;
  out->size = st.st_size < 0 ? 0 : (uint64_t)st.st_size;
  out->write_time = stat_time_ns(st.st_mtim);
  out->change_time = stat_time_ns(st.st_ctim);
  return ZARN_OK;
}

int platform_file_read_once(PlatformHandle file, uint64_t offset, void* destination,
                            uint32_t length, uint32_t* transferred) {
  if (!transferred) return ZARN_EINVAL;
  *transferred = 0;
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  if (length && !destination) return ZARN_EINVAL;
  if (offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = pread(fd, destination, length, (off_t)offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform_last_status();
  *transferred = (uint32_t)n;
  return ZARN_OK;
}

int platform_file_read(PlatformHandle file, void* destination, uint32_t length, uint32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  if (length && !destination) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = read(fd, destination, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_file_write(PlatformHandle file, const void* source, uint32_t length, uint32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  if (length && !source) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = write(fd, source, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_file_flush(PlatformHandle file) {
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  if (fsync(fd) != 0) return platform_last_status();
  return ZARN_OK;
}

int platform_file_stream_open(PlatformHandle file, FILE** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PlatformHandle copy = PLATFORM_HANDLE_NONE;
  int rc = platform_file_duplicate(file, &copy);
  if (rc != 0) return rc;
  errno = 0;
  FILE* stream = fdopen(posix_fd(copy), "wb");
  if (!stream) {
    rc = platform_last_status();
    platform_handle_close(copy);
    return rc;
  }
  *out = stream;
  return ZARN_OK;
}

int platform_read_event_create(PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;  // pread completes at once; there is nothing to wait on
  return ZARN_OK;
}

int platform_file_rename_by_handle(PlatformHandle file, const PlatformPathChar* target, int replace) {
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  if (!target || !target[0]) return ZARN_EINVAL;
  // The open file's current name, then proof that the name still denotes this file.
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char* current = (char*)malloc(PATH_MAX + 1);
  if (!current) return ZARN_ENOMEM;
  ssize_t n = readlink(link, current, PATH_MAX);
  if (n < 0 || n >= PATH_MAX) {
    int rc = n < 0 ? platform_last_status() : ZARN_ENAMETOOLONG;
    free(current);
    return rc;
  }
  current[n] = 0;
  struct stat held;
  struct stat named;
  int rc = ZARN_OK;
  if (fstat(fd, &held) != 0) {
    rc = platform_last_status();
  } else if (lstat(current, &named) != 0) {
    rc = ZARN_ENOENT;  // the file has no name left (deleted)
  } else if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    rc = ZARN_EIO;
  } else {
    PosixAt at;
    rc = posix_at_open(target, &at);
    if (rc == 0 && renameat2(AT_FDCWD, current, at.dir, at.rest,
                             replace ? 0u : (unsigned)RENAME_NOREPLACE) != 0)
      rc = platform_last_status();
    posix_at_close(&at);
  }
  free(current);
  return rc;
}
