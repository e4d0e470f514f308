/*
 * Runs one save transfer at a time per store on its own thread, while the caller drives it with
 * separate calls. Beginning copies the name and, for writes, the data, then starts io_main. A read
 * advances through chunk requests and polls, a signed write waits for confirmation before its last
 * piece, and an image runs straight through. Both sides share flags in SaveStore under its lock
 * and wake each other through one condition. Once a transfer is done or cancelled,
 * save_store_finish must join the thread before the store can begin another.
 */
#include "host/saves/save_store.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/crypto/digest.h"
#include "host/saves/save_store_internal.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"

namespace {

// These names must agree with those in save_slots.cpp, which looks for the same files when it
// describes a slot or decides whether one is bare.
const char kDataName[] = "Data.zrn";
const char kImageName[] = "SaveImage.xbx";
const char kReplaysName[] = "replays";

int first_error(int a, int b) { return a != 0 ? a : b; }

// Keeps the first failure of a lock, wait or join for the current operation. It is separate from
// the transfer's own error and is what cancel and finish return.
void latch(SaveStore* s, int rc) {
  if (rc != 0 && s->latched_error == 0) s->latched_error = rc;
}

// A failed lock or wait is latched for the caller and the hand-off goes on: the flags it
// guards are only ever set, so a missed wake-up is the worst that follows.
void store_lock(SaveStore* s) {
  int rc = platform_mutex_lock(&s->lock);
  if (rc != 0) {
    latch(s, rc);
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_FEW, "SAVE_STORE_LOCK_FAILURE error=%d", rc);
  }
}
void store_unlock(SaveStore* s) { platform_mutex_unlock(&s->lock); }
// Broadcasts because the I/O thread and a caller in save_store_finish wait on the same condition
// for different flags.
void store_wake(SaveStore* s) { platform_cond_broadcast(&s->wake); }
void store_wait(SaveStore* s) {
  // Called with the lock held; the wait gives it up and takes it back. Callers test their flags in
  // a loop, since a wake-up may be meant for another change.
  int rc = platform_cond_wait(&s->wake, &s->lock);
  if (rc != 0) {
    latch(s, rc);
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_FEW, "SAVE_STORE_WAIT_FAILURE error=%d", rc);
  }
}

// A primary store signs with the marker "ZNS1" and the first 16 bytes of a SHA-256 digest, which
// needs no key. Other stores use HMAC-SHA1 with the store's key. Both give 20 bytes.
int signature_compute(const SaveStore* s, const uint8_t* data, uint64_t length, uint8_t out[SAVE_SIGNATURE_SIZE]) {
  if (s->primary) {
    uint8_t digest[32];
    if (sha256_buffer(data, length, digest) != 0) return ZARN_EIO;
    memcpy(out, "ZNS1", 4);
    memcpy(out + 4, digest, 16);
    secure_wipe(digest, sizeof digest);
    return ZARN_OK;
  }
  if (length > (uint64_t)SIZE_MAX) return ZARN_EIO;
  // Gives the HMAC a valid pointer when the length is 0 and data may be null.
  static const uint8_t kEmpty = 0;
  return hmac_sha1(s->key, SAVE_KEY_SIZE, length ? data : &kEmpty, (size_t)length, out) == 0 ? ZARN_OK : ZARN_EIO;
}

// Equal signatures, in a time that does not depend on where they differ.
int signature_equal(const uint8_t a[SAVE_SIGNATURE_SIZE], const uint8_t b[SAVE_SIGNATURE_SIZE]) {
  // Gathers the differing bits of all bytes without leaving the loop early; volatile keeps the
  // compiler from shortening that work.
  volatile uint8_t diff = 0;
  for (uint32_t i = 0; i < SAVE_SIGNATURE_SIZE; ++i) diff = (uint8_t)(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// One operation's progress on the I/O thread.
struct IoRun {
  // The record lives on the I/O thread's stack, so its fields need no lock; io_main copies r into
  // the store at the end.
  SaveStore* s;
  SaveIoResult r;
  int cancelled;
  UserDir* slot;
  UserFile* file;
  char pending[USER_PENDING_NAME_SIZE];
};

// A short transfer stops the work like an error does, but is reported through its own flag.
int run_ok(const IoRun* run) { return run->r.error == 0 && !run->cancelled && !run->r.short_transfer; }

// The first error stays, so failures during clean-up do not replace the cause.
void run_fail(IoRun* run, int rc) {
  if (rc != 0 && run->r.error == 0) run->r.error = rc;
}

// True while the operation may go on touching files.
bool run_check(IoRun* run) {
  if (!run_ok(run)) return false;
  // The cancel flag is set by the caller's thread, so it is read under the lock and remembered in
  // the run.
  store_lock(run->s);
  if (run->s->cancel_requested) run->cancelled = 1;
  store_unlock(run->s);
  return !run->cancelled;
}

// length must not exceed SAVE_TRANSFER_PIECE, the size of the transfer buffer the bytes pass
// through.
void run_write_piece(IoRun* run, uint64_t offset, const uint8_t* bytes, uint64_t length) {
  if (length == 0) return;
  SaveStore* s = run->s;
  memcpy(s->transfer_buffer, bytes, length);
  // A nearly full disk takes part of a piece first: the rest is written on until the
  // system says why it cannot go on, so the failure has its code and its line.
  uint64_t wrote = 0;
  int rc = user_file_write_all(run->file, (int64_t)offset, s->transfer_buffer, length, &wrote);
  // Bytes written before a failure are counted too, so the result tells how far the file got.
  run->r.data_bytes += wrote;
  run_fail(run, rc);
  if (rc == 0 && wrote < length) run->r.short_transfer = 1;
}

// Writes the full pieces at once and holds back the remainder until the caller confirms. Data of
// two pieces and 5 bytes has two pieces written before the wait and 5 bytes after it; data shorter
// than a piece is written wholly after it.
void run_data_write(IoRun* run) {
  SaveStore* s = run->s;
  uint64_t offset = 0;
  while (run_ok(run) && s->length - offset >= SAVE_TRANSFER_PIECE) {
    if (!run_check(run)) break;
    run_write_piece(run, offset, s->data_copy + offset, SAVE_TRANSFER_PIECE);
    offset += SAVE_TRANSFER_PIECE;
  }
  if (!run_ok(run)) return;
  store_lock(s);
  // Announces the wait to save_store_write_status. This happens even when the remainder is empty,
  // so a signed write needs its confirmation for every length.
  s->write_ready = 1;
  store_wake(s);
  while (!s->write_confirmed && !s->cancel_requested) store_wait(s);
  if (s->cancel_requested) run->cancelled = 1;
  store_unlock(s);
  if (run_ok(run)) run_write_piece(run, offset, s->data_copy + offset, s->length - offset);
}

// Serves one request at a time. chunk_state is 0 when idle, 1 when the caller has asked for bytes
// and 2 when bytes wait for save_store_poll. The thread sleeps in states 1 and 2's counterparts:
// for a request while idle, and for the poll once bytes are delivered.
void run_data_read(IoRun* run) {
  SaveStore* s = run->s;
  uint64_t offset = 0;
  while (run_ok(run) && offset < s->length) {
    store_lock(s);
    while (s->chunk_state != 1 && !s->cancel_requested) store_wait(s);
    bool cancel = s->cancel_requested;
    // save_store_request_chunk has already limited this to the transfer buffer and to the bytes
    // still undelivered.
    uint64_t want = s->request_size;
    store_unlock(s);
    if (cancel) {
      run->cancelled = 1;
      break;
    }
    uint64_t got = 0;
    int rc = user_file_read_at(run->file, (int64_t)offset, s->transfer_buffer, want, &got);
    // Copied before chunk_state becomes 2, so the poll that sees that state finds the bytes in
    // place.
    if (got > 0) memcpy(s->caller_buffer + offset, s->transfer_buffer, got);
    store_lock(s);
    s->delivered = offset + got;
    // A read that gave nothing has no chunk to hand over, so it goes straight back to idle and the
    // wait below ends at once.
    s->chunk_state = got ? 2 : 0;
    // Marks the end before the caller can ask again; a later request then gets ZARN_EPIPE.
    if (rc != 0 || got < want) s->read_ended = 1;
    store_wake(s);
    while (s->chunk_state == 2 && !s->stop_code && !s->cancel_requested) store_wait(s);
    bool stopped = s->stop_code != 0;
    cancel = s->cancel_requested;
    store_unlock(s);
    offset += got;
    run->r.data_bytes = offset;
    run_fail(run, rc);
    if (rc == 0 && got < want) run->r.short_transfer = 1;
    if (cancel) run->cancelled = 1;
    if (stopped || cancel) break;
  }
}

// Writes or checks the signature that directly follows the data. A mismatch is no error: the
// operation succeeds with signature_valid 0. A failed, cancelled or stopped transfer skips this
// step.
void run_signature(IoRun* run, bool stopped) {
  SaveStore* s = run->s;
  if (!run_ok(run) || stopped) return;
  uint8_t computed[SAVE_SIGNATURE_SIZE];
  // A read is checked against the caller's buffer as it stands now, so bytes the caller changes
  // before completion count in the comparison.
  int rc = signature_compute(s, s->mode == 1 ? s->data_copy : s->caller_buffer, s->length, computed);
  if (rc != 0) {
    run_fail(run, rc);
    return;
  }
  if (!run_check(run)) return;
  uint64_t moved = 0;
  if (s->mode == 1) {
    rc = user_file_write_all(run->file, (int64_t)s->length, computed, SAVE_SIGNATURE_SIZE, &moved);
    if (rc == 0 && moved == SAVE_SIGNATURE_SIZE) {
      // The caller's signature is filled in after all of it has reached the file, so a failed
      // write leaves it untouched.
      memcpy(s->signature_out, computed, SAVE_SIGNATURE_SIZE);
      run->r.signature_present = 1;
      run->r.signature_valid = 1;
    }
  } else {
    uint8_t stored[SAVE_SIGNATURE_SIZE];
    rc = user_file_read_at(run->file, (int64_t)s->length, stored, SAVE_SIGNATURE_SIZE, &moved);
    // A file that ends inside the signature still gives the caller the bytes that were there, with
    // signature_present left 0.
    if (rc == 0 && moved > 0) memcpy(s->signature_out, stored, moved);
    if (rc == 0 && moved == SAVE_SIGNATURE_SIZE) {
      run->r.signature_present = 1;
      run->r.signature_valid = signature_equal(stored, computed);
    }
  }
  run->r.signature_bytes = moved;
  run_fail(run, rc);
  if (rc == 0 && moved < SAVE_SIGNATURE_SIZE) run->r.short_transfer = 1;
}

// The I/O thread from start to end. Each step runs only while the earlier ones succeeded and no
// cancel was seen, but the closing steps and the final report run on every path, because finish
// waits for done.
void io_main(void* argument) {
  IoRun run;
  memset(&run, 0, sizeof run);
  run.s = (SaveStore*)argument;
  SaveStore* s = run.s;
  bool writing = s->mode == 1;
  const char* target = s->image_target ? kImageName : kDataName;

  if (!x87_environment_init()) run_fail(&run, ZARN_EIO);
  if (run_check(&run)) {
    // The slot is found by the name in its meta file and must exist already; a transfer does not
    // create one.
    run_fail(&run, save_slots_find_in(s->folder, s->save_name, s->save_name_units, s->slot_folder));
  }
  int created = 0;
  if (run_check(&run)) run_fail(&run, user_dir_open_child(&run.slot, s->folder, s->slot_folder, 0, &created));
  if (run_check(&run)) {
    if (writing) {
      // A write goes to a pending file, so the existing save stays in place until the commit.
      run_fail(&run, user_file_create_pending(&run.file, run.slot, run.pending));
    } else {
      uint32_t result = 0;
      run_fail(&run, user_file_open(&run.file, run.slot, target, USER_FILE_READ, USER_FILE_OPEN_EXISTING, &result));
    }
  }
  bool stopped = false;
  if (run_check(&run)) {
    if (s->image_target) {
      // An image needs neither confirmation nor signature. A cancel that arrives between these
      // pieces takes effect at the check before the commit.
      for (uint64_t off = 0; run_ok(&run) && off < s->length; off += SAVE_TRANSFER_PIECE) {
        uint64_t piece = s->length - off > SAVE_TRANSFER_PIECE ? (uint64_t)SAVE_TRANSFER_PIECE : s->length - off;
        run_write_piece(&run, off, s->data_copy + off, piece);
      }
    } else if (writing) {
      run_data_write(&run);
    } else {
      run_data_read(&run);
    }
  }
  store_lock(s);
  stopped = s->stop_code != 0;
  store_unlock(s);
  if (!s->image_target) run_signature(&run, stopped);

  store_lock(s);
  // A cancel that came before the commit still keeps the old file.
  if (writing && s->cancel_requested) run.cancelled = 1;
  // Set under the same lock as the last look at cancel_requested. A cancel that comes later no
  // longer holds back the commit, and the result's cancelled field tells which case it was.
  s->io_finished = 1;
  stopped = s->stop_code != 0;
  store_unlock(s);

  if (run.file && writing) {
    // The commit function is called with 0 after a failure, cancel or stop as well, so the pending
    // file is dealt with there. An image is replaced without keeping backups.
    uint32_t commit = run_ok(&run) && !stopped ? 1 : 0;
    int committed = 0;
    int rc = user_file_commit_save(&run.file, run.pending, target, s->image_target ? 0 : s->backup_count, commit,
                                   &committed);
    run_fail(&run, rc);
    run.r.committed = committed;
  }
  // Reached with an open file after a read, or when the commit left the handle set.
  if (run.file) run_fail(&run, user_file_close(&run.file));
  if (run.slot) run_fail(&run, user_dir_close(&run.slot));
  if (run.r.error != 0) {
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_TRANSFER_FAILURE error=%d mode=%s target=%s", run.r.error,
                    writing ? "write" : "read", target);
  }
  run.r.cancelled = run.cancelled;

  // The result is stored before done under one lock, so whoever sees done set also sees the
  // complete result. The thread does no further work on the store after this block.
  store_lock(s);
  run.r.stop_code = s->stop_code;
  s->result = run.r;
  s->done = 1;
  store_wake(s);
  store_unlock(s);
}

// Must run after the I/O thread is joined or was never started, since that thread uses these
// pointers. The read buffer and the signature belong to the caller and are just forgotten.
void free_copies(SaveStore* s) {
  free(s->save_name);
  s->save_name = nullptr;
  // Save data is wiped before its memory is given back; mode and length must still be those of the
  // finished operation.
  if (s->data_copy) secure_wipe(s->data_copy, s->mode == 1 ? (size_t)s->length : 0);
  free(s->data_copy);
  s->data_copy = nullptr;
  s->caller_buffer = nullptr;
  s->signature_out = nullptr;
}

bool store_busy(const SaveStore* s) { return s->active || s->closed || s->listing || s->closing || s->in_callback; }

// Checks the store, takes copies, resets the state of the last operation and starts the thread.
// The name and the data of a write are copied, so the caller may release them once this returns. A
// read's buffer and the signature are borrowed and must stay valid until finish.
int begin_common(SaveStore* s, const PlatformWChar* name, uint32_t mode, uint32_t image, uint8_t* signature,
                 const uint8_t* data, uint64_t length, SaveCompletionCallback completion, void* user) {
  if (!s->folder) return ZARN_ENODEV;
  // An image carries no signature, so it can be written to a store that has no key.
  if (!image && !s->primary && !s->has_key) return ZARN_NO_SIGNING_KEY;
  if (store_busy(s)) return ZARN_EBUSY;
  size_t units = save_name_units(name);
  PlatformWChar* name_copy = (PlatformWChar*)malloc((units + 1) * sizeof(PlatformWChar));
  uint8_t* data_copy = nullptr;
  if (name_copy && mode == 1) {
    if (length > (uint64_t)SIZE_MAX - 1) {
      free(name_copy);
      return ZARN_ENOMEM;
    }
    // At least one byte is asked for, so a null copy always means that memory ran out.
    data_copy = (uint8_t*)malloc(length ? (size_t)length : 1);
    if (data_copy && length) memcpy(data_copy, data, (size_t)length);
  }
  if (!name_copy || (mode == 1 && !data_copy)) {
    free(name_copy);
    free(data_copy);
    return ZARN_ENOMEM;
  }
  // The terminator is copied along with the units.
  memcpy(name_copy, name, (units + 1) * sizeof(PlatformWChar));
  s->save_name = name_copy;
  s->save_name_units = units;
  s->data_copy = data_copy;
  s->caller_buffer = mode == 0 ? (uint8_t*)data : nullptr;
  s->signature_out = signature;
  s->length = length;
  s->mode = (int32_t)mode;
  s->image_target = (int32_t)image;
  s->completion_callback = completion;
  s->completion_user = user;
  memset(&s->result, 0, sizeof s->result);
  s->delivered = s->consumed = s->request_size = 0;
  s->chunk_state = s->read_ended = s->write_ready = s->write_confirmed = 0;
  s->stop_code = s->cancel_requested = s->cancel_called = s->io_finished = 0;
  s->done = s->completion_reported = 0;
  s->latched_error = 0;
  s->slot_folder[0] = 0;
  // The fields are filled without the lock because no other thread knows of them yet; starting the
  // thread makes them visible to it.
  s->active = 1;
  int rc = platform_thread_start(&s->thread, io_main, s);
  if (rc != 0) {
    // With the mark taken back and the copies freed, the store can begin another operation after a
    // failed start.
    s->active = 0;
    free_copies(s);
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_TRANSFER_FAILURE error=%d stage=thread", rc);
  }
  return rc;
}

// Both poll and finish come here, and the first of them uses up the single report. After a cancel
// the callback is not called, though the report still counts as made.
void report_completion(SaveStore* s, const SaveIoResult* result) {
  if (s->completion_reported) return;
  s->completion_reported = 1;
  if (s->cancel_called || !s->completion_callback) return;
  // The callback gets a copy, so it cannot change the result the caller receives. in_callback
  // makes the other store calls answer busy in the meantime.
  SaveIoResult copy = *result;
  s->in_callback = 1;
  s->completion_callback(s->completion_user, &copy);
  s->in_callback = 0;
}

// A transfer that could not start is reported once; busy is a normal answer.
int begin_result(int rc, const char* mode) {
  if (rc != 0 && rc != ZARN_EBUSY) ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_TRANSFER_FAILURE error=%d mode=%s stage=begin", rc, mode);
  return rc;
}

// A real error goes before the stop code returned by the chunk callback.
int outcome_of(const SaveIoResult* r) { return r->error != 0 ? r->error : r->stop_code; }

// The record starts zeroed and each ready flag is set after its object exists, so a failure undoes
// exactly what was made. out is written on success alone.
int store_create(SaveStore** out) {
  SaveStore* s = (SaveStore*)calloc(1, sizeof(SaveStore));
  if (!s) return ZARN_ENOMEM;
  int rc = platform_mutex_init(&s->lock);
  if (rc == 0) {
    s->lock_ready = 1;
    rc = platform_cond_init(&s->wake, nullptr);
  }
  if (rc == 0) {
    s->wake_ready = 1;
    s->transfer_buffer = (uint8_t*)malloc(SAVE_TRANSFER_PIECE);
    if (!s->transfer_buffer) rc = ZARN_ENOMEM;
  }
  if (rc != 0) {
    if (s->wake_ready) platform_cond_destroy(&s->wake);
    if (s->lock_ready) platform_mutex_destroy(&s->lock);
    free(s);
    return rc;
  }
  *out = s;
  return ZARN_OK;
}

struct CleanWalk {
  UserDir* folder;
  uint32_t removed;
  int error;
};

// Returns 0 even on failure so that one bad slot does not keep the others from being cleaned; the
// first error is kept in the walk.
int clean_slot_visit(void* user, const char* name) {
  CleanWalk* w = (CleanWalk*)user;
  if (!user_name_valid(name)) return 0;
  UserDir* slot = nullptr;
  int created = 0;
  int rc = user_dir_open_child(&slot, w->folder, name, 0, &created);
  if (rc != 0) return 0;  // files, links and vanished entries hold no pending files of ours
  uint32_t removed = 0;
  rc = user_dir_remove_stale_pending(slot, &removed);
  w->removed += removed;
  rc = first_error(rc, user_dir_close(&slot));
  if (rc != 0 && w->error == 0) w->error = rc;
  return 0;
}

// What an earlier process left behind: pending files of an interrupted write, and retired
// slots beyond the number kept.
void store_clean(SaveStore* s, UserDir* folder) {
  if (!folder) return;
  CleanWalk walk = {folder, 0, 0};
  int rc = user_dir_list(folder, clean_slot_visit, &walk);
  rc = first_error(rc, walk.error);
  uint32_t keep = s->backup_count > SAVE_RECOVERY_KEEP_MIN ? s->backup_count : SAVE_RECOVERY_KEEP_MIN;
  rc = first_error(rc, user_dir_recovery_prune(folder, keep));
  // A failed clean-up is logged and not returned, so it does not keep the store from opening.
  if (rc != 0) ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_STORE_CLEANUP_FAILURE error=%d", rc);
}

// Frees whatever the store holds, also when it is half built. No thread may be running. The
// signing key is wiped before the memory goes back.
int store_release(SaveStore* s) {
  int rc = 0;
  if (s->folder) rc = first_error(rc, user_dir_close(&s->folder));
  if (s->other_folder) rc = first_error(rc, user_dir_close(&s->other_folder));
  if (s->wake_ready) rc = first_error(rc, platform_cond_destroy(&s->wake));
  if (s->lock_ready) rc = first_error(rc, platform_mutex_destroy(&s->lock));
  secure_wipe(s->key, sizeof s->key);
  free(s->transfer_buffer);
  free(s);
  return rc;
}

}  // namespace

size_t save_name_units(const PlatformWChar* name) { return name ? platform_wcslen(name) : 0; }

// Opens the saves folder and the "replays" folder under user_data together, and fails if either
// cannot be had. *out must be null on entry, so a store already held is not overwritten.
int save_store_open_primary(SaveStore** out, PlatformHandle saves, PlatformHandle user_data, uint32_t backup_count) {
  if (!out || *out || saves == 0 || user_data == 0 || backup_count > USER_BACKUP_COUNT_MAX) return ZARN_EINVAL;
  SaveStore* s = nullptr;
  int rc = store_create(&s);
  if (rc != 0) return rc;
  rc = user_dir_adopt(&s->folder, saves);
  PlatformHandle replays = 0;
  if (rc == 0) rc = folder_child_open(user_data, kReplaysName, &replays);
  if (rc == 0) rc = user_dir_adopt(&s->other_folder, replays);
  // The handle opened here is closed here, whether or not the adoption succeeded.
  if (replays) platform_handle_close(replays);
  if (rc != 0) {
    store_release(s);
    return rc;
  }
  s->primary = 1;
  s->backup_count = backup_count;
  store_clean(s, s->folder);
  store_clean(s, s->other_folder);
  *out = s;
  return ZARN_OK;
}

// The configured saves folder gets the primary store with its backups and replays. A folder of 0
// is accepted too and gives a store that answers ZARN_ENODEV to operations on files.
int save_store_open(SaveStore** out, PlatformHandle folder) {
  if (!out || *out) return ZARN_EINVAL;
  const UserSettings* settings = user_settings_get();
  if (folder != 0 && settings && settings->saves == folder) {
    return save_store_open_primary(out, folder, settings->user_data, settings->backup_count);
  }
  SaveStore* s = nullptr;
  int rc = store_create(&s);
  if (rc != 0) return rc;
  if (folder != 0) rc = user_dir_adopt(&s->folder, folder);
  if (rc != 0) {
    store_release(s);
    return rc;
  }
  store_clean(s, s->folder);
  *out = s;
  return ZARN_OK;
}

// Closes in stages and may have to be called again. After ZARN_EBUSY the store still exists and
// *store is unchanged; what earlier tries learned stays in close_outcome and close_error for the
// final status.
int save_store_close(SaveStore** store, SaveOpStatus* status) {
  if (status) memset(status, 0, sizeof *status);
  if (!store || !*store || !status) return ZARN_EINVAL;
  SaveStore* s = *store;
  if (s->listing || s->closing || s->in_callback) return ZARN_EBUSY;
  s->closing = 1;
  // Stays set after a refused close, so nothing new can begin, while poll, cancel and finish still
  // work on the running transfer.
  s->closed = 1;
  if (s->active) {
    SaveIoResult result;
    SaveOpStatus finish;
    int rc = save_store_finish(s, &result, &finish);
    if (finish.done) {
      if (s->close_outcome == 0) s->close_outcome = finish.outcome;
      if (s->close_error == 0) s->close_error = finish.error;
    }
    // finish refuses a transfer that is neither done nor cancelled. closing is taken back so that
    // the caller can end the transfer and close again.
    if (s->active) {
      s->closing = 0;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
  }
  UserDir** folders[2] = {&s->folder, &s->other_folder};
  for (UserDir** f : folders) {
    // A folder closed by an earlier try is null and is passed over.
    if (!*f) continue;
    int rc = user_dir_close(f);
    if (rc == ZARN_EBUSY) {
      s->closing = 0;
      return rc;
    }
    if (rc != 0 && s->close_error == 0) s->close_error = rc;
  }
  int rc = 0;
  if (s->wake_ready) {
    rc = platform_cond_destroy(&s->wake);
    // Clearing the flag keeps a second try, and store_release, from destroying the same object
    // twice.
    if (rc == 0) s->wake_ready = 0;
  }
  if (rc == 0 && s->lock_ready) {
    rc = platform_mutex_destroy(&s->lock);
    if (rc == 0) s->lock_ready = 0;
  }
  if (rc != 0) {
    if (s->close_error == 0) s->close_error = rc;
    s->closing = 0;
    return rc;
  }
  status->done = 1;
  status->outcome = s->close_outcome;
  status->error = s->close_error;
  // Read before the release, which frees the store.
  int result = s->close_error;
  store_release(s);
  *store = nullptr;
  return result;
}

// The outcome of a transfer that the close had to finish goes before the status of the close
// itself.
int save_store_destroy(SaveStore** store) {
  SaveOpStatus status;
  int rc = save_store_close(store, &status);
  if (status.done && status.outcome != 0) return status.outcome;
  return rc;
}

int save_store_status(const SaveStore* store) {
  if (!store) return ZARN_EINVAL;
  if (!store->folder) return ZARN_ENODEV;
  if (!store->primary && !store->has_key) return ZARN_NO_SIGNING_KEY;
  return ZARN_OK;
}

// Narrower than store_busy: a listing or a running callback does not count here.
int save_store_busy(const SaveStore* store) { return store && (store->active || store->closed) ? 1 : 0; }

int save_store_has_device(const SaveStore* store, uint32_t device) {
  return store && device == 0 && store->folder ? 1 : 0;
}

int save_store_is_primary(const SaveStore* store) { return store && store->primary ? 1 : 0; }

// Swaps the two folder pointers, so the slot functions and transfers, which use store->folder,
// follow the choice. A store that is not primary has nothing to switch and answers success.
// Choosing the current folder succeeds even while busy.
int save_store_select_replays(SaveStore* store, uint32_t replays) {
  if (!store || replays > 1) return ZARN_EINVAL;
  if (!store->primary || (uint32_t)store->replays_current == replays) return ZARN_OK;
  if (store_busy(store)) return ZARN_EBUSY;
  UserDir* current = store->folder;
  store->folder = store->other_folder;
  store->other_folder = current;
  store->replays_current = (int32_t)replays;
  return ZARN_OK;
}

// The key is copied. A primary store refuses one because its signatures do not use it.
int save_store_set_key(SaveStore* store, const uint8_t key[SAVE_KEY_SIZE]) {
  if (!store || !key || store->primary) return ZARN_EINVAL;
  if (store_busy(store)) return ZARN_EBUSY;
  memcpy(store->key, key, SAVE_KEY_SIZE);
  store->has_key = 1;
  return ZARN_OK;
}

// A null callback is accepted; poll then takes the chunks without a call. The callback cannot be
// exchanged during a transfer, because poll reads it without the lock.
int save_store_set_chunk_callback(SaveStore* store, SaveChunkCallback callback, void* user) {
  if (!store) return ZARN_EINVAL;
  if (store_busy(store)) return ZARN_EBUSY;
  store->chunk_callback = callback;
  store->chunk_user = user;
  return ZARN_OK;
}

// mode 0 reads into data and 1 writes from it. The limit on length keeps the position after the
// signature from wrapping round.
int save_store_begin(SaveStore* store, const PlatformWChar* save_name, uint32_t mode,
                     uint8_t signature[SAVE_SIGNATURE_SIZE], uint8_t* data, uint64_t length,
                     SaveCompletionCallback completion, void* user) {
  int rc = ZARN_EINVAL;
  if (store && save_name && signature && mode <= 1 && length <= UINT64_MAX - SAVE_SIGNATURE_SIZE && (data || !length)) {
    rc = begin_common(store, save_name, mode, 0, signature, data, length, completion, user);
  }
  return begin_result(rc, mode == 1 ? "write" : "read");
}

int save_store_begin_image(SaveStore* store, const PlatformWChar* save_name, const uint8_t* data, uint64_t size,
                           SaveCompletionCallback completion, void* user) {
  int rc = ZARN_EINVAL;
  if (store && save_name && size <= UINT64_MAX - SAVE_SIGNATURE_SIZE && (data || !size)) {
    rc = begin_common(store, save_name, 1, 1, nullptr, data, size, completion, user);
  }
  return begin_result(rc, "image");
}

// The caller sets the pace of a read by asking for each chunk. Another request is refused with
// ZARN_EBUSY until poll has taken the last chunk.
int save_store_request_chunk(SaveStore* store, uint64_t size) {
  if (!store || !store->active || store->mode != 0 || store->image_target) return ZARN_EINVAL;
  if (size == 0 || size > SAVE_TRANSFER_PIECE) return ZARN_EINVAL;
  if (store->in_callback) return ZARN_EBUSY;
  SaveStore* s = store;
  store_lock(s);
  int rc = ZARN_OK;
  if (s->done || s->io_finished || s->cancel_requested || s->stop_code || s->read_ended) {
    rc = ZARN_EPIPE;
  } else if (s->chunk_state != 0) {
    rc = ZARN_EBUSY;
  } else if (s->length - s->delivered < size) {
    // A request may not reach past the data: with length 100 and 60 delivered, 40 is the most that
    // is left to ask for.
    rc = ZARN_EINVAL;
  } else {
    s->request_size = size;
    s->chunk_state = 1;
    store_wake(s);
  }
  store_unlock(s);
  return rc;
}

// Hands over a delivered chunk, then reports completion if the thread is done. It does not wait
// for the thread's progress. The callbacks run on the caller's thread, without the lock.
int save_store_poll(SaveStore* store, int* completed, SaveIoResult* result) {
  if (completed) *completed = 0;
  if (result) memset(result, 0, sizeof *result);
  if (!store || !completed || !result || !store->active) return ZARN_EINVAL;
  if (store->in_callback) return ZARN_EBUSY;
  SaveStore* s = store;
  store_lock(s);
  bool chunk = s->mode == 0 && !s->image_target && s->chunk_state == 2 && !s->stop_code;
  uint64_t from = s->consumed;
  uint64_t to = s->delivered;
  store_unlock(s);
  if (chunk) {
    int stop = 0;
    if (!s->cancel_called && s->chunk_callback) {
      s->in_callback = 1;
      // The bytes can be read unlocked because the I/O thread does not touch the buffer while
      // chunk_state is 2. After chunks of 10 and 10 bytes the second call gets offset 10 and
      // length 10.
      stop = s->chunk_callback(s->chunk_user, from, s->caller_buffer + from, to - from);
      s->in_callback = 0;
    }
    store_lock(s);
    s->consumed = to;
    // Lets the I/O thread go on and allows the next request. A nonzero answer from the callback is
    // stored under the same lock, so the thread sees both together.
    s->chunk_state = 0;
    if (stop != 0) s->stop_code = stop;
    store_wake(s);
    store_unlock(s);
  }
  store_lock(s);
  int done = s->done;
  SaveIoResult copy = s->result;
  if (s->stop_code) copy.stop_code = s->stop_code;
  store_unlock(s);
  *completed = done;
  if (done) {
    *result = copy;
    report_completion(s, &copy);
  }
  return ZARN_OK;
}

// Reports on a signed write without running the completion callback; ready means that only the
// held-back remainder and the signature are still to be written.
int save_store_write_status(SaveStore* store, int* ready, int* done, SaveIoResult* result) {
  if (ready) *ready = 0;
  if (done) *done = 0;
  if (result) memset(result, 0, sizeof *result);
  if (!store || !ready || !done || !result) return ZARN_EINVAL;
  // A callback of a read may ask too: it is told busy, not that the kind is wrong.
  if (store->in_callback) return ZARN_EBUSY;
  if (!store->active || store->mode != 1 || store->image_target) return ZARN_EINVAL;
  store_lock(store);
  *ready = store->write_ready;
  *done = store->done;
  if (store->done) *result = store->result;
  store_unlock(store);
  return ZARN_OK;
}

int save_store_confirm_write(SaveStore* store) {
  if (!store) return ZARN_EINVAL;
  if (store->in_callback) return ZARN_EBUSY;
  if (!store->active || store->mode != 1 || store->image_target) return ZARN_EINVAL;
  store_lock(store);
  int rc = ZARN_OK;
  // Once the transfer is done or cancelled there is nothing left to confirm.
  if (store->done || store->cancel_requested || store->cancel_called) {
    rc = ZARN_EPIPE;
  } else if (store->write_ready && !store->write_confirmed) {
    store->write_confirmed = 1;
    store_wake(store);
  } else {
    // Either the full pieces are still being written or the confirmation was given before.
    rc = ZARN_EBUSY;
  }
  store_unlock(store);
  return rc;
}

// Asks the thread to stop and returns without waiting; save_store_finish is still needed.
// requested stays 0 when the transfer was already done, and its outcome is then given in status.
int save_store_cancel(SaveStore* store, int* requested, SaveOpStatus* status) {
  if (requested) *requested = 0;
  if (status) memset(status, 0, sizeof *status);
  if (!store || !requested || !status || !store->active) return ZARN_EINVAL;
  if (store->in_callback) return ZARN_EBUSY;
  // Set even when the transfer is already done, which silences later callbacks and lets finish go
  // ahead.
  store->cancel_called = 1;
  store_lock(store);
  if (!store->done) {
    store->cancel_requested = 1;
    *requested = 1;
    store_wake(store);
  }
  status->outcome = store->done ? outcome_of(&store->result) : 0;
  store_unlock(store);
  status->done = 1;
  status->error = store->latched_error;
  return store->latched_error;
}

// Ends an operation: waits for the thread, reports completion, joins and frees the copies. The
// return value is the latched lock, wait or join failure, while the transfer's own result is in
// status->outcome.
int save_store_finish(SaveStore* store, SaveIoResult* result, SaveOpStatus* status) {
  if (result) memset(result, 0, sizeof *result);
  if (status) memset(status, 0, sizeof *status);
  if (!store || !result || !status || !store->active) return ZARN_EINVAL;
  if (store->in_callback || store->finishing) return ZARN_EBUSY;
  SaveStore* s = store;
  store_lock(s);
  bool ready = s->done || s->cancel_called;
  store_unlock(s);
  // Without a cancel the thread may be waiting for a request or a confirmation from this same
  // caller, so waiting here could last forever. A cancel ends those waits.
  if (!ready) return ZARN_EBUSY;
  s->finishing = 1;
  store_lock(s);
  while (!s->done) store_wait(s);
  SaveIoResult copy = s->result;
  if (s->stop_code) copy.stop_code = s->stop_code;
  store_unlock(s);
  // The store is still active here, so the completion callback cannot start another operation.
  report_completion(s, &copy);
  // The join comes before the copies are freed, because done is set while the thread still has the
  // lock to release.
  int rc = platform_thread_join(&s->thread);
  latch(s, rc);
  free_copies(s);
  s->active = 0;
  s->finishing = 0;
  *result = copy;
  status->done = 1;
  status->outcome = outcome_of(&copy);
  status->error = s->latched_error;
  return s->latched_error;
}

// Gives the folder chosen by save_store_select_replays, not always the saves folder.
int save_store_folder_uri(SaveStore* store, char* buffer, uint64_t capacity) {
  if (!store || !buffer) return ZARN_EINVAL;
  if (!store->folder) return ZARN_ENODEV;
  if (store_busy(store)) return ZARN_EBUSY;
  return user_dir_uri(store->folder, buffer, capacity);
}

// known is separate from bytes, so a free space of 0 can be told from one that could not be
// determined.
int save_store_free_space(SaveStore* store, int* known, uint64_t* bytes) {
  if (known) *known = 0;
  if (bytes) *bytes = 0;
  if (!store || !known || !bytes) return ZARN_EINVAL;
  if (!store->folder) return ZARN_ENODEV;
  if (store_busy(store)) return ZARN_EBUSY;
  return user_dir_free_space(store->folder, known, bytes);
}
