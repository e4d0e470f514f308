/*
 * Plays the part of the memory card screen by driving the save store, the replay reader and the
 * apply job from one MemcardScreen record. A transfer is started, then stepped, and ended by
 * finish or poll; the replay flag chooses between the replay job and the store. While running is
 * set, a new load and a detach are refused. Functions with an error parameter answer 1 for success
 * and 0 for failure, the others that can fail return the error code itself.
 */
#include "tests/files/saves/memcard_double.h"

#include <string.h>

#include "files/saves/save_entries.h"
#include "host/common/status.h"
#include "tests/support/saves_fixture.h"

namespace {

// Returns 0 so that a caller can set the error and leave in one statement. It suits only functions
// where 0 means failure.
int fail(int* error, int code) {
  *error = code;
  return 0;
}

int attach(MemcardScreen* s, SaveManager* m, int* error) {
  // A screen holds one manager at a time, and attaching the same one twice is refused too.
  if (s->manager) return fail(error, ZARN_EBUSY);
  s->manager = m;
  return 1;
}

int detach(MemcardScreen* s, SaveManager* m, int* error) {
  if (s->manager != m) return fail(error, ZARN_EINVAL);
  if (s->running) return fail(error, ZARN_EBUSY);
  s->manager = nullptr;
  return 1;
}

SaveManager* manager_of(MemcardScreen* s) { return s->manager; }
uint8_t* signature_of(MemcardScreen* s) { return s->signature; }

int load_start(MemcardScreen* s, uint32_t kind, const PlatformWChar* name, uint32_t selection, int* error) {
  if (s->running || save_store_busy(s->store)) return fail(error, ZARN_EBUSY);
  s->kind = kind;
  s->selection = selection;
  s->is_save = false;
  if (kind == SAVE_KIND_REPLAY) {
    s->replay = true;
    // The expected size comes from the manager, where target_check stores it, so that check has to
    // come before a replay load.
    if (!save_replay_read_begin(&s->replay_job, s->services, s->store, name, s->manager->data_size, error)) return 0;
  } else {
    s->replay = false;
    // The store fills this buffer while the transfer runs, so it must not be resized or replaced
    // before the finish. A kind other than game gets the size of the options record.
    s->buffer.assign(kind == SAVE_KIND_GAME ? SAVE_GAME_RECORD_SIZE : SAVE_OPTIONS_RECORD_SIZE, 0);
    int rc = save_store_begin(s->store, name, 0, s->signature, s->buffer.data(), s->buffer.size(), nullptr, nullptr);
    if (rc == 0) rc = save_store_request_chunk(s->store, s->buffer.size());
    if (rc != 0) return fail(error, rc);
  }
  // Reached only when the start has succeeded. The failures above return first and leave the flag
  // as it was.
  s->running = true;
  return 1;
}

int target_check(MemcardScreen* s, uint32_t selection, int* refused) {
  s->selection = selection;
  *refused = s->target_refused;
  // The refusal flag is already written at this point, so the caller gets it even when there is no
  // image. The manager's size is changed only when there is one.
  if (s->replay_image.empty()) return ZARN_ENODATA;
  s->manager->data_size = s->replay_image.size();
  return 0;
}

int save_start(MemcardScreen* s, uint32_t kind, uint32_t selection, int* error) {
  if (kind != (uint32_t)s->manager->kind) return fail(error, ZARN_EINVAL);
  s->selection = selection;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  GameDataService* service = s->services->game_data;
  bool ok = true;
  if (kind == SAVE_KIND_SETTINGS) {
    ok = save_options_build_owner(service, &data, &length, error);
  } else if (kind == SAVE_KIND_GAME) {
    ok = save_game_build_owner(service, selection, &data, &length, error);
  } else {
    data = s->replay_image.data();
    length = s->replay_image.size();
  }
  if (!ok) return 0;
  // The write gets the screen's own copy, so it does not depend on memory that the game data
  // service or the scripted image owns.
  s->buffer.assign(data, data + length);
  int rc = save_manager_write(s->manager, s->buffer.data(), s->buffer.size());
  if (rc != 0) return fail(error, rc);
  s->replay = false;
  // Makes the finish return after the write instead of applying the buffer to the game.
  s->is_save = true;
  s->kind = kind;
  s->running = true;
  return 1;
}

int transfer_cancel(MemcardScreen* s, int* requested, SaveOpStatus* status) {
  if (s->replay) return save_replay_read_cancel(&s->replay_job, requested, status);
  return save_store_cancel(s->store, requested, status);
}

int transfer_finish(MemcardScreen* s, SaveIoResult* result, int* applied, int* error) {
  *applied = 0;
  *error = 0;
  // Cleared up front, so an early failure does not leave the caller with an older result.
  memset(result, 0, sizeof *result);
  if (s->replay) {
    SaveOpStatus st;
    int rc = save_replay_read_finish(&s->replay_job, 1, result, &st);
    // Not done is reported as a failure, with ZARN_EBUSY when the job gave no code of its own. The
    // running flag stays set, so the caller can try again.
    if (!st.done) return fail(error, rc ? rc : ZARN_EBUSY);
    // A replay counts as applied only with no error, a valid signature, no stop code, no short
    // transfer and an image in the session. The function answers 1 either way, so callers have to
    // look at applied.
    s->running = false;
    *applied = st.outcome == 0 && st.error == 0 && result->signature_valid && !result->stop_code &&
               !result->short_transfer && s->services->game_data->session->image != nullptr;
    return 1;
  }
  SaveOpStatus st;
  int rc = save_store_finish(s->store, result, &st);
  if (!st.done) return fail(error, rc ? rc : ZARN_EBUSY);
  s->running = false;
  if (s->is_save) {
    // The test can script a write that ends uncommitted or with an error. By then running is
    // already cleared, so the screen is free again.
    if (s->finish_uncommitted) result->committed = 0;
    return s->finish_error ? fail(error, s->finish_error) : 1;
  }
  SaveLoadApplyJob job = {};
  int32_t kind = s->kind == SAVE_KIND_SETTINGS ? SAVE_APPLY_OPTIONS : SAVE_APPLY_GAME;
  int begin_error = 0;
  // Data that the apply job refuses is not a failed transfer: the function answers 1, applied
  // stays 0 and the outcome is noted as -1.
  if (!save_load_apply_begin(&job, s->services, kind, (int32_t)s->selection, s->buffer.data(), s->buffer.size(), result,
                             &begin_error)) {
    s->applied_outcome = -1;
    return 1;
  }
  int step_error = 0;
  // Runs the whole apply job within this one call. A step that fails ends the loop before phase 4,
  // and then applied stays 0.
  while (job.phase != 4) {
    if (!save_load_apply_step(&job, &step_error)) break;
  }
  s->applied_outcome = job.outcome;
  *applied = job.phase == 4 && job.outcome == SAVE_OUTCOME_APPLIED;
  if (job.phase == 4) save_load_apply_reset(&job);
  return 1;
}

int transfer_poll(MemcardScreen* s, SaveIoResult* result, SaveOpStatus* status) {
  memset(result, 0, sizeof *result);
  *status = {};
  if (s->replay) {
    int rc = save_replay_read_finish(&s->replay_job, 1, result, status);
    if (status->done) s->running = false;
    return rc;
  }
  // Unlike the finish above, this ends the transfer without applying what was read and returns the
  // code of the store.
  int rc = save_store_finish(s->store, result, status);
  if (status->done) s->running = false;
  return rc;
}

int transfer_step(MemcardScreen* s, int* completed, SaveIoResult* result, int* error) {
  *error = 0;
  *completed = 0;
  // A scripted error comes back before the store is touched, so the transfer stays where it was.
  if (s->step_error) return fail(error, s->step_error);
  if (s->replay) return save_replay_read_poll(&s->replay_job, completed, result, error);
  int rc = save_store_poll(s->store, completed, result);
  if (rc != 0) return fail(error, rc);
  return 1;
}

int write_status(MemcardScreen* s, int* ready, int* done, SaveIoResult* result, int* error) {
  *error = 0;
  int rc = save_store_write_status(s->store, ready, done, result);
  if (rc != 0) return fail(error, rc);
  return 1;
}

int write_confirm(MemcardScreen* s, int* error) {
  *error = 0;
  int rc = save_store_confirm_write(s->store);
  if (rc != 0) return fail(error, rc);
  return 1;
}

uint32_t answers(MemcardScreen* s, uint32_t* slot) {
  *slot = 0;
  // Scripted answers are matched by this number: the manager's step, -1 while it rescans, and -2
  // when no manager is attached.
  int32_t step = s->manager ? (s->manager->rescan ? -1 : s->manager->step) : -2;
  for (size_t i = 0; i < s->script.size(); ++i) {
    if (s->script[i].step != step) continue;
    // Copied before the erase, which destroys the entry. Each answer is used once, so two entries
    // for the same step are given out in list order on two calls. Without a match, both the bits
    // and the slot are 0.
    MemcardAnswer a = s->script[i];
    s->script.erase(s->script.begin() + (long)i);
    *slot = a.slot;
    return a.bits;
  }
  return 0;
}

// A null key is recorded as a fixed text, because a std::string cannot be built from a null
// pointer.
void message(MemcardScreen* s, const char* key) { s->messages.push_back(key ? key : "own no-room message"); }
void action(MemcardScreen* s, uint32_t which) { s->actions.push_back(which); }

}  // namespace

bool MemcardScreen::shown(const std::string& key) const {
  for (const std::string& m : messages) {
    if (m == key) return true;
  }
  return false;
}

SaveNeighbours memcard_table() {
  // Starts from the general table, so entries that are not replaced below keep their usual
  // doubles.
  SaveNeighbours t = neighbour_table();
  t.memcard_attach_manager = attach;
  t.memcard_detach_manager = detach;
  t.memcard_manager = manager_of;
  t.memcard_signature = signature_of;
  t.memcard_load_start = load_start;
  t.memcard_replay_target_check = target_check;
  t.memcard_save_start = save_start;
  t.memcard_transfer_cancel = transfer_cancel;
  t.memcard_transfer_finish = transfer_finish;
  t.memcard_transfer_poll = transfer_poll;
  t.memcard_transfer_step = transfer_step;
  t.memcard_write_status = write_status;
  t.memcard_write_confirm = write_confirm;
  t.memcard_answers = answers;
  t.memcard_message = message;
  t.memcard_action = action;
  return t;
}
