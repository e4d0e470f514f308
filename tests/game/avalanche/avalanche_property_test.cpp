// World property kind 22: the attach through a load request, a second section's lease,
// the drops of the holders and the detach of an attach that had not completed, alone and
// reached through the course world's registration, staging clear and release walk.
#include <gtest/gtest.h>

#include "game/avalanche/avalanche_product.h"
#include "game/world/section_release.h"
#include "game/world/world_registration.h"
#include "host/common/status.h"
#include "tests/game/avalanche/avalanche_rig.h"
#include "tests/support/course_world_rig.h"

namespace {

// Runs the property calls against a bare slot table, with no course world around it. The two lease
// stacks play two sections, and both claim entry 2 of the avalanche pool, so their counts meet on
// one entry.
struct AvalancheProperty : ::testing::Test {
  AvalancheRig rig;
  WorldSlotTable table = {};
  WorldSlotLeaseStack first = {}, second = {};
  std::vector<uint8_t> bytes = AvalancheDataBuilder().member(0, 0, 0, 3, slide_point()).trailer().finish();
  const uint32_t slot = world_slot_word(2, WORLD_SLOT_ROW_SELF);

  void SetUp() override {
    ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK);
    // Only the avalanche pool gets room. With four entries, index 2 exists and index 4 does not,
    // which the refusal test relies on.
    int16_t sizes[WORLD_SLOT_POOLS] = {};
    sizes[AVALANCHE_PROPERTY_POOL] = 4;
    ASSERT_EQ(world_slot_table_create(&table, sizes), 1);
    ASSERT_EQ(world_slot_stack_create(&first, 8), 1);
    ASSERT_EQ(world_slot_stack_create(&second, 8), 1);
  }
  void TearDown() override {
    EXPECT_EQ(world_slot_table_destroy(&table), 1);
    world_slot_stack_free(&first);
    world_slot_stack_free(&second);
    int done = 0;
    // One call need not finish the retire, so done ends the loop, and four calls is the limit
    // before the test fails.
    for (int k = 0; k < 4 && !done; ++k) avalanche_retire_self(rig.s(), &done);
    EXPECT_EQ(done, 1);
  }
  // Repeats the attach until it answers non-zero. A 0 means either more steps to go or an error
  // already set, so a failed attach runs all sixteen rounds and returns 0; the reason is then in
  // st->attach_error.
  int attach(AvalancheStaging* st, WorldSlotLeaseStack* stack) {
    int rc = 0;
    for (int k = 0; k < 16 && !rc; ++k)
      rc = avalanche_property_attach(st, rig.s(), &table, stack, slot, bytes.data(), bytes.size());
    return rc;
  }
  // The section's release walks its sealed stack from the top.
  int drop(WorldSlotLeaseStack* stack, int* done) {
    // A test may have sealed the stack by hand before calling this, so it is sealed only when
    // still open.
    if (!(stack->flags & WORLD_STACK_SEALED)) world_slot_stack_seal(stack);
    int rc = 0;
    *done = 0;
    // The loop follows done, not the status, so the value returned belongs to the last call made.
    for (int k = 0; k < 16 && !*done; ++k) rc = avalanche_property_drop(rig.s(), &table, stack, 2, done);
    return rc;
  }
  WorldSlotEntry* entry() { return world_slot_entry(&table, AVALANCHE_PROPERTY_POOL, 2); }
};

// The claims on the entry go 1, 2, 1, 0. The object and the system's data must survive every step
// but the last.
TEST_F(AvalancheProperty, AttachInstallsTheCopyAndOnlyTheLastDropWithdrawsIt) {
  AvalancheStaging a = {}, b = {};
  ASSERT_EQ(attach(&a, &first), 1);
  const AvalancheDataCopy* copy = (const AvalancheDataCopy*)entry()->object;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(entry()->claims, 1);
  EXPECT_EQ(rig.s()->data, copy->data);
  // The system has to read its own copy, equal in size but at another address, so the section's
  // payload need not outlive the attach.
  EXPECT_NE(copy->data, bytes.data());
  EXPECT_EQ(copy->size, bytes.size());
  // On completion the copy passes to the entry and the staging is empty again. The system outlives
  // this local staging, so an active_request still pointing into it would dangle by the time of
  // TearDown.
  EXPECT_EQ(a.copy, nullptr);
  EXPECT_EQ(a.request.phase, 0u);
  EXPECT_EQ(rig.s()->active_request, nullptr);

  // A second section's claim only records a lease.
  EXPECT_EQ(avalanche_property_attach(&b, rig.s(), &table, &second, slot, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(entry()->claims, 2);
  // The same bytes were offered again, yet no second copy was staged: the entry already had its
  // object.
  EXPECT_EQ(b.copy, nullptr);

  // The first section lets go: one count, the data stays.
  int done = 0;
  EXPECT_EQ(drop(&first, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(entry()->claims, 1);
  // Same pointer as before, so the data was kept and not rebuilt for the remaining holder.
  EXPECT_EQ(entry()->object, copy);
  EXPECT_EQ(rig.s()->data, copy->data);
  EXPECT_EQ(rig.s()->dropped, 0);
  EXPECT_EQ(world_slot_lease_top(&first), nullptr);

  // The last holder retires the system and withdraws the data.
  EXPECT_EQ(drop(&second, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(entry()->claims, 0);
  EXPECT_EQ(entry()->object, nullptr);
  EXPECT_EQ(rig.s()->data, nullptr);
  EXPECT_EQ(rig.s()->data_size, 0u);
  EXPECT_EQ(rig.s()->dropped, 1);
}

TEST_F(AvalancheProperty, DropRefusesALeaseThatIsNotOnTop) {
  AvalancheStaging a = {};
  ASSERT_EQ(attach(&a, &first), 1);
  int done = 0;
  // Both stacks are sealed first, as drop() would do, so the calls below meet the state a release
  // walk gives them.
  world_slot_stack_seal(&first);
  world_slot_stack_seal(&second);
  // Three mismatches in turn: entry 1 while the top lease names entry 2, a stack that holds no
  // lease, and entry 4, past the end of a pool of four.
  EXPECT_EQ(avalanche_property_drop(rig.s(), &table, &first, 1, &done), ZARN_EINVAL);
  EXPECT_EQ(avalanche_property_drop(rig.s(), &table, &second, 2, &done), ZARN_EINVAL);
  EXPECT_EQ(avalanche_property_drop(rig.s(), &table, &first, 4, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
  // A refusal must leave the count alone, so that the proper drop afterwards still finds its lease
  // and its claim.
  EXPECT_EQ(entry()->claims, 1);
  EXPECT_EQ(drop(&first, &done), ZARN_OK);
}

TEST_F(AvalancheProperty, DetachUndoesAnAttachThatHadNotCompleted) {
  struct Case {
    const char* name;
    const uint8_t* payload;
    uint64_t size;
    uint32_t want_error;
  } cases[] = {
      {"no payload", nullptr, 0, ZARN_ENODATA},
      {"payload below a word", bytes.data(), 3, ZARN_ENODATA},
      {"system busy", bytes.data(), bytes.size(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvalancheStaging a = {};
    // An expected error of 0 marks the busy case. The attach is then merely unfinished, with no
    // error set, and the detach must undo that state too.
    rig.s()->restore_busy = c.want_error == 0;
    // A single direct call instead of the helper, so the state is looked at after exactly one
    // step.
    EXPECT_EQ(avalanche_property_attach(&a, rig.s(), &table, &first, slot, c.payload, c.size), 0);
    EXPECT_EQ(a.attach_error, c.want_error);
    EXPECT_EQ(entry()->claims, 1);  // the claim stays held until the detach
    // A repeated call with an error set answers 0 at once.
    if (c.want_error) {
      EXPECT_EQ(attach(&a, &first), 0);
    }
    rig.s()->restore_busy = 0;
    // The detach is handed neither table nor stack. It has to reach the claim and the lease
    // through the staging and the system, and take back both.
    EXPECT_EQ(avalanche_property_detach(&a, rig.s()), 1);
    EXPECT_EQ(a.copy, nullptr);
    EXPECT_EQ(entry()->claims, 0);
    EXPECT_EQ(entry()->object, nullptr);
    EXPECT_EQ(world_slot_lease_top(&first), nullptr);
    EXPECT_EQ(rig.s()->data, nullptr);
  }
}

// The course world's side: two sections of one row whose kind-22 records name entry 2.
struct CourseAvalanche : ::testing::Test {
  AvalancheRig rig;
  CourseWorldRig f;
  WorldPropertyStaging st{};
  // A copy of the unbuilt table that this fixture fills in and installs, so the shared one is not
  // altered.
  WorldAvalancheOps ops = *world_avalanche_ops_unbuilt();
  const WorldAvalancheOps* before = nullptr;
  std::vector<uint8_t> bytes = AvalancheDataBuilder().member(0, 0, 0, 3, slide_point()).trailer().finish();
  const uint32_t slot = world_slot_word(2, 0);

  void SetUp() override {
    ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK);
    ASSERT_TRUE(f.create(1, 2));
    int16_t sizes[WORLD_SLOT_POOLS];
    world_sizes(sizes, AVALANCHE_PROPERTY_POOL, 4);
    ASSERT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
    for (uint64_t k = 0; k < 2; ++k) ASSERT_EQ(course_world_section_reserve(&f.world, k, 8), 1);
    f.world.avalanche = rig.s();
    avalanche_fill_world(&ops);
    // The installed pointer refers to a member of this fixture. The table that was there before is
    // kept so TearDown can put it back before ops is gone.
    before = world_avalanche_ops_install(&ops);
  }
  void TearDown() override {
    world_avalanche_ops_install(before);
    int done = 0;
    for (int k = 0; k < 4 && !done; ++k) avalanche_retire_self(rig.s(), &done);
    EXPECT_EQ(done, 1);
  }
  // Registers one kind-22 record for a section, step by step. It gives up as soon as the staging
  // shows an error for that kind, so 0 means failed or not finished within sixteen steps.
  int reg(uint64_t section, const uint8_t* payload, uint64_t size) {
    int ok = 0;
    for (int k = 0; k < 16 && !ok; ++k) {
      ok = course_world_register_property(&f.world, &st, section, 22, slot, payload, size, 0);
      if (world_staging_error(&st, 22)) break;
    }
    return ok;
  }
  int release(uint64_t section) {
    int32_t error = 0;
    int ok = 0;
    // The error is checked after the loop, so a release that ends but reports a problem fails the
    // test as well.
    for (int k = 0; k < 16 && !ok; ++k) ok = course_world_section_release_step(&f.world, &f.world.sections[section], &error);
    EXPECT_EQ(error, 0);
    return ok;
  }
  WorldSlotEntry* entry() { return world_slot_entry(course_world_row(&f.world, 0), AVALANCHE_PROPERTY_POOL, 2); }
};

TEST_F(CourseAvalanche, RegistrationAttachesAndTheLastSectionReleaseWithdrawsTheData) {
  ASSERT_EQ(reg(0, bytes.data(), bytes.size()), 1);
  // The staging must be idle here because the same one is used for the second section's record
  // just below.
  EXPECT_EQ(world_staging_idle(&st), 1);
  const AvalancheDataCopy* copy = (const AvalancheDataCopy*)entry()->object;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(rig.s()->data, copy->data);
  ASSERT_EQ(reg(1, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(entry()->claims, 2);

  ASSERT_EQ(release(0), 1);
  EXPECT_EQ(entry()->claims, 1);
  EXPECT_EQ(rig.s()->data, copy->data);
  EXPECT_EQ(rig.s()->dropped, 0);
  ASSERT_EQ(release(1), 1);
  EXPECT_EQ(entry()->claims, 0);
  EXPECT_EQ(entry()->object, nullptr);
  EXPECT_EQ(rig.s()->data, nullptr);
  EXPECT_EQ(rig.s()->dropped, 1);
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
}

TEST_F(CourseAvalanche, AFailedAttachKeepsItsErrorUntilTheStagingClear) {
  // Three bytes are fewer than one 32-bit word, which the attach answers with ZARN_ENODATA after
  // it has taken its claim.
  const uint8_t short_payload[3] = {1, 2, 3};
  EXPECT_EQ(reg(0, short_payload, sizeof short_payload), 0);
  EXPECT_EQ(world_staging_error(&st, 22), ZARN_ENODATA);
  EXPECT_EQ(world_staging_idle(&st), 0);
  EXPECT_EQ(entry()->claims, 1);
  // Every other kind waits for the clear.
  EXPECT_EQ(course_world_register_property(&f.world, &st, 0, 26, world_slot_word(1, 0), nullptr, 0, 0), 0);
  EXPECT_EQ(world_staging_clear(&f.world, &st), 1);
  EXPECT_EQ(world_staging_idle(&st), 1);
  EXPECT_EQ(world_staging_error(&st, 22), 0);
  EXPECT_EQ(entry()->claims, 0);
  // Clearing has to settle the section's side too, not just the entry's count, or the section
  // would still show a registration under way.
  EXPECT_EQ(f.world.sections[0].pending, 0u);
  EXPECT_EQ(rig.s()->data, nullptr);

  // Without the avalanche's table the record reports 129 and claims nothing.
  world_avalanche_ops_install(nullptr);
  // The payload is a good one this time, so the error can only come from the missing table.
  EXPECT_EQ(reg(0, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(world_staging_error(&st, 22), ZARN_ENOTSUP);
  EXPECT_EQ(entry()->claims, 0);
  GameStepResult r{};
  // The staging still carries its error here, but no claim stands behind it, so the world can
  // close.
  EXPECT_EQ(f.close_until_done(&r), 0);
}

}  // namespace
