// The save icon copy's step machine.
#include "files/saves/save_icon_copy.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Indexed by icon kind, so the order has to match the enum: 0 replay, 1 game, 2 options.
const char* const kIconPaths[] = {"data/icon/Replay/SaveImage.xbx", "data/icon/Game/SaveImage.xbx",
                                  "data/icon/Options/SaveImage.xbx"};

// Keeps the first error and drops later ones. Noting 0 changes nothing, so callers can pass a
// result without testing it.
void note_error(SaveIconCopy* c, int error) {
  if (c->result_error == 0) c->result_error = error;
}

// Frees the icon first, because the memset would lose its pointer. It closes no request and
// finishes no write, so both must have ended before. All zero is also the idle state.
void reset(SaveIconCopy* c) {
  free(c->icon_data);
  memset(c, 0, sizeof *c);
}

bool off_owner(const SaveIconCopy* c) { return !file_service_on_owner_thread(c->service); }

// The load's first error: what the request reported, its status code, or 5 for a failed
// status without one.
int load_error(int reported, const FileRequestResult& r, const FileStatus& status) {
  if (reported) return reported;
  if (r.first_error) return r.first_error;
  if (status.code) return status.code;
  return status.kind != FILE_STATUS_OK ? ZARN_EIO : 0;
}

int step_wait_load(SaveIconCopy* c, bool* wait) {
  FileRequestResult r;
  int rc = file_request_query(c->request, &r);
  if (rc != 0) return rc;
  // After a cancel, an unfinished request still goes on to the wait below, so that it is brought
  // to its end.
  if (!r.done && !file_request_was_cancelled(c->request) && !c->cancel_requested) {
    *wait = true;
    return 0;
  }
  uint64_t total = 0;
  FileStatus status = {};
  rc = file_request_wait_status(c->request, &total, &status, &r);
  // Until the request is done the state stays put and the next step comes back here.
  if (!r.done) return rc ? rc : ZARN_EBUSY;
  bool cancelled = status.kind == FILE_STATUS_CANCELLED || status.cancelled || file_request_was_cancelled(c->request);
  if (cancelled || c->cancel_requested) {
    // A cancel counts as a skip, not an error: result_error is untouched and the loaded data is
    // not taken.
    c->skipped = 1;
  } else {
    int error = load_error(rc, r, status);
    note_error(c, error);
    if (error == 0 && !file_request_take_data(c->request, &c->icon_data, &c->icon_size)) note_error(c, ZARN_EIO);
  }
  // Skipped and failed loads take this way too, because the next state is where the request gets
  // closed.
  c->state = SAVE_ICON_START_WRITE;
  return 0;
}

int step_start_write(SaveIconCopy* c) {
  FileStatus status = {};
  FileRequestResult r;
  int rc = file_request_close_status(&c->request, &status, &r);
  if (!r.done) return rc ? rc : ZARN_EBUSY;
  // Recorded apart from result_error: a sticky error alone does not stop the write.
  if (r.sticky_error && c->result_sticky == 0) c->result_sticky = r.sticky_error;
  if (c->skipped || c->result_error != 0 || c->cancel_requested) {
    c->state = SAVE_ICON_FINISHED;
    return 0;
  }
  rc = save_store_begin_image(c->store, c->title, c->icon_data, c->icon_size, nullptr, nullptr);
  if (rc != 0) {
    note_error(c, rc);
    c->state = SAVE_ICON_FINISHED;
    return 0;
  }
  // Marks a store operation that still has to be finished. Cancel, abort and free go by this flag.
  c->writing = 1;
  c->state = SAVE_ICON_WAIT_WRITE;
  return 0;
}

int step_wait_write(SaveIconCopy* c, bool* wait) {
  // After a cancel there is no point in waiting for completion, so the poll is left out and the
  // write is finished at once.
  if (!c->cancel_requested) {
    int completed = 0;
    SaveIoResult polled;
    int rc = save_store_poll(c->store, &completed, &polled);
    if (rc != 0) return rc;
    if (!completed) {
      *wait = true;
      return 0;
    }
  }
  SaveIoResult r;
  SaveOpStatus st;
  int rc = save_store_finish(c->store, &r, &st);
  // st.done decides, not rc: once done, the write is over and its error comes from r or else st.
  if (!st.done) return rc ? rc : ZARN_EBUSY;
  c->writing = 0;
  c->store_result = r;
  note_error(c, r.error ? r.error : st.error);
  c->state = SAVE_ICON_FINISHED;
  return 0;
}

}  // namespace

const char* save_icon_path(uint32_t kind) { return kind <= SAVE_ICON_OPTIONS ? kIconPaths[kind] : nullptr; }

int save_icon_copy_begin(SaveIconCopy* copy, FileService* service, SaveStore* store, const PlatformWChar* title,
                         uint32_t kind) {
  if (!copy || !service || !store || !title || kind > SAVE_ICON_OPTIONS || copy->state != SAVE_ICON_IDLE) {
    return ZARN_EINVAL;
  }
  if (!file_service_on_owner_thread(service)) return ZARN_EPERM;
  size_t units = 0;
  while (units < SAVE_ICON_TITLE_UNITS && title[units]) units++;
  // The count stops at 260, so a title without a terminator is not read further. 259 units pass,
  // 260 are refused.
  if (units == SAVE_ICON_TITLE_UNITS) return ZARN_EOVERFLOW;
  if (save_store_busy(store)) return ZARN_EBUSY;
  if (save_store_has_device(store, 0)) {
    int rc = save_store_status(store);
    if (rc != 0) return rc;
  }
  // The checks all come before this, so a refused begin leaves the copy unchanged. The zeroing
  // also supplies the title's terminator, which the memcpy does not copy.
  reset(copy);
  copy->service = service;
  copy->store = store;
  memcpy(copy->title, title, units * sizeof *title);
  copy->kind = (int32_t)kind;
  copy->state = SAVE_ICON_CREATE_SLOT;
  return 0;
}

// Runs through as many states as it can in one call and returns on a wait, an error or the end. A
// returned error leaves the state as it was, so the next call repeats it; errors that end the copy
// are noted in result_error and the call returns 0 with done.
int save_icon_copy_step(SaveIconCopy* c, int* done) {
  if (done) *done = 0;
  if (!c || !done || c->state == SAVE_ICON_IDLE) return ZARN_EINVAL;
  if (off_owner(c)) return ZARN_EPERM;
  if (c->busy) return ZARN_EBUSY;
  for (;;) {
    bool wait = false;
    int rc = 0;
    switch (c->state) {
      case SAVE_ICON_CREATE_SLOT: {
        if (c->cancel_requested) {
          c->skipped = 1;
          c->state = SAVE_ICON_FINISHED;
          break;
        }
        int created = 0;
        rc = save_store_create_slot(c->store, c->title, &created);
        // A slot that was already there is only recorded; its icon is still loaded and written.
        c->slot_existed = rc == 0 && !created;
        if (rc != 0) {
          note_error(c, rc);
          c->state = SAVE_ICON_FINISHED;
        } else {
          c->state = SAVE_ICON_START_LOAD;
        }
        // The error has been noted, so rc is cleared to let the loop reach the finished state.
        rc = 0;
        break;
      }
      case SAVE_ICON_START_LOAD: {
        if (c->cancel_requested) {
          c->skipped = 1;
          c->state = SAVE_ICON_FINISHED;
          break;
        }
        FileStatus status = {};
        if (!file_request_load(&c->request, c->service, kIconPaths[c->kind], &status)) {
          int error = file_status_failure_code(&status);
          note_error(c, error ? error : ZARN_EIO);
        }
        // The request pointer decides, not the load's return value: a request left by a failed
        // load must still be waited for and closed.
        c->state = c->request ? SAVE_ICON_WAIT_LOAD : SAVE_ICON_FINISHED;
        break;
      }
      case SAVE_ICON_WAIT_LOAD:
        rc = step_wait_load(c, &wait);
        break;
      case SAVE_ICON_START_WRITE:
        rc = step_start_write(c);
        break;
      case SAVE_ICON_WAIT_WRITE:
        rc = step_wait_write(c, &wait);
        break;
      default:
        // Calling step again after the end is harmless: free accepts null and done is reported
        // again.
        free(c->icon_data);
        c->icon_data = nullptr;
        c->icon_size = 0;
        *done = 1;
        return 0;
    }
    if (rc != 0 || wait) return rc;
  }
}

int save_icon_copy_cancel(SaveIconCopy* c, SaveIconResult* result) {
  if (result) *result = {};
  if (!c || !result || c->state == SAVE_ICON_IDLE) return ZARN_EINVAL;
  if (off_owner(c)) return ZARN_EPERM;
  // The step machine reads this flag at its next state. Busy is not tested here, since abort calls
  // this function with busy set.
  c->cancel_requested = 1;
  if (c->request) {
    int32_t started = 0;
    FileRequestResult r;
    file_request_cancel(c->request, &started, &r);
  }
  if (c->writing) {
    int requested = 0;
    SaveOpStatus st;
    save_store_cancel(c->store, &requested, &st);
  }
  // Done means nothing is open, not that the state is finished. A cancel before the slot is
  // created reports done at once, yet the copy still needs steps or an abort.
  result->done = !c->request && !c->writing;
  result->error = c->result_error;
  result->sticky = c->result_sticky;
  return 0;
}

int save_icon_copy_abort(SaveIconCopy* c, SaveIconResult* result) {
  if (result) *result = {};
  if (!c || !result) return ZARN_EINVAL;
  if (c->state == SAVE_ICON_IDLE) {
    result->done = 1;
    return 0;
  }
  if (off_owner(c)) return ZARN_EPERM;
  if (c->busy) return ZARN_EBUSY;
  // Makes step and a second abort return 16 meanwhile. The early returns below clear it so that
  // abort can be called again.
  c->busy = 1;
  SaveIconResult ignored;
  save_icon_copy_cancel(c, &ignored);
  int rc = 0;
  if (c->request) {
    uint64_t total = 0;
    FileStatus status = {};
    FileRequestResult r;
    rc = file_request_wait_status(c->request, &total, &status, &r);
    if (r.done) rc = file_request_close_status(&c->request, &status, &r);
    if (c->request) {
      c->busy = 0;
      return rc ? rc : ZARN_EBUSY;
    }
  }
  if (c->writing) {
    SaveIoResult r;
    SaveOpStatus st;
    rc = save_store_finish(c->store, &r, &st);
    if (!st.done) {
      c->busy = 0;
      return rc ? rc : ZARN_EBUSY;
    }
    c->writing = 0;
  }
  // Filled before the reset, which wipes both error fields.
  result->done = 1;
  result->error = c->result_error;
  result->sticky = c->result_sticky;
  reset(c);
  return 0;
}

int save_icon_copy_free(SaveIconCopy* c) {
  if (!c) return ZARN_EINVAL;
  if (c->state == SAVE_ICON_IDLE) {
    reset(c);
    return 0;
  }
  if (off_owner(c)) return ZARN_EPERM;
  // An unfinished copy has to be stepped to its end or aborted first.
  if (c->state != SAVE_ICON_FINISHED || c->request || c->writing) return ZARN_EBUSY;
  reset(c);
  return 0;
}
