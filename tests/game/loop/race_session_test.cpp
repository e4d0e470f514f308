/*
 * Exercises the race session from init to release: serials, phases, the step context, finish and
 * placement queries, the pair table, the players load, resets, the opponents' fill and group
 * removal. Each test builds a RaceRig, seats humans, opponents and event riders, scripts delays or
 * failures in the doubles and drives the step functions by hand. Long operations are tied to the
 * address of an owner: ZARN_EBUSY asks for another call, and the owner's commit closes a stopped
 * run so that others can start. Riders sit packed in one table, humans first, then opponents, then
 * event riders, which is why groups come off from the top.
 */
#include "game/loop/race_session.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/support/race_doubles.h"

namespace {

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RaceSessionCounter, ConsecutiveSerialsAndExhaustion) {
  // The counter holds the last serial given out, so after 41 the next two sessions get 42 and 43.
  race_session_counter_set(41);
  RaceRig a, b;
  ASSERT_EQ(a.init(), 0);
  ASSERT_EQ(b.init(), 0);
  EXPECT_EQ(a.session()->session_serial, 42u);
  EXPECT_EQ(b.session()->session_serial, 43u);
  EXPECT_EQ(a.session()->epoch, 1u);

  // No serial follows UINT64_MAX. Three tries show that a failed init does not wrap the counter
  // round to 0, and the refusal comes before any allocation, so there is nothing to free.
  race_session_counter_set(UINT64_MAX);
  for (int i = 0; i < 3; ++i) {
    RaceRig c;
    EXPECT_EQ(c.init(), ZARN_EOVERFLOW);
    EXPECT_EQ(c.session()->initialised, 0u);
    EXPECT_EQ(c.doubles.allocations, 0u);
  }
  // The counter is shared by all sessions in the process. Left at its maximum, it would make the
  // init of every later test fail with ZARN_EOVERFLOW.
  race_session_counter_set(0);
}

TEST(RaceSessionInit, RefusesBadArgumentsAndASecondInit) {
  RaceRig rig;
  EXPECT_EQ(race_session_init(nullptr, rig.context.get()), ZARN_EINVAL);
  EXPECT_EQ(race_session_init(rig.session(), nullptr), ZARN_EINVAL);
  rig.context->course = nullptr;
  EXPECT_EQ(rig.init(), ZARN_EINVAL);
  rig.context->course = rig.course;
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.init(), ZARN_EBUSY);
  RaceSession* s = rig.session();
  // A zeroed tracker is not enough: leader has to start at -1 and word at 1.
  EXPECT_EQ(s->tracker->leader, -1);
  EXPECT_EQ(s->tracker->word, 1);
  for (uint32_t i = 0; i < RACE_POOL_ENTRIES; ++i) {
    EXPECT_EQ(s->pool->entries[i].link, 2u);
    EXPECT_EQ(s->pool->entries[i].index, -1);
    // The entries start as one chain through the whole pool: 0 points to 1, 1 to 2, and the last
    // holds -1 as the end mark.
    EXPECT_EQ(s->pool->entries[i].next, i == RACE_POOL_ENTRIES - 1 ? -1 : (int32_t)i + 1);
  }
  EXPECT_EQ(s->pool->session, s);
  EXPECT_EQ(race_session_release(s), 0);
  EXPECT_EQ(rig.doubles.frees, 2u);
  EXPECT_EQ(s->initialised, 0u);
  EXPECT_EQ(s->context, nullptr);
  EXPECT_EQ(race_session_release(s), 0);  // not initialised: nothing to do
}

TEST(RaceSessionInit, AllocationFailureAnswersTwelveEverywhereAndReleaseFrees) {
  // Whichever of the two allocations fails, the other block is still made, as the single free at
  // the end shows in both rounds. The failed session therefore has to be released like a working
  // one.
  for (uint32_t failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(failing);
    RaceRig rig;
    rig.doubles.fail_allocation = failing;
    EXPECT_EQ(rig.init(), ZARN_ENOMEM);
    RaceSession* s = rig.session();
    EXPECT_EQ(s->init_error, ZARN_ENOMEM);
    rig.seat(1, 0, 0);
    // A byte copy taken after the seating catches a write by any of the refused calls, including
    // race_session_phase_set, whose refusal shows in no checked return value.
    RaceSession before;
    memcpy(&before, s, sizeof(before));
    int32_t out = 0, owner_word = 0;
    StepResult result = {};
    RiderStepContext step;
    // A second init repeats the kept ZARN_ENOMEM here, not the ZARN_EBUSY it gives on a session
    // that came up.
    EXPECT_EQ(rig.init(), ZARN_ENOMEM);
    EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_ENOMEM);
    EXPECT_EQ(race_session_all_finished(s, &out), ZARN_ENOMEM);
    EXPECT_EQ(race_session_pair_table_reset(s), ZARN_ENOMEM);
    EXPECT_EQ(race_session_group_places_clear(s, 0), ZARN_ENOMEM);
    EXPECT_EQ(race_session_prerace_start(s, rig.module(), &owner_word, &out), ZARN_ENOMEM);
    EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &owner_word, &out, &result), ZARN_ENOMEM);
    EXPECT_EQ(race_session_opponents_fill(s, rig.module(), &owner_word, &out, &result), ZARN_ENOMEM);
    EXPECT_EQ(race_session_group_remove(s, 0, &owner_word, &out, &result), ZARN_ENOMEM);
    EXPECT_EQ(race_session_rider_index_flag_set(s, 1), ZARN_ENOMEM);
    race_session_phase_set(s, RACE_PHASE_RACE);
    EXPECT_EQ(memcmp(&before, s, sizeof(before)), 0);
    EXPECT_EQ(race_session_release(s), 0);
    EXPECT_EQ(rig.doubles.frees, 1u);  // the one block that was allocated
    EXPECT_EQ(s->initialised, 0u);
  }
}

TEST(RaceSessionPhase, SetKeepsPreviousOnSameValueAndClearsOutOfRange) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  race_session_phase_set(s, RACE_PHASE_FREERIDE);
  race_session_phase_set(s, RACE_PHASE_PRERACE);
  EXPECT_EQ(s->previous_phase, (uint32_t)RACE_PHASE_FREERIDE);
  // Setting the phase already held is no change: previous_phase stays at Freeride instead of
  // becoming PreRace.
  race_session_phase_set(s, RACE_PHASE_PRERACE);
  EXPECT_EQ(s->previous_phase, (uint32_t)RACE_PHASE_FREERIDE);
  EXPECT_EQ(s->previous_phase_check, (uint32_t)RACE_PHASE_FREERIDE);
  EXPECT_STREQ(s->phase_name, "PreRace");
  // Named phases run from 1 to 7. Setting 8 still counts as a change, so PreRace moves into
  // previous_phase while phase and its check word drop to 0 and the name to null.
  race_session_phase_set(s, 8);
  EXPECT_EQ(s->phase, 0u);
  EXPECT_EQ(s->phase_check, 0u);
  EXPECT_EQ(s->phase_name, nullptr);
  EXPECT_EQ(s->previous_phase, (uint32_t)RACE_PHASE_PRERACE);
  // A restore writes the phase and its check word but records no change, so previous_phase keeps
  // PreRace. A restore of 0 is ignored, and Countdown stays.
  race_session_phase_restore(s, RACE_PHASE_COUNTDOWN);
  EXPECT_EQ(s->phase, (uint32_t)RACE_PHASE_COUNTDOWN);
  EXPECT_EQ(s->phase_check, (uint32_t)RACE_PHASE_COUNTDOWN);
  EXPECT_EQ(s->previous_phase, (uint32_t)RACE_PHASE_PRERACE);
  race_session_phase_restore(s, 0);
  EXPECT_EQ(s->phase, (uint32_t)RACE_PHASE_COUNTDOWN);
  const char* names[] = {"GameInit", "Freeride", "PreRace", "Countdown", "Race", "EndRace", "Shutdown"};
  for (uint32_t p = 1; p <= 7; ++p) EXPECT_STREQ(race_phase_name(p), names[p - 1]);
  EXPECT_EQ(race_phase_name(0), nullptr);
}

TEST(RaceSessionStepContext, FillsAllMembersAndChecksTheCreationParameters) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  RiderStepContext step;
  EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_ENODATA);  // no rider yet
  rig.seat(1, 0, 0);
  ASSERT_EQ(race_session_step_context_get(s, &step), 0);
  EXPECT_EQ(step.staging, nullptr);
  EXPECT_EQ(step.context, rig.context.get());
  EXPECT_EQ(step.session, s);
  EXPECT_EQ(step.course_world, rig.course);
  EXPECT_EQ(step.world_path, rig.world_holder);
  EXPECT_EQ(step.profile, rig.profile);
  EXPECT_EQ(step.loading_record, rig.loading[0]);
  EXPECT_EQ(step.loading_input, rig.loading[2]);
  EXPECT_EQ(step.module_gameplay, rig.doubles.blocks[0]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(step.timing[i], &rig.doubles.timing[i]);

  RaceRiderDouble* human = race_double(s->riders[0]);
  // The context is checked against the first human's creation parameters, which have to name this
  // very session. A wrong session is ZARN_EINVAL and a missing member is ZARN_ENODATA; each is put
  // right before the next case so that only one thing is wrong at a time.
  human->params.session = nullptr;
  EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_EINVAL);
  EXPECT_EQ(step.session, nullptr);  // cleared first
  human->params.session = s;
  human->params.loading_input = nullptr;
  EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_ENODATA);
  human->params.loading_input = rig.loading[2];
  // A nonzero roster_stage marks a roster release under way, during which no step context is given
  // out.
  s->roster_stage = 2;
  EXPECT_EQ(race_session_step_context_get(s, &step), ZARN_EBUSY);
  s->roster_stage = 0;
}

TEST(RaceSessionStepContext, InsideAPhysicsStepItNamesTheStepRecordSerialAndToken) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  // A fresh session runs no step; its simulation is named by the session itself.
  EXPECT_EQ(s->physics.record, nullptr);
  EXPECT_EQ(s->physics.step_token, s);
  EXPECT_EQ(s->physics.step_count, s->session_serial);
  EXPECT_EQ(s->player_frame.active, 0u);
  rig.seat(1, 0, 0);
  int record = 0;
  // A non-null record is what marks a running step. While it is set, the context carries its
  // address, the serial 41 and the session's own address as the token; once it is null all three
  // read zero, even though physics.serial still holds 41.
  s->physics.record = &record;
  s->physics.serial = 41;
  RiderStepContext step;
  ASSERT_EQ(race_session_step_context_get(s, &step), 0);
  EXPECT_EQ(step.staging, &record);
  EXPECT_EQ(step.staging_word, 41u);
  EXPECT_EQ(step.session_serial, (uintptr_t)s);
  s->physics.record = nullptr;
  ASSERT_EQ(race_session_step_context_get(s, &step), 0);
  EXPECT_EQ(step.staging, nullptr);
  EXPECT_EQ(step.staging_word, 0u);
  EXPECT_EQ(step.session_serial, 0u);
}

TEST(RaceSessionFinish, EmptyIsFinishedAndNaNOrNegativeIsNot) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  int32_t out = 0;
  ASSERT_EQ(race_session_all_finished(s, &out), 0);
  EXPECT_EQ(out, 1);
  rig.seat(2, 1, 0);
  RaceRiderDouble* h0 = race_double(s->humans[0]);
  RaceRiderDouble* h1 = race_double(s->humans[1]);
  // A time of 0 counts as finished and a negative one does not. Comparisons of order with NAN are
  // false, so a check for time >= 0 answers these cases correctly, while one that only turned away
  // time < 0 would take NAN as finished.
  const struct {
    float a, b;
    int32_t finished;
  } cases[] = {{1.0f, 2.0f, 1}, {0.0f, 0.0f, 1}, {1.0f, -0.5f, 0}, {NAN, 3.0f, 0}, {2.0f, NAN, 0}};
  for (const auto& c : cases) {
    h0->status.finish_time = c.a;
    h1->status.finish_time = c.b;
    ASSERT_EQ(race_session_all_finished(s, &out), 0);
    EXPECT_EQ(out, c.finished) << c.a << " " << c.b;
  }
  // A players load in progress holds the query off with ZARN_EBUSY. A human_count of 3 is beyond
  // the two humans a session takes, so it is refused rather than used to walk the table.
  s->players_load.state = 2;
  EXPECT_EQ(race_session_all_finished(s, &out), ZARN_EBUSY);
  s->players_load.state = 0;
  s->human_count = 3;
  EXPECT_EQ(race_session_all_finished(s, &out), ZARN_ERANGE);
  s->human_count = 2;
}

TEST(RaceSessionTables, PairEntriesAndPlacesClear) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 0);
  // Only the rider who owns a row is checked for being active: rider 2's row gets no active pair,
  // yet the entries for rider 2 in rows 0 and 1 are still active.
  race_double(s->riders[2])->status.active = 0;
  ASSERT_EQ(race_session_pair_table_reset(s), 0);
  for (int32_t i = 0; i < 3; ++i) {
    RaceRiderDouble* d = race_double(s->riders[i]);
    EXPECT_EQ(d->progress_marks, 1u);
    // All six entries of a row are written, also those past the three seated riders, so nothing
    // from an earlier roster is left there.
    for (int32_t j = 0; j < 6; ++j) {
      uint32_t bits;
      // Comparing the bits demands this exact float, and memcpy reads them without breaking the
      // aliasing rules.
      memcpy(&bits, &d->pairs[j].distance, 4);
      EXPECT_EQ(bits, 0x501502F9u);
      EXPECT_EQ(d->pairs[j].pair_active, (i != j && j < 3 && i != 2) ? 1 : 0) << i << "," << j;
      // Depends on the other rider alone, so it is also set in the human's entry for itself at
      // 0,0.
      EXPECT_EQ(d->pairs[j].other_is_human, j == 0 ? 1 : 0) << i << "," << j;
    }
  }
  s->riders[1] = nullptr;
  // The 5 is a marker in row 0. The hole at rider 1 has to be found before the first row is
  // written, or a refused reset would leave the table half renewed.
  race_double(s->riders[0])->pairs[0].distance = 5.0f;
  EXPECT_EQ(race_session_pair_table_reset(s), ZARN_ENODATA);
  EXPECT_EQ(race_double(s->riders[0])->pairs[0].distance, 5.0f);  // nothing written
  s->riders[1] = s->opponents[0];

  RaceRiderDouble* o0 = race_double(s->opponents[0]);
  RaceRiderDouble* o1 = race_double(s->opponents[1]);
  int32_t placed = 0;
  o0->placement_index = 2;
  o1->placement_index = 5;
  ASSERT_EQ(race_session_group_placed(s, 0, &placed), 0);
  EXPECT_EQ(placed, 1);
  o1->placement_index = 6;  // not below the course's count
  ASSERT_EQ(race_session_group_placed(s, 0, &placed), 0);
  EXPECT_EQ(placed, 0);
  ASSERT_EQ(race_session_group_placed(s, 1, &placed), 0);
  EXPECT_EQ(placed, 1);  // an empty group
  // Only flagged riders are cleared: o0 goes to 10 and loses its flag, o1 keeps 6. Since 6 is
  // already not below the course's count, 10 cannot read as placed either. The session's
  // opponents_placed drops as well.
  o0->placement_flag = 1;
  s->opponents_placed = 1;
  ASSERT_EQ(race_session_group_places_clear(s, 0), 0);
  EXPECT_EQ(o0->placement_index, 10);
  EXPECT_EQ(o0->placement_flag, 0);
  EXPECT_EQ(o1->placement_index, 6);  // flag clear: left alone
  EXPECT_EQ(s->opponents_placed, 0);
  EXPECT_EQ(race_session_group_places_clear(s, 2), ZARN_EINVAL);
}

// answer and own go into the doubles as anim_answer and anim_error; expected is the code the
// players load has to return for that pair.
struct AnimCase {
  int answer;
  int32_t own;
  int expected;
};

TEST(RaceSessionPlayersLoad, FailuresGiveTheirCodesAndOneLine) {
  {
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.load_players(3), ZARN_ENOTSUP);
    int32_t done = 0;
    EXPECT_EQ(race_session_players_load_step(rig.session(), &done), ZARN_ENOTSUP);  // latched
    std::string err = testing::internal::GetCapturedStderr();
    // Both calls fail but only one line is printed: the failure is reported when it is met, and
    // the repeat just returns the latched code.
    EXPECT_EQ(count_lines(err, "native rider initialization failed:"), 1) << err;
    // 129 is the number behind ZARN_ENOTSUP. The count of 3 is refused before a player is taken
    // up, so controller and load still print -1.
    EXPECT_NE(err.find("error=129 stage=1 index=0 count=3 controller=-1 load=-1"), std::string::npos) << err;
    EXPECT_NE(err.find("course_reset=0/0\n"), std::string::npos) << err;
  }
  // Answers 1, 2 and 5 map to fixed codes. Answer 6 passes on its own error, 77, and falls back to
  // ZARN_EIO when that is 0; answer 9 ends as ZARN_EIO too.
  const AnimCase cases[] = {{1, 0, ZARN_EINVAL}, {2, 0, ZARN_ENOMEM}, {5, 0, ZARN_EBUSY}, {6, 77, 77},
                            {6, 0, ZARN_EIO},    {9, 0, ZARN_EIO}};
  for (const AnimCase& c : cases) {
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.doubles.anim_answer = c.answer;
    rig.doubles.anim_error = c.own;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.load_players(1), c.expected) << c.answer;
    // The capture has to be closed in every round, because gtest allows only one stderr capture at
    // a time.
    testing::internal::GetCapturedStderr();
  }
  {
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    // Every bit but bit 7 is set, so a single absent section is enough to end the load.
    rig.doubles.sections = ~(1u << 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.load_players(1), ZARN_ENODATA);
    testing::internal::GetCapturedStderr();
  }
}

TEST(RaceSessionPlayersLoad, RefusesForeignParametersAndABusySession) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  // A copy of working parameters with only the session changed, so the refusal can come from
  // nothing else.
  RiderCreationParams other = rig.doubles.human_params;
  other.session = nullptr;
  EXPECT_EQ(race_session_players_load_begin(s, &other, rig.loading[0], rig.controllers, nullptr, nullptr, 0,
                                            rig.load_args),
            ZARN_EINVAL);
  // Here only the loading argument differs from a call that works; the parameters themselves are
  // the good ones.
  EXPECT_EQ(race_session_players_load_begin(s, &rig.doubles.human_params, rig.loading[1], rig.controllers, nullptr,
                                            nullptr, 0, rig.load_args),
            ZARN_EINVAL);
  // A single seated rider is enough to refuse, as a load starts from an empty roster.
  // players_load.state stays 0, so the refused begin leaves nothing to step or unload.
  rig.seat(1, 0, 0);
  EXPECT_EQ(race_session_players_load_begin(s, &rig.doubles.human_params, rig.loading[0], rig.controllers, nullptr,
                                            nullptr, 0, rig.load_args),
            ZARN_EBUSY);
  EXPECT_EQ(s->players_load.state, 0u);
}

TEST(RaceSessionPlayersLoad, LoadsHumansAndResetsThemForPreRace) {
  for (int32_t count = 1; count <= 2; ++count) {
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    RaceSession* s = rig.session();
    // Nonzero beforehand, so the zeros checked below prove that the load clears both.
    s->event_character_a = 7;
    s->event_character_b = 8;
    ASSERT_EQ(rig.load_players(count), 0);
    EXPECT_EQ(s->players_loaded, 1u);
    EXPECT_EQ(s->rider_count, count);
    EXPECT_EQ(s->human_count, count);
    EXPECT_EQ(s->event_character_a, 0);
    EXPECT_EQ(s->event_character_b, 0);
    EXPECT_EQ(s->phase, (uint32_t)RACE_PHASE_PRERACE);
    EXPECT_EQ(s->players_load.state, 0u);
    // The load carries its PreRace reset through to the end: no owner is left behind, and each
    // human has been reset exactly once.
    EXPECT_EQ(s->prerace_active, 0u);
    EXPECT_EQ(s->reset.owner, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_NE(s->humans[i], nullptr);
      EXPECT_EQ(s->riders[i], s->humans[i]);
      EXPECT_EQ(race_double(s->humans[i])->resets, 1u);
    }
    // One setup and one world clear serve the whole load, with two players as with one.
    EXPECT_EQ(rig.doubles.setups, 1u);
    EXPECT_EQ(rig.doubles.world_clears, 1u);
  }
}

TEST(RaceSessionReset, PlainResetLeavesHumansAlone) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(2, 0, 0);
  int owner = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  // Flavour 0 finds only humans here, so it finishes within the call. is_owner stays 0 because no
  // run is left open that would need a commit, but the epoch still moves from 1 to 2.
  ASSERT_EQ(race_session_reset_step(s, rig.module(), 0, &owner, &is_owner, &result), 0);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(rig.doubles.publishes, 0u);
  EXPECT_TRUE(rig.doubles.journal.empty());
  EXPECT_EQ(s->reset_marker, -1);
  EXPECT_EQ(s->epoch, 2u);
  EXPECT_EQ(race_session_reset_step(s, rig.module(), 2, &owner, &is_owner, &result), ZARN_EINVAL);
}

TEST(RaceSessionReset, PreRaceResetsEveryRiderAndTheReplayRider) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 0);
  RaceRiderDouble* replay = rig.doubles.add_rider("replay", false);
  s->replay_rider = race_rider(replay);
  s->race_clock = 99;
  int owner = 0;
  int32_t is_owner = 0;
  ASSERT_EQ(race_session_prerace_start(s, rig.module(), &owner, &is_owner), 0);
  EXPECT_EQ(is_owner, 0);
  // Unlike the plain reset, PreRace takes the human too. The riders go in table order and the
  // replay rider, which has no seat in the table, comes last.
  EXPECT_EQ(rig.doubles.journal, (std::vector<std::string>{"reset:h0", "reset:o0", "reset:o1", "reset:replay"}));
  EXPECT_EQ(rig.doubles.publishes, 3u);
  EXPECT_EQ(s->race_clock, 0u);
  EXPECT_EQ(s->phase, (uint32_t)RACE_PHASE_PRERACE);
  EXPECT_EQ(s->prerace_active, 0u);
  s->replay_rider = nullptr;
}

TEST(RaceSessionReset, UnfinishedResetPassesCleanAndOthersWaitForTheCommit) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  RaceRiderDouble* o0 = race_double(s->opponents[0]);
  StepResult running = {};
  running.clean = 1;
  // The scripted answer has done at 0, so the opponent's reset stays open after the first step and
  // the caller becomes the owner of the run.
  o0->reset_script.push_back({0, running});
  int owner = 0, other = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &owner, &is_owner, &result), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 1);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.clean, 1u);
  // Both callers get ZARN_EBUSY; is_owner is what tells them apart. At 1 the caller's own run
  // needs more steps, at 0 the run belongs to somebody else.
  EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &other, &is_owner, &result), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(race_session_prerace_start(s, rig.module(), &other, &is_owner), ZARN_EBUSY);
  int32_t flag_busy = race_session_rider_index_flag_set(s, 1);
  EXPECT_EQ(flag_busy, ZARN_EBUSY);
  // Committing mid-reset waits for the rider, then clears everything.
  StepResult commit = {};
  EXPECT_EQ(race_session_reset_commit(s, &owner, &commit), ZARN_EBUSY);
  // Ends the rider's reset by hand. The sound still pending then costs one quiesce, after which
  // the commit can clear the owner and the stage.
  o0->status.resetting = 0;
  o0->status.sound_pending = 1;
  EXPECT_EQ(race_session_reset_commit(s, &owner, &commit), 0);
  EXPECT_EQ(commit.done, 1u);
  EXPECT_EQ(o0->quiesces, 1u);
  EXPECT_EQ(s->reset.owner, nullptr);
  EXPECT_EQ(s->reset.stage, 0u);
  EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &other, &is_owner, &result), 0);
  EXPECT_EQ(result.done, 1u);
}

TEST(RaceSessionReset, RiderErrorLatchesUntilCommitted) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 0);
  StepResult failed = {};
  failed.done = 1;
  failed.error2 = 9;
  race_double(s->opponents[0])->reset_script.push_back({ZARN_EIO, failed});
  int owner = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  // Repeated steps return the kept error without going back to the riders: after three calls the
  // first opponent has been reset once and the second not at all.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &owner, &is_owner, &result), ZARN_EIO);
    EXPECT_EQ(is_owner, 1);
    EXPECT_EQ(s->reset.stage, 5u);
  }
  EXPECT_EQ(race_double(s->opponents[0])->resets, 1u);
  EXPECT_EQ(race_double(s->opponents[1])->resets, 0u);
  StepResult commit = {};
  // The commit returns the second error, 9, in preference to ZARN_EIO, and its result carries
  // both.
  EXPECT_EQ(race_session_reset_commit(s, &owner, &commit), 9);  // the recorded second error
  EXPECT_EQ(commit.done, 1u);
  EXPECT_EQ(commit.error, ZARN_EIO);
  EXPECT_EQ(commit.error2, 9);
  // The commit has dropped the error and the script is used up, so the same owner can start again
  // and finish.
  EXPECT_EQ(race_session_reset_step(s, rig.module(), 0, &owner, &is_owner, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(result.error, 0);
}

TEST(RaceSessionFill, FillsOpponentsForItsOwnerOnly) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 0, 0);
  int owner = 0, other = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  ASSERT_EQ(race_session_opponents_fill(s, rig.module(), &owner, &is_owner, &result), 0);
  EXPECT_EQ(is_owner, 1);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(s->opponent_count, 3);
  EXPECT_EQ(s->rider_count, 4);
  EXPECT_EQ(s->opponents_filled, 1);
  // A finished fill still belongs to its owner: even with done at 1, others are held off until the
  // owner commits.
  EXPECT_EQ(race_session_opponents_fill(s, rig.module(), &other, &is_owner, &result), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 0);
  StepResult commit = {};
  ASSERT_EQ(race_session_opponents_fill_commit(s, &other, &commit), 0);
  EXPECT_EQ(commit.done, 1u);
  EXPECT_EQ(s->fill_owner, &owner);  // another owner's commit changes nothing
  ASSERT_EQ(race_session_opponents_fill_commit(s, &owner, &commit), 0);
  EXPECT_EQ(s->fill_owner, nullptr);
  EXPECT_EQ(s->opponent_count, 3);  // a finished add stays
}

TEST(RaceSessionFill, CommitRollsBackAnUnfinishedGroupAddLastFirst) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);  // one opponent from before
  rig.doubles.opponent_count = 4;
  // One opponent is seated and four are wanted. Two computer riders are made and the third fails,
  // which leaves 1 + 2 = 3 opponents and, with the human, 4 riders until the commit.
  rig.doubles.computer_fail_at = 3;
  int owner = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  EXPECT_EQ(race_session_opponents_fill(s, rig.module(), &owner, &is_owner, &result), ZARN_ENOMEM);
  EXPECT_EQ(result.error, ZARN_ENOMEM);
  EXPECT_EQ(s->opponent_count, 3);
  EXPECT_EQ(s->rider_count, 4);
  rig.doubles.journal.clear();
  StepResult commit = {};
  ASSERT_EQ(race_session_opponents_fill_commit(s, &owner, &commit), 0);
  EXPECT_EQ(commit.done, 1u);
  EXPECT_EQ(commit.error, ZARN_ENOMEM);
  // The rollback takes away just what this add made, newest first, so the table stays packed at
  // each step and the earlier opponent keeps its place.
  EXPECT_EQ(rig.doubles.journal, (std::vector<std::string>{"destroy:cpu2", "destroy:cpu1"}));
  EXPECT_EQ(s->opponent_count, 1);
  EXPECT_EQ(s->rider_count, 2);
  EXPECT_EQ(s->riders[2], nullptr);
  EXPECT_EQ(s->riders[3], nullptr);
  EXPECT_EQ(s->opponent_handles[1], nullptr);
  EXPECT_NE(s->opponents[0], nullptr);
  // The group is stored plus one, so that 0 can mean "no add open" although group 0 exists.
  EXPECT_EQ(s->group_add.group_plus_one, 0u);
}

TEST(RaceSessionFill, GroupAddRefusesCountsBeyondTheTables) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(2, 0, 0);
  EXPECT_EQ(race_session_group_add(s, rig.module(), 0, 5), ZARN_ERANGE);  // 7 riders
  EXPECT_EQ(race_session_group_add(s, rig.module(), 1, 3), ZARN_ENOTSUP);  // no third event character
  EXPECT_EQ(race_session_group_add(s, rig.module(), 2, 1), ZARN_EINVAL);
}

TEST(RaceSessionRemove, GroupBelowTheTopEndsWith129) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 2, 1);
  int owner = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  // The event rider sits above the opponents in the table, so removing group 0 first would leave a
  // gap. The run ends at once with the error, and no rider is destroyed.
  EXPECT_EQ(race_session_group_remove(s, 0, &owner, &is_owner, &result), ZARN_ENOTSUP);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(result.error, ZARN_ENOTSUP);
  EXPECT_EQ(s->opponent_count, 2);
  EXPECT_TRUE(rig.doubles.journal.empty());
  EXPECT_EQ(race_session_group_remove(s, 2, &owner, &is_owner, &result), ZARN_EINVAL);
  StepResult commit = {};
  // The refused removal stays with its owner until this commit, which hands the same error back
  // and closes it before the next removals.
  ASSERT_EQ(race_session_group_remove_commit(s, &owner, &commit), 0);
  EXPECT_EQ(commit.error, ZARN_ENOTSUP);
  // Event riders first, then the opponents come off the top.
  EXPECT_EQ(race_session_group_remove_now(s, 1), 0);
  EXPECT_EQ(race_session_group_remove_now(s, 0), 0);
  EXPECT_EQ(s->rider_count, 1);
  EXPECT_EQ(s->opponent_count, 0);
  // Inside a group the riders are destroyed first to last; the top-down rule is about whole
  // groups.
  EXPECT_EQ(rig.doubles.journal, (std::vector<std::string>{"destroy:e0", "destroy:o0", "destroy:o1"}));
  EXPECT_EQ(s->riders[1], nullptr);
}

TEST(RaceSessionRemove, WaitsForDestroyAndHoldsOthersOff) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(1, 1, 0);
  // The opponent is gone only at the second destroy call, so the first removal ends in ZARN_EBUSY
  // and the group stays claimed by its owner in between.
  race_double(s->opponents[0])->destroy_after = 2;
  s->opponents_filled = 1;
  int owner = 0, other = 0;
  int32_t is_owner = 0;
  StepResult result = {};
  EXPECT_EQ(race_session_group_remove(s, 0, &owner, &is_owner, &result), ZARN_EBUSY);
  EXPECT_EQ(race_session_group_remove(s, 0, &other, &is_owner, &result), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(race_session_group_remove(s, 0, &owner, &is_owner, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(s->opponents_filled, 0);
  EXPECT_EQ(s->rider_count, 1);
  StepResult commit = {};
  ASSERT_EQ(race_session_group_remove_commit(s, &owner, &commit), 0);
  EXPECT_EQ(s->group_remove.group_plus_one, 0u);
}

TEST(RaceSessionRemove, HumanRemovalTakesOnlyTheLastHuman) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  rig.seat(2, 0, 0);
  StepResult result = {};
  // Human 1 still sits above human 0, so this waits with ZARN_EBUSY; the same call succeeds below
  // once human 1 has gone. Index 2 is outside the count and is a plain argument error.
  EXPECT_EQ(race_session_human_remove(s, 0, &result), ZARN_EBUSY);
  EXPECT_EQ(race_session_human_remove(s, 2, &result), ZARN_EINVAL);
  ASSERT_EQ(race_session_human_remove(s, 1, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(s->rider_count, 1);
  EXPECT_EQ(s->human_count, 1);
  EXPECT_EQ(s->humans[1], nullptr);
  EXPECT_EQ(s->riders[1], nullptr);
  ASSERT_EQ(race_session_human_remove(s, 0, &result), 0);
  EXPECT_EQ(race_session_tables_empty(s), 1);
  EXPECT_EQ(race_session_release(s), 0);
}

}  // namespace
