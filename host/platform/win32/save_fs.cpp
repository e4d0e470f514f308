/*
 * Gives the save code file operations relative to a held folder handle, with names in UTF-8 and
 * links reported instead of followed. Operations that change something first run an optional hook,
 * whose nonzero status ends the call before the system is touched; writes may also be shortened by
 * an optional limit. Kinds, sizes and times come from one handle query, stat_handle, which
 * opening, stat and flush share. Listings go through a small look-ahead iterator that must be
 * closed after use. The hook and the limit are process-wide and held in atomics.
 */
#include "host/platform/save_fs.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/platform/win32/win32_util.h"

// Entries are reached through the held folder's final path; every open passes
// FILE_FLAG_OPEN_REPARSE_POINT, so a link (symbolic link or junction) is met as itself.

namespace {

std::atomic<PlatformSaveHook> g_hook{nullptr};
std::atomic<void*> g_hook_user{nullptr};

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns the hook's status, or ZARN_OK when none is set. The hook is loaded before its user
// pointer, the reverse of the order in which platform_save_hook_set stores them.
int hook_run(uint32_t op) {
  PlatformSaveHook hook = g_hook.load(std::memory_order_acquire);
  return hook ? hook(g_hook_user.load(std::memory_order_acquire), op) : ZARN_OK;
}

std::atomic<PlatformSaveWriteLimit> g_write_limit{nullptr};
std::atomic<void*> g_write_limit_user{nullptr};

// Lets the limit shorten a write but never lengthen it: for a length of 4096, an answer of 1000
// gives 1000 and an answer of 9000 gives 4096.
uint32_t write_length(uint32_t length) {
  PlatformSaveWriteLimit limit = g_write_limit.load(std::memory_order_acquire);
  if (!limit) return length;
  uint32_t allowed = limit(g_write_limit_user.load(std::memory_order_acquire), length);
  return allowed < length ? allowed : length;
}

bool handle_valid(PlatformHandle h) { return win32_handle_ok(h); }
HANDLE os(PlatformHandle h) { return win32_os_handle(h); }

uint64_t join64(DWORD high, DWORD low) { return ((uint64_t)high << 32) | low; }
uint64_t file_time(const FILETIME& t) { return join64(t.dwHighDateTime, t.dwLowDateTime); }

// The order of the tests decides: a junction carries both the reparse point and the directory bit
// and must come out as a link, not as a folder to walk into.
uint32_t kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLATFORM_SAVE_KIND_LINK;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PLATFORM_SAVE_KIND_OTHER;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PLATFORM_SAVE_KIND_FOLDER;
  return PLATFORM_SAVE_KIND_FILE;
}

// Fills out from an open handle. A handle that is no disk file succeeds with kind OTHER and
// on_disk, size and times left at 0, since the file query does not apply to it.
int stat_handle(HANDLE h, PlatformSaveStat* out) {
  memset(out, 0, sizeof *out);
  DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (type != FILE_TYPE_DISK) {
    out->kind = PLATFORM_SAVE_KIND_OTHER;
    return ZARN_OK;
  }
  int rc = win32_file_attributes(h, &info);
  if (rc != 0) return rc;
  out->kind = kind_of(info.dwFileAttributes);
  out->on_disk = 1;
  // The number of hard links; above 1 the same content is reachable under another name.
  out->links = info.nNumberOfLinks;
  out->size = (int64_t)join64(info.nFileSizeHigh, info.nFileSizeLow);
  out->modified = file_time(info.ftLastWriteTime);
  return ZARN_OK;
}

// Opens name in folder for its attributes only: that access never meets a sharing
// violation, and the entry itself is opened, a link included.
int open_entry(PlatformHandle folder, const char* name, HANDLE* out) {
  *out = INVALID_HANDLE_VALUE;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path_utf8(os(folder), name, &path);
  if (rc != 0) return rc;
  HANDLE h = CreateFileW(win32_wide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  free(path);
  if (h == INVALID_HANDLE_VALUE) return win32_last_status();
  *out = h;
  return ZARN_OK;
}

// Matches exactly "." and ".."; names such as ".a" or "..." are ordinary entries.
bool dot_name(const wchar_t* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// The listing of a held folder, "." and ".." left out; a null name ends it.
struct Listing {
  // INVALID_HANDLE_VALUE means that nothing is open, which listing_close accepts.
  HANDLE find;
  WIN32_FIND_DATAW data;
  // True while data holds an entry that listing_next has not yet handled.
  bool pending;
};

// Starts a listing of the entries that match pattern. FindFirstFileExW already delivers the first
// one, hence pending. No match is a success with pending false, so listing_next then reports the
// end at once. find is set before anything can fail, so closing after a failed open is allowed.
int listing_open(PlatformHandle folder, const char* pattern, Listing* l) {
  l->find = INVALID_HANDLE_VALUE;
  l->pending = false;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path_utf8(os(folder), pattern, &path);
  if (rc != 0) return rc;
  l->find = FindFirstFileExW(win32_wide(path), FindExInfoBasic, &l->data, FindExSearchNameMatch, nullptr,
                             FIND_FIRST_EX_LARGE_FETCH);
  free(path);
  if (l->find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? ZARN_OK : win32_last_status();
  l->pending = true;
  return ZARN_OK;
}

// The next entry's name in UTF-8 (caller frees), null at the end.
int listing_next(Listing* l, char** name) {
  *name = nullptr;
  // Converts the entry in hand, then fetches the next one into data. The order matters because
  // FindNextFileW overwrites the name. With ".", ".." and "a" the first call passes over two
  // entries and returns "a"; the call after it finds pending false and returns null.
  while (l->pending) {
    l->pending = false;
    bool skip = dot_name(l->data.cFileName);
    int rc = skip ? ZARN_OK : platform_utf16_to_utf8((const PlatformWChar*)l->data.cFileName, name);
    if (!FindNextFileW(l->find, &l->data)) {
      // Running out of entries is the normal end. Another failure is reported unless the
      // conversion has already set a status.
      if (GetLastError() != ERROR_NO_MORE_FILES && rc == ZARN_OK) rc = win32_last_status();
    } else {
      l->pending = true;
    }
    if (rc == ZARN_EILSEQ) continue;  // no UTF-8 name for it
    if (rc != 0 || *name) return rc;
  }
  return ZARN_OK;
}

// Resets find, so a second close does nothing.
int listing_close(Listing* l) {
  if (l->find == INVALID_HANDLE_VALUE) return ZARN_OK;
  int rc = FindClose(l->find) ? ZARN_OK : win32_last_status();
  l->find = INVALID_HANDLE_VALUE;
  return rc;
}

}  // namespace

// Opens or creates one entry and then checks through the handle what was really opened. A link
// gives ZARN_ELOOP, a file where a folder was asked for ZARN_ENOTDIR, and a folder where a file
// was asked for ZARN_EISDIR. *out is set only after these checks pass.
int platform_save_open_at(PlatformHandle folder, const char* name, uint32_t flags, PlatformHandle* out) {
  if (out) *out = PLATFORM_HANDLE_NONE;
  if (!handle_valid(folder) || !out) return ZARN_EINVAL;
  bool create = flags & PLATFORM_SAVE_OPEN_CREATE;
  bool truncate = flags & PLATFORM_SAVE_OPEN_TRUNCATE;
  // Plain opens change nothing and do not run the hook.
  if (create || truncate) {
    int rc = hook_run(PLATFORM_SAVE_OP_CREATE);
    if (rc != 0) return rc;
  }
  PlatformWChar* path = nullptr;
  int rc = win32_child_path_utf8(os(folder), name, &path);
  if (rc != 0) return rc;
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD attributes = FILE_FLAG_OPEN_REPARSE_POINT;
  // Folders need backup semantics to be opened at all. The disposition stays OPEN_EXISTING here,
  // whatever the create bits say; new folders come from platform_save_mkdir_at.
  if (flags & PLATFORM_SAVE_OPEN_FOLDER) {
    access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  } else {
    if (flags & PLATFORM_SAVE_OPEN_READ) access |= GENERIC_READ;
    if (flags & PLATFORM_SAVE_OPEN_WRITE) access |= GENERIC_WRITE;
    // With neither read nor write asked for, the handle can still be queried for its attributes.
    if (!access) access = FILE_READ_ATTRIBUTES;
    attributes |= FILE_ATTRIBUTE_NORMAL;
    // Exclusive creation comes first and fails if the name exists, so truncate has no effect
    // beside it. Create with truncate empties an existing file, create alone keeps its content.
    // TRUNCATE_EXISTING fails on a missing file and needs write access.
    if (create && (flags & PLATFORM_SAVE_OPEN_EXCLUSIVE)) disposition = CREATE_NEW;
    else if (create && truncate) disposition = CREATE_ALWAYS;
    else if (create) disposition = OPEN_ALWAYS;
    else if (truncate) disposition = TRUNCATE_EXISTING;
  }
  // Shared as the POSIX side is: renames and removals by name go on while a file is open.
  HANDLE h = CreateFileW(win32_wide(path), access, kShareAll, nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    rc = win32_last_status();
    // A folder opened as a file: the system says access denied.
    DWORD a = GetFileAttributesW(win32_wide(path));
    // Only access denied is looked at more closely, using the status saved before the attribute
    // query. The link test comes first because a folder link has both bits.
    if (rc == ZARN_EACCES && a != INVALID_FILE_ATTRIBUTES) {
      if (a & FILE_ATTRIBUTE_REPARSE_POINT) rc = ZARN_ELOOP;
      else if (a & FILE_ATTRIBUTE_DIRECTORY) rc = ZARN_EISDIR;
    }
    free(path);
    return rc;
  }
  free(path);
  PlatformSaveStat st;
  // The open can succeed on a link or on the wrong kind of entry, so the handle is asked; unlike a
  // second look at the path, it cannot meet a different entry.
  rc = stat_handle(h, &st);
  if (rc == 0 && st.kind == PLATFORM_SAVE_KIND_LINK) rc = ZARN_ELOOP;
  if (rc == 0 && (flags & PLATFORM_SAVE_OPEN_FOLDER) && st.kind != PLATFORM_SAVE_KIND_FOLDER) rc = ZARN_ENOTDIR;
  if (rc == 0 && !(flags & PLATFORM_SAVE_OPEN_FOLDER) && st.kind == PLATFORM_SAVE_KIND_FOLDER) rc = ZARN_EISDIR;
  if (rc != 0) {
    CloseHandle(h);
    return rc;
  }
  *out = win32_handle(h);
  return ZARN_OK;
}

// A name that already exists is a success with *created at 0; *created becomes 1 only when this
// call made the folder. The kind of an existing entry is not checked here.
int platform_save_mkdir_at(PlatformHandle folder, const char* name, int* created) {
  if (created) *created = 0;
  if (!handle_valid(folder) || !created) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_MKDIR);
  if (rc != 0) return rc;
  PlatformWChar* path = nullptr;
  rc = win32_child_path_utf8(os(folder), name, &path);
  if (rc != 0) return rc;
  if (CreateDirectoryW(win32_wide(path), nullptr)) {
    *created = 1;
  } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
    rc = win32_last_status();
  }
  free(path);
  return rc;
}

// Describes the entry itself, so a link shows as a link even when its target is missing. It works
// beside other open handles, since only attribute access is requested.
int platform_save_stat_at(PlatformHandle folder, const char* name, PlatformSaveStat* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!handle_valid(folder) || !out) return ZARN_EINVAL;
  HANDLE h;
  int rc = open_entry(folder, name, &h);
  if (rc != 0) return rc;
  rc = stat_handle(h, out);
  CloseHandle(h);
  return rc;
}

int platform_save_stat(PlatformHandle handle, PlatformSaveStat* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!handle_valid(handle) || !out) return ZARN_EINVAL;
  return stat_handle(os(handle), out);
}

// Tells whether the entry is stored with exactly this spelling. Asking for "Save" gives *found 1
// if it is stored as "Save", ZARN_EILSEQ if it is stored as "save", and ZARN_OK with *found 0 if
// there is no such entry.
int platform_save_name_case(PlatformHandle folder, const char* name, int* found) {
  if (found) *found = 0;
  if (!handle_valid(folder) || !found || !name) return ZARN_EINVAL;
  // The file system matches names without regard to case; the listing says how the one
  // it matched is really written.
  Listing l;
  int rc = listing_open(folder, name, &l);
  char* entry = nullptr;
  if (rc == 0) rc = listing_next(&l, &entry);
  // Closed whatever happened before; its status counts only if nothing failed earlier.
  int closed = listing_close(&l);
  if (rc == 0) rc = closed;
  if (rc == 0 && entry) {
    if (strcmp(entry, name) == 0) *found = 1;
    else rc = ZARN_EILSEQ;
  }
  free(entry);
  return rc;
}

// Calls visit for each entry, folders and links included, until it returns nonzero; that value
// becomes the result. The name is freed after the call, so visit must copy what it wants to keep.
int platform_save_list(PlatformHandle folder, PlatformSaveVisit visit, void* user) {
  if (!handle_valid(folder) || !visit) return ZARN_EINVAL;
  PlatformWChar* base = nullptr;
  size_t length = 0;
  int rc = win32_final_path(os(folder), &base, &length);
  if (rc != 0) return rc;
  // Room for the path, a separator, the star and the ending zero: a path of 7 units gets 10. A
  // path that already ends in a separator, such as a drive root, uses one unit less.
  PlatformWChar* pattern = (PlatformWChar*)malloc((length + 3) * sizeof(PlatformWChar));
  if (!pattern) {
    free(base);
    return ZARN_ENOMEM;
  }
  memcpy(pattern, base, length * sizeof(PlatformWChar));
  size_t at = length;
  if (length > 0 && base[length - 1] != '\\') pattern[at++] = '\\';
  pattern[at++] = '*';
  pattern[at] = 0;
  free(base);
  Listing l;
  l.pending = false;
  l.find = FindFirstFileExW(win32_wide(pattern), FindExInfoBasic, &l.data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
  free(pattern);
  if (l.find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? ZARN_OK : win32_last_status();
  l.pending = true;
  for (;;) {
    char* name = nullptr;
    rc = listing_next(&l, &name);
    if (rc != 0 || !name) break;
    rc = visit(user, name);
    free(name);
    if (rc != 0) break;
  }
  int closed = listing_close(&l);
  return rc != 0 ? rc : closed;
}

// The caller must state the kind: RemoveDirectoryW refuses a file and DeleteFileW refuses a
// folder. A folder must be empty.
int platform_save_remove_at(PlatformHandle folder, const char* name, int is_folder) {
  if (!handle_valid(folder) || (is_folder != 0 && is_folder != 1)) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_REMOVE);
  if (rc != 0) return rc;
  PlatformWChar* path = nullptr;
  rc = win32_child_path_utf8(os(folder), name, &path);
  if (rc != 0) return rc;
  // Both remove a link itself (a junction is a folder link), never its target.
  BOOL ok = is_folder ? RemoveDirectoryW(win32_wide(path)) : DeleteFileW(win32_wide(path));
  if (!ok) rc = win32_last_status();
  free(path);
  return rc;
}

// Moves an entry between two held folders, which may be the same one. Copying is not allowed in
// the flags, so a move to another volume fails instead of becoming a copy and a delete. With
// replace 0 an existing target is an error.
int platform_save_rename_at(PlatformHandle from_folder, const char* from_name, PlatformHandle to_folder,
                            const char* to_name, int replace) {
  if (!handle_valid(from_folder) || !handle_valid(to_folder) || (replace != 0 && replace != 1)) {
    return ZARN_EINVAL;
  }
  int rc = hook_run(PLATFORM_SAVE_OP_RENAME);
  if (rc != 0) return rc;
  PlatformWChar* from = nullptr;
  PlatformWChar* to = nullptr;
  rc = win32_child_path_utf8(os(from_folder), from_name, &from);
  if (rc == 0) rc = win32_child_path_utf8(os(to_folder), to_name, &to);
  // Write-through: the new entry is on disk when the call returns.
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (rc == 0 && !MoveFileExW(win32_wide(from), win32_wide(to), flags)) rc = win32_last_status();
  // Freeing is right on each path: a conversion that was never reached leaves its pointer null.
  free(from);
  free(to);
  return rc;
}

// Tells whether name still leads to the file behind handle, by comparing volume serial number and
// file index. Two hard links to one file count as the same; a link to the file does not, because
// open_entry opens the link itself.
int platform_save_is_same(PlatformHandle folder, const char* name, PlatformHandle handle, int* same) {
  if (same) *same = 0;
  if (!handle_valid(folder) || !handle_valid(handle) || !same) return ZARN_EINVAL;
  BY_HANDLE_FILE_INFORMATION held;
  int rc = win32_file_attributes(os(handle), &held);
  if (rc != 0) return rc;
  HANDLE h;
  rc = open_entry(folder, name, &h);
  // A missing name is an answer, not an error: *same stays 0.
  if (rc == ZARN_ENOENT) return ZARN_OK;
  if (rc != 0) return rc;
  BY_HANDLE_FILE_INFORMATION named;
  rc = win32_file_attributes(h, &named);
  CloseHandle(h);
  if (rc != 0) return rc;
  *same = held.dwVolumeSerialNumber == named.dwVolumeSerialNumber && held.nFileIndexHigh == named.nFileIndexHigh &&
          held.nFileIndexLow == named.nFileIndexLow;
  return ZARN_OK;
}

// Reads at an offset on a handle from platform_save_open_at. Such handles are synchronous, so the
// OVERLAPPED only carries the position and needs no event. Reading at or past the end gives
// ZARN_OK with *done 0.
int platform_save_read_at(PlatformHandle file, uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || !done || (!buffer && length) || offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  OVERLAPPED ov;
  memset(&ov, 0, sizeof ov);
  // Low and high halves of the offset: 0x180000000 becomes 0x80000000 and 1.
  ov.Offset = (DWORD)offset;
  ov.OffsetHigh = (DWORD)(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(os(file), buffer, length, &n, &ov)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return ZARN_OK;
    return win32_last_status();
  }
  *done = (uint32_t)n;
  return ZARN_OK;
}

// Success does not mean that everything was written: the limit may cut the length, so the caller
// has to go on from offset + *done. For a length of 4096 cut to 1000, the next write starts 1000
// bytes further on.
int platform_save_write_at(PlatformHandle file, uint64_t offset, const void* buffer, uint32_t length,
                           uint32_t* done) {
  if (done) *done = 0;
  if (!handle_valid(file) || !done || (!buffer && length) || offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_WRITE);
  if (rc != 0) return rc;
  OVERLAPPED ov;
  memset(&ov, 0, sizeof ov);
  ov.Offset = (DWORD)offset;
  ov.OffsetHigh = (DWORD)(offset >> 32);
  DWORD n = 0;
  if (!WriteFile(os(file), buffer, write_length(length), &n, &ov)) return win32_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

// Sets the end of the file, which shortens it or extends it. It runs the hook with the same
// operation code as a write.
int platform_save_truncate(PlatformHandle file, uint64_t size) {
  if (!handle_valid(file) || size > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  int rc = hook_run(PLATFORM_SAVE_OP_WRITE);
  if (rc != 0) return rc;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = (LONGLONG)size;
  if (!SetFileInformationByHandle(os(file), FileEndOfFileInfo, &end, sizeof end)) return win32_last_status();
  return ZARN_OK;
}

int platform_save_flush(PlatformHandle handle) {
  if (!handle_valid(handle)) return ZARN_EINVAL;
  // Runs before the kind is known, so the hook sees folder flushes as well, although they do
  // nothing on disk.
  int rc = hook_run(PLATFORM_SAVE_OP_FLUSH);
  if (rc != 0) return rc;
  PlatformSaveStat st;
  rc = stat_handle(os(handle), &st);
  if (rc != 0) return rc;
  // A folder's entries are written through by the renames and creations themselves; a
  // folder handle without write access cannot be flushed.
  if (st.kind == PLATFORM_SAVE_KIND_FOLDER) return ZARN_OK;
  if (!FlushFileBuffers(os(handle))) return win32_last_status();
  return ZARN_OK;
}

// Reports the space available to the calling user, which a quota can make smaller than the
// volume's free space. The query takes a path, so the folder's final path is looked up first.
int platform_save_free_space(PlatformHandle folder, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!handle_valid(folder) || !bytes) return ZARN_EINVAL;
  PlatformWChar* path = nullptr;
  int rc = win32_final_path(os(folder), &path, nullptr);
  if (rc != 0) return rc;
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(win32_wide(path), &available, nullptr, nullptr)) rc = win32_last_status();
  else *bytes = available.QuadPart;
  free(path);
  return rc;
}

// Gives the current UTC time in the same form as the modified field of PlatformSaveStat,
// 100-nanosecond steps since 1601, so the two can be compared directly.
int platform_save_now(uint64_t* file_time_out) {
  if (!file_time_out) return ZARN_EINVAL;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  *file_time_out = file_time(now);
  return ZARN_OK;
}

// Installs a hook, or removes it when hook is null. The hook is cleared first and stored last with
// release order, so a thread that loads the new hook also sees the user pointer stored before it.
void platform_save_hook_set(PlatformSaveHook hook, void* user) {
  g_hook.store(nullptr, std::memory_order_release);
  g_hook_user.store(user, std::memory_order_release);
  g_hook.store(hook, std::memory_order_release);
}

// Uses the same order as platform_save_hook_set: clear, user pointer, then the limit. A null limit
// lets writes through at full length.
void platform_save_write_limit_set(PlatformSaveWriteLimit limit, void* user) {
  g_write_limit.store(nullptr, std::memory_order_release);
  g_write_limit_user.store(user, std::memory_order_release);
  g_write_limit.store(limit, std::memory_order_release);
}
