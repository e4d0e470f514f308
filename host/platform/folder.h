// Folders held open as handles, and the files created, read, renamed and removed inside
// them.
//
// Every child operation names its file relative to an open folder handle, so a folder
// that is renamed or replaced by a link after it was opened is never followed, and a name
// changes only in the folder that was checked. Child names are single path components; the
// caller checks them. No operation follows a link (or a reparse point) as its last
// component. Handles are those of host/platform/file.h, closed with platform_handle_close.
#pragma once

#include <stdint.h>

#include "host/platform/file.h"

// Opens an existing folder; a link to a folder is followed, as every folder part of a path
// is. 2 when missing, 22 when it is not a folder.
int platform_folder_open(const PlatformPathChar* path, PlatformHandle* out);
// Creates the folder when missing (its parent must exist), then opens it. Anything that is
// not a plain folder (a link, a device, a file) is refused with 22.
int platform_folder_open_create(const PlatformPathChar* path, PlatformHandle* out);
int platform_folder_child_open_create(PlatformHandle folder, const PlatformPathChar* name,
                                      PlatformHandle* out);
int platform_folder_duplicate(PlatformHandle folder, PlatformHandle* out);
// Where the folder is now, as an absolute path (caller frees); 2 once it was removed.
int platform_folder_final_path(PlatformHandle folder, PlatformPathChar** out);

// Opens an existing plain file for reading (2 when missing, 22 when it is not a plain
// file) and gives its size.
int platform_child_open_read(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                             uint64_t* size);
// Creates a new file for reading and writing that nobody else has open (17 when the name
// exists).
int platform_child_create_new(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out);
// Opens or creates the lock file and holds it exclusively: 16 when another process (or
// another open of it) holds it. The handle is handed out even when a later check fails
// (22 for anything but a plain file), so the caller always closes it.
int platform_child_lock_open(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out);

// Takes an exclusive advisory lock on an open file without waiting: 16 while another open
// of the file, in this process or another, holds it. The lock covers none of the bytes
// that readers and writers use, and it ends when the last handle of that open (duplicates
// included) is closed, so it ends with a process that dies.
int platform_file_lock_try(PlatformHandle file);
// Opens an existing plain file of folder for reading in a way that platform_child_discard
// can remove it (2 when missing, 22 when it is not a plain file; 16 on Win32 while its
// writer holds it without sharing), and gives its size.
int platform_child_open_discard(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle* out,
                                uint64_t* size);

// Gives the held file `file`, created in folder as from_name, the name to_name in the same
// folder. With replace a file there is replaced; without, a name that exists is refused
// (17), and where the file system has no rename-without-replace a second link is made and
// the old name removed. Refused (5) when from_name no longer denotes file; the folder entry
// reaches the disk before the call returns.
int platform_child_rename(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* from_name,
                          const PlatformPathChar* to_name, int replace);
// Removes name from folder when it still denotes the held file (5 when it does not; the
// name is then left alone). The file disappears at the latest when the handle is closed.
int platform_child_discard(PlatformHandle folder, PlatformHandle file, const PlatformPathChar* name);

// exists 1 when anything has this name (a link included, never followed); exists 0 with
// status 0 when it or a folder part is missing; exists 0 and another status when the query
// fails.
int platform_path_exists(const PlatformPathChar* path, int* exists);

// Calls visit with the name of each plain file of the folder (no folders, links, pipes or
// devices), in listing order; a non-zero result stops the listing and is returned. 2 when the
// folder is missing.
typedef int (*PlatformFolderVisit)(void* user, const char* name);
int platform_folder_list(const PlatformPathChar* path, PlatformFolderVisit visit, void* user);

// The separator between the parts of the platform's own paths.
#if defined(_WIN32)
#define PLATFORM_PATH_SEPARATOR '\\'
#else
#define PLATFORM_PATH_SEPARATOR '/'
#endif
