// Files staged under a temporary name and then given their final one (the import
// program's partial file), beyond host/platform/file.h: names
// created, opened, renamed and removed inside a folder held open, so that every change
// of a name is made in the folder that was checked, and only after checking that the
// name still denotes the file we hold. A Win32 build fills the same calls with the
// handle-based rename and delete disposition.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "host/platform/file.h"

uint32_t platform_process_id(void);

// exists 1 when anything (a link included, never followed) has this name. A missing
// file is exists 0 with status 0; a missing or non-folder parent is 2.
int platform_name_exists(const PlatformPathChar* path, int* exists);

// Opens the folder that will hold the file; a link to a folder is followed, as every
// folder part of a path is. 2 when missing, 20 when not a folder.
int platform_staged_folder_open(const PlatformPathChar* path, PlatformFileHandle* out);

// Creates name in folder exclusively for reading and writing, never through a link:
// 17 when the name is taken.
int platform_staged_create(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle* out);
// Opens name in folder for reading, never through a link.
int platform_staged_open_read(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle* out);
// A write-only binary stream ("wb") over a duplicate of file; file stays open.
int platform_staged_stream_open(PlatformFileHandle file, FILE** out);

// Gives the held file from_name's place under to_name in the same folder, never replacing
// what is there (17). Refused (5) when from_name no longer denotes file. Where the file
// system has no rename-without-replace, a hard link and the removal of the old name.
int platform_staged_commit(PlatformFileHandle folder, const PlatformPathChar* from_name, PlatformFileHandle file,
                      const PlatformPathChar* to_name);
// Removes name from folder when it still denotes file (5 when it does not; the name is
// then left alone).
int platform_staged_discard(PlatformFileHandle folder, const PlatformPathChar* name, PlatformFileHandle file);
