// The operating system's file calls that the Windows file layer (host/winfile) and the
// user-data layer (host/userdata) sit on.
//
// Every open file, folder and completion object is a PlatformHandle: an opaque value that a
// Win32 build fills with a HANDLE and this build with a descriptor. PLATFORM_HANDLE_NONE (0)
// is no handle, so a zero-filled record holds none. Paths at this boundary are the system's
// own form: UTF-8 here, wide long paths ("\\?\...") there. Every call returns 0 or a status
// code of host/common/status.h; out parameters are cleared first.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "host/platform/text.h"

#if defined(_WIN32)
typedef PlatformWChar PlatformPathChar;
#else
typedef char PlatformPathChar;
#endif

typedef uintptr_t PlatformHandle;
enum : uintptr_t { PLATFORM_HANDLE_NONE = 0 };

// Closes any handle of this interface; none is 0, an invalid one 9.
int platform_handle_close(PlatformHandle handle);

// What the system says about an open file.
enum : uint32_t {
  PLATFORM_FILE_TYPE_DISK = 1,   // a file or folder on a file system
  PLATFORM_FILE_TYPE_OTHER = 2,  // a device, pipe, socket, ...
};
enum : uint32_t {
  PLATFORM_FILE_ATTR_DIRECTORY = 0x10,
  PLATFORM_FILE_ATTR_DEVICE = 0x40,
  PLATFORM_FILE_ATTR_REPARSE_POINT = 0x400,
};

struct PlatformFileInfo {
  uint32_t type;         // PLATFORM_FILE_TYPE_*
  uint32_t attributes;   // PLATFORM_FILE_ATTR_* bits
  uint64_t volume;       // volume serial / device number
  uint64_t index;        // file index / inode number
  uint64_t size;         // bytes
  uint64_t write_time;   // last modification of the contents
  uint64_t change_time;  // last change of the contents or the metadata
};

// Opens an existing file for reading; others may read it too. The last path component
// is never followed when it is a link: the open refuses it (22). Never blocks on a pipe.
int platform_file_open_read(const PlatformPathChar* path, PlatformHandle* out);
// A second handle on the same open file, not inherited by child processes.
int platform_file_duplicate(PlatformHandle file, PlatformHandle* out);
int platform_file_info(PlatformHandle file, PlatformFileInfo* out);
// One positional transfer of at most length bytes; *transferred is 0 at the end of file.
int platform_file_read_once(PlatformHandle file, uint64_t offset, void* destination,
                            uint32_t length, uint32_t* transferred);
// One transfer at the file's current position; *done is 0 at the end of file.
int platform_file_read(PlatformHandle file, void* destination, uint32_t length, uint32_t* done);
int platform_file_write(PlatformHandle file, const void* source, uint32_t length, uint32_t* done);
// Everything written reaches the disk.
int platform_file_flush(PlatformHandle file);
// A write-only binary stream ("wb") over a duplicate of file; file stays open.
int platform_file_stream_open(PlatformHandle file, FILE** out);

// The completion object of positional reads: an event on Win32; none here, where reads
// complete at once. Closed with platform_handle_close.
int platform_read_event_create(PlatformHandle* out);

// Renames an open file to target. Without replace an existing target is refused (17).
int platform_file_rename_by_handle(PlatformHandle file, const PlatformPathChar* target, int replace);

// The absolute form of a path as the system resolves it, a new string the caller frees.
// Every folder part is resolved as an open would resolve it: links followed, and ".."
// taken after them, so "link/../x" names x beside the link's target. The last component
// is kept as named (it is never followed), unless it is "." or "..". A path that ends in a
// separator names no file and is refused (22). 2 when a folder part is missing or is not
// a folder, 12 out of memory.
int platform_full_path(const PlatformPathChar* path, PlatformPathChar** out);
