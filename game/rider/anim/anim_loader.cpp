/*
 * Moves one bank file from an archive into slot 0 and takes it out again. A load mounts, reads,
 * unpacks, parses, installs and unmounts, keeping each thing it gains in the loader, so that a
 * failed step leaves it for unload, close or release to give back. Unload drops the bank and the
 * file, close unmounts the archive, and release does all of this in resumable phases and then
 * gives up the loader's place in the slot table's user count. The single embedded job serves both
 * mount and unmount, so one must retire before the next is submitted.
 */
#include "game/rider/anim/anim_loader.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

const char* const ANIM_BANK_ARCHIVE = "data/char/anm.big";
const char* const ANIM_BANK_BASIC = "data/char/anm.big|data/char/basic.afl";
const char* const ANIM_BANK_FRONTEND = "|data/char/fe.afl";

namespace {

const int32_t kJobPriority = 100;

// The error every result leaves: the recorded one, else one for the result.
int32_t result_error(int result, int32_t recorded) {
  if (recorded) return recorded;
  switch (result) {
    case ANIM_LOAD_NO_MEMORY: return ZARN_ENOMEM;
    case ANIM_LOAD_BUSY: return ZARN_EBUSY;
    case ANIM_LOAD_BAD_ARGUMENT: return ZARN_EINVAL;
    default: return ZARN_EIO;
  }
}

// The load, unload and close calls report through here once they have a loader. A success clears
// only the latest error; the first two failures stay latched until a bind or a finished release
// zeroes the loader.
int finish(AnimBankLoader* l, int result, int32_t recorded) {
  if (result == ANIM_LOAD_DONE) {
    l->error = 0;
    return result;
  }
  l->error = result_error(result, recorded);
  if (!l->first_error) {
    l->first_error = l->error;
  } else if (!l->second_error) {
    l->second_error = l->error;
  }
  return result;
}

bool idle(const AnimBankLoader* l) {
  return !l->bank && !l->installed && !l->file.data && !l->file.handle && !l->file.release_state && !l->archive &&
         !l->job_in_flight;
}

// Waits for and retires the job in flight: true when it retired (its status kept).
bool settle_job(AnimBankLoader* l, FileService* service, int32_t* error) {
  if (!l->job_in_flight) return true;
  int32_t wait_error = 0;
  bool waited = file_service_wait(service, &l->job, &wait_error);
  FileFinishResult r;
  int rc = file_service_finish_status(service, &l->job, &r);
  // A job that has not retired may still be used by the service, so job_in_flight stays set and a
  // later call waits for the same job again.
  if (!r.retired) {
    l->wait_error = wait_error ? wait_error : rc ? rc : ZARN_EBUSY;
    *error = l->wait_error;
    return false;
  }
  l->job_in_flight = 0;
  l->job_status = r.status;
  // The job is gone here, but its wait or finish failed. Callers tell this from the case above by
  // job_in_flight, which is now 0.
  if (!waited || rc) {
    l->wait_error = wait_error ? wait_error : rc ? rc : ZARN_EIO;
    *error = l->wait_error;
    return false;
  }
  return true;
}

// Submits a mount or unmount and waits for it at once; true when it ran (status kept).
bool run_job(AnimBankLoader* l, FileService* service, int32_t kind, const void* target, int32_t* error) {
  // The job is wiped for reuse, so no earlier one may be in flight: load requires an idle loader
  // and close settles first.
  memset(&l->job, 0, sizeof l->job);
  l->job.kind = kind;
  l->job.priority = kJobPriority;
  l->job.target = target;
  // For a mount the target is the archive's path, for an unmount the mounted archive itself.
  if (kind == FILE_JOB_MOUNT) l->job.name = (const char*)target;
  if (!file_service_submit(service, &l->job)) {
    l->job_status = l->job.status;
    *error = anim_file_status_error(&l->job.status);
    return false;
  }
  // Set only after the service accepted the job; a refused submit leaves nothing to wait for.
  l->job_in_flight = 1;
  return settle_job(l, service, error);
}

bool status_ok(const FileStatus* s) { return s->kind == FILE_STATUS_OK && s->code == 0; }

// The archive's unmount, when mounted: true once it is no longer mounted.
bool unmount(AnimBankLoader* l, FileService* service, int32_t* error) {
  if (!l->archive) return true;
  if (!run_job(l, service, FILE_JOB_UNMOUNT, l->archive, error)) return false;
  if (!status_ok(&l->job_status)) {
    *error = anim_file_status_error(&l->job_status);
    return false;
  }
  // Cleared only after a good status, so a failed unmount can be tried again.
  l->archive = nullptr;
  return true;
}

// Empties slot 0 of the loader's bank (unregistering its clips) and frees the bank. A
// result code; 5 when slot 0 holds another bank.
int remove_bank(AnimBankLoader* l, int32_t* error) {
  if (l->installed) {
    int rc = anim_bank_lock(l->slots);
    if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
    int result = ANIM_LOAD_DONE;
    // Another bank in the slot is left in place, and this loader keeps its own.
    if (l->slots->banks[0] != l->bank) {
      result = ANIM_LOAD_BUSY;
    } else if (!anim_directory_unregister_bank(l->directory, 0)) {
      result = ANIM_LOAD_LOCK_ERROR;
    } else {
      l->slots->banks[0] = nullptr;
      // Cleared before the unlock, so if that fails, a retry skips the slot and goes on to free
      // the bank.
      l->installed = 0;
    }
    rc = anim_bank_unlock(l->slots);
    if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
    if (result) return result;
  }
  if (l->bank) {
    anim_bank_free(l->bank);
    free(l->bank);
    l->bank = nullptr;
  }
  return ANIM_LOAD_DONE;
}

// Nothing is undone on failure. What was gained stays in the loader, which then is not idle and
// refuses another load until it has been cleaned up. The file stays held after a success too,
// until unload.
int load(AnimBankLoader* l, FileService* service, int32_t option, const char* path, int32_t* error) {
  // Slot 0 must be free before anything is read.
  int rc = anim_bank_lock(l->slots);
  if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
  // Only an early refusal: the lock is not held during the file work, so the slot is tested again
  // before the install.
  const bool taken = l->slots->banks[0] != nullptr;
  rc = anim_bank_unlock(l->slots);
  if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
  if (taken) return ANIM_LOAD_BUSY;

  if (!run_job(l, service, FILE_JOB_MOUNT, ANIM_BANK_ARCHIVE, error)) return ANIM_LOAD_FILE_ERROR;
  if (status_ok(&l->job_status)) {
    l->archive = l->job_status.archive;
  } else if (!(l->job_status.kind == FILE_STATUS_NOT_FOUND && l->job_status.code == 0)) {
    // Not found with no other error is fine: the member path may resolve elsewhere.
    *error = anim_file_status_error(&l->job_status);
    return ANIM_LOAD_FILE_ERROR;
  }

  AssetFile* f = &l->file;
  // The lenient load's return value is not enough, so the error, the status, the data and the byte
  // count are checked too; a short read fails here. A bad file status supplies the reported error
  // first, then last_error, then the general I/O error.
  if (!asset_file_load_lenient(f, service, path, option) || f->last_error || !status_ok(&f->status) ||
      !f->data || f->read_status.transferred != f->size) {
    *error = !status_ok(&f->status) ? anim_file_status_error(&f->status) : f->last_error ? f->last_error : ZARN_EIO;
    return ANIM_LOAD_FILE_ERROR;
  }

  uint8_t* decoded = nullptr;
  uint64_t length = 0;
  rc = anim_bank_unpack(f->data, f->size, &decoded, &length);
  if (rc == 2) return *error = ZARN_ENOMEM, ANIM_LOAD_NO_MEMORY;
  if (rc) return ANIM_LOAD_BAD_DATA;
  // Without a decoded buffer the file's own bytes are parsed.
  const uint8_t* data = decoded ? decoded : f->data;
  if (!decoded) length = f->size;
  int32_t count = anim_bank_file_clip_count(data, length);
  int result = ANIM_LOAD_DONE;
  AnimBank* bank = nullptr;
  // A negative count is rejected here, before the cast to unsigned below.
  if (length < ANIM_BANK_HEADER || count < 0) {
    result = ANIM_LOAD_BAD_DATA;
  } else if (!(bank = (AnimBank*)calloc(1, sizeof(AnimBank)))) {
    result = ANIM_LOAD_NO_MEMORY;
  } else {
    rc = anim_bank_parse(bank, data, length, (uint32_t)count);
    if (rc) {
      free(bank);
      bank = nullptr;
      result = rc == 2 ? ANIM_LOAD_NO_MEMORY : ANIM_LOAD_BAD_DATA;
    }
  }
  free(decoded);
  if (result == ANIM_LOAD_NO_MEMORY) *error = ZARN_ENOMEM;
  if (result) return result;
  // The loader owns the bank from here on, so the failures below leave it to remove_bank.
  l->bank = bank;

  rc = anim_bank_lock(l->slots);
  if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
  // When the slot was filled in the meantime, installed stays 0, and a later unload frees this
  // bank without touching the slot.
  if (l->slots->banks[0]) {
    result = ANIM_LOAD_BUSY;
  } else {
    l->slots->banks[0] = bank;
    // Set before the clips are registered, so a failed registration still lets remove_bank find
    // and empty the slot.
    l->installed = 1;
    if (!anim_directory_register_bank(l->directory, 0)) result = ANIM_LOAD_BAD_ARGUMENT;
  }
  rc = anim_bank_unlock(l->slots);
  if (rc) return *error = rc, ANIM_LOAD_LOCK_ERROR;
  if (result) return result;

  // A failure here is reported as a file error although the bank is already installed and
  // registered.
  if (!unmount(l, service, error)) return ANIM_LOAD_FILE_ERROR;
  return ANIM_LOAD_DONE;
}

}  // namespace

int32_t anim_file_status_error(const FileStatus* s) {
  // A specific code wins over the general kind.
  if (s->code) return s->code;
  switch (s->kind) {
    case FILE_STATUS_NOT_FOUND: return ZARN_ENOENT;
    case FILE_STATUS_BAD_REQUEST: return ZARN_EINVAL;
    case FILE_STATUS_SYSTEM:
    case FILE_STATUS_READ_FAILED: return ZARN_EIO;
    case FILE_STATUS_UNSUPPORTED: return ZARN_ENOTSUP;
    case FILE_STATUS_UNAVAILABLE: return ZARN_ECANCELED;
    case FILE_STATUS_SYNC_REFUSED: return ZARN_EBUSY;
    case FILE_STATUS_CANCELLED: return ZARN_ECANCELED;
    default: return ZARN_EIO;
  }
}

int anim_bank_loader_bind(AnimBankLoader* l, AnimDirectory* directory, AnimBankSlots* slots) {
  // The directory must already point at these slots, so the caller stores them there before
  // binding.
  if (!l || !directory || !slots || directory->slots != slots) return ZARN_EINVAL;
  if (l->directory || l->slots || !idle(l) || l->retiring) return ZARN_EBUSY;
  int rc = anim_bank_lock(slots);
  if (rc) return rc;
  int result = 0;
  if (slots->users == -1) {
    result = ZARN_EOVERFLOW;
  } else {
    ++slots->users;
    // A count that reaches INT32_MAX is stored as -1, which marks it full: the next bind fails
    // with the overflow error, and a release turns -1 back into INT32_MAX - 1.
    if (slots->users == INT32_MAX) slots->users = -1;
  }
  rc = anim_bank_unlock(slots);
  if (result) return result;
  memset(l, 0, sizeof *l);
  l->directory = directory;
  l->slots = slots;
  return rc;
}

int anim_bank_loader_load(AnimBankLoader* l, FileService* service, int32_t option, const char* path) {
  if (!l) return ANIM_LOAD_BAD_ARGUMENT;
  int32_t error = 0;
  if (l->retiring) return finish(l, ANIM_LOAD_BUSY, 0);
  if (!l->slots || !l->directory || !service || !path || !idle(l)) return finish(l, ANIM_LOAD_BAD_ARGUMENT, 0);
  int result = load(l, service, option, path, &error);
  return finish(l, result, error);
}

// The bank leaves the slot before the file is released, and a failure to remove it stops the
// unload there. A still mounted archive is left to close.
int anim_bank_loader_unload(AnimBankLoader* l, FileService* service) {
  if (!l || !service) return l ? finish(l, ANIM_LOAD_BAD_ARGUMENT, 0) : ANIM_LOAD_BAD_ARGUMENT;
  if (l->retiring || !l->slots) return finish(l, ANIM_LOAD_BUSY, 0);
  int32_t error = 0;
  int result = remove_bank(l, &error);
  if (result) return finish(l, result, error);
  l->file.priority = kJobPriority;
  if (!asset_file_release(&l->file, service)) {
    return finish(l, ANIM_LOAD_FILE_ERROR, l->file.release_result.error);
  }
  if (!settle_job(l, service, &error)) return finish(l, ANIM_LOAD_FILE_ERROR, error);
  return finish(l, ANIM_LOAD_DONE, 0);
}

int anim_bank_loader_close(AnimBankLoader* l, FileService* service) {
  if (!l || !service) return l ? finish(l, ANIM_LOAD_BAD_ARGUMENT, 0) : ANIM_LOAD_BAD_ARGUMENT;
  // Close requires an unload first: a bank or file still held makes it busy.
  if (l->retiring || l->bank || l->file.data || l->file.handle) return finish(l, ANIM_LOAD_BUSY, 0);
  int32_t error = 0;
  // The old job must retire first, since the unmount reuses its storage.
  if (!settle_job(l, service, &error) || !unmount(l, service, &error)) {
    return finish(l, ANIM_LOAD_FILE_ERROR, error);
  }
  return finish(l, ANIM_LOAD_DONE, 0);
}

// Returning 0 keeps release_phase, so the next call resumes at the same step: 0 removes the bank,
// 1 releases the file, 2 retires a job, 3 unmounts, 4 gives back the user count.
int anim_bank_loader_release(AnimBankLoader* l, FileService* service, StepResult* result) {
  StepResult ignored;
  if (!result) result = &ignored;
  *result = {0, 0, 0, 0};
  if (!l || !service) return result->error = ZARN_EINVAL, 0;
  if (!l->retiring) {
    // From now on load, unload and close answer busy. An earlier latched failure becomes the first
    // error of the final result.
    l->retiring = 1;
    l->release_phase = 0;
    l->release_first = l->first_error;
    l->release_second = 0;
  }
  auto latch = [l](int32_t e) {
    if (!e) return;
    if (!l->release_first) {
      l->release_first = e;
    } else if (!l->release_second) {
      l->release_second = e;
    }
  };
  int32_t error = 0;
  if (l->release_phase == 0) {
    if (l->installed) {
      int rc = remove_bank(l, &error);
      if (rc) {
        result->error = error ? error : ZARN_EBUSY;
        return 0;
      }
    } else if (l->bank) {
      // With nothing installed, remove_bank takes no lock and only frees, so its result needs no
      // check.
      remove_bank(l, &error);
    }
    l->release_phase = 1;
  }
  if (l->release_phase == 1) {
    AssetReleaseResult released;
    l->file.priority = kJobPriority;
    int rc = asset_file_release_status(&l->file, service, &released);
    if (!released.done) {
      result->error = rc ? rc : ZARN_EBUSY;
      return 0;
    }
    // A file that is released but reports an error does not stop the release; the error is kept
    // for the final result.
    latch(released.error);
    l->release_phase = 2;
  }
  if (l->release_phase == 2) {
    // Only a job still in flight stops this phase. One that retired with an error is latched and
    // passed over.
    if (!settle_job(l, service, &error) && l->job_in_flight) {
      result->error = error;
      return 0;
    }
    latch(error);
    l->release_phase = 3;
  }
  if (l->release_phase == 3) {
    if (l->archive) {
      // After an interrupted call the unmount may still be in flight; it is then waited for, not
      // submitted twice.
      if (!l->job_in_flight) {
        memset(&l->job, 0, sizeof l->job);
        l->job.kind = FILE_JOB_UNMOUNT;
        l->job.priority = kJobPriority;
        l->job.target = l->archive;
        if (!file_service_submit(service, &l->job)) {
          result->error = anim_file_status_error(&l->job.status);
          return 0;
        }
        l->job_in_flight = 1;
      }
      error = 0;
      if (!settle_job(l, service, &error) && l->job_in_flight) {
        result->error = error;
        return 0;
      }
      // The archive stays set and no job is in flight, so the next call submits a new unmount.
      if (!status_ok(&l->job_status)) {
        result->error = anim_file_status_error(&l->job_status);
        latch(result->error);
        return 0;
      }
      l->archive = nullptr;
    }
    l->release_phase = 4;
  }
  if (l->release_phase == 4) {
    if (l->slots) {
      int rc = anim_bank_lock(l->slots);
      if (rc) return result->error = rc, 0;
      int32_t e = 0;
      if (l->slots->users == -1 || l->slots->users > 0) {
        l->slots->users = l->slots->users == -1 ? INT32_MAX - 1 : l->slots->users - 1;
      } else {
        e = ZARN_EINVAL;
      }
      AnimBankSlots* slots = l->slots;
      // Cleared even if the unlock then fails, so a retry skips this block and does not lower the
      // count twice. The local copy is what the unlock uses.
      if (!e) l->slots = nullptr;
      rc = anim_bank_unlock(slots);
      if (e || rc) return result->error = e ? e : rc, 0;
      l->directory = nullptr;
    }
  }
  *result = {1, l->release_first, l->release_second, 1};
  memset(l, 0, sizeof *l);
  return 1;
}
