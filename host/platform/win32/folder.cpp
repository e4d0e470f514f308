#include "host/platform/folder.h"

#include <stdlib.h>
#include <string.h>

#include "host/platform/win32/win32_util.h"

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

enum FolderOpen { FOLDER_EXISTING, FOLDER_CREATE };

// A folder handle: listing and attribute access, read and write sharing. An existing
// folder may be reached through a link, as every folder part of a path is; one that is
// created (when missing) must be a plain folder itself, never a reparse point or device.
int open_folder(const PlatformWChar* path, FolderOpen how, PlatformHandle* out) {
  if (how == FOLDER_CREATE && !CreateDirectoryW(win32_wide(path), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return win32_last_status();
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (how == FOLDER_CREATE ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(win32_wide(path), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32_last_status();
  BY_HANDLE_FILE_INFORMATION info;
  int rc = GetFileType(h) == FILE_TYPE_DISK ? win32_file_attributes(h, &info) : ZARN_EINVAL;
  if (rc == 0 && (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                  (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))))
    rc = ZARN_EINVAL;
  if (rc != 0) {
    CloseHandle(h);
    return rc;
  }
  *out = win32_handle(h);
  return ZARN_OK;
}

int open_folder_path(const PlatformPathChar* path, FolderOpen how, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  return open_folder(path, how, out);
}

// 0 when name in folder is the very file held open; 5 when the held file is now called
// something else (or nothing).
int name_denotes(HANDLE folder, const PlatformWChar* name, HANDLE file) {
  PlatformWChar* expected = nullptr;
  int rc = win32_child_path(folder, name, &expected);
  if (rc != 0) return rc;
  PlatformWChar* actual = nullptr;
  size_t length = 0;
  rc = win32_final_path(file, &actual, &length);
  if (rc == 0) {
    // File names compare without regard to case, as the file system finds them.
    rc = CompareStringOrdinal(win32_wide(expected), -1, win32_wide(actual), (int)length, TRUE) == CSTR_EQUAL
             ? ZARN_OK
             : ZARN_EIO;
  } else if (rc == ZARN_ENOENT) {
    rc = ZARN_EIO;
  }
  free(expected);
  free(actual);
  return rc;
}

// 0 for a plain file on a disk (no folder, device or reparse point), else 22.
int plain_file(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  int rc = GetFileType(h) == FILE_TYPE_DISK ? win32_file_attributes(h, info) : ZARN_EINVAL;
  if (rc == 0 && (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                            FILE_ATTRIBUTE_REPARSE_POINT)))
    rc = ZARN_EINVAL;
  return rc;
}

bool handle_pair_ok(PlatformHandle folder, PlatformHandle file) {
  return win32_handle_ok(folder) && win32_handle_ok(file);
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
  if (!win32_handle_ok(folder)) return ZARN_EBADF;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path(win32_os_handle(folder), name, &path);
  if (rc != 0) return rc;
  rc = open_folder(path, FOLDER_CREATE, out);
  free(path);
  return rc;
}

int platform_folder_duplicate(PlatformHandle folder, PlatformHandle* out) {
  return platform_file_duplicate(folder, out);
}

int platform_folder_final_path(PlatformHandle folder, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!win32_handle_ok(folder)) return ZARN_EBADF;
  return win32_final_path(win32_os_handle(folder), out, nullptr);
}

namespace {

// A plain file of the folder opened with the access given, under full sharing, with its size.
int child_open_plain(PlatformHandle folder, const PlatformPathChar* name, DWORD access, PlatformHandle* out,
                     uint64_t* size) {
  if (out) *out = PLATFORM_HANDLE_NONE;
  if (size) *size = 0;
  if (!out || !size) return ZARN_EINVAL;
  if (!win32_handle_ok(folder)) return ZARN_EBADF;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path(win32_os_handle(folder), name, &path);
  if (rc != 0) return rc;
  // Backup semantics open a folder too, so that it is refused as no plain file (22).
  HANDLE h = CreateFileW(win32_wide(path), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  free(path);
  if (h == INVALID_HANDLE_VALUE) return win32_last_status();
  BY_HANDLE_FILE_INFORMATION info;
  rc = plain_file(h, &info);
  if (rc != 0) {
    CloseHandle(h);
    return rc;
  }
  *out = win32_handle(h);
  *size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  return ZARN_OK;
}

}  // namespace

// Full sharing: a writer that holds the file (the import's partial file) may read back
// what it wrote; the caller proves with the file's identity that it is the same file.
int platform_child_open_read(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                             uint64_t* size) {
  return child_open_plain(folder, name, GENERIC_READ, out, size);
}

int platform_child_create_new(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!win32_handle_ok(folder)) return ZARN_EBADF;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path(win32_os_handle(folder), name, &path);
  if (rc != 0) return rc;
  // Delete access for the rename and the discard through this handle; others may only
  // read it (the writer reopens it to read back what it wrote).
  HANDLE h = CreateFileW(win32_wide(path), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  free(path);
  if (h == INVALID_HANDLE_VALUE) return win32_last_status();
  *out = win32_handle(h);
  return ZARN_OK;
}

int platform_child_lock_open(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!win32_handle_ok(folder)) return ZARN_EBADF;
  PlatformWChar* path = nullptr;
  int rc = win32_child_path(win32_os_handle(folder), name, &path);
  if (rc != 0) return rc;
  // No sharing at all: a second open, from this process or another, gets the sharing
  // violation (16).
  HANDLE h = CreateFileW(win32_wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  free(path);
  if (h == INVALID_HANDLE_VALUE) return win32_last_status();
  *out = win32_handle(h);
  BY_HANDLE_FILE_INFORMATION info;
  return plain_file(h, &info);
}

int platform_file_lock_try(PlatformHandle file) {
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  // Windows locks are mandatory for the bytes they cover: one byte far beyond any file's
  // end keeps every read and write of the real contents free.
  OVERLAPPED ov;
  memset(&ov, 0, sizeof ov);
  ov.OffsetHigh = 0x40000000u;
  if (!LockFileEx(win32_os_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return win32_last_status();
  return ZARN_OK;
}

// Delete access for the discard; a writer that still holds the file shares no deletion,
// so its file is refused here (16).
int platform_child_open_discard(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                                uint64_t* size) {
  return child_open_plain(folder, name, GENERIC_READ | DELETE, out, size);
}

int platform_child_rename(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* from_name,
                          const PlatformPathChar* to_name, int replace) {
  if (!handle_pair_ok(folder, file)) return ZARN_EBADF;
  if (!win32_child_name_ok(from_name) || !win32_child_name_ok(to_name)) return ZARN_EINVAL;
  int rc = name_denotes(win32_os_handle(folder), from_name, win32_os_handle(file));
  if (rc != 0) return rc;
  PlatformWChar* target = nullptr;
  rc = win32_child_path(win32_os_handle(folder), to_name, &target);
  if (rc != 0) return rc;
  rc = platform_file_rename_by_handle(file, target, replace);
  free(target);
  return rc;
}

int platform_child_discard(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* name) {
  if (!handle_pair_ok(folder, file)) return ZARN_EBADF;
  if (!win32_child_name_ok(name)) return ZARN_EINVAL;
  int rc = name_denotes(win32_os_handle(folder), name, win32_os_handle(file));
  if (rc != 0) return rc;
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(win32_os_handle(file), FileDispositionInfo, &disposition, sizeof disposition))
    return win32_last_status();
  return ZARN_OK;
}

int platform_path_exists(const PlatformPathChar* path, int* exists) {
  if (!exists) return ZARN_EINVAL;
  *exists = 0;
  if (!path || !path[0]) return ZARN_EINVAL;
  // The attributes of a link are its own: it is never followed.
  if (GetFileAttributesW(win32_wide(path)) != INVALID_FILE_ATTRIBUTES) {
    *exists = 1;
    return ZARN_OK;
  }
  int rc = win32_last_status();
  return rc == ZARN_ENOENT ? ZARN_OK : rc;
}

int platform_folder_list(const PlatformPathChar* path, PlatformFolderVisit visit, void* user) {
  if (!path || !path[0] || !visit) return ZARN_EINVAL;
  size_t n = platform_wcslen(path);
  PlatformWChar* pattern = (PlatformWChar*)malloc((n + 3) * sizeof(PlatformWChar));
  if (!pattern) return ZARN_ENOMEM;
  memcpy(pattern, path, n * sizeof(PlatformWChar));
  size_t at = n;
  if (n > 0 && path[n - 1] != '\\') pattern[at++] = '\\';
  pattern[at++] = '*';
  pattern[at] = 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(win32_wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  free(pattern);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty listing is no failure; a missing folder is 2.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? ZARN_OK : win32_last_status();
  }
  int result = ZARN_OK;
  for (;;) {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      // A name that is no valid UTF-16 cannot be named in UTF-8 and is passed over.
      char* name = nullptr;
      result = platform_utf16_to_utf8((const PlatformWChar*)found.cFileName, &name);
      if (result == 0) {
        result = visit(user, name);
        free(name);
      } else if (result == ZARN_EILSEQ) {
        result = ZARN_OK;
      }
      if (result != 0) break;
    }
    if (!FindNextFileW(find, &found)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) result = win32_last_status();
      break;
    }
  }
  if (!FindClose(find) && result == ZARN_OK) result = win32_last_status();
  return result;
}
