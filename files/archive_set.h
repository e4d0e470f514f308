// The game's fixed set of archives, mounted into the file service at start so their
// members open by plain path, and unmounted in two calls at exit (the audio archives last).
#pragma once

#include <stdint.h>

#include "files/file_service.h"

enum : uint32_t {
  ARCHIVE_SET_SLOTS = 18,
  ARCHIVE_SET_AUDIO_SLOTS = 4,  // slots 0..3
  ARCHIVE_SET_RIDERS = 10,
};

struct ArchiveSet {
  FileService* service;                       // null while nothing is mounted
  struct MountedArchive** slots;              // ARCHIVE_SET_SLOTS, supplied by the owner
  FileStatus last_status;                     // of the last mount or unmount job
  int32_t last_error;
  int32_t sticky_error;                       // an unmount that had to give up its slot
};

// The path of a slot, in slot order: 0 audio, 1 music, 2 music2, 3 speech, 4 scripts,
// 5 models, 6..15 the riders' texture archives, 16 the other textures, 17 the rewards.
const char* archive_set_path(uint32_t slot);

// Mounts the set in its order (music, music2, audio, speech: optional; then the rest, all
// required). Stops at the first failure; what was mounted stays in its slot.
bool archive_set_mount(ArchiveSet* set, FileService* service);
bool archive_set_mount_one(ArchiveSet* set, const char* path, int32_t optional, uint32_t slot);
// Slots 4..17 in slot order, stopping at the first failure.
bool archive_set_unmount(ArchiveSet* set);
// Slots 0..3 in order, then the service is detached (kept when one fails).
bool archive_set_unmount_audio(ArchiveSet* set);
bool archive_set_unmount_one(ArchiveSet* set, uint32_t slot);
