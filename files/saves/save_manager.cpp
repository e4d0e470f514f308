// The save manager: devices, slot listing, names, the room check and the step machine.
#include "files/saves/save_manager.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_record.h"
#include "host/common/log.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

// Indexed by save kind, so the order here must match the SAVE_KIND_ values; select_kind refuses
// kinds above SAVE_KIND_SETTINGS before it reads the table. The sizes leave out the signature:
// slot_valid adds SAVE_SIGNATURE_SIZE when it compares them with a data file.
const uint64_t kKindDataSize[3] = {0x80000, SAVE_GAME_RECORD_SIZE, SAVE_OPTIONS_RECORD_SIZE};
// Replays vary in length, so they get a range instead of one size: 512 KiB to 8 MiB of data, both
// ends allowed, again without the signature.
const uint64_t kReplayDataMin = 0x80000;
const uint64_t kReplayDataMax = 0x800000;
const uint64_t kImageSizeMax = 4096;
// Counted in calls of save_manager_run, not in time units. Step 18 starts to count these 180 down
// once the write has ended; step 33 counts the 120 down after a load was applied, and step 34 adds
// 60 more.
const int32_t kTimerSave = 180;
const int32_t kTimerLoad = 120;

// ---- UTF-16 names ----

size_t wlen(const PlatformWChar* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n]) n++;
  return n;
}

// Has no length limit, so both strings must be terminated. "game" against "game 1" stops at unit
// 4, where 0 differs from the blank, and gives false. Two empty strings are equal, so a caller
// that must not match an empty slot tests slot_named first.
bool wequal(const PlatformWChar* a, const PlatformWChar* b) {
  size_t i = 0;
  for (; a[i] && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Widens bytes into out (capacity units with the terminating 0); 38 when they do not fit.
int widen(PlatformWChar* out, size_t capacity, const char* text) {
  size_t n = strlen(text);
  // Checked before the first unit is stored, so a text that is too long leaves out as it was.
  if (n + 1 > capacity) return ZARN_ENAMETOOLONG;
  // The cast keeps bytes above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  // Bytes map one to one; multi-byte sequences are not decoded.
  for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)text[i];
  out[n] = 0;
  return 0;
}

// Both lengths are bounded by capacity, so an out without a terminator counts as full and fails
// the check. On failure out stays unchanged.
int wappend(PlatformWChar* out, size_t capacity, const PlatformWChar* text) {
  size_t at = wlen(out, capacity);
  size_t n = wlen(text, capacity);
  if (at + n + 1 > capacity) return ZARN_ENAMETOOLONG;
  memcpy(out + at, text, n * sizeof *text);
  out[at + n] = 0;
  return 0;
}

// ---- Small pieces of the record ----

const SaveNeighbours* nb() { return save_neighbours(); }

// Keeps the first failure and hands rc back, so it can wrap a return value. Later failures are
// returned but not stored. save_manager_run returns first_error after its step and
// save_manager_retarget refuses to go on with one set; here only the memset in init and destroy
// clears it.
int latch(SaveManager* m, int rc) {
  if (rc != 0 && m->first_error == 0) m->first_error = rc;
  return rc;
}

bool icon_busy(const SaveManager* m) { return m->icon_running != 0; }

// Counts background work of three sorts: the icon copy, a delete that is asked for but not yet
// run, and whatever occupies the store. Steps wait on this before they touch the slots or the
// device.
bool busy(const SaveManager* m) { return m->icon_running || m->delete_pending || save_store_busy(m->store); }

int32_t state_of(const SaveManager* m) { return m->device_state[m->current_device]; }

void fade_reset(SaveManager* m) {
  m->fade[0] = 1.0f;
  m->fade[1] = 1.0f / 60.0f;
}

// Without enable_messages or a screen the text is dropped and the step change goes ahead all the
// same. A null key is passed on to the screen as it is; step 23 uses that.
void message(SaveManager* m, const char* key) {
  if (m->messages && m->screen) nb()->memcard_message(m->screen, key);
}

void action(SaveManager* m, uint32_t which) {
  if (m->screen) nb()->memcard_action(m->screen, which);
}

uint32_t answers(SaveManager* m, uint32_t* slot) {
  *slot = 0;
  // With no screen the result has no bits set, so steps that wait for an answer simply keep
  // waiting.
  return m->screen ? nb()->memcard_answers(m->screen, slot) : 0;
}

// Also drops the no_space marks. selected_slot and replaced_slot keep their numbers and then refer
// to an empty entry, which slot_named reports as false.
void clear_list(SaveManager* m) {
  memset(m->slots, 0, sizeof m->slots);
  m->slot_count = 0;
}

// Even and odd positions go to the low and the high half: device 1 is bit 0, device 2 bit 16,
// device 3 bit 1, device 8 bit 19. Devices 1 to 8 together make 0x000F000F. Device 0 has no bit
// and must not be passed, because device - 1 would wrap.
uint32_t change_bit(uint32_t device) {
  uint32_t i = device - 1;
  return 1u << ((i / 2) + (i % 2) * 16);
}

bool device_present(const SaveManager* m, uint32_t device) { return save_store_has_device(m->store, device) != 0; }

bool slot_named(const SaveSlotEntry& e) { return e.present && e.name[0] != 0; }

// A listed slot holds its three files as plain files of sizes a save of the kind can have.
bool slot_valid(const SaveManager* m, const SaveSlotInfo& info) {
  // The lower bound on data_size matters beyond this test: room_check subtracts the signature size
  // from a valid entry, and a smaller file would make that unsigned result wrap.
  if (!info.meta_present || !info.meta_plain || !info.image_present || !info.image_plain || !info.data_present ||
      !info.data_plain || info.image_size > kImageSizeMax || info.data_size < SAVE_SIGNATURE_SIZE) {
    return false;
  }
  if (m->kind == SAVE_KIND_REPLAY) {
    // A replay may have any size in the range, while the other kinds must match data_size exactly.
    // A changed data_size therefore changes which listed saves count as valid.
    return info.data_size >= kReplayDataMin + SAVE_SIGNATURE_SIZE && info.data_size <= kReplayDataMax + SAVE_SIGNATURE_SIZE;
  }
  return info.data_size == m->data_size + SAVE_SIGNATURE_SIZE;
}

// A localized text: the text table entry under the name hash of its key.
int localized(SaveManager* m, const char* key, PlatformWChar* out, size_t capacity) {
  const uint16_t* text = nullptr;
  int error = 0;
  // There are three ways to end without a text: the lookup fails with its own code, fails without
  // one (reported as ZARN_EIO), or succeeds with a null text (ZARN_ENODATA).
  if (!game_module_link()->loct_lookup(m->services->texts, name_hash(key), &text, &error)) {
    return error ? error : ZARN_EIO;
  }
  if (!text) return ZARN_ENODATA;
  size_t n = 0;
  while (text[n]) {
    if (n + 1 >= capacity) return ZARN_ENAMETOOLONG;
    out[n] = text[n];
    n++;
  }
  out[n] = 0;
  return 0;
}

int base_name_of(SaveManager* m, PlatformWChar out[SAVE_MANAGER_NAME_UNITS]) {
  out[0] = 0;
  // The primary store gets fixed names for replays and settings, the other store gets names from
  // the text table. A game save is named after the player on both.
  bool primary = save_store_is_primary(m->store);
  switch (m->kind) {
    case SAVE_KIND_REPLAY:
      return primary ? widen(out, SAVE_MANAGER_NAME_UNITS, "Replay ")
                     : localized(m, "kT_MEMReplayFileName", out, SAVE_MANAGER_NAME_UNITS);
    case SAVE_KIND_SETTINGS:
      return primary ? widen(out, SAVE_MANAGER_NAME_UNITS, "Settings")
                     : localized(m, "kT_OVGameOptions", out, SAVE_MANAGER_NAME_UNITS);
    default: {
      const char* player = nullptr;
      int error = 0;
      if (!m->services->game_data ||
          !game_data_get_player_name(m->services->game_data, m->services->texts, 0, &player, &error) || !player) {
        return error ? error : ZARN_EIO;
      }
      // The prefix with its blank is relied on elsewhere: list_slots cuts the base name at that
      // blank, and custom_name_taken skips these five units. A player "ABC" gives "game ABC".
      int rc = widen(out, SAVE_MANAGER_NAME_UNITS, "game ");
      // A record name fills its 12 bytes without a NUL when it is that long.
      char bytes[sizeof(((PlayerRecord*)nullptr)->name) + 1] = {};
      // At most the length of the record field is copied into a zeroed array one byte longer, so
      // the last byte stays 0 and ends the text even when the field is full.
      memcpy(bytes, player, strnlen(player, sizeof bytes - 1));
      PlatformWChar wide[SAVE_MANAGER_NAME_UNITS];
      if (rc == 0) rc = widen(wide, SAVE_MANAGER_NAME_UNITS, bytes);
      if (rc == 0) rc = wappend(out, SAVE_MANAGER_NAME_UNITS, wide);
      return rc;
    }
  }
}

// The name a save of the current kind gets: the base name, and for a replay the digit of
// the selected slot.
int final_name_of(SaveManager* m, PlatformWChar out[SAVE_MANAGER_NAME_UNITS]) {
  out[0] = 0;
  int rc = base_name_of(m, out);
  if (rc == 0 && m->kind == SAVE_KIND_REPLAY) {
    // Slots 0 to 3 become the digits '1' to '4', the same four that list_visit accepts. A replay
    // in slot 1 gets the name "Replay 2" on the primary store.
    if (m->selected_slot > 3) {
      rc = ZARN_ERANGE;
    } else {
      size_t n = wlen(out, SAVE_MANAGER_NAME_UNITS);
      if (n + 1 >= 259) {
        rc = ZARN_EOVERFLOW;
      } else {
        out[n] = (PlatformWChar)('1' + m->selected_slot);
        out[n + 1] = 0;
      }
    }
  }
  if (rc == 0) {
    size_t n = wlen(out, SAVE_MANAGER_NAME_UNITS);
    if (n == 0) rc = ZARN_EINVAL;
    if (n > SAVE_NAME_UNITS_MAX) rc = ZARN_ENAMETOOLONG;
  }
  // A failed build may have left part of a name behind. Emptying it makes the failure visible
  // later, since save_manager_write refuses an empty final_name.
  if (rc != 0) out[0] = 0;
  return rc;
}

// ---- Listing ----

struct ListWalk {
  SaveManager* m;
  // Set for replays, whose last unit decides the entry they go to. For other kinds the entries
  // fill up in listing order.
  bool numbered;
  // For a replay the whole base name; otherwise only the part before its first blank or comma.
  size_t base_units;  // compared units of the base name
  // Carries the reason for an early stop out of the walk; list_slots prefers it to the store's own
  // result.
  int error;
};

int list_visit(void* user, const PlatformWChar* name, const char* folder, const SaveSlotInfo* info) {
  ListWalk* w = (ListWalk*)user;
  SaveManager* m = w->m;
  size_t units = platform_wcslen(name);
  int64_t entry = -1;
  if (w->numbered) {
    // The length must fit exactly. With "Replay " as base (7 units) only names of 8 units pass:
    // "Replay 2" goes to entry 1, while "Replay 12" has 9 units and is passed over.
    if (units != w->base_units + 1 || memcmp(name, m->base_name, w->base_units * sizeof *name) != 0) return 0;
    PlatformWChar digit = name[w->base_units];
    if (digit < '1' || digit > '4') return 0;
    entry = digit - '1';
    if (m->slots[entry].present) {
      // Two slots claim the same number: neither can be trusted.
      m->slots[entry].valid = 0;
      return 0;
    }
  } else {
    // Only the start has to match. With the base cut to "game", the saves of other players are
    // listed as well as the current one's.
    if (units < w->base_units || memcmp(name, m->base_name, w->base_units * sizeof *name) != 0) return 0;
    // More matches than entries end the walk with an error, and list_slots then clears the list.
    // The caller gets the full list or an empty one, not a shortened one.
    if (m->slot_count >= SAVE_MANAGER_SLOTS) {
      w->error = ZARN_EOVERFLOW;
      return 1;
    }
    entry = (int64_t)m->slot_count;
  }
  char folder_copy[SAVE_SLOT_FOLDER_SIZE];
  // Both checks come before the entry is touched, and the length check bounds the copy into e.name
  // below.
  if (units > SAVE_NAME_UNITS_MAX || save_slot_folder_copy(folder, folder_copy) != 0) {
    w->error = ZARN_ENAMETOOLONG;
    return 1;
  }
  SaveSlotEntry& e = m->slots[entry];
  // The name is copied without its terminator, so these zeros are what end it. They also clear a
  // no_space mark.
  memset(&e, 0, sizeof e);
  memcpy(e.name, name, units * sizeof *name);
  memcpy(e.folder, folder_copy, sizeof e.folder);
  e.info = *info;
  e.present = 1;
  e.valid = slot_valid(m, *info) ? 1 : 0;
  // Numbered entries may leave gaps, so list_slots counts them after the walk instead.
  if (!w->numbered) m->slot_count++;
  return 0;
}

void order_by_time(SaveManager* m) {
  // Newest first; a stable insertion sort keeps the listing order among equal times.
  for (uint64_t i = 1; i < m->slot_count; ++i) {
    SaveSlotEntry moving = m->slots[i];
    uint64_t j = i;
    // The strict comparison is what keeps the order stable: times 5, 9, 9 become 9, 9, 5 and the
    // two nines do not swap. Whole entries move, so a slot number is meaningful only for the
    // current listing.
    while (j > 0 && m->slots[j - 1].info.modified < moving.info.modified) {
      m->slots[j] = m->slots[j - 1];
      j--;
    }
    m->slots[j] = moving;
  }
}

// Shares the free blocks out among the empty entries in order. With 25 blocks free and 10 needed
// per save, the first two empty entries fit and leave 5, and later ones are marked no_space.
// Existing saves take nothing from the sum. Marks are only set here; they go when the list is
// cleared or the entry is filled again.
void mark_room(SaveManager* m) {
  uint32_t d = m->current_device;
  if (!m->free_known[d]) return;
  uint64_t left = m->free_blocks[d];
  uint64_t need = save_size_blocks(m->data_size);
  for (SaveSlotEntry& e : m->slots) {
    if (e.present) continue;
    if (left >= need) {
      left -= need;
    } else {
      e.no_space = 1;
    }
  }
}

// ---- Devices ----

int query_free(SaveManager* m, uint32_t device) {
  if (device >= SAVE_MANAGER_DEVICES) return ZARN_EINVAL;
  if (!device_present(m, device)) return ZARN_ENODEV;
  int known = 0;
  uint64_t bytes = 0;
  int rc = save_store_free_space(m->store, &known, &bytes);
  m->device_seen[device] = 1;
  // With these codes the query itself was refused, so nothing was learned about the space: the old
  // state and figure stay, and the error is latched.
  if (rc == ZARN_EBUSY || rc == ZARN_ENODEV || rc == ZARN_EINVAL) return latch(m, rc);
  // Here the store answered but gave no usable figure. This is a device state, not a failure of
  // the call, so 0 is returned. rc can be 0 in this branch, and then only
  // SAVE_DEVICE_SPACE_UNKNOWN tells the case apart.
  if (rc != 0 || !known) {
    m->device_error[device] = rc;
    m->free_blocks[device] = 0;
    // Zero blocks are recorded as known, so update_condition can still work, and the room rules
    // treat the device as full.
    m->free_known[device] = 1;
    m->device_state[device] = SAVE_DEVICE_SPACE_UNKNOWN;
    return 0;
  }
  m->device_error[device] = 0;
  m->device_state[device] = SAVE_DEVICE_READY;
  m->free_blocks[device] = save_blocks_of_bytes(bytes, 1);
  m->free_known[device] = 1;
  return 0;
}

// Makes the selected device current and queries it, or marks it absent.
int open_selected(SaveManager* m) {
  if (!m->store) return ZARN_ENODEV;
  m->current_device = m->selected_device;
  // previous_device starts at -1, so the first open counts as a change of device. Dropping the
  // condition here keeps a difference between two devices from being reported as a change on one
  // of them.
  if ((int32_t)m->current_device != m->previous_device) {
    m->condition = 0;
    m->condition_changed = 0;
    m->previous_device = (int32_t)m->current_device;
  }
  // An absent device is a state for the steps to act on, so the call still returns 0. The free
  // space figure is not refreshed in this case.
  if (!device_present(m, m->current_device)) {
    m->device_state[m->current_device] = SAVE_DEVICE_ABSENT;
    return 0;
  }
  return query_free(m, m->current_device);
}

uint32_t condition_of(const SaveManager* m) {
  int32_t state = state_of(m);
  uint32_t c = 0;
  if (state == SAVE_DEVICE_ABSENT) c |= SAVE_CONDITION_ABSENT;
  if (state == SAVE_DEVICE_STATE7) c |= SAVE_CONDITION_STATE7;
  // Lack of room becomes a condition only when no save is listed. With saves in the list, it shows
  // on the single empty entries through no_space instead.
  if (m->slot_count == 0 && !m->slots[0].present && m->free_known[m->current_device] &&
      m->free_blocks[m->current_device] < save_size_blocks(m->data_size)) {
    c |= SAVE_CONDITION_NO_ROOM;
  }
  return c;
}

int update_condition(SaveManager* m) {
  // After save_manager_select_device and before the next open, the figures still belong to the old
  // device, so the condition is left alone.
  if (m->current_device != m->selected_device) return 0;
  if (!m->free_known[m->current_device] && state_of(m) != SAVE_DEVICE_ABSENT) return ZARN_ENODATA;
  uint32_t c = condition_of(m);
  // The flag is only raised here, not lowered when nothing changed. It stays up over several calls
  // until a reader such as step 3, or a change of device, clears it.
  if (c != m->condition) m->condition_changed = 1;
  m->condition = c;
  return 0;
}

// Missing room does not count as blocking, because loading does not need any; the saving steps
// test that bit themselves.
bool condition_blocks(const SaveManager* m) { return (m->condition & ~SAVE_CONDITION_NO_ROOM) != 0; }

// Visits the next device after the sweep device whose change bit is set.
void visit_next_device(SaveManager* m) {
  for (uint32_t k = 1; k <= 8; ++k) {
    // Walks a ring of 1 to 8 that starts after the last visited device and ends with that device
    // itself. With sweep_device 3 the order is 4, 5, 6, 7, 8, 1, 2, 3; from 0 it starts at 1. One
    // call handles one device and uses up its bit.
    uint32_t d = (uint32_t)((m->sweep_device + k - 1) % 8) + 1;
    uint32_t bit = change_bit(d);
    if (!(m->device_change_mask & bit)) continue;
    m->sweep_device = (int32_t)d;
    m->device_state[d] = SAVE_DEVICE_ABSENT;
    // The choosing steps hold still while this is set; save_manager_run clears it on a later call
    // once nothing is busy.
    m->check_pending = 1;
    m->device_change_mask &= ~bit;
    break;
  }
  if (device_present(m, m->selected_device)) query_free(m, m->selected_device);
}

int device_sweep(SaveManager* m) {
  // From 5, four calls only count down and the fifth does the work, so the free space is refreshed
  // at that pace while a list or question is open. Pending checks and background work put it off
  // further.
  if (m->sweep_countdown > 0) m->sweep_countdown--;
  if (m->sweep_countdown > 0 || m->check_pending || busy(m)) return 0;
  // sweep_enabled is raised by save_manager_restart. A sweep that comes due before the first
  // restart is latched as an error.
  if (!m->sweep_enabled) return latch(m, ZARN_ENOTSUP);
  visit_next_device(m);
  m->sweep_countdown = 5;
  return 0;
}

// ---- Deletes ----

void run_delete(SaveManager* m) {
  if (!m->delete_pending || save_store_busy(m->store)) return;
  // Cleared before the store call, so busy() stops counting the request and it is tried only once.
  // Step 26 waits for this flag and then reads delete_result.
  m->delete_pending = 0;
  SaveSlotEntry& e = m->slots[m->delete_slot];
  int rc = 0;
  // On the primary store, a slot that step 14 is about to replace under the same name is left in
  // place, and the delete is reported as successful.
  if (!(save_store_is_primary(m->store) && m->step == 14 && wequal(e.name, m->final_name))) {
    rc = save_store_delete_slot(m->store, e.name);
  }
  m->delete_result = rc;
  if (rc != 0) {
    // The error state is what sends step 26 to the failure message. The list is cleared because it
    // may no longer match what the store holds.
    m->device_state[m->current_device] = SAVE_DEVICE_ERROR;
    clear_list(m);
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_MANAGER_DELETE_FAILURE error=%d", rc);
  }
}

// Once the new save is committed, the slot it replaced under another name goes.
int delete_replaced(SaveManager* m) {
  // -1 means nothing is to be removed. The field is reset before the delete, so a failed delete is
  // not repeated on a later run.
  if (m->replaced_slot < 0) return 0;
  SaveSlotEntry& e = m->slots[m->replaced_slot];
  m->replaced_slot = -1;
  // Equal names mean the entry now refers to the save just written, which must stay. Example:
  // "game OLD" is removed after "game NEW" is committed, but "game NEW" over "game NEW" removes
  // nothing.
  if (!slot_named(e) || wequal(e.name, m->written_name)) return 0;
  int rc = save_store_delete_slot(m->store, e.name);
  if (rc != 0) ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_MANAGER_DELETE_FAILURE error=%d stage=replaced", rc);
  return rc;
}

// Moves the copy one step per call. Until it reports done or fails, icon_running stays set and
// step 15 waits. At the end it settles icon_result, releases the job and, on an error, sets the
// device state that the later steps read.
void advance_icon_job(SaveManager* m) {
  if (!m->icon_running) return;
  int done = 0;
  int rc = save_icon_copy_step(&m->icon_job, &done);
  if (rc == ZARN_EBUSY) return;
  if (rc == 0 && !done) return;
  m->icon_result.done = 1;
  // An error of the copy step itself outranks the result stored in the job. A job that ended
  // without an error but was skipped counts as cancelled, which step 15 latches instead of going
  // on to the write.
  m->icon_result.error = rc != 0 ? rc : m->icon_job.result_error;
  if (m->icon_result.error == 0 && m->icon_job.skipped) m->icon_result.error = ZARN_ECANCELED;
  m->icon_result.sticky = m->icon_job.result_sticky;
  // A store that keeps its slots apart reports the slot being replaced in place as existing.
  const SaveSlotEntry& own = m->slots[m->selected_slot < SAVE_MANAGER_SLOTS ? m->selected_slot : 0];
  if (m->icon_result.error == ZARN_EEXIST && slot_named(own) && wequal(own.name, m->icon_job.title)) {
    m->icon_result.error = 0;
  }
  // A job that failed midway is aborted first and only then freed; one that ran to its end just
  // needs freeing.
  if (rc != 0) {
    SaveIconResult ignored;
    save_icon_copy_abort(&m->icon_job, &ignored);
  }
  save_icon_copy_free(&m->icon_job);
  m->icon_running = 0;
  if (m->icon_result.error != 0) {
    // Only a name clash gets its own state. Clearing the list has to come after the clash test
    // above, which still reads the selected entry.
    m->device_state[m->current_device] = m->icon_result.error == ZARN_EEXIST ? SAVE_DEVICE_NAME_EXISTS : SAVE_DEVICE_ERROR;
    clear_list(m);
  }
}

// ---- The room check of a save ----

// 0 when the save fits; else the step to go to.
int32_t room_check(SaveManager* m) {
  // Without messages, or with device 0 absent, the check is skipped and the save goes ahead; a
  // later step or the write itself then reports the trouble.
  if (!m->messages || !device_present(m, 0)) return 0;
  bool primary = save_store_is_primary(m->store);
  // On the other store only replays larger than the minimum size are measured here; the remaining
  // saves pass without a look at the space.
  if (!primary && (m->kind != SAVE_KIND_REPLAY || m->data_size <= kReplayDataMin)) return 0;
  if (m->kind == SAVE_KIND_REPLAY) {
    int refused = 0;
    int rc = nb()->memcard_replay_target_check(m->screen, m->load_selection, &refused);
    if (rc != 0 || refused) return 20;
  }
  // Asks again instead of using the listing's figure, since space may have changed while the
  // player was choosing.
  if (query_free(m, m->current_device) != 0 || m->device_error[m->current_device] != 0) return 20;
  uint64_t need = 0;
  if (save_store_size_blocks(m->store, m->final_name, m->data_size, &need) != 0) return 20;
  SaveSlotEntry& e = m->slots[m->selected_slot];
  if (m->kind == SAVE_KIND_REPLAY && e.valid && slot_named(e)) {
    SaveSlotInfo now = {};
    // Reads the slot again and compares size and time with the list. If the replay was changed or
    // removed since it was listed, the save is refused instead of replacing something the player
    // did not see.
    if (save_store_slot_info(m->store, e.folder, &now) != 0 || !slot_valid(m, now) ||
        now.data_size != e.info.data_size || now.modified != e.info.modified) {
      return 20;
    }
    if (!primary) {
      // Blocks of the replay being replaced count towards the new one: 12 needed and 10 held
      // leaves 2, and 12 needed with 15 held leaves 0. The test keeps the unsigned subtraction
      // from wrapping.
      uint64_t old = save_size_blocks(e.info.data_size - SAVE_SIGNATURE_SIZE);
      need = need > old ? need - old : 0;
    }
  }
  uint64_t free_blocks = m->free_blocks[m->current_device];
  if (free_blocks < need) {
    m->blocks_missing = need - free_blocks;
    return 23;
  }
  return 0;
}

// ---- Steps ----

bool step_exists(int32_t step) {
  // Numbers outside this set have no code. save_manager_set_step refuses them and keeps the
  // current step, and save_manager_run checks m->step the same way before it acts.
  return step >= 0 && step <= 55 && step != 8 && step != 10 && step != 11 && step != 12 && !(step >= 39 && step <= 48);
}

void back_to_start(SaveManager* m) {
  save_manager_set_step(m, 1);
  save_manager_restart(m);
}

// Does the entry work of a step. The step number changes only when that work returns 0, so on
// failure the machine stays where it was. Cases that return directly set m->step themselves or
// through the call they make.
int enter_step(SaveManager* m, int32_t step) {
  int rc = 0;
  switch (step) {
    case 1:
      m->rescan = 1;
      fade_reset(m);
      m->timer = 60;
      m->target_slot = -1;
      // Set before the restart, which puts the step to 0 when it goes through. If background work
      // is running, the restart refuses with ZARN_ENOTSUP and step 1 is what remains.
      m->step = 1;
      return save_manager_restart(m);
    case 2:
      m->timer = 90;
      rc = open_selected(m);
      break;
    case 3:
    case 49:
      // Opening the device and asking for a check go together: the next run with nothing busy
      // clears check_pending and judges the fresh state. If something is busy now, the step is
      // entered without the query.
      if (!busy(m) && !m->check_pending) {
        rc = open_selected(m);
        m->check_pending = 1;
      }
      break;
    case 4:
      message(m, "kT_MEMOVPulledOutXBOX");
      break;
    case 5:
      message(m, "kT_MEMOVDeviceNotUsable");
      break;
    case 6:
    case 51:
      if (step == 51 && busy(m)) {
        if (m->transfer_running) return ZARN_ENOTSUP;
        // The list cannot be read while work is running, so step 53 stands in and asks for step 51
        // again on its next run. A running transfer is refused instead of waited for.
        m->step = 53;
        return 0;
      }
      rc = save_manager_list_slots(m);
      break;
    case 9:
      message(m, "kT_MEMOVOverWriteFile");
      fade_reset(m);
      break;
    case 13:
      m->blocks_missing = 0;
      // The name must exist before the step runs, because room_check asks the store for the blocks
      // this name and size would take.
      rc = save_manager_make_final_name(m);
      m->progress = 0.0f;
      m->timer = 0;
      break;
    case 14: {
      SaveSlotEntry& e = m->slots[m->selected_slot];
      bool same = wequal(e.name, m->final_name);
      // A replay's name follows from its slot number, so a different name in the entry means list
      // and selection no longer agree, and nothing is overwritten.
      if (m->kind == SAVE_KIND_REPLAY && !same) return SAVE_MANAGER_NOT_NOW;
      // The old save is replaced in place under its own name, or removed once the new one
      // stands under another.
      m->replaced_slot = same ? -1 : (int32_t)m->selected_slot;
      m->delete_result = 0;
      break;
    }
    case 15:
      // Works under the final name, so step 13 must come first. icon_made is the permit that
      // save_manager_transfer_start asks for before a save, and icon_running keeps busy() true
      // until the copy has ended.
      rc = save_icon_copy_begin(&m->icon_job, m->services->file_service, m->store, m->final_name, (uint32_t)m->kind);
      if (rc == 0) {
        m->icon_running = 1;
        m->icon_made = 1;
        m->icon_result = {};
      }
      break;
    case 17:
      return save_manager_transfer_start(m, m->selected_slot, m->load_selection, 1);
    case 19:
      m->saved = 1;
      m->target_slot = -1;
      break;
    case 20:
      message(m, "kT_MEMOVSaveFailedNonPull");
      break;
    case 21:
      message(m, "kT_MEMOVTooBigHardDrive");
      break;
    case 22:
      message(m, "kT_MEMCorruptSaveXboxHD");
      break;
    case 23:
      message(m, nullptr);
      break;
    case 24:
      m->deleting = 1;
      fade_reset(m);
      message(m, "kT_MEMConfirmDeleteXBOX");
      break;
    case 25:
      // Only records the request. The next save_manager_run carries it out before it handles the
      // step, so the delete has normally been tried by the time step 26 looks at it.
      m->delete_pending = 1;
      m->delete_slot = m->selected_slot;
      m->timer = 60;
      break;
    case 27:
      m->deleting = 0;
      break;
    case 28:
      m->deleting = 0;
      message(m, "kT_MEMOVDeleteFailedErrorXBOX");
      break;
    case 31: {
      SaveSlotEntry& e = m->slots[m->selected_slot];
      // Only a slot with a name can be read later. The name is copied because the entry itself
      // changes with the next listing.
      if (!slot_named(e) || e.no_space) return ZARN_EINVAL;
      memcpy(m->picked_name, e.name, sizeof m->picked_name);
      break;
    }
    case 32:
      return save_manager_transfer_start(m, m->selected_slot, m->load_selection, 0);
    case 35:
      m->timer = 0;
      break;
    case 36:
      message(m, "kT_MEMOVLoadContentFailed");
      break;
    case 37:
      message(m, "kT_MEMOVGameCorruptXBOX");
      break;
    case 50:
    case 52:
      // The screen redraws its list; the machine rests.
      action(m, step == 50 ? MEMCARD_ACTION_FIRST_LIST : MEMCARD_ACTION_SECOND_LIST);
      m->step = 0;
      return 0;
    case 55:
      message(m, "kT_FENameAlreadyExists");
      break;
    default:
      break;
  }
  if (rc == 0) m->step = step;
  return rc;
}

// The answers of a message step that is "as 4".
void like_pulled_out(SaveManager* m, uint32_t a) {
  // Dismiss wins when both bits are set. On continue, a save goes back through the wait of step 2.
  // A load first looks whether the condition has cleared: if so the list is refreshed through step
  // 51, otherwise it takes step 2 as well.
  if (a & MEMCARD_DISMISS) {
    back_to_start(m);
  } else if (a & MEMCARD_CONTINUE) {
    if (m->saving) {
      save_manager_set_step(m, 2);
    } else {
      m->condition_changed = 0;
      update_condition(m);
      if (!condition_blocks(m)) {
        action(m, MEMCARD_ACTION_REFRESH);
        save_manager_set_step(m, 51);
      } else {
        save_manager_set_step(m, 2);
      }
    }
  }
}

void decide(SaveManager* m) {
  // Fills in what the screen may offer for the selected slot. It depends on selected_slot, so the
  // choosing steps call it again after they take over a new choice.
  SaveSlotEntry& e = m->slots[m->selected_slot < SAVE_MANAGER_SLOTS ? m->selected_slot : 0];
  int32_t state = state_of(m);
  bool absent = state == SAVE_DEVICE_ABSENT;
  // An empty entry with room or a valid save can be selected. overwritable is wider in one
  // respect: it also admits a named save that is not valid.
  m->selectable = !absent && (!e.present || e.valid) && !e.no_space;
  m->overwritable = slot_named(e) && !e.no_space && state != SAVE_DEVICE_UNUSABLE && state != SAVE_DEVICE_STATE7;
  m->deletable = m->step == 7 && slot_named(e);
  m->computed = 1;
}

// A listed slot other than the chosen one already carries the custom name (a game save's
// slot is compared without its leading "game ").
bool custom_name_taken(const SaveManager* m) {
  if (!m->custom_name[0]) return false;
  static const PlatformWChar kGame[] = {'g', 'a', 'm', 'e', ' ', 0};
  for (uint32_t i = 0; i < SAVE_MANAGER_SLOTS; ++i) {
    const SaveSlotEntry& e = m->slots[i];
    // The chosen slot is left out because it is the one being replaced. For the others, "game ABC"
    // is compared as "ABC", so a custom name "ABC" is found to be taken.
    if (i == m->selected_slot || !slot_named(e)) continue;
    const PlatformWChar* name = e.name;
    if (memcmp(name, kGame, 5 * sizeof *name) == 0) name += 5;
    if (wequal(name, m->custom_name)) return true;
  }
  return false;
}

// Steps 7 and 29 share their condition rules: 0 to go on, else handled.
bool choose_conditions(SaveManager* m) {
  // Returns true when the caller must stop for this run, either because another step was set or
  // because an error was latched.
  update_condition(m);
  if (state_of(m) == SAVE_DEVICE_ABSENT) {
    save_manager_set_step(m, 4);
    return true;
  }
  if (m->condition & (SAVE_CONDITION_ABSENT | SAVE_CONDITION_STATE7)) {
    latch(m, ZARN_ENOTSUP);
    return true;
  }
  // Missing room stops only a save; a load with the same condition goes on.
  if (m->saving && (m->condition & SAVE_CONDITION_NO_ROOM)) {
    save_manager_set_step(m, 23);
    return true;
  }
  return false;
}

void frame_choose_save(SaveManager* m) {
  if (m->check_pending) return;
  if (choose_conditions(m)) return;
  uint32_t slot = 0;
  uint32_t a = answers(m, &slot);
  if (a & MEMCARD_DISMISS) {
    save_manager_restart(m);
    return;
  }
  // A slot number outside the list is ignored and the earlier selection stays, so the entry read
  // below is within bounds.
  if ((a & (MEMCARD_SLOT_CHOSEN | MEMCARD_DELETE_CHOSEN)) && slot < SAVE_MANAGER_SLOTS) m->selected_slot = slot;
  decide(m);
  SaveSlotEntry& e = m->slots[m->selected_slot];
  int32_t state = state_of(m);
  if ((a & MEMCARD_DELETE_CHOSEN) && m->deletable) {
    save_manager_set_step(m, 24);
  } else if (a & MEMCARD_SLOT_CHOSEN) {
    // The order of these tests picks the message. A damaged save is reported before any question
    // of room, an empty slot without room comes next, and the name clash is tested last. What
    // passes goes to the overwrite question of step 9 when the slot is named, or straight to step
    // 13.
    if (state == SAVE_DEVICE_ABSENT) {
      save_manager_set_step(m, 4);
    } else if (e.present && !e.valid) {
      save_manager_set_step(m, 22);
    } else if (!e.present && e.no_space) {
      save_manager_set_step(m, 21);
    } else if (!m->selectable) {
      save_manager_set_step(m, 23);
    } else if (state == SAVE_DEVICE_STATE7) {
      save_manager_set_step(m, 10);
    } else if (custom_name_taken(m)) {
      save_manager_set_step(m, 55);
    } else {
      save_manager_set_step(m, slot_named(e) ? 9 : 13);
    }
  }
}

void frame_choose_load(SaveManager* m) {
  if (m->check_pending) return;
  if (choose_conditions(m)) return;
  uint32_t slot = 0;
  uint32_t a = answers(m, &slot);
  // Until the screen reports its list as ready, the other answers are ignored, dismiss included.
  if (!(a & MEMCARD_LIST_READY)) return;
  if ((a & MEMCARD_ACCEPTED) && slot < SAVE_MANAGER_SLOTS) m->selected_slot = slot;
  decide(m);
  SaveSlotEntry& e = m->slots[m->selected_slot];
  int32_t state = state_of(m);
  if (a & MEMCARD_ACCEPTED) {
    if (state == SAVE_DEVICE_ABSENT) {
      save_manager_set_step(m, 4);
    } else if (state == SAVE_DEVICE_STATE7) {
      save_manager_set_step(m, 36);
    } else if (!e.present) {
      save_manager_set_step(m, 38);
    } else if (!e.valid || !slot_named(e)) {
      save_manager_set_step(m, 37);
    } else {
      // Settings pass through step 30, which waits for one more acceptance; the other kinds go on
      // directly.
      save_manager_set_step(m, m->kind == SAVE_KIND_SETTINGS ? 30 : 31);
    }
  } else if ((a & MEMCARD_DISMISS) && !(a & MEMCARD_DELETE_CHOSEN)) {
    save_manager_restart(m);
  }
}

void frame_write_ready(SaveManager* m) {
  int ready = 0;
  int done = 0;
  SaveIoResult r;
  int error = 0;
  if (!nb()->memcard_write_status(m->screen, &ready, &done, &r, &error)) {
    if (error == ZARN_EBUSY || error == ZARN_EAGAIN) return;
    // A write the screen cannot follow is ended here rather than left running.
    done = 1;
  }
  // This step comes before the confirmation, so a write that is already done here has ended
  // without being confirmed. It is finished to release the transfer, and the save counts as
  // failed.
  if (done) {
    int applied = 0;
    nb()->memcard_transfer_finish(m->screen, &m->last_result, &applied, &error);
    m->transfer_running = 0;
    save_manager_set_step(m, 20);
  } else if (ready) {
    // The write waits at ready until it is confirmed. Step 18 is entered only when the
    // confirmation was accepted; otherwise the next run tries again.
    if (nb()->memcard_write_confirm(m->screen, &error)) save_manager_set_step(m, 18);
  }
}

void frame_write_finish(SaveManager* m) {
  if (m->transfer_running) {
    SaveIoResult r = {};
    int rc = 0;
    int ready = 0;
    int done = 0;
    int error = 0;
    if (nb()->memcard_write_status(m->screen, &ready, &done, &r, &error)) {
      // A confirmed write is still committing: wait for it, never cancel it.
      if (!done) return;
      int applied = 0;
      error = 0;
      if (!nb()->memcard_transfer_finish(m->screen, &r, &applied, &error)) {
        // transfer_running stays set on this path, so the next run comes back here and repeats the
        // finish.
        if (error == ZARN_EBUSY || error == ZARN_EAGAIN) return;
        rc = error ? error : ZARN_EIO;
      }
    } else {
      if (error == ZARN_EBUSY || error == ZARN_EAGAIN) return;
      // A write the screen cannot follow is ended through the abort poll.
      SaveOpStatus st;
      rc = nb()->memcard_transfer_poll(m->screen, &r, &st);
      if (rc == ZARN_EBUSY || !st.done) return;
      if (rc == 0) rc = st.error;
    }
    m->transfer_running = 0;
    m->last_result = r;
    // A finish without an error is not enough: the result must also be marked committed, complete
    // and not cancelled.
    bool failed = rc != 0 || r.error != 0 || r.short_transfer || r.cancelled || !r.committed;
    if (failed) {
      // Only an input/output error or a short transfer is held against the device. A cancelled
      // write fails the save but leaves the device state alone.
      if (r.error != 0 || r.short_transfer) m->device_state[m->current_device] = SAVE_DEVICE_ERROR;
      ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_MANAGER_WRITE_FAILURE error=%d kind=%d", r.error ? r.error : rc, m->kind);
      save_manager_set_step(m, 20);
      return;
    }
    // Comes after the failure branch has returned, so a failed write leaves the old save in place.
    // A failed delete is latched, but the save still counts as done.
    latch(m, delete_replaced(m));
  }
  if (m->timer > 0) {
    m->timer--;
    return;
  }
  message(m, "kT_MEMOVSaveDone");
  save_manager_set_step(m, 19);
}

void frame_read(SaveManager* m) {
  if (m->transfer_running) {
    int completed = 0;
    SaveIoResult r;
    int error = 0;
    if (!nb()->memcard_transfer_step(m->screen, &completed, &r, &error)) {
      if (error == ZARN_EBUSY || error == ZARN_EAGAIN) return;
      // A read that cannot go on is cancelled and finished, and the load fails.
      latch(m, error ? error : ZARN_EIO);
      int requested = 0;
      SaveOpStatus st;
      nb()->memcard_transfer_cancel(m->screen, &requested, &st);
      completed = 1;
    }
    if (!completed) return;
    int applied = 0;
    error = 0;
    int ok = nb()->memcard_transfer_finish(m->screen, &r, &applied, &error);
    // The finish is still under way; transfer_running stays set and a later run tries again.
    if (!ok && (error == ZARN_EBUSY || error == ZARN_EAGAIN)) return;
    m->transfer_running = 0;
    m->last_result = r;
    // Both are needed: the finish must succeed and the data must have been applied before the load
    // counts as done.
    if (ok && applied) {
      save_manager_set_step(m, 33);
      return;
    }
    if (r.error != 0 || r.short_transfer) {
      m->device_state[m->current_device] = SAVE_DEVICE_ERROR;
      clear_list(m);
    } else if (r.signature_present && r.signature_valid && !r.cancelled) {
      // The signature checked out and nothing was cancelled, yet the data was not applied, so the
      // entry is marked invalid until the next listing judges it again.
      m->slots[m->selected_slot].valid = 0;
    }
    save_manager_set_step(m, 36);
  }
}

void run_step(SaveManager* m) {
  uint32_t slot = 0;
  // Read once before the step. A state changed by a query inside the step is therefore seen on the
  // next run.
  int32_t state = state_of(m);
  switch (m->step) {
    case 2:
      if (m->timer > 0) {
        m->timer--;
      } else {
        save_manager_set_step(m, 3);
      }
      break;
    case 3:
    case 49: {
      if (busy(m) || m->check_pending) break;
      // Kept so that the test below can find bits that went away: ABSENT before and nothing now
      // gives a nonzero result, while a newly set bit does not.
      uint32_t before = m->condition;
      update_condition(m);
      if (m->condition_changed && (before & ~m->condition)) {
        // A device that came back, or a condition that cleared.
        m->condition_changed = 0;
        action(m, MEMCARD_ACTION_REFRESH);
        save_manager_set_step(m, 51);
      } else if (m->step == 49) {
        save_manager_set_step(m, 50);
      } else if ((m->condition & SAVE_CONDITION_ABSENT) || state == SAVE_DEVICE_ABSENT) {
        save_manager_set_step(m, 4);
      } else if (state == SAVE_DEVICE_UNUSABLE) {
        save_manager_set_step(m, 5);
      } else if (m->saving) {
        save_manager_set_step(m, state == SAVE_DEVICE_STATE7 ? 7 : 6);
      } else {
        save_manager_set_step(m, state == SAVE_DEVICE_STATE7 ? 29 : 6);
      }
      break;
    }
    case 4:
    case 5:
    case 21:
    case 37:
      like_pulled_out(m, answers(m, &slot));
      break;
    case 6:
      if (m->timer > 0) {
        m->timer--;
        break;
      }
      update_condition(m);
      if (condition_blocks(m)) {
        if (m->condition & SAVE_CONDITION_ABSENT) {
          save_manager_set_step(m, 4);
        } else {
          latch(m, ZARN_ENOTSUP);
        }
      } else if (m->saving && m->slot_count == 0 && !m->slots[0].present && (m->condition & SAVE_CONDITION_NO_ROOM)) {
        save_manager_set_step(m, 21);
      } else {
        // The list was read on entry, perhaps several runs ago, so the space is queried again and
        // the empty entries are marked from the new figure before the player chooses.
        query_free(m, m->current_device);
        mark_room(m);
        save_manager_set_step(m, m->saving ? 7 : 29);
      }
      break;
    case 7:
      frame_choose_save(m);
      break;
    case 9: {
      uint32_t a = answers(m, &slot);
      if (state != SAVE_DEVICE_READY) {
        save_manager_set_step(m, state == SAVE_DEVICE_ABSENT ? 4 : 20);
      } else if (a & MEMCARD_CONFIRMED) {
        save_manager_set_step(m, 13);
      } else if (a & MEMCARD_DISMISS) {
        save_manager_set_step(m, 1);
      }
      break;
    }
    case 13: {
      int32_t next = room_check(m);
      if (next != 0) {
        save_manager_set_step(m, next);
        break;
      }
      SaveSlotEntry& e = m->slots[m->selected_slot];
      // A slot that holds something goes through step 14, which settles whether the old save is
      // replaced in place or removed afterwards. An empty one skips it.
      if (slot_named(e) || (e.present && !e.valid)) {
        save_manager_set_step(m, 14);
      } else {
        save_manager_set_step(m, 15);
      }
      break;
    }
    case 14:
      save_manager_set_step(m, 15);
      break;
    case 15: {
      if (m->icon_running) break;
      int error = m->icon_result.error;
      if (error == ZARN_ECANCELED) {
        // The step does not change here; the latched error ends the attempt through the result of
        // save_manager_run.
        latch(m, ZARN_ECANCELED);
      } else if (error == ZARN_EEXIST) {
        save_manager_set_step(m, 55);
      } else if (error != 0) {
        save_manager_set_step(m, 20);
      } else {
        // A name clash from an earlier attempt is over once the copy succeeds. Without this reset
        // step 16 would see a state other than ready and go to the failure message.
        if (m->device_state[m->current_device] == SAVE_DEVICE_NAME_EXISTS) {
          m->device_state[m->current_device] = SAVE_DEVICE_READY;
        }
        save_manager_set_step(m, 16);
      }
      break;
    }
    case 16:
      save_manager_set_step(m, state == SAVE_DEVICE_ABSENT ? 4 : state == SAVE_DEVICE_READY ? 17 : 20);
      break;
    case 17:
      frame_write_ready(m);
      break;
    case 18:
      frame_write_finish(m);
      break;
    case 19:
    case 35:
      save_manager_set_step(m, 1);
      break;
    case 20: {
      uint32_t a = answers(m, &slot);
      if (a & MEMCARD_DISMISS) {
        m->condition_changed = 1;
        back_to_start(m);
      } else if (a & MEMCARD_CONTINUE) {
        // save_manager_restart and step 38 clear this flag, so a retry has to set it again or the
        // next listing would lead to the load side.
        m->saving = 1;
        save_manager_set_step(m, 2);
      }
      break;
    }
    case 22: {
      uint32_t a = answers(m, &slot);
      if (state == SAVE_DEVICE_ABSENT) {
        save_manager_set_step(m, 4);
      } else if (a & MEMCARD_DISMISS) {
        save_manager_set_step(m, 1);
      } else if (a & MEMCARD_CONTINUE) {
        save_manager_set_step(m, 2);
      } else if (a & MEMCARD_DELETE_CHOSEN) {
        save_manager_set_step(m, 25);
      } else if (a & MEMCARD_CONFIRMED) {
        save_manager_set_step(m, 13);
      }
      break;
    }
    case 23:
      like_pulled_out(m, answers(m, &slot));
      break;
    case 24: {
      uint32_t a = answers(m, &slot);
      if (state == SAVE_DEVICE_ABSENT) {
        save_manager_set_step(m, 4);
      } else if (state != SAVE_DEVICE_READY) {
        save_manager_set_step(m, 28);
      } else if (a & (MEMCARD_DELETE_CHOSEN | MEMCARD_CONFIRMED)) {
        save_manager_set_step(m, 25);
      } else if (a & MEMCARD_DISMISS) {
        m->deleting = 0;
        back_to_start(m);
      }
      break;
    }
    case 25:
      save_manager_set_step(m, 26);
      break;
    case 26:
      if (m->delete_pending) break;
      if (m->delete_result != 0 || state != SAVE_DEVICE_READY) {
        save_manager_set_step(m, state == SAVE_DEVICE_ABSENT ? 4 : 28);
      } else if (m->timer > 0) {
        m->timer--;
        // The success is held back for 60 runs, and the space is queried on each of them. If the
        // state stops being ready meanwhile, the branch above reports a failure.
        query_free(m, m->current_device);
      } else {
        save_manager_set_step(m, 27);
      }
      break;
    case 27:
      message(m, "kT_MEMDeleteSuccess");
      // Entering step 6 reads the list anew, which removes the deleted save from it.
      save_manager_set_step(m, 6);
      break;
    case 28:
      if (answers(m, &slot) & MEMCARD_DISMISS) back_to_start(m);
      break;
    case 29:
      frame_choose_load(m);
      break;
    case 30: {
      uint32_t a = answers(m, &slot);
      if (state == SAVE_DEVICE_ABSENT) {
        save_manager_set_step(m, 4);
      } else if (a & MEMCARD_ACCEPTED) {
        save_manager_set_step(m, 31);
      } else if (a & MEMCARD_DISMISS) {
        save_manager_set_step(m, 29);
      }
      break;
    }
    case 31:
      save_manager_set_step(m, state == SAVE_DEVICE_READY ? 32 : state == SAVE_DEVICE_ABSENT ? 4 : 36);
      break;
    case 32:
      frame_read(m);
      break;
    case 33:
      if (m->timer > 0) {
        m->timer--;
      } else {
        m->timer = 60;
        save_manager_set_step(m, 34);
      }
      break;
    case 34:
      if (m->timer > 0) {
        m->timer--;
      } else {
        action(m, MEMCARD_ACTION_LOAD_DONE);
        save_manager_set_step(m, 35);
      }
      break;
    case 36: {
      uint32_t a = answers(m, &slot);
      if (a & MEMCARD_DISMISS) {
        save_manager_set_step(m, 3);
        back_to_start(m);
      } else if (a & MEMCARD_CONTINUE) {
        save_manager_set_step(m, 6);
      }
      break;
    }
    case 38:
      if (m->saving) {
        m->saving = 0;
        // With rescan set, save_manager_run would poll devices instead of running step 20, and the
        // message's answers would not be handled.
        m->rescan = 0;
        save_manager_set_step(m, 20);
        break;
      }
      m->condition_changed = 1;
      back_to_start(m);
      action(m, MEMCARD_ACTION_NO_SAVE);
      break;
    case 51:
      save_manager_set_step(m, 52);
      break;
    case 53:
    case 54:
      save_manager_set_step(m, 51);
      break;
    case 55:
      if (answers(m, &slot) & MEMCARD_DISMISS) save_manager_set_step(m, 3);
      break;
    default:
      break;
  }
}

// The device poll that runs instead of the step machine while rescan is 1.
void poll_devices(SaveManager* m) {
  // With neither poll flag set, only the timer runs down. save_manager_begin sets the first flag.
  if (!m->device_poll[0] && !m->device_poll[1]) {
    if (m->timer > 0) m->timer--;
    return;
  }
  if (busy(m)) return;
  uint32_t slot = 0;
  uint32_t a = answers(m, &slot);
  if (a & MEMCARD_RESCAN) {
    // The screen hands over to the step machine.
    m->rescan = 0;
    save_manager_set_step(m, 3);
    return;
  }
  // Falls back to device 0 when the selected one is gone and device 0 is there.
  if (state_of(m) == SAVE_DEVICE_ABSENT && m->selected_device != 0 && device_present(m, 0)) {
    m->selected_device = 0;
    open_selected(m);
  }
  if (m->services->refresh_request) {
    // Cleared before it is acted on, so one request causes one change. When both requests are set,
    // the refresh goes first and the restart waits for a later poll.
    m->services->refresh_request = 0;
    save_manager_set_step(m, 2);
    return;
  }
  if (m->services->restart_request) {
    m->services->restart_request = 0;
    save_manager_set_step(m, 1);
    return;
  }
  if (a & MEMCARD_LEFT_RIGHT) {
    m->selected_device = 0;
    open_selected(m);
  }
  if (m->device_change_mask) visit_next_device(m);
}

int common_gate(const SaveManager* m) {
  if (!m || !m->screen) return ZARN_EINVAL;
  if (m->closing) return ZARN_EBUSY;
  if (m->cancelled) return ZARN_ECANCELED;
  return 0;
}

}  // namespace

int save_manager_init(SaveManager* m, SaveServices* services, SaveStore* store, MemcardScreen* screen) {
  if (!m || !services || !store || !screen) return ZARN_EINVAL;
  // These fields are read before the memset, so the caller must pass a zeroed record or one used
  // by this manager before. A record still attached or with work running is refused.
  if (m->screen || m->icon_running || m->transfer_running) return ZARN_EBUSY;
  memset(m, 0, sizeof *m);
  m->services = services;
  m->store = store;
  m->kind = SAVE_KIND_SETTINGS;
  m->data_size = m->data_size_copy = kKindDataSize[SAVE_KIND_SETTINGS];
  m->rescan = 1;
  m->previous_device = -1;
  m->target_slot = -1;
  m->replaced_slot = -1;
  m->sweep_countdown = 5;
  fade_reset(m);
  // The mask holds the bits of devices 1 to 8 as change_bit lays them out, so that each gets
  // visited once. The primary store has none to visit.
  m->device_change_mask = save_store_is_primary(store) ? 0 : 0x000F000Fu;
  // Only device 0 can be present.
  for (uint32_t d = 1; d < SAVE_MANAGER_DEVICES; ++d) m->device_state[d] = SAVE_DEVICE_ABSENT;
  int error = 0;
  if (!nb()->memcard_attach_manager(screen, m, &error)) {
    // A refused attach leaves the record zeroed, and init can be called on it again.
    memset(m, 0, sizeof *m);
    return error ? error : ZARN_EIO;
  }
  m->screen = screen;
  return 0;
}

// Attaches a new screen to a manager that has been detached, and keeps its kind, names and list. A
// latched error is returned and blocks the change.
int save_manager_retarget(SaveManager* m, MemcardScreen* screen) {
  if (!m || !m->services || !screen) return ZARN_EINVAL;
  if (m->first_error) return m->first_error;
  if (m->screen || m->cancelled || m->closing || m->transfer_running || busy(m)) return ZARN_EBUSY;
  int error = 0;
  if (!nb()->memcard_attach_manager(screen, m, &error)) return error ? error : ZARN_EIO;
  m->screen = screen;
  return 0;
}

int save_manager_detach_screen(SaveManager* m) {
  if (!m) return ZARN_EINVAL;
  if (!m->screen) return 0;
  // call_depth is above 0 while a step is being entered. Detaching from inside that call would
  // take the screen away from code that still uses it.
  if (m->call_depth || m->transfer_running || busy(m)) return ZARN_EBUSY;
  int error = 0;
  if (!nb()->memcard_detach_manager(m->screen, m, &error)) return error ? error : ZARN_EIO;
  m->screen = nullptr;
  return 0;
}

int save_manager_enable_messages(SaveManager* m) {
  if (!m) return ZARN_EINVAL;
  m->messages = 1;
  return 0;
}

int save_manager_set_rescan(SaveManager* m, int32_t rescan) {
  if (!m) return ZARN_EINVAL;
  m->rescan = rescan ? 1 : 0;
  if (rescan) {
    fade_reset(m);
    m->timer = 60;
  }
  return 0;
}

int save_manager_select_device(SaveManager* m, uint32_t device) {
  if (!m || device >= SAVE_MANAGER_DEVICES) return ZARN_EINVAL;
  // Only notes the wish. The device becomes current at the next open, and until then
  // update_condition does nothing.
  m->selected_device = device;
  return 0;
}

int save_manager_open_device(SaveManager* m) {
  if (!m) return ZARN_EINVAL;
  return open_selected(m);
}

int save_manager_query_free(SaveManager* m, uint32_t device) {
  if (!m || !m->store) return ZARN_EINVAL;
  return query_free(m, device);
}

int save_manager_free_blocks(const SaveManager* m, uint32_t device, uint64_t* out) {
  if (out) *out = 0;
  if (!m || !out || device >= SAVE_MANAGER_DEVICES) return ZARN_EINVAL;
  if (!m->free_known[device]) return ZARN_ENODATA;
  *out = m->free_blocks[device];
  return 0;
}

int save_manager_condition_blocks(const SaveManager* m) { return m && condition_blocks(m) ? 1 : 0; }

int save_manager_update_condition(SaveManager* m) {
  if (!m) return ZARN_EINVAL;
  return update_condition(m);
}

namespace {

int select_kind(SaveManager* m, uint32_t kind, int saving, int32_t target) {
  if (!m || !m->store || kind > SAVE_KIND_SETTINGS) return ZARN_EINVAL;
  // The store is switched before any field changes, so a refusal leaves the manager on its old
  // kind.
  int rc = save_store_select_replays(m->store, kind == SAVE_KIND_REPLAY ? 1 : 0);
  if (rc != 0) return latch(m, rc);
  m->kind = (int32_t)kind;
  save_manager_set_rescan(m, 1);
  // A name made for the old kind must not be written under the new one. The slot list is not
  // rebuilt here; that takes a later listing.
  m->final_name[0] = 0;
  m->blocks_missing = 0;
  m->data_size = m->data_size_copy = kKindDataSize[kind];
  m->saving = saving;
  m->target_slot = target;
  if (target >= 0) m->load_selection = (uint32_t)target;
  // Comes after kind is set, because the base name depends on it.
  rc = base_name_of(m, m->base_name);
  return latch(m, rc);
}

}  // namespace

int save_manager_select_kind(SaveManager* m, uint32_t kind) { return select_kind(m, kind, 0, -1); }

int save_manager_select_kind_for_slot(SaveManager* m, uint32_t kind, int32_t target_slot) {
  return select_kind(m, kind, 1, target_slot);
}

int save_manager_set_selection(SaveManager* m, uint32_t selection) {
  if (!m || selection >= SAVE_MANAGER_SLOTS) return ZARN_EINVAL;
  m->load_selection = selection;
  return 0;
}

int save_manager_set_name(SaveManager* m, const char* name) {
  if (!m || !name) return ZARN_EINVAL;
  if (strlen(name) > 259) return ZARN_ENAMETOOLONG;
  return widen(m->custom_name, SAVE_MANAGER_NAME_UNITS, name);
}

int save_manager_rebuild_name(SaveManager* m) {
  if (!m || !m->store) return ZARN_EINVAL;
  return latch(m, base_name_of(m, m->base_name));
}

int save_manager_set_data_size(SaveManager* m, uint64_t n) {
  if (!m) return ZARN_EINVAL;
  // Call this after selecting a kind, which resets the size to the table's value.
  // save_manager_write accepts only exactly this length.
  m->data_size = m->data_size_copy = n;
  return 0;
}

int save_manager_build_name(SaveManager* m, PlatformWChar out[SAVE_MANAGER_NAME_UNITS]) {
  if (!m || !out || !m->store) return ZARN_EINVAL;
  return latch(m, base_name_of(m, out));
}

int save_manager_make_final_name(SaveManager* m) {
  if (!m || !m->store) return ZARN_EINVAL;
  return final_name_of(m, m->final_name);
}

int save_manager_display_name(SaveManager* m, PlatformWChar* out, uint64_t capacity) {
  if (!m || !out || capacity == 0 || !m->store) return ZARN_EINVAL;
  out[0] = 0;
  PlatformWChar name[SAVE_MANAGER_NAME_UNITS];
  // Builds into a local buffer, so the stored final_name is not disturbed. capacity counts units,
  // with the terminator included.
  int rc = final_name_of(m, name);
  if (rc != 0) return rc;
  size_t n = wlen(name, SAVE_MANAGER_NAME_UNITS);
  if (n + 1 > capacity) return ZARN_ENAMETOOLONG;
  memcpy(out, name, (n + 1) * sizeof *name);
  return 0;
}

int save_manager_list_slots(SaveManager* m) {
  if (!m || !m->store) return ZARN_EINVAL;
  // The running jobs refer to entries by number, so the list must not change under them.
  if (icon_busy(m) || m->delete_pending || save_store_busy(m->store)) return ZARN_EBUSY;
  clear_list(m);
  if (!device_present(m, 0)) return 0;
  ListWalk walk = {m, m->kind == SAVE_KIND_REPLAY, 0, 0};
  size_t base = wlen(m->base_name, SAVE_MANAGER_NAME_UNITS);
  if (!walk.numbered) {
    // The comparison stops at the base name's first blank or comma.
    size_t n = 0;
    while (n < base && m->base_name[n] != ' ' && m->base_name[n] != ',') n++;
    // "game ABC" is cut to 4 units, while "Settings" keeps all 8. Replays skip this, since the
    // blank in "Replay " belongs to the compared part.
    base = n;
  }
  walk.base_units = base;
  int rc = save_store_list_slots(m->store, list_visit, &walk);
  if (walk.error != 0) rc = walk.error;
  if (rc != 0) {
    clear_list(m);
    return latch(m, rc);
  }
  if (walk.numbered) {
    m->slot_count = 0;
    for (const SaveSlotEntry& e : m->slots) m->slot_count += e.present ? 1 : 0;
  } else {
    order_by_time(m);
  }
  mark_room(m);
  return 0;
}

int32_t save_manager_newest_slot(const SaveManager* m) {
  if (!m) return -1;
  int32_t best = -1;
  for (uint32_t i = 0; i < SAVE_MANAGER_SLOTS; ++i) {
    const SaveSlotEntry& e = m->slots[i];
    // Does not test valid, so the result can be a damaged save. On equal times the lower entry
    // wins; -1 means no named entry qualified.
    if (!slot_named(e) || e.no_space) continue;
    if (best < 0 || e.info.modified > m->slots[best].info.modified) best = (int32_t)i;
  }
  return best;
}

int save_manager_restart(SaveManager* m) {
  if (!m) return ZARN_EINVAL;
  // Returns before anything is changed, so a refused restart leaves step and names as they were.
  if (busy(m)) return ZARN_ENOTSUP;
  m->icon_made = 0;
  m->final_name[0] = 0;
  m->blocks_missing = 0;
  m->saving = 0;
  m->sweep_enabled = 1;
  int rc = open_selected(m);
  update_condition(m);
  // From here on the rest is reset even when opening the device failed; that result is still
  // returned at the end.
  m->step = 0;
  m->rescan = 1;
  fade_reset(m);
  m->timer = 60;
  return rc;
}

int save_manager_restart_checked(SaveManager* m) {
  int rc = common_gate(m);
  if (rc != 0) return rc;
  return save_manager_restart(m);
}

int save_manager_begin(SaveManager* m) {
  int rc = common_gate(m);
  if (rc != 0) return rc;
  if (busy(m)) return ZARN_EBUSY;
  // Only the first call sets the starting values. Later calls reopen the selected device and rest
  // the machine at step 0 but keep the selection.
  if (!m->begun) {
    m->begun = 1;
    m->selected_device = 0;
    m->selected_slot = 0;
    m->target_slot = -1;
    m->device_change_mask = save_store_is_primary(m->store) ? 0 : 0x000F000Fu;
    m->device_poll[0] = 1;
  }
  rc = open_selected(m);
  m->step = 0;
  m->check_pending = 1;
  return latch(m, rc);
}

int save_manager_set_step(SaveManager* m, int32_t step) {
  if (!m) return ZARN_EINVAL;
  // The single way in for step changes from the run loop: unknown steps and failed entry work are
  // latched here, so callers that ignore the result still get it through first_error.
  if (!step_exists(step)) return latch(m, ZARN_ENOTSUP);
  m->call_depth++;
  int rc = enter_step(m, step);
  m->call_depth--;
  if (rc != 0) {
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_MANAGER_STEP_FAILURE error=%d step=%d", rc, step);
    return latch(m, rc);
  }
  return 0;
}

int save_manager_run(SaveManager* m) {
  int rc = common_gate(m);
  if (rc != 0) return rc;
  // Step 1 without rescan means the machine has finished; save_manager_take_replay_save_result
  // leaves it in just this state.
  if (m->step == 1 && !m->rescan) return 0;
  // Background work moves before the step, so steps 15 and 26 see its result in the same call.
  run_delete(m);
  advance_icon_job(m);
  if (m->rescan) {
    // These steps go on even while devices are polled: 54 leads to 51, 51 to 52 and 49 to 50, and
    // entering 50 or 52 tells the screen to redraw.
    if (m->step == 54 || m->step == 51 || m->step == 49) {
      save_manager_set_step(m, m->step == 54 ? 51 : m->step == 51 ? 52 : 50);
    } else {
      poll_devices(m);
    }
    return m->first_error;
  }
  // Clearing happens before the step runs, so steps that wait for the check can go on in this very
  // call.
  if (!busy(m) && m->check_pending) {
    m->check_pending = 0;
    m->sweep_countdown = 5;
  }
  if (m->step == 7 || m->step == 29) decide(m);
  if (m->step == 7 || m->step == 9 || m->step == 23 || m->step == 24 || m->step == 29) device_sweep(m);
  if (!step_exists(m->step)) return latch(m, ZARN_ENOTSUP);
  run_step(m);
  return m->first_error;
}

int save_manager_write(SaveManager* m, const uint8_t* data, uint64_t length) {
  // The screen must be attached to this manager and the name built. The exact length matters
  // because later listings accept a game or settings save only at this size.
  if (!m || !m->screen || !data || nb()->memcard_manager(m->screen) != m || !m->final_name[0] ||
      length != m->data_size) {
    return ZARN_EINVAL;
  }
  if (m->cancelled) return ZARN_ECANCELED;
  if (busy(m)) return ZARN_EBUSY;
  uint8_t* signature = nb()->memcard_signature(m->screen);
  if (!signature) return ZARN_EINVAL;
  int rc = save_store_begin(m->store, m->final_name, 1, signature, (uint8_t*)data, length, nullptr, nullptr);
  if (rc != 0) return latch(m, rc);
  // written_name outlives the write and tells delete_replaced which save is new. Emptying
  // final_name means another write needs a freshly made name.
  memcpy(m->written_name, m->final_name, sizeof m->written_name);
  m->final_name[0] = 0;
  return 0;
}

int save_manager_transfer_start(SaveManager* m, uint32_t slot, uint32_t selection, int save) {
  int rc = common_gate(m);
  if (rc != 0) return rc;
  if (slot >= SAVE_MANAGER_SLOTS || (m->kind == SAVE_KIND_GAME && selection > 2)) return ZARN_EINVAL;
  SaveSlotEntry& e = m->slots[slot];
  if (!save && !slot_named(e)) return ZARN_EINVAL;
  if (m->transfer_running || busy(m)) return ZARN_EBUSY;
  if (!save && m->kind == SAVE_KIND_REPLAY) {
    uint64_t size = e.info.data_size;
    if (size < kReplayDataMin + SAVE_SIGNATURE_SIZE || size > kReplayDataMax + SAVE_SIGNATURE_SIZE) return ZARN_EILSEQ;
    // A replay's length is taken from its listed file. With the smallest accepted file this gives
    // 0x80000, the size without the signature.
    m->data_size = size - SAVE_SIGNATURE_SIZE;
  }
  // A save needs the icon copy of step 15 first; save_manager_restart withdraws this permit.
  if (save && !m->icon_made) return ZARN_ENOTSUP;
  m->selected_slot = slot;
  m->load_selection = selection;
  m->timer = save ? kTimerSave : kTimerLoad;
  m->transfer_is_save = save ? 1 : 0;
  m->transfer_size = m->data_size;
  int error = 0;
  int ok = save ? nb()->memcard_save_start(m->screen, (uint32_t)m->kind, selection, &error)
                : nb()->memcard_load_start(m->screen, (uint32_t)m->kind, e.name, selection, &error);
  if (!ok) return error ? error : ZARN_EIO;
  // Follows the store's own state after the start, because the transfer is carried by the store.
  m->transfer_running = save_store_busy(m->store) ? 1 : 0;
  m->step = save ? 17 : 32;
  return 0;
}

int save_manager_take_replay_save_result(SaveManager* m, SaveOpStatus* status) {
  if (status) *status = {};
  if (!m || !status || !m->screen || !m->transfer_running || !m->transfer_is_save || m->kind != SAVE_KIND_REPLAY) {
    return ZARN_EINVAL;
  }
  if (m->icon_running || m->delete_pending) return ZARN_EBUSY;
  SaveIoResult r;
  int rc = nb()->memcard_transfer_poll(m->screen, &r, status);
  // Called repeatedly until the transfer is done. Nothing in the manager changes before that.
  if (rc == ZARN_EBUSY || !status->done) return ZARN_EBUSY;
  m->last_result = r;
  m->transfer_running = 0;
  m->transfer_is_save = 0;
  m->saving = 0;
  m->target_slot = -1;
  m->timer = 0;
  // Together with step 1 this makes later runs return at once, so the result taken here is not
  // handled again by the steps.
  m->rescan = 0;
  m->step = 1;
  return rc;
}

int save_manager_cancel(SaveManager* m, SaveOpStatus* status) {
  if (status) *status = {};
  if (!m || !status) return ZARN_EINVAL;
  // Stays set, and the gate then stops save_manager_run. The remaining work therefore moves on
  // only through further calls of this function, which returns ZARN_EBUSY until the icon copy and
  // the transfer have ended.
  m->cancelled = 1;
  m->delete_pending = 0;
  if (m->icon_running) {
    SaveIconResult r;
    save_icon_copy_cancel(&m->icon_job, &r);
    advance_icon_job(m);
  }
  if (m->transfer_running && m->screen) {
    int requested = 0;
    SaveOpStatus st;
    nb()->memcard_transfer_cancel(m->screen, &requested, &st);
    // The poll follows the cancel request because the transfer may need time to stop;
    // transfer_running falls only once it reports done.
    SaveIoResult r;
    if (nb()->memcard_transfer_poll(m->screen, &r, &st) != ZARN_EBUSY && st.done) m->transfer_running = 0;
  }
  status->error = m->first_error;
  if (m->icon_running || m->transfer_running) return ZARN_EBUSY;
  status->done = 1;
  return 0;
}

int save_manager_cancel_quiet(SaveManager* m) {
  SaveOpStatus st;
  save_manager_cancel(m, &st);
  return m ? m->first_error : ZARN_EINVAL;
}

int save_manager_close(SaveManager* m, SaveOpStatus* status) {
  if (status) *status = {};
  if (!m || !status) return ZARN_EINVAL;
  // Set first, so no new step or transfer can start while closing. On ZARN_EBUSY the caller calls
  // again: finished parts are skipped and the work goes on with the icon copy, the transfer or the
  // screen.
  m->closing = 1;
  m->delete_pending = 0;
  if (m->icon_running || m->icon_job.state != SAVE_ICON_IDLE) {
    SaveIconResult r;
    if (save_icon_copy_abort(&m->icon_job, &r) != 0 || !r.done) return ZARN_EBUSY;
    m->icon_running = 0;
  }
  if (m->transfer_running && m->screen) {
    SaveIoResult r;
    SaveOpStatus st;
    int requested = 0;
    nb()->memcard_transfer_cancel(m->screen, &requested, &st);
    if (nb()->memcard_transfer_poll(m->screen, &r, &st) == ZARN_EBUSY || !st.done) return ZARN_EBUSY;
    m->transfer_running = 0;
  }
  if (m->screen) {
    int error = 0;
    // A busy screen is tried again on the next call. Any other failure is latched, and the screen
    // is let go all the same, so closing can come to an end.
    if (!nb()->memcard_detach_manager(m->screen, m, &error)) {
      if (error == ZARN_EAGAIN || error == ZARN_EBUSY) return ZARN_EBUSY;
      latch(m, error ? error : ZARN_EIO);
    }
    m->screen = nullptr;
  }
  status->done = 1;
  status->error = m->first_error;
  m->close_status = *status;
  return 0;
}

int save_manager_destroy(SaveManager* m, SaveOpStatus* status) {
  int rc = save_manager_close(m, status);
  if (rc != 0) return rc;
  // Reached only after a complete close. The zeroed record passes the checks of save_manager_init
  // and can be used again.
  memset(m, 0, sizeof *m);
  return 0;
}
