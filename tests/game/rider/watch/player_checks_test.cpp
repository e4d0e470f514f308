/*
 * Checks the periodic player pass, which works out pace, pair distances, rival marks and ranks for
 * the riders of a session. Inputs come from the rig and from a double holding progress, score and
 * game state; results are read back from the riders and the session's watch words. A failure
 * inside the pass is kept in check_error and returned by later runs, while a busy answer is not
 * kept. A sound link left pending by a failed speech is released by a separate stop, called until
 * it reports done.
 */
#include "game/rider/watch/player_checks.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "tests/support/watch_rig.h"

namespace {

RiderWatchWords& words(RaceSession* s) { return rider_session_blocks(s)->watch; }

TEST(PlayerChecks, OffPeriodTickTouchesNothing) {
  WatchScope scope;
  WatchRig rig;
  words(rig.session).ranking_mode = RANKING_PROGRESS;
  rig.session->tick = 7;
  // The 9 and -1 set below are markers a run would overwrite, so finding them unchanged shows that
  // tick 7 was skipped; tick 12 does run.
  Rider* r = rig.rider(0);
  r->pace.pace[0] = 9.0f;
  r->nearby.pair[1].distance = -1.0f;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(r->pace.pace[0], 9.0f);
  EXPECT_EQ(r->nearby.pair[1].distance, -1.0f);
  // A run that finds no rival writes -1, so 0 here is the untouched start value.
  EXPECT_EQ(r->pace.rival_index, 0);  // the rival marks did not run either
  rig.session->tick = 12;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(r->pace.pace[0], 150.0f);
  EXPECT_EQ(r->pace.pace[1], 225.0f);
}

TEST(PlayerChecks, PairFieldsAndRivalByteOnlyOnFirstRider) {
  WatchScope scope;
  WatchRig rig(2, 2, 0);
  rig.relation(0, 1, 3);
  rig.relation(1, 0, 0);
  Rider* a = rig.rider(0);
  Rider* b = rig.rider(1);
  // The ground offsets 300 and 400 give 500; counting the height difference of 950 would give
  // about 1073.
  const float pa[4] = {300.0f, 400.0f, 50.0f, 1.0f}, pb[4] = {0.0f, 0.0f, -900.0f, 1.0f};
  memcpy(a->position.bounds.position.v, pa, 16);
  memcpy(b->position.bounds.position.v, pb, 16);
  ASSERT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_FLOAT_EQ(a->nearby.pair[1].distance, 500.0f);  // horizontal only
  EXPECT_FLOAT_EQ(b->nearby.pair[0].distance, 500.0f);
  // This is the angle of (300, 400), the way from rider 1 to rider 0. The opposite view is turned
  // by half a circle, giving about -2.214.
  EXPECT_NEAR(b->nearby.pair[0].bearing, 0.9272952f, 1e-6f);
  EXPECT_NEAR(a->nearby.pair[1].bearing, 0.9272952f - 3.1415927f, 1e-6f);
  EXPECT_EQ(a->nearby.pair[1].zero, 1);
  EXPECT_EQ(b->nearby.pair[0].zero, 0);
  // A pair not enabled is skipped.
  a->nearby.pair[1].pair_active = 0;
  a->nearby.pair[1].distance = 7.0f;
  rig.session->tick = 6;
  ASSERT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(a->nearby.pair[1].distance, 7.0f);
}

TEST(PlayerChecks, GroupBRidersHaveNoPairs) {
  WatchScope scope;
  WatchRig rig(2, 1, 1);
  rig.rider(0)->nearby.pair[1].distance = -1.0f;
  ASSERT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(0)->nearby.pair[1].distance, -1.0f);
  EXPECT_EQ(rig.rider(0)->pace.pace[0], 0.0f);  // m below 2: no pace either
}

TEST(PlayerChecks, RivalKeepsHighestIndexWithRelationFour) {
  WatchScope scope;
  WatchRig rig(4, 2, 0);
  // Riders 1 and 2 both match with relation 4 and the later one wins. Rider 3 has relation 2,
  // which leaves the mark alone but still replaces ground.relation.
  rig.relation(0, 1, 4);
  rig.relation(0, 2, 4);
  rig.relation(0, 3, 2);
  ASSERT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(0)->pace.rival_mark, 1u);
  EXPECT_EQ(rig.rider(0)->pace.rival_index, 2);
  EXPECT_EQ(rig.rider(0)->ground.relation, 2);  // the last other rider's
  EXPECT_EQ(rig.rider(1)->pace.rival_index, -1);
}

TEST(PlayerChecks, ProgressRankingNeedsMoreThanTwentyUnits) {
  WatchScope scope;
  WatchRig rig(2, 2, 0);
  words(rig.session).ranking_mode = RANKING_PROGRESS;
  WatchDouble& d = watch_double();
  // The progress value counts down: the rider with less left leads.
  struct Case {
    float first, second;
    int32_t want_first_rank;
  } cases[] = {{1000.0f, 980.0f, 0}, {1000.0f, 979.0f, 1}, {1000.0f, 985.5f, 0}};
  // A lead of exactly 20 (980) leaves the order as it is, 21 (979) turns it round, and 14.5
  // (985.5) is again too little.
  for (const Case& c : cases) {
    rig.rider(0)->ground.rank = 0;
    rig.rider(1)->ground.rank = 1;
    d.progress[rig.rider(0)] = c.first;
    d.progress[rig.rider(1)] = c.second;
    ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
    EXPECT_EQ(rig.rider(0)->ground.rank, c.want_first_rank) << c.second;
    EXPECT_EQ(rig.rider(1)->ground.rank, 1 - c.want_first_rank) << c.second;
  }
}

TEST(PlayerChecks, GroupOneRidersRankFirstByProgressLastByScore) {
  WatchScope scope;
  WatchRig rig(6, 1, 0);
  WatchDouble& d = watch_double();
  for (uint32_t i = 0; i < 6; ++i) {
    d.progress[rig.rider(i)] = 100.0f * (float)i;
    d.score[rig.rider(i)] = 10.0f * (float)(6 - i);
  }
  // By progress rider 4 would be fifth with 400 left, and by score fifth with 20; the group flag
  // alone moves it to first and then to last.
  rig.rider(4)->ground.computer_group1 = 1;
  words(rig.session).ranking_mode = RANKING_PROGRESS;
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(4)->ground.rank, 0);
  EXPECT_EQ(rig.rider(0)->ground.rank, 1);
  EXPECT_EQ(rig.rider(5)->ground.rank, 5);
  words(rig.session).ranking_mode = RANKING_SCORE;
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(4)->ground.rank, 5);
  EXPECT_EQ(rig.rider(0)->ground.rank, 0);
  EXPECT_EQ(rig.rider(5)->ground.rank, 4);
  // Equal keys keep their order.
  for (uint32_t i = 0; i < 6; ++i) d.score[rig.rider(i)] = 1.0f, rig.rider(i)->ground.computer_group1 = 0;
  // Riders 4 and 5 enter with ranks 5 and 4 from the score run and come out as 4 and 5, so ties
  // follow the rider index, not the former rank.
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(rig.rider(i)->ground.rank, (int32_t)i);
}

TEST(PlayerChecks, RankSpeechAndTheKeptSoundLinks) {
  WatchScope scope;
  WatchRig rig(2, 2, 0);
  WatchDouble& d = watch_double();
  words(rig.session).ranking_mode = RANKING_PROGRESS;
  // The gap of 400 is far over the 20-unit margin, so each swap of the two values below changes
  // the order and gives speech a reason to run.
  d.progress[rig.rider(0)] = 500.0f;
  d.progress[rig.rider(1)] = 100.0f;
  d.game_state = 3;  // no speech outside state 4, but the ranks change
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(d.speech_calls, 0u);
  EXPECT_EQ(rig.rider(1)->ground.rank, 0);
  d.game_state = 4;
  d.event_kind = 1;
  d.event_style = 3;  // another event kind speaks only with style 4
  std::swap(d.progress[rig.rider(0)], d.progress[rig.rider(1)]);
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(d.speech_calls, 0u);
  d.event_style = 4;
  std::swap(d.progress[rig.rider(0)], d.progress[rig.rider(1)]);
  ASSERT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK);
  ASSERT_EQ(d.log.size(), 2u);
  EXPECT_EQ(d.log[0], "speech 1>0 n");
  EXPECT_EQ(d.log[1], "speech 0>1 p");
  // A failed speech whose sound system went pending is kept for the stop; the error is
  // sticky in the checks.
  d.speech_rc = ZARN_EIO;
  // Link 1 alone is made to go pending, so link 0 must stay null and the stop has one cue to
  // release.
  d.pending_after[1] = 1;
  std::swap(d.progress[rig.rider(0)], d.progress[rig.rider(1)]);
  rig.session->tick = 6;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_EIO);
  EXPECT_EQ(words(rig.session).sound_links[0], nullptr);
  EXPECT_NE(words(rig.session).sound_links[1], nullptr);
  d.speech_rc = 0;
  rig.session->tick = 12;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_EIO);
  d.log.clear();
  // The first call finds the cue unfinished and must keep the link, or the second call would have
  // nothing to stop. Once done, the cue's error arrives in out.error while the call itself returns
  // 0.
  d.stop_not_done[1] = 1;
  d.stop_rc[1] = ZARN_EBUSY;
  d.stop_error[1] = ZARN_EIO;
  StepResult out = {};
  EXPECT_EQ(player_checks_sound_stop(rig.session, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(player_checks_sound_stop(rig.session, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(d.log, (std::vector<std::string>{"cue stop", "cue stop"}));
  EXPECT_EQ(words(rig.session).sound_links[1], nullptr);
}

TEST(PlayerChecks, BadInput) {
  WatchScope scope;
  struct Case {
    const char* name;
    int32_t riders, group_b;
    bool empty_slot;
    uint32_t mode;
    int want;
  } cases[] = {
      {"seven riders", 7, 0, false, 0, ZARN_ERANGE},
      {"group B above total", 2, 3, false, 0, ZARN_ERANGE},
      {"empty slot", 3, 0, true, 0, ZARN_ENODATA},
      {"mode 3", 3, 0, false, 3, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    // A new rig per case is needed because a kept error would answer for the following cases.
    WatchRig rig(3, 2, 0);
    rig.session->rider_count = c.riders;
    rig.session->event_rider_count = c.group_b;
    if (c.empty_slot) rig.session->riders[2] = nullptr;
    words(rig.session).ranking_mode = c.mode;
    EXPECT_EQ(player_checks_run(rig.session, &rig.context), c.want) << c.name;
    EXPECT_EQ(words(rig.session).check_error, c.want) << c.name;
    // Sticky even once the input is mended.
    rig.session->rider_count = 3;
    rig.session->event_rider_count = 0;
    words(rig.session).ranking_mode = 0;
    EXPECT_EQ(player_checks_run(rig.session, &rig.context), c.want) << c.name;
  }
  WatchRig rig;
  RiderStepContext other = rig.context;
  other.session = nullptr;
  EXPECT_EQ(player_checks_run(nullptr, &rig.context), ZARN_EINVAL);
  EXPECT_EQ(player_checks_run(rig.session, &other), ZARN_EINVAL);
  rig.session->physics.watch_hub_busy = 1;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_EBUSY);
  // Busy is a passing state and is not stored; otherwise the successful run further down could not
  // happen.
  EXPECT_EQ(words(rig.session).check_error, 0);
  rig.session->physics.watch_hub_busy = 0;
  // The run form waits for the physics stage as the step form does: halted or stopping.
  rig.session->physics.halted = 1;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_EBUSY);
  rig.session->physics.halted = 0;
  rig.session->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = 1;
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_EBUSY);
  rig.session->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = 0;
  EXPECT_EQ(words(rig.session).check_error, 0);
  EXPECT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  // A pair slot past the six riders is refused, not written.
  const struct { uint32_t i, j; } bad[] = {{0, 0}, {6, 0}, {0, 6}};
  for (const auto& b : bad)
    EXPECT_EQ(rider_pair_update(rig.rider(0), rig.rider(1), b.i, b.j, &rig.context), ZARN_EINVAL) << b.i << "," << b.j;
}

}  // namespace
