// The operating system's file calls that the Windows file layer (host/winfile) sits on.
//
// Handles are opaque integers: a file descriptor here, a HANDLE in a Win32 build. Paths at
// this boundary are the system's own form: UTF-8 here, wide long paths ("\\?\...") there.
// Every call returns 0 or a status code of host/common/status.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/platform/text.h"

#if defined(_WIN32)
typedef PlatformWChar PlatformPathChar;
#else
typedef char PlatformPathChar;
#endif

typedef intptr_t PlatformFileHandle;
enum : intptr_t { PLATFORM_FILE_NONE = -1 };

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
int platform_file_open_read(const PlatformPathChar* path, PlatformFileHandle* out);
// A second handle on the same open file, not inherited by child processes.
int platform_file_duplicate(PlatformFileHandle file, PlatformFileHandle* out);
int platform_file_close(PlatformFileHandle file);
int platform_file_info(PlatformFileHandle file, PlatformFileInfo* out);
// One positional transfer of at most length bytes; *transferred is 0 at the end of file.
int platform_file_read_once(PlatformFileHandle file, uint64_t offset, void* destination,
                            uint32_t length, uint32_t* transferred);
int platform_file_flush(PlatformFileHandle file);

// The completion object of a positional read (an event on Win32; nothing is needed here,
// so the POSIX form hands out a placeholder).
int platform_read_event_create(intptr_t* out);
int platform_read_event_close(intptr_t event);

// Renames an open file to target. Without replace an existing target is refused (17).
int platform_file_rename_by_handle(PlatformFileHandle file, const PlatformPathChar* target,
                                   int replace);

// Folders held open, and renames and deletes of names inside them: the folder cannot be
// swapped for another between choosing it and changing a name in it.
int platform_dir_open(const PlatformPathChar* path, PlatformFileHandle* out);
int platform_dir_rename(PlatformFileHandle from_dir, const PlatformPathChar* from_name,
                        PlatformFileHandle to_dir, const PlatformPathChar* to_name, int replace);
int platform_dir_unlink(PlatformFileHandle dir, const PlatformPathChar* name, int is_dir);

// The absolute form of a path: the current folder applied, "." and ".." resolved by
// their text alone (links are not looked at). A new string the caller frees; 38 when the
// result would not fit the system's path limit.
int platform_full_path(const PlatformPathChar* path, PlatformPathChar** out);
