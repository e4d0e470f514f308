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
#include "host/platform/posix/posix_handle.h"
#include "host/platform/posix/posix_path.h"
#include "host/platform/posix/posix_status.h"

namespace {

bool name_ok(const char* name) { return name && name[0] && !strchr(name, '/'); }

int open_at(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder open that failed with e: something that is not a folder under the name is
// refused (22); a folder part that is not a folder is a path that cannot be found.
int not_a_folder_status(int dir, const char* name, int e) {
  struct stat st;
  if (e == ENOTDIR && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return ZARN_EINVAL;
  return posix_lookup_status(e);
}

enum FolderOpen { FOLDER_EXISTING, FOLDER_CREATE };

// A folder opened in dir. An existing one may be reached through a link, as every folder
// part of a path is; one that is created (when missing) must be a plain folder itself. A
// file or anything else in a folder's place is refused (22).
int open_folder_at(int dir, const char* name, FolderOpen how, PlatformHandle* out) {
  if (how == FOLDER_CREATE && mkdirat(dir, name, 0777) != 0 && errno != EEXIST) {
    return posix_lookup_status(errno);
  }
  int fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | (how == FOLDER_CREATE ? O_NOFOLLOW : 0), 0);
  if (fd < 0) return not_a_folder_status(dir, name, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return ZARN_EINVAL;
  }
  *out = posix_handle(fd);
  return ZARN_OK;
}

int open_folder_path(const char* path, FolderOpen how, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  PosixAt at;
  int rc = posix_at_open(path, &at);
  if (rc == 0) rc = open_folder_at(at.dir, at.rest, how, out);
  posix_at_close(&at);
  return rc;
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
  return ZARN_OK;
}

int unlink_checked(int folder, const char* name, int fd) {
  int rc = name_denotes(folder, name, fd);
  if (rc != 0) return rc;
  if (unlinkat(folder, name, 0) != 0) return platform_last_status();
  return ZARN_OK;
}

}  // namespace

int platform_folder_open(const PlatformPathChar* path, PlatformHandle* out) {
  return open_folder_path(path, FOLDER_EXISTING, out);
}

int platform_folder_open_create(const PlatformPathChar* path, PlatformHandle* out) {
  return open_folder_path(path, FOLDER_CREATE, out);
}

int platform_folder_child_open_create(PlatformHandle folder, const PlatformPathChar* name,
                                      PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  int dir = posix_fd(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  return open_folder_at(dir, name, FOLDER_CREATE, out);
}

int platform_folder_duplicate(PlatformHandle folder, PlatformHandle* out) {
  return platform_file_duplicate(folder, out);
}

int platform_child_open_read(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                             uint64_t* size) {
  if (out) *out = PLATFORM_HANDLE_NONE;
  if (size) *size = 0;
  if (!out || !size) return ZARN_EINVAL;
  int dir = posix_fd(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  // Non-blocking so a fifo planted under the name cannot stall the open.
  int fd = open_at(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return posix_lookup_status(errno);
  struct stat st;
  int rc = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? ZARN_EINVAL : posix_clear_nonblock(fd);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  *out = posix_handle(fd);
  *size = (uint64_t)st.st_size;
  return ZARN_OK;
}

int platform_child_create_new(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  int dir = posix_fd(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  int fd = open_at(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0) return posix_lookup_status(errno);
  *out = posix_handle(fd);
  return ZARN_OK;
}

int platform_child_lock_open(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  int dir = posix_fd(folder);
  if (dir < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  int fd = open_at(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return posix_lookup_status(errno);
  *out = posix_handle(fd);
  // flock locks belong to the open file, so a second open in this process is refused too,
  // as a second exclusive open is on Windows.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    return e == EWOULDBLOCK ? ZARN_EBUSY : platform_status_from_errno(e);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ZARN_EINVAL;
  return ZARN_OK;
}

int platform_file_lock_try(PlatformHandle file) {
  int fd = posix_fd(file);
  if (fd < 0) return ZARN_EBADF;
  // flock, not fcntl: its lock belongs to the open file, so closing another descriptor of
  // the same file in this process does not drop it, and a second open is refused too.
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ZARN_OK;
  return errno == EWOULDBLOCK ? ZARN_EBUSY : platform_last_status();
}

int platform_child_open_discard(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                                uint64_t* size) {
  // Removing a name needs no access to the file itself here.
  return platform_child_open_read(folder, name, out, size);
}

int platform_child_rename(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* from_name,
                          const PlatformPathChar* to_name, int replace) {
  int dir = posix_fd(folder);
  int fd = posix_fd(file);
  if (dir < 0 || fd < 0) return ZARN_EBADF;
  if (!name_ok(from_name) || !name_ok(to_name)) return ZARN_EINVAL;
  int rc = name_denotes(dir, from_name, fd);
  if (rc != 0) return rc;
  if (renameat2(dir, from_name, dir, to_name, replace ? 0u : (unsigned)RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (replace || (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP)) return platform_status_from_errno(e);
    // No rename-without-replace on this file system: a second name, which never replaces
    // either, then the temporary name goes.
    if (linkat(dir, from_name, dir, to_name, 0) != 0) return platform_last_status();
    // The file is complete under its final name; a temporary name that cannot be removed
    // only leaves a second link behind, so the rename stands.
    (void)unlink_checked(dir, from_name, fd);
  }
  // The new name must reach the disk too, or a crash could lose it or bring the old file
  // back; the contents were flushed before, so the name never shows an incomplete file.
  (void)fsync(dir);
  return ZARN_OK;
}

int platform_child_discard(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* name) {
  int dir = posix_fd(folder);
  int fd = posix_fd(file);
  if (dir < 0 || fd < 0) return ZARN_EBADF;
  if (!name_ok(name)) return ZARN_EINVAL;
  return unlink_checked(dir, name, fd);
}

int platform_path_exists(const PlatformPathChar* path, int* exists) {
  if (!exists) return ZARN_EINVAL;
  *exists = 0;
  if (!path || !path[0]) return ZARN_EINVAL;
  PosixAt at;
  int rc = posix_at_open(path, &at);
  if (rc == 0) {
    struct stat st;
    if (fstatat(at.dir, at.rest, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *exists = 1;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      rc = platform_last_status();
    }
  } else if (rc == ZARN_ENOENT) {
    rc = ZARN_OK;  // a folder part is missing: so is the name
  }
  posix_at_close(&at);
  return rc;
}

int platform_folder_list(const PlatformPathChar* path, PlatformFolderVisit visit, void* user) {
  if (!path || !path[0] || !visit) return ZARN_EINVAL;
  PosixAt at;
  int rc = posix_at_open(path, &at);
  int fd = rc == 0 ? open_at(at.dir, at.rest, O_RDONLY | O_DIRECTORY, 0) : -1;
  if (rc == 0 && fd < 0) rc = not_a_folder_status(at.dir, at.rest, errno);
  posix_at_close(&at);
  if (rc != 0) return rc;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    rc = platform_last_status();
    close(fd);
    return rc;
  }
  int result = ZARN_OK;
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (!ent) {
      if (errno != 0) result = platform_last_status();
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
  if (closedir(dir) != 0 && result == ZARN_OK) result = platform_last_status();
  return result;
}
