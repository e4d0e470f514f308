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
  uint32_t name_length;
  uint32_t hash;              // mounted_name_hash of the name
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
  // Members by folded name: open addressing, member index + 1 (0 empty); only the first
  // member of each folded name is entered, so a lookup finds what a walk in directory
  // order would.
  uint32_t* slots;
  uint64_t slot_mask;
};

// Hash of a name with A-Z folded to a-z (and no other folding).
uint32_t mounted_name_hash(const char* name, size_t length);
// The first member, in directory order, whose name equals name[0..length) once A-Z are
// folded; -1 when none. hash is mounted_name_hash of the name.
int64_t mounted_archive_find(const MountedArchive* archive, const char* name, size_t length, uint32_t hash);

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
