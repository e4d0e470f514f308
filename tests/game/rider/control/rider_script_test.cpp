/*
 * Sends script events, awards and goal checks through the rider control code and compares the text
 * log left by the rig's doubles. ScriptRig ties the rider to the context's gameplay and session,
 * which events need before they act. GoalRig adds goal data and unlock doubles that log to a list
 * of their own. Most tests build a fresh rig per case, because errors latch in control_error and
 * would answer the next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/game/rider/control/control_rig.h"

namespace {

struct ScriptRig : ControlRig {
  ScriptRig() {
    rider->embedded.params.gameplay = ctx.gameplay;
    rider->links.race_session = session.get();
    rider->motion.time_scale = 1.0f;
  }
  // Passes the context's own script instance; a different pointer is refused with ZARN_ENODATA and
  // null with ZARN_EINVAL.
  int event(int32_t kind, float value) { return rider_script_event(&c, &ctx, ctx.script_instance, kind, value); }
};

TEST(RiderScript, KindsOutsideOneToSixDoNothing) {
  for (int32_t kind : {0, 7, -1}) {
    ScriptRig r;
    EXPECT_EQ(r.event(kind, 5.0f), 0);
    EXPECT_TRUE(r.d.calls.empty());
  }
  ScriptRig r;
  int other = 0;
  EXPECT_EQ(rider_script_event(&r.c, &r.ctx, &other, 1, 1.0f), ZARN_ENODATA) << "another rider's script";
  EXPECT_EQ(rider_script_event(&r.c, &r.ctx, nullptr, 1, 1.0f), ZARN_EINVAL);
  r.rider->links.race_session = nullptr;
  EXPECT_EQ(r.event(1, 1.0f), ZARN_ENODATA) << "not the rider's session";
}

TEST(RiderScript, PointsAwardInGameModeFourElseShowTheHud) {
  struct Case {
    int32_t mode;
    int second;
    float value;
    // The expected awards fit one point per whole 500: 7499 / 500 gives 14, 12000 / 500 gives 24
    // and is capped at 20, and 400 / 500 gives 0, so no award is logged. Outside mode 4, or with
    // the second flag set, two hud calls take the award's place.
    std::vector<std::string> calls;
  } cases[] = {
      {4, 0, 12000.0f, {"award 1 20", "total 12000", "cue 3"}},  // capped at 20
      {4, 0, 7499.9f, {"award 1 14", "total 7499", "cue 3"}},    // the value truncates first
      {4, 1, 1000.0f, {"hud 35 1000", "hud 24 1000", "total 1000", "cue 3"}},
      {2, 0, 1000.0f, {"hud 35 1000", "hud 24 1000", "total 1000", "cue 3"}},
      {4, 0, 400.0f, {"total 400", "cue 3"}},  // nothing to award
  };
  for (const Case& k : cases) {
    ScriptRig r;
    r.d.game_mode = k.mode;
    r.d.second_flag = k.second;
    EXPECT_EQ(r.event(6, k.value), 0);
    EXPECT_EQ(r.d.calls, k.calls) << k.mode << " " << k.value;
  }
  // A NaN converts to the integer indefinite rather than to undefined behaviour.
  ScriptRig r;
  r.d.game_mode = 2;
  EXPECT_EQ(r.event(6, std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(r.d.calls[0], "hud 35 " + std::to_string(INT32_MIN));
}

TEST(RiderScript, TrickCountsOnlyInTheAirAndFillsTheBest) {
  struct Case {
    int32_t mode;
    int best;
    uint32_t slots;
    int rc;
    // The best goes to slot 4, so five slots are just enough and four fail. That failure comes
    // after the count was made and before the cue, and the count is not taken back. The value
    // 250.7 is logged as 250.
    std::vector<std::string> calls;
  } cases[] = {
      {RIDER_MODE_GROUND, 1, 5, 0, {}},
      {RIDER_MODE_AIR, 0, 5, 0, {"count", "cue 2"}},
      {RIDER_MODE_MODE4, 1, 5, 0, {"count", "best 4 250", "cue 2"}},
      {RIDER_MODE_AIR, 1, 4, ZARN_ENODATA, {"count"}},
  };
  for (const Case& k : cases) {
    ScriptRig r;
    r.state(k.mode, RIDER_SUB_JUMP);
    r.d.new_best = k.best;
    r.d.hud_slots = k.slots;
    EXPECT_EQ(r.event(3, 250.7f), k.rc);
    EXPECT_EQ(r.d.calls, k.calls) << k.mode;
    EXPECT_EQ(r.c.control_error, k.rc) << "latched";
  }
  ScriptRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(r.event(3, 1.0f), ZARN_ENODATA);
}

TEST(RiderScript, AttackEventsCountAndSound) {
  ScriptRig r;
  EXPECT_EQ(r.event(1, 2.0f), 0);
  EXPECT_EQ(r.event(2, 3.0f), 0);
  EXPECT_EQ(r.event(2, 1.0f), 0);
  EXPECT_EQ(r.c.event_counters[0], 2.0f);
  // The counter adds up the event values, 3 + 1 = 4, while the cue and the sound are repeated for
  // both events.
  EXPECT_EQ(r.c.event_counters[1], 4.0f);
  EXPECT_EQ(r.d.calls, (std::vector<std::string>{"cue 0", "sound 1", "cue 1", "sound 2", "cue 1", "sound 2"}));
  EXPECT_EQ(r.event(5, 0.0f), 3) << "the race stop's answer, unlatched";
  EXPECT_EQ(r.c.control_error, 0);
  // Unlike the race stop's 3, a latched error blocks later events: kind 1 now returns 9.
  r.c.control_error = 9;
  EXPECT_EQ(r.event(1, 1.0f), 9);
}

TEST(RiderScript, AwardNeedsItsLinksWaitsWhileBusyAndSkipsZero) {
  ScriptRig r;
  EXPECT_EQ(rider_award(&r.c, &r.ctx, 4, 0), 0);
  EXPECT_TRUE(r.d.calls.empty());
  EXPECT_EQ(rider_award(&r.c, &r.ctx, 4, 7), 0);
  EXPECT_EQ(r.d.calls, std::vector<std::string>{"award 4 7"});
  r.d.busy = 1;
  EXPECT_EQ(rider_award(&r.c, &r.ctx, 4, 7), ZARN_EBUSY);
  r.d.busy = 0;
  r.ctx.replay_manager = nullptr;
  EXPECT_EQ(rider_award(&r.c, &r.ctx, 4, 7), ZARN_ENODATA);
  // The replay manager is still null here, so getting 5 shows that the sticky error is tested
  // before the links.
  r.c.reset_error = 5;
  EXPECT_EQ(rider_award(&r.c, &r.ctx, 4, 7), 5);
  r.c.module_retired = 1;
  EXPECT_EQ(rider_result_record(&r.c), ZARN_ECANCELED);
}

TEST(RiderScript, GoalThresholdWalksTheFourRanks) {
  const int32_t ranks[4] = {10, 20, 30, 40};
  struct Case {
    int32_t total, threshold;
  } cases[] = {{0, 10}, {9, 10}, {10, 0}, {25, 0}, {45, 0}};
  // The results fit a walk from entry 0 that ends at the first rank the total is not below, and
  // that replaces the rank it holds only by a smaller one. With ascending ranks, 9 keeps 10
  // because 20 is larger, while 25 is not below 10 and ends at once with 0.
  for (const Case& k : cases) EXPECT_EQ(rider_goal_threshold(k.total, ranks), k.threshold) << k.total;
  // Descending ranks: the smallest one the total is still below.
  const int32_t down[4] = {40, 30, 20, 10};
  struct Case2 {
    int32_t total, threshold;
  } down_cases[] = {{5, 10}, {15, 20}, {25, 30}, {35, 40}, {40, 0}};
  // Descending ranks let the walk go on: 15 is below 40, 30 and 20 but not 10, so it ends holding
  // 20. A total equal to a rank has reached it, so 40 gives 0.
  for (const Case2& k : down_cases) EXPECT_EQ(rider_goal_threshold(k.total, down), k.threshold) << k.total;
  // A rank of 0 is skipped over.
  const int32_t gap[4] = {40, 0, 20, 10};
  EXPECT_EQ(rider_goal_threshold(5, gap), 40) << "total not below 0: the walk stops at the first";
  const int32_t unset[4] = {0, 30, 20, 10};
  // A total of -1 is below the leading 0, so the walk goes on, and the held 0 gives way to 30,
  // then 20, then 10.
  EXPECT_EQ(rider_goal_threshold(-1, unset), 10);
}

// The lambdas capture nothing and ignore their context argument, so they find the rig through
// current(). Only one GoalRig may therefore be alive at a time; a second would take over the
// pointer and clear it on destruction.
struct GoalRig : ScriptRig {
  static GoalRig*& current() {
    static GoalRig* g;
    return g;
  }
  RiderGoalData goal = {};
  int32_t threshold = 10;
  std::vector<std::string> unlocks;
  GoalRig() {
    current() = this;
    c.game_data = &bank;
    // The goal data carries a pointer to the rig's own threshold, so the code under test changes
    // the value the tests read afterwards.
    goal.threshold = &threshold;
    ops.goal_data = [](void*, RiderControl*, const RiderControlContext*, uint32_t kind, uint32_t index,
                       RiderGoalData* out) {
      *out = current()->goal;
      current()->unlocks.push_back("data " + std::to_string(kind) + " " + std::to_string(index));
      return 0;
    };
    ops.career_unlock_award = [](void*, RiderControl*, const RiderControlContext*, uint32_t index, uint32_t rank) {
      current()->unlocks.push_back("award " + std::to_string(index) + " " + std::to_string(rank));
      return 0;
    };
    ops.career_unlock_position = [](void*, RiderControl*, const RiderControlContext*, uint32_t p) {
      current()->unlocks.push_back("position " + std::to_string(p));
      return 0;
    };
  }
  ~GoalRig() { current() = nullptr; }
};

TEST(RiderGoals, ThresholdMovesOnceReachedAndUnlocksOnTheFourthRank) {
  struct Case {
    int32_t sum, total, threshold;
    uint8_t held;
    // The sum decides whether the threshold was reached, the total where it moves. With sum 10 and
    // total 25, the threshold 10 is reached; 25 is below 40 and 30 but not 20, so it moves to 30.
    int32_t moved;
    bool unlocked;
  } cases[] = {
      {9, 9, 10, 1, 10, false},    // below: unchanged
      {10, 10, 10, 1, 20, true},   // reached, and the sum is the fourth rank value
      {10, 25, 10, 1, 30, true},   // the player's total picks the next threshold
      {10, 10, 10, 0, 20, false},  // no unlock without its condition
      {40, 40, 40, 1, 0, false},   // every rank reached
      {30, 30, 0, 1, 0, false},    // no threshold left
  };
  for (const Case& k : cases) {
    GoalRig g;
    // This replaces the whole structure, so the threshold pointer has to be given again or the
    // check would have nowhere to write.
    g.goal = {k.sum, k.total, &g.threshold, {40, 30, 20, 10}, k.held, 0, 0};
    g.threshold = k.threshold;
    EXPECT_EQ(rider_goal_check(&g.c, &g.ctx, 1), 0);
    EXPECT_EQ(g.threshold, k.moved) << k.sum << " " << k.total;
    EXPECT_EQ(std::find(g.unlocks.begin(), g.unlocks.end(), "award 1 2") != g.unlocks.end(), k.unlocked)
        << k.sum;
  }
  GoalRig g;
  EXPECT_EQ(rider_goal_check(&g.c, &g.ctx, 3), ZARN_EINVAL);
  g.d.section_loaded = 0;
  EXPECT_EQ(rider_goal_check(&g.c, &g.ctx, 0), ZARN_ENODATA);
}

TEST(RiderGoals, ThresholdTableOfSums) {
  // Each sum moves the threshold to the smallest rank value it is still below.
  const int32_t ranks[4] = {100, 80, 50, 20};
  struct Case {
    int32_t sum, threshold;
  } cases[] = {{0, 20}, {19, 20}, {20, 50}, {49, 50}, {50, 80}, {80, 100}, {99, 100}, {100, 0}};
  // Being below is strict: 19 still gets 20, but 20 has reached that rank and moves on to 50.
  for (const Case& k : cases) EXPECT_EQ(rider_goal_threshold(k.sum, ranks), k.threshold) << k.sum;
  // A rank value of 0 ends the walk: the total is not below it.
  const int32_t gap[4] = {100, 80, 0, 20};
  EXPECT_EQ(rider_goal_threshold(10, gap), 80);
  // No threshold from the first two ranks: the third one is taken.
  const int32_t unset[4] = {0, 0, 20, 30};
  EXPECT_EQ(rider_goal_threshold(-1, unset), 20);
}

TEST(RiderGoals, AwardGroupShowsAwardsAndCountsItsOwnSum) {
  GoalRig g;
  // The total of 999 lies above all four ranks and would give 0, so the 30 expected below can only
  // come from the sum of 20. That sum also equals the fourth rank, which brings the unlock.
  g.goal = {20, 999, &g.threshold, {100, 50, 30, 20}, 1, 1, 0};
  g.threshold = 20;
  EXPECT_EQ(rider_goal_check_b(&g.c, &g.ctx, 2, 7), 0);
  EXPECT_EQ(g.d.calls, (std::vector<std::string>{"hud 27 7", "award 4 7"}));
  EXPECT_EQ(g.threshold, 30) << "from the sum, not the player's total";
  EXPECT_EQ(g.unlocks, (std::vector<std::string>{"data 1 2", "award 2 2", "position 0"}));
  EXPECT_EQ(rider_goal_check_b(&g.c, &g.ctx, 3, 7), ZARN_EINVAL);
  g.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(rider_goal_check_b(&g.c, &g.ctx, 0, 7), ZARN_EINVAL);
}

}  // namespace
