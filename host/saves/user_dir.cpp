/*
 * Gives access to entries of an open folder by name, through folder and file handles that count
 * what is open beneath them. A name passes the validity and letter-case checks first, and what
 * gets opened is then checked through its handle for kind, disk and link count. New contents go
 * into a pending file that a commit renames over the target, and closing an uncommitted pending
 * file removes it. Saves can shift numbered backups before that rename, and retired folders move
 * into the recovery folder, which is pruned by age. A folder can be closed only after its files,
 * child folders and listings are finished.
 */
#include "host/saves/user_dir.h"

#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/save_fs.h"
#include "host/platform/folder.h"
#include "host/platform/thread.h"
#include "host/platform/text.h"
#include "host/winfile/long_path.h"

struct UserDir {
  PlatformHandle handle;
  // Counts open child folders, open files and running listings; user_dir_close answers ZARN_EBUSY
  // until it is back to zero.
  uint64_t open_children;
  // Null for an adopted folder. A child uses it on close to lower the parent's count, so the
  // parent has to outlive the child, which that same count enforces.
  UserDir* parent;
};

struct UserFile {
  PlatformHandle handle;
  UserDir* folder;
  // Non-empty while the file still stands under its pending name. user_file_close then removes
  // that name, so clearing this field is what makes a committed file stay.
  char pending_name[USER_PENDING_NAME_SIZE];
};

const char kUserRecoveryFolder[] = ".recovery";

namespace {

const uint32_t kCopyPiece = 16384;
const char kDataName[] = "Data.zrn";
const char kImageName[] = "SaveImage.xbx";
const char kPendingPrefix[] = ".pending.";

// Shared by all threads of the process, so two pending files created at once get different
// serials. Relaxed order is enough because only the uniqueness of the number matters.
std::atomic<uint32_t> g_pending_counter{0};

// Keeps the earlier error when a later cleanup step fails as well, so the cause is reported and
// not its aftermath.
int first_error(int a, int b) { return a != 0 ? a : b; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Folds ASCII letters only; other bytes have to match exactly. The final comparison is true only
// when both strings end together, so "Data" and "Data.zrn" differ.
bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

// The name checks, then the exact-case rule: a twin that differs in case only is 42.
int child_resolve(UserDir* dir, const char* name) {
  if (!name || !user_name_valid(name)) return ZARN_EINVAL;
  // The found flag is not passed on: a name with no entry is no error here, which lets the create
  // paths use this check too. The open that follows reports a missing entry.
  int found = 0;
  return platform_save_name_case(dir->handle, name, &found);
}

enum Expect { EXPECT_FILE, EXPECT_FOLDER };

// Judges the opened handle and not the name, so the answer holds for the very object used
// afterwards, even if the name is changed in between.
int handle_check(PlatformHandle handle, Expect expect) {
  PlatformSaveStat st;
  int rc = platform_save_stat(handle, &st);
  if (rc != 0) return rc;
  if (!st.on_disk) return ZARN_EINVAL;
  if (st.kind == PLATFORM_SAVE_KIND_LINK) return ZARN_ELOOP;
  if (st.kind == PLATFORM_SAVE_KIND_OTHER) return ZARN_EINVAL;
  if (expect == EXPECT_FILE && st.kind == PLATFORM_SAVE_KIND_FOLDER) return ZARN_EISDIR;
  if (expect == EXPECT_FOLDER && st.kind == PLATFORM_SAVE_KIND_FILE) return ZARN_ENOTDIR;
  // A file with a second hard link is refused, since writing through this name would also change
  // the contents seen under the other one.
  if (expect == EXPECT_FILE && st.links != 1) return ZARN_EMLINK;
  return ZARN_OK;
}

// Opens an existing entry of the expected kind; the handle is closed on every failure.
int open_existing(PlatformHandle folder, const char* name, Expect expect, uint32_t access, PlatformHandle* out) {
  *out = 0;
  uint32_t flags = access | (expect == EXPECT_FOLDER ? (uint32_t)PLATFORM_SAVE_OPEN_FOLDER : 0u);
  int rc = platform_save_open_at(folder, name, flags, out);
  if (rc == ZARN_EISDIR && expect == EXPECT_FILE) return ZARN_EISDIR;
  if (rc != 0) return rc;
  rc = handle_check(*out, expect);
  if (rc != 0) {
    platform_handle_close(*out);
    *out = 0;
  }
  return rc;
}

// Removes name when it still denotes the held entry; anything else under that name stays.
int remove_if_same(PlatformHandle folder, const char* name, PlatformHandle held, int is_folder) {
  // A name that now denotes something else returns 0 with nothing removed; callers cannot tell
  // this from a removal by the result.
  int same = 0;
  int rc = platform_save_is_same(folder, name, held, &same);
  if (rc != 0 || !same) return rc;
  return platform_save_remove_at(folder, name, is_folder);
}

UserDir* dir_new(PlatformHandle handle, UserDir* parent) {
  UserDir* d = (UserDir*)calloc(1, sizeof(UserDir));
  if (!d) return nullptr;
  d->handle = handle;
  d->parent = parent;
  // Pairs with the decrement in user_dir_close; without it a parent could be closed and freed
  // under a living child.
  if (parent) parent->open_children++;
  return d;
}

struct RemoveWalk {
  PlatformHandle folder;
  uint32_t depth;
};

int entry_remove(PlatformHandle folder, const char* name, Expect expect, uint32_t depth);

// Tries each entry as a file first and falls back to a folder only on ZARN_EISDIR. The folder call
// goes one level deeper, which is how the recursion and its depth limit advance.
int remove_walk_visit(void* user, const char* name) {
  RemoveWalk* w = (RemoveWalk*)user;
  int rc = entry_remove(w->folder, name, EXPECT_FILE, 0);
  if (rc == ZARN_EISDIR) rc = entry_remove(w->folder, name, EXPECT_FOLDER, w->depth + 1);
  return rc;
}

// Depth 0 removes a file or folder without looking inside it; depth 1 and above empties the folder
// first. A tree removal therefore starts at 1, and nesting past USER_REMOVE_DEPTH_MAX ends with
// ZARN_ELOOP instead of using up the stack.
int entry_remove(PlatformHandle folder, const char* name, Expect expect, uint32_t depth) {
  if (depth > USER_REMOVE_DEPTH_MAX) return ZARN_ELOOP;
  if (!user_name_valid(name)) return ZARN_EINVAL;
  int found = 0;
  int rc = platform_save_name_case(folder, name, &found);
  if (rc != 0) return rc;
  PlatformHandle held = 0;
  rc = open_existing(folder, name, expect, PLATFORM_SAVE_OPEN_READ, &held);
  if (rc != 0) return rc;
  if (depth > 0) {
    RemoveWalk walk = {held, depth};
    rc = platform_save_list(held, remove_walk_visit, &walk);
  }
  // Runs only if the contents went without error. The handle stays open until after the removal,
  // so the name can be compared with the entry that was checked and emptied.
  if (rc == 0) rc = remove_if_same(folder, name, held, expect == EXPECT_FOLDER ? 1 : 0);
  return first_error(rc, platform_handle_close(held));
}

// "%s.%llu.%u" of a retired folder: its time and attempt, read back from the end.
bool retired_order(const char* name, uint64_t* time, uint32_t* attempt) {
  // Parses from the end because the folder's own name may contain dots: "a.b.500.2" gives time 500
  // and attempt 2. A name without two trailing all-digit parts is rejected.
  const char* last = strrchr(name, '.');
  if (!last || last == name || !last[1]) return false;
  const char* prev = last - 1;
  while (prev > name && *prev != '.') --prev;
  if (*prev != '.' || prev + 1 == last) return false;
  uint64_t t = 0;
  for (const char* p = prev + 1; p < last; ++p) {
    // The bound is tested before the multiplication, so the value cannot wrap around and make a
    // name look older than it is.
    if (*p < '0' || *p > '9' || t > (UINT64_MAX - 9) / 10) return false;
    t = t * 10 + (uint64_t)(*p - '0');
  }
  uint64_t n = 0;
  for (const char* p = last + 1; *p; ++p) {
    if (*p < '0' || *p > '9' || n > USER_RETIRE_ATTEMPTS) return false;
    n = n * 10 + (uint64_t)(*p - '0');
  }
  *time = t;
  *attempt = (uint32_t)n;
  return true;
}

struct Retired {
  uint64_t time;
  uint32_t attempt;
  char* name;
};

struct RetiredList {
  Retired* items;
  size_t count;
  size_t capacity;
  int error;
};

int retired_collect(void* user, const char* name) {
  RetiredList* list = (RetiredList*)user;
  Retired r = {0, 0, nullptr};
  if (!retired_order(name, &r.time, &r.attempt)) return 0;  // not one of ours: left alone
  // The array starts at 16 items and doubles when full. If realloc fails, the old array is still
  // in the list and recovery_prune_in frees it.
  if (list->count == list->capacity) {
    size_t cap = list->capacity ? list->capacity * 2 : 16;
    Retired* grown = (Retired*)realloc(list->items, cap * sizeof(Retired));
    if (!grown) return ZARN_ENOMEM;
    list->items = grown;
    list->capacity = cap;
  }
  size_t n = strlen(name) + 1;
  r.name = (char*)malloc(n);
  if (!r.name) return ZARN_ENOMEM;
  memcpy(r.name, name, n);
  list->items[list->count++] = r;
  return 0;
}

// Orders oldest first, then by attempt within the same time; the name settles ties, so qsort gets
// one definite order.
int retired_compare(const void* a, const void* b) {
  const Retired* x = (const Retired*)a;
  const Retired* y = (const Retired*)b;
  if (x->time != y->time) return x->time < y->time ? -1 : 1;
  if (x->attempt != y->attempt) return x->attempt < y->attempt ? -1 : 1;
  return strcmp(x->name, y->name);
}

// Collects all names before removing anything, because user_dir_remove_tree answers ZARN_EBUSY
// while a listing of the same folder runs. The keep limit covers the whole recovery folder, not
// each slot on its own.
int recovery_prune_in(UserDir* recovery, uint32_t keep) {
  RetiredList list = {nullptr, 0, 0, 0};
  int rc = user_dir_list(recovery, retired_collect, &list);
  if (rc == 0 && list.count > keep) {
    qsort(list.items, list.count, sizeof(Retired), retired_compare);
    // With 5 folders and keep 2 the loop removes items 0, 1 and 2, the oldest three. The sum on
    // the left avoids a subtraction that could go below zero.
    for (size_t i = 0; i + keep < list.count; ++i) {
      int r = user_dir_remove_tree(recovery, list.items[i].name);
      // An entry that is already gone counts as removed. Any other failure is remembered while the
      // remaining folders are still tried.
      if (r != 0 && r != ZARN_ENOENT) rc = first_error(rc, r);
    }
  }
  for (size_t i = 0; i < list.count; ++i) free(list.items[i].name);
  free(list.items);
  return rc;
}

// Needs at least one digit and stops before the value can overflow. The caller's pointer moves
// past the digits only on success.
bool parse_decimal(const char** p, unsigned long* out) {
  const char* s = *p;
  unsigned long v = 0;
  if (*s < '0' || *s > '9') return false;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v > (ULONG_MAX - 9) / 10) return false;
    v = v * 10 + (unsigned long)(*s - '0');
  }
  *p = s;
  *out = v;
  return true;
}

// The process id of a ".pending.%lu.%lu" name; false for any other name.
bool pending_owner(const char* name, unsigned long* pid) {
  if (strncmp(name, kPendingPrefix, sizeof kPendingPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPendingPrefix - 1;
  unsigned long serial = 0;
  if (!parse_decimal(&p, pid) || *p++ != '.' || !parse_decimal(&p, &serial)) return false;
  return *p == 0;
}

struct StaleWalk {
  UserDir* dir;
  uint32_t removed;
  int error;
};

// Removal errors are gathered in the walk and not returned, so one file that cannot be removed
// does not end the clean-up as a failed visit.
int stale_visit(void* user, const char* name) {
  StaleWalk* w = (StaleWalk*)user;
  unsigned long pid = 0;
  // Pending files with this process's own id are skipped, since they may belong to a transfer that
  // is still open.
  if (!pending_owner(name, &pid) || pid == (unsigned long)platform_process_id()) return 0;
  int rc = entry_remove(w->dir->handle, name, EXPECT_FILE, 0);
  if (rc == 0) {
    w->removed++;
  } else if (rc != ZARN_ENOENT) {
    w->error = first_error(w->error, rc);
  }
  return 0;
}

// Reports through result whether the file was created or emptied; it stays 0 when an existing file
// was opened unchanged. On failure nothing stays open and out is not set.
int file_open_in(UserFile** out, UserDir* dir, const char* name, uint32_t mode, uint32_t disposition,
                 uint32_t* result) {
  int rc = child_resolve(dir, name);
  if (rc != 0) return rc;
  uint32_t access = mode == USER_FILE_READ    ? PLATFORM_SAVE_OPEN_READ
                    : mode == USER_FILE_WRITE ? PLATFORM_SAVE_OPEN_WRITE
                                              : PLATFORM_SAVE_OPEN_READ | PLATFORM_SAVE_OPEN_WRITE;
  PlatformHandle h = 0;
  int created = 0;
  // The exclusive create comes first, so created is true only if this call made the file. Only
  // ZARN_EEXIST, and only when the disposition is not USER_FILE_CREATE_NEW, leads on to opening
  // the existing file.
  if (disposition != USER_FILE_OPEN_EXISTING) {
    rc = platform_save_open_at(dir->handle, name,
                               access | PLATFORM_SAVE_OPEN_CREATE | PLATFORM_SAVE_OPEN_EXCLUSIVE, &h);
    if (rc == 0) created = 1;
    if (rc != ZARN_EEXIST || disposition == USER_FILE_CREATE_NEW) {
      if (rc != 0) return rc;
    }
  }
  if (!created) {
    rc = platform_save_open_at(dir->handle, name, access, &h);
    if (rc != 0) return rc;
  }
  rc = handle_check(h, EXPECT_FILE);
  // Emptied only after the checks, so a second hard link never loses its contents.
  if (rc == 0 && !created && disposition == USER_FILE_CREATE_ALWAYS) {
    rc = platform_save_truncate(h, 0);
    if (rc == 0) *result = USER_FILE_RESULT_TRUNCATED;
  }
  if (rc == 0 && created) *result = USER_FILE_RESULT_CREATED;
  UserFile* f = nullptr;
  if (rc == 0) {
    f = (UserFile*)calloc(1, sizeof(UserFile));
    if (!f) rc = ZARN_ENOMEM;
  }
  if (rc != 0) {
    // Only a file made by this call is taken away again; one that existed before is left in place.
    if (created) remove_if_same(dir->handle, name, h, 0);
    platform_handle_close(h);
    *result = 0;
    return rc;
  }
  f->handle = h;
  f->folder = dir;
  dir->open_children++;
  *out = f;
  return ZARN_OK;
}

// Copies "Data.zrn" of the folder into a new pending file; none when it is missing.
int backup_copy(UserDir* dir, UserFile** backup, char backup_name[USER_PENDING_NAME_SIZE]) {
  UserFile* data = nullptr;
  uint32_t result = 0;
  int rc = user_file_open(&data, dir, kDataName, USER_FILE_READ, USER_FILE_OPEN_EXISTING, &result);
  if (rc == ZARN_ENOENT) return ZARN_OK;
  if (rc != 0) return rc;
  uint64_t size = 0;
  rc = user_file_size(data, &size);
  // From here on the pending copy belongs to the caller even on failure, who discards it by
  // committing with 0.
  if (rc == 0) rc = user_file_create_pending(backup, dir, backup_name);
  uint8_t* piece = nullptr;
  if (rc == 0 && !(piece = (uint8_t*)malloc(kCopyPiece))) rc = ZARN_ENOMEM;
  // Advances by what was really read, so short reads are fine. With full reads, a file of 40000
  // bytes goes in pieces of 16384, 16384 and 7232.
  for (uint64_t k = 0; rc == 0 && k < size;) {
    uint64_t want = size - k > kCopyPiece ? kCopyPiece : size - k;
    uint64_t got = 0;
    rc = user_file_read_at(data, (int64_t)k, piece, want, &got);
    // The file ended before the size measured at the start. Without this check the loop would
    // never advance.
    if (rc == 0 && got == 0) rc = ZARN_EIO;
    uint64_t wrote = 0;
    if (rc == 0) rc = user_file_write_all(*backup, (int64_t)k, piece, got, &wrote);
    k += got;
  }
  free(piece);
  return first_error(rc, user_file_close(&data));
}

}  // namespace

// Accepts a single path component under Windows naming rules on every platform. Both slashes are
// refused, and "." and ".." fall to the trailing-dot rule, so a name cannot lead out of its
// folder. The test runs on UTF-16 units, and a name that does not convert is invalid.
int user_name_valid(const char* name) {
  if (!name || !name[0]) return 0;
  PlatformWChar* wide = nullptr;
  size_t n = 0;
  if (platform_utf8_to_utf16_n(name, strlen(name), &wide, &n) != 0) return 0;
  int ok = n > 0 && wide[n - 1] != '.' && wide[n - 1] != ' ';
  for (size_t i = 0; ok && i < n; ++i) {
    PlatformWChar c = wide[i];
    if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '/' || c == '\\' || c == '|' || c == '?' ||
        c == '*' || c == '"') {
      ok = 0;
    }
  }
  if (ok && win_path_component_is_device(wide, n)) ok = 0;
  free(wide);
  return ok;
}

// Works on a duplicate of the handle, so the caller still owns and closes its own. The out pointer
// has to be null on entry, which keeps an open folder from being overwritten.
int user_dir_adopt(UserDir** out, PlatformHandle folder) {
  if (!out || *out || folder == 0) return ZARN_EINVAL;
  PlatformHandle dup = 0;
  int rc = platform_folder_duplicate(folder, &dup);
  if (rc != 0) return rc == ZARN_EBADF ? ZARN_EINVAL : rc;
  rc = handle_check(dup, EXPECT_FOLDER);
  UserDir* d = nullptr;
  if (rc == 0 && !(d = dir_new(dup, nullptr))) rc = ZARN_ENOMEM;
  if (rc != 0) {
    platform_handle_close(dup);
    return rc;
  }
  *out = d;
  return ZARN_OK;
}

// With create set, the folder is made if needed and then opened and checked like an existing one.
// The created flag is set only once the open has succeeded too.
int user_dir_open_child(UserDir** out, UserDir* parent, const char* name, uint32_t create, int* created) {
  if (created) *created = 0;
  if (!out || *out || !parent || !name || !created || create > 1) return ZARN_EINVAL;
  int rc = child_resolve(parent, name);
  if (rc != 0) return rc;
  int made = 0;
  if (create) {
    rc = platform_save_mkdir_at(parent->handle, name, &made);
    if (rc != 0) return rc;
  }
  PlatformHandle h = 0;
  rc = open_existing(parent->handle, name, EXPECT_FOLDER, PLATFORM_SAVE_OPEN_READ, &h);
  if (rc != 0) return rc;
  UserDir* d = dir_new(h, parent);
  if (!d) {
    platform_handle_close(h);
    return ZARN_ENOMEM;
  }
  *out = d;
  *created = made;
  return ZARN_OK;
}

// Once the busy check is passed, the record is freed and the pointer cleared even if closing the
// handle reports an error, so a close must not be repeated.
int user_dir_close(UserDir** dir) {
  if (!dir || !*dir) return ZARN_EINVAL;
  UserDir* d = *dir;
  if (d->open_children > 0) return ZARN_EBUSY;
  int rc = platform_handle_close(d->handle);
  if (d->parent) d->parent->open_children--;
  free(d);
  *dir = nullptr;
  return rc;
}

int user_dir_list(UserDir* dir, UserDirVisit visit, void* user) {
  if (!dir || !visit) return ZARN_EINVAL;
  // A running listing counts as an open child, so the visit callback cannot close this folder or
  // remove a tree from it midway.
  dir->open_children++;
  int rc = platform_save_list(dir->handle, visit, user);
  dir->open_children--;
  return rc;
}

int user_dir_uri_of_path(const char* path, char* buffer, uint64_t capacity) {
  if (!path || !buffer || capacity < 8) return ZARN_EINVAL;
  const char* rest = nullptr;
  const char* prefix = nullptr;
  bool drive = false;
  // The network prefix "\\?\UNC\" is matched without regard to letter case.
  bool unc = strncmp(path, "\\\\?\\", 4) == 0 && ascii_lower(path[4]) == 'u' && ascii_lower(path[5]) == 'n' &&
             ascii_lower(path[6]) == 'c' && path[7] == '\\';
  if (unc) {
    rest = path + 8;
    prefix = "file://";
  } else if (strncmp(path, "\\\\?\\", 4) == 0 && path[4] && path[5] == ':' && path[6] == '\\' &&
             ((path[4] >= 'A' && path[4] <= 'Z') || (path[4] >= 'a' && path[4] <= 'z'))) {
    rest = path + 4;
    prefix = "file:///";
    drive = true;
  } else if (path[0] == '/') {
    rest = path;  // its own leading "/" makes the third one
    prefix = "file://";
  } else {
    return ZARN_EINVAL;
  }
  size_t used = strlen(prefix);
  memcpy(buffer, prefix, used);
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; rest[i]; ++i) {
    unsigned char c = (unsigned char)rest[i];
    if (c == '\\') c = '/';
    // Bytes outside this set are escaped one by one, so a two-byte UTF-8 letter becomes two "%XX"
    // groups. A colon stays plain only straight after the drive letter.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~' || (drive && i == 1 && c == ':');
    if (plain) {
      // Two bytes cover the character and the final zero; the escaped branch needs four for the
      // same reason.
      if (capacity - used < 2) return ZARN_ENAMETOOLONG;
      buffer[used++] = (char)c;
    } else {
      if (capacity - used < 4) return ZARN_ENAMETOOLONG;
      buffer[used++] = '%';
      buffer[used++] = kHex[c >> 4];
      buffer[used++] = kHex[c & 15];
    }
  }
  if (capacity - used < 1) return ZARN_ENAMETOOLONG;
  buffer[used] = 0;
  return ZARN_OK;
}

int user_dir_uri(UserDir* dir, char* buffer, uint64_t capacity) {
  if (!dir || !buffer || capacity < 8) return ZARN_EINVAL;
  PlatformPathChar* native = nullptr;
  int rc = platform_folder_final_path(dir->handle, &native);
  if (rc != 0) return rc;
#if defined(_WIN32)
  char* path = nullptr;
  rc = platform_utf16_to_utf8(native, &path);
  free(native);
  if (rc != 0) return rc;
#else
  char* path = native;
#endif
  rc = user_dir_uri_of_path(path, buffer, capacity);
  free(path);
  return rc;
}

int user_dir_free_space(UserDir* dir, int* known, uint64_t* bytes) {
  if (known) *known = 0;
  if (bytes) *bytes = 0;
  if (!dir || !known || !bytes) return ZARN_EINVAL;
  *known = 1;
  return platform_save_free_space(dir->handle, bytes);
}

int user_dir_modified(UserDir* dir, uint64_t* time) {
  if (time) *time = 0;
  if (!dir || !time) return ZARN_EINVAL;
  PlatformSaveStat st;
  int rc = platform_save_stat(dir->handle, &st);
  if (rc == 0) *time = st.modified;
  return rc;
}

// Looks at the entry without opening it, so links and folders are reported as not plain instead of
// failing. A negative size is shown as 0, where user_file_size returns ZARN_EOVERFLOW.
int user_dir_stat(UserDir* dir, const char* name, int* plain, uint64_t* size) {
  if (plain) *plain = 0;
  if (size) *size = 0;
  if (!dir || !plain || !size) return ZARN_EINVAL;
  int rc = child_resolve(dir, name);
  if (rc != 0) return rc;
  PlatformSaveStat st;
  rc = platform_save_stat_at(dir->handle, name, &st);
  if (rc != 0) return rc;
  *plain = st.kind == PLATFORM_SAVE_KIND_FILE;
  *size = st.size < 0 ? 0 : (uint64_t)st.size;
  return ZARN_OK;
}

int user_dir_remove(UserDir* dir, const char* name, uint32_t is_folder) {
  if (!dir || !name || is_folder > 1) return ZARN_EINVAL;
  return entry_remove(dir->handle, name, is_folder ? EXPECT_FOLDER : EXPECT_FILE, 0);
}

int user_dir_remove_tree(UserDir* dir, const char* name) {
  if (!dir || !name) return ZARN_EINVAL;
  // Any open child blocks the removal, even one outside the tree, because the count does not tell
  // which entry is in use.
  if (dir->open_children > 0) return ZARN_EBUSY;
  return entry_remove(dir->handle, name, EXPECT_FOLDER, 1);
}

// Moves a folder to "name.time.attempt" inside the recovery folder, the form retired_order reads
// back, then prunes the older ones. The contents are not copied.
int user_dir_retire(UserDir* dir, const char* name, uint32_t keep) {
  if (!dir || !name || !user_name_valid(name)) return ZARN_EINVAL;
  // Has to come before the recovery folder is opened, since that folder itself counts as an open
  // child. Ignoring case keeps the recovery folder from being moved into itself under another
  // spelling.
  if (dir->open_children > 0 || equal_ignoring_case(name, kUserRecoveryFolder)) return ZARN_EINVAL;
  int rc = child_resolve(dir, name);
  if (rc != 0) return rc;
  UserDir* recovery = nullptr;
  int created = 0;
  rc = user_dir_open_child(&recovery, dir, kUserRecoveryFolder, 1, &created);
  if (rc != 0) return rc;
  uint64_t now = 0;
  rc = platform_save_now(&now);
  bool moved = false;
  for (uint32_t n = 0; rc == 0 && n < USER_RETIRE_ATTEMPTS; ++n) {
    char target[256];
    // A cut-off name would lose its time and attempt, so it is refused: 240 bytes of name, an
    // 18-digit time and ".0" with the joining dot make 261, too many for the buffer.
    int len = snprintf(target, sizeof target, "%s.%llu.%u", name, (unsigned long long)now, n);
    if (len < 0 || (size_t)len >= sizeof target) {
      rc = ZARN_ENAMETOOLONG;
      break;
    }
    PlatformHandle held = 0;
    // Confirms on each attempt that the name is still a real folder and not a file or link before
    // it is moved.
    rc = open_existing(dir->handle, name, EXPECT_FOLDER, PLATFORM_SAVE_OPEN_READ, &held);
    if (rc != 0) break;
    rc = platform_save_rename_at(dir->handle, name, recovery->handle, target, 0);
    platform_handle_close(held);
    if (rc == 0) {
      moved = true;
      break;
    }
    if (rc != ZARN_EEXIST) break;
    // A taken target name clears the error so that the next attempt number is tried; only the last
    // attempt lets ZARN_EEXIST through.
    rc = n + 1 == USER_RETIRE_ATTEMPTS ? ZARN_EEXIST : 0;
  }
  if (moved) {
    // The one just retired always stays; older ones go first.
    int prune = recovery_prune_in(recovery, keep > 0 ? keep : 1);
    // The folder has already been moved, so a failed prune is logged and does not turn the result
    // into an error.
    if (prune != 0) ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_RECOVERY_PRUNE_FAILURE error=%d", prune);
  }
  return first_error(rc, user_dir_close(&recovery));
}

// Unlike user_dir_retire, a keep of 0 is honoured here and removes all retired folders. A missing
// recovery folder is success and is not created.
int user_dir_recovery_prune(UserDir* dir, uint32_t keep) {
  if (!dir) return ZARN_EINVAL;
  UserDir* recovery = nullptr;
  int created = 0;
  int rc = user_dir_open_child(&recovery, dir, kUserRecoveryFolder, 0, &created);
  if (rc == ZARN_ENOENT) return ZARN_OK;
  if (rc != 0) return rc;
  rc = recovery_prune_in(recovery, keep);
  return first_error(rc, user_dir_close(&recovery));
}

// Replaces an existing target. A missing source returns ZARN_ENOENT, which the backup rotation
// relies on to pass over gaps.
int user_dir_rename(UserDir* dir, const char* old_name, const char* new_name) {
  if (!dir || !old_name || !new_name) return ZARN_EINVAL;
  int rc = child_resolve(dir, old_name);
  if (rc == 0) rc = child_resolve(dir, new_name);
  if (rc != 0) return rc;
  PlatformHandle source = 0;
  rc = open_existing(dir->handle, old_name, EXPECT_FILE, PLATFORM_SAVE_OPEN_READ, &source);
  if (rc != 0) return rc;
  PlatformHandle target = 0;
  // Opened only for its checks: a folder, a link or a file with several hard links is not
  // replaced. A missing target is fine.
  rc = open_existing(dir->handle, new_name, EXPECT_FILE, PLATFORM_SAVE_OPEN_READ, &target);
  if (rc == 0) rc = platform_handle_close(target);
  if (rc == ZARN_ENOENT) rc = 0;
  if (rc == 0) rc = platform_save_rename_at(dir->handle, old_name, dir->handle, new_name, 1);
  return first_error(rc, platform_handle_close(source));
}

int user_dir_remove_stale_pending(UserDir* dir, uint32_t* removed) {
  if (removed) *removed = 0;
  if (!dir || !removed) return ZARN_EINVAL;
  StaleWalk walk = {dir, 0, 0};
  int rc = user_dir_list(dir, stale_visit, &walk);
  *removed = walk.removed;
  return first_error(rc, walk.error);
}

int user_file_open(UserFile** out, UserDir* dir, const char* name, uint32_t mode, uint32_t disposition,
                   uint32_t* result) {
  if (result) *result = 0;
  if (!out || *out || !dir || !name || !result || mode > USER_FILE_READ_WRITE ||
      disposition > USER_FILE_CREATE_ALWAYS || (mode == USER_FILE_READ && disposition != USER_FILE_OPEN_EXISTING)) {
    return ZARN_EINVAL;
  }
  return file_open_in(out, dir, name, mode, disposition, result);
}

namespace {

// The platform calls take 32-bit lengths, so 4 GiB or more is refused before the casts could cut
// it. The second test keeps offset + length within a signed 64-bit value. A null buffer passes
// only with length 0.
int transfer_check(UserFile* file, int64_t offset, const void* buffer, uint64_t length) {
  if (!file || offset < 0 || length >= (1ull << 32) || (!buffer && length)) return ZARN_EINVAL;
  if (length > (uint64_t)INT64_MAX - (uint64_t)offset) return ZARN_EINVAL;
  return ZARN_OK;
}

}  // namespace

// May read fewer bytes than asked without an error, so callers have to look at done. It is filled
// in even when the read fails.
int user_file_read_at(UserFile* file, int64_t offset, void* buffer, uint64_t length, uint64_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = transfer_check(file, offset, buffer, length);
  if (rc != 0) return rc;
  uint32_t got = 0;
  rc = platform_save_read_at(file->handle, (uint64_t)offset, buffer, (uint32_t)length, &got);
  *done = got;
  return rc;
}

int user_file_write_at(UserFile* file, int64_t offset, const void* buffer, uint64_t length, uint64_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = transfer_check(file, offset, buffer, length);
  if (rc != 0) return rc;
  uint32_t wrote = 0;
  rc = platform_save_write_at(file->handle, (uint64_t)offset, buffer, (uint32_t)length, &wrote);
  *done = wrote;
  return rc;
}

// Repeats short writes: if 60 of 100 bytes go out, the next call writes 40 at offset + 60. On
// failure done tells how much was written.
int user_file_write_all(UserFile* file, int64_t offset, const void* buffer, uint64_t length, uint64_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = transfer_check(file, offset, buffer, length);
  while (rc == 0 && *done < length) {
    uint64_t wrote = 0;
    rc = user_file_write_at(file, offset + (int64_t)*done, (const uint8_t*)buffer + *done, length - *done, &wrote);
    *done += wrote;
    // A write that moves nothing and reports no error would otherwise repeat forever.
    if (rc == 0 && wrote == 0) rc = ZARN_EIO;
  }
  return rc;
}

int user_file_size(UserFile* file, uint64_t* size) {
  if (size) *size = 0;
  if (!file || !size) return ZARN_EINVAL;
  PlatformSaveStat st;
  int rc = platform_save_stat(file->handle, &st);
  if (rc != 0) return rc;
  if (st.size < 0) return ZARN_EOVERFLOW;
  *size = (uint64_t)st.size;
  return ZARN_OK;
}

int user_file_flush(UserFile* file) {
  if (!file) return ZARN_EINVAL;
  return platform_save_flush(file->handle);
}

int user_file_close(UserFile** file) {
  if (!file || !*file) return ZARN_EINVAL;
  UserFile* f = *file;
  int rc = 0;
  // Done while the handle is still open, because the comparison needs it. A different file that
  // has since taken the pending name is left alone.
  if (f->pending_name[0]) rc = remove_if_same(f->folder->handle, f->pending_name, f->handle, 0);
  rc = first_error(rc, platform_handle_close(f->handle));
  f->folder->open_children--;
  free(f);
  *file = nullptr;
  return rc;
}

int user_file_create_pending(UserFile** out, UserDir* dir, char name[USER_PENDING_NAME_SIZE]) {
  if (!out || *out || !dir || !name) return ZARN_EINVAL;
  name[0] = 0;
  int rc = ZARN_EEXIST;
  // A name can already be taken, for example by a leftover of an earlier process with the same id,
  // so up to 64 serials are tried. Any other error ends the loop at once.
  for (uint32_t attempt = 0; attempt < 64 && rc == ZARN_EEXIST; ++attempt) {
    uint32_t serial = g_pending_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    snprintf(name, USER_PENDING_NAME_SIZE, ".pending.%lu.%lu", (unsigned long)platform_process_id(),
             (unsigned long)serial);
    uint32_t result = 0;
    rc = file_open_in(out, dir, name, USER_FILE_WRITE, USER_FILE_CREATE_NEW, &result);
  }
  if (rc != 0) {
    name[0] = 0;
    return rc;
  }
  // Set only after the open succeeded; from now on closing the file without a commit removes it.
  memcpy((*out)->pending_name, name, USER_PENDING_NAME_SIZE);
  return ZARN_OK;
}

namespace {

// The commit behind both public forms; flushed tells that the contents are on disk already.
int commit_pending(UserFile** file, const char* target, uint32_t commit, bool flushed, int* committed) {
  // The file is closed and the caller's pointer cleared on every path. With commit 0 the close
  // discards the pending file and the target is not touched. An error from the close can arrive
  // with committed already 1, so the two are to be read separately.
  UserFile* f = *file;
  int rc = 0;
  if (commit) {
    rc = child_resolve(f->folder, target);
    PlatformSaveStat st;
    if (rc == 0) {
      rc = platform_save_stat_at(f->folder->handle, target, &st);
      if (rc == ZARN_ENOENT) {
        rc = 0;
      } else if (rc == 0 && st.kind != PLATFORM_SAVE_KIND_FILE) {
        rc = st.kind == PLATFORM_SAVE_KIND_FOLDER ? ZARN_EISDIR
             : st.kind == PLATFORM_SAVE_KIND_LINK ? ZARN_ELOOP
                                                  : ZARN_EINVAL;
      }
    }
    // The contents reach the disk before the name does; the rename flushes the folder.
    if (rc == 0 && !flushed) rc = platform_save_flush(f->handle);
    int same = 0;
    // Makes sure that the pending name still denotes the file that was written; otherwise the
    // rename would put foreign contents in place.
    if (rc == 0) rc = platform_save_is_same(f->folder->handle, f->pending_name, f->handle, &same);
    if (rc == 0 && !same) rc = ZARN_EIO;
    if (rc == 0) rc = platform_save_rename_at(f->folder->handle, f->pending_name, f->folder->handle, target, 1);
    if (rc == 0) {
      // Takes the file out of pending state so that the close below does not try to remove it.
      f->pending_name[0] = 0;
      *committed = 1;
    } else {
      // The rename itself may have happened before its folder flush failed: then the
      // target already holds the new file and nothing under the pending name is removed.
      int still = 0;
      if (platform_save_is_same(f->folder->handle, f->pending_name, f->handle, &still) == 0 && !still) {
        f->pending_name[0] = 0;
      }
    }
  }
  return first_error(rc, user_file_close(file));
}

}  // namespace

int user_file_commit(UserFile** file, const char* pending_name, const char* target, uint32_t commit,
                     int* committed) {
  if (!file || !*file || !pending_name || !target || !committed || commit > 1) return ZARN_EINVAL;
  UserFile* f = *file;
  // A wrong name returns before anything is consumed, so the file stays open and still belongs to
  // the caller.
  if (!f->pending_name[0] || strcmp(pending_name, f->pending_name) != 0) return ZARN_EINVAL;
  return commit_pending(file, target, commit, false, committed);
}

// Commits one of the two slot files after shifting the backups. Any failure in the backup part
// turns the final commit into a discard, so the old target stays. Argument errors leave the file
// open; past those checks it is closed in every case.
int user_file_commit_save(UserFile** file, const char* pending_name, const char* target, uint32_t backup_count,
                          uint32_t commit, int* committed) {
  if (committed) *committed = 0;
  if (!file || !*file || !pending_name || !target || !committed || commit > 1 ||
      backup_count > USER_BACKUP_COUNT_MAX) {
    return ZARN_EINVAL;
  }
  UserFile* p = *file;
  if (!p->pending_name[0] || strcmp(pending_name, p->pending_name) != 0) return ZARN_EINVAL;
  if (strcmp(target, kDataName) != 0 && strcmp(target, kImageName) != 0) return ZARN_EINVAL;
  UserDir* dir = p->folder;
  int rotate = 0;
  if (commit) {
    // Flushed before any backup moves, so a full disk shows up while the older backups are still
    // untouched.
    rotate = user_file_flush(p);
    if (rotate == 0 && backup_count > 0) {
      UserFile* b = nullptr;
      char b_name[USER_PENDING_NAME_SIZE];
      rotate = backup_copy(dir, &b, b_name);
      // Null when there is no "Data.zrn" to back up; the existing backups then keep their numbers.
      if (b) {
        if (rotate == 0) rotate = user_file_flush(b);
        // Runs from the highest number down so that no backup is overwritten before it has moved.
        // With backup_count 3, bak2 goes to bak3 and then bak1 to bak2, which frees bak1 for the
        // new copy.
        for (uint32_t k = backup_count; rotate == 0 && k >= 2; --k) {
          char from[32];
          char to[32];
          snprintf(from, sizeof from, "%s.bak%u", kDataName, k - 1);
          snprintf(to, sizeof to, "%s.bak%u", kDataName, k);
          int r = user_dir_rename(dir, from, to);
          if (r != ZARN_ENOENT) rotate = r;
        }
        int b_committed = 0;
        // After an error the commit flag is 0 and the copy is thrown away. The copy was flushed
        // above, hence the true.
        int r = commit_pending(&b, "Data.zrn.bak1", rotate == 0 ? 1 : 0, true, &b_committed);
        rotate = first_error(rotate, r);
      }
    }
  }
  // Comes last: "Data.zrn" was copied and not moved, so it keeps its name until this rename
  // replaces it.
  int rc = commit_pending(file, target, (commit && rotate == 0) ? 1 : 0, true, committed);
  return first_error(rotate, rc);
}
