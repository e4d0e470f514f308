// World property kind 18: a section's course word table. The first section that names a
// pool-18 entry copies the words into a table registered under its course id and hands it
// to the entry; later sections only record a lease. The section release's drop of the last
// holder unregisters and frees the table.
#include <stdlib.h>
#include <string.h>

#include "game/rider/scope/rider_scope.h"

namespace {

// Stores only into a slot that still holds 0 and ignores a value of 0, so the first error is the
// one that stays: 12 followed by 22 leaves 12.
void keep(int32_t* slot, int value) {
  if (!*slot && value) *slot = value;
}

}  // namespace

int course_word_table_property_add(CourseWordTables* tables, CourseWordClaimant* c, WorldSlotTable* table,
                                   WorldSlotLeaseStack* stack, uint32_t slot, uint32_t course_id, const void* data,
                                   size_t bytes) {
  if (!tables || !c || !table || !stack) return 0;
  WorldSlotClaim* claim = &c->claim;
  // A claim that is already bound is being resumed, so the caller must pass the same table, stack
  // and slot it was bound with. Only a fresh claim resets the error.
  if (claim->flags & WORLD_CLAIM_BOUND) {
    if (claim->table != table || claim->stack != stack || claim->slot != slot) return 0;
  } else {
    if (c->table) return 0;
    c->error = 0;
    const int claimed = world_slot_claim(table, stack, claim, COURSE_WORD_POOL, slot);
    // A result of 1 ends the call with no words built. A result of 2 makes this claimant
    // responsible for supplying the object.
    if (claimed == 1) return 1;
    if (claimed != 2) return 0;
  }
  if (!(claim->flags & WORLD_CLAIM_QUEUED) && !world_slot_claim_queue(claim)) return 0;
  if (c->error) return 0;
  CourseWordTable* words = nullptr;
  // Missing data or fewer than 4 bytes is no error: words stays null and the claim is completed
  // with flag 1 instead of 0.
  if (data && bytes >= 4) {
    words = static_cast<CourseWordTable*>(calloc(1, sizeof *words));
    int rc = words ? course_word_table_init(words, data, bytes) : 12;
    if (rc) {
      free(words);
      keep(&c->error, rc);
      return 0;
    }
    rc = course_word_table_register(tables->slots, tables->course_ids, course_id, words);
    if (rc) {
      course_word_table_free(words);
      free(words);
      keep(&c->error, rc);
      return 0;
    }
  }
  // Recorded before completion so that, if completion fails, the remove call can still find the
  // table, unregister it and free it.
  c->table = words;
  if (!world_slot_claim_complete(claim, words, words ? 0 : 1)) return 0;
  // The entry holds the table from here on. Wiping the claimant drops its pointer, so a later
  // remove cannot free words that are in use.
  memset(c, 0, sizeof *c);
  return 1;
}

int course_word_table_property_remove(CourseWordTables* tables, CourseWordClaimant* c, uint32_t course_id) {
  if (!tables || !c) return 0;
  if (c->table) {
    // Unregistered first, while the table still exists, so the course id never leads to freed
    // memory.
    course_word_table_unregister(tables->slots, tables->course_ids, course_id);
    course_word_table_free(c->table);
    free(c->table);
    c->table = nullptr;
  }
  WorldSlotClaim* claim = &c->claim;
  if (!(claim->flags & WORLD_CLAIM_BOUND)) return 1;
  if (claim->flags & WORLD_CLAIM_QUEUED) return world_slot_lease_undo(claim) ? 1 : 0;
  world_slot_claim_cancel(claim);
  return 1;
}

int course_word_table_property_release(CourseWordTables* tables, WorldSlotTable* table, WorldSlotLeaseStack* stack,
                                       uint32_t index, int* done) {
  if (done) *done = 0;
  if (!done || !tables || !table || !stack) return 22;
  const WorldSlotLease* top = world_slot_lease_top(stack);
  // Leases come off in stack order, so only the top one can be released. The stored index is
  // compared as 16 unsigned bits, so an index above 65535 never matches.
  if (!top || top->pool != COURSE_WORD_POOL || static_cast<uint32_t>(static_cast<uint16_t>(top->index)) != index)
    return 22;
  void* object = nullptr;
  uint32_t flag = 0;
  if (!world_slot_release(table, COURSE_WORD_POOL, index, &object, &flag)) return 16;
  CourseWordTable* words = static_cast<CourseWordTable*>(object);
  if (words) {
    // No course id is passed here, so the table is found by its pointer, and each slot holding it
    // is cleared before the memory goes.
    for (CourseWordTable*& s : tables->slots)
      if (s == words) s = nullptr;
    course_word_table_free(words);
    free(words);
  }
  if (!world_slot_lease_pop(stack)) return 22;
  *done = 1;
  return 0;
}
