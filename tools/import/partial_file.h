// The import program's output file: written under a temporary ".partial" name in the
// target's folder, flushed, reopened for verification, and given its final name only by a
// rename that never replaces. Every other ending deletes the temporary file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "host/platform/file.h"
#include "host/winfile/win_file.h"

// All zero is idle; partial_file_finish returns the record to idle. One thread at a time.
struct PartialFile {
  FILE* stream;                   // "wb" over a duplicate of the write handle; null once closed
  PlatformHandle write_handle;
  PlatformHandle folder;      // the target's folder, held so names change only there
  PlatformPathChar* temp_path;    // system form of the temporary file's path
  PlatformPathChar* target_path;  // system form of the final path
  uint32_t name_offset;           // where the file names begin in both paths
  uint8_t has_write_handle;
  uint8_t has_folder;
  uint8_t reserved[2];
};

// The temporary name in the target's folder: ".zarn-<pid>-<n>.partial", both 8 lower-case
// hex digits, n a process-wide counter starting at 1.
#define PARTIAL_FILE_NAME_FORMAT ".zarn-%08lx-%08lx.partial"
enum : uint32_t { PARTIAL_FILE_NAME_TRIES = 64 };

// The writer holds an advisory lock on its temporary file from creation to finish. Before
// it creates its own, it removes the temporary files beside the target that no open holds
// (what a killed import left) and prints one line with their count and size.
// Creates the temporary file for target (UTF-8). ZARN_EEXIST when target exists (nothing is
// created), ZARN_ENOENT when its folder is missing, ZARN_ENAMETOOLONG when the folder path
// is too long. On success the stream is open at offset 0; on failure the record is idle and
// nothing is left.
int partial_file_create(PartialFile* file, const char* target);
// Flushes and closes the stream and hands out a new reader on the written file, checked
// to be that same file. The write handle stays; on failure the caller still calls finish.
int partial_file_reopen(PartialFile* file, WinFile** out);
// Commits (renames to the target, never replacing: ZARN_EEXIST when it appeared meanwhile)
// when commit is set and nothing failed, else deletes the temporary file. Always idle
// after.
int partial_file_finish(PartialFile* file, int commit);
