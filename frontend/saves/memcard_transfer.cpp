// The record transfers of a save-device screen: game and options records read into a
// buffer and applied only from a clean result, records built and written through the
// manager, and replay reads through the replay read job.
#include <stdlib.h>
#include <string.h>

#include "files/saves/save_entries.h"
#include "frontend/saves/memcard_internal.h"
#include "game/loop/race_session.h"
#include "replay/replay_manager.h"
#include "replay/replay_save.h"

namespace {

SaveStore* store_of(MemcardScreen* s) { return s->manager ? s->manager->store : nullptr; }

// Zero means nothing latched yet, so a later code never replaces an earlier one: codes 5 and then
// 16 leave 5.
void keep_first(int32_t* word, int code) {
  if (*word == 0) *word = code;
}

// Word 0 of transfer_errors keeps the first outcome and word 1 the first error. Both outlast the
// call that latched them, so a code met on one frame is still reported when the transfer ends on a
// later one.
void latch_status(MemcardScreen* s, const SaveOpStatus& st) {
  if (st.outcome) keep_first(&s->transfer_errors[0], st.outcome);
  if (st.error) keep_first(&s->transfer_errors[1], st.error);
}

void free_read(MemcardScreen* s) {
  free(s->read_buffer);
  s->read_buffer = nullptr;
  s->read_size = 0;
}

// Also frees a replay image, which memcard_ui_replay_prepare hands to record_buffer. Clearing kind
// and argument with it matters because memcard_ui_write_begin compares them to decide whether a
// kept record fits.
void free_record(MemcardScreen* s) {
  free(s->record_buffer);
  s->record_buffer = nullptr;
  s->record_size = 0;
  s->record_kind = 0;
  s->record_argument = 0;
}

// Picks the route of a running transfer: replay reads go through transfer_job, everything else
// straight through the store.
bool replay_read(const MemcardScreen* s) { return !s->writing && s->transfer_kind == SAVE_KIND_REPLAY; }

// Says nothing about the signature; memcard_ui_transfer_finish tests that separately before
// applying a read.
bool clean(const SaveIoResult& r) {
  return r.error == 0 && r.stop_code == 0 && r.short_transfer == 0 && r.cancelled == 0;
}

// The store must be ready for a transfer: 16 while busy, else its status.
int store_ready(MemcardScreen* s) {
  SaveStore* store = store_of(s);
  if (!store) return ZARN_ENODEV;
  if (!save_store_has_device(store, 0)) return 0;
  if (save_store_busy(store)) return ZARN_EBUSY;
  return save_store_status(store);
}

// Leaves transfer_running, the buffers and data_kept alone; those belong to the begin and end
// functions.
void clear_transfer(MemcardScreen* s) {
  s->transfer_finished = 0;
  s->cancel_seen = 0;
  s->apply_started = 0;
  s->cancel_delivered = 0;
  memset(s->transfer_errors, 0, sizeof s->transfer_errors);
}

// The gameplay links its replay manager through the manager's state word, its first member.
ReplayManager* replay_of(const MemcardScreen* s) {
  const GameplayContext* g = static_cast<const GameplayContext*>(s->gameplay);
  return g && g->replay_manager ? reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager))
                                : nullptr;
}

// Both bounds are included: 0x80000 (524288) passes and 0x7FFFF does not.
bool replay_image_size_ok(uint64_t size) { return size >= MEMCARD_REPLAY_MIN && size <= MEMCARD_REPLAY_MAX; }

// The builder's failures a replay source gets over by dropping the image: the screen says
// the replay cannot be saved instead of failing.
bool replay_refusal(int code) {
  static const int kCodes[] = {12, 28, 42, 104, 120, 129, 16385};
  for (int c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

// Starts one read and returns at once. A replay goes to the read job; game and options records go
// through the store into a zeroed buffer, which memcard_ui_transfer_finish later applies. The
// transfer then has to be ended by memcard_ui_transfer_finish or memcard_ui_transfer_poll, which
// clear transfer_running.
int memcard_ui_read_begin(MemcardScreen* s, uint32_t kind, const PlatformWChar* name, uint32_t argument, int* error) {
  if (error) *error = 0;
  if (!s || kind > SAVE_KIND_SETTINGS || !name || !s->manager || (kind == SAVE_KIND_GAME && argument >= 3)) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  if (s->transfer_running) return memcard_fail(error, ZARN_EBUSY);
  // Set before the store is asked, so a begin refused below still leaves the request flag, kind
  // and argument changed, with transfer_running at 0.
  s->req.transfer_started = 1;
  s->data_kept = 0;
  s->transfer_kind = kind;
  s->transfer_argument = argument;
  s->writing = 0;
  clear_transfer(s);
  int rc = store_ready(s);
  if (rc != 0) return memcard_fail(error, rc);
  SaveStore* store = store_of(s);
  if (kind == SAVE_KIND_REPLAY) {
    int ok = save_replay_read_begin(&s->transfer_job, &s->services->saves, store, name, s->manager->data_size, error);
    // Both marks follow the job's own state and not ok: a begin that answers 0 may still have left
    // an image to release or a job in phase 1 that must be ended.
    if (s->transfer_job.image) s->image_held = 1;
    if (s->transfer_job.phase == 1) s->transfer_running = 1;
    return ok;
  }
  uint64_t size = memcard_record_size(kind);
  s->read_buffer = (uint8_t*)calloc(1, size);
  if (!s->read_buffer) return memcard_fail(error, ZARN_ENOMEM);
  s->read_size = size;
  rc = save_store_set_chunk_callback(store, nullptr, nullptr);
  if (rc == 0) rc = save_store_begin(store, name, 0, s->signature, s->read_buffer, size, nullptr, nullptr);
  // Covers a refusal by either call above. The buffer is freed here because transfer_running is
  // still 0 and no end function would accept the screen.
  if (rc != 0) {
    free_read(s);
    return memcard_fail(error, rc);
  }
  // From here the store works on read_buffer, so a failed chunk request below reports its error
  // but frees nothing. The transfer stays running and must still be ended.
  s->transfer_running = 1;
  rc = save_store_request_chunk(store, size);
  // ZARN_EPIPE counts as started; what became of the read shows when the transfer is polled or
  // finished.
  if (rc != 0 && rc != ZARN_EPIPE) return memcard_fail(error, rc);
  return 1;
}

// Builds the record once, keeps it on the screen and hands it to the manager. The kind must match
// the one the manager is set to.
int memcard_ui_write_begin(MemcardScreen* s, uint32_t kind, uint32_t argument, int* error) {
  if (error) *error = 0;
  if (!s || kind > SAVE_KIND_SETTINGS || !s->manager || (uint32_t)s->manager->kind != kind ||
      (kind == SAVE_KIND_GAME && argument > 2)) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  if (s->transfer_running) return memcard_fail(error, ZARN_EBUSY);
  // A record kept from an earlier attempt may only be sent again for the same kind and argument.
  // With game record 1 kept, asking for game record 2 answers ZARN_EBUSY.
  if (s->record_buffer && (s->record_kind != kind || s->record_argument != argument)) {
    return memcard_fail(error, ZARN_EBUSY);
  }
  int rc = store_ready(s);
  if (rc != 0) return memcard_fail(error, rc);
  if (kind != SAVE_KIND_REPLAY && !s->record_buffer) {
    uint64_t size = memcard_record_size(kind);
    uint8_t* buffer = (uint8_t*)malloc(size);
    if (!buffer) return memcard_fail(error, ZARN_ENOMEM);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int e = 0;
    int ok = kind == SAVE_KIND_GAME ? save_game_build_owner(s->services->game_data, argument, &data, &length, &e)
                                    : save_options_build_owner(s->services->game_data, &data, &length, &e);
    // The builder must deliver exactly the record size. A success with another length becomes
    // ZARN_EILSEQ, while a failed build passes on its own code.
    if (!ok || !data || length != size) {
      free(buffer);
      return memcard_fail(error, ok ? ZARN_EILSEQ : memcard_code(e, ZARN_EIO));
    }
    // The builder's data is only borrowed; the screen keeps its own copy, which free_record can
    // free.
    memcpy(buffer, data, size);
    s->record_buffer = buffer;
    s->record_size = size;
    s->record_kind = kind;
    s->record_argument = argument;
  } else if (kind == SAVE_KIND_REPLAY) {
    // With a null record pointer a refused replay comes back as an error and is not dropped, so 0
    // here means record_buffer holds the image.
    rc = memcard_ui_replay_prepare(s, argument, nullptr);
    if (rc != 0) return memcard_fail(error, rc);
  }
  // If the manager refuses, the built record stays, and the next call with the same kind and
  // argument skips the build. The transfer fields change only after acceptance.
  rc = save_manager_write(s->manager, s->record_buffer, s->record_size);
  if (rc != 0) return memcard_fail(error, rc);
  s->transfer_kind = kind;
  s->transfer_argument = argument;
  s->writing = 1;
  s->transfer_running = 1;
  clear_transfer(s);
  return 1;
}

// Returns 0 in two cases: with *record 0 the image is in record_buffer; with *record nonzero the
// replay was refused and its image released. Any other return leaves the image unprepared.
int memcard_ui_replay_prepare(MemcardScreen* s, uint32_t argument, int32_t* record) {
  if (record) *record = 0;
  if (!s || !s->manager || s->manager->kind != SAVE_KIND_REPLAY) return ZARN_EINVAL;
  if (s->transfer_running) return ZARN_EBUSY;
  ReplayManager* replays = replay_of(s);
  if (!replays) return ZARN_ENODATA;
  // An image already built is reused; only its size is given to the manager again.
  if (s->record_buffer) {
    if (s->record_kind != SAVE_KIND_REPLAY || s->record_argument != argument) return ZARN_EBUSY;
    if (!replay_image_size_ok(s->record_size)) return ZARN_EILSEQ;
    return save_manager_set_data_size(s->manager, s->record_size);
  }
  int rc = save_store_status(store_of(s));
  if (rc != 0) return rc;
  // Marked as held before the build starts, so memcard_ui_replay_release also clears up a build
  // that fails or is left halfway. Later calls for the same hold skip this and keep the errors
  // latched so far.
  if (!s->image_held) {
    s->replay_error = 0;
    memset(s->release_errors, 0, sizeof s->release_errors);
    s->image_held = 1;
  }
  uint8_t* image = nullptr;
  uint64_t size = 0;
  rc = replay_save(replays, static_cast<GameplayContext*>(s->gameplay), &image, &size);
  if (rc == 0) {
    // The image is the screen's to free from here on. Each refusal frees it, and otherwise
    // record_buffer takes it over.
    if (!image || !replay_image_size_ok(size)) {
      free(image);
      return ZARN_EILSEQ;
    }
    rc = save_manager_set_data_size(s->manager, size);
    if (rc != 0) {
      free(image);
      return rc;
    }
    s->record_buffer = image;
    s->record_size = size;
    s->record_kind = SAVE_KIND_REPLAY;
    s->record_argument = argument;
    return 0;
  }
  // Dropping needs a caller that takes the reason through record. The target and source tests are
  // the ones memcard_ui_replay_release makes itself, so it will not refuse the call on those
  // grounds.
  if (!record || !s->replay_source || s->target != MEMCARD_TARGET_REPLAY || !replay_refusal(rc)) return rc;
  // A replay that cannot be built is dropped; the manager hears why through the record.
  keep_first(&s->replay_error, rc);
  MemcardResult r = {};
  int release = memcard_ui_replay_release(s, &r);
  if (release != 0 || !r.done) return release ? release : ZARN_EBUSY;
  *record = r.first_error ? r.first_error : s->replay_error;
  return 0;
}

// Call until out->done is set. Errors gather in release_errors across calls, and image_held stays
// set until the replay manager's side is released too. With no image held it is done at once
// without errors.
int memcard_ui_replay_release(MemcardScreen* s, MemcardResult* out) {
  if (!out || !s) return ZARN_EINVAL;
  *out = {};
  if (!s->image_held) {
    out->done = 1;
    return 0;
  }
  ReplayManager* replays = replay_of(s);
  if (!replays || s->target != MEMCARD_TARGET_REPLAY || !s->replay_source) return ZARN_EINVAL;
  if (s->transfer_running) {
    // Of the running transfers only a replay write may be released, and only once the manager
    // reports its save done, because the write uses record_buffer, which is freed below.
    if (!(s->writing && s->transfer_kind == SAVE_KIND_REPLAY)) return ZARN_EBUSY;
    SaveOpStatus st = {};
    int rc = s->manager ? save_manager_take_replay_save_result(s->manager, &st) : ZARN_EINVAL;
    if (st.error) keep_first(&s->release_errors[1], st.error);
    if (rc != 0 || !st.done) {
      out->first_error = s->release_errors[0];
      out->second_error = s->release_errors[1];
      return rc ? rc : ZARN_EBUSY;
    }
  }
  if (s->record_buffer && s->record_kind == SAVE_KIND_REPLAY) free_record(s);
  StepResult r = {};
  int rc = replay_save_release(replays, &r);
  if (rc != 0 || !r.done) return rc ? rc : ZARN_EBUSY;
  if (r.error) keep_first(&s->release_errors[0], r.error);
  if (r.error2) keep_first(&s->release_errors[1], r.error2);
  s->image_held = 0;
  out->done = 1;
  out->first_error = s->release_errors[0];
  out->second_error = s->release_errors[1];
  return 0;
}

// Not a plain query: each call moves the release forward. It returns 1 only when the release is
// done without an error; done with a failure gives 0 with *done set to 1.
int memcard_ui_replay_status(MemcardScreen* s, int* done, int* error) {
  if (done) *done = 0;
  if (error) *error = 0;
  MemcardResult r = {};
  int rc = memcard_ui_replay_release(s, &r);
  if (r.done) {
    if (done) *done = 1;
    int e = r.first_error ? r.first_error : r.second_error;
    if (error) *error = e;
    return e == 0;
  }
  if (error) *error = rc;
  return 0;
}

// While a write runs, the image counts as ready only if the manager still serves this screen, has
// no error and is busy saving this replay.
int memcard_ui_ready(MemcardScreen* s) {
  if (!s || !s->image_held || s->replay_error || !replay_of(s)) return 0;
  const ReplayManager* replays = replay_of(s);
  if (!s->transfer_running) {
    // The builder hands out a whole, checked file: a held image is intact, as is a build
    // still under way without a latched failure.
    return (s->record_buffer && s->record_kind == SAVE_KIND_REPLAY) || replay_save_in_progress(replays);
  }
  const SaveManager* m = s->manager;
  return m && m->screen == s && m->first_error == 0 && !m->icon_running && !m->delete_pending &&
         m->kind == SAVE_KIND_REPLAY && m->transfer_running && m->transfer_is_save && s->writing &&
         s->transfer_kind == SAVE_KIND_REPLAY && m->store && save_store_busy(m->store);
}

// Refused once transfer_finished is set, since the store or job has by then given up its result.
int memcard_ui_transfer_chunk(MemcardScreen* s, int* completed, SaveIoResult* result, int* error) {
  if (error) *error = 0;
  if (completed) *completed = 0;
  if (!s || !completed || !result || !s->transfer_running || s->transfer_finished) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  if (replay_read(s)) return save_replay_read_poll(&s->transfer_job, completed, result, error);
  int rc = save_store_poll(store_of(s), completed, result);
  return rc ? memcard_fail(error, rc) : 1;
}

int memcard_ui_write_progress(MemcardScreen* s, int* taken, int* finished, SaveIoResult* result, int* error) {
  if (error) *error = 0;
  if (!s || !taken || !finished || !result || !s->transfer_running || s->transfer_finished || !s->writing) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  int rc = save_store_write_status(store_of(s), taken, finished, result);
  return rc ? memcard_fail(error, rc) : 1;
}

// Confirms the write to the store. Whether it took effect is seen later, when
// memcard_ui_transfer_finish turns result.committed into *applied.
int memcard_ui_write_commit(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->transfer_running || s->transfer_finished || !s->writing) return memcard_fail(error, ZARN_EINVAL);
  int rc = save_store_confirm_write(store_of(s));
  return rc ? memcard_fail(error, rc) : 1;
}

// Returns a status code, not the boolean style. Anything but done means asking again; codes met on
// the way are latched even then.
int memcard_ui_transfer_cancel(MemcardScreen* s, int* state, SaveOpStatus* out) {
  if (out) *out = {};
  if (!s || !state || !out || !s->transfer_running || s->transfer_finished || !s->manager) return ZARN_EINVAL;
  int rc = replay_read(s) ? save_replay_read_cancel(&s->transfer_job, state, out)
                          : save_store_cancel(store_of(s), state, out);
  latch_status(s, *out);
  if (*state) s->cancel_seen = 1;
  // cancel_delivered stops the end functions from asking for the cancel a second time. The value
  // returned is the first error latched over the whole transfer, possibly from an earlier call.
  if (out->done) {
    s->cancel_delivered = 1;
    return s->transfer_errors[1];
  }
  return memcard_code(rc, ZARN_EBUSY);
}

namespace {

// Ends the transfer on the store or the job; 0 once done.
int end_transfer(MemcardScreen* s, SaveIoResult* result, int free_on_cancel) {
  SaveOpStatus st = {};
  int rc = 0;
  if (replay_read(s)) {
    // A replay job still in phase 1 is asked to cancel before it is finished. The call's return
    // value is not used; its status is latched.
    if (s->transfer_job.phase == 1 && !s->cancel_delivered) {
      int requested = 0;
      SaveOpStatus cs = {};
      save_replay_read_cancel(&s->transfer_job, &requested, &cs);
      latch_status(s, cs);
      if (requested) s->cancel_seen = 1;
    }
    rc = save_replay_read_finish(&s->transfer_job, free_on_cancel, result, &st);
  } else {
    rc = save_store_finish(store_of(s), result, &st);
  }
  latch_status(s, st);
  // Only done decides. A finish that is done but carries an error still returns 0, and the callers
  // find the error in transfer_errors.
  if (!st.done) return memcard_code(rc, ZARN_EBUSY);
  return 0;
}

}  // namespace

// The discarding end of a transfer: cancels, waits for the store or job, frees both buffers and
// applies nothing. Call until out->done. If memcard_ui_transfer_finish already collected the
// result, it goes straight to the clearing up.
int memcard_ui_transfer_poll(MemcardScreen* s, SaveIoResult* result, SaveOpStatus* out) {
  if (out) *out = {};
  if (!s || !result || !out || !s->transfer_running || !s->manager) return ZARN_EINVAL;
  if (!s->transfer_finished) {
    if (!s->cancel_delivered) {
      int requested = 0;
      SaveOpStatus cs = {};
      int rc = memcard_ui_transfer_cancel(s, &requested, &cs);
      if (!cs.done) {
        out->error = s->transfer_errors[1];
        out->outcome = s->transfer_errors[0];
        return memcard_code(rc, ZARN_EBUSY);
      }
    }
    SaveIoResult r = {};
    int rc = end_transfer(s, &r, !s->data_kept);
    if (rc != 0) {
      out->outcome = s->transfer_errors[0];
      out->error = s->transfer_errors[1];
      return rc;
    }
    s->transfer_finished = 1;
    s->result = r;
  }
  *result = s->result;
  // Without a latched outcome, the first nonzero word of the result stands in: error 0, stop code
  // 7 and short transfer 1 report 7.
  if (s->transfer_errors[0] == 0) {
    int32_t words[3] = {s->result.error, s->result.stop_code, s->result.short_transfer};
    for (int32_t w : words) {
      if (w) {
        s->transfer_errors[0] = w;
        break;
      }
    }
  }
  // Reset before free_read, because the apply job was given read_buffer to work from.
  save_load_apply_reset(&s->apply_job);
  s->apply_job = SaveLoadApplyJob{};
  free_read(s);
  free_record(s);
  s->transfer_running = 0;
  s->apply_started = 0;
  s->cancel_delivered = 0;
  out->done = 1;
  out->outcome = s->transfer_errors[0];
  out->error = s->transfer_errors[1];
  memset(s->transfer_errors, 0, sizeof s->transfer_errors);
  return 0;
}

// The applying end of a transfer. It may fail with the transfer still running, and
// transfer_finished and apply_started let the next call resume without ending the transfer or
// beginning the apply twice. A return of 1 only means it ended; *applied tells whether it took
// effect.
int memcard_ui_transfer_finish(MemcardScreen* s, SaveIoResult* result, int* applied, int* error) {
  if (error) *error = 0;
  if (applied) *applied = 0;
  if (!s || !result || !applied || !s->transfer_running) return memcard_fail(error, ZARN_EINVAL);
  if (!s->transfer_finished) {
    SaveIoResult r = {};
    int rc = end_transfer(s, &r, s->cancel_seen && !s->data_kept);
    if (rc != 0) return memcard_fail(error, rc);
    s->transfer_finished = 1;
    s->result = r;
  }
  *result = s->result;
  int failure = s->transfer_errors[1];
  if (failure == 0 && clean(s->result)) {
    if (s->writing) {
      *applied = s->result.committed ? 1 : 0;
    } else if (!s->result.signature_present || !s->result.signature_valid) {
      // An unsigned or tampered read is never applied.
    } else if (s->transfer_kind != SAVE_KIND_REPLAY) {
      if (!s->apply_started) {
        int32_t kind = s->transfer_kind == SAVE_KIND_GAME ? SAVE_APPLY_GAME : SAVE_APPLY_OPTIONS;
        int e = 0;
        // A refused begin falls through to the clearing up and ends the transfer, unlike a failed
        // step below, which returns early with the buffer and job kept.
        if (!save_load_apply_begin(&s->apply_job, &s->services->saves, kind, (int32_t)s->transfer_argument,
                                   s->read_buffer, s->read_size, &s->result, &e)) {
          failure = memcard_code(e, ZARN_EIO);
        } else {
          s->apply_started = 1;
        }
      }
      // Runs every remaining step within this call, until phase 4.
      while (failure == 0 && s->apply_job.phase != 4) {
        int e = 0;
        if (!save_load_apply_step(&s->apply_job, &e)) {
          // A failed apply step is repeated next frame by the manager's finish call.
          return memcard_fail(error, memcard_code(e, ZARN_EIO));
        }
      }
      if (failure == 0) {
        *applied = s->apply_job.outcome == SAVE_OUTCOME_APPLIED ? 1 : 0;
        // *applied is taken from the outcome before the reset wipes the job. A failing reset makes
        // the call fail but leaves *applied as set.
        int rc = save_load_apply_reset(&s->apply_job);
        s->apply_job = SaveLoadApplyJob{};
        if (rc != 0) failure = rc;
      }
    } else {
      *applied = 1;
    }
  }
  // Freed only now, as the apply steps may span several calls.
  free_read(s);
  // A read leaves a kept record in place, whereas memcard_ui_transfer_poll frees it in either
  // direction.
  if (s->writing) free_record(s);
  s->apply_started = 0;
  s->transfer_running = 0;
  if (failure) return memcard_fail(error, failure);
  return 1;
}
