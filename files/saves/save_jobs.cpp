// The load-apply job and the replay read job.
#include "files/saves/save_jobs.h"

#include <string.h>

#include "files/saves/save_entries.h"
#include "files/saves/save_record.h"
#include "host/common/bytes.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Returns 0 so that a boolean function can store the error and leave in one statement.
int fail(int* error, int code) {
  *error = code;
  return 0;
}

// The first failure of a transfer result, 0 when it is whole: its error, its stop code, a
// cancel, or anything short of the full data and a present 20-byte signature.
int transfer_failure(const SaveIoResult* r, uint64_t size) {
  // Whether the signature is valid is not judged here; the load-apply begin treats that as an
  // outcome, not as an error.
  if (r->error) return r->error;
  if (r->stop_code) return r->stop_code;
  if (r->cancelled) return ZARN_ECANCELED;
  if (r->short_transfer || r->data_bytes != size || r->signature_bytes != SAVE_SIGNATURE_SIZE ||
      !r->signature_present) {
    return ZARN_EIO;
  }
  return 0;
}

// Outcome and error are each kept from their first nonzero value, independently, so they may come
// from different steps.
void note_status(SaveOpStatus* status, int outcome, int error) {
  if (status->outcome == 0) status->outcome = outcome;
  if (status->error == 0) status->error = error;
}

// The last chunk is whatever remains. With 524288 bytes and the 48016-byte header in, 476272 are
// left: 29 chunks of 16384, then one of 1136.
uint64_t chunk_size(const SaveReplayReadJob* job) {
  uint64_t step = job->capacity == SAVE_REPLAY_SMALL ? SAVE_REPLAY_SMALL_CHUNK : SAVE_REPLAY_LARGE_CHUNK;
  uint64_t left = job->capacity - job->received;
  return left < step ? left : step;
}

// Offers the pending chunk request: 0 when taken or dropped (no more chunks), else the error
// with the request kept.
int offer_request(SaveReplayReadJob* job, bool* accepted) {
  *accepted = false;
  int rc = save_store_request_chunk(job->store, job->pending_request);
  if (rc == 0) {
    job->requested = job->pending_request;
    job->pending_request = 0;
    *accepted = true;
    return 0;
  }
  if (rc == ZARN_EPIPE) {
    job->pending_request = 0;
    return 0;
  }
  return rc;
}

// Applies the replay header once its record is in: 0, or the error that stops the read. A
// header CRC mismatch hands the image to the detached slot.
int apply_header(SaveReplayReadJob* job) {
  // Does nothing until the whole header has arrived, and nothing once it is applied, so it can be
  // called after each chunk.
  if (job->header_applied || job->received < SAVE_REPLAY_HEADER_SIZE) return 0;
  int applied = 0;
  int error = 0;
  GameDataService* service = job->services->game_data;
  if (!save_replay_header_read_owner(service, job->services->replay_words, job->image, SAVE_REPLAY_HEADER_SIZE,
                                     &applied, &error)) {
    if (job->job_error == 0) job->job_error = error ? error : ZARN_EIO;
    return error ? error : ZARN_EIO;
  }
  if (!applied) {
    int detach_error = 0;
    if (session_image_detach_owner(service, &detach_error)) job->image_detached = 1;
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_REPLAY_HEADER_CRC error=%d received=%llu", ZARN_EBADMSG,
                    (unsigned long long)job->received);
    // The mismatch is not stored in job_error here; both callers do that with the returned code.
    return ZARN_EBADMSG;
  }
  job->header_applied = 1;
  return 0;
}

}  // namespace

int save_load_apply_begin(SaveLoadApplyJob* job, SaveServices* services, int32_t kind, int32_t set,
                          const uint8_t* record, uint64_t size, const SaveIoResult* result, int* error) {
  // Without a place for the error nothing is attempted. A nonnull services pointer marks the job
  // as taken, so a used job must be reset before the next begin.
  if (!error) return 0;
  *error = 0;
  if (!job || job->services || !services || !services->game_data || !record || !result) {
    return fail(error, ZARN_EINVAL);
  }
  bool shape = (kind == SAVE_APPLY_OPTIONS && size == SAVE_OPTIONS_RECORD_SIZE) ||
               (kind == SAVE_APPLY_GAME && size == SAVE_GAME_RECORD_SIZE && set >= 0 && set <= 2);
  if (!shape) return fail(error, ZARN_EINVAL);
  int rc = transfer_failure(result, size);
  if (rc != 0) return fail(error, rc);
  *job = {services, record, size, kind, set, 0, SAVE_OUTCOME_APPLIED};
  if (!result->signature_valid) {
    // A bad signature is a finished job, not a failed call: it returns 1, and step will then leave
    // the record unread.
    job->phase = 4;
    job->outcome = SAVE_OUTCOME_SIGNATURE;
  }
  return 1;
}

// The phases fall through, so one call can read the record and apply language and display. A
// failed phase keeps its number: if the display step fails, the next call starts at 2 and does not
// read the record again.
int save_load_apply_step(SaveLoadApplyJob* job, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!job || !job->services) return fail(error, ZARN_EINVAL);
  GameDataService* service = job->services->game_data;
  GameOptions* options = service->options;
  const SaveNeighbours* n = save_neighbours();
  int rc = 0;
  if (job->phase == 0) {
    int applied = 0;
    // The record is read from the caller's memory here, not in begin, so it must stay valid until
    // this phase has passed.
    int ok = job->kind == SAVE_APPLY_OPTIONS
                 ? save_options_read_owner(service, job->record, job->size, &applied, &rc)
                 : save_game_read_owner(service, (uint32_t)job->set, job->record, job->size, &applied, &rc);
    if (!ok) {
      job->outcome = SAVE_OUTCOME_FAILED;
      return fail(error, rc ? rc : ZARN_EIO);
    }
    if (!applied) {
      job->phase = 4;
      job->outcome = SAVE_OUTCOME_CRC;
      return 1;
    }
    job->outcome = SAVE_OUTCOME_APPLIED;
    // Only options have language and display to apply; a game record is done after the read.
    job->phase = job->kind == SAVE_APPLY_OPTIONS ? 1 : 4;
  }
  if (job->phase == 1) {
    if (!n->game_options_apply_language(job->services, options, &rc)) {
      job->outcome = SAVE_OUTCOME_FAILED;
      return fail(error, rc ? rc : ZARN_EIO);
    }
    job->phase = 2;
  }
  if (job->phase == 2) {
    if (!n->game_options_apply_display(job->services, options, &rc)) {
      job->outcome = SAVE_OUTCOME_FAILED;
      return fail(error, rc ? rc : ZARN_EIO);
    }
    job->phase = 4;
    job->outcome = SAVE_OUTCOME_APPLIED;
  }
  if (job->phase == 3) job->phase = 4;
  return 1;
}

int save_load_apply_reset(SaveLoadApplyJob* job) {
  if (!job || !job->services) return ZARN_EINVAL;
  // Phase 4 is also reached by signature and CRC failures, so read the outcome before it is
  // cleared here.
  if (job->phase != 4) return ZARN_EBUSY;
  memset(job, 0, sizeof *job);
  return 0;
}

int save_replay_read_begin(SaveReplayReadJob* job, SaveServices* services, SaveStore* store,
                           const PlatformWChar* save_name, uint64_t capacity, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!job || job->phase != 0 || !services || !services->game_data || !store || !save_name ||
      capacity < SESSION_IMAGE_MIN || capacity > SESSION_IMAGE_MAX) {
    return fail(error, ZARN_EINVAL);
  }
  memset(job, 0, sizeof *job);
  job->services = services;
  job->store = store;
  job->capacity = capacity;
  int rc = 0;
  if (!session_image_reserve_owner(services->game_data, capacity, &job->image, &rc)) {
    // Only running out of memory marks the job started; other refusals leave the flag 0.
    if (rc == ZARN_ENOMEM) job->started = 1;
    job->services = nullptr;
    job->store = nullptr;
    return fail(error, rc ? rc : ZARN_EIO);
  }
  job->started = 1;
  // Set before the store gets the callback, which refuses chunks in any other phase.
  job->phase = 1;
  rc = save_store_set_chunk_callback(store, save_replay_chunk_received, job);
  if (rc == 0) rc = save_store_begin(store, save_name, 0, job->signature, job->image, capacity, nullptr, nullptr);
  if (rc != 0) {
    // The store must drop its pointer to the job before the job is cleared. The reservation is
    // released as well; a 512 KiB buffer is kept, and a later reserve of the same capacity can
    // reuse it.
    save_store_set_chunk_callback(store, nullptr, nullptr);
    int release_error = 0;
    session_image_release_owner(services->game_data, capacity != SAVE_REPLAY_SMALL, &release_error);
    memset(job, 0, sizeof *job);
    job->started = 1;
    return fail(error, rc);
  }
  // The header record comes first, whole. A refused request stays pending for the poll.
  job->pending_request = SAVE_REPLAY_HEADER_SIZE;
  bool accepted = false;
  offer_request(job, &accepted);
  return 1;
}

// Accepts only the next bytes in order, already in place in the image, so nothing is copied. As
// offset equals received, which never exceeds capacity, the subtraction cannot wrap. It asks for
// no further chunk; it sets chunk_seen and leaves that to the poll.
int save_replay_chunk_received(void* user, uint64_t offset, uint8_t* data, uint64_t length) {
  SaveReplayReadJob* job = (SaveReplayReadJob*)user;
  if (!job || job->phase != 1 || offset != job->received || length > job->capacity - offset ||
      data != job->image + offset) {
    return ZARN_EINVAL;
  }
  job->last_chunk = length;
  job->chunk_seen = 1;
  job->received += length;
  // The session's used length follows each chunk, before the header is looked at.
  int rc = game_data_set_image_length(job->services->game_data, job->received);
  if (rc != 0) {
    if (job->job_error == 0) job->job_error = rc;
    return rc;
  }
  // The smallest replay is taken as it streams and gets no whole-file check; larger ones are
  // checked whole in finish before their header is applied.
  if (job->capacity == SAVE_REPLAY_SMALL) {
    rc = apply_header(job);
    if (rc != 0 && job->job_error == 0) job->job_error = rc;
    return rc;
  }
  return 0;
}

int save_replay_read_poll(SaveReplayReadJob* job, int* completed, SaveIoResult* result, int* error) {
  if (completed) *completed = 0;
  if (result) memset(result, 0, sizeof *result);
  if (!error) return 0;
  *error = 0;
  if (!job || job->phase != 1 || !completed || !result || !job->store) return fail(error, ZARN_EINVAL);
  bool accepted = false;
  if (job->pending_request) {
    int rc = offer_request(job, &accepted);
    if (rc != 0) return fail(error, rc);
    // An accepted request ends this call; the store is polled next time. A dropped one falls
    // through to the poll.
    if (accepted) return 1;
  }
  // Cleared first, so that only a chunk delivered during this poll leads to a new request.
  job->chunk_seen = 0;
  int done = 0;
  int rc = save_store_poll(job->store, &done, result);
  if (rc != 0) return fail(error, rc);
  // The next chunk is asked for only after a full one. A chunk shorter than requested, an error, a
  // detached image or a complete file ends the requests.
  if (job->chunk_seen && job->job_error == 0 && !job->image_detached && job->last_chunk == job->requested &&
      job->received < job->capacity && !done) {
    job->pending_request = chunk_size(job);
    rc = offer_request(job, &accepted);
    if (rc != 0) return fail(error, rc);
  }
  if (done) job->completed_seen = 1;
  *completed = done;
  return 1;
}

// Works in stages, each with its own mark in the job: transfer finished, callback removed, file
// checked. When a stage reports busy the caller calls again, and the stages already passed are not
// repeated.
int save_replay_read_finish(SaveReplayReadJob* job, int free_on_cancel, SaveIoResult* result, SaveOpStatus* status) {
  if (result) memset(result, 0, sizeof *result);
  if (status) memset(status, 0, sizeof *status);
  if (!job || !result || !status || job->phase == 0) return ZARN_EINVAL;
  if (job->phase == 1) {
    // Needs either a poll that saw the end or an accepted cancel.
    if (!job->completed_seen && !job->cancelled) return ZARN_EBUSY;
    SaveIoResult r;
    SaveOpStatus st;
    int rc = save_store_finish(job->store, &r, &st);
    if (!st.done) return rc ? rc : ZARN_EBUSY;
    note_status(&job->status, st.outcome, st.error);
    job->result = r;
    job->phase = 2;
  }
  if (!job->callback_removed) {
    int rc = save_store_set_chunk_callback(job->store, nullptr, nullptr);
    if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) {
      *result = job->result;
      return rc;
    }
    // Any other error is noted and removal counts as done, so finish cannot get stuck here.
    note_status(&job->status, 0, rc);
    job->callback_removed = 1;
  }
  SaveIoResult& r = job->result;
  if (!job->file_checked) {
    job->file_checked = 1;
    // Larger replays get their header only here, after a whole transfer with a valid signature. If
    // any condition fails the check is skipped, the header stays unapplied and the image is freed
    // below.
    if (job->capacity > SAVE_REPLAY_SMALL && !job->header_applied && !job->image_detached && job->job_error == 0 &&
        !r.error && !r.stop_code &&
        !r.short_transfer && !r.cancelled && r.signature_present && r.signature_valid) {
      int check = 0;
      if (!job->completed_seen || job->cancelled) {
        check = ZARN_ECANCELED;
      } else if (job->received != job->capacity || r.data_bytes != job->capacity) {
        // Both counts must match the capacity. For 1048576 bytes, a missing last chunk of 17520
        // leaves 1031056 received, and the header is not applied.
        check = ZARN_EILSEQ;
      } else {
        check = save_neighbours()->replay_file_validate(job->image, job->capacity);
        if (check == 0) check = apply_header(job);
      }
      if (check != 0) {
        r.stop_code = check;
        job->job_error = check;
        // The code goes into the outcome, not the error, so finish can return 0 for a file that
        // failed the check. Callers must look at the outcome or stop_code too.
        note_status(&job->status, check, 0);
        ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_REPLAY_READ_FAILURE error=%d capacity=%llu", check,
                        (unsigned long long)job->capacity);
      }
    }
  }
  *result = r;
  // A larger image survives only with an applied header, and even then not after a cancel with
  // free_on_cancel.
  bool free_image = (free_on_cancel && (r.cancelled || job->cancelled)) || job->image_detached ||
                    (job->capacity > SAVE_REPLAY_SMALL && !job->header_applied);
  int release_error = 0;
  if (!session_image_release_owner(job->services->game_data, free_image ? 1 : 0, &release_error)) {
    // The job is still intact here, so the next call repeats just the release.
    if (release_error == ZARN_EAGAIN || release_error == ZARN_EBUSY) return release_error;
    note_status(&job->status, 0, release_error);
  }
  if (job->job_error) note_status(&job->status, job->job_error, 0);
  // Copied out before the memset, which clears the job's status. Only started outlives the job.
  SaveOpStatus out = job->status;
  out.done = 1;
  int started = job->started;
  memset(job, 0, sizeof *job);
  job->started = started;
  *status = out;
  return out.error;
}

// Only asks the store to stop. The job stays in phase 1, and finish must still be called to
// release the image.
int save_replay_read_cancel(SaveReplayReadJob* job, int* requested, SaveOpStatus* status) {
  if (requested) *requested = 0;
  if (status) memset(status, 0, sizeof *status);
  if (!job || !requested || !status || job->phase != 1) return ZARN_EINVAL;
  SaveOpStatus st;
  int req = 0;
  int rc = save_store_cancel(job->store, &req, &st);
  note_status(&job->status, st.outcome, st.error);
  *requested = req;
  *status = job->status;
  status->done = st.done;
  if (req) {
    // Set only when the store took the request; it lets finish go on without a completed poll.
    // Otherwise the result is the store's error or 16.
    job->cancelled = 1;
    return job->status.error;
  }
  return rc ? rc : ZARN_EBUSY;
}
