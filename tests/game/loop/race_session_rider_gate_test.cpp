/*
 * Puts three questions to the session: whether a rider belongs to the current player frame, which
 * state words a rider reset sees, and whether a retire has to wait. Each test writes the session's
 * fields directly (player_frame, frame_call, quiesce, reset.stage) and reads the answers, so no
 * frame, reset or rider really runs. The fields a test changes go back to idle before its rig goes
 * away.
 */
#include "game/loop/race_session_rider_gate.h"

#include <gtest/gtest.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "tests/support/gameplay_doubles.h"

namespace {

// Two riders the session knows by address only.
struct GateRig {
  GameplayRig gameplay;
  RaceSession* s = &gameplay.ctx->session;
  int rider_words[2] = {0, 0};
  // These are the addresses of two ints with no Rider behind them, so the calls under test may
  // compare the pointers but must not read through them.
  const Rider* a = reinterpret_cast<const Rider*>(&rider_words[0]);
  const Rider* b = reinterpret_cast<const Rider*>(&rider_words[1]);
  GateRig() { s->context = gameplay.ctx.get(); }
};

TEST(RaceSessionRiderGate, ThePassHoldsOnlyTheCapturedRidersOfANinetyHertzFrame) {
  GateRig r;
  PlayerFrameState& f = r.s->player_frame;
  struct Case {
    const char* what;
    uint32_t active, rate, count;
    const Rider* first;
    int rc;
  };
  const Case cases[] = {
      {"no frame", 0, 90, 1, r.a, ZARN_EBUSY},         {"a 60 Hz frame", 1, 60, 1, r.a, ZARN_EBUSY},
      {"captured", 1, 90, 1, r.a, ZARN_OK},            {"another rider", 1, 90, 1, r.b, ZARN_EBUSY},
      {"not yet captured", 1, 90, 0, r.a, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    f.active = k.active;
    f.rate = k.rate;
    f.count = k.count;
    f.riders[0] = const_cast<Rider*>(k.first);
    // Starts nonzero so that the 0 expected below proves the call wrote it, on refusals as well as
    // on success.
    int replayed = 7;
    EXPECT_EQ(race_session_rider_pass_check(r.s, r.a, &replayed), k.rc);
    EXPECT_EQ(replayed, 0);
  }
  f.count = 9;  // a count past the table reads only the table
  f.riders[0] = const_cast<Rider*>(r.a);
  EXPECT_EQ(race_session_rider_pass_check(r.s, r.a, nullptr), ZARN_OK);
  EXPECT_EQ(race_session_rider_pass_check(nullptr, r.a, nullptr), ZARN_EINVAL);
  EXPECT_EQ(race_session_rider_pass_check(r.s, nullptr, nullptr), ZARN_EINVAL);
  f = PlayerFrameState{};
}

TEST(RaceSessionRiderGate, TheResetWordsNameTheTopFrameOfTheModulesActor) {
  GateRig r;
  RaceRiderResetWords w;
  ASSERT_EQ(race_session_rider_reset_words(r.s, &w), 0);
  EXPECT_EQ(w.stopping + w.frame_pass + w.top_frame + w.op_pending, 0);
  r.s->quiesce[RACE_QUIESCE_TEARDOWN].active = 1;
  ASSERT_EQ(race_session_rider_reset_words(r.s, &w), 0);
  EXPECT_EQ(w.stopping, 1);
  r.s->quiesce[RACE_QUIESCE_TEARDOWN].active = 0;

  NativeActorFrame outer = {}, inner = {};
  ASSERT_EQ(native_actor_frame_push(r.gameplay.actor, &outer, r.s), 0);
  r.s->player_frame.active = 1;
  // top_frame is 1 only while frame_call is also the frame on top of the actor's stack.
  r.s->frame_call = &outer;
  ASSERT_EQ(race_session_rider_reset_words(r.s, &w), 0);
  EXPECT_EQ(w.frame_pass, 1);
  EXPECT_EQ(w.top_frame, 1);
  EXPECT_EQ(w.op_pending, 1);
  // A call made further in is no longer the frame's own.
  ASSERT_EQ(native_actor_frame_push(r.gameplay.actor, &inner, nullptr), 0);
  ASSERT_EQ(race_session_rider_reset_words(r.s, &w), 0);
  EXPECT_EQ(w.frame_pass, 1);
  EXPECT_EQ(w.top_frame, 0);
  // Frames come off in the reverse order of their pushes.
  EXPECT_EQ(native_actor_frame_pop(&inner), 0);
  EXPECT_EQ(native_actor_frame_pop(&outer), 0);
  r.s->frame_call = nullptr;
  // player_frame.active is still 1 here, so frame_pass needs a frame_call as well as an active
  // frame.
  ASSERT_EQ(race_session_rider_reset_words(r.s, &w), 0);
  EXPECT_EQ(w.frame_pass, 0);
  EXPECT_EQ(w.top_frame, 0);
  r.s->player_frame.active = 0;
  EXPECT_EQ(race_session_rider_reset_words(nullptr, &w), ZARN_EINVAL);
  EXPECT_EQ(race_session_rider_reset_words(r.s, nullptr), ZARN_EINVAL);
}

TEST(RaceSessionRiderGate, ARetireWaitsForAFrameAndARunningReset) {
  GateRig r;
  int wait = 7;
  for (uint32_t stage = 0; stage <= 7; ++stage) {
    SCOPED_TRACE(stage);
    r.s->reset.stage = stage;
    ASSERT_EQ(race_session_rider_retire_wait(r.s, &wait), 0);
    // Stage 0 is no reset and stage 5 is one stopped by a rider's error; the other six values make
    // the retire wait.
    EXPECT_EQ(wait, stage != 0 && stage != 5 ? 1 : 0);
  }
  r.s->reset.stage = 0;
  r.s->player_frame.active = 1;
  ASSERT_EQ(race_session_rider_retire_wait(r.s, &wait), 0);
  EXPECT_EQ(wait, 1);
  r.s->player_frame.active = 0;
  EXPECT_EQ(race_session_rider_retire_wait(nullptr, &wait), ZARN_EINVAL);
}

}  // namespace
