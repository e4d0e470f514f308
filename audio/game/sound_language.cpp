// The language archive of the spoken audio: one of four archives mounted in the file
// service at a time, and the resumable switch that stops speech, swaps the archive and
// rebuilds the speech system on it.
#include <string.h>

#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_config.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"

namespace {

// The wrappers below ask for this table again at each operation. A null table, or a null entry in
// it, falls back to the plain file service function, so a table may override just some of the
// operations.
const SoundConfigFileOps* current_ops() { return sound_config_file_ops(); }

bool job_submit(FileService* service, FileJob* job) {
  const SoundConfigFileOps* ops = current_ops();
  if (ops && ops->submit) return ops->submit(ops->user, service, job);
  return file_service_submit(service, job);
}

int job_wait(FileService* service, FileJob* job, FileWaitResult* result) {
  const SoundConfigFileOps* ops = current_ops();
  if (ops && ops->wait_status) return ops->wait_status(ops->user, service, job, result);
  return file_service_wait_status(service, job, result);
}

int job_finish(FileService* service, FileJob* job, FileFinishResult* result) {
  const SoundConfigFileOps* ops = current_ops();
  if (ops && ops->finish_status) return ops->finish_status(ops->user, service, job, result);
  return file_service_finish_status(service, job, result);
}

bool size_of(FileService* service, const char* path, uint32_t* size, FileStatus* status) {
  const SoundConfigFileOps* ops = current_ops();
  if (ops && ops->query_size) return ops->query_size(ops->user, service, path, size, status);
  return file_service_query_size(service, nullptr, path, size, status);
}

// Reads the options anew on each call, so the answer can change between two calls of a resumed
// switch. A failed read without a code of its own becomes ZARN_EIO, and *mask is written only on
// success.
int options_mask(SoundSystem* system, int32_t* mask) {
  AudioServices* audio = system->services;
  GameOptions* options = nullptr;
  int error = 0;
  if (!game_data_get_options(audio->game_data, &options, &error)) return error ? error : ZARN_EIO;
  if (!options) return ZARN_EINVAL;
  *mask = sound_language_mask_of(options->words[0]);
  return ZARN_OK;
}

// The config holds a single job record and the memset wipes it, so no job may be pending on entry:
// mount refuses in that case, and unmount settles the old job first. The pending flag is set only
// once the service has accepted the job, so a refused submit leaves nothing to finish.
int submit_job(SoundSystem* system, int32_t kind, const void* target, const char* name) {
  SoundConfig* c = &system->config;
  memset(&c->language_job, 0, sizeof c->language_job);
  c->language_job.kind = kind;
  c->language_job.priority = SOUND_LANGUAGE_JOB_PRIORITY;
  c->language_job.target = target;
  c->language_job.name = name;
  if (!job_submit(c->file_service, &c->language_job)) {
    return c->language_job.status.code ? c->language_job.status.code : ZARN_EIO;
  }
  c->language_job_pending = 1;
  return ZARN_OK;
}

// The first and second errors of a speech stop or release, kept where nobody else keeps one.
void record_speech_errors(SoundSystem* system, int32_t first, int32_t second) {
  AudioServices* audio = system->services;
  if (first && !audio->retire_error) audio->retire_error = first;
  if (second && !audio->retire_second_error) audio->retire_second_error = second;
  int32_t either = first ? first : second;
  // This error does not stop the switch; sound_language_switch returns it after the last phase.
  // With first 0 and second 5, the 5 is latched here.
  if (either && !system->language_error) system->language_error = either;
}

// Errors are recorded before the return code is checked, so they survive a step that has to be
// repeated. A step that succeeds without being done gives ZARN_EBUSY, which holds the switch in
// its phase; a done step gives ZARN_OK even if it recorded errors.
int speech_voices_step(SoundSystem* system, bool release, int32_t* out) {
  const AudioDataOps* ops = audio_data_ops();
  SpeechStepResult result = {};
  int rc = release ? ops->speech_voices_release(ops->context, &system->speech, &result)
                   : ops->speech_voices_stop(ops->context, &system->speech, out, &result);
  record_speech_errors(system, result.first_error, result.second_error);
  if (rc != 0) return rc;
  return result.done ? ZARN_OK : ZARN_EBUSY;
}

// Creates the speech system and, for the switch, leaves its configuration to the next phase.
int speech_system_make(SoundSystem* system) {
  AudioServices* audio = system->services;
  const AudioDataOps* ops = audio_data_ops();
  return ops->speech_system_create(ops->context, &audio->speech_system, audio->owner_context,
                                   audio->speech_archives, audio->random);
}

}  // namespace

// The language is the three-bit field at bits 22 to 24. For 0x00800000 the shift gives 2, which
// selects German; 0 and 4 to 7 fall back to English.
int32_t sound_language_mask_of(uint32_t option_flags) {
  switch ((option_flags >> 22) & 7) {
    case 1: return SOUND_LANGUAGE_FRENCH;
    case 2: return SOUND_LANGUAGE_GERMAN;
    case 3: return SOUND_LANGUAGE_SPANISH;
    default: return SOUND_LANGUAGE_ENGLISH;
  }
}

// The paths are string literals, so a mount job can go on pointing at one after the call that
// submitted it has returned.
const char* sound_language_archive_path(int32_t mask) {
  switch (mask) {
    case SOUND_LANGUAGE_FRENCH: return "data/audio/french.big";
    case SOUND_LANGUAGE_GERMAN: return "data/audio/german.big";
    case SOUND_LANGUAGE_SPANISH: return "data/audio/spanish.big";
    default: return "data/audio/english.big";
  }
}

// The finish runs even when the wait failed, because only finished.retired tells whether the job
// record is free again. Until then the pending flag stays set and the record must not be reused.
int sound_language_job_finish(SoundSystem* system) {
  if (!system) return ZARN_EINVAL;
  SoundConfig* c = &system->config;
  if (!c->language_job_pending) return ZARN_OK;
  FileJob* job = &c->language_job;
  FileWaitResult waited = {};
  int wait_rc = job_wait(c->file_service, job, &waited);
  FileFinishResult finished = {};
  job_finish(c->file_service, job, &finished);
  if (!finished.retired) return wait_rc ? wait_rc : ZARN_EBUSY;
  c->language_job_pending = 0;
  // submit_job put the archive in target, so a null target marks it as detached; otherwise the
  // pointer is kept. Both pointer updates come before the error returns, so an archive reported
  // along with an error can still be unmounted later.
  if (job->kind == FILE_JOB_UNMOUNT && !job->target) c->language_archive = nullptr;
  if (job->kind == FILE_JOB_MOUNT && finished.status.archive) c->language_archive = finished.status.archive;
  if (wait_rc != 0) return wait_rc;
  if (finished.status.code) return finished.status.code;
  // A failure may carry a kind but no code; these kinds then become ZARN_EIO.
  switch (finished.status.kind) {
    case FILE_STATUS_SYSTEM:
    case FILE_STATUS_UNSUPPORTED:
    case FILE_STATUS_UNAVAILABLE:
    case FILE_STATUS_SYNC_REFUSED:
      return ZARN_EIO;
    default:
      return ZARN_OK;
  }
}

int sound_language_archive_mount(SoundSystem* system) {
  if (!system || !system->services) return ZARN_EINVAL;
  int32_t mask = 0;
  int rc = options_mask(system, &mask);
  if (rc != 0) return rc;
  SoundConfig* c = &system->config;
  if (mask == c->language_mask) return ZARN_OK;
  // Going on would overwrite either the only pointer to the mounted archive or the record of a job
  // still in use.
  if (c->language_archive || c->language_job_pending) return ZARN_EBUSY;
  const char* path = sound_language_archive_path(mask);
  uint32_t size = 0;
  FileStatus status = {};
  // The size is not used afterwards; the query decides whether there is an archive to mount. Any
  // failure not accepted below as a missing archive ends the call with language_mask unchanged.
  if (size_of(c->file_service, path, &size, &status)) {
    rc = submit_job(system, FILE_JOB_MOUNT, path, path);
    if (rc != 0) return rc;
    rc = sound_language_job_finish(system);
    if (rc != 0) return rc;
  } else if (status.code || (status.kind != FILE_STATUS_NOT_FOUND && status.kind != FILE_STATUS_READ_FAILED)) {
    return status.code ? status.code : ZARN_EIO;
  }
  // A missing archive is no error here: the speech that needs it fails later.
  c->language_mask = mask;
  return ZARN_OK;
}

namespace {

// Finishes a pending job and files its error where it belongs; 0 when it may go on.
int unmount_settle(SoundSystem* system, int32_t* error) {
  SoundConfig* c = &system->config;
  int rc = sound_language_job_finish(system);
  if (rc == 0) return ZARN_OK;
  if (c->language_job_pending) return rc;
  AudioServices* audio = system->services;
  // A failed mount does not block the unmount. Its error is kept aside, and if it still left an
  // archive, the caller goes on to unmount that.
  if (c->language_job.kind == FILE_JOB_MOUNT) {
    if (!audio->retire_error) audio->retire_error = rc;
    return ZARN_OK;
  }
  // The unmount reported an error but did detach the archive, so there is nothing to retry. With
  // the archive still attached, the code is returned instead and the caller stops.
  if (c->language_job.kind == FILE_JOB_UNMOUNT && !c->language_job.target && !c->language_archive) {
    if (error && *error == 0) *error = rc;
    if (!audio->retire_second_error) audio->retire_second_error = rc;
    return ZARN_OK;
  }
  return rc;
}

}  // namespace

// May be called again after ZARN_EBUSY. The first settle picks up the job of the earlier call; if
// that was the unmount and it detached the archive, the call ends there without submitting a
// second one.
int sound_language_archive_unmount(SoundSystem* system, int32_t* error) {
  if (!system || !system->services) return ZARN_EINVAL;
  SoundConfig* c = &system->config;
  int rc = unmount_settle(system, error);
  if (rc != 0) return rc;
  if (!c->language_archive) return ZARN_OK;
  rc = submit_job(system, FILE_JOB_UNMOUNT, c->language_archive, nullptr);
  if (rc != 0) return rc;
  rc = unmount_settle(system, error);
  if (rc != 0) return rc;
  return c->language_archive ? ZARN_EIO : ZARN_OK;
}

int sound_language_switch(SoundSystem* system, int32_t* out) {
  if (out) *out = 0;
  if (!system || !system->services || !system->services->game_data) return ZARN_EINVAL;
  AudioServices* audio = system->services;
  if (!sound_services_on_owner(audio)) return ZARN_EPERM;
  if (audio->sound_system != system || audio->tearing_down || system->retired) return ZARN_EBUSY;
  int32_t mask = 0;
  int rc = options_mask(system, &mask);
  if (rc != 0) return rc;
  // Once the mount phase has recorded the new mask, the masks match although phases remain. The
  // pending flag is what lets later calls run them.
  if (!system->language_change_pending && mask == system->config.language_mask) return ZARN_OK;
  system->language_change_pending = 1;
  const AudioDataOps* ops = audio_data_ops();
  SpeechSystem* speech = audio->speech_system;
  // A phase that returns nonzero keeps language_phase, so the next call starts that phase again
  // from its beginning and does not repeat the earlier ones.
  while (system->language_phase < SOUND_LANGUAGE_PHASES) {
    switch (system->language_phase) {
      case 0:
        rc = ops->speech_events_release(ops->context, speech);
        if (rc == 0) rc = speech_voices_step(system, false, out);
        break;
      case 1:
        rc = ops->speech_requests_reset(ops->context, speech);
        break;
      case 2:
        rc = ops->speech_banks_release(ops->context, audio->speech_archives);
        break;
      case 3:
        rc = ops->speech_archives_free(ops->context, audio->speech_archives);
        break;
      case 4:
        rc = speech_voices_step(system, true, nullptr);
        break;
      case 5:
        rc = sound_language_archive_unmount(system, &system->language_error);
        break;
      case 6:
        rc = sound_language_archive_mount(system);
        break;
      case 7:
        rc = speech_system_make(system);
        // The create call gets the address of the shared pointer, so the copy read before the loop
        // may be out of date.
        speech = audio->speech_system;
        break;
      case 8:
        rc = ops->speech_system_config_load(ops->context, audio->speech_system, audio->speech_archives,
                                            system->config.file_service, system->music.library.file_priority);
        break;
      default:
        rc = sound_speech_voices_create(system, system->music.library.file_priority);
        break;
    }
    if (rc != 0) return rc;
    ++system->language_phase;
  }
  // A nonzero result here means that the switch completed with an error on the way. The state is
  // reset, so another call with the same option returns ZARN_OK at once.
  int32_t result = system->language_error;
  system->language_change_pending = 0;
  system->language_error = 0;
  system->language_phase = 0;
  return result;
}
