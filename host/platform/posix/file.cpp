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
#include "host/platform/errors.h"

namespace {

// The host's errno numbers differ from ours; every system failure passes through here.
int status_from_errno(int e) { return platform_status_from_errno(e); }

int fd_of(PlatformFileHandle h) {
  if (h < 0 || h > INT_MAX) return -1;
  return (int)h;
}

uint64_t stat_time_ns(const struct timespec& t) {
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int open_checked(const char* path, int flags, mode_t mode, PlatformFileHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_FILE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The last component is a link: refused like a reparse point.
    if (errno == ELOOP) return ZARN_EINVAL;
    return status_from_errno(errno);
  }
  *out = fd;
  return 0;
}

}  // namespace

int platform_file_open_read(const PlatformPathChar* path, PlatformFileHandle* out) {
  // Non-blocking only for the open itself, so a named pipe cannot hang us here.
  int rc = open_checked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, out);
  if (rc != 0) return rc;
  int fd = (int)*out;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    rc = status_from_errno(errno);
    close(fd);
    *out = PLATFORM_FILE_NONE;
    return rc;
  }
  return 0;
}

int platform_file_duplicate(PlatformFileHandle file, PlatformFileHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_FILE_NONE;
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return status_from_errno(errno);
  *out = d;
  return 0;
}

int platform_file_close(PlatformFileHandle file) {
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  // Linux releases the descriptor even when close reports EINTR; never retry.
  if (close(fd) != 0 && errno != EINTR) return status_from_errno(errno);
  return 0;
}

int platform_file_info(PlatformFileHandle file, PlatformFileInfo* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  struct stat st;
  if (fstat(fd, &st) != 0) return status_from_errno(errno);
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
  return 0;
}

int platform_file_read_once(PlatformFileHandle file, uint64_t offset, void* destination,
                            uint32_t length, uint32_t* transferred) {
  if (!transferred) return ZARN_EINVAL;
  *transferred = 0;
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  if (length && !destination) return ZARN_EINVAL;
  if (offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = pread(fd, destination, length, (off_t)offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return status_from_errno(errno);
  *transferred = (uint32_t)n;
  return 0;
}

int platform_file_flush(PlatformFileHandle file) {
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  if (fsync(fd) != 0) return status_from_errno(errno);
  return 0;
}

int platform_read_event_create(intptr_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 1;  // pread completes synchronously; nothing to wait on
  return 0;
}

int platform_read_event_close(intptr_t event) {
  return event == 1 ? 0 : ZARN_EBADF;
}

int platform_file_rename_by_handle(PlatformFileHandle file, const PlatformPathChar* target,
                                   int replace) {
  int fd = fd_of(file);
  if (fd < 0) return ZARN_EBADF;
  if (!target || !target[0]) return ZARN_EINVAL;
  // The open file's current name, then proof that the name still denotes this file.
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char* current = (char*)malloc(PATH_MAX + 1);
  if (!current) return ZARN_ENOMEM;
  ssize_t n = readlink(link, current, PATH_MAX);
  if (n < 0 || n >= PATH_MAX) {
    int rc = n < 0 ? status_from_errno(errno) : ZARN_ENAMETOOLONG;
    free(current);
    return rc;
  }
  current[n] = 0;
  struct stat held;
  struct stat named;
  if (fstat(fd, &held) != 0) {
    int rc = status_from_errno(errno);
    free(current);
    return rc;
  }
  if (lstat(current, &named) != 0) {
    free(current);
    return ZARN_ENOENT;  // the file has no name left (deleted)
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    free(current);
    return ZARN_EIO;
  }
  int rc = 0;
  if (renameat2(AT_FDCWD, current, AT_FDCWD, target, replace ? 0u : (unsigned)RENAME_NOREPLACE) != 0)
    rc = status_from_errno(errno);
  free(current);
  return rc;
}

int platform_dir_open(const PlatformPathChar* path, PlatformFileHandle* out) {
  return open_checked(path, O_RDONLY | O_DIRECTORY, 0, out);
}

int platform_dir_rename(PlatformFileHandle from_dir, const PlatformPathChar* from_name,
                        PlatformFileHandle to_dir, const PlatformPathChar* to_name, int replace) {
  int a = fd_of(from_dir);
  int b = fd_of(to_dir);
  if (a < 0 || b < 0) return ZARN_EBADF;
  if (!from_name || !from_name[0] || !to_name || !to_name[0]) return ZARN_EINVAL;
  if (renameat2(a, from_name, b, to_name, replace ? 0u : (unsigned)RENAME_NOREPLACE) != 0)
    return status_from_errno(errno);
  return 0;
}

int platform_dir_unlink(PlatformFileHandle dir, const PlatformPathChar* name, int is_dir) {
  int d = fd_of(dir);
  if (d < 0) return ZARN_EBADF;
  if (!name || !name[0]) return ZARN_EINVAL;
  if (unlinkat(d, name, is_dir ? AT_REMOVEDIR : 0) != 0) return status_from_errno(errno);
  return 0;
}

int platform_full_path(const PlatformPathChar* path, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!path || !path[0]) return ZARN_EINVAL;
  size_t path_len = strlen(path);
  char* cwd = nullptr;
  size_t cwd_len = 0;
  if (path[0] != '/') {
    cwd = getcwd(nullptr, 0);
    if (!cwd) return status_from_errno(errno);
    cwd_len = strlen(cwd);
  }
  // Working copy: cwd + "/" + path, then components resolved in place.
  size_t cap = cwd_len + 1 + path_len + 2;
  char* joined = (char*)malloc(cap);
  char* result = (char*)malloc(cap);
  if (!joined || !result) {
    free(cwd);
    free(joined);
    free(result);
    return ZARN_ENOMEM;
  }
  size_t j = 0;
  if (cwd) {
    memcpy(joined, cwd, cwd_len);
    j = cwd_len;
    joined[j++] = '/';
  }
  memcpy(joined + j, path, path_len);
  j += path_len;
  joined[j] = 0;
  free(cwd);

  size_t r = 0;
  size_t i = 0;
  while (i < j) {
    while (i < j && joined[i] == '/') ++i;
    size_t start = i;
    while (i < j && joined[i] != '/') ++i;
    size_t len = i - start;
    if (len == 0 || (len == 1 && joined[start] == '.')) continue;
    if (len == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (r > 0 && result[r - 1] != '/') --r;
      if (r > 0) --r;  // drop the separator too
      continue;
    }
    result[r++] = '/';
    memcpy(result + r, joined + start, len);
    r += len;
  }
  if (r == 0) result[r++] = '/';
  result[r] = 0;
  free(joined);
  if (r + 1 > PATH_MAX) {
    free(result);
    return ZARN_ENAMETOOLONG;
  }
  *out = result;
  return 0;
}
