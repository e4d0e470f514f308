/*
 * Runs file jobs asynchronously: each volume has a queue sorted by key and one worker thread,
 * started on first use, that performs the jobs and announces completions through the service's
 * condition. A submitted job goes through queued, running, optionally in callback, and done; only
 * file_service_finish_status returns it to idle, applying the effects of mount, close and unmount.
 * One recursive service lock guards queues, lists, counters and job states, and is released around
 * reads, callbacks and error handlers. Jobs must be finished, handles closed and archives
 * unmounted before the volumes and the service can go.
 */
#include "files/file_service.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "files/file_service_internal.h"
#include "files/mounted_archive.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/cond.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/runtime_thread.h"
#include "host/runtime/timer_service.h"
#include "host/services/host_context.h"

namespace {

// The job whose callback is running on this thread, null outside one. file_service_finish_status
// compares it with its own job to recognise a finish made from inside that job's callback, where
// waiting for the callback to return would never end.
thread_local FileJob* t_current_job = nullptr;

// Read on the volumes' workers, set by a test before it submits.
std::atomic<int32_t> g_report_fault{0};

// Ends the process because the callers release and retake the lock in the middle of an operation;
// after a failure there they could neither go on with shared state nor undo what was done.
[[noreturn]] void service_abort(const char* operation, int code) {
  zarn_log("file service synchronization failed: %s errno=%d", operation, code);
  abort();
}

// Clears the whole record first, so no transferred count, handle or reader result of an earlier
// operation survives beside the new kind. A null status is skipped.
void status_set(FileStatus* status, int32_t kind, int32_t code) {
  if (!status) return;
  *status = FileStatus{};
  status->kind = kind;
  status->code = code;
}

// Fills the status with a refusal; false for the caller to return.
bool refuse(FileStatus* status, int32_t kind, int32_t code) {
  status_set(status, kind, code);
  return false;
}

// The key holds the 8-bit priority above a 24-bit sequence number: 0x05000007 gives priority 5.
uint32_t job_priority(const FileJob* job) { return job->key >> 24; }

// Stores the volume's first failure of a lock, wait or thread call.
void volume_latch(FileVolume* volume, int error) {
  // Later errors do not replace the first one. An error of 0 is stored as ZARN_EIO, because 0 in
  // this field means healthy.
  if (volume && volume->first_error == 0) volume->first_error = error ? error : ZARN_EIO;
}

// A failed condition wait never spins: drop the lock, yield, take it again.
void wait_failed(FileService* service, FileVolume* volume, int rc, int32_t* wait_error) {
  volume_latch(volume, rc);
  if (wait_error && *wait_error == 0) *wait_error = rc;
  file_service_unlock(service);
  platform_thread_yield();
  file_service_relock(service);
}

// Needs the service lock held. All waiters of the service share this one condition, so a return
// says nothing about the event a caller is waiting for; each caller loops and tests its own state
// again.
int service_wait(FileService* service) {
  return recursive_lock_wait(&service->lock, &service->cond, nullptr);
}

// Keeps the queue in ascending key order, so the smallest priority number comes first and, within
// one priority, the smallest sequence number. Keys 0x05000007, 0x02000009 and 0x05000003 queue as
// 0x02000009, 0x05000003, 0x05000007.
void queue_insert(FileVolume* volume, FileJob* job) {
  FileJob** link = &volume->queue;
  while (*link && (*link)->key < job->key) link = &(*link)->next;
  job->next = *link;
  *link = job;
}

// Answers 0 when the job is not in this volume's queue, which the callers treat as a bad request.
// Must run before the job's key is changed, as the list relies on the keys for its order.
int queue_unlink(FileVolume* volume, FileJob* job) {
  for (FileJob** link = &volume->queue; *link; link = &(*link)->next) {
    if (*link == job) {
      *link = job->next;
      job->next = nullptr;
      return 1;
    }
  }
  return 0;
}

// Tells whether something may still use the volume. The jobs count covers a job from submit to
// finish, so a job that is done but not yet finished still keeps the volume open, as does a pin
// that was not removed.
int volume_busy(const FileVolume* v) {
  return v->queue || v->running || v->in_callback || v->jobs || v->exclusive_runs || v->waiters ||
         v->pinned || v->callbacks_running;
}

// The identity is compared only once the thread exists; before that the field has not been filled
// in by a worker.
int on_worker(const FileVolume* volume) {
  return volume && volume->thread_created && volume->worker_identity == platform_thread_identity();
}

// The callback of a job runs outside the lock with the counts raised and the job marked
// in callback; afterwards the job is done unless it was finished from inside the callback.
void run_callback(FileService* service, FileVolume* volume, FileJob* job, int from_worker) {
  // Callback and user are copied while the lock is held, since the callback may finish the job and
  // let its owner reuse or free it.
  FileJobCallback fn = job->callback;
  void* user = job->user;
  job->state = FILE_JOB_IN_CALLBACK;
  int32_t retired = 0;
  // Points into this stack frame. A finish made inside the callback sets the flag through the
  // pointer, and the code after the callback then knows not to touch the job.
  job->callback_retired = &retired;
  // The raised counts make volume_busy and file_service_destroy refuse, so service and volume
  // still exist when the callback returns.
  service->callbacks_running++;
  volume->callbacks_running++;
  if (from_worker) volume->in_callback = job;
  // Drops one level of a recursive lock, so the caller must hold it exactly once for the callback
  // to run without it.
  file_service_unlock(service);
  // Callbacks can nest on one thread: a callback may set a callback on another job that is already
  // done, which runs at once. Restoring the previous job keeps the outer one recognisable
  // afterwards.
  FileJob* previous = t_current_job;
  t_current_job = job;
  fn(job, user);
  t_current_job = previous;
  file_service_relock(service);
  if (from_worker) volume->in_callback = nullptr;
  // A job finished inside its callback may already be queued again or freed by its owner.
  if (!retired) {
    job->callback_retired = nullptr;
    job->state = FILE_JOB_DONE;
  }
  service->callbacks_running--;
  volume->callbacks_running--;
}

// Frees a handle only when it is closed and no job refers to it. With a read and a close
// submitted, references is 2; finishing the close marks it closed and leaves 1, and finishing the
// read frees it. The archive's member count falls only here, so an unmount is refused until then.
void handle_release(FileService* service, FileHandle* handle) {
  if (!handle) return;
  handle->references--;
  if (handle->closed && handle->references <= 0) {
    if (handle->archive) handle->archive->open_members--;
    free(handle);
  }
  (void)service;
}

void perform_read(FileService* service, FileJob* job, FileHandle* handle) {
  FileStatus* status = &job->status;
  // Limits the read to the file. With size 1000, offset 900 and length 262144, position is 900 and
  // count 100; with offset 2000, position is 1000 and count 0, which ends without calling the
  // reader and with nothing transferred.
  uint64_t position = job->offset < handle->size ? job->offset : handle->size;
  uint64_t count = handle->size - position;
  if (job->length < count) count = job->length;
  file_service_relock(service);
  // Retries apply only while an error handler is installed: read_retries of 2 gives 3 attempts,
  // and without a handler there is one.
  int32_t attempts = 1;
  if (service->error_fn && service->read_retries > 0) attempts += service->read_retries;
  file_service_unlock(service);
  MediaResult result = 0;
  for (int32_t attempt = 0; attempt < attempts; attempt++) {
    status->transferred = 0;
    if (count == 0) break;
    uint64_t done = 0;
    file_service_relock(service);
    job->volume->read_attempts++;
    file_service_unlock(service);
    result = xiso_read(job->volume->filesystem, &handle->entry, handle->base + position, job->buffer,
                       count, &done);
    status->transferred = done;
    if (media_result_ok(result) && done == count) break;
    // A short read that the reader reports as good counts as a failure, so it is tried again and,
    // on the last attempt, is what the job reports.
    if (media_result_ok(result)) result = media_result_make(XISO_SOURCE_FAILURE, 0);
  }
  status->reader_result = result;
  if (!media_result_ok(result)) {
    status->kind = FILE_STATUS_READ_FAILED;
    // The buffer may hold part of the data after a failure, but the status announces none of it.
    status->transferred = 0;
    // The handler is told once, after the last attempt has failed, not once per attempt. A nonzero
    // answer becomes the status code unless one is already there.
    int rc = file_service_report_error(service);
    if (rc != 0 && status->code == 0) status->code = rc;
    return;
  }
  file_service_relock(service);
  handle->position = position + status->transferred;
  file_service_unlock(service);
}

// Runs one job's operation without the service lock (the lock is not held on entry).
void perform(FileService* service, FileVolume* volume, FileJob* job) {
  FileStatus* status = &job->status;
  FileHandle* handle = job->handle_ref;
  switch (job->kind) {
    case FILE_JOB_OPEN:
      file_service_resolve_path(service, job, 1);
      return;
    case FILE_JOB_SIZE:
    case FILE_JOB_READ: {
      // Another thread may finish a close job for this handle while this one waits in the queue,
      // so the submit-time check does not suffice. The handle itself still exists because this job
      // holds a reference.
      file_service_relock(service);
      int closed = handle->closed;
      file_service_unlock(service);
      if (closed) {
        status->kind = FILE_STATUS_BAD_REQUEST;
      } else if (job->kind == FILE_JOB_SIZE) {
        status->size = handle->size;
      } else {
        perform_read(service, job, handle);
      }
      return;
    }
    case FILE_JOB_CLOSE:
      return;  // applied when the job is finished
    case FILE_JOB_MOUNT:
      file_service_mount(service, job);
      return;
    case FILE_JOB_UNMOUNT: {
      // The worker only takes the archive out of the list; apply_effects frees it when the job is
      // finished. Until then the job's target still points to it.
      MountedArchive* archive = (MountedArchive*)job->target;
      file_service_relock(service);
      MountedArchive* previous = nullptr;
      MountedArchive* a = service->archives_head;
      // Looks the target up by address instead of trusting it to be linked, so a second unmount
      // job for an archive that was already taken out ends as a bad request.
      while (a && a != archive) {
        previous = a;
        a = a->next;
      }
      if (!a || a->volume != volume) {
        status->kind = FILE_STATUS_BAD_REQUEST;
      } else if (a->open_members != 0) {
        status->kind = FILE_STATUS_UNSUPPORTED;
      } else {
        if (previous) {
          previous->next = a->next;
        } else {
          service->archives_head = a->next;
        }
        // Removing the last archive moves the tail back to its predecessor, or to null when it was
        // the only one; the next mount appends at the tail.
        if (service->archives_tail == a) service->archives_tail = previous;
        a->next = nullptr;
        a->linked = 0;
      }
      file_service_unlock(service);
      return;
    }
    default:
      status->kind = FILE_STATUS_UNSUPPORTED;
      return;
  }
}

// Under the lock: the next job the worker may take, or null to wait.
FileJob* pick_job(FileVolume* volume) {
  // The head has the smallest priority number, so when the gate stops the head it stops the whole
  // queue. Gate 255 admits every priority; gate 10 admits 10 but holds back 20.
  FileJob* head = volume->queue;
  if (!head) return nullptr;
  if (volume->gate >= (int32_t)job_priority(head)) return head;
  // One pinned job may pass the closed gate. Its state is tested because the pin stays in place
  // after the job has run.
  FileJob* pinned = volume->pinned;
  if (pinned && pinned->state == FILE_JOB_QUEUED && pinned->volume == volume) return pinned;
  return nullptr;
}

// Ends an owner's pump slice; the completion it announces is read by the waiter itself.
void owner_nudge(void*) {}

// The worker's main loop. It holds the service lock except while it performs a job, runs a
// callback or posts to the owner, and leaves only when the volume is closing and its queue is
// empty.
void volume_worker(void* raw, int environment_ok) {
  FileVolume* volume = (FileVolume*)raw;
  FileService* service = volume->service;
  file_service_relock(service);
  volume->worker_identity = platform_thread_identity();
  volume->worker_started = 1;
  // worker_started is already set at this point, so a submitter waiting in volume_start_worker
  // wakes, sees failed and gives up instead of waiting forever.
  if (!environment_ok) {
    volume->first_error = ZARN_EINVAL;
    volume->failed = ZARN_EINVAL;
    file_service_broadcast(service);
    file_service_unlock(service);
    return;
  }
  file_service_broadcast(service);
  for (;;) {
    FileJob* job = pick_job(volume);
    if (!job) {
      // pick_job also answers null when the gate holds jobs back, so the queue itself must be
      // empty before the worker may leave.
      if (!volume->queue && volume->closing) break;
      int rc = service_wait(service);
      if (rc != 0) wait_failed(service, volume, rc, nullptr);
      continue;
    }
    queue_unlink(volume, job);
    volume->running = job;
    job->state = FILE_JOB_RUNNING;
    file_service_unlock(service);
    job->status = FileStatus{};
    file_service_relock(service);
    // Last look at the cancel request before the operation begins. A request that comes later does
    // not stop perform_read; it only shows in the cancelled flag below.
    int cancelled = job->cancel_requested;
    file_service_unlock(service);
    if (cancelled) {
      job->status.kind = FILE_STATUS_CANCELLED;
    } else {
      perform(service, volume, job);
    }
    file_service_relock(service);
    // Handles are counted as soon as the open has succeeded, before its callback runs, and
    // uncounted when a close job is finished. An open handle therefore blocks closing the volume
    // even if nobody has picked it up yet.
    if (job->kind == FILE_JOB_OPEN && job->status.kind == FILE_STATUS_OK && job->status.handle) {
      service->open_handles++;
      volume->open_handles++;
    }
    // Independent of kind: a job cancelled while its read was running can end with an OK kind and
    // cancelled set to 1.
    job->status.cancelled = job->cancel_requested;
    // Cleared before the callback, where in_callback takes over as the mark that the volume is
    // busy.
    volume->running = nullptr;
    if (job->callback) {
      run_callback(service, volume, job, 1);
    } else {
      job->state = FILE_JOB_DONE;
    }
    // Both marks are set before the broadcast. wait_done tests them before it sleeps, so a
    // completion that arrived while it had the lock released is not slept through.
    service->progress = 1;
    service->completions++;
    file_service_broadcast(service);
    // An owner waiting for a job pumps its calls in slices of 1 ms and would only see the
    // completion at the end of one: a posted no-op ends the slice at once.
    NativeActor* owner_actor = service->owner_waiters && service->owner ? service->owner->actor : nullptr;
    // The post is made without the service lock. The actor pointer is read beforehand, and only
    // when an owner is waiting.
    if (owner_actor) {
      file_service_unlock(service);
      (void)native_actor_post(owner_actor, owner_nudge, nullptr, nullptr);
      file_service_relock(service);
    }
  }
  file_service_broadcast(service);
  file_service_unlock(service);
}

// Under the lock: starts the worker on first use and waits until it runs. 1 when usable.
int volume_start_worker(FileService* service, FileVolume* volume) {
  // A failed start is permanent for the volume: every later submit or exclusive run is refused.
  if (volume->closing || volume->failed) return 0;
  if (!volume->thread_created) {
    int rc = runtime_thread_start(&volume->thread, volume_worker, volume);
    if (rc != 0) {
      volume_latch(volume, rc);
      volume->failed = rc;
      return 0;
    }
    // Set under the lock and before the wait below, which releases it, so a second submitter
    // arriving meanwhile waits for this thread instead of starting another.
    volume->thread_created = 1;
  }
  while (!volume->worker_started) {
    int rc = service_wait(service);
    if (rc != 0) wait_failed(service, volume, rc, nullptr);
  }
  return volume->failed ? 0 : 1;
}

// Under the lock: waits until the job has left queued and running (and, with
// through_callback, its callback too). The owner thread pumps its posted calls instead of
// blocking, so calls from callbacks on the worker keep running.
void wait_done(FileService* service, FileJob* job, FileWaitResult* result, int through_callback) {
  // Read once here because a finish on another thread sets job->volume to null. The callers raise
  // the volume's waiters count, which keeps it from being closed during the wait.
  FileVolume* volume = job->volume;
  int owner = host_context_is_owner(service->owner);
  int pump_failed = 0;
  uint64_t seen = service->completions;
  if (owner) service->owner_waiters++;
  while (job->state == FILE_JOB_QUEUED || job->state == FILE_JOB_RUNNING ||
         (through_callback && job->state == FILE_JOB_IN_CALLBACK)) {
    // After a failed pump the owner falls through to the blocking wait, so the job is still waited
    // for and the pump's error is kept.
    if (owner && !pump_failed) {
      file_service_unlock(service);
      int32_t error = 0;
      int ok = file_service_pump_owner(service, &error, nullptr);
      file_service_relock(service);
      if (!ok) {
        pump_failed = 1;
        result->error = error ? error : ZARN_EIO;
        if (result->wait_error == 0) result->wait_error = result->error;
      }
      continue;
    }
    // Something completed since the last look, so the loop tests the job again before sleeping.
    // The private seen count matters because another waiter may already have cleared the shared
    // progress flag.
    if (service->progress || service->completions != seen) {
      service->progress = 0;
      seen = service->completions;
      continue;
    }
    int rc = service_wait(service);
    if (rc != 0) wait_failed(service, volume, rc, &result->wait_error);
  }
  if (owner) service->owner_waiters--;
  // A pump error stays in result->error; otherwise it reports the volume's first latched error,
  // which may be older than this job.
  if (!pump_failed) result->error = volume ? volume->first_error : 0;
}


// Effects of a finished job, under the lock.
void apply_effects(FileService* service, FileJob* job) {
  FileStatus* status = &job->status;
  FileVolume* volume = job->volume;
  // A failed or cancelled job changes nothing: its archive is not linked and its handle stays
  // open.
  if (status->kind != FILE_STATUS_OK) return;
  if (job->kind == FILE_JOB_MOUNT && status->archive) {
    MountedArchive* a = status->archive;
    a->linked = 1;
    a->next = nullptr;
    if (service->archives_tail) {
      service->archives_tail->next = a;
    } else {
      service->archives_head = a;
    }
    service->archives_tail = a;
  } else if (job->kind == FILE_JOB_CLOSE) {
    FileHandle* handle = (FileHandle*)job->target;
    // Two close jobs can be submitted before either is finished. The first one finished closes the
    // handle, and the second becomes a bad request, so the open counts fall only once.
    if (handle->closed) {
      status->kind = FILE_STATUS_BAD_REQUEST;
    } else {
      handle->closed = 1;
      service->open_handles--;
      if (volume) volume->open_handles--;
    }
    job->target = nullptr;
  } else if (job->kind == FILE_JOB_UNMOUNT) {
    MountedArchive* a = (MountedArchive*)job->target;
    // An archive whose own handle lies inside another archive counts as an open member of that
    // one; this gives the count back so the outer archive can be unmounted in turn.
    if (a->handle && a->handle->archive) a->handle->archive->open_members--;
    mounted_archive_free(a);
    job->target = nullptr;
  }
}

// A volume set in the job before submit wins. Otherwise jobs on a handle or an archive follow the
// volume of their target, and the rest go to the default volume, which may be null.
FileVolume* choose_volume(FileService* service, FileJob* job) {
  if (job->volume) return job->volume;
  switch (job->kind) {
    case FILE_JOB_SIZE:
    case FILE_JOB_READ:
    case FILE_JOB_CLOSE:
      return ((const FileHandle*)job->target)->volume;
    case FILE_JOB_UNMOUNT:
      return ((const MountedArchive*)job->target)->volume;
    default:
      return service->default_volume;
  }
}

// Compares addresses only and never looks into the volume asked about, so it can go before any
// access to its fields.
int volume_listed(FileService* service, FileVolume* volume) {
  for (FileVolume* v = service->volumes; v; v = v->next) {
    if (v == volume) return 1;
  }
  return 0;
}

// Looks only at the job's own fields. A read may lack a buffer only when its length is 0.
int job_valid(const FileJob* job) {
  switch (job->kind) {
    case FILE_JOB_OPEN:
    case FILE_JOB_SIZE:
    case FILE_JOB_CLOSE:
    case FILE_JOB_UNMOUNT:
      return job->target != nullptr;
    case FILE_JOB_READ:
      return job->target && (job->buffer || job->length == 0) && job->offset < FILE_JOB_OFFSET_LIMIT;
    case FILE_JOB_MOUNT:
      return job->target && job->name;
    default:
      return 1;  // unknown kinds fail on the worker
  }
}

// Under the lock; a null fn removes the handler.
void install_handler(FileService* service, MediaErrorFn fn, void* user, int32_t read_retries) {
  service->error_fn = fn;
  service->error_user = fn ? user : nullptr;
  service->read_retries = fn ? read_retries : 0;
}

}  // namespace

int file_service_lock(FileService* service) { return recursive_lock_take(&service->lock); }

// For the places that cannot report a lock failure; file_service_lock is the variant whose caller
// can still refuse.
void file_service_relock(FileService* service) {
  int rc = recursive_lock_take(&service->lock);
  if (rc != 0) service_abort("lock", rc);
}

void file_service_unlock(FileService* service) {
  int rc = recursive_lock_drop(&service->lock);
  if (rc != 0) service_abort("unlock", rc);
}

void file_service_broadcast(FileService* service) {
  int rc = platform_cond_broadcast(&service->cond);
  if (rc != 0) service_abort("broadcast", rc);
}

FileHandle* file_handle_new(const XisoEntryRef* entry, uint64_t base, uint64_t size,
                            MountedArchive* archive, FileVolume* volume) {
  FileHandle* handle = (FileHandle*)calloc(1, sizeof *handle);
  if (!handle) return nullptr;
  handle->entry = *entry;
  handle->base = base;
  handle->size = size;
  handle->archive = archive;
  handle->volume = volume;
  return handle;
}

// Null when no callback is running on the calling thread.
FileJob* current_file_job(void) { return t_current_job; }

bool file_service_create(FileService** slot, XisoFilesystem* filesystem, HostContext* owner,
                         FileStatus* status) {
  if (!status) return false;
  status_set(status, FILE_STATUS_OK, 0);
  if (!slot || *slot || !filesystem || !owner) {
    return refuse(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
  }
  FileService* service = (FileService*)calloc(1, sizeof *service);
  if (!service) {
    return refuse(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
  }
  service->owner = owner;
  int rc = recursive_lock_init(&service->lock);
  if (rc != 0) {
    free(service);
    return refuse(status, FILE_STATUS_SYSTEM, rc);
  }
  rc = cond_create(&service->cond);
  if (rc != 0) {
    recursive_lock_destroy(&service->lock);
    free(service);
    return refuse(status, FILE_STATUS_SYSTEM, rc);
  }
  *slot = service;
  // The slot is filled before the default volume is made. If that fails, the answer is false but
  // the slot holds a service without volumes, which the caller still has to destroy.
  return file_volume_create(service, &service->default_volume, filesystem, status);
}

// Builds the volume completely before taking the service lock, then links it in one step, so other
// threads never see a half-made volume. Each failure undoes the earlier steps in reverse. The
// worker thread is not started here.
bool file_volume_create(FileService* service, FileVolume** slot, XisoFilesystem* filesystem,
                        FileStatus* status) {
  if (!status) return false;
  status_set(status, FILE_STATUS_OK, 0);
  if (!service || !slot || *slot || !filesystem) {
    return refuse(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
  }
  FileVolume* volume = (FileVolume*)calloc(1, sizeof *volume);
  if (!volume) {
    return refuse(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
  }
  volume->service = service;
  volume->filesystem = filesystem;
  volume->next_sequence = 1;
  // Fully open gate: 255 is the largest priority a key can hold.
  volume->gate = 255;
  int rc = recursive_lock_init(&volume->gate_lock);
  if (rc != 0) {
    free(volume);
    return refuse(status, FILE_STATUS_SYSTEM, rc);
  }
  MediaResult lease = xiso_handle_open(filesystem, nullptr, &volume->lease);
  if (!media_result_ok(lease)) {
    recursive_lock_destroy(&volume->gate_lock);
    free(volume);
    status_set(status, FILE_STATUS_READ_FAILED, 0);
    status->reader_result = lease;
    return false;
  }
  rc = file_service_lock(service);
  // The service may have begun closing while the volume was being built. That case reports
  // unavailable with code 0, a failed lock reports a system error with its code.
  if (rc != 0 || service->closing) {
    if (rc == 0) file_service_unlock(service);
    xiso_handle_close(filesystem, &volume->lease);
    recursive_lock_destroy(&volume->gate_lock);
    free(volume);
    status_set(status, rc ? FILE_STATUS_SYSTEM : FILE_STATUS_UNAVAILABLE, rc);
    return false;
  }
  volume->next = service->volumes;
  service->volumes = volume;
  *slot = volume;
  file_service_unlock(service);
  return true;
}

bool file_volume_close(FileVolume** slot, FileStatus* status) {
  if (!status) return false;
  status_set(status, FILE_STATUS_OK, 0);
  if (!slot || !*slot) {
    return refuse(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
  }
  FileVolume* volume = *slot;
  FileService* service = volume->service;
  int rc = file_service_lock(service);
  if (rc != 0) {
    return refuse(status, FILE_STATUS_SYSTEM, rc);
  }
  // The worker would have to join itself.
  if (on_worker(volume)) {
    file_service_unlock(service);
    return refuse(status, FILE_STATUS_SYSTEM, ZARN_EDEADLK);
  }
  int has_archive = 0;
  for (MountedArchive* a = service->archives_head; a; a = a->next) has_archive |= a->volume == volume;
  // The default volume can be closed only as part of destroying the service. Being in use is
  // reported with code 0, unlike the ZARN_EINVAL of a missing volume.
  if ((volume == service->default_volume && !service->closing) || volume->open_handles ||
      volume_busy(volume) || has_archive) {
    file_service_unlock(service);
    return refuse(status, FILE_STATUS_BAD_REQUEST, 0);
  }
  volume->closing = 1;
  file_service_broadcast(service);
  // The lock must be free during the join, since the worker needs it to see closing and leave its
  // loop.
  file_service_unlock(service);
  if (volume->thread_created && !volume->thread_joined) {
    rc = platform_thread_join(&volume->thread);
    if (rc != 0) {
      return refuse(status, FILE_STATUS_SYSTEM, rc);
    }
    // Lets a repeated call, after the lease failed to close, skip the join; a thread can be joined
    // only once.
    volume->thread_joined = 1;
  }
  MediaResult closed = xiso_handle_close(volume->filesystem, &volume->lease);
  if (!media_result_ok(closed)) {
    status_set(status, FILE_STATUS_READ_FAILED, 0);
    status->reader_result = closed;
    return false;
  }
  file_service_relock(service);
  for (FileVolume** link = &service->volumes; *link; link = &(*link)->next) {
    if (*link == volume) {
      *link = volume->next;
      break;
    }
  }
  if (service->default_volume == volume) service->default_volume = nullptr;
  file_service_broadcast(service);
  file_service_unlock(service);
  // Copied before the volume is freed. With a latched error the answer is false although the
  // volume is gone, so the slot, now null, tells the caller whether it still exists.
  int32_t first = volume->first_error;
  recursive_lock_destroy(&volume->gate_lock);
  free(volume);
  *slot = nullptr;
  if (first != 0) {
    return refuse(status, FILE_STATUS_SYSTEM, first);
  }
  return true;
}

// Refuses while anything is in use, including an error handler that is still installed; that
// refusal leaves the service as it was. Once closing is set, new jobs are refused even if a volume
// then fails to close.
bool file_service_destroy(FileService** slot, FileStatus* status) {
  if (!status) return false;
  status_set(status, FILE_STATUS_OK, 0);
  if (!slot || !*slot) {
    return refuse(status, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
  }
  FileService* service = *slot;
  int rc = file_service_lock(service);
  if (rc != 0) {
    return refuse(status, FILE_STATUS_SYSTEM, rc);
  }
  int busy = service->open_handles || service->callbacks_running || service->archives_head ||
             service->jobs_pending || service->error_fn || service->handler_running;
  for (FileVolume* v = service->volumes; v && !busy; v = v->next) busy = volume_busy(v);
  if (busy) {
    file_service_unlock(service);
    return refuse(status, FILE_STATUS_BAD_REQUEST, 0);
  }
  service->closing = 1;
  file_service_broadcast(service);
  file_service_unlock(service);
  FileStatus first = {};
  while (service->volumes) {
    FileVolume* volume = service->volumes;
    FileStatus closed;
    // Works on a local slot: null after the call means the volume was freed, even when the answer
    // is false, and the loop can go on with the next one.
    if (!file_volume_close(&volume, &closed)) {
      if (first.kind == FILE_STATUS_OK) first = closed;
      // A volume freed with a latched error has left the list; any other stays.
      if (volume) {
        *status = first;
        return false;
      }
    }
  }
  *status = first;
  // A latched volume error makes the answer false even though the service is freed and the slot
  // cleared.
  int failed = first.kind != FILE_STATUS_OK;
  cond_destroy(&service->cond);
  recursive_lock_destroy(&service->lock);
  free(service);
  *slot = nullptr;
  return !failed;
}

FileVolume* file_service_default_volume(FileService* service) {
  if (!service || file_service_lock(service) != 0) return nullptr;
  FileVolume* volume = service->default_volume;
  file_service_unlock(service);
  return volume;
}

HostContext* file_service_owner(FileService* service) { return service ? service->owner : nullptr; }

XisoFilesystem* file_volume_filesystem(FileVolume* volume) { return volume ? volume->filesystem : nullptr; }

// Replaces the handler and hands back the old one. The outputs are cleared first, so they are
// defined on every refusal.
int file_service_set_error_handler(FileService* service, MediaErrorFn fn, void* user,
                                   int32_t read_retries, MediaErrorFn* old_fn, void** old_user,
                                   int32_t* old_retries, int32_t* installed) {
  if (old_fn) *old_fn = nullptr;
  if (old_user) *old_user = nullptr;
  if (old_retries) *old_retries = 0;
  if (installed) *installed = 0;
  if (!service || !old_fn || !old_user || !old_retries || !installed) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  // Refusing while the handler runs means that after ZARN_OK the old handler is no longer
  // executing, so its user data may be released. A handler that calls this itself gets ZARN_EBUSY.
  if (service->handler_running || service->closing) {
    file_service_unlock(service);
    return ZARN_EBUSY;
  }
  *old_fn = service->error_fn;
  *old_user = service->error_user;
  *old_retries = service->read_retries;
  install_handler(service, fn, user, read_retries);
  *installed = 1;
  file_service_unlock(service);
  return ZARN_OK;
}

// Replaces the handler only if function and user are still the expected pair, so a caller
// restoring an earlier handler does not overwrite one that somebody else installed since. A
// mismatch answers ZARN_EINVAL, even while a handler is running.
int file_service_swap_error_handler(FileService* service, MediaErrorFn expected_fn,
                                    void* expected_user, MediaErrorFn fn, void* user,
                                    int32_t read_retries, int32_t* swapped) {
  if (swapped) *swapped = 0;
  if (!service || !swapped) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  if (service->error_fn != expected_fn || service->error_user != expected_user) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  if (service->handler_running) {
    file_service_unlock(service);
    return ZARN_EBUSY;
  }
  install_handler(service, fn, user, read_retries);
  *swapped = 1;
  file_service_unlock(service);
  return ZARN_OK;
}

// Calls the handler on the calling thread with the lock released; the two counts keep it from
// being replaced and the service from being destroyed meanwhile. Without a handler nothing is
// called. The answer is a lock error or the value set by file_service_report_fault_install,
// normally 0.
int file_service_report_error(FileService* service) {
  if (!service) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  MediaErrorFn fn = service->error_fn;
  void* user = service->error_user;
  if (fn) {
    service->handler_running++;
    service->callbacks_running++;
    file_service_unlock(service);
    fn(user);
    file_service_relock(service);
    service->handler_running--;
    service->callbacks_running--;
    file_service_broadcast(service);
  }
  file_service_unlock(service);
  return g_report_fault.load(std::memory_order_acquire);
}

void file_service_report_fault_install(int32_t code) { g_report_fault.store(code, std::memory_order_release); }

// Puts an idle job into its volume's queue, starting the worker if needed. Most refusals are
// written into the job's status, and the job stays idle; false without a status change means it
// was not idle or its state could not be read.
bool file_service_submit(FileService* service, FileJob* job) {
  // A job still in the service's hands is left untouched (its state is read under the lock:
  // the worker may be changing it).
  if (!service || !job || file_service_job_state(service, job) != FILE_JOB_IDLE) return false;
  if (!job_valid(job)) {
    return refuse(&job->status, FILE_STATUS_BAD_REQUEST, 0);
  }
  int rc = file_service_lock(service);
  if (rc != 0) {
    return refuse(&job->status, FILE_STATUS_SYSTEM, rc);
  }
  // The lock was free since the first test, so another thread may have submitted the same job in
  // between.
  if (job->state != FILE_JOB_IDLE) {
    file_service_unlock(service);
    return false;
  }
  FileVolume* volume = choose_volume(service, job);
  if (service->closing || !volume || !volume_listed(service, volume) || volume->closing) {
    file_service_unlock(service);
    return refuse(&job->status, FILE_STATUS_UNAVAILABLE, 0);
  }
  if (!volume_start_worker(service, volume)) {
    int32_t first = volume->first_error;
    file_service_unlock(service);
    return refuse(&job->status, FILE_STATUS_SYSTEM, first);
  }
  FileHandle* handle = nullptr;
  if (job->kind == FILE_JOB_SIZE || job->kind == FILE_JOB_READ || job->kind == FILE_JOB_CLOSE) {
    handle = (FileHandle*)job->target;
    // A volume set in the job must be the one its handle belongs to, as the worker reads through
    // the job's volume.
    if (handle->closed || handle->volume != volume) {
      file_service_unlock(service);
      return refuse(&job->status, FILE_STATUS_BAD_REQUEST, 0);
    }
  } else if (job->kind == FILE_JOB_UNMOUNT && ((const MountedArchive*)job->target)->volume != volume) {
    file_service_unlock(service);
    return refuse(&job->status, FILE_STATUS_BAD_REQUEST, 0);
  }
  job->volume = volume;
  job->handle_ref = handle;
  // Keeps the handle allocated until this job is finished, even if a close is finished first.
  if (handle) handle->references++;
  job->cancel_requested = 0;
  // Submit forgets any earlier callback, so file_service_set_callback has to come after it; a job
  // that completed in between is handled there.
  job->callback = nullptr;
  job->user = nullptr;
  // Priority 5 with sequence 7 gives 0x05000007. Only the low 8 bits of the priority count, so 256
  // acts as 0.
  job->key = ((uint32_t)job->priority & 0xFFu) << 24 | volume->next_sequence;
  // The sequence stays within its 24 bits and skips 0: after 0xFFFFFF comes 1.
  volume->next_sequence = (volume->next_sequence + 1) & 0xFFFFFFu;
  if (volume->next_sequence == 0) volume->next_sequence = 1;
  queue_insert(volume, job);
  job->state = FILE_JOB_QUEUED;
  service->jobs_pending++;
  volume->jobs++;
  file_service_broadcast(service);
  file_service_unlock(service);
  return true;
}

// Accepts one callback per submit. The worker reads the callback under the same lock after the
// operation, so it either finds the callback set here or has marked the job done, in which case it
// runs below, on the calling thread, before this returns.
bool file_service_set_callback(FileService* service, FileJob* job, FileJobCallback fn, void* user) {
  if (!service || !job || !fn) return false;
  if (file_service_lock(service) != 0) return false;
  if (job->state == FILE_JOB_IDLE || job->callback || !job->volume || job->volume->service != service) {
    file_service_unlock(service);
    return false;
  }
  job->callback = fn;
  job->user = user;
  if (job->state == FILE_JOB_DONE) {
    run_callback(service, job->volume, job, 0);
    file_service_broadcast(service);
  }
  file_service_unlock(service);
  return true;
}

// Moves a queued job to another priority. A job that has left the queue is no error: the answer is
// ZARN_OK with moved at 0.
int file_service_set_job_priority(FileService* service, FileJob* job, int32_t priority,
                                  int32_t* moved) {
  if (moved) *moved = 0;
  if (!service || !job || !moved) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  if (job->state != FILE_JOB_QUEUED) {
    file_service_unlock(service);
    return ZARN_OK;
  }
  FileVolume* volume = job->volume;
  if (!volume || volume->service != service || !queue_unlink(volume, job)) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  job->priority = priority & 0xFF;
  // The sequence number is kept, so the job takes its place by submit order within the new
  // priority: 0x05000007 moved to priority 2 becomes 0x02000007 and runs before 0x02000009.
  job->key = ((uint32_t)priority & 0xFFu) << 24 | (job->key & 0xFFFFFFu);
  queue_insert(volume, job);
  *moved = 1;
  // The worker may be waiting at a lowered gate that the job can now pass.
  file_service_broadcast(service);
  file_service_unlock(service);
  return ZARN_OK;
}

// Lets one queued job pass a gate that holds back its priority. The job must stay allocated until
// it is unpinned, because pick_job reads its state. ZARN_OK with an empty pin means the job was no
// longer queued, so the caller has to look at the pin.
int file_service_pin_job(FileService* service, FileJob* job, FilePin* pin) {
  if (!service || !job || !pin || pin->volume || pin->job) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  FileVolume* volume = job->volume;
  if (job->state != FILE_JOB_QUEUED || !volume || volume->service != service) {
    file_service_unlock(service);
    return ZARN_OK;
  }
  if (volume->pinned) {
    file_service_unlock(service);
    return ZARN_EBUSY;
  }
  volume->pinned = job;
  pin->volume = volume;
  pin->job = job;
  file_service_broadcast(service);
  file_service_unlock(service);
  return ZARN_OK;
}

// An empty pin is accepted, so the result of a pin attempt that found nothing queued can be passed
// here unchanged. The volume can be closed only after its pin is removed.
int file_service_unpin_job(FileService* service, FilePin* pin) {
  if (!service || !pin) return ZARN_EINVAL;
  if (!pin->volume && !pin->job) return ZARN_OK;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  if (!pin->volume || pin->volume->service != service || pin->volume->pinned != pin->job) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  pin->volume->pinned = nullptr;
  pin->volume = nullptr;
  pin->job = nullptr;
  file_service_broadcast(service);
  file_service_unlock(service);
  return ZARN_OK;
}

// The result is 0 when there was nothing to cancel, 1 when the job was taken from the queue and
// has ended, 2 when it is running and was only marked. Close and unmount jobs cannot be cancelled.
// A cancelled job must still be finished.
int file_service_cancel(FileService* service, FileJob* job, int32_t* result) {
  if (result) *result = 0;
  if (!service || !job || !result) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) return rc;
  FileVolume* volume = job->volume;
  int cancellable = job->kind == FILE_JOB_OPEN || job->kind == FILE_JOB_SIZE ||
                    job->kind == FILE_JOB_READ || job->kind == FILE_JOB_MOUNT;
  if (!cancellable || (job->state != FILE_JOB_QUEUED && job->state != FILE_JOB_RUNNING)) {
    file_service_unlock(service);
    return ZARN_OK;
  }
  if (!volume || volume->service != service) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  job->cancel_requested = 1;
  if (job->state == FILE_JOB_RUNNING) {
    *result = 2;
    file_service_unlock(service);
    return ZARN_OK;
  }
  if (!queue_unlink(volume, job)) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  job->status = FileStatus{};
  job->status.kind = FILE_STATUS_CANCELLED;
  job->status.cancelled = 1;
  if (job->callback) {
    // The worker never sees this job, so its callback runs here, on the cancelling thread, before
    // the call returns.
    run_callback(service, volume, job, 0);
  } else {
    job->state = FILE_JOB_DONE;
  }
  *result = 1;
  service->progress = 1;
  file_service_broadcast(service);
  file_service_unlock(service);
  return ZARN_OK;
}

// Waits until the operation has ended but not for the callback, so a job in its callback counts as
// done. The return value covers the wait itself; a latched volume error appears only in the
// result.
int file_service_wait_status(FileService* service, FileJob* job, FileWaitResult* result) {
  if (result) *result = FileWaitResult{};
  if (!service || !job || !result) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) {
    result->wait_error = rc;
    return rc;
  }
  if (job->state == FILE_JOB_IDLE) {
    result->idle = 1;
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  FileVolume* volume = job->volume;
  // The worker itself (inside a callback) would wait for work only it can do.
  if (on_worker(volume) && (job->state == FILE_JOB_QUEUED || job->state == FILE_JOB_RUNNING)) {
    result->wait_error = ZARN_EDEADLK;
    result->error = ZARN_EDEADLK;
    file_service_unlock(service);
    return ZARN_EDEADLK;
  }
  volume->waiters++;
  wait_done(service, job, result, 0);
  result->done = job->state == FILE_JOB_IN_CALLBACK || job->state == FILE_JOB_DONE;
  // The job's own callback may have finished it during the wait; then idle is 1 and done is 0.
  result->idle = job->state == FILE_JOB_IDLE;
  result->volume_error = volume->first_error;
  volume->waiters--;
  file_service_broadcast(service);
  file_service_unlock(service);
  return result->wait_error;
}

// The status call clears the result first, so it is defined on every path. An idle job gives false
// with error 0, so the error alone does not show success.
bool file_service_wait(FileService* service, FileJob* job, int32_t* error) {
  FileWaitResult result;
  file_service_wait_status(service, job, &result);
  if (error) *error = result.error ? result.error : result.wait_error;
  return result.done && result.error == 0 && result.wait_error == 0;
}

// Takes a job back from the service, waiting for it and its callback if necessary. Each submitted
// job needs this before it can be submitted again; until then it counts as pending and blocks
// closing its volume.
int file_service_finish_status(FileService* service, FileJob* job, FileFinishResult* result) {
  if (result) *result = FileFinishResult{};
  if (!service || !job || !result) return ZARN_EINVAL;
  int rc = file_service_lock(service);
  if (rc != 0) {
    result->wait_error = rc;
    return rc;
  }
  if (job->state == FILE_JOB_IDLE) {
    file_service_unlock(service);
    return ZARN_EINVAL;
  }
  FileVolume* volume = job->volume;
  if (t_current_job == job && job->state == FILE_JOB_IN_CALLBACK) {
    // Retired from inside its own callback: no wait, and the runner leaves the job alone.
    *job->callback_retired = 1;
    job->callback_retired = nullptr;
  } else if (job->state != FILE_JOB_DONE) {
    // Waiting here would stop the only thread that can complete the job, or that must return from
    // the callback it is in.
    if (on_worker(volume)) {
      result->wait_error = ZARN_EDEADLK;
      file_service_unlock(service);
      return ZARN_EDEADLK;
    }
    FileWaitResult waited = {};
    volume->waiters++;
    // A job in its callback on another thread is retired once the callback has returned.
    wait_done(service, job, &waited, 1);
    volume->waiters--;
    result->wait_error = waited.wait_error;
    if (job->state == FILE_JOB_IDLE) {
      // Retired by its own callback meanwhile.
      file_service_broadcast(service);
      file_service_unlock(service);
      return result->wait_error;
    }
  }
  // Effects come before the release: a close job must mark its handle closed while still holding a
  // reference, so that the release can free it when it was the last.
  apply_effects(service, job);
  handle_release(service, job->handle_ref);
  job->handle_ref = nullptr;
  // Copied before the volume's latched error is written into job->status, so the result keeps the
  // job's own code and carries the volume's error separately.
  result->status = job->status;
  result->cancelled = job->status.cancelled;
  result->volume_error = volume->first_error;
  if (volume->first_error != 0 && job->status.code == 0) job->status.code = volume->first_error;
  service->jobs_pending--;
  volume->jobs--;
  job->state = FILE_JOB_IDLE;
  job->next = nullptr;
  // The next submit chooses a volume afresh; a caller that wants a particular one must set it
  // again.
  job->volume = nullptr;
  result->retired = 1;
  file_service_broadcast(service);
  file_service_unlock(service);
  return result->wait_error;
}

// Answers -1 for a missing argument or a failed lock, which file_service_submit treats as not
// idle.
int32_t file_service_job_state(FileService* service, const FileJob* job) {
  if (!service || !job || file_service_lock(service) != 0) return -1;
  int32_t state = job->state;
  file_service_unlock(service);
  return state;
}

// True only when this call retired the job; false if it was idle, could not be waited for, or was
// finished by its own callback meanwhile.
bool file_service_finish(FileService* service, FileJob* job) {
  FileFinishResult result;
  file_service_finish_status(service, job, &result);
  return result.retired != 0;
}

// Runs fn on the calling thread while the gate holds back jobs with a larger priority number. With
// priority 10, jobs of 0 to 10 still run and 11 and up wait; a job already running is not waited
// for. A refusal answers 0, which fn may also return.
int32_t file_volume_run_exclusive(FileVolume* volume, int32_t priority, FileExclusiveFn fn,
                                  void* user) {
  if (!volume || !fn) return 0;
  FileService* service = volume->service;
  if (file_service_lock(service) != 0) return 0;
  if (service->closing || !volume_start_worker(service, volume)) {
    file_service_unlock(service);
    return 0;
  }
  file_service_unlock(service);
  // Taken without the service lock, which is acquired inside it; the opposite order could deadlock
  // with a run that is ending. It serialises runs of different threads, while a nested run on the
  // same thread passes.
  if (recursive_lock_take(&volume->gate_lock) != 0) return 0;
  file_service_relock(service);
  // A nested run may only narrow the gate: inside a run of priority 10, one of 20 is refused and
  // one of 5 is accepted.
  if (volume->closing || volume->gate < priority) {
    file_service_unlock(service);
    recursive_lock_drop(&volume->gate_lock);
    return 0;
  }
  int32_t saved = volume->gate;
  volume->gate = priority;
  volume->exclusive_runs++;
  file_service_broadcast(service);
  file_service_unlock(service);
  int32_t answer = fn(user, priority);
  file_service_relock(service);
  volume->gate = saved;
  file_service_broadcast(service);
  file_service_unlock(service);
  recursive_lock_drop(&volume->gate_lock);
  // The count falls only after gate_lock is dropped, because a volume that no longer looks busy
  // may be closed and its gate_lock destroyed.
  file_service_relock(service);
  volume->exclusive_runs--;
  file_service_broadcast(service);
  file_service_unlock(service);
  return answer;
}

int32_t file_service_run_exclusive(FileService* service, int32_t priority, FileExclusiveFn fn,
                                   void* user) {
  if (!service) return 0;
  return file_volume_run_exclusive(file_service_default_volume(service), priority, fn, user);
}

bool file_service_on_owner_thread(FileService* service) {
  return service && host_context_is_owner(service->owner);
}

// Gives the owner thread one turn of its posted calls, used by wait_done in place of sleeping. On
// failure pair[0] receives an error latched in the context or its timers and pair[1] one from the
// actor calls; error receives either. Other threads get ZARN_EINVAL.
bool file_service_pump_owner(FileService* service, int32_t* error, int32_t pair[2]) {
  if (error) *error = 0;
  if (pair) pair[0] = pair[1] = 0;
  if (!file_service_on_owner_thread(service)) {
    if (error) *error = ZARN_EINVAL;
    return false;
  }
  HostContext* context = service->owner;
  int rc = 0;
  if (!native_actor_drain_thread(&rc)) {
    if (pair) pair[1] = rc ? rc : ZARN_EIO;
    if (error) *error = rc ? rc : ZARN_EIO;
    return false;
  }
  // Latched errors are looked at before the pump, so a wait stops pumping once the context has
  // failed. The timer service is asked only when the context itself is healthy.
  int32_t first = context->first_error.load();
  TimerService* timers = context->timer_service.load();
  if (first == 0 && timers) {
    int timer_error = timer_service_error(timers);
    // timer_service_error answers 22 when the service has none.
    if (timer_error != ZARN_EINVAL) first = timer_error;
  }
  if (first != 0) {
    if (error) *error = first;
    if (pair) pair[0] = first;
    return false;
  }
  host_context_notify_run(context, 0);
  if (!native_actor_pump_1ms(context->actor, &rc)) {
    if (pair) pair[1] = rc ? rc : ZARN_EIO;
    if (error) *error = rc ? rc : ZARN_EIO;
    return false;
  }
  return true;
}

bool file_service_pump(FileService* service, int32_t* error) {
  return file_service_pump_owner(service, error, nullptr);
}
