/*
 * Checks the rules that hold while a physics step is prepared and running, and how the session
 * answers around it. StepSession supplies the session, riders and step record, and
 * StepBridgeDouble supplies the pad frames and counts the references taken and dropped. The usual
 * path is to add riders, bind pads, begin the player frame and prepare the step; many tests then
 * change one field and expect the matching refusal. The rate readers, the stage guard and the
 * rider lookups are tried both inside and outside a step or frame, since their answers differ
 * there.
 */
#include "game/rider/record/physics_step.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/actors/controller_neighbours.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/record/frame_session.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/step_session.h"

namespace {

// Two humans on pads 0 and 1 and a computer rider, in a player frame, with the step
// prepared and running.
struct StepFixture {
  StepBridgeDouble bridge;
  StepSession rig;
  Rider* h0 = rig.add_human();
  Rider* h1 = rig.add_human();
  Rider* cpu = rig.add_computer();
  // The order matters: preparing takes references on the pad frames, so the pads are bound first,
  // and the frame is begun before the step is prepared. The final check proves that the untouched
  // state passes, so a later refusal comes from the change a test makes.
  StepFixture() {
    rig.bind_pad(0, 0, &bridge);
    rig.bind_pad(1, 1, &bridge);
    rig.frame_begin();
    EXPECT_EQ(rig.prepare_running(), ZARN_OK);
    EXPECT_EQ(player_frame_step_check(rig.s), ZARN_OK);
  }
};
struct StepTest : ::testing::Test, StepFixture {};

// Each row gets a fresh StepFixture, applies one move and asks player_frame_step_check again.
// ZARN_EBUSY answers a state that moved away from the one prepared, ZARN_EINVAL a record whose own
// values do not fit together, and ZARN_ENOTSUP a rate other than the supported ones.
TEST_F(StepTest, EveryMoveUnderTheStepFailsTheNextCheck) {
  struct Case {
    const char* name;
    std::function<void(StepFixture*)> move;
    int rc;
  } cases[] = {
      {"session tick", [](StepFixture* f) { ++f->rig.s->tick; }, ZARN_EBUSY},
      {"roster slot", [](StepFixture* f) { f->rig.s->riders[5] = f->h0; }, ZARN_EBUSY},
      {"group count", [](StepFixture* f) { f->rig.s->event_rider_count = 1; }, ZARN_EBUSY},
      {"replay count", [](StepFixture* f) { ++f->rig.s->replay_rider_count; }, ZARN_EBUSY},
      {"frame start tick", [](StepFixture* f) { --f->rig.s->player_frame.start_tick; }, ZARN_EBUSY},
      {"frame ended", [](StepFixture* f) { f->rig.s->player_frame.active = 0; }, ZARN_EBUSY},
      {"session step number", [](StepFixture* f) { ++f->rig.s->physics.step_number; }, ZARN_EBUSY},
      {"another simulation", [](StepFixture* f) { ++f->rig.s->physics.step_count; }, ZARN_EBUSY},
      {"a later serial", [](StepFixture* f) { ++f->rig.s->physics.serial; }, ZARN_EBUSY},
      {"serial already finished", [](StepFixture* f) { f->rig.s->physics.last_finished_serial = f->rig.s->physics.serial; },
       ZARN_EBUSY},
      {"record not prepared", [](StepFixture* f) { f->rig.record()->state = 0; }, ZARN_EBUSY},
      {"rider of another session", [](StepFixture* f) { f->cpu->links.race_session = nullptr; }, ZARN_EBUSY},
      {"staged step at 60", [](StepFixture* f) { f->rig.record()->staged_deadline = 5; }, ZARN_EINVAL},
      {"step length one unit high",
       [](StepFixture* f) {
         // Adding one to the bit pattern gives the next float up, the smallest change possible, so
         // the check has to compare the step length exactly and not within a tolerance.
         f->rig.record()->rate.step_seconds = x87_from_bits32(x87_bits32(f->rig.record()->rate.step_seconds) + 1);
       },
       ZARN_EINVAL},
      {"rate 61", [](StepFixture* f) { f->rig.record()->identity.rate = 61; }, ZARN_ENOTSUP},
      {"no token", [](StepFixture* f) { f->rig.record()->identity.token = nullptr; }, ZARN_EINVAL},
      // At 90 the staged simulation step decides; none is claimed here.
      {"staged step gone",
       [](StepFixture* f) {
         // Rate and identity are both moved to 90 so that they agree with each other, leaving the
         // unclaimed simulation step as the reason to refuse.
         PhysicsStepRecord* r = f->rig.record();
         physics_rate_init(&r->rate, PHYSICS_RATE_90);
         r->identity.rate = 90;
       },
       ZARN_EBUSY},
      {"90 with a step length of 1/90 plus one unit",
       [](StepFixture* f) {
         PhysicsStepRecord* r = f->rig.record();
         physics_rate_init(&r->rate, PHYSICS_RATE_90);
         r->identity.rate = 90;
         // The staged step is unclaimed here too, yet the answer is ZARN_EINVAL and not
         // ZARN_EBUSY, so the step length is judged first.
         r->rate.step_seconds = x87_from_bits32(0x3C360B62u);
       },
       ZARN_EINVAL},
      {"binding frame no longer the bridge's", [](StepFixture* f) { f->rig.bindings[1].frame = &f->bridge.frames[3]; },
       ZARN_EBUSY},
      {"binding port changed", [](StepFixture* f) { f->rig.bindings[0].port = 2; }, ZARN_EBUSY},
      {"binding replaced", [](StepFixture* f) { f->h1->select.port_binding = &f->rig.bindings[4]; }, ZARN_EBUSY},
      {"a rider gained a pad", [](StepFixture* f) {
         // The computer rider had no binding when the step was prepared, so even a well-formed new
         // one counts as a change.
         f->rig.bindings[4].frame = &f->bridge.frames[2];
         f->cpu->select.port_binding = &f->rig.bindings[4];
       }, ZARN_EBUSY},
      {"stale snapshot", [](StepFixture* f) { ++f->bridge.snapshot; }, 18},
  };
  for (const Case& c : cases) {
    StepFixture f;
    c.move(&f);
    EXPECT_EQ(player_frame_step_check(f.rig.s), c.rc) << c.name;
  }
}

TEST_F(StepTest, BindingsHoldOneFrameReferencePerPadAndReleaseThemAll) {
  // Three riders but two references: one is taken for each bound pad.
  EXPECT_EQ(bridge.taken, 2);
  const PhysicsStepRecord* r = rig.record();
  EXPECT_EQ(r->inputs[0].pad, 0u);
  EXPECT_EQ(r->inputs[1].service, 1u);
  EXPECT_EQ(r->inputs[2].binding, nullptr);  // the computer rider reads no pad
  // Release drops as many references as were taken and clears each frame_ref, which leaves no
  // pointer to a frame the record no longer holds.
  physics_input_sources_release(rig.record());
  EXPECT_EQ(bridge.dropped, 2);
  for (const PhysicsInputBinding& b : r->inputs) EXPECT_EQ(b.frame_ref, nullptr);
}

// Binding is all or nothing. The second pad is spoiled, or the bridge refuses, after both riders
// look ready, and preparing must hand back the bridge's or the binding's error.
TEST(PhysicsInputBind, ARefusedBindKeepsNothing) {
  struct Case {
    const char* name;
    std::function<void(StepSession*, StepBridgeDouble*)> setup;
    int rc;
  } cases[] = {
      {"frame of another port", [](StepSession* s, StepBridgeDouble* b) { s->bindings[1].frame = &b->frames[0]; },
       ZARN_EINVAL},
      {"port above 3", [](StepSession* s, StepBridgeDouble*) { s->bindings[1].port = 4; }, ZARN_EINVAL},
      {"reference refused", [](StepSession*, StepBridgeDouble* b) { b->take_rc = ZARN_EBUSY; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    StepBridgeDouble bridge;
    StepSession rig;
    rig.add_human();
    rig.add_human();
    rig.bind_pad(0, 0, &bridge);
    rig.bind_pad(1, 1, &bridge);
    c.setup(&rig, &bridge);
    EXPECT_EQ(rig.prepare_running(), c.rc) << c.name;
    // A reference already taken for the first pad must be given back when a later one fails, so
    // the two counters end equal whatever they reached.
    EXPECT_EQ(bridge.taken, bridge.dropped) << c.name;
    for (const PhysicsInputBinding& b : rig.record()->inputs) EXPECT_EQ(b.binding, nullptr) << c.name;
  }
}

TEST_F(StepTest, ASecondBindWhileBoundIsRefused) {
  // The refusal comes before any frame is touched: the count stays at 2, so the references already
  // held are neither doubled nor overwritten.
  EXPECT_EQ(physics_input_sources_bind(rig.record()), ZARN_EBUSY);
  EXPECT_EQ(bridge.taken, 2);
}

TEST_F(StepTest, TheRateInsideTheStepIsTheRecordsAndScalesStrictly) {
  RiderStepContext c = rig.context_of_step();
  PhysicsStepRate rate;
  ASSERT_EQ(physics_rate_get(&c, &rate), ZARN_OK);
  EXPECT_EQ(physics_rate_value(&rate), 60u);
  float dt = 0;
  ASSERT_EQ(physics_rate_scale_dt(&c, 3.0f, &dt), ZARN_OK);
  // The result must match bit for bit. At 60 the step length is 1/60, so 3.0 scales to about 0.05,
  // rounded once when the x87 product is stored as a 32-bit float.
  EXPECT_EQ(x87_bits32(dt), x87_bits32(x87_store_f32(x87_mul_f32_f32(3.0f, x87_from_bits32(0x3C888889u)))));
  float k = 0;
  ASSERT_EQ(physics_rate_scale_factor(&c, 0.75f, &k), ZARN_OK);
  // At 60 a factor comes back unchanged.
  EXPECT_EQ(k, 0.75f);
  struct Case {
    const char* name;
    std::function<void(StepFixture*, RiderStepContext*)> move;
    int rc;
  } cases[] = {
      {"not running", [](StepFixture* f, RiderStepContext*) { f->rig.record()->running = 0; }, ZARN_EBUSY},
      {"physics stop active",
       [](StepFixture* f, RiderStepContext*) { f->rig.s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = 1; }, ZARN_EBUSY},
      {"serial of an earlier step", [](StepFixture*, RiderStepContext* c) { --c->staging_word; }, ZARN_EBUSY},
      {"no serial", [](StepFixture*, RiderStepContext* c) { c->staging_word = 0; }, ZARN_EBUSY},
      {"another token", [](StepFixture*, RiderStepContext* c) { c->session_serial = 8; }, ZARN_EBUSY},
      {"the step moved", [](StepFixture* f, RiderStepContext*) { ++f->rig.s->tick; }, ZARN_EBUSY},
      {"another session's record",
       [](StepFixture*, RiderStepContext* c) {
         // Static because the lambda returns before the context is used, and the record it points
         // to has to outlive that return.
         static StepSession other;
         c->staging = other.record();
       },
       ZARN_EINVAL},
  };
  for (const Case& k2 : cases) {
    StepFixture f;
    // The context is taken while everything still agrees, so each move breaks one link between
    // context, record and session.
    RiderStepContext ctx = f.rig.context_of_step();
    k2.move(&f, &ctx);
    // Filled with nonzero values so that the zero checks below prove a failed read clears its
    // output; a caller that ignores the code then gets no rate and a step of 0 instead of stale
    // numbers.
    PhysicsStepRate r2 = {77, 1.0f, 1.0f};
    EXPECT_EQ(physics_rate_get(&ctx, &r2), k2.rc) << k2.name;
    EXPECT_EQ(r2.code, 0u) << k2.name;
    float out = 5.0f;
    EXPECT_EQ(physics_rate_scale_dt(&ctx, 1.0f, &out), k2.rc) << k2.name;
    EXPECT_EQ(out, 0.0f) << k2.name;
  }
}

TEST(PhysicsRateOutsideAStep, SixtyEvenWhileTheSimulationRunsAtNinety) {
  StepBridgeDouble bridge;
  StepSession rig;
  rig.add_human();
  // Both the staged simulation and the frame rate say 90, yet a context without a step record must
  // still read 60.
  rig.s->staging.owner = &rig;  // the 90 Hz simulation is staged
  rig.s->player_frame.rate = 90;
  RiderStepContext c = rig.context_of_step();
  PhysicsStepRate rate;
  ASSERT_EQ(physics_rate_get(&c, &rate), ZARN_OK);
  EXPECT_EQ(physics_rate_value(&rate), 60u);
  float k = 0;
  ASSERT_EQ(physics_rate_scale_factor(&c, 0.5f, &k), ZARN_OK);
  EXPECT_EQ(k, 0.5f);
  // A context carrying a step's serial or token without its record is broken.
  c.staging_word = 4;
  EXPECT_EQ(physics_rate_get(&c, &rate), ZARN_EINVAL);
  // Building the context anew removes the serial set above, so the token alone is refused this
  // time.
  c = rig.context_of_step();
  c.session_serial = 1;
  EXPECT_EQ(physics_rate_get(&c, &rate), ZARN_EINVAL);
  // A prepared or running record of the session makes a reader outside it wait.
  c = rig.context_of_step();
  rig.record()->state = PHYSICS_STEP_PREPARED;
  EXPECT_EQ(physics_rate_get(&c, &rate), ZARN_EBUSY);
  // State is cleared before running is set, which shows that either one is enough to make the
  // reader wait.
  rig.record()->state = 0;
  rig.record()->running = 1;
  EXPECT_EQ(physics_rate_get(&c, &rate), ZARN_EBUSY);
  EXPECT_EQ(physics_rate_get(nullptr, &rate), ZARN_EINVAL);
  EXPECT_EQ(physics_rate_get(&c, nullptr), ZARN_EINVAL);
}

// Lookup by index gives the same riders in and out of a frame, but validation changes. The
// computer rider in slot 1 is refused outside a frame and accepted inside one, provided that the
// index matches and the rider links back to this session.
TEST(FrameSession, RidersOutsideAndInsideAFrame) {
  StepSession rig;
  Rider* h0 = rig.add_human();
  Rider* c0 = rig.add_computer();
  EXPECT_EQ(race_session_frame_rider_count(rig.s), 2u);
  EXPECT_EQ(race_session_rider_at(rig.s, 0), h0);
  EXPECT_EQ(race_session_rider_at(rig.s, 1), c0);  // slot 1, whatever it holds
  EXPECT_EQ(race_session_rider_at(rig.s, 2), nullptr);
  EXPECT_EQ(race_session_rider_valid(rig.s, 0, h0), 1);
  // Outside a frame the human slot must hold the rider too.
  EXPECT_EQ(race_session_rider_valid(rig.s, 1, c0), 0);
  rig.frame_begin();
  EXPECT_EQ(race_session_frame_rider_count(rig.s), 2u);
  EXPECT_EQ(race_session_rider_at(rig.s, 1), c0);
  EXPECT_EQ(race_session_rider_valid(rig.s, 1, c0), 1);
  EXPECT_EQ(race_session_rider_valid(rig.s, 0, c0), 0);
  EXPECT_EQ(race_session_rider_valid(rig.s, 2, c0), 0);
  // The rider still sits in its slot; losing the link to the session is enough to make it invalid.
  c0->links.race_session = nullptr;
  EXPECT_EQ(race_session_rider_valid(rig.s, 1, c0), 0);
  EXPECT_EQ(race_session_rider_valid(rig.s, 1, nullptr), 0);
}

// Each stop record is raised alone and lowered again, so an answer belongs to that record.
// race_session_is_busy_ex differs only for the teardown record, which lets the teardown go on
// under its own stop. A null session counts as busy.
TEST(FrameSession, BusyWithAnyStopButTheTeardownsOwnForItself) {
  StepSession rig;
  EXPECT_EQ(race_session_is_busy(nullptr), 1);
  EXPECT_EQ(race_session_is_busy(rig.s), 0);
  for (uint32_t i = 0; i < RACE_QUIESCE_RECORDS; ++i) {
    rig.s->quiesce[i].active = 1;
    EXPECT_EQ(race_session_is_busy(rig.s), 1) << i;
    EXPECT_EQ(race_session_is_busy_ex(rig.s), i == RACE_QUIESCE_TEARDOWN ? 0 : 1) << i;
    rig.s->quiesce[i].active = 0;
  }
  // The looser query still honours this flag, so its exemption covers the teardown record and not
  // the other reasons to be busy.
  rig.s->physics.watch_hub_busy = 1;
  EXPECT_EQ(race_session_is_busy_ex(rig.s), 1);
  rig.s->physics.watch_hub_busy = 0;
  rig.s->physics.post_stop = 1;
  EXPECT_EQ(race_session_is_busy(rig.s), 1);
}

// When the session is idle the guard wants no record at all. Once a record is prepared or running,
// it wants that very record and wants it running, so prepared with running at 0 is refused even
// for its owner.
TEST(FrameSession, TheStageGuardLetsOnlyTheStepsOwnRecordThrough) {
  StepSession rig;
  PhysicsStepRecord* own = rig.record();
  StepSession other;
  PhysicsStepRecord* foreign = other.record();
  struct Case {
    const char* name;
    uint32_t state, running, halted, stop;
    bool pass_own, pass_foreign;
    int rc;
  } cases[] = {
      {"idle, no record", 0, 0, 0, 0, false, false, ZARN_OK},
      {"idle, a record", 0, 0, 0, 0, true, false, ZARN_EBUSY},
      {"idle, physics stop", 0, 0, 0, 1, false, false, ZARN_EBUSY},
      {"halted", 0, 0, 1, 0, false, false, ZARN_EBUSY},
      {"prepared and running, own", 1, 1, 0, 0, true, false, ZARN_OK},
      {"prepared, not running", 1, 0, 0, 0, true, false, ZARN_EBUSY},
      {"prepared, no record", 1, 1, 0, 0, false, false, ZARN_EBUSY},
      {"prepared, foreign", 3, 1, 0, 0, false, true, ZARN_EBUSY},
      {"running only, own", 0, 1, 0, 0, true, false, ZARN_OK},
      {"running only, none", 0, 1, 0, 0, false, false, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    // The rows share one session, so all four fields are written each time and nothing carries
    // over from the row before.
    own->state = c.state;
    own->running = c.running;
    rig.s->physics.halted = c.halted;
    rig.s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active = c.stop;
    EXPECT_EQ(player_frame_stage_guard(rig.s, c.pass_own ? own : c.pass_foreign ? foreign : nullptr), c.rc) << c.name;
  }
  EXPECT_EQ(player_frame_stage_guard(nullptr, nullptr), ZARN_EINVAL);
}

TEST(FrameSession, ControllerRiderEntries) {
  StepSession rig;
  Rider* h0 = rig.add_human();
  rig.add_computer();
  h0->position.bounds.position = {{1, 2, 3, 1}};
  ControllerNeighbourOps ops = *controller_neighbours_unbuilt();
  // Fills the rider entries of a copied table. They are called with a null context below, so they
  // work from the session argument alone.
  frame_session_controller_fill(&ops);
  uint32_t n = 0;
  EXPECT_EQ(ops.riders_count(nullptr, rig.s, &n), ZARN_OK);
  EXPECT_EQ(n, 2u);
  float p[4] = {};
  EXPECT_EQ(ops.rider_position(nullptr, rig.s, 0, p), ZARN_OK);
  EXPECT_EQ(p[2], 3.0f);
  EXPECT_EQ(ops.rider_position(nullptr, rig.s, 1, p), ZARN_ENOTSUP);  // a computer rider
  // Index 2 is in range but holds no rider, which gives ZARN_ENODATA; index 6 is past the last
  // slot and gives ZARN_EINVAL.
  EXPECT_EQ(ops.rider_position(nullptr, rig.s, 2, p), ZARN_ENODATA);
  EXPECT_EQ(ops.rider_position(nullptr, rig.s, 6, p), ZARN_EINVAL);
  // A human whose link to the session is gone is refused, although its position is still there to
  // read.
  h0->links.race_session = nullptr;
  EXPECT_EQ(ops.rider_position(nullptr, rig.s, 0, p), ZARN_EINVAL);
  rig.s->initialised = 0;
  EXPECT_EQ(ops.riders_count(nullptr, rig.s, &n), ZARN_ENODATA);
}

}  // namespace
