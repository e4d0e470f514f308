/*
 * Drives the results part of the game loop on a RaceFlowRig, whose switches set what the
 * surroundings answer and whose log and counters show what was called. The normal path is enter,
 * which borrows the script host and starts the countdown, then one step per frame, then leave,
 * which gives the host back. The state lives in the context's results block and in the
 * results_sub_state and results_countdown words, so a call that answers busy can be repeated and
 * goes on from there. Teardown has to finish from wherever a failure stopped that path. The replay
 * hold and the host check are covered separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/race_flow.h"
#include "host/common/status.h"
#include "tests/support/race_flow_doubles.h"

namespace {

using Log = std::vector<std::string>;

TEST(ResultsEnter, BorrowsTheHostRunsSlotZeroAndStartsTheCountdown) {
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.results_entered(), 0);
  // A reference, not a copy, so the checks read the block inside the context as the enter left it.
  const GameplayResultsBlock& b = c->results;
  EXPECT_EQ(b.active, 1u);
  EXPECT_EQ(b.phase, 5u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->results_sub_state, 0u);
  // The countdown is in steps: 179 of them leave 1, and the 180th brings it to 0.
  EXPECT_EQ(c->results_countdown, 180u);
  EXPECT_EQ(rig.g.hud.flags & 0x10, 0x10);
  EXPECT_EQ(rig.host_borrows, 1u);
  EXPECT_EQ(rig.g.calls("results_flag").size(), 1u);
  EXPECT_EQ(rig.g.calls("slot_run"), (Log{"slot_run 0"}));
  // A closing replay gets no results flag.
  RaceFlowRig closing;
  // Set before the enter, because the flag is raised while entering and not by a later step.
  closing.g.replay_state = 14;
  ASSERT_EQ(closing.results_entered(), 0);
  EXPECT_TRUE(closing.g.calls("results_flag").empty());
}

// Each case starts from an entry that would be accepted and spoils one thing, so the answer can be
// put down to that edit. A refusal has to leave the block inactive and the host's borrow count as
// it was, since no leave will follow to undo anything.
TEST(ResultsEnter, RefusesOutsideItsEntry) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing and get the rig as their
    // argument.
    void (*edit)(RaceFlowRig*);
    int expected;
  };
  const Case cases[] = {
      {"no hud record", [](RaceFlowRig* r) { r->ctx()->hud_flags = nullptr; }, ZARN_EINVAL},
      {"no session", [](RaceFlowRig* r) { r->ctx()->session_link = nullptr; }, ZARN_EINVAL},
      {"teardown", [](RaceFlowRig* r) { r->ctx()->teardown[GAMEPLAY_SLOT_RESULTS].active = 1; }, ZARN_EBUSY},
      {"state 4", [](RaceFlowRig* r) { r->ctx()->current = 4; }, ZARN_ENOTSUP},
      {"no entry", [](RaceFlowRig* r) { r->ctx()->entry = 0; }, ZARN_EINVAL},
      {"host not ready", [](RaceFlowRig* r) { r->host_ready = 0; }, ZARN_ENODATA},
      {"module busy", [](RaceFlowRig* r) { r->module()->retiring = 1; }, ZARN_ENODATA},
      {"borrows full", [](RaceFlowRig* r) { r->host_borrows = UINT32_MAX; }, ZARN_EOVERFLOW},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    gameplay_entry_begin(rig.ctx(), 5, 1);
    // The edit follows the begun entry, so that the "no entry" case can take that entry away
    // again.
    k.edit(&rig);
    // Read after the edit, because one case sets the count itself. At UINT32_MAX one more borrow
    // would wrap to 0 and the host would look unused, so the enter must refuse and leave the
    // maximum standing.
    uint32_t borrows = rig.host_borrows;
    EXPECT_EQ(gameplay_results_enter(rig.ctx()), k.expected) << k.name;
    EXPECT_EQ(rig.ctx()->results.active, 0u) << k.name;
    EXPECT_EQ(rig.host_borrows, borrows) << k.name;
  }
  EXPECT_EQ(gameplay_results_enter(nullptr), ZARN_EINVAL);
}

// The opening belongs to the frame on which the countdown runs out. With the replay busy on that
// frame the chance passes: five further steps at 0 open nothing and run no command either.
TEST(ResultsStep, ABusyReplayThroughTheCountdownNeverOpensTheRunResults) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.results_entered(), 0);
  rig.g.replay_state = 5;
  for (int frame = 0; frame < 180; ++frame) ASSERT_EQ(gameplay_results_step(c), 0) << frame;
  EXPECT_EQ(c->results_countdown, 0u);
  for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(gameplay_results_step(c), 0);
  EXPECT_TRUE(rig.g.calls("results_open").empty());
  EXPECT_TRUE(rig.commands.empty());
  // A query still running holds the step in sub-phase 2.
  rig.query_answer.done = 0;
  EXPECT_EQ(gameplay_results_step(c), ZARN_EBUSY);
  EXPECT_EQ(c->results.sub_phase, 2u);
  // Asking again while the query is unfinished gives the same answer, so the caller can simply
  // repeat the step each frame.
  EXPECT_EQ(gameplay_results_step(c), ZARN_EBUSY);
  EXPECT_TRUE(rig.g.calls("results_open").empty());
}

// The variant depends on category and session together. Category 1 opens 13 in session 0 but 12 in
// session 2, and category 4 opens 12 in session 2 but no screen at all in sessions 0 and 1.
TEST(ResultsStep, TheCountdownsLastFrameOpensTheVariantOfTheEvent) {
  struct Case {
    uint8_t category, session;
    uint32_t variant;  // 0: the selection word instead
  };
  const Case cases[] = {{0, 0, 12}, {5, 1, 12}, {1, 2, 12}, {4, 2, 12}, {1, 0, 13}, {2, 1, 13},
                        {3, 0, 13}, {6, 0, 13}, {4, 0, 0},  {4, 1, 0}};
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.module()->category = k.category;
    rig.module()->session = k.session;
    GameplayContext* c = rig.ctx();
    ASSERT_EQ(rig.results_entered(), 0);
    // 180 - 179 leaves 1, so nothing may be open yet; the single step after this loop reaches 0
    // and opens the screen.
    for (int frame = 0; frame < 179; ++frame) ASSERT_EQ(gameplay_results_step(c), 0);
    EXPECT_TRUE(rig.g.calls("results_open").empty());
    ASSERT_EQ(gameplay_results_step(c), 0);
    if (k.variant != 0) {
      EXPECT_EQ(rig.g.calls("results_open"), (Log{"results_open " + std::to_string(k.variant)}))
          << int(k.category) << " " << int(k.session);
    } else {
      // With no variant to open, the outcome is left in the module's selection word instead.
      EXPECT_TRUE(rig.g.calls("results_open").empty());
      EXPECT_EQ(rig.module()->results_selection, 2u);
    }
    EXPECT_EQ(rig.commands, (std::vector<uint32_t>{0})) << int(k.category);  // still querying
  }
}

// The sub-state goes 0, 1, 2: finding the command moves it to 1, a filter answer of 1 keeps it
// there for as many steps as it lasts, and an answer of 0 runs the command and moves it to 2. The
// HUD bit 0x10 set by the enter is gone by then.
TEST(ResultsStep, AFoundCommandWaitsForThePlayerThenGoesIdle) {
  RaceFlowRig rig;
  rig.module()->category = 0;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.results_entered(), 0);
  rig.query_answer = {1, 0, 1, 0, {}};
  rig.ring_empty = 0;
  ASSERT_EQ(gameplay_results_step(c), 0);
  EXPECT_EQ(c->results.command_held, 1u);
  EXPECT_EQ(c->successor[5].kind, 12u);
  EXPECT_EQ(c->results_sub_state, 1u);
  EXPECT_EQ(rig.g.calls("pair_step").size(), 1u);  // category 0
  rig.filter = 1;  // not yet
  ASSERT_EQ(gameplay_results_step(c), 0);
  EXPECT_EQ(c->results_sub_state, 1u);
  rig.filter = 0;
  ASSERT_EQ(gameplay_results_step(c), 0);
  EXPECT_EQ(c->results_sub_state, 2u);
  EXPECT_EQ(rig.commands, (std::vector<uint32_t>{1}));
  EXPECT_EQ(rig.g.hud.flags & 0x10, 0);
}

TEST(ResultsStep, IdleInCategoryFourSessionZeroRequestsTheSuccessor) {
  RaceFlowRig rig;
  rig.module()->category = 4;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.results_entered(), 0);
  // Written directly to reach the idle state without playing through the countdown and the
  // command.
  c->results_sub_state = 2;
  ASSERT_EQ(gameplay_results_step(c), 0);
  EXPECT_EQ(c->pending, 7u);
  RaceFlowRig other;
  other.module()->category = 4;
  other.module()->session = 1;
  ASSERT_EQ(other.results_entered(), 0);
  other.ctx()->results_sub_state = 2;
  ASSERT_EQ(gameplay_results_step(other.ctx()), 0);
  // Same category and sub-state, but session 1: no successor is requested, so the session decides
  // too.
  EXPECT_EQ(other.ctx()->pending, 0u);
}

// A missing screen counts as nothing to do and answers 0, while a screen without a handler is not
// supported. When the handler answers 0, its own error is passed on, as with 11; if it left no
// error, ZARN_EIO is used so that the failure is not mistaken for success.
TEST(RunResultsCommand, AnswersByWhatTheScreenHas) {
  struct Case {
    bool screen, handler;
    int answer, error, expected;
  };
  const Case cases[] = {{false, true, 1, 0, 0},  {true, false, 1, 0, ZARN_ENOTSUP}, {true, true, 1, 0, 0},
                        {true, true, 0, 11, 11}, {true, true, 0, 0, ZARN_EIO}};
  RaceFlowRig empty;  // found, but without a screen behind it
  empty.null_screen = true;
  EXPECT_EQ(gameplay_run_results_command(empty.ctx(), 1), 0);
  EXPECT_TRUE(empty.commands.empty());
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.has_screen = k.screen;
    rig.has_handler = k.handler;
    rig.handler_answer = k.answer;
    rig.handler_error = k.error;
    EXPECT_EQ(gameplay_run_results_command(rig.ctx(), 1), k.expected);
    // The command is recorded whenever a handler was reached, also in the two rows where that
    // handler fails.
    EXPECT_EQ(rig.commands.size(), (k.screen && k.handler) ? 1u : 0u);
  }
}

TEST(ResultsLeave, StepsEveryCameraStartsTheCommandAndGivesTheHostBack) {
  RaceFlowRig rig;
  rig.g.views = 2;
  rig.view.stack_busy = 1;
  rig.view.mode_code = 'F';
  rig.command_dropped = 1;
  rig.command_held = 1;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.results_entered(), 0);
  c->successor[5] = {12, 0};  // as a found script command leaves it
  rig.g.busy["mode_push 1"] = 1;
  // The first call finishes view 0 and stops in view 1 at camera step 3. That position is kept in
  // the block, so the second call resumes there; mode_create is logged once per view, which shows
  // that the finished steps were not repeated.
  EXPECT_EQ(gameplay_results_leave(c), ZARN_EBUSY);
  EXPECT_EQ(c->results.view_index, 1u);
  EXPECT_EQ(c->results.camera_step, 3u);
  ASSERT_EQ(gameplay_results_leave(c), 0);
  EXPECT_EQ(rig.g.calls("mode_create"), (Log{"mode_create 0", "mode_create 1"}));
  EXPECT_EQ(rig.g.calls("stack_restart").size(), 2u);
  EXPECT_EQ(rig.g.calls("mode_start").size(), 2u);
  EXPECT_EQ(rig.view.flags & 1u, 1u);  // a mode code other than 'L'
  EXPECT_EQ(rig.g.calls("command"), (Log{"command 0"}));
  EXPECT_EQ(rig.hold, 1u);
  EXPECT_EQ(c->successor[5].kind, 7u);
  EXPECT_EQ(c->results_sub_state, 2u);
  EXPECT_EQ(c->results.active, 0u);
  EXPECT_EQ(rig.host_borrows, 0u);
}

TEST(ResultsLeave, SkipsAViewWaitingForItsFollowUpAndRefusesBeforeEntered) {
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  gameplay_entry_begin(c, 5, 1);
  EXPECT_EQ(gameplay_results_leave(c), ZARN_EINVAL);  // not entered
  // The entry begun by hand is closed before the rig enters the results by its own route.
  gameplay_entry_end(c);
  ASSERT_EQ(rig.results_entered(), 0);
  rig.view.flags = 2;
  rig.view.follow_code = 'x';
  ASSERT_EQ(gameplay_results_leave(c), 0);
  EXPECT_TRUE(rig.g.calls("mode_create").empty());
  rig.view.temporary_busy = 1;
  RaceFlowRig busy;
  busy.view.temporary_busy = 1;
  ASSERT_EQ(busy.results_entered(), 0);
  // Busy is not a failure here: the leave stays in phase 1 with the block active, ready to be
  // called again.
  EXPECT_EQ(gameplay_results_leave(busy.ctx()), ZARN_EBUSY);
  EXPECT_EQ(busy.ctx()->results.leave_phase, 1u);
}

// Every row breaks one call by its log name and then expects the same end state, whether the
// failure struck during enter, step or leave. The host must be back, the kept slot released, the
// HUD bit cleared and both the block and its teardown slot inactive.
TEST(ResultsTeardown, AfterAFailureAtEachStepGivesEverythingBackOnce) {
  struct Case {
    const char* name;
    bool leave;  // the failure is in the leave
  };
  const Case cases[] = {{"results_flag", false}, {"close_all", false},  {"slot_run 0", false}, {"query", false},
                        {"filter", false},       {"view_read", true},   {"mode_create 0", true},
                        {"mode_push 0", true},   {"command 0", true},   {"hold 1", true}};
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.keeps_slot[0] = true;
    rig.command_dropped = 1;
    rig.query_answer = {1, 0, 1, 0, {}};
    if (!k.leave) rig.g.fail[k.name] = ZARN_EIO;
    // The answers are not checked, because it depends on the row which of these calls meets the
    // failure.
    rig.results_entered();
    gameplay_results_step(rig.ctx());
    gameplay_results_step(rig.ctx());
    if (k.leave) {
      // Armed only now, so that the enter and both steps run undisturbed and the leave is the
      // first to meet it.
      rig.g.fail[k.name] = ZARN_EIO;
      EXPECT_NE(gameplay_results_leave(rig.ctx()), 0) << k.name;
    }
    rig.g.fail.clear();
    StepResult r = {};
    int rc = 0;
    // Teardown works in portions and is repeated until it reports done; the bound of 16 turns a
    // teardown that never finishes into a failed check instead of a hang. The rc checked below is
    // that of the last call.
    for (int i = 0; i < 16 && r.done == 0; ++i) rc = gameplay_results_teardown(rig.ctx(), &r);
    EXPECT_EQ(rc, 0) << k.name;
    EXPECT_EQ(r.done, 1u) << k.name;
    EXPECT_EQ(rig.host_borrows, 0u) << k.name;
    EXPECT_FALSE(rig.slot_held[0]) << k.name;
    EXPECT_EQ(rig.g.hud.flags & 0x10, 0) << k.name;
    EXPECT_EQ(rig.ctx()->results.active, 0u) << k.name;
    // A teardown slot left active would make the next enter answer ZARN_EBUSY.
    EXPECT_EQ(rig.ctx()->teardown[GAMEPLAY_SLOT_RESULTS].active, 0u) << k.name;
    // The host's script resources are released once the started command dropped its flag.
    bool started = std::string(k.name) == "command 0" || std::string(k.name) == "hold 1";
    EXPECT_EQ(rig.g.calls("release_resources").size(), started ? 1u : 0u) << k.name;
    // A camera step left half-done has its shot released.
    bool half = std::string(k.name) == "mode_create 0" || std::string(k.name) == "mode_push 0";
    EXPECT_EQ(rig.shots_released, half ? 1u : 0u) << k.name;
  }
}

// This enter goes straight to phase 5 and marks the block with replay_entered, yet it takes the
// same single host borrow as the normal enter. Its leave is refused while leave_phase is not 0,
// because an ordinary leave is then under way.
TEST(ResultsReplayHold, EntersAlreadyEnteredAndLeavesWithTheHost) {
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(gameplay_results_replay_enter(c), 0);
  EXPECT_EQ(c->results.active, 1u);
  EXPECT_EQ(c->results.phase, 5u);
  EXPECT_EQ(c->results.replay_entered, 1u);
  EXPECT_EQ(rig.host_borrows, 1u);
  EXPECT_EQ(gameplay_results_replay_enter(c), ZARN_EBUSY);  // already active
  c->results.leave_phase = 1;
  EXPECT_EQ(gameplay_results_replay_leave(c), ZARN_EBUSY);
  c->results.leave_phase = 0;
  ASSERT_EQ(gameplay_results_replay_leave(c), 0);
  EXPECT_EQ(c->results.active, 0u);
  EXPECT_EQ(rig.host_borrows, 0u);
  EXPECT_EQ(gameplay_results_replay_leave(c), ZARN_EINVAL);
  // A null context answers ZARN_EBUSY here, whereas gameplay_results_enter answers ZARN_EINVAL, so
  // this code alone does not prove that a block is active.
  EXPECT_EQ(gameplay_results_replay_enter(nullptr), ZARN_EBUSY);
  rig.host_ready = 0;
  EXPECT_EQ(gameplay_results_replay_enter(c), ZARN_ENODATA);
  EXPECT_EQ(rig.host_borrows, 0u);
}

// The answers keep three situations apart: ZARN_ENODATA when no usable host is there,
// ZARN_EOVERFLOW when its borrow count is full, and ZARN_EBUSY while a results teardown is
// running.
TEST(ScriptHostCheck, AnswersWhetherTheHostCanBeLent) {
  struct Case {
    const char* name;
    void (*edit)(RaceFlowRig*);
    int expected;
  };
  const Case cases[] = {
      {"lendable", [](RaceFlowRig*) {}, 0},
      {"full", [](RaceFlowRig* r) { r->host_borrows = UINT32_MAX; }, ZARN_EOVERFLOW},
      {"not ready", [](RaceFlowRig* r) { r->host_ready = 0; }, ZARN_ENODATA},
      {"bound elsewhere", [](RaceFlowRig* r) { r->host_bound = nullptr; }, ZARN_ENODATA},
      {"module retiring", [](RaceFlowRig* r) { r->module()->retiring = 1; }, ZARN_ENODATA},
      {"no bound host", [](RaceFlowRig* r) { r->ctx()->script_host = nullptr; }, ZARN_ENODATA},
      {"results teardown", [](RaceFlowRig* r) { r->ctx()->teardown[GAMEPLAY_SLOT_RESULTS].active = 1; },
       ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    k.edit(&rig);
    EXPECT_EQ(gameplay_script_host_check(rig.ctx()), k.expected) << k.name;
  }
  EXPECT_EQ(gameplay_script_host_check(nullptr), ZARN_ENODATA);
}

}  // namespace
