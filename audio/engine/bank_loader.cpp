/*
 * Loads banks into slots one request at a time: a request waits in three parallel rings, and its
 * heads stay there until the load ends. sound_bank_loader_update is the pump. It has
 * sound_bank_loader_kick empty the slot and start the file request, then pump_install takes the
 * bytes, puts them in the blob table and records the blob in the slot. A failed load is turned
 * into a cancel by the loader itself, so failures, cancels and stops share one resumable ending,
 * end_running. A busy code means the same call must be repeated, and the stored phase, install
 * state and cancel step tell it where to go on.
 */
#include "audio/engine/bank_loader.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/sound_play.h"
#include "files/asset_file.h"
#include "files/file_request.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"

namespace {

// How far the slot's old bank and the file request have got: still unloading, unloaded with no
// request started, and request issued. Only sound_bank_loader_kick moves a load forward through
// these.
enum : uint8_t {
  kPhaseEmptying = 0,
  kPhaseEmpty = 1,
  kPhaseReading = 2,
};

// The steps of pump_install once the request is issued. A private bank goes through all of them, a
// shared one skips kRelease and kInstallAgain, and an empty file goes from kCloseRequest straight
// to kRecord. Any state but kRead makes enqueue answer busy.
enum : uint8_t {
  kRead = 0,
  kTake = 1,
  kCloseRequest = 2,
  kInstall = 3,
  kRelease = 4,
  kInstallAgain = 5,
  kRecord = 6,
};

enum : uint32_t { kIntMax = 0x7FFFFFFFu };

bool busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Holds the first two real errors and drops later ones. Busy codes only ask for another call and
// are never stored.
void keep(BankLoaderErrors* e, int rc) {
  if (rc == 0 || busy_code(rc)) return;
  if (e->first == 0) {
    e->first = rc;
  } else if (e->second == 0) {
    e->second = rc;
  }
}

// ---- the request rings ------------------------------------------------------------------

bool ring_empty(const BankLoaderRing* r) { return r->read == r->write; }
// One place always stays unused, because a ring filled to the last place would have read equal to
// write and look empty.
bool ring_full(const BankLoaderRing* r) { return (r->write + 1) % BANK_LOADER_RING == r->read; }
bool ring_broken(const BankLoaderRing* r) {
  return !r->items || r->read >= BANK_LOADER_RING || r->write >= BANK_LOADER_RING;
}
void ring_push(BankLoaderRing* r, int32_t v) {
  r->items[r->write] = v;
  r->write = (r->write + 1) % BANK_LOADER_RING;
}
void ring_pop(BankLoaderRing* r) { r->read = (r->read + 1) % BANK_LOADER_RING; }
void ring_clear(BankLoaderRing* r) { r->read = r->write = 0; }
// The ring size is added first so the unsigned subtraction cannot wrap: with size N, read at N - 1
// and write at 1 the result is (1 + N - (N - 1)) % N = 2.
uint32_t ring_count(const BankLoaderRing* r) { return (r->write + BANK_LOADER_RING - r->read) % BANK_LOADER_RING; }

// The three rings describe the same requests place by place, so differing counts mean that slots,
// names and kinds no longer belong together.
bool rings_broken(const BankLoader* l) {
  return ring_broken(&l->slots) || ring_broken(&l->entries) || ring_broken(&l->kinds) ||
         ring_count(&l->slots) != ring_count(&l->entries) || ring_count(&l->slots) != ring_count(&l->kinds);
}
bool queue_empty(const BankLoader* l) { return ring_empty(&l->slots); }

void pop_heads(BankLoader* l) {
  ring_pop(&l->slots);
  ring_pop(&l->entries);
  ring_pop(&l->kinds);
}
void drop_queue(BankLoader* l) {
  ring_clear(&l->slots);
  ring_clear(&l->entries);
  ring_clear(&l->kinds);
}

bool entry_in_use(const BankLoader* l, uint32_t entry) {
  for (uint32_t i = l->entries.read; i != l->entries.write; i = (i + 1) % BANK_LOADER_RING)
    if (l->entries.items[i] == (int32_t)entry) return true;
  return false;
}

// The next name entry no queued request holds: a cancel frees entries out of turn, so the
// plain cycle could land on the running load's name.
uint32_t free_entry(const BankLoader* l) {
  // Tries each entry once at most. If all were in use it would come back to the one it started
  // from, so there must be more name entries than requests that can wait.
  uint32_t entry = l->next_name % BANK_LOADER_NAMES;
  for (uint32_t i = 0; i < BANK_LOADER_NAMES && entry_in_use(l, entry); ++i) entry = (entry + 1) % BANK_LOADER_NAMES;
  return entry;
}

struct Head {
  uint32_t slot;
  uint32_t entry;
  uint32_t kind;
};

// The queue's first request: 22 for a slot or name entry that does not add up, 129 for a
// kind beyond the three the queue knows.
int read_heads(const BankLoader* l, Head* h) {
  if (rings_broken(l) || queue_empty(l) || !l->table) return ZARN_EINVAL;
  int32_t slot = l->slots.items[l->slots.read];
  int32_t entry = l->entries.items[l->entries.read];
  int32_t kind = l->kinds.items[l->kinds.read];
  if (slot < 0 || (uint64_t)slot >= l->table->count || entry < 0 || (uint32_t)entry >= BANK_LOADER_NAMES) {
    return ZARN_EINVAL;
  }
  if (kind < 0 || kind > 2) return ZARN_ENOTSUP;
  *h = Head{(uint32_t)slot, (uint32_t)entry, (uint32_t)kind};
  return ZARN_OK;
}

// The upper bound matters because the rings, the cancel and the emptying mark hold slot indices as
// int32_t, where negative values have meanings of their own.
bool valid_slot(const BankSlotTable* t, uint32_t index) { return t && t->slots && index <= kIntMax && index < t->count; }

SoundEngine* engine_of(const BankLoader* l) { return l->table->blobs->engine; }

// Null stands for a name that is too long as well as for no memory. Queued names were
// length-checked by enqueue, so callers report ZARN_ENOMEM.
char* copy_name(const char* name) {
  size_t n = strnlen(name, BANK_LOADER_NAME_BYTES);
  if (n >= BANK_LOADER_NAME_BYTES) return nullptr;
  char* copy = (char*)sound_memory_zeroed(n + 1);
  if (copy) memcpy(copy, name, n);
  return copy;
}

// ---- what a load holds ------------------------------------------------------------------

void drop_blob(BankLoader* l) {
  free(l->blob);  // the blob table frees what it takes over with the C library too
  l->blob = nullptr;
}

// The copy of the staged bytes handed to the blob table.
int copy_staged(BankLoader* l) {
  // The blob table takes ownership of what it is given, while the staging buffer must survive for
  // the second install and for later banks; hence a copy. The old blob is dropped only once the
  // new one exists.
  if (!l->staging || l->size > l->staging_capacity) return ZARN_EFAULT;
  uint8_t* copy = (uint8_t*)malloc((size_t)l->size);
  if (!copy) return ZARN_ENOMEM;
  memcpy(copy, l->staging, (size_t)l->size);
  drop_blob(l);
  l->blob = copy;
  return ZARN_OK;
}

// Stops the sounds of the installed blob and takes it out of the blob table: 0 when gone,
// 16 while it is still held. A bank whose entries do not parse cannot be walked for its
// listeners; nothing plays from it, so it leaves the table all the same, with the check's
// error in *damaged.
int release_handle(BankLoader* l, int* damaged) {
  *damaged = 0;
  if (l->handle < 0) return ZARN_OK;
  int rc = bank_slot_table_release_blob(l->table, l->handle, damaged);
  if (rc == 0) l->handle = -1;
  return rc;
}

// Ends a load: its heads leave the queue and everything it held goes.
void end_load(BankLoader* l) {
  // The file request and the blob handle are not ended here: they must be closed, released or
  // handed to the slot beforehand, or the loader stays busy.
  pop_heads(l);
  shared_buffer_release(&l->block);
  drop_blob(l);
  l->size = 0;
  l->shared_view = 0;
  l->active = 0;
  l->phase = kPhaseEmptying;
  l->install_state = kRead;
  l->installed_once = 0;
  l->emptying = -1;
}

// The slot of a load that ends without a bank: empty, with the queued name and the load's
// error in its error word.
int leave_slot_empty(BankLoader* l, uint32_t slot, uint32_t entry, int error) {
  BankSlot* s = &l->table->slots[slot];
  if (s->busy || s->blob_index != -1) return ZARN_EBUSY;
  // Copied before the old name is released, so running out of memory leaves the slot unchanged and
  // the step can be tried again.
  char* name = copy_name(l->names[entry]);
  if (!name) return ZARN_ENOMEM;
  sound_memory_release(s->name);
  s->name = name;
  s->state = 0;
  if (error != 0 && s->load_error == 0) s->load_error = error;
  return ZARN_OK;
}

// ---- the cancel -------------------------------------------------------------------------

bool running_slot(const BankLoader* l, uint32_t index) {
  Head h;
  return l->active && read_heads(l, &h) == 0 && h.slot == index;
}

// Drops every queued request for the slot, keeping the order of the others (a running
// load of another slot stays at the head).
void rotate_out(BankLoader* l, uint32_t index) {
  // Every request is popped once and, unless it is for this slot, pushed back at the end, so slots
  // 5, 3, 7, 3 without 3 become 5, 7. The pop comes first, so even a full ring has room for the
  // push.
  uint32_t n = ring_count(&l->slots);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t slot = l->slots.items[l->slots.read];
    int32_t entry = l->entries.items[l->entries.read];
    int32_t kind = l->kinds.items[l->kinds.read];
    pop_heads(l);
    if (slot == (int32_t)index) continue;
    ring_push(&l->slots, slot);
    ring_push(&l->entries, entry);
    ring_push(&l->kinds, kind);
  }
}

// One pass over the steps of ending the running load: the file request cancelled, waited
// for and closed, the installed blob released, the slot left empty. 0 when done.
int end_running(BankLoader* l, int error) {
  BankLoaderCancel* c = &l->cancel;
  // The heads are noted once; later calls find step above 0 and go on from there with the noted
  // slot and name.
  if (c->step == 0) {
    Head h;
    int rc = read_heads(l, &h);
    if (rc != 0) return rc;
    c->taken_slot = (int32_t)h.slot;
    c->taken_entry = (int32_t)h.entry;
    c->taken_kind = (int32_t)h.kind;
    c->step = 1;
  }
  if (c->step == 1) {
    if (l->request) {
      int32_t started = 0;
      FileRequestResult r = {};
      int rc = file_request_cancel(l->request, &started, &r);
      // A failed cancel does not stop the ending: the error is kept, and the next step waits for
      // the request to finish in any case.
      keep(&l->cancel_errors, rc);
    }
    c->step = 2;
  }
  if (c->step == 2) {
    if (l->request && !file_request_is_done(l->request)) return ZARN_EBUSY;
    c->step = 3;
  }
  if (c->step == 3) {
    if (l->request) {
      FileStatus status = {};
      FileRequestResult r = {};
      int rc = file_request_close_status(&l->request, &status, &r);
      // Whether the request is closed shows in the pointer, not in the result: while it is set,
      // even a result of 0 means call again.
      if (l->request) return busy_code(rc) || rc == 0 ? ZARN_EBUSY : rc;
    }
    c->step = 4;
  }
  // The slot's pending unload, then the blob of a half-done install.
  if (l->emptying >= 0) {
    int32_t done = 0;
    int rc = sound_bank_slot_unload(l->table, (uint32_t)l->emptying, &done);
    if (!done) return rc != 0 ? rc : ZARN_EBUSY;
    keep(&l->cancel_errors, rc);
    l->emptying = -1;
  }
  int damaged = 0;
  int rc = release_handle(l, &damaged);
  if (rc != 0) return rc;
  keep(&l->cancel_errors, damaged);
  uint32_t slot = (uint32_t)c->taken_slot;
  BankSlot* s = &l->table->slots[slot];
  // State 2 marks a slot that sound_bank_loader_free_slot has emptied for a load. Before that, a
  // cancel without an error leaves the slot's name and state alone.
  if (l->phase == kPhaseEmptying && s->state != 2 && error == 0) {
    // Nothing of the slot was touched yet: it keeps what it holds.
  } else {
    rc = leave_slot_empty(l, slot, (uint32_t)c->taken_entry, error);
    if (rc != 0) return rc;
  }
  end_load(l);
  return ZARN_OK;
}

// The cancel is over: the queue moves on, or goes entirely while stopping.
void finish_cancel(BankLoader* l, StepResult* out) {
  // Cleared before the kick, because the kick may fail the next load and set up a new cancel in
  // the same record, which a later reset would wipe.
  l->cancel = BankLoaderCancel{};
  l->cancel.slot = -1;
  l->pump = 1;
  if (l->stopping) {
    drop_queue(l);
  } else {
    int rc = sound_bank_loader_kick(l);
    if (!busy_code(rc)) keep(&l->cancel_errors, rc);
  }
  if (out) *out = StepResult{1, l->cancel_errors.first, l->cancel_errors.second, 1};
  l->cancel_errors = BankLoaderErrors{};
}

// A load that failed ends like a cancel, with its error left in the slot; the error is
// answered once, by the pump that finishes the ending.
int fail_load(BankLoader* l, int error) {
  keep(&l->load_errors, error);
  l->cancel = BankLoaderCancel{};
  l->cancel.active = 1;
  l->cancel.busy = 1;
  // Slot indices are 0 or more and -1 means no cancel, so -2 cannot be mistaken for a caller's
  // cancel. ZARN_OK is returned because the error is only stored here;
  // sound_bank_loader_cancel_step reports it.
  l->cancel.slot = -2;  // the loader's own
  return ZARN_OK;
}

int pump_install(BankLoader* l);

}  // namespace

// ---- set-up -------------------------------------------------------------------------------

int sound_bank_loader_init(BankLoader* l) {
  if (!l) return ZARN_EINVAL;
  // Read before the memset, so the caller must pass zeroed memory the first time. The check keeps
  // a second set-up from losing the rings.
  if (l->set_up) return ZARN_EINVAL;
  memset(l, 0, sizeof *l);
  BankLoaderRing* rings[] = {&l->slots, &l->entries, &l->kinds};
  for (BankLoaderRing* r : rings) {
    r->items = (int32_t*)sound_memory_zeroed(sizeof(int32_t) * BANK_LOADER_RING);
    if (!r->items) {
      for (BankLoaderRing* f : rings) sound_memory_release(f->items);
      memset(l, 0, sizeof *l);
      return ZARN_ENOMEM;
    }
  }
  // Zero is a valid blob, slot and cancel index, so "none" has to be written as -1 after the
  // memset.
  l->handle = -1;
  l->emptying = -1;
  l->cancel.slot = -1;
  l->set_up = 1;
  return ZARN_OK;
}

// ---- requests -----------------------------------------------------------------------------

int sound_bank_slot_load(BankLoader* l, BankSlotTable* t, FileService* service, uint32_t index, const char* name,
                         int32_t priority, uint32_t synchronous, int32_t* out_taken) {
  if (!out_taken) return ZARN_EINVAL;
  *out_taken = 0;
  if (!l || !t || !service || !name || !valid_slot(t, index)) return ZARN_EINVAL;
  BankSlot* s = &t->slots[index];
  if (s->state == 1 && s->name && strcmp(s->name, name) == 0) {
    *out_taken = 1;
    return ZARN_OK;
  }
  if (s->reserved_flag < 0 || s->reserved_flag > 1 || (synchronous && s->reserved_flag == 1)) return ZARN_ENOTSUP;
  StepResult cancelled = {};
  // An earlier load of this slot has to give way first, or it could finish later and replace the
  // bank asked for now. While the cancel is busy nothing is queued and the caller repeats the
  // whole call.
  int rc = sound_bank_loader_cancel(l, t, index, &cancelled);
  if (rc != 0) return rc;
  if (!cancelled.done) return ZARN_EBUSY;
  if (synchronous) {
    int32_t loaded = 0;
    int error = 0;
    if (!sound_bank_slot_load_file(t, index, name, service, priority, &loaded, &error)) {
      return error != 0 ? error : ZARN_EIO;
    }
    *out_taken = loaded;
    return ZARN_OK;
  }
  return sound_bank_loader_enqueue(l, t, service, index, name, (uint32_t)s->reserved_flag, out_taken);
}

int sound_bank_loader_enqueue(BankLoader* l, BankSlotTable* t, FileService* service, uint32_t index,
                              const char* name, uint32_t kind, int32_t* out_taken) {
  if (!out_taken) return ZARN_EINVAL;
  *out_taken = 0;
  if (!l || !l->set_up || !t || !service || !name) return ZARN_EINVAL;
  if (l->stopping || l->cancel.active || (l->active && l->install_state != kRead)) return ZARN_EBUSY;
  // A latched error blocks new requests until sound_bank_loader_stop has handed it out and cleared
  // it.
  if (l->latched.first != 0) return l->latched.first;
  // The first request binds the loader to its table and file service, and sound_bank_loader_stop
  // unbinds them.
  if ((l->table && l->table != t) || (l->service && l->service != service)) return ZARN_EBUSY;
  if (!valid_slot(t, index)) return ZARN_EINVAL;
  if (strnlen(name, BANK_LOADER_NAME_BYTES) >= BANK_LOADER_NAME_BYTES) return ZARN_ENAMETOOLONG;
  if (rings_broken(l)) {
    keep(&l->latched, ZARN_EINVAL);
    return l->latched.first;
  }
  l->table = t;
  l->service = service;
  // A dropped request takes no name entry: the entries in use stay with their loads.
  if (!ring_full(&l->slots)) {
    // With a full ring the call can still return ZARN_OK, and only *out_taken at 0 tells the
    // caller that the request was not queued.
    uint32_t entry = free_entry(l);
    memcpy(l->names[entry], name, strlen(name) + 1);
    l->next_name = (entry + 1) % BANK_LOADER_NAMES;
    ring_push(&l->slots, (int32_t)index);
    ring_push(&l->kinds, (int32_t)kind);
    ring_push(&l->entries, (int32_t)entry);
    *out_taken = 1;
  }
  int rc = sound_bank_loader_kick(l);
  // Busy is no failure here: the request is in the queue, and later updates repeat the kick.
  return busy_code(rc) ? ZARN_OK : rc;
}

int sound_bank_loader_free_slot(BankLoader* l, uint32_t index) {
  if (!l || !valid_slot(l->table, index)) return ZARN_EINVAL;
  BankSlotTable* t = l->table;
  BankSlot* s = &t->slots[index];
  if (s->busy) return ZARN_EBUSY;
  if (s->reserved_flag < 0 || s->reserved_flag > 1) return ZARN_ENOTSUP;
  int32_t done = 0;
  int rc = sound_bank_slot_unload(t, index, &done);
  if (!done) {
    // Remembers which slot has an unload under way, so that a cancel arriving in between can
    // finish it in end_running.
    l->emptying = (int32_t)index;
    return rc != 0 ? rc : ZARN_EBUSY;
  }
  l->emptying = -1;
  if (rc != 0) return rc;
  // Another holder of the shared buffer still reads the old bank.
  if (s->reserved_flag == 1 && s->reserved && s->reserved->references.load() > 1) return ZARN_EBUSY;
  // Linked slots form a ring that ends back at this slot or at null. Each link must point exactly
  // at an element of the table before its index is used: an offset of two slot sizes gives index
  // 2, and one that falls inside a slot is refused.
  for (BankSlot* r = s->next; r && r != s; r = r->next) {
    uintptr_t offset = (uintptr_t)r - (uintptr_t)t->slots;
    if ((uintptr_t)r < (uintptr_t)t->slots || offset % sizeof(BankSlot) != 0 || offset / sizeof(BankSlot) >= t->count) {
      return ZARN_EFAULT;
    }
    uint32_t linked = (uint32_t)(offset / sizeof(BankSlot));
    rc = sound_bank_slot_unload(t, linked, &done);
    if (!done) {
      l->emptying = (int32_t)linked;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    l->emptying = -1;
    if (rc != 0) return rc;
  }
  // Set only after the slot and all its linked slots are unloaded; a busy return above leaves the
  // old state.
  s->state = 2;
  return ZARN_OK;
}

// Starts the next request when none is active, and otherwise moves the active one up to its file
// request. While the file is being read it does nothing, so it may be called at any time.
int sound_bank_loader_kick(BankLoader* l) {
  if (!l || !l->set_up) return ZARN_EINVAL;
  if (l->stopping) return ZARN_OK;
  if (l->active) {
    if (l->load_errors.first != 0) return l->load_errors.first;
    if (l->phase == kPhaseReading) return ZARN_OK;
  } else {
    if (l->latched.first != 0) return l->latched.first;
    if (queue_empty(l)) {
      // With pump at 0 and no active load, an update returns at once; the next enqueue kicks by
      // itself.
      l->pump = 0;
      return ZARN_OK;
    }
    l->active = 1;
    l->phase = kPhaseEmptying;
    l->install_state = kRead;
    l->load_errors = BankLoaderErrors{};
  }
  Head h;
  int rc = read_heads(l, &h);
  if (rc != 0) {
    // Heads that make no sense cannot be skipped safely, so the error is latched and holds the
    // queue until a stop.
    keep(&l->latched, rc);
    return rc;
  }
  if (l->phase == kPhaseEmptying) {
    rc = sound_bank_loader_free_slot(l, h.slot);
    // On busy the phase stays at emptying, and the next kick calls this again.
    if (rc != 0) return busy_code(rc) ? rc : fail_load(l, rc);
    l->phase = kPhaseEmpty;
  }
  if (l->request) return ZARN_EBUSY;
  BankSlot* s = &l->table->slots[h.slot];
  const char* name = l->names[h.entry];
  bool started = false;
  l->status = FileStatus{};
  if (h.kind == 1 && s->reserved) {
    // The load takes its own reference, which keeps the buffer alive while the file is read
    // straight into it; end_load gives it back.
    rc = bank_buffer_retain(s->reserved);
    if (rc != 0) return fail_load(l, rc);
    l->block = s->reserved;
    started = file_request_load_into(&l->request, l->service, name, shared_buffer_data(l->block),
                                     shared_buffer_size(l->block), &l->status);
  } else {
    // Kind 0 reads into a buffer the request sizes to the file; it becomes the staging
    // buffer when it is the larger one (see the take).
    l->shared_view = h.kind == 1 ? 1 : 0;
    started = file_request_load(&l->request, l->service, name, &l->status);
  }
  if (!started) {
    // A request that went into the slot without its first job is closed by the cancel.
    int code = l->status.code != 0 ? l->status.code : ZARN_EIO;
    l->phase = kPhaseReading;
    return fail_load(l, code);
  }
  l->phase = kPhaseReading;
  return ZARN_OK;
}

// ---- the pump -----------------------------------------------------------------------------

namespace {

int take_data(BankLoader* l, const Head& h) {
  // An empty file has no bytes to fetch. It installs nothing and is recorded as an empty slot.
  if (l->size == 0) return ZARN_OK;
  if (h.kind == 1 && !l->shared_view) return ZARN_OK;  // the bytes are in the shared buffer
  uint8_t* data = nullptr;
  uint64_t length = 0;
  if (!file_request_take_data(l->request, &data, &length)) return ZARN_EBUSY;
  if (length != l->size) {
    // A successful take makes the bytes the loader's own, so they must be freed on this path.
    free(data);
    return ZARN_EFAULT;
  }
  if (h.kind == 1) {
    drop_blob(l);
    l->blob = data;
    return ZARN_OK;
  }
  // Kind 0: the staging buffer grows to the largest bank read so far and stays.
  if (l->staging_capacity < length) {
    free(l->staging);
    l->staging = data;
    l->staging_capacity = length;
  } else {
    memcpy(l->staging, data, (size_t)length);
    free(data);
  }
  return copy_staged(l);
}

int install_now(BankLoader* l, const Head& h) {
  BankSlotTable* t = l->table;
  SoundEngine* e = engine_of(l);
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  uint32_t index = 0;
  int error = 0;
  int ok = 0;
  t->dirty = 1;
  if (l->blob) {
    AssetFile file = {};
    file.data = l->blob;
    file.size = l->size;
    ok = bank_blob_table_add_file(t->blobs, &file, l->size, &index, &error);
    // The blob table owns the bytes now; keeping the pointer would make drop_blob free them a
    // second time. After a failure the loader still owns them and end_load frees them.
    if (ok) l->blob = nullptr;
  } else if (h.kind == 1 && l->block) {
    ok = bank_blob_table_add_shared(t->blobs, l->block, l->size, &index, &error);
  } else {
    error = ZARN_EFAULT;
  }
  int unlocked = sound_engine_unlock(e);
  if (!ok) return error != 0 ? error : ZARN_EIO;
  // Stored even when the unlock failed: the blob is in the table by then, and the handle lets the
  // failure path take it out again.
  l->handle = (int32_t)index;
  return unlocked;
}

int record(BankLoader* l, const Head& h) {
  BankSlot* s = &l->table->slots[h.slot];
  if (s->blob_index != -1 || s->busy) return ZARN_EBUSY;
  char* name = copy_name(l->names[h.entry]);
  if (!name) return fail_load(l, ZARN_ENOMEM);
  sound_memory_release(s->name);
  s->name = name;
  s->blob_index = l->handle;
  s->state = l->size != 0 ? 1 : 0;
  // The slot owns the blob from here on. With the handle left set, a later ending would release
  // the slot's bank and the loader would never be idle.
  l->handle = -1;
  end_load(l);
  // An error from closing the request does not undo the load: the bank is recorded and the error
  // is returned once. Setting pump leaves the next request to the next update.
  int error = l->install_errors.first;
  l->install_errors = BankLoaderErrors{};
  if (error != 0) {
    l->pump = 1;
    return error;
  }
  int rc = sound_bank_loader_kick(l);
  return busy_code(rc) ? ZARN_OK : rc;
}

// Runs through as many steps as it can in one call. Each finished step stores the next state
// first, so a call after a busy return repeats nothing but the step that was busy.
int pump_install(BankLoader* l) {
  Head h;
  int rc = read_heads(l, &h);
  if (rc != 0) {
    keep(&l->latched, rc);
    return rc;
  }
  if (l->install_state == kRead) {
    int32_t done = 0;
    FileStatus status = {};
    rc = file_request_poll(l->request, &done, &status);
    if (!done) return ZARN_OK;
    if (rc != 0 || status.kind != FILE_STATUS_OK || status.cancelled) {
      // A missing bank is no error; the slot just stays empty.
      if (status.kind == FILE_STATUS_NOT_FOUND && status.code == 0) {
        // Error 0 sends the load through the usual ending, which closes the request and leaves the
        // slot empty under the queued name with no error recorded.
        fail_load(l, 0);
        return ZARN_OK;
      }
      return fail_load(l, rc != 0 ? rc : file_status_failure_code(&status));
    }
    uint64_t total = 0;
    if (!file_request_wait(l->request, &total, &status)) {
      return fail_load(l, status.code != 0 ? status.code : ZARN_EIO);
    }
    l->size = total;
    l->install_state = kTake;
  }
  if (l->install_state == kTake) {
    rc = take_data(l, h);
    if (rc != 0) return fail_load(l, rc);
    l->install_state = kCloseRequest;
  }
  if (l->install_state == kCloseRequest) {
    FileStatus status = {};
    FileRequestResult r = {};
    rc = file_request_close_status(&l->request, &status, &r);
    // As in end_running, the pointer decides: an error from a request that did close is only kept
    // and the install goes on.
    if (l->request) return busy_code(rc) || rc == 0 ? ZARN_EBUSY : fail_load(l, rc);
    keep(&l->install_errors, rc);
    l->install_state = l->size == 0 ? kRecord : kInstall;
  }
  if (l->install_state == kInstall || l->install_state == kInstallAgain) {
    rc = sound_bank_loader_install(l);
    if (rc != 0) return busy_code(rc) ? rc : fail_load(l, rc);
  }
  if (l->install_state == kRelease) {
    int damaged = 0;
    rc = release_handle(l, &damaged);
    if (rc != 0) return busy_code(rc) ? rc : fail_load(l, rc);
    if (damaged != 0) return fail_load(l, damaged);  // the engine refuses the bank
    l->installed_once = 1;
    l->install_state = kInstallAgain;
    if (!l->blob) {
      // The first install gave its blob away and the release took it out of the table, so the
      // second one needs new bytes from staging. If that install is busy, the copy is kept and
      // used by the next call.
      rc = copy_staged(l);
      if (rc != 0) return fail_load(l, rc);
    }
    rc = sound_bank_loader_install(l);
    if (rc != 0) return busy_code(rc) ? rc : fail_load(l, rc);
  }
  if (l->install_state == kRecord) return record(l, h);
  return ZARN_OK;
}

}  // namespace

int sound_bank_loader_install(BankLoader* l) {
  if (!l || !l->table) return ZARN_EINVAL;
  Head h;
  int rc = read_heads(l, &h);
  if (rc != 0) return rc;
  rc = install_now(l, h);
  if (rc != 0) return rc;
  // A private blob goes in, out and in again, so the slot's final blob is a fresh copy.
  bool private_blob = !(h.kind == 1);
  l->install_state = private_blob && !l->installed_once ? kRelease : kRecord;
  return ZARN_OK;
}

int sound_bank_loader_update(BankLoader* l) {
  if (!l || !l->set_up) return ZARN_EINVAL;
  // A cancel under way has the pump to itself, so no load starts or advances until it has ended.
  if (l->cancel.active) return sound_bank_loader_cancel_step(l, nullptr);
  if (!l->active) {
    if (!l->pump) return ZARN_OK;
    int rc = sound_bank_loader_kick(l);
    if (!l->active || l->cancel.active) return rc;
  }
  if (l->install_state == kRead) {
    // Repeated while reading has not begun, as this is what retries a busy unload; once the
    // request runs, the kick returns without doing anything.
    int rc = sound_bank_loader_kick(l);
    if (l->cancel.active) return rc;
    if (rc != 0) return rc;
    if (!l->table || !l->request) return ZARN_EBUSY;
  }
  return pump_install(l);
}

// ---- cancel and stop ----------------------------------------------------------------------

int sound_bank_loader_cancel(BankLoader* l, BankSlotTable* t, uint32_t index, StepResult* out) {
  if (!l || !l->set_up || !t || !out) return ZARN_EINVAL;
  *out = StepResult{};
  if (l->table && l->table != t) return ZARN_EBUSY;
  if (l->cancel.active && l->cancel.slot == -2) {
    // A failed load is being ended: move it on first.
    int rc = sound_bank_loader_cancel_step(l, nullptr);
    if (l->cancel.active) return busy_code(rc) || rc == 0 ? ZARN_EBUSY : rc;
  }
  // There is one cancel record, so a cancel of another slot has to wait. Calling again for the
  // same slot resumes the cancel where it stood.
  if (l->cancel.active && l->cancel.slot != (int32_t)index) return ZARN_EBUSY;
  if (!valid_slot(t, index)) return ZARN_EINVAL;
  if (!l->cancel.active) {
    l->cancel = BankLoaderCancel{};
    l->cancel.active = 1;
    l->cancel.busy = 1;
    l->cancel.slot = (int32_t)index;
  }
  return sound_bank_loader_cancel_step(l, out);
}

int sound_bank_loader_cancel_step(BankLoader* l, StepResult* out) {
  if (!l || !l->cancel.active) return ZARN_EINVAL;
  if (out) *out = StepResult{};
  if (l->cancel.slot == -2) {
    // A failed load: its error is answered once the slot is left empty.
    int error = l->load_errors.first;
    int rc = end_running(l, error);
    if (rc != 0) return busy_code(rc) ? rc : (keep(&l->latched, rc), rc);
    l->load_errors = BankLoaderErrors{};
    finish_cancel(l, out);
    return error;
  }
  uint32_t index = (uint32_t)l->cancel.slot;
  if (l->cancel.step == 0 && l->active && l->install_state != kRead) {
    // An install under way finishes first.
    int rc = pump_install(l);
    // The install failed and fail_load has replaced this cancel with the loader's own, so the
    // caller must ask again for its slot.
    if (l->cancel.slot == -2) return busy_code(rc) ? ZARN_EBUSY : rc;
    if (l->active && l->install_state != kRead) return rc != 0 ? rc : ZARN_EBUSY;
  }
  // Checked after the install above, which may have recorded its bank and started the next
  // request. Once step is above 0 the ending goes on whatever the heads say.
  if (running_slot(l, index) || l->cancel.step != 0) {
    int rc = end_running(l, 0);
    if (rc != 0) {
      if (busy_code(rc)) return rc;
      keep(&l->cancel_errors, rc);
      return rc;
    }
  } else if (!queue_empty(l)) {
    rotate_out(l, index);  // only queued
  }
  finish_cancel(l, out);
  return ZARN_OK;
}

int sound_bank_loader_stop(BankLoader* l, StepResult* out) {
  if (!l || !l->set_up || !out) return ZARN_EINVAL;
  *out = StepResult{};
  // Set first, so that the end of a cancel drops the queue instead of starting the next load. It
  // stays set until sound_bank_loader_close clears it, and enqueue answers busy until then.
  l->stopping = 1;
  if (l->cancel.active) {
    StepResult r = {};
    int rc = sound_bank_loader_cancel_step(l, &r);
    if (l->cancel.active) return busy_code(rc) || rc == 0 ? ZARN_EBUSY : rc;
    keep(&l->cancel_errors, r.error);
  }
  if (l->active) {
    Head h;
    if (read_heads(l, &h) != 0) {
      // The heads cannot tell which slot was loading, so no slot is touched. Anything the load
      // still holds is caught by the check below.
      end_load(l);
    } else {
      l->cancel = BankLoaderCancel{};
      l->cancel.active = 1;
      l->cancel.busy = 1;
      l->cancel.slot = (int32_t)h.slot;
      StepResult r = {};
      int rc = sound_bank_loader_cancel_step(l, &r);
      if (l->cancel.active) return busy_code(rc) || rc == 0 ? ZARN_EBUSY : rc;
    }
  }
  if (l->request || l->blob || l->handle >= 0 || l->emptying >= 0) return ZARN_EBUSY;
  drop_queue(l);
  l->phase = kPhaseEmptying;
  l->pump = 0;
  *out = StepResult{1, l->latched.first, l->latched.second, 1};
  l->latched = BankLoaderErrors{};
  l->load_errors = BankLoaderErrors{};
  l->install_errors = BankLoaderErrors{};
  l->table = nullptr;
  l->service = nullptr;
  return ZARN_OK;
}

int sound_bank_loader_close(BankLoader* l, StepResult* out) {
  int rc = sound_bank_loader_stop(l, out);
  if (rc != 0 || !out->done) return rc;
  // The staging buffer outlives a stop and goes only here. The rings stay allocated, so the loader
  // can take requests again after a close.
  free(l->staging);
  l->staging = nullptr;
  l->staging_capacity = 0;
  l->stopping = 0;
  return ZARN_OK;
}

int sound_bank_loader_idle(const BankLoader* l) {
  if (!l) return ZARN_EINVAL;
  bool queued = l->slots.items && !queue_empty(l);
  if (queued || l->active || l->cancel.active || l->request || l->block || l->blob || l->handle >= 0 ||
      l->emptying >= 0) {
    return ZARN_EBUSY;
  }
  return ZARN_OK;
}

int sound_bank_loader_destroy(BankLoader* l) {
  if (!l) return ZARN_EINVAL;
  if (sound_bank_loader_idle(l) != 0) return ZARN_EBUSY;
  free(l->staging);
  sound_memory_release(l->slots.items);
  sound_memory_release(l->entries.items);
  sound_memory_release(l->kinds.items);
  // Clears set_up as well, so the same memory can go through sound_bank_loader_init again.
  memset(l, 0, sizeof *l);
  return ZARN_OK;
}

int sound_bank_slot_retire(BankLoader* l, BankSlotTable* t, uint32_t index, int32_t* out_done) {
  if (!out_done) return ZARN_EINVAL;
  *out_done = 0;
  if (!l || !t) return ZARN_EINVAL;
  if (l->set_up && (l->table == t || !l->table)) {
    StepResult r = {};
    // The cancel comes before the unload, since a load still under way could put a bank into the
    // slot after it was emptied. A loader bound to another table cannot be loading this slot, and
    // the cancel is skipped.
    int rc = sound_bank_loader_cancel(l, t, index, &r);
    if (rc != 0) return rc;
    if (!r.done) return ZARN_EBUSY;
  }
  return sound_bank_slot_unload(t, index, out_done);
}
