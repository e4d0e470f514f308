/*
 * Checks how the session's riders are taken down and walked: the roster release, the undoing of a
 * half-done players load, the ready, rumble, results and index-flag walks, the load step and the
 * pose reset. Tests seat riders through RaceRig, tune the doubles behind them and read the order
 * of work back from the journal. The release is a step function, to be called again while it
 * answers ZARN_EBUSY with done at 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/race_doubles.h"

namespace {

using Journal = std::vector<std::string>;

TEST(RaceSessionRoster, ReleaseEmptiesEveryGroupInOrder) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 1);
  // The second opponent needs two destroy calls, so the first release stops there with ZARN_EBUSY
  // and the second call carries on; the journal still lists each rider once.
  race_double(s->opponents[1])->destroy_after = 2;
  s->players_loaded = 1;
  s->rider_index_flag = 1;
  StepResult result = {};
  EXPECT_EQ(race_session_roster_release(s, rig.module(), rig.load_args, &result), ZARN_EBUSY);
  EXPECT_EQ(result.done, 0u);
  RiderStepContext step;
  EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_EBUSY);  // the release runs
  ASSERT_EQ(race_session_roster_release(s, rig.module(), rig.load_args, &result), 0);
  EXPECT_EQ(result.done, 1u);
  // Four publishes for four seated riders (1 + 2 + 1), although the release took two calls.
  EXPECT_EQ(rig.doubles.publishes, 4u);
  EXPECT_EQ(rig.doubles.journal, (Journal{"destroy:h0", "destroy:o0", "destroy:o1", "destroy:e0"}));
  EXPECT_EQ(s->rider_count, 0);
  EXPECT_EQ(s->opponent_count, 0);
  EXPECT_EQ(s->event_rider_count, 0);
  EXPECT_EQ(s->players_loaded, 0u);
  EXPECT_EQ(s->rider_index_flag, 0u);
  EXPECT_EQ(s->roster_stage, 0u);
  EXPECT_EQ(race_session_tables_empty(s), 1);
  EXPECT_EQ(race_session_release(s), 0);
}

TEST(RaceSessionRoster, ReleaseRefusesWhileAResetRunsAndFlagsAStaleHandle) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  int owner = 0;
  // A set reset.owner stands for a reset in progress. The release has to refuse before it moves
  // roster_stage, or the refused call would leave a release half begun.
  s->reset.owner = &owner;
  StepResult result = {};
  EXPECT_EQ(race_session_roster_release(s, rig.module(), rig.load_args, &result), ZARN_EBUSY);
  EXPECT_EQ(s->roster_stage, 0u);
  s->reset.owner = nullptr;
  Rider* listed = s->opponents[0];
  s->opponent_handles[0] = nullptr;  // the slot no longer holds the listed rider
  // The stale slot is reported but does not stop the release: done is 1 and the opponent's entry
  // is cleared.
  EXPECT_EQ(race_session_roster_release(s, rig.module(), rig.load_args, &result), ZARN_ENODATA);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(s->opponents[0], nullptr);
  EXPECT_NE(listed, nullptr);
  s->rider_count = 7;
  EXPECT_EQ(race_session_roster_release(s, rig.module(), rig.load_args, &result), ZARN_ERANGE);
  s->rider_count = 0;
}

TEST(RaceSessionRoster, UnloadUndoesAPlayersLoadPlayerOneFirst) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.doubles.player_count = 2;
  ASSERT_EQ(race_session_players_load_begin(s, &rig.doubles.human_params, rig.loading[0], rig.controllers, nullptr,
                                            nullptr, 0, rig.load_args),
            0);
  // A new human needs more than one step to become ready, which lets the loop below stop with
  // player 0 in place and player 1 half loaded.
  rig.doubles.human_ready_after = 2;
  int32_t done = 0;
  for (int i = 0; i < 3; ++i) {  // the third creates player 1, which is still loading
    ASSERT_EQ(race_session_players_load_step(s, &done), 0);
    ASSERT_EQ(done, 0);
  }
  ASSERT_NE(s->human_handles[1], nullptr);
  // Leaves only the unload's own entries, so the order of the two destroys can be compared
  // exactly.
  rig.doubles.journal.clear();
  StepResult result = {};
  ASSERT_EQ(race_session_players_unload(s, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(rig.doubles.journal, (Journal{"destroy:human1", "destroy:human0"}));
  EXPECT_EQ(s->players_load.state, 0u);
  EXPECT_EQ(s->rider_count, 0);
  EXPECT_EQ(race_session_tables_empty(s), 1);
  ASSERT_EQ(race_session_players_unload(s, &result), 0);  // nothing loading: done at once
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(race_session_release(s), 0);
}

TEST(RaceSessionWalks, ReadyRumbleAndResults) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  int32_t ready = 0;
  ASSERT_EQ(race_session_riders_ready(s, &ready), 0);
  EXPECT_EQ(ready, 1);
  // A pending reset answers "not ready" with a return of 0, while a load error becomes the return
  // value itself, here 42.
  race_double(s->riders[1])->status.reset_pending = 1;
  ASSERT_EQ(race_session_riders_ready(s, &ready), 0);
  EXPECT_EQ(ready, 0);
  race_double(s->riders[1])->status.load_error = 42;
  EXPECT_EQ(race_session_riders_ready(s, &ready), 42);
  race_double(s->riders[1])->status.load_error = 0;

  EXPECT_EQ(race_session_rumble_apply(s), 0);
  Rider* kept = s->riders[1];
  // An empty entry below rider_count is missing data. The code then sticks: putting the rider back
  // does not bring the walk back to 0.
  s->riders[1] = nullptr;
  EXPECT_EQ(race_session_rumble_apply(s), ZARN_ENODATA);
  s->riders[1] = kept;
  EXPECT_EQ(race_session_rumble_apply(s), ZARN_ENODATA);  // latched

  // index and sub are the caller's place in the walk, passed by address so that a call that stops
  // can be taken up again. With two riders seated, a full walk leaves index at 2.
  uint32_t index = 0, sub = 0;
  rig.doubles.player_kind = 2;  // not a career slot: nothing published
  ASSERT_EQ(race_session_results_publish(s, rig.module(), &index, &sub), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(rig.doubles.publishes, 0u);
  rig.doubles.player_kind = -1;
  index = 0;
  EXPECT_EQ(race_session_results_publish(s, rig.module(), &index, &sub), ZARN_ERANGE);
  EXPECT_EQ(sub, 1u);  // kept for the next call
  rig.doubles.player_kind = 1;
  ASSERT_EQ(race_session_results_publish(s, rig.module(), &index, &sub), 0);
  EXPECT_EQ(rig.doubles.publishes, 2u);
}

TEST(RaceSessionWalks, IndexFlagsFollowTheValueAndAFlavourOneResetClearsThem) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 0);
  ASSERT_EQ(race_session_rider_index_flag_set(s, 1), 0);
  // Rider 2 holds 2 after a set with 1, so the argument is not simply copied to the riders.
  EXPECT_EQ(race_double(s->riders[2])->index_flag, 2);
  int owner = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  ASSERT_EQ(race_session_reset_step(s, rig.module(), 1, &owner, &is_owner, &result), 0);
  EXPECT_EQ(s->rider_index_flag, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(race_double(s->riders[i])->index_flag, 0);
}

TEST(RaceSessionWalks, LoadStepTakesTheFirstUnreadyRiderOnce) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  race_double(s->riders[0])->status.active = 0;
  race_double(s->riders[0])->ready_after = 5;
  ASSERT_EQ(race_session_rider_load_step(s), 0);
  // One step makes one load call and returns, even though this rider needs more of them
  // (ready_after is 5).
  EXPECT_EQ(race_double(s->riders[0])->load_calls, 1u);
  s->event_rider_handles[0] = s->riders[0];  // in two kinds of handles
  EXPECT_EQ(race_session_rider_load_step(s), ZARN_ENOTSUP);
  s->event_rider_handles[0] = nullptr;
  // The same rider twice within one table of handles gives a different code from a rider found in
  // two tables.
  s->human_handles[1] = s->riders[0];
  EXPECT_EQ(race_session_rider_load_step(s), ZARN_EINVAL);
  s->human_handles[1] = nullptr;
}

}  // namespace

namespace {

TEST(RaceSessionPose, PlaysAppliesAndPublishesEachOwnRider) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 0);
  RaceSession other = {};
  race_double(s->riders[1])->owner = &other;      // not this session's
  race_double(s->riders[2])->has_player = false;  // nothing to play
  RiderStepContext step = {};
  RacePoseResetState state = {};
  int32_t done = 0;
  ASSERT_EQ(race_session_roster_pose_reset(&state, s, &step, &done), 0);
  EXPECT_EQ(done, 1);
  // Only h0 is both owned by this session and has something to play. The two skipped riders leave
  // no journal entry and do not keep done from reaching 1.
  EXPECT_EQ(rig.doubles.journal, (Journal{"play:h0", "apply:h0", "publish:h0"}));
  RiderStepContext another = {};
  // The state stays tied to the step context it began with, so a different one is refused even
  // after the walk is done.
  EXPECT_EQ(race_session_roster_pose_reset(&state, s, &another, &done), ZARN_EBUSY);
}

TEST(RaceSessionPose, RefusalsAndMissingModelsLatch) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  RiderStepContext step = {};
  int32_t done = 0;
  race_double(s->riders[0])->publish_error = 77;
  RacePoseResetState state = {};
  EXPECT_EQ(race_session_roster_pose_reset(&state, s, &step, &done), 77);
  EXPECT_EQ(race_session_roster_pose_reset(&state, s, &step, &done), 77);
  EXPECT_EQ(done, 0);
  race_double(s->riders[0])->publish_error = 0;
  race_double(s->riders[1])->has_model = false;
  // Starts from a zeroed state, because the first one keeps its error. Its rider field then stops
  // at 1, the index of the rider without a model.
  RacePoseResetState fresh = {};
  EXPECT_EQ(race_session_roster_pose_reset(&fresh, s, &step, &done), ZARN_ENODATA);
  EXPECT_EQ(fresh.rider, 1u);
}

}  // namespace
