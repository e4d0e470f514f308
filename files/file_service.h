// FileService: the asynchronous file jobs of the engine thread.
//
// Every game-data file operation runs as a FileJob against the read-only game filesystem
// (the disc image or package) and the archives mounted into it. A caller fills a job it
// owns, submits it, and either waits and finishes it, or attaches a completion callback
// that the volume's worker thread runs. Each filesystem served is a FileVolume with its
// own worker thread, started by the first submission or exclusive run; jobs of a volume
// run one at a time in key order (priority byte, then submission order).
//
// Offsets and sizes are 64-bit throughout. A read job's offset is a 31-bit value: 2 GiB
// or more is refused at submit with status kind 2.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/media/xiso.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"

struct HostContext;
struct FileService;
struct FileVolume;
struct FileHandle;
struct FileJob;
struct MountedArchive;

enum : int32_t {
  FILE_JOB_OPEN = 0,
  FILE_JOB_SIZE = 1,
  FILE_JOB_READ = 2,
  FILE_JOB_CLOSE = 3,
  FILE_JOB_MOUNT = 4,
  FILE_JOB_UNMOUNT = 5,
};

enum : int32_t {
  FILE_JOB_IDLE = 0,
  FILE_JOB_QUEUED = 1,
  FILE_JOB_RUNNING = 2,
  FILE_JOB_IN_CALLBACK = 3,
  FILE_JOB_DONE = 4,
};

// Status kinds of every file-service operation.
enum : int32_t {
  FILE_STATUS_OK = 0,
  FILE_STATUS_NOT_FOUND = 1,
  FILE_STATUS_BAD_REQUEST = 2,   // missing target, name or buffer; wrong handle or state
  FILE_STATUS_SYSTEM = 3,        // code holds the error number
  FILE_STATUS_READ_FAILED = 4,   // reader_result holds the filesystem's MediaResult
  FILE_STATUS_UNSUPPORTED = 5,
  FILE_STATUS_UNAVAILABLE = 6,   // service or volume closing, missing or foreign
  FILE_STATUS_SYNC_REFUSED = 7,
  FILE_STATUS_CANCELLED = 8,
};

// The largest read offset a job carries (the offset is a signed 32-bit value).
enum : uint64_t { FILE_JOB_OFFSET_LIMIT = 0x80000000ull };

struct FileStatus {
  int32_t kind;
  int32_t code;
  MediaResult reader_result;
  FileHandle* handle;        // made by an open job
  MountedArchive* archive;   // made by a mount job
  uint64_t size;             // answered by a size job
  uint64_t transferred;      // delivered by a read job
  int32_t cancelled;
};

typedef void (*FileJobCallback)(FileJob* job, void* user);

// Allocated, zeroed and owned by the caller; the service only links it while pending.
struct FileJob {
  int32_t kind;
  int32_t priority;       // only the low 8 bits count; a lower number runs earlier
  const void* target;     // path (open, mount), FileHandle (size, read, close),
                          // MountedArchive (unmount)
  const char* name;       // the mount name (mount)
  uint64_t offset;        // read offset, below FILE_JOB_OFFSET_LIMIT
  void* buffer;           // read destination
  uint64_t length;        // bytes to read
  FileJobCallback callback;
  void* user;
  FileStatus status;
  // Service-private from here, except that volume may be set before submit.
  FileJob* next;
  FileVolume* volume;
  FileHandle* handle_ref;
  uint32_t key;
  int32_t state;
  int32_t cancel_requested;
  int32_t* callback_retired;  // set while its callback runs; marked when it retires itself
};

// An open file: a plain file of the filesystem or a member of a mounted archive.
struct FileHandle {
  XisoEntryRef entry;     // the file, or the archive file for a member
  uint64_t base;          // where the file's byte 0 lies inside entry
  uint64_t size;
  uint64_t position;      // where the last read ended
  int32_t references;     // jobs holding it
  int32_t closed;
  MountedArchive* archive;
  FileVolume* volume;
};

typedef void (*MediaErrorFn)(void* user);

struct FileWaitResult {
  int32_t done;          // the job is in its callback or done
  int32_t idle;          // the job was never submitted
  int32_t volume_error;
  int32_t wait_error;
  int32_t error;
};

struct FileFinishResult {
  int32_t retired;
  int32_t volume_error;
  int32_t wait_error;
  FileStatus status;     // the job's status; its cancelled field mirrors the flag below
  int32_t cancelled;
};

struct FilePin {
  FileVolume* volume;
  FileJob* job;
};

// Creation and teardown (engine thread). Each returns true on success and fills status.
bool file_service_create(FileService** slot, XisoFilesystem* filesystem, HostContext* owner,
                         FileStatus* status);
bool file_volume_create(FileService* service, FileVolume** slot, XisoFilesystem* filesystem,
                        FileStatus* status);
bool file_volume_close(FileVolume** slot, FileStatus* status);
bool file_service_destroy(FileService** slot, FileStatus* status);

FileVolume* file_service_default_volume(FileService* service);
HostContext* file_service_owner(FileService* service);
XisoFilesystem* file_volume_filesystem(FileVolume* volume);

// The media error handler; a null fn removes it. 0, 22 or 16 (handler running, closing).
int file_service_set_error_handler(FileService* service, MediaErrorFn fn, void* user,
                                   int32_t read_retries, MediaErrorFn* old_fn, void** old_user,
                                   int32_t* old_retries, int32_t* installed);
int file_service_swap_error_handler(FileService* service, MediaErrorFn expected_fn,
                                    void* expected_user, MediaErrorFn fn, void* user,
                                    int32_t read_retries, int32_t* swapped);
int file_service_report_error(FileService* service);
// Test hook: file_service_report_error answers code after the handler (0: none, the
// handler's own 0), so that a miss or a failed read carries a code. Production never sets it.
void file_service_report_fault_install(int32_t code);

// Jobs.
bool file_service_submit(FileService* service, FileJob* job);
bool file_service_set_callback(FileService* service, FileJob* job, FileJobCallback fn, void* user);
int file_service_set_job_priority(FileService* service, FileJob* job, int32_t priority,
                                  int32_t* moved);
int file_service_pin_job(FileService* service, FileJob* job, FilePin* pin);
int file_service_unpin_job(FileService* service, FilePin* pin);
// result: 0 nothing done, 1 a queued job was completed as cancelled, 2 a running job flagged.
int file_service_cancel(FileService* service, FileJob* job, int32_t* result);
int file_service_wait_status(FileService* service, FileJob* job, FileWaitResult* result);
bool file_service_wait(FileService* service, FileJob* job, int32_t* error);
int file_service_finish_status(FileService* service, FileJob* job, FileFinishResult* result);
bool file_service_finish(FileService* service, FileJob* job);
// The job's state read under the service lock; -1 for null arguments.
int32_t file_service_job_state(FileService* service, const FileJob* job);

// The job whose completion callback runs on the calling thread, or null.
FileJob* current_file_job(void);

// Exclusive runs: fn(user, priority) runs on the calling thread while the volume's gate
// is lowered to priority; fn's result, or 0 when it was not run.
typedef int32_t (*FileExclusiveFn)(void* user, int32_t priority);
int32_t file_volume_run_exclusive(FileVolume* volume, int32_t priority, FileExclusiveFn fn,
                                  void* user);
int32_t file_service_run_exclusive(FileService* service, int32_t priority, FileExclusiveFn fn,
                                   void* user);

// Owner thread.
bool file_service_on_owner_thread(FileService* service);
// One pass of the owner's pending work: posted calls, notifications, 1 ms of pumping.
// pair receives {the context's or timer's first error, the drain or pump error}.
bool file_service_pump_owner(FileService* service, int32_t* error, int32_t pair[2]);
bool file_service_pump(FileService* service, int32_t* error);
