// The course load's 26 states, and the players load with its reset, release and close.
#include <string.h>

#include <gtest/gtest.h>

#include "game/course/course_load.h"
#include "host/common/status.h"
#include "tests/support/course_load_doubles.h"

namespace {

// The space at the end of the prefix limits the list to the numbered states: "load 7" matches,
// while the begin's own "load_check" does not.
std::vector<std::string> load_calls(const CourseLoadDoubles& d) { return d.calls("load "); }

// One clean load from the begin to state 26. States 24 and 25 leave no "load" entry: 24 shows up
// as open_check and 25 as the build's own entries, so they are checked by their place in the log
// and not in the expected list.
TEST(CourseLoad, RunsTheStatesInOrderWithoutState4) {
  CourseLoadRig rig;
  // The sections are ready at the first poll, so the course's build does not stop to wait for them
  // and adds no pause of its own to the load.
  rig.doubles.sections_polls = 0;
  ASSERT_EQ(rig.begin_load(), 0);
  EXPECT_EQ(rig.context->course_slots.loader, &rig.loader->link);
  EXPECT_EQ(rig.begin_load(), ZARN_EBUSY);
  // Starts at 1 so that the 0 checked below must have been written by the step.
  int32_t done = 1;
  // The game data's pending load at state 9 ends the first call.
  ASSERT_EQ(course_load_step(rig.loader.get(), &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.loader->load_state, 10u);
  EXPECT_EQ(rig.run_load(), 0);
  EXPECT_EQ(rig.loader->load_state, 26u);
  std::vector<std::string> expected;
  for (int s = 1; s <= 23; ++s) {
    if (s != 4) expected.push_back("load " + std::to_string(s));
  }
  EXPECT_EQ(load_calls(rig.doubles), expected);
  EXPECT_EQ(rig.loader->course.state, 19u);
  // Each flag is 0 or 1, so a sum of 2 needs both.
  EXPECT_EQ(rig.loader->world_opened + rig.loader->lights_loaded, 2u);
  // The course's open came after the last created record, the build after it.
  auto at = [&](const std::string& s) {
    // Index of the first equal entry, or the log's size when there is none.
    return std::find(rig.doubles.log.begin(), rig.doubles.log.end(), s) - rig.doubles.log.begin();
  };
  EXPECT_LT(at("load 23"), at("open_check"));
  EXPECT_LT(at("open_check"), at("build 2"));
}

// Each round makes one state fail on a new rig. The loader must stay on that state, keep the code
// in error and give the same answer to later steps.
TEST(CourseLoad, LatchesAFailureAtEveryState) {
  for (uint32_t state = 1; state <= 25; ++state) {
    if (state == 4) continue;
    SCOPED_TRACE(state);
    CourseLoadRig rig;
    rig.doubles.sections_polls = 0;
    // State 24 opens the course and state 25 runs its build, so their failures are armed under
    // those operations' names. Build step 7 stands for a failure in the middle of the build.
    std::string name = state == 24 ? "open_check" : state == 25 ? "build 7" : "load " + std::to_string(state);
    rig.doubles.fail[name] = ZARN_ENODATA;
    ASSERT_EQ(rig.begin_load(), 0);
    EXPECT_EQ(rig.run_load(), ZARN_ENODATA);
    CourseLoader* l = rig.loader.get();
    EXPECT_EQ(l->load_state, state);
    EXPECT_EQ(l->error, ZARN_ENODATA);
    // Set before their operations ran: the retire undoes what they did half-way.
    EXPECT_EQ(l->world_opened, state >= 14 ? 1u : 0u);
    // With the check above: a failure at 13 gives 0 and 0, at 14 it gives 1 and 0, and at 21 it
    // gives 1 and 1.
    EXPECT_EQ(l->lights_loaded, state >= 21 ? 1u : 0u);
    // The cause of the failure is gone from here on, so the error of the next step can come only
    // from the latched code. The unchanged log size shows that no operation was tried again.
    rig.doubles.fail.clear();
    size_t calls = rig.doubles.log.size();
    int32_t done = 1;
    EXPECT_EQ(course_load_step(l, &done), ZARN_ENODATA);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.doubles.log.size(), calls);
  }
}

// One loader goes through the refusals in turn. A refused begin must leave it unused, or the
// successful begin further down could not follow.
TEST(CourseLoad, RefusesBadArgumentsAndRetiringLoaders) {
  CourseLoadRig rig;
  int32_t done = 0;
  EXPECT_EQ(course_load_step(rig.loader.get(), &done), ZARN_EINVAL);  // never begun
  rig.context->course_slots.open = 0;
  EXPECT_EQ(rig.begin_load(), ZARN_EINVAL);
  rig.context->course_slots.open = 1;
  // The check's code comes back unchanged, and the null context link afterwards shows that the
  // loader was not left half begun.
  rig.doubles.fail["load_check"] = ZARN_ENODATA;
  EXPECT_EQ(rig.begin_load(), ZARN_ENODATA);
  EXPECT_EQ(rig.loader->link.context, nullptr);
  rig.doubles.fail.clear();
  ASSERT_EQ(rig.begin_load(), 0);
  // One identity link without the other: the world opened, its links are inconsistent.
  CourseLoadRig half;
  static const uint8_t identity[4] = {};
  // The begin accepts the lone link. The pair is judged only when state 14 runs, which is why the
  // refusal shows up in the run and not here.
  ASSERT_EQ(course_load_begin(half.loader.get(), half.context, half.holder_storage, half.region, half.sound, half.host,
                              identity, nullptr),
            0);
  EXPECT_EQ(half.run_load(), ZARN_EINVAL);
  EXPECT_EQ(half.loader->load_state, 14u);
  EXPECT_EQ(half.loader->world_opened, 1u);
  // This loader has begun but was never stepped. With retiring set, even its first step is
  // refused, and the empty list below shows that state 1 did not run.
  rig.loader->link.retiring = 1;
  EXPECT_EQ(course_load_step(rig.loader.get(), &done), ZARN_EINVAL);
  EXPECT_TRUE(load_calls(rig.doubles).empty());
}

// ---- players load ---------------------------------------------------------------------------

struct PlayersRig : CourseLoadRig {
  // The players load needs a course at state 19, so each rig opens and builds one first. EXPECT is
  // used because gtest's ASSERT macros return from the function, which a constructor does not
  // allow.
  PlayersRig() {
    doubles.sections_polls = 0;
    EXPECT_EQ(open_and_build(), 0);
  }
  // The players load is a member of the course loader, and course.players points at this same
  // record once the load has begun.
  PlayersLoad* p() { return &loader->players; }
  // The 8 skips "players ", so "players 51" becomes 51. The claim, the take and the give-back have
  // log names of their own and do not appear here.
  std::vector<uint32_t> states_seen() {
    std::vector<uint32_t> out;
    for (const std::string& s : doubles.calls("players ")) out.push_back((uint32_t)atoi(s.c_str() + 8));
    return out;
  }
};

// State numbers are labels and not a running count: 51 runs between 5 and 6, and the end state 10
// follows 90. A larger number does not mean a later state.
TEST(PlayersLoad, WithoutAReplayGoesFrom90To10) {
  PlayersRig rig;
  ASSERT_EQ(rig.begin_players(), 0);
  EXPECT_EQ(rig.loader->course.players, rig.p());
  EXPECT_EQ(rig.run_players(), 0);
  EXPECT_EQ(rig.p()->state, 10u);
  EXPECT_EQ(rig.states_seen(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 51, 6, 7, 8, 9, 90}));
  EXPECT_EQ(rig.doubles.claims, 1);
  EXPECT_EQ(rig.p()->renderer_claimed, 1u);
}

// With a replay requested, 90 leads on to 91 instead of to the end. The data is taken once and
// given back once, so replay_taken is 0 again at the end, while the event stays held until the
// reset.
TEST(PlayersLoad, AReplayStartImportsAndGivesTheDataBack) {
  for (uint32_t riders : {1u, 2u}) {
    PlayersRig rig;
    rig.doubles.replay_requested = 1;
    rig.doubles.replay_kind = riders;
    rig.doubles.session_riders = riders;
    ASSERT_EQ(rig.begin_players(), 0);
    EXPECT_EQ(rig.run_players(), 0);
    EXPECT_EQ(rig.states_seen(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 51, 6, 7, 8, 9, 90, 91, 92, 93, 94, 95, 96}));
    EXPECT_EQ(rig.p()->replay_kind, riders);
    EXPECT_EQ(rig.p()->replay_words[0], riders == 1 ? 7u : 3u);
    EXPECT_EQ(rig.doubles.takes, 1);
    EXPECT_EQ(rig.doubles.gives, 1);
    EXPECT_EQ(rig.p()->replay_taken, 0u);
    EXPECT_EQ(rig.p()->event_held, 1u);
    EXPECT_EQ(rig.p()->replay_session_done, 1u);
  }
}

TEST(PlayersLoad, AReplayForAnotherRiderCountEndsWith42) {
  struct Case {
    uint32_t kind, riders;
  };
  // The replay's kind must be 1 or 2 and equal the session's rider count. {2, 1} and {1, 2} fail
  // on the mismatch; {3, 3} and {0, 0} agree but are refused as well.
  for (const Case& k : {Case{2, 1}, Case{1, 2}, Case{3, 3}, Case{0, 0}}) {
    PlayersRig rig;
    rig.doubles.replay_requested = 1;
    rig.doubles.replay_kind = k.kind;
    rig.doubles.session_riders = k.riders;
    ASSERT_EQ(rig.begin_players(), 0);
    EXPECT_EQ(rig.run_players(), ZARN_EILSEQ);
    EXPECT_EQ(rig.p()->state, 93u);
    EXPECT_EQ(rig.p()->error, ZARN_EILSEQ);
  }
}

// From state 90 on, a busy answer is no failure: the step returns 0 with done at 0 and error at 0,
// and the next call runs the same state again.
TEST(PlayersLoad, RetryableStatesKeepTheirStateOnBusyAnswers) {
  const char* retryable[] = {"players 90", "players 92", "players 93", "players 94",
                             "players 95", "players 96", "give_back"};
  // Pairs with the names above by index; the give-back is the work of state 97.
  const uint32_t states[] = {90, 92, 93, 94, 95, 96, 97};
  for (int code : {ZARN_EAGAIN, ZARN_EBUSY}) {
    for (size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(retryable[i]);
      PlayersRig rig;
      rig.doubles.replay_requested = 1;
      // Arms a single busy answer, so the retry inside run_players can get through.
      rig.doubles.busy[retryable[i]] = 1;
      rig.doubles.busy_code[retryable[i]] = code;
      ASSERT_EQ(rig.begin_players(), 0);
      int32_t done = 1;
      EXPECT_EQ(players_load_step(rig.p(), &done), 0);
      EXPECT_EQ(done, 0);
      EXPECT_EQ(rig.p()->state, states[i]);
      EXPECT_EQ(rig.p()->error, 0);
      EXPECT_EQ(rig.run_players(), 0);
      EXPECT_EQ(rig.p()->state, 10u);
      // Repeating a state must not take the replay data a second time.
      EXPECT_EQ(rig.doubles.takes, 1);
    }
  }
  // The states before the replay latch a busy answer like any other failure.
  for (const char* name : {"players 1", "players 51", "players 9", "claim"}) {
    SCOPED_TRACE(name);
    PlayersRig rig;
    rig.doubles.busy[name] = 1;
    ASSERT_EQ(rig.begin_players(), 0);
    EXPECT_EQ(rig.run_players(), ZARN_EBUSY);
    // The armed answer was used up by the first run, so this second EBUSY is the latched error.
    EXPECT_EQ(rig.run_players(), ZARN_EBUSY);
  }
}

TEST(PlayersLoad, BeginRefusals) {
  {
    // The renderer is claimed by another load: nothing changes.
    PlayersRig rig;
    rig.doubles.renderer_busy_elsewhere = true;
    EXPECT_EQ(rig.begin_players(), ZARN_EBUSY);
    PlayersLoad zero{};
    // Compares the whole record, so a field written before the refusal would show.
    EXPECT_EQ(memcmp(rig.p(), &zero, sizeof zero), 0);
    EXPECT_EQ(rig.loader->course.players, nullptr);
  }
  {
    PlayersRig rig;
    ASSERT_EQ(rig.begin_players(), 0);
    EXPECT_EQ(rig.begin_players(), ZARN_EBUSY);
  }
  {
    PlayersRig rig;
    // The check answers 1, and the begin turns that into its own ENOTSUP instead of passing the 1
    // on.
    rig.doubles.fail["quitting"] = 1;
    EXPECT_EQ(rig.begin_players(), ZARN_ENOTSUP);
  }
  {
    PlayersRig rig;
    // A built course is at 19, so 18 is one state too early for the players.
    rig.loader->course.state = 18;
    EXPECT_EQ(rig.begin_players(), ZARN_EINVAL);
  }
  {
    PlayersRig rig;
    uint32_t manager = 0;
    // The pointer being set is enough for the refusal, although the word behind it is 0.
    rig.context->replay_manager = &manager;
    EXPECT_EQ(rig.begin_players(), ZARN_EBUSY);
  }
}

// First the three teardown calls on a load that never began, which must succeed without touching
// the log; then a reset in the middle of a replay import.
TEST(PlayersReset, NeverBegunIsDoneAtOnceAndACancelledLoadAnswers105) {
  PlayersRig rig;
  size_t calls = rig.doubles.log.size();
  EXPECT_EQ(players_reset(rig.p()), 0);
  EXPECT_EQ(players_load_release(rig.p()), 0);
  EXPECT_EQ(players_load_close(rig.p()), 0);
  EXPECT_EQ(rig.doubles.log.size(), calls);

  rig.doubles.replay_requested = 1;
  // One busy answer parks the load at 94 between two steps, so the reset meets a load that is
  // neither finished nor failed.
  rig.doubles.busy["players 94"] = 1;
  ASSERT_EQ(rig.begin_players(), 0);
  int32_t done = 0;
  ASSERT_EQ(players_load_step(rig.p(), &done), 0);
  ASSERT_EQ(rig.p()->state, 94u);
  EXPECT_EQ(players_reset(rig.p()), 0);
  // State 94 could run now, since its busy answer is used up; the reset is what makes the step
  // answer ECANCELED.
  EXPECT_EQ(players_load_step(rig.p(), &done), ZARN_ECANCELED);
  // Step 2 is logged as event_end and so is not in this count.
  EXPECT_EQ(rig.doubles.calls("reset ").size(), 6u);  // the start check and steps 1, 3..6
}

// Checks the balance of claims, events and replay data for each operation that can fail. The empty
// name arms nothing, so the last round takes down a load that finished.
TEST(PlayersReset, AFailureAtEveryStateReturnsEverythingOnce) {
  const char* names[] = {"players 1", "claim",      "players 2",  "players 3",  "players 4",  "players 5",
                         "players 51", "players 6", "players 7",  "players 8",  "players 9",  "players 90",
                         "take",       "players 91", "players 92", "players 93", "players 94", "players 95",
                         "players 96", "give_back",  ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PlayersRig rig;
    rig.doubles.replay_requested = 1;
    if (*name) rig.doubles.fail[name] = ZARN_ENOMEM;
    ASSERT_EQ(rig.begin_players(), 0);
    EXPECT_EQ(rig.run_players(), *name ? ZARN_ENOMEM : 0);
    // The failure stays armed during the teardown. In the give_back round the reset's own try is
    // refused too, and the reset still has to answer 0.
    EXPECT_EQ(players_reset(rig.p()), 0);
    EXPECT_EQ(players_reset(rig.p()), 0);  // done: nothing a second time
    EXPECT_EQ(players_load_release(rig.p()), 0);
    EXPECT_EQ(players_load_close(rig.p()), 0);
    // Compared with each other and not with 1, because a round may fail before the claim is held.
    EXPECT_EQ(rig.doubles.claims, rig.doubles.claim_releases);
    EXPECT_EQ(rig.doubles.event_begins, rig.doubles.event_ends);
    // A give-back refused for good counts nothing: the buffer was still handed over once.
    EXPECT_EQ(rig.doubles.takes, rig.doubles.calls("give_back").size() > 0 ? 1 : 0);
    // At most one try by the load in state 97 and one by the reset.
    EXPECT_LE(rig.doubles.calls("give_back").size(), 2u);
    EXPECT_EQ(rig.loader->course.players, nullptr);
    PlayersLoad zero{};
    EXPECT_EQ(memcmp(rig.p(), &zero, sizeof zero), 0);
    EXPECT_EQ(players_load_close(rig.p()), 0);
    EXPECT_EQ(rig.doubles.claims, rig.doubles.claim_releases);
  }
}

// A reset that was busy goes on at the step kept in reset_step, not at the first one. The two busy
// answers armed below make it take three calls.
TEST(PlayersReset, BusyStepsResumeAndReleaseWaitsForTheReset) {
  PlayersRig rig;
  rig.doubles.replay_requested = 1;
  ASSERT_EQ(rig.begin_players(), 0);
  ASSERT_EQ(rig.run_players(), 0);
  EXPECT_EQ(players_load_release(rig.p()), ZARN_EBUSY);  // not reset yet
  rig.doubles.busy["event_end"] = 1;
  rig.doubles.busy["reset 5"] = 1;
  EXPECT_EQ(players_reset(rig.p()), ZARN_EBUSY);
  EXPECT_EQ(rig.p()->reset_step, 2u);
  EXPECT_EQ(players_reset(rig.p()), ZARN_EBUSY);
  EXPECT_EQ(rig.p()->reset_step, 5u);
  EXPECT_EQ(players_reset(rig.p()), 0);
  EXPECT_EQ(rig.doubles.event_ends, 1);
  // Over the three calls step 1 ran once, while step 5 ran twice: the busy try and the one that
  // passed.
  EXPECT_EQ(rig.doubles.calls("reset 1").size(), 1u);
  EXPECT_EQ(rig.doubles.calls("reset 5").size(), 2u);
  // A release the textures refuse keeps the claim for a later call.
  rig.doubles.busy["textures_release"] = 1;
  EXPECT_EQ(players_load_release(rig.p()), ZARN_EBUSY);
  EXPECT_EQ(rig.p()->renderer_claimed, 1u);
  // The close completes what the refused release left. A count of 1 shows that the refused try had
  // not already given the claim back.
  EXPECT_EQ(players_load_close(rig.p()), 0);
  EXPECT_EQ(rig.doubles.claim_releases, 1);
}

}  // namespace
