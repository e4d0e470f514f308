// Whole-file requests: one file loaded asynchronously by a chain of file jobs (open, size,
// reads of 262,144 bytes, close), each submitted from the completion of the one before on
// the file worker, into a buffer the request allocates or into the caller's.
//
// The engine thread starts, polls, waits for, cancels and closes requests; only the
// completions run elsewhere. Calls made from inside a request's own completion never
// block: they answer 36.
#pragma once

#include <stdint.h>

#include <atomic>

#include "files/file_service.h"
#include "files/recursive_lock.h"

enum : uint64_t {
  FILE_REQUEST_STEP = 262144,          // bytes per read job
  FILE_REQUEST_MAX_SIZE = 0x7FFFFFFF,  // the largest file or buffer a request takes
};

struct FileRequest;

// One job of a request: the file job, its request, the waiters holding it, and whether its
// completion has run.
struct FileRequestJob {
  FileJob job;
  FileRequest* request;
  int32_t references;
  int32_t detached;
};

// Called inside the completion after every step, on the thread that ran it, with the
// request's lock held; for progress displays.
typedef void (*FileRequestObserver)(FileRequest* request, int32_t step_kind, void* user);

struct FileRequest {
  FileService* service;
  RecursiveLock lock;
  PlatformCond cond;
  char* path;
  uint8_t* buffer;
  uint64_t capacity;
  uint64_t total;
  FileHandle* handle;
  FileRequestJob* current;
  FileRequestJob* failed;
  FileStatus first_failure;
  int32_t has_failure;
  int32_t submits;
  int32_t completions;
  int32_t destroyed;
  int32_t finished;
  int32_t chain_stopped;
  int32_t owns_buffer;
  int32_t sized;              // file_request_load: a size step runs before the reads
  int32_t cancel_requested;
  int32_t cancelled;
  int32_t waited;
  int32_t cancel_pending;
  int32_t first_error;
  int32_t step_error;
  int32_t wait_in_progress;
  int32_t last_wait_error;
  std::atomic<int32_t> sticky_error;
  FileRequestObserver observer;
  void* observer_user;
};

struct FileRequestResult {
  int32_t done;
  int32_t first_error;
  int32_t sticky_error;
};

// Starts a request that sizes the file and allocates its buffer; true when the open job
// was submitted. The request goes into the (empty) slot even when that submit failed; the
// status tells why. Refused without a request (status kind 2, code 22) for a missing or
// occupied slot, a missing service or path.
bool file_request_load(FileRequest** slot, FileService* service, const char* path, FileStatus* status);
// As file_request_load, into the caller's buffer of capacity bytes (at most 2^31 - 1; a null
// buffer only with capacity 0), without a size step.
bool file_request_load_into(FileRequest** slot, FileService* service, const char* path, void* buffer,
                            uint64_t capacity, FileStatus* status);

// Installs the step observer (null removes it); the steps after this call see it. 22 for
// no request.
int file_request_set_observer(FileRequest* request, FileRequestObserver fn, void* user);

// The buffer passes to the caller when the request owns it and finished cleanly.
bool file_request_take_data(FileRequest* request, uint8_t** data_slot, uint64_t* size);

// Cancels the job in flight and moves the chain on to its close. started: 1 when this call
// began a cancel, else -1. file_request_cancel begins one only once, and only while a job
// is in flight or the request has not been waited for; file_request_cancel_now always.
int file_request_cancel(FileRequest* request, int32_t* started, FileRequestResult* result);
int file_request_cancel_now(FileRequest* request, int32_t* done);

int file_request_query(FileRequest* request, FileRequestResult* result);
bool file_request_is_done(FileRequest* request);
// Whether a step of the request ended cancelled; read under the request's lock, as the
// volume's worker sets it.
bool file_request_was_cancelled(FileRequest* request);
bool file_request_succeeded(FileRequest* request);
// The first failure's error (0 when healthy): its code, 129 for kind 5, else 5.
int file_request_poll_ex(FileRequest* request, int32_t* done, int32_t* working, FileStatus* status);
int file_request_poll(FileRequest* request, int32_t* done, FileStatus* status);

// Waits until the chain has ended. True when it ended without failure.
bool file_request_wait_ex(FileRequest* request, uint64_t* total, FileStatus* status, int32_t* complete,
                          int32_t* done, int32_t strict);
bool file_request_wait(FileRequest* request, uint64_t* total, FileStatus* status);
// The complete flag of the wait.
bool file_request_wait_done(FileRequest* request, uint64_t* total, FileStatus* status);
int file_request_wait_status(FileRequest* request, uint64_t* total, FileStatus* status, FileRequestResult* result);

// Frees an idle request and clears the slot; while busy 16 (status kind 3 code 16 with the
// open handle). The status receives the first failure.
int file_request_close_status(FileRequest** slot, FileStatus* status, FileRequestResult* result);
bool file_request_close(FileRequest** slot, FileStatus* status);

// The chain itself (the lock held for submit_step and note_status).
bool file_request_submit_step(FileRequest* request, int32_t kind, uint64_t length);
void file_request_on_job_done(FileJob* job, void* user);
void file_request_note_status(FileRequest* request, int32_t kind, const FileStatus* status);
void file_request_cancel_job(FileRequest* request);
void file_request_fill_result(FileRequest* request, FileRequestResult* result);

// The errno value of a failure status: its code, else 129 for kind 5, else 5.
int32_t file_status_failure_code(const FileStatus* status);
// The errno value the configuration and music readers report for a status: its code,
// else by kind: not found 2, bad request 22, system 5, I/O 5, unsupported 129,
// unavailable 105, refused 22, cancelled 105; anything else 5.
int32_t file_status_error(const FileStatus* status);
