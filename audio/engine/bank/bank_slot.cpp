/*
 * Keeps banks in numbered slots and, on top of that, maps keys onto a run of those slots. A load
 * first unloads what the slot holds, then adds the new bytes to the blob table under the engine
 * lock and records the blob's index in the slot. An unload goes the other way: sounds and blob
 * first, then the view or file the bytes came from. Unloads and closes can stop halfway, and the
 * fields already reset tell the next call where to carry on. The keyed functions claim a record
 * per key and pass the work to that record's fixed slot.
 */
#include "audio/engine/bank/bank_slot.h"

#include <string.h>

#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/sound_play.h"
#include "host/common/status.h"

namespace {

constexpr uint64_t kSlotCountLimit = 1ull << 57;
// A busy counter at this value must not be raised: it would wrap to 0, and the destroy calls read
// 0 as nothing in progress.
constexpr uint32_t kFull = 0xFFFFFFFFu;

int fail(int* out_error, int error) {
  if (out_error) *out_error = error;
  return 0;
}

SoundEngine* engine_of(const BankSlotTable* t) { return t->blobs->engine; }

// With a count of 27, index 26 passes and 27 is refused. A table set up with count 0 has null
// slots and refuses every index.
bool valid(const BankSlotTable* t, uint32_t index) { return t && t->slots && index < t->count; }

// Busy answers ask again; they are never latched.
bool busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Keeps the first error: after 5 is latched, a later 12 changes nothing until the word is cleared.
// Latching 0 has no effect, so callers may pass a status unchecked.
void latch(int32_t* word, int error) {
  if (*word == 0) *word = error;
}

// A ring link must name a slot of this table.
bool slot_of_table(const BankSlotTable* t, const BankSlot* s) {
  // Compares addresses as integers, since the pointer may not belong to the array at all. In a
  // table of 4 slots, an offset of 3 slot sizes is slot 3; 4 slot sizes or half a slot is refused.
  uintptr_t base = (uintptr_t)t->slots;
  uintptr_t at = (uintptr_t)s;
  if (at < base) return false;
  uintptr_t offset = at - base;
  return offset % sizeof(BankSlot) == 0 && offset / sizeof(BankSlot) < t->count;
}

// The test that lets a table be destroyed. The service, priority and ring tag are left out: an
// unload leaves the first two behind, and the next and prev links already tell whether the slot is
// linked.
bool slot_empty(const BankSlot* s) {
  return s->state == 0 && s->blob_index == -1 && s->reserved_flag == 0 && !s->reserved && !s->span.data &&
         s->span_length == 0 && !s->view && !s->next && !s->prev && !s->file && !s->name && !s->busy &&
         !s->unloading && !s->close_mode && !s->closed_once && !s->unload_error && !s->close_error &&
         !s->load_error;
}

void clear_slot(BankSlot* s) {
  memset(s, 0, sizeof(*s));
  // Zero is a usable blob index, so an empty slot needs -1 here or its first unload would release
  // blob 0.
  s->blob_index = -1;
  s->ring_tag = -1;
}

char* copy_name(const char* path) {
  size_t n = strlen(path);
  // The zeroed extra byte is the terminator: for a path of 3 characters, 4 bytes are allocated and
  // 3 copied. The slot owns the result and its unload frees it.
  char* copy = (char*)sound_memory_zeroed(n + 1);
  if (copy) memcpy(copy, path, n);
  return copy;
}

int release_blob(BankSlotTable* t, BankSlot* s, int* error) {
  return bank_slot_table_release_blob(t, s->blob_index, error);
}

}  // namespace

// Stops the bank's sounds, then takes the blob out of the blob table, all under one hold
// of the lock. 0 when the blob is gone, *error telling of a release that finished with a
// failure; else why it is not finished (16 while a sound will not stop yet: never latched
// in the blob table, so the next call can carry on).
int bank_slot_table_release_blob(BankSlotTable* t, int32_t handle, int* error) {
  *error = 0;
  SoundEngine* e = engine_of(t);
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // Sounds must stop before the blob goes, and the lock stays held in between so that no sound can
  // start from the bank after the stop. If a sound refuses, the blob is not touched.
  rc = sound_instance_table_stop_bank_held(t->instances, handle);
  if (rc == 0) {
    BankReleaseResult r = {};
    voice_source_release_blob(&r, t->blobs, t->instances, t->listeners, handle);
    // The handle indexes the entries directly, so the caller must pass one that the blob table
    // gave out; the unload does so by testing for a negative index first.
    BankBlobSlot* entry = &t->blobs->entries[handle];
    // Takes the fallback only for a lasting check error on an entry that still has its blob and a
    // zero flag. A busy answer goes to the next branch, so the caller asks again.
    if (r.error != 0 && !r.verified && !busy_code(r.error) && entry->blob && entry->flag == 0) {
      // A bank whose entries do not parse cannot be walked for its listeners; nothing
      // plays from it any more, so it leaves the table all the same and the slot stays
      // usable, with the check's error handed out by the unload.
      BankBlob* blob = entry->blob;
      // The entry is emptied before the blob is detached, so the table never points at a detached
      // blob.
      entry->blob = nullptr;
      bank_blob_detach(blob);
      *error = r.error;
    } else if (r.error != 0) {
      rc = r.error;
    } else if (!r.released && !r.empty) {
      rc = ZARN_EBUSY;  // held by the bank loader for now
    }
  }
  // Unlocks on success and failure alike. An earlier error wins over an unlock error, because it
  // is the one that says the blob is still there.
  int unlocked = sound_engine_unlock(e);
  return rc != 0 ? rc : unlocked;
}

// The table's slots pointer must be null on entry, which is how a table in use is told from a
// fresh one. Its fields are written only after the checks and the allocation succeed, so a failure
// leaves it as it was.
int bank_slot_table_init(BankSlotTable* t, BankBlobTable* blobs, SoundInstanceTable* instances,
                         PatchListeners* listeners, uint64_t count, int* out_error) {
  if (out_error) *out_error = 0;
  if (!t || !blobs || !instances || !listeners || !out_error || t->slots) return fail(out_error, ZARN_EINVAL);
  // Releasing a bank locks only the blob table's engine while it also works on the instances and
  // listeners. With different engines that one lock would not cover all three.
  if (!blobs->engine || blobs->engine != instances->engine || blobs->engine != listeners->engine) {
    return fail(out_error, ZARN_EINVAL);
  }
  if (count >= kSlotCountLimit) return fail(out_error, ZARN_EOVERFLOW);
  BankSlot* slots = count ? (BankSlot*)sound_memory_zeroed(sizeof(BankSlot) * count) : nullptr;
  if (count && !slots) return fail(out_error, ZARN_ENOMEM);
  for (uint64_t i = 0; i < count; ++i) clear_slot(&slots[i]);
  t->blobs = blobs;
  t->instances = instances;
  t->listeners = listeners;
  t->slots = slots;
  t->count = count;
  t->busy = 0;
  t->dirty = 0;
  return 1;
}

// Works through the blob, the source, the file and the name in that order, resetting each field
// once its part is done. A repeated call therefore skips the finished parts.
int sound_bank_slot_unload(BankSlotTable* t, uint32_t index, int32_t* out_done) {
  if (!out_done) return ZARN_EINVAL;
  *out_done = 0;
  if (!valid(t, index)) return ZARN_EINVAL;
  if (t->busy == kFull) return ZARN_EOVERFLOW;
  BankSlot* s = &t->slots[index];
  if (s->busy) return ZARN_EBUSY;
  // Both marks are undone on every early return, so the next call can get in. The unloading flag
  // stays set until the end and keeps the slot from being reserved, or its table destroyed, in
  // between.
  t->busy++;
  s->busy = 1;
  s->unloading = 1;
  // Cleared before anything is released, so a half-unloaded slot no longer counts as loaded when
  // the same path is asked for again.
  s->state = 0;
  if (s->blob_index >= 0) {
    int released_error = 0;
    int rc = release_blob(t, s, &released_error);
    if (rc != 0) {
      s->busy = 0;
      t->busy--;
      return rc;
    }
    // Marks the blob as gone. If the file release below fails, the resumed call does not release
    // the same handle twice.
    s->blob_index = -1;
    latch(&s->unload_error, released_error);
  }
  s->span = BankSlotSpan{};
  s->span_length = 0;
  // The view is let go only after the blob is out of the table, because the blob was added from
  // bytes inside that view.
  archive_index_release(&s->view);
  if (s->file) {
    AssetReleaseResult r = {0, 0};
    int rc = asset_file_release_status(s->file, s->service, &r);
    // The file job stays in the slot while its release is unfinished, so the next call can retry
    // it. A release that did finish but reports an error is latched below, and the unload goes on.
    if (rc != 0 || !r.done) {
      s->busy = 0;
      t->busy--;
      return rc != 0 ? rc : ZARN_EIO;
    }
    latch(&s->unload_error, r.error);
    sound_memory_release(s->file);
    s->file = nullptr;
  }
  sound_memory_release(s->name);
  s->name = nullptr;
  s->busy = 0;
  s->unloading = 0;
  t->busy--;
  *out_done = 1;
  int error = s->unload_error;
  s->unload_error = 0;
  // A finished unload also lifts the latched load error, which is what makes a slot that was
  // refusing loads usable again.
  s->load_error = 0;
  return error;
}

namespace {

// One unload step of a load: 1 when done (an error latched as load error), else 0 with
// *out_error.
int unload_for_load(BankSlotTable* t, uint32_t index, int* out_error) {
  int32_t done = 0;
  int rc = sound_bank_slot_unload(t, index, &done);
  if (!done) return fail(out_error, rc != 0 ? rc : ZARN_EBUSY);
  // Latched after the unload because the unload itself clears the load error. The current load
  // goes on, but a later one is refused until the slot is unloaded again.
  if (rc != 0) latch(&t->slots[index].load_error, rc);
  return 1;
}

}  // namespace

int sound_bank_slot_load_file(BankSlotTable* t, uint32_t index, const char* path, FileService* service,
                              int32_t priority, int32_t* out_loaded, int* out_error) {
  if (out_loaded) *out_loaded = 0;
  if (out_error) *out_error = 0;
  if (!valid(t, index) || !path || !service || !out_loaded || !out_error) return fail(out_error, ZARN_EINVAL);
  BankSlot* s = &t->slots[index];
  if (s->load_error != 0) return fail(out_error, s->load_error);
  if (s->close_mode != 0 || s->busy) return fail(out_error, ZARN_EBUSY);
  // The shortcut compares the path text only, so a different service or priority for the same path
  // does not cause a reload.
  if (s->state == 1 && s->name && strcmp(s->name, path) == 0) {
    *out_loaded = 1;
    return 1;
  }
  // The slot itself goes first, then the rest of its ring. With links 4 to 5 to 6 and back to 4, a
  // load into 4 unloads 4, 5 and 6. Unloading leaves the links alone, so the walk can go on
  // reading them.
  if (!unload_for_load(t, index, out_error)) return 0;
  for (BankSlot* r = s->next; r && r != s; r = r->next) {
    // Checked before the link is followed or turned into an index, as the subtraction below has
    // meaning only inside the slot array.
    if (!slot_of_table(t, r)) return fail(out_error, ZARN_EFAULT);
    uint32_t at = (uint32_t)(r - t->slots);
    if (!unload_for_load(t, at, out_error)) return 0;
  }
  s->service = service;
  s->priority = priority;
  s->name = copy_name(path);
  s->file = (AssetFile*)sound_memory_zeroed(sizeof(AssetFile));
  // Whichever of the two was allocated stays in the slot, where the next unload finds it.
  if (!s->name || !s->file) return fail(out_error, ZARN_ENOMEM);
  // Makes an unload of this slot answer busy for as long as the load is using the file job.
  s->busy = 1;
  AssetFile* f = s->file;
  bool loaded = asset_file_load(f, service, path, priority);
  if (loaded && f->data) {
    SoundEngine* e = engine_of(t);
    int rc = sound_engine_lock(e);
    if (rc != 0) {
      s->busy = 0;
      return fail(out_error, rc);
    }
    t->dirty = 1;
    uint32_t blob = 0;
    int add_error = 0;
    int added = bank_blob_table_add_file(t->blobs, f, f->size, &blob, &add_error);
    // The blob is recorded before the unlock result is known. Even if the unlock fails, the slot
    // knows its blob and an unload can take it out.
    if (added) {
      s->blob_index = (int32_t)blob;
      s->state = 1;
    }
    int unlocked = sound_engine_unlock(e);
    s->busy = 0;
    if (!added) return fail(out_error, add_error != 0 ? add_error : ZARN_EIO);
    if (unlocked != 0) {
      // The bank is in the slot although the call reports failure. The latch makes further loads
      // fail the same way until an unload clears it.
      latch(&s->load_error, unlocked);
      return fail(out_error, unlocked);
    }
    *out_loaded = 1;
    return 1;
  }
  s->busy = 0;
  if (loaded) return fail(out_error, ZARN_EIO);  // a file without bytes
  // Only a not-found status without an error code counts as a missing bank. Other failures keep
  // the name and file job in the slot until the next unload.
  if (f->status.kind == FILE_STATUS_NOT_FOUND && f->status.code == 0) {
    // A missing bank is no error: the slot is emptied again and stays empty.
    f->last_error = 0;
    int32_t done = 0;
    int rc = sound_bank_slot_unload(t, index, &done);
    if (!done) return fail(out_error, rc != 0 ? rc : ZARN_EBUSY);
    if (rc != 0) return fail(out_error, rc);
    return 1;
  }
  return fail(out_error, f->status.code != 0 ? f->status.code : ZARN_EIO);
}

int sound_bank_slot_load_view(BankSlotTable* t, uint32_t index, ArchiveIndex* view, BankSlotSpan span,
                              int* out_error) {
  if (out_error) *out_error = 0;
  if (!valid(t, index) || !view || !out_error || span.word != 0) return fail(out_error, ZARN_EINVAL);
  if (t->busy == kFull) return fail(out_error, ZARN_EOVERFLOW);
  // Taken before the unload, which may drop the slot's own reference to this very view. The held
  // pointer tracks who must give it back: this function until the slot takes it over, then the
  // slot.
  int rc = archive_index_retain(view);
  if (rc != 0) return fail(out_error, rc);
  ArchiveIndex* held = view;
  // Counted for the whole call, on top of the count the nested unload makes, so the table cannot
  // be destroyed in between.
  t->busy++;
  BankSlot* s = &t->slots[index];
  int error = 0;
  if (s->load_error != 0) {
    error = s->load_error;
  } else if (s->close_mode != 0) {
    error = ZARN_EBUSY;
  } else {
    int32_t done = 0;
    rc = sound_bank_slot_unload(t, index, &done);
    // Unlike the load by name, an unload that finished with an error ends this load; the slot is
    // then empty and the caller may ask again.
    if (!done || rc != 0) error = rc != 0 ? rc : ZARN_EBUSY;
  }
  if (error == 0) {
    s->span = span;
    s->span_length = span.length;
    s->view = held;
    held = nullptr;
    SoundEngine* e = engine_of(t);
    rc = sound_engine_lock(e);
    if (rc != 0) {
      error = rc;
    } else {
      t->dirty = 1;
      uint32_t blob = 0;
      int add_error = 0;
      if (bank_blob_table_add_view(t->blobs, view, BankSpan{span.data, span.length}, &blob, &add_error)) {
        s->blob_index = (int32_t)blob;
        s->state = 1;
      } else {
        error = add_error != 0 ? add_error : ZARN_EIO;
      }
      int unlocked = sound_engine_unlock(e);
      if (error == 0 && unlocked != 0) {
        error = unlocked;
        latch(&s->load_error, unlocked);
      }
    }
    // True when the lock or the add failed, so no blob uses the span and the reference goes back.
    // After a failed unlock the state is 1, and the view must stay with the blob.
    if (s->state != 1) {
      s->span = BankSlotSpan{};
      s->span_length = 0;
      archive_index_release(&s->view);
    }
  }
  if (held) archive_index_release(&held);
  t->busy--;
  return error != 0 ? fail(out_error, error) : 1;
}

int sound_bank_slot_reserve(BankSlotTable* t, uint32_t index, uint64_t length) {
  if (!valid(t, index) || length == 0) return ZARN_EINVAL;
  BankSlot* s = &t->slots[index];
  // Any leftover of a bank, a close, a ring or an earlier reservation refuses the request, so a
  // buffer already held is never overwritten.
  if (s->busy || s->unloading || s->close_mode || s->state != 0 || s->blob_index != -1 || s->reserved_flag ||
      s->reserved || s->next || s->prev) {
    return ZARN_EBUSY;
  }
  SharedBuffer* buffer = shared_buffer_create(length);
  if (!buffer) return ZARN_ENOMEM;
  s->reserved = buffer;
  s->reserved_flag = 1;
  return ZARN_OK;
}

int sound_bank_slot_close(BankSlotTable* t, uint32_t index, int32_t mode, int32_t* out_done) {
  if (!out_done) return ZARN_EINVAL;
  *out_done = 0;
  if (!valid(t, index)) return ZARN_EINVAL;
  BankSlot* s = &t->slots[index];
  if (s->close_mode != 0 && s->close_mode != mode) return ZARN_EBUSY;
  // Remembered across calls: while a close is unfinished, loads are refused and only the same mode
  // may carry on.
  s->close_mode = mode;
  if (!s->closed_once) {
    int32_t done = 0;
    int rc = sound_bank_slot_unload(t, index, &done);
    if (!done) return rc != 0 ? rc : ZARN_EBUSY;
    latch(&s->close_error, rc);
    // A later step can still fail and bring the caller back. This flag keeps the resumed call from
    // unloading again, and the latched close error keeps the result of the unload that did finish.
    s->closed_once = 1;
  }
  if (mode == BANK_SLOT_CLOSE_UNLINK && (s->next || s->prev)) {
    if (!s->prev || !s->next) return ZARN_EINVAL;
    BankSlot* next = s->next;
    BankSlot* prev = s->prev;
    if (next == prev) {
      // A ring of two becomes two single slots.
      next->next = nullptr;
      next->prev = nullptr;
      next->ring_tag = -1;
    } else {
      // In a ring 1, 2, 3, closing 2 links 1 and 3 to each other. That leaves a ring of two, which
      // the branch above splits when one of them goes.
      prev->next = next;
      next->prev = prev;
    }
    s->next = nullptr;
    s->prev = nullptr;
    s->ring_tag = -1;
    shared_buffer_release(&s->reserved);
    s->reserved_flag = 0;
  }
  if (s->reserved_flag == 1) {
    shared_buffer_release(&s->reserved);
    s->reserved_flag = 0;
  } else if (s->reserved_flag != 0) {
    return ZARN_ENOTSUP;
  }
  int error = s->close_error;
  s->close_error = 0;
  s->closed_once = 0;
  s->close_mode = 0;
  *out_done = 1;
  return error;
}

int sound_bank_slot_close_keep(BankSlotTable* t, uint32_t index, int32_t* out_done) {
  return sound_bank_slot_close(t, index, BANK_SLOT_CLOSE, out_done);
}

int sound_bank_slot_close_unlink(BankSlotTable* t, uint32_t index, int32_t* out_done) {
  return sound_bank_slot_close(t, index, BANK_SLOT_CLOSE_UNLINK, out_done);
}

int bank_slot_table_destroy(BankSlotTable* t, int* out_error) {
  if (out_error) *out_error = 0;
  if (!t || !out_error) return fail(out_error, ZARN_EINVAL);
  if (t->busy != 0) return fail(out_error, ZARN_EBUSY);
  for (uint64_t i = 0; i < t->count; ++i) {
    // The slots are only inspected here, not released, so the caller must first unload, close and
    // unlink them.
    if (!slot_empty(&t->slots[i])) return fail(out_error, ZARN_EBUSY);
  }
  sound_memory_release(t->slots);
  memset(t, 0, sizeof(*t));
  return 1;
}

// ---- the keyed table ---------------------------------------------------------------------------

namespace {

KeyedBankRecord* find_key(KeyedBankTable* t, int32_t key) {
  // Free records carry the key -1, so looking it up would match a record that is not in use.
  if (key == -1) return nullptr;
  for (uint32_t i = 0; i < t->count; ++i) {
    if (t->records[i].key == key) return &t->records[i];
  }
  return nullptr;
}

// The table and its owner are counted together. Callers check both for the full mark first, and
// counters_down must follow on every path.
void counters_up(KeyedBankTable* t) {
  t->busy++;
  t->owner->busy++;
}

void counters_down(KeyedBankTable* t) {
  t->busy--;
  t->owner->busy--;
}

// Leaves the slot number and table link, which belong to the record for good, and the error, which
// unload_record reads afterwards.
void clear_record(KeyedBankRecord* r) {
  archive_index_release(&r->view);
  r->key = -1;
  r->span = BankSlotSpan{};
  r->loaded = 0;
  r->load_requested = 0;
  r->unloaded = 0;
  r->busy = 0;
}

// The unload of one record; from_owner: the caller is the package loader, which waits
// while its owner closes.
int unload_record(KeyedBankTable* t, KeyedBankRecord* r, int32_t* out_done) {
  // A sound still plays from the bank: its reference keeps the record's key and bank.
  if (r->busy || r->refs != 0) return ZARN_EBUSY;
  if (t->busy == kFull || t->owner->busy == kFull) return ZARN_EOVERFLOW;
  counters_up(t);
  r->busy = 1;
  // The slot is touched only if a load was sent to it; a record that merely claimed its key has
  // nothing there to unload.
  if (r->load_requested && !r->unloaded) {
    BankSlotTable* slots = t->owner->slots;
    if (!slots) {
      r->busy = 0;
      counters_down(t);
      return ZARN_EFAULT;
    }
    int32_t done = 0;
    int rc = sound_bank_slot_unload(slots, (uint32_t)r->slot, &done);
    if (!done) {
      r->busy = 0;
      counters_down(t);
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    if (rc != 0) latch(&r->error, rc);
    r->unloaded = 1;
  }
  clear_record(r);
  counters_down(t);
  *out_done = 1;
  int error = r->error;
  r->error = 0;
  return error;
}

}  // namespace

int keyed_bank_table_init(KeyedBankTable* t, KeyedBankOwner* owner, int32_t first_slot, uint32_t count,
                          int* out_error) {
  if (out_error) *out_error = 0;
  if (!t || !owner || !out_error || t->records) return fail(out_error, ZARN_EINVAL);
  // Added in 64 bits so the sum cannot wrap. First slot 10 with 16 records covers slots 10 to 25;
  // first slot 2147483647 allows one record, as a second would not fit an int32_t.
  if (first_slot < 0 || count >= 0x80000000u || (uint64_t)first_slot + count > 0x80000000ull) {
    return fail(out_error, ZARN_EOVERFLOW);
  }
  KeyedBankRecord* records = count ? (KeyedBankRecord*)sound_memory_zeroed(sizeof(KeyedBankRecord) * count) : nullptr;
  if (count && !records) return fail(out_error, ZARN_ENOMEM);
  for (uint32_t i = 0; i < count; ++i) {
    records[i].key = -1;
    records[i].slot = first_slot + (int32_t)i;
    // Records point back at the table, so it must stay at the same address from here until it is
    // destroyed.
    records[i].table = t;
  }
  t->owner = owner;
  t->records = records;
  t->count = count;
  t->busy = 0;
  t->closing = 0;
  t->error = 0;
  return 1;
}

int keyed_bank_load(KeyedBankTable* t, int32_t key, ArchiveIndex* view, BankSlotSpan span, int32_t* out_slot,
                    int* out_error) {
  if (out_slot) *out_slot = -1;
  if (out_error) *out_error = 0;
  if (!t || !t->owner || !view || !out_slot || !out_error || key == -1) return fail(out_error, ZARN_EINVAL);
  KeyedBankOwner* owner = t->owner;
  if (t->closing || owner->closing || owner->retiring) return fail(out_error, ZARN_EBUSY);
  KeyedBankRecord* r = find_key(t, key);
  // A record with a view is already claimed by this key. It answers at once if loaded, gives its
  // latched error if it failed, and otherwise goes on only for the same view and span with no load
  // under way.
  if (r && r->view) {
    if (r->loaded) {
      *out_slot = r->slot;
      return 1;
    }
    if (r->error != 0) return fail(out_error, r->error);
    if (r->view != view || r->span.data != span.data || r->span.length != span.length || r->load_requested) {
      return fail(out_error, ZARN_EBUSY);
    }
  } else {
    r = nullptr;
    for (uint32_t i = 0; i < t->count && !r; ++i) {
      if (!t->records[i].view) r = &t->records[i];
    }
    if (!r) return fail(out_error, ZARN_ENOSPC);
    // Checked before the record is claimed, so an overflow leaves no reference and no key behind.
    // The same test below serves the path where the record was already claimed.
    if (t->busy == kFull || owner->busy == kFull) return fail(out_error, ZARN_EOVERFLOW);
    int rc = archive_index_retain(view);
    if (rc != 0) return fail(out_error, rc);
    r->view = view;
    r->span = span;
    r->key = key;
  }
  if (t->busy == kFull || owner->busy == kFull) return fail(out_error, ZARN_EOVERFLOW);
  counters_up(t);
  BankSlotTable* slots = owner->slots;
  if (!slots) {
    counters_down(t);
    return fail(out_error, ZARN_EFAULT);
  }
  if (r->slot < 0 || (uint64_t)r->slot >= slots->count) {
    latch(&r->error, ZARN_EINVAL);
    counters_down(t);
    return fail(out_error, ZARN_EINVAL);
  }
  // Set before the call because the slot may end up holding a bank even when the load reports
  // failure; the record's unload then knows to empty it.
  r->load_requested = 1;
  int error = 0;
  int ok = sound_bank_slot_load_view(slots, (uint32_t)r->slot, view, span, &error);
  counters_down(t);
  if (ok) {
    if (r->key == key && r->view == view) r->loaded = 1;
    *out_slot = r->slot;
    return 1;
  }
  // An error latched in the slot outranks the returned one, since it will refuse further loads.
  // The record latches it too.
  int32_t slot_error = slots->slots[r->slot].load_error;
  if (slot_error != 0) {
    latch(&r->error, slot_error);
    return fail(out_error, slot_error);
  }
  if (error == 0) error = ZARN_EIO;
  if (busy_code(error)) {
    // The key, view and span stay claimed, so the retry finds this record again.
    r->load_requested = 0;  // asked again, the same view goes on
    return fail(out_error, error);
  }
  latch(&r->error, error);
  return fail(out_error, error);
}

int32_t keyed_bank_error(KeyedBankTable* t, int32_t key) {
  if (!t || !t->records) return 0;
  KeyedBankRecord* r = find_key(t, key);
  return r ? r->error : 0;
}

int keyed_bank_unload(KeyedBankTable* t, int32_t key, int32_t* out_done) {
  if (!out_done) return ZARN_EINVAL;
  *out_done = 0;
  if (!t || !t->owner) return ZARN_EINVAL;
  if (t->owner->closing || t->owner->retiring) return ZARN_EBUSY;
  KeyedBankRecord* r = find_key(t, key);
  if (!r) {
    *out_done = 1;
    return ZARN_OK;
  }
  return unload_record(t, r, out_done);
}

int keyed_bank_table_destroy(KeyedBankTable* t, int32_t* out_done) {
  if (!out_done) return ZARN_EINVAL;
  *out_done = 0;
  if (!t) return ZARN_EINVAL;
  if (t->busy != 0) return ZARN_EBUSY;
  // Stays set if the destroy cannot finish, so no new load can refill records between attempts.
  t->closing = 1;
  for (uint32_t i = 0; i < t->count; ++i) {
    KeyedBankRecord* r = &t->records[i];
    // Records without a view are free, including those an earlier attempt has already unloaded.
    if (!r->view) continue;
    int32_t done = 0;
    int rc = unload_record(t, r, &done);
    if (!done) return rc != 0 ? rc : ZARN_EBUSY;
    latch(&t->error, rc);
  }
  int error = t->error;
  sound_memory_release(t->records);
  memset(t, 0, sizeof(*t));
  *out_done = 1;
  return error;
}

int keyed_bank_retain(KeyedBankTable* t, int32_t key, KeyedBankRecord** out) {
  if (out) *out = nullptr;
  if (!t || !out) return ZARN_EINVAL;
  KeyedBankRecord* r = find_key(t, key);
  // An unknown key is not an error: the status is OK and the output stays null, so callers must
  // test the pointer.
  if (!r || !r->view) return ZARN_OK;
  if (r->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  ++r->refs;
  *out = r;
  return ZARN_OK;
}

// The count must not drop below zero: it would wrap to a huge value and the record could never be
// unloaded.
int keyed_bank_release(KeyedBankRecord* r) {
  if (!r || r->refs == 0) return ZARN_EINVAL;
  --r->refs;
  return ZARN_OK;
}

int keyed_bank_record_bank(const KeyedBankRecord* r, BankSlot** bank, int32_t* index, int32_t* state) {
  if (bank) *bank = nullptr;
  if (index) *index = -1;
  if (state) *state = 0;
  if (!r || !bank || !index || !state) return ZARN_EINVAL;
  *index = r->slot;
  const KeyedBankOwner* owner = r->table ? r->table->owner : nullptr;
  BankSlotTable* slots = owner ? owner->slots : nullptr;
  // The slot index is given out even when there is no bank, so only the bank pointer tells whether
  // the key's load went in.
  if (!r->view || !r->loaded || !slots || r->slot < 0 || (uint64_t)r->slot >= slots->count) return ZARN_OK;
  *bank = &slots->slots[r->slot];
  *state = (*bank)->state;
  return ZARN_OK;
}
