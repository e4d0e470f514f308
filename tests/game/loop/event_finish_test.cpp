/*
 * Drives the finish handlers of the event mode through a fresh EventRig. Player mode, event number
 * and stored career value are set before rig.begin, because the set-up chooses the event kind and
 * its targets from them. The tests then write rider results straight into the rig, call the
 * handler for that kind, and read the outcome from mode.standings, the event record, rig.advance,
 * rig.weights and the career profile. Tick-based kinds rank ascending and score-based ones
 * descending, while challenges put a medal number in the rank.
 */
#include <gtest/gtest.h>

#include "game/loop/event_mode.h"
#include "game/loop/game_module_links.h"
#include "host/common/status.h"
#include "tests/game/loop/event_rig.h"

namespace {

// Fills in a result the way a finished rider leaves it, at 60 ticks a second: 3,000 ticks give a
// finish_time of 50 s. Riders that are to count as still out must not go through here, or their
// results would not be estimated.
void finish(EventRiderResult& r, uint32_t ticks, int32_t score) {
  r.finish_time = (float)ticks / 60.0f;
  r.race_ticks = ticks;
  r.score = score;
}

TEST(EventFinish, RoundsWaitForEveryHumanThenEstimateAndRankByScore) {
  EventRig rig;
  ASSERT_EQ(rig.begin(1), ZARN_OK);  // rounds, player mode 0: riders at standings 0..2
  rig.session->rider_count = 3;
  EventRiderResult* rr = rig.rider_results;
  rr[1].human = 0;
  finish(rr[1], 3000, 900);
  // Rider 2 is still out: 4,000 covered, 2,500 to go.
  rr[2].progress_mark = 6500.0f;
  rr[2].remaining = 2500.0f;
  rr[2].score = 399;
  rr[2].rider_index = 2;
  // Standing 1 reports first, so its result is taken while results_ready stays 0.
  ASSERT_EQ(event_mode_finish_rounds(&rig.mode, rig.session.get(), rig.profile.get(), 1), ZARN_OK);
  EXPECT_EQ(rig.record()->results_ready, 0);  // the human is not through
  finish(rr[0], 3100, 1200);
  ASSERT_EQ(event_mode_finish_rounds(&rig.mode, rig.session.get(), rig.profile.get(), 0), ZARN_OK);
  EXPECT_EQ(rig.record()->results_ready, 1);
  auto* rounds = (EventRoundsObject*)event_mode_kind_object(&rig.mode, 0);
  RaceEstimateRider e{6500.0f, 2500.0f, 2, 399};
  int32_t estimate = 0;
  ASSERT_EQ(race_estimate_score(&e, &estimate), ZARN_OK);
  // Rate (399 + 1) / (6500 - 2500) = 0.1 a unit, over 2500 - 1000 = 1,500 units adds 150, so the
  // estimate is 399 + 150 + 1 = 550.
  EXPECT_EQ(estimate, 399 + 1500 / 10 + 1);  // 1,500 beyond the last 1,000 at 400 / 4,000
  EXPECT_EQ(rounds->scores[0][2], estimate);
  EXPECT_EQ(rounds->scores[0][0], 1200);
  const EventStandings& s = rig.mode.standings;
  for (int p = 0; p < 5; ++p) EXPECT_GE(s.value[s.order[p]], s.value[s.order[p + 1]]);
  // rank is the inverse of order: order maps a place to a standing, rank maps a standing back to
  // its place.
  for (int c = 0; c < 6; ++c) EXPECT_EQ(s.order[s.rank[c]], c);
  // The place is read back instead of fixed, since standings 3 to 5 hold scores generated by the
  // set-up and may land on either side of 1,200.
  int32_t place = s.rank[0];
  EXPECT_EQ(rig.weights[0], place == 0 ? 0.7f : place == 1 ? 0.35f : 0.0f);
  // Player mode 0 adapts the difficulty: a win (top three) counts one up the streak.
  EXPECT_EQ((int16_t)rig.profile->careers[0][2].progress[2], place < 3 ? 1 : -1);
}

TEST(EventFinish, RoundsAdaptTheDifficultyByTheTopThree) {
  // Generated scores above and below: the player third wins a step, fourth loses one.
  for (int32_t above : {2, 3}) {
    EventRig rig;
    ASSERT_EQ(rig.begin(1), ZARN_OK);
    rig.session->rider_count = 1;
    auto* rounds = (EventRoundsObject*)event_mode_kind_object(&rig.mode, 0);
    // Overwrites the generated scores of round 1. With above = 2 the entries are 5000, 5000, 10,
    // so the player's 2,000 ranks 2; with above = 3 all are 5000 and it ranks 3.
    for (int32_t c = 3; c <= 5; ++c) rounds->scores[0][c] = c - 3 < above ? 5000 : 10;
    finish(rig.rider_results[0], 3000, 2000);
    ASSERT_EQ(event_mode_finish_rounds(&rig.mode, rig.session.get(), rig.profile.get(), 0), ZARN_OK);
    EXPECT_EQ(rig.mode.standings.rank[0], above);
    EXPECT_EQ((int16_t)rig.profile->careers[0][2].progress[2], above < 3 ? 1 : -1) << above;
  }
}

TEST(EventFinish, HeatsAdvanceTheTopThreeAndEstimateTheTimesOfRidersStillOut) {
  EventRig rig;
  rig.mode.player_mode = 1;
  ASSERT_EQ(rig.begin(0), ZARN_OK);
  EXPECT_EQ(rig.record()->round, 1);
  rig.session->rider_count = 6;
  EventRiderResult* rr = rig.rider_results;
  for (int i = 1; i < 6; ++i) {
    rr[i].progress_mark = 10000.0f;
    // Rider i has covered 100 x i units, so each rider still out has a different pace to estimate
    // from.
    rr[i].remaining = 10000.0f - 100.0f * (float)i;
    rr[i].rider_index = (uint32_t)i;
  }
  finish(rr[1], 5000, 0);
  // Rider 2 is both out on the course and disqualified; the fixed disqualified time must win over
  // an estimate.
  rr[2].disqualified = 1;
  rig.session->race_clock = 4000;
  finish(rr[0], 4000, 0);
  ASSERT_EQ(event_mode_finish_heat(&rig.mode, rig.session.get(), rig.profile.get(), 0), ZARN_OK);
  const EventStandings& s = rig.mode.standings;
  EXPECT_EQ(s.value[2], STANDINGS_DISQUALIFIED_TICKS);
  EXPECT_EQ(s.out[2], 1);
  RaceEstimateRider e{10000.0f, 9700.0f, 3, 0};
  int32_t t3 = 0;
  ASSERT_EQ(race_estimate_finish(&e, 4000, &t3), ZARN_OK);
  EXPECT_EQ(s.value[3], (uint32_t)t3);
  EXPECT_EQ(s.order[0], 0);  // the player's 4,000 ticks win the heat
  EXPECT_EQ(rig.record()->stage, 2);
  EXPECT_EQ(rig.advance[0], 1);
  EXPECT_EQ(rig.weights[0], 0.7f);
  EXPECT_EQ(rig.record()->results_ready, 1);

  // Fourth in the next heat: out, the stage stays.
  for (int i = 1; i < 6; ++i) finish(rr[i], 1000 + 10 * (uint32_t)i, 0);
  // The flag has to be cleared for rider 2's 1,020 to count. The times ahead of 1,035 are then
  // 1,010, 1,020 and 1,030, which puts the player at rank 3; with only two ahead the player would
  // go through.
  rr[2].disqualified = 0;
  finish(rr[0], 1035, 0);
  ASSERT_EQ(event_mode_finish_heat(&rig.mode, rig.session.get(), rig.profile.get(), 0), ZARN_OK);
  EXPECT_EQ(rig.mode.standings.rank[0], 3);
  EXPECT_EQ(rig.record()->stage, 2);
  EXPECT_EQ(rig.advance[0], 0);
}

TEST(EventFinish, ChallengeMedalsByTheLevelsTargets) {
  struct Case {
    uint32_t position;  // 6: timed, 9: score
    uint32_t ticks;
    int32_t score;
    int32_t medal;
  };
  // Targets: level 0 40 s / 4,000 points, level 1 50 s / 3,000, level 2 60 s / 2,000.
  const Case cases[] = {{6, 2400, 0, 0}, {6, 2401, 0, 1}, {6, 3000, 0, 1}, {6, 3600, 0, 2}, {6, 3601, 0, 3},
                        {9, 0, 4000, 0}, {9, 0, 3999, 1}, {9, 0, 2000, 2}, {9, 0, 1999, 3}};
  for (const Case& c : cases) {
    EventRig rig;
    rig.mode.event_number = 6;
    const uint16_t seconds[3] = {40, 50, 60}, points[3] = {40, 30, 20};
    for (int l = 0; l < 3; ++l) {
      // Event number 6 uses challenge rows 0 to 2, one for each level. Timed goals are stored in
      // seconds (40 x 60 = 2,400 ticks) and score goals in hundreds (40 x 100 = 4,000 points).
      rig.mode.events.challenge[l][0] = c.position == 6 ? seconds[l] : points[l];
      rig.mode.events.challenge[l][1] = 100;
    }
    rig.stored_value = c.position == 6 ? 1 : 0;  // level 2: the easiest goal
    ASSERT_EQ(rig.begin(c.position), ZARN_OK);
    rig.session->rider_count = 1;
    finish(rig.rider_results[0], c.ticks, c.score);
    ASSERT_EQ(event_mode_finish_challenge(&rig.mode, rig.session.get(), nullptr, 0), ZARN_OK);
    // A target that is met exactly earns its medal: 2,400 ticks give 0 and 2,401 give 1. Rank 3
    // means that even the easiest goal was missed.
    EXPECT_EQ(rig.mode.standings.rank[0], c.medal) << c.position << " " << c.ticks << " " << c.score;
    EXPECT_EQ(rig.advance[0], c.medal < 3 ? 1 : 0);
  }
}

TEST(EventFinish, VersusRaceRanksTenEntriesWithEmptiesLastAndRefusals) {
  EventRig rig;
  rig.seat_second_player(5);
  rig.mode.player_mode = 2;
  ASSERT_EQ(rig.begin(0), ZARN_OK);
  rig.session->rider_count = 2;
  rig.rider_results[1].disqualified = 1;
  finish(rig.rider_results[0], 7000, 0);
  ASSERT_EQ(event_mode_finish_versus_race(&rig.mode, rig.session.get(), 1), ZARN_OK);
  const EventStandings& s = rig.mode.standings;
  EXPECT_EQ(s.order[0], 0);
  EXPECT_EQ(s.order[1], 1);  // 360,000 ticks still before every empty entry
  // Empty entries tie with each other and must keep their index order.
  for (int p = 2; p < 10; ++p) EXPECT_EQ(s.order[p], p);
  EXPECT_EQ(rig.advance[0], 1);
  // Another kind's handler, and a position past the line-up.
  EXPECT_EQ(event_mode_finish_heat(&rig.mode, rig.session.get(), rig.profile.get(), 0), ZARN_ENOTSUP);
  EXPECT_EQ(event_mode_finish_versus_race(&rig.mode, rig.session.get(), 5), ZARN_ERANGE);
  EXPECT_EQ(event_mode_finish_versus_race(nullptr, rig.session.get(), 0), ZARN_EINVAL);
}

TEST(EventFinish, VersusScoreSortsTheTwoPlayersDescending) {
  EventRig rig;
  rig.seat_second_player(5);
  rig.mode.player_mode = 2;
  ASSERT_EQ(rig.begin(2), ZARN_OK);
  rig.session->rider_count = 2;
  finish(rig.rider_results[0], 100, 300);
  finish(rig.rider_results[1], 100, 800);
  ASSERT_EQ(event_mode_finish_versus_score(&rig.mode, rig.session.get(), 1), ZARN_OK);
  EXPECT_EQ(rig.mode.standings.order[0], 1);
  EXPECT_EQ(rig.mode.standings.rank[0], 1);
  // The loser of a two-player event does not advance but still gets the second-place weight.
  EXPECT_EQ(rig.advance[0], 0);
  EXPECT_EQ(rig.weights[0], 0.35f);
}

TEST(EventModeLinks, TheGameDataReachesTheHandlersAndTheNameThroughTheModulesLinks) {
  EventRig rig;
  rig.seat_second_player(5);
  rig.mode.player_mode = 2;
  ASSERT_EQ(rig.begin(0), ZARN_OK);
  CareerLink link = game_module_career_link(nullptr);
  int32_t kind = -1;
  ASSERT_EQ(link.event_mode_kind_get(&rig.mode, &kind), ZARN_OK);
  EXPECT_EQ(kind, 8);
  rig.session->rider_count = 2;
  finish(rig.rider_results[0], 500, 0);
  finish(rig.rider_results[1], 400, 0);
  ASSERT_EQ(link.race_result_multiplayer_race(&rig.mode, rig.session.get(), 0), ZARN_OK);
  EXPECT_EQ(rig.mode.standings.order[0], 1);
  uint8_t flag5 = 9, ready = 0;
  ASSERT_EQ(link.event_mode_flags_get(&rig.mode, &flag5, &ready), ZARN_OK);
  EXPECT_EQ(ready, 1);
  // The current kind is 8, so this handler refuses even though its other pointers are null.
  EXPECT_EQ(link.race_result_kind1(&rig.mode, rig.session.get(), nullptr, nullptr, nullptr, 0), ZARN_ENOTSUP);
  GameModuleLink data = game_module_data_link(nullptr);
  ASSERT_EQ(data.event_mode_set_name(&rig.mode, "Peak Race"), ZARN_OK);
  EXPECT_STREQ(rig.mode.text.text, "Peak Race");
}

}  // namespace
