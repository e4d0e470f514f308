// The save manager's memory-card entries over the save-device screens: its answers are the
// screen's request flags, its messages the screen's message popups, and its actions the
// screen's ops slots, run once the manager's own step has returned.
#include <string.h>

#include "frontend/saves/memcard_internal.h"

namespace {

// The record number reaches the caller whatever the prepare call returns, and it is 0 if that call
// writes none. The return code is passed on unchanged, so a caller must test it separately from
// refused.
int replay_target_check(MemcardScreen* s, uint32_t selection, int* refused) {
  int32_t record = 0;
  int rc = memcard_ui_replay_prepare(s, selection, &record);
  if (refused) *refused = record;
  return rc;
}

SaveManager* manager_of(MemcardScreen* s) { return s ? s->manager : nullptr; }
uint8_t* signature_of(MemcardScreen* s) { return s ? s->signature : nullptr; }

int write_status(MemcardScreen* s, int* ready, int* done, SaveIoResult* result, int* error) {
  return memcard_ui_write_progress(s, ready, done, result, error);
}

// Builds one bit mask from the screen's state at the moment of the call. A null screen gives 0
// with slot 0; otherwise slot receives the cursor even when no bit is set, so the bits must be
// tested before slot is taken as a choice.
uint32_t answers(MemcardScreen* s, uint32_t* slot) {
  if (slot) *slot = 0;
  if (!s) return 0;
  uint32_t bits = 0;
  if (memcard_ui_take_cancel(s)) bits |= MEMCARD_DISMISS;
  if (memcard_ui_take_retry(s)) bits |= MEMCARD_CONTINUE;
  // Save, delete and load requests count only while pending is also set, whereas the overwrite
  // confirmation below is reported without it.
  if (s->req.save_requested && s->req.pending) bits |= MEMCARD_SLOT_CHOSEN;
  if (s->req.delete_requested && s->req.pending) bits |= MEMCARD_DELETE_CHOSEN;
  if (s->req.overwrite_confirmed) bits |= MEMCARD_CONFIRMED;
  if (s->req.load_requested && s->req.pending) bits |= MEMCARD_ACCEPTED;
  int live = 0;
  int error = 0;
  // Both the return value and live must be nonzero for the bit; the error written here is not
  // reported to the caller.
  if (s->manager && memcard_ui_is_busy(s, &live, &error) && live) bits |= MEMCARD_LIST_READY;
  if (s->req.pending && s->manager && s->manager->rescan) bits |= MEMCARD_RESCAN;
  // Both directions share one bit, so the caller can't tell which was asked for. When the first
  // call answers true the second is not made in this pass.
  if (memcard_ui_take_next_device(s) || memcard_ui_take_prev_device(s)) bits |= MEMCARD_LEFT_RIGHT;
  if (slot) *slot = s->cursor;
  // The idle slot runs after the mask and slot are settled, so whatever it changes can show only
  // in a later call.
  if (s->manager && s->manager->step == 29 && s->ops && s->ops->idle) s->ops->idle(s, &error);
  return bits;
}

struct KeyedMessage {
  const char* key;
  int (*show)(MemcardScreen* s, int* error);
};

// The manager's keys and the messages they stand for; the device that cannot be used is
// the invalid-card question, which offers Retry.
const KeyedMessage kMessages[] = {
    {"kT_MEMOVPulledOutXBOX", memcard_msg_pulled_out},
    {"kT_MEMOVDeviceNotUsable", memcard_msg_invalid_card},
    {"kT_MEMOVOverWriteFile", memcard_msg_overwrite},
    {"kT_MEMOVSaveFailedNonPull", memcard_msg_save_failed},
    {"kT_MEMOVTooBigHardDrive", memcard_msg_no_space},
    {"kT_MEMCorruptSaveXboxHD", memcard_msg_corrupt_save},
    {"kT_MEMConfirmDeleteXBOX", memcard_msg_confirm_delete},
    {"kT_MEMDeleteSuccess", memcard_msg_delete_done},
    {"kT_MEMOVDeleteFailedErrorXBOX", memcard_msg_delete_failed},
    {"kT_MEMOVLoadContentFailed", memcard_msg_load_failed},
    {"kT_MEMOVGameCorruptXBOX", memcard_msg_game_corrupt},
    {"kT_FENameAlreadyExists", memcard_msg_name_exists},
    {"kT_MEMOVSaveDone", memcard_msg_save_done},
};

// A message that answers 16 is asked again by the per-frame step; another failure latches.
void shown(MemcardScreen* s, int (*show)(MemcardScreen* s, int* error)) {
  int error = 0;
  if (show(s, &error)) return;
  if (error == ZARN_EBUSY) {
    // There is one pending place, so a second busy message replaces the first.
    s->message_pending = show;
  } else if (!s->event_error) {
    // The first error is kept until something clears it. A show function that fails without giving
    // a code is recorded as ZARN_EIO, since 0 would read as no error.
    s->event_error = memcard_code(error, ZARN_EIO);
  }
}

// A null key stands for the space shortage message, which comes from the ops table instead of
// kMessages. A missing slot or an unknown key latches ZARN_ENOTSUP unless an error is already
// held.
void message(MemcardScreen* s, const char* key) {
  if (!s) return;
  if (!key) {
    if (!s->ops || !s->ops->space_shortage) {
      if (!s->event_error) s->event_error = ZARN_ENOTSUP;
      return;
    }
    shown(s, s->ops->space_shortage);
    return;
  }
  for (const KeyedMessage& k : kMessages) {
    if (strcmp(k.key, key) != 0) continue;
    shown(s, k.show);
    return;
  }
  if (!s->event_error) s->event_error = ZARN_ENOTSUP;
}

// Stored one higher so that action 0 becomes 1 and differs from an empty field. Values above
// MEMCARD_ACTION_NO_SAVE are dropped, and a new action overwrites one still waiting.
void action(MemcardScreen* s, uint32_t which) {
  if (s && which <= MEMCARD_ACTION_NO_SAVE) s->action_pending = which + 1;
}

}  // namespace

// Sets only the memcard entries and leaves other fields of the table as they were; t must not be
// null.
void memcard_save_neighbours_fill(SaveNeighbours* t) {
  t->memcard_attach_manager = memcard_ui_link_manager;
  t->memcard_detach_manager = memcard_ui_unlink_manager;
  t->memcard_manager = manager_of;
  t->memcard_signature = signature_of;
  t->memcard_load_start = memcard_ui_read_begin;
  t->memcard_replay_target_check = replay_target_check;
  t->memcard_save_start = memcard_ui_write_begin;
  t->memcard_transfer_cancel = memcard_ui_transfer_cancel;
  t->memcard_transfer_finish = memcard_ui_transfer_finish;
  t->memcard_transfer_poll = memcard_ui_transfer_poll;
  t->memcard_transfer_step = memcard_ui_transfer_chunk;
  t->memcard_write_status = write_status;
  t->memcard_write_confirm = memcard_ui_write_commit;
  t->memcard_answers = answers;
  t->memcard_message = message;
  t->memcard_action = action;
}
