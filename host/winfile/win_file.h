// The lowest file layer of the three programs: long paths at the system boundary, files
// opened for positional reads, the identity that proves a file unchanged between two
// reads, and renames through a held handle.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/platform/file.h"
#include "host/winfile/long_path.h"

// One open file for positional reads. Each WinFile has its own completion object, so two
// reads must not run on one WinFile at the same time; duplicates read independently.
struct WinFile {
  PlatformHandle handle;
  PlatformHandle event;
};

// Same volume, file index, size, last-write and change time: the same file, unchanged.
struct FileIdentity {
  uint64_t volume_serial;
  uint64_t file_index;
  uint64_t size;
  uint64_t last_write_time;
  uint64_t change_time;
};

// The UTF-8 path in the system's own form, a new string the caller frees: the "\\?\" long
// path on Windows; here the absolute path as the system resolves it (platform_full_path),
// under the same limit: 38 when its UTF-16 form with the terminator needs
// WIN_LONG_PATH_FULL_LIMIT units or more. 42 invalid UTF-8, 12, 22 (among others a
// trailing separator), 2 when a folder part is missing.
int utf8_to_long_path(const char* utf8, PlatformPathChar** out);

// Opens an existing file for reading (read sharing only, links not followed).
int win_file_open_read(const char* utf8_path, WinFile** out);
// Takes ownership of handle; on failure the handle is closed.
int win_file_wrap(PlatformHandle handle, WinFile** out);
int win_file_duplicate(const WinFile* file, WinFile** out);
// Frees the record in every case; the first close failure is returned.
int win_file_close(WinFile* file);

// 22 for anything but a plain disk file (folder, device, link).
int handle_file_identity(PlatformHandle handle, FileIdentity* out);
int win_file_identity(const WinFile* file, FileIdentity* out);
// Kind 1 for a null file, kind 7 with the errno when the identity cannot be taken.
MediaResult win_file_identity_result(const WinFile* file, FileIdentity* out);
int file_identity_equal(const FileIdentity* a, const FileIdentity* b);

// Reads length bytes at offset, in transfers of at most 16 MiB; a transfer of 0 bytes (the
// end of the file) is 5. *done holds the bytes read so far, also on failure.
int file_read_at(const WinFile* file, uint64_t offset, void* destination, uint64_t length, uint64_t* done);

// Renames the open file to target (a path from utf8_to_long_path); without replace an
// existing target is refused with 17.
int file_rename_by_handle(PlatformHandle handle, const PlatformPathChar* target, int replace);

