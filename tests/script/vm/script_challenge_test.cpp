// Challenges: task requests of the natives (triggers, flag queries, starts), the start,
// completion and end sequences with the profile's flag bits and awards, the suspension of
// a last-item advance while the completion sound plays, and the deferred requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/script_challenge_doubles.h"
#include "tests/support/script_course_fixture.h"

namespace {

using Markers = std::vector<uint32_t>;
using Log = std::vector<std::string>;

// Gives a layout with an id and a number of default items. The tests add handlers and the kind
// before they build the course.
ScriptTaskLayout task_of(uint32_t id, uint32_t items) {
  ScriptTaskLayout s;
  s.id = id;
  s.items.resize(items);
  return s;
}

// Adapts the completion step to the operation's signature. The context is not needed, because the
// instance carries all the state.
int complete_step(void*, ScriptInstance* in, ScriptTask* t) { return script_challenge_complete_step(in, t); }

// A course with the challenge doubles behind it. SetUp installs the doubles and fills the
// operations before it binds the owner, and each test then builds its own tasks. The ids used here
// map to profile slots by their distance from 1000, so 1006 uses flags(6) and tiers[6].
struct Challenges : ::testing::Test {
  ScriptCourse c;
  ScriptChallengeDoubles g;
  int world = 0, link = 0, effects = 0, actors = 0, game = 0;
  ScriptOwnerBinding binding = {};
  void SetUp() override {
    g.install();
    script_challenge_instance_ops_fill(&c.d.ops);
    c.d.vm.ops.challenge_complete_step = complete_step;
    // The links hold the same addresses as the binding below, so both sides see the same world,
    // link and effects.
    c.d.links = {&world, &link, &effects};
    binding = ScriptOwnerBinding{&world, &link, nullptr, &actors, &effects, &game, &c.in};
    ASSERT_EQ(script_instance_bind_owner(&c.in, &binding), 0);
  }
  // binding is declared after c and is destroyed before it, so the instance must let go of the
  // pointer first.
  void TearDown() override { c.in.owner = nullptr; }
  // Sends one task request, the type before the id. Tests that only care about the status leave
  // out the answer.
  int request(uint32_t type, int32_t id, int32_t* out = nullptr) {
    int32_t ignored = 0;
    return script_task_request_full(&c.in, type, id, out ? out : &ignored);
  }
};

TEST_F(Challenges, TheSeventeenthTriggerOverwritesTheFirst) {
  c.in.player = 0;
  // The ring has 16 slots. The last pass, i = 16, sends type 8 with argument 116 into slot 0 and
  // leaves the write index at 1.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(request(8 + (i % 2), 100 + i), 0);
  EXPECT_EQ(c.in.trigger_write, 1u);
  EXPECT_EQ(c.in.triggers[0].argument, 116);
  EXPECT_EQ(c.in.triggers[0].type, 8u);
  EXPECT_EQ(c.in.triggers[15].argument, 115);
  // A replay manager in states 1..9 takes no triggers.
  g.view.replay_state = 3;
  ASSERT_EQ(request(11, 7), 0);
  EXPECT_EQ(c.in.trigger_write, 1u);
  // Without a replay manager the request fails with 120, while a busy one above only drops the
  // trigger and returns 0.
  g.view.replay_manager = nullptr;
  EXPECT_EQ(request(11, 7), 120);
  // Outside the challenge mode nothing happens.
  g.view.replay_manager = &g.replay_manager;
  g.view.replay_state = 0;
  g.view.game_mode = 2;
  ASSERT_EQ(request(11, 7), 0);
  EXPECT_EQ(c.in.trigger_write, 1u);
  g.view.game_mode = SCRIPT_GAME_MODE_CHALLENGES;
  // Request type 20 is unknown, so it is an error even in the challenge mode.
  EXPECT_EQ(request(20, 7), 129);
}

TEST_F(Challenges, FlagQueriesAndQuery16WhileAKind2ChallengeIsActive) {
  ScriptTaskLayout a = task_of(1003, 1), b = task_of(1004, 1);
  b.kind = 2;
  ASSERT_EQ(c.build(1, 1, {}, {a, b}), 0);
  // Slot 3 belongs to 1003. Its flags and its link to 1004 have to be set after the doubles are
  // installed and before the queries read them.
  g.flags(3) = SCRIPT_FLAG_MARK0 | SCRIPT_FLAG_COMPLETED | SCRIPT_FLAG_LINK_MARK;
  g.linked[3] = 1004;
  struct Case {
    uint32_t type;
    int32_t want;
  };
  for (const Case& k : {Case{12, 0}, Case{13, 1}, Case{14, 0}, Case{15, 1}, Case{16, 1}, Case{19, 0}}) {
    int32_t out = -1;
    EXPECT_EQ(request(k.type, 1003, &out), 0) << k.type;
    EXPECT_EQ(out, k.want) << k.type;
  }
  int32_t out = -1;
  EXPECT_EQ(request(19, 1004, &out), 0);
  EXPECT_EQ(out, 1);
  // The active task is 1004, but the answer that changes is the one for 1003: query 16 drops from
  // 1 to 0.
  ASSERT_EQ(script_task_start(&c.in, c.task(1004)), 0);
  EXPECT_EQ(request(16, 1003, &out), 0);
  EXPECT_EQ(out, 0);
  c.in.request_kind = 1;
  // Here the id comes before the type, the reverse of request(). Query 16 stays 0 after it because
  // request_kind is still 1, and clearing that alone brings the 1 back.
  ASSERT_EQ(script_task_request(&c.in, 1004, 18), 0);
  EXPECT_EQ(request(16, 1003, &out), 0);
  EXPECT_EQ(out, 0);
  c.in.request_kind = 0;
  EXPECT_EQ(request(16, 1003, &out), 0);
  EXPECT_EQ(out, 1);
}

TEST_F(Challenges, StartingAnActivePlainTaskGives129AndKeepsThePlayer) {
  // The third argument of build holds plain tasks and the fourth holds challenges, so task 5 is
  // not a challenge.
  ASSERT_EQ(c.build(1, 1, {task_of(5, 1)}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(5)), 0);
  c.in.player = 1;
  EXPECT_EQ(script_challenge_start(&c.in, 5, 4), 129);
  EXPECT_EQ(c.in.player, 1u);
  EXPECT_EQ(c.in.cstart_step, 0u);
  // The refused start must leave no borrow behind, and no step that a later call would try to
  // resume.
  EXPECT_EQ(c.in.borrows, 0);
}

TEST_F(Challenges, AnIdMissingFromTheTableFailsTheStartAtStep1) {
  ScriptTaskLayout s = task_of(77, 1);
  // This handler would leave a marker, so the empty marker list shows that the start failed before
  // it ran.
  s.challenge_handlers[2] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(77)), 0);
  c.in.player = 1;
  EXPECT_EQ(script_challenge_start(&c.in, 77, 0), 34);
  EXPECT_EQ(c.in.cstart_step, 1u);
  EXPECT_EQ(c.in.cstart_error, 34);
  EXPECT_EQ(c.in.player, 1u);
  EXPECT_TRUE(c.d.markers().empty());
  EXPECT_EQ(script_challenge_start(&c.in, 77, 0), 34);  // latched
  // The latched error also stops the dispatch, so one failed start holds up the instance until the
  // stop below.
  EXPECT_EQ(c.dispatch(), 34);
  // The challenge stop clears it and gives the borrow back.
  StepResult r = {};
  // The stop itself succeeds. The old error comes out through r, and the step and the borrow are
  // back at 0.
  EXPECT_EQ(script_challenge_stop(&c.in, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 34);
  EXPECT_EQ(c.in.cstart_step, 0u);
  EXPECT_EQ(c.in.borrows, 0);
}

TEST_F(Challenges, AStartSetsBit2RunsItsStartHandlerAndEndsTheChallengeSound) {
  ScriptTaskLayout s = task_of(1006, 1);
  s.challenge_handlers[3] = script_fh(1, 0);  // handler 2 empty: the fallback runs
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  ScriptTask* t = c.task(1006);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  ASSERT_EQ(script_task_update(&c.in, t), 0);
  // With the challenge sound active, the start goes through end steps 1 to 5 and the release, all
  // within one call.
  g.end_active = 1;
  c.in.player = 1;
  EXPECT_EQ(script_challenge_start(&c.in, 1006, 0), 0);
  EXPECT_EQ(c.in.player, 1u);
  EXPECT_EQ(g.flags(6), SCRIPT_FLAG_STARTED);
  // Marker 0 can only come from handler 3, the only one that is set.
  EXPECT_EQ(c.d.markers(), (Markers{0}));
  EXPECT_EQ(t->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(g.log, (Log{"end 1", "end 2", "end 3", "end 4", "end 5", "end-release"}));
  EXPECT_EQ(c.in.borrows, 0);
  EXPECT_EQ(c.in.cstart_step, 0u);
}

TEST_F(Challenges, ASecondCompletionAwardsNothingAndKeepsBit3) {
  ScriptTaskLayout s = task_of(1002, 1);
  s.challenge_handlers[1] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  // Tier 3 is worth 6000, which is what the first round must award.
  g.tiers[2] = 3;
  c.in.player = 0;
  ScriptTask* t = c.task(1002);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(script_task_start(&c.in, t), 0);
    EXPECT_EQ(script_challenge_complete(&c.in, t), 0);
    // The completed flag from round 0 is still set in round 1, so the award is 0. The reward call
    // is made all the same, with amount 0.
    EXPECT_EQ(t->award, round == 0 ? 6000 : 0);
    EXPECT_EQ(t->reward_class, 2);
    EXPECT_NE(g.flags(2) & SCRIPT_FLAG_COMPLETED, 0u);
    EXPECT_EQ(c.in.inactive, t);
    EXPECT_EQ(t->completion_step, 0u);
  }
  EXPECT_EQ(g.log, (Log{"reward 0 2 6000", "restart 1", "end-request", "wait", "reward 0 2 0", "restart 1",
                        "end-request", "wait"}));
  // Handler 1 runs in each round, with or without an award.
  EXPECT_EQ(c.d.markers(), (Markers{0, 0}));
}

TEST_F(Challenges, AwardsByTierAndTheLinkedChallengesMarks) {
  struct Case {
    int16_t tier;
    int32_t award;
  };
  // Tiers 2 and 3 pay 2000 for each step. Tiers 0 and 1 pay 2000, and so does 4, which lies
  // outside the range. Each case builds its own course and profile, because a completed flag left
  // from the case before would make the award 0.
  for (const Case& k : {Case{0, 2000}, Case{1, 2000}, Case{2, 4000}, Case{3, 6000}, Case{4, 2000}}) {
    ScriptCourse course;
    ScriptChallengeDoubles game;
    game.install();
    int w = 0, l = 0, e = 0, a = 0, m = 0;
    course.d.links = {&w, &l, &e};
    ScriptOwnerBinding b = {&w, &l, nullptr, &a, &e, &m, &course.in};
    ASSERT_EQ(script_instance_bind_owner(&course.in, &b), 0);
    script_challenge_instance_ops_fill(&course.d.ops);
    ASSERT_EQ(course.build(1, 1, {}, {task_of(1010, 1)}), 0);
    game.tiers[10] = k.tier;
    game.linked[10] = 1011;
    game.flags(10) = SCRIPT_FLAG_LINK_MARK;
    game.flags(11) = SCRIPT_FLAG_MARK0 | SCRIPT_FLAG_MARK1 | SCRIPT_FLAG_LINK_MARK | SCRIPT_FLAG_STARTED;
    ScriptTask* t = course.task(1010);
    ASSERT_EQ(script_task_start(&course.in, t), 0);
    EXPECT_EQ(script_challenge_complete(&course.in, t), 0);
    EXPECT_EQ(t->award, k.award) << k.tier;
    // The comparison is exact: the challenge's own link mark is gone and only the completed flag
    // is left.
    EXPECT_EQ(game.flags(10), SCRIPT_FLAG_COMPLETED);
    // The linked challenge loses MARK0 and keeps the other three flags.
    EXPECT_EQ(game.flags(11), SCRIPT_FLAG_MARK1 | SCRIPT_FLAG_LINK_MARK | SCRIPT_FLAG_STARTED);
    // b was declared after course and goes out of scope first, so the pointer is cleared here, as
    // in TearDown.
    course.in.owner = nullptr;
  }
}

// Native 47 advances the current task; native 6 answers 99.
int advance_native(RecordingNatives*, ScriptInstance* in, uint32_t id, ScriptNativeArg*, uint32_t,
                   ScriptValue* result) {
  if (id != 47) return 0;
  *result = script_value_int(99);
  // The status goes back to the interpreter, so a 16 from the completion suspends the frame in the
  // middle of this native.
  return script_task_advance(in, -1);
}

TEST_F(Challenges, ALastItemAdvanceThroughNative47WaitsForTheCompletionSound) {
  // The item's update calls native 47 and reports what it got through native 5.
  LunAsm wait;
  // Native 47 puts its result in register 3. That register is pushed as the one argument of native
  // 5, so the recorder shows what the script got.
  wait.function(1).op("native", 3, 47, 0).op("push", 0, 3).op("native", 2, 5, 1).op("retnil");
  ScriptTaskLayout s = task_of(1001, 1);
  s.items[0].handlers[1] = script_fh(1, 0);
  // The override has to be in place before build, which makes the course from it.
  c.chunk_override[0] = wait.bytes();
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  ScriptTask* t = c.task(1001);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  c.d.natives.hook = advance_native;
  g.hold = 1;
  // Two answers of 16 keep the first two dispatches waiting, and the third one completes.
  g.wait_answers = {16, 16};
  EXPECT_EQ(c.dispatch(), 16);
  EXPECT_NE(c.in.continuation, nullptr);
  // The suspended frame moved off the round's register stack, which went with the round.
  EXPECT_EQ(c.in.register_stack, nullptr);
  EXPECT_EQ(t->completion_step, (uint32_t)SCRIPT_TASK_WAITING);
  // The wait counts as the sound's own hold, so it is not kept as an error. The test after this
  // one shows the opposite case.
  EXPECT_EQ(t->cancel_code, 0);
  EXPECT_EQ(c.dispatch(), 16);
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.in.continuation, nullptr);
  EXPECT_EQ(c.in.register_stack, nullptr);
  EXPECT_EQ(t->completion_step, 0u);
  EXPECT_EQ(t->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.in.inactive, t);
  // The frame went on after native 47 without its answer.
  ASSERT_FALSE(c.d.natives.calls.empty());
  const RecordedNativeCall& last = c.d.natives.calls.back();
  EXPECT_EQ(last.id, 5u);
  ASSERT_EQ(last.args.size(), 1u);
  // The hook had set 99 beside the status 16. The script sees nil, so a result given together with
  // a wait is lost.
  EXPECT_EQ(last.args[0].type, SCRIPT_VALUE_NIL);
  EXPECT_EQ(c.in.dispatch_busy, 0);
  EXPECT_EQ(c.dispatch(), 0);
}

TEST_F(Challenges, AWaitThatIsNotTheSoundsHoldIsLatchedAsTheCancelCode) {
  ASSERT_EQ(c.build(1, 1, {}, {task_of(1001, 1)}), 0);
  ScriptTask* t = c.task(1001);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  g.hold = 1;
  // With the release set as well, the 16 no longer counts as the sound's hold, so it is stored as
  // a failure.
  g.release = 1;
  g.wait_answers = {16};
  EXPECT_EQ(script_challenge_complete(&c.in, t), 16);
  EXPECT_EQ(t->cancel_code, 16);
  // Only one wait answer was queued. The second call returns the stored code without waiting
  // again, so the log stays at 4 entries.
  EXPECT_EQ(script_challenge_complete(&c.in, t), 16);
  EXPECT_EQ(g.log.size(), 4u);  // reward, restart, end request, one wait
}

TEST_F(Challenges, DeferredRequests) {
  ScriptTaskLayout s = task_of(1008, 1);
  s.challenge_handlers[3] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  // Kind 6: end without the end handler, then the refresh walk runs handler 3 of every
  // challenge but the waiting one.
  ASSERT_EQ(script_task_start(&c.in, c.task(1008)), 0);
  c.in.request_kind = 6;
  c.in.request_argument = 1008;
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.task(1008)->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.d.markers(), (Markers{0}));
  EXPECT_EQ(c.in.request_kind, 0u);
  // 1008 is now the waiting challenge and the walk passes it over, so the marker count stays at
  // one although the request is served.
  c.in.waiting_id = 1008;
  c.in.request_kind = 6;
  c.in.request_argument = 1008;
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.d.markers(), (Markers{0}));
  // Kind 5 starts the task with player 1 once the replay control is ready.
  c.in.request_kind = 5;
  c.in.request_argument = 1008;
  EXPECT_EQ(c.dispatch(), 0);
  // One dispatch both starts the task and gives it its first update, so the state is already past
  // STARTED.
  EXPECT_EQ(c.task(1008)->state, SCRIPT_TASK_UPDATING);
  EXPECT_EQ(c.in.active, c.task(1008));
  EXPECT_EQ(g.log, (Log{"ready"}));
}

// The served kinds 1, 3 and 4 through the real requests.
TEST_F(Challenges, DeferredEndsStartsAndRestarts) {
  ScriptTaskLayout s = task_of(1008, 1);
  s.challenge_handlers[3] = script_fh(1, 0);
  // 1006 has no handlers, so each marker below comes from handler 3 of 1008, one for each request
  // served.
  ScriptTaskLayout w = task_of(1006, 1);
  ASSERT_EQ(c.build(1, 1, {}, {s, w}), 0);
  // Kind 3: the task ends without its end handler, the walk runs handler 3, then the end
  // sequence runs silent (no step 1).
  ASSERT_EQ(script_task_start(&c.in, c.task(1008)), 0);
  g.end_active = 1;
  c.in.request_kind = 3;
  c.in.request_argument = 1008;
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.task(1008)->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.d.markers(), (Markers{0}));
  // An end through script_challenge_start logs "end 1" first. The silent one begins at step 2.
  EXPECT_EQ(g.log, (Log{"end 2", "end 3", "end 4", "end 5", "end-release"}));
  EXPECT_EQ(c.in.request_kind, 0u);
  EXPECT_EQ(c.in.request_step, 0u);
  // Kind 4: the challenge is started.
  ASSERT_EQ(script_task_start(&c.in, c.task(1006)), 0);
  // The challenge is brought to its updating state first, as in the direct start test.
  ASSERT_EQ(script_task_update(&c.in, c.task(1006)), 0);
  g.log.clear();
  c.in.request_kind = 4;
  c.in.request_argument = 1006;
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(g.flags(6) & SCRIPT_FLAG_STARTED, SCRIPT_FLAG_STARTED);
  EXPECT_EQ(g.log, (Log{}));
  EXPECT_EQ(c.d.markers(), (Markers{0, 0})) << "the walk after the start";
  EXPECT_EQ(c.in.request_kind, 0u);
  // Kind 1: the task's walk, its start, the waiting challenge's cue and the end request.
  g.log.clear();
  // The cue carries the waiting challenge's id, 1006, while the request itself names 1008.
  c.in.waiting_id = 1006;
  c.in.request_kind = 1;
  c.in.request_argument = 1008;
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.task(1008)->state, SCRIPT_TASK_UPDATING);
  EXPECT_EQ(g.log, (Log{"cue 1006", "end-request"}));
  EXPECT_EQ(c.d.markers(), (Markers{0, 0, 0})) << "the task's own walk";
  EXPECT_EQ(c.in.request_kind, 0u);
  // Both the kind and the step must be back at 0, or the next dispatch would go on with a finished
  // request.
  EXPECT_EQ(c.in.request_step, 0u);
}

// Kind 2 starts the challenge through request 3, which plays its own cue: a start that
// succeeds at once ends the serve. Only a start held by this instance's challenge sound
// waits and retries the cue.
TEST_F(Challenges, ADeferredStartThatSucceedsPlaysNoSecondCue) {
  ScriptTaskLayout s = task_of(1006, 1);
  s.challenge_handlers[3] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  ScriptTask* t = c.task(1006);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  ASSERT_EQ(script_task_update(&c.in, t), 0);
  c.in.player = 1;
  c.in.request_kind = 2;
  c.in.request_argument = 1006;
  EXPECT_EQ(c.dispatch(), 0);
  // Counts only the cue, so the other entries of the start may change without breaking this test.
  EXPECT_EQ(std::count(g.log.begin(), g.log.end(), std::string("cue 1006")), 1) << ::testing::PrintToString(g.log);
  EXPECT_EQ(c.in.request_kind, 0u);
  EXPECT_EQ(c.in.request_step, 0u);
  // The start must also give back the player that was set before the request.
  EXPECT_EQ(c.in.player, 1u);
}

}  // namespace
