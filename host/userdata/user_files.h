// Paths, folders held open as handles, whole-file reads and atomic file replacement: the
// small file layer that every writer of the user-data folder uses. Paths are UTF-8 and go
// through utf8_to_long_path before they reach the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/platform/folder.h"

// The folder that holds the running program (UTF-8, caller frees). 38 for an over-long
// module name, 22 when it holds no separator. A root keeps its separator.
int program_folder(char** out);

// 1 for "//x", "\\x", "C:\x", "C:/x"; on POSIX also for "/x". Else 0.
int path_is_absolute(const char* path);
// The absolute form of a path, as stored in media.path (caller frees).
int path_to_long_utf8(const char* path, char** out);
// exists 1 when anything (a link too, never followed) has the name, 0 when it or a folder
// part is missing, both with status 0; a failing query gives exists 0 and its status.
int path_exists(const char* path, int* exists);
// first + "/" (unless first ends in a separator) + second; 22 for an empty part, 38 when
// the lengths overflow, 12 out of memory.
int path_join(char** out, const char* first, const char* second);

// Calls visit with each plain file's name in the folder (no folders, links, pipes or
// devices). A non-zero result stops the scan and is returned; an empty folder is 0; a
// missing one 2.
int folder_scan(const char* folder_path, PlatformFolderVisit visit, void* user);

// 1 when name is one plain path component: not empty, not "." or "..", and without "/",
// "\" or ":". Every child name passes this before it reaches the system.
int folder_child_name_valid(const char* name);
// The folder's current path (caller frees).
int folder_final_path(PlatformHandle folder, char** out);
// The folder's current path joined with a checked child name (caller frees); 22 for a
// name that is not a single component.
int folder_child_path(PlatformHandle folder, const char* name, char** out);
// Creates (when missing) and opens a plain folder; links and devices are refused with 22.
// Folders are closed with platform_handle_close.
int folder_open_create(const char* path, PlatformHandle* out);
int folder_child_open(PlatformHandle folder, const char* name, PlatformHandle* out);
// Opens or creates the child and holds it as a lock (platform_child_lock_open); the handle
// is handed out even when a later check fails, so the caller always closes it.
int folder_lock_open(PlatformHandle folder, const char* name, PlatformHandle* out);

// Reads the child whole: 2 when missing, 22 when it is not a plain file, 27 when larger
// than limit. The buffer has a zero byte after the data; caller frees.
int file_read_whole(PlatformHandle folder, const char* name, uint64_t limit, uint8_t** out,
                    uint64_t* out_length);

// Runs on the folder after the new contents are on disk and just before the rename; a
// non-zero result abandons the replacement.
typedef int (*AtomicWriteCheck)(PlatformHandle folder);

// Replaces the child in one step: writes ".zarn-%08lx-%08lx.tmp" (process id, process-wide
// counter), flushes it, runs check, renames it over the target. On failure the temporary
// file is removed and the target left as it was. replaced is 1 only after the rename.
int atomic_write_file(PlatformHandle folder, const char* name, const void* data, uint64_t length,
                      AtomicWriteCheck check, int* replaced);
