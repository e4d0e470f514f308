/*
 * Assembles the animation services and exposes them to the boot service as a table of functions.
 * The slot table is made on its own; set-up then creates the sets and the directory, and the
 * attach ties table, directory and loader together. The manager borrows the slot table, which has
 * its own free function. Teardown runs the other way: the manager's release unbinds the loader,
 * and only then can the table be freed, because a bound loader counts as its user.
 */
#include "game/rider/anim/anim_manager.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "files/boot/boot_neighbours.h"
#include "host/common/status.h"

namespace {

int32_t no_set(AnimSet** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
void no_set_free(AnimSet*) {}
const AnimSetOps kNoSets = {no_set, no_set_free};

// Holds the address of the table and no copy, so an installed table must outlive its use.
std::atomic<const AnimSetOps*> g_installed_sets{&kNoSets};

// Looked up anew at build and at free, so for a manager without its own ops the installed table
// must be able to free what was built earlier.
const AnimSetOps* set_ops(const AnimManager* m) { return m->set_ops ? m->set_ops : anim_set_ops_installed(); }

int load_leaf(AnimBankSlots* slots, int32_t id, const uint8_t* bytes, uint64_t length, AnimLeafResult* result) {
  AnimLeafResult ignored;
  if (!result) result = &ignored;
  if (!slots || !slots->registry) {
    *result = {ANIM_BANK_NO_SLOT, 0, ZARN_EINVAL};
    return 1;
  }
  AnimRegistryAdd added;
  int rc = anim_bank_registry_add(slots->registry, id, bytes, length, &added);
  *result = {added.slot, added.installed, added.error};
  return rc;
}

int unload_leaf(AnimBankSlots* slots, int32_t id, AnimUnloadResult* result) {
  AnimUnloadResult ignored;
  if (!result) result = &ignored;
  if (!slots || !slots->registry) {
    *result = {0, 0, ZARN_EINVAL};
    return 0;
  }
  AnimRegistryRemove removed;
  anim_bank_registry_remove(slots->registry, id, &removed);
  *result = {removed.done, 0, removed.error};
  return removed.done ? 1 : 0;
}

const AnimLeafOps kLeafOps = {load_leaf, unload_leaf};

int32_t setup_result(int rc, const AnimManager* m, int32_t* detail) {
  if (detail) *detail = 0;
  switch (rc) {
    case 0: return ANIM_SETUP_DONE;
    case 1: return ANIM_SETUP_BAD_ARGUMENT;
    case 2: return ANIM_SETUP_NO_MEMORY;
    default:
      // Only here does last_error carry the cause; the codes 1 and 2 speak for themselves.
      if (detail) *detail = m ? m->last_error : 0;
      return ANIM_SETUP_FAILED;
  }
}

// The three set-up steps. The boot service makes the slot table before them (the read
// queue needs it first) and hands it over at the attach, so step 2 only checks that the
// directory the table is stored in exists.
int32_t manager_setup(void*, AnimManager* m, uint32_t step, int32_t* detail) {
  if (!m) return setup_result(1, m, detail);
  switch (step) {
    case 0: return setup_result(boot_anim_set_create(m), m, detail);
    case 1: return setup_result(boot_anim_directory_create(m), m, detail);
    case 2: return setup_result(m->directory ? 0 : 1, m, detail);
    default: return setup_result(1, m, detail);
  }
}

int table_init(void*, AnimBankSlots** slot, int32_t first, uint32_t count) {
  // Refused before the cast, which would make a huge first id of a negative one.
  if (first < 0) return 0;
  return anim_slot_table_create(slot, (uint32_t)first, count);
}

int table_attach(void*, AnimBankSlots* slots, AnimManager* m, int32_t* error) {
  int rc = boot_anim_slots_create(m, slots);
  // The manager's last error is read only for code 6, which is not returned for a null manager.
  if (error) *error = rc == 0 ? 0 : rc == 2 ? ZARN_ENOMEM : rc == 6 ? m->last_error : ZARN_EINVAL;
  return rc == 0;
}

int table_release(void*, AnimBankSlots** slot, int32_t* error) { return anim_slot_table_free(slot, error); }

int manager_release(void*, AnimManager* m, FileService* files, int32_t* error) {
  StepResult r = {};
  int done = anim_manager_release(m, files, &r);
  if (error) *error = r.error;
  return done;
}

const AnimLeafOps* leaf_ops(void*) { return &kLeafOps; }

}  // namespace

const AnimSetOps* anim_set_ops_unbuilt(void) { return &kNoSets; }

void anim_set_ops_install(const AnimSetOps* ops) { g_installed_sets.store(ops ? ops : &kNoSets); }

const AnimSetOps* anim_set_ops_installed(void) { return g_installed_sets.load(); }

const AnimLeafOps* anim_leaf_ops(void) { return &kLeafOps; }

int boot_anim_set_create(AnimManager* m) {
  if (!m || m->set) return 1;
  int32_t rc = set_ops(m)->build(&m->set);
  // A build that reports success without a set counts as a failure and gets the I/O error.
  if (rc == 0 && m->set) return 0;
  // Whatever a failed build left here is dropped, so release does not pass it to free.
  m->set = nullptr;
  if (rc == ZARN_ENOMEM) return 2;
  m->last_error = rc ? rc : ZARN_EIO;
  return 6;
}

int boot_anim_directory_create(AnimManager* m) {
  if (!m || m->directory) return 1;
  AnimDirectory* d = (AnimDirectory*)calloc(1, sizeof(AnimDirectory));
  if (!d) return 2;
  // The slots are unknown until the attach. The zeroed records_filled makes this init copy the
  // records.
  anim_directory_init(d, nullptr);
  m->directory = d;
  return 0;
}

int boot_anim_slots_create(AnimManager* m, AnimBankSlots* slots) {
  if (!m || !slots || !m->directory || m->slots) return 1;
  // Must precede the bind, which rejects a directory that points at other slots.
  m->directory->slots = slots;
  int rc = anim_bank_loader_bind(&m->loader, m->directory, slots);
  if (rc) {
    m->last_error = rc;
    return 6;
  }
  m->slots = slots;
  m->registry = slots->registry;
  if (slots->registry) {
    int32_t error = 0;
    if (!anim_bank_registry_bind(slots->registry, slots, &error)) {
      m->last_error = error;
      return 6;
    }
  }
  return 0;
}

int anim_slot_table_create(AnimBankSlots** slot, uint32_t first, uint32_t count) {
  if (!slot || *slot) return 0;
  AnimBankSlots* slots = new (std::nothrow) AnimBankSlots();
  AnimBankRegistry* registry = (AnimBankRegistry*)calloc(1, sizeof(AnimBankRegistry));
  int32_t error = 0;
  // The order matters: the slots and the registry are each initialised before they are bound
  // together, and the first failure skips the rest.
  if (!slots || !registry || anim_bank_slots_init(slots) || !anim_bank_registry_init(registry, nullptr, count, first) ||
      !anim_bank_registry_bind(registry, slots, &error)) {
    // The registry comes zeroed, so entries is null here if its init never ran.
    if (registry) free(registry->entries);
    free(registry);
    delete slots;
    return 0;
  }
  *slot = slots;
  return 1;
}

int anim_slot_table_free(AnimBankSlots** slot, int32_t* error) {
  int32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (!slot) return *error = ZARN_EINVAL, 0;
  AnimBankSlots* slots = *slot;
  if (!slots) return 1;
  // A count of -1, which stands for a full one, also blocks the free.
  if (slots->users) return *error = ZARN_EBUSY, 0;
  if (AnimBankRegistry* registry = slots->registry) {
    // On failure the table and its registry both stay, so the call can be repeated.
    if (!anim_bank_registry_release(registry, error)) return 0;
    free(registry);
    slots->registry = nullptr;
  }
  for (uint32_t i = 0; i < ANIM_BANK_SLOT_COUNT; ++i) {
    // Checked after the registry has let go of its banks, so this finds those it did not remove,
    // such as a loader's bank in slot 0. The registry is already gone then, and a repeated call
    // skips it.
    if (slots->banks[i]) return *error = ZARN_EBUSY, 0;
  }
  delete slots;
  *slot = nullptr;
  return 1;
}

int anim_bank_loader_load_basic(AnimManager* m, FileService* service, int32_t option) {
  if (!m) return ANIM_LOAD_BAD_ARGUMENT;
  int rc = anim_bank_loader_load(&m->loader, service, option, ANIM_BANK_BASIC);
  // Copied on success too, which resets the manager's error to 0.
  m->last_error = m->loader.error;
  return rc;
}

int anim_bank_loader_load_frontend(AnimManager* m, FileService* service, int32_t option) {
  if (!m) return ANIM_LOAD_BAD_ARGUMENT;
  int rc = anim_bank_loader_load(&m->loader, service, option, ANIM_BANK_FRONTEND);
  m->last_error = m->loader.error;
  return rc;
}

int anim_manager_unload(AnimManager* m, FileService* service) {
  if (!m) return ANIM_LOAD_BAD_ARGUMENT;
  int rc = anim_bank_loader_unload(&m->loader, service);
  m->last_error = m->loader.error;
  return rc;
}

int anim_manager_close(AnimManager* m, FileService* service) {
  if (!m) return ANIM_LOAD_BAD_ARGUMENT;
  int rc = anim_bank_loader_close(&m->loader, service);
  m->last_error = m->loader.error;
  return rc;
}

int anim_manager_release(AnimManager* m, FileService* service, StepResult* result) {
  StepResult ignored;
  if (!result) result = &ignored;
  if (!m) return *result = {0, ZARN_EINVAL, 0, 0}, 0;
  // Until the loader is done, nothing else is freed: its release still uses the directory to
  // unregister clips.
  if (!anim_bank_loader_release(&m->loader, service, result)) return 0;
  free(m->directory);
  m->directory = nullptr;
  if (m->set) set_ops(m)->free(m->set);
  m->set = nullptr;
  // Only the pointers are dropped; the table and its registry are freed by anim_slot_table_free.
  m->slots = nullptr;
  m->registry = nullptr;
  return 1;
}

void anim_fill_boot_neighbours(BootNeighbours* t) {
  if (!t) return;
  t->anim_manager_setup = manager_setup;
  t->anim_slot_table_init = table_init;
  t->anim_slot_table_attach = table_attach;
  t->anim_slot_table_release = table_release;
  t->anim_manager_release = manager_release;
  t->anim_leaf_ops = leaf_ops;
}
