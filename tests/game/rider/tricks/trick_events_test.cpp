/*
 * Follows a trick from its first rotation or grab to its score. Points build up on the
 * TrickFeedback as a fraction in which 1.0 is worth 10000 points. A landing rounds them into the
 * run's score, with less for repeats, feeds the combo, posts popups or hands out reward units, and
 * clears the trick; a bail or commit throws the points away. Points, combo, recent ids and message
 * slots carry over from one call to the next, so the table-driven cases build a fresh TrickRig
 * each time.
 */
#include "game/rider/tricks/trick_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/common/status.h"
#include "tests/game/rider/tricks/trick_rig.h"

namespace {

const float kTurn = 6.2831855f;

bool has(const TrickRig& r, int32_t id) { return r.message(id) != nullptr; }

TEST(TrickPoints, SpinsAndFlipsEarnByTheTurnAndNeverGoBelowZero) {
  struct Case {
    const char* name;
    bool flip;
    // start_points is written directly, before is a rotation made first, and after is the rotation
    // under test.
    float start_points, before, after;
    int32_t expected;  // trick_points_value afterwards
  };
  const Case cases[] = {
      {"one full spin", false, 0.0f, 0.0f, kTurn, 1000},
      {"one full flip", true, 0.0f, 0.0f, kTurn, 1800},
      {"a spin the other way counts the same", false, 0.0f, 0.0f, -kTurn, 1000},
      {"spin out to +2 and back", false, 0.05f, 2.0f, 0.0f, 500},
      {"flip out to +2 and back", true, 0.05f, 2.0f, 0.0f, 500},
      {"unwinding more than was earned stops at zero", false, 0.001f, 5.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrickRig r;
    r.tf->points = c.start_points;
    if (c.before != 0.0f) {
      // Earned the way the rider earns it, from zero.
      ASSERT_EQ(c.flip ? trick_flip_set(r.tf, c.before) : trick_spin_set(r.tf, c.before), ZARN_OK);
      // Turning to 5 earned about 0.08. With points cut back to 0.001, the return to 0 costs more
      // than is left and reaches the clamp.
      if (c.expected == 0) r.tf->points = c.start_points;  // less than the rotation is worth
    }
    ASSERT_EQ(c.flip ? trick_flip_set(r.tf, c.after) : trick_spin_set(r.tf, c.after), ZARN_OK);
    EXPECT_EQ(trick_points_value(r.tf), c.expected);
    EXPECT_GE(r.tf->points, 0.0f);
    if (c.before != 0.0f && c.expected != 0) {
      // Earning and giving back are float sums, so the match is within a tolerance.
      EXPECT_NEAR(r.tf->points, c.start_points, 1e-7f);
    }
    EXPECT_EQ(c.flip ? r.tf->flip : r.tf->spin, c.after);
  }
  TrickRig r;
  r.tf->spin = 1.0f;
  // Half a turn is pi, so 1.0 becomes 4.1415927. The second argument ends up as press_kind.
  ASSERT_EQ(trick_spin_add_half(r.tf, 2), ZARN_OK);
  EXPECT_EQ(r.tf->press_kind, 2);
  EXPECT_FLOAT_EQ(r.tf->spin, 4.1415927f);
  EXPECT_EQ(trick_spin_set(nullptr, 1.0f), ZARN_EINVAL);
}

TEST(TrickPoints, DerivedValuesRoundToTensAndLevels) {
  TrickRig r;
  r.tf->points = 0.12349f;  // 1234.9 + 5 -> 1239 -> 1230
  r.tf->score_scale = 2.0f;
  r.tf->multiplier = 3.0f;
  r.tf->bonus = 0.0456f;
  // The scale goes in before the rounding: 2469.8 + 5 is cut to 2470, whereas doubling the rounded
  // 1230 would give 2460. The score is 2470 * 3. The bonus, 456 + 5 cut to 460, takes neither
  // factor.
  EXPECT_EQ(trick_points_value(r.tf), 2470);
  EXPECT_EQ(trick_score_value(r.tf), 7410);
  EXPECT_EQ(trick_bonus_value(r.tf), 460);
  // Pairs of points and level on both sides of each step. 1000, 2500, 4000, 7500 and 11500 already
  // belong to the higher level, and negative points fall to level 0.
  const int32_t levels[][2] = {{0, 0},     {999, 0},   {1000, 1},  {2499, 1},   {2500, 2},
                               {3999, 2},  {4000, 3},  {7499, 3},  {7500, 4},   {11499, 4},
                               {11500, 5}, {90000, 5}, {-100, 0}};
  for (const auto& l : levels) EXPECT_EQ(trick_level(l[0]), l[1]) << l[0];
}

TEST(TrickGrabs, BeginReadsTheCharacterTableAndEndRecordsEachIndexOnce) {
  TrickRig r;
  // The first number is what the grab is worth at once, the second sets the rate for holding it:
  // 600 gives a hold_rate of 0.001.
  r.values.entries[3] = {1500, 600};
  r.values.entries[84] = {900, 0};
  float out = 1.0f;
  ASSERT_EQ(trick_grab_begin(r.tf, r.data, &r.values, 3, &out), ZARN_OK);
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(trick_points_value(r.tf), 1500);
  EXPECT_FLOAT_EQ(r.tf->hold_rate, 0.001f);
  EXPECT_EQ(r.tf->hold_time, 0.0f);
  EXPECT_EQ(r.tf->hold_active, 0);
  EXPECT_EQ(r.calls("has_section"), std::vector<std::string>{"has_section 6"});
  // 34 and 35 lie on either side of the border where a trick starts out held.
  for (int32_t index : {34, 35, 84}) {
    TrickRig h;
    ASSERT_EQ(trick_grab_begin(h.tf, h.data, &r.values, index, &out), ZARN_OK);
    EXPECT_EQ(h.tf->hold_active, index >= 35 ? 1 : 0) << index;  // a special trick is held
  }
  EXPECT_EQ(trick_grab_begin(r.tf, r.data, &r.values, 84, &out), ZARN_OK);

  // A begin that fails must not add points, whichever check stops it, so the total is kept here
  // for comparison.
  float points = r.tf->points;
  EXPECT_EQ(trick_grab_begin(r.tf, r.data, &r.values, 85, &out), ZARN_ERANGE);
  EXPECT_EQ(trick_grab_begin(r.tf, r.data, &r.values, -1, &out), ZARN_ERANGE);
  EXPECT_EQ(trick_grab_begin(r.tf, r.data, nullptr, 3, &out), ZARN_ENODATA);
  r.fail["has_section"] = 5;
  EXPECT_EQ(trick_grab_begin(r.tf, r.data, &r.values, 3, &out), 5);
  EXPECT_EQ(r.tf->points, points);

  struct Case {
    std::vector<int32_t> ends;
    int32_t grabs[3];
  };
  // An end is skipped when its index equals the one recorded just before it, so 5, 7, 5 keeps both
  // fives. Once the three places are full a further index, here 11, is ignored. 0 marks a free
  // place.
  const Case cases[] = {
      {{5, 5}, {5, 0, 0}},     {{5, 7, 7}, {5, 7, 0}},   {{5, 7, 5}, {5, 7, 5}},
      {{5, 7, 9, 11}, {5, 7, 9}}, {{5, 5, 7, 7}, {5, 7, 0}},
  };
  for (const Case& c : cases) {
    TrickRig g;
    for (int32_t index : c.ends) ASSERT_EQ(trick_grab_end(g.tf, index, &out), ZARN_OK);
    EXPECT_EQ(g.tf->grabs[0], c.grabs[0]);
    EXPECT_EQ(g.tf->grabs[1], c.grabs[1]);
    EXPECT_EQ(g.tf->grabs[2], c.grabs[2]);
  }
  TrickRig g;
  g.rider->ground.trick_meter_level = 6;
  g.tf->hold_time = 2.0f;
  g.tf->hold_best = 3.0f;
  // 18 counts as basic, 19 and 34 as tweaked, 35 and 84 as uber. At meter level 6 both ubers are
  // boosted as well, while the one ended at level 5 below is not. The hold of 2 is shorter than
  // the best of 3, so hold_best stays.
  for (int32_t index : {18, 19, 34, 35, 84}) ASSERT_EQ(trick_grab_end(g.tf, index, &out), ZARN_OK);
  EXPECT_EQ(g.tf->basic_grabs, 1);
  EXPECT_EQ(g.tf->tweaked_grabs, 2);
  EXPECT_EQ(g.tf->uber_tricks, 2);
  EXPECT_EQ(g.tf->boosted_uber_tricks, 2);
  EXPECT_EQ(g.tf->hold_time, -1.0f);
  EXPECT_EQ(g.tf->hold_best, 3.0f);
  g.rider->ground.trick_meter_level = 5;
  ASSERT_EQ(trick_grab_end(g.tf, 40, &out), ZARN_OK);
  EXPECT_EQ(g.tf->boosted_uber_tricks, 2);
}

// A landed trick worth `points`, scored as the rider lands onto the ground.
struct Landing {
  const char* name;
  // A std::function and not a plain pointer, because the lambda that spin returns captures its
  // number of turns.
  std::function<void(TrickRig&)> before;
  int32_t score;        // added to the run's score
  int32_t combo_total;  // afterwards
  int32_t combo_count;
  float result;
  float combo_timer;
  std::vector<int32_t> shown, absent;
};

TEST(TrickLanding, ScoresCombosAndPopups) {
  auto spin = [](float turns) { return [turns](TrickRig& r) { trick_spin_set(r.tf, turns * kTurn); }; };
  const Landing cases[] = {
      {"a 360 scores its points and opens the combo window", spin(1), 1000, 550, 1, 0.1f, 1.5f, {35, 24, 0}, {36}},
      {"repeated twice in the last ten: a third",
       [&](TrickRig& r) {
         // The id a 360 builds, landed twice before.
         trick_spin_set(r.tf, kTurn);
         // The id is built from the rotation, so the spin has to be set first. Two matches in the
         // ring divide the trick by three: 1000 becomes 333, which is scored as 330. The combo
         // takes 0.55 of the 333, giving 183; from 330 it would be 181.
         TrickId id{0, 0};
         int32_t named = 0;
         ASSERT_EQ(trick_id_build(r.tf, r.ctx.names, &id, 0, 0, 0, 0, &named), ZARN_OK);
         r.tf->recent_ids[3] = r.tf->recent_ids[7] = id;
       },
       330, 183, 1, 0.1f / 3.0f, 1.5f, {36, 24}, {35}},
      {"no points: nothing posted or scored, but a stopped window opens", [](TrickRig&) {}, 0, 0, 0, 0.0f, 1.5f, {},
       {35, 36, 24, 0}},
      {"no points keeps a running window as it is", [](TrickRig& r) { r.tf->combo_timer = 0.4f; }, 0, 0, 0, 0.0f,
       0.4f, {}, {35, 24}},
      {"milestones are scored with the landing",
       [&](TrickRig& r) {
         trick_spin_set(r.tf, kTurn);
         // The milestone goes into the run's score alone: 1000 + 5000 is scored, but the combo
         // still gets 0.55 * 1000 and the result stays 0.1.
         r.tf->milestone_bonus = 5000;
       },
       6000, 550, 1, 0.1f, 1.5f, {35, 24}, {}},
      {"a reward event hands out units, not popups",
       [&](TrickRig& r) {
         r.reward_event();
         // The spin adds its 0.1 on top, so 1.6 is landed: 16000 points scored, and 0.55 of that,
         // 8800, for the combo.
         r.tf->points = 1.5f;
         trick_spin_set(r.tf, kTurn);
       },
       16000, 8800, 1, 1.6f, 1.5f, {}, {35, 36, 24}},
  };
  for (const Landing& c : cases) {
    SCOPED_TRACE(c.name);
    TrickRig r;
    r.tf->air_time = 0.5f;
    c.before(r);
    // No case expects -9, so a result that was not written would be noticed.
    float out = -9.0f;
    ASSERT_EQ(r.land(&out), ZARN_OK);
    EXPECT_EQ(r.tf->stats.score, c.score);
    EXPECT_EQ(r.tf->combo_total, c.combo_total);
    EXPECT_EQ(r.tf->combo_count, c.combo_count);
    EXPECT_FLOAT_EQ(out, c.result);
    EXPECT_FLOAT_EQ(r.tf->combo_timer, c.combo_timer);
    for (int32_t id : c.shown) EXPECT_TRUE(has(r, id)) << id;
    for (int32_t id : c.absent) EXPECT_FALSE(has(r, id)) << id;
    EXPECT_EQ(r.tf->points, 0.0f);  // the caller cleared the trick
  }
  TrickRig r;
  r.reward_event();
  r.tf->points = 1.5f;
  ASSERT_EQ(r.land(), ZARN_OK);
  ASSERT_EQ(r.rewards.size(), 1u);
  // The units stop at 20. The first number tells a landing, 0, from a banked combo, which gives 2
  // in the next test.
  EXPECT_EQ(r.rewards[0], std::make_pair(0, 20));  // 15000 points would be 30
}

TEST(TrickLanding, CombosGrowByTheirFactorAndBankOnlyTwoOrMore) {
  TrickRig r;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(trick_combo_add(r.tf, 1000), ZARN_OK);
  // The factor starts at 0.55 and rises by 0.05 for each trick already in the combo.
  EXPECT_EQ(r.tf->combo_total, 550 + 600 + 650);
  EXPECT_EQ(r.tf->combo_count, 3);
  EXPECT_EQ(r.fill(3), 0.0f);
  EXPECT_EQ(r.message(3)->value, 3);
  // A trick worth nothing must not lengthen the combo, or the next one would earn a higher factor
  // for free.
  EXPECT_EQ(trick_combo_add(r.tf, 0), ZARN_OK);
  EXPECT_EQ(r.tf->combo_count, 3);

  TrickRig long_combo;
  // After 29 tricks the factor is 0.55 + 29 * 0.05 = 2.0. The next step would be 2.05 but is held
  // at 2.0, so the two tricks add 2000 each.
  long_combo.tf->combo_count = 29;
  ASSERT_EQ(trick_combo_add(long_combo.tf, 1000), ZARN_OK);
  ASSERT_EQ(trick_combo_add(long_combo.tf, 1000), ZARN_OK);
  EXPECT_EQ(long_combo.tf->combo_total, 4000);

  struct Bank {
    int32_t count, total;
    bool reward;
    int32_t score;
  };
  // Banking takes at least two tricks and a total above zero. Banked or not, the combo ends with a
  // count of 0 and a timer of -1, so it cannot be paid twice.
  const Bank banks[] = {{1, 900, false, 0}, {2, 0, false, 0}, {2, -5, false, 0}, {2, 1150, false, 1150},
                        {3, 30000, true, 30000}};
  for (const Bank& b : banks) {
    TrickRig k;
    if (b.reward) k.reward_event();
    k.tf->combo_count = b.count;
    k.tf->combo_total = b.total;
    k.tf->combo_timer = 0.0f;
    ASSERT_EQ(trick_combo_finish(k.tf, &k.ctx), ZARN_OK);
    EXPECT_EQ(k.tf->stats.score, b.score);
    bool banked = b.score != 0;
    EXPECT_EQ(k.tf->stats.combo_tricks, banked ? b.count : 0);
    EXPECT_EQ(k.tf->stats.best_combo_total, banked ? b.total : 0);
    EXPECT_EQ(has(k, 38), banked && !b.reward);
    EXPECT_EQ(has(k, 24), banked && !b.reward);
    EXPECT_EQ(k.rewards.size(), banked && b.reward ? 1u : 0u);
    if (!k.rewards.empty()) {
      EXPECT_EQ(k.rewards[0], std::make_pair(2, 20));
    }
    EXPECT_EQ(k.tf->combo_count, 0);
    EXPECT_EQ(k.tf->combo_timer, -1.0f);
  }
}

TEST(TrickLanding, BailsAndCommitsScoreNothing) {
  struct Case {
    bool commit;
    int32_t flag;
    float points;
    float result;
    int32_t lost;  // the points the popups show
  };
  // The penalty follows the rounded points: 0.0005 is 5 + 5, shown as 10, and costs 0.25, while
  // 0.0004 is 4 + 5, cut to 0, and costs nothing. For a commit the flag chooses between 0.35 and
  // 0.05. For a bail the cost is the same, and the flag decides whether a bail with popup 45 or a
  // wipeout is counted.
  const Case cases[] = {
      {false, 1, 0.001f, -0.25f, 10}, {false, 0, 0.001f, -0.25f, 10}, {false, 1, 0.0005f, -0.25f, 10},
      {false, 1, 0.0004f, 0.0f, 0},   {true, 1, 0.2f, -0.35f, 2000},  {true, 0, 0.2f, -0.05f, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.commit) + " " + std::to_string(c.flag) + " " + std::to_string(c.points));
    TrickRig r;
    r.rider->ground.boost_gauge = 0.5f;
    r.tf->points = c.points;
    r.tf->combo_total = 700;
    r.tf->combo_count = 1;
    float out = 9.0f;
    ASSERT_EQ(c.commit ? trick_feedback_commit(r.tf, c.flag, &out) : trick_feedback_bail(r.tf, c.flag, &out), ZARN_OK);
    EXPECT_FLOAT_EQ(out, c.result);
    EXPECT_EQ(r.tf->stats.score, 0);
    const RunStats& s = r.tf->stats;
    if (c.commit) {
      EXPECT_EQ(s.commits, 1);
      EXPECT_EQ(s.commit_points, c.lost);
    } else {
      EXPECT_EQ(s.bails, c.flag);
      EXPECT_EQ(s.wipeouts, 1 - c.flag);
      EXPECT_EQ(has(r, 45), c.flag == 1);
      EXPECT_EQ(s.bail_points, c.lost);
    }
    EXPECT_EQ(has(r, 39), true);  // the lost combo
    EXPECT_EQ(r.tf->combo_total, 0);
    EXPECT_EQ(r.tf->points, 0.0f);
  }
}

TEST(TrickLanding, GateHooksAndNulls) {
  {
    TrickRig r;  // the results screen: tricks do not count
    r.gameplay.ctx->current = 5;
    trick_spin_set(r.tf, kTurn);
    float out = 1.0f;
    ASSERT_EQ(r.land(&out), ZARN_OK);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(r.tf->stats.score, 0);
    EXPECT_EQ(r.tf->combo_timer, -1.0f);
  }
  {
    TrickRig r;  // another rider in its slot
    r.gameplay.ctx->session.riders[0] = nullptr;
    trick_spin_set(r.tf, kTurn);
    // The slot no longer holds this rider, so the landing is refused before anything is scored.
    EXPECT_EQ(r.land(), ZARN_EBUSY);
    EXPECT_EQ(r.tf->stats.score, 0);
  }
  {
    TrickRig r;  // the data hook fails after the score went in
    r.data_ready_code = 5;
    trick_spin_set(r.tf, kTurn);
    // A hook's error does not take the score back: the 1000 points stay in the run, but popup 35
    // is not posted.
    EXPECT_EQ(r.land(), 5);
    EXPECT_EQ(r.tf->stats.score, 1000);
    EXPECT_FALSE(has(r, 35));
  }
  {
    TrickRig r;  // the reward hook's error
    r.reward_event();
    r.fail["reward"] = 7;
    trick_spin_set(r.tf, kTurn);
    EXPECT_EQ(r.land(), 7);
  }
  {
    TrickRig r;  // special tricks play their cue with the run's count before adding
    r.tf->stats.uber_tricks = 4;
    r.tf->uber_tricks = 2;
    r.tf->points = 0.3f;
    ASSERT_EQ(r.land(), ZARN_OK);
    // The cue gets the 2 tricks just done and the run's earlier 4. The sum, 6, is stored in the
    // run as well.
    EXPECT_EQ(r.calls("uber_cue"), std::vector<std::string>{"uber_cue 2 4"});
    EXPECT_EQ(r.tf->stats.uber_tricks, 6);
  }
  TrickRig r;
  float out = 0;
  // Each copy of the context lacks one member. The call has to refuse it before it scores or
  // clears anything, which the unchanged points and score at the end confirm.
  TrickContext partial = r.ctx;
  partial.reward = nullptr;
  r.tf->points = 0.3f;
  EXPECT_EQ(trick_land_onto(r.tf, &partial, 0, 0, 0, 0, &out), ZARN_EINVAL);
  partial = r.ctx;
  partial.rules = nullptr;
  EXPECT_EQ(trick_combo_finish(r.tf, &partial), ZARN_EINVAL);
  EXPECT_EQ(trick_land_onto(r.tf, nullptr, 0, 0, 0, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_bail(r.tf, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(r.tf->points, 0.3f);
  EXPECT_EQ(r.tf->stats.score, 0);
}

TEST(TrickLanding, LandingOntoRailsPressesAndStalls) {
  TrickRig r;
  trick_spin_set(r.tf, kTurn);
  r.tf->stall_kind = 2;
  float out = 0;
  // The 1 ends up as switch_stance, and the 3 as both rail_kind and from_rail. The stall kind set
  // earlier survives, with its time at 0.
  ASSERT_EQ(trick_land_onto(r.tf, &r.ctx, 1, 0, 3, 0, &out), ZARN_OK);
  EXPECT_EQ(r.tf->rail_kind, 3);
  EXPECT_EQ(r.tf->from_rail, 3);
  EXPECT_EQ(r.tf->rail_distance, 0.0f);
  EXPECT_EQ(r.tf->stall_kind, 2);
  EXPECT_EQ(r.tf->stall_time, 0.0f);
  EXPECT_EQ(r.tf->switch_stance, 1);
  EXPECT_EQ(r.tf->combo_timer, -1.0f);  // onto a rail the window stays shut

  TrickRig t;  // a take-off lands what came before and starts the air time
  t.tf->points = 0.2f;
  t.tf->press_kind = 1;
  // The press the rider leaves is carried over into from_press for the trick that starts now.
  ASSERT_EQ(trick_takeoff(t.tf, &t.ctx, 1, 1, &out), ZARN_OK);
  EXPECT_FLOAT_EQ(out, 0.2f);
  EXPECT_EQ(t.tf->from_press, 1);
  EXPECT_EQ(t.tf->air_time, 0.0f);
  EXPECT_EQ(t.tf->points, 0.0f);
  EXPECT_EQ(t.tf->stats.tricks_landed, 1);
}

TEST(ScoreTargets, NextThresholdAboveTheValue) {
  const int32_t row[4] = {5000, 3000, 2000, 1000};
  // The lowest threshold strictly above the value wins, so exactly 1000 already gives 2000. From
  // 5000 up nothing is left and the answer is 0.
  const int32_t cases[][2] = {{500, 1000}, {1500, 2000}, {3500, 5000}, {6000, 0}, {5000, 0}, {999, 1000}, {1000, 2000}};
  for (const auto& c : cases) EXPECT_EQ(score_target_next(row, c[0]), c[1]) << c[0];
  const int32_t zeros[4] = {5000, 0, 2000, 3000};
  // For -1 the pick goes from 5000 to the lower 0, then to 2000 in place of the 0, and 3000 is not
  // lower. A plain minimum would answer 0, which means no target.
  EXPECT_EQ(score_target_next(zeros, -1), 2000);  // a running 0 gives way to the next taken
  EXPECT_EQ(score_target_next(nullptr, 0), 0);
}

}  // namespace

namespace {

TEST(TrickRepeats, TheLastTenLandingsCountAndSomeTricksNever) {
  TrickRig r;
  TrickId id{0x1234, 0x10};
  int32_t out = -1;
  for (int32_t k = 0; k < 12; ++k) {
    // The count is taken before the landing is stored, so the first one gives 0. The ring has ten
    // places, which limits the count to 10, and after 12 landings the next place is 12 - 10 = 2.
    ASSERT_EQ(trick_repeat_count(r.tf, id, &out), ZARN_OK);
    EXPECT_EQ(out, k < 10 ? k : 10) << k;
  }
  EXPECT_EQ(r.tf->recent_next, 2);
  // Ten others push it out of the ring.
  for (uint32_t k = 0; k < 10; ++k) ASSERT_EQ(trick_repeat_count(r.tf, TrickId{k + 1, 0}, &out), ZARN_OK);
  ASSERT_EQ(trick_repeat_count(r.tf, id, &out), ZARN_OK);
  EXPECT_EQ(out, 0);

  struct Case {
    const char* name;
    void (*state)(TrickFeedback*);
    uint32_t field;  // set to 1 in the id, or 99 for none
    // The feedback states keep a landing out of the ring altogether. The two id fields let it in,
    // but it still counts as no repeat.
    bool stored;
  };
  const Case cases[] = {
      {"late", [](TrickFeedback* tf) { tf->late = 1; }, 99, false},
      {"on a rail", [](TrickFeedback* tf) { tf->rail_kind = 1; }, 99, false},
      {"a stall", [](TrickFeedback* tf) { tf->stall_kind = 1; }, 99, false},
      {"a handplant", [](TrickFeedback* tf) { tf->handplant_kind = 1; }, 99, false},
      {"a press", [](TrickFeedback* tf) { tf->press_kind = 1; }, 99, false},
      {"unnameable", [](TrickFeedback*) {}, 7, true},
      {"a second grab of one", [](TrickFeedback*) {}, 11, true},
  };
  for (const Case& c : cases) {
    TrickRig t;
    TrickId same{0x40, 0};
    if (c.field != 99) trick_id_field_set(&same, c.field, 1);
    // With the same id already in the ring an ordinary trick would count 1, so a 0 shows that the
    // exception applied.
    t.tf->recent_ids[4] = same;
    c.state(t.tf);
    ASSERT_EQ(trick_repeat_count(t.tf, same, &out), ZARN_OK);
    EXPECT_EQ(out, 0) << c.name;
    EXPECT_EQ(t.tf->recent_next, c.stored ? 1 : 0) << c.name;
  }
}

TEST(TrickAir, NamingInTheAirStartsALateTrickThatKeepsItsPoints) {
  TrickRig r;
  trick_spin_set(r.tf, kTurn);
  // Written directly and not through trick_flip_set, so it adds no points and the 1000 checked
  // below come from the spin alone.
  r.tf->flip = 0.3f;  // less than half a flip: still the spin's name
  r.tf->grabs[0] = 3;
  r.tf->hold_time = 1.0f;
  r.tf->from_rail = 2;
  r.tf->combo_timer = 0.7f;
  // Emptied first, so that the one entry found afterwards comes from the naming.
  r.script->queued = 0;
  float out = 1.0f;
  ASSERT_EQ(trick_name_air(r.tf, &r.ctx, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 0.0f);
  EXPECT_NE(r.message(0), nullptr);
  EXPECT_EQ(r.script->queued, 1u);
  EXPECT_EQ(r.tf->late, 1);
  EXPECT_EQ(r.tf->spin, 0.0f);
  EXPECT_EQ(r.tf->flip, 0.0f);
  EXPECT_EQ(r.tf->grabs[0], 0);
  EXPECT_EQ(r.tf->hold_time, -1.0f);
  EXPECT_EQ(r.tf->from_rail, 0);
  EXPECT_EQ(r.tf->switch_stance, 1);
  EXPECT_EQ(trick_points_value(r.tf), 1000);  // kept
  EXPECT_EQ(r.tf->combo_timer, -1.0f);

  TrickRig none;  // nothing done: no late trick, but the window still stops
  none.tf->combo_timer = 0.7f;
  ASSERT_EQ(trick_name_air(none.tf, &none.ctx, 0, &out), ZARN_OK);
  EXPECT_EQ(none.tf->late, 0);
  EXPECT_EQ(none.message(0), nullptr);
  EXPECT_EQ(none.tf->combo_timer, -1.0f);
}

TEST(TrickLanding, TheComboWindowOpensOffRailsAndPressesOnly) {
  struct Case {
    const char* name;
    int (*land)(TrickRig&);
    bool opens;
  };
  // The window opens when neither the place the rider leaves nor the one it reaches is a rail or a
  // press. The trick counts as landed in each case, so a shut window does not mean a lost trick.
  const Case cases[] = {
      {"a take-off from the ground", [](TrickRig& r) { float o; return trick_takeoff(r.tf, &r.ctx, 0, 0, &o); }, true},
      {"a take-off from a rail",
       [](TrickRig& r) {
         r.tf->rail_kind = 1;
         float o;
         return trick_takeoff(r.tf, &r.ctx, 0, 0, &o);
       },
       false},
      {"a take-off from a press",
       [](TrickRig& r) {
         r.tf->press_kind = 2;
         float o;
         return trick_takeoff(r.tf, &r.ctx, 0, 0, &o);
       },
       false},
      {"a handplant's end", [](TrickRig& r) { float o; return trick_handplant_end(r.tf, &r.ctx, &o); }, true},
      {"onto a press", [](TrickRig& r) { float o; return trick_land_onto(r.tf, &r.ctx, 0, 0, 0, 1, &o); }, false},
      {"a rail kept from the air",
       [](TrickRig& r) {
         r.tf->rail_kind = 2;
         r.tf->air_time = 0.5f;
         float o;
         return trick_land_keep_rail(r.tf, &r.ctx, &o);
       },
       false},
  };
  for (const Case& c : cases) {
    TrickRig r;
    r.tf->points = 0.2f;
    ASSERT_EQ(c.land(r), ZARN_OK) << c.name;
    EXPECT_EQ(r.tf->combo_timer, c.opens ? 1.5f : -1.0f) << c.name;
    EXPECT_EQ(r.tf->stats.tricks_landed, 1) << c.name;
  }
}

}  // namespace
