/*
 * Builds the table of system path operations that the rest of the program gets through
 * platform_path_ops_system: the running program's own file, a per-user data folder created on
 * demand, and the file chooser. The first two return a malloc'd string that passes to the caller,
 * and leave the result null on failure.
 */
#include "host/platform/paths.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

namespace {

int module_file_name(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  char* buf = (char*)malloc(PATH_MAX + 1);
  if (!buf) return ZARN_ENOMEM;
  // readlink adds no terminator and cuts silently. The spare byte in the count tells a path that
  // fits from a cut one: n equal to PATH_MAX + 1 means too long.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX + 1);
  if (n <= 0 || n > PATH_MAX) {
    int rc = n > PATH_MAX ? ZARN_ENAMETOOLONG : n < 0 ? platform_last_status() : ZARN_EIO;
    free(buf);
    return rc;
  }
  buf[n] = 0;
  *out = buf;
  return ZARN_OK;
}

// mkdir -p, one component at a time.
int make_folders(char* path) {
  // Starting past the first character keeps a leading slash from being cut to an empty path.
  // "/a/b" makes "/a", then "/a/b".
  for (char* p = path + 1;; ++p) {
    if (*p == '/' || *p == 0) {
      char saved = *p;
      *p = 0;
      if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        int rc = platform_last_status();
        *p = saved;
        return rc;
      }
      *p = saved;
      if (saved == 0) return ZARN_OK;
    }
  }
}

// The XDG data home: $XDG_DATA_HOME when it is absolute, else $HOME/.local/share.
int local_app_data(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  const char* xdg = getenv("XDG_DATA_HOME");
  char* path = nullptr;
  if (xdg && xdg[0] == '/') {
    path = strdup(xdg);
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return ZARN_ENOENT;
    size_t n = strlen(home);
    path = (char*)malloc(n + sizeof "/.local/share");
    if (path) {
      memcpy(path, home, n);
      memcpy(path + n, "/.local/share", sizeof "/.local/share");
    }
  }
  if (!path) return ZARN_ENOMEM;
  // Trailing slashes go before the folders are made, but "/" itself stays.
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  int rc = make_folders(path);
  if (rc != 0) {
    free(path);
    return rc;
  }
  *out = path;
  return ZARN_OK;
}

const PlatformPathOps kSystemOps = {module_file_name, local_app_data, platform_file_pick};

}  // namespace

const PlatformPathOps* platform_path_ops_system(void) { return &kSystemOps; }
