/*
 * Drives the avalanche system through its whole life against a rig that counts created emitters,
 * records released ones and can make either call fail. The usual path is init, load a block of
 * bytes, register members by group, then apply, which walks groups and members newest first and
 * points each member at its part of the bytes. Loading and unloading retire registered groups, so
 * the order of load, add and apply matters in each data test. Refusals are checked together with
 * the state they must leave behind: borrow counts, group list, member count and flags.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>

#include "game/actors/controller_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/avalanche/avalanche_rig.h"
#include "tests/support/avalanche_data_builder.h"

namespace {

// Compares floats by bit pattern, so a value off by one unit in the last place fails, as does a
// zero of the other sign.
uint32_t bits(float f) { return x87_bits32(f); }

TEST(AvalancheControl, StartsEnabledWithItsStepScaleAndRunWord) {
  const AvalancheControl* c = avalanche_control_get();
  EXPECT_EQ(c->enabled, 1u);
  EXPECT_EQ(bits(c->step), bits(0.009f));
  EXPECT_EQ(bits(c->colour_scale), bits(1.0f));
  EXPECT_EQ(c->reload_request, 0u);
  EXPECT_EQ(c->trigger_request, 0);
  EXPECT_EQ(c->trigger_group, 0);
  EXPECT_EQ(c->run, 1);
}

// Two release orders are pinned: a normal shutdown releases from chunk 0 upwards, while a failed
// init gives back what it made in reverse.
TEST(AvalancheSystem, InitCreatesEveryTrailAndUnwindsAFailureLastFirst) {
  {
    AvalancheRig rig;
    ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK);
    EXPECT_EQ(rig.created, 64u);
    // The rig numbers its emitter handles from 0x1000 in creation order, so a handle also tells
    // which chunk it belongs to.
    for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ((uintptr_t)rig.s()->chunks[k].emitter, 0x1000u + k);
    EXPECT_EQ(avalanche_system_init(rig.s()), ZARN_EBUSY);
    EXPECT_EQ(avalanche_system_init(nullptr), ZARN_EINVAL);
    ASSERT_EQ(avalanche_system_shutdown(rig.s()), ZARN_OK);
    ASSERT_EQ(rig.released.size(), 64u);
    for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(rig.released[k], 0x1000u + k);
    EXPECT_EQ(rig.s()->initialised, 0);
    EXPECT_EQ(avalanche_system_shutdown(rig.s()), ZARN_EINVAL);
  }
  AvalancheRig rig;
  // Creation number 3 fails, counting from 0, so chunks 0 to 2 hold 0x1000 to 0x1002 and are
  // released as 0x1002, 0x1001, 0x1000. The emitter pointers must be null again afterwards, and
  // the system must not count as initialised.
  rig.create_fail_at = 3;
  EXPECT_EQ(avalanche_system_init(rig.s()), 12);
  EXPECT_EQ(rig.released, (std::vector<uintptr_t>{0x1002, 0x1001, 0x1000}));
  EXPECT_EQ(rig.s()->initialised, 0);
  for (const AvalancheChunk& c : rig.s()->chunks) EXPECT_EQ(c.emitter, nullptr);
}

// Shutdown is refused while a member is registered and also while any chunk has a reset pending;
// each condition is set up alone so that neither can hide the other.
TEST(AvalancheSystem, ShutdownRefusesWhileAnythingIsInUseAndStopsAtARefusedRelease) {
  AvalancheRig rig;
  ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK);
  WorldObject* o = rig.object();
  ASSERT_EQ(avalanche_member_add(rig.s(), 1, o, 1.0f, 0, 0, 1.0f, 0), ZARN_OK);
  EXPECT_EQ(avalanche_system_shutdown(rig.s()), ZARN_EBUSY);
  int done = 0;
  ASSERT_EQ(avalanche_retire_self(rig.s(), &done), ZARN_OK);
  ASSERT_EQ(done, 1);
  EXPECT_EQ(o->borrows, 0u);
  rig.s()->chunks[9].reset_pending = 1;
  EXPECT_EQ(avalanche_system_shutdown(rig.s()), ZARN_EBUSY);
  rig.s()->chunks[9].reset_pending = 0;
  // Releases 0 to 4 succeed and number 5 is refused. The system stays initialised and chunk 5
  // keeps its emitter, so the next shutdown resumes there: 5 already released plus 59 more gives
  // 64, with none released twice.
  rig.release_fail_at = 5;
  EXPECT_EQ(avalanche_system_shutdown(rig.s()), ZARN_EBUSY);
  EXPECT_EQ(rig.released.size(), 5u);
  EXPECT_EQ(rig.s()->initialised, 1);
  EXPECT_NE(rig.s()->chunks[5].emitter, nullptr);
  rig.release_fail_at = -1;
  EXPECT_EQ(avalanche_system_shutdown(rig.s()), ZARN_OK);
  EXPECT_EQ(rig.released.size(), 64u);
}

TEST(AvalancheSystem, TheModuleBlockHoldsTheSystem) {
  AvalancheRig rig;
  // The vector is zero filled, which init accepts as a system not yet set up. One byte less than
  // the structure is refused, and the exact size is enough.
  std::vector<uint8_t> block(sizeof(AvalancheSystem) + 16);
  EXPECT_EQ(avalanche_record_init(nullptr, block.data(), sizeof(AvalancheSystem) - 1), ZARN_EINVAL);
  ASSERT_EQ(avalanche_record_init(nullptr, block.data(), sizeof(AvalancheSystem)), ZARN_OK);
  EXPECT_EQ(avalanche_record_init(nullptr, block.data(), sizeof(AvalancheSystem)), ZARN_EBUSY);
  EXPECT_EQ(avalanche_record_shutdown(nullptr, block.data(), sizeof(AvalancheSystem) - 1), ZARN_EINVAL);
  EXPECT_EQ(avalanche_record_shutdown(nullptr, nullptr, sizeof(AvalancheSystem)), ZARN_EINVAL);
  EXPECT_EQ(avalanche_record_shutdown(nullptr, block.data(), sizeof(AvalancheSystem)), ZARN_OK);
  EXPECT_EQ(rig.released.size(), 64u);
  EXPECT_EQ(avalanche_record_shutdown(nullptr, block.data(), sizeof(AvalancheSystem)), ZARN_EINVAL);
}

// Each test starts on an initialised system with no data and no members.
struct Fixture : ::testing::Test {
  AvalancheRig rig;
  void SetUp() override { ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK); }
  // Retiring here returns the borrows on the rig's objects before the rig itself is destroyed. The
  // result is not checked, since a test may already have retired everything.
  void TearDown() override {
    int done = 0;
    avalanche_retire_self(rig.s(), &done);
  }
  // Takes the count before the add, because the new member lands at that index. The check is an
  // EXPECT since gtest's ASSERT macros cannot be used in a function that returns a value.
  AvalancheMember* add(int32_t group, float duration, int32_t kind = 0) {
    const uint64_t n = rig.s()->member_count;
    EXPECT_EQ(avalanche_member_add(rig.s(), group, rig.object(), duration, 0, 0, 1.0f, kind), ZARN_OK);
    return rig.s()->members[n];
  }
};

using AvalancheData = Fixture;

TEST_F(AvalancheData, ShortDataAndMissingTrailersAreBadArguments) {
  ASSERT_EQ(rig.load({0x00, 0xEF, 0xBE, 0x02, 0, 0, 0}), ZARN_OK);
  add(1, 0.1f);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_EINVAL);
  // Here the data has no trailer at all. The load retired the member of the first half, so only
  // the zero-length one is left, and the missing trailer alone causes the refusal.
  ASSERT_EQ(rig.load(AvalancheDataBuilder().finish()), ZARN_OK);
  add(1, 0.0f);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_EINVAL);
  EXPECT_EQ(rig.s()->applied, 0);
}

TEST_F(AvalancheData, FramesOutOfRangeAreUnsupported) {
  // This and the pattern one higher are neighbouring floats, so together they pin the upper limit
  // exactly. The largest accepted count passes the range check and then fails for lack of points,
  // which is why its answer differs.
  const float most = x87_from_bits32(0x4D4CCCCCu);
  struct Case {
    float frames;
    int want;
  } cases[] = {
      {most, ZARN_EINVAL},  // in range: only its points are missing
      {x87_from_bits32(0x4D4CCCCDu), ZARN_ENOTSUP},
      {-1.0f, ZARN_ENOTSUP},
      {x87_from_bits32(0x80000001u), ZARN_ENOTSUP},
      {std::numeric_limits<float>::quiet_NaN(), ZARN_ENOTSUP},
      {std::numeric_limits<float>::infinity(), ZARN_ENOTSUP},
      {3.0f, ZARN_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // Loading again in each round retires the previous case's member and clears the way for a
    // fresh apply. The block holds exactly three points, so only the count of 3 can succeed.
    ASSERT_EQ(rig.load(AvalancheDataBuilder().member(0, 0, 0, 3, slide_point()).trailer().finish()), ZARN_OK);
    AvalancheMember* m = add(1, 0.1f);
    // Set after registration, which would otherwise derive the count from the duration.
    m->frames = c.frames;
    EXPECT_EQ(avalanche_data_apply(rig.s()), c.want);
  }
}

TEST_F(AvalancheData, TrailerCountsAndTheirBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int want;
  };
  // A value takes 8 bytes, so 32 of them need 256 and 255 is one short. An event takes 4, so one
  // value and two events need 16 bytes and the case below supplies 15.
  std::vector<uint8_t> full(256, 0), short_values(255, 0);
  // The over-limit cases carry all their bytes, 33 x 8 = 264 and 65 x 4 = 260, so it is the count
  // itself that is refused. Too large a count answers 129, while missing bytes answer 22.
  const Case cases[] = {
      {"33 values", AvalancheDataBuilder().member(1, 1, 1, {}).trailer_counts(33, 0).raw(std::vector<uint8_t>(264)).finish(), 129},
      {"65 events", AvalancheDataBuilder().member(1, 1, 1, {}).trailer_counts(0, 65).raw(std::vector<uint8_t>(260)).finish(), 129},
      {"32 values whole", AvalancheDataBuilder().member(1, 1, 1, {}).trailer_counts(32, 0).raw(full).finish(), 0},
      {"32 values a byte short", AvalancheDataBuilder().member(1, 1, 1, {}).trailer_counts(32, 0).raw(short_values).finish(), 22},
      {"events a byte short", AvalancheDataBuilder().member(1, 1, 1, {}).trailer_counts(1, 2).raw(std::vector<uint8_t>(15)).finish(), 22},
      {"three bytes of trailer", AvalancheDataBuilder().member(1, 1, 1, {}).raw({0, 0, 0}).finish(), 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(rig.load(c.data), ZARN_OK);
    add(4, 0.0f);
    EXPECT_EQ(avalanche_data_apply(rig.s()), c.want);
  }
}

TEST_F(AvalancheData, ApplyFillsMembersNewestFirstAndGroupsNewestFirst) {
  // Group 2 was made last, so its block comes first; inside group 1 the newer member first.
  std::vector<AvalanchePoint> a(3, slide_point(10)), b(4, slide_point(20)), c(3, slide_point(30));
  // The bytes follow the order of the walk, not of registration: c for the member of group 2 and
  // its trailer, then b for the newer and a for the older member of group 1, then their shared
  // trailer. The argument of slide_point tags each block, so path[3] below shows which one a
  // member received.
  const auto bytes = AvalancheDataBuilder()
                         .member(7, 8, 9, c)
                         .trailer({}, {{0, 5}})
                         .member(4, 5, 6, b)
                         .member(1, 2, 3, a)
                         .trailer({0xDEADBEEFu, 17}, {{1, 30}, {0, 3}})
                         .finish();
  ASSERT_EQ(rig.load(bytes), ZARN_OK);
  AvalancheMember* first = add(1, 0.1f);
  AvalancheMember* second = add(1, 4.0f / 30.0f);
  AvalancheMember* third = add(2, 0.1f);
  // A duration becomes frames at 30 per second, rounded once when stored as a float. Since 4/30 is
  // not exact in binary, the next line sets exactly 4 frames to match the four points of b.
  ASSERT_EQ(bits(second->frames), bits(x87_store_f32(x87_mul_f32_f32(4.0f / 30.0f, 30.0f))));
  second->frames = 4.0f;
  ASSERT_EQ(avalanche_data_apply(rig.s()), ZARN_OK);
  EXPECT_EQ(rig.s()->applied, 1);
  EXPECT_EQ(third->start[0], 7.0f);
  EXPECT_EQ(second->start[0], 4.0f);
  EXPECT_EQ(first->start[2], 3.0f);
  EXPECT_EQ(first->start[3], 1.0f);
  EXPECT_EQ(third->path[3], 30);
  EXPECT_EQ(second->path[3], 20);
  EXPECT_EQ(first->path[3], 10);
  // Group 2 is at the head of the list, so group 1 is its successor.
  const AvalancheGroup* g1 = rig.s()->groups->next;
  ASSERT_EQ(g1->id, 1);
  EXPECT_EQ(g1->values[0].value, 0xDEADBEEFu);
  EXPECT_EQ(g1->values[1].value, 17u);
  EXPECT_EQ(g1->values[1].word, 0u);
  ASSERT_EQ(g1->event_count, 2);
  EXPECT_EQ(g1->events[0].member, 1);
  EXPECT_EQ(g1->events[0].frame, 30);
  EXPECT_EQ(g1->events[1].frame, 3);
  uint16_t in_memory[2];
  // Copying the event's raw bytes checks the order of its two halves in memory, which the named
  // fields above cannot show. The builder takes the pair the other way round, member before frame.
  memcpy(in_memory, &g1->events[0], 4);
  EXPECT_EQ(in_memory[0], 30);  // frame first
  // A second apply does nothing until a registration clears applied.
  const uint8_t* path = first->path;
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_OK);
  EXPECT_EQ(first->path, path);
}

TEST_F(AvalancheData, ARejectedDataChangesNoMember) {
  // The first group's block is sound; the second's trailer is short.
  const auto bytes = AvalancheDataBuilder()
                         .member(5, 5, 5, 3, slide_point())
                         .trailer()
                         .member(6, 6, 6, 3, slide_point())
                         .trailer_counts(2, 0)
                         .finish();
  ASSERT_EQ(rig.load(bytes), ZARN_OK);
  AvalancheMember* older = add(1, 0.1f);
  AvalancheMember* newer = add(2, 0.1f);
  // The walk reaches the newer member first and its block is complete, yet its path and start stay
  // untouched. A fault anywhere in the data must leave no group half applied.
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_EINVAL);
  EXPECT_EQ(newer->path, nullptr);
  EXPECT_EQ(newer->start[0], 0.0f);
  EXPECT_EQ(older->path, nullptr);
  EXPECT_EQ(rig.s()->applied, 0);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_EINVAL);  // fails the same way again
}

// An unknown magic is not a load error: the request finishes and the system notes that it has no
// data. Apply then succeeds without doing anything, unlike after an unload, where it answers
// ZARN_ENOTSUP.
TEST_F(AvalancheData, AnotherMagicCompletesWithNoData) {
  auto bytes = AvalancheDataBuilder(0x02BEEF01u).member(0, 0, 0, 3, slide_point()).trailer().finish();
  ASSERT_EQ(rig.load(bytes), ZARN_OK);
  EXPECT_EQ(rig.requests.back().phase, 4u);
  EXPECT_EQ(rig.s()->no_data, 1);
  EXPECT_EQ(rig.s()->data, nullptr);
  EXPECT_EQ(rig.s()->active_request, nullptr);
  add(1, 0.1f);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_OK);
  EXPECT_EQ(rig.s()->applied, 0);
}

TEST_F(AvalancheData, LoadRetiresEarlierGroupsAndUnloadDropsTheData) {
  WorldObject* o = rig.object();
  ASSERT_EQ(avalanche_member_add(rig.s(), 1, o, 0.1f, 0, 0, 1, 0), ZARN_OK);
  const auto bytes = AvalancheDataBuilder().member(0, 0, 0, 3, slide_point()).trailer().finish();
  ASSERT_EQ(rig.load(bytes), ZARN_OK);
  EXPECT_EQ(rig.s()->groups, nullptr);
  EXPECT_EQ(o->borrows, 0u);
  AvalancheLoadRequest* q = &rig.requests.back();
  int done = 0;
  // Done loads repeat their answer; another system or size is refused.
  EXPECT_EQ(avalanche_load_request(q, rig.s(), rig.data.back().data(), rig.data.back().size(), &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(avalanche_load_request(q, rig.s(), rig.data.back().data(), 5, &done), ZARN_EBUSY);
  // Registered after the load, so it is the unload that has to retire this member.
  add(1, 0.1f);
  ASSERT_EQ(avalanche_unload_request(q, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.s()->data, nullptr);
  EXPECT_EQ(rig.s()->dropped, 1);
  EXPECT_EQ(rig.s()->groups, nullptr);
  EXPECT_EQ(q->phase, 0u);
  // Registration still works once the data is dropped; it is apply that refuses. The request is
  // back at phase 0, so unloading it a second time is a bad argument.
  add(1, 0.1f);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_ENOTSUP);
  EXPECT_EQ(avalanche_unload_request(q, &done), ZARN_EINVAL);
}

TEST_F(AvalancheData, AnUnloadAfterAReplacementLeavesTheNewData) {
  ASSERT_EQ(rig.load(AvalancheDataBuilder().trailer().finish()), ZARN_OK);
  ASSERT_EQ(rig.load(AvalancheDataBuilder().trailer().trailer().finish()), ZARN_OK);
  AvalancheMember* m = add(3, 0.0f);
  const uint8_t* now = rig.s()->data;
  // The system points straight into the rig's buffer, so the bytes must outlive the load until
  // they are unloaded or replaced.
  ASSERT_EQ(now, rig.data.back().data());
  int done = 0;
  // The old request no longer owns the current data. Its unload finishes and resets only itself;
  // dropping the data or retiring member m here would break the newer load.
  EXPECT_EQ(avalanche_unload_request(&rig.requests[0], &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.s()->data, now);
  EXPECT_EQ(rig.s()->dropped, 0);
  EXPECT_EQ(rig.s()->groups->members, m);
  EXPECT_EQ(rig.requests[0].phase, 0u);
}

TEST_F(AvalancheData, ABusySystemRefusesRequestsAndRegistrations) {
  AvalancheLoadRequest q = {};
  const auto bytes = AvalancheDataBuilder().trailer().finish();
  int done = 0;
  rig.s()->restore_busy = 1;
  EXPECT_EQ(avalanche_load_request(&q, rig.s(), bytes.data(), bytes.size(), &done), ZARN_EBUSY);
  EXPECT_EQ(avalanche_member_add(rig.s(), 1, rig.object(), 1, 0, 0, 1, 0), ZARN_EBUSY);
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_EBUSY);
  // With restore_allowed set, apply gets past the busy check. It succeeds because there is neither
  // data nor a member to work on.
  rig.s()->restore_allowed = 1;
  EXPECT_EQ(avalanche_data_apply(rig.s()), ZARN_OK);
  rig.s()->restore_busy = rig.s()->restore_allowed = 0;
  EXPECT_EQ(avalanche_load_request(&q, rig.s(), bytes.data(), 3, &done), ZARN_EINVAL);
  WorldObject* retiring = rig.object();
  retiring->retired = 1;
  EXPECT_EQ(avalanche_member_add(rig.s(), 1, retiring, 1, 0, 0, 1, 0), ZARN_EINVAL);
  EXPECT_EQ(rig.s()->groups, nullptr);
}

TEST_F(AvalancheData, MembersMarkTheirObjectsAndStopAt256) {
  WorldObject* o = rig.object();
  // The top byte is replaced by the member index, bit 0x00020000 is set and the other bits are
  // kept: 0x12345678 becomes 0x00365678 for index 0, as 0x34 with that bit set is 0x36.
  o->lit.group = 0x12345678u;
  ASSERT_EQ(avalanche_member_add(rig.s(), 9, o, 2.0f, 0.5f, 0.25f, 1.5f, 5), ZARN_OK);
  EXPECT_EQ(o->lit.group, 0x00365678u);
  EXPECT_EQ(o->lit.byte96 & 2, 2);
  EXPECT_EQ(o->borrows, 1u);
  const AvalancheMember* m = rig.s()->members[0];
  // Duration and both fades are turned into frames at 30 per second: 2.0 gives 60, 0.5 gives 15
  // and 0.25 gives 7.5, so fractions are kept.
  EXPECT_EQ(m->frames, 60.0f);
  EXPECT_EQ(m->fade_in, 15.0f);
  EXPECT_EQ(m->fade_out, 7.5f);
  EXPECT_EQ(m->speed, 1.5f);
  EXPECT_EQ(m->persistent, 1);
  // The same object again: a second member and a second borrow, index 1 in the top byte.
  o->lit.group = 0xFFFFFFFFu;
  ASSERT_EQ(avalanche_member_add(rig.s(), 9, o, 2.0f, 0, 0, 1, 4), ZARN_OK);
  EXPECT_EQ(o->lit.group, 0x01FFFFFFu);
  EXPECT_EQ(o->borrows, 2u);
  EXPECT_EQ(rig.s()->members[1]->persistent, 0);
  EXPECT_EQ(rig.s()->groups->next, nullptr);
  // Adds 254 members to the two above, spread over groups 0, 1 and 2. Indices 0 to 255 are all
  // that the top byte of the object's group word can hold.
  for (int k = 2; k < 256; ++k) ASSERT_EQ(avalanche_member_add(rig.s(), k % 3, rig.object(), 1, 0, 0, 1, 0), ZARN_OK);
  WorldObject* last = rig.object();
  EXPECT_EQ(avalanche_member_add(rig.s(), 1, last, 1, 0, 0, 1, 0), ZARN_ENOTSUP);
  EXPECT_EQ(last->borrows, 0u);
  EXPECT_EQ(rig.s()->member_count, 256u);
  // Refused borrows free what they made.
  int done = 0;
  ASSERT_EQ(avalanche_retire_self(rig.s(), &done), ZARN_OK);
  EXPECT_EQ(o->borrows, 0u);
  WorldObject* full = rig.object();
  // A borrow count at its maximum cannot be raised, so the add is refused at that step. The retire
  // above emptied the list first, so a group or member left behind by the refusal would show.
  full->borrows = UINT64_MAX;
  EXPECT_EQ(avalanche_member_add(rig.s(), 1, full, 1, 0, 0, 1, 0), ZARN_EBUSY);
  EXPECT_EQ(rig.s()->groups, nullptr);
  EXPECT_EQ(rig.s()->member_count, 0u);
}

TEST_F(AvalancheData, ChunkMatrixAndColourLookups) {
  ASSERT_EQ(rig.load(AvalancheDataBuilder().member(0, 0, 0, 3, slide_point(99)).trailer().finish()), ZARN_OK);
  WorldObject* o = rig.object();
  ASSERT_EQ(avalanche_member_add(rig.s(), 1, o, 0.1f, 0, 0, 1, 0), ZARN_OK);
  const float* colour = nullptr;
  const uint8_t* point = nullptr;
  // A registered member with neither chunk nor path is a valid answer with two null pointers, not
  // an error.
  ASSERT_EQ(avalanche_chunk_colour_get(rig.s(), o, &colour, &point), ZARN_OK);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(point, nullptr);  // not applied yet
  ASSERT_EQ(avalanche_data_apply(rig.s()), ZARN_OK);
  AvalancheChunk* c = &rig.s()->chunks[17];
  AvalancheMember* m = rig.s()->members[0];
  // Member and chunk are linked by hand in both directions, as the lookups go from object to
  // member to chunk. The link is undone further down, before the fixture retires the member.
  c->member = m;
  m->chunk = c;
  for (int k = 0; k < 16; ++k) c->display_matrix[k] = (float)(k + 1);
  c->scale = 0.5f;
  c->display_position[0] = 10, c->display_position[1] = 20, c->display_position[2] = 30, c->display_position[3] = 1;
  float out[16];
  // Fills the output with a value no result uses, so an untouched element can be told from a
  // written one.
  for (float& f : out) f = -7.0f;
  ASSERT_EQ(avalanche_chunk_matrix_get(rig.s(), o, out), ZARN_OK);
  // The first twelve elements are multiplied by the scale, so element 4 is 5 x 0.5 = 2.5. The last
  // four come from the display position, unscaled, and replace the chunk's own 13 to 16.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(out[k], (float)(k + 1) * 0.5f) << k;
  EXPECT_EQ(out[12], 10.0f);
  EXPECT_EQ(out[15], 1.0f);
  for (float& f : out) f = -7.0f;
  // For an object that is not a member the matrix lookup still answers ZARN_OK and leaves the
  // output alone, so callers cannot use the status to tell whether a matrix was written. The
  // colour lookup answers ZARN_ENODATA instead.
  ASSERT_EQ(avalanche_chunk_matrix_get(rig.s(), rig.object(), out), ZARN_OK);
  EXPECT_EQ(out[0], -7.0f);
  ASSERT_EQ(avalanche_chunk_colour_get(rig.s(), o, &colour, &point), ZARN_OK);
  EXPECT_EQ(colour, c->display_colour);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point[0], 99);
  // The controllers' view of the same chunk.
  AvalancheChunkView view;
  ASSERT_TRUE(avalanche_chunk_view(nullptr, rig.s(), 17, &view));
  EXPECT_EQ(view.object, o);
  // The view gives the row as stored, 5 and not 2.5, with the scale beside it for the caller to
  // apply.
  EXPECT_EQ(view.rows[4], 5.0f);
  EXPECT_EQ(view.scale, 0.5f);
  EXPECT_EQ(view.position[2], 30.0f);
  // Chunks run from 0 to 63, so 64 is the first index out of range.
  EXPECT_FALSE(avalanche_chunk_view(nullptr, rig.s(), 64, &view));
  EXPECT_EQ(avalanche_view_stopped(nullptr, rig.s()), 0);
  c->member = nullptr;
  m->chunk = nullptr;
  // An object whose index is not a member, or whose member is another object.
  WorldObject* stranger = rig.object();
  // The top byte names index 5 while only one member exists.
  stranger->lit.group = 0x05000000u;
  EXPECT_EQ(avalanche_chunk_colour_get(rig.s(), stranger, &colour, &point), ZARN_ENODATA);
  // Index 0 does exist but belongs to o, so the lookup must also compare the member's object and
  // not rely on the index alone.
  stranger->lit.group = 0;
  EXPECT_EQ(avalanche_chunk_colour_get(rig.s(), stranger, &colour, &point), ZARN_ENODATA);
  stranger->retired = 1;
  EXPECT_EQ(avalanche_chunk_colour_get(rig.s(), stranger, &colour, &point), ZARN_EINVAL);
}

}  // namespace
