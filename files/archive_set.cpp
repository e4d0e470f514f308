/*
 * Mounts and unmounts a fixed table of archives by running one file service job at a time and
 * blocking until it is finished. A mounted archive goes into the slot with the same index as its
 * path, and that slot is later the target of the unmount job. Both directions stop at the first
 * failure, with the details in the set's last status and error. The audio slots have to go last,
 * because their unmount call detaches the service the other slots still need.
 */
#include "files/archive_set.h"

#include "files/mounted_archive.h"
#include "host/common/status.h"

namespace {

// The roster's short rider names, in roster order, name the riders' texture archives.
const char* const kPaths[ARCHIVE_SET_SLOTS] = {
    "data/audio/audio.big",      "data/audio/music.big",      "data/audio/music2.big",
    "data/audio/speech.big",     "data/scripts/scdat.big",    "data/char/mdlxbx.big",
    "data/char/rider0txx.big",   "data/char/rider1txx.big",   "data/char/rider2txx.big",
    "data/char/rider3txx.big",   "data/char/rider4txx.big",   "data/char/rider5txx.big",
    "data/char/rider6txx.big",   "data/char/rider7txx.big",   "data/char/rider8txx.big",
    "data/char/rider9txx.big",   "data/char/othertxx.big",    "data/char/rwrdxbx.big",
};

// Mount order: the four audio archives (music first), then slots 4..17.
const uint32_t kMountOrder[ARCHIVE_SET_SLOTS] = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// Submits, waits for and finishes one mount or unmount job. True when the job ran (its
// status is in the set); false with last_error set when waiting or finishing failed.
bool run_job(ArchiveSet* set, FileJob* job, bool* finished) {
  *finished = false;
  if (!file_service_submit(set->service, job)) {
    set->last_status = job->status;
    set->last_error = job->status.code;
    return false;
  }
  int32_t wait_error = 0;
  bool waited = file_service_wait(set->service, job, &wait_error);
  FileFinishResult result;
  // The finish is called even after a failed wait: it tells whether the job was retired, which an
  // unmount needs to know before it may clear the slot.
  int rc = file_service_finish_status(set->service, job, &result);
  *finished = result.retired != 0;
  set->last_status = result.status;
  if (!waited || rc != 0 || !*finished) {
    // The wait's error wins over the finish's code; when both are 0 but the job was not retired,
    // ZARN_EIO marks the failure.
    int32_t error = wait_error ? wait_error : rc;
    set->last_error = error ? error : ZARN_EIO;
    return false;
  }
  return true;
}

}  // namespace

const char* archive_set_path(uint32_t slot) { return slot < ARCHIVE_SET_SLOTS ? kPaths[slot] : nullptr; }

bool archive_set_mount_one(ArchiveSet* set, const char* path, int32_t optional, uint32_t slot) {
  if (!set || !set->service || !set->slots || !path || slot >= ARCHIVE_SET_SLOTS) return false;
  set->last_status = FileStatus{};
  set->last_error = 0;
  if (optional) {
    uint32_t size = 0;
    FileStatus status;
    if (!file_service_query_size(set->service, nullptr, path, &size, &status)) {
      // Not found with code 0 leaves the slot untouched and submits no job; not found with another
      // code is still a failure.
      if (status.kind == FILE_STATUS_NOT_FOUND && status.code == 0) return true;  // skipped
      set->last_status = status;
      set->last_error = status.code ? status.code : ZARN_EIO;
      return false;
    }
  }
  FileJob job = {};
  job.kind = FILE_JOB_MOUNT;
  job.priority = 100;
  job.target = path;
  job.name = path;
  bool finished = false;
  bool ran = run_job(set, &job, &finished);
  // Stored before the result is checked, so an archive reported by a failed job is still in its
  // slot for an unmount to reach.
  if (set->last_status.archive) set->slots[slot] = set->last_status.archive;
  if (!ran) return false;
  if (set->last_status.kind != FILE_STATUS_OK || set->last_status.code != 0) {
    set->last_error = set->last_status.code ? set->last_status.code : ZARN_EIO;
    return false;
  }
  return true;
}

bool archive_set_mount(ArchiveSet* set, FileService* service) {
  // A failed mount leaves the service attached, so another mount is refused until
  // archive_set_unmount_audio has detached it.
  if (!set || !service || !set->slots || set->service) return false;
  set->service = service;
  for (uint32_t k = 0; k < ARCHIVE_SET_SLOTS; ++k) {
    uint32_t slot = kMountOrder[k];
    if (!archive_set_mount_one(set, kPaths[slot], slot < ARCHIVE_SET_AUDIO_SLOTS, slot)) return false;
  }
  return true;
}

bool archive_set_unmount_one(ArchiveSet* set, uint32_t slot) {
  if (!set || !set->service || !set->slots || slot >= ARCHIVE_SET_SLOTS) return false;
  MountedArchive* archive = set->slots[slot];
  if (!archive) return true;
  set->last_status = FileStatus{};
  set->last_error = 0;
  FileJob job = {};
  job.kind = FILE_JOB_UNMOUNT;
  job.priority = 100;
  job.target = archive;
  bool finished = false;
  bool ran = run_job(set, &job, &finished);
  if (ran && set->last_status.kind == FILE_STATUS_OK && set->last_status.code == 0) {
    set->slots[slot] = nullptr;
    return true;
  }
  if (ran || !finished || job.target) {
    // The archive is still mounted: a later call retries it.
    if (ran) set->last_error = set->last_status.code ? set->last_status.code : ZARN_EIO;
    return false;
  }
  // The wait failed but the finish released the archive: the slot goes, the error stays.
  set->slots[slot] = nullptr;
  // The next slot's job resets last_error, so the first error of this sort is kept here while the
  // call returns true and unmounting goes on.
  if (set->sticky_error == 0) set->sticky_error = set->last_error ? set->last_error : ZARN_EIO;
  return true;
}

bool archive_set_unmount(ArchiveSet* set) {
  if (!set) return false;
  for (uint32_t slot = ARCHIVE_SET_AUDIO_SLOTS; slot < ARCHIVE_SET_SLOTS; ++slot) {
    // A slot emptied by an earlier call returns true at once, so calling again after a failure
    // resumes at the slot that failed.
    if (!archive_set_unmount_one(set, slot)) return false;
  }
  return true;
}

bool archive_set_unmount_audio(ArchiveSet* set) {
  if (!set) return false;
  for (uint32_t slot = 0; slot < ARCHIVE_SET_AUDIO_SLOTS; ++slot) {
    if (!archive_set_unmount_one(set, slot)) return false;
  }
  set->service = nullptr;
  return true;
}
