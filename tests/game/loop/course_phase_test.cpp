/*
 * Exercises a course phase record from borrowing the script host to closing, with a rig whose
 * doubles log each call as text that the tests compare. The usual order is borrow, enter until
 * entry state 6, step until phase state 5, setup until state 18, then end, which returns the host;
 * close can cut in after a failure at any stage. The record keeps its place between calls, so a
 * busy or refused call is repeated and resumes where it stopped. Tests steer the doubles by call
 * text: fail returns a code until removed, busy and later hold a call back a given number of
 * times.
 */
#include "game/loop/course_phase.h"

#include <gtest/gtest.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "host/common/status.h"
#include "tests/support/course_phase_doubles.h"

namespace {

// A fresh record counts as finished: phase state 5 is what done reports as 1, so a record that was
// never entered does not look like a running phase.
TEST(CoursePhase, FreshRecordReportsDoneWithTheInitialKind) {
  CoursePhase r;
  // The 0xA5 fill makes any field that init leaves unwritten show up as a nonzero value instead of
  // passing by luck.
  memset(static_cast<void*>(&r), 0xA5, sizeof(r));
  course_phase_init(&r);
  // 7 is neither answer done can give, so reading 1 afterwards proves the output was written.
  int32_t done = 7;
  EXPECT_EQ(course_phase_done(&r, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.phase_state, 5u);
  EXPECT_EQ(r.next_kind, 4u);
  EXPECT_EQ(r.entry_state, 0u);
  EXPECT_EQ(r.host, nullptr);
  EXPECT_EQ(r.neighbours, nullptr);
  // Even when refused for a null record, done writes its output: the 1 left from the call above
  // becomes 0.
  EXPECT_EQ(course_phase_done(nullptr, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
}

// Each case breaks one thing on an otherwise good rig. The arrange functions are captureless
// lambdas, which is what lets them convert to plain function pointers.
struct BorrowCase {
  const char* name;
  void (*arrange)(CoursePhaseRig&);
  int expected;
};

TEST(CoursePhase, BorrowRefusesEachBadShapeAndChangesNothing) {
  // Only the address matters, as a host pointer that differs from the rig's own. It is static
  // because a captureless lambda cannot use an automatic local this way.
  static int other_host = 0;
  const BorrowCase cases[] = {
      {"held already", [](CoursePhaseRig& t) { t.record.host = t.g.module->script_host; }, ZARN_EINVAL},
      {"no module", [](CoursePhaseRig& t) { t.ctx->module = nullptr; }, ZARN_EINVAL},
      {"speech word", [](CoursePhaseRig& t) { t.record.release_words[0] = 1; }, ZARN_EBUSY},
      {"speech flag", [](CoursePhaseRig& t) { t.record.release_words[1] = 1; }, ZARN_EBUSY},
      {"pending host",
       [](CoursePhaseRig& t) { t.g.module->pending_host = reinterpret_cast<ScriptHost*>(&other_host); }, ZARN_EBUSY},
      {"no host", [](CoursePhaseRig& t) { t.g.module->script_host = nullptr; }, ZARN_ENODATA},
      {"not ready", [](CoursePhaseRig& t) { t.host.ready = 0; }, ZARN_ENODATA},
      {"no script table", [](CoursePhaseRig& t) { t.host.has_script_table = 0; }, ZARN_ENODATA},
      {"count full", [](CoursePhaseRig& t) { t.host.borrow_count = UINT32_MAX; }, ZARN_EOVERFLOW},
      {"words refused", [](CoursePhaseRig& t) { t.fail["host_words"] = ZARN_EIO; }, ZARN_EIO},
  };
  for (const BorrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    CoursePhaseRig t;
    c.arrange(t);
    // Snapshots are compared rather than fixed values because the cases start differently: "held
    // already" begins with a host set, and "count full" begins at UINT32_MAX, where one more
    // borrow would wrap to 0.
    ScriptHost* before = t.record.host;
    uint32_t count = t.host.borrow_count;
    EXPECT_EQ(course_phase_borrow_host(t.ctx, &t.record), c.expected);
    EXPECT_EQ(t.record.host, before);
    EXPECT_EQ(t.host.borrow_count, count);
    // The count could look right after a borrow and a matching return, so the log must also show
    // that no borrow was attempted.
    EXPECT_TRUE(t.calls("borrow").empty());
  }
}

// Returning the host wipes the words that belong to the borrowed period but leaves setup_state
// alone. The words are seeded with nonzero values first so that the clearing can be seen.
TEST(CoursePhase, BorrowAndReturnMoveTheCountOnceAndReturnClearsTheRecordsWords) {
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.host, t.g.module->script_host);
  EXPECT_EQ(t.host.borrow_count, 1u);
  t.record.script_step = 1;
  t.record.entry_state = 6;
  t.record.busy = 1;
  t.record.sub_step = 3;
  t.record.reset_mode = 2;
  t.record.rider_setup[5] = 9;
  t.record.setup_state = 18;  // kept
  ASSERT_EQ(course_phase_return_host(t.ctx, &t.record), 0);
  EXPECT_EQ(t.host.borrow_count, 0u);
  EXPECT_EQ(t.record.host, nullptr);
  EXPECT_EQ(t.record.script_step, 0);
  EXPECT_EQ(t.record.entry_state, 0u);
  EXPECT_EQ(t.record.busy, 0u);
  EXPECT_EQ(t.record.sub_step, 0u);
  EXPECT_EQ(t.record.reset_mode, 0u);
  EXPECT_EQ(t.record.rider_setup[5], 0u);
  EXPECT_EQ(t.record.setup_state, 18u);
  // The first return set the host to null, so a second one has nothing to give back and is refused
  // instead of lowering the count again.
  EXPECT_EQ(course_phase_return_host(t.ctx, &t.record), ZARN_EINVAL);
}

// A return must match a live borrow of the module's current host. On either mismatch the record
// keeps its host pointer and the count is left as it was.
TEST(CoursePhase, ReturnRefusesAHostThatIsNoLongerTheModulesOrHasNoBorrow) {
  static int other_host = 0;
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  // With the count forced to 0 while the record still holds the host, a decrement would wrap the
  // unsigned count to its maximum.
  t.host.borrow_count = 0;
  EXPECT_EQ(course_phase_return_host(t.ctx, &t.record), ZARN_EINVAL);
  EXPECT_NE(t.record.host, nullptr);
  t.host.borrow_count = 1;
  // The count is valid again here, so the changed module host is the sole reason for the refusal.
  t.g.module->script_host = reinterpret_cast<ScriptHost*>(&other_host);
  EXPECT_EQ(course_phase_return_host(t.ctx, &t.record), ZARN_EINVAL);
  EXPECT_EQ(t.host.borrow_count, 1u);
}

// Stepping needs entry state 6, not merely a host. A refused step does not add to pass_count
// either.
TEST(CoursePhase, StepRefusesUntilTheEntryHasReachedItsLastState) {
  CoursePhaseRig t;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_EINVAL);  // no host yet
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  // One busy answer stops the entry in state 4. The next enter call picks up from there and runs
  // through to state 6.
  t.busy["places_clear 1"] = 1;
  EXPECT_EQ(course_phase_enter(t.ctx, &t.record), ZARN_EBUSY);
  EXPECT_EQ(t.record.entry_state, 4u);
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_EINVAL);
  EXPECT_EQ(t.record.pass_count, 0u);
  ASSERT_EQ(course_phase_enter(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.entry_state, 6u);
  EXPECT_EQ(t.record.phase_state, 0u);
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  // Entered once: a second entry does nothing more.
  t.log.clear();
  EXPECT_EQ(course_phase_enter(t.ctx, &t.record), 0);
  EXPECT_TRUE(t.log.empty());
}

// The log fixes the order of the entry's outside calls. The course id appears with two digits, so
// 7 becomes course07.
TEST(CoursePhase, EntryRunsItsStatesInOrderAndKeepsTheStateOfARefusal) {
  CoursePhaseRig t;
  t.g.module->course_id = 7;
  // These are the values a finished earlier run leaves behind (end state 7, setup state 18) plus
  // an error and a hold. Entry must reset them, or setup and end would take their work as already
  // done.
  t.record.end_state = 7;
  t.record.setup_state = 18;
  t.record.setup_error = 5;
  t.record.hold = 1;
  ASSERT_EQ(t.enter(), 0);
  EXPECT_EQ(t.log, (std::vector<std::string>{"borrow +1", "replay_restart 1", "course_filter course07",
                                             "places_clear 0", "places_clear 1"}));
  EXPECT_EQ(t.record.end_state, 0u);
  EXPECT_EQ(t.record.setup_state, 0u);
  EXPECT_EQ(t.record.setup_error, 0);
  EXPECT_EQ(t.record.hold, 0);
}

// A refusal leaves entry_state at the step that refused, so calling enter again repeats that step
// and gives the same answer.
TEST(CoursePhase, EntryRefusals) {
  struct Case {
    const char* name;
    void (*arrange)(CoursePhaseRig&);
    int expected;
    // The entry state in which the refusal happens: 1 for the course id and its filter, 2 for the
    // sections, 5 for players, career data and sound.
    uint32_t state;
  };
  const Case cases[] = {
      {"course 22", [](CoursePhaseRig& t) { t.g.module->course_id = 22; }, ZARN_ERANGE, 1},
      {"course -1", [](CoursePhaseRig& t) { t.g.module->course_id = -1; }, ZARN_ERANGE, 1},
      {"filter not done", [](CoursePhaseRig& t) { t.fail["course_filter course04"] = 0x7FFF; }, 0x7FFF, 1},
      {"no section 0", [](CoursePhaseRig& t) { t.sections[0] = 0; }, ZARN_ENODATA, 2},
      {"three players", [](CoursePhaseRig& t) { t.g.module->session = 3; }, ZARN_ENOTSUP, 5},
      {"career kind", [](CoursePhaseRig& t) { t.g.module->course_id = 15; t.career_kind = 3; }, ZARN_ERANGE, 5},
      {"career character",
       [](CoursePhaseRig& t) { t.g.module->course_id = 16; t.career_character = 10; }, ZARN_ERANGE, 5},
      {"no sound", [](CoursePhaseRig& t) { t.g.module->course_id = 14; t.sound_present = false; }, ZARN_ENODATA, 5},
      {"owner refused", [](CoursePhaseRig& t) { t.g.module->course_id = 14; t.fail["on_owner"] = ZARN_EINVAL; },
       ZARN_EINVAL, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoursePhaseRig t;
    c.arrange(t);
    EXPECT_EQ(t.enter(), c.expected);
    EXPECT_EQ(t.record.entry_state, c.state);
    // The rig's enter helper also borrows. The host is already held at this point, so the retry
    // calls the entry function directly.
    EXPECT_EQ(course_phase_enter(t.ctx, &t.record), c.expected);  // no progress, same answer
    EXPECT_EQ(t.record.entry_state, c.state);
  }
  CoursePhaseRig t;
  // 21 is the highest course id accepted; 22 in the table above is the first one out of range, and
  // -1 covers the lower side.
  t.g.module->course_id = 21;
  EXPECT_EQ(t.enter(), 0);
  // The hold is dropped before the course is even looked at.
  CoursePhaseRig held;
  held.g.module->course_id = 22;
  held.record.hold = 1;
  EXPECT_EQ(held.enter(), ZARN_ERANGE);
  EXPECT_EQ(held.record.hold, 0);
  // Borrowing separately shows that the borrow itself does not need the game data; it is the entry
  // that answers ENODATA.
  CoursePhaseRig missing;
  ASSERT_EQ(course_phase_borrow_host(missing.ctx, &missing.record), 0);
  missing.g.links->services.game_data = nullptr;
  EXPECT_EQ(course_phase_enter(missing.ctx, &missing.record), ZARN_ENODATA);
  // The game data is still null here, yet the answer changes to EINVAL, so the course record is
  // checked before the game data.
  missing.ctx->course_record = nullptr;
  EXPECT_EQ(course_phase_enter(missing.ctx, &missing.record), ZARN_EINVAL);
  // Both pointers are restored so that entry state 7, one past the last valid state 6, is the only
  // reason left to refuse.
  missing.ctx->course_record = &missing.g.world_word;
  missing.g.links->services.game_data = reinterpret_cast<GameDataService*>(&missing.g.data_word);
  missing.record.entry_state = 7;
  EXPECT_EQ(course_phase_enter(missing.ctx, &missing.record), ZARN_EBUSY);
}

// Session value 2 queues end commands with argument 2 and is copied to two_player. The first visit
// is marked only while the course's visited bit is clear.
TEST(CoursePhase, EntryQueuesEndCommandsPerPlayerAndSetsFirstVisitOnlyOnce) {
  CoursePhaseRig two;
  two.g.module->session = 2;
  ASSERT_EQ(two.enter(), 0);
  EXPECT_EQ(two.count("queue_end 2"), 1u);
  EXPECT_EQ(two.record.two_player, 2);

  CoursePhaseRig first;
  first.g.module->course_id = 15;
  ASSERT_EQ(first.enter(), 0);
  EXPECT_EQ(first.count("first_visit"), 1u);

  CoursePhaseRig seen;
  seen.g.module->course_id = 15;
  // visited holds one bit per course id, so course 15 is bit 15 (0x8000). With it set, the entry
  // must not mark the visit again.
  seen.visited = 1u << 15;
  ASSERT_EQ(seen.enter(), 0);
  EXPECT_EQ(seen.count("first_visit"), 0u);
}

// Five passes take the phase from state 0 to 5, one state each, when nothing has to be waited for.
TEST(CoursePhase, WithoutHoldThePhaseEndsOnTheFirstPassOfStateFour) {
  CoursePhaseRig t;
  ASSERT_EQ(t.enter(), 0);
  std::vector<uint32_t> states;
  int rc = 0;
  // The limit of 10 passes keeps a phase that never reaches state 5 from looping forever; the
  // comparison of the states below then fails instead.
  for (int pass = 0; pass < 10 && t.record.phase_state != 5; pass++) {
    rc = course_phase_step(t.ctx, &t.record);
    ASSERT_EQ(rc, 0);
    // The state is recorded after the pass, which is why the expected list starts at 1 and not at
    // 0.
    states.push_back(t.record.phase_state);
  }
  // Each pass moves one state; the pass that starts in state 4 ends the phase.
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.record.pass_count, 5u);
  int32_t done = 0;
  course_phase_done(&t.record, &done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.record.sub_step, 0u);
}

// A held phase does not end on its first pass in state 4 but is cut off at 180 passes in all. The
// limit of 400 lies well above that, so the 180 comes from the phase and not from the loop.
TEST(CoursePhase, WithHoldThePhaseEndsAfter180PassesAtTheLatest) {
  CoursePhaseRig t;
  t.g.module->course_id = 14;
  ASSERT_EQ(t.enter(), 0);
  // The hold must be set after the entry, because the entry clears it.
  t.record.hold = 1;
  int rc = 0;
  int passes = t.step_until_done(400, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(passes, 180);
  EXPECT_EQ(t.record.phase_state, 5u);
  // The special course's operations ran in modes 1 and 0 and the sound request started.
  EXPECT_EQ(t.count("special 14 1"), 1u);
  EXPECT_EQ(t.count("request_start"), 1u);
  EXPECT_EQ(t.count("special 14 0"), 1u);
  EXPECT_EQ(t.count("player_step 1 1"), 1u);
  // The sound request stays open when the phase ends; finishing it is left to close.
  EXPECT_EQ(t.record.sound_request_pending, 1u);
}

// The first pass picks a route. A hold runs the special operation in mode 1, then mode 0, then the
// player step, with course 14 starting its sound request in between. Without a hold, a flagged
// special course runs mode 2 alone, and course 4 runs nothing even with the flag set.
TEST(CoursePhase, ScriptEntryRouteByCourseFlagAndHold) {
  struct Case {
    int32_t course;
    uint32_t special_flag;
    uint8_t hold;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {4, 1, 0, {}},
      {15, 0, 0, {}},
      {15, 1, 0, {"special 15 2"}},
      {16, 0, 1, {"special 16 1", "special 16 0", "player_step 1 1"}},
      {14, 0, 1, {"special 14 1", "request_start", "special 14 0", "player_step 1 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "course " << c.course << " flag " << c.special_flag << " hold " << int(c.hold));
    CoursePhaseRig t;
    t.g.module->course_id = c.course;
    t.special_flag = c.special_flag;
    ASSERT_EQ(t.enter(), 0);
    t.record.hold = c.hold;
    // Drops the calls made by the entry, so the route holds only what this one pass did.
    t.log.clear();
    ASSERT_EQ(course_phase_step(t.ctx, &t.record), 0);
    EXPECT_EQ(t.record.phase_state, 1u);
    std::vector<std::string> route;
    for (const std::string& s : t.log) {
      // rfind with position 0 can match only at the start of the string, which makes it a prefix
      // test. Other calls logged in the pass are left out of the comparison.
      if (s.rfind("special", 0) == 0 || s == "request_start" || s == "player_step 1 1") route.push_back(s);
    }
    EXPECT_EQ(route, c.calls);
  }
}

// A hold is only valid on a course with special operations. The refusal keeps phase state 0 and
// sub step 2, so the next step meets it again.
TEST(CoursePhase, HoldOnAnOrdinaryCourseIsRefusedWith34) {
  CoursePhaseRig t;
  ASSERT_EQ(t.enter(), 0);
  t.record.hold = 1;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_ERANGE);
  EXPECT_EQ(t.record.phase_state, 0u);
  EXPECT_EQ(t.record.sub_step, 2u);
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_ERANGE);
  // Two calls count as one pass: the second resumes at sub step 2 instead of starting a new pass.
  EXPECT_EQ(t.record.pass_count, 1u);
}

// An error from the special operation is not final while the operation still makes progress. Step
// then answers 0 and stays in sub step 20 to try again; once progress stops, the same error is
// passed on.
TEST(CoursePhase, SpecialOperationRetriesWhileItMovesAndFailsWhenItDoesNot) {
  CoursePhaseRig t;
  t.g.module->course_id = 15;
  t.special_flag = 1;
  ASSERT_EQ(t.enter(), 0);
  t.fail["special 15 2"] = ZARN_EIO;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.sub_step, 20u);
  t.script_op_progress = false;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_EIO);
  EXPECT_EQ(t.record.sub_step, 20u);
  t.fail.erase("special 15 2");
  // The operation now succeeds but reports itself unfinished once. The first step therefore
  // returns 0 with the phase still in state 0, and the second completes it.
  t.later["special 15 2"] = 1;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 0u);
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 1u);
}

// Each wait is a step that returns 0 without changing phase_state, so callers must read the state
// and not take 0 for progress. Work done before a wait or a failure must not be repeated.
TEST(CoursePhase, PhaseWaitsForFiltersPlacementsAndRidersWithoutSkippingWork) {
  CoursePhaseRig t;
  // With 4 ridden and a rider count of 1, riders 1, 2 and 3 are left to have their values stored.
  t.ridden = 4;
  t.rider_count = 1;
  ASSERT_EQ(t.enter(), 0);
  t.filter_ready = 0;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 0u);
  t.filter_ready = 1;
  ASSERT_EQ(course_phase_step(t.ctx, &t.record), 0);
  // Both filters must report status 0 before state 1 is left; each is held back in turn to show
  // that one ready filter is not enough.
  t.filter_status[0] = 1;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 1u);
  t.filter_status[0] = 0;
  t.filter_status[1] = 1;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 1u);
  t.filter_status[1] = 0;
  ASSERT_EQ(course_phase_step(t.ctx, &t.record), 0);
  ASSERT_EQ(t.record.phase_state, 2u);
  // A missing placement holds the phase before the event is begun, so no event has to be ended if
  // it closes here.
  t.placed[1] = 0;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.calls("event_begin").size(), 0u);
  t.placed[1] = 1;
  // Rider 1 is stored before rider 2 fails. The retry resumes at rider 2, which gives the call
  // list 1, 2, 2, 3 with rider 1 not repeated.
  t.fail["store_values 2"] = ZARN_EIO;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), ZARN_EIO);
  t.fail.clear();
  ASSERT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 3u);
  // Riders 1..3 stored once each, the event begun once.
  EXPECT_EQ(t.calls("store_values"), (std::vector<std::string>{"store_values 1", "store_values 2",
                                                                "store_values 2", "store_values 3"}));
  EXPECT_EQ(t.count("event_begin 0"), 1u);
  EXPECT_EQ(t.count("event_count 4"), 1u);
  EXPECT_EQ(t.record.event_end_pending, 1u);
  EXPECT_EQ(t.record.fill_result, 1u);
  // Riders that are not ready keep the phase in state 3; the following pass finds them ready and
  // moves to state 4.
  t.riders_ready = 0;
  EXPECT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.count("load_step"), 1u);
  t.riders_ready = 1;
  ASSERT_EQ(course_phase_step(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.phase_state, 4u);
  EXPECT_EQ(t.count("reset 0"), 1u);  // category 0: the plain reset
  EXPECT_EQ(t.count("counters_start"), 1u);
}

TEST(CoursePhase, EventPositionsSixToElevenBeginNoEventAndNothingRiddenFillsEventRiders) {
  int rc = 0;
  // 5 and 12 sit just outside the range without an event, 6 and 11 are its two ends.
  for (uint8_t position : {5, 6, 11, 12}) {
    SCOPED_TRACE(int(position));
    CoursePhaseRig p;
    p.g.module->event = position;
    ASSERT_EQ(p.enter(), 0);
    p.step_until_done(10, &rc);
    ASSERT_EQ(rc, 0);
    bool begun = position < 6 || position > 11;
    EXPECT_EQ(p.count("event_begin " + std::to_string(position)), begun ? 1u : 0u);
    // The pending mark follows the begin exactly, so an event that was never begun is not ended
    // later.
    EXPECT_EQ(p.record.event_end_pending, begun ? 1u : 0u);
  }
  CoursePhaseRig t;
  t.g.module->event = 8;
  ASSERT_EQ(t.enter(), 0);
  t.step_until_done(10, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(t.count("event_riders 0"), 1u);
  // Two players ride no event riders.
  CoursePhaseRig two;
  two.g.module->session = 1;
  ASSERT_EQ(two.enter(), 0);
  two.step_until_done(10, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(two.calls("event_riders").empty());
}

// Category 0 gets reset 0 and starts the counters for both player values tried. Category 5 gets
// reset 1, without counters, and only when players is 0. Category 2 gets neither.
TEST(CoursePhase, SessionResetByCategoryAndPlayers) {
  struct Case {
    uint8_t category, players;
    const char* reset;
    bool counters;
  };
  const Case cases[] = {{0, 0, "reset 0", true}, {0, 1, "reset 0", true}, {5, 0, "reset 1", false},
                        {5, 1, nullptr, false}, {2, 0, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "category " << int(c.category) << " players " << int(c.players));
    CoursePhaseRig t;
    t.g.module->category = c.category;
    t.g.module->session = c.players;
    ASSERT_EQ(t.enter(), 0);
    int rc = 0;
    t.step_until_done(10, &rc);
    ASSERT_EQ(rc, 0);
    // The trailing space in the search text matches "reset 0" and "reset 1" but not
    // "reset_commit".
    EXPECT_EQ(t.calls("reset "), c.reset ? std::vector<std::string>{c.reset} : std::vector<std::string>{});
    EXPECT_EQ(t.count("counters_start"), c.counters ? 1u : 0u);
    // reset_mode is back at 0 once the phase is done, whichever reset was chosen.
    EXPECT_EQ(t.record.reset_mode, 0u);
  }
}

// Event kind 4 marks the pre-race kind and kind 1 marks the start; exactly one of the two marks is
// made. Setup needs the borrowed host but not a completed entry, so the test goes straight to it.
TEST(CoursePhase, SetupMarksThePreRaceKindOrTheStartByEventKind) {
  for (int32_t kind : {4, 1}) {
    SCOPED_TRACE(kind);
    CoursePhaseRig t;
    t.event_kind = kind;
    ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
    ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
    EXPECT_EQ(t.record.event_kind, kind);
    EXPECT_EQ(t.count("prerace_kind"), kind == 4 ? 1u : 0u);
    EXPECT_EQ(t.count("started"), kind == 4 ? 0u : 1u);
  }
}

// Bit 0 is cleared in either case, but the shared word is reset only if no other bit remains:
// flags 1 become 0 and the word 0, while flags 3 become 2 and the word stays 77.
TEST(CoursePhase, SetupClearsTheOverlayBitAndItsWordOnlyWhenNothingElseIsUp) {
  for (uint8_t flags : {1, 3}) {
    CoursePhaseRig t;
    t.g.hud.flags = flags;
    t.g.hud.word = 77;
    ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
    ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
    EXPECT_EQ(t.g.hud.flags, flags & ~1);
    EXPECT_EQ(t.g.hud.word, flags == 1 ? 0u : 77u);
  }
}

TEST(CoursePhase, SetupWaitsForTheSpeechReleaseAndThenClearsItsWords) {
  CoursePhaseRig t;
  // Speech release in mode 0 acts only while this music plays, so without it setup would pass this
  // step without calling the speech service.
  t.music_401 = 1;
  t.later["speech 0"] = 1;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EBUSY);
  EXPECT_EQ(t.record.setup_state, 17u);
  // This word marks a release in progress, which lets the next setup call continue it; it is
  // cleared when the release completes.
  EXPECT_EQ(t.record.release_words[1], 1u);
  ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.setup_state, 18u);
  EXPECT_EQ(t.record.release_words[1], 0u);
  EXPECT_EQ(t.count("speech 0"), 2u);
}

// Only a mark of exactly 1 stores the course and the players; 2 is nonzero yet stores nothing. A
// last_course of -1 means that nothing was stored.
TEST(CoursePhase, SetupStoresTheLastCourseOnlyForMarkedCourses) {
  for (uint32_t mark : {0u, 1u, 2u}) {
    SCOPED_TRACE(mark);
    CoursePhaseRig t;
    t.g.module->course_id = 9;
    t.table_mark = mark;
    ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
    ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
    EXPECT_EQ(t.last_course, mark == 1 ? 9 : -1);
    EXPECT_EQ(t.count("store_players"), mark == 1 ? 1u : 0u);
  }
  CoursePhaseRig bad;
  bad.table_mark = 1;
  // 10 is the same career character the entry refuses on course 16. Here setup stops in state 10
  // with the same ERANGE answer.
  bad.career_character = 10;
  ASSERT_EQ(course_phase_borrow_host(bad.ctx, &bad.record), 0);
  EXPECT_EQ(course_phase_setup(bad.ctx, &bad.record), ZARN_ERANGE);
  EXPECT_EQ(bad.record.setup_state, 10u);
}

// Reaching state 18 does not yet change the context. Setup only records the next kind, and
// course_phase_setup_wait hands it over once the player is idle.
TEST(CoursePhase, SetupRunsToItsEndAndHandsItsNextKindToTheContext) {
  CoursePhaseRig t;
  ASSERT_EQ(t.enter(), 0);
  t.g.module->session = 0;
  t.record.hold = 1;
  ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.setup_state, 18u);
  EXPECT_EQ(t.record.next_kind, 4u);
  EXPECT_EQ(t.record.next_arg, 0u);
  EXPECT_EQ(t.count("command 1 1 0"), 1u);
  // Slot 1 shows up as 2 in both words, just as slot 0 shows up as 1 in the start command test, so
  // 0 is free to mean no slot.
  EXPECT_EQ(t.record.active_slot, 2u);
  EXPECT_EQ(t.record.finished_slots, 2u);
  EXPECT_EQ(t.count("pause 0"), 1u);
  EXPECT_EQ(t.count("started"), 1u);
  EXPECT_EQ(t.count("score_targets"), 1u);
  // Player slot 1 finished its command: the kind waits until it is idle.
  t.g.ctx->pending = 0;
  EXPECT_EQ(course_phase_setup_wait(t.ctx, &t.record), 0);
  EXPECT_EQ(t.ctx->pending, 0u);
  t.player_status[1] = 0;
  EXPECT_EQ(course_phase_setup_wait(t.ctx, &t.record), 0);
  EXPECT_EQ(t.ctx->pending, 4u);
  EXPECT_EQ(t.ctx->pending_arg, 0u);
}

// With players at 0, courses 14 and 16 lead to kind 1 with argument 1, and courses 4 and 13 to
// kind 4. With more players the kind is 1 with argument 0 whatever the course, as course 15 shows.
TEST(CoursePhase, SetupNextKindByCourseAndPlayers) {
  struct Case {
    int32_t course;
    uint8_t players;
    uint32_t kind, arg;
  };
  const Case cases[] = {{4, 0, 4, 0}, {14, 0, 1, 1}, {16, 0, 1, 1}, {13, 0, 4, 0}, {4, 1, 1, 0}, {15, 2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "course " << c.course << " players " << int(c.players));
    CoursePhaseRig t;
    t.g.module->course_id = c.course;
    ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
    t.g.module->session = c.players;
    ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
    EXPECT_EQ(t.record.next_kind, c.kind);
    EXPECT_EQ(t.record.next_arg, c.arg);
  }
}

// Unlike the entry, setup does not retry after a failure. It keeps the code and returns it on
// later calls without running the step again, so score_targets is logged once even though its
// cause is gone.
TEST(CoursePhase, SetupLatchesItsFailuresAndAnswersThemAfterwards) {
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  t.fail["score_targets"] = ZARN_EIO;
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EIO);
  t.fail.clear();
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EIO);
  EXPECT_EQ(t.count("score_targets"), 1u);
  EXPECT_EQ(t.record.setup_state, 3u);
}

// Waiting and failing are kept apart: EBUSY from an unfinished script is not latched and setup
// stays in state 7, whereas the later EILSEQ is stored in setup_error.
TEST(CoursePhase, SetupWaitsForTheCourseScriptAndLatchesItsFailure) {
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  t.later["script_step"] = 2;
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EBUSY);
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EBUSY);
  EXPECT_EQ(t.record.setup_state, 7u);
  t.fail["script_step"] = ZARN_EILSEQ;
  EXPECT_EQ(course_phase_setup(t.ctx, &t.record), ZARN_EILSEQ);
  EXPECT_EQ(t.record.setup_error, ZARN_EILSEQ);
}

// A busy slot is retried only if the command allows it and the host has not set no_retry for that
// slot; otherwise the same EBUSY becomes a latched setup error.
TEST(CoursePhase, StartCommandRetriesOnlyWhenTheSlotAllowsIt) {
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  t.fail["command 0 0 1"] = ZARN_EBUSY;
  t.command_retry = 1;
  EXPECT_EQ(course_phase_start_command(t.ctx, &t.record, 0, 0, 1), ZARN_EBUSY);
  // retry_slot holds the slot number plus one, so slot 0 is stored as 1 and 0 means that no retry
  // is pending.
  EXPECT_EQ(t.record.retry_slot, 1u);
  EXPECT_EQ(t.record.setup_error, 0);
  t.host.no_retry[0] = 1;
  EXPECT_EQ(course_phase_start_command(t.ctx, &t.record, 0, 0, 1), ZARN_EBUSY);
  EXPECT_EQ(t.record.retry_slot, 0u);
  EXPECT_EQ(t.record.setup_error, ZARN_EBUSY);
  t.fail.clear();
  t.record.setup_error = 0;
  // Set by hand so that the successful start can be seen to clear it.
  t.record.retry_slot = 1;
  EXPECT_EQ(course_phase_start_command(t.ctx, &t.record, 0, 0, 1), 0);
  EXPECT_EQ(t.record.retry_slot, 0u);
  EXPECT_EQ(t.record.active_slot, 1u);
  EXPECT_EQ(t.record.finished_slots, 1u);
  // Slots 0 and 1 are used by these tests; 2 is refused as an invalid argument.
  EXPECT_EQ(course_phase_start_command(t.ctx, &t.record, 2, 0, 1), ZARN_EINVAL);
}

TEST(CoursePhase, RefreshIsWantedForTheCoursePhaseKindsAndSkippedInsideThem) {
  CoursePhaseRig t;
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  int32_t wanted = 0;
  // The list mixes wanted kinds (12, 14, 18, 20) with neighbours that are not wanted, so a plain
  // range check from 12 to 20 would fail on 15.
  const uint32_t kinds[] = {11, 12, 14, 15, 18, 20, 21};
  const int32_t expected[] = {0, 1, 1, 0, 1, 1, 0};
  t.host.player_mode = 1;
  t.host.phase_count = 3;
  for (size_t i = 0; i < 7; i++) {
    t.host.phase_kind = kinds[i];
    ASSERT_EQ(course_phase_refresh_wanted(t.ctx, &t.record, &wanted), 0);
    EXPECT_EQ(wanted, expected[i]) << kinds[i];
  }
  // An index equal to the count of 3 means there is no current phase, so even kind 12 wants no
  // refresh unless a phase is pending. An index of 5 lies beyond the count and is an error,
  // pending or not.
  t.host.phase_index = 3;
  t.host.phase_kind = 12;
  EXPECT_EQ(course_phase_refresh_wanted(t.ctx, &t.record, &wanted), 0);
  EXPECT_EQ(wanted, 0);
  t.host.phase_pending = 1;
  EXPECT_EQ(course_phase_refresh_wanted(t.ctx, &t.record, &wanted), 0);
  EXPECT_EQ(wanted, 1);
  t.host.phase_index = 5;
  EXPECT_EQ(course_phase_refresh_wanted(t.ctx, &t.record, &wanted), ZARN_EINVAL);

  t.host.phase_index = 0;
  ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.refresh_wanted, 1);
  // Kind 19 for player 1 postpones the refresh. The wait still answers 0 and the wish is kept, so
  // the refresh runs on a later call and then clears the wish to avoid a second one.
  t.host.player1_phase_kind = 19;
  EXPECT_EQ(course_phase_setup_wait(t.ctx, &t.record), 0);
  EXPECT_EQ(t.count("refresh"), 0u);
  t.host.player1_phase_kind = 0;
  EXPECT_EQ(course_phase_setup_wait(t.ctx, &t.record), 0);
  EXPECT_EQ(t.count("refresh"), 1u);
  EXPECT_EQ(t.record.refresh_wanted, 0);
  EXPECT_EQ(course_phase_setup_wait(t.ctx, &t.record), 0);
  EXPECT_EQ(t.count("refresh"), 1u);
}

// End demands a completed setup and a present script, and answers EBUSY until both hold. Its last
// act returns the host, which also clears entry_state and so makes a new entry possible.
TEST(CoursePhase, EndRunsOnceSetUpAndGivesTheHostBack) {
  CoursePhaseRig t;
  t.g.module->category = 5;
  ASSERT_EQ(t.enter(), 0);
  EXPECT_EQ(course_phase_end(t.ctx, &t.record), ZARN_EBUSY);  // not set up
  ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
  t.has_script = 0;
  EXPECT_EQ(course_phase_end(t.ctx, &t.record), ZARN_EBUSY);
  t.has_script = 1;
  // Two busy answers stop end partway, so the third call must resume at this step and not repeat
  // what came before.
  t.busy["shake_clear 0"] = 2;
  EXPECT_EQ(course_phase_end(t.ctx, &t.record), ZARN_EBUSY);
  EXPECT_EQ(course_phase_end(t.ctx, &t.record), ZARN_EBUSY);
  ASSERT_EQ(course_phase_end(t.ctx, &t.record), 0);
  EXPECT_EQ(t.record.end_state, 7u);
  EXPECT_EQ(t.record.host, nullptr);
  EXPECT_EQ(t.host.borrow_count, 0u);
  EXPECT_EQ(t.record.entry_state, 0u);
  // The goal time is added once although the step waited after it.
  EXPECT_EQ(t.count("goal_time"), 1u);
  EXPECT_EQ(t.count("entry_store 4"), 1u);
  EXPECT_EQ(t.count("script_run"), 1u);
  t.log.clear();
  // The host is gone by now, yet end answers 0 without any call: end state 7 is honoured before a
  // host is asked for.
  EXPECT_EQ(course_phase_end(t.ctx, &t.record), 0);
  EXPECT_TRUE(t.log.empty());
  // A new entry after the end starts the record over.
  ASSERT_EQ(t.enter(), 0);
  EXPECT_EQ(t.record.end_state, 0u);
  EXPECT_EQ(t.record.setup_state, 0u);
}

// In these cases shake_clear runs where there is one view, single_step only for category 4 with
// players 1, and entry_store only when players is 0.
TEST(CoursePhase, EndRunsTheSinglePlayerStepAndShakeClearOnlyWhereTheyBelong) {
  struct Case {
    uint8_t category, players;
    uint32_t views;
    bool single, shake;
  };
  const Case cases[] = {{4, 1, 1, true, true}, {4, 0, 2, false, false}, {3, 1, 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "category " << int(c.category) << " players " << int(c.players));
    CoursePhaseRig t;
    t.g.module->category = c.category;
    t.views = c.views;
    ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
    ASSERT_EQ(course_phase_setup(t.ctx, &t.record), 0);
    // Changed after setup so that only end sees this player count.
    t.g.module->session = c.players;
    ASSERT_EQ(course_phase_end(t.ctx, &t.record), 0);
    EXPECT_EQ(t.count("single_step"), c.single ? 1u : 0u);
    EXPECT_EQ(t.count("shake_clear 0"), c.shake ? 1u : 0u);
    EXPECT_EQ(t.count("entry_store 4"), c.players == 0 ? 1u : 0u);
  }
}

// A pending speech release comes before all other closing work. While it waits, no slot is run, no
// reset is committed and the host stays borrowed, so the caller can simply call close again.
TEST(CoursePhase, ClosingWithASpeechReleasePendingRunsItFirstAndWaits) {
  CoursePhaseRig t;
  ASSERT_EQ(t.enter(), 0);
  t.record.release_words[0] = 1;
  // Two unfinished answers plus the final one make the three speech calls counted below.
  t.later["speech 1"] = 2;
  CoursePhaseCloseResult out{};
  EXPECT_EQ(course_phase_close(t.ctx, &t.record, &out), ZARN_EBUSY);
  EXPECT_EQ(course_phase_close(t.ctx, &t.record, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(t.host.borrow_count, 1u);
  EXPECT_TRUE(t.calls("slot_run").empty());
  EXPECT_TRUE(t.calls("reset_commit").empty());
  ASSERT_EQ(course_phase_close(t.ctx, &t.record, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(t.record.release_words[0], 0u);
  EXPECT_EQ(t.record.release_words[1], 0u);
  EXPECT_EQ(t.host.borrow_count, 0u);
  EXPECT_EQ(t.count("speech 1"), 3u);
  // The host goes back last, after the other releases.
  EXPECT_EQ(t.log.back(), "borrow -1");
}

// Inside an event, close needs close_hold and a suitable context state: 1 and 10 pass, 4 does not,
// and 14 passes only during a script step. A busy context, a state-one stage or a foreign host
// also refuses.
TEST(CoursePhase, CloseGateInsideAnEvent) {
  struct Case {
    const char* name;
    void (*arrange)(CoursePhaseRig&);
    int expected;
  };
  static int other_host = 0;
  const Case cases[] = {
      {"event without hold", [](CoursePhaseRig& t) { t.in_event = 1; t.ctx->current = 4; }, ZARN_EBUSY},
      {"event in state 1 without hold", [](CoursePhaseRig& t) { t.in_event = 1; }, ZARN_EBUSY},
      {"hold in state 4", [](CoursePhaseRig& t) { t.in_event = 1; t.ctx->close_hold = 1; t.ctx->current = 4; },
       ZARN_EBUSY},
      {"hold in state 1", [](CoursePhaseRig& t) { t.in_event = 1; t.ctx->close_hold = 1; }, 0},
      {"hold in state 10", [](CoursePhaseRig& t) { t.in_event = 1; t.ctx->close_hold = 1; t.ctx->current = 10; }, 0},
      {"state 14 without script step",
       [](CoursePhaseRig& t) { t.in_event = 1; t.ctx->close_hold = 1; t.ctx->current = 14; }, ZARN_EBUSY},
      {"state 14 in a script step",
       [](CoursePhaseRig& t) {
         t.in_event = 1;
         t.ctx->close_hold = 1;
         t.ctx->current = 14;
         t.record.script_step = 1;
       },
       0},
      {"context busy", [](CoursePhaseRig& t) { t.ctx->busy_word = 1; }, ZARN_EBUSY},
      {"state-one stage", [](CoursePhaseRig& t) { t.ctx->one_stage = 2; }, ZARN_EBUSY},
      {"host not the context's",
       [](CoursePhaseRig& t) { t.ctx->script_host = reinterpret_cast<ScriptHost*>(&other_host); }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoursePhaseRig t;
    ASSERT_EQ(t.enter(), 0);
    c.arrange(t);
    t.log.clear();
    CoursePhaseCloseResult out{};
    EXPECT_EQ(course_phase_close(t.ctx, &t.record, &out), c.expected);
    if (c.expected != 0) {
      // A refused close must have no effect at all, so it can be repeated later with everything
      // still in place.
      EXPECT_TRUE(t.log.empty());
      EXPECT_EQ(t.host.borrow_count, 1u);
    } else {
      EXPECT_EQ(out.done, 1u);
      EXPECT_EQ(t.host.borrow_count, 0u);
    }
  }
  CoursePhase r;
  course_phase_init(&r);
  EXPECT_EQ(course_phase_close(nullptr, &r, nullptr), ZARN_EINVAL);
}

// Runs the record's sequences until the named call fails, then the close: everything
// taken comes back once.
void fail_then_close(const std::string& failing, int code) {
  SCOPED_TRACE(failing);
  CoursePhaseRig t;
  t.g.module->course_id = 14;
  t.ridden = 2;
  t.fail[failing] = code;
  int rc = t.enter();
  if (rc == 0) {
    // Set between the entry, which would clear it, and the first step, which needs it to take
    // course 14's route with the sound request.
    t.record.hold = 1;
    // 200 passes are enough for a held phase, which ends after 180 at the latest.
    t.step_until_done(200, &rc);
  }
  if (rc == 0) rc = course_phase_setup(t.ctx, &t.record);
  if (rc == 0) rc = course_phase_end(t.ctx, &t.record);
  // Read before the log is cleared below, since the later counts must cover the close alone.
  bool borrowed = !t.calls("borrow +1").empty() && t.count("borrow +1") == 1;
  // The failure is lifted so that close itself can succeed; failures during close have their own
  // test.
  t.fail.erase(failing);
  t.log.clear();
  CoursePhaseCloseResult out{};
  // ASSERT returns from this helper only, so the calling loop still goes on to the remaining
  // stages.
  ASSERT_EQ(t.close_until_done(20, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(t.host.borrow_count, 0u);
  EXPECT_EQ(t.sound_requests_open, 0);
  EXPECT_EQ(t.record.host, nullptr);
  // If end had already returned the host, close logs no return and runs no slots, so the slot
  // check applies only when close gave the host back.
  if (borrowed && t.count("borrow -1") == 1) {
    // Closed with the host still held: each slot ran to its end once.
    EXPECT_EQ(t.slot_runs, (std::vector<int32_t>{1, 1, 1, 1}));
  }
  // At most one, not exactly one: a run that failed early may never have begun the event or the
  // request, but nothing may be given back twice.
  EXPECT_LE(t.count("borrow -1"), 1u);
  EXPECT_LE(t.count("event_end"), 1u);
  EXPECT_LE(t.count("request_finish"), 1u);
  EXPECT_EQ(t.record.event_end_pending, 0u);
  // A second close finds nothing more to give back.
  t.log.clear();
  ASSERT_EQ(t.close_until_done(2, &out), 0);
  EXPECT_TRUE(t.calls("borrow").empty());
  EXPECT_TRUE(t.calls("request_finish").empty());
  EXPECT_TRUE(t.calls("event_end").empty());
}

// The names go broadly from entry through stepping and setup to the end, so close is tried with
// differing amounts of work already taken.
TEST(CoursePhase, EveryCloseAfterAFailureAtEachStageReturnsWhatWasTakenOnce) {
  const char* stages[] = {"replay_restart 1", "course_filter course14", "places_clear 1", "career",
                          "filter_begin", "special 14 1", "request_start", "special 14 0", "player_step 1 1",
                          "filter_load 1", "event_begin 0", "store_values 1", "store_players", "fill",
                          "load_step", "reset 0", "score_targets", "script_step", "command 1 1 0", "pause 0",
                          "speech 0", "script_begin", "control_close", "script_run", "entry_store 14",
                          "shake_clear 0"};
  for (const char* s : stages) fail_then_close(s, ZARN_EIO);
}

// A failing release must not stop the others, or the host would stay borrowed. Close carries on,
// finishes with done set and reports the error through its result while returning 0.
TEST(CoursePhase, CloseLatchesReleaseFailuresAndStillGivesTheHostBack) {
  CoursePhaseRig t;
  t.g.module->course_id = 14;
  ASSERT_EQ(t.enter(), 0);
  t.record.hold = 1;
  int rc = 0;
  t.step_until_done(200, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(t.record.sound_request_pending, 1u);
  t.record.event_end_pending = 1;
  // Two different codes show which one is kept: EIO from the event end is reported and the EILSEQ
  // is dropped.
  t.fail["event_end"] = ZARN_EIO;
  t.fail["request_finish"] = ZARN_EILSEQ;
  // Slot 2 is busy once, so the first close stops after slots 0 and 1 and the second continues
  // from slot 2.
  t.busy["slot_run 2"] = 1;
  CoursePhaseCloseResult out{};
  EXPECT_EQ(course_phase_close(t.ctx, &t.record, &out), ZARN_EBUSY);
  ASSERT_EQ(course_phase_close(t.ctx, &t.record, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(t.host.borrow_count, 0u);
  EXPECT_EQ(t.slot_runs, (std::vector<int32_t>{1, 1, 1, 1}));
  EXPECT_EQ(t.count("slot_run 0"), 1u);  // slots already run are not run again
  EXPECT_EQ(t.record.first_error, 0);    // reported, then cleared
}

// A wait in the reset commit returns EBUSY and also sets retry_wanted. Since the fill succeeded,
// its commit takes the owner form, after which fill_result is cleared and cannot be committed
// again.
TEST(CoursePhase, CommitWaitsAskForARetryAndTheOwnerFormFollowsTheFill) {
  CoursePhaseRig t;
  ASSERT_EQ(t.enter(), 0);
  int rc = 0;
  t.step_until_done(10, &rc);
  ASSERT_EQ(t.record.fill_result, 1u);
  t.later["reset_commit"] = 1;
  CoursePhaseCloseResult out{};
  EXPECT_EQ(course_phase_close(t.ctx, &t.record, &out), ZARN_EBUSY);
  EXPECT_EQ(t.record.retry_wanted, 1);
  ASSERT_EQ(course_phase_close(t.ctx, &t.record, &out), 0);
  EXPECT_EQ(t.count("fill_commit owner"), 1u);
  EXPECT_EQ(t.record.fill_result, 0u);
  EXPECT_EQ(t.count("event_end"), 1u);
}

// An unfinished release returns 0 with res.done at 0, so callers must look at the result and not
// only at the return code.
TEST(CoursePhase, SpeechReleaseModes) {
  CoursePhaseRig t;
  StepResult res{};
  // Mode 1 with nothing pending: done at once, nothing posted.
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 1, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(t.log.empty());
  // Mode 0 acts only while music 401 plays, even with a word pending.
  t.record.release_words[0] = 1;
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 0, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(t.calls("speech").empty());
  t.record.release_words[0] = 0;
  t.music_401 = 1;
  t.later["speech 0"] = 1;
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 0, &res), 0);
  EXPECT_EQ(res.done, 0u);
  EXPECT_EQ(t.record.release_words[1], 1u);
  t.music_401 = 0;  // a release once begun goes on
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 0, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(t.record.release_words[1], 0u);
  t.record.release_words[0] = 1;
  t.sound_present = false;
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 1, &res), ZARN_ENODATA);
  // The sound is still absent, yet the answer turns from ENODATA to EINVAL: the draw context is
  // checked first.
  t.g.links->services.draw_context = nullptr;
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 1, &res), ZARN_EINVAL);
  EXPECT_EQ(course_phase_release_speech(t.ctx, &t.record, 1, nullptr), ZARN_EINVAL);
}

TEST(CoursePhase, ReplaySourcePending) {
  CoursePhaseRig t;
  EXPECT_FALSE(replay_source_pending(t.ctx));
  ReplaySource s{};
  // The empty list has a null head and a tail that points at the head field itself. A tail left
  // null would not be this empty shape.
  s.tail = &s.head;
  t.ctx->replay_source = &s;
  EXPECT_FALSE(replay_source_pending(t.ctx));
  ReplaySourceNode node{};
  s.head = &node;
  EXPECT_TRUE(replay_source_pending(t.ctx));
  s.head = nullptr;
  // The head is null again, so only the moved tail shows that something is pending; either sign is
  // enough alone.
  s.tail = &s.inline_node.next;
  EXPECT_TRUE(replay_source_pending(t.ctx));
  // Closing overrides the tail, which still points away from the head.
  s.closed = 1;
  EXPECT_FALSE(replay_source_pending(t.ctx));
  EXPECT_FALSE(replay_source_pending(nullptr));
}

TEST(CoursePhase, CloseAllowedOnlyLeavingARaceForACourseSwitch) {
  // Sets the one combination that allows a close: in an event, current state 11, previous state 4
  // and a request for 10.
  auto arrange = [](CoursePhaseRig& t) {
    t.in_event = 1;
    t.ctx->current = 11;
    t.ctx->previous = 4;
    t.ctx->course_phase_request = 10;
  };
  CoursePhaseRig t;
  arrange(t);
  EXPECT_TRUE(course_phase_close_allowed(t.ctx));
  ASSERT_EQ(course_phase_borrow_host(t.ctx, &t.record), 0);
  EXPECT_FALSE(course_phase_close_allowed(t.ctx));  // no hold: nothing may be held
  // This flag is the hold. With it set, a borrowed host no longer blocks the close, but a nonzero
  // pending_arg still does.
  t.ctx->mode_flags[0] = 1;
  EXPECT_TRUE(course_phase_close_allowed(t.ctx));
  t.ctx->pending_arg = 1;
  EXPECT_FALSE(course_phase_close_allowed(t.ctx));
  t.ctx->pending_arg = 0;
  const std::pair<const char*, void (*)(CoursePhaseRig&)> breaks[] = {
      {"not in an event", [](CoursePhaseRig& x) { x.in_event = 0; }},
      {"state 10", [](CoursePhaseRig& x) { x.ctx->current = 10; }},
      {"from state 3", [](CoursePhaseRig& x) { x.ctx->previous = 3; }},
      {"flagged", [](CoursePhaseRig& x) { x.ctx->course_phase_active = 1; }},
      {"no request", [](CoursePhaseRig& x) { x.ctx->course_phase_request = 0; }},
      {"not valid", [](CoursePhaseRig& x) { x.ctx->state_valid = 0; }},
  };
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.first);
    CoursePhaseRig x;
    arrange(x);
    // Checked before the change, so the refusal that follows can only come from the single
    // condition the case breaks.
    EXPECT_TRUE(course_phase_close_allowed(x.ctx));
    b.second(x);
    EXPECT_FALSE(course_phase_close_allowed(x.ctx));
  }
}

}  // namespace
