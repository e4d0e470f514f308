/*
 * Carries out save-file operations on names directly below an open folder, using descriptors
 * wrapped in handles. Links are not followed in the last component, so stat, open and remove see
 * the link itself. Operations that create, change, remove, rename or flush first ask an optional
 * hook, whose non-zero answer becomes the result and stops the step. Writes can also be shortened
 * by a second callback. Both callbacks are process-wide and held in atomics. Reads and writes may
 * be partial, so callers go by the count they get back.
 */
#include "host/platform/save_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "host/common/status.h"
#include "host/platform/posix/posix_handle.h"
#include "host/platform/posix/posix_status.h"

namespace {

inline int fd_of(PlatformHandle h) { return posix_fd(h); }
inline PlatformHandle handle_of(int fd) { return posix_handle(fd); }
inline bool handle_valid(PlatformHandle h) { return posix_fd(h) >= 0; }

// Accepts one path component only: null, "" and "a/b" fail, so the *at calls look the name up
// directly in the folder they are given.
bool name_ok(const char* name) { return name && name[0] && !strchr(name, '/'); }

std::atomic<PlatformSaveHook> g_hook{nullptr};
std::atomic<void*> g_hook_user{nullptr};

// Zero means go on, and is also the answer when no hook is set. The hook is loaded before its user
// pointer, the reverse of the order in which platform_save_hook_set stores them, so a newly seen
// hook finds its own user value already in place.
int hook_run(uint32_t op) {
  PlatformSaveHook hook = g_hook.load(std::memory_order_acquire);
  return hook ? hook(g_hook_user.load(std::memory_order_acquire), op) : 0;
}

std::atomic<PlatformSaveWriteLimit> g_write_limit{nullptr};
std::atomic<void*> g_write_limit_user{nullptr};

// The callback can only shorten a write. For a length of 4096, an answer of 100 gives 100 and an
// answer of 9000 still gives 4096, so the write never reads past the caller's buffer.
uint32_t write_length(uint32_t length) {
  PlatformSaveWriteLimit limit = g_write_limit.load(std::memory_order_acquire);
  if (!limit) return length;
  uint32_t allowed = limit(g_write_limit_user.load(std::memory_order_acquire), length);
  return allowed < length ? allowed : length;
}


// 100 ns units between 1601-01-01 and 1970-01-01.
const uint64_t kFileTimeEpoch = 116444736000000000ull;

// Converts to 100 ns units since 1601. One second and 500 ns after 1970 gives 116444736000000000 +
// 10000000 + 5. Times before 1970 are clamped to the epoch, since a negative tv_sec cast to
// unsigned would become a huge number.
uint64_t file_time_of(const struct timespec& t) {
  if (t.tv_sec < 0) return kFileTimeEpoch;
  return kFileTimeEpoch + (uint64_t)t.tv_sec * 10000000ull + (uint64_t)t.tv_nsec / 100u;
}

// Shared by the lookup by name and the one by handle. A link is reported as such only when the
// caller's stat did not follow it.
void stat_fill(const struct stat& st, PlatformSaveStat* out) {
  if (S_ISREG(st.st_mode)) {
    out->kind = PLATFORM_SAVE_KIND_FILE;
  } else if (S_ISDIR(st.st_mode)) {
    out->kind = PLATFORM_SAVE_KIND_FOLDER;
  } else if (S_ISLNK(st.st_mode)) {
    out->kind = PLATFORM_SAVE_KIND_LINK;
  } else {
    out->kind = PLATFORM_SAVE_KIND_OTHER;
  }
  out->on_disk = 1;
  out->links = (uint64_t)st.st_nlink;
  out->size = (int64_t)st.st_size;
  out->modified = file_time_of(st.st_mtim);
}

int flush_fd(int fd) {
  if (fsync(fd) != 0) return platform_last_status();
  return ZARN_OK;
}

// A folder's entries reach the disk; the hook sees it as a flush, so tests can fail it.
int flush_folder(int fd) {
  int rc = hook_run(PLATFORM_SAVE_OP_FLUSH);
  return rc != 0 ? rc : flush_fd(fd);
}

// The open call's own failure, told apart where a link or a file stood in the way.
int open_failure(int folder, const char* name, int e) {
  if (e == ELOOP || e == ENOTDIR) {
    struct stat st;
    // The link test comes first because opening a link with O_DIRECTORY and O_NOFOLLOW can fail
    // with ENOTDIR, which would otherwise be reported as a plain file in the way. If the name is
    // gone by now, the original error is mapped instead.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return ZARN_ELOOP;
      if (e == ENOTDIR) return ZARN_ENOTDIR;
    }
  }
  return platform_status_from_errno(e);
}

}  // namespace

int platform_save_open_at(PlatformHandle folder, const char* name, uint32_t flags, PlatformHandle* out) {
  if (out) *out = 0;
  if (!handle_valid(folder) || !name_ok(name) || !out) return ZARN_EINVAL;
  const uint32_t known = PLATFORM_SAVE_OPEN_READ | PLATFORM_SAVE_OPEN_WRITE | PLATFORM_SAVE_OPEN_FOLDER |
                         PLATFORM_SAVE_OPEN_CREATE | PLATFORM_SAVE_OPEN_EXCLUSIVE | PLATFORM_SAVE_OPEN_TRUNCATE;
  // Unknown bits are refused rather than ignored, so a caller never believes an unsupported flag
  // took effect.
  if (flags & ~known) return ZARN_EINVAL;
  int dirfd = fd_of(folder);
  // A device or pipe is never opened at all: opening one can have effects of its own.
  struct stat before;
  bool existed = fstatat(dirfd, name, &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) {
    return S_ISLNK(before.st_mode) ? ZARN_ELOOP : ZARN_EINVAL;
  }
  // The entry may change between the check above and the open. O_NOFOLLOW still refuses a link put
  // there, and O_NONBLOCK keeps a pipe from stalling the call. The latter is cleared once the open
  // succeeds.
  int oflags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  bool read = flags & PLATFORM_SAVE_OPEN_READ;
  bool write = flags & PLATFORM_SAVE_OPEN_WRITE;
  oflags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (flags & PLATFORM_SAVE_OPEN_FOLDER) oflags |= O_DIRECTORY;
  if (flags & PLATFORM_SAVE_OPEN_CREATE) oflags |= O_CREAT;
  if (flags & PLATFORM_SAVE_OPEN_EXCLUSIVE) oflags |= O_EXCL;
  if (flags & PLATFORM_SAVE_OPEN_TRUNCATE) oflags |= O_TRUNC;
  // A plain open of an existing file, even for writing, does not run the hook. Only flags that can
  // make a file or empty one do.
  if (flags & (PLATFORM_SAVE_OPEN_CREATE | PLATFORM_SAVE_OPEN_TRUNCATE)) {
    int hooked = hook_run(PLATFORM_SAVE_OP_CREATE);
    if (hooked != 0) return hooked;
  }
  int fd;
  do {
    fd = openat(dirfd, name, oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_failure(dirfd, name, errno);
  int rc = posix_clear_nonblock(fd);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  *out = handle_of(fd);
  return ZARN_OK;
}

// A name already present is a success with *created left at 0. After a real creation *created is
// set before the folder flush, so a failed flush returns an error while *created still tells that
// the folder was made.
int platform_save_mkdir_at(PlatformHandle folder, const char* name, int* created) {
  if (created) *created = 0;
  if (!handle_valid(folder) || !name_ok(name) || !created) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_MKDIR);
  if (rc != 0) return rc;
  if (mkdirat(fd_of(folder), name, 0777) != 0) {
    if (errno == EEXIST) return ZARN_OK;
    return platform_last_status();
  }
  *created = 1;
  return flush_folder(fd_of(folder));
}

int platform_save_stat_at(PlatformHandle folder, const char* name, PlatformSaveStat* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!handle_valid(folder) || !name_ok(name) || !out) return ZARN_EINVAL;
  struct stat st;
  if (fstatat(fd_of(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return platform_last_status();
  stat_fill(st, out);
  return ZARN_OK;
}

int platform_save_stat(PlatformHandle handle, PlatformSaveStat* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!handle_valid(handle) || !out) return ZARN_EINVAL;
  struct stat st;
  if (fstat(fd_of(handle), &st) != 0) return platform_last_status();
  stat_fill(st, out);
  return ZARN_OK;
}

namespace {

// A listing on a descriptor of its own: a duplicate would share the read position with
// every other walk of the same folder.
DIR* open_listing(PlatformHandle folder, int* status) {
  // Opening "." gives a fresh read position starting at the first entry.
  int fd = openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *status = platform_last_status();
    return nullptr;
  }
  DIR* dir = fdopendir(fd);
  // On success the stream owns fd and closedir closes it; only on failure does fd still have to be
  // closed here.
  if (!dir) {
    *status = platform_last_status();
    close(fd);
    return nullptr;
  }
  *status = ZARN_OK;
  return dir;
}

bool dot_name(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Folds ASCII letters only; other bytes must match exactly. The loop stops at the end of the
// shorter name, and the last comparison is true only when both ended: "save" and "saves" compare 0
// with 's' and differ.
bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

// Stops the walk at a name that equals the wanted one but for letter case.
int case_twin_visit(void* user, const char* entry) {
  return equal_ignoring_case(entry, (const char*)user) ? ZARN_EILSEQ : 0;
}

}  // namespace

// There are three outcomes: the exact name exists (*found is 1), nothing matches (ZARN_OK with
// *found 0), or only a name in different case exists (ZARN_EILSEQ with *found 0).
int platform_save_name_case(PlatformHandle folder, const char* name, int* found) {
  if (found) *found = 0;
  if (!handle_valid(folder) || !name_ok(name) || !found) return ZARN_EINVAL;
  // The exact name wins even where the file system keeps a different-case twin beside it.
  struct stat st;
  if (fstatat(fd_of(folder), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *found = 1;
    return ZARN_OK;
  }
  if (errno != ENOENT) return platform_last_status();
  // The cast drops const only to fit the user parameter; case_twin_visit just reads the name.
  return platform_save_list(folder, case_twin_visit, (void*)name);
}

// Calls visit for each entry except "." and "..", in whatever order the file system gives. A
// non-zero answer ends the walk and is returned unchanged, which is how platform_save_name_case
// gets its result. The name belongs to the directory stream, so a visitor that needs it later must
// copy it.
int platform_save_list(PlatformHandle folder, PlatformSaveVisit visit, void* user) {
  if (!handle_valid(folder) || !visit) return ZARN_EINVAL;
  int rc = ZARN_OK;
  DIR* dir = open_listing(folder, &rc);
  if (!dir) return rc;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (!ent) {
      if (errno != 0) rc = platform_last_status();
      break;
    }
    if (dot_name(ent->d_name)) continue;
    rc = visit(user, ent->d_name);
    if (rc != 0) break;
  }
  // A close failure is reported only if nothing earlier went wrong, so it cannot hide the
  // visitor's answer or a read error.
  if (closedir(dir) != 0 && rc == ZARN_OK) rc = platform_last_status();
  return rc;
}

int platform_save_remove_at(PlatformHandle folder, const char* name, int is_folder) {
  if (!handle_valid(folder) || !name_ok(name) || (is_folder != 0 && is_folder != 1)) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_REMOVE);
  if (rc != 0) return rc;
  if (unlinkat(fd_of(folder), name, is_folder ? AT_REMOVEDIR : 0) != 0) {
    // Linux says EEXIST or ENOTEMPTY for a folder with entries; the one code is 41.
    if (errno == EEXIST) return ZARN_ENOTEMPTY;
    return platform_last_status();
  }
  return ZARN_OK;
}

int platform_save_rename_at(PlatformHandle from_folder, const char* from_name, PlatformHandle to_folder,
                            const char* to_name, int replace) {
  if (!handle_valid(from_folder) || !handle_valid(to_folder) || !name_ok(from_name) || !name_ok(to_name) ||
      (replace != 0 && replace != 1)) {
    return ZARN_EINVAL;
  }
  int rc = hook_run(PLATFORM_SAVE_OP_RENAME);
  if (rc != 0) return rc;
  // Without replace, the kernel itself refuses an existing target in the same step as the rename.
  // A separate check beforehand would leave a gap in which the target could appear.
  unsigned flags = replace ? 0u : (unsigned)RENAME_NOREPLACE;
  if (renameat2(fd_of(from_folder), from_name, fd_of(to_folder), to_name, flags) != 0) {
    return platform_last_status();
  }
  // The new entry must reach the disk, or a crash could bring back the old one.
  rc = flush_folder(fd_of(to_folder));
  // A move between folders changes both, so the source is flushed as well, after the target. An
  // error from either flush comes back although the rename itself has already happened.
  if (rc == 0 && from_folder != to_folder) rc = flush_folder(fd_of(from_folder));
  return rc;
}

// Tells whether name still leads to the file held open. Inode numbers are unique only within one
// device, so both numbers must match. A missing name is not an error: the result is ZARN_OK with
// *same 0.
int platform_save_is_same(PlatformHandle folder, const char* name, PlatformHandle handle, int* same) {
  if (same) *same = 0;
  if (!handle_valid(folder) || !handle_valid(handle) || !name_ok(name) || !same) return ZARN_EINVAL;
  struct stat held;
  struct stat named;
  if (fstat(fd_of(handle), &held) != 0) return platform_last_status();
  if (fstatat(fd_of(folder), name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ZARN_OK : platform_last_status();
  }
  *same = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return ZARN_OK;
}

// Reads at an explicit offset, leaving the descriptor's own position alone. *done may be less than
// length, and 0 for a non-empty request means the end of the file. Offsets above INT64_MAX are
// refused because off_t is signed.
int platform_save_read_at(PlatformHandle file, uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || !done || (!buffer && length) || offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  ssize_t n;
  do {
    n = pread(fd_of(file), buffer, length, (off_t)offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_save_write_at(PlatformHandle file, uint64_t offset, const void* buffer, uint32_t length,
                           uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || !done || (!buffer && length) || offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_WRITE);
  if (rc != 0) return rc;
  ssize_t n;
  do {
    // The limit is asked again on each retry after an interruption, while the hook above ran once
    // for the whole call.
    n = pwrite(fd_of(file), buffer, write_length(length), (off_t)offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_save_truncate(PlatformHandle file, uint64_t size) {
  if (!handle_valid(file) || size > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  // Changing the size counts as a write for the hook; there is no separate operation for it.
  int rc = hook_run(PLATFORM_SAVE_OP_WRITE);
  if (rc != 0) return rc;
  if (ftruncate(fd_of(file), (off_t)size) != 0) return platform_last_status();
  return ZARN_OK;
}

int platform_save_flush(PlatformHandle handle) {
  if (!handle_valid(handle)) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_FLUSH);
  if (rc != 0) return rc;
  return flush_fd(fd_of(handle));
}

int platform_save_free_space(PlatformHandle folder, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!handle_valid(folder) || !bytes) return ZARN_EINVAL;
  struct statvfs vfs;
  if (fstatvfs(fd_of(folder), &vfs) != 0) return platform_last_status();
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes. The product is taken in 128 bits so that a huge count is capped at
  // UINT64_MAX instead of wrapping.
  unsigned __int128 free_bytes = (unsigned __int128)vfs.f_bavail * vfs.f_frsize;
  *bytes = free_bytes > UINT64_MAX ? UINT64_MAX : (uint64_t)free_bytes;
  return ZARN_OK;
}

// Uses the wall clock and the same conversion as the modified times in PlatformSaveStat, so the
// two can be compared directly.
int platform_save_now(uint64_t* file_time) {
  if (!file_time) return ZARN_EINVAL;
  *file_time = 0;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return platform_last_status();
  *file_time = file_time_of(now);
  return ZARN_OK;
}

void platform_save_hook_set(PlatformSaveHook hook, void* user) {
  // The old hook is withdrawn before the user pointer changes, and the new one is published last.
  // Storing the hook first would let a reader call it with the previous user value.
  g_hook.store(nullptr, std::memory_order_release);
  g_hook_user.store(user, std::memory_order_release);
  g_hook.store(hook, std::memory_order_release);
}

void platform_save_write_limit_set(PlatformSaveWriteLimit limit, void* user) {
  // Follows the same order as the hook setter, for the same reason: write_length loads the
  // callback first and its user pointer second.
  g_write_limit.store(nullptr, std::memory_order_release);
  g_write_limit_user.store(user, std::memory_order_release);
  g_write_limit.store(limit, std::memory_order_release);
}
