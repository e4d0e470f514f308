/*
 * Wraps Win32 handles as PlatformHandle values and turns failures into status codes. Functions
 * with an out parameter clear it before their other checks, so a failed call leaves an empty
 * result behind. There are two ways to read: at a given offset, through the overlapped handles
 * that platform_file_open_read makes and an event kept per thread, or at the handle's own position
 * without an OVERLAPPED. The FILE stream is built on a duplicate handle, so stream and original
 * are closed separately.
 */
#include "host/platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include "host/platform/win32/win32_util.h"

namespace {

// The cast comes before the shift, since shifting a 32-bit DWORD by 32 is undefined. High 1 and
// low 2 give 0x100000002.
uint64_t join64(DWORD high, DWORD low) { return ((uint64_t)high << 32) | low; }

// Positional reads wait on an event of the reading thread: the interface gives none, and
// one thread has only one read in flight at a time.
struct ReadEvent {
  HANDLE event = nullptr;
  // Runs at thread exit for the thread_local instance, so a thread that has read leaves no event
  // handle behind.
  ~ReadEvent() {
    if (event) CloseHandle(event);
  }
};
thread_local ReadEvent t_read_event;

// Creates the event on the thread's first read and reuses it afterwards. It is a manual-reset
// event; ReadFile resets it when it starts a request. After a failed creation the field stays
// null, so the next read tries again.
HANDLE read_event(void) {
  if (!t_read_event.event) t_read_event.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return t_read_event.event;
}

}  // namespace

int platform_handle_close(PlatformHandle handle) {
  // Closing the empty handle counts as success, so cleanup code may close a handle that was never
  // filled.
  if (handle == PLATFORM_HANDLE_NONE) return ZARN_OK;
  if (!win32_handle_ok(handle)) return ZARN_EBADF;
  if (!CloseHandle(win32_os_handle(handle))) return win32_last_status();
  return ZARN_OK;
}

int platform_file_open_read(const PlatformPathChar* path, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!path || !path[0]) return ZARN_EINVAL;
  // Read sharing only: nobody may change or delete the file while it is read. A reparse
  // point is opened as itself and refused, never followed.
  HANDLE h = CreateFileW(win32_wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder is refused as access denied; it is no file to read, as elsewhere.
    int status = win32_last_status();
    // The status is taken before this call, which may replace the thread's last error.
    DWORD attributes = GetFileAttributesW(win32_wide(path));
    if (status == ZARN_EACCES && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return ZARN_EINVAL;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Attributes are asked of disk handles only; a pipe or device is handed out as opened. The order
  // of the conditions matters too: info is read only after the query has filled it.
  if (GetFileType(h) == FILE_TYPE_DISK && win32_file_attributes(h, &info) == 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return ZARN_EINVAL;
  }
  *out = win32_handle(h);
  return ZARN_OK;
}

// The copy has the same access and refers to the same open file, so both handles share one file
// position. Each must be closed on its own.
int platform_file_duplicate(PlatformHandle file, PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), win32_os_handle(file), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return win32_last_status();
  *out = win32_handle(copy);
  return ZARN_OK;
}

int platform_file_info(PlatformHandle file, PlatformFileInfo* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  HANDLE h = win32_os_handle(file);
  // GetFileType returns FILE_TYPE_UNKNOWN both on failure and for a type it does not know.
  // Clearing the last error first tells the two apart: still 0 means an unknown type, which is
  // reported as OTHER.
  SetLastError(0);
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != 0) return win32_last_status();
  if (type != FILE_TYPE_DISK) {
    out->type = PLATFORM_FILE_TYPE_OTHER;
    out->attributes = PLATFORM_FILE_ATTR_DEVICE;
    return ZARN_OK;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int rc = win32_file_attributes(h, &info);
  if (rc != 0) return rc;
  FILE_BASIC_INFO basic;
  // The handle information above carries no change time, so the basic information is queried as
  // well.
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return win32_last_status();
  out->type = PLATFORM_FILE_TYPE_DISK;
  // The Windows bits are masked without translation, so the PLATFORM_FILE_ATTR constants must have
  // the same values as the FILE_ATTRIBUTE ones.
  out->attributes = info.dwFileAttributes & (PLATFORM_FILE_ATTR_DIRECTORY | PLATFORM_FILE_ATTR_DEVICE |
                                             PLATFORM_FILE_ATTR_REPARSE_POINT);
  // Volume and index together identify the file; an index alone may occur on another volume as
  // well.
  out->volume = info.dwVolumeSerialNumber;
  out->index = join64(info.nFileIndexHigh, info.nFileIndexLow);
  out->size = join64(info.nFileSizeHigh, info.nFileSizeLow);
  out->write_time = (uint64_t)basic.LastWriteTime.QuadPart;
  out->change_time = (uint64_t)basic.ChangeTime.QuadPart;
  return ZARN_OK;
}

// Reads once at the offset and waits for the result, without a loop: *transferred may be less than
// length. The end of the file is ZARN_OK with 0 bytes, so callers must look at the count and not
// only at the status.
int platform_file_read_once(PlatformHandle file, uint64_t offset, void* destination,
                            uint32_t length, uint32_t* transferred) {
  if (!transferred) return ZARN_EINVAL;
  *transferred = 0;
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  if (length && !destination) return ZARN_EINVAL;
  // Windows file offsets are signed 64-bit values, so the upper half of the unsigned range is
  // refused.
  if (offset > (uint64_t)INT64_MAX) return ZARN_EINVAL;
  HANDLE event = read_event();
  if (!event) return win32_last_status();
  HANDLE h = win32_os_handle(file);
  OVERLAPPED ov;
  memset(&ov, 0, sizeof ov);
  // The offset is split into two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  ov.Offset = (DWORD)offset;
  ov.OffsetHigh = (DWORD)(offset >> 32);
  ov.hEvent = event;
  DWORD done = 0;
  if (!ReadFile(h, destination, length, &done, &ov)) {
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) {
      // The wait must finish before the function returns, because the system still uses ov on this
      // stack and the caller's buffer. Success clears e, which would otherwise still hold
      // ERROR_IO_PENDING and be reported as a failure.
      if (!GetOverlappedResult(h, &ov, &done, TRUE)) e = GetLastError();
      else e = 0;
    }
    if (e == ERROR_HANDLE_EOF) return ZARN_OK;  // nothing left at the offset
    if (e != 0) return win32_error_to_errno((uint32_t)e);
  }
  *transferred = (uint32_t)done;
  return ZARN_OK;
}

// Reads at the handle's current position and moves it on. No OVERLAPPED is passed, so this suits
// handles opened for synchronous use, not those from platform_file_open_read.
int platform_file_read(PlatformHandle file, void* destination, uint32_t length, uint32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  if (length && !destination) return ZARN_EINVAL;
  DWORD n = 0;
  if (!ReadFile(win32_os_handle(file), destination, length, &n, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return ZARN_OK;  // the writer is gone: the end
    return win32_last_status();
  }
  *done = (uint32_t)n;
  return ZARN_OK;
}

// One write at the current position; *done tells how much was taken, which on a pipe, for one, may
// be less than length.
int platform_file_write(PlatformHandle file, const void* source, uint32_t length, uint32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  if (length && !source) return ZARN_EINVAL;
  DWORD n = 0;
  if (!WriteFile(win32_os_handle(file), source, length, &n, nullptr)) return win32_last_status();
  *done = (uint32_t)n;
  return ZARN_OK;
}

int platform_file_flush(PlatformHandle file) {
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  if (!FlushFileBuffers(win32_os_handle(file))) return win32_last_status();
  return ZARN_OK;
}

// Gives the caller a binary write stream over a duplicate, so fclose on the stream leaves the
// original handle open.
int platform_file_stream_open(PlatformHandle file, FILE** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PlatformHandle copy = PLATFORM_HANDLE_NONE;
  int rc = platform_file_duplicate(file, &copy);
  if (rc != 0) return rc;
  // Cleared so that a failure that sets no errno is not reported with a stale value;
  // platform_last_status turns 0 into ZARN_EIO.
  errno = 0;
  int fd = _open_osfhandle((intptr_t)win32_os_handle(copy), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    rc = platform_last_status();
    platform_handle_close(copy);
    return rc;
  }
  // From here the descriptor owns the duplicate.
  errno = 0;
  FILE* stream = _fdopen(fd, "wb");
  if (!stream) {
    rc = platform_last_status();
    // _close also closes the duplicate underneath, so platform_handle_close must not be called on
    // it here.
    _close(fd);
    return rc;
  }
  *out = stream;
  return ZARN_OK;
}

int platform_read_event_create(PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = PLATFORM_HANDLE_NONE;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return win32_last_status();
  *out = win32_handle(event);
  return ZARN_OK;
}

// Renames the open file itself, whatever its name is by now. The handle needs delete access. With
// replace 0 an existing target makes the call fail.
int platform_file_rename_by_handle(PlatformHandle file, const PlatformPathChar* target, int replace) {
  if (!win32_handle_ok(file)) return ZARN_EBADF;
  if (!target || !target[0]) return ZARN_EINVAL;
  size_t bytes = platform_wcslen(target) * sizeof(PlatformWChar);
  // Keeps the total size within the 32-bit DWORD that the call below takes.
  if (bytes > 0xFFFFFFFFu - sizeof(FILE_RENAME_INFO)) return ZARN_ENAMETOOLONG;
  // The record ends in the name; its zero fill ends the name.
  size_t size = offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(PlatformWChar);
  FILE_RENAME_INFO* info = (FILE_RENAME_INFO*)calloc(1, size);
  if (!info) return ZARN_ENOMEM;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  // Counted in bytes and without the ending zero: a name of 10 UTF-16 units gives 20, while the
  // record has room for 22 bytes of name.
  info->FileNameLength = (DWORD)bytes;
  memcpy(info->FileName, target, bytes);
  int rc = ZARN_OK;
  if (!SetFileInformationByHandle(win32_os_handle(file), FileRenameInfo, info, (DWORD)size))
    rc = win32_last_status();
  free(info);
  return rc;
}

// Makes an absolute path from the text and the current folder; the file need not exist. On success
// the caller owns *out and releases it with free.
int platform_full_path(const PlatformPathChar* path, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!path || !path[0]) return ZARN_EINVAL;
  size_t length = platform_wcslen(path);
  // A trailing separator names a folder, never a file.
  if (path[length - 1] == '\\' || path[length - 1] == '/') return ZARN_EINVAL;
  // With no buffer the result is the size needed, ending zero included. When the path fits, the
  // result leaves the zero out: C:\x\a.txt needs 11 and then returns 10, hence the test got < need
  // below.
  DWORD need = GetFullPathNameW(win32_wide(path), 0, nullptr, nullptr);
  if (need == 0) return win32_last_status();
  for (;;) {
    PlatformWChar* buf = (PlatformWChar*)malloc((size_t)need * sizeof(PlatformWChar));
    if (!buf) return ZARN_ENOMEM;
    DWORD got = GetFullPathNameW(win32_wide(path), need, win32_wide(buf), nullptr);
    if (got == 0) {
      int rc = win32_last_status();
      free(buf);
      return rc;
    }
    if (got < need) {
      *out = buf;
      return ZARN_OK;
    }
    free(buf);
    need = got;  // the current folder changed meanwhile
  }
}
