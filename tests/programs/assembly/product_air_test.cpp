/*
 * Checks the air and submode operations that the assembled product installs, by calling them
 * through their tables and reading what they leave in the rider, the body and the control record.
 * Each test first runs product_assembly_install, which must return 0 however often it is repeated,
 * then fetches a table and hands the table's own context back as the first argument. Two small
 * rigs supply the state: one holds a bare control record with its rider and body, the other a
 * running split frame. Refusals are tested beside the successes, often by filling in one missing
 * piece at a time and watching the status change.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"
#include "game/rider/body/rider_probes.h"
#include "tests/support/rider_contact_rig.h"
#include "tests/support/step_session.h"

namespace {

// A control record over its own rider and body, with the default body constants.
struct ControlRig {
  // The control record holds plain pointers to these two, so they must live as long as the rig.
  // The rider starts without a link back to the record; a test that needs one sets it.
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c = {};
  RiderBodyConstants k;
  ControlRig() {
    c.rider = rider.get();
    c.body = body.get();
    rider_body_constants_default(&k);
  }
};

}  // namespace

TEST(ProductAir, TheAirStagesAndTheHandlersAreInstalled) {
  ASSERT_EQ(product_assembly_install(), 0);
  // The two air stages are compared with the exact functions expected. The handlers below are only
  // compared with the unbuilt table, which shows that an entry was replaced but not by what.
  EXPECT_EQ(rider_mode_bodies()->air_first, air_first_body);
  EXPECT_EQ(rider_mode_bodies()->air_second, air_second_body);
  const RiderControlHandlers* h = rider_control_handlers();
  const RiderControlHandlers* u = rider_control_handlers_unbuilt();
  EXPECT_NE(h->cruise, u->cruise);
  EXPECT_NE(h->stopped, u->stopped);
  EXPECT_NE(h->handplant, u->handplant) << "the handplant control joins the table";
}

// The turn reads and writes the body's orientation: a rider lying on its side is turned
// toward the up axis, at most the rate cap times the step.
TEST(ProductAir, TheOrientationTurnWorksOnTheBody) {
  ASSERT_EQ(product_assembly_install(), 0);
  ControlRig rig;
  // The rig links the record to the rider and body but not the rider to the record. The turn
  // receives only the rider, so this link has to be made here.
  rig.rider->attached.control = &rig.c;
  // 90 degrees about x: the rider's up lies along -y.
  rig.body->orientation[0] = 0.70710677f;
  rig.body->orientation[3] = 0.70710677f;
  RiderControlContext cctx = {};
  cctx.settings = &rig.k;
  RiderStepContext step = {};
  const RiderPhysicsContext ctx = {&step, &cctx};
  const float up[4] = {0, 0, 1, 0};
  const AirPhysicsOps* ops = air_physics_ops();
  // The full turn would be 90 degrees, 1.5707963 rad, but the cap allows 1.3962634 * 0.1 =
  // 0.13962634 rad, so the cap decides the result. A quaternion stores half angles, hence
  // 0.7853982 - 0.0698132 = 0.7155850 below, whose cosine is 0.7547 and sine 0.6561.
  ASSERT_EQ(ops->orient_toward(ops->context, rig.rider.get(), &ctx, up, nullptr, 100.0f, 1.3962634f, 0.1f), 0);
  // 0.13962634 rad turned back: the half angle went from 0.7853982 to 0.7155850.
  EXPECT_NEAR(rig.body->orientation[3], 0.7547096f, 1e-4f);
  EXPECT_NEAR(rig.body->orientation[0], 0.6560590f, 1e-4f);
  // The rider's frame carries its own copy of the orientation, and the turn must update both; the
  // comparison is exact because it is the same value, not a second calculation.
  EXPECT_EQ(rig.rider->frame.orientation.v[3], rig.body->orientation[3]);
}

TEST(ProductAir, TheRecoverysEventIsTheControlRecordsEvent) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<RaceSession> session(new RaceSession());
  std::unique_ptr<Rider> rider(new Rider());
  RiderControl c = {};
  c.rider = rider.get();
  // A zeroed field would already equal a tick of 0, so -1 makes the check below depend on the mark
  // having written the tick.
  c.event_tick = -1;
  RiderControlContext ctx = {};
  ctx.session = session.get();
  const SubmodeBlockOps* ops = submode_block_ops();
  ASSERT_EQ(ops->event_mark(ops->context, &c, &ctx, 4), 0);
  EXPECT_EQ(c.event_kind, 4);
  EXPECT_EQ(c.event_tick, (int32_t)race_session_tick_get(session.get()));
  ctx.session = nullptr;
  EXPECT_EQ(ops->event_mark(ops->context, &c, &ctx, 1), 120);
}

namespace {

// A split frame at its control stage over a human and a computer rider, its physics step
// prepared and running, started in this tick.
struct SplitFrame {
  // The order of these members matters: bridge outlives rig, which is given its address, and the
  // initialisers of human and cpu call into rig, so rig must be built before them.
  StepBridgeDouble bridge;
  StepSession rig;
  Rider* human = rig.add_human();
  Rider* cpu = rig.add_computer();
  int owner = 0;
  RiderControl c = {};
  RiderControlContext ctx = {};
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed setup
  // is reported here and the test carries on.
  SplitFrame() {
    EXPECT_EQ(product_assembly_install(), 0);
    rig.bind_pad(0, 0, &bridge);
    rig.frame_begin();
    EXPECT_EQ(rig.prepare_running(), ZARN_OK);
    // These fields are set after the step is prepared. The refusal cases further down each undo
    // one condition of this valid state, so a change here must be matched there.
    PlayerFrameState& f = rig.s->player_frame;
    f.split = 1;
    f.stage = 3;
    f.owner = &owner;
    f.start_tick = race_session_tick_get(rig.s);
    c.rider = cpu;
    ctx.session = rig.s;
  }
};

}  // namespace

TEST(ProductAir, TheCruiseStagingKeyIsTheSplitFramesStep) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SubmodeBlockOps* ops = submode_block_ops();
  {
    SplitFrame s;
    s.rig.s->split_steps = 2;
    CruiseStageKey key;
    ASSERT_EQ(ops->cruise_stage_key(ops->context, &s.c, &s.ctx, &key), ZARN_OK);
    // The key's position is the rider's index in the frame's rider list. It is looked up rather
    // than written as a number, and -1 stops the test if the rider is not listed.
    int32_t expected = -1;
    for (uint32_t i = 0; i < s.rig.s->player_frame.count; ++i)
      if (s.rig.s->player_frame.riders[i] == s.cpu) expected = (int32_t)i;
    ASSERT_GE(expected, 0);
    EXPECT_EQ(key.position, expected);
    EXPECT_EQ(key.owner, &s.owner);
    EXPECT_EQ(key.step_token, s.rig.s->physics.step_token);
    EXPECT_EQ(key.step_count, s.rig.s->physics.step_count);
    EXPECT_EQ(key.tick, race_session_tick_get(s.rig.s));
    EXPECT_EQ(key.split_counter, 2u);
    s.rig.s->split_steps = (1ull << 32) + 5;
    ASSERT_EQ(ops->cruise_stage_key(ops->context, &s.c, &s.ctx, &key), ZARN_OK);
    EXPECT_NE(key.split_counter, 0u) << "a large counter does not wrap to 0";
  }
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each case can carry its
    // own change to the frame.
    void (*spoil)(SplitFrame&);
    int rc;
  } cases[] = {
      {"not split", [](SplitFrame& s) { s.rig.s->player_frame.split = 0; }, ZARN_EBUSY},
      {"another stage", [](SplitFrame& s) { s.rig.s->player_frame.stage = 2; }, ZARN_EBUSY},
      {"no owner", [](SplitFrame& s) { s.rig.s->player_frame.owner = nullptr; }, ZARN_EBUSY},
      {"begun in another tick", [](SplitFrame& s) { ++s.rig.s->player_frame.start_tick; }, ZARN_EBUSY},
      {"the step moved", [](SplitFrame& s) { ++s.rig.s->physics.step_count; }, ZARN_EBUSY},
      {"no rider", [](SplitFrame& s) { s.c.rider = nullptr; }, ZARN_EINVAL},
      {"no session", [](SplitFrame& s) { s.ctx.session = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh frame for each case keeps one spoiled condition from hiding behind another.
    SplitFrame s;
    c.spoil(s);
    CruiseStageKey key;
    // A value other than 0 shows that a refused call still clears the key.
    key.position = 3;
    EXPECT_EQ(ops->cruise_stage_key(ops->context, &s.c, &s.ctx, &key), c.rc);
    EXPECT_EQ(key.position, 0) << "cleared";
  }
  // A rider that exists but is not in the frame gives ZARN_ENODATA, unlike a null rider, which is
  // ZARN_EINVAL.
  SplitFrame s;
  std::unique_ptr<Rider> stranger(new Rider());
  s.c.rider = stranger.get();
  CruiseStageKey key;
  EXPECT_EQ(ops->cruise_stage_key(ops->context, &s.c, &s.ctx, &key), ZARN_ENODATA);
}

// The respawn's course paths: the enabled lines nearest the rider come first; a path's
// projection with its length; the rider's place on its path and the point ahead.
TEST(ProductAir, TheRespawnsCoursePathsAreTheGameModulesLines) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SubmodeBlockOps* ops = submode_block_ops();
  const float start[3] = {0, 0, 0};
  PathRig straight(start, {{{0, 1, 0}, 1000.0f}});
  std::vector<CoursePath> lines(3, straight.path);
  const float boxes[3][6] = {{-10, -10, -10, 10, 10, 10}, {5000, 0, 0, 5100, 10, 10}, {100, 0, 0, 200, 10, 10}};
  for (int i = 0; i < 3; ++i) {
    memcpy(lines[i].box_min, &boxes[i][0], 3 * sizeof(float));
    memcpy(lines[i].box_max, &boxes[i][3], 3 * sizeof(float));
    lines[i].enable = i != 0;
  }
  std::unique_ptr<CoursePathSet> set(new CoursePathSet());
  set->data.lines = lines.data();
  set->data.line_count = lines.size();
  ControlRig rig;
  const float at[4] = {0, 0, 0, 1};
  memcpy(rig.body->position, at, sizeof at);
  RiderTuning tuning = {};
  tuning.ai_look_ahead = 300.0f;
  RiderControlContext ctx = {};
  ctx.path_set = set.get();
  ctx.tuning = &tuning;
  const void* near[6] = {};
  uint32_t count = 0;
  ASSERT_EQ(ops->paths_near(ops->context, &rig.c, &ctx, near, &count), ZARN_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(near[0], &lines[2]) << "the nearest enabled line";
  EXPECT_EQ(near[1], &lines[1]);
  EXPECT_EQ(near[2], &lines[0]) << "a disabled line comes last";
  ctx.path_set = nullptr;
  EXPECT_EQ(ops->paths_near(ops->context, &rig.c, &ctx, near, &count), ZARN_EINVAL);
  EXPECT_EQ(count, 0u);

  // The path runs from the origin along y for 1000, so this point projects to (0, 400, 0): 400
  // along the path and 30 to its side.
  const float q[4] = {30, 400, 0, 1};
  float d = 0, length = 0, projected[4] = {};
  int has_points = 0;
  ASSERT_EQ(ops->path_project(ops->context, &straight.path, q, &d, &length, &has_points, projected), ZARN_OK);
  EXPECT_NEAR(d, 400.0f, 1e-3f);
  EXPECT_NEAR(length, 1000.0f, 1e-3f);
  EXPECT_EQ(has_points, 1);
  EXPECT_NEAR(projected[1], 400.0f, 1e-3f);
  EXPECT_NEAR(projected[0], 0.0f, 1e-3f);
  // A path without segments is not an error here; the caller has to look at has_points before
  // using the projection.
  CoursePath empty = {};
  ASSERT_EQ(ops->path_project(ops->context, &empty, q, &d, &length, &has_points, projected), ZARN_OK);
  EXPECT_EQ(has_points, 0);

  memcpy(rig.body->position, q, sizeof q);
  rig.rider->path.path = &straight.path;
  rig.rider->path.path_hint.segment = -1;
  ctx.path_set = set.get();
  ASSERT_EQ(ops->path_nearest_find(ops->context, &rig.c, &ctx), ZARN_OK);
  EXPECT_NEAR(rig.rider->path.path_distance, 400.0f, 1e-3f);
  // The sign of the offset depends on the side of the path, so only its size is compared.
  EXPECT_NEAR(std::fabs(rig.rider->path.path_offset), 30.0f, 1e-3f);
  EXPECT_NEAR(rig.rider->path.path_point.v[1], 400.0f, 1e-3f);
  // 400 along the path plus the tuning's look-ahead of 300 gives 700, still short of the path's
  // end at 1000.
  EXPECT_NEAR(rig.rider->path.path_ahead.v[1], 700.0f, 1e-3f) << "the look-ahead on";
  rig.rider->path.path = nullptr;
  EXPECT_EQ(ops->path_nearest_find(ops->context, &rig.c, &ctx), ZARN_EINVAL);
}

// The jump block is the prewind start with held and pressed in that order: a held jump
// after a step without it only sets the block; the cruise's press is the press start.
TEST(ProductAir, TheJumpAndTheCruisePressAreTheControlRecordsStarts) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SubmodeBlockOps* ops = submode_block_ops();
  ControlRig rig;
  RiderControlContext ctx = {};
  ctx.settings = &rig.k;
  // Starting from 5 shows that even the refused call writes taken.
  int taken = 5;
  EXPECT_EQ(ops->jump(ops->context, &rig.c, &ctx, 1, 0, &taken), ZARN_EINVAL) << "not ready";
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(ops->cruise_press(ops->context, &rig.c, &ctx, 0.5f, &taken), ZARN_EINVAL);
  // With these three set, the same calls that were refused above are accepted.
  rig.c.physics_ready = 1;
  rig.rider->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
  rig.rider->life.active = 1;
  rig.c.prewind_block = 1.0f;
  ASSERT_EQ(ops->jump(ops->context, &rig.c, &ctx, 1, 0, &taken), ZARN_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(rig.c.prewind_block, 1.0f);
  // Lowered from 1 so that the next call's write can be seen; left at 1, the check would pass
  // without it.
  rig.c.prewind_block = 0.5f;
  ASSERT_EQ(ops->jump(ops->context, &rig.c, &ctx, 0, 0, &taken), ZARN_OK);
  EXPECT_EQ(rig.c.prewind_block, 1.0f) << "a step without the jump sets the block";
  ASSERT_EQ(ops->cruise_press(ops->context, &rig.c, &ctx, 0.0f, &taken), ZARN_OK);
  EXPECT_EQ(taken, 0) << "no press";
}

// The respawn's placement faces the rider's path at its path distance and goes through
// the control record's placement, which needs the world link.
TEST(ProductAir, TheRespawnPlacementIsTheControlRecordsPlacementOnThePath) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SubmodeBlockOps* ops = submode_block_ops();
  const float start[3] = {0, 0, 0};
  PathRig path(start, {{{0, 1, 0}, 1000.0f}});
  ControlRig rig;
  const float radius = 1.0f;
  RiderControlContext ctx = {};
  ctx.settings = &rig.k;
  ctx.place_radius = &radius;
  EXPECT_EQ(ops->place_on_path(ops->context, &rig.c, &ctx, 0.0f, 287), ZARN_EINVAL) << "no path";
  CoursePath empty = {};
  // The path is replaced step by step, and the status tells which check stopped the call: no path,
  // then a path with no segments, then a usable path without a world.
  rig.rider->path.path = &empty;
  EXPECT_EQ(ops->place_on_path(ops->context, &rig.c, &ctx, 0.0f, 287), ZARN_ENODATA) << "a path without segments";
  rig.rider->path.path = &path.path;
  EXPECT_EQ(ops->place_on_path(ops->context, &rig.c, &ctx, 0.0f, 287), ZARN_EINVAL) << "no world link";
  // The refused calls must leave the rider untouched, which also makes the flag usable as proof
  // that the later call got through.
  EXPECT_EQ(rig.rider->attach.attachments_dirty, 0);
  std::unique_ptr<PlayerWorld> world(new PlayerWorld());
  ctx.world = world.get();
  // The returned status is not examined; the flag turning from 0 to 1 is what shows the placement
  // was reached.
  ops->place_on_path(ops->context, &rig.c, &ctx, 0.0f, 287);
  EXPECT_EQ(rig.rider->attach.attachments_dirty, 1) << "the placement ran";
  // The motion reset after it is the launch forward: the gameplay and the layer-2 clip.
  EXPECT_EQ(ops->reset_state(ops->context, &rig.c, &ctx, 1), ZARN_EINVAL) << "no gameplay";
  // An empty gameplay context gets past the missing-gameplay refusal, so the status moves on from
  // ZARN_EINVAL to the missing clip's ZARN_ENODATA.
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  ctx.gameplay = gameplay.get();
  EXPECT_EQ(ops->reset_state(ops->context, &rig.c, &ctx, 1), ZARN_ENODATA) << "no layer-2 clip";
}
