#include "host/platform/staged_file.h"

#include "host/platform/errors.h"

#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/status.h"

namespace {

int fd_of(PlatformFileHandle h) {
  if (h < 0 || h > INT_MAX) return -1;
  return (int)h;
}

bool name_ok(const char* name) {
  if (!name || !name[0]) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/') return false;
  return true;
}

// 0 when name in folder is the very file held by fd; 5 when it is another file or gone.
int name_denotes(int folder, const char* name, int fd) {
  struct stat held;
  struct stat named;
  if (fstat(fd, &held) != 0) return platform_last_status();
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return ZARN_EIO;
    return platform_last_status();
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return ZARN_EIO;
  return 0;
}

int unlink_checked(int folder, const char* name, int fd) {
  int rc = name_denotes(folder, name, fd);
  if (rc != 0) return rc;
  if (unlinkat(folder, name, 0) != 0) return platform_last_status();
  return 0;
}

}  // namespace

uint32_t platform_process_id(void) { return (uint32_t)getpid(); }

int platform_name_exists(const PlatformPathChar* path, int* exists) {
  if (!exists) return ZARN_EINVAL;
  *exists = 0;
  if (!path || !path[0]) return ZARN_EINVAL;
  struct stat st;
  if (lstat(path, &st) == 0) {
    *exists = 1;
    return 0;
  }
  // A folder part that is missing or not a folder: the path cannot be found.
  if (errno == ENOTDIR) return ZARN_ENOENT;
  if (errno == ENOENT) return 0;
  return platform_last_status();
}

int platform_staged_folder_open(const PlatformPathChar* path, PlatformFileHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_FILE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platform_last_status();
  *out = fd;
  return 0;
}

int platform_staged_create(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_FILE_NONE;
  int dir = fd_of(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  int fd;
  do {
    fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platform_last_status();
  *out = fd;
  return 0;
}

int platform_staged_open_read(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_FILE_NONE;
  int dir = fd_of(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  int fd;
  do {
    fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? ZARN_EINVAL : platform_last_status();
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int rc = platform_last_status();
    close(fd);
    return rc;
  }
  *out = fd;
  return 0;
}

int platform_staged_stream_open(PlatformFileHandle file, FILE** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PlatformFileHandle copy = PLATFORM_FILE_NONE;
  int rc = platform_file_duplicate(file, &copy);
  if (rc != 0) return rc;
  errno = 0;
  FILE* stream = fdopen((int)copy, "wb");
  if (!stream) {
    rc = platform_last_status();
    platform_file_close(copy);
    return rc;
  }
  *out = stream;
  return 0;
}

int platform_staged_commit(PlatformFileHandle folder, const PlatformPathChar* from_name, PlatformFileHandle file,
                      const PlatformPathChar* to_name) {
  int dir = fd_of(folder);
  int fd = fd_of(file);
  if (dir < 0 || fd < 0) return ZARN_EBADF;
  if (!name_ok(from_name) || !name_ok(to_name)) return ZARN_EINVAL;
  int rc = name_denotes(dir, from_name, fd);
  if (rc != 0) return rc;
  if (renameat2(dir, from_name, dir, to_name, RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return platform_status_from_errno(e);
    // No rename-without-replace on this file system: a second name, which never replaces
    // either, then the temporary name goes.
    if (linkat(dir, from_name, dir, to_name, 0) != 0) return platform_last_status();
    // The file is complete under its final name; a temporary name that cannot be removed
    // only leaves a second link behind, so the commit stands.
    (void)unlink_checked(dir, from_name, fd);
  }
  // The new name must reach the disk too, or a crash could lose it; the file's contents
  // were flushed before, so the name never shows an incomplete file.
  (void)fsync(dir);
  return 0;
}

int platform_staged_discard(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle file) {
  int dir = fd_of(folder);
  int fd = fd_of(file);
  if (dir < 0 || fd < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  return unlink_checked(dir, name, fd);
}

#endif
