/*
 * Runs the claim-counted slot table through its whole life. A first claim on an entry returns 2
 * and leaves the caller to load it, while a later claim returns 1 and pushes a lease at once; 0
 * means refused. The loading claimant queues, which pushes its own lease, and then completes with
 * an object or a flag. Leases collect on an owner stack, which can be sealed only when no load is
 * pending and freed only once its leases are gone. Table counts and stack records have to stay in
 * step, so most checks read both.
 */
#include "gfx/world/world_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A table with a few entries in pools 1 and 26 and an owner stack of 8 leases.
struct SlotRig {
  WorldSlotTable table{};
  WorldSlotLeaseStack stack{};
  SlotRig() {
    // Pools left at zero get no entries, which the refusal cases below rely on when they claim
    // from pools 0 and 2.
    int16_t sizes[WORLD_SLOT_POOLS] = {};
    sizes[WORLD_SLOT_POOL_PATCHES] = 4;
    sizes[WORLD_SLOT_POOL_ATTRIBUTES] = 1;
    EXPECT_EQ(world_slot_table_create(&table, sizes), 1);
    EXPECT_EQ(world_slot_stack_create(&stack, 8), 1);
  }
  ~SlotRig() {
    // Leases hold claims in the table, and a table with live claims refuses to be destroyed, so
    // the unwind comes first. It is skipped when the test has already freed the stack or left a
    // load pending.
    if (stack.records && !stack.pending) world_slot_stack_unwind(&stack, &table, nullptr, 0, nullptr, nullptr);
    world_slot_table_destroy(&table);
  }
  WorldSlotEntry& entry(uint32_t index) { return table.entries[WORLD_SLOT_POOL_PATCHES][index]; }
};

// Only the addresses of these two are used, as distinct non-null objects to store and compare.
int object_a, object_b;

TEST(WorldSlots, FirstClaimLoadsLaterClaimsPushALease) {
  SlotRig r;
  WorldSlotClaim first{}, second{};
  // The word packs entry index 2 with row 255, and both come back out of the lease record below. A
  // first claim only counts as pending: its lease is not pushed until the claimant queues.
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &first, 1, world_slot_word(2, 255)), 2);
  EXPECT_EQ(r.stack.pushed, 0u);
  EXPECT_EQ(r.stack.pending, 1u);
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &second, 1, world_slot_word(2, 255)), 1);
  ASSERT_EQ(r.stack.pushed, 1u);
  EXPECT_EQ(r.stack.records[0].pool, 1);
  EXPECT_EQ(r.stack.records[0].row, 255);
  EXPECT_EQ(r.stack.records[0].index, 2);
  EXPECT_EQ(second.flags, 0u) << "a later claimant keeps no claim record";
  EXPECT_EQ(r.entry(2).claims, 2);
  // A bound claim cannot claim again; queueing pushes the claimant's own lease.
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &first, 1, world_slot_word(3, 255)), 0);
  // Queueing pushes the lease but leaves the load pending until completion. A second queue has to
  // fail, or one claim would own two leases and be released twice on unwinding. Two pushed leases
  // now match the entry's count of 2.
  EXPECT_EQ(world_slot_claim_queue(&first), 1);
  EXPECT_EQ(world_slot_claim_queue(&first), 0);
  EXPECT_EQ(r.stack.pushed, 2u);
  EXPECT_EQ(world_slot_claim_complete(&first, &object_a, 0), 1);
  EXPECT_EQ(r.stack.pending, 0u);
  EXPECT_EQ(r.entry(2).object, &object_a);
  EXPECT_EQ(first.flags, 0u);
}

// Completion needs a queued claim and either a non-null object or a nonzero flag, not both. A
// refused call leaves the pending count and the entry as they were, so the same claim can still be
// completed, as the last call does.
TEST(WorldSlots, CompleteNeedsExactlyOneOfObjectAndFlag) {
  SlotRig r;
  WorldSlotClaim c{};
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(0, 255)), 2);
  EXPECT_EQ(world_slot_claim_complete(&c, &object_a, 0), 0) << "not queued yet";
  ASSERT_EQ(world_slot_claim_queue(&c), 1);
  EXPECT_EQ(world_slot_claim_complete(&c, &object_a, 1), 0);
  EXPECT_EQ(world_slot_claim_complete(&c, nullptr, 0), 0);
  EXPECT_EQ(r.stack.pending, 1u);
  EXPECT_EQ(r.entry(0).object, nullptr);
  EXPECT_EQ(world_slot_claim_complete(&c, nullptr, 7), 1);
  EXPECT_EQ(r.entry(0).flags, WORLD_SLOT_RESOLVED);
  EXPECT_EQ(r.entry(0).object, nullptr);
}

TEST(WorldSlots, StackSealsOnlyWithoutPendingAndFreesOnlyUnwound) {
  SlotRig r;
  WorldSlotClaim c{}, other{};
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(1, 255)), 2);
  // A pending load blocks both calls: its claimant has yet to push a lease onto this stack.
  EXPECT_EQ(world_slot_stack_seal(&r.stack), 0);
  EXPECT_EQ(world_slot_stack_free(&r.stack), 0);
  ASSERT_EQ(world_slot_claim_queue(&c), 1);
  ASSERT_EQ(world_slot_claim_complete(&c, &object_b, 0), 1);
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &other, 1, world_slot_word(1, 255)), 1);
  EXPECT_EQ(world_slot_stack_free(&r.stack), 0) << "leases pushed, not sealed";
  ASSERT_EQ(world_slot_stack_seal(&r.stack), 1);
  EXPECT_EQ(world_slot_stack_seal(&r.stack), 0);
  // Entry 0 has no claims and would otherwise return 2; the refusal comes from the seal alone.
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &other, 1, world_slot_word(0, 255)), 0) << "sealed";
  EXPECT_EQ(world_slot_stack_free(&r.stack), 0) << "not unwound";
  // Unwinding by hand: the first release keeps the object, the last gives it out.
  void* object = &object_a;
  // Both outputs start with junk, so the null and 0 after the first release show that the call
  // wrote them.
  uint32_t flag = 9;
  ASSERT_NE(world_slot_lease_top(&r.stack), nullptr);
  EXPECT_EQ(world_slot_release(&r.table, 1, 1, &object, &flag), 1);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(flag, 0u);
  // Releasing lowers the count in the table and popping drops the record from the stack. They are
  // separate calls, so unwinding by hand needs one of each for every lease.
  EXPECT_EQ(world_slot_lease_pop(&r.stack), 1);
  EXPECT_EQ(world_slot_stack_free(&r.stack), 0);
  EXPECT_EQ(world_slot_release(&r.table, 1, 1, &object, &flag), 1);
  EXPECT_EQ(object, &object_b);
  EXPECT_EQ(world_slot_lease_pop(&r.stack), 1);
  EXPECT_EQ(world_slot_lease_top(&r.stack), nullptr);
  EXPECT_EQ(world_slot_lease_pop(&r.stack), 0);
  EXPECT_EQ(world_slot_stack_free(&r.stack), 1);
  EXPECT_EQ(r.entry(1).object, nullptr);
  EXPECT_EQ(world_slot_release(&r.table, 1, 1, &object, &flag), 0) << "no claim left to drop";
}

TEST(WorldSlots, FailedEntryIsIdleForDestructionBusyOnesAreNot) {
  SlotRig r;
  WorldSlotClaim c{};
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(3, 255)), 2);
  EXPECT_EQ(world_slot_table_destroy(&r.table), 0) << "a claim is loading";
  // The copy keeps the claim's state from before the failure, so its refusal must come from state
  // outside the claim record.
  WorldSlotClaim copy = c;
  ASSERT_EQ(world_slot_claim_fail(&c), 1);
  EXPECT_EQ(world_slot_claim_fail(&copy), 0) << "already failed";
  EXPECT_EQ(r.entry(3).claims, 1);
  EXPECT_EQ(r.entry(3).flags, WORLD_SLOT_FAILED);
  EXPECT_EQ(r.stack.pending, 0u);
  // A loaded entry keeps the table; once released the failed one does not.
  WorldSlotClaim d{};
  // Pool 26 has a single entry, so index 0 is its only valid one.
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &d, 26, world_slot_word(0, 255)), 2);
  ASSERT_EQ(world_slot_claim_queue(&d), 1);
  ASSERT_EQ(world_slot_claim_complete(&d, &object_a, 0), 1);
  EXPECT_EQ(world_slot_table_destroy(&r.table), 0);
  ASSERT_EQ(world_slot_stack_unwind(&r.stack, &r.table, nullptr, 0, nullptr, nullptr), 1);
  // Entry 3 never got a lease, so unwinding could not drop its claim. Its failed state is what
  // lets the table go, whereas the loaded entry blocked it until its lease was released.
  EXPECT_EQ(world_slot_table_destroy(&r.table), 1);
  EXPECT_EQ(r.table.entries[1], nullptr);
  EXPECT_EQ(r.table.counts[1], 0);
}

TEST(WorldSlots, CancelAndUndoGiveTheClaimBack) {
  SlotRig r;
  WorldSlotClaim c{};
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(0, 255)), 2);
  // Before queueing there is no lease to remove, so cancelling just returns the count and the
  // pending load. After queueing cancel does nothing, and undo is the way back.
  world_slot_claim_cancel(&c);
  EXPECT_EQ(r.entry(0).claims, 0);
  EXPECT_EQ(r.stack.pending, 0u);
  EXPECT_EQ(c.flags, 0u);
  // Undo only while the claimant's lease is on top.
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(0, 255)), 2);
  ASSERT_EQ(world_slot_claim_queue(&c), 1);
  world_slot_claim_cancel(&c);  // queued: nothing
  EXPECT_EQ(r.entry(0).claims, 1);
  WorldSlotClaim later{};
  ASSERT_EQ(world_slot_claim(&r.table, &r.stack, &later, 1, world_slot_word(2, 255)), 2);
  ASSERT_EQ(world_slot_claim_queue(&later), 1);
  // Undo removes the top record only, so claims must be undone in reverse order of queueing: later
  // first, then c. Each undo also takes back its pending load.
  EXPECT_EQ(world_slot_lease_undo(&c), 0) << "another lease on top";
  EXPECT_EQ(world_slot_lease_undo(&later), 1);
  EXPECT_EQ(world_slot_lease_undo(&c), 1);
  EXPECT_EQ(r.stack.pushed, 0u);
  EXPECT_EQ(r.stack.pending, 0u);
  EXPECT_EQ(r.entry(0).claims, 0);
  EXPECT_EQ(r.entry(2).claims, 0);
}

TEST(WorldSlots, RefusesBadClaimsAndKeepsTheCountFromWrapping) {
  SlotRig r;
  WorldSlotClaim c{};
  // Index 4 is one past the four entries of pool 1. Pools 0 and 2 are empty, so even index 0 is
  // out of range there.
  struct Case {
    uint32_t pool;
    uint32_t index;
  } bad[] = {{28, 0}, {1, 4}, {0, 0}, {2, 0}};
  for (const Case& k : bad) {
    SCOPED_TRACE(testing::Message() << "pool " << k.pool << " index " << k.index);
    EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &c, k.pool, world_slot_word(k.index, 255)), 0);
  }
  EXPECT_EQ(world_slot_claim(nullptr, &r.stack, &c, 1, 0), 0);
  EXPECT_EQ(world_slot_claim(&r.table, nullptr, &c, 1, 0), 0);
  // The 256th claim would wrap the count to 0: refused.
  r.entry(1).claims = 254;
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(1, 255)), 1);
  EXPECT_EQ(r.entry(1).claims, 255);
  EXPECT_EQ(world_slot_claim(&r.table, &r.stack, &c, 1, world_slot_word(1, 255)), 0);
  EXPECT_EQ(r.entry(1).claims, 255);
  // The refused claim pushed nothing, so the single lease belongs to the claim that raised 254 to
  // 255.
  EXPECT_EQ(r.stack.pushed, 1u);
  // Only one lease stands for this entry. With the count set to match, the rig's unwind brings it
  // to 0 and the table can be destroyed.
  r.entry(1).claims = 1;
  // A full stack refuses both claims and queueing.
  WorldSlotLeaseStack small{};
  ASSERT_EQ(world_slot_stack_create(&small, 1), 1);
  EXPECT_EQ(world_slot_stack_create(&small, 4), 0) << "not empty";
  WorldSlotClaim a{}, b{};
  ASSERT_EQ(world_slot_claim(&r.table, &small, &a, 1, world_slot_word(3, 255)), 2);
  // This later claim pushes at once and takes the only place, so the loading claimant has no room
  // to queue.
  ASSERT_EQ(world_slot_claim(&r.table, &small, &b, 1, world_slot_word(3, 255)), 1);
  EXPECT_EQ(world_slot_claim_queue(&a), 0) << "full";
  EXPECT_EQ(world_slot_claim(&r.table, &small, &b, 1, world_slot_word(0, 255)), 0);
  // Cancelling lowers the count from 2 to 1 and clears the pending load; unwinding the other lease
  // then brings it to 0.
  world_slot_claim_cancel(&a);
  ASSERT_EQ(world_slot_stack_unwind(&small, &r.table, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(r.entry(3).claims, 0);
}

TEST(WorldSlots, CreateRefusesNegativeSizesAndTablesInUse) {
  WorldSlotTable t{};
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  // The valid size comes before the negative one, so the null check shows that nothing stays
  // allocated for pool 3 after a refusal.
  sizes[3] = 5;
  sizes[27] = -1;
  EXPECT_EQ(world_slot_table_create(&t, sizes), 0);
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p) EXPECT_EQ(t.entries[p], nullptr);
  sizes[27] = 2;
  ASSERT_EQ(world_slot_table_create(&t, sizes), 1);
  EXPECT_EQ(world_slot_table_create(&t, sizes), 0);
  EXPECT_EQ(t.counts[3], 5);
  EXPECT_EQ(t.entries[0], nullptr);
  EXPECT_EQ(world_slot_table_destroy(&t), 1);
  WorldSlotLeaseStack s{};
  // Room for 2^62 records cannot be had. The refusal leaves the stack empty, so the next create on
  // it succeeds, even with a capacity of 0.
  EXPECT_EQ(world_slot_stack_create(&s, 1ull << 62), 0);
  EXPECT_EQ(world_slot_stack_create(&s, 0), 1);
  EXPECT_EQ(world_slot_stack_free(&s), 1);
}

// Leases of other rows are released in the table their row byte names; the last release of
// each object reaches the disposer once.
TEST(WorldSlots, UnwindReleasesInTheNamedRowsTables) {
  SlotRig own, other;
  // Row 2 in the claim words picks this third pointer. The owner's own table is passed separately.
  WorldSlotTable* rows[3] = {nullptr, nullptr, &other.table};
  WorldSlotClaim c{};
  ASSERT_EQ(world_slot_claim(&other.table, &other.stack, &c, 1, world_slot_word(0, 2)), 2);
  ASSERT_EQ(world_slot_claim_queue(&c), 1);
  ASSERT_EQ(world_slot_claim_complete(&c, &object_a, 0), 1);
  // Completion cleared the claim record, so it can be used again. This lease lies on one rig's
  // stack but counts in the other rig's table.
  ASSERT_EQ(world_slot_claim(&other.table, &own.stack, &c, 1, world_slot_word(0, 2)), 1);
  std::vector<void*> disposed;
  // A lambda without captures converts to a plain function pointer, so the vector travels through
  // the data argument.
  auto dispose = [](void* data, uint32_t, void* object, uint32_t) {
    static_cast<std::vector<void*>*>(data)->push_back(object);
  };
  // This release takes the count from 2 to 1, so the disposer is not called. The second unwind
  // takes it to 0 and hands over the object.
  ASSERT_EQ(world_slot_stack_unwind(&own.stack, &own.table, rows, 3, dispose, &disposed), 1);
  EXPECT_TRUE(disposed.empty());
  EXPECT_EQ(other.entry(0).claims, 1);
  ASSERT_EQ(world_slot_stack_unwind(&other.stack, &other.table, rows, 3, dispose, &disposed), 1);
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(disposed[0], &object_a);
}

}  // namespace
