// The save-device screens' texts, their message popups, the answers to them and the shared
// operations members.
#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "frontend/saves/memcard_internal.h"
#include "host/common/name_hash.h"

namespace {

// Appends n units; false when the text would pass its 799 units.
bool put(PlatformWChar* out, size_t* at, size_t capacity, const PlatformWChar* text, size_t n) {
  // The + 1 keeps a unit free for the terminator that format writes last. With a capacity of 10
  // and *at at 7, two more units fit (7 + 2 + 1 = 10) and three are refused. A refused text is not
  // copied in part and *at stays put.
  if (*at + n + 1 > capacity) return false;
  memcpy(out + *at, text, n * sizeof *text);
  *at += n;
  return true;
}

bool put_unit(PlatformWChar* out, size_t* at, size_t capacity, PlatformWChar u) { return put(out, at, capacity, &u, 1); }

// Finds a text by the hash of its key and returns the pointer the lookup gave, without copying it.
// Null comes back only with *error set; a key that is found but has no text yields a single space.
// error must not be null here.
const uint16_t* lookup_raw(MemcardScreen* s, const char* key, int* error) {
  static const uint16_t kBlank[2] = {' ', 0};
  *error = 0;
  const uint16_t* text = nullptr;
  LocTextSet* texts = s->services ? s->services->texts : nullptr;
  if (!game_module_link()->loct_lookup(texts, name_hash(key), &text, error)) {
    // A failure without a code still needs one: memcard_lookup returns this value as its result,
    // where 0 means success.
    if (*error == 0) *error = ZARN_EIO;
    return nullptr;
  }
  return text ? text : kBlank;
}

// The formatter behind every text: %s (also %ls), %d and %i, %%, %c when a letter is
// given; a '%' ending the text stays.
int format(MemcardScreen* s, const char* key, const PlatformWChar* arg, const char* number, PlatformWChar letter,
           PlatformWChar* out, int* error) {
  // One argument serves every placeholder of its sort, so a text with two %s shows arg twice. A
  // text whose placeholders do not match what the caller passed fails with ZARN_ENOTSUP instead of
  // printing something wrong. After a failure out may hold a part of the text without a
  // terminator, so callers must not read it.
  int e = 0;
  const uint16_t* text = lookup_raw(s, key, &e);
  if (!text) return memcard_fail(error, e);
  size_t at = 0;
  const size_t cap = MEMCARD_TEXT_UNITS;
  for (size_t i = 0; text[i]; ++i) {
    bool ok = true;
    if (text[i] != '%') {
      ok = put_unit(out, &at, cap, text[i]);
    } else {
      // text[i] is not the terminator here, so text[i + 1] is at worst the terminator itself.
      // text[i + 2] is read only after an 'l' was found before it, which keeps that read inside
      // the text too.
      PlatformWChar c = text[i + 1];
      if (c == 0) {
        ok = put_unit(out, &at, cap, '%');
      } else if (c == '%') {
        ok = put_unit(out, &at, cap, '%');
        i++;
      } else if (c == 's' || (c == 'l' && text[i + 2] == 's')) {
        // A number takes precedence: when one is given, %s is refused even if arg is set.
        if (number || !arg) return memcard_fail(error, ZARN_ENOTSUP);
        ok = put(out, &at, cap, arg, memcard_wlen(arg, MEMCARD_TEXT_UNITS));
        // The loop's own ++i steps over the last unit of the placeholder. For "%ls" at i = 4 this
        // gives 6, and the loop goes on at 7.
        i += c == 'l' ? 2 : 1;
      } else if (c == 'd' || c == 'i') {
        if (!number) return memcard_fail(error, ZARN_ENOTSUP);
        for (const char* p = number; *p && ok; ++p) ok = put_unit(out, &at, cap, (PlatformWChar)(uint8_t)*p);
        i++;
      } else if (c == 'c' && letter) {
        ok = put_unit(out, &at, cap, letter);
        i++;
      } else {
        return memcard_fail(error, ZARN_ENOTSUP);
      }
    }
    if (!ok) return memcard_fail(error, ZARN_EOVERFLOW);
  }
  out[at] = 0;
  return 1;
}

// Copies a text into a destination of a capacity; 38 when it and its terminator do not fit.
int copy_to(const PlatformWChar* text, PlatformWChar* out, uint32_t capacity, int* error) {
  size_t n = memcard_wlen(text, MEMCARD_TEXT_UNITS);
  // A capacity of 8 takes at most 7 units. The check comes before the copy, so a text that does
  // not fit leaves out as it was.
  if (n + 1 > capacity) return memcard_fail(error, ZARN_ENAMETOOLONG);
  memcpy(out, text, n * sizeof *text);
  out[n] = 0;
  return 1;
}

// Only device 0 has a name; the others give an empty text. A failed lookup is not reported and
// also leaves the name empty, because memcard_lookup writes nothing until its checks have passed.
void device_name(MemcardScreen* s, uint32_t device, PlatformWChar* out) {
  out[0] = 0;
  if (device == 0) memcard_lookup(s, "kT_MEMHardDisk", out, MEMCARD_TEXT_UNITS);
}

// Blocks that data of the manager's present data_size takes, in the unit free_blocks is compared
// in.
uint64_t need_blocks(const SaveManager* m) { return save_size_blocks(m->data_size); }

// The state-dependent device text (status line and the invalid-card message).
int device_text(MemcardScreen* s, uint32_t device, PlatformWChar* out, int* error) {
  // The device indexes the manager's arrays unchecked, so callers pass one below MEMCARD_DEVICES.
  // Some states nest two texts: the first is formatted into inner, which then fills the
  // placeholder of the second. name, inner and out have to be separate buffers because format
  // reads its argument while it writes.
  SaveManager* m = s->manager;
  PlatformWChar name[MEMCARD_TEXT_UNITS];
  PlatformWChar inner[MEMCARD_TEXT_UNITS];
  device_name(s, device, name);
  switch (m->device_state[device]) {
    case SAVE_DEVICE_READY:
      // A ready device with enough free blocks shows just its name; exactly as many free blocks as
      // needed still counts as enough.
      if (m->free_blocks[device] >= need_blocks(m)) return copy_to(name, out, MEMCARD_TEXT_UNITS, error);
      if (!format(s, "kT_MEMFullMemoryUnit", name, nullptr, 0, inner, error)) return 0;
      return format(s, "kT_MEMOVNotFormattedXBOX", inner, nullptr, 0, out, error);
    case SAVE_DEVICE_ABSENT:
      return format(s, "kT_MEMInvalidCardXBOX", name, nullptr, 0, out, error);
    case SAVE_DEVICE_UNUSABLE:
      if (!format(s, "kT_MEMOVNotFormattedXBOX", name, nullptr, 0, inner, error)) return 0;
      return format(s, "kT_MEMOVNotFormattedXBOX", inner, nullptr, 0, out, error);
    case SAVE_DEVICE_STATE7:
      return format(s, "kT_MEMOVNotFormattedXBOX", name, nullptr, 0, out, error);
    default:
      return copy_to(name, out, MEMCARD_TEXT_UNITS, error);
  }
}

// Manager steps that show the "checking" line. Steps 2, 49 and 54, which the device operations
// further down set, are among them, so a refresh or a device change is announced by the same text.
bool status_step(int32_t s) {
  static const int32_t kChecking[] = {0, 2, 3, 6, 7, 13, 29};
  for (int32_t v : kChecking) {
    if (v == s) return true;
  }
  return s >= 49 && s <= 54;
}

// Message ids guard re-entry: a message being built keeps its id until handed over.
int message_enter(MemcardScreen* s, uint32_t id, uint32_t kind, int* error) {
  // While message_step is set, only a call with the same id may continue; another id gets
  // ZARN_EBUSY. Kind and id are recorded on the first entry alone, so a repeated call goes on with
  // the message it began.
  if (s->message_step != 0 && s->message_id != id) return memcard_fail(error, ZARN_EBUSY);
  if (s->message_step == 0) {
    s->message_kind = kind;
    s->message_id = id;
    s->message_step = 1;
  }
  return 1;
}

// One message: the text key, the id that guards re-entry, the kind by which
// memcard_ui_apply_choice later reads the answer, and how many options the popup offers. A null
// option key keeps the Yes or No that memcard_popup_show puts in that place.
struct MessageRow {
  const char* key;
  uint32_t id;
  uint32_t kind;
  uint32_t options;
  const char* option_keys[2];
};

// Where show takes the value for a text's placeholder from. It has to agree with the text itself:
// ARG_NONE with a text that holds %s or %d makes format fail.
enum MessageArg { ARG_NONE, ARG_LABEL, ARG_DEVICE_NAME, ARG_SCREEN_LABEL, ARG_DEVICE_TEXT, ARG_MISSING, ARG_NEEDED };

// Builds and hands over one message of the table.
int show(MemcardScreen* s, const MessageRow& row, MessageArg arg, int32_t layer, int* error) {
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  if (!message_enter(s, row.id, row.kind, error)) return 0;
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  PlatformWChar argument[MEMCARD_TEXT_UNITS];
  char number[32] = {0};
  bool ok = true;
  SaveManager* m = s->manager;
  switch (arg) {
    case ARG_NONE:
      ok = format(s, row.key, nullptr, nullptr, 0, text, error);
      break;
    case ARG_LABEL:
      // A selected_slot outside the table falls back to entry 0, since memcard_ui_device_label
      // refuses an entry of SAVE_MANAGER_SLOTS or more.
      ok = memcard_ui_device_label(s, m->selected_slot < SAVE_MANAGER_SLOTS ? m->selected_slot : 0, argument,
                                   MEMCARD_NAME_UNITS, error) &&
           format(s, row.key, argument, nullptr, 0, text, error);
      break;
    case ARG_DEVICE_NAME:
      device_name(s, m->selected_device, argument);
      ok = format(s, row.key, argument, nullptr, 0, text, error);
      break;
    case ARG_SCREEN_LABEL:
      ok = format(s, row.key, s->save_label, nullptr, 0, text, error);
      break;
    case ARG_DEVICE_TEXT:
      // The text describes device 0 whatever device is selected, which is why
      // memcard_msg_invalid_card lets the message through for device 0 only.
      ok = device_text(s, 0, argument, error) && format(s, row.key, argument, nullptr, 0, text, error);
      break;
    case ARG_MISSING: {
      uint64_t missing = m->blocks_missing;
      // Without a count from the manager the shortage is worked out here. 100 blocks needed with
      // 60 free gives 40; with 120 free it gives 0, where a plain unsigned subtraction would wrap
      // to a huge number.
      if (missing == 0) {
        uint64_t need = need_blocks(m);
        missing = need > m->free_blocks[0] ? need - m->free_blocks[0] : 0;
      }
      // The text prints an int, so the count is capped at the largest one before the cast; a
      // larger value could come out negative.
      if (missing > 2147483647u) missing = 2147483647u;
      snprintf(number, sizeof number, "%d", (int)missing);
      ok = format(s, row.key, nullptr, number, 0, text, error);
      break;
    }
    case ARG_NEEDED:
      snprintf(number, sizeof number, "%d", (int)s->needed_blocks);
      ok = format(s, row.key, nullptr, number, 0, text, error);
      break;
  }
  // A text that cannot be built releases the guard, so another message may start. A failure in
  // memcard_popup_show below keeps message_step set instead, and calling the same message again
  // resumes it.
  if (!ok) {
    s->message_step = 0;
    return 0;
  }
  // This call writes Yes and No into both options, so a row's own option texts can only be put in
  // afterwards.
  if (!memcard_popup_show(s, text, row.options, layer, 0, error)) return 0;
  for (uint32_t i = 0; i < 2; ++i) {
    if (row.option_keys[i]) s->content.options[i] = ui_text_id(name_hash(row.option_keys[i]));
  }
  // The box was already given the content with Yes and No, so changed option texts need a second
  // hand-over. content_handed counts it even when no box is open.
  if (row.option_keys[0]) {
    uint32_t err = 0;
    if (s->popup && !popup_set_content(s->popup, &s->content, &err)) return memcard_fail(error, (int)err);
    s->content_handed++;
  }
  s->message_step = 0;
  return 1;
}

const MessageRow kOverwrite = {"kT_MEMOVOverWriteFile", 13, MEMCARD_KIND_OVERWRITE, 2, {}};
const MessageRow kLoadConfirm = {"kT_POPUP200CreateEdit", 12, MEMCARD_KIND_LOAD_CONFIRM, 2, {}};
const MessageRow kConfirmDelete = {"kT_MEMConfirmDeleteXBOX", 8, MEMCARD_KIND_CONFIRM_DELETE, 2, {}};
const MessageRow kSaveDone = {"kT_MEMOVSaveDone", 3, MEMCARD_KIND_SAVE_DONE, 1, {"kT_CMNContinue", nullptr}};
const MessageRow kLoadDone = {"kT_MEMOVLoadDone", 6, MEMCARD_KIND_LOAD_DONE, 1, {"kT_CMNContinue", nullptr}};
const MessageRow kDeleteDone = {"kT_MEMDeleteSuccess", 15, MEMCARD_KIND_DELETE_DONE, 1, {"kT_CMNContinue", nullptr}};
const MessageRow kDeleteFailed = {"kT_MEMOVDeleteFailedErrorXBOX", 11, MEMCARD_KIND_DELETE_FAILED, 1,
                                  {"kT_CMNContinue", nullptr}};
const MessageRow kPulledOut = {"kT_MEMOVPulledOutXBOX", 5, MEMCARD_KIND_PULLED_OUT, 1, {}};
const MessageRow kLoadFailed = {"kT_MEMOVLoadContentFailed", 1, MEMCARD_KIND_LOAD_FAILED, 1, {}};
const MessageRow kSaveFailed = {"kT_MEMOVSaveFailedNonPull", 2, MEMCARD_KIND_SAVE_FAILED, 1, {"kT_CMNContinue", nullptr}};
const MessageRow kGameCorrupt = {"kT_MEMOVGameCorruptXBOX", 6, MEMCARD_KIND_GAME_CORRUPT, 1, {}};
const MessageRow kCorruptSave = {"kT_MEMCorruptSaveXboxHD", 14, MEMCARD_KIND_CORRUPT_SAVE, 0, {}};
// The order of the options matters: memcard_ui_apply_choice takes the first as Retry and any other
// as Cancel.
const MessageRow kInvalidCard = {"kT_MEMInvalidCardXBOX", 10, MEMCARD_KIND_INVALID_CARD, 2,
                                 {"kT_MEMOVRetry", "kT_BTNCancel"}};
const MessageRow kNoSpace = {"kT_MEMOVTooBigHardDrive", 9, MEMCARD_KIND_NO_SPACE, 1, {}};
const MessageRow kNoSpaceExit = {"kT_MEMOVTooBigHardDrive", 4, MEMCARD_KIND_NO_SPACE_EXIT, 2,
                                 {"kT_MEMGenContinue", "kT_MEMOVExitToDashBoard"}};
const MessageRow kNameExists = {"kT_FENameAlreadyExists", 7, MEMCARD_KIND_NAME_EXISTS, 1, {"kT_MEMGenContinue", nullptr}};

// For messages that speak of device 0 alone. show reads device 0's state and free blocks for them,
// so with another device selected the text would describe the wrong one.
int device0_only(MemcardScreen* s, int* error) {
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  if (s->manager->selected_device != 0) return memcard_fail(error, ZARN_ENOTSUP);
  return 1;
}

}  // namespace

// Unlike most functions here it returns 0 on success and an error code otherwise. The text is
// copied as it stands, with its placeholders unfilled, and out is untouched on any error.
int memcard_lookup(MemcardScreen* s, const char* key, PlatformWChar* out, uint32_t capacity) {
  int e = 0;
  const uint16_t* text = lookup_raw(s, key, &e);
  if (!text) return e;
  size_t n = 0;
  while (text[n]) n++;
  if (n + 1 > capacity) return ZARN_ENAMETOOLONG;
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
  return 0;
}

int memcard_ui_format_text(MemcardScreen* s, const char* key, const PlatformWChar* arg, int32_t number,
                           int number_flag, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error) {
  if (error) *error = 0;
  if (!s || !key || !out) return memcard_fail(error, ZARN_EINVAL);
  // 32 characters hold every 32-bit number: the longest, -2147483648, takes 11 and the terminator.
  char digits[32] = {0};
  if (number_flag) snprintf(digits, sizeof digits, "%d", (int)number);
  return format(s, key, arg, number_flag ? digits : nullptr, 0, out, error);
}

// Label of one save row on the current device. The order of the tests decides: an entry marked
// no_space shows that text even if it has a name, an absent or unusable device comes next, then an
// empty slot, and only then the save's own name.
int memcard_ui_device_label(MemcardScreen* s, uint32_t entry, PlatformWChar* out, uint32_t capacity, int* error) {
  if (error) *error = 0;
  if (!s || !out || capacity == 0 || entry >= SAVE_MANAGER_SLOTS || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  // current_device indexes device_state below, so a value out of range is refused first.
  if (m->current_device >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_EINVAL);
  const SaveSlotEntry& e = m->slots[entry];
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  int rc = 0;
  if (e.no_space) {
    rc = memcard_lookup(s, "kT_MEMNoFreeSpace", text, MEMCARD_TEXT_UNITS);
  } else if (!memcard_device_present(s, m->current_device) ||
             m->device_state[m->current_device] == SAVE_DEVICE_UNUSABLE) {
    rc = memcard_lookup(s, "kT_MEMUnusableXBOX", text, MEMCARD_TEXT_UNITS);
  } else if (e.name[0] == 0) {
    rc = memcard_lookup(s, "kT_MEMEmpty", text, MEMCARD_TEXT_UNITS);
  } else {
    static const PlatformWChar kGame[5] = {'g', 'a', 'm', 'e', ' '};
    const PlatformWChar* name = e.name;
    size_t n = memcard_wlen(name, SAVE_MANAGER_SLOT_NAME_UNITS);
    // Drops the leading "game " from the label: "game Anna" has 9 units and becomes "Anna" with 4.
    // The length test comes first so that a shorter name is never compared past its end. The name
    // goes straight to out and returns, without passing through text.
    if (n >= 5 && memcmp(name, kGame, sizeof kGame) == 0) {
      name += 5;
      n -= 5;
    }
    if (n + 1 > capacity) return memcard_fail(error, ZARN_ENAMETOOLONG);
    memcpy(out, name, n * sizeof *name);
    out[n] = 0;
    return 1;
  }
  if (rc != 0) return memcard_fail(error, rc);
  return copy_to(text, out, capacity, error);
}

int memcard_ui_free_space_text(MemcardScreen* s, uint32_t device, PlatformWChar* out, uint32_t capacity, int* error) {
  if (error) *error = 0;
  if (!s || !out || capacity == 0 || device >= MEMCARD_DEVICES || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  int32_t state = m->device_state[device];
  if (state == SAVE_DEVICE_STATE7) {
    int rc = memcard_lookup(s, "kT_MEMUnusableXBOX", text, MEMCARD_TEXT_UNITS);
    if (rc) return memcard_fail(error, rc);
  } else if (state == SAVE_DEVICE_ABSENT) {
    // An absent device has no free space to tell of, so its line is a blank and not a zero.
    memcard_blank(text);
  } else if (m->free_blocks[device] > 50000) {
    int rc = memcard_lookup(s, "kT_MEM50KFreeXBOX", text, MEMCARD_TEXT_UNITS);
    if (rc) return memcard_fail(error, rc);
  } else if (!memcard_ui_format_text(s, "kT_MEMFree", nullptr, (int32_t)m->free_blocks[device], 1, text, error)) {
    return 0;
  }
  return copy_to(text, out, capacity, error);
}

int memcard_ui_status_text(MemcardScreen* s, uint32_t device, PlatformWChar* out, uint32_t capacity, int* error) {
  if (error) *error = 0;
  if (!s || !out || capacity == 0 || device >= MEMCARD_DEVICES || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  if (!device_text(s, device, text, error)) return 0;
  return copy_to(text, out, capacity, error);
}

// Chooses the status line from the manager's current step. A step without a line of its own
// succeeds with an empty text, so a caller must not take 1 to mean there is something to show.
int memcard_status_text(MemcardScreen* s, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error) {
  if (error) *error = 0;
  if (!s || !out || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  int32_t step = m->step;
  uint32_t d = m->selected_device;
  if (d >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_EINVAL);
  // For a device other than 0 only step 4, the missing card, has a text; the remaining steps are
  // refused.
  if (d != 0 && step != 4) return memcard_fail(error, ZARN_ENOTSUP);
  out[0] = 0;
  // This has to come before the cut-off at 44 below, or steps 49 to 54 would end with an empty
  // text.
  if (status_step(step)) {
    int rc = memcard_lookup(s, "kT_MEMOVCheckingCardXBOX", out, MEMCARD_TEXT_UNITS);
    return rc ? memcard_fail(error, rc) : 1;
  }
  if (step >= 15 && step <= 18) {
    PlatformWChar name[SAVE_MANAGER_NAME_UNITS];
    int rc = save_manager_display_name(m, name, SAVE_MANAGER_NAME_UNITS);
    if (rc) return memcard_fail(error, rc);
    // A game save's name with fewer than four units leaves shown at the terminator, so the line is
    // formatted with an empty name and nothing is read past the end.
    const PlatformWChar* shown = name;
    // A game save's name begins with its four-unit kind prefix, which the line leaves out.
    if (m->kind == SAVE_KIND_GAME) shown = memcard_wlen(name, 4) >= 4 ? name + 4 : name + memcard_wlen(name, 4);
    return format(s, "kT_MEMOVSaveToHardDrive", shown, nullptr, 0, out, error);
  }
  if (step > 44) return 1;
  if (step == 25 || step == 26 || step == 44) return format(s, "kT_MEMDeletingXBOXHD", s->save_label, nullptr, 0, out, error);
  if (step >= 31 && step <= 34) return format(s, "kT_MEMOVLoadingFromHD", s->save_label, nullptr, 0, out, error);
  if (step == 4) {
    PlatformWChar name[MEMCARD_TEXT_UNITS];
    device_name(s, d, name);
    // Fills the %c of the text: device 0 gives '0', 1 gives 'A', 2 gives 'B', 3 gives 'A' again.
    // The name is empty for each device but 0, so there the letter is what tells them apart.
    PlatformWChar letter = d == 0 ? '0' : (d % 2 ? 'A' : 'B');
    return format(s, "kT_MEMOVNoCardsErrorXBOX", name, nullptr, letter, out, error);
  }
  return 1;
}

// Puts a text into the popup content and hands it over in steps kept in popup_step. A failed
// hand-over leaves the step where it was, so the next call repeats it and does not rebuild the
// content; the text and options passed to that call are then ignored.
int memcard_popup_show(MemcardScreen* s, const PlatformWChar* text, uint32_t options, int32_t layer, uint8_t status,
                       int* error) {
  if (error) *error = 0;
  if (!s || !text || !s->services) return memcard_fail(error, ZARN_EINVAL);
  if (s->popup_step == 0) {
    // Two buffers take turns: 0 ^ 1 is 1 and 1 ^ 1 is 0. The new text goes into the one not in
    // use, so the message handed over before stays intact until the last step switches
    // message_current.
    uint32_t next = s->message_current ^ 1u;
    size_t n = memcard_wlen(text, MEMCARD_TEXT_UNITS);
    if (n >= MEMCARD_TEXT_UNITS) return memcard_fail(error, ZARN_EOVERFLOW);
    memcpy(s->message[next], text, n * sizeof *text);
    s->message[next][n] = 0;
    s->message_next = next;
    // Noted before anything is handed over: a box that was already held gets the new content but
    // is not opened a second time.
    s->popup_created_here = s->popup ? 0 : 1;
    if (!s->popup) {
      // The content starts afresh with the popup.
      s->content = PopupContent{};
    }
    s->content.body = ui_text_wide((const uint16_t*)s->message[next]);
    s->content.options[0] = ui_text_id(name_hash("kT_CMNYes"));
    s->content.options[1] = ui_text_id(name_hash("kT_CMNNo"));
    s->content.option_count = (int32_t)options;
    s->content.initial_cursor = 0;
    s->content.layer_offset = layer;
    s->content.cancellable = 0;
    s->content.centred = 1;
    s->option_count = options;
    // A status request sets the flag, but an ordinary message does not clear it; that is left to
    // memcard_ui_handle_result.
    s->status_shown = s->status_shown || status;
    s->popup_step = 1;
  }
  // The popup box itself is made by the screen that owns the page (it knows its process
  // or gameplay); the content goes to it whenever one is open.
  if (s->popup_step == 1) s->popup_step = 2;
  if (s->popup_step == 2) {
    uint32_t err = 0;
    if (s->popup && !popup_set_content(s->popup, &s->content, &err)) return memcard_fail(error, memcard_code((int)err, ZARN_EIO));
    s->content_handed++;
    s->popup_step = 3;
  }
  if (s->popup_step == 3) {
    uint32_t err = 0;
    if (s->popup && s->popup_created_here && !popup_open(s->popup, &err)) {
      return memcard_fail(error, memcard_code((int)err, ZARN_EIO));
    }
    s->message_current = s->message_next;
    s->popup_step = 0;
  }
  return 1;
}

int memcard_msg_overwrite(MemcardScreen* s, int* error) { return show(s, kOverwrite, ARG_LABEL, 0, error); }

int memcard_msg_load_confirm(MemcardScreen* s, int* error) {
  if (!show(s, kLoadConfirm, ARG_NONE, 0, error)) return 0;
  // Must follow show, because memcard_popup_show sets the cursor back to 0. Option 1 is No, as
  // this row has no option texts of its own.
  s->content.initial_cursor = 1;
  return 1;
}

int memcard_msg_confirm_delete(MemcardScreen* s, int* error) {
  // The delete waits for the answer: the request is pending again only once it is Yes.
  if (s && s->message_step == 0) s->req.pending = 0;
  return show(s, kConfirmDelete, ARG_LABEL, 0, error);
}

int memcard_msg_save_done(MemcardScreen* s, int* error) {
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // The requests end here, before the popup, so the finished save is not asked for again while the
  // message waits. The answer then moves the mode from browsing to finished.
  s->req.save_requested = s->req.pending = s->req.overwrite_confirmed = 0;
  s->mode = MEMCARD_MODE_BROWSE;
  return show(s, kSaveDone, ARG_NONE, 0, error);
}

int memcard_msg_load_done(MemcardScreen* s, int* error) {
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  s->req.load_requested = 0;
  s->save_label[0] = 0;
  s->req.pending = 0;
  s->data_kept = 1;
  // A quiet load shows no popup, so no answer will come; the mode is set here to what the answer
  // would have set.
  if (s->req.quiet) {
    if (error) *error = 0;
    s->mode = MEMCARD_MODE_FINISHED;
    return 1;
  }
  return show(s, kLoadDone, ARG_NONE, 0, error);
}

int memcard_msg_delete_done(MemcardScreen* s, int* error) {
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // Only the delete mode is left; another mode stays. With a popup, the delete request itself is
  // cleared when memcard_ui_apply_choice gets the answer.
  if (s->mode == MEMCARD_MODE_DELETE) s->mode = MEMCARD_MODE_BROWSE;
  if (s->req.quiet) {
    if (error) *error = 0;
    return 1;
  }
  return show(s, kDeleteDone, ARG_NONE, 0, error);
}

int memcard_msg_delete_failed(MemcardScreen* s, int* error) { return show(s, kDeleteFailed, ARG_NONE, 0, error); }
int memcard_msg_pulled_out(MemcardScreen* s, int* error) { return show(s, kPulledOut, ARG_DEVICE_NAME, 0, error); }
int memcard_msg_load_failed(MemcardScreen* s, int* error) { return show(s, kLoadFailed, ARG_SCREEN_LABEL, 0, error); }
int memcard_msg_save_failed(MemcardScreen* s, int* error) { return show(s, kSaveFailed, ARG_NONE, 0, error); }
int memcard_msg_game_corrupt(MemcardScreen* s, int* error) { return show(s, kGameCorrupt, ARG_LABEL, 0, error); }

int memcard_msg_corrupt_save(MemcardScreen* s, int* error) {
  return device0_only(s, error) && show(s, kCorruptSave, ARG_NONE, 0, error);
}

int memcard_msg_invalid_card(MemcardScreen* s, int* error) {
  return device0_only(s, error) && show(s, kInvalidCard, ARG_DEVICE_TEXT, 0, error);
}

int memcard_msg_no_space(MemcardScreen* s, int* error) {
  // The 3 becomes the popup's layer offset; the other messages here use 0.
  return device0_only(s, error) && show(s, kNoSpace, ARG_MISSING, 3, error);
}

int memcard_msg_no_space_exit(MemcardScreen* s, int* error) {
  if (!device0_only(s, error)) return 0;
  GameOptions* options = nullptr;
  int e = 0;
  // The message is given up with ZARN_EIO when the game options cannot be fetched.
  if (!s->services->game_data || !game_data_get_options(s->services->game_data, &options, &e) || !options) {
    return memcard_fail(error, ZARN_EIO);
  }
  if (!show(s, kNoSpaceExit, ARG_NEEDED, 0, error)) return 0;
  // Set after show, since memcard_popup_show starts the content afresh when no box is held and
  // would wipe the value.
  s->content.user_value = (int32_t)s->needed_blocks;
  return 1;
}

int memcard_msg_name_exists(MemcardScreen* s, int* error) {
  if (!show(s, kNameExists, ARG_NONE, 0, error)) return 0;
  // The mode changes only once the message is handed over; a failed show leaves it alone for the
  // next try.
  s->mode = MEMCARD_MODE_BROWSE;
  return 1;
}

int memcard_status_popup_show(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // Set directly, without the message_step guard. With this kind memcard_ui_apply_choice changes
  // nothing, and closing the box clears status_shown.
  s->message_kind = MEMCARD_KIND_STATUS;
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  if (!memcard_status_text(s, text, error)) return 0;
  if (!memcard_popup_show(s, text, 0, 0, 1, error)) return 0;
  s->status_shown = 1;
  return 1;
}

int memcard_status_popup_refresh(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // The new line is built in the unused buffer, and message_current moves only after the box took
  // it. After a failure the old text is still whole and the next call writes into the same spare
  // buffer. Only the body changes; options and cursor stay.
  uint32_t next = s->message_current ^ 1u;
  if (!memcard_status_text(s, s->message[next], error)) return 0;
  s->content.body = ui_text_wide((const uint16_t*)s->message[next]);
  // Without a popup box the content stays with the screen; a box gets it every frame.
  if (s->popup) {
    uint32_t err = 0;
    if (!popup_set_content(s->popup, &s->content, &err)) return memcard_fail(error, memcard_code((int)err, ZARN_EIO));
  }
  s->message_current = next;
  return 1;
}

// Takes the popup's events. A failed choice is latched in event_error and makes every later event
// fail with the same code, until something else clears it. While one event is being handled, a
// different one gets ZARN_EBUSY.
int memcard_ui_handle_result(MemcardScreen* s, void*, uint32_t event, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  if (s->event_error) return memcard_fail(error, s->event_error);
  if (s->event_busy && s->last_event != event) return memcard_fail(error, ZARN_EBUSY);
  s->event_busy = 1;
  s->last_event = event;
  if (event == MEMCARD_EVENT_CLOSED) {
    // With the keyboard open, the closing event belongs to it: only its flag is cleared and the
    // popup pointer stays. Otherwise the pointer is dropped, and the next memcard_popup_show
    // begins with fresh content.
    if (s->keyboard_open) {
      s->keyboard_open = 0;
    } else {
      if (s->message_kind == MEMCARD_KIND_STATUS) s->status_shown = 0;
      s->popup = nullptr;
    }
  } else if (event >= MEMCARD_EVENT_OPTION0 && event <= MEMCARD_EVENT_OPTION2) {
    s->last_device = -1;
    int e = 0;
    if (!memcard_ui_apply_choice(s, event - MEMCARD_EVENT_OPTION0, &e)) {
      s->event_error = memcard_code(e, ZARN_EIO);
      s->event_busy = 0;
      return memcard_fail(error, s->event_error);
    }
    // The kind is read after the choice was applied, because the choice can change it: Yes to a
    // load turns the box into the status line, and that box must not be moved on with the answered
    // question.
    if (s->message_kind != MEMCARD_KIND_STATUS && s->popup) ui_screen_set_phase(&s->popup->base, 6);
    s->status_shown = 0;
  }
  s->event_busy = 0;
  return 1;
}

// Turns an answer into a mode and requests, by the kind of the message shown last. Choice 0 is the
// first option; where a case tests only that, 1 and 2 count alike.
int memcard_ui_apply_choice(MemcardScreen* s, uint32_t choice, int* error) {
  if (error) *error = 0;
  if (!s || choice > 2) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  bool first = choice == 0;
  switch (s->message_kind) {
    case MEMCARD_KIND_OVERWRITE:
      if (first) {
        s->mode = MEMCARD_MODE_SAVE;
        s->req.overwrite_confirmed = 1;
      } else {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BACK;
      }
      return 1;
    case MEMCARD_KIND_LOAD_CONFIRM:
      if (!first) {
        s->mode = MEMCARD_MODE_BROWSE;
        return 1;
      }
      // The manager may be null for the other kinds; only a confirmed load needs it.
      if (!m) return memcard_fail(error, ZARN_EINVAL);
      if (memcard_device_present(s, m->current_device)) {
        s->req.load_requested = 1;
        // The label is taken before the status popup opens, because the loading line prints
        // save_label. A cursor beyond MEMCARD_CURSOR_MAX falls back to row 0.
        if (!memcard_ui_device_label(s, s->cursor <= MEMCARD_CURSOR_MAX ? s->cursor : 0, s->save_label,
                                     MEMCARD_LABEL_UNITS, error)) {
          return 0;
        }
        s->req.pending = 1;
        s->mode = MEMCARD_MODE_LOAD;
        return memcard_status_popup_show(s, error);
      }
      // Without the device no load is requested; step 4 is the one whose status line says that the
      // card is missing.
      return save_manager_set_step(m, 4) == 0 ? 1 : memcard_fail(error, m->first_error ? m->first_error : ZARN_EIO);
    case MEMCARD_KIND_CONFIRM_DELETE:
      if (first) {
        s->req.transfer_started = 0;
        s->req.pending = 1;
        s->req.delete_requested = 1;
      } else {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BACK;
      }
      return 1;
    case MEMCARD_KIND_SAVE_DONE:
    case MEMCARD_KIND_LOAD_DONE:
      s->mode = MEMCARD_MODE_FINISHED;
      return 1;
    case MEMCARD_KIND_DELETE_DONE:
      s->req.delete_requested = 0;
      s->req.pending = 0;
      // A delete can be part of another request. With a load outstanding everything is cancelled
      // and the screen goes back; with a save outstanding pending is set again, so the save can go
      // on after the delete.
      if (s->req.load_requested) {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BACK;
      } else if (s->req.save_requested) {
        s->req.pending = 1;
      }
      return 1;
    // Only the first option acts; another choice leaves mode and requests unchanged.
    case MEMCARD_KIND_LOAD_FAILED:
      if (first) {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BACK;
      }
      return 1;
    case MEMCARD_KIND_GAME_CORRUPT:
      if (first) {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BROWSE;
      }
      return 1;
    case MEMCARD_KIND_CORRUPT_SAVE:
      memcard_cancel_requests(s);
      s->mode = MEMCARD_MODE_FINISHED;
      return 1;
    case MEMCARD_KIND_INVALID_CARD:
      if (first) {
        s->req.retry_requested = 1;
      } else {
        memcard_cancel_requests(s);
        s->mode = MEMCARD_MODE_BACK;
      }
      return 1;
    case MEMCARD_KIND_PULLED_OUT:
    case MEMCARD_KIND_DELETE_FAILED:
    case MEMCARD_KIND_SAVE_FAILED:
    case MEMCARD_KIND_NO_SPACE:
    case MEMCARD_KIND_NAME_EXISTS:
      memcard_cancel_requests(s);
      s->mode = MEMCARD_MODE_BACK;
      return 1;
    // Kinds without a case, such as the status line and the no-space question with an exit,
    // succeed and change nothing here.
    default:
      return 1;
  }
}

int memcard_ops_device_refresh(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  s->mode = MEMCARD_MODE_BROWSE;
  int rc = save_manager_set_step(s->manager, 2);
  if (rc != 0) return memcard_fail(error, rc);
  int ok = memcard_device_present(s, s->manager->selected_device) ? memcard_ui_menu_on(s, error)
                                                                  : memcard_ui_message_clear(s, error);
  // The list is live again: browsing.
  s->mode = MEMCARD_MODE_BROWSE;
  // ops_step is shared with memcard_ops_device_cycle and memcard_ops_load_failed. Resetting it
  // makes the next of them start from its beginning, even if one had stopped halfway.
  s->ops_step = 0;
  return ok;
}

int memcard_ops_device_ready(MemcardScreen* s, int* done, int* error) {
  if (error) *error = 0;
  if (done) *done = 1;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  return 1;
}

// Moves to the next device, with progress kept in ops_step so that a call after a failure repeats
// the failed step and does not select yet another device. A further device goes through steps 0
// and 1; wrapping to device 0 goes through 0, 2 and 3.
int memcard_ops_device_cycle(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  for (;;) {
    int rc = 0;
    switch (s->ops_step) {
      case 0: {
        // A primary store goes to device 0 at once. Otherwise the last device plus one reaches
        // MEMCARD_DEVICES, which is never selected but wraps to 0.
        uint32_t next = save_store_is_primary(m->store) ? MEMCARD_DEVICES : m->selected_device + 1;
        rc = save_manager_select_device(m, next < MEMCARD_DEVICES ? next : 0);
        if (rc != 0) return memcard_fail(error, rc);
        s->ops_step = next < MEMCARD_DEVICES ? 1 : 2;
        continue;
      }
      case 1:
        rc = save_manager_set_step(m, 49);
        break;
      case 2:
        // Back at device 0 and it is missing: a screen bound to a single device has nowhere left
        // to go, so it finishes and the device is not opened.
        if (!memcard_device_present(s, 0) && s->req.single_device) {
          s->mode = MEMCARD_MODE_FINISHED;
          rc = save_manager_set_step(m, 2);
          if (rc != 0) return memcard_fail(error, rc);
          s->ops_step = 0;
          return 1;
        }
        rc = save_manager_open_device(m);
        if (rc != 0) return memcard_fail(error, rc);
        s->ops_step = 3;
        continue;
      case 3:
        rc = save_manager_set_step(m, 54);
        break;
      // An unknown step is reset before the error, so the next call can start over.
      default:
        s->ops_step = 0;
        return memcard_fail(error, ZARN_EINVAL);
    }
    if (rc != 0) return memcard_fail(error, rc);
    s->last_device = -1;
    s->ops_step = 0;
    return 1;
  }
}

int memcard_ops_idle(MemcardScreen* s, int* error) { return memcard_ui_message_clear(s, error); }
int memcard_ops_no_space(MemcardScreen* s, int* error) { return memcard_msg_no_space(s, error); }

// Three steps, resumed after a failure: drop the requests and go back, set the manager's step 36,
// then turn its rescan off. The requests are therefore cancelled once, even if the manager refuses
// a step and the call is repeated.
int memcard_ops_load_failed(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  if (s->ops_step == 0) {
    memcard_cancel_requests(s);
    // Cleared after memcard_cancel_requests, so the flag ends at 0 whatever that call leaves in
    // it.
    s->req.cancel_requested = 0;
    s->mode = MEMCARD_MODE_BACK;
    s->ops_step = 1;
  }
  if (s->ops_step == 1) {
    int rc = save_manager_set_step(s->manager, 36);
    if (rc != 0) return memcard_fail(error, rc);
    s->ops_step = 2;
  }
  int rc = save_manager_set_rescan(s->manager, 0);
  if (rc != 0) return memcard_fail(error, rc);
  s->ops_step = 0;
  return 1;
}

// Writes only the members the save-device screens have in common and leaves the rest of the table
// alone. A screen that wants its own version of one of these must set it after this call, or it is
// overwritten.
void memcard_ops_shared_fill(MemoryCardUiOps* ops) {
  ops->device_refresh = memcard_ops_device_refresh;
  ops->device_ready = memcard_ops_device_ready;
  ops->device_cycle = memcard_ops_device_cycle;
  ops->idle = memcard_ops_idle;
  ops->space_shortage = memcard_ops_no_space;
  ops->load_failed = memcard_ops_load_failed;
  ops->load_done = memcard_msg_load_done;
  ops->load_confirm = memcard_msg_load_confirm;
}

