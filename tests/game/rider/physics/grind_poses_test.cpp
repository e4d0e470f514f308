/*
 * Covers the pose side of grinding: which animation a style plays, how entering a style turns the
 * rider, and how the two press inputs drive animation layers 0 and 1. The fixture puts a rider in
 * the state that board_press_control accepts, and the press rig supplies what the layers report
 * and records the calls made on them. Tests therefore write layer views first, call run, then read
 * the record. Both results of a call land in pressing and started.
 */
#include "game/rider/physics/grind_poses.h"

#include <gtest/gtest.h>

#include <math.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "host/common/status.h"
#include "tests/support/rail_rig.h"

namespace {

class GrindPress : public ::testing::Test {
 protected:
  void SetUp() override {
    press_rig_install(&press);
    r = grind_rider_build(0);
    EXPECT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
    Rider* rider = r->rider();
    rider->open.usable = 1;
    rider->lifecycle.load_state = 7;
    rider->skeleton.upper_body_mask = 0x0F0Full;
    // The eight bytes hold no animation data. Their address only makes the two pointers non-null,
    // which the press code checks before it plays.
    r->g->cctx.anim_bank = reinterpret_cast<AnimDirectory*>(bank);
    r->g->cctx.anim_sets = reinterpret_cast<const AnimSet*>(bank);
    r->g->cctx.step_rate = 60;
    // With axis_x at (1, 0, 0) the press direction's x reads directly as the sign chosen by the
    // input, -1 for a and 1 for b.
    rider->frame.axis_x = RiderVec4{{1, 0, 0, 0}};
  }
  void TearDown() override { press_rig_uninstall(&press); }
  int run(uint8_t a, uint8_t b) { return board_press_control(r->rider(), &r->g->cctx, a, b, &pressing, &started); }
  PressLayerView one(int32_t id, uint32_t fired) {
    PressLayerView v = {};
    v.kind = 13;
    v.current = id;
    v.has_node = 1;
    v.fired = fired;
    return v;
  }

  PressRig press;
  std::unique_ptr<GrindRider> r;
  uint8_t bank[8] = {};
  int pressing = -1, started = -1;
};

}  // namespace

TEST(GrindAnim, IdsByStyleAndFlag) {
  // Styles 0 to 2 share one pair of ids. With the flag set, style 3 takes 70 and style 4 takes 69,
  // so the second column does not rise with the style and cannot be computed as an offset.
  const int32_t want[5][2] = {{18, 68}, {18, 68}, {18, 68}, {19, 70}, {20, 69}};
  for (int32_t style = 0; style < 5; ++style) {
    EXPECT_EQ(grind_anim_id(style, 0), want[style][0]);
    EXPECT_EQ(grind_anim_id(style, 1), want[style][1]);
  }
}

TEST_F(GrindPress, StyleTurnsAndStance) {
  struct Case {
    int32_t style;
    uint8_t flipped;
    int switches;
    int turns;
    float angle;
  };
  const Case cases[] = {
      {0, 0, 0, 1, -1.5707964f}, {1, 0, 0, 0, 0.0f}, {2, 0, 1, 0, 0.0f},
      {2, 1, 0, 0, 0.0f},        {3, 1, 1, 1, -1.5707964f}, {4, 0, 0, 1, 1.5707964f},
  };
  for (const Case& c : cases) {
    press.stance_switches = press.root_turns = 0;
    press.root_angle = 0.0f;
    ASSERT_EQ(grind_rider_place(r.get(), 0, 0, 0, 500.0f), ZARN_OK);
    r->rider()->motion.grind_style = c.style;
    r->body()->stance_flipped = c.flipped;
    ASSERT_EQ(grind_style_pose_apply(r->rider(), &r->g->constants), ZARN_OK);
    EXPECT_EQ(press.stance_switches, c.switches) << c.style;
    EXPECT_EQ(press.root_turns, c.turns) << c.style;
    EXPECT_EQ(press.root_angle, c.angle) << c.style;
    // The forward row after the half turn and the quarter turn.
    const float fy = r->body()->world_matrix[5];
    // Forward starts along y. The stance switch is a half turn, giving -1, and a quarter turn puts
    // forward across y, giving 0, whether or not a half turn came before it.
    const float want = c.turns ? 0.0f : (c.switches ? -1.0f : 1.0f);
    EXPECT_NEAR(fy, want, 1e-5f) << c.style;
  }
}

TEST_F(GrindPress, GrindSubmodeValuesAndAnimation) {
  Rider* rider = r->rider();
  rider->mode.rail_spin = 2.0f;
  rider->motion.grind_flag = 5;
  ASSERT_EQ(grind_submode_enter(rider, 0.06666667f), ZARN_OK);
  EXPECT_EQ(rider->mode.rail_spin, 0.0f);
  // -1 means that no spin is chosen. Index 0 would name a real entry, so a plain zeroing would not
  // do here.
  EXPECT_EQ(rider->ground.rail_spin_index, -1);
  EXPECT_EQ(rider->motion.grind_flag, 0);
  EXPECT_EQ(r->body()->control_block[1].step, 0.06666667f);
  ASSERT_EQ(grind_submode_leave(rider, 0.06666667f), ZARN_OK);
  EXPECT_EQ(r->body()->control_block[6].step, 0.06666667f);
  EXPECT_EQ(r->body()->control_block[6].target, 0.0f);

  rider->motion.grind_style = 4;
  ASSERT_EQ(grind_anim_play(rider, &r->g->cctx, 1), ZARN_OK);
  EXPECT_EQ(press.plays[0], 69);
  r->g->cctx.anim_sets = nullptr;
  EXPECT_EQ(grind_anim_play(rider, &r->g->cctx, 0), ZARN_ENODATA);
}

TEST_F(GrindPress, OneInputIdsSwapWithTheStance) {
  struct Case {
    uint8_t flipped, a, b;
    int32_t id;
    float dir_x;
  };
  // The flipped stance swaps ids 323 and 324 but not the direction: input a pushes towards -1 in
  // either stance.
  const Case cases[] = {{0, 1, 0, 324, -1.0f}, {0, 0, 1, 323, 1.0f}, {1, 1, 0, 323, -1.0f}, {1, 0, 1, 324, 1.0f}};
  for (const Case& c : cases) {
    press.play_count = press.mask_count = 0;
    press.layers[1] = PressLayerView{-1, 438, 0, 0, 0, 0, 0, 0, 0};
    r->body()->stance_flipped = c.flipped;
    ASSERT_EQ(run(c.a, c.b), ZARN_OK);
    ASSERT_EQ(press.play_count, 1u);
    EXPECT_EQ(press.plays[0], c.id);
    EXPECT_EQ(press.starts[0], 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(pressing, 1);
    EXPECT_EQ(r->rider()->motion.press_dir.v[0], c.dir_x);
    // Played on the upper body, then the mask back to every node.
    ASSERT_EQ(press.mask_count, 2u);
    // The mask is narrowed only while the animation starts. Without the second write, later
    // animations would move just the upper body.
    EXPECT_EQ(press.masks[0], 0x0F0Full);
    EXPECT_EQ(press.masks[1], ~0ull);
  }
  // Both inputs: the two-input press.
  press.play_count = 0;
  press.layers[1] = PressLayerView{-1, 438, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(run(1, 1), ZARN_OK);
  EXPECT_EQ(press.plays[0], 322);
  EXPECT_EQ(r->rider()->ground.press_weight, 0.0f);
}

TEST_F(GrindPress, TwoInputPressReleasedOnOneInput) {
  // fired is a set of bits, one per event: 1u is event 0, and 4u | 2u further down is events 2 and
  // 1.
  press.layers[1] = PressLayerView{3, 322, 1, 1u, 0.5f, 0.5f, 0, 0, 0};  // event 0 fired
  press.layers[0].has_node = 1;
  ASSERT_EQ(run(1, 0), ZARN_OK);
  EXPECT_EQ(press.speed_sets[1], 1);
  EXPECT_EQ(press.speed[1], 1.0f);
  EXPECT_EQ(press.clears, 1);
  EXPECT_EQ(press.clear_layer, 0u);
  EXPECT_EQ(press.clear_blend, 0.1f);
  EXPECT_EQ(press.play_count, 0u);  // the two-input press still holds its first part
  EXPECT_EQ(pressing, 1);
  EXPECT_EQ(started, 0);

  // Held on both with event 2: the hold animation takes over layer 1's weight.
  press = PressRig{};
  press_rig_install(&press);
  press.layers[1] = PressLayerView{3, 322, 1, 4u | 2u, 0.75f, 0.75f, 0, 0, 0};
  press.layers[0].has_node = 1;
  ASSERT_EQ(run(1, 1), ZARN_OK);
  // Layer 1 is stopped, and the hold animation on layer 0 starts at layer 1's weight of 0.75, so
  // the blend does not jump at the change.
  EXPECT_EQ(press.speed[1], 0.0f);
  EXPECT_EQ(press.plays[0], 325);
  EXPECT_EQ(press.starts[0], 0);
  EXPECT_EQ(press.take_overs, 1);
  EXPECT_EQ(press.layers[0].weight, 0.75f);
  EXPECT_EQ(started, 1);
}

TEST_F(GrindPress, HoldingOneInputInItsFirstPartStartsNothing) {
  press.layers[1] = one(324, 0);
  ASSERT_EQ(run(1, 0), ZARN_OK);
  EXPECT_EQ(press.play_count, 0u);
  EXPECT_EQ(press.clears, 0);
  EXPECT_EQ(pressing, 1);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(r->rider()->motion.press_dir.v[0], -1.0f);
  // The other input alone does not match A's press: released.
  ASSERT_EQ(run(0, 1), ZARN_OK);
  EXPECT_EQ(press.clears, 1);
}

TEST_F(GrindPress, OneInputWeightRampsByTheStep) {
  struct Case {
    uint32_t rate;
    float time_scale;
    float want;
  };
  // time scale x step, then / 1.5, each rounded to single precision.
  volatile float s60 = 0.016666668f, s90 = 0.011111111f, two = 2.0f, d = 1.5f;
  const Case cases[] = {{60, 1.0f, s60 / d}, {90, 1.0f, s90 / d}, {60, 2.0f, (float)(two * s60) / d}};
  for (const Case& c : cases) {
    press.layers[1] = one(323, 0);
    press.layers[0] = one(200, 0);
    r->g->cctx.step_rate = c.rate;
    r->rider()->motion.time_scale = c.time_scale;
    r->rider()->ground.press_weight = 0.0f;
    ASSERT_EQ(run(0, 1), ZARN_OK);
    EXPECT_EQ(r->rider()->ground.press_weight, c.want) << c.rate << " " << c.time_scale;
    EXPECT_EQ(press.weight, c.want);
  }
}

TEST_F(GrindPress, RefusalsAndLatchedFailures) {
  Rider* rider = r->rider();
  EXPECT_EQ(board_press_control(rider, &r->g->cctx, 1, 0, nullptr, &started), ZARN_EINVAL);
  EXPECT_EQ(started, 0);
  rider->lifecycle.load_state = 6;
  EXPECT_EQ(run(1, 0), ZARN_EINVAL);
  rider->lifecycle.load_state = 7;
  rider->open.usable = 0;
  EXPECT_EQ(run(1, 0), ZARN_EINVAL);
  rider->open.usable = 1;
  r->g->cctx.anim_bank = nullptr;
  EXPECT_EQ(run(1, 0), ZARN_ENODATA);
  r->g->cctx.anim_bank = reinterpret_cast<AnimDirectory*>(bank);
  // None of the refusals above was latched, or its code would have come back here in place of this
  // one. A failure while reading the layers is different: it stays in input_error and stops later
  // calls until the field is cleared.
  press.view_error = ZARN_EINVAL;
  EXPECT_EQ(run(1, 0), ZARN_EINVAL);
  EXPECT_EQ(rider->open.input_error, ZARN_EINVAL);
  press.view_error = 0;
  EXPECT_EQ(run(1, 0), ZARN_EINVAL);  // the latched error comes first
  rider->open.input_error = 0;
  // A release without layer 1's node.
  press.layers[1] = PressLayerView{3, 322, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(0, 0), ZARN_ENODATA);
  EXPECT_EQ(rider->open.input_error, ZARN_ENODATA);
}
