// The retire's ends of a PreRace operation: a start whose run is still resetting riders is
// carried on to its end, and a live operation is committed for its owner.
#include "game/loop/race_session_prerace.h"

#include <gtest/gtest.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/race_doubles.h"

namespace {

// A PreRace start by owner whose first opponent has not finished resetting.
void start_pending(RaceRig& rig, const void* owner) {
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  StepResult running = {};
  race_double(s->opponents[0])->reset_script.push_back({0, running});
  int32_t is_owner = 0;
  ASSERT_EQ(race_session_prerace_start(s, rig.module(), owner, &is_owner), ZARN_EBUSY);
  ASSERT_EQ(is_owner, 1);
}

TEST(RaceSessionPreRace, APendingStartRunsOnForItsOwnerToItsEnd) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  int owner = 0, other = 0;
  start_pending(rig, &owner);
  EXPECT_EQ(race_session_prerace_start_pending(s), 1);
  EXPECT_EQ(race_session_prerace_live(s, &owner), 2u);
  EXPECT_EQ(race_session_prerace_live(s, &other), 1u);
  EXPECT_EQ(race_session_prerace_live(s, nullptr), 1u);
  // Still resetting: the step says so and is not done.
  StepResult running = {};
  race_double(s->opponents[0])->reset_script.push_back({0, running});
  StepResult r = {};
  EXPECT_EQ(race_session_prerace_start_finish(s, rig.module(), &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(race_session_prerace_start_pending(s), 1);
  // The rider finishes: the run ends and the operation with it.
  EXPECT_EQ(race_session_prerace_start_finish(s, rig.module(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(race_session_prerace_start_pending(s), 0);
  EXPECT_EQ(race_session_prerace_live(s, &owner), 0u);
  EXPECT_EQ(s->reset.owner, nullptr);
  // Nothing pending: done at once.
  EXPECT_EQ(race_session_prerace_start_finish(s, rig.module(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(race_session_prerace_start_finish(s, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(race_session_prerace_start_finish(nullptr, rig.module(), &r), ZARN_EINVAL);
}

// A rider failure stops the run: the start is no longer pending but the operation stays
// live until its commit, which only its owner (or the session for whoever holds it) makes.
TEST(RaceSessionPreRace, AStoppedStartIsFinishedByTheCommitOfItsHolder) {
  for (bool for_owner : {true, false}) {
    SCOPED_TRACE(for_owner ? "owner" : "session");
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    RaceSession* s = rig.session();
    int owner = 0, other = 0;
    start_pending(rig, &owner);
    race_double(s->opponents[0])->reset_script.push_back({ZARN_EIO, StepResult{}});
    StepResult r = {};
    EXPECT_EQ(race_session_prerace_start_finish(s, rig.module(), &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, ZARN_EIO);
    EXPECT_EQ(race_session_prerace_start_pending(s), 0);
    EXPECT_EQ(race_session_prerace_live(s, &owner), 2u);
    EXPECT_EQ(race_session_prerace_finish(s, &other, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(race_session_prerace_live(s, &owner), 2u);
    EXPECT_EQ(race_session_prerace_finish(s, for_owner ? static_cast<const void*>(&owner) : nullptr, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, ZARN_EIO);
    EXPECT_EQ(race_session_prerace_live(s, &owner), 0u);
    EXPECT_EQ(s->reset.owner, nullptr);
    EXPECT_EQ(s->reset.kind, 0u);
    // Nothing live: done at once.
    EXPECT_EQ(race_session_prerace_finish(s, nullptr, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(race_session_prerace_finish(nullptr, nullptr, &r), ZARN_EINVAL);
  }
}

}  // namespace
