// Reading map files and flattening them with their includes into one text whose line
// markers ('# N "path"') record where each line came from.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/sync_load.h"
#include "game/rider/input/input_map.h"
#include "host/common/status.h"

namespace {

// Replaces the whole status, including any handle a job left in it, so a handle has to be taken
// out first.
void status_set(FileStatus* s, int32_t kind, int32_t code = 0) {
  *s = FileStatus{};
  s->kind = kind;
  s->code = code;
}

struct FileLoadRun {
  FileService* service;
  InputMapPreprocessor* pre;
  InputMapSourceFile* file;
  const char* path;
};

// Submits, waits for and finishes one job; its status goes into the preprocessor.
bool input_map_file_job(FileLoadRun* run, FileJob* job) {
  FileStatus* st = &run->pre->status;
  if (!file_service_submit(run->service, job)) {
    *st = job->status;
    return false;
  }
  // Finish is tried even after a failed wait, as the job sits on the caller's stack. The code and
  // kind are then filled in just where the status has none, so the failure doesn't look like
  // success.
  int32_t wait_error = 0;
  bool waited = file_service_wait(run->service, job, &wait_error);
  FileFinishResult finished;
  memset(&finished, 0, sizeof finished);
  bool done = file_service_finish_status(run->service, job, &finished) == 0 && finished.retired;
  *st = finished.status;
  if (!waited || !done) {
    if (st->code == 0) st->code = wait_error ? wait_error : ZARN_EIO;
    if (st->kind == 0) st->kind = FILE_STATUS_SYSTEM;
    return false;
  }
  return st->kind == FILE_STATUS_OK && st->code == 0;
}

// Runs open, size, read and close in turn, each as its own job, and returns 1 for success. Each
// job overwrites pre->status.
int32_t input_map_file_load(void* user, int32_t p) {
  FileLoadRun* run = (FileLoadRun*)user;
  InputMapSourceFile* file = run->file;
  FileStatus* st = &run->pre->status;
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.priority = p;
  open.target = run->path;
  bool ok = input_map_file_job(run, &open);
  // Taken even when the open reports failure, so that the close below still runs.
  if (st->handle) file->handle = st->handle;
  if (ok && !file->handle) {
    status_set(st, FILE_STATUS_BAD_REQUEST);
    ok = false;
  }
  uint64_t size = 0;
  if (ok) {
    FileJob job = {};
    job.kind = FILE_JOB_SIZE;
    job.priority = p - 1;
    job.target = file->handle;
    ok = input_map_file_job(run, &job);
    size = st->size;
    if (ok && size >= FILE_JOB_OFFSET_LIMIT) {
      status_set(st, FILE_STATUS_BAD_REQUEST);
      ok = false;
    }
  }
  if (ok) {
    // malloc(0) may return null, which would pass for a lack of memory, so an empty file gets one
    // byte. It then skips the read.
    file->contents = (uint8_t*)malloc(size ? size : 1);
    if (!file->contents) {
      status_set(st, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
      ok = false;
    }
  }
  if (ok && size != 0) {
    FileJob job = {};
    job.kind = FILE_JOB_READ;
    job.priority = p - 1;
    job.target = file->handle;
    job.buffer = file->contents;
    job.length = size;
    ok = input_map_file_job(run, &job);
    // A read that comes up short counts as a failure, and the file's length stays unset.
    if (ok && st->transferred < size) {
      st->kind = FILE_STATUS_READ_FAILED;
      ok = false;
    }
  }
  if (ok) file->length = size;
  if (file->handle) {
    FileStatus kept = *st;
    FileJob job = {};
    job.kind = FILE_JOB_CLOSE;
    job.priority = p - 1;
    job.target = file->handle;
    bool closed = input_map_file_job(run, &job);
    // A handle that would not close stays in file, where input_map_preprocess_release finds it and
    // tries again.
    if (closed) file->handle = nullptr;
    if (!ok) *st = kept;  // the first failure is the one reported
    ok = ok && closed;
  }
  return ok ? 1 : 0;
}

bool file_service_read(void* user, InputMapPreprocessor* pre, InputMapSourceFile* file, const char* path) {
  FileLoadRun run = {(FileService*)user, pre, file, path};
  status_set(&pre->status, FILE_STATUS_SYNC_REFUSED);  // stays when the run never starts
  return file_service_run_exclusive(run.service, file->priority, input_map_file_load, &run) != 0;
}

// Grows by 1024 below 2050 and by half from there on: 2048, 3072, 4608, 6912. The text may move,
// so no pointer into it may be kept across an emit. On failure the old buffer stays in place for
// the release.
bool text_reserve(InputMapPreprocessor* pre, uint64_t more) {
  uint64_t need = pre->length + more;
  if (need <= pre->capacity) return true;
  uint64_t cap = pre->capacity;
  while (cap < need) cap = cap < 2050 ? cap + 1024 : cap + cap / 2;
  char* grown = (char*)realloc(pre->text, cap);
  if (!grown) {
    status_set(&pre->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return false;
  }
  pre->text = grown;
  pre->capacity = cap;
  return true;
}

bool input_map_emit_char(InputMapPreprocessor* pre, char c) {
  if (!text_reserve(pre, 1)) return false;
  pre->text[pre->length++] = c;
  return true;
}

bool emit_bytes(InputMapPreprocessor* pre, const char* s, uint64_t n) {
  if (!text_reserve(pre, n)) return false;
  memcpy(pre->text + pre->length, s, n);
  pre->length += n;
  return true;
}

bool input_map_emit_marker(InputMapPreprocessor* pre, int32_t line, const char* path) {
  char head[32];
  // At most 15 characters: "# ", up to 11 for the number, then a space and a quote. So head is
  // never cut short and n is the true length.
  int n = snprintf(head, sizeof head, "# %d \"", line);
  return emit_bytes(pre, head, (uint64_t)n) && emit_bytes(pre, path, strlen(path)) && emit_bytes(pre, "\"\n", 2);
}

// '\r' counts as blank so that a CRLF line end is accepted after an include's closing quote.
bool blank(uint8_t c) { return c == '\t' || c == '\r' || c == ' '; }
bool letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Names that would leave the maps' folder, or that the path rules read as a device or a
// pipe, are refused.
bool include_name_safe(const char* name, uint64_t n) {
  if (n == 0 || name[0] == '/' || name[0] == '\\') return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (name[i] == ':' || name[i] == '|' || name[i] == 0) return false;
    // Refuses two dots in a row anywhere, so "a..b" fails as well as "../a".
    if (name[i] == '.' && i + 1 < n && name[i + 1] == '.') return false;
  }
  return true;
}

// prefix is the root file's path, cut after its last slash by prefix_length. Includes at any depth
// are resolved against it, not against the including file: from "data/config/input.map",
// "sub/a.map" gives data/config/sub/a.map, and "b.map" included inside that gives
// data/config/b.map.
struct Flatten {
  InputMapPreprocessor* pre;
  const InputMapReader* reader;
  const char* prefix;
  uint64_t prefix_length;
};

bool input_map_preprocess_file(Flatten* f, const char* path, int32_t priority);

// The position after the line end at or after i (or the end).
uint64_t after_line(const uint8_t* s, uint64_t n, uint64_t i) {
  while (i < n && s[i] != '\n') ++i;
  return i < n ? i + 1 : n;
}

// Handles a "#" line starting at i; *next is where the walk goes on. False on failure.
bool directive(Flatten* f, InputMapSourceFile* file, const char* path, int32_t* line, uint64_t i, uint64_t* next) {
  const uint8_t* s = file->contents;
  uint64_t n = file->length;
  uint64_t j = i + 1;
  while (j < n && blank(s[j])) ++j;
  char word[16];
  uint32_t w = 0;
  while (j < n && w < 15 && letter(s[j])) word[w++] = (char)s[j++];
  word[w] = 0;
  *next = after_line(s, n, i);
  bool dropped_end = *next > 0 && s[*next - 1] == '\n';
  if (strcmp(word, "include") != 0) {
    if (dropped_end) ++*line;
    return true;
  }
  while (j < n && blank(s[j])) ++j;
  bool ok = j < n && s[j] == '"';
  uint64_t name = j + 1, end = name;
  if (ok) {
    while (end < n && s[end] != '"' && s[end] != '\n') ++end;
    ok = end < n && s[end] == '"';
  }
  if (ok) {
    uint64_t k = end + 1;
    while (k < n && blank(s[k])) ++k;
    ok = k == n || s[k] == '\n';
  }
  int32_t include_line = *line;
  if (dropped_end) ++*line;
  if (!ok) return true;
  uint64_t name_length = end - name;
  if (!include_name_safe((const char*)s + name, name_length)) {
    status_set(&f->pre->status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  char* full = (char*)malloc(f->prefix_length + name_length + 1);
  if (!full) {
    status_set(&f->pre->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return false;
  }
  memcpy(full, f->prefix, f->prefix_length);
  memcpy(full + f->prefix_length, s + name, name_length);
  full[f->prefix_length + name_length] = 0;
  bool done = input_map_preprocess_file(f, full, file->priority);
  free(full);
  return done && input_map_emit_marker(f->pre, include_line + 1, path);
}

// Comments and directives are recognised at the start of a line, after blanks or after another
// comment. Other text is copied as it is up to its line end, including any comment marks further
// along.
bool walk(Flatten* f, InputMapSourceFile* file, const char* path) {
  InputMapPreprocessor* pre = f->pre;
  const uint8_t* s = file->contents;
  uint64_t n = file->length;
  uint64_t i = 0;
  int32_t line = 1;
  while (i < n) {
    while (i < n && blank(s[i])) {
      if (!input_map_emit_char(pre, (char)s[i])) return false;
      ++i;
    }
    if (i >= n) break;
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
      if (i >= n) break;
      // The line end of a dropped comment is kept, so that the lines after it still match the
      // count set by the last marker.
      if (!input_map_emit_char(pre, '\n')) return false;
      ++i;
      ++line;
    } else if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
      i += 2;
      bool line_end = false;
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
        if (s[i] == '\n') {
          if (!input_map_emit_char(pre, '\n')) return false;
          line_end = true;
          ++line;
        }
        ++i;
      }
      if (i >= n) break;  // never closed: the file ends here
      i += 2;
      // A block comment within one line leaves a space; one that spans lines has already left its
      // line ends.
      if (!line_end && !input_map_emit_char(pre, ' ')) return false;
    } else if (s[i] == '#') {
      uint64_t next = 0;
      if (!directive(f, file, path, &line, i, &next)) return false;
      i = next;
    } else {
      uint64_t end = after_line(s, n, i);
      if (!emit_bytes(pre, (const char*)s + i, end - i)) return false;
      // after_line moves at least one byte while i < n, so end is beyond i and end - 1 is a valid
      // index.
      if (s[end - 1] == '\n') ++line;
      i = end;
    }
  }
  return true;
}

bool input_map_preprocess_file(Flatten* f, const char* path, int32_t priority) {
  InputMapPreprocessor* pre = f->pre;
  // This limit is also what stops a file that includes itself.
  if (pre->depth >= INPUT_MAP_MAX_FILE_DEPTH) {
    status_set(&pre->status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  InputMapSourceFile* file = (InputMapSourceFile*)calloc(1, sizeof(InputMapSourceFile));
  if (!file) {
    status_set(&pre->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return false;
  }
  file->priority = priority;
  file->next = pre->include_stack;
  // Pushed before the read, so that the failure returns below can leave the file, its contents and
  // an open handle on the stack for input_map_preprocess_release.
  pre->include_stack = file;
  ++pre->depth;
  if (!f->reader->read(f->reader->user, pre, file, path)) return false;
  if (!input_map_emit_marker(pre, 1, path)) return false;
  if (!walk(f, file, path)) return false;
  // Nested includes have popped their own entries by now, so file is the top of the stack again.
  pre->include_stack = file->next;
  --pre->depth;
  free(file->contents);
  free(file);
  return true;
}

}  // namespace

bool input_map_preprocess_with(InputMapPreprocessor* pre, const InputMapReader* reader, const char* path,
                               int32_t priority) {
  if (!pre) return false;
  // A preprocessor still holding text or files from an earlier run has to be released first.
  if (!reader || !reader->read || !path || pre->text || pre->include_stack) {
    status_set(&pre->status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  pre->text = (char*)malloc(2048);
  if (!pre->text) {
    status_set(&pre->status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return false;
  }
  pre->capacity = 2048;
  pre->length = 0;
  pre->depth = 0;
  const char* slash = strrchr(path, '/');
  // For "data/config/input.map" the prefix length is 12, slash included. Without a slash it is 0
  // and includes are opened by their bare names.
  Flatten f = {pre, reader, path, slash ? (uint64_t)(slash - path + 1) : 0};
  if (input_map_preprocess_file(&f, path, priority)) return true;
  // Covers a reader that fails without setting a status.
  if (pre->status.kind == FILE_STATUS_OK) status_set(&pre->status, FILE_STATUS_BAD_REQUEST);
  return false;
}

InputMapReader input_map_file_reader(FileService* files) { return InputMapReader{file_service_read, files}; }

bool input_map_preprocess(InputMapPreprocessor* pre, FileService* files, const char* path, int32_t priority) {
  if (pre && !files) {
    status_set(&pre->status, FILE_STATUS_BAD_REQUEST);
    return false;
  }
  InputMapReader reader = input_map_file_reader(files);
  return input_map_preprocess_with(pre, &reader, path, priority);
}

bool input_map_preprocess_release(InputMapPreprocessor* pre, FileService* files) {
  if (!pre) return false;
  while (pre->include_stack) {
    InputMapSourceFile* file = pre->include_stack;
    if (file->handle) {
      FileStatus status;
      // The failing file stays on the stack, so the release can be called again. files may be null
      // when no handle is left open.
      if (!files || !file_service_close_sync(files, file->priority, &file->handle, &status)) return false;
    }
    pre->include_stack = file->next;
    free(file->contents);
    free(file);
  }
  free(pre->text);
  // Clears the status too, so it has to be read before the release. The preprocessor can then be
  // used again.
  memset(pre, 0, sizeof *pre);
  return true;
}
