/*
 * Loads pictures from a mounted archive into texture slots, and starts and stops one sound through
 * a replaceable table of functions. A picture set goes through init, begin, load and end: begin
 * mounts the archive, load fills the slots and unmounts it, and end releases what is left and
 * resets the set for another begin. The shell given to begin supplies the file service and draw
 * context for the later steps. The failure that stops begin or load is kept in error, while
 * second_error holds a secondary one for end to report.
 */
#include "ui/shell/loading_pictures.h"

#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/mounted_archive.h"
#include "gfx/draw/draw_context.h"
#include "ui/core/shell_context.h"

namespace {

constexpr int32_t kArchiveJobPriority = 100;

bool fail(int* err, int code) {
  if (err) *err = code;
  return false;
}

// Both helpers follow set->shell unchecked, so they may be called only after begin has stored a
// shell that passed shell_has_files.
FileService* set_files(const PictureSet* set) { return set->shell->services->file_service; }
DrawContext* set_draw(const PictureSet* set) { return set->shell->services->draw_context; }

bool shell_has_files(const ShellContext* shell) {
  return shell && shell->services && shell->services->file_service && shell->services->draw_context &&
         shell->services->read_priority;
}

// Forgets handles without releasing them, so a set in use must go through picture_set_end. The
// selectors need -1 because 0 left by the memset would count as a texture to release.
void picture_set_reset(PictureSet* set) {
  memset(set, 0, sizeof *set);
  set->selectors[0] = -1;
  set->selectors[1] = -1;
  set->ready = 1;
}

// Falls back to 5 so that a failed call never yields 0, which the callers take as success.
int asset_error(const AssetFile* asset) {
  if (asset->last_error) return asset->last_error;
  if (asset->status.code) return asset->status.code;
  return 5;
}

// Runs the unmount job over the mounted archive; the handle is gone once the job ran.
bool unmount_archive(PictureSet* set, int* err) {
  FileJob job = {};
  job.kind = FILE_JOB_UNMOUNT;
  job.priority = kArchiveJobPriority;
  job.target = set->archive;
  bool ok = file_job_run(set_files(set), &job, err);
  // A failed job keeps the handle, which lets picture_set_end try the unmount again.
  if (ok) set->archive = nullptr;
  return ok;
}

bool member_name_ok(const char* name) { return name && name[0] == '|' && name[1] != '\0'; }

// One member into a texture slot; the asset is released again before the next one.
int load_one(PictureSet* set, const char* name, int32_t* selector) {
  FileService* files = set_files(set);
  if (!asset_file_load_unpacked(&set->asset, files, name, *set->shell->services->read_priority)) {
    return asset_error(&set->asset);
  }
  int parsed = shpx_parse(&set->directory, set->asset.data, set->asset.size);
  if (parsed != SHPX_OK || set->directory.count == 0) {
    // The asset stays loaded on this path; load stops at the first failure and picture_set_end
    // releases it.
    shpx_free(&set->directory);
    return parsed == SHPX_PARSE_NO_MEMORY ? 12 : 22;
  }
  const ShpxEntry* first = &set->directory.entries[0];
  memset(&set->texture, 0, sizeof set->texture);
  // The entry lies in the directory's storage, so the directory may be freed only after the
  // texture has been created.
  bool created = texture_slot_create(set_draw(set), -1, 1, first->block, first->remaining, selector, &set->texture);
  shpx_free(&set->directory);
  if (!created) {
    *selector = -1;
    return set->texture.result ? (int)set->texture.result : 5;
  }
  // Counted before the asset is released, so a failed release still leaves the texture recorded,
  // and its selector is set for end to free.
  set->count++;
  if (!asset_file_release(&set->asset, files)) return asset_error(&set->asset);
  return 0;
}

}  // namespace

const char* picture_archive_path(uint32_t archive) {
  switch (archive) {
    case PICTURE_ARCHIVE_PORTRAITS: return "data/ui/charpic.big";
    case PICTURE_ARCHIVE_COURSES: return "data/ui/courspic.big";
    default: return nullptr;
  }
}

void picture_set_init(PictureSet* set) {
  if (set) picture_set_reset(set);
}

bool file_job_run(FileService* service, FileJob* job, int* err) {
  if (!err) return false;
  *err = 0;
  if (!service || !job) return fail(err, 22);
  if (!file_service_submit(service, job)) return fail(err, job->status.code ? job->status.code : 5);
  int32_t wait_error = 0;
  bool waited = file_service_wait(service, job, &wait_error);
  // Finish runs even when the wait failed, so a submitted job is always closed. The job's own code
  // takes precedence over the wait error, and 5 stands in when neither has one.
  bool finished = file_service_finish(service, job);
  if (waited && finished && job->status.kind == FILE_STATUS_OK && job->status.code == 0) return true;
  if (job->status.code) return fail(err, job->status.code);
  return fail(err, wait_error ? wait_error : 5);
}

bool picture_set_begin(PictureSet* set, ShellContext* shell, uint32_t archive, int* err) {
  if (!err) return false;
  *err = 0;
  if (!set || !set->ready || set->begun || !shell_has_files(shell) || archive > PICTURE_ARCHIVE_COURSES) {
    return fail(err, 22);
  }
  set->shell = shell;
  // Set before any file work, so a second begin is refused until end resets the set, even when
  // this one fails.
  set->begun = 1;
  const char* path = picture_archive_path(archive);
  uint32_t size = 0;
  FileStatus status = {};
  int code = 0;
  if (!file_service_query_size(set_files(set), nullptr, path, &size, &status)) {
    // No archive at all is a page without pictures.
    if (status.kind == FILE_STATUS_NOT_FOUND && status.code == 0) return true;
    code = status.code ? status.code : 5;
  } else {
    FileJob job = {};
    job.kind = FILE_JOB_MOUNT;
    job.priority = kArchiveJobPriority;
    job.target = path;
    job.name = path;
    bool ok = file_job_run(set_files(set), &job, &code);
    // A mount that failed late may still hand back its archive; end unmounts it.
    if (job.status.archive) set->archive = job.status.archive;
    if (ok) return true;
  }
  if (code == 0) code = 5;
  if (set->error == 0) set->error = (uint32_t)code;
  return fail(err, code);
}

bool picture_set_load(PictureSet* set, const char* const names[PICTURE_SET_MAX], uint32_t count, int* err) {
  if (!err) return false;
  *err = 0;
  if (!set || !set->begun || !set->shell || set->error || count > PICTURE_SET_MAX || !names || set->count != 0) {
    return fail(err, 22);
  }
  // All names are checked before the first load, so a bad one returns 22 with nothing loaded and
  // the set still usable.
  for (uint32_t i = 0; i < count; i++) {
    if (!member_name_ok(names[i])) return fail(err, 22);
  }
  int code = 0;
  // Stops at the first failure. If the second name fails, selectors[0] keeps its texture for end
  // to release and selectors[1] stays -1.
  for (uint32_t i = 0; i < count && code == 0; i++) code = load_one(set, names[i], &set->selectors[i]);
  if (code == 0 && set->archive) {
    int unmount = 0;
    // The pictures are already in their slots, so a failed unmount does not fail the load. It is
    // noted here, and end retries it.
    if (!unmount_archive(set, &unmount) && set->archive && set->second_error == 0) {
      set->second_error = (uint32_t)(unmount ? unmount : 5);
    }
  }
  if (code == 0) return true;
  if (set->second_error == 0) set->second_error = (uint32_t)set->asset.sticky_error;
  set->error = (uint32_t)code;
  return fail(err, code);
}

// Each early failure leaves the remaining handles in the set, so the call can be repeated and goes
// on with what is left.
bool picture_set_end(PictureSet* set, int* err) {
  if (!err) return false;
  *err = 0;
  if (!set || !set->ready) return fail(err, 22);
  if (!set->shell) {
    picture_set_reset(set);
    return true;
  }
  if (set->second_error == 0) set->second_error = (uint32_t)set->asset.sticky_error;
  shpx_free(&set->directory);
  FileService* files = set_files(set);
  int32_t before = set->asset.release_state;
  if (!asset_file_release(&set->asset, files)) {
    // One more call only when the first one moved the release on.
    if (set->asset.release_state == before || !asset_file_release(&set->asset, files)) {
      return fail(err, asset_error(&set->asset));
    }
  }
  if (set->archive) {
    int unmount = 0;
    if (!unmount_archive(set, &unmount)) {
      if (set->archive) return fail(err, unmount ? unmount : 5);
      if (set->second_error == 0) set->second_error = (uint32_t)(unmount ? unmount : 5);
    }
  }
  DrawContext* draw = set_draw(set);
  for (int32_t& selector : set->selectors) {
    if (selector < 0) continue;
    if (!texture_slot_release(draw, selector)) return fail(err, draw->sticky_error ? draw->sticky_error : 16);
    // Marks the slot as released, so a repeated end does not release it twice.
    selector = -1;
  }
  // Read before the reset clears it. A false result from here still means that everything was
  // released and the set is ready for another begin.
  int code = (int)set->second_error;
  picture_set_reset(set);
  if (code) return fail(err, code);
  return true;
}

// ---- the loading-screen sound --------------------------------------------------------

namespace {

int unbuilt_start(void*, SoundSystem*, int32_t* handle, uint32_t* second_status, uint32_t* slot_taken) {
  *handle = -1;
  *second_status = 0;
  *slot_taken = 0;
  return 129;
}
int unbuilt_stop(void*, SoundSystem*, int32_t, uint32_t* stopped) {
  *stopped = 0;
  return 129;
}

const LoadingSoundOps kUnbuilt = {nullptr, unbuilt_start, unbuilt_stop};
// Never null, because install replaces null with the unbuilt table, so start and stop call through
// it unchecked. Both read it at call time, so a sound is stopped through the table installed then.
const LoadingSoundOps* g_sound_ops = &kUnbuilt;

// Leaves error and the other results readable; the next start clears them.
void sound_idle(LoadingSound* sound) {
  sound->holder = nullptr;
  sound->active = 0;
}

}  // namespace

const LoadingSoundOps* loading_sound_ops_unbuilt(void) { return &kUnbuilt; }
const LoadingSoundOps* loading_sound_ops(void) { return g_sound_ops; }

// Returns the previous table, which the caller can install again to restore it.
const LoadingSoundOps* loading_sound_ops_install(const LoadingSoundOps* ops) {
  const LoadingSoundOps* old = g_sound_ops;
  g_sound_ops = ops ? ops : &kUnbuilt;
  return old;
}

bool loading_sound_start(LoadingSound* sound, ShellSoundHolder* holder, int* err) {
  if (!err) return false;
  *err = 0;
  if (!sound || sound->active || !holder || !holder->system) return fail(err, 22);
  memset(sound, 0, sizeof *sound);
  sound->holder = holder;
  sound->handle = -1;
  // Set before the start call and left set when it fails, so a failed start also needs
  // loading_sound_stop before the next start is accepted.
  sound->active = 1;
  const LoadingSoundOps* ops = g_sound_ops;
  int32_t handle = -1;
  uint32_t second = 0;
  uint32_t taken = 0;
  int rc = ops->start(ops->context, holder->system, &handle, &second, &taken);
  sound->handle = handle;
  sound->second_status = second;
  // A start that failed keeps no slot, whatever the table says.
  sound->slot_taken = rc == 0 && second == 0 && taken ? 1u : 0u;
  // A nonzero second status alone is also a failure: rc 0 with second 3 gives 5.
  if (rc == 0 && second != 0) rc = 5;
  if (rc != 0) {
    sound->error = (uint32_t)rc;
    return fail(err, rc);
  }
  sound->started = 1;
  holder->loading_sound = handle;
  return true;
}

bool loading_sound_stop(LoadingSound* sound, int* err) {
  if (!err) return false;
  *err = 0;
  if (!sound || !sound->active || !sound->holder) return fail(err, 22);
  // A start that failed before a slot was taken left nothing playing.
  if (sound->error != 0 && !sound->slot_taken) {
    sound_idle(sound);
    return true;
  }
  ShellSoundHolder* holder = sound->holder;
  if (!holder->system) return fail(err, 22);
  // After a successful start the holder's handle decides, so a change made there is followed, and
  // a negative one means nothing is left to stop.
  int32_t handle = sound->started ? holder->loading_sound : sound->handle;
  if (handle < 0) {
    sound_idle(sound);
    return true;
  }
  const LoadingSoundOps* ops = g_sound_ops;
  uint32_t stopped = 0;
  int rc = ops->stop(ops->context, holder->system, handle, &stopped);
  // The sound stays active when the table did not stop it, so the caller can try again; 16 is
  // given when there is no code.
  if (!stopped) return fail(err, rc ? rc : 16);
  if (sound->started) holder->loading_sound = -1;
  sound->handle = -1;
  sound_idle(sound);
  // The sound has stopped and is idle by now, so this error needs no second stop.
  if (rc) return fail(err, rc);
  return true;
}
