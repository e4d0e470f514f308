/*
 * Runs the player-frame stages and their stops on a test session and checks which rider steps they
 * call, in what order and for which rider. A double installs its own table of rider steps,
 * journals the calls made on riders and can fail one chosen call. Tests begin a frame with some
 * riders, call a stage or stop, then compare the journal, the stage words and the step record.
 * Tests that loop over cases build a new session and double for each, since a kept error would
 * carry over. The last test stands apart and checks the approach channels at two step rates.
 */
#include "game/rider/frame/stage_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/game/rider/frame/journal_text.h"
#include "tests/support/step_session.h"

namespace {

// The rider steps as a journal of "step:position" words, with one scripted failure.
struct StepsDouble {
  // Borrowed, and searched by note() to turn a rider pointer into a position, so the session must
  // outlive the double.
  StepSession* rig;
  std::vector<std::string> journal;
  std::string fail_at;  // "step:position"
  int fail_rc = 0;
  // Starts at a value no test expects, so finding 1 later proves that the look step ran and passed
  // it.
  uint32_t first_pass = 2;
  RiderStageSteps steps = {};
  const RiderStageSteps* before = nullptr;
  static StepsDouble* of(void* c) { return static_cast<StepsDouble*>(c); }
  // The position is found by comparing pointers and stays -1 for a rider the rig does not list.
  // The word is journalled before the failure is decided, so a failing call still shows: with
  // fail_at "in:2" the journal ends in in:2 and fail_rc goes back to the caller. An empty fail_at
  // matches nothing, because every word holds a colon.
  int note(const char* step, const Rider* r) {
    int pos = -1;
    for (size_t i = 0; i < rig->riders.size(); ++i)
      if (rig->riders[i].get() == r) pos = (int)i;
    std::string w = std::string(step) + ":" + std::to_string(pos);
    journal.push_back(w);
    return w == fail_at ? fail_rc : 0;
  }
  explicit StepsDouble(StepSession* s) : rig(s) {
    // The lambdas below capture nothing, so they convert to plain function pointers and reach the
    // object through this context. As the table holds the object's own address, the double must
    // stay where it was built while it is installed.
    steps.context = this;
    // Writes no word, so the expected journals list only the steps that act on a rider.
    steps.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->rig->context_of_step();
      return 0;
    };
    steps.preframe = [](void* c, Rider* r, const PhysicsStepRecord*) { return of(c)->note("pre", r); };
    steps.control = [](void* c, Rider* r, const RiderStepContext*) { return of(c)->note("in", r); };
    steps.settle = [](void* c, Rider* r, const RiderStepContext*) { return of(c)->note("set", r); };
    steps.rate_look = [](void* c, Rider* r, const RiderStepContext*, const PhysicsStepRate*, uint32_t first) {
      of(c)->first_pass = first;
      return of(c)->note("look", r);
    };
    steps.rider_stop = [](void* c, RaceSession*, Rider* r) { return of(c)->note("stop", r); };
    before = rider_stage_steps_install(&steps);
  }
  // Puts back the table that was in place before, which lets a double built inside a test sit on
  // top of the fixture's and give way to it at the end of its scope.
  ~StepsDouble() { rider_stage_steps_install(before); }
  std::string text() const { return journal_text(journal); }
};

struct Chain : ::testing::Test {
  StepSession rig;
  // Declared after the rig it points to, so it is destroyed first, while the rig still exists.
  StepsDouble d{&rig};
  // Belongs to the fixture, so it outlives the sessions built inside a test body whose context
  // points at it.
  alignas(16) uint8_t module[64] = {};
  std::vector<Rider*> riders;
  // n riders (the first two human) in a begun frame of the session, listed in `out` if given.
  void begin(StepSession* s, int n, std::vector<Rider*>* out = nullptr) {
    s->context->module = reinterpret_cast<GameModule*>(module);
    for (int i = 0; i < n; ++i) {
      Rider* r = i < 2 ? s->add_human() : s->add_computer();
      if (out) out->push_back(r);
    }
    s->frame_begin();
  }
  void make(int n) { begin(&rig, n, &riders); }
  int animation(uint32_t* done, PhysicsStepRecord* record = nullptr) {
    return player_frame_animation_stage(rig.s, done, record);
  }
};

TEST_F(Chain, TheAnimationStageDrivesTheWholeChainInOrder) {
  make(2);
  uint32_t done = 0;
  ASSERT_EQ(animation(&done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  // Each step runs for all riders before the next step begins; the chain does not take one rider
  // through all its steps.
  EXPECT_EQ(d.text(), "pre:0 pre:1 in:0 in:1 set:0 set:1 look:0 look:1");
  EXPECT_EQ(d.first_pass, 1u);
  const RaceStageWords* w[] = {&rig.s->preframe_stage, &rig.s->input_stage, &rig.s->control_stage,
                               &rig.s->animation_stage};
  // One sum checks state, index and error together: a finished chain leaves all of them at zero in
  // all four stages.
  for (const RaceStageWords* x : w) EXPECT_EQ(x->state + x->index + (uint32_t)x->error, 0u);
}

TEST_F(Chain, AWaitingStartLeavesTheLaterStagesUntouchedAndIsResumed) {
  make(2);
  // At stage 2 the start is still waiting, and at 3 the same call goes through. The preframe stage
  // stays in state 1 meanwhile, which marks it as begun.
  rig.s->player_frame.stage = 2;
  uint32_t done = 0;
  EXPECT_EQ(animation(&done), ZARN_EBUSY);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(d.journal.empty());
  EXPECT_EQ(rig.s->preframe_stage.state, 1u);
  EXPECT_EQ(rig.s->animation_stage.error, 0);  // a wait is never kept
  rig.s->player_frame.stage = 3;
  ASSERT_EQ(animation(&done), ZARN_OK);
  EXPECT_EQ(d.text(), "pre:0 pre:1 in:0 in:1 set:0 set:1 look:0 look:1");
}

TEST_F(Chain, ARiderFailureIsKeptAndTheFinishedRidersAreNotRunAgain) {
  make(4);
  d.fail_at = "in:2";
  d.fail_rc = ZARN_EIO;
  uint32_t done = 0;
  EXPECT_EQ(animation(&done), ZARN_EIO);
  EXPECT_EQ(d.text(), "pre:0 pre:1 pre:2 pre:3 in:0 in:1 in:2");
  EXPECT_EQ(rig.s->input_stage.error, ZARN_EIO);
  // The index stays on the rider that failed, position 2, after riders 0 and 1 went through.
  EXPECT_EQ(rig.s->input_stage.index, 2u);
  d.journal.clear();
  // The double would now succeed, so the EIO below can only come from the error kept in the input
  // stage, whether it is reached through the animation stage or called directly.
  d.fail_at.clear();
  EXPECT_EQ(animation(&done), ZARN_EIO);
  EXPECT_EQ(player_frame_input_stage(rig.s, &done, nullptr), ZARN_EIO);
  EXPECT_TRUE(d.journal.empty());
}

TEST_F(Chain, TheHoldBitAndAMissingRiderAreKept) {
  struct Case {
    const char* name;
    void (*setup)(StepSession*);
    int rc;
  } cases[] = {
      {"hold", [](StepSession* s) { s->s->player_frame.hold = 1; }, ZARN_ENOTSUP},
      {"rider gone", [](StepSession* s) { s->s->player_frame.riders[1] = nullptr; }, ZARN_ENODATA},
      {"rider left the session", [](StepSession* s) { s->s->player_frame.riders[1]->links.race_session = nullptr; },
       ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    StepSession rig2;
    StepsDouble d2(&rig2);
    begin(&rig2, 2);
    c.setup(&rig2);
    uint32_t done = 0;
    EXPECT_EQ(player_frame_animation_stage(rig2.s, &done, nullptr), c.rc) << c.name;
    EXPECT_EQ(rig2.s->preframe_stage.error, c.rc) << c.name;
    // The hold bit is refused before any rider is touched. A bad rider in slot 1 is only met in
    // its turn, so rider 0 has already had its preframe step.
    EXPECT_EQ(d2.text(), c.rc == ZARN_ENOTSUP ? "" : "pre:0") << c.name;
  }
}

TEST_F(Chain, RecordedInputMustCoverExactlyTheStepsRiders) {
  struct Case {
    // One bit for each rider position. Two riders need exactly 0x3: 0x1 lacks rider 1, 0x2 lacks
    // rider 0, and 0x7 has a bit for a rider that is not there.
    uint32_t mask;
    int rc;
  } cases[] = {{0x3u, ZARN_OK}, {0x1u, ZARN_ENODATA}, {0x7u, ZARN_ENODATA}, {0x2u, ZARN_ENODATA}};
  for (const Case& c : cases) {
    StepSession rig2;
    StepsDouble d2(&rig2);
    begin(&rig2, 2);
    ASSERT_EQ(rig2.prepare_running(), ZARN_OK);
    PhysicsStepRecord* r = rig2.record();
    r->rate.code = PHYSICS_RATE_90;  // only the input stage's test reads it
    int playback = 0;
    rig2.s->staging.playback = &playback;
    rig2.s->staging.read_mask = c.mask;
    uint32_t done = 0;
    EXPECT_EQ(player_frame_input_stage(rig2.s, &done, r), c.rc) << c.mask;
    EXPECT_EQ(done, c.rc == ZARN_OK ? 1u : 0u) << c.mask;
  }
}

TEST_F(Chain, TheStageGuardKeepsTheChainOutOfAnotherStep) {
  make(2);
  ASSERT_EQ(rig.prepare_running(), ZARN_OK);
  uint32_t done = 0;
  // Prepared and running: only the step's own record may drive the chain.
  EXPECT_EQ(animation(&done, nullptr), ZARN_EBUSY);
  // The refusal comes before the first rider step, so nothing has to be undone.
  EXPECT_TRUE(d.journal.empty());
}

TEST_F(Chain, ThePhysicsStopRefusesARiderOfAnotherSessionAndKeepsTheRecord) {
  make(3);
  ASSERT_EQ(rig.prepare_running(), ZARN_OK);
  PhysicsStepRecord* r = rig.record();
  // No longer running but still prepared, which is the condition in which the stop has a record to
  // retire.
  r->running = 0;
  r->error = ZARN_EIO;
  RaceSession other = {};
  // The link points at a local session, and is set back below before the second stop.
  riders[2]->links.race_session = &other;
  StepResult out = {};
  EXPECT_EQ(player_frame_physics_stop(rig.s, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(r->state, PHYSICS_STEP_PREPARED);
  EXPECT_EQ(r->running, 0u);
  // The refused stop stays active and the record stays prepared, so calling it again carries on
  // with the same stop.
  EXPECT_EQ(rig.s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active, 1u);
  riders[2]->links.race_session = rig.s;
  d.journal.clear();
  EXPECT_EQ(player_frame_physics_stop(rig.s, &out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);  // the step's kept error is the stop's first
  // Three rounds over the three riders make nine words, one round after another. The journal was
  // cleared first, so all nine belong to the second call.
  EXPECT_EQ(d.text(), "stop:0 stop:1 stop:2 stop:0 stop:1 stop:2 stop:0 stop:1 stop:2");
  EXPECT_EQ(r->state, PHYSICS_STEP_IDLE);
  EXPECT_EQ(r->session, nullptr);
  for (uint32_t k = RACE_QUIESCE_START_STOP; k <= RACE_QUIESCE_PHYSICS_STOP; ++k)
    EXPECT_EQ(rig.s->quiesce[k].active, 0u) << k;
}

TEST_F(Chain, AStopClearsAStagesKeptErrorAndReportsIt) {
  make(2);
  rig.s->control_stage = {2, 1, ZARN_EIO};
  StepResult out = {};
  // The kept error is handed over in out.error while the call itself returns OK, because the stop
  // did succeed.
  EXPECT_EQ(player_frame_control_stop(rig.s, &out, nullptr), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(rig.s->control_stage.state + rig.s->control_stage.index + (uint32_t)rig.s->control_stage.error, 0u);
  d.fail_at = "stop:1";
  d.fail_rc = 12;
  // A failure of the stop step itself is different: it is both returned and stored in error2.
  EXPECT_EQ(player_frame_animation_stop(rig.s, &out, nullptr), 12);
  EXPECT_EQ(out.error2, 12);
}

TEST(ApproachChannels, At90TheStepIsScaledByThePerStepPower) {
  RiderApproach ch[RIDER_APPROACH_CHANNELS] = {};
  for (RiderApproach& c : ch) c = {0.0f, 0.3f, 1.0f};
  // 0.95 + 0.3 would give 1.25, past the target of 1.0, so the value must stop at 1.0.
  ch[1] = {0.95f, 0.3f, 1.0f};  // within a step: lands on the target
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_60);
  rider_approach_channels_advance(ch, &rate);
  EXPECT_EQ(ch[0].value, 0.3f);
  EXPECT_EQ(ch[1].value, 1.0f);
  EXPECT_EQ(ch[18].value, 0.3f);
  // Only the values go back to zero; the step of 0.3 and the target of 1.0 stay for the second
  // rate.
  for (RiderApproach& c : ch) c.value = 0.0f;
  physics_rate_init(&rate, PHYSICS_RATE_90);
  rider_approach_channels_advance(ch, &rate);
  // The product is formed in double and narrowed once, as an exact comparison needs the same
  // rounding. The step comes to about 0.2, two thirds of the 0.3 taken at 60.
  EXPECT_EQ(ch[0].value, (float)(0.3f * (double)rate.exponent));
  EXPECT_EQ(ch[18].value, ch[0].value);
  EXPECT_NEAR(ch[0].value, 0.2f, 1e-6f);
}

}  // namespace
