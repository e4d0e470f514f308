// The resume's end and its claim by a results screen.
#include "replay/replay_resume.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "replay/replay_manager.h"
#include "replay/replay_session.h"
#include "replay/state_snapshot.h"

namespace {

// Wires a context, a manager and a rebuild record together through raw pointers, so each test can
// set the fields the resume calls read and then check what they wrote. The record sits inside the
// Rig itself, so the manager's pointer to it holds only while the Rig stays in place.
struct Rig {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<ReplayManager> m{new ReplayManager{}};
  ReplayRebuild r = {};
  Rig() {
    g->replay_manager = &m->state;
    m->replay_state = &r;
    // Both counts are 300, which makes playback frame 300 the live edge in the cases below and 299
    // one short of it.
    m->frames = m->recorded_frames = 300;
  }
};

TEST(ReplayResumeEnd, TheEndOfTheTrackPausesUnlessLeavingOrLooping) {
  struct Case {
    uint32_t state;
    int32_t frame;
    uint8_t exit_after, loop, loaded;
    uint32_t want;
  } cases[] = {
      {REPLAY_STATE_PLAYING, 120, 0, 0, 0, REPLAY_STATE_PAUSED},
      {REPLAY_STATE_STEPPED, 120, 0, 0, 0, REPLAY_STATE_PAUSED},
      {REPLAY_STATE_PLAYING, 120, 0, 1, 0, REPLAY_STATE_PLAYING},         // looping goes on
      {REPLAY_STATE_TO_LIVE_EDGE, 300, 1, 0, 0, REPLAY_STATE_TO_LIVE_EDGE},  // at the live edge, leaving
      {REPLAY_STATE_TO_LIVE_EDGE, 299, 1, 0, 0, REPLAY_STATE_PAUSED},     // not at the edge yet
      {REPLAY_STATE_TO_LIVE_EDGE, 300, 0, 0, 0, REPLAY_STATE_PAUSED},     // not leaving
      {REPLAY_STATE_TO_LIVE_EDGE, 300, 1, 0, 1, REPLAY_STATE_PAUSED},     // a loaded replay
  };
  // A fresh Rig per case keeps the state and end mode set by one call from reaching the next.
  for (const Case& c : cases) {
    Rig t;
    int record = 0;
    t.m->saved_point_record = &record;
    t.m->state = c.state;
    t.m->playback_frame = c.frame;
    t.m->exit_after = c.exit_after;
    t.m->loop = c.loop;
    t.m->loaded = c.loaded;
    ASSERT_EQ(replay_resume_set_end(t.g.get(), REPLAY_END_TRACK), 0);
    // No frame is advanced here: any pause comes from the set_end call itself.
    EXPECT_EQ(t.m->state, c.want) << c.state << " " << c.frame;
    EXPECT_EQ(t.r.end_mode, (uint32_t)REPLAY_END_TRACK);
    EXPECT_EQ(t.r.end_segment, 0u);
  }
  Rig t;
  EXPECT_EQ(replay_resume_set_end(t.g.get(), 0), ZARN_EINVAL);
  EXPECT_EQ(replay_resume_set_end(t.g.get(), 6), ZARN_EINVAL);
  // With no rebuild record attached, a named end mode fails with ZARN_ENODATA.
  t.m->replay_state = nullptr;
  EXPECT_EQ(replay_resume_set_end(t.g.get(), REPLAY_END_GAP), ZARN_ENODATA);
}

TEST(ReplayResumeClaim, AResultsScreenKeepsTheResumeUntilItIsDone) {
  Rig t;
  ReplayRebuild* slot = nullptr;
  EXPECT_EQ(replay_resume_claim(t.g.get(), &slot), ZARN_NOT_NOW);  // not resuming
  t.r.resuming = 1;
  // Resuming is already set, so the nonzero command alone causes the refusal.
  t.m->command = 3;
  EXPECT_EQ(replay_resume_claim(t.g.get(), &slot), ZARN_NOT_NOW);  // a seek is pending
  t.m->command = 0;
  ASSERT_EQ(replay_resume_claim(t.g.get(), &slot), 0);
  EXPECT_EQ(slot, &t.r);
  EXPECT_EQ(t.r.claimed, 1u);
  ReplayRebuild* other = nullptr;
  // A null slot asks for a new claim, so it meets ZARN_EBUSY, while the slot already holding the
  // record may ask again.
  EXPECT_EQ(replay_resume_claim(t.g.get(), &other), ZARN_EBUSY);
  // Still driving: the holder keeps it.
  EXPECT_EQ(replay_resume_claim(t.g.get(), &slot), 0);
  EXPECT_EQ(slot, &t.r);
  // Done: the holder takes it back.
  t.r.resuming = 0;
  t.r.done = 1;
  ASSERT_EQ(replay_resume_claim(t.g.get(), &slot), 0);
  EXPECT_EQ(slot, nullptr);
  // An unclaim of a running resume gives the claim back.
  t.r = ReplayRebuild{};
  t.r.resuming = 1;
  // The finished claim left slot null, so this counts as a new claim on the reset record.
  ASSERT_EQ(replay_resume_claim(t.g.get(), &slot), 0);
  ASSERT_EQ(replay_resume_unclaim(t.g.get(), &slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(t.r.claimed, 0u);
  // The resume is still running and unclaimed, so a null slot would succeed as above; a slot
  // pointing at some other record is refused instead.
  ReplayRebuild stale = {};
  slot = &stale;
  EXPECT_EQ(replay_resume_claim(t.g.get(), &slot), ZARN_NOT_NOW);
}

}  // namespace
