/*
 * Drives physics_stage_run through whole steps and checks the order of its phases, what it keeps
 * after a failure and what it refuses before it starts. StageDouble replaces the stage's ops and
 * the ground mode bodies, so the journal shows the path control took: the chain first, without a
 * word, then phases 2 to 7 over the riders, then the blend. An error after prepare stays in the
 * step record, while a refusal in prepare leaves the record idle. The last test runs without the
 * double and clears the kept error through player_frame_physics_stop.
 */
#include "game/rider/frame/physics_stage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/step_session.h"

namespace {

// The stage's neighbours as a journal of "phase:rider" words, with scripted answers.
struct StageDouble {
  StepSession* rig = nullptr;
  std::vector<std::string> journal;
  std::vector<int> chain_script;  // answers of the chain (16 waits), then done
  int chain_calls = 0;
  const Rider* scoped = nullptr;
  // No call is noted as phase 0, so with these defaults every noted call answers 0.
  int fail_phase = 0, fail_rider = -1, fail_rc = 0;
  void (*during)(StageDouble*, int phase, int rider) = nullptr;
  int blends = 0, finishes = 0;
  PhysicsStageOps ops = *physics_stage_ops_unbuilt();
  const PhysicsStageOps* before = nullptr;
  RiderModeBodies bodies = {};
  const RiderModeBodies* bodies_before = nullptr;

  static StageDouble* of(void* c) { return static_cast<StageDouble*>(c); }
  // Looks the rider up in the step record, so the journal shows the stage's own order; a rider
  // outside the record gives -1.
  int position(const Rider* r) const {
    const PhysicsStepRecord* rec = physics_step_record(rig->s);
    for (uint32_t i = 0; i < rec->count; ++i)
      if (rec->riders[i] == r) return (int)i;
    return -1;
  }
  // The word is written first, then the hook runs, then the answer is chosen. A call that fails or
  // moves the world therefore still leaves its word.
  int note(int phase, const Rider* r) {
    int i = position(r);
    journal.push_back(std::to_string(phase) + ":" + std::to_string(i));
    if (during) during(this, phase, i);
    return phase == fail_phase && i == fail_rider ? fail_rc : 0;
  }

  explicit StageDouble(StepSession* s) : rig(s) {
    ops.context = this;
    ops.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->rig->context_of_step();
      return 0;
    };
    ops.chain = [](void* c, RaceSession*, uint32_t* done, PhysicsStepRecord*) {
      StageDouble* d = of(c);
      // Each call uses up one scripted answer; a zero or the end of the script reports done. With
      // two waits scripted, the third call finishes the chain.
      int n = d->chain_calls++;
      *done = 0;
      if (n < (int)d->chain_script.size() && d->chain_script[n] != 0) return d->chain_script[n];
      *done = 1;
      return 0;
    };
    ops.scope_driven = [](void* c, const Rider* r) { return r == of(c)->scoped ? 1 : 0; };
    ops.animation_advance = [](void* c, Rider* r, const RiderStepContext*) { return of(c)->note(3, r); };
    ops.pose_apply = [](void* c, Rider* r, const RiderStepContext*, PoseSample* s) {
      // Marks the sample, so that a test can see the finished step clear it again.
      s->sampled = 1;
      return of(c)->note(4, r);
    };
    // Leaves no word, so the offset move does not show in the journal.
    ops.offset_move = [](void*, Rider*, const RiderStepContext*, PoseSample*) { return 0; };
    ops.publish = [](void* c, Rider* r, const StepIdentity*, const PoseSample*, void** model) {
      *model = r;
      return of(c)->note(6, r);
    };
    ops.contacts = [](void* c, RaceSession*, Rider* r) { return of(c)->note(7, r); };
    ops.air_blend = [](void* c, PhysicsStepRecord* rec) {
      StageDouble* d = of(c);
      ++d->blends;
      // The blend still sees the whole step.
      EXPECT_EQ(rec->state, PHYSICS_STEP_LAST_PHASE);
      d->journal.push_back("blend");
      return 0;
    };
    ops.step_finish = [](void* c, RaceSession*) {
      ++of(c)->finishes;
      return 0;
    };
    before = physics_stage_ops_install(&ops);
    // Every rider in mode 0: its stage bodies go to the journal as phases 2 and 5.
    static StageDouble* current;
    // The bodies capture nothing and ignore their context, so they find the journal through this
    // static, which points to the double built last. In tests with a second rig, the words
    // therefore go to d2 and not to the fixture's d.
    current = this;
    bodies.ground_first = [](void*, Rider* r, const RiderPhysicsContext*) { return current->note(2, r); };
    bodies.ground_second = [](void*, Rider* r, const RiderPhysicsContext*) { return current->note(5, r); };
    bodies_before = rider_mode_bodies_install(&bodies);
  }
  ~StageDouble() {
    // Doubles can nest: the inner one puts back the outer one's tables when its scope ends.
    physics_stage_ops_install(before);
    rider_mode_bodies_install(bodies_before);
  }
};

struct Stage : ::testing::Test {
  // Declared before d, which takes its address and is destroyed first.
  StepSession rig;
  StageDouble d{&rig};
  std::vector<Rider*> riders;
  // The first two riders are human and the rest computer riders, so make(3) gives two and one.
  // Ground mode is what brings phases 2 and 5 into the journal.
  void make(int n) {
    for (int i = 0; i < n; ++i) riders.push_back(i < 2 ? rig.add_human() : rig.add_computer());
    for (Rider* r : riders) r->mode.mode = RIDER_MODE_GROUND;
    rig.frame_begin();
  }
  int run(uint32_t* done) { return physics_stage_run(rig.s, done); }
  std::string journal() const {
    std::string out;
    for (const std::string& w : d.journal) out += (out.empty() ? "" : " ") + w;
    return out;
  }
};

TEST_F(Stage, EveryPhaseRunsOverAllRidersBeforeTheNextAndTheStepFinishes) {
  make(3);
  uint32_t done = 0;
  const uint64_t serial = rig.s->physics.serial;
  ASSERT_EQ(run(&done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(journal(), "2:0 2:1 2:2 3:0 3:1 3:2 4:0 4:1 4:2 5:0 5:1 5:2 6:0 6:1 6:2 7:0 7:1 7:2 blend");
  EXPECT_EQ(rig.s->physics.serial, serial + 1);
  EXPECT_EQ(rig.s->physics.last_finished_serial, serial + 1);
  EXPECT_EQ(rig.s->physics.last_finished_tick, rig.s->tick);
  EXPECT_EQ(rig.s->physics.last_finished, 1u);
  // The record is zeroed for the next step, and a step at 60 finishes no staged step.
  const PhysicsStepRecord* r = rig.record();
  EXPECT_EQ(r->state, PHYSICS_STEP_IDLE);
  EXPECT_EQ(r->published_models[0], nullptr);
  EXPECT_EQ(r->samples[0].sampled, 0u);
  EXPECT_EQ(d.finishes, 0);
  // The next step is prepared anew; it continues the tick.
  d.journal.clear();
  ASSERT_EQ(run(&done), ZARN_OK);
  EXPECT_EQ(rig.s->physics.last_finished_serial, serial + 2);
}

TEST_F(Stage, NoRidersStillReachesTheLastPhaseAndTheBlend) {
  make(0);
  uint32_t done = 0;
  ASSERT_EQ(run(&done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(journal(), "blend");
}

TEST_F(Stage, AScopeDrivenRiderGetsBothStagesAndPublicationOnly) {
  make(2);
  d.scoped = riders[1];
  uint32_t done = 0;
  ASSERT_EQ(run(&done), ZARN_OK);
  // Rider 1 misses only the animation (3) and the pose (4). Its stage bodies, its publication and
  // its contacts (7:1) still run.
  EXPECT_EQ(journal(), "2:0 2:1 3:0 4:0 5:0 5:1 6:0 6:1 7:0 7:1 blend");
}

TEST_F(Stage, AWaitingChainIsResumedAndAFailingOneIsKept) {
  make(2);
  d.chain_script = {ZARN_EBUSY, ZARN_EBUSY};
  uint32_t done = 0;
  EXPECT_EQ(run(&done), ZARN_EBUSY);
  EXPECT_EQ(run(&done), ZARN_EBUSY);
  // A wait is not an error: the record stays prepared with error 0, so each run asks the chain
  // again, three calls for three runs.
  EXPECT_EQ(rig.record()->error, 0);
  EXPECT_EQ(rig.record()->state, PHYSICS_STEP_PREPARED);
  EXPECT_EQ(run(&done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(d.chain_calls, 3);
}

TEST_F(Stage, FailuresAfterPrepareAreKeptUntilTheStop) {
  struct Case {
    const char* name;
    int phase, rider, rc;
    const char* journal;
  } cases[] = {
      {"chain", 1, -1, 7, ""},
      {"stage 1 of rider 1", 2, 1, 5, "2:0 2:1"},
      {"publication of rider 0", 6, 0, 120, "2:0 2:1 3:0 3:1 4:0 4:1 5:0 5:1 6:0"},
      {"contacts of the last rider", 7, 1, 12, "2:0 2:1 3:0 3:1 4:0 4:1 5:0 5:1 6:0 6:1 7:0 7:1"},
  };
  for (const Case& c : cases) {
    StepSession rig2;
    StageDouble d2(&rig2);
    rig2.add_human()->mode.mode = RIDER_MODE_GROUND;
    rig2.add_human()->mode.mode = RIDER_MODE_GROUND;
    rig2.frame_begin();
    // The chain has no rider and writes no word, so its failure goes through the script and its
    // expected journal is empty.
    if (c.phase == 1) d2.chain_script = {c.rc};
    d2.fail_phase = c.phase;
    d2.fail_rider = c.rider;
    d2.fail_rc = c.rc;
    uint32_t done = 0;
    EXPECT_EQ(physics_stage_run(rig2.s, &done), c.rc) << c.name;
    EXPECT_EQ(done, 0u) << c.name;
    std::string j;
    for (const std::string& w : d2.journal) j += (j.empty() ? "" : " ") + w;
    EXPECT_EQ(j, c.journal) << c.name;
    EXPECT_EQ(d2.blends, 0) << c.name;
    // Kept: the next run answers at once and runs nothing.
    d2.journal.clear();
    // From here the double would answer 0 everywhere, and the chain script is used up, so the same
    // code can only come from the record.
    d2.fail_phase = 0;
    EXPECT_EQ(physics_stage_run(rig2.s, &done), c.rc) << c.name;
    EXPECT_TRUE(d2.journal.empty()) << c.name;
    EXPECT_EQ(rig2.record()->running, 0u) << c.name;
  }
}

TEST_F(Stage, ATickMovedDuringARiderFailsTheNextCheckAndIsKept) {
  make(2);
  d.during = [](StageDouble* self, int phase, int rider) {
    if (phase == 3 && rider == 0) ++self->rig->s->tick;
  };
  uint32_t done = 0;
  EXPECT_EQ(run(&done), ZARN_EBUSY);
  EXPECT_EQ(journal(), "2:0 2:1 3:0");
  // A waiting chain answers with the same code, but here it is stored in the record, so a later
  // run does not resume the step.
  EXPECT_EQ(rig.record()->error, ZARN_EBUSY);
  --rig.s->tick;  // even a world moved back stays stopped
  EXPECT_EQ(run(&done), ZARN_EBUSY);
  EXPECT_EQ(journal(), "2:0 2:1 3:0");
}

TEST_F(Stage, AWorldMovedByTheLastRiderStopsTheStepBeforeTheBlend) {
  make(2);
  d.during = [](StageDouble* self, int phase, int rider) {
    // No rider follows this one in the last phase, so the change has to be caught by a check
    // between the loop and the blend.
    if (phase == 7 && rider == 1) ++self->rig->s->physics.step_number;
  };
  uint32_t done = 0;
  EXPECT_EQ(run(&done), ZARN_EBUSY);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(d.blends, 0);
  EXPECT_EQ(rig.record()->error, ZARN_EBUSY);
}

TEST_F(Stage, PrepareRefusesWithoutKeepingAnything) {
  struct Case {
    const char* name;
    void (*setup)(StepSession*);
    int rc;
  } cases[] = {
      {"seven riders in the frame", [](StepSession* s) { s->s->player_frame.count = 7; }, ZARN_ERANGE},
      {"a position without its rider", [](StepSession* s) { s->s->player_frame.riders[1] = nullptr; }, ZARN_ENODATA},
      {"serial exhausted", [](StepSession* s) { s->s->physics.serial = UINT64_MAX; }, ZARN_EOVERFLOW},
      {"step number exhausted", [](StepSession* s) { s->s->physics.step_number = UINT64_MAX; }, ZARN_EOVERFLOW},
      {"no simulation token", [](StepSession* s) { s->s->physics.step_token = nullptr; }, ZARN_EOVERFLOW},
      {"a stage word still set", [](StepSession* s) { s->s->control_stage.error = 5; }, ZARN_EBUSY},
      {"halted", [](StepSession* s) { s->s->physics.halted = 1; }, ZARN_EBUSY},
      {"a step owner at 60", [](StepSession* s) { s->s->staging.owner = s; }, ZARN_EBUSY},
      {"90 without an admitted input",
       [](StepSession* s) {
         s->s->player_frame.split = 1;
         s->s->player_frame.rate = 90;
       },
       ZARN_EBUSY},
      {"an unknown rate",
       [](StepSession* s) {
         s->s->player_frame.split = 1;
         s->s->player_frame.rate = 75;
       },
       ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    StepSession rig2;
    StageDouble d2(&rig2);
    rig2.add_human();
    rig2.add_human();
    rig2.frame_begin();
    // Applied after frame_begin, so each case spoils a frame that was otherwise ready to run.
    c.setup(&rig2);
    // Read after the setup, because one case sets the serial itself to UINT64_MAX and it must stay
    // there.
    const uint64_t serial = rig2.s->physics.serial;
    uint32_t done = 0;
    EXPECT_EQ(physics_stage_run(rig2.s, &done), c.rc) << c.name;
    // Unlike a failure after prepare, a refusal stores no error, so a later run is free to try
    // again.
    EXPECT_EQ(rig2.record()->state, PHYSICS_STEP_IDLE) << c.name;
    EXPECT_EQ(rig2.record()->error, 0) << c.name;
    EXPECT_EQ(rig2.s->physics.serial, serial) << c.name;
    EXPECT_TRUE(d2.journal.empty()) << c.name;
  }
}

// The product's preframe reads the world frame from the course world's render settings and
// then needs the rider's nearby cache over the collision world, which this rig lacks.
TEST(PhysicsStageUnbuilt, TheChainRunsTheRiderStagesAndKeepsTheirFailure) {
  StepSession rig;
  alignas(16) uint8_t module[64] = {};
  rig.context->module = reinterpret_cast<GameModule*>(module);
  WorldHolder holder = {};
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  holder.render_settings = settings;
  rig.context->course_slots.world = &holder;
  rig.add_human()->lifecycle.load_state = 7;
  rig.frame_begin();
  uint32_t done = 0;
  // Null takes out the installed table, so the stage runs on its default ops.
  const PhysicsStageOps* before = physics_stage_ops_install(nullptr);
  EXPECT_EQ(physics_stage_run(rig.s, &done), ZARN_ENODATA);
  EXPECT_EQ(rig.record()->error, ZARN_ENODATA);
  EXPECT_EQ(rig.s->preframe_stage.error, ZARN_ENODATA);
  // The physics stop brings the whole chain back to idle.
  StepResult out = {};
  // The stop itself succeeds and hands over the kept failure in out.error. Only then are the
  // preframe error and the step record back to idle.
  EXPECT_EQ(player_frame_physics_stop(rig.s, &out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_ENODATA);
  EXPECT_EQ(rig.s->preframe_stage.error, 0);
  EXPECT_EQ(rig.record()->state, PHYSICS_STEP_IDLE);
  physics_stage_ops_install(before);
  // holder is destroyed before rig, which was declared first, so the slot must not point to it any
  // longer.
  rig.context->course_slots.world = nullptr;
  free(settings);
}

}  // namespace
