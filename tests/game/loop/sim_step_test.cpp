/*
 * Tests the step block, which drives the staging from request and start through single steps to
 * pause, release, handoff and stop. Each test moves the rig's time, lets the block act and then
 * reads the block, the session, the world and the journals the rig keeps of calls to it. The
 * journals fix the order of calls, and the captured stderr shows that a failure is printed once
 * while its error is answered again. A release needs a paused block, which the fixture reaches by
 * moving the binding.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "host/common/status.h"
#include "tests/support/sim_doubles.h"
#include "tests/support/stderr_capture.h"

namespace {

// A block with n committed steps has its next one due at base + kPeriod * (n + 1).
const uint64_t kPeriod = 11111112ull;

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The pointers below lead into the rig. A test that replaces the rig has to set ctx, session and
// block again and call SetUp() before going on.
struct StepFixture : ::testing::Test {
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  GameplayContext* ctx = rig->ctx;
  RaceSession* session = rig->session;
  SimStepBlock* block = &rig->ctx->sim;

  void SetUp() override {
    sim_rig_add_human(rig.get(), nullptr, 0, 0);
    sim_rig_add_human(rig.get(), nullptr, 1, 1);
    sim_rig_add_computer(rig.get(), 2);
    // Both fields are set because the phase check refuses a session in which they differ. Step
    // mode is not entered here; that is the start's own work.
    session->phase = session->phase_check = RACE_PHASE_PRERACE;
    advance(rig->base + 1);
  }
  void advance(uint64_t t) {
    rig->now = t;
    sim_rig_feed(rig.get(), t);
  }
  // A start takes two calls: the request stores the binding and the start checks it again. An
  // unset flag becomes ZARN_EAGAIN, so 0 means a running block.
  int start() {
    int rc = sim_step_request_start(ctx, rig->base, rig->token);
    int32_t started = 0;
    if (rc == 0) rc = sim_step_start(ctx, &started);
    if (rc == 0 && started == 0) rc = ZARN_EAGAIN;
    return rc;
  }
  // Runs the step due after the committed ones.
  int step() {
    // With 2 steps committed this is base + 33333336 + 1. A failed step leaves the count alone, so
    // the next call tries the same deadline again.
    advance(rig->base + kPeriod * (block->committed + 1) + 1);
    int32_t stepped = 0;
    int rc = sim_step_run(ctx, &stepped);
    if (rc == 0 && stepped == 0) rc = ZARN_EAGAIN;
    return rc;
  }
  // A new binding at the time: the block pauses for it.
  int rebind(uint64_t time) {
    rig->token += 1;
    rig->base = time;
    for (auto& ch : rig->channels) {
      ch->base = time;
      // One above the channel's current frame, so the frames up to now stay with the old run and
      // the next one opens the new.
      ch->token = ch->rig.channel->current_frame.sequence + 1;
    }
    // Comes after the channels have their new binding, so that the samples are fed under it. The
    // check then sees the change and pauses the block.
    advance(time + 1);
    return sim_step_binding_check(ctx);
  }
};

TEST_F(StepFixture, StartBringsTheBlockIntoStepMode) {
  uint64_t deadline = 0;
  // Preset to a value the test does not expect, so the call has to write SIM_WAIT_NONE itself.
  uint32_t kind = 9;
  ASSERT_EQ(sim_step_next_wait(ctx, &deadline, &kind), 0);
  EXPECT_EQ(kind, (uint32_t)SIM_WAIT_NONE);
  int32_t started = 0;
  EXPECT_EQ(sim_step_start(ctx, &started), ZARN_EBUSY);  // not requested
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(block->active, 1u);
  EXPECT_EQ(block->rate, (uint32_t)SIM_RATE_STEP);
  EXPECT_EQ(block->binding_time, rig->base);
  EXPECT_EQ(block->binding_token, rig->token);
  EXPECT_EQ(rig->world.owner, block);
  EXPECT_EQ(rig->world.rate, 90u);
  // The split is held while the start runs and given back before it returns.
  EXPECT_EQ(session->split_frame_active, 0u);
  // Recording or not, a live session steps at the deadline and takes input before it.
  for (uint32_t recording : {1u, 0u}) {
    rig->replay.recording = recording;
    ASSERT_EQ(sim_step_next_wait(ctx, &deadline, &kind), 0);
    EXPECT_EQ(kind, (uint32_t)SIM_WAIT_DEADLINE) << recording;
    EXPECT_EQ(deadline, rig->base + kPeriod);
  }
}

// Outside the player frame's entries the frame lock is not held: the start reaches the
// step clock only through the frame's admission.
TEST_F(StepFixture, StartRunsTheClockThroughTheFramesAdmission) {
  // The hook is set from a lambda without captures, so it reaches the rig through a static
  // pointer.
  static SimRig* held;
  held = rig.get();
  rig->lock_error = ZARN_EBUSY;
  rig->rider_ops.split_admit = [](void*, RaceSession* s, void* b, int32_t* started) {
    held->journal.push_back("admit");
    // The lock counts as held just for the length of the admission. A clock start from anywhere
    // else would get ZARN_EBUSY.
    held->lock_error = 0;
    int rc = sim_step_clock_start(s, b, started);
    held->lock_error = ZARN_EBUSY;
    return rc;
  };
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(block->active, 1u);
  EXPECT_EQ(session->staging.clock.started, 1u);
  // One admission is enough for the whole start.
  EXPECT_EQ(std::count(rig->journal.begin(), rig->journal.end(), std::string("admit")), 1);
}

TEST_F(StepFixture, StartWithAMovedBindingFailsOnce) {
  ASSERT_EQ(sim_step_request_start(ctx, rig->base, rig->token), 0);
  // Changes the binding between request and start. The start compares the two and refuses with
  // ZARN_NOT_NOW, which the failure line prints as 16385.
  rig->token += 1;
  StderrCapture err;
  int32_t started = 0;
  EXPECT_EQ(sim_step_start(ctx, &started), ZARN_NOT_NOW);
  // The second call gets the stored error back and prints nothing, hence the count of 1 below.
  EXPECT_EQ(sim_step_start(ctx, &started), ZARN_NOT_NOW);
  std::string text = err.text();
  EXPECT_EQ(count_of(text, "NATIVE_SIM_FAILURE error=16385 stage=0"), 1u) << text;
}

TEST_F(StepFixture, StartNeedsAStepPhase) {
  // Free riding is not a phase the block steps in, so the start ends in ZARN_ENOTSUP, printed as
  // 129.
  session->phase = session->phase_check = RACE_PHASE_FREERIDE;
  StderrCapture err;
  EXPECT_EQ(start(), ZARN_ENOTSUP);
  EXPECT_NE(err.text().find("NATIVE_SIM_FAILURE error=129"), std::string::npos);
}

TEST_F(StepFixture, StepsCommitInOrder) {
  ASSERT_EQ(start(), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(step(), 0) << i;
  // Block, session and world each keep a count of their own, and all have to agree after each
  // step. The phase is back at 0, ready for the next one.
  EXPECT_EQ(block->committed, 6u);
  EXPECT_EQ(session->sim.committed_steps, 6u);
  EXPECT_EQ(rig->world.count, 6u);
  EXPECT_EQ(rig->steps.size(), 6u);
  EXPECT_EQ(block->phase, 0u);
  EXPECT_EQ(session->split_frame_active, 0u);
}

// A manager starting the run's recording is checked at the first entry and taken live only
// once the start is through; a manager that is not untouched keeps the block idle.
TEST_F(StepFixture, StartChecksAStartingManagerAndTakesItLive) {
  rig->replay.state = 12;
  // With the plain check refusing, the start can succeed only if it asks the manager through the
  // start check.
  rig->replay.can_step = ZARN_ENOTSUP;  // what a starting manager answers to the plain check
  ASSERT_EQ(start(), 0);
  // "start 0" is the check and "start 1" takes the manager live, which also leaves its state at 0.
  EXPECT_EQ(rig->replay_calls, (std::vector<std::string>{"start 0", "start 1"}));
  EXPECT_EQ(rig->replay.state, 0u);

  auto other = sim_rig_make();
  sim_rig_add_human(other.get(), nullptr, 0, 0);
  other->session->phase = other->session->phase_check = RACE_PHASE_PRERACE;
  other->now = other->base + 1;
  sim_rig_feed(other.get(), other->now);
  other->replay.state = 12;
  // The check itself refuses here, so "start 1" must not follow and the block must stay inactive.
  other->start_check_error = ZARN_NOT_NOW;
  ASSERT_EQ(sim_step_request_start(other->ctx, other->base, other->token), 0);
  StderrCapture err;
  int32_t started = 0;
  EXPECT_EQ(sim_step_start(other->ctx, &started), ZARN_NOT_NOW);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(other->ctx->sim.active, 0u);
  EXPECT_EQ(other->replay_calls, (std::vector<std::string>{"start 0"}));
  EXPECT_NE(err.text().find("NATIVE_SIM_FAILURE error=16385"), std::string::npos);
}

// A recorded step commits the frame's capture before its point opens and begins its own
// once the point is open; a refused begin drops the point it opened and fails the step.
TEST_F(StepFixture, RecordedStepsCommitThenOpenThenBeginTheirCaptures) {
  rig->replay.recording = 1;
  ASSERT_EQ(start(), 0);
  // Drops the calls made by the start, so that the list below holds those of the two steps.
  rig->replay_calls.clear();
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(rig->replay_calls, (std::vector<std::string>{"commit", "open", "begin", "commit", "open", "begin"}));
  EXPECT_EQ(rig->steps.size(), 2u);
  // Pass 0 refuses the commit, before a point is open; pass 1 refuses the begin, after it has been
  // opened.
  for (int32_t which : {0, 1}) {
    rig->replay_calls.clear();
    (which == 0 ? rig->capture_commit_error : rig->capture_begin_error) = ZARN_EILSEQ;
    StderrCapture err;
    EXPECT_EQ(step(), ZARN_EILSEQ) << which;
    // Still the two good steps in both passes: the first opened nothing, and the second dropped
    // what it had opened.
    EXPECT_EQ(rig->steps.size(), 2u) << which;
    const std::vector<std::string> calls =
        which == 0 ? std::vector<std::string>{"commit"} : std::vector<std::string>{"commit", "open", "begin", "drop"};
    EXPECT_EQ(rig->replay_calls, calls);
    EXPECT_EQ(session->staging.replay, nullptr);
    if (which == 0) {
      EXPECT_NE(err.text().find("NATIVE_SIM_FAILURE error=42"), std::string::npos);
      // The failure latched: later steps answer it without calling the manager again.
      rig->capture_commit_error = 0;
      rig->replay_calls.clear();
      EXPECT_EQ(step(), ZARN_EILSEQ);
      EXPECT_TRUE(rig->replay_calls.empty());
      // A fresh rig for the begin case.
      rig = sim_rig_make();
      ctx = rig->ctx;
      session = rig->session;
      block = &ctx->sim;
      SetUp();
      rig->replay.recording = 1;
      ASSERT_EQ(start(), 0);
      // Two good steps bring the new rig to the same count, so the expected size of 2 holds in
      // pass 1 as well.
      ASSERT_EQ(step(), 0);
      ASSERT_EQ(step(), 0);
    }
  }
}

TEST_F(StepFixture, ClockNotDueAnswers11FromPhase1) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  // 1000 after the last step is far short of the next period of 11111112.
  advance(rig->now + 1000);
  int32_t stepped = 0;
  EXPECT_EQ(sim_step_run(ctx, &stepped), ZARN_EAGAIN);
  // The block waits in phase 1, and waiting is not a failure: first_error stays 0 and the later
  // step carries on from here.
  EXPECT_EQ(block->phase, 1u);
  EXPECT_EQ(stepped, 0);
  EXPECT_EQ(block->first_error, 0);
  EXPECT_EQ(sim_step_run(ctx, &stepped), ZARN_EAGAIN);
  EXPECT_EQ(block->phase, 1u);
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(block->committed, 2u);
}

TEST_F(StepFixture, WorldStepNotDoneFailsOnceWithStage2) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  // The world reports its step as not done, so the block stops in phase 2 and does not commit.
  rig->world_step_done = 0;
  rig->world.current_actor = UINT32_MAX;
  StderrCapture err;
  EXPECT_EQ(step(), ZARN_EIO);
  EXPECT_EQ(block->phase, 2u);
  EXPECT_EQ(step(), ZARN_EIO);  // the first error again
  rig->world_step_done = 1;
  EXPECT_EQ(step(), ZARN_EIO);  // latched: the phase does not move
  EXPECT_EQ(block->phase, 2u);
  // A new error does not replace the first one; the report answers ZARN_EIO and prints nothing
  // more.
  EXPECT_EQ(sim_step_report_failure(ctx, ZARN_ENOMEM), ZARN_EIO);
  std::string text = err.text();
  // Four calls have failed by now, three steps and one report, and they share a single line.
  EXPECT_EQ(count_of(text, "NATIVE_SIM_FAILURE"), 1u) << text;
  EXPECT_NE(text.find("NATIVE_SIM_FAILURE error=5 stage=2 tick=0 committed=1 input=0"), std::string::npos) << text;
  EXPECT_EQ(block->committed, 1u);
}

TEST_F(StepFixture, PhysicsThatLeavesTheStepClaimedFails) {
  ASSERT_EQ(start(), 0);
  // The rig's physics returns without finishing the step. The block finds it still claimed
  // afterwards and fails in stage 3.
  rig->skip_finish = true;
  StderrCapture err;
  EXPECT_EQ(step(), ZARN_NOT_NOW);
  EXPECT_NE(err.text().find("NATIVE_SIM_FAILURE error=16385 stage=3"), std::string::npos);
}

TEST_F(StepFixture, BindingMovePausesAndReleaseHandsBack) {
  ASSERT_EQ(start(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(step(), 0);
  EXPECT_EQ(sim_step_binding_check(ctx), 0);  // unchanged
  // After the third deadline and 7111112 before the fourth, so the pause falls between two steps.
  uint64_t at = rig->base + kPeriod * 3 + 4000000;
  ASSERT_EQ(rebind(at), 0);
  EXPECT_EQ(block->paused, 1u);
  EXPECT_EQ(session->staging.clock.paused, 1u);
  uint64_t deadline = 0;
  uint32_t kind = 0;
  ASSERT_EQ(sim_step_next_wait(ctx, &deadline, &kind), 0);
  EXPECT_EQ(kind, (uint32_t)SIM_WAIT_PAUSED);
  int32_t stepped = 0;
  // A paused block refuses to step with ZARN_EBUSY, and this does not spoil the release that
  // follows.
  EXPECT_EQ(sim_step_run(ctx, &stepped), ZARN_EBUSY);
  rig->journal.clear();
  StderrCapture err;
  StepResult r = {};
  ASSERT_EQ(schedule_release(ctx, &r, 0), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(block->rate, (uint32_t)SIM_RATE_FRAME);
  EXPECT_EQ(block->active, 0u);
  EXPECT_EQ(block->committed, 0u);
  EXPECT_EQ(session->staging.owner, nullptr);
  EXPECT_EQ(rig->world.owner, nullptr);
  std::vector<std::string> order;
  for (const std::string& j : rig->journal) {
    // Model resets are left out, so their number and place are not part of what this test fixes.
    if (j != "model_reset") order.push_back(j);
  }
  // The riders are checked first and let go last, after contact, world and the stepping period
  // have been given back.
  EXPECT_EQ(order, (std::vector<std::string>{"player", "contact", "world", "stepping_close", "player_release"}));
  EXPECT_EQ(err.text(), "");
  // Done at once afterwards.
  ASSERT_EQ(schedule_release(ctx, &r, 0), 0);
  EXPECT_EQ(r.done, 1u);
}

// A run that ends (transition 5) has the recording manager release its last capture from
// the handoff's release, before the owners; a refused release hands nothing back. Other
// transitions, and the tick's release, leave the manager alone.
TEST_F(StepFixture, TheHandoffsReleaseOfAnEndingRunReleasesTheLastCapture) {
  rig->replay.recording = 1;
  rig->replay.checkpoints = 1;
  ASSERT_EQ(start(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(step(), 0);
  ASSERT_EQ(rebind(rig->base + kPeriod * 3 + 4000000), 0);
  StepResult r = {};
  // Set after the pause, while the block still waits for its release.
  block->pending_transition = 5;
  rig->capture_release_error = ZARN_NOT_NOW;
  rig->replay_calls.clear();
  rig->journal.clear();
  EXPECT_EQ(schedule_release(ctx, &r, 0), ZARN_NOT_NOW);
  // The manager is asked before the owners, so its refusal leaves the block active and lets the
  // same release be tried again.
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(rig->replay_calls, (std::vector<std::string>{"release"}));
  EXPECT_EQ(std::count(rig->journal.begin(), rig->journal.end(), std::string("player")), 0);
  EXPECT_EQ(block->active, 1u);
  rig->capture_release_error = 0;
  // The tick's release runs inside the scheduler. The pending transition is still 5, so it is the
  // kind of release that keeps the manager out of it.
  block->in_scheduler = 1;
  rig->replay_calls.clear();
  EXPECT_EQ(schedule_release(ctx, &r, 1), 0);  // the tick's release
  EXPECT_TRUE(rig->replay_calls.empty());
  EXPECT_EQ(r.done, 1u);
}

TEST_F(StepFixture, TheHandoffsReleaseCallsTheManagerBeforeTheOwners) {
  rig->replay.recording = 1;
  rig->replay.checkpoints = 1;
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(rebind(rig->base + kPeriod + 4000000), 0);
  block->pending_transition = 5;
  rig->replay_calls.clear();
  StepResult r = {};
  ASSERT_EQ(schedule_release(ctx, &r, 0), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig->replay_calls, (std::vector<std::string>{"release"}));
  // The same sequence with a capture at hand, but with transitions that do not end the run: the
  // manager must not be called.
  for (uint32_t transition : {0u, 4u}) {
    auto other = sim_rig_make();
    // The previous rig moves into other and is destroyed at the end of the pass; the pointers
    // below have to follow the new one.
    std::swap(rig, other);
    ctx = rig->ctx;
    session = rig->session;
    block = &ctx->sim;
    SetUp();
    rig->replay.recording = 1;
    rig->replay.checkpoints = 1;
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(rebind(rig->base + kPeriod + 4000000), 0);
    block->pending_transition = transition;
    rig->replay_calls.clear();
    ASSERT_EQ(schedule_release(ctx, &r, 0), 0) << transition;
    EXPECT_TRUE(rig->replay_calls.empty()) << transition;
  }
}

// The release resets the block's run, such as the rate, but carries this word over unchanged.
TEST_F(StepFixture, KeptWordSurvivesTheRelease) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  block->kept = 0xABCD;
  ASSERT_EQ(rebind(rig->now + 5000000), 0);
  StepResult r = {};
  ASSERT_EQ(schedule_release(ctx, &r, 0), 0);
  EXPECT_EQ(block->kept, 0xABCDu);
  EXPECT_EQ(block->rate, (uint32_t)SIM_RATE_FRAME);
}

TEST_F(StepFixture, InputOwnerNotReadyIsCleanAndQuiet) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(rebind(rig->now + 5000000), 0);
  // An input owner that is not ready yet is no failure: the release answers ZARN_EAGAIN with clean
  // set, prints nothing and keeps the block active, so a later try can finish it.
  rig->channels[1]->binding_error = ZARN_EAGAIN;
  StderrCapture err;
  StepResult r = {};
  EXPECT_EQ(schedule_release(ctx, &r, 0), ZARN_EAGAIN);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(block->active, 1u);
  rig->channels[1]->binding_error = 0;
  ASSERT_EQ(schedule_release(ctx, &r, 0), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(StepFixture, FailingOwnersPrintTheirLine) {
  struct Case {
    const char* owner;
    // Names the rig field that makes this owner fail, so one loop can serve all three.
    int32_t SimRig::*field;
    int32_t error;
    // The returned value can differ from the owner's error: ZARN_EBUSY comes back as ZARN_ENOTSUP,
    // while ZARN_NOT_NOW is passed through.
    int want;
  };
  const Case cases[] = {
      {"player", &SimRig::step_ready_error, ZARN_EBUSY, ZARN_ENOTSUP},
      {"contact", &SimRig::contact_error, ZARN_NOT_NOW, ZARN_NOT_NOW},
      {"world", &SimRig::release_accept_error, ZARN_EBUSY, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    auto local = sim_rig_make();
    SimRig* r = local.get();
    sim_rig_add_human(r, nullptr, 0, 0);
    r->session->phase = r->session->phase_check = RACE_PHASE_PRERACE;
    r->now = r->base + 1;
    sim_rig_feed(r, r->now);
    ASSERT_EQ(sim_step_request_start(r->ctx, r->base, r->token), 0);
    int32_t started = 0;
    ASSERT_EQ(sim_step_start(r->ctx, &started), 0);
    // A changed token is enough to count as a moved binding and to pause the block, even with the
    // base unchanged.
    r->token += 1;
    r->now += 3000000;
    ASSERT_EQ(sim_step_binding_check(r->ctx), 0);
    r->*c.field = c.error;
    // Gives the steps= field of the line a value that cannot be mistaken for an unset one.
    r->session->sim.pending_steps = 4;
    StderrCapture err;
    StepResult res = {};
    EXPECT_EQ(schedule_release(r->ctx, &res, 0), c.want) << c.owner;
    EXPECT_EQ(res.done, 0u);
    // The line carries the owner's own error, not the value the release returns.
    std::string want = std::string("schedule release failed: owner=") + c.owner + " error=" +
                       std::to_string(c.error) + " pending=0 steps=4\n";
    EXPECT_EQ(err.text(), want);
  }
}

TEST_F(StepFixture, FailingInputOwnerPrintsItsLine) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(rebind(rig->now + 5000000), 0);
  // Unlike ZARN_EAGAIN from the same place, ZARN_EBUSY is a real failure: it is printed as 16 and
  // returned as ZARN_ENOTSUP. The input owner's line has no steps field.
  rig->channels[0]->binding_error = ZARN_EBUSY;
  StderrCapture err;
  StepResult r = {};
  EXPECT_EQ(schedule_release(ctx, &r, 0), ZARN_ENOTSUP);
  EXPECT_EQ(err.text(), "schedule release failed: owner=input error=16 pending=0\n");
}

TEST_F(StepFixture, ReleaseNeedsThePausedBlock) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  StepResult r = {};
  // The block is active but was never paused, so there is no point at which its input could be
  // handed over.
  EXPECT_EQ(schedule_release(ctx, &r, 1), ZARN_ENOTSUP);
  EXPECT_EQ(r.done, 0u);
}

TEST_F(StepFixture, SchedulerRunsOnlyInItsStage) {
  ASSERT_EQ(sim_step_schedule(ctx), 0);  // nothing to do
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(rebind(rig->now + 5000000), 0);
  block->pending_transition = 14;
  // Refused outside the scheduler's stage and not latched, so the same call succeeds once
  // in_scheduler is set.
  EXPECT_EQ(sim_step_schedule(ctx), ZARN_NOT_NOW);
  block->in_scheduler = 1;
  // Read before the call, since the block has to note the session it is released from, to resume
  // it later.
  uint64_t serial = session->session_serial;
  ASSERT_EQ(sim_step_schedule(ctx), 0);
  EXPECT_EQ(block->resume_session, serial);
  EXPECT_EQ(block->rate, (uint32_t)SIM_RATE_FRAME);
}

TEST_F(StepFixture, StopQuiescesAndClosesThePeriod) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  // A stop in the middle of a run is put off: ZARN_EBUSY with clean set tells the caller to try
  // again.
  block->running = 1;
  StepResult r = {};
  EXPECT_EQ(sim_step_stop(ctx, &r), ZARN_EBUSY);
  EXPECT_EQ(r.clean, 1u);
  block->running = 0;
  rig->stepping_close_done = 0;
  // The stop may take several calls. It returns 0 with done at 0 while the period is still
  // closing, and a start in that time is answered with ZARN_ECANCELED.
  ASSERT_EQ(sim_step_stop(ctx, &r), 0);
  EXPECT_EQ(r.done, 0u);
  int32_t started = 0;
  EXPECT_EQ(sim_step_start(ctx, &started), ZARN_ECANCELED);
  rig->stepping_close_done = 1;
  ASSERT_EQ(sim_step_stop(ctx, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(block->rate, (uint32_t)SIM_RATE_FRAME);
  EXPECT_EQ(block->stop, 0u);
  // Counted over all the stop calls so far: a repeated stop does not quiesce again.
  EXPECT_EQ(std::count(rig->journal.begin(), rig->journal.end(), "quiesce"), 1);
  EXPECT_EQ(rig->world.owner, nullptr);
  ASSERT_EQ(sim_step_stop(ctx, &r), 0);  // nothing left
  EXPECT_EQ(r.done, 1u);
}

TEST_F(StepFixture, HandoffResumesTheClock) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(step(), 0);
  uint64_t at = rig->now + 5000000;
  ASSERT_EQ(rebind(at), 0);
  ASSERT_EQ(sim_step_handoff(ctx, 1), 0);
  // The pause is kept in both the block and the staging's clock, and the handoff has to clear it
  // in both.
  EXPECT_EQ(block->paused, 0u);
  EXPECT_EQ(session->staging.clock.paused, 0u);
}

TEST(SimRacePhase, StepCheck) {
  struct Case {
    // The rows below fill these in order: phase, confirmed, previous, pending, then tick,
    // countdown and the expected answer.
    uint32_t phase, confirmed, previous, pending;
    uint32_t tick;
    int32_t countdown;
    int want;
  };
  // Phase and confirmed phase have to agree. A countdown passes at 179 ticks and not at 180. A
  // race passes at tick 0 and not at 1, while the prerace row passes at tick 5. A phase just
  // entered from another passes with pending 4, as in the second race row.
  const Case cases[] = {
      {RACE_PHASE_PRERACE, RACE_PHASE_PRERACE, 0, 0, 5, 0, 0},
      {RACE_PHASE_PRERACE, RACE_PHASE_COUNTDOWN, 0, 0, 0, 0, ZARN_NOT_NOW},
      {RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, 0, 0, 179, 0},
      {RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, 4, 0, 10, 0},
      {RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, 0, 0, 180, ZARN_NOT_NOW},
      {RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, RACE_PHASE_PRERACE, 0, 0, 0, ZARN_NOT_NOW},
      {RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, RACE_PHASE_COUNTDOWN, 5, 0, 0, ZARN_NOT_NOW},
      {RACE_PHASE_RACE, RACE_PHASE_RACE, RACE_PHASE_RACE, 0, 0, 0, 0},
      {RACE_PHASE_RACE, RACE_PHASE_RACE, RACE_PHASE_COUNTDOWN, 4, 0, 0, 0},
      {RACE_PHASE_RACE, RACE_PHASE_RACE, RACE_PHASE_RACE, 0, 1, 0, ZARN_NOT_NOW},
      {RACE_PHASE_RACE, RACE_PHASE_RACE, RACE_PHASE_COUNTDOWN, 0, 0, 0, ZARN_NOT_NOW},
      {RACE_PHASE_FREERIDE, RACE_PHASE_FREERIDE, 0, 0, 0, 0, ZARN_ENOTSUP},
      {RACE_PHASE_END_RACE, RACE_PHASE_END_RACE, 0, 0, 0, 0, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    RaceSession s;
    // Fields a row does not name are 0, so each answer depends on the row alone.
    memset(&s, 0, sizeof(s));
    s.phase = c.phase;
    s.phase_check = c.confirmed;
    s.previous_phase = c.previous;
    s.sim.pending_phase = c.pending;
    s.tick = c.tick;
    s.countdown_ticks = c.countdown;
    EXPECT_EQ(race_phase_step_check(&s), c.want) << c.phase << " " << c.previous << " " << c.pending;
  }
  RaceSession s;
  memset(&s, 0, sizeof(s));
  s.phase = s.phase_check = RACE_PHASE_PRERACE;
  EXPECT_EQ(race_phase_release_check(&s, 0), ZARN_ENOTSUP);  // groups not settled
  // Transition 4 passes with the groups unsettled, while transition 0 has to wait for them.
  EXPECT_EQ(race_phase_release_check(&s, 4), 0);
  s.sim.groups_settled = 1;
  EXPECT_EQ(race_phase_release_check(&s, 0), 0);
  // A tick other than 0 refuses the release again, even with the groups settled.
  s.tick = 3;
  EXPECT_EQ(race_phase_release_check(&s, 0), ZARN_ENOTSUP);
}

}  // namespace
