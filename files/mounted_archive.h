// Archives mounted into the file service, and the resolution of request paths.
//
// A path names a file of the game filesystem, or a member of a mounted archive as the
// archive's mount name, "|" and the member name. A plain path is looked up in the
// filesystem first and then among the members of every mounted archive.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

struct MountedArchiveMember {
  char* name;
  uint32_t offset;
  uint32_t size;
};

struct MountedArchive {
  MountedArchive* next;
  FileVolume* volume;
  char* mount_name;
  XisoEntryRef entry;         // the archive file
  uint64_t base;
  uint64_t size;
  FileHandle* handle;         // the archive file's own handle, open while mounted
  uint8_t* directory;
  MountedArchiveMember* members;
  uint64_t member_count;
  int32_t open_members;       // handles pointing into this archive
  int32_t linked;
};

// Worker thread, without the service lock: fills the job's status with a new FileHandle
// for the job's path (kind 0) or a failure. With report_misses a plain path that names
// nothing goes to the media error handler first.
void file_service_resolve_path(FileService* service, FileJob* job, int report_misses);

// Resolves a path on the calling thread without queueing (misses never reach the media
// error handler) and answers the low 32 bits of its size; true when it was found. volume
// null is the default volume. Refused with status kind 6 (false) when the service is
// closing or the volume is missing, closing or another service's; false without a status
// for a null pointer. Counts as an exclusive run, so the volume cannot close meanwhile.
bool file_service_query_size(FileService* service, FileVolume* volume, const char* path, uint32_t* size,
                             FileStatus* status);

// Worker thread: runs a mount job (kind 4); the status's archive receives the archive.
void file_service_mount(FileService* service, FileJob* job);

// Builds an archive from the header and directory bytes of a "BIGF" archive file
// (header_length bytes, read from its start) for the handle of that file. On success the
// directory buffer and the handle pass into the archive. Null on failure, with status kind
// 3 when memory ran out (otherwise the status is untouched).
MountedArchive* mounted_archive_parse(FileService* service, const char* mount_name, FileHandle* handle,
                                      uint8_t* directory, uint64_t header_length, FileStatus* status);

// Frees everything the archive holds and the archive.
void mounted_archive_free(MountedArchive* archive);
