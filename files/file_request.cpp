/*
 * Loads a file through the file service as a chain of jobs: open, size when the request allocates
 * its own buffer, reads of at most FILE_REQUEST_STEP bytes, close. The completion of one step
 * submits the next. The request's lock guards the chain and is dropped while the service submits,
 * cancels, waits or pumps. A waiting caller pumps on the service's owner thread, sleeps on the
 * condition elsewhere, and takes up a chain that stopped. Failures are kept as the first status,
 * the first error and the sticky error. A request can be freed only once finished, idle and
 * without a handle.
 */
#include "files/file_request.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/cond.h"

namespace {

// The requests whose completion runs on this thread, innermost first.
struct RunningRequest {
  const FileRequest* request;
  RunningRequest* next;
};
thread_local RunningRequest* t_running = nullptr;

// Calls that would wait for, cancel or free the request ask this first and refuse, because the
// completion they would depend on is still running further up their own stack.
bool in_own_completion(const FileRequest* request) {
  for (RunningRequest* r = t_running; r; r = r->next) {
    if (r->request == request) return true;
  }
  return false;
}

void status_set(FileStatus* status, int32_t kind, int32_t code) {
  if (!status) return;
  *status = FileStatus{};
  status->kind = kind;
  status->code = code;
}

void lock(FileRequest* r) {
  int rc = recursive_lock_take(&r->lock);
  if (rc != 0) {
    zarn_log("FILE_REQUEST_LOCK_FAILURE error=%d", rc);
    abort();
  }
}

void unlock(FileRequest* r) {
  int rc = recursive_lock_drop(&r->lock);
  if (rc != 0) {
    zarn_log("FILE_REQUEST_LOCK_FAILURE error=%d", rc);
    abort();
  }
}

void broadcast(FileRequest* r) {
  int rc = platform_cond_broadcast(&r->cond);
  if (rc != 0) {
    int32_t expected = 0;
    r->sticky_error.compare_exchange_strong(expected, rc);
  }
}

// The first error wins, as the exchange succeeds only from 0. An error of 0 is stored as ZARN_EIO
// so that a failure cannot read as success.
void sticky(FileRequest* r, int32_t error) {
  int32_t expected = 0;
  r->sticky_error.compare_exchange_strong(expected, error ? error : ZARN_EIO);
}

// The error of a step goes into the sticky error for a close, else the first error.
void record_error(FileRequest* r, int32_t kind, int32_t error) {
  if (kind == FILE_JOB_CLOSE) {
    sticky(r, error);
  } else if (r->first_error == 0) {
    r->first_error = error ? error : ZARN_EIO;
  }
}

void first_failure(FileRequest* r, const FileStatus* status) {
  if (r->has_failure) return;
  r->first_failure = *status;
  r->has_failure = 1;
}

// Whoever lets go last frees the job. references counts the users that dropped the lock while
// holding it, detached says its completion has run; without detached the job stays allocated even
// at 0 references.
void job_drop(FileRequestJob* j) {
  if (--j->references <= 0 && j->detached) free(j);
}

// submits and completions cover the moments when current is empty or the lock is dropped between
// two steps, so another thread cannot take the request for idle there.
int32_t in_flight(const FileRequest* r) { return r->current || r->failed || r->submits || r->completions; }

bool idle_done(const FileRequest* r) { return r->finished && !in_flight(r) && !r->handle; }

// After a failed step: a chain with an open handle has stopped, one without is over.
void after_failure(FileRequest* r) {
  if (r->handle) {
    r->chain_stopped = 1;
  } else {
    r->finished = 1;
  }
  broadcast(r);
}

// Length of the next read. A full buffer gives 0: with a capacity of exactly one step, the first
// read fills it, a read of length 0 follows, and because that one is shorter than a step the close
// comes next.
uint64_t read_length(const FileRequest* r) {
  uint64_t left = r->capacity > r->total ? r->capacity - r->total : 0;
  return left < FILE_REQUEST_STEP ? left : FILE_REQUEST_STEP;
}

bool create(FileRequest** slot, FileService* service, const char* path, void* buffer, uint64_t capacity,
            int sized, FileStatus* status) {
  status_set(status, FILE_STATUS_OK, 0);
  // A null buffer passes only for a sized request, which allocates its own later, or with a
  // capacity of 0.
  if (!slot || *slot || !service || !path || (!sized && !buffer && capacity != 0) ||
      capacity > FILE_REQUEST_MAX_SIZE) {
    status_set(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
    return false;
  }
  FileRequest* r = (FileRequest*)calloc(1, sizeof *r);
  char* copy = strdup(path);
  if (!r || !copy) {
    free(r);
    free(copy);
    status_set(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return false;
  }
  int rc = recursive_lock_init(&r->lock);
  if (rc == 0) {
    rc = cond_create(&r->cond);
    if (rc != 0) recursive_lock_destroy(&r->lock);
  }
  if (rc != 0) {
    free(r);
    free(copy);
    status_set(status, FILE_STATUS_SYSTEM, rc);
    return false;
  }
  r->service = service;
  r->path = copy;
  r->sized = sized;
  r->owns_buffer = sized;
  r->buffer = (uint8_t*)buffer;
  r->capacity = capacity;
  *slot = r;
  // The slot is already filled here, so a refused open returns false and still leaves a request
  // that the caller has to close.
  lock(r);
  bool ok = file_request_submit_step(r, FILE_JOB_OPEN, 0);
  if (!ok && status) *status = r->first_failure;
  unlock(r);
  return ok;
}

// Runs the completion of a job whose callback never attached, once the service is done
// with it (lock held on entry and exit).
void complete_failed_job(FileRequest* r, int32_t* wait_error) {
  // The extra reference keeps the job alive through the unlocked wait and its own completion. If
  // the service does not retire it, the job stays in failed for another try.
  FileRequestJob* j = r->failed;
  j->references++;
  unlock(r);
  FileWaitResult waited;
  int rc = file_service_wait_status(r->service, &j->job, &waited);
  if (rc == 0 && waited.done) file_request_on_job_done(&j->job, j);
  lock(r);
  if (rc != 0 && *wait_error == 0) *wait_error = rc;
  if (rc == 0 && !waited.done && *wait_error == 0) *wait_error = ZARN_EIO;
  job_drop(j);
}

}  // namespace

// Without a code only FILE_STATUS_UNSUPPORTED has an error of its own: kind 2 with code 0 gives
// ZARN_EIO here, but ZARN_EINVAL from file_status_error.
int32_t file_status_failure_code(const FileStatus* status) {
  if (status->code != 0) return status->code;
  if (status->kind == FILE_STATUS_UNSUPPORTED) return ZARN_ENOTSUP;
  return ZARN_EIO;
}

int32_t file_status_error(const FileStatus* status) {
  static const int32_t kByKind[9] = {ZARN_EIO, ZARN_ENOENT,  ZARN_EINVAL,    ZARN_EIO,      ZARN_EIO,
                                     ZARN_ENOTSUP, ZARN_ECANCELED, ZARN_EINVAL, ZARN_ECANCELED};
  if (!status) return ZARN_EINVAL;
  if (status->code != 0) return status->code;
  if (status->kind >= 1 && status->kind <= 8) return kByKind[status->kind];
  return ZARN_EIO;
}

bool file_request_load(FileRequest** slot, FileService* service, const char* path, FileStatus* status) {
  return create(slot, service, path, nullptr, 0, 1, status);
}

bool file_request_load_into(FileRequest** slot, FileService* service, const char* path, void* buffer,
                            uint64_t capacity, FileStatus* status) {
  return create(slot, service, path, buffer, capacity, 0, status);
}

// Works from inside the observer too, since the lock is recursive. The observer runs under that
// lock, so once this returns on another thread the previous observer is no longer running.
int file_request_set_observer(FileRequest* request, FileRequestObserver fn, void* user) {
  if (!request) return ZARN_EINVAL;
  lock(request);
  request->observer = fn;
  request->observer_user = fn ? user : nullptr;
  unlock(request);
  return ZARN_OK;
}

// Takes no lock itself: the caller must hold the request's lock, as for the other step helpers.
void file_request_note_status(FileRequest* r, int32_t kind, const FileStatus* status) {
  if (status->kind == FILE_STATUS_OK && status->code == 0) return;
  first_failure(r, status);
  record_error(r, kind, file_status_failure_code(status));
}

// The lock must be held exactly once on entry; it is dropped around the service calls and held
// again on return, so the request may have changed by then. A failure is recorded and the waiters
// are woken before false is returned, which lets callers ignore the answer.
bool file_request_submit_step(FileRequest* r, int32_t kind, uint64_t length) {
  FileRequestJob* j = (FileRequestJob*)calloc(1, sizeof *j);
  if (!j) {
    FileStatus s = {};
    s.kind = FILE_STATUS_SYSTEM;
    s.code = ZARN_ENOMEM;
    first_failure(r, &s);
    record_error(r, kind, ZARN_ENOMEM);
    r->step_error = ZARN_ENOMEM;
    after_failure(r);
    return false;
  }
  j->request = r;
  j->references = 1;  // the submitter's, until the submit has returned
  FileJob* job = &j->job;
  job->kind = kind;
  job->priority = kind == FILE_JOB_OPEN ? 100 : 99;
  // The service gets the request's own path pointer. It stays valid because the request cannot be
  // closed while a step is in flight.
  job->target = kind == FILE_JOB_OPEN ? (const void*)r->path : (const void*)r->handle;
  if (kind == FILE_JOB_READ) {
    // File offset and buffer position advance together: after two full steps the next read starts
    // at twice FILE_REQUEST_STEP in both.
    job->offset = r->total;
    job->buffer = r->buffer ? r->buffer + r->total : nullptr;
    job->length = length;
  }
  // Must be set before the lock is dropped: the completion may run before the submit returns, and
  // it looks for its job in current.
  r->current = j;
  r->step_error = 0;
  r->submits++;
  unlock(r);
  bool submitted = file_service_submit(r->service, job);
  bool attached = submitted && file_service_set_callback(r->service, job, file_request_on_job_done, j);
  lock(r);
  r->submits--;
  if (attached) {
    // If the completion has already run, this drops the last reference and frees the job.
    job_drop(j);
    broadcast(r);
    return true;
  }
  if (submitted) {
    // In the service without a completion: the next wait finishes it.
    if (r->current == j) r->current = nullptr;
    // The service has accepted the job, so it cannot be freed here. Keeping it in failed also
    // keeps the request in flight until a wait completes it.
    r->failed = j;
    r->step_error = ZARN_EIO;
    FileStatus s = {};
    s.kind = FILE_STATUS_SYSTEM;
    s.code = ZARN_EIO;
    first_failure(r, &s);
    record_error(r, kind, ZARN_EIO);
    // Passes on a cancel that arrived while the lock was dropped. failed has to be set by now,
    // since the helper picks its job from current or failed.
    if (r->cancel_requested) file_request_cancel_job(r);
    j->references--;
    after_failure(r);
    return false;
  }
  if (r->current == j) r->current = nullptr;
  FileStatus s = job->status;
  // A refused job must not leave an ok status behind as the first failure.
  if (s.kind == FILE_STATUS_OK) s.kind = FILE_STATUS_BAD_REQUEST;
  first_failure(r, &s);
  int32_t error = file_status_failure_code(&s);
  // A refusal with no code and none of these kinds leaves first_error at 0; has_failure alone then
  // bars success.
  if (kind == FILE_JOB_CLOSE || s.code != 0 || s.kind == FILE_STATUS_SYSTEM || s.kind == FILE_STATUS_UNSUPPORTED) {
    record_error(r, kind, error);
  }
  r->step_error = error;
  free(j);
  after_failure(r);
  return false;
}

// Books the result of one step, calls the observer and submits the next step. It runs as the
// service's callback or from complete_failed_job, and the thread must not hold the lock on entry,
// because the submit below releases it by one level only.
void file_request_on_job_done(FileJob* job, void* user) {
  FileRequestJob* j = (FileRequestJob*)user;
  FileRequest* r = j->request;
  FileFinishResult fr;
  int frc = file_service_finish_status(r->service, job, &fr);
  lock(r);
  // The service has not let go of the job, so it is neither detached nor freed, and the chain does
  // not advance; a later wait takes it up from failed.
  if (!fr.retired) {
    int32_t error = frc ? frc : ZARN_EIO;
    sticky(r, error);
    if (r->current == j) r->current = nullptr;
    r->failed = j;
    r->step_error = error;
    broadcast(r);
    unlock(r);
    return;
  }
  // Raised until the next step is submitted, so that waiters do not see a finished or idle request
  // between two steps.
  r->completions++;
  if (r->current == j) r->current = nullptr;
  if (r->failed == j) r->failed = nullptr;
  int32_t kind = job->kind;
  FileStatus s = fr.status;
  if (s.cancelled || s.kind == FILE_STATUS_CANCELLED) r->cancelled = 1;
  if (s.kind != FILE_STATUS_OK) {
    first_failure(r, &s);
    record_error(r, kind, file_status_failure_code(&s));
  }
  if (fr.volume_error) record_error(r, kind, fr.volume_error);
  if (fr.wait_error) record_error(r, kind, fr.wait_error);
  switch (kind) {
    case FILE_JOB_OPEN:
      if (s.kind == FILE_STATUS_OK && s.handle) {
        r->handle = s.handle;
      } else {
        r->finished = 1;
      }
      break;
    case FILE_JOB_READ:
      // An oversized count is not added, which keeps total within capacity: each read asks for no
      // more than the room left.
      if (s.transferred > job->length) {
        FileStatus over = {};
        over.kind = FILE_STATUS_SYSTEM;
        over.code = ZARN_EOVERFLOW;
        first_failure(r, &over);
        record_error(r, kind, ZARN_EOVERFLOW);
      } else {
        r->total += s.transferred;
      }
      break;
    case FILE_JOB_SIZE:
      if (s.kind == FILE_STATUS_OK && !r->cancel_requested) {
        if (s.size > FILE_REQUEST_MAX_SIZE) {
          FileStatus big = {};
          big.kind = FILE_STATUS_SYSTEM;
          big.code = ZARN_EOVERFLOW;
          first_failure(r, &big);
          record_error(r, kind, ZARN_EOVERFLOW);
        } else {
          // An empty file still gets a one-byte allocation. The buffer is then non-null, the chain
          // goes on to a read of length 0, and file_request_take_data can succeed with size 0.
          r->buffer = (uint8_t*)malloc(s.size ? (size_t)s.size : 1);
          if (r->buffer) {
            r->capacity = s.size;
          } else {
            FileStatus none = {};
            none.kind = FILE_STATUS_SYSTEM;
            none.code = ZARN_ENOMEM;
            first_failure(r, &none);
            record_error(r, kind, ZARN_ENOMEM);
          }
        }
      }
      break;
    case FILE_JOB_CLOSE:
      if (s.kind == FILE_STATUS_OK) {
        // The kept status must not go on naming a handle that is now closed.
        if (r->first_failure.handle == r->handle) r->first_failure.handle = nullptr;
        r->handle = nullptr;
      } else {
        r->step_error = file_status_failure_code(&s);
        r->chain_stopped = 1;
      }
      r->finished = 1;
      break;
    default:
      break;
  }
  // The frame lives on this stack and covers both the observer and the submit; it has to be popped
  // before the function returns.
  RunningRequest frame = {r, t_running};
  t_running = &frame;
  if (r->observer) r->observer(r, kind, r->observer_user);
  // Judged after the observer, so a failure it noted through file_request_note_status still ends
  // the reading.
  bool healthy = !r->has_failure && r->first_error == 0 && !r->cancel_requested;
  int32_t next = -1;
  uint64_t length = 0;
  if (healthy && kind == FILE_JOB_OPEN && r->handle) {
    next = r->sized ? FILE_JOB_SIZE : FILE_JOB_READ;
  } else if (healthy && kind == FILE_JOB_SIZE && r->buffer) {
    next = FILE_JOB_READ;
  } else if (healthy && kind == FILE_JOB_READ && s.transferred >= FILE_REQUEST_STEP) {
    // Only a full step can have more data behind it. A file of two steps and 10 bytes is read as
    // step, step, 10, and the short third read ends the reading.
    next = FILE_JOB_READ;
  }
  if (next == FILE_JOB_READ) length = read_length(r);
  // An open handle is closed after failures and cancels too, not just after the last read.
  if (next < 0 && r->handle && kind != FILE_JOB_CLOSE) next = FILE_JOB_CLOSE;
  if (next >= 0) file_request_submit_step(r, next, length);
  t_running = frame.next;
  r->completions--;
  j->detached = 1;
  if (j->references <= 0) free(j);
  broadcast(r);
  unlock(r);
}

// Cancels the step now in the service, not the chain. The chain ends because the caller has set
// cancel_requested, after which a completion submits nothing but the close.
void file_request_cancel_job(FileRequest* r) {
  FileRequestJob* j = r->current ? r->current : r->failed;
  if (!j) return;
  j->references++;
  unlock(r);
  int32_t result = 0;
  int rc = file_service_cancel(r->service, &j->job, &result);
  lock(r);
  if (rc != 0) sticky(r, rc);
  job_drop(j);
}

void file_request_fill_result(FileRequest* r, FileRequestResult* result) {
  result->done = idle_done(r) ? 1 : 0;
  result->first_error = r->first_error;
  result->sticky_error = r->sticky_error.load();
}

// Moves the buffer to the caller, who must free() it. Clearing owns_buffer keeps the close from
// freeing it and makes a second call return false. size is the number of bytes read, which can be
// less than the capacity.
bool file_request_take_data(FileRequest* r, uint8_t** data_slot, uint64_t* size) {
  if (size) *size = 0;
  if (!r || !data_slot || *data_slot || !size || in_own_completion(r)) return false;
  lock(r);
  bool ok = r->owns_buffer && r->buffer && idle_done(r) && !r->has_failure && r->first_error == 0 &&
            r->sticky_error.load() == 0 && !r->cancel_requested && !r->cancelled;
  if (ok) {
    *data_slot = r->buffer;
    *size = r->total;
    r->buffer = nullptr;
    r->capacity = 0;
    r->owns_buffer = 0;
  }
  unlock(r);
  return ok;
}

namespace {

int cancel_common(FileRequest* r, int always, int32_t* started) {
  lock(r);
  // Without always, a second cancel does nothing, nor does one after a wait that left no job
  // behind; started then keeps its -1.
  bool begin = always || (!r->cancel_requested && (r->current || r->failed || !r->waited));
  if (begin) {
    r->cancel_requested = 1;
    r->cancel_pending = 1;
    *started = 1;
    file_request_cancel_job(r);
  }
  // The cancel stays pending while a step is still with the service. Calling cancel again
  // refreshes this even when it starts nothing new.
  if (!r->current && !r->failed && !r->submits) r->cancel_pending = 0;
  unlock(r);
  return ZARN_OK;
}

}  // namespace

int file_request_cancel(FileRequest* r, int32_t* started, FileRequestResult* result) {
  if (started) *started = -1;
  if (result) *result = FileRequestResult{};
  if (!r || !started || !result) return ZARN_EINVAL;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  cancel_common(r, 0, started);
  lock(r);
  file_request_fill_result(r, result);
  // Here done means that no cancelled step is outstanding; the handle may still be open and need a
  // wait to close it.
  result->done = r->cancel_pending ? 0 : 1;
  unlock(r);
  return ZARN_OK;
}

int file_request_cancel_now(FileRequest* r, int32_t* done) {
  if (done) *done = 0;
  if (!r || !done) return ZARN_EINVAL;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  int32_t started = -1;
  cancel_common(r, 1, &started);
  lock(r);
  *done = r->cancel_pending ? 0 : 1;
  unlock(r);
  return ZARN_OK;
}

int file_request_query(FileRequest* r, FileRequestResult* result) {
  if (result) *result = FileRequestResult{};
  if (!r || !result) return ZARN_EINVAL;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  lock(r);
  file_request_fill_result(r, result);
  unlock(r);
  return ZARN_OK;
}

bool file_request_was_cancelled(FileRequest* r) {
  if (!r || in_own_completion(r)) return false;
  lock(r);
  bool cancelled = r->cancelled != 0;
  unlock(r);
  return cancelled;
}

bool file_request_is_done(FileRequest* r) {
  if (!r || in_own_completion(r)) return false;
  lock(r);
  bool done = idle_done(r);
  unlock(r);
  return done;
}

bool file_request_succeeded(FileRequest* r) {
  if (!r || in_own_completion(r)) return false;
  lock(r);
  bool ok = r->finished && !in_flight(r) && !r->cancel_requested && !r->cancelled && !r->has_failure &&
            r->first_error == 0 && r->sticky_error.load() == 0;
  unlock(r);
  return ok;
}

// Returns the request's failure, not just that of the call. While the close after a failed read is
// in flight, the answer is the read's error with done 0 and working 0.
int file_request_poll_ex(FileRequest* r, int32_t* done, int32_t* working, FileStatus* status) {
  if (done) *done = 0;
  if (working) *working = 0;
  status_set(status, FILE_STATUS_OK, 0);
  if (!r || !done || !status) return ZARN_EINVAL;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  lock(r);
  int rc = ZARN_OK;
  if (r->has_failure) {
    *status = r->first_failure;
    rc = file_status_failure_code(&r->first_failure);
  } else if (r->first_error) {
    rc = r->first_error;
  }
  if (r->cancelled) status->cancelled = 1;
  *done = idle_done(r) ? 1 : 0;
  if (working) *working = rc == 0 && in_flight(r) ? 1 : 0;
  unlock(r);
  return rc;
}

int file_request_poll(FileRequest* r, int32_t* done, FileStatus* status) {
  return file_request_poll_ex(r, done, nullptr, status);
}

// Drives the chain until it is over, stops or the wait itself fails. Only one wait may run at a
// time; a second gets ZARN_EBUSY. strict decides where a wait error is kept and whether the sticky
// error counts against success.
bool file_request_wait_ex(FileRequest* r, uint64_t* total, FileStatus* status, int32_t* complete, int32_t* done,
                          int32_t strict) {
  if (total) *total = 0;
  if (complete) *complete = 0;
  if (done) *done = 0;
  status_set(status, FILE_STATUS_OK, 0);
  if (!r) {
    status_set(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
    return false;
  }
  if (in_own_completion(r)) {
    status_set(status, FILE_STATUS_SYSTEM, ZARN_EDEADLK);
    return false;
  }
  lock(r);
  if (r->wait_in_progress) {
    unlock(r);
    status_set(status, FILE_STATUS_SYSTEM, ZARN_EBUSY);
    return false;
  }
  r->wait_in_progress = 1;
  // Clearing the mark lets this wait take up a chain on which an earlier one gave up.
  r->chain_stopped = 0;
  if (!r->cancel_requested) r->waited = 1;
  bool owner = file_service_on_owner_thread(r->service);
  int32_t wait_error = 0;
  while (!(r->finished && !in_flight(r))) {
    if (r->chain_stopped) break;
    if (r->failed) {
      complete_failed_job(r, &wait_error);
      if (wait_error) break;
    } else if (!r->current && !r->submits && !r->completions && r->handle) {
      if (!file_request_submit_step(r, FILE_JOB_CLOSE, 0)) break;
    } else if (owner) {
      // A completion takes the lock itself and must be able to release it fully, so it is not held
      // across the pump.
      unlock(r);
      int32_t error = 0;
      bool ok = file_service_pump(r->service, &error);
      lock(r);
      if (!ok) {
        wait_error = error ? error : ZARN_EIO;
        break;
      }
    } else {
      MonotonicTime now, deadline;
      int rc = monotonic_now(&now);
      // A timeout after 100 ms is no error: the loop just checks the state again, so a missed
      // wakeup delays the wait but does not hang it.
      if (rc == 0) rc = monotonic_add_ms(now, 100, &deadline);
      if (rc == 0) rc = recursive_lock_wait(&r->lock, &r->cond, &deadline);
      if (rc != 0 && rc != ZARN_ETIMEDOUT) {
        wait_error = rc;
        break;
      }
    }
  }
  // A close step that failed leaves the handle open: the chain stopped, and the next wait
  // submits the close again.
  if (r->handle && r->finished && !in_flight(r)) r->chain_stopped = 1;
  if (wait_error) {
    // In the other case the error lands in first_error for good, so the chain reads no further and
    // later waits fail as well.
    if (strict) {
      sticky(r, wait_error);
    } else if (r->first_error == 0) {
      r->first_error = wait_error;
    }
  }
  r->last_wait_error = wait_error;
  if (total) *total = r->total;
  if (r->has_failure) {
    *status = r->first_failure;
  } else if (wait_error) {
    status_set(status, FILE_STATUS_SYSTEM, wait_error);
  }
  if (r->cancelled) status->cancelled = 1;
  bool ok = !r->has_failure && wait_error == 0 && r->first_error == 0 && !r->cancelled &&
            (!strict || r->sticky_error.load() == 0) && r->finished && !in_flight(r);
  // A looser answer than the return value: it looks at the status and the cancel flags only. A
  // failure of kind 2 with code 0 sets it, although the function returns false.
  if (complete) {
    *complete = status->code == 0 && !r->cancel_requested && !r->cancelled && status->kind != FILE_STATUS_SYSTEM &&
                status->kind != FILE_STATUS_UNSUPPORTED;
  }
  if (done) *done = idle_done(r) ? 1 : 0;
  r->wait_in_progress = 0;
  broadcast(r);
  unlock(r);
  return ok;
}

bool file_request_wait(FileRequest* r, uint64_t* total, FileStatus* status) {
  return file_request_wait_ex(r, total, status, nullptr, nullptr, 0);
}

bool file_request_wait_done(FileRequest* r, uint64_t* total, FileStatus* status) {
  int32_t complete = 0;
  file_request_wait_ex(r, total, status, &complete, nullptr, 0);
  return complete != 0;
}

int file_request_wait_status(FileRequest* r, uint64_t* total, FileStatus* status, FileRequestResult* result) {
  if (result) *result = FileRequestResult{};
  if (!r || !result) return ZARN_EINVAL;
  if (in_own_completion(r)) {
    status_set(status, FILE_STATUS_SYSTEM, ZARN_EDEADLK);
    return ZARN_EDEADLK;
  }
  file_request_wait_ex(r, total, status, nullptr, nullptr, 1);
  lock(r);
  file_request_fill_result(r, result);
  // Once the request is done only the sticky error is returned; a failed open or read shows in
  // status and in result's first_error. Before that, the failed step's error goes first, then the
  // wait's, then ZARN_EBUSY.
  int rc;
  if (result->done) {
    rc = result->sticky_error;
  } else {
    rc = r->step_error ? r->step_error : r->last_wait_error ? r->last_wait_error : ZARN_EBUSY;
  }
  unlock(r);
  return rc;
}

int file_request_close_status(FileRequest** slot, FileStatus* status, FileRequestResult* result) {
  status_set(status, FILE_STATUS_OK, 0);
  if (result) *result = FileRequestResult{};
  if (!slot || !*slot || !result) return ZARN_EINVAL;
  FileRequest* r = *slot;
  if (in_own_completion(r)) {
    status_set(status, FILE_STATUS_SYSTEM, ZARN_EDEADLK);
    return ZARN_EDEADLK;
  }
  lock(r);
  file_request_fill_result(r, result);
  // Refuses without side effects while anything could still touch the request; the caller has to
  // wait first and can then call again with the same slot.
  if (!r->finished || in_flight(r) || r->handle || r->wait_in_progress) {
    if (status) {
      status_set(status, FILE_STATUS_SYSTEM, ZARN_EBUSY);
      status->handle = r->handle;
    }
    result->done = 0;
    unlock(r);
    return ZARN_EBUSY;
  }
  if (status && r->has_failure) *status = r->first_failure;
  if (status && r->cancelled) status->cancelled = 1;
  r->destroyed = 1;
  unlock(r);
  cond_destroy(&r->cond);
  recursive_lock_destroy(&r->lock);
  // A buffer passed to file_request_load_into stays the caller's, and one taken by
  // file_request_take_data is no longer here.
  if (r->owns_buffer) free(r->buffer);
  free(r->path);
  free(r);
  *slot = nullptr;
  result->done = 1;
  return ZARN_OK;
}

// False has two meanings: the request could not be closed and is still in the slot, or it was
// closed and the slot cleared, but the load had failed or been cancelled. The slot tells them
// apart.
bool file_request_close(FileRequest** slot, FileStatus* status) {
  FileStatus local;
  FileRequestResult result;
  if (!status) status = &local;
  if (file_request_close_status(slot, status, &result) != 0) return false;
  return status->kind == FILE_STATUS_OK && status->code == 0 && result.first_error == 0 &&
         result.sticky_error == 0 && !status->cancelled;
}
