#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "files/gamedata/career_access.h"
#include "files/gamedata/career_results.h"
#include "host/common/status.h"
#include "tests/files/gamedata/game_data_fixture.h"
#include "tests/support/career_link_double.h"
#include "tests/support/stderr_capture.h"

namespace {

// A loaded service whose lead player (record 0 at position 0, as the load leaves it) rides
// rider 4 in mode 0, a scripted race around it, and the finishing rider.
struct FinishFixture {
  CareerScript script;
  CareerLinkDoubleScope link{&script};
  GameDataFixture f;
  Rider rider;

  bool start() {
    if (!f.start()) return false;
    f.module.gameplay_context = &script;
    rider.race = &script.race;
    int error = 0;
    return game_data_ensure_loaded(f.service, &error) == 1;
  }
  ProfileState* profile() { return f.service->profile; }
  CareerBlock& lead() { return profile()->careers[0][4]; }
  // The lead's first-career counters as eight bytes adding up to sum.
  void counters(int32_t sum) {
    int8_t bytes[8] = {6, 6, 6, (int8_t)(sum - 18), 0, 0, 0, 0};
    memcpy(lead().further_counters, bytes, sizeof bytes);
  }
  std::string calls() const {
    std::string out;
    for (const std::string& c : script.calls) out += (out.empty() ? "" : "|") + c;
    return out;
  }
  int finish(std::string* line = nullptr) {
    StderrCapture capture;
    int rc = game_data_finish_result(f.service, &rider);
    std::string text = capture.text();
    if (line) *line = text;
    return rc;
  }
};

bool has_character(const CareerBlock& b, uint32_t c) {
  uint32_t i = c - PROFILE_STOCK_FIRST;
  return (b.unlocks.characters[i / 8] >> (i % 8)) & 1u;
}

// Every finish below runs on a fresh service. Rank 0's first goal group asks for a place 0 or
// 1 in the result of course 3, kind 0; the result handlers of the kinds that get the profile
// record the row's place there. The lead's eight counters must add up to 24. Worked out by
// hand: only a lead finish (position 0) can earn the all-perfect reward, which opens unlock
// position 0, gives character 29 and queues notice 251; nothing else is in reach, so nothing
// more opens. Without the rank flag (second flag byte) a finish ends after the score (lead)
// or is done at once (others); a course value above 16 or a replay state 1..9 ends it before
// the score.
TEST(FinishResults, TableOfFinishesAgainstTheCareerAfterwards) {
  struct Case {
    const char* name;
    int32_t kind;
    int32_t position;
    int32_t place;  // recorded by the handler, -1 none
    int32_t counters;
    uint8_t rank_flag;
    int32_t course_value;
    int32_t replay;
    int rc;
    const char* calls;
    bool perfect;
    const char* line;
  };
  const Case cases[] = {
      {"lead wins every goal", 0, 0, 1, 24, 0, 0, 0, 0, "kind0 0|score 0", true, ""},
      {"third place misses the goal", 0, 0, 2, 24, 0, 0, 0, 0, "kind0 0|score 0", false, ""},
      {"counters one short", 0, 0, 0, 23, 0, 0, 0, 0, "kind0 0|score 0", false, ""},
      {"rank flag publishes after the reward", 0, 0, 0, 24, 1, 16, 0, 0, "kind0 0|score 0|rank 0", true, ""},
      {"kind 1 at position 1 ends after its score", 1, 1, 0, 24, 0, 0, 10, 0, "kind1 1|score 1", false, ""},
      {"challenge at position 1 publishes its rank", 5, 1, 0, 24, 1, 0, 0, 0, "challenge 1|score 1|rank 1", false,
       ""},
      {"kind 6 lead goes through the challenge", 6, 0, 1, 24, 0, 0, 0, 0, "challenge 0|score 0", true, ""},
      {"kind 4 runs without the profile", 4, 0, 0, 24, 0, 0, 0, 0, "challenge-alone 0|score 0", false, ""},
      {"no scores on course value 17", 7, 0, 0, 24, 1, 17, 0, 0, "challenge-alone 0", false, ""},
      {"no scores in a replay", 8, 0, 0, 24, 1, 0, 3, 0, "race 0", false, ""},
      {"competition rank", 9, 2, 0, 24, 1, 0, 0, 0, "competition 2|score 2|rank 2", false, ""},
      {"kind 2 has no handler of its own", 2, 0, 0, 24, 0, 0, 0, 0, "score 0", false, ""},
      {"kind 3 is not a finish", 3, 0, 0, 24, 0, 0, 0, ZARN_ENOTSUP, "", false,
       "FINISH_RESULT_FAILURE stage=selected handler handler=3 player=0 error=129\n"},
      {"position 10 is out of range", 6, 10, 0, 24, 0, 0, 0, ZARN_ERANGE, "", false,
       "FINISH_RESULT_FAILURE stage=selected handler handler=6 player=10 error=34\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishFixture x;
    ASSERT_TRUE(x.start());
    x.script.definitions.ranks[0].goal_groups[0][0] = {0, 3};
    x.script.kind = c.kind;
    x.script.flags[1] = c.rank_flag;
    x.script.course = 5;
    x.script.course_values[5] = c.course_value;
    x.script.replay = c.replay;
    x.rider.position = c.position;
    x.counters(c.counters);
    int32_t place = c.place;
    x.script.on_result = [&](int32_t, ProfileState* p) {
      if (place >= 0) career_event_place_record(p, &p->careers[0][4], 3, 0, place);
    };
    std::string line;
    EXPECT_EQ(x.finish(&line), c.rc);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(x.calls(), c.calls);
    EXPECT_EQ(x.lead().unlock_bits, c.perfect ? 1u : 0u);
    EXPECT_EQ(has_character(x.lead(), 29), c.perfect);
    EXPECT_EQ(x.script.queued, c.perfect ? std::vector<uint32_t>{251} : std::vector<uint32_t>{});
    EXPECT_EQ((x.lead().progress_c >> 24) & 1u, c.perfect ? 1u : 0u);
    EXPECT_EQ(x.f.service->busy, 0);
  }
}

TEST(FinishResults, TheAllPerfectRewardIsGrantedOnce) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  x.counters(24);
  ASSERT_EQ(x.finish(), 0);
  EXPECT_EQ(x.script.notices.positions[0].character, 29);
  career_notices_reset(&x.script.notices);
  ASSERT_EQ(x.finish(), 0);
  EXPECT_EQ(x.script.notices.positions[0].character, 0);  // position 0 was not opened again
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{251}));
  EXPECT_EQ(x.lead().unlock_bits, 1u);
  // A game type that silences the top notices still gives the reward.
  FinishFixture y;
  ASSERT_TRUE(y.start());
  y.counters(24);
  y.script.game_type = 3;
  ASSERT_EQ(y.finish(), 0);
  EXPECT_TRUE(y.script.queued.empty());
  EXPECT_TRUE(has_character(y.lead(), 29));
}

// Rank 0 within reach for every condition type (its lists empty, its thresholds 0) and the
// lead all-perfect: worked out by hand, the first finish opens position 0 (notice 251,
// character 29), then rank 0's position 2 (notice 252, character 18) and its awards 5, 8, 11
// and 14. The rewards hold one kind-3 item and no kind-4 items, so position 5 draws that one
// item (completing kind 3: character 20) and nothing else is left to draw. Position 5 clears
// career flag 12, so the rank awards of position 11 find only flag 13, whose rank 1 is out of
// reach. A second finish opens nothing, draws nothing and queues nothing.
TEST(FinishResults, RepeatedFinishesOpenEachPositionOnce) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  CareerDefinitions& d = x.script.definitions;
  d.points_thresholds[0] = 0;
  for (auto& type : d.conditions[0]) type[0] = {CAREER_CONDITION_END, 0};
  for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) d.ranks[0].score_thresholds[i] = d.ranks[0].event_thresholds[i] = 0;
  x.counters(24);
  ASSERT_EQ(x.lead().career_flags & ((1u << 12) | (1u << 13)), (1u << 12) | (1u << 13));
  ASSERT_EQ(x.finish(), 0);
  const uint32_t opened = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 8) | (1u << 11) | (1u << 14);
  EXPECT_EQ(x.lead().unlock_bits, opened);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{251, 252}));
  for (uint32_t c : {29u, 18u, 20u}) EXPECT_TRUE(has_character(x.lead(), c)) << c;
  EXPECT_EQ(x.lead().unlocks.kind3[0], 1);
  EXPECT_EQ(x.lead().career_flags & ((1u << 12) | (1u << 13)), 1u << 13);
  std::string after((const char*)&x.lead(), sizeof(CareerBlock));
  uint64_t random = x.script.random.s;
  ASSERT_EQ(x.finish(), 0);
  EXPECT_EQ(std::string((const char*)&x.lead(), sizeof(CareerBlock)), after);
  EXPECT_EQ(x.script.random.s, random);
  EXPECT_EQ(x.script.queued.size(), 2u);
}

TEST(FinishResults, TheLastCourseScoresAndTheLastReplayStateDoesNot) {
  struct Case {
    int32_t course, replay;
    const char* calls;
  } cases[] = {{22, 0, "kind1 1|score 1"}, {0, 9, "kind1 1"}, {0, 1, "kind1 1"}, {0, 10, "kind1 1|score 1"}};
  for (const Case& c : cases) {
    FinishFixture x;
    ASSERT_TRUE(x.start());
    x.script.kind = 1;
    x.rider.position = 1;
    x.script.course = c.course;
    x.script.replay = c.replay;
    EXPECT_EQ(x.finish(), 0);
    EXPECT_EQ(x.calls(), c.calls) << c.course << " " << c.replay;
  }
}

TEST(FinishResults, EachFailedStagePrintsItsLine) {
  struct Case {
    const char* name;
    std::function<void(FinishFixture&)> set;
    int rc;
    const char* line;
  };
  const Case cases[] = {
      {"no rider", [](FinishFixture&) {}, ZARN_ENODATA, ""},
      {"no result sub-object", [](FinishFixture& x) { x.rider.has_result = false; }, ZARN_ENODATA,
       "stage=admission handler=-1 player=0 error=120"},
      {"no race session", [](FinishFixture& x) { x.script.has_race = false; }, ZARN_ENODATA,
       "stage=admission handler=-1 player=0 error=120"},
      {"another race", [](FinishFixture& x) { x.rider.race = nullptr; }, ZARN_EINVAL,
       "stage=admission handler=-1 player=0 error=22"},
      {"not the result's owner", [](FinishFixture& x) { x.rider.result.owner = nullptr; }, ZARN_EINVAL,
       "stage=admission handler=-1 player=0 error=22"},
      {"no current event", [](FinishFixture& x) { x.script.kind_error = ZARN_ENODATA; }, ZARN_ENODATA,
       "stage=selected handler handler=-1 player=0 error=120"},
      {"kind 2 without its second mode",
       [](FinishFixture& x) {
         x.script.kind = 2;
         x.script.has_second_mode = false;
       },
       ZARN_ENODATA, "stage=selected handler handler=2 player=0 error=120"},
      {"handler failure", [](FinishFixture& x) { x.script.handler_error = ZARN_EIO; }, ZARN_EIO,
       "stage=handler result handler=0 player=0 error=5"},
      {"challenge failure",
       [](FinishFixture& x) {
         x.script.kind = 7;
         x.script.handler_error = ZARN_EIO;
       },
       ZARN_EIO, "stage=challenge result handler=7 player=0 error=5"},
      {"multiplayer race failure",
       [](FinishFixture& x) {
         x.script.kind = 8;
         x.script.handler_error = ZARN_EIO;
       },
       ZARN_EIO, "stage=multiplayer race result handler=8 player=0 error=5"},
      {"multiplayer competition failure",
       [](FinishFixture& x) {
         x.script.kind = 9;
         x.script.handler_error = ZARN_EIO;
       },
       ZARN_EIO, "stage=multiplayer competition result handler=9 player=0 error=5"},
      {"course out of range", [](FinishFixture& x) { x.script.course = 23; }, ZARN_ERANGE,
       "stage=course/replay handler=0 player=0 error=34"},
      {"no replay state", [](FinishFixture& x) { x.script.has_replay = false; }, ZARN_ENODATA,
       "stage=course/replay handler=0 player=0 error=120"},
      {"no score owner", [](FinishFixture& x) { x.script.has_score_owner = false; }, ZARN_ENODATA,
       "stage=course/replay handler=0 player=0 error=120"},
      {"score refused", [](FinishFixture& x) { x.script.score_error = ZARN_ENOSPC; }, ZARN_ENOSPC,
       "stage=score submission handler=0 player=0 error=28"},
      {"lead without a rider", [](FinishFixture& x) { x.profile()->players[0].character = 10; }, ZARN_ERANGE,
       "stage=score submission handler=0 player=0 error=34"},
      {"no definitions for the goals", [](FinishFixture& x) { x.script.has_definitions = false; }, ZARN_EINVAL,
       "stage=all-perfect query handler=0 player=0 error=22"},
      {"reward refused",
       [](FinishFixture& x) {
         x.counters(24);
         x.script.notice_error = ZARN_ENOSPC;
       },
       ZARN_ENOSPC, "stage=all-perfect reward handler=0 player=0 error=28"},
      {"rank refused",
       [](FinishFixture& x) {
         x.script.flags[1] = 1;
         x.script.rank_error = ZARN_EIO;
       },
       ZARN_EIO, "stage=rank publication handler=0 player=0 error=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishFixture x;
    ASSERT_TRUE(x.start());
    c.set(x);
    std::string line;
    StderrCapture capture;
    int rc = game_data_finish_result(x.f.service, strcmp(c.name, "no rider") == 0 ? nullptr : &x.rider);
    line = capture.text();
    EXPECT_EQ(rc, c.rc);
    if (strcmp(c.name, "no rider") == 0) {
      EXPECT_EQ(line, "FINISH_RESULT_FAILURE stage=admission handler=-1 player=-1 error=120\n");
    } else {
      EXPECT_EQ(line, std::string("FINISH_RESULT_FAILURE ") + c.line + "\n");
    }
    EXPECT_EQ(x.f.service->busy, 0);
  }
}

TEST(FinishResults, ABusyServiceRefusesWithoutALineAndTheWorkerIsServed) {
  WorkerHarness w;
  FinishFixture x;
  ASSERT_TRUE(x.start());
  std::string line;
  x.f.service->image_reserved = 1;
  EXPECT_EQ(x.finish(&line), ZARN_EBUSY);
  x.f.service->image_reserved = 0;
  x.f.service->busy = 1;
  EXPECT_EQ(x.finish(&line), ZARN_EBUSY);
  x.f.service->busy = 0;
  EXPECT_EQ(line, "");
  EXPECT_TRUE(x.script.calls.empty());
  ASSERT_EQ(game_data_bind_source(x.f.service, &w.worker), 0);
  int rc = -1;
  ASSERT_TRUE(w.run([&] { rc = game_data_finish_result(x.f.service, &x.rider); }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(x.calls(), "kind0 0|score 0");
}

// Goal groups: 0 and 1 need results, 2 the rank's first threshold, 3 nothing; then the
// lead's counters decide.
TEST(FinishGoals, GoalGroupsThenTheCountersDecide) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  GameDataService* s = x.f.service;
  CareerDefinitions& d = x.script.definitions;
  int32_t out = -1;
  auto check = [&] {
    out = -1;
    return game_data_check_event_goals(s, &d, x.profile(), 0, 4, &out);
  };
  x.counters(24);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 1);  // every group empty
  x.counters(23);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 0);
  int8_t signed_bytes[8] = {20, -1, 0, 0, 0, 0, 0, 0};  // 19 as signed bytes
  memcpy(x.lead().further_counters, signed_bytes, sizeof signed_bytes);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 0);
  x.counters(24);
  d.ranks[2].goal_groups[3][0] = {0, 3};  // group 3 is ignored
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 1);
  d.ranks[1].goal_groups[1][0] = {4, 14};  // kinds 4..11: any place
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(career_event_place_record(x.profile(), &x.lead(), 14, 4, 5), 1);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 1);
  d.ranks[1].goal_groups[1][1] = {1, 5};  // other kinds: place 0 or 1
  career_event_place_record(x.profile(), &x.lead(), 5, 1, 2);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 0);
  career_event_place_record(x.profile(), &x.lead(), 5, 1, 1);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 1);
  // Group 2 asks the rank's first score threshold only.
  d.ranks[0].goal_groups[2][0] = {0, 0};
  d.ranks[0].score_thresholds[0] = 2;
  d.ranks[0].score_thresholds[1] = 0;
  d.ranks[0].event_thresholds[0] = 0;
  d.goal_row_ranks[7] = 0;
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 0);
  goal_row_set_bit(&x.lead().goal_rows[7], 1);
  goal_row_set_bit(&x.lead().goal_rows[7], 9);
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(game_data_check_event_goals(s, &d, x.profile(), 3, 4, &out), ZARN_EINVAL);
  EXPECT_EQ(game_data_check_event_goals(s, nullptr, x.profile(), 0, 4, &out), ZARN_EINVAL);
  struct Third {
    FinishFixture* x;
    int rc;
  } third{&x, -1};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Third* a = (Third*)raw;
              int32_t o = 0;
              a->rc = game_data_check_event_goals(a->x->f.service, &a->x->script.definitions, a->x->profile(), 0, 4, &o);
            }, &third), 0);
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(third.rc, ZARN_EPERM);
}

// Score: the goal rows of the rank in the first kind-k player's career; event rows: the
// completed rows of the rank in the lead's first career.
TEST(FinishGoals, RankThresholdsCountGoalRowsAndCompletedEventRows) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  GameDataService* s = x.f.service;
  CareerDefinitions& d = x.script.definitions;
  d.goal_row_ranks[0] = 1;
  d.goal_row_ranks[21] = 1;
  d.ranks[1].score_thresholds[0] = 5;
  d.ranks[1].score_thresholds[3] = 3;  // reached only when all four count
  d.ranks[1].event_thresholds[0] = 2;
  for (uint32_t bit = 0; bit < 2; ++bit) goal_row_set_bit(&x.lead().goal_rows[0], bit);
  goal_row_set_bit(&x.lead().goal_rows[21], 0);
  goal_row_set_bit(&x.lead().goal_rows[22], 0);  // the 23rd row never counts
  goal_row_set_bit(&x.lead().goal_rows[22], 1);
  d.event_row_ranks[10] = 1;
  d.event_row_ranks[87] = 1;
  d.event_row_ranks[11] = 2;
  x.lead().event_rows[10] |= CAREER_EVENT_ROW_COMPLETED;
  x.lead().event_rows[11] |= CAREER_EVENT_ROW_COMPLETED;
  int32_t out = -1;
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), 0);
  EXPECT_EQ(out, 0);  // score 3 reached, one completed row of two
  x.lead().event_rows[87] |= CAREER_EVENT_ROW_COMPLETED;
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), 0);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 1, &out), 0);
  EXPECT_EQ(out, 0);  // the first threshold alone: 3 of 5
  // Type 2 of the unlock check is this with kind = mode; nobody plays kind 1 here.
  ASSERT_EQ(game_data_check_unlock(s, &d, x.profile(), 0, 9, 1, 2, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(game_data_check_unlock(s, &d, x.profile(), 1, 9, 1, 2, &out), ZARN_ENODATA);
  EXPECT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 3, 1, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(game_data_check_unlock(s, &d, x.profile(), 0, 0, 0, 4, &out), ZARN_EINVAL);
  // Type 3: the points, with section 11 required.
  x.lead().points_earned = 100;
  ASSERT_EQ(game_data_check_unlock(s, &d, x.profile(), 0, 4, 0, 3, &out), 0);
  EXPECT_EQ(out, 1);
  uint8_t* section = s->sections[11];
  s->sections[11] = nullptr;
  EXPECT_EQ(game_data_check_unlock(s, &d, x.profile(), 0, 4, 0, 3, &out), ZARN_ENODATA);
  s->sections[11] = section;
  // The score comes from the first kind-0 player's career, the event rows from the lead's
  // first career: with the lead in mode 1 they are careers 0/6 (position 2) and 0/4.
  x.profile()->players[0].flags |= PLAYER_FLAG_LOCAL_INDEX;
  x.profile()->players[1].flags |= PLAYER_FLAG_LOCAL_INDEX;
  x.profile()->players[2].character = 6;
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), 0);
  EXPECT_EQ(out, 0);  // career 0/6 has no goal rows
  x.profile()->careers[0][6].goal_rows[0] = x.lead().goal_rows[0];
  x.profile()->careers[0][6].goal_rows[21] = x.lead().goal_rows[21];
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), 0);
  EXPECT_EQ(out, 1);
  x.lead().event_rows[87] &= ~CAREER_EVENT_ROW_COMPLETED;
  x.profile()->careers[0][6].event_rows[87] |= CAREER_EVENT_ROW_COMPLETED;  // not the lead's
  ASSERT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), 0);
  EXPECT_EQ(out, 0);
  x.profile()->player_order[0] = 6;
  EXPECT_EQ(game_data_check_rank_threshold(s, &d, x.profile(), 0, 1, 0, &out), ZARN_ENODATA);
}

TEST(FinishGoals, RankAwardsOfTheLeadPlayer) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  CareerContext c = {};
  ASSERT_EQ(game_data_get_career_context(x.f.service, &c), 0);
  c.ops = career_service_ops();
  c.definitions = &x.script.definitions;
  c.random = &x.script.random;
  CareerDefinitions& d = x.script.definitions;
  x.lead().career_flags |= (1u << 12) | (1u << 13);
  x.lead().progress_c = 0;
  for (PlayerRecord& p : x.f.session.players) p.port = -1;
  EXPECT_EQ(game_data_check_rank_awards(&c, 0), ZARN_ENODATA);  // no player has a controller
  x.f.session.players[0].port = 0;
  ASSERT_EQ(game_data_check_rank_awards(&c, 0), 0);
  EXPECT_TRUE(x.script.queued.empty());
  for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) d.ranks[0].score_thresholds[i] = d.ranks[0].event_thresholds[i] = 0;
  ASSERT_EQ(game_data_check_rank_awards(&c, 1), 0);
  EXPECT_TRUE(x.script.queued.empty());
  ASSERT_EQ(game_data_check_rank_awards(&c, 0), 0);
  ASSERT_EQ(game_data_check_rank_awards(&c, 0), 0);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{249}));
  for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) d.ranks[1].score_thresholds[i] = d.ranks[1].event_thresholds[i] = 0;
  ASSERT_EQ(game_data_check_rank_awards(&c, 0), 0);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{249, 250}));
  EXPECT_EQ(x.lead().progress_c, (1u << 22) | (1u << 23));
  x.f.session.players[0].character = 12;
  EXPECT_EQ(game_data_check_rank_awards(&c, 0), ZARN_ERANGE);
  x.f.session.players[0].port = -1;
  x.profile()->player_order[1] = 7;
  EXPECT_EQ(game_data_check_rank_awards(&c, 0), ZARN_ERANGE);
  c.definitions = nullptr;
  EXPECT_EQ(game_data_check_rank_awards(&c, 0), ZARN_EINVAL);
}

// Result points through the service: the refresh fills the context's blocks, the lead's
// points notice 247 goes to its block and the points to its career.
TEST(FinishGoals, ResultPointsThroughTheService) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  CareerContext c = {};  // built by its caller with the service, completed by the refresh
  c.ops = career_service_ops();
  c.service = x.f.service;
  c.definitions = &x.script.definitions;
  career_link()->career_links(&x.f.module, &c);
  x.script.definitions.points_thresholds[0] = 40;
  x.script.next_threshold = 1000;
  x.lead().career_flags = 1u << 12;
  FeedbackRecord record{0};
  TrickFeedback feedback{&record, 3};
  ASSERT_EQ(career_award_result_points(&c, &feedback, 1, 50), 0);
  EXPECT_EQ(c.profile, x.profile());
  EXPECT_EQ(c.lead_profile, &x.lead());
  EXPECT_EQ(c.notice_block, &x.lead());
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{247}));
  EXPECT_EQ(x.lead().points_earned, 50);
  EXPECT_EQ(x.lead().award_notice_count, 1);
  ASSERT_EQ(x.script.hud.size(), 2u);
  EXPECT_EQ(x.script.hud[1].id, 46u);
}

// The lead plays mode 1 here; the rank thresholds are those of the first player of kind 0
// (position 2, career 0/4), whose goal rows reach rank 0's score. Opening position 11 grants
// the awards in mode 0 only.
TEST(FinishGoals, RankAwardsCountTheFirstKindZeroPlayerAndOnlyTheFirstMode) {
  FinishFixture x;
  ASSERT_TRUE(x.start());
  ProfileState* p = x.profile();
  p->players[0].flags |= PLAYER_FLAG_LOCAL_INDEX;
  p->players[1].flags |= PLAYER_FLAG_LOCAL_INDEX;
  x.f.session.players[0].flags |= PLAYER_FLAG_LOCAL_INDEX;
  CareerDefinitions& d = x.script.definitions;
  d.goal_row_ranks[3] = 0;
  for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) {
    d.ranks[0].score_thresholds[i] = 1;
    d.ranks[0].event_thresholds[i] = 0;
  }
  goal_row_set_bit(&p->careers[0][4].goal_rows[3], 0);
  CareerBlock& lead = p->careers[1][4];
  lead.career_flags = 1u << 12;
  CareerContext c = {};
  ASSERT_EQ(game_data_get_career_context(x.f.service, &c), 0);
  c.ops = career_service_ops();
  c.definitions = &d;
  c.random = &x.script.random;
  c.notices = &x.script.notices;
  int32_t game_type = 0;
  c.game_type = &game_type;
  ASSERT_EQ(game_data_check_rank_awards(&c, 0), 0);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{249}));
  EXPECT_TRUE(lead.progress_c & (1u << 22));
  // Position 11 of a mode-1 career: the awards are skipped (flag 13 would give 250).
  d.ranks[1] = d.ranks[0];
  d.goal_row_ranks[4] = 1;
  goal_row_set_bit(&p->careers[0][4].goal_rows[4], 0);
  lead.career_flags = 1u << 13;
  ASSERT_EQ(career_unlock_position(&c, 1, 4, 11), 0);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{249}));
  ASSERT_EQ(career_unlock_position(&c, 0, 4, 11), 0);
  EXPECT_EQ(x.script.queued, (std::vector<uint32_t>{249, 250}));
}

}  // namespace
