/*
 * Turns UTF-8 paths into the system's form, opens files for positional reads, and takes identities
 * and renames through handles. An open converts the path, gets a raw handle from the platform
 * layer and passes it to win_file_wrap, which pairs it with an event; win_file_duplicate ends
 * there too. From that call on the wrap owns the handle, so its callers do not close it
 * themselves. Results are cleared before the work starts, so a failure does not leave stale data
 * in them.
 */
#include "host/winfile/win_file.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

#if defined(_WIN32)
// Strict UTF-16, backslashes, the system's full path under the length limit, then the
// classifier, which refuses device names, ':' and the other refused forms before any file
// is opened.
int utf8_to_long_path(const char* utf8, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!utf8 || !utf8[0]) return ZARN_EINVAL;
  PlatformWChar* wide = nullptr;
  size_t units = 0;
  int rc = platform_utf8_to_utf16_n(utf8, strlen(utf8), &wide, &units);
  if (rc != 0) return rc;
  for (size_t i = 0; i < units; ++i)
    if (wide[i] == '/') wide[i] = '\\';
  PlatformPathChar* full = nullptr;
  rc = platform_full_path(wide, &full);
  free(wide);
  if (rc != 0) return rc;
  size_t length = platform_wcslen(full);
  // The terminator counts: 32759 units pass, while 32760 units need 32761 with it and are refused
  // before the classifier runs.
  rc = length + 1 >= WIN_LONG_PATH_FULL_LIMIT ? ZARN_ENAMETOOLONG : win_long_path_classify(full, length, out);
  free(full);
  return rc;
}
#else
int utf8_to_long_path(const char* utf8, PlatformPathChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!utf8 || !utf8[0]) return ZARN_EINVAL;
  // The strict conversion refuses what the Windows build would refuse (42).
  PlatformWChar* wide = nullptr;
  int rc = platform_utf8_to_utf16(utf8, &wide);
  if (rc != 0) return rc;
  // Only the verdict of this conversion matters; the lookup below takes the UTF-8 text itself.
  free(wide);
  PlatformPathChar* full = nullptr;
  rc = platform_full_path(utf8, &full);
  if (rc != 0) return rc;
  // The file layer's own length limit, counted as the Windows build counts it.
  size_t units = 0;
  // The limit is tested on the resolved path, not on the argument, since a short relative path can
  // resolve to a long one.
  rc = platform_utf8_to_utf16_n(full, strlen(full), &wide, &units);
  free(wide);
  if (rc == 0 && units + 1 >= WIN_LONG_PATH_FULL_LIMIT) rc = ZARN_ENAMETOOLONG;
  if (rc != 0) {
    free(full);
    return rc;
  }
  *out = full;
  return 0;
}
#endif

int win_file_wrap(PlatformHandle handle, WinFile** out) {
  if (!out) {
    // Ownership passes even when there is nowhere to store the result, so the handle is closed
    // here and does not leak.
    if (handle != PLATFORM_HANDLE_NONE) platform_handle_close(handle);
    return ZARN_EINVAL;
  }
  *out = nullptr;
  if (handle == PLATFORM_HANDLE_NONE) return ZARN_EBADF;
  WinFile* f = (WinFile*)calloc(1, sizeof(WinFile));
  if (!f) {
    platform_handle_close(handle);
    return ZARN_ENOMEM;
  }
  int rc = platform_read_event_create(&f->event);
  if (rc != 0) {
    platform_handle_close(handle);
    free(f);
    return rc;
  }
  f->handle = handle;
  *out = f;
  return 0;
}

int win_file_open_read(const char* utf8_path, WinFile** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PlatformPathChar* path = nullptr;
  int rc = utf8_to_long_path(utf8_path, &path);
  if (rc != 0) return rc;
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  rc = platform_file_open_read(path, &h);
  free(path);
  if (rc != 0) return rc;
  return win_file_wrap(h, out);
}

int win_file_duplicate(const WinFile* file, WinFile** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!file) return ZARN_EINVAL;
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  int rc = platform_file_duplicate(file->handle, &h);
  if (rc != 0) return rc;
  return win_file_wrap(h, out);
}

int win_file_close(WinFile* file) {
  if (!file) return ZARN_EINVAL;
  // Both closes run before either result is looked at, so a failing event does not leave the file
  // handle open.
  int event_rc = platform_handle_close(file->event);
  int handle_rc = platform_handle_close(file->handle);
  free(file);
  return event_rc != 0 ? event_rc : handle_rc;
}

int handle_file_identity(PlatformHandle handle, FileIdentity* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  PlatformFileInfo info;
  int rc = platform_file_info(handle, &info);
  if (rc != 0) return rc;
  if (info.type != PLATFORM_FILE_TYPE_DISK) return ZARN_EINVAL;
  if (info.attributes & (PLATFORM_FILE_ATTR_DIRECTORY | PLATFORM_FILE_ATTR_DEVICE |
                         PLATFORM_FILE_ATTR_REPARSE_POINT))
    return ZARN_EINVAL;
  out->volume_serial = info.volume;
  out->file_index = info.index;
  out->size = info.size;
  out->last_write_time = info.write_time;
  out->change_time = info.change_time;
  return 0;
}

int win_file_identity(const WinFile* file, FileIdentity* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (!file) return ZARN_EINVAL;
  return handle_file_identity(file->handle, out);
}

MediaResult win_file_identity_result(const WinFile* file, FileIdentity* out) {
  if (out) memset(out, 0, sizeof(*out));
  // A null out is kind 1 as well, with no errno.
  if (!file || !out) return media_result_make(1, 0);
  int rc = handle_file_identity(file->handle, out);
  if (rc != 0) return media_result_make(7, rc);
  return 0;
}

int file_identity_equal(const FileIdentity* a, const FileIdentity* b) {
  // Null on either side compares unequal, even when both are null.
  if (!a || !b) return 0;
  return a->volume_serial == b->volume_serial && a->file_index == b->file_index &&
         a->size == b->size && a->last_write_time == b->last_write_time &&
         a->change_time == b->change_time;
}

int file_read_at(const WinFile* file, uint64_t offset, void* destination, uint64_t length, uint64_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!file) return ZARN_EINVAL;
  // Tested before destination, so a read of zero bytes succeeds with a null buffer.
  if (length == 0) return 0;
  if (!destination) return ZARN_EINVAL;
  // The unsigned sum wraps when the range passes the 64-bit end: offset 2^64 - 1 with length 2
  // gives 1, which is below offset.
  if (offset + length < offset) return ZARN_EINVAL;
  uint8_t* dst = (uint8_t*)destination;
  while (*done < length) {
    uint64_t left = length - *done;
    // A 40 MiB read asks for 16, 16 and 8 MiB. A short transfer is no error; the loop asks again
    // from the new offset.
    uint32_t ask = left > 16777216u ? 16777216u : (uint32_t)left;
    uint32_t got = 0;
    int rc = platform_file_read_once(file->handle, offset + *done, dst + *done, ask, &got);
    if (rc != 0) return rc;
    // Zero progress would repeat the same request forever, and a count above the request would
    // make *done overstate what was read.
    if (got == 0 || got > ask) return ZARN_EIO;
    *done += got;
  }
  return 0;
}

int file_rename_by_handle(PlatformHandle handle, const PlatformPathChar* target, int replace) {
  if (!target) return ZARN_EINVAL;
  return platform_file_rename_by_handle(handle, target, replace);
}
