// Folders held open as handles, and the files the user-data layer reads and replaces
// inside them.
//
// Every child operation names its file relative to an open folder handle, so a folder
// that is renamed or replaced by a link after it was opened is never followed. Child names
// are single path components; the caller checks them. No operation follows a link (or a
// reparse point) as its last component.
#pragma once

#include <stdint.h>

// An open OS handle; 0 means none.
typedef uint64_t PlatformHandle;

// Creates the folder when missing (its parent must exist), then opens it. Anything that is
// not a plain folder (a link, a device, a file) is refused with 22.
int platform_folder_open_create(const char* path, PlatformHandle* out);
int platform_folder_child_open_create(PlatformHandle folder, const char* name, PlatformHandle* out);
int platform_folder_duplicate(PlatformHandle folder, PlatformHandle* out);
// The folder's current absolute path (UTF-8, caller frees).
int platform_folder_final_path(PlatformHandle folder, char** out);
// 0 for none; else closes it.
int platform_handle_close(PlatformHandle handle);

// Opens an existing plain file for reading (2 when missing, 22 when it is not a plain
// file) and gives its size.
int platform_child_open_read(PlatformHandle folder, const char* name, PlatformHandle* out,
                             uint64_t* size);
// Creates a new file for writing that nobody else has open (17 when the name exists).
int platform_child_create_new(PlatformHandle folder, const char* name, PlatformHandle* out);
// Opens or creates the lock file and holds it exclusively: 16 when another process (or
// another open of it) holds it. The handle is handed out even when a later check fails
// (22 for anything but a plain file), so the caller always closes it.
int platform_child_lock_open(PlatformHandle folder, const char* name, PlatformHandle* out);

int platform_handle_read(PlatformHandle file, void* dst, uint32_t length, uint32_t* done);
int platform_handle_write(PlatformHandle file, const void* src, uint32_t length, uint32_t* done);
int platform_handle_flush(PlatformHandle file);

// Moves the open file `file` (created in folder as from_name) over to_name, replacing it.
int platform_child_replace(PlatformHandle folder, PlatformHandle file, const char* from_name,
                           const char* to_name);
// Removes the open file `file` (created in folder as name); it disappears at the latest
// when the handle is closed.
int platform_child_discard(PlatformHandle folder, PlatformHandle file, const char* name);

// exists 1 and 0 when the path names anything; 0 and 0 when it (or a parent) is missing;
// 0 and another status when the query fails.
int platform_path_exists(const char* path, int* exists);

// Calls visit with the name of each plain file of the folder (no folders, links, pipes or
// devices), in listing order; a non-zero result stops the listing and is returned. 2 when the
// folder is missing.
typedef int (*PlatformFolderVisit)(void* user, const char* name);
int platform_folder_list(const char* path, PlatformFolderVisit visit, void* user);

// The separator that ends a folder in the platform's own paths.
#if defined(_WIN32)
#define PLATFORM_PATH_SEPARATOR '\\'
#else
#define PLATFORM_PATH_SEPARATOR '/'
#endif
