/*
 * Drives the pre-event set-up and its skip, leave and teardown over a rig that logs calls and
 * answers with the codes a test sets. The set-up pushes a mode entry, borrows the host, opens a
 * screen and takes the context from state 1 to 2; the leave and the teardown have to give all of
 * this back. The work is resumable: the block keeps its stage between calls, and 16 asks the
 * caller to come again. Tests therefore check depth, borrows, slots and screens as well as return
 * codes. Those that step the set-up themselves call event_start() first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/race_flow.h"
#include "host/common/status.h"
#include "tests/support/race_flow_doubles.h"

namespace {

using Log = std::vector<std::string>;

// Entries sit at modes[1] to modes[7], with modes[0] as the base that stays when the depth is 0.
// Both push and pop have to refresh the module's flags from the new top.
TEST(ModeStack, PushesToDepthSevenThenRefusesAndFlagsFollowTheTop) {
  RaceFlowRig rig;
  GameModule* m = rig.module();
  // A different value per mode lets flags show which entry is on top.
  for (uint32_t mode = 0; mode < GAME_MODULE_MODES; ++mode) m->mode_flags[mode] = 100 + mode;
  for (uint32_t d = 1; d <= 7; ++d) {
    ASSERT_EQ(game_module_mode_push(m, d % 3), 0) << d;
    EXPECT_EQ(m->mode_depth, d);
    EXPECT_EQ(m->flags, 100 + d % 3);
  }
  EXPECT_EQ(game_module_mode_push(m, 1), ZARN_ERANGE);  // above depth 6
  EXPECT_EQ(m->mode_depth, 7u);
  for (uint32_t d = 7; d >= 1; --d) {
    ASSERT_EQ(game_module_mode_pop(m), 0);
    // Popping from depth 7 uncovers the entry pushed at depth 6, mode 6 % 3 = 0, so flags are 100.
    // The last pop uncovers the base, which is mode 0 and gives 100 too.
    EXPECT_EQ(m->flags, 100 + (d - 1) % 3);
  }
  EXPECT_EQ(m->mode_depth, 0u);
  EXPECT_EQ(game_module_mode_pop(m), ZARN_ERANGE);
  // Refused with room on the stack, so the mode's range is checked apart from the depth; the first
  // bad mode is GAME_MODULE_MODES itself.
  EXPECT_EQ(game_module_mode_push(m, GAME_MODULE_MODES), ZARN_ERANGE);
  EXPECT_EQ(m->mode_depth, 0u);
  EXPECT_EQ(game_module_mode_push(nullptr, 1), ZARN_EINVAL);
}

TEST(EmptyText, IsMadeOnceAndNeedsAModule) {
  RaceFlowRig rig;
  EXPECT_EQ(game_module_empty_text_ensure(nullptr), ZARN_EINVAL);
  ASSERT_EQ(game_module_empty_text_ensure(rig.module()), 0);
  char* first = rig.module()->empty_text;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], '\0');
  ASSERT_EQ(game_module_empty_text_ensure(rig.module()), 0);
  // The second call must keep the same buffer, or a pointer taken after the first would no longer
  // be the module's text.
  EXPECT_EQ(rig.module()->empty_text, first);
}

// Follows one complete set-up for category 1, then checks that a further step is a no-op.
TEST(PreEventSetup, RunsFromStateOneToTheSetUpScreenInStateTwo) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.setup(), 0);
  const GameplayPreEventBlock& b = c->pre_event;
  EXPECT_EQ(b.two_active, 1u);
  // 25 is the stage of a finished set-up. The block stays active there, holding the mode entry,
  // the host and the screen until a leave or a teardown.
  EXPECT_EQ(b.two_stage, 25u);
  EXPECT_EQ(b.mode_pushed, 1u);
  EXPECT_EQ(b.pushed_depth, 1u);
  EXPECT_EQ(rig.module()->mode_depth, 1u);
  EXPECT_EQ(rig.module()->modes[1], 1u);
  EXPECT_EQ(c->current, 2u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->pending, 0u);
  EXPECT_EQ(rig.host_borrows, 1u);
  EXPECT_EQ(rig.screens_open, 1u);
  EXPECT_EQ(c->session.phase, RACE_PHASE_PRERACE);
  EXPECT_EQ(c->session.rider_index_flag, 2u);  // category 1
  EXPECT_EQ(c->session.opponents_placed, 1u);
  EXPECT_NE(rig.module()->empty_text, nullptr);
  EXPECT_EQ(rig.g.calls("slot_run"), (Log{"slot_run 1"}));
  EXPECT_EQ(rig.g.calls("listener_clear"), (Log{"listener_clear 1"}));  // one view
  // The order matters as well as the count: context 1 is made current for part of the set-up and
  // context 0 is put back after it.
  EXPECT_EQ(rig.g.calls("context"), (Log{"context 1", "context 0"}));
  EXPECT_EQ(rig.g.calls("layout"), (Log{"layout 2 0 0"}));
  // Called again once set up, it changes nothing.
  size_t calls = rig.g.log.size();
  EXPECT_EQ(gameplay_pre_event_step(c), 0);
  EXPECT_EQ(rig.g.log.size(), calls);
}

TEST(PreEventSetup, TheTransportFormEndsBeforeTheScreenAndGivesTheHostBack) {
  for (uint32_t kind : {14u, 15u}) {
    RaceFlowRig rig;
    GameplayContext* c = rig.ctx();
    rig.event_start();
    c->pending = kind;
    // The argument is checked on its own: 3 is refused even though a valid kind is pending.
    EXPECT_EQ(gameplay_pre_event_run(c, 3), ZARN_EINVAL);
    ASSERT_EQ(gameplay_pre_event_run(c, kind), 0) << kind;
    EXPECT_EQ(c->pre_event.two_active, 0u);
    EXPECT_EQ(c->current, 1u);
    // The pending kind and state 1 are left as they were; this form neither takes the transition
    // nor moves the context to state 2.
    EXPECT_EQ(c->pending, kind);
    EXPECT_EQ(rig.host_borrows, 0u);
    EXPECT_EQ(rig.screens_open, 0u);
    EXPECT_EQ(rig.module()->mode_depth, 0u);
  }
}

// Contrasts the paths by category: 0 logs no replay_end, while 4 logs one and places no opponents.
TEST(PreEventSetup, CategoryZeroFillsTheOpponentsAndFourSkipsThePreRace) {
  RaceFlowRig zero;
  ASSERT_EQ(zero.setup(), 0);
  EXPECT_EQ(zero.ctx()->session.rider_index_flag, 1u);
  EXPECT_TRUE(zero.g.calls("replay_end").empty());  // the fill path goes on at the pre-race
  RaceFlowRig four;
  four.module()->category = 4;
  ASSERT_EQ(four.setup(), 0);
  EXPECT_EQ(four.ctx()->session.opponents_placed, 0u);
  EXPECT_EQ(four.g.calls("replay_end").size(), 1u);
}

// Each case breaks one precondition of an otherwise ready rig. The check is that a refusal comes
// before the block is activated, the host borrowed or slot 1 run, so there is nothing to undo.
TEST(PreEventSetup, RefusesBadInputAndChangesNothing) {
  struct Case {
    const char* name;
    void (*edit)(RaceFlowRig*);
    int expected;
  };
  const Case cases[] = {
      {"no view set", [](RaceFlowRig* r) { r->ctx()->view_set = nullptr; }, ZARN_ENODATA},
      {"no session", [](RaceFlowRig* r) { r->ctx()->session_link = nullptr; }, ZARN_ENODATA},
      {"no course script", [](RaceFlowRig* r) { r->ctx()->course_link = nullptr; }, ZARN_ENODATA},
      {"not ready", [](RaceFlowRig* r) { r->ctx()->ready = 0; }, ZARN_ENODATA},
      {"teardown running", [](RaceFlowRig* r) { r->ctx()->teardown[GAMEPLAY_SLOT_PRE_EVENT].active = 1; }, ZARN_EBUSY},
      {"state 3", [](RaceFlowRig* r) { r->ctx()->current = 3; }, ZARN_ENOTSUP},
      {"another kind pending", [](RaceFlowRig* r) { r->ctx()->pending = 4; }, ZARN_ENOTSUP},
      {"entry running", [](RaceFlowRig* r) { r->ctx()->entry = 1; }, ZARN_ENOTSUP},
      {"course phase", [](RaceFlowRig* r) { r->ctx()->course_phase_active = 1; }, ZARN_ENOTSUP},
      {"module busy", [](RaceFlowRig* r) { r->module()->retiring = 1; }, ZARN_ENODATA},
      {"host of another context", [](RaceFlowRig* r) { r->host_bound = nullptr; }, ZARN_ENODATA},
      {"borrows full", [](RaceFlowRig* r) { r->host_borrows = UINT32_MAX; }, ZARN_EOVERFLOW},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.event_start();
    k.edit(&rig);
    // Read after the edit, because one case sets the count itself: at UINT32_MAX another borrow
    // would wrap to 0, so it is refused with an overflow code.
    uint32_t borrows = rig.host_borrows;
    EXPECT_EQ(gameplay_pre_event_step(rig.ctx()), k.expected) << k.name;
    EXPECT_EQ(rig.ctx()->pre_event.two_active, 0u) << k.name;
    EXPECT_EQ(rig.host_borrows, borrows) << k.name;
    EXPECT_TRUE(rig.g.calls("slot_run").empty()) << k.name;
  }
  // Without a context, a refused argument.
  EXPECT_EQ(gameplay_pre_event_setup(nullptr, 0), ZARN_ENODATA);
  RaceFlowRig rig;
  rig.event_start();
  EXPECT_EQ(gameplay_pre_event_setup(rig.ctx(), 3), ZARN_EINVAL);
}

TEST(PreEventSetup, AFailedStageKeepsItsStageAndAChangedEventAnswers16) {
  RaceFlowRig rig;
  rig.module()->category = 2;
  GameplayContext* c = rig.ctx();
  rig.event_start();
  // The code is answered on every call until it is cleared, so the second step fails at stage 8
  // again instead of moving on.
  rig.g.fail["course_begin"] = ZARN_EIO;
  EXPECT_EQ(gameplay_pre_event_step(c), ZARN_EIO);
  EXPECT_EQ(c->pre_event.two_stage, 8u);
  EXPECT_EQ(gameplay_pre_event_step(c), ZARN_EIO);
  EXPECT_EQ(c->pre_event.two_stage, 8u);
  // Another argument while active.
  EXPECT_EQ(gameplay_pre_event_run(c, 14), ZARN_EBUSY);
  rig.g.fail.clear();
  // The event no longer matches the one the set-up began with. The step answers 16 without moving
  // the stage, and once the value is back it goes on from 8 to 25.
  rig.module()->session = 1;
  EXPECT_EQ(gameplay_pre_event_step(c), ZARN_EBUSY);
  EXPECT_EQ(c->pre_event.two_stage, 8u);
  rig.module()->session = 0;
  EXPECT_EQ(gameplay_pre_event_step(c), 0);
  EXPECT_EQ(c->pre_event.two_stage, 25u);
  // A failure that is latched stays the answer.
  RaceFlowRig latched;
  latched.event_start();
  latched.g.fail["pair_setup"] = ZARN_ENOMEM;
  EXPECT_EQ(gameplay_pre_event_step(latched.ctx()), ZARN_ENOMEM);
  latched.g.fail.clear();
  EXPECT_EQ(gameplay_pre_event_step(latched.ctx()), ZARN_ENOMEM);
  // Unlike the course_begin failure, this one is kept in setup_error and repeated after the double
  // has stopped failing; the stage isn't tried again.
  EXPECT_EQ(latched.ctx()->pre_event.setup_error, ZARN_ENOMEM);
}

// Request and check are separate: the request only sets a flag, and the check turns it into a
// pending state 3 once the screen is free.
TEST(PreEventSkip, TheRequestAndTheCheckMakeTheSuccessorPending) {
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  EXPECT_EQ(gameplay_pre_event_skip_check(c), ZARN_EINVAL);  // no block yet
  ASSERT_EQ(rig.setup(), 0);
  ASSERT_EQ(gameplay_pre_event_skip_check(c), 0);
  EXPECT_EQ(c->pending, 0u);  // no skip asked
  rig.screen_busy = 1;
  ASSERT_EQ(gameplay_skip_request(c), 0);
  EXPECT_EQ(c->pre_event.skip, 1u);
  // While the screen is busy the check answers 16 and the request stays recorded, so the later
  // check succeeds without a new one.
  EXPECT_EQ(gameplay_pre_event_skip_check(c), ZARN_EBUSY);
  rig.screen_busy = 0;
  ASSERT_EQ(gameplay_pre_event_skip_check(c), 0);
  EXPECT_EQ(c->pending, 3u);
  EXPECT_EQ(c->pending_arg, 0u);
}

// The current state picks the flag: state 1 sets one_skip, state 14 sets the transport's skip
// while that is active, and state 2 needs an active pre-event block.
TEST(SkipRequest, GoesToTheBlockOfTheState) {
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  c->current = 1;
  ASSERT_EQ(gameplay_skip_request(c), 0);
  EXPECT_EQ(c->one_skip, 1u);
  c->current = 14;
  c->transport.active = 1;
  ASSERT_EQ(gameplay_skip_request(c), 0);
  EXPECT_EQ(c->transport.skip, 1u);
  c->transport.active = 0;
  EXPECT_EQ(gameplay_skip_request(c), ZARN_ENOTSUP);
  c->current = 2;  // without the pre-event block
  EXPECT_EQ(gameplay_skip_request(c), ZARN_ENOTSUP);
  c->current = 1;
  c->replay_hold[1] = 1;
  // A replay hold answers 16, a reason to ask again, where a state that can't be skipped answers
  // 129.
  EXPECT_EQ(gameplay_skip_request(c), ZARN_EBUSY);
  c->replay_hold[1] = 0;
  c->entry = 1;
  EXPECT_EQ(gameplay_skip_request(c), ZARN_ENOTSUP);
  c->entry = 0;
  c->state_valid = 0;
  EXPECT_EQ(gameplay_skip_request(c), ZARN_ENOTSUP);
  EXPECT_EQ(gameplay_skip_request(nullptr), ZARN_ENOTSUP);
}

// The leave as the start lights, the state-13 entry and the race entry run it.
int leave_all(RaceFlowRig* rig, const void* owner, StepResult* out) {
  int32_t is_owner = 0;
  int rc = 0;
  // Sixteen passes bound the loop. Only 16 with done still 0 asks for another pass; any other
  // answer is returned as it is.
  for (int i = 0; i < 16; ++i) {
    rc = gameplay_pre_event_leave(rig->ctx(), owner, &is_owner, out);
    if (rc != ZARN_EBUSY || out->done != 0) break;
  }
  return rc;
}

TEST(PreEventLeave, GivesBackEverythingAndClearsTheBlock) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  ASSERT_EQ(rig.setup(), 0);
  rig.keeps_slot[0] = true;  // the leave's slot run keeps slot 0 held for a while
  rig.quiesce_in_progress = 1;
  StepResult r = {};
  int32_t is_owner = 0;
  // One busy answer splits the leave in two, so the state between its passes can be checked.
  rig.g.busy["quiesce"] = 1;
  EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), &rig, &is_owner, &r), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 1);
  EXPECT_EQ(rig.ctx()->pre_event.leave_owner, &rig);
  // The mode entry is already popped though the leave hasn't finished, so later passes must not
  // pop again.
  EXPECT_EQ(rig.module()->mode_depth, 0u);
  // Another owner waits.
  EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), rig.ctx(), &is_owner, &r), ZARN_EBUSY);
  // Both callers get 16; is_owner tells them apart. With 1 the caller's own leave needs another
  // pass, with 0 someone else's leave is in progress.
  EXPECT_EQ(is_owner, 0);
  ASSERT_EQ(gameplay_pre_event_leave(rig.ctx(), &rig, &is_owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(rig.ctx()->pre_event.two_active, 0u);
  EXPECT_EQ(rig.host_borrows, 0u);
  // The slot the leave's run kept is given back before the block forgets it.
  EXPECT_FALSE(rig.slot_held[0]);
  // The leave took several calls, but slot 0 was run only once.
  EXPECT_EQ(rig.g.calls("slot_run 0").size(), 1u);
}

// The leave checks the stack before it pops or records an owner. After the set-up the expected
// shape is depth 1 with mode 1 on top; each edit spoils it in one way.
TEST(PreEventLeave, AStackInAnotherShapeIsRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    void (*edit)(GameModule*);
    int expected;
  };
  const Case cases[] = {
      {"depth 0", [](GameModule* m) { m->mode_depth = 0; }, ZARN_ERANGE},
      {"depth 8", [](GameModule* m) { m->mode_depth = 8; }, ZARN_ERANGE},
      {"another top", [](GameModule* m) { m->modes[1] = 2; }, ZARN_EBUSY},
      {"pushed above without the flag", [](GameModule* m) { game_module_mode_push(m, 2); }, ZARN_EBUSY},
      {"a strange entry below", [](GameModule* m) { m->modes[0] = 5; }, ZARN_ENOTSUP},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    ASSERT_EQ(rig.setup(), 0);
    k.edit(rig.module());
    // Read after the edit, since some edits change the depth themselves; what counts is that the
    // leave doesn't change it further.
    uint32_t depth = rig.module()->mode_depth;
    StepResult r = {};
    int32_t is_owner = 0;
    EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), rig.ctx(), &is_owner, &r), k.expected) << k.name;
    EXPECT_EQ(rig.ctx()->pre_event.two_stage, 25u) << k.name;
    EXPECT_EQ(rig.ctx()->pre_event.leave_owner, nullptr) << k.name;
    EXPECT_EQ(rig.module()->mode_depth, depth) << k.name;
  }
  RaceFlowRig state3;
  ASSERT_EQ(state3.setup(), 0);
  state3.ctx()->current = 3;
  StepResult r = {};
  int32_t is_owner = 0;
  // With the context already in state 3 the leave is refused and the pushed entry stays on the
  // stack.
  EXPECT_EQ(gameplay_pre_event_leave(state3.ctx(), state3.ctx(), &is_owner, &r), ZARN_EINVAL);
  EXPECT_EQ(state3.module()->mode_depth, 1u);
  RaceFlowRig rig;
  EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), rig.ctx(), &is_owner, &r), ZARN_EINVAL);  // no block
  EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), nullptr, &is_owner, &r), ZARN_EINVAL);
}

// Each event goes from depth 1 to 2 with the set-up's entry and to 3 with the overlay's, and the
// leave must bring it back to 1. The stack takes seven entries, so one left behind per event would
// soon fill it.
TEST(PreEventLeave, TwoHundredEventsWithAnOverlayEntryEndAtTheStartingDepth) {
  RaceFlowRig rig;
  GameModule* m = rig.module();
  ASSERT_EQ(game_module_mode_push(m, 0), 0);  // the events start one entry up
  m->mode_flags[0] = 7;
  m->mode_flags[1] = 8;
  m->mode_flags[2] = 9;
  for (int event = 0; event < 200; ++event) {
    rig.ctx()->pre_event = {};
    ASSERT_EQ(rig.setup(), 0) << event;
    // The overlay pushes its own entry above the pre-event's and raises the pop flag.
    ASSERT_EQ(game_module_mode_push(m, 2), 0) << event;
    // The flag lets the leave pop the entry above its own; without it the same stack answers 16.
    // The leave also clears the flag, as checked below.
    rig.pop_flag = 1;
    StepResult r = {};
    ASSERT_EQ(leave_all(&rig, rig.ctx(), &r), 0) << event;
    ASSERT_EQ(r.done, 1u);
    ASSERT_EQ(m->mode_depth, 1u) << event;
    // 7 belongs to mode 0, the entry pushed before the loop, so the flags follow the stack back
    // down too.
    ASSERT_EQ(m->flags, 7u);
    ASSERT_EQ(rig.pop_flag, 0u);
  }
  EXPECT_EQ(rig.host_borrows, 0u);
}

// Runs a teardown to its end; its last status.
template <typename F>
int until_done(F step, StepResult* out) {
  int rc = 0;
  // Stops on done, not on the code, so an error or 16 with done at 0 gets another pass. After 32
  // passes it gives up, which is why callers check done as well.
  for (int i = 0; i < 32; ++i) {
    rc = step(out);
    if (out->done != 0) return rc;
  }
  return rc;
}

TEST(PreEventTeardown, AfterAFailureAtEachStageGivesEverythingBackOnce) {
  // A name with its arguments picks a single call: "context 1" and "context 0" fail separately
  // although both are the same operation.
  const char* failing[] = {"slot_run 1", "section 0",    "replay_end",   "course_begin", "control_close",
                           "course_end", "context 1",    "data_state",   "pair_setup",   "listener_clear 1",
                           "layout 2 0 0", "screen_open", "restore_view", "context 0"};
  for (const char* name : failing) {
    RaceFlowRig rig;
    rig.module()->category = 1;
    rig.keeps_slot[1] = true;
    rig.event_start();
    rig.g.fail[name] = ZARN_EIO;
    // The set failure stops every try, so the block is left part-way with whatever the earlier
    // stages took.
    for (int i = 0; i < 4; ++i) EXPECT_NE(gameplay_pre_event_step(rig.ctx()), 0) << name;
    // Cleared so that the teardown meets working neighbours, and what remains held afterwards is
    // its own doing.
    rig.g.fail.clear();
    StepResult r = {};
    int rc = until_done([&](StepResult* o) { return gameplay_pre_event_teardown(rig.ctx(), o); }, &r);
    EXPECT_EQ(rc, 0) << name;
    EXPECT_EQ(r.done, 1u) << name;
    EXPECT_EQ(rig.host_borrows, 0u) << name;
    EXPECT_FALSE(rig.slot_held[0]) << name;
    EXPECT_FALSE(rig.slot_held[1]) << name;
    EXPECT_EQ(rig.screens_open, 0u) << name;
    EXPECT_EQ(rig.module()->mode_depth, 0u) << name;
    EXPECT_EQ(rig.ctx()->pre_event.two_active, 0u) << name;
    EXPECT_EQ(rig.ctx()->teardown[GAMEPLAY_SLOT_PRE_EVENT].active, 0u) << name;
    // At most one, not exactly one: the set-up can fail before slot 1 is held, and a slot must not
    // be continued twice.
    EXPECT_LE(rig.g.calls("slot_continue 1").size(), 1u) << name;
  }
}

// Starts from depth 2, the block's entry with an overlay's above it, and expects both popped. Slot
// 0 is run and continued once each, however many passes the teardown takes.
TEST(PreEventTeardown, TakesAnOverlayEntryAndRunsSlotZeroOnceForTheBlock) {
  RaceFlowRig rig;
  ASSERT_EQ(rig.setup(), 0);
  ASSERT_EQ(game_module_mode_push(rig.module(), 2), 0);
  rig.pop_flag = 1;
  rig.keeps_slot[0] = true;
  StepResult r = {};
  ASSERT_EQ(until_done([&](StepResult* o) { return gameplay_pre_event_teardown(rig.ctx(), o); }, &r), 0);
  EXPECT_EQ(rig.module()->mode_depth, 0u);
  EXPECT_EQ(rig.pop_flag, 0u);
  EXPECT_EQ(rig.g.calls("slot_run 0").size(), 1u);
  EXPECT_EQ(rig.g.calls("slot_continue 0").size(), 1u);  // the run took it
  EXPECT_FALSE(rig.slot_held[0]);
  EXPECT_EQ(rig.host_borrows, 0u);
}

TEST(PreEventTeardown, TheClosingAndOwnerFormsCheckTheirCondition) {
  RaceFlowRig rig;
  ASSERT_EQ(rig.setup(), 0);
  StepResult r = {};
  EXPECT_EQ(gameplay_pre_event_teardown_closing(rig.ctx(), &r), ZARN_EINVAL);
  // No leave owner: done at once, the block stays.
  ASSERT_EQ(gameplay_pre_event_teardown_for(rig.ctx(), &rig, &r), 0);
  // Done here means there was nothing to do for this owner, not that the block was torn down; it
  // is still active.
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.ctx()->pre_event.two_active, 1u);
  // A leave owner recorded: another owner is refused.
  rig.g.busy["quiesce"] = 100;
  int32_t is_owner = 0;
  EXPECT_EQ(gameplay_pre_event_leave(rig.ctx(), &rig, &is_owner, &r), ZARN_EBUSY);
  EXPECT_EQ(gameplay_pre_event_teardown_for(rig.ctx(), rig.ctx(), &r), ZARN_EBUSY);
  // The closing form refused earlier because this was 0. Once set, it tears the block down even
  // though a leave by another owner is under way.
  rig.ctx()->closing[0] = 1;
  ASSERT_EQ(until_done([&](StepResult* o) { return gameplay_pre_event_teardown_closing(rig.ctx(), o); }, &r), 0);
  EXPECT_EQ(rig.ctx()->pre_event.two_active, 0u);
  EXPECT_EQ(rig.host_borrows, 0u);
  EXPECT_EQ(rig.g.calls("quiesce_finish").size(), 1u);  // the block owned the quiesce
}

}  // namespace

namespace {

TEST(RaceFlowEntries, TheProductEntryTableRunsTheBuiltSteps) {
  const GameplayEntryOps* e = gameplay_neighbours_unbuilt()->entries;
  RaceFlowRig rig;
  GameplayContext* c = rig.ctx();
  rig.event_start();
  ASSERT_EQ(e->run(e->context, c, GAMEPLAY_OP_PRE_EVENT, 0), 0);
  EXPECT_EQ(c->pre_event.two_stage, 25u);
  ASSERT_EQ(e->run(e->context, c, GAMEPLAY_OP_PRE_EVENT_SKIP, 0), 0);
  // The skip entry above had no request to act on, so the test sets the pending state itself
  // before running the start lights.
  c->pending = 3;
  ASSERT_EQ(e->run(e->context, c, GAMEPLAY_OP_START_LIGHTS, 0), 0);
  EXPECT_EQ(c->current, 3u);
  EXPECT_EQ(e->run(e->context, c, GAMEPLAY_OP_RACE_ENTRY, 0), ZARN_ENOTSUP);
  // A block set up for the transport goes on with its own argument.
  RaceFlowRig transport;
  transport.event_start();
  transport.ctx()->pending = 14;
  // One busy answer leaves the transport set-up active and unfinished, so the entry table has
  // something to resume.
  transport.g.busy["slot_run 1"] = 1;
  EXPECT_EQ(gameplay_pre_event_run(transport.ctx(), 14), ZARN_EBUSY);
  // The block's own argument, 14, is carried on, so this call isn't refused as a change of
  // argument. It ends as the transport form does, with the block inactive and the host given back.
  ASSERT_EQ(e->run(e->context, transport.ctx(), GAMEPLAY_OP_PRE_EVENT, 0), 0);
  EXPECT_EQ(transport.ctx()->pre_event.two_active, 0u);
  EXPECT_EQ(transport.host_borrows, 0u);
}

}  // namespace
