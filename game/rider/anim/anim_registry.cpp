/*
 * Keeps an array of keyed entries, each tied to one slot of a shared bank table, and moves parsed
 * banks in and out of both together. Init gives each entry its slot and bind links registry and
 * table; add and remove then work under the table's lock, and release runs the same removal for
 * every loaded entry before freeing the array. An entry is free while its key is -1 and its bank
 * null.
 */
#include "game/rider/anim/anim_registry.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// The slot number stays, since init assigns it once; key -1 with a null bank is what add looks for
// when it picks an entry.
void entry_clear(AnimRegistryEntry* e) {
  anim_bank_free(e->bank);
  free(e->bank);
  free(e->clips);
  e->bank = nullptr;
  e->clips = nullptr;
  e->clip_count = 0;
  e->key = -1;
}

AnimRegistryEntry* find(AnimBankRegistry* r, int32_t key) {
  for (uint32_t i = 0; i < r->count; ++i) {
    if (r->entries[i].key == key && r->entries[i].bank) return &r->entries[i];
  }
  return nullptr;
}

// Parses and installs into the entry's slot; the caller holds the lock.
int install(AnimBankRegistry* r, AnimRegistryEntry* e, int32_t key, const uint8_t* data, uint64_t length) {
  if (r->slots->banks[e->slot]) return 1;
  int32_t count = anim_bank_file_clip_count(data, length);
  AnimBank* bank = (AnimBank*)calloc(1, sizeof(AnimBank));
  if (!bank) return 2;
  int rc = anim_bank_parse(bank, data, length, count < 0 ? 0u : (uint32_t)count);
  if (rc) {
    free(bank);
    return rc;
  }
  uint32_t present = 0;
  // Ids 5, 0, 9 give present 2 and clips {0, 2}; a bank without ids keeps a null list.
  for (uint32_t i = 0; i < bank->clip_count; ++i) present += bank->clips[i].id != 0;
  uint32_t* clips = nullptr;
  if (present) {
    clips = (uint32_t*)malloc(present * sizeof(uint32_t));
    if (!clips) {
      anim_bank_free(bank);
      free(bank);
      return 2;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < bank->clip_count; ++i) {
      if (bank->clips[i].id) clips[n++] = i;
    }
  }
  // Nothing is stored until the parse and every allocation have succeeded, so a failure leaves the
  // entry free and the slot empty.
  e->key = key;
  e->bank = bank;
  e->clips = clips;
  e->clip_count = present;
  r->slots->banks[e->slot] = bank;
  return 0;
}

}  // namespace

int anim_bank_registry_init(AnimBankRegistry* r, AnimBankSlots* slots, uint32_t count, uint32_t first_slot) {
  // Both values are capped before they are added, so the 32-bit sum cannot wrap. The struct must
  // start zeroed because initialised is read here.
  if (!r || r->initialised || count >= 256 || first_slot >= 256 || first_slot + count > ANIM_BANK_SLOT_COUNT) {
    return 0;
  }
  AnimRegistryEntry* entries = nullptr;
  if (count) {
    entries = (AnimRegistryEntry*)calloc(count, sizeof(AnimRegistryEntry));
    if (!entries) return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].key = -1;
    entries[i].slot = (uint8_t)(first_slot + i);
  }
  r->entries = entries;
  r->count = count;
  r->slots = slots;
  r->initialised = 1;
  return 1;
}

int anim_bank_registry_bind(AnimBankRegistry* r, AnimBankSlots* slots, int32_t* error) {
  int32_t ignored = 0;
  if (!error) error = &ignored;
  if (!r || !slots || !r->initialised) return *error = ZARN_EINVAL, 0;
  if (r->slots && r->slots != slots) return *error = ZARN_EBUSY, 0;
  int rc = anim_bank_lock(slots);
  if (rc) return *error = rc, 0;
  r->slots = slots;
  slots->registry = r;
  rc = anim_bank_unlock(slots);
  if (rc) return *error = rc, 0;
  *error = 0;
  return 1;
}

int anim_bank_registry_add(AnimBankRegistry* r, int32_t key, const uint8_t* data, uint64_t length,
                           AnimRegistryAdd* result) {
  AnimRegistryAdd ignored;
  if (!result) result = &ignored;
  *result = {ANIM_BANK_NO_SLOT, 0, 0};
  if (!r || !r->initialised || !r->slots || !data || length <= 3 || key < 0) return 1;
  int rc = anim_bank_lock(r->slots);
  if (rc) {
    result->error = rc;
    return 1;
  }
  AnimRegistryEntry* e = find(r, key);
  // A key already loaded counts as success: its bank is kept and the new data is not parsed.
  if (e) {
    result->slot = e->slot;
    result->installed = 1;
    rc = 0;
  } else {
    for (uint32_t i = 0; i < r->count && !e; ++i) {
      if (r->entries[i].key == -1 && !r->entries[i].bank) e = &r->entries[i];
    }
    rc = e ? install(r, e, key, data, length) : 1;
    if (!rc) {
      result->slot = e->slot;
      result->installed = 1;
    }
  }
  int unlock = anim_bank_unlock(r->slots);
  if (unlock) result->error = unlock;
  return rc;
}

int anim_bank_registry_remove(AnimBankRegistry* r, int32_t key, AnimRegistryRemove* result) {
  AnimRegistryRemove ignored;
  if (!result) result = &ignored;
  *result = {0, 0, 0};
  if (!r || !r->slots) return result->error = ZARN_EINVAL, 0;
  int rc = anim_bank_lock(r->slots);
  if (rc) return result->error = rc, 0;
  AnimRegistryEntry* e = find(r, key);
  // An absent key sets done without removed, while a busy entry still returns 1, so callers must
  // read the result.
  if (!e) {
    result->done = 1;
  } else if (e->pins || r->slots->banks[e->slot] != e->bank) {
    result->error = ZARN_EBUSY;
  } else {
    // The slot is emptied first so that the table does not keep a pointer to freed memory.
    r->slots->banks[e->slot] = nullptr;
    entry_clear(e);
    result->done = 1;
    result->removed = 1;
  }
  rc = anim_bank_unlock(r->slots);
  if (rc) return result->error = rc, 0;
  return 1;
}

int anim_bank_registry_release(AnimBankRegistry* r, int32_t* error) {
  int32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (!r) return *error = ZARN_EINVAL, 0;
  for (uint32_t i = 0; i < r->count; ++i) {
    AnimRegistryEntry* e = &r->entries[i];
    if (!e->bank) continue;
    if (!r->slots) return *error = ZARN_EBUSY, 0;
    AnimRegistryRemove removed;
    // A pinned entry stops the release with earlier banks already gone; the array survives, so the
    // call can be repeated.
    if (!anim_bank_registry_remove(r, e->key, &removed) || !removed.removed) {
      *error = ZARN_EBUSY;
      return 0;
    }
  }
  if (r->slots && r->slots->registry == r) r->slots->registry = nullptr;
  free(r->entries);
  memset(r, 0, sizeof *r);
  return 1;
}
