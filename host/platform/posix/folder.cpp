#include "host/platform/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

namespace {

// Handles carry the descriptor plus one, so a zero-filled record holds no handle.
inline int fd_of(PlatformHandle h) { return (int)(h - 1); }
inline PlatformHandle handle_of(int fd) { return (PlatformHandle)fd + 1; }
inline bool handle_valid(PlatformHandle h) { return h != 0 && h <= (PlatformHandle)INT_MAX + 1; }

// A missing parent is a missing file; a link met where none may be is a bad argument;
// a lock someone else holds is busy.
int status_of_errno(int e) {
  switch (e) {
    case ENOTDIR: return ZARN_ENOENT;
    case ELOOP: return ZARN_EINVAL;
    case EWOULDBLOCK: return ZARN_EBUSY;
    default: return platform_status_from_errno(e);
  }
}

int open_folder_at(int dirfd, const char* path, PlatformHandle* out) {
  if (mkdirat(dirfd, path, 0777) != 0 && errno != EEXIST) return status_of_errno(errno);
  int fd = openat(dirfd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or anything that is not a folder in the folder's place is refused.
    int e = errno;
    return (e == ELOOP || e == ENOTDIR) ? ZARN_EINVAL : status_of_errno(e);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return ZARN_EINVAL;
  }
  *out = handle_of(fd);
  return ZARN_OK;
}

bool name_ok(const char* name) { return name && name[0] && !strchr(name, '/'); }

}  // namespace

int platform_folder_open_create(const char* path, PlatformHandle* out) {
  if (out) *out = 0;
  if (!path || !path[0] || !out) return ZARN_EINVAL;
  return open_folder_at(AT_FDCWD, path, out);
}

int platform_folder_child_open_create(PlatformHandle folder, const char* name, PlatformHandle* out) {
  if (out) *out = 0;
  if (!handle_valid(folder) || !name_ok(name) || !out) return ZARN_EINVAL;
  return open_folder_at(fd_of(folder), name, out);
}

int platform_folder_duplicate(PlatformHandle folder, PlatformHandle* out) {
  if (out) *out = 0;
  if (!handle_valid(folder) || !out) return ZARN_EINVAL;
  int fd = fcntl(fd_of(folder), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return status_of_errno(errno);
  *out = handle_of(fd);
  return ZARN_OK;
}

int platform_folder_final_path(PlatformHandle folder, char** out) {
  if (out) *out = nullptr;
  if (!handle_valid(folder) || !out) return ZARN_EINVAL;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd_of(folder));
  char* buf = (char*)malloc(PATH_MAX + 1);
  if (!buf) return ZARN_ENOMEM;
  ssize_t n = readlink(link, buf, PATH_MAX + 1);
  if (n < 0) {
    int e = errno;
    free(buf);
    return status_of_errno(e);
  }
  if (n > PATH_MAX) {
    free(buf);
    return ZARN_ENAMETOOLONG;
  }
  buf[n] = 0;
  *out = buf;
  return ZARN_OK;
}

int platform_handle_close(PlatformHandle handle) {
  if (handle == 0) return ZARN_OK;
  if (!handle_valid(handle)) return ZARN_EBADF;
  if (close(fd_of(handle)) != 0) return status_of_errno(errno);
  return ZARN_OK;
}

int platform_child_open_read(PlatformHandle folder, const char* name, PlatformHandle* out,
                             uint64_t* size) {
  if (out) *out = 0;
  if (size) *size = 0;
  if (!handle_valid(folder) || !name_ok(name) || !out || !size) return ZARN_EINVAL;
  // Non-blocking so a fifo planted under the name cannot stall the open.
  int fd = openat(fd_of(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return e == ELOOP ? ZARN_EINVAL : status_of_errno(e);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ZARN_EINVAL;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *out = handle_of(fd);
  *size = (uint64_t)st.st_size;
  return ZARN_OK;
}

int platform_child_create_new(PlatformHandle folder, const char* name, PlatformHandle* out) {
  if (out) *out = 0;
  if (!handle_valid(folder) || !name_ok(name) || !out) return ZARN_EINVAL;
  int fd = openat(fd_of(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return status_of_errno(errno);
  *out = handle_of(fd);
  return ZARN_OK;
}

int platform_child_lock_open(PlatformHandle folder, const char* name, PlatformHandle* out) {
  if (out) *out = 0;
  if (!handle_valid(folder) || !name_ok(name) || !out) return ZARN_EINVAL;
  int fd = openat(fd_of(folder), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    int e = errno;
    return e == ELOOP ? ZARN_EINVAL : status_of_errno(e);
  }
  *out = handle_of(fd);
  // flock locks belong to the open file, so a second open in this process is refused too,
  // as a second exclusive open is on Windows.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    return (e == EWOULDBLOCK || e == EAGAIN) ? ZARN_EBUSY : status_of_errno(e);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ZARN_EINVAL;
  return ZARN_OK;
}

int platform_handle_read(PlatformHandle file, void* dst, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || (!dst && length) || !done) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = read(fd_of(file), dst, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return status_of_errno(errno);
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_handle_write(PlatformHandle file, const void* src, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || (!src && length) || !done) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = write(fd_of(file), src, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return status_of_errno(errno);
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_handle_flush(PlatformHandle file) {
  if (!handle_valid(file)) return ZARN_EINVAL;
  if (fsync(fd_of(file)) != 0) return status_of_errno(errno);
  return ZARN_OK;
}

int platform_child_replace(PlatformHandle folder, PlatformHandle file, const char* from_name,
                           const char* to_name) {
  if (!handle_valid(folder) || !handle_valid(file) || !name_ok(from_name) || !name_ok(to_name)) {
    return ZARN_EINVAL;
  }
  if (renameat(fd_of(folder), from_name, fd_of(folder), to_name) != 0) return status_of_errno(errno);
  // The folder entry itself must reach the disk too, or a crash could bring the old file back.
  fsync(fd_of(folder));
  return ZARN_OK;
}

int platform_child_discard(PlatformHandle folder, PlatformHandle file, const char* name) {
  if (!handle_valid(folder) || !handle_valid(file) || !name_ok(name)) return ZARN_EINVAL;
  if (unlinkat(fd_of(folder), name, 0) != 0) return status_of_errno(errno);
  return ZARN_OK;
}

int platform_path_exists(const char* path, int* exists) {
  if (exists) *exists = 0;
  if (!path || !exists) return ZARN_EINVAL;
  if (!path[0]) return ZARN_OK;
  struct stat st;
  if (stat(path, &st) == 0) {
    *exists = 1;
    return ZARN_OK;
  }
  int e = errno;
  if (e == ENOENT || e == ENOTDIR) return ZARN_OK;
  return status_of_errno(e);
}

int platform_folder_list(const char* path, PlatformFolderVisit visit, void* user) {
  if (!path || !visit) return ZARN_EINVAL;
  DIR* dir = opendir(path);
  if (!dir) return status_of_errno(errno);
  int result = ZARN_OK;
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (!ent) {
      if (errno != 0) result = status_of_errno(errno);
      break;
    }
    // Only plain files: a pipe, socket or device has no counterpart in a Windows listing,
    // and a pipe handed on to a reader could stall it.
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_REG) continue;
    int r = visit(user, ent->d_name);
    if (r != 0) {
      result = r;
      break;
    }
  }
  if (closedir(dir) != 0 && result == ZARN_OK) result = status_of_errno(errno);
  return result;
}
