/*
 * Checks how loud a running avalanche sounds and who keeps that sound alive. The proximity query
 * reduces the running chunks to a count, a nearest distance and means, the volume call turns those
 * into a level of at most 127, and the update passes the level on to the sound. Acquire and
 * release bind one rumble to one sound and one system and count its users. The binding ends only
 * when the last release completes, even after a failed start.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/avalanche/avalanche_rig.h"
#include "tests/support/avalanche_data_builder.h"

namespace {

struct RumbleFixture : ::testing::Test {
  AvalancheRig rig;
  void SetUp() override { ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK); }
  void TearDown() override {
    int done = 0;
    // A stop left held by a test is let go first, so it cannot stall the retire below.
    rig.stop_hold = 0;
    for (int k = 0; k < 4 && !done; ++k) avalanche_retire_self(rig.s(), &done);
  }
  // A running group of n members of 30 frames, its chunks placed by hand.
  uint32_t running(int32_t group, uint32_t n, int32_t kind = 0) {
    // The gtest ASSERT macros return from a void function, so the work sits in a helper and the
    // slot comes back through a field. After a failure, this returns whatever slot held before.
    ASSERT_RUNNING(group, n, kind);
    return slot;
  }
  uint32_t slot = AVALANCHE_NO_SLOT;
  void ASSERT_RUNNING(int32_t group, uint32_t n, int32_t kind) {
    AvalancheDataBuilder b;
    for (uint32_t k = 0; k < n; ++k)
      ASSERT_EQ(avalanche_member_add(rig.s(), group, rig.object(), 1.0f, 0, 0, 1.0f, kind), ZARN_OK);
    // The data follows every group registered so far, newest first.
    for (const AvalancheGroup* g = rig.s()->groups; g; g = g->next) {
      // One record for each member of each group, then a trailer per group. After running(1, 2) a
      // call of running(2, 1) writes one member, a trailer, two members and a trailer.
      for (const AvalancheMember* m = g->members; m; m = m->next) b.member(0, 0, 0, 30, slide_point());
      b.trailer();
    }
    // Set directly, without a load request. The older buffers stay in rig.data, so runs already
    // started keep valid data.
    rig.data.push_back(b.finish());
    rig.s()->data = rig.data.back().data();
    rig.s()->data_size = rig.data.back().size();
    ASSERT_EQ(rig.start(group, &slot), ZARN_OK);
    ASSERT_NE(slot, AVALANCHE_NO_SLOT);
  }
};

using AvalancheProximityQuery = RumbleFixture;

TEST_F(AvalancheProximityQuery, NoChunkGivesTheEmptyAnswer) {
  const float at[3] = {1, 2, 3};
  const float base[4] = {0, 0, 0, 1};
  AvalancheProximity p;
  // Filled with junk so that a field the query leaves unwritten would show.
  memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(avalanche_proximity_query(rig.s(), at, base, &p), ZARN_OK);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.nearest, 999999.0f);
  EXPECT_EQ(p.persistent, 0);
  // With no chunks there is nothing to average, so the means are NaN and nearest keeps its large
  // starting value. The volume call must still turn this into 0.
  EXPECT_TRUE(std::isnan(p.mean[0]));
  EXPECT_TRUE(std::isnan(p.mean_scale));
  EXPECT_EQ(avalanche_rumble_volume(&p), 0);
  EXPECT_EQ(avalanche_proximity_query(nullptr, at, base, &p), ZARN_EINVAL);
}

TEST_F(AvalancheProximityQuery, MeansAndNearestOverEveryRunningChunk) {
  running(1, 2, 5);
  // The next call overwrites slot, so the first value is kept to prove the two groups run in
  // separate slots.
  const uint32_t first = slot;
  running(2, 1);
  ASSERT_NE(first, slot);
  // The distances from the origin are 100, 300 and 50, so nearest is 50. The mean x is 100/3, the
  // mean y is 300/3 = 100, and scales 1, 2 and 3 average to 2. Which chunk gets which place does
  // not matter.
  const float where[3][3] = {{100, 0, 0}, {0, 300, 0}, {0, 0, -50}};
  int k = 0;
  for (AvalancheChunk& c : rig.s()->chunks) {
    if (!c.member) continue;
    memcpy(c.display_position, where[k], 12);
    c.display_position[3] = 1.0f;
    c.scale = (float)(k + 1);
    ++k;
  }
  ASSERT_EQ(k, 3);
  // One chunk far off: beyond the counting distance.
  const float at[3] = {0, 0, 0};
  const float base[4] = {0, 0, 0, 0};
  AvalancheProximity p;
  ASSERT_EQ(avalanche_proximity_query(rig.s(), at, base, &p), ZARN_OK);
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(p.nearest, 50.0f);
  EXPECT_EQ(p.persistent, 1);
  EXPECT_FLOAT_EQ(p.mean[0], 100.0f / 3.0f);
  EXPECT_FLOAT_EQ(p.mean[1], 100.0f);
  EXPECT_FLOAT_EQ(p.mean[3], 1.0f);
  EXPECT_FLOAT_EQ(p.mean_scale, 2.0f);
  // Relies on element 0 being one of the three running chunks; moving it out of range takes the
  // count from 3 to 2.
  rig.s()->chunks[0].display_position[0] = 3.0e8f;
  ASSERT_EQ(avalanche_proximity_query(rig.s(), at, base, &p), ZARN_OK);
  EXPECT_EQ(p.count, 2u);
}

TEST(AvalancheRumbleVolume, FallsWithTheNearestDistance) {
  // The rows fit a level that falls in a straight line to 0 at distance 10000, about 0.107 per
  // unit, times the mean scale, cut to a whole number. At 9000 that gives 107; at 8800 it would be
  // about 128 and is held at 127; at 0 with scale 0.05 it is 53. A negative scale or a NaN
  // distance gives 0.
  struct Case {
    float nearest, scale;
    int32_t want;
  } cases[] = {
      {0.0f, 1.0f, 127},    {8800.0f, 1.0f, 127}, {9000.0f, 1.0f, 107}, {9990.0f, 1.0f, 1},
      {10000.0f, 1.0f, 0},  {20000.0f, 1.0f, 0},  {0.0f, 0.05f, 53},    {0.0f, -1.0f, 0},
      {NAN, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nearest);
    AvalancheProximity p = {};
    p.nearest = c.nearest;
    p.mean_scale = c.scale;
    EXPECT_EQ(avalanche_rumble_volume(&p), c.want);
  }
  EXPECT_EQ(avalanche_rumble_volume(nullptr), 0);
}

using AvalancheRumbleUse = RumbleFixture;

TEST_F(AvalancheRumbleUse, APlayingRumbleCountsUsersAndTheLastStopsIt) {
  // Only the address of the token matters: it stands for the sound the rumble is bound to.
  int token = 0;
  ASSERT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_OK);
  EXPECT_EQ(rig.plays, 1);
  EXPECT_EQ(rig.rumble.playing, 1);
  EXPECT_EQ(rig.rumble.sound_id, 7);
  EXPECT_EQ(rig.played_volume, 0);  // nothing running yet
  EXPECT_EQ(rig.rumble.position_link, rig.rumble.position);
  ASSERT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_OK);
  EXPECT_EQ(rig.rumble.users, 2u);
  EXPECT_EQ(rig.plays, 1);
  int other = 0;
  // A bound rumble accepts more users of the same sound, but a different one is turned away as
  // busy.
  EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &other, rig.s()), ZARN_EBUSY);
  int done = 0;
  // Two users become one, so this release is done at once and must not touch the sound.
  ASSERT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(rig.stops.empty());
  // The last user's release has to stop the sound. While the stop is held, the release answers
  // busy with done 0 and must be called again; the rumble stays bound meanwhile.
  rig.stop_hold = 1;
  EXPECT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.rumble.stop_clean, 1);
  EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_EBUSY);  // stopping
  rig.stop_hold = 0;
  ASSERT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  // The held attempt is not in the list, so one entry means the sound was stopped once.
  EXPECT_EQ(rig.stops, std::vector<int32_t>{7});
  EXPECT_EQ(rig.rumble.sound, nullptr);
  EXPECT_EQ(rig.rumble.system, nullptr);
  EXPECT_EQ(rig.rumble.position_link, nullptr);
  EXPECT_EQ(rig.rumble.users, 0u);
}

TEST_F(AvalancheRumbleUse, AFailedStartAnswersBusyUntilTheReleaseReturnsItsErrorOnce) {
  int token = 0;
  // The scripted play fails but still hands out id 7, so there is an instance to clean up.
  rig.play_error = 5;
  EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), 5);
  EXPECT_EQ(rig.rumble.starting, 1);
  EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_EBUSY);
  // The failed acquire counted its user and the refused repeat added none, so one release is
  // enough to undo it.
  EXPECT_EQ(rig.rumble.users, 1u);
  int done = 0;
  // The status here is the start's stored error, not a failure of the release: done is 1 and the
  // rumble is free.
  EXPECT_EQ(avalanche_rumble_release(&rig.rumble, &done), 5);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.stops, std::vector<int32_t>{7});  // the started instance is stopped
  EXPECT_EQ(rig.rumble.starting, 0);
  rig.play_error = 0;
  // The error was given out once, so a fresh acquire and release carry no trace of it.
  ASSERT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_OK);
  ASSERT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  // A rider pick that fails is latched the same way.
  rig.rider_error = ZARN_ENODATA;
  EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_ENODATA);
  EXPECT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_ENODATA);
  EXPECT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_EINVAL);  // unbound now
}

TEST_F(AvalancheRumbleUse, UpdateFollowsTheRiderAndKeepsThePlaceWithNothingCounted) {
  running(1, 1);
  AvalancheChunk* c = rig.s()->members[0]->chunk;
  c->display_position[0] = 50, c->display_position[1] = 0, c->display_position[2] = 0, c->display_position[3] = 1;
  c->scale = 1.0f;
  int token = 0;
  // No acquire is needed in this test: starting the run has already bound the rumble, and stopping
  // it unbinds it again.
  const uint64_t r = avalanche_rumble_update(&rig.rumble, &token);
  // The result packs two values: done in the upper 32 bits and the status in the lower. So 1 << 32
  // is done with ZARN_OK, and a bare status further down means not done.
  EXPECT_EQ(r, 1ull << 32);
  EXPECT_EQ(rig.slot_volume, 127);
  EXPECT_EQ(rig.rumble.position[0], 50.0f);
  EXPECT_EQ(rig.rumble.proximity.count, 1u);
  // 9500 lies on the falling part of the volume curve, so the level must be strictly between
  // silence and full.
  c->display_position[0] = 9500.0f;
  EXPECT_EQ(avalanche_rumble_update(&rig.rumble, &token), 1ull << 32);
  EXPECT_LT(rig.slot_volume, 127);
  EXPECT_GT(rig.slot_volume, 0);
  // The rider gone: done, nothing changes.
  rig.rider_gone = 1;
  // A value the volume call does not produce; finding it unchanged shows that no volume was set.
  rig.slot_volume = -5;
  EXPECT_EQ(avalanche_rumble_update(&rig.rumble, &token), 1ull << 32);
  EXPECT_EQ(rig.slot_volume, -5);
  rig.rider_gone = 0;
  rig.rider_error = ZARN_ERANGE;
  EXPECT_EQ(avalanche_rumble_update(&rig.rumble, &token), (uint64_t)ZARN_ERANGE);
  rig.rider_error = 0;
  EXPECT_EQ(avalanche_rumble_update(nullptr, &token), (uint64_t)ZARN_EINVAL);
  // Nothing counted: the sound stays where it was, silent.
  ASSERT_EQ(avalanche_run_stop(rig.s(), slot), ZARN_OK);
  EXPECT_EQ(avalanche_rumble_update(&rig.rumble, &token), (uint64_t)ZARN_EINVAL);  // unbound by the stop
}

}  // namespace

TEST_F(AvalancheRumbleUse, TheSoundSystemsRefusalComesBeforeAnyCountAndTheReleaseNeedsItsOwner) {
  int token = 0;
  // Whatever code the sound system answers must come back as it is, with no user counted, no sound
  // bound and nothing played.
  for (const int code : {ZARN_EINVAL, ZARN_EPERM, ZARN_EBUSY}) {
    SCOPED_TRACE(code);
    rig.acquire_check_error = code;
    EXPECT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), code);
    EXPECT_EQ(rig.rumble.users, 0u);
    EXPECT_EQ(rig.rumble.sound, nullptr);
    EXPECT_EQ(rig.plays, 0);
  }
  rig.acquire_check_error = 0;
  ASSERT_EQ(avalanche_rumble_acquire(&rig.rumble, &token, rig.s()), ZARN_OK);
  rig.release_check_error = ZARN_EPERM;
  // Starts at 1 so that the 0 expected below proves the refused release wrote it.
  int done = 1;
  EXPECT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_EPERM);
  EXPECT_EQ(done, 0);
  // The user is still counted after the refusal, so the same release can be tried again and
  // succeed.
  EXPECT_EQ(rig.rumble.users, 1u);
  EXPECT_TRUE(rig.stops.empty());
  rig.release_check_error = 0;
  ASSERT_EQ(avalanche_rumble_release(&rig.rumble, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  // Three refused acquires and the granted one give four 1s; the refused release and its retry
  // give two 0s. Each call asked the sound system exactly once.
  EXPECT_EQ(rig.sound_checks, (std::vector<int>{1, 1, 1, 1, 0, 0}));
}
