/*
 * Loads a file into a malloc'd buffer through open, size, read and close jobs inside one exclusive
 * run of the file service, and releases it again later. Results collect in the file record, which
 * also keeps a handle that could not be closed. The release closes such a handle in steps that a
 * later call can resume, then frees the data and reports the first error kept. A record that still
 * holds data, a handle or a started release refuses another load, so it has to be released first.
 */
#include "files/asset_file.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "files/sync_load.h"
#include "host/common/status.h"

namespace {

// The error number a failed status stands for.
int32_t status_error(const FileStatus& s) {
  if (s.kind == FILE_STATUS_OK) return s.code;
  return s.code ? s.code : ZARN_EIO;
}

void set_kind(FileStatus* status, int32_t kind, int32_t code = 0) {
  *status = FileStatus{};
  status->kind = kind;
  status->code = code;
}

struct LoadRun {
  AssetFile* file;
  FileSyncRun run;  // only its service and job priority are used
  const char* path;
  int lenient;
};

void drop_data(AssetFile* f) {
  free(f->data);
  f->data = nullptr;
  f->size = 0;
}

int32_t load_body(void* user, int32_t) {
  LoadRun* l = (LoadRun*)user;
  AssetFile* f = l->file;
  int32_t ran = 0;
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.target = l->path;
  FileStatus opened;
  bool ok = file_service_run_job(&l->run, &open, &opened, &ran);
  if (opened.handle) f->handle = opened.handle;
  f->status = opened;
  if (!ok) {
    f->last_error = status_error(opened);
    // A lenient load accepts a failed open only if the job ran, was not unsupported and left no
    // handle behind; the error stays in last_error.
    return l->lenient && ran && opened.kind != FILE_STATUS_UNSUPPORTED && !f->handle;
  }

  FileJob size = {};
  size.kind = FILE_JOB_SIZE;
  size.target = f->handle;
  FileStatus sized;
  bool read_ok = file_service_run_job(&l->run, &size, &sized, &ran);
  f->status = sized;
  // An empty file is refused just like one over the limit, and the check comes before the size is
  // narrowed for malloc.
  if (read_ok && (sized.size == 0 || sized.size > FILE_SYNC_MAX_LENGTH)) {
    set_kind(&f->status, FILE_STATUS_BAD_REQUEST);
    read_ok = false;
  }
  if (read_ok && !(f->data = (uint8_t*)malloc((size_t)sized.size))) {
    set_kind(&f->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    read_ok = false;
  }
  if (read_ok) {
    FileJob read = {};
    read.kind = FILE_JOB_READ;
    read.target = f->handle;
    read.buffer = f->data;
    read.length = sized.size;
    read_ok = file_service_run_job(&l->run, &read, &f->read_status, &ran);
    // Set before the length check so that a short read keeps its true count: with 600 of 1000
    // bytes delivered, a lenient load keeps the data with size 600, a strict one drops it.
    f->size = f->read_status.transferred;
    if (read_ok && f->read_status.transferred != sized.size) {
      f->read_status.kind = FILE_STATUS_READ_FAILED;
      read_ok = false;
    }
    f->status = f->read_status;
  }
  FileStatus failed = f->status;
  if (!read_ok && !l->lenient) drop_data(f);

  // The close runs after a failed read too; if it fails itself, the handle stays in the record for
  // the release.
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = f->handle;
  FileStatus closed;
  bool close_ok = file_service_run_job(&l->run, &close, &closed, &ran);
  if (close_ok) f->handle = nullptr;
  f->status = read_ok ? closed : failed;
  f->last_error = !read_ok ? status_error(failed) : close_ok ? 0 : status_error(closed);
  // Lenient success depends on the close alone, so a failed read still returns true and has to be
  // looked up in last_error.
  if (l->lenient) return close_ok;
  return read_ok && close_ok;
}

bool load(AssetFile* f, FileService* service, const char* path, int32_t priority, int lenient) {
  if (!f || !service || !path || priority < 1 || priority > 255 || f->data || f->handle || f->release_state)
    return false;
  // Preset for an exclusive run that ends without calling load_body, which otherwise overwrites
  // it.
  set_kind(&f->status, FILE_STATUS_SYNC_REFUSED);
  f->read_status = FileStatus{};
  f->size = 0;
  f->priority = priority;
  f->last_error = 0;
  LoadRun l;
  memset(&l, 0, sizeof l);
  l.file = f;
  l.run.service = service;
  l.run.job_priority = priority - 1;
  l.path = path;
  l.lenient = lenient;
  return file_service_run_exclusive(service, priority, load_body, &l) != 0;
}

struct ReleaseRun {
  AssetFile* file;
  FileService* service;
  int32_t error;
};

// Steps through the close: pending -> submitted -> done; a failed step keeps its state.
int32_t release_body(void* user, int32_t priority) {
  ReleaseRun* r = (ReleaseRun*)user;
  AssetFile* f = r->file;
  if (f->release_state == ASSET_RELEASE_CLOSE_PENDING) {
    memset(&f->close_job, 0, sizeof f->close_job);
    f->close_job.kind = FILE_JOB_CLOSE;
    f->close_job.target = f->handle;
    f->close_job.priority = priority - 1;
    if (!file_service_submit(r->service, &f->close_job)) {
      r->error = status_error(f->close_job.status);
      return 0;
    }
    f->release_state = ASSET_RELEASE_CLOSE_SUBMITTED;
  }
  // After a failed wait the state is still submitted, so the next call skips the submit and waits
  // for the same close_job, which lives in the file record because it has to outlast this call.
  if (f->release_state == ASSET_RELEASE_CLOSE_SUBMITTED) {
    int32_t error = 0;
    if (!file_service_wait(r->service, &f->close_job, &error)) {
      r->error = error ? error : ZARN_EBUSY;
      return 0;
    }
    f->release_state = ASSET_RELEASE_CLOSE_DONE;
  }
  FileFinishResult finished;
  file_service_finish_status(r->service, &f->close_job, &finished);
  if (!finished.retired) {
    r->error = finished.wait_error ? finished.wait_error : ZARN_EBUSY;
    return 0;
  }
  if (finished.status.kind != FILE_STATUS_OK) {
    // The retired job is spent, so the next call submits a fresh close for the handle, which is
    // still set.
    f->release_state = ASSET_RELEASE_CLOSE_PENDING;
    r->error = status_error(finished.status);
    if (f->sticky_error == 0) f->sticky_error = r->error;
    return 0;
  }
  f->handle = nullptr;
  f->release_state = ASSET_RELEASE_NOTHING_TO_CLOSE;
  return 1;
}

}  // namespace

bool asset_file_load(AssetFile* file, FileService* service, const char* path, int32_t priority) {
  return load(file, service, path, priority, 0);
}

bool asset_file_load_lenient(AssetFile* file, FileService* service, const char* path, int32_t priority) {
  return load(file, service, path, priority, 1);
}

bool asset_file_load_unpacked(AssetFile* file, FileService* service, const char* path, int32_t priority) {
  if (!asset_file_load(file, service, path, priority)) return false;
  uint64_t decoded = 0;
  int rc = lz_get_decoded_size(file->data, file->size, &decoded);
  if (rc == LZ_NOT_STREAM) return true;
  uint8_t* out = rc == LZ_OK ? (uint8_t*)malloc((size_t)decoded) : nullptr;
  if (rc == LZ_OK && !out) {
    set_kind(&file->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    file->last_error = ZARN_ENOMEM;
    return false;
  }
  uint64_t produced = 0;
  // The buffers are swapped only after a complete decode: if 4096 bytes were announced and 4000
  // produced, the output is freed and the packed bytes stay until the release.
  if (out && lz_decode(file->data, file->size, out, decoded, &produced) == LZ_OK && produced == decoded) {
    free(file->data);
    file->data = out;
    file->size = decoded;
    return true;
  }
  free(out);
  set_kind(&file->status, FILE_STATUS_BAD_REQUEST);
  file->last_error = ZARN_EIO;
  return false;
}

int asset_file_release_status(AssetFile* file, FileService* service, AssetReleaseResult* result) {
  if (result) *result = AssetReleaseResult{};
  if (!file || !service || !result) return ZARN_EINVAL;
  if (file->release_state != ASSET_RELEASE_NONE && file->release_service != service) return ZARN_EBUSY;
  if (file->release_state == ASSET_RELEASE_NONE) {
    file->release_service = service;
    file->release_state = file->handle ? ASSET_RELEASE_CLOSE_PENDING : ASSET_RELEASE_NOTHING_TO_CLOSE;
    // Starts from the load's error, so a release can return 0 and still report an error in the
    // result.
    file->sticky_error = file->last_error;
  }
  if (file->release_state != ASSET_RELEASE_NOTHING_TO_CLOSE) {
    int32_t priority = file->priority >= 1 && file->priority <= 255 ? file->priority : 255;
    // ZARN_EBUSY is the answer when the exclusive run fails without release_body setting an error.
    ReleaseRun r = {file, service, ZARN_EBUSY};
    if (!file_service_run_exclusive(service, priority, release_body, &r)) return r.error;
  }
  drop_data(file);
  result->done = 1;
  result->error = file->sticky_error;
  file->release_result = *result;
  file->last_error = file->sticky_error;
  file->release_state = ASSET_RELEASE_NONE;
  file->release_service = nullptr;
  return 0;
}

bool asset_file_release(AssetFile* file, FileService* service) {
  AssetReleaseResult result;
  asset_file_release_status(file, service, &result);
  // False covers null arguments as well as an unfinished close; for the latter, calling again with
  // the same service resumes it.
  return result.done != 0;
}
