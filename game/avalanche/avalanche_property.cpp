// World property kind 22: a section's avalanche record installs a heap copy of the data
// through a load request and hands it to the row's pool-22 entry; the section release's
// drop of the last holder retires the system and withdraws the data. Other sections that
// name the same entry only record a lease.
#include <stdlib.h>
#include <string.h>

#include "game/avalanche/avalanche.h"
#include "host/common/status.h"

namespace {

// Keeps the first non-zero error; later ones do not replace it.
void keep(uint32_t* slot, int value) {
  if (!*slot && value) *slot = (uint32_t)value;
}

void copy_free(AvalancheDataCopy* copy) {
  if (!copy) return;
  free(copy->data);
  free(copy);
}

bool request_bound(const AvalancheLoadRequest* q) { return q->phase != 0 && q->system; }

}  // namespace

// Returns 1 when the section's attach is complete and 0 when it is not. Progress lives in st, so a
// repeated call resumes at the first step not yet done: claim, queue, copy, load, handover. On 0,
// st->attach_error tells a recorded failure from a step that can be tried again.
int avalanche_property_attach(AvalancheStaging* st, AvalancheSystem* s, WorldSlotTable* table,
                              WorldSlotLeaseStack* stack, uint32_t slot, const uint8_t* payload, uint64_t size) {
  if (!st || !s || !table || !stack) return 0;
  WorldSlotClaim* claim = &st->claim;
  if (claim->flags & WORLD_CLAIM_BOUND) {
    // A bound claim can only be continued with the table, stack and slot it was made for.
    if (claim->table != table || claim->stack != stack || claim->slot != slot) return 0;
  } else {
    if (st->copy || request_bound(&st->request)) return 0;
    st->installed = st->attach_error = st->release_error = 0;
    // 1 ends the attach with nothing to load; 2 leaves this caller to build the entry's object.
    const int claimed = world_slot_claim(table, stack, claim, AVALANCHE_PROPERTY_POOL, slot);
    if (claimed == 1) return 1;
    if (claimed != 2) return 0;
  }
  if (!(claim->flags & WORLD_CLAIM_QUEUED) && !world_slot_claim_queue(claim)) return 0;
  // A recorded error is final for this claim: it is reset only when a new claim begins.
  if (st->attach_error) return 0;
  if (!payload || size < 4) {
    st->attach_error = ZARN_ENODATA;
    return 0;
  }
  if (!st->copy) {
    AvalancheDataCopy* copy = (AvalancheDataCopy*)calloc(1, sizeof *copy);
    uint8_t* bytes = copy ? (uint8_t*)malloc(size) : nullptr;
    if (!bytes) {
      free(copy);
      st->attach_error = ZARN_ENOMEM;
      return 0;
    }
    // The copy frees the loaded data from the lifetime of the caller's payload.
    memcpy(bytes, payload, size);
    copy->data = bytes;
    copy->size = size;
    st->copy = copy;
  }
  if (!st->installed) {
    int done = 0;
    const int rc = avalanche_load_request(&st->request, s, st->copy->data, st->copy->size, &done);
    keep(&st->attach_error, (int)st->request.load_error);
    if (!done) {
      // A busy answer is not recorded, so the call can be repeated.
      if (rc != ZARN_OK && rc != ZARN_EAGAIN && rc != ZARN_EBUSY) keep(&st->attach_error, rc);
      return 0;
    }
    if (rc != ZARN_OK) {
      st->attach_error = (uint32_t)rc;
      return 0;
    }
    st->installed = 1;
  }
  // If the handover is refused, installed stays 1, so the next call retries only this step and
  // does not load again.
  if (!world_slot_claim_complete(claim, st->copy, 0)) return 0;
  // The table entry holds the copy now. Clearing the pointer and the request keeps a later detach
  // from freeing or unloading what the entry owns.
  st->copy = nullptr;
  st->installed = 0;
  memset(&st->request, 0, sizeof st->request);
  return 1;
}

// Undoes an unfinished attach in reverse: unload, free the copy, then give up the claim. While the
// unload is unfinished it returns 0 and keeps the copy, which the request was given by pointer.
int avalanche_property_detach(AvalancheStaging* st, AvalancheSystem* s) {
  if (!st || !s) return 0;
  if (request_bound(&st->request)) {
    if (st->request.system != s) return 0;
    int done = 0;
    const int rc = avalanche_unload_request(&st->request, &done);
    keep(&st->release_error, (int)st->request.unload_error);
    if (!done) return 0;
    keep(&st->release_error, rc);
  }
  copy_free(st->copy);
  st->copy = nullptr;
  st->installed = 0;
  WorldSlotClaim* claim = &st->claim;
  if (!(claim->flags & WORLD_CLAIM_BOUND)) return 1;
  // A queued claim has a lease to undo; one that was bound but not queued is only cancelled.
  if (claim->flags & WORLD_CLAIM_QUEUED) return world_slot_lease_undo(claim) ? 1 : 0;
  world_slot_claim_cancel(claim);
  return 1;
}

int avalanche_property_drop(AvalancheSystem* s, WorldSlotTable* table, WorldSlotLeaseStack* stack, uint32_t index,
                            int* done) {
  if (done) *done = 0;
  if (!done || !s || !table || !stack) return ZARN_EINVAL;
  if (!table->entries[AVALANCHE_PROPERTY_POOL] || table->counts[AVALANCHE_PROPERTY_POOL] <= 0 ||
      index >= (uint32_t)table->counts[AVALANCHE_PROPERTY_POOL])
    return ZARN_EINVAL;
  const WorldSlotLease* top = world_slot_lease_top(stack);
  // Leases are dropped from the top of the stack, so the index must be the one recorded last.
  if (!top || top->pool != AVALANCHE_PROPERTY_POOL || (uint32_t)(uint16_t)top->index != index) return ZARN_EINVAL;
  WorldSlotEntry* entry = world_slot_entry(table, AVALANCHE_PROPERTY_POOL, index);
  int result = ZARN_OK;
  // Only the last holder retires the system. With claims at 2, this call just releases one claim
  // and pops its lease.
  if (entry && entry->claims == 1 && entry->object) {
    AvalancheDataCopy* copy = (AvalancheDataCopy*)entry->object;
    if (!copy->retired) {
      int retired = 0;
      const int rc = avalanche_retire_self(s, &retired);
      keep(&copy->error, (int)s->retire_first_error);
      if (!retired) return rc != ZARN_OK ? rc : ZARN_EBUSY;
      // Remembered in the copy so that a call repeated after a refused release does not retire the
      // system again.
      copy->retired = 1;
      keep(&copy->error, rc);
    }
    // Read now because the copy is freed below. The drop can therefore finish with *done 1 and
    // still return the retire's error.
    result = (int)copy->error;
    // Withdraws the data only if the system still points at this copy, and before the copy's bytes
    // are freed.
    if (s->data == copy->data) {
      s->data = nullptr;
      s->data_size = 0;
      s->dropped = 1;
    }
  }
  void* object = nullptr;
  uint32_t flag = 0;
  if (!world_slot_release(table, AVALANCHE_PROPERTY_POOL, index, &object, &flag)) return ZARN_EBUSY;
  copy_free((AvalancheDataCopy*)object);
  if (!world_slot_lease_pop(stack)) return ZARN_EINVAL;
  *done = 1;
  return result;
}
