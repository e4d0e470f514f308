// The system calls under the save folders: entries named relative to an open folder,
// never through a link, with the kind, link count, size and time of what was found, and
// changes of names that reach the disk before they count.
//
// Names are single UTF-8 path components that the caller has checked. No call follows a
// link (or a reparse point) as its last component: a link is reported as such, or the
// call is refused with 114. A Win32 build fills the same calls with handles opened
// without reparse, the find-first lookup and the by-handle rename and delete.
#pragma once

#include <stdint.h>

#include "host/platform/file.h"

enum : uint32_t {
  PLATFORM_SAVE_KIND_FILE = 1,
  PLATFORM_SAVE_KIND_FOLDER = 2,
  PLATFORM_SAVE_KIND_LINK = 3,   // symbolic link, junction or other reparse point
  PLATFORM_SAVE_KIND_OTHER = 4,  // device, pipe, socket
};

struct PlatformSaveStat {
  uint32_t kind;      // PLATFORM_SAVE_KIND_*
  uint32_t on_disk;   // 1 on a local or network file system
  uint64_t links;     // hard links of the entry
  int64_t size;       // bytes
  uint64_t modified;  // last write, as a Windows file time (100 ns since 1601-01-01 UTC)
};

// Open flags. READ/WRITE give the access; FOLDER opens a folder for listing (and refuses a
// file with 20); CREATE makes a missing file, EXCLUSIVE refuses an existing one with 17,
// TRUNCATE empties an existing one.
enum : uint32_t {
  PLATFORM_SAVE_OPEN_READ = 1u << 0,
  PLATFORM_SAVE_OPEN_WRITE = 1u << 1,
  PLATFORM_SAVE_OPEN_FOLDER = 1u << 2,
  PLATFORM_SAVE_OPEN_CREATE = 1u << 3,
  PLATFORM_SAVE_OPEN_EXCLUSIVE = 1u << 4,
  PLATFORM_SAVE_OPEN_TRUNCATE = 1u << 5,
};

// Opens name in folder (none is not allowed). A link in its place gives 114. The handle
// is closed with platform_handle_close.
int platform_save_open_at(PlatformHandle folder, const char* name, uint32_t flags, PlatformHandle* out);
// Makes the folder name in folder; created is 1 when it was made now, 0 when anything of
// that name was there already (the caller opens and checks it). A new folder's entry is
// on disk before the call returns.
int platform_save_mkdir_at(PlatformHandle folder, const char* name, int* created);
// What name denotes, the link itself for a link; 2 when missing.
int platform_save_stat_at(PlatformHandle folder, const char* name, PlatformSaveStat* out);
int platform_save_stat(PlatformHandle handle, PlatformSaveStat* out);
// The letter-case rule of the save folders: found 1 when an entry is named exactly name;
// 42 when none is but one differs only in letter case; found 0 when there is neither.
int platform_save_name_case(PlatformHandle folder, const char* name, int* found);
// Calls visit with every entry name but "." and ".." (folders, files and links); a non-zero
// result stops the walk and is returned.
typedef int (*PlatformSaveVisit)(void* user, const char* name);
int platform_save_list(PlatformHandle folder, PlatformSaveVisit visit, void* user);
// Removes the file (or the empty folder) name; a link is removed itself, never followed.
// 41 for a folder that is not empty.
int platform_save_remove_at(PlatformHandle folder, const char* name, int is_folder);
// Renames between two open folders; without replace an existing target gives 17. Both
// folders' entries are on disk before the call returns.
int platform_save_rename_at(PlatformHandle from_folder, const char* from_name, PlatformHandle to_folder,
                            const char* to_name, int replace);
// 1 when name in folder is the very entry held open as handle.
int platform_save_is_same(PlatformHandle folder, const char* name, PlatformHandle handle, int* same);

// One positional transfer of at most length bytes; done is 0 at the end of the file.
int platform_save_read_at(PlatformHandle file, uint64_t offset, void* buffer, uint32_t length, uint32_t* done);
int platform_save_write_at(PlatformHandle file, uint64_t offset, const void* buffer, uint32_t length,
                           uint32_t* done);
// Cuts (or extends) an open file to size bytes.
int platform_save_truncate(PlatformHandle file, uint64_t size);
// Brings a file's contents, or a folder's entries, to the disk.
int platform_save_flush(PlatformHandle handle);
// Bytes free to the calling user on the volume of the folder.
int platform_save_free_space(PlatformHandle folder, uint64_t* bytes);
// The current system time as a Windows file time.
int platform_save_now(uint64_t* file_time);

// Test seam: when a hook is installed it runs before every call above that changes the disk
// (op is one of PLATFORM_SAVE_OP_*), on whichever thread makes the call; a non-zero result
// is returned by that call without doing anything. Null removes the hook.
enum : uint32_t {
  PLATFORM_SAVE_OP_CREATE = 1,  // an open with CREATE, or a truncating open
  PLATFORM_SAVE_OP_WRITE = 2,   // a write or a truncation
  PLATFORM_SAVE_OP_FLUSH = 3,   // a file's, or a folder's after a rename or a new folder
  PLATFORM_SAVE_OP_RENAME = 4,
  PLATFORM_SAVE_OP_REMOVE = 5,
  PLATFORM_SAVE_OP_MKDIR = 6,
};
typedef int (*PlatformSaveHook)(void* user, uint32_t op);
void platform_save_hook_set(PlatformSaveHook hook, void* user);
// Test seam of a nearly full disk: when a limit is installed, every write moves at most the
// bytes it answers for the request (fewer than asked is a short write, as the system gives
// when the disk fills up). Null removes it.
typedef uint32_t (*PlatformSaveWriteLimit)(void* user, uint32_t length);
void platform_save_write_limit_set(PlatformSaveWriteLimit limit, void* user);
