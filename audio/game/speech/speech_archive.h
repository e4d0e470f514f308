// The two readers of a speech BIG archive's directory.
//
// SpeechArchive: a small header archive (bank headers and "eventdat\events.evt") loaded
// whole through the file service; its members are parsed straight out of the loaded bytes,
// and it counts the banks and event tables that still point into them.
// SpeechArchiveIndex: a large speech data archive of which only the header is read, through
// file jobs under the volume's exclusive gate; the file is closed again at once, and a lookup
// answers a member's offset for the voice player to stream from.
//
// The header (big-endian): magic "BIGF" or "BIG4", 4 bytes not read, entry count N at 8,
// header length H at 12 (at least 16; the directory ends there), then N entries of u32
// offset, u32 size and a non-empty NUL-terminated name of bytes below 0x80.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/file_service.h"

enum : uint32_t {
  SPEECH_ARCHIVE_MIN_HEADER = 16,
  SPEECH_ARCHIVE_MIN_ENTRY = 9,          // offset, size, one name byte and its NUL
  SPEECH_INDEX_FIRST_READ = 2704,        // the index's first header read
};

struct BigDirectoryEntry {
  char* name;          // owned, with its NUL
  uint32_t offset;
  uint32_t size;
};

// Done flag, first error, second error, spare word.
struct SpeechCloseStatus {
  int32_t done;
  int32_t error;
  int32_t second_error;
  int32_t spare;
};

// The index's close status: done flag, spare word, first error, second error.
struct SpeechIndexCloseStatus {
  int32_t done;
  int32_t spare;
  int32_t error;
  int32_t second_error;
};

struct SpeechArchive {
  AssetFile file;
  FileService* service;
  BigDirectoryEntry* entries;
  uint32_t entry_count;
  uint64_t event_tables;   // event tables that point into file.data
  uint64_t banks;          // banks that point into file.data
  uint32_t priority;
  SpeechCloseStatus close_status;
};

// The file calls of the index, so tests can count, refuse or fail its jobs. Null entries (or
// a null table) take the file service's own calls.
struct SpeechFileOps {
  void* user;
  bool (*submit)(void* user, FileService* service, FileJob* job);
  int (*wait_status)(void* user, FileService* service, FileJob* job, FileWaitResult* result);
  int (*finish_status)(void* user, FileService* service, FileJob* job, FileFinishResult* result);
  int32_t (*run_exclusive)(void* user, FileService* service, int32_t priority, FileExclusiveFn fn,
                           void* fn_user);
  bool (*query_size)(void* user, FileService* service, const char* path, uint32_t* size,
                     FileStatus* status);
};

struct SpeechArchiveIndex {
  FileService* service;
  FileHandle* handle;          // only while a read is under way
  FileStatus last_status;      // of the last finished job
  int32_t last_result;
  BigDirectoryEntry* entries;
  uint32_t entry_count;
  uint32_t priority;           // 1..255
  int32_t error;               // latched while opening
  int32_t second_error;        // latched while closing
  FileJob* job;                // the one pending job, allocated per job
  int32_t job_to_second;       // the pending job's failures go to second_error
  uint8_t* header;             // freed once the directory is parsed
  char* path;
  int32_t busy;
  int32_t closing;
  int32_t ready;
  const SpeechFileOps* file_ops;  // set before the open; kept until the close clears the record
};

// Loads the whole archive and parses its directory. The archive stays bound even when this
// fails: every load is followed by release steps. 2 when the file is absent.
int speech_archive_load(SpeechArchive* archive, FileService* service, const char* path, uint32_t priority);
// The first entry whose name equals name with A-Z folded on both sides; null when none.
// error: 0, 22 (missing archive, name or directory) or 129 (a wanted byte at or above 0x80).
const BigDirectoryEntry* speech_archive_find(const SpeechArchive* archive, const char* name, int32_t* error);
// One step of the release; call again until status->done. 16 while banks or event tables
// point into the archive.
int speech_archive_release_step(SpeechArchive* archive, SpeechCloseStatus* status);

// Reads the header of the archive at path (closing the file again) and keeps its directory.
int speech_archive_index_open(SpeechArchiveIndex* index, FileService* service, const char* path, uint32_t priority);
// Null unless the index is ready and not closing; a wanted byte at or above 0x80 matches nothing.
const BigDirectoryEntry* speech_archive_index_find(const SpeechArchiveIndex* index, const char* name);
// Resumable; on done the record is cleared and the second error returned.
int speech_archive_index_close(SpeechArchiveIndex* index, SpeechIndexCloseStatus* status);
