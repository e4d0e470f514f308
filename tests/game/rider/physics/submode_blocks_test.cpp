/*
 * Calls the building blocks of the submode handlers directly on an AirRig and checks the rider
 * state they leave behind. The outside world is scripted: RailDouble replaces the installed grind
 * table for as long as it lives, and the rig records the animations, pose angles and named calls
 * it receives. Table-driven tests build a new rig for each row, so one row's state can't help the
 * next. The tests with a single rig run their calls as a sequence, where later expectations depend
 * on what earlier calls left in the rider, the press state or the stage record.
 */
#include "game/rider/physics/submode_blocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/rider/anim/anim_set.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/submode_control.h"
#include "host/common/status.h"
#include "tests/game/rider/physics/air_rig.h"

namespace {

// The grind table's rail search answers one contact at a scripted distance from the rider.
struct RailDouble {
  // Begins as a copy of the unbuilt table, so entries that the constructor doesn't replace keep
  // that table's behaviour.
  GrindOps ops = *grind_ops_unbuilt();
  // What was installed earlier; the destructor has to put it back, or later tests would call into
  // a dead object.
  const GrindOps* before;
  float distance = 30.0f;
  int found = 1;
  int rc = 0;
  int calls = 0;
  float half = 0.0f;
  RailDouble() {
    // The installed table holds this object's own address, so a RailDouble must stay where it was
    // built: a copy would leave the context pointing at the first one.
    ops.context = this;
    // A lambda without captures, since the entry is a plain function pointer; the scripted values
    // are reached through the context argument instead.
    ops.curve_find = [](void* x, Rider*, const RiderPhysicsContext*, const float point[4], float half, int32_t mask,
                        GrindContact* out, int32_t* found) {
      RailDouble* d = static_cast<RailDouble*>(x);
      ++d->calls;
      d->half = half;
      EXPECT_EQ(mask, (int32_t)GRIND_CURVE_MASK_RAIL);
      *out = GrindContact{};
      // The contact is the queried point itself, moved only along component 1, so its distance
      // from that point is exactly the scripted number.
      for (int i = 0; i < 4; ++i) out->point[i] = point[i];
      out->point[1] += d->distance;
      out->tangent[0] = 1.0f;
      *found = d->found;
      return d->rc;
    };
    before = grind_ops_install(&ops);
  }
  ~RailDouble() { grind_ops_install(before); }
};

}  // namespace

// The rows bracket the reach: 50 is taken and 50.5 is not. In the air the vertical speed matters
// too, as -100 at 50 is taken while +100 at only 10 is refused. A search that finds nothing, and
// the modes MODE4 and POSED, refuse at any of the tried distances.
TEST(RailGrab, ARailWithinReachStartsTheGrind) {
  struct Case {
    int32_t mode;
    float up_speed, distance;
    int found, taken;
  };
  const Case cases[] = {
      {RIDER_MODE_GROUND, 0.0f, 30.0f, 1, 1},  {RIDER_MODE_AIR, -100.0f, 50.0f, 1, 1},
      {RIDER_MODE_GROUND, 0.0f, 50.5f, 1, 0},  {RIDER_MODE_GROUND, 0.0f, 10.0f, 0, 0},
      {RIDER_MODE_AIR, 100.0f, 10.0f, 1, 0},   {RIDER_MODE_MODE4, 0.0f, 10.0f, 1, 0},
      {RIDER_MODE_POSED, 0.0f, 10.0f, 1, 0},
  };
  for (const Case& k : cases) {
    AirRig rig;
    // Declared after the rig, so it is destroyed first and the grind table is restored while the
    // rig still exists.
    RailDouble rail;
    rig.control_ops.mode4_body_enter = [](void* x, RiderControl*, const RiderControlContext*) {
      return air_double(x)->take("mode4enter");
    };
    rig.set_mode(k.mode, k.mode == RIDER_MODE_AIR ? RIDER_SUB_AIRBORNE : RIDER_SUB_CRUISE);
    rig.body->velocity[2] = k.up_speed;
    rail.distance = k.distance;
    rail.found = k.found;
    // Starts at -1 so that a refusal has to write 0; a call that left the result alone would fail
    // the check.
    int taken = -1;
    ASSERT_EQ(rider_rail_grab_start(&rig.c, &rig.cctx, &taken), ZARN_OK) << k.mode << " " << k.distance;
    EXPECT_EQ(taken, k.taken) << k.mode << " " << k.distance << " " << k.up_speed;
    EXPECT_EQ(rig.rider->mode.mode, k.taken ? (int32_t)RIDER_MODE_MODE4 : k.mode);
    if (k.taken) {
      EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_GRIND);
      EXPECT_EQ(rig.d.count("mode4enter"), 1);
      // The search is asked for the same half size as the grab limit, so a rail within reach can't
      // be missed by a smaller query.
      EXPECT_EQ(rail.half, (float)RIDER_RAIL_GRAB_REACH);
    }
  }
  AirRig rig;
  RailDouble rail;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rail.rc = ZARN_ENODATA;
  int taken = 0;
  EXPECT_EQ(rider_rail_grab_start(&rig.c, &rig.cctx, &taken), ZARN_ENODATA) << "the search's refusal";
  // rail.rc still holds ZARN_ENODATA here, so getting 5 shows that the sticky error is tested
  // before the search runs.
  rig.rider->operation.placement_error = 5;
  EXPECT_EQ(rider_rail_grab_start(&rig.c, &rig.cctx, &taken), 5) << "the sticky error first";
  // The sticky error is still set, yet the null result pointer gives ZARN_EINVAL: arguments are
  // checked before kept errors.
  EXPECT_EQ(rider_rail_grab_start(&rig.c, &rig.cctx, nullptr), ZARN_EINVAL);
}

TEST(BoardPress, ZeroAndTheSidewaysStylesPressNothing) {
  struct Case {
    int32_t style;
    float press;
    int taken;
  };
  // Styles 3 and 4 refuse a press of either strength shown, while styles 1 and 2 accept it. A
  // press of exactly 0 is refused even for style 1. The refusals still return ZARN_OK, with taken
  // at 0.
  for (const Case& k : {Case{1, 0.0f, 0}, Case{3, 0.8f, 0}, Case{4, -0.8f, 0}, Case{1, 0.8f, 1}, Case{2, -0.8f, 1}}) {
    AirRig rig;
    AnimSet sets = {};
    rig.cctx.anim_sets = &sets;
    rig.set_mode(RIDER_MODE_MODE4, RIDER_SUB_GRIND);
    rig.rider->motion.grind_style = k.style;
    int taken = -1;
    ASSERT_EQ(rider_board_press(&rig.c, &rig.cctx, k.press, &taken), ZARN_OK) << k.style << " " << k.press;
    EXPECT_EQ(taken, k.taken) << k.style << " " << k.press;
    EXPECT_EQ(rig.rider->mode.submode, k.taken ? RIDER_SUB_PRESS : RIDER_SUB_GRIND);
    if (k.taken) {
      EXPECT_EQ(rig.d.played.back(), k.press > 0 ? 24 : 32) << "nose or tail";
    }
  }
}

TEST(SubmodeBlockValues, ChannelsPairsAndReadiness) {
  AirRig rig;
  RiderApproach* k = rig.body->control_block;
  // Gives each channel its own value, 0.01 up to 0.13, so that reading a wrong index shows up as a
  // wrong number.
  for (int i = 0; i < 13; ++i) k[i].value = 0.01f * (float)(i + 1);
  rig.body->surface_index = 4;
  float v[6] = {};
  int32_t surface = -1;
  ASSERT_EQ(rider_lean_values(&rig.c, v, &surface), ZARN_OK);
  // The output order is not the channel order: v[1] comes from channel 3, which holds 0.04, and
  // v[5] from channel 1, which holds 0.02.
  const float want[6] = {k[0].value, k[3].value, k[2].value, k[8].value, k[4].value, k[1].value};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want[i]) << i;
  EXPECT_EQ(surface, 4);
  float carve = 0.0f;
  ASSERT_EQ(rider_carve_value(&rig.c, &carve), ZARN_OK);
  EXPECT_EQ(carve, k[12].value);

  ASSERT_EQ(rider_target_pair_set(&rig.c, 3, 2.0f, -0.5f), ZARN_OK);
  EXPECT_EQ(rig.c.anim_targets[3][0], 2.0f);
  EXPECT_EQ(rig.c.anim_targets[3][1], -0.5f);
  // Pair 3 is the last valid index; 4 is refused with a range error.
  EXPECT_EQ(rider_target_pair_set(&rig.c, 4, 1.0f, 1.0f), ZARN_ERANGE);

  ASSERT_EQ(rider_balance_apply(&rig.c, &rig.cctx, 0.5f), ZARN_OK);
  // Balance sets the channel's target and not its value, so the value can still move there over
  // later steps.
  EXPECT_EQ(k[5].target, 0.5f) << "the second steering the grind torque reads";

  struct Ready {
    float meter;
    int32_t flag;
    int ready;
  };
  // Ready needs both a meter strictly above 0 and a non-zero flag. A meter of exactly 0 fails even
  // with the flag set.
  for (const Ready& r : {Ready{0.5f, 1, 1}, Ready{0.0f, 1, 0}, Ready{0.5f, 0, 0}, Ready{-0.1f, 1, 0}}) {
    k[1].value = r.meter;
    rig.rider->motion.grind_flag = r.flag;
    int ready = -1;
    ASSERT_EQ(rider_uber_grind_ready(&rig.c, &rig.cctx, &ready), ZARN_OK);
    EXPECT_EQ(ready, r.ready) << r.meter << " " << r.flag;
  }
}

TEST(LandingSettle, TheStyleDecidesTheTurnAndEndsTheStyle) {
  struct Case {
    int32_t style;
    float forward_x, forward_y;  // the forward row after the turn
  };
  // Style 1 leaves the forward row at (0, 1), style 2 reverses it, and styles 3 and 4 turn it a
  // quarter to either side.
  const Case cases[] = {{1, 0, 1}, {2, 0, -1}, {3, 1, 0}, {4, -1, 0}};
  for (const Case& k : cases) {
    AirRig rig;
    rig.rider->motion.grind_style = k.style;
    ASSERT_EQ(rider_landing_settle(&rig.c, &rig.cctx), ZARN_OK) << k.style;
    EXPECT_NEAR(rig.body->world_matrix[4], k.forward_x, 1e-5f) << k.style;
    EXPECT_NEAR(rig.body->world_matrix[5], k.forward_y, 1e-5f) << k.style;
    EXPECT_EQ(rig.rider->motion.grind_style, 0);
    // One pose call per landing, with angle 0: the scope pose goes back to neutral once the turn
    // is in the world matrix.
    ASSERT_EQ(rig.d.pose_angles.size(), 1u);
    EXPECT_EQ(rig.d.pose_angles[0], 0.0f);
  }
  AirRig rig;
  ASSERT_EQ(rider_landing_settle(&rig.c, &rig.cctx), ZARN_OK);
  EXPECT_TRUE(rig.d.pose_angles.empty()) << "style 0 settles nothing";
  rig.rider->motion.grind_style = 3;
  rig.rider->open.usable = 0;
  EXPECT_EQ(rider_landing_settle(&rig.c, &rig.cctx), ZARN_EINVAL);
  rig.rider->open.usable = 1;
  rig.d.answer["scopepose"] = 33;
  EXPECT_EQ(rider_landing_settle(&rig.c, &rig.cctx), 33);
  EXPECT_EQ(rig.rider->open.input_error, 33) << "kept as the input error";
  // Still 3 after both failed calls: the style is given up only when the settle succeeds, so a
  // failure doesn't lose it.
  EXPECT_EQ(rig.rider->motion.grind_style, 3);
}

TEST(SubmodeBlockSteps, SpinSetupPrewindPoseAndTheStageCommit) {
  AirRig rig;
  const float input[4] = {0.9f, 0.1f, 0.0f, 0.0f};
  ASSERT_EQ(rider_spin_input_setup(&rig.c, 0.1f, input, 0.7853982f, 0.0f), ZARN_OK);
  // The input (0.9, 0.1) lies about 6 degrees off the spin axis and rounds onto it with length
  // sqrt(0.81 + 0.01) = 0.90554. Had the small axis been dropped first, this would read 0.9.
  EXPECT_NEAR(rig.c.air_control[1], 0.9055385f, 1e-5f) << "onto the spin axis, its length kept";
  EXPECT_NEAR(rig.c.air_control[4], 0.0f, 1e-6f);
  // Slots 3 and 6 keep the raw input, before any snapping.
  EXPECT_EQ(rig.c.air_control[3], 0.9f);
  EXPECT_EQ(rig.c.air_control[6], 0.1f);

  // Slots 2 and 5 are the step sizes that the pose passes on to channels 2 and 8.
  rig.c.air_control[2] = 0.25f;
  rig.c.air_control[5] = 0.125f;
  ASSERT_EQ(rider_prewind_pose_apply(&rig.c, &rig.cctx, 1), ZARN_OK);
  EXPECT_EQ(rig.body->control_block[2].target, rig.c.air_control[1]);
  EXPECT_EQ(rig.body->control_block[2].step, 0.25f);
  EXPECT_EQ(rig.body->control_block[8].step, 0.125f);
  ASSERT_EQ(rider_prewind_pose_apply(&rig.c, &rig.cctx, 0), ZARN_OK);
  EXPECT_EQ(rig.body->control_block[2].target, 0.0f);

  EXPECT_EQ(rider_press_stage_commit(&rig.c, &rig.cctx), ZARN_OK) << "nothing at 60 Hz";
  rig.cctx.step_rate = 90;
  // The last field, 1, selects the record slot that is read back below.
  rig.d.key = CruiseStageKey{&rig, &rig.d, 3, 7, 0, 1};
  // Layer 2 alone answers 24, so a choice of 24 proves which layer the commit asked.
  rig.control_ops.anim_layer_clip = [](void*, void*, uint32_t layer, int32_t* clip) {
    *clip = layer == 2 ? 24 : 438;
    return 0;
  };
  ASSERT_EQ(rider_press_stage_commit(&rig.c, &rig.cctx), ZARN_OK);
  const CruiseStageRecord& rec = cruise_stage_records(rig.session.get())[1];
  EXPECT_EQ(rec.choice, 24);
  EXPECT_EQ(rec.choice_valid, 1u);
  EXPECT_EQ(rec.taken, 0u) << "the staging still takes its own first pass";
  // Points at the same slot as rec. Once it is marked taken with a rider that doesn't match, the
  // commit has to refuse it.
  CruiseStageRecord* other = &cruise_stage_records(rig.session.get())[1];
  other->taken = 1;
  other->rider = nullptr;
  EXPECT_EQ(rider_press_stage_commit(&rig.c, &rig.cctx), ZARN_EBUSY) << "another rider's record";
  // The slot is still taken by the other rider, so ZARN_ENOTSUP shows that the rate is checked
  // before the record.
  rig.cctx.step_rate = 30;
  EXPECT_EQ(rider_press_stage_commit(&rig.c, &rig.cctx), ZARN_ENOTSUP);
}

TEST(Submode1Phase, ThePressStateDecidesTheStepAndThePhaseFollows) {
  AirRig rig;
  AnimSet sets = {};
  rig.cctx.anim_sets = &sets;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
  rig.c.press_state = RIDER_PRESS_STARTING;
  rig.c.body->press_side = 1.0f;
  rig.rider->mode.submode1_phase = 1;  // a stale phase: the press state decides
  const uint64_t released = 0;  // no press and no pivot: the begin step lets go
  ASSERT_EQ(rider_submode1_phase(&rig.c, &rig.cctx, 1, &released), ZARN_OK);
  EXPECT_EQ(rig.c.press_state, (uint32_t)RIDER_PRESS_RELEASING);
  // The phase is copied from the press state after the step, so the stale 1 is overwritten with
  // the new state.
  EXPECT_EQ(rig.rider->mode.submode1_phase, (uint32_t)RIDER_PRESS_RELEASING);
  EXPECT_EQ(rig.d.played.back(), 25);
  EXPECT_EQ(rider_submode1_phase(&rig.c, &rig.cctx, 0, nullptr), ZARN_EINVAL);
}
