/*
 * Turns the header of a BIG archive into an array of entries with owned names, through one parser
 * shared by two readers. SpeechArchive gets the whole file from the asset loader and lets it go in
 * repeatable release steps. SpeechArchiveIndex opens, reads and closes its file inside one
 * exclusive call; a file job that has not finished stays in the record for the close to complete.
 * Errors are latched so that the first one stays, and the closing flag picks the slot. Both
 * records start zeroed, file_ops aside, and need their release or close even after a failed load
 * or open.
 */
#include "audio/game/speech/speech_archive.h"

#include <stdlib.h>
#include <string.h>

#include "audio/game/speech/speech_directory.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"

namespace {

// Works byte by byte, so neither alignment nor host byte order matters: 00 00 0A 90 gives 2704.
uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

bool magic_ok(const uint8_t* p) { return memcmp(p, "BIGF", 4) == 0 || memcmp(p, "BIG4", 4) == 0; }

// Folds ASCII letters only, independent of the C locale; the parser refuses stored names with
// bytes from 0x80 up.
uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + ('a' - 'A')) : c; }

bool names_match(const char* wanted, const char* stored) {
  const uint8_t* a = (const uint8_t*)wanted;
  const uint8_t* b = (const uint8_t*)stored;
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    // Testing one side is enough: the folded bytes were just found equal, so the stored name ends
    // here too. A shorter name already differs at its NUL.
    if (*a == 0) return true;
  }
}

void free_entries(BigDirectoryEntry* entries, uint32_t count) {
  if (!entries) return;
  for (uint32_t i = 0; i < count; ++i) free(entries[i].name);
  free(entries);
}

// The error of a failed status: its code, or 5.
int status_error(const FileStatus& s) { return s.code ? s.code : ZARN_EIO; }

}  // namespace

// Needs header_length of at least 16 and that many readable bytes at data; both callers check this
// first. On a failure midway the array stays with the caller, and *count covers just the entries
// completed so far, so the release or close can free them.
int speech_directory_parse(const uint8_t* data, uint32_t header_length, uint64_t file_size, int check_members,
                           BigDirectoryEntry** entries, uint32_t* count) {
  uint32_t n = be32(data + 8);
  // Bounds the count before it sizes an allocation: a 34-byte header leaves 18 bytes, room for two
  // 9-byte entries, so a count of 3 is refused.
  if ((header_length - SPEECH_ARCHIVE_MIN_HEADER) / SPEECH_ARCHIVE_MIN_ENTRY < n) return ZARN_EINVAL;
  *entries = (BigDirectoryEntry*)calloc(n ? n : 1, sizeof(BigDirectoryEntry));
  // An empty directory still gets a one-element array, because the finds take null entries to mean
  // that no directory was parsed.
  if (!*entries) return ZARN_ENOMEM;
  *count = 0;
  uint32_t at = SPEECH_ARCHIVE_MIN_HEADER;
  for (uint32_t i = 0; i < n; ++i) {
    // at never passes header_length, so the subtraction cannot wrap. With 9 bytes left, at least
    // one remains for the name after the two words.
    if (header_length - at < SPEECH_ARCHIVE_MIN_ENTRY) return ZARN_EINVAL;
    const uint8_t* name = data + at + 8;
    uint32_t room = header_length - at - 8;
    const uint8_t* nul = (const uint8_t*)memchr(name, 0, room);
    if (!nul || nul == name) return ZARN_EINVAL;
    size_t length = (size_t)(nul - name);
    for (size_t k = 0; k < length; ++k)
      if (name[k] >= 0x80) return ZARN_ENOTSUP;
    uint32_t offset = be32(data + at);
    uint32_t size = be32(data + at + 4);
    // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file, offset
    // 90 with size 11 fails because only 10 bytes remain. The index passes check_members 0, so its
    // offsets and sizes are taken as stored.
    if (check_members && (offset > file_size || file_size - offset < size)) return ZARN_EINVAL;
    // The name is copied because the index frees its header buffer after parsing while the entries
    // live on.
    char* copy = (char*)malloc(length + 1);
    if (!copy) return ZARN_ENOMEM;
    memcpy(copy, name, length + 1);
    (*entries)[i].name = copy;
    (*entries)[i].offset = offset;
    (*entries)[i].size = size;
    *count = i + 1;
    // Steps over both words, the name and its NUL: a 3-letter name advances 12 bytes.
    at += 8 + (uint32_t)length + 1;
  }
  return 0;
}

// A linear scan in directory order. The result points into the array and dies with it at the
// release or close.
const BigDirectoryEntry* speech_directory_find(const BigDirectoryEntry* entries, uint32_t count, const char* name) {
  for (uint32_t i = 0; i < count; ++i)
    if (names_match(name, entries[i].name)) return &entries[i];
  return nullptr;
}

// ---- SpeechArchive ----

int speech_archive_load(SpeechArchive* archive, FileService* service, const char* path, uint32_t priority) {
  if (!archive || !service || !path || priority < 1 || priority > 255 || archive->service) return ZARN_EINVAL;
  // Bound before anything can fail: the release step takes a null service to mean there is nothing
  // to give back.
  archive->service = service;
  archive->priority = priority;
  if (!asset_file_load(&archive->file, service, path, (int32_t)priority)) {
    const FileStatus& s = archive->file.status;
    if (s.code) return s.code;
    return s.kind == FILE_STATUS_NOT_FOUND ? ZARN_ENOENT : ZARN_EIO;
  }
  const uint8_t* data = archive->file.data;
  uint64_t size = archive->file.size;
  if (!data || size < SPEECH_ARCHIVE_MIN_HEADER) return ZARN_EINVAL;
  if (!magic_ok(data)) return ZARN_ENOTSUP;
  uint32_t h = be32(data + 12);
  // The parser relies on this range: below 16 its subtraction would wrap, and above the file size
  // it would read past the loaded bytes.
  if (h < SPEECH_ARCHIVE_MIN_HEADER || h > size) return ZARN_EINVAL;
  return speech_directory_parse(data, h, size, 1, &archive->entries, &archive->entry_count);
}

// A null result with error 0 means the name is simply not in the directory; the other null results
// set an error.
const BigDirectoryEntry* speech_archive_find(const SpeechArchive* archive, const char* name, int32_t* error) {
  if (error) *error = 0;
  if (!archive || !name || !archive->entries) {
    if (error) *error = ZARN_EINVAL;
    return nullptr;
  }
  for (const uint8_t* p = (const uint8_t*)name; *p; ++p) {
    if (*p >= 0x80) {
      if (error) *error = ZARN_ENOTSUP;
      return nullptr;
    }
  }
  return speech_directory_find(archive->entries, archive->entry_count, name);
}

int speech_archive_release_step(SpeechArchive* archive, SpeechCloseStatus* status) {
  if (status) *status = SpeechCloseStatus{};
  if (!archive || !status) return ZARN_EINVAL;
  // A cleared or never loaded archive reports done at once, so a step repeated after the last one
  // does no harm.
  if (!archive->service) {
    status->done = 1;
    return 0;
  }
  SpeechCloseStatus* own = &archive->close_status;
  // The file's errors are copied before the busy test, so a caller that gets 16 still sees them in
  // status. A value already kept is not replaced.
  if (own->error == 0) own->error = archive->file.last_error;
  if (own->second_error == 0) own->second_error = archive->file.sticky_error;
  *status = *own;
  // Banks hold pointers into file.data, so they have to be removed before the bytes can go.
  if (archive->banks || archive->event_tables) return ZARN_EBUSY;
  AssetReleaseResult released;
  int rc = asset_file_release_status(&archive->file, archive->service, &released);
  // Nothing has been cleared yet, so the next call repeats the release with the record intact. The
  // result is nonzero here even if the service gave no error.
  if (!released.done) return rc ? rc : ZARN_EIO;
  // Read out now, since own lies inside the record that the memset clears.
  int second = own->second_error;
  status->done = 1;
  free_entries(archive->entries, archive->entry_count);
  memset(archive, 0, sizeof *archive);
  return second;
}

// ---- SpeechArchiveIndex ----

namespace {

// Each of these wrappers tests its own entry, so a table may replace one call and leave the others
// to the file service.
bool ops_submit(SpeechArchiveIndex* x, FileJob* job) {
  const SpeechFileOps* o = x->file_ops;
  return o && o->submit ? o->submit(o->user, x->service, job) : file_service_submit(x->service, job);
}

int ops_wait(SpeechArchiveIndex* x, FileJob* job, FileWaitResult* r) {
  const SpeechFileOps* o = x->file_ops;
  return o && o->wait_status ? o->wait_status(o->user, x->service, job, r) : file_service_wait_status(x->service, job, r);
}

int ops_finish(SpeechArchiveIndex* x, FileJob* job, FileFinishResult* r) {
  const SpeechFileOps* o = x->file_ops;
  return o && o->finish_status ? o->finish_status(o->user, x->service, job, r)
                               : file_service_finish_status(x->service, job, r);
}

int32_t ops_run(SpeechArchiveIndex* x, FileExclusiveFn fn, void* user) {
  const SpeechFileOps* o = x->file_ops;
  int32_t p = (int32_t)x->priority;
  return o && o->run_exclusive ? o->run_exclusive(o->user, x->service, p, fn, user)
                               : file_service_run_exclusive(x->service, p, fn, user);
}

bool ops_size(SpeechArchiveIndex* x, uint32_t* size, FileStatus* status) {
  const SpeechFileOps* o = x->file_ops;
  return o && o->query_size ? o->query_size(o->user, x->service, x->path, size, status)
                            : file_service_query_size(x->service, nullptr, x->path, size, status);
}

// The first error stays: 5 followed by 22 leaves 5, and 0 never counts as an error.
void latch(SpeechArchiveIndex* x, int to_second, int error) {
  if (!error) return;
  int32_t* slot = to_second ? &x->second_error : &x->error;
  if (*slot == 0) *slot = error;
}

// Waits for the pending job and retires it: 0, the wait's or the finish's error, the job's
// own failure, or 16 while it has not finished (the job stays pending).
int job_complete(SpeechArchiveIndex* x, uint64_t* transferred) {
  FileJob* job = x->job;
  // The slot was chosen at submission, so a job begun while opening still reports to error when
  // the close finishes it.
  int to_second = x->job_to_second;
  FileWaitResult waited = {};
  int wait_rc = ops_wait(x, job, &waited);
  if (wait_rc) latch(x, to_second, wait_rc);
  // Until the job is retired the service may still use its memory, so it is neither freed nor
  // forgotten here.
  if (!waited.done && !waited.idle) return wait_rc ? wait_rc : ZARN_EBUSY;
  FileFinishResult finished = {};
  int finish_rc = ops_finish(x, job, &finished);
  if (finish_rc) latch(x, to_second, finish_rc);
  if (!finished.retired) return wait_rc ? wait_rc : finish_rc ? finish_rc : ZARN_EBUSY;
  const FileStatus& s = finished.status;
  // An opened handle is kept even if the wait or finish reported an error, so that it can still be
  // closed. A close that fails leaves the handle in place for another try.
  if (job->kind == FILE_JOB_OPEN && s.handle) x->handle = s.handle;
  if (job->kind == FILE_JOB_CLOSE && s.kind == FILE_STATUS_OK) x->handle = nullptr;
  if (transferred) *transferred = s.transferred;
  x->last_status = s;
  // The wait's error goes before the finish's, then the job's own status, then the error in the
  // wait result.
  int result = wait_rc ? wait_rc : finish_rc;
  if (!result && s.kind != FILE_STATUS_OK) result = status_error(s);
  if (!result && waited.error) result = waited.error;
  latch(x, to_second, result);
  x->last_result = result;
  free(job);
  x->job = nullptr;
  return result;
}

// Runs one job from submission to retirement. A job left pending by an earlier call makes this
// answer 16 without submitting another.
int run_job(SpeechArchiveIndex* x, int32_t kind, const void* target, uint64_t offset, void* buffer,
            uint64_t length, int32_t priority, uint64_t* transferred) {
  if (transferred) *transferred = 0;
  if (x->job) return ZARN_EBUSY;
  int to_second = x->closing;
  FileJob* job = (FileJob*)calloc(1, sizeof(FileJob));
  if (!job) {
    latch(x, to_second, ZARN_ENOMEM);
    return ZARN_ENOMEM;
  }
  job->kind = kind;
  job->priority = priority;
  job->target = target;
  job->offset = offset;
  job->buffer = buffer;
  job->length = length;
  // A refused job never becomes pending, so it is freed here, after its status has been copied
  // out.
  if (!ops_submit(x, job)) {
    int error = job->status.code ? job->status.code : ZARN_EIO;
    latch(x, to_second, error);
    x->last_status = job->status;
    free(job);
    return error;
  }
  // Recorded before the wait, so that a job still running when job_complete gives up belongs to
  // the record and can be finished later.
  x->job = job;
  x->job_to_second = to_second;
  return job_complete(x, transferred);
}

// Carries the index in and the error out through the single user pointer of the exclusive call.
struct IndexRead {
  SpeechArchiveIndex* index;
  int error;
};

// Returns at the first failure without cleaning up; index_reader deals with the buffer and the
// handle in each case.
int read_header(SpeechArchiveIndex* x) {
  int32_t p = (int32_t)x->priority;
  int rc = run_job(x, FILE_JOB_OPEN, x->path, 0, nullptr, 0, p, nullptr);
  if (rc) return rc;
  x->header = (uint8_t*)malloc(SPEECH_INDEX_FIRST_READ);
  if (!x->header) return ZARN_ENOMEM;
  uint64_t got = 0;
  rc = run_job(x, FILE_JOB_READ, x->handle, 0, x->header, SPEECH_INDEX_FIRST_READ, p - 1, &got);
  if (rc) return rc;
  // A file shorter than the first read is fine, provided the fixed 16 bytes arrived and, further
  // down, the whole header did.
  if (got < SPEECH_ARCHIVE_MIN_HEADER) return ZARN_EINVAL;
  if (!magic_ok(x->header)) return ZARN_ENOTSUP;
  uint32_t h = be32(x->header + 12);
  if (h < SPEECH_ARCHIVE_MIN_HEADER) return ZARN_EINVAL;
  if (h > SPEECH_INDEX_FIRST_READ) {
    // A short first read means the file ended there, so a header said to be longer cannot be
    // complete.
    if (got != SPEECH_INDEX_FIRST_READ) return ZARN_EINVAL;
    // A damaged length must not size the buffer: the header cannot be longer than the file.
    uint32_t file_size = 0;
    FileStatus sized = {};
    if (!ops_size(x, &file_size, &sized)) return sized.code ? sized.code : ZARN_EIO;
    if (h > file_size) return ZARN_EINVAL;
    uint8_t* grown = (uint8_t*)realloc(x->header, h);
    if (!grown) return ZARN_ENOMEM;
    // Stored only after the realloc succeeded; on failure x->header still owns the old block.
    x->header = grown;
    // A 3000-byte header leaves 296 bytes to read at offset 2704.
    uint32_t rest = h - SPEECH_INDEX_FIRST_READ;
    rc = run_job(x, FILE_JOB_READ, x->handle, SPEECH_INDEX_FIRST_READ, x->header + SPEECH_INDEX_FIRST_READ, rest,
                 p - 1, &got);
    if (rc) return rc;
    if (got != rest) return ZARN_EINVAL;
  } else if (got < h) {
    return ZARN_EINVAL;
  }
  if (!magic_ok(x->header)) return ZARN_ENOTSUP;
  return speech_directory_parse(x->header, h, 0, 0, &x->entries, &x->entry_count);
}

int32_t index_reader(void* user, int32_t) {
  IndexRead* r = (IndexRead*)user;
  SpeechArchiveIndex* x = r->index;
  int error = read_header(x);
  // A pending read may still write into the buffer, so it then stays until
  // speech_archive_index_close has retired the job.
  if (!x->job) {
    free(x->header);
    x->header = nullptr;
  }
  int close_error = 0;
  // Closes the file after success and failure alike. With a job pending run_job answers 16, and
  // the handle is left to the later close.
  if (x->handle) close_error = run_job(x, FILE_JOB_CLOSE, x->handle, 0, nullptr, 0, (int32_t)x->priority - 1, nullptr);
  r->error = error ? error : close_error;
  latch(x, 0, r->error);
  // Says only that the reader ran; the outcome travels in r->error.
  return 1;
}

struct IndexClose {
  SpeechArchiveIndex* index;
  int error;
};

int32_t index_closer(void* user, int32_t) {
  IndexClose* c = (IndexClose*)user;
  SpeechArchiveIndex* x = c->index;
  // The pending job comes first: run_job refuses a second one, and a pending open may still
  // deliver a handle to close. Once the job is retired its failure is latched and does not stop
  // the close.
  if (x->job) {
    int rc = job_complete(x, nullptr);
    if (x->job) {
      c->error = rc ? rc : ZARN_EBUSY;
      return 0;
    }
  }
  if (x->handle) {
    int rc = run_job(x, FILE_JOB_CLOSE, x->handle, 0, nullptr, 0, (int32_t)x->priority - 1, nullptr);
    if (rc) {
      c->error = rc;
      return 0;
    }
  }
  return 1;
}

void fill_close(const SpeechArchiveIndex* x, SpeechIndexCloseStatus* status) {
  status->error = x->error;
  status->second_error = x->second_error;
}

}  // namespace

int speech_archive_index_open(SpeechArchiveIndex* index, FileService* service, const char* path, uint32_t priority) {
  if (!index || !service || !path || priority < 1 || priority > 255 || index->service) return ZARN_EINVAL;
  index->service = service;
  index->priority = priority;
  size_t length = strlen(path);
  index->path = (char*)malloc(length + 1);
  if (!index->path) {
    latch(index, 0, ZARN_ENOMEM);
    return ZARN_ENOMEM;
  }
  // Copied because the open job targets this string and may outlast the call.
  memcpy(index->path, path, length + 1);
  IndexRead r = {index, 0};
  // Makes a close attempted during the exclusive call answer 16 instead of freeing the record
  // under the reader.
  index->busy = 1;
  int32_t ran = ops_run(index, index_reader, &r);
  index->busy = 0;
  if (ran && r.error == 0) {
    index->ready = 1;
    return 0;
  }
  // An exclusive call that did not run the reader leaves r.error at 0, which becomes 5 here.
  int error = r.error ? r.error : ZARN_EIO;
  latch(index, 0, error);
  return error;
}

const BigDirectoryEntry* speech_archive_index_find(const SpeechArchiveIndex* index, const char* name) {
  if (!index || !name || !index->ready || index->closing || !index->entries) return nullptr;
  return speech_directory_find(index->entries, index->entry_count, name);
}

int speech_archive_index_close(SpeechArchiveIndex* index, SpeechIndexCloseStatus* status) {
  if (status) *status = SpeechIndexCloseStatus{};
  if (!index || !status || !index->service) return ZARN_EINVAL;
  fill_close(index, status);
  if (index->busy) return ZARN_EBUSY;
  index->busy = 1;
  // Stays set if this step cannot finish: from now on lookups find nothing and failures of new
  // jobs go to second_error. Calling again resumes with whatever job or handle is left.
  index->closing = 1;
  if (index->job || index->handle) {
    IndexClose c = {index, 0};
    int32_t ran = ops_run(index, index_closer, &c);
    index->busy = 0;
    if (!ran && c.error == 0) c.error = ZARN_EIO;
    latch(index, 1, c.error);
    fill_close(index, status);
    if (!ran) return c.error;
    if (index->job || index->handle) return c.error ? c.error : ZARN_EIO;
  }
  int second = index->second_error;
  free_entries(index->entries, index->entry_count);
  free(index->header);
  free(index->path);
  // Filled once more before the memset wipes the errors along with file_ops; done is set last,
  // when nothing is held any more.
  fill_close(index, status);
  memset(index, 0, sizeof *index);
  status->done = 1;
  return second;
}
