// Synchronous loads on the file service: open, read and close a file as one call on the
// calling thread (normally the engine thread, while a loading screen shows). Each call runs
// under the volume's exclusive gate at its priority and submits its jobs one lower, so it
// overtakes queued background work (streams, whole-file requests) without cancelling it.
//
// Every call takes a priority of 1 to 255 and reports through its FileStatus: kind 7 for a
// missing service or a priority outside 1..255, or when the gate refused the run (a lower
// gate already held, the service closing); kind 2 for a missing path or buffer, a length
// of 0 or above 2^31 - 1, or a handle slot that is not empty. The handle slot holds the
// open handle while the file is open, so a failed close can be retried later.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

enum : uint64_t { FILE_SYNC_MAX_LENGTH = 0x7FFFFFFF };

// Open, read exactly length bytes, close: true only when all of it succeeded. A short read
// reports status kind 4.
bool file_service_read_exact_sync(FileService* service, const char* path, void* buffer, uint64_t length,
                                  int32_t priority, FileHandle** handle_slot, FileStatus* status);
// Open, read size bytes, close: true when the steps ran (the caller checks the status); a
// short read sets status kind 4.
bool file_service_read_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                            int32_t priority, FileHandle** handle_slot, FileStatus* status);
// Open, read up to size bytes, close: true when the steps ran; a short read is accepted and
// the status tells how many bytes came.
bool file_service_read_upto_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                                 int32_t priority, FileHandle** handle_slot, FileStatus* status);
// Open, read up to size bytes, close: true when every step succeeded and at least minimum
// (at most size) bytes came; otherwise the status code becomes the read's or the close's
// error, or 5.
bool file_service_read_min_sync(FileService* service, const char* path, void* buffer, uint64_t size,
                                uint64_t minimum, int32_t priority, FileHandle** handle_slot, FileStatus* status);
// Closes the handle in the slot (an empty slot counts as closed); true when it closed.
bool file_service_close_sync(FileService* service, int32_t priority, FileHandle** handle_slot, FileStatus* status);

struct FileCloseResult {
  int32_t closed;
  int32_t attempted;
  int32_t error;
};
// As file_service_close_sync with the detail: 0 when the run completed, else the status
// code or 5.
int file_service_close_status_sync(FileService* service, int32_t priority, FileHandle** handle_slot,
                                   FileStatus* status, FileCloseResult* result);

// The state of one synchronous call, on the caller's stack.
struct FileSyncRun {
  FileService* service;
  const char* path;
  void* buffer;
  uint64_t length;
  FileHandle** handle_slot;
  FileStatus* status;
  int32_t close_only;
  int32_t lenient;           // success means the steps ran
  int32_t short_allowed;
  int32_t job_priority;      // the run's priority minus 1
  // Results of the steps.
  int32_t opened;            // the open job ran to its end
  int32_t read_done;         // the read job ran to its end
  int32_t read_complete;     // and delivered every byte asked for
  int32_t close_done;        // the close job ran to its end, or there was nothing to close
  int32_t closed;            // the handle is closed
  FileStatus open_status;
  FileStatus read_status;
  FileStatus close_status;
};

// The body of every call above: checks the arguments, runs the steps under the gate.
bool file_sync_run(FileSyncRun* run, int32_t priority);
// Submits one job at the run's job priority, waits for it (serving the owner's posted
// calls) and finishes it; copies its status into out. True when the job ran and ended with
// kind 0 and code 0; *ran is set when it was submitted, waited for and finished.
bool file_service_run_job(FileSyncRun* run, FileJob* job, FileStatus* out, int32_t* ran);
