/*
 * Checks the reset that starts a new epoch: it raises the generation of each timeline the riders
 * use, counts one more step and sets the step number to zero. The fixture gives three riders two
 * timelines, so one is reachable twice. Refused resets are compared with a snapshot to show that
 * nothing changed, and the last test makes the same call through the simulation's table.
 */
#include <gtest/gtest.h>

#include "game/loop/sim_neighbours.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/step_session.h"

namespace {

// Three riders, two sharing one timeline.
struct EpochFixture {
  StepSession rig;
  PoseTimeline a = {}, b = {};
  Rider* r0 = rig.add_human();
  Rider* r1 = rig.add_human();
  Rider* r2 = rig.add_computer();
  EpochFixture() {
    r0->visuals.pose_timeline = &a;
    r1->visuals.pose_timeline = &b;
    r2->visuals.pose_timeline = &a;
    // Different starting values, so a mix-up between the two timelines would show.
    a.generation = 4;
    b.generation = 9;
  }
};
// The data sits in a plain struct apart from the test class, so a test can also build fresh copies
// of it in a loop.
struct EpochReset : ::testing::Test, EpochFixture {};

TEST_F(EpochReset, EveryDistinctTimelineIsResetOnceAndANewEpochBegins) {
  const uint64_t count = rig.s->physics.step_count;
  ASSERT_EQ(player_frame_timeline_reset(rig.s), ZARN_OK);
  EXPECT_EQ(a.generation, 5u);  // shared by two slots, reset once
  EXPECT_EQ(b.generation, 10u);
  EXPECT_EQ(rig.s->physics.step_count, count + 1);
  EXPECT_EQ(rig.s->physics.step_number, 0u);
}

TEST_F(EpochReset, ARefusedResetTouchesNothing) {
  struct Case {
    const char* name;
    void (*setup)(EpochFixture*);
    int rc;
  } cases[] = {
      {"step owner", [](EpochFixture* f) { f->rig.s->staging.owner = f; }, ZARN_EBUSY},
      {"step prepared", [](EpochFixture* f) { f->rig.record()->state = 1; }, ZARN_EBUSY},
      {"step running", [](EpochFixture* f) { f->rig.record()->running = 1; }, ZARN_EBUSY},
      {"halted", [](EpochFixture* f) { f->rig.s->physics.halted = 1; }, ZARN_EBUSY},
      {"not open", [](EpochFixture* f) { f->rig.s->initialised = 0; }, ZARN_EINVAL},
      {"step count spent", [](EpochFixture* f) { f->rig.s->physics.step_count = UINT64_MAX; }, ZARN_EOVERFLOW},
      // The second timeline is spent: the first one is not reset either.
      {"a generation spent", [](EpochFixture* f) { f->b.generation = UINT64_MAX; }, ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    EpochFixture f;
    c.setup(&f);
    // Taken after the setup, since some setups change these very values, for example step_count to
    // UINT64_MAX.
    const uint64_t count = f.rig.s->physics.step_count, number = f.rig.s->physics.step_number;
    const uint64_t ga = f.a.generation, gb = f.b.generation;
    EXPECT_EQ(player_frame_timeline_reset(f.rig.s), c.rc) << c.name;
    // Matters most when b is spent: a could still go from 4 to 5, so it staying at 4 shows that
    // all timelines are checked before the first is changed.
    EXPECT_EQ(f.a.generation, ga) << c.name;
    EXPECT_EQ(f.b.generation, gb) << c.name;
    EXPECT_EQ(f.rig.s->physics.step_count, count) << c.name;
    EXPECT_EQ(f.rig.s->physics.step_number, number) << c.name;
  }
}

TEST_F(EpochReset, TheSimulationReachesItThroughItsRiderTable) {
  SimRiderOps ops = {};
  pose_timeline_sim_fill(&ops);
  ASSERT_NE(ops.timeline_reset, nullptr);
  EXPECT_EQ(ops.timeline_reset(ops.context, rig.s), ZARN_OK);
  // The generation going from 9 to 10 shows that the table entry performs the real reset and does
  // not merely return OK.
  EXPECT_EQ(b.generation, 10u);
}

}  // namespace
