// Absolute paths as the system resolves them: of a path, and of a folder held open.
//
// The folder part of a path is walked one component at a time from a folder held open: a
// link is replaced by its target and the walk goes on through it, and ".." steps to the
// parent of the folder actually reached, so the text left behind names the file the kernel
// would open. A held folder's path is found by walking up through its parents. Walking
// relative to held folders keeps paths longer than the kernel's own limit working.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "host/platform/posix/posix_handle.h"
#include "host/platform/posix/posix_status.h"

namespace {

// The kernel's own bound on links met while resolving one path.
const unsigned kMaxLinks = 40;

struct Text {
  char* data;
  size_t length;
  size_t capacity;
};

bool text_reserve(Text* t, size_t more) {
  if (t->length + more + 1 <= t->capacity) return true;
  size_t cap = t->capacity ? t->capacity : 256;
  while (cap < t->length + more + 1) cap *= 2;
  char* grown = (char*)realloc(t->data, cap);
  if (!grown) return false;
  t->data = grown;
  t->capacity = cap;
  return true;
}

bool text_append(Text* t, const char* s, size_t n) {
  if (!text_reserve(t, n)) return false;
  memcpy(t->data + t->length, s, n);
  t->length += n;
  t->data[t->length] = 0;
  return true;
}

// Replaces the held folder; the old one is closed.
int hold(int* fd, int next) {
  if (next < 0) return posix_lookup_status(errno);
  if (*fd >= 0) close(*fd);
  *fd = next;
  return ZARN_OK;
}

int open_folder(int dir, const char* name) {
  int fd;
  do {
    fd = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The target of link name in dir (caller frees).
int read_link(int dir, const char* name, size_t hint, char** out) {
  size_t cap = hint + 2;
  for (;;) {
    char* buf = (char*)malloc(cap);
    if (!buf) return ZARN_ENOMEM;
    ssize_t n = readlinkat(dir, name, buf, cap);
    if (n < 0) {
      int rc = posix_lookup_status(errno);
      free(buf);
      return rc;
    }
    if ((size_t)n < cap) {
      buf[n] = 0;
      *out = buf;
      return ZARN_OK;
    }
    free(buf);
    cap *= 2;  // the link changed size meanwhile
  }
}

// Resolves the folder named by the first length bytes of path into the canonical absolute
// text of resolved (no trailing separator but for the root).
int resolve_folder(const char* path, size_t length, Text* resolved) {
  int fd = -1;
  int rc;
  if (path[0] == '/') {
    rc = hold(&fd, open_folder(AT_FDCWD, "/"));
    if (rc == 0 && !text_append(resolved, "/", 1)) rc = ZARN_ENOMEM;
  } else {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return platform_last_status();
    rc = hold(&fd, open_folder(AT_FDCWD, "."));
    if (rc == 0 && !text_append(resolved, cwd, strlen(cwd))) rc = ZARN_ENOMEM;
    free(cwd);
  }
  // What is left to walk; a link's target is put in front of it.
  Text todo = {nullptr, 0, 0};
  if (rc == 0 && !text_append(&todo, path, length)) rc = ZARN_ENOMEM;
  size_t at = 0;
  unsigned links = 0;
  while (rc == 0 && at < todo.length) {
    size_t start = at;
    while (at < todo.length && todo.data[at] != '/') ++at;
    size_t n = at - start;
    if (at < todo.length) ++at;
    if (n == 0 || (n == 1 && todo.data[start] == '.')) continue;
    char name[NAME_MAX + 1];
    if (n > NAME_MAX) {
      rc = ZARN_ENAMETOOLONG;
      break;
    }
    memcpy(name, todo.data + start, n);
    name[n] = 0;
    if (n == 2 && name[0] == '.' && name[1] == '.') {
      if (resolved->length == 1) continue;  // the root is its own parent
      rc = hold(&fd, open_folder(fd, ".."));
      if (rc != 0) break;
      while (resolved->length > 1 && resolved->data[resolved->length - 1] != '/') --resolved->length;
      if (resolved->length > 1) --resolved->length;
      resolved->data[resolved->length] = 0;
      continue;
    }
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      rc = posix_lookup_status(errno);
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        rc = ZARN_EINVAL;
        break;
      }
      char* target = nullptr;
      rc = read_link(fd, name, (size_t)st.st_size, &target);
      if (rc != 0) break;
      // The rest of the walk becomes the target, a separator and what was left.
      Text next = {nullptr, 0, 0};
      size_t target_length = strlen(target);
      if (!text_append(&next, target, target_length) || !text_append(&next, "/", 1) ||
          !text_append(&next, todo.data + at, todo.length - at)) {
        rc = ZARN_ENOMEM;
      }
      if (rc == 0 && target[0] == '/') {
        rc = hold(&fd, open_folder(AT_FDCWD, "/"));
        resolved->length = 1;
        resolved->data[1] = 0;
      }
      free(target);
      free(todo.data);
      todo = next;
      at = 0;
      continue;
    }
    // A file where a folder must be fails here as a path that cannot be found.
    rc = hold(&fd, open_folder(fd, name));
    if (rc != 0) break;
    if (resolved->length > 1 && !text_append(resolved, "/", 1)) rc = ZARN_ENOMEM;
    if (rc == 0 && !text_append(resolved, name, n)) rc = ZARN_ENOMEM;
  }
  free(todo.data);
  if (fd >= 0) close(fd);
  return rc;
}

// The name under which parent holds the folder described by child (a mount point's name
// stats as the mounted root, so folders on other volumes are found too; "." and ".." stat
// as other folders). 2 when none.
int name_in_parent(int parent, const struct stat& child, Text* names) {
  int copy = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return platform_last_status();
  DIR* list = fdopendir(copy);
  if (!list) {
    int rc = platform_last_status();
    close(copy);
    return rc;
  }
  int rc = ZARN_ENOENT;
  errno = 0;
  while (struct dirent* ent = readdir(list)) {
    struct stat st;
    if (fstatat(parent, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == child.st_dev &&
        st.st_ino == child.st_ino) {
      // Names are kept deepest first, each with its terminator.
      rc = text_append(names, ent->d_name, strlen(ent->d_name) + 1) ? ZARN_OK : ZARN_ENOMEM;
      break;
    }
    errno = 0;
  }
  if (rc == ZARN_ENOENT && errno != 0) rc = platform_last_status();
  closedir(list);
  return rc;
}

}  // namespace

int platform_full_path(const PlatformPathChar* path, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!path || !path[0]) return ZARN_EINVAL;
  size_t length = strlen(path);
  // A trailing separator names a folder, never a file.
  if (path[length - 1] == '/') return ZARN_EINVAL;
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  bool dots = strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
  size_t folder_length = dots ? length : (size_t)(last - path);
  Text resolved = {nullptr, 0, 0};
  int rc = resolve_folder(path, folder_length, &resolved);
  if (rc == 0 && !dots) {
    if ((resolved.length > 1 && !text_append(&resolved, "/", 1)) ||
        !text_append(&resolved, last, strlen(last))) {
      rc = ZARN_ENOMEM;
    }
  }
  if (rc != 0) {
    free(resolved.data);
    return rc;
  }
  *out = resolved.data;
  return ZARN_OK;
}

int platform_folder_final_path(PlatformHandle folder, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  int dir = posix_fd(folder);
  if (dir < 0) return ZARN_EBADF;
  // Up one parent at a time, each time finding the name the parent holds the folder
  // under; a folder that was removed has no path (2).
  int cur = openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return platform_last_status();
  Text names = {nullptr, 0, 0};
  int rc = ZARN_OK;
  for (;;) {
    struct stat here;
    struct stat up;
    int parent = open_folder(cur, "..");
    if (parent < 0 || fstat(cur, &here) != 0 || fstat(parent, &up) != 0) {
      rc = platform_last_status();
      if (parent >= 0) close(parent);
      break;
    }
    if (here.st_dev == up.st_dev && here.st_ino == up.st_ino) {
      close(parent);
      break;  // the root is its own parent
    }
    rc = name_in_parent(parent, here, &names);
    close(cur);
    cur = parent;
    if (rc != 0) break;
  }
  close(cur);
  Text path = {nullptr, 0, 0};
  if (rc == 0 && names.length == 0 && !text_append(&path, "/", 1)) rc = ZARN_ENOMEM;
  // The names came deepest first: the path takes them in the other order.
  size_t end = names.length;
  while (rc == 0 && end > 0) {
    size_t start = end - 1;
    while (start > 0 && names.data[start - 1] != 0) --start;
    if (!text_append(&path, "/", 1) || !text_append(&path, names.data + start, end - 1 - start)) {
      rc = ZARN_ENOMEM;
    }
    end = start;
  }
  free(names.data);
  if (rc != 0) {
    free(path.data);
    return rc;
  }
  *out = path.data;
  return ZARN_OK;
}
