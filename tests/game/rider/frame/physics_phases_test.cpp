/*
 * Calls the physics stage's phase bodies, trace lines, input reads and frame record one at a time,
 * over a test session with real riders and models. The phase tests take their ops from
 * physics_stage_ops_fill and script only the world frame, so a move or a publication writes into a
 * ModelRig's node tables and pose timeline. The publication tests first bring a step to running,
 * then set the record's state and index by hand before they ask for the air blend. The input and
 * frame record tests move the stage words in the same way and check the answer each position
 * gives.
 */
#include "game/rider/frame/physics_phases.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/sim_neighbours.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/input/input_action.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "tests/support/step_session.h"
#include "tests/support/test_env.h"

namespace {

// A model of 5 nodes in two parts (nodes 0..1 and 2..4), every node at x = node index.
struct ModelRig {
  ModelInstance* m = nullptr;
  ModelNodeTable tables[2] = {};
  ModelPart parts[2] = {};
  PoseTimeline tl = {};
  ModelRig() {
    EXPECT_TRUE(model_instance_create(&m));
    EXPECT_TRUE(model_instance_nodes_create(m, 5, 0));
    for (int i = 0; i < 4; ++i) m->scale[i] = 1.0f;
    for (uint32_t i = 0; i < 5; ++i) {
      memset(&m->world[i], 0, sizeof m->world[i]);
      m->world[i].rotation[3] = 1.0f;
      m->world[i].position[0] = (float)i;
      m->world[i].position[3] = 1.0f;
      // Elements 12, 13 and 14 of a matrix are its translation. All three tables start with x =
      // index, so a test expects index plus offset in each.
      m->bones[i][12] = (float)i;
      m->skins[i][12] = (float)i;
    }
    tables[0].count = 2;
    tables[1].count = 3;
    // A part is a first node plus a table whose count gives the length: 0 with 2 covers nodes
    // 0..1, 2 with 3 covers 2..4.
    parts[0] = {0, &tables[0], {}, {}, 0, 0, 0, 0};
    parts[1] = {2, &tables[1], {}, {}, 0, 0, 0, 0};
    tl.instance = m;
    tl.ready = 1;
    tl.generation = 1;
  }
  ~ModelRig() {
    for (PoseTimelineEntry& e : tl.entries) pose_timeline_entry_release(&e);
    pose_timeline_entry_release(&tl.next);
    // The parts and their tables are members of this rig, so the instance has to forget them
    // before it is freed.
    m->parts = nullptr;
    m->part_count = 0;
    model_instance_free(m);
  }
  void with_parts() {
    m->parts = parts;
    m->part_count = 2;
  }
};

TEST(ModelTranslate, EveryBoneOfEveryPartMovesInAllThreeTables) {
  ModelRig rig;
  rig.with_parts();
  // The w of 99 is there to be ignored. With x = 10 the five nodes end at 10, 11, 12, 13 and 14.
  const float v[4] = {10.0f, 20.0f, 30.0f, 99.0f};
  ASSERT_EQ(model_instance_translate(rig.m, v), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.m->bones[i][12], 10.0f + i) << i;
    EXPECT_EQ(rig.m->bones[i][14], 30.0f) << i;
    EXPECT_EQ(rig.m->world[i].position[1], 20.0f) << i;
    EXPECT_EQ(rig.m->world[i].position[3], 1.0f) << i;  // w is not a position
    EXPECT_EQ(rig.m->skins[i][13], 20.0f) << i;
  }
}

TEST(ModelTranslate, RefusesWithoutTablesOrWithARangeOutsideTheNodes) {
  const float v[4] = {1.0f, 0, 0, 0};
  {
    ModelRig rig;  // no parts
    EXPECT_EQ(model_instance_translate(rig.m, v), ZARN_ENODATA);
  }
  {
    ModelRig rig;
    rig.with_parts();
    rig.tables[1].count = 4;  // nodes 2..5 of 5
    EXPECT_EQ(model_instance_translate(rig.m, v), ZARN_ENODATA);
    // Part 0 is valid and comes before the bad part, so node 0 still at 0 shows that part 1 was
    // checked before part 0 was written.
    EXPECT_EQ(rig.m->bones[0][12], 0.0f);  // nothing moved
  }
  EXPECT_EQ(model_instance_translate(nullptr, v), ZARN_EINVAL);
}

// The product's phase bodies over a session rig.
struct Phases : ::testing::Test {
  StepSession rig;
  PhysicsStageOps ops = {};
  RiderStepOps step_ops = {};
  const RiderStepOps* before = nullptr;
  RiderWorldFrame frame = {{0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 1, 0}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  void SetUp() override {
    physics_stage_ops_fill(&ops);
    // Starts from the unbuilt table and replaces only the world frame. The lambda reads frame
    // through the context at each call, so a test can change it after the install.
    step_ops = *rider_step_ops_unbuilt();
    step_ops.context = this;
    step_ops.world_frame = [](void* c, RaceSession*, RiderWorldFrame* out) {
      *out = static_cast<Phases*>(c)->frame;
      return 0;
    };
    before = rider_step_ops_install(&step_ops);
  }
  void TearDown() override { rider_step_ops_install(before); }
  // One physics step of the riders added so far, begun and running at tick 60.
  void step_running() {
    static const int token = 0;
    rig.s->physics.step_token = &token;
    rig.s->physics.step_count = 1;
    rig.frame_begin();
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_EQ(rig.prepare_running(60), 0);
  }
};

TEST_F(Phases, AnOffsetThatDiffersFromTheReferenceMovesTheModelAndTheSample) {
  ModelRig model;
  model.with_parts();
  Rider* r = rig.add_human();
  r->visuals.pose_timeline = &model.tl;
  RiderStepContext step = rig.context_of_step();
  PoseSample sample = {};
  sample.sampled = 1;
  // Equal to the reference: nothing moves.
  ASSERT_EQ(ops.offset_move(ops.context, r, &step, &sample), 0);
  EXPECT_EQ(model.m->bones[1][12], 1.0f);
  EXPECT_EQ(model.tl.moved, 0u);
  // One differing component (w) moves every bone by the whole offset.
  r->position.bounds.collision_reference.v[0] = 5.0f;
  frame.reference_offset[3] = 1.0f;
  // Node 1 goes from 1 to 6 and node 4 from 4 to 9. The sample's position started at 0 and takes
  // the same 5.
  ASSERT_EQ(ops.offset_move(ops.context, r, &step, &sample), 0);
  EXPECT_EQ(model.m->bones[1][12], 6.0f);
  EXPECT_EQ(model.m->bones[4][12], 9.0f);
  EXPECT_EQ(sample.position[0], 5.0f);
  EXPECT_EQ(model.tl.moved, 1u);
}

TEST_F(Phases, PublicationTakesTheStepsEntryAndTheAirBlendPushesIt) {
  ModelRig a, b;
  Rider* ra = rig.add_human();
  Rider* rb = rig.add_human();
  ra->visuals.pose_timeline = &a.tl;
  rb->visuals.pose_timeline = &b.tl;
  ASSERT_NO_FATAL_FAILURE(step_running());
  PhysicsStepRecord* rec = rig.record();
  for (uint32_t i = 0; i < 2; ++i) {
    Rider* r = rec->riders[i];
    PoseSample sample = {};
    sample.sampled = 1;
    sample.submode = 3;
    void* model = nullptr;
    ASSERT_EQ(ops.publish(ops.context, r, &rec->identity, &sample, &model), 0);
    EXPECT_EQ(model, r->visuals.pose_timeline);
    EXPECT_EQ(r->visuals.pose_timeline->next.physics.submode, 3u);
    // Stored by hand because publish is called directly here. The blend compares this pointer with
    // the rider's own timeline and refuses a different one.
    rec->published_models[i] = model;
  }
  // A second publication into a held entry is refused before it replaces the pose.
  void* again = nullptr;
  PoseSample s = {};
  PoseBuffer* published = a.m->current;
  EXPECT_EQ(ops.publish(ops.context, ra, &rec->identity, &s, &again), ZARN_EINVAL);
  EXPECT_EQ(a.m->current, published);
  // The blend waits for the last phase to have run over every rider.
  EXPECT_EQ(physics_air_blend(rig.s), ZARN_EBUSY);
  // Puts the record where a finished last loop leaves it; short of that the blend has just
  // answered busy.
  rec->state = PHYSICS_STEP_LAST_PHASE;
  rec->index = rec->count;
  // Written after publication, so the 7 found later in published_position was taken over by the
  // blend, not by publish.
  ra->position.bounds.position.v[0] = 7.0f;
  const uint64_t number = rig.s->physics.step_number;
  ASSERT_EQ(physics_air_blend(rig.s), 0);
  EXPECT_EQ(rig.s->physics.step_number, number + 1);
  EXPECT_NE(a.tl.entries[POSE_CURRENT].pose, nullptr);
  // The pose has moved from next into the current entry. An empty next matters, because publishing
  // into a held one is refused.
  EXPECT_EQ(a.tl.next.pose, nullptr);
  EXPECT_EQ(a.tl.entries[POSE_CURRENT].identity.step_number, number + 1);
  EXPECT_EQ(ra->frame.published_position.v[0], 7.0f);
  EXPECT_EQ(a.tl.stamp_step, number + 1);
}

TEST_F(Phases, AnAirBlendRefusesARiderWhosePublishedModelIsNotItsOwn) {
  ModelRig a, other;
  Rider* ra = rig.add_human();
  ra->visuals.pose_timeline = &a.tl;
  ASSERT_NO_FATAL_FAILURE(step_running());
  PhysicsStepRecord* rec = rig.record();
  PoseSample sample = {};
  void* model = nullptr;
  ASSERT_EQ(ops.publish(ops.context, ra, &rec->identity, &sample, &model), 0);
  rec->published_models[0] = &other.tl;
  rec->state = PHYSICS_STEP_LAST_PHASE;
  // State and index are as the blend wants them, so the foreign model is the one reason left to
  // refuse.
  rec->index = rec->count;
  EXPECT_EQ(physics_air_blend(rig.s), ZARN_EBUSY);
  EXPECT_NE(a.tl.next.pose, nullptr);  // nothing pushed
}

// The air-spin line of rider 0 in submode 5, read on a fresh thread (the switch is cached
// per thread).
std::string air_spin_output(const char* value, uint32_t index) {
  if (value)
    test_env_set("ZARN_PROFILE_TIMESERIES", value);
  else
    test_env_unset("ZARN_PROFILE_TIMESERIES");
  PhysicsStepRecord rec = {};
  rec.identity.step_number = 42;
  RiderHandle r = rider_build(0);
  r->mode.submode = 5;
  r->mode.air_spin_state = 3;
  r->ground.stance = 1;
  r->mode.air_spin_goal[0] = 1.0f;
  r->mode.air_spin_goal[1] = 2.0f;
  r->mode.air_spin_angles[0] = 0.5f;
  r->mode.air_spin_angles[1] = -0.5f;
  r->mode.air_spin_offsets[0] = 0.25f;
  PoseSample sample = {};
  testing::internal::CaptureStderr();
  // The variable has to be settled before this thread starts, and the join makes sure the line is
  // complete before the capture is read.
  std::thread t([&] { physics_pose_sample_fill(&rec, index, r.get(), &sample); });
  t.join();
  std::string out = testing::internal::GetCapturedStderr();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(sample.sampled, 1u);
  EXPECT_EQ(sample.submode, 5u);
  return out;
}

TEST(PhysicsTraces, TheAirSpinLinePrintsOnlyForTheValueOneAndRiderZero) {
  // The goal prints element 1 before element 0, so 1 and 2 come out as 2.000000,1.000000. Angles
  // and offsets print in index order.
  EXPECT_EQ(air_spin_output("1", 0),
            "NATIVE_AIR_SPIN step=42 state=3 stance=1 goal=2.000000,1.000000 angle=0.500000,-0.500000 "
            "offset=0.250000,0.000000\n");
  EXPECT_EQ(air_spin_output("true", 0), "");
  EXPECT_EQ(air_spin_output(nullptr, 0), "");
  EXPECT_EQ(air_spin_output("1", 1), "");
}

// The punch and air-layer lines over a scripted animation view, on a fresh thread.
std::string anim_trace_output(const char* value, uint32_t arm, uint32_t air_layer, int view_rc) {
  // Static so that the lambda below can reach both without a capture. They outlive the call, hence
  // the reset of view and the fresh rc each time.
  static PhysicsAnimView view;
  static int rc;
  view = {};
  view.has_bank = 1;
  view.arm = arm;
  view.base = 7;
  view.first_layer = 1;
  view.first_layer_time = 0.5f;
  view.node_count[0] = 1;
  // The fields are clip, time, gain, target and remaining, in the order in which the layer line
  // prints them.
  view.nodes[0][0] = {12, 1.0f, 0.25f, 1.0f, 2.0f};
  view.node_count[1] = 2;
  view.nodes[1][0] = {13, 0.0f, 0.5f, 0.0f, 0.125f};
  view.nodes[1][1] = {14, 3.0f, 1.0f, 1.0f, 0.0f};
  rc = view_rc;
  PhysicsStageOps ops = *physics_stage_ops();
  ops.anim_view = [](void*, const Rider*, PhysicsAnimView* out) {
    *out = view;
    return rc;
  };
  const PhysicsStageOps* before = physics_stage_ops_install(&ops);
  test_env_set("ZARN_PROFILE_TIMESERIES", value);
  PhysicsStepRecord rec = {};
  physics_rate_init(&rec.rate, PHYSICS_RATE_90);
  rec.identity.step_number = 9;
  RiderHandle r = rider_build(0);
  r->mode.mode = 1;
  r->mode.submode = 5;
  r->mode.trick_state = 4;
  r->ground.punch_charge = 0.75f;
  PoseSample sample = {};
  sample.air_layer = air_layer;
  testing::internal::CaptureStderr();
  std::thread t([&] { physics_anim_traces(&rec, r.get(), &sample); });
  t.join();
  std::string out = testing::internal::GetCapturedStderr();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  // ops is a local of this function, so the previous table goes back in before it returns.
  physics_stage_ops_install(before);
  return out;
}

TEST(PhysicsTraces, PunchAndAirLayerLinesFollowTheAnimationView) {
  const std::string punch =
      "NATIVE_PUNCH_SAMPLE physics=90 step=9 mode=1 submode=5 arm=323 base=7 time=0.500000 charge=0.750000\n";
  // Lists count from 1 in the output: the one node of nodes[0] prints as list=1, the two of
  // nodes[1] as list=2.
  const std::string layers =
      "NATIVE_AIR_LAYER physics=90 step=9 trick=4 list=1 clip=12 time=1.000000 gain=0.250000 target=1.000000 "
      "remaining=2.000000\n"
      "NATIVE_AIR_LAYER physics=90 step=9 trick=4 list=2 clip=13 time=0.000000 gain=0.500000 target=0.000000 "
      "remaining=0.125000\n"
      "NATIVE_AIR_LAYER physics=90 step=9 trick=4 list=2 clip=14 time=3.000000 gain=1.000000 target=1.000000 "
      "remaining=0.000000\n";
  EXPECT_EQ(anim_trace_output("1", 323, 1, 0), punch + layers);
  EXPECT_EQ(anim_trace_output("1", 325, 0, 0), "");  // neither a punch arm nor an air layer
  EXPECT_EQ(anim_trace_output("1", 324, 1, ZARN_ENOTSUP), "");  // an unbuilt view prints nothing
  EXPECT_EQ(anim_trace_output("true", 323, 1, 0), "");
}

// Rider a is bound to pad 2 and rider b to none. The input stage is put in state 2 at index 0, a
// position from which rider a may read.
struct InputReads : ::testing::Test {
  StepSession rig;
  StepBridgeDouble bridge;
  Rider* a = nullptr;
  Rider* b = nullptr;
  void SetUp() override {
    a = rig.add_human();
    b = rig.add_human();
    rig.bind_pad(0, 2, &bridge);
    rig.frame_begin();
    ASSERT_EQ(rig.prepare_running(60), 0);
    rig.s->input_stage.state = 2;
    rig.s->input_stage.index = 0;
  }
};

TEST_F(InputReads, ALiveBindingGivesItsCopyAndPortRecordOnlyOnItsTurn) {
  InputPortBinding out = {};
  const InputPortFrame* frame = nullptr;
  uint32_t rate = 0;
  ASSERT_EQ(physics_input_frame_get(rig.s, a, &out, &frame, &rate), 0);
  EXPECT_EQ(out.port, 2u);
  EXPECT_EQ(frame, &bridge.frames[2]);
  EXPECT_EQ(rate, 60u);
  // An occupied slot, another rider's turn, a stage outside its rider loop.
  EXPECT_EQ(physics_input_frame_get(rig.s, a, &out, &frame, &rate), ZARN_EINVAL);
  // A frame pointer that is already set is refused with ZARN_EINVAL, so it is cleared to let the
  // turn and state checks answer below.
  frame = nullptr;
  rig.s->input_stage.index = 1;
  EXPECT_EQ(physics_input_frame_get(rig.s, a, &out, &frame, &rate), ZARN_EBUSY);
  rig.s->input_stage.index = 0;
  rig.s->input_stage.state = 1;
  EXPECT_EQ(physics_input_frame_get(rig.s, a, &out, &frame, &rate), ZARN_EBUSY);
  rig.s->input_stage.state = 2;
  // Rider b has no binding at all.
  rig.s->input_stage.index = 1;
  EXPECT_EQ(physics_input_frame_get(rig.s, b, &out, &frame, &rate), ZARN_ENOENT);
  // A moved tick fails the step check.
  rig.s->input_stage.index = 0;
  // Turn, state and binding are right again; only the tick no longer matches the one the step was
  // prepared with.
  ++rig.s->tick;
  EXPECT_EQ(physics_input_frame_get(rig.s, a, &out, &frame, &rate), ZARN_EBUSY);
}

TEST_F(InputReads, TheStagedStepIsOnlyThereAt90) {
  PhysicsStagedStep step = {};
  EXPECT_EQ(physics_input_source_get(rig.s, a, &step), ZARN_ENOTSUP);
  // The input stage stands at rider a, so b is turned away as busy before the rate counts. Rider a
  // passes that check and hears that 60 has no staged step.
  EXPECT_EQ(physics_input_source_get(rig.s, b, &step), ZARN_EBUSY);
  EXPECT_EQ(physics_input_source_get(nullptr, a, &step), ZARN_EINVAL);
}

TEST(PhysicsFrameRecord, TheStepsStateGivesTheStagingItsWords) {
  StepSession rig;
  rig.add_human();
  rig.frame_begin();
  SimFrameRecord fr = {};
  ASSERT_EQ(physics_frame_record(rig.s, &fr), 0);
  EXPECT_EQ(fr.in_stage, 0u);
  ASSERT_EQ(rig.prepare_running(60), 0);
  rig.s->input_stage.state = 2;
  rig.s->input_stage.index = 0;
  ASSERT_EQ(physics_frame_record(rig.s, &fr), 0);
  EXPECT_EQ(fr.in_stage, 1u);
  EXPECT_EQ(fr.control_rider_loop, 1u);
  EXPECT_EQ(fr.physics_done, 0u);
  EXPECT_EQ(fr.rate, 60u);
  PhysicsStepRecord* rec = rig.record();
  rec->state = PHYSICS_STEP_LAST_PHASE;
  // There is one rider, so count is 1: index 0 in the last phase is not done, index 1 is.
  rec->index = rec->count - 1;
  ASSERT_EQ(physics_frame_record(rig.s, &fr), 0);
  // The input stage words are still 2 and 0, so it is the step record's later state that ends the
  // control loop.
  EXPECT_EQ(fr.control_rider_loop, 0u);
  EXPECT_EQ(fr.physics_done, 0u);
  rec->index = rec->count;
  ASSERT_EQ(physics_frame_record(rig.s, &fr), 0);
  EXPECT_EQ(fr.physics_done, 1u);
  EXPECT_EQ(fr.control_read_all, 1u);
  SimRiderOps sim = {};
  // The same record has to be reachable through the sim ops, whose entry is called with a null
  // context.
  physics_frame_sim_fill(&sim);
  ASSERT_NE(sim.frame_record, nullptr);
  EXPECT_EQ(sim.frame_record(nullptr, rig.s, &fr), 0);
  EXPECT_EQ(fr.physics_done, 1u);
}

}  // namespace
