/*
 * Checks how score_targets_refresh picks the next score and event threshold for three career
 * peaks, and what it leaves behind when a step fails. Targets puts together a rig, a player
 * profile and a module, while Career installs a career link whose callbacks supply fixed
 * thresholds and totals. The installed link is shared state, so Career puts the previous one back
 * when it is destroyed.
 */
#include "game/rider/tricks/score_targets.h"

#include <gtest/gtest.h>

#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "tests/game/rider/tricks/trick_rig.h"

namespace {

// The event definitions and the peak totals the career link hands over.
struct Career {
  // Static because the link holds plain function pointers: lambdas that capture nothing can still
  // reach these members. The constructor resets the two switches, as an earlier case may have
  // changed them.
  static inline CareerDefinitions definitions{};
  static inline bool have_definitions = true;
  static inline int totals_error = 0;
  // Begins as a copy of the current link, so the entries not replaced below stay as they were.
  CareerLink link = *career_link();
  const CareerLink* previous = nullptr;
  Career() {
    have_definitions = true;
    totals_error = 0;
    const int32_t scores[CAREER_THRESHOLDS] = {5000, 3000, 2000, 1000}, events[CAREER_THRESHOLDS] = {8, 6, 4, 2};
    for (uint32_t p = 0; p < CAREER_RANKS; ++p) {
      for (uint32_t k = 0; k < CAREER_THRESHOLDS; ++k) {
        definitions.ranks[p].score_thresholds[k] = scores[k];
        definitions.ranks[p].event_thresholds[k] = events[k];
      }
    }
    link.event_definitions = [](GameModule*) -> const CareerDefinitions* {
      return have_definitions ? &definitions : nullptr;
    };
    // Peak p: 1500 + 1000 p goal points, 3 + p completed events.
    link.peak_goal_totals = [](const CareerDefinitions*, const CareerBlock*, const CareerBlock*, uint32_t peak,
                               int32_t* goals, int32_t* goal_total, int32_t* events, int32_t* event_count) {
      *goals = 1500 + 1000 * (int32_t)peak;
      *goal_total = 0;
      *events = 3 + (int32_t)peak;
      *event_count = 0;
      return totals_error;
    };
    previous = career_link_install(&link);
  }
  ~Career() { career_link_install(previous); }
};

struct Targets {
  TrickRig rig;
  Career career;
  RiderProfileFixture fixture = rider_profile_build();
  std::unique_ptr<GameModule> module{new GameModule()};
  // Lends its address to make gameplay_context non-null. There is no real context behind it to
  // read.
  int gameplay_word = 0;
  Targets() {
    rig.profile = fixture.profile.get();
    fixture.profile->players[0].character = 3;
    module->gameplay_context = reinterpret_cast<GameplayContext*>(&gameplay_word);
  }
  int refresh() { return score_targets_refresh(module.get(), rig.data); }
  const ScoreTargets& t() const { return module->score_targets; }
};

TEST(ScoreTargetsRefresh, NextTargetsOfEachPeakAndTheMarker) {
  Targets s;
  ASSERT_EQ(s.refresh(), ZARN_OK);
  EXPECT_EQ(s.t().first, 0);
  EXPECT_EQ(s.t().second, -1);
  // Totals of 1500, 2500 and 3500 points give 2000, 3000 and 5000. Events of 3, 4 and 5 give 4, 6
  // and 6: a threshold equal to the value, here 4, counts as reached.
  const int32_t scores[3] = {2000, 3000, 5000}, events[3] = {4, 6, 6};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(s.t().scores[p], scores[p]) << p;
    EXPECT_EQ(s.t().events[p], events[p]) << p;
  }
  EXPECT_EQ(s.rig.marker.value, 0);
  EXPECT_EQ(s.rig.marker.index, -1);
  EXPECT_EQ(s.rig.marker.set, 1);
  EXPECT_EQ(s.rig.calls("has_section"),
            (std::vector<std::string>{"has_section 11", "has_section 10", "has_section 10", "has_section 10"}));

  // Without a gameplay the marks of the career count instead: none set, the lowest target.
  s.module->gameplay_context = nullptr;
  ASSERT_EQ(s.refresh(), ZARN_OK);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(s.t().scores[p], 1000) << p;
}

TEST(ScoreTargetsRefresh, FailuresLeaveTheTargetsCleared) {
  struct Case {
    const char* name;
    void (*change)(Targets&);
    int expected;
  };
  const Case cases[] = {
      {"no section 11", [](Targets& s) { s.rig.absent_section = 11; }, ZARN_ENODATA},
      {"no section 10", [](Targets& s) { s.rig.absent_section = 10; }, ZARN_ENODATA},
      {"the profile's error", [](Targets& s) { s.rig.fail["profile_get"] = 5; }, 5},
      {"no definitions", [](Targets&) { Career::have_definitions = false; }, ZARN_ENODATA},
      {"a character out of range", [](Targets& s) { s.fixture.profile->players[0].character = 10; }, ZARN_ERANGE},
      {"no local player", [](Targets& s) { for (auto& p : s.fixture.profile->players) p.flags |= 1; },
       ZARN_ENODATA},
      {"the totals' error", [](Targets&) { Career::totals_error = 7; }, 7},
  };
  for (const Case& c : cases) {
    // Building a new Targets resets Career's switches, so it has to come before the case makes its
    // change. The 99 then shows that a failed refresh clears old targets instead of keeping them.
    Targets s;
    s.module->score_targets.scores[0] = 99;
    c.change(s);
    EXPECT_EQ(s.refresh(), c.expected) << c.name;
    EXPECT_EQ(s.t().scores[0], 0) << c.name;
    EXPECT_EQ(s.t().second, -1) << c.name;
    EXPECT_EQ(s.rig.marker.set, 5) << c.name;
  }
  Targets s;
  EXPECT_EQ(score_targets_refresh(nullptr, s.rig.data), ZARN_EINVAL);
  EXPECT_EQ(score_targets_refresh(s.module.get(), nullptr), ZARN_EINVAL);
}

}  // namespace
