/*
 * Drives a course's word table through add, lease and release, with a slot table and a lease stack
 * that all the calls share. An add builds the table in the row whose id matches the course, counts
 * a claim in the slot entry and pushes a lease. A release gives one lease back, and the table goes
 * with the last of them. The stack is sealed before the first release. A short check of the ground
 * probe follows.
 */
#include <gtest/gtest.h>

#include "game/rider/body/rider_probes.h"
#include "game/rider/scope/rider_scope.h"

namespace {

struct PropertyRig {
  WorldSlotTable table{};
  WorldSlotLeaseStack stack{};
  CourseWordTables tables{};
  PropertyRig() {
    int16_t sizes[WORLD_SLOT_POOLS] = {};
    sizes[COURSE_WORD_POOL] = 2;
    EXPECT_EQ(world_slot_table_create(&table, sizes), 1);
    EXPECT_EQ(world_slot_stack_create(&stack, 8), 1);
    // The filler ids start at 200, so 9 in row 4 is the id the tests can match, and 30 matches
    // none.
    for (uint32_t k = 0; k < SCOPE_COURSE_TABLES; ++k) tables.course_ids[k] = static_cast<uint8_t>(200 + k);
    tables.course_ids[4] = 9;
  }
  ~PropertyRig() {
    // Unwinding works on the slot table, so it has to come before the table is destroyed.
    if (stack.records && !stack.pending) world_slot_stack_unwind(&stack, &table, nullptr, 0, nullptr, nullptr);
    world_slot_table_destroy(&table);
  }
};

TEST(CourseWordProperty, AddLeaseAndRelease) {
  PropertyRig r;
  const uint32_t words[3] = {1, 2, 3};
  CourseWordClaimant first{}, second{};
  const uint32_t slot = world_slot_word(1, WORLD_SLOT_ROW_SELF);
  // 10 bytes hold two whole 4-byte words, so count becomes 2 and the last 2 bytes are dropped.
  ASSERT_EQ(course_word_table_property_add(&r.tables, &first, &r.table, &r.stack, slot, 9, words, 10), 1);
  CourseWordTable* t = r.tables.slots[4];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 2u) << "whole words only";
  EXPECT_EQ(r.table.entries[COURSE_WORD_POOL][1].object, t);
  EXPECT_EQ(first.claim.flags, 0u) << "the claimant is cleared";
  // A later section names the same entry: a lease only.
  ASSERT_EQ(course_word_table_property_add(&r.tables, &second, &r.table, &r.stack, slot, 9, words, 12), 1);
  EXPECT_EQ(r.tables.slots[4], t);
  int done = 0;
  ASSERT_EQ(world_slot_stack_seal(&r.stack), 1);  // the section release runs on a sealed stack
  ASSERT_EQ(course_word_table_property_release(&r.tables, &r.table, &r.stack, 1, &done), 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(r.tables.slots[4], t) << "still held";
  // The two adds left two leases. This returns the last one, so the claims reach 0 and row 4 is
  // emptied.
  ASSERT_EQ(course_word_table_property_release(&r.tables, &r.table, &r.stack, 1, &done), 0);
  EXPECT_EQ(r.tables.slots[4], nullptr);
  EXPECT_EQ(r.table.entries[COURSE_WORD_POOL][1].claims, 0);
  EXPECT_EQ(course_word_table_property_release(&r.tables, &r.table, &r.stack, 1, &done), 22) << "no lease left";
}

TEST(CourseWordProperty, UnknownCourseLatchesAndRemoveUndoes) {
  PropertyRig r;
  const uint32_t words[2] = {1, 2};
  CourseWordClaimant c{};
  const uint32_t slot = world_slot_word(0, WORLD_SLOT_ROW_SELF);
  EXPECT_EQ(course_word_table_property_add(&r.tables, &c, &r.table, &r.stack, slot, 30, words, 8), 0);
  EXPECT_EQ(c.error, 34);
  EXPECT_EQ(course_word_table_property_add(&r.tables, &c, &r.table, &r.stack, slot, 30, words, 8), 0) << "latched";
  // The error stays in the claimant and makes a retry fail too. Remove must leave no lease pushed
  // and no claim counted.
  ASSERT_EQ(course_word_table_property_remove(&r.tables, &c, 30), 1);
  EXPECT_EQ(r.stack.pushed, 0u);
  EXPECT_EQ(r.table.entries[COURSE_WORD_POOL][0].claims, 0);
  // No data: the entry resolves without a table.
  CourseWordClaimant empty{};
  ASSERT_EQ(course_word_table_property_add(&r.tables, &empty, &r.table, &r.stack, slot, 9, nullptr, 0), 1);
  EXPECT_EQ(r.tables.slots[4], nullptr);
  int done = 0;
  ASSERT_EQ(world_slot_stack_seal(&r.stack), 1);
  EXPECT_EQ(course_word_table_property_release(&r.tables, &r.table, &r.stack, 0, &done), 0);
  EXPECT_TRUE(done);
}

}  // namespace

namespace {

TEST(ScopeGroundProbe, NeedsAReadyCourse) {
  const float at[4] = {0, 0, 0, 1};
  // Starts at 7 so that a height written by a failed probe would show.
  float h = 7.0f;
  int found = 0;
  EXPECT_EQ(scope_ground_probe(nullptr, at, &h, &found), 22);
  PlayerWorld world{};
  EXPECT_EQ(scope_ground_probe(&world, at, &h, &found), 22) << "no holder";
  EXPECT_EQ(found, 0);
  EXPECT_EQ(h, 7.0f);
}

}  // namespace
