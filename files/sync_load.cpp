/*
 * Runs open, read and close as blocking steps inside one exclusive run of the file service. The
 * public calls differ only in the flags they put in a FileSyncRun, which carries the arguments in
 * and the step results out. file_sync_run checks the arguments and enters the gate, sync_body
 * performs the steps there, and file_service_run_job takes one job from submit to finish. The
 * caller's handle slot is filled after the open and emptied after a successful close, so a handle
 * left in it is still open and can be passed to a close call.
 */
#include "files/sync_load.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// Clears the whole status first, so no handle, code or byte count of an earlier step survives
// beside the new kind.
void status_kind(FileStatus* status, int32_t kind, int32_t code = 0) {
  *status = FileStatus{};
  status->kind = kind;
  status->code = code;
}

// Closes the handle in the run's slot with a close job; clears the slot when it closed.
void close_step(FileSyncRun* run) {
  FileJob job = {};
  job.kind = FILE_JOB_CLOSE;
  job.target = *run->handle_slot;
  run->closed = file_service_run_job(run, &job, &run->close_status, &run->close_done);
  // A close refused because the handle was already closed still leaves nothing open.
  if (run->closed) *run->handle_slot = nullptr;
}

// Runs under the gate and writes the run's status on every path, replacing the refusal that
// file_sync_run stored beforehand. The return value becomes the result of the whole run.
int32_t sync_body(void* user, int32_t) {
  FileSyncRun* run = (FileSyncRun*)user;
  if (run->close_only) {
    if (!*run->handle_slot) {
      run->close_done = 1;
      run->closed = 1;
      status_kind(run->status, FILE_STATUS_OK);
      return 1;
    }
    close_step(run);
    *run->status = run->close_status;
    return run->closed;
  }
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.target = run->path;
  bool open_ok = file_service_run_job(run, &open, &run->open_status, &run->opened);
  // The handle is stored before the result is judged, so a failed open that still produced a
  // handle gets closed below.
  if (run->open_status.handle) *run->handle_slot = run->open_status.handle;
  if (!open_ok) {
    if (*run->handle_slot) close_step(run);
    *run->status = run->open_status;
    // A lenient caller gets true for a failed open whose job ran to its end, and finds the failure
    // in the status. An unsupported operation counts as not having run.
    if (run->lenient) return run->opened && run->open_status.kind != FILE_STATUS_UNSUPPORTED;
    return 0;
  }
  FileJob read = {};
  read.kind = FILE_JOB_READ;
  read.target = *run->handle_slot;
  read.buffer = run->buffer;
  read.length = run->length;
  bool read_ok = file_service_run_job(run, &read, &run->read_status, &run->read_done);
  // With length 4096 and 1000 bytes transferred, read_complete is 0. A run without short_allowed
  // then turns into a read failure, while one with it keeps the good status and its count of 1000.
  run->read_complete = read_ok && run->read_status.transferred == run->length;
  if (read_ok && !run->read_complete && !run->short_allowed) {
    run->read_status.kind = FILE_STATUS_READ_FAILED;
    read_ok = false;
  }
  // The close is made whatever the read gave, so a read error does not leave the file open.
  close_step(run);
  // A read failure outranks a close failure. After a good read the close status is reported,
  // except that a short_allowed run which closed reports the read status, because the caller needs
  // its byte count.
  if (!read_ok || (run->closed && run->short_allowed)) {
    *run->status = run->read_status;
  } else {
    *run->status = run->close_status;
  }
  if (run->lenient) {
    return run->read_done && run->close_done && run->read_status.kind != FILE_STATUS_UNSUPPORTED &&
           run->close_status.kind != FILE_STATUS_UNSUPPORTED;
  }
  return run->read_complete && run->closed;
}

bool run_sync(FileService* service, const char* path, void* buffer, uint64_t length, int32_t priority,
              FileHandle** slot, FileStatus* status, int lenient, int short_allowed, FileSyncRun* out = nullptr) {
  FileSyncRun run;
  memset(&run, 0, sizeof run);
  run.service = service;
  run.path = path;
  run.buffer = buffer;
  run.length = length;
  run.handle_slot = slot;
  run.status = status;
  run.lenient = lenient;
  run.short_allowed = short_allowed;
  bool ok = file_sync_run(&run, priority);
  // Copied even when the run failed, so the caller can look at the single steps; steps that were
  // not reached stay zero.
  if (out) *out = run;
  return ok;
}

}  // namespace

// The job lives on the caller's stack, so it is waited for and finished before this returns.
bool file_service_run_job(FileSyncRun* run, FileJob* job, FileStatus* out, int32_t* ran) {
  *ran = 0;
  *out = FileStatus{};
  job->priority = run->job_priority;
  if (!file_service_submit(run->service, job)) {
    *out = job->status;
    return false;
  }
  int32_t error = 0;
  file_service_wait(run->service, job, &error);
  FileFinishResult finished;
  // Success is judged from the finish result, not from the error of the wait. A job that was not
  // retired leaves ran at 0, although its status has been copied out.
  file_service_finish_status(run->service, job, &finished);
  *out = finished.status;
  if (!finished.retired) return false;
  *ran = 1;
  return out->kind == FILE_STATUS_OK && out->code == 0;
}

bool file_sync_run(FileSyncRun* run, int32_t priority) {
  if (!run || !run->status) return false;
  FileStatus* status = run->status;
  *status = FileStatus{};
  if (!run->service || priority < 1 || priority > 255) {
    status_kind(status, FILE_STATUS_SYNC_REFUSED);
    return false;
  }
  // A close needs just the slot, which may be empty. A read also needs an empty slot, since the
  // open would otherwise overwrite a handle that is still open.
  if (!run->handle_slot || (!run->close_only && (*run->handle_slot || !run->path || !run->buffer ||
                                                 run->length == 0 || run->length > FILE_SYNC_MAX_LENGTH))) {
    status_kind(status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  // The range check above keeps this within 0 to 254.
  run->job_priority = priority - 1;
  status->kind = FILE_STATUS_SYNC_REFUSED;  // stays when the gate refuses the run
  return file_service_run_exclusive(run->service, priority, sync_body, run) != 0;
}

bool file_service_read_exact_sync(FileService* service, const char* path, void* buffer, uint64_t length,
                                  int32_t priority, FileHandle** handle_slot, FileStatus* status) {
  return run_sync(service, path, buffer, length, priority, handle_slot, status, 0, 0);
}

bool file_service_read_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                            int32_t priority, FileHandle** handle_slot, FileStatus* status) {
  return run_sync(service, path, buffer, size, priority, handle_slot, status, 1, 0);
}

bool file_service_read_upto_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                                 int32_t priority, FileHandle** handle_slot, FileStatus* status) {
  return run_sync(service, path, buffer, size, priority, handle_slot, status, 1, 1);
}

bool file_service_read_min_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                                uint64_t minimum, int32_t priority, FileHandle** handle_slot, FileStatus* status) {
  // A null status is not handled here; file_sync_run refuses it before anything is submitted.
  if (status && minimum > size) {
    status_kind(status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  FileSyncRun run;
  bool ran = run_sync(service, path, buffer, size, priority, handle_slot, status, 1, 1, &run);
  if (!ran || !status) return false;
  // The lenient run returns true even when the open or the read failed, so each step is checked
  // again here.
  bool ok = run.opened && run.read_done && run.closed && run.read_status.kind == FILE_STATUS_OK &&
            run.close_status.kind == FILE_STATUS_OK && run.read_status.transferred >= minimum;
  if (!ok) {
    // With a minimum of 1024 and 512 bytes read, the steps succeed and all codes are 0, so the
    // status keeps its OK kind and gets ZARN_EIO as its code. A code already in the status, such
    // as that of a failed open, is kept.
    int32_t code = run.read_status.code ? run.read_status.code : run.close_status.code;
    if (status->code == 0) status->code = code ? code : ZARN_EIO;
  }
  return ok;
}

bool file_service_close_sync(FileService* service, int32_t priority, FileHandle** handle_slot, FileStatus* status) {
  FileCloseResult result;
  return file_service_close_status_sync(service, priority, handle_slot, status, &result) == 0 && result.closed;
}

int file_service_close_status_sync(FileService* service, int32_t priority, FileHandle** handle_slot,
                                   FileStatus* status, FileCloseResult* result) {
  // Zeroed before the argument check, so a refused call still leaves a defined result.
  if (result) memset(result, 0, sizeof *result);
  if (!status || !result) return ZARN_EINVAL;
  FileSyncRun run;
  memset(&run, 0, sizeof run);
  run.service = service;
  run.handle_slot = handle_slot;
  run.status = status;
  run.close_only = 1;
  bool ok = file_sync_run(&run, priority);
  // When the run was refused before its body started, both values are still 0 from the memset.
  result->closed = run.closed;
  result->attempted = run.close_done;
  if (ok && run.closed) return 0;
  result->error = status->code ? status->code : ZARN_EIO;
  return result->error;
}
