/*
 * Shares loaded objects between owners by counting claims per table entry, and keeps for each
 * owner a stack of lease records that says what to give back. world_slot_claim either counts a
 * later claimant and pushes its lease at once, or binds a claim record for the first one. That
 * bound claim then goes through queue and complete, or leaves early by fail or cancel (before
 * queue) or undo (after it). Pending claims block sealing, and a sealed stack takes no more
 * leases, so an unwind works on a finished list.
 */
#include "gfx/world/world_slots.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool pool_ok(const WorldSlotTable* t, uint32_t pool, uint32_t index) {
  return t && pool < WORLD_SLOT_POOLS && t->entries[pool] && t->counts[pool] > 0 &&
         index < (uint32_t)t->counts[pool];
}

WorldSlotEntry* claim_entry(const WorldSlotClaim* c) {
  if (!c->table) return nullptr;
  return world_slot_entry(c->table, c->pool, c->slot >> 8);
}

bool bound(const WorldSlotClaim* c) { return c && (c->flags & WORLD_CLAIM_BOUND) && c->stack && claim_entry(c); }
bool queued(const WorldSlotClaim* c) { return (c->flags & WORLD_CLAIM_QUEUED) != 0; }

// Slot 0x5FF splits into index 5 and row 255.
WorldSlotLease lease_of(const WorldSlotClaim* c) {
  return WorldSlotLease{c->pool, (uint8_t)(c->slot & 0xFFu), (int16_t)(c->slot >> 8)};
}

bool same_lease(const WorldSlotLease& a, const WorldSlotLease& b) {
  return a.pool == b.pool && a.row == b.row && a.index == b.index;
}

// Also drops the bound flag, so a second complete, fail or cancel on the same record does nothing.
void clear_claim(WorldSlotClaim* c) { *c = WorldSlotClaim{}; }

}  // namespace

WorldSlotEntry* world_slot_entry(WorldSlotTable* t, uint32_t pool, uint32_t index) {
  return pool_ok(t, pool, index) ? &t->entries[pool][index] : nullptr;
}

int world_slot_table_create(WorldSlotTable* t, const int16_t sizes[WORLD_SLOT_POOLS]) {
  if (!t || !sizes) return 0;
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p)
    if (t->entries[p] || t->counts[p] != 0 || sizes[p] < 0) return 0;
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p) {
    if (sizes[p] == 0) continue;
    t->entries[p] = (WorldSlotEntry*)calloc((size_t)sizes[p], sizeof(WorldSlotEntry));
    if (!t->entries[p]) {
      for (uint32_t q = 0; q < p; ++q) {
        free(t->entries[q]);
        t->entries[q] = nullptr;
        t->counts[q] = 0;
      }
      return 0;
    }
    t->counts[p] = sizes[p];
  }
  return 1;
}

int world_slot_table_destroy(WorldSlotTable* t) {
  if (!t) return 0;
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p) {
    if (!t->entries[p]) continue;
    for (int32_t i = 0; i < t->counts[p]; ++i) {
      const WorldSlotEntry& e = t->entries[p][i];
      const uint32_t failed = (e.flags & WORLD_SLOT_FAILED) ? 1u : 0u;
      // Idle means 0 claims, or exactly 1 with the failed mark: a failed entry with one live lease
      // has 2 and still refuses. This pass ends before anything is freed.
      if (e.object || (e.flags & WORLD_SLOT_RESOLVED) || e.claims != failed) return 0;
    }
  }
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p) {
    free(t->entries[p]);
    t->entries[p] = nullptr;
    t->counts[p] = 0;
  }
  return 1;
}

int world_slot_stack_create(WorldSlotLeaseStack* s, uint64_t capacity) {
  if (!s || s->records || s->pushed || s->capacity || s->pending || (s->flags & WORLD_STACK_SEALED)) return 0;
  if (capacity > (1ull << 62) - 1 || capacity > SIZE_MAX / sizeof(WorldSlotLease)) return 0;
  if (capacity) {
    s->records = (WorldSlotLease*)calloc((size_t)capacity, sizeof(WorldSlotLease));
    if (!s->records) return 0;
  }
  s->capacity = capacity;
  s->cursor = 0;
  return 1;
}

int world_slot_stack_seal(WorldSlotLeaseStack* s) {
  // An unfinished claim still points at this stack and may push or take back its lease, so the
  // cursor cannot be fixed yet.
  if (!s || (s->flags & WORLD_STACK_SEALED) || s->pending != 0) return 0;
  s->flags |= WORLD_STACK_SEALED;
  s->cursor = s->pushed;
  return 1;
}

const WorldSlotLease* world_slot_lease_top(const WorldSlotLeaseStack* s) {
  // The cursor is one past the top record: 3 means records[2], 0 means everything is unwound.
  if (!s || !(s->flags & WORLD_STACK_SEALED) || s->cursor == 0 || !s->records) return nullptr;
  return &s->records[s->cursor - 1];
}

int world_slot_lease_pop(WorldSlotLeaseStack* s) {
  if (!s || !(s->flags & WORLD_STACK_SEALED) || s->cursor == 0) return 0;
  --s->cursor;
  return 1;
}

int world_slot_stack_free(WorldSlotLeaseStack* s) {
  if (!s || s->pending != 0) return 0;
  // Freeing records that were not unwound would lose track of claims still counted in the tables.
  // A stack that never got a lease may go unsealed.
  if (s->pushed > 0 && (!(s->flags & WORLD_STACK_SEALED) || s->cursor != 0)) return 0;
  free(s->records);
  *s = WorldSlotLeaseStack{};
  return 1;
}

int world_slot_claim(WorldSlotTable* t, WorldSlotLeaseStack* s, WorldSlotClaim* c, uint32_t pool, uint32_t slot) {
  if (!t || !s || !c || (c->flags & WORLD_CLAIM_BOUND)) return 0;
  // Room is required even for a first claim, which pushes nothing yet; queue tests again because
  // later claims can fill the stack in between.
  if ((s->flags & WORLD_STACK_SEALED) || s->pushed >= s->capacity) return 0;
  WorldSlotEntry* e = world_slot_entry(t, pool, slot >> 8);
  if (!e || e->claims >= WORLD_SLOT_CLAIMS_MAX) return 0;
  if (e->claims == 0) {
    e->claims = 1;
    c->table = t;
    c->stack = s;
    c->slot = slot;
    c->pool = (uint8_t)pool;
    c->flags = WORLD_CLAIM_BOUND;
    ++s->pending;
    return 2;
  }
  ++e->claims;
  s->records[s->pushed++] = WorldSlotLease{(uint8_t)pool, (uint8_t)(slot & 0xFFu), (int16_t)(slot >> 8)};
  return 1;
}

int world_slot_claim_queue(WorldSlotClaim* c) {
  if (!bound(c) || queued(c)) return 0;
  WorldSlotLeaseStack* s = c->stack;
  if ((s->flags & WORLD_STACK_SEALED) || s->pushed >= s->capacity) return 0;
  s->records[s->pushed++] = lease_of(c);
  c->flags |= WORLD_CLAIM_QUEUED;
  return 1;
}

int world_slot_claim_complete(WorldSlotClaim* c, void* object, uint32_t flag) {
  // The lease must already be on the stack, so that an unwind can find the object stored here.
  if (!bound(c) || !queued(c) || c->stack->pending == 0) return 0;
  if ((object != nullptr) == (flag != 0)) return 0;
  WorldSlotEntry* e = claim_entry(c);
  e->object = object;
  e->flags = (e->flags & ~WORLD_SLOT_RESOLVED) | (flag ? WORLD_SLOT_RESOLVED : 0u);
  --c->stack->pending;
  clear_claim(c);
  return 1;
}

int world_slot_claim_fail(WorldSlotClaim* c) {
  if (!bound(c) || queued(c) || c->stack->pending == 0) return 0;
  WorldSlotEntry* e = claim_entry(c);
  // Works only while no one else has counted in. The claim of 1 stays without a lease, so later
  // claimants get 1 from world_slot_claim and do not start another load.
  if (e->claims != 1 || e->object || (e->flags & (WORLD_SLOT_RESOLVED | WORLD_SLOT_FAILED))) return 0;
  e->flags |= WORLD_SLOT_FAILED;
  --c->stack->pending;
  clear_claim(c);
  return 1;
}

void world_slot_claim_cancel(WorldSlotClaim* c) {
  if (!bound(c) || queued(c)) return;
  WorldSlotEntry* e = claim_entry(c);
  // With other claimants counted in, only the count drops (3 becomes 2) and the object stays.
  if (e->claims == 1) {
    e->object = nullptr;
    e->flags &= ~WORLD_SLOT_RESOLVED;
  }
  if (e->claims > 0) --e->claims;
  if (c->stack->pending > 0) --c->stack->pending;
  clear_claim(c);
}

int world_slot_lease_undo(WorldSlotClaim* c) {
  if (!bound(c) || !queued(c)) return 0;
  WorldSlotLeaseStack* s = c->stack;
  if ((s->flags & WORLD_STACK_SEALED) || s->pushed == 0 || s->pending == 0) return 0;
  // Only the top record can come off; a different lease pushed since then makes the undo refuse.
  if (!same_lease(s->records[s->pushed - 1], lease_of(c))) return 0;
  WorldSlotEntry* e = claim_entry(c);
  if (e->claims == 0 || e->object || (e->flags & WORLD_SLOT_RESOLVED)) return 0;
  --e->claims;
  --s->pushed;
  --s->pending;
  clear_claim(c);
  return 1;
}

int world_slot_release(WorldSlotTable* t, uint32_t pool, uint32_t index, void** out_object, uint32_t* out_flag) {
  WorldSlotEntry* e = world_slot_entry(t, pool, index);
  if (!e || e->claims == 0) return 0;
  void* object = nullptr;
  uint32_t flag = 0;
  // Only the step from 1 to 0 hands the object out, and disposing of it is then up to the caller;
  // from 2 to 1 the outputs are null and 0.
  if (--e->claims == 0) {
    object = e->object;
    flag = e->flags & WORLD_SLOT_RESOLVED;
    e->object = nullptr;
    e->flags &= ~WORLD_SLOT_RESOLVED;
  }
  if (out_object) *out_object = object;
  if (out_flag) *out_flag = flag;
  return 1;
}

int world_slot_stack_unwind(WorldSlotLeaseStack* s, WorldSlotTable* self, WorldSlotTable* const* rows,
                            uint32_t row_count, WorldSlotDisposeFn dispose, void* data) {
  if (!s) return 0;
  if (!(s->flags & WORLD_STACK_SEALED) && !world_slot_stack_seal(s)) return 0;
  while (const WorldSlotLease* l = world_slot_lease_top(s)) {
    // An unknown row gives a null table, which world_slot_release refuses.
    WorldSlotTable* t = l->row == WORLD_SLOT_ROW_SELF ? self : (rows && l->row < row_count ? rows[l->row] : nullptr);
    void* object = nullptr;
    uint32_t flag = 0;
    if (l->index < 0 || !world_slot_release(t, l->pool, (uint32_t)l->index, &object, &flag)) return 0;
    if ((object || flag) && dispose) dispose(data, l->pool, object, flag);
    // Popped only after the release worked: on a refusal the record stays on top, and a new call
    // resumes with it, as the stack is already sealed.
    world_slot_lease_pop(s);
  }
  return world_slot_stack_free(s);
}
