/*
 * Steps the race phase machine one tick at a time and checks when it moves on, what it clears and
 * when it refuses. The fixture supplies a session with two human riders and a race table whose
 * finish times the tests set directly, so a test decides when the race is over. Phases are entered
 * through the session's own setter, then race_state_step is called and the session's phase, clocks
 * and pending request are read back. The last test reaches the same step through the player
 * frame's table, together with the wait and stop answers of the tail stages.
 */
#include "game/rider/frame/race_state.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/record/stage_tail_words.h"
#include "host/common/status.h"
#include "tests/support/step_session.h"
#include "tests/support/test_env.h"

namespace {

// The session's race table answering each human's finish time.
struct FinishTimes {
  // A rider without an entry reports -1, which counts as not finished.
  std::map<const Rider*, float> times;
  RaceSessionOps ops = *race_session_ops_unbuilt();
  FinishTimes() {
    // The table points back at this object, so it must stay in place while a session uses it.
    ops.context = this;
    ops.rider_status = [](void* c, Rider* r, RiderStatus* out) {
      *out = {};
      auto& t = static_cast<FinishTimes*>(c)->times;
      out->finish_time = t.count(r) ? t[r] : -1.0f;
      return 0;
    };
  }
};

struct RaceState : ::testing::Test {
  StepSession rig;
  FinishTimes finish;
  Rider* a = nullptr;
  Rider* b = nullptr;
  RacePool pool = {};
  RacePositionTracker tracker = {};
  void SetUp() override {
    rig.s->pool = &pool;  // a usable session takes phase changes
    rig.s->tracker = &tracker;
    rig.context->race_ops = &finish.ops;
    rig.context->ready = 1;
    a = rig.add_human();
    // Two humans are needed to tell "one has finished" from "all have finished".
    b = rig.add_human();
  }
  void enter(uint32_t phase) { race_session_phase_set(rig.s, phase); }
};

TEST_F(RaceState, GameInitAndFreerideMoveOn) {
  enter(RACE_PHASE_GAME_INIT);
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.s->phase, RACE_PHASE_FREERIDE);
  // Set by hand so that the step has something to clear.
  rig.s->opponents_placed = 1;
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.s->phase, RACE_PHASE_RACE);
  EXPECT_EQ(rig.s->opponents_placed, 0);  // entering Freeride disables computer group A
}

TEST_F(RaceState, CountdownRunsOutIntoTheRace) {
  enter(RACE_PHASE_COUNTDOWN);
  int steps = 0;
  // The bound of 1000 ends the loop if the phase never changes, so a failure shows up as a wrong
  // count and not as a hang.
  while (rig.s->phase == RACE_PHASE_COUNTDOWN && steps < 1000) {
    ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
    if (steps == 0) {
      EXPECT_EQ(rig.s->countdown_ticks, RACE_COUNTDOWN_TICKS - 1);
    }
    ++steps;
  }
  // The first step already takes one tick off, and one step beyond the last tick makes the phase
  // change, hence the extra one.
  EXPECT_EQ(steps, RACE_COUNTDOWN_TICKS + 1);
  EXPECT_EQ(rig.s->phase, RACE_PHASE_RACE);
  // Leaving the countdown clears what is left of it.
  rig.s->countdown_ticks = 5;
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.s->countdown_ticks, 0);
}

TEST_F(RaceState, TheRaceEndsOnceEveryHumanHasFinished) {
  enter(RACE_PHASE_PRERACE);
  // A leftover value, to show that the pre-race phase zeroes the clock before the race counts from
  // 1.
  rig.s->race_clock = 77;
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.s->race_clock, 0u);
  enter(RACE_PHASE_RACE);
  finish.times[a] = 10.0f;
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
    EXPECT_EQ(rig.s->race_clock, i);
    EXPECT_EQ(rig.context->pending, 0u);
  }
  finish.times[b] = 12.0f;
  // The step that sees the last finish still counts, so the clock goes to 4, and it changes the
  // phase and leaves the request in the same call. The request is then cleared by hand to show
  // that the next step does not raise it again or move the clock.
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.s->phase, RACE_PHASE_END_RACE);
  EXPECT_EQ(rig.context->pending, 5u);
  rig.context->pending = 0;
  ASSERT_EQ(race_state_step(rig.s), ZARN_OK);
  EXPECT_EQ(rig.context->pending, 0u);  // asked once
  EXPECT_EQ(rig.s->race_clock, 4u);
}

TEST_F(RaceState, TheFinishReadyLinesAtTheFirstRaceTickAndWhenReady) {
  enter(RACE_PHASE_RACE);
  a->select.selection = 0;
  b->select.selection = 1;
  b->ground.disqualified = 1;
  b->ground.contact_timer = -1.0f;
  // Rider b gets values unlike the defaults, so each printed field can be traced to its rider; a
  // shows the zero defaults.
  b->position.bounds.position = {{1.0f, 2.5f, -3.0f, 1.0f}};
  test_env_set("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE", "yes");
  std::string lines[3];
  for (std::string& l : lines) {
    // Only the third pass has both riders finished. The first pass prints because it is the first
    // race tick, the second has no reason to print, and the third prints with ready=1.
    if (&l == &lines[2]) finish.times[a] = finish.times[b] = 1.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(race_state_step(rig.s), ZARN_OK);
    l = testing::internal::GetCapturedStderr();
  }
  test_env_unset("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE");
  EXPECT_EQ(lines[0],
            "HUD47_FINISH_READY ready=0 tick=40 state_ticks=1 player=0 contact=0 disqualified=0 position=0/0/0\n"
            "HUD47_FINISH_READY ready=0 tick=40 state_ticks=1 player=1 contact=-1 disqualified=1 "
            "position=1/2.5/-3\n");
  EXPECT_EQ(lines[1], "");
  // Searching backwards from position 0 makes this a test of the line's beginning only.
  EXPECT_EQ(lines[2].rfind("HUD47_FINISH_READY ready=1 tick=40 state_ticks=3 player=0", 0), 0u) << lines[2];
}

TEST_F(RaceState, RefusesWhatItCannotStep) {
  enter(RACE_PHASE_RACE);
  // The phase is kept twice and both copies must agree; a mismatch is refused before anything
  // moves. Each condition below is undone before the next, so that every refusal has a single
  // cause.
  rig.s->phase_check = RACE_PHASE_PRERACE;
  EXPECT_EQ(race_state_step(rig.s), ZARN_ENOTSUP);
  rig.s->phase_check = RACE_PHASE_RACE;
  rig.record()->state = PHYSICS_STEP_PREPARED;
  EXPECT_EQ(race_state_step(rig.s), ZARN_EBUSY);
  rig.record()->state = PHYSICS_STEP_IDLE;
  rig.s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = 1;
  EXPECT_EQ(race_state_step(rig.s), ZARN_EBUSY);
  rig.s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = 0;
  EXPECT_EQ(race_countdown_step(rig.s), ZARN_EBUSY);  // not counting down
  rig.s->context = nullptr;
  EXPECT_EQ(race_state_step(rig.s), ZARN_EINVAL);
}

}  // namespace

namespace {

// The player frame's own table steps this race state and drives the chain through the
// effect stage; its 16 is a plain wait only on the tail stages' own waits.
TEST_F(RaceState, ThePlayerFramesTableStepsTheRaceStateAndWaitsOnlyOnTheTailsWaits) {
  const PlayerFrameStageOps* o = player_frame_stage_ops_unbuilt();
  enter(RACE_PHASE_GAME_INIT);
  ASSERT_EQ(o->race_state_step(o->context, rig.s, nullptr), ZARN_OK);
  EXPECT_EQ(rig.s->phase, RACE_PHASE_FREERIDE);

  StageTailWords& t = rider_session_blocks(rig.s)->tail;
  // A wait needs either post.wait or a finish state of 5, and any of the three errors overrides
  // it. For example, finish state 5 alone waits, but with effects_error 5 it does not, so a
  // failure is not hidden behind endless waiting.
  const struct {
    int32_t post_error;
    uint32_t post_wait;
    uint32_t finish_state;
    int32_t course_error;
    int32_t effects_error;
    int waits;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},         {0, 1, 0, 0, 0, 1},          {5, 1, 0, 0, 0, 0},
      {0, 0, 5, 0, 0, 1},         {0, 0, 4, 0, 0, 0},          {0, 0, 5, 5, 0, 0},
      {0, 0, 5, 0, 5, 0},         {5, 0, 5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    t = {};
    t.post.error = c.post_error;
    t.post.wait = c.post_wait;
    t.course.finish_state = c.finish_state;
    t.course.error = c.course_error;
    t.effects_error = c.effects_error;
    EXPECT_EQ(o->driver_waits(o->context, rig.s), c.waits)
        << c.post_error << " " << c.post_wait << " " << c.finish_state << " " << c.course_error << " "
        << c.effects_error;
  }
  t = {};

  // The driver's stop is the effect stage's: it carries the stage's kept error and clears it.
  t.effects_error = 5;
  StepResult out = {};
  ASSERT_EQ(o->driver_stop(o->context, rig.s, &out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 5);
  // The error is handed over once; left in place it would be reported again by a later stop.
  EXPECT_EQ(t.effects_error, 0);
  t = {};
}

}  // namespace
