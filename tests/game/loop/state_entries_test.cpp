/*
 * Drives the gameplay loop's state entries, leaves, returns and teardowns over a rig of doubles
 * that logs calls and can inject failures. A test seeds the context, usually through stand, then
 * steps one phased function until it stops answering ZARN_EBUSY. The context carries progress
 * between calls in phase words, so a failed or waiting step is resumed by calling the same
 * function again. Checks after a completed transition look mainly at the current state, the
 * cleared phase and entry words, and the borrow counters, which must be back at 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/state_entries.h"
#include "host/common/status.h"
#include "tests/support/state_entry_doubles.h"

namespace {

using Log = std::vector<std::string>;

// The context in state s with a request pending and nothing entering.
void stand(StateEntryRig& rig, uint32_t state, uint32_t kind, uint32_t arg) {
  // The rig owns the context, so this pointer is only good while the rig lives. Blocks such as
  // state7 or transport are not touched here; a test that needs one active sets it afterwards.
  GameplayContext* c = rig.ctx();
  c->state_valid = 1;
  c->current = state;
  c->pending = kind;
  c->pending_arg = arg;
  // A nonzero entry would make the return answer ZARN_EBUSY before it looks at the request, so the
  // seed clears it.
  c->entry = 0;
}

TEST(FinishEntry, AFinishedRunPlayingBackDropsTheRequestAndTheStepAnswersZero) {
  StateEntryRig rig;
  // Through the state machine and the product's entry table.
  rig.g().neighbours.entries = gameplay_neighbours_unbuilt()->entries;
  // State 4 with kind 5 is the same seed for both rigs in this test; only replay_state, 5 or 14,
  // decides whether the request is dropped or carried out.
  stand(rig, 4, 5, 0);
  rig.replay_results = 1;
  rig.g().replay_state = 5;
  EXPECT_EQ(gameplay_state_step(rig.ctx()), 0);
  EXPECT_EQ(rig.ctx()->pending, 0u);
  EXPECT_EQ(rig.ctx()->current, 4u);
  EXPECT_EQ(rig.ctx()->entry, 0u);
  EXPECT_EQ(rig.ctx()->results.active, 0u);
  // The drop must come before any finish work, so not even the checkpoint may have been called.
  EXPECT_TRUE(rig.g().calls("checkpoint").empty());
  // A closing replay (state 14) is not playing back: the finish goes on into state 5.
  StateEntryRig closing;
  closing.g().neighbours.entries = gameplay_neighbours_unbuilt()->entries;
  stand(closing, 4, 5, 0);
  closing.replay_results = 1;
  closing.g().replay_state = 14;
  int rc = ZARN_EBUSY;
  // Both conditions are needed: the state alone could already read 5 while the entry still has
  // phases to run. The bound of eight steps turns a stuck entry into a failed check instead of a
  // hang.
  for (int i = 0; i < 8 && (closing.ctx()->current != 5 || closing.ctx()->results.entry_phase != 0); ++i) {
    rc = gameplay_state_step(closing.ctx());
    // Busy means step again; another nonzero code ends the loop so that rc still holds it for the
    // check below.
    if (rc != 0 && rc != ZARN_EBUSY) break;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(closing.ctx()->current, 5u);
  EXPECT_EQ(closing.ctx()->results.active, 1u);
}

TEST(FinishEntry, InStepModeTheCheckpointComesFirstAndItsFailureKeepsThePhase) {
  StateEntryRig rig;
  stand(rig, 3, 5, 0);
  // With the sim block active the finish has to write a checkpoint, which is the call made to fail
  // next.
  rig.ctx()->sim.active = 1;
  rig.g().fail["checkpoint"] = ZARN_EIO;
  EXPECT_EQ(gameplay_finish_entry(rig.ctx()), ZARN_EIO);
  // Phase 0 with kind 5 still pending means nothing was consumed, so the same request can simply
  // be run again once the checkpoint works.
  EXPECT_EQ(rig.ctx()->results.entry_phase, 0u);
  EXPECT_EQ(rig.ctx()->pending, 5u);
  // The mark is written only after the checkpoint succeeded: 0 here, 2 once the retry below has
  // gone through.
  EXPECT_EQ(rig.ctx()->sim.finish_mark, 0u);
  rig.g().fail.erase("checkpoint");
  EXPECT_EQ(rig.until_done(gameplay_finish_entry), 0);
  EXPECT_EQ(rig.ctx()->sim.finish_mark, 2u);  // no replay rider
  EXPECT_EQ(rig.ctx()->current, 5u);
  // A second finish is not taken in state 5.
  rig.ctx()->pending = 5;
  EXPECT_EQ(gameplay_finish_entry(rig.ctx()), ZARN_ENOTSUP);
}

// One accepted way into state 1. The expected script work depends on the old state, the request
// argument and the category together: from state 4 argument 1 runs the script in category 1 but
// not in category 4.
struct ReturnCase {
  const char* name;
  uint32_t from;
  uint32_t arg;
  uint8_t category;
  bool script;  // the return runs player slot 0 and the end commands
  // Null when script is false. It is turned into a std::string only under the script check,
  // because building a string from a null pointer is undefined.
  const char* end_commands;
};

TEST(ReturnToStateOne, EveryReturnEndsInStateOneWithModeZeroAndTheHostGivenBack) {
  // The argument picks the end command from the race: argument 2 expects "end_commands 0" and
  // argument 1 expects "end_commands 3".
  const ReturnCase cases[] = {
      {"restart from the race", 4, 2, 1, true, "end_commands 0"},
      {"retry from the race", 4, 1, 1, true, "end_commands 3"},
      {"retry in category 4", 4, 1, 4, false, nullptr},
      {"from the start lights", 3, 2, 0, true, "end_commands 0"},
      {"from state 10", 10, 0, 0, false, nullptr},
  };
  for (const ReturnCase& k : cases) {
    StateEntryRig rig;
    GameplayContext* c = rig.ctx();
    rig.module()->category = k.category;
    rig.module()->session = 3;
    rig.ridden = 3;
    stand(rig, k.from, 1, k.arg);
    // Starts away from 0 so that the mode check below proves the return reset it.
    c->mode = 4;
    EXPECT_EQ(rig.until_done(gameplay_return_to_state_one), 0) << k.name;
    EXPECT_EQ(c->current, 1u) << k.name;
    // The old state has to survive in previous, since current is overwritten with 1.
    EXPECT_EQ(c->previous, k.from) << k.name;
    EXPECT_EQ(c->entry, 0u) << k.name;
    EXPECT_EQ(c->one_entry_phase, 0u) << k.name;
    EXPECT_EQ(c->mode, 0u) << k.name;
    EXPECT_EQ(c->pending, 0u) << k.name;
    EXPECT_EQ(c->session.phase, (uint32_t)RACE_PHASE_PRERACE) << k.name;
    // The return borrows the host while it works; a count above 0 here would mean a borrow was
    // never given back.
    EXPECT_EQ(rig.f.host_borrows, 0u) << k.name;
    // The players after the session's one human get their event values.
    EXPECT_EQ(rig.g().calls("store_values"), (Log{"store_values 1", "store_values 2"})) << k.name;
    EXPECT_EQ(rig.g().calls("layout"), (Log{"layout 1 0 0"})) << k.name;
    if (k.script) {
      EXPECT_EQ(rig.g().calls("slot_run"), (Log{"slot_run 0"})) << k.name;
      EXPECT_EQ(rig.g().calls("end_commands"), (Log{k.end_commands})) << k.name;
      EXPECT_EQ(rig.g().calls("player_step").size(), 1u) << k.name;
    } else {
      EXPECT_TRUE(rig.g().calls("slot_run").empty()) << k.name;
      EXPECT_TRUE(rig.g().calls("end_commands").empty()) << k.name;
    }
  }
}

// Covers requests the return must turn away on the first call, then the one state-13 situation in
// which argument 3 is accepted.
TEST(ReturnToStateOne, KindsTheStateDoesNotTakeAreRefusedAndThePhaseStays) {
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t kind;
    uint32_t arg;
    // Changes the context after stand has seeded it. Null leaves the seed as it is, and the
    // lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*edit)(GameplayContext*);
    int expected;
  };
  // The codes separate the reasons: ZARN_ENOTSUP for a request that does not fit the state,
  // ZARN_EBUSY while an entry or a selection is under way, and ZARN_EINVAL for a missing view set.
  const Case cases[] = {
      {"argument 3 from the race", 4, 1, 3, nullptr, ZARN_ENOTSUP},
      {"argument 3 from state 13 without its block", 13, 1, 3, nullptr, ZARN_ENOTSUP},
      {"argument 3 from state 13 still settling", 13, 1, 3,
       [](GameplayContext* c) {
         c->state13.active = 1;
         // Sub-state 2 is refused although the block is active; the same request with sub-state 3
         // goes through at the end of this test.
         c->state13.sub_state = 2;
       },
       ZARN_ENOTSUP},
      {"from the results", 5, 1, 1, nullptr, ZARN_ENOTSUP},
      {"from state 15 without its block", 15, 1, 0, nullptr, ZARN_ENOTSUP},
      {"state 10 with a kind above", 10, 1, 2, nullptr, ZARN_ENOTSUP},
      {"course phase requested", 4, 1, 1, [](GameplayContext* c) { c->course_phase_request = 10; }, ZARN_ENOTSUP},
      {"no state yet", 4, 1, 1, [](GameplayContext* c) { c->state_valid = 0; }, ZARN_ENOTSUP},
      {"an entry runs", 4, 1, 1, [](GameplayContext* c) { c->entry = 1; }, ZARN_EBUSY},
      {"a switch selects", 4, 1, 1, [](GameplayContext* c) { c->select_phase = 1; }, ZARN_EBUSY},
      {"no view set", 4, 1, 1, [](GameplayContext* c) { c->view_set = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    StateEntryRig rig;
    stand(rig, k.state, k.kind, k.arg);
    if (k.edit) k.edit(rig.ctx());
    EXPECT_EQ(gameplay_return_to_state_one(rig.ctx()), k.expected) << k.name;
    // A refusal must leave no trace: with phase, state and request unchanged, the caller can ask
    // again later without a teardown.
    EXPECT_EQ(rig.ctx()->one_entry_phase, 0u) << k.name;
    EXPECT_EQ(rig.ctx()->current, k.state) << k.name;
    EXPECT_EQ(rig.ctx()->pending, k.kind) << k.name;
  }
  // From state 13 in its finishing sub-state the mode word is 3: no script work.
  StateEntryRig rig;
  stand(rig, 13, 1, 3);
  rig.ctx()->state13.active = 1;
  rig.ctx()->state13.sub_state = 3;
  // The bit is set beforehand so that its clearing by the return can be seen.
  rig.g().hud.flags = 0x08;
  EXPECT_EQ(rig.until_done(gameplay_return_to_state_one), 0);
  EXPECT_EQ(rig.ctx()->current, 1u);
  EXPECT_EQ(rig.g().hud.flags & 0x08, 0);
  EXPECT_EQ(rig.g().calls("state13_release").size(), 1u);
  EXPECT_TRUE(rig.g().calls("slot_run").empty());
}

TEST(ReturnToStateOne, ANegativeViewIndexGives34AndTheTeardownStillEndsCleanly) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  stand(rig, 4, 1, 2);
  rig.g().views = 2;
  // With two views the second view's player is used as an index, and -1 is out of range for it.
  rig.g().second_view_player = -1;
  EXPECT_EQ(gameplay_return_to_state_one(c), ZARN_ERANGE);
  // The phase is kept at the failing step instead of going back to 0, so steps already done are
  // not repeated on the next call.
  EXPECT_EQ(c->one_entry_phase, 2u);
  EXPECT_EQ(gameplay_return_to_state_one(c), ZARN_ERANGE);  // resumed at the same step
  EXPECT_EQ(c->one_entry_phase, 2u);
  StepResult r = {};
  int rc = ZARN_EBUSY;
  // The teardown is phased too and may answer ZARN_EBUSY; it is called again with the same result
  // until it settles, at most eight times.
  for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = gameplay_return_teardown(c, &r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  // The earlier ZARN_ERANGE belongs to the return, not to the teardown, so the teardown still
  // reports a clean end.
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(c->one_entry_phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->closing[0], 1u);
  EXPECT_EQ(c->teardown[GAMEPLAY_SLOT_RETURN].active, 0u);
  EXPECT_EQ(c->teardown[GAMEPLAY_SLOT_RETURN_CANCEL].active, 0u);
  EXPECT_EQ(rig.f.host_borrows, 0u);
}

TEST(ReturnToStateOne, TheTeardownTakesDownAPreEventLeftByStateThirteensHandOver) {
  // Only a state-13 entry at its pre-event step leaves the pre-event block to the return.
  for (uint32_t phase : {10u, 9u}) {
    StateEntryRig rig;
    GameplayContext* c = rig.ctx();
    c->state13.entry_phase = phase;
    // The block is marked active in both runs, so what differs afterwards comes from the state-13
    // entry phase alone.
    c->pre_event.two_active = 1;
    StepResult r = {};
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 16 && rc == ZARN_EBUSY; ++i) rc = gameplay_return_teardown(c, &r);
    EXPECT_EQ(rc, 0) << phase;
    EXPECT_EQ(r.done, 1u) << phase;
    // Phase 10 ends with the block taken down and phase 9 leaves it at 1. The teardown reports
    // done either way, so done alone does not tell whether the block went.
    EXPECT_EQ(c->pre_event.two_active, phase == 10 ? 0u : 1u) << phase;
  }
}

TEST(ReturnRequest, AsksRunsAndReportsDoneOnlyInStateOne) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  // The 7 is neither answer the call gives, so reading 0 after the refusal proves that done is
  // written even on an error path.
  int32_t done = 7;
  EXPECT_EQ(gameplay_return_request(c, 3, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
  // Argument 3 belongs to state 13's own finish; an overlay cannot ask for it even there.
  stand(rig, 13, 0, 0);
  c->state13.active = 1;
  c->state13.sub_state = 3;
  EXPECT_EQ(gameplay_return_request(c, 3, &done), ZARN_EINVAL);
  // A refused argument must not leave a request behind, or a later state step could act on it.
  EXPECT_EQ(c->pending, 0u);
  EXPECT_EQ(c->current, 13u);
  c->state13.active = 0;
  c->state13.sub_state = 0;
  stand(rig, 4, 5, 0);
  EXPECT_EQ(gameplay_return_request(c, 1, &done), ZARN_EBUSY);  // another request pending
  // The request already pending wins: it is neither replaced nor cleared by the one that was
  // turned away.
  EXPECT_EQ(c->pending, 5u);
  c->pending = 0;
  rig.module()->category = 4;
  int rc = ZARN_EBUSY;
  // The same call first places the request and then drives it, so the caller repeats it until done
  // turns 1. The bound of 32 stops a return that never finishes.
  for (int i = 0; i < 32 && done == 0; ++i) {
    rc = gameplay_return_request(c, 1, &done);
    if (rc != 0 && rc != ZARN_EBUSY) break;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(c->current, 1u);
  EXPECT_EQ(c->mode, 0u);
}

struct LeaveCase {
  const char* name;
  uint32_t from;
  void (*edit)(GameplayContext*);
  // Null where the table names no call to count; such a row checks only the resulting context.
  const char* call;  // the old state's way out
};

TEST(Leave, EveryLeaveEndsInStateSixAskingForTheCoursePhase) {
  const LeaveCase cases[] = {
      {"from the start lights", 3, nullptr, nullptr},
      {"from the race", 4, nullptr, nullptr},
      {"from state 7", 7, [](GameplayContext* c) { c->state7.active = 1; }, "close_all"},
      {"from the transport", 14, [](GameplayContext* c) { c->transport.active = 1; }, "transport_leave"},
      {"from state 16", 16, nullptr, "course_begin"},
  };
  for (const LeaveCase& k : cases) {
    StateEntryRig rig;
    GameplayContext* c = rig.ctx();
    stand(rig, k.from, 6, 0);
    if (k.edit) k.edit(c);
    EXPECT_EQ(rig.until_done(gameplay_leave), 0) << k.name;
    EXPECT_EQ(c->current, 6u) << k.name;
    // The leave consumes its own kind 6 and puts kind 10 with argument 0 in its place, so state 6
    // starts with the next request already waiting.
    EXPECT_EQ(c->pending, 10u) << k.name;
    EXPECT_EQ(c->pending_arg, 0u) << k.name;
    EXPECT_EQ(c->entry, 0u) << k.name;
    EXPECT_EQ(c->leave_phase, 0u) << k.name;
    EXPECT_EQ(c->state7.active, 0u) << k.name;
    if (k.call) {
      EXPECT_EQ(rig.g().calls(k.call).size(), 1u) << k.name;
    }
  }
}

TEST(Leave, RefusalsKeepThePhaseAndTheTeardownClearsAStoppedLeave) {
  struct Case {
    const char* name;
    uint32_t from;
    uint32_t kind;
    int expected;
  };
  // State 2 answers ZARN_EBUSY, not ZARN_ENOTSUP: a leave is allowed from there, but has to wait
  // for its pre-event block.
  const Case cases[] = {
      {"from the results", 5, 6, ZARN_ENOTSUP},
      {"from state 7 without its block", 7, 6, ZARN_ENOTSUP},
      {"from the transport without its block", 14, 6, ZARN_ENOTSUP},
      {"another kind", 4, 5, ZARN_ENOTSUP},
      {"the pre-event block not set up", 2, 6, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    StateEntryRig rig;
    stand(rig, k.from, k.kind, 0);
    EXPECT_EQ(gameplay_leave(rig.ctx()), k.expected) << k.name;
    EXPECT_EQ(rig.ctx()->leave_phase, 0u) << k.name;
    EXPECT_EQ(rig.ctx()->pending, k.kind) << k.name;
  }
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  stand(rig, 4, 6, 0);
  rig.g().views = 2;
  rig.g().second_view_player = -1;
  EXPECT_EQ(gameplay_leave(c), ZARN_ENODATA);
  EXPECT_EQ(c->leave_phase, 1u);
  // Unlike the refusals above, this failure comes after the switch: the state is already 6 and
  // entry is still 1. Only the teardown can clear the entry and phase words from here.
  EXPECT_EQ(c->current, 6u);
  EXPECT_EQ(c->entry, 1u);
  StepResult r = {};
  EXPECT_EQ(gameplay_leave_teardown(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c->leave_phase, 0u);
  EXPECT_EQ(c->entry, 0u);
}

// Runs the state-1 frame once per frame and records the mode after each.
std::vector<uint32_t> frames(StateEntryRig& rig, int n, int* last) {
  std::vector<uint32_t> modes;
  for (int i = 0; i < n; ++i) {
    *last = gameplay_state_one_step(rig.ctx());
    // A failed frame is not recorded, so the list holds the modes after successful frames only and
    // can be shorter than n. The caller reads the code through last.
    if (*last != 0) break;
    modes.push_back(rig.ctx()->mode);
  }
  return modes;
}

TEST(StateOneFrame, AfterAReturnModesZeroToThreeRunOnConsecutiveFramesAndKindTwoIsAskedOnce) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  rig.module()->category = 4;  // the race case: the groups are cleared, then removed
  stand(rig, 4, 1, 1);
  // The rest of the test depends on a finished return, so a failure here stops it at once.
  ASSERT_EQ(rig.until_done(gameplay_return_to_state_one), 0);
  ASSERT_EQ(c->mode, 0u);
  int last = 0;
  std::vector<uint32_t> modes = frames(rig, 4, &last);
  EXPECT_EQ(last, 0);
  // Each value is read after its frame: starting from mode 0, the first frame leaves 1 and the
  // fourth leaves 4, with kind 2 then pending.
  EXPECT_EQ(modes, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(c->pending, 2u);
  EXPECT_EQ(c->pending_arg, 0u);
  EXPECT_EQ(c->one_stage, 0u);
  EXPECT_EQ(c->mode_flags[0], 0u);
  EXPECT_EQ(rig.f.host_borrows, 0u);  // every borrow was temporary
  // Mode 4 stays and asks nothing more.
  c->pending = 0;
  modes = frames(rig, 3, &last);
  EXPECT_EQ(modes, (std::vector<uint32_t>{4, 4, 4}));
  EXPECT_EQ(c->pending, 0u);
  // A command in progress holds mode 0.
  c->mode = 0;
  rig.host.command_in_progress = 1;
  modes = frames(rig, 2, &last);
  EXPECT_EQ(modes, (std::vector<uint32_t>{0, 0}));
}

TEST(StateOneFrame, ABorrowCounterAtItsMaximumGives132AndNothingMoves) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  stand(rig, 1, 0, 0);
  c->mode = 0;
  // One more borrow would wrap the 32-bit counter to 0 and make the host look unused, so the frame
  // has to refuse before counting.
  rig.f.host_borrows = UINT32_MAX;
  EXPECT_EQ(gameplay_state_one_step(c), ZARN_EOVERFLOW);
  // Mode and stage stay put, which is why the same frame succeeds and reaches mode 1 as soon as
  // the counter has room.
  EXPECT_EQ(c->mode, 0u);
  EXPECT_EQ(c->one_stage, 0u);
  EXPECT_EQ(rig.f.host_borrows, UINT32_MAX);
  EXPECT_EQ(c->one.first_error, 0);  // not latched: the next frame may borrow
  rig.f.host_borrows = 0;
  EXPECT_EQ(gameplay_state_one_step(c), 0);
  EXPECT_EQ(c->mode, 1u);
  // Outside state 1, or while an entry runs, the frame is refused.
  c->entry = 1;
  EXPECT_EQ(gameplay_state_one_step(c), ZARN_EINVAL);
  c->entry = 0;
  c->current = 2;
  EXPECT_EQ(gameplay_state_one_step(c), ZARN_EINVAL);
}

TEST(StateOneFrame, AFailureLatchesAndTheTeardownClearsIt) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  stand(rig, 1, 0, 0);
  c->mode = 1;
  rig.g().fail["section 0"] = ZARN_ENODATA;
  EXPECT_EQ(gameplay_state_one_step(c), ZARN_ENODATA);
  rig.g().fail.erase("section 0");
  EXPECT_EQ(gameplay_state_one_step(c), ZARN_ENODATA);  // latched
  // The failing frame still gives its host borrow back; the latch keeps the error, not the borrow.
  EXPECT_EQ(rig.f.host_borrows, 0u);
  StepResult r = {};
  EXPECT_EQ(gameplay_state_one_teardown(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The teardown itself returns 0 and hands the latched error over in the result, then clears it
  // so that state 1 can run again.
  EXPECT_EQ(r.error, ZARN_ENODATA);
  EXPECT_EQ(c->one.first_error, 0);
  EXPECT_EQ(c->one_stage, 0u);
  EXPECT_EQ(rig.g().calls("run_self"), (Log{"run_self 0", "run_self 1"}));
}

TEST(State12Entry, WaitsForAnotherCueThenPlacesTheRidersAndReturnsTheSound) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.f.results_entered(), 0);
  c->pending = 12;
  rig.cue_set = 1;  // another's cue is playing
  EXPECT_EQ(gameplay_state12_entry(c), ZARN_EBUSY);
  // The state has already changed to 12 while the entry waits in phase 4, so current alone does
  // not show that the entry is finished.
  EXPECT_EQ(c->state12.phase, 4u);
  EXPECT_EQ(c->current, 12u);
  // A cue started by someone else must not be ended by this entry; it only waits for it.
  EXPECT_TRUE(rig.g().calls("end_cue").empty());
  rig.cue_set = 0;
  rig.cue_steps = 2;
  EXPECT_EQ(gameplay_state12_entry(c), 0);  // the cue runs
  // Starting the cue returns 0 but keeps phase 4, so a 0 from this function does not mean that the
  // entry is complete. The phase word does.
  EXPECT_EQ(c->state12.phase, 4u);
  rig.cue_set = 1;  // now ours
  EXPECT_EQ(gameplay_state12_entry(c), 0);
  EXPECT_EQ(c->state12.phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->session.event_riders_placed, 1u);
  EXPECT_EQ(rig.f.sound_borrows, 0u);
  EXPECT_EQ(rig.f.host_borrows, 0u);
}

TEST(State16, AFailedScreenOpenIsKeptForTheTeardownWhichClosesIt) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  // This entry is run with no valid state before it, unlike the others here, which start from a
  // numbered state.
  c->state_valid = 0;
  c->current = 0;
  c->pending = 16;
  rig.g().hud.flags = 0x01;
  rig.g().fail["screen16_open"] = ZARN_EIO;
  EXPECT_EQ(rig.until_done(gameplay_state16_entry), ZARN_EIO);
  EXPECT_EQ(c->current, 16u);
  EXPECT_EQ(c->state16.errors[0], ZARN_EIO);
  // The flag is cleared even though opening the screen failed.
  EXPECT_EQ(rig.g().hud.flags & 0x01, 0);
  EXPECT_EQ(rig.g().calls("script_step"), (Log{"script_step 1", "script_step 2"}));
  rig.g().fail.erase("screen16_open");
  // The injected failure is gone, yet the kept error is answered again; the entry does not retry
  // the open on its own.
  EXPECT_EQ(gameplay_state16_entry(c), ZARN_EIO);  // latched
  StepResult r = {};
  EXPECT_EQ(gameplay_state16_teardown(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.screens_open, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->state16.active, 0u);
}

// First the two ways in that succeed, then a refusal, a failure that keeps its phase, and the
// limits of the abandon call.
TEST(RaceEntry, TheOldStatesWayOutRunsAndABadViewIndexKeepsThePhase) {
  struct Case {
    const char* name;
    uint32_t from;
    const char* call;
  };
  const Case cases[] = {{"from the transport", 14, "transport_leave"}, {"from state 16", 16, "course_end"}};
  for (const Case& k : cases) {
    StateEntryRig rig;
    GameplayContext* c = rig.ctx();
    stand(rig, k.from, 4, 0);
    c->transport.active = 1;
    EXPECT_EQ(rig.until_done(gameplay_race_entry), 0) << k.name;
    EXPECT_EQ(c->current, 4u) << k.name;
    EXPECT_EQ(c->entry, 0u) << k.name;
    EXPECT_EQ(c->race_entry_phase, 0u) << k.name;
    EXPECT_EQ(c->session.phase, (uint32_t)RACE_PHASE_RACE) << k.name;
    EXPECT_EQ(rig.g().calls(k.call).size(), 1u) << k.name;
  }
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  stand(rig, 14, 4, 0);
  EXPECT_EQ(gameplay_race_entry(c), ZARN_ENOTSUP);  // the transport block is not active
  c->transport.active = 1;
  rig.g().views = 2;
  rig.g().second_view_player = -1;
  EXPECT_EQ(gameplay_race_entry(c), ZARN_ENODATA);
  // Phase 101 is one the abandon call accepts; phase 3, set by hand below, is refused with
  // ZARN_EINVAL.
  EXPECT_EQ(c->race_entry_phase, 101u);
  StepResult r = {};
  EXPECT_EQ(gameplay_race_entry_abandon(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c->race_entry_phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  c->race_entry_phase = 3;
  EXPECT_EQ(gameplay_race_entry_abandon(c, &r), ZARN_EINVAL);
}

TEST(State7Entry, InCategoryFourTheResultsOverlayGetsTheTransportSelection) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  rig.module()->category = 4;
  // The 9 differs from the expected 4, so the check below proves that the entry wrote the
  // selection.
  rig.module()->results_selection = 9;
  ASSERT_EQ(rig.f.results_entered(), 0);
  c->pending = 7;
  EXPECT_EQ(rig.until_done(gameplay_state7_entry), 0);
  EXPECT_EQ(c->current, 7u);
  EXPECT_EQ(c->state7.active, 1u);
  EXPECT_EQ(c->state7.entry_phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(rig.module()->results_selection, 4u);
  EXPECT_TRUE(rig.g().calls("event_results_open").empty());
  EXPECT_EQ(rig.f.host_borrows, 0u);
}

}  // namespace

namespace {

TEST(StateOneFrame, RidersNotReadyAndAQueuedCommandHoldTheirModes) {
  StateEntryRig rig;
  GameplayContext* c = rig.ctx();
  rig.module()->category = 4;
  stand(rig, 1, 0, 0);
  // A rider still loading keeps mode 2 and drives its load instead.
  c->mode = 2;
  // A single rider that is not active is enough to hold mode 2 for the frame.
  rig.f.race.riders.front().status.active = 0;
  int last = 0;
  EXPECT_EQ(frames(rig, 1, &last), (std::vector<uint32_t>{2}));
  EXPECT_EQ(last, 0);
  EXPECT_EQ(rig.f.race.riders.front().status.active, 1u);  // the load step brought it up
  EXPECT_EQ(frames(rig, 1, &last), (std::vector<uint32_t>{3}));
  // Slot 0 busy with anything but a queued command 5 holds mode 3.
  rig.slot_status[0] = 4;
  // Slot status 4 stays the same throughout; only the queued command changes. Command 4 keeps mode
  // 3 for both frames, while command 5 lets the next frame reach mode 4 and ask for kind 2.
  rig.queued = 4;
  EXPECT_EQ(frames(rig, 2, &last), (std::vector<uint32_t>{3, 3}));
  EXPECT_EQ(c->pending, 0u);
  rig.queued = 5;
  EXPECT_EQ(frames(rig, 1, &last), (std::vector<uint32_t>{4}));
  EXPECT_EQ(c->pending, 2u);
}

}  // namespace

namespace {

TEST(ReturnCancel, EachCaseEndsWithTheReturnsWordsClearAndRefusesOtherStates) {
  // During the return's pre-event leave with the block already gone: the request goes too.
  StateEntryRig leaving;
  GameplayContext* c = leaving.ctx();
  stand(leaving, 2, 1, 1);
  // Entry phase 1 marks a return already under way, and that is why the cancel takes the pending
  // request with it.
  c->one_entry_phase = 1;
  c->one_return.mode = 1;
  StepResult r = {};
  EXPECT_EQ(gameplay_return_cancel(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c->pending, 0u);
  EXPECT_EQ(c->one_entry_phase, 0u);
  EXPECT_EQ(c->one_return.mode, 0u);
  EXPECT_EQ(c->closing[0], 0u);  // nothing else was cancelled
  EXPECT_EQ(c->teardown[GAMEPLAY_SLOT_RETURN_CANCEL].active, 0u);
  // In state 10 the course phase case finishes the course script's operation.
  StateEntryRig course;
  c = course.ctx();
  stand(course, 10, 0, 0);
  c->entry = 1;
  EXPECT_EQ(gameplay_return_cancel(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.clean, 1u);
  // Here closing[0] is 1 because real work was cancelled, in contrast to the first case, where it
  // stays 0.
  EXPECT_EQ(c->closing[0], 1u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(course.g().calls("script_finish").size(), 1u);
  // A state-1 frame still busy holds the cancel; the results are no place for it.
  StateEntryRig held;
  c = held.ctx();
  stand(held, 1, 0, 0);
  c->one_stage = 3;
  EXPECT_EQ(gameplay_return_cancel(c, &r), ZARN_EBUSY);
  // A held cancel has not begun to close anything, so it can be called again once the stage is
  // back at 0.
  EXPECT_EQ(c->closing[0], 0u);
  c->one_stage = 0;
  EXPECT_EQ(gameplay_return_cancel(c, &r), 0);
  stand(held, 5, 0, 0);
  EXPECT_EQ(gameplay_return_cancel(c, &r), ZARN_ENOTSUP);
}

}  // namespace
