/*
 * Loads script packages as whole files and takes each through load, open, read and close on one of
 * a fixed set of channels. A load starts a file request; open waits for it and builds an archive
 * index over the bytes; read creates a walker and steps it; close undoes whatever the channel
 * holds. Busy flags turn away overlapping calls, and the channel's state is copied to the read
 * queue's matching channel. The first error on a channel sticks until close reports it.
 */
#include "script/host/script_package.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

const char kMainPath[] = "data/scripts/scdat.big|data/scripts/scdat_main.big";

void set_status(FileStatus* status, int32_t kind, int32_t code) {
  if (!status) return;
  *status = FileStatus{};
  status->kind = kind;
  status->code = code;
}

int fail(int32_t* error, int32_t code) {
  if (error) *error = code;
  return 0;
}

// Keeps the first nonzero error, so that a later one cannot hide what went wrong first.
void latch(int32_t* slot, int32_t error) {
  if (*slot == 0 && error != 0) *slot = error;
}

int32_t index_of(const ScriptPackageQueue* q, const ScriptPackageChannel* c) {
  // A pointer outside the channels array gives -1, which open, read and close turn into
  // ZARN_EINVAL.
  if (!q || !c || c < q->channels || c >= q->channels + SCRIPT_PACKAGE_CHANNELS) return -1;
  return (int32_t)(c - q->channels);
}

// The read queue's view of the channel, which its shutdown and the boot service's retire
// test for work in flight.
void mirror(ScriptPackageQueue* q, ScriptPackageChannel* c) {
  int32_t i = index_of(q, c);
  if (!q->reads || i < 0) return;
  AsyncReadChannel* r = &q->reads->channels[i];
  r->request = c->request;
  r->slots[0] = c->index;
  r->slots[1] = c->read_set;
  r->buffer = c->buffer;
  r->package = c->id;
  r->busy[0] = c->open_busy;
  r->busy[1] = c->read_busy;
  r->busy[2] = c->close_busy || c->close_requested;
}

void channel_clear(ScriptPackageQueue* q, ScriptPackageChannel* c) {
  memset(c, 0, sizeof *c);
  // Set after the wipe, because an id of 0 would name the main package.
  c->id = -1;
  mirror(q, c);
}

// Starts the whole-file load of path on a free channel; the channel is given back when no
// request was created.
int load_on(ScriptPackageQueue* q, ScriptPackageChannel* c, int32_t id, const char* path, SharedBuffer* buffer,
            uint64_t offset, uint64_t length, FileStatus* status) {
  size_t n = strlen(path);
  // 63 characters is the longest path that fits with its terminator.
  if (n >= SCRIPT_PACKAGE_PATH_BYTES) {
    set_status(status, FILE_STATUS_BAD_REQUEST, ZARN_EOVERFLOW);
    return 0;
  }
  if (buffer) {
    uint64_t size = shared_buffer_size(buffer);
    // offset is tested first so that size - offset cannot wrap: with size 100 and offset 80, a
    // length of 30 exceeds the 20 left and is refused.
    if (offset > size || length > size - offset || length > (uint64_t)INT_MAX) {
      set_status(status, FILE_STATUS_BAD_REQUEST, ZARN_ERANGE);
      return 0;
    }
  }
  channel_clear(q, c);
  memcpy(c->path, path, n + 1);
  c->id = id;
  // Number 7 gives "async00000007" and the -1 of a named package gives "async-0000001", as the
  // width counts the sign.
  snprintf(c->index_name, sizeof c->index_name, "async%08d", id);
  if (buffer) {
    if (!shared_buffer_retain(buffer)) {
      channel_clear(q, c);
      set_status(status, FILE_STATUS_SYSTEM, ZARN_EOVERFLOW);
      return 0;
    }
    c->buffer = buffer;
    c->buffer_offset = offset;
    c->buffer_length = length;
    // The request gets the channel's copy of the path, since the numbered and named loads build
    // theirs in local arrays.
    file_request_load_into(&c->request, q->reads->service, c->path, shared_buffer_data(buffer) + offset, length,
                           status);
  } else {
    file_request_load(&c->request, q->reads->service, c->path, status);
  }
  if (!c->request) {
    // Released before the clear, which would wipe the channel's pointer to the reference taken
    // above.
    shared_buffer_release(&c->buffer);
    channel_clear(q, c);
    return 0;
  }
  q->outstanding++;
  mirror(q, c);
  return 1;
}

bool queue_ready(const ScriptPackageQueue* q) { return q && q->reads && q->reads->service; }

}  // namespace

int script_package_channel_free(const ScriptPackageChannel* c) {
  return c && !c->request && !c->index && !c->read_set && !c->bytes && !c->buffer && !c->open_busy &&
         !c->read_busy && !c->close_busy && !c->close_requested;
}

int script_package_queue_init(ScriptPackageQueue* q, AsyncReadQueue* reads) {
  if (!q || !reads) return ZARN_EINVAL;
  memset(q, 0, sizeof *q);
  // Set before the loop, since clearing a channel mirrors it through reads.
  q->reads = reads;
  for (ScriptPackageChannel& c : q->channels) channel_clear(q, &c);
  return 0;
}

int script_package_queue_idle(const ScriptPackageQueue* q) {
  if (!q) return 1;
  for (const ScriptPackageChannel& c : q->channels) {
    if (!script_package_channel_free(&c)) return 0;
  }
  return 1;
}

int script_package_load_numbered(ScriptPackageQueue* q, int32_t number, ScriptPackageChannel** channel,
                                 FileStatus* status) {
  return script_package_load_into(q, number, nullptr, 0, 0, channel, status);
}

int script_package_load_into(ScriptPackageQueue* q, int32_t number, SharedBuffer* buffer, uint64_t offset,
                             uint64_t length, ScriptPackageChannel** channel, FileStatus* status) {
  // *channel must come in null, so a caller cannot lose a channel it still holds. These early
  // refusals leave status untouched.
  if (!queue_ready(q) || !channel || !status || *channel) return 0;
  set_status(status, FILE_STATUS_OK, 0);
  ScriptPackageChannel* c = nullptr;
  for (uint32_t i = SCRIPT_PACKAGE_FIRST_NUMBERED; i < SCRIPT_PACKAGE_CHANNELS && !c; ++i) {
    if (script_package_channel_free(&q->channels[i])) c = &q->channels[i];
  }
  if (!c) {
    set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOSPC);
    return 0;
  }
  char path[SCRIPT_PACKAGE_PATH_BYTES * 2];
  // Number 12 ends the path in "00000012.big", 48 characters in all, well under the channel's 64.
  snprintf(path, sizeof path, "data/scripts/scdat.big|data/scripts/%08d.big", number);
  if (!load_on(q, c, number, path, buffer, offset, length, status)) return 0;
  *channel = c;
  return 1;
}

int script_package_load_main(ScriptPackageQueue* q, FileStatus* status) {
  if (!queue_ready(q) || !status) return 0;
  set_status(status, FILE_STATUS_OK, 0);
  ScriptPackageChannel* c = &q->channels[SCRIPT_PACKAGE_MAIN];
  if (!script_package_channel_free(c)) {
    set_status(status, FILE_STATUS_SYSTEM, ZARN_EBUSY);
    return 0;
  }
  return load_on(q, c, 0, kMainPath, nullptr, 0, 0, status);
}

int script_package_load_named(ScriptPackageQueue* q, const char* name, FileStatus* status) {
  if (!queue_ready(q) || !name || !status) return 0;
  set_status(status, FILE_STATUS_OK, 0);
  ScriptPackageChannel* c = &q->channels[SCRIPT_PACKAGE_NAMED];
  if (!script_package_channel_free(c)) {
    set_status(status, FILE_STATUS_SYSTEM, ZARN_EBUSY);
    return 0;
  }
  char path[SCRIPT_PACKAGE_PATH_BYTES + 16];
  int n = snprintf(path, sizeof path, "data/scripts/scdat.big|data/scripts/scdat_%s.big", name);
  // snprintf returns the length it wanted, so a cut-off path is caught here too. The fixed text
  // takes 46 characters, which leaves 17 for the name.
  if (n < 0 || n >= (int)SCRIPT_PACKAGE_PATH_BYTES) {
    set_status(status, FILE_STATUS_BAD_REQUEST, ZARN_EOVERFLOW);
    return 0;
  }
  return load_on(q, c, -1, path, nullptr, 0, 0, status);
}

int script_package_open(ScriptPackageQueue* q, ScriptPackageChannel* c, FileStatus* status, int32_t* error) {
  if (error) *error = 0;
  if (!q || !error || index_of(q, c) < 0) return fail(error, ZARN_EINVAL);
  if (c->close_busy || c->close_requested || c->open_busy || c->read_busy) return fail(error, ZARN_EBUSY);
  // Opening an open channel succeeds at once, which lets script_package_open_read be called again
  // while the read is unfinished.
  if (c->index) return 1;
  int32_t rc = 0;
  c->open_busy = 1;
  if (c->request) {
    uint64_t total = 0;
    FileStatus local;
    FileStatus* s = status ? status : &local;
    // The order is fixed: wait, check success, take the bytes, close. A load into a shared buffer
    // has no bytes to take. The first failing step sets rc and skips the rest, so outstanding
    // drops only once the request is closed.
    if (!file_request_wait(c->request, &total, s)) {
      rc = s->code ? s->code : ZARN_EIO;
    } else if (!file_request_succeeded(c->request)) {
      rc = ZARN_ECANCELED;
    } else if (!c->buffer && !file_request_take_data(c->request, &c->bytes, &c->length)) {
      rc = ZARN_EBUSY;
    } else if (!file_request_close(&c->request, s)) {
      rc = s->code ? s->code : ZARN_EBUSY;
    } else {
      q->outstanding--;
    }
  }
  // Also reached without a request, so a retry after a failed index build starts here.
  if (rc == 0 && !c->index) {
    if (c->buffer) {
      rc = archive_index_open_shared(&c->index, c->buffer, c->buffer_offset, c->buffer_length);
    } else if (c->bytes) {
      rc = archive_index_open(&c->index, &c->bytes, c->length);
      if (rc == 0) c->length = 0;
    } else {
      rc = ZARN_ENODATA;
    }
  }
  c->open_busy = 0;
  if (rc) latch(&c->error, rc);
  mirror(q, c);
  return rc == 0 ? 1 : fail(error, rc);
}

int script_package_read(ScriptPackageQueue* q, ScriptPackageChannel* c, AnimBankSlots* animation,
                        SoundBankSlots* sound, ScriptHost* host, const int32_t* key, int32_t* error) {
  if (error) *error = 0;
  if (!q || !error || index_of(q, c) < 0) return fail(error, ZARN_EINVAL);
  if (c->close_busy || c->close_requested || c->open_busy || c->read_busy) return fail(error, ZARN_EBUSY);
  if (!c->index || !animation || !sound || !host || !key) return fail(error, ZARN_EINVAL);
  c->read_busy = 1;
  int32_t rc = 0;
  // The walker stays in read_set between calls, so a call after ZARN_EBUSY steps the same walker
  // instead of starting over.
  if (!c->read_set &&
      !archive_walker_open(&c->read_set, c->index, c->index_name, animation, key, sound, host, &q->reads->pool, &rc)) {
    rc = rc ? rc : ZARN_EIO;
  }
  bool done = false;
  if (rc == 0) {
    done = archive_walker_step(c->read_set, &rc);
    if (!done && rc == 0) rc = ZARN_EIO;
  }
  c->read_busy = 0;
  // ZARN_EBUSY only means "call again" and is not kept; another code sticks and makes the close
  // report unclean.
  if (rc && rc != ZARN_EBUSY) latch(&c->error, rc);
  mirror(q, c);
  return done ? 1 : fail(error, rc);
}

int script_package_open_read(ScriptPackageQueue* q, ScriptPackageChannel* c, AnimBankSlots* animation,
                             SoundBankSlots* sound, ScriptHost* host, const int32_t* key, FileStatus* status,
                             int32_t* error) {
  if (!script_package_open(q, c, status, error)) return 0;
  return script_package_read(q, c, animation, sound, host, key, error);
}

int script_package_close(ScriptPackageQueue* q, ScriptPackageChannel* c, FileStatus* status, StepResult* result) {
  if (result) *result = StepResult{};
  if (!q || !result || index_of(q, c) < 0) return ZARN_EINVAL;
  result->error = c->error;
  result->error2 = c->error2;
  if (c->close_busy) return ZARN_EBUSY;
  if (c->open_busy || c->read_busy) {
    // Open and read refuse from now on, so the channel can only move towards its close. The caller
    // has to call again, as nothing here finishes the close by itself.
    c->close_requested = 1;
    mirror(q, c);
    return ZARN_EBUSY;
  }
  c->close_busy = 1;
  int rc = 0;
  FileStatus local;
  FileStatus* s = status ? status : &local;
  if (c->request) {
    FileRequestResult r;
    // close_step records how far the request has got: 0 cancel, 1 wait, 2 close, 3 gone. A call
    // that came back busy resumes at its step and does not cancel twice.
    if (c->close_step == 0) {
      int32_t started = 0;
      rc = file_request_cancel(c->request, &started, &r);
      if (rc == 0 && r.done) c->close_step = 1;
      else if (rc == 0) rc = ZARN_EBUSY;
    }
    if (rc == 0 && c->close_step == 1) {
      uint64_t total = 0;
      int w = file_request_wait_status(c->request, &total, s, &r);
      if (r.done) {
        // The wait's result goes to error2, apart from the errors of opening and reading.
        latch(&c->error2, w);
        c->close_step = 2;
      } else {
        rc = w ? w : ZARN_EBUSY;
      }
    }
    if (rc == 0 && c->close_step == 2) {
      int cl = file_request_close_status(&c->request, s, &r);
      if (r.done) {
        q->outstanding--;
        c->close_step = 3;
      } else {
        rc = cl ? cl : ZARN_EBUSY;
      }
    }
  }
  // The walker goes before the index it was opened on, and both before the memory beneath them.
  if (rc == 0 && c->read_set) {
    int32_t done = 0;
    int w = archive_walker_close(&c->read_set, &done);
    if (done) {
      latch(&c->error, w);
    } else {
      rc = w ? w : ZARN_EBUSY;
    }
  }
  if (rc) {
    c->close_busy = 0;
    mirror(q, c);
    // Other failures are latched but still answered as ZARN_EBUSY, because the channel is not free
    // and the close must be called again.
    return rc == ZARN_EBUSY ? rc : (latch(&c->error, rc), ZARN_EBUSY);
  }
  // Copied to the queue before channel_clear wipes the channel's own error.
  latch(&q->error, c->error);
  archive_index_release(&c->index);
  shared_buffer_release(&c->buffer);
  free(c->bytes);
  result->done = 1;
  result->error = c->error;
  result->error2 = c->error2;
  result->clean = c->error == 0 && c->error2 == 0;
  channel_clear(q, c);
  return 0;
}
