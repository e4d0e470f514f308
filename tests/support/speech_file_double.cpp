/*
 * Records each file call in the SpeechFileDouble that arrives as the user pointer, then passes it
 * on to the real service unless a chosen fault stops it. Submit notes the job's address and its
 * index in jobs; wait and finish compare against that pair to decide whether the job in hand is
 * the one to fault.
 */
#include "tests/support/speech_file_double.h"

#include "files/mounted_archive.h"

namespace {

// The index keeps one job at a time: the last one submitted is the one asked about.
bool faulted(const SpeechFileDouble* d, const FileJob* job, int32_t fault) {
  // The default fault_job of -1 matches nothing. With fault_job 2 only the third submitted job
  // matches, and only until the next submit replaces last_job.
  return d->fault == fault && d->fault_job >= 0 && job == d->last_job && d->last_index == d->fault_job;
}

}  // namespace

bool speech_double_submit(void* user, FileService* service, FileJob* job) {
  SpeechFileDouble* d = (SpeechFileDouble*)user;
  // Recorded before a short read cuts the length, so jobs keeps the length the caller asked for.
  d->jobs.push_back({job->kind, job->priority, job->offset, job->length});
  d->last_job = job;
  d->last_index = (int32_t)d->jobs.size() - 1;
  ++d->submits;
  if (job->kind == FILE_JOB_OPEN) ++d->opens;
  if (job->kind == FILE_JOB_READ) ++d->reads;
  if (job->kind == FILE_JOB_CLOSE) ++d->closes;
  bool refuse = faulted(d, job, SPEECH_FAULT_REFUSE) ||
                (faulted(d, job, SPEECH_FAULT_FAIL) && job->kind != FILE_JOB_READ);
  if (refuse) {
    job->status = FileStatus{};
    job->status.kind = FILE_STATUS_READ_FAILED;
    job->status.code = 5;
    return false;
  }
  if (faulted(d, job, SPEECH_FAULT_SHORT) && job->kind == FILE_JOB_READ && job->length > 0) --job->length;
  return file_service_submit(service, job);
}

int speech_double_wait(void* user, FileService* service, FileJob* job, FileWaitResult* result) {
  SpeechFileDouble* d = (SpeechFileDouble*)user;
  // Once wait_faults has counted down to 0, waits reach the real service again and the pending job
  // can complete.
  if (faulted(d, job, SPEECH_FAULT_WAIT) && d->wait_faults > 0) {
    --d->wait_faults;
    *result = FileWaitResult{};
    return 16;
  }
  return file_service_wait_status(service, job, result);
}

int speech_double_finish(void* user, FileService* service, FileJob* job, FileFinishResult* result) {
  SpeechFileDouble* d = (SpeechFileDouble*)user;
  bool fail = faulted(d, job, SPEECH_FAULT_FAIL);  // before the finish returns the job to idle
  int rc = file_service_finish_status(service, job, result);
  // Handles are counted from the real status, before the fault below overwrites it.
  if (result->retired && result->status.kind == FILE_STATUS_OK) {
    if (job->kind == FILE_JOB_OPEN && result->status.handle) ++d->open_handles;
    if (job->kind == FILE_JOB_CLOSE) --d->open_handles;
  }
  if (result->retired && fail) {
    result->status.kind = FILE_STATUS_READ_FAILED;
    result->status.code = 5;
  }
  return rc;
}

int32_t speech_double_run(void* user, FileService* service, int32_t priority, FileExclusiveFn fn, void* fn_user) {
  SpeechFileDouble* d = (SpeechFileDouble*)user;
  ++d->exclusive_runs;
  return file_service_run_exclusive(service, priority, fn, fn_user);
}

bool speech_double_size(void* user, FileService* service, const char* path, uint32_t* size, FileStatus* status) {
  SpeechFileDouble* d = (SpeechFileDouble*)user;
  ++d->size_queries;
  return file_service_query_size(service, nullptr, path, size, status);
}
