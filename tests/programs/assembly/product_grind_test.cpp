/*
 * Checks the grind part of the product assembly from two sides: one test compares installed
 * function tables with their unbuilt counterparts, the other calls control steps through the
 * installed table and reads what they wrote into a rider and a body. Both install the assembly
 * first and stop if that fails, because the tables are what they examine. The control steps share
 * one set of records, so their order matters: the grind exit runs on state the grind entry left.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"
#include "programs/assembly/product_assembly.h"

TEST(ProductGrind, TheGrindStagesAndStepsAreInstalled) {
  ASSERT_EQ(product_assembly_install(), 0);
  // Inequality shows only that the entry was replaced, not which function took its place.
  EXPECT_NE(rider_mode_bodies()->rail_first, rider_mode_bodies_unbuilt()->rail_first);
  EXPECT_NE(rider_mode_bodies()->rail_second, rider_mode_bodies_unbuilt()->rail_second);
  EXPECT_NE(rider_mode_bodies()->air_first, rider_mode_bodies_unbuilt()->air_first);  // kept
  EXPECT_NE(grind_ops()->curve_find, grind_ops_unbuilt()->curve_find);
  EXPECT_NE(grind_pose_ops()->anim_play, grind_pose_ops_unbuilt()->anim_play);
  EXPECT_NE(submode_block_ops()->event_mark, submode_block_ops_unbuilt()->event_mark);  // kept
}

// Leaving mode 4 lets the hold factor climb back; the grind submode's entry and exit set
// their meter channels at the tuning block's rate.
TEST(ProductGrind, ControlStepsReachTheRider) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<Rider> rider(new Rider());
  std::unique_ptr<RiderBody> body(new RiderBody());
  std::unique_ptr<RiderTuning> tuning(new RiderTuning());
  rider_tuning_defaults(tuning.get());
  RiderControl c = {};
  c.rider = rider.get();
  c.body = body.get();
  rider->attached.control = &c;
  // Set to 1 so that the 0 read after the mode 4 exit proves a write; a field already at 0 would
  // hide a missing one.
  rider->ground.rail_on_rider = 1;
  RiderControlContext ctx = {};
  ctx.tuning = tuning.get();
  const RiderControlOps* o = rider_control_ops();
  ASSERT_EQ(o->mode4_body_exit(o->context, &c, 0.0f), 0);
  EXPECT_EQ(body->control_block[9].value, -0.25f);
  EXPECT_EQ(body->control_block[9].target, 1.0f);
  EXPECT_EQ(rider->ground.rail_on_rider, 0);
  rider->mode.rail_spin = 1.0f;
  ASSERT_EQ(o->grind_enter(o->context, &c, &ctx), 0);
  EXPECT_EQ(rider->mode.rail_spin, 0.0f);
  EXPECT_EQ(body->control_block[1].step, 0.06666667f);
  ASSERT_EQ(o->grind_exit(o->context, &c, &ctx), 0);
  EXPECT_EQ(body->control_block[6].step, 0.06666667f);
  // The context now lacks only its tuning block, so the entry that returned 0 above must report
  // 120.
  ctx.tuning = nullptr;
  EXPECT_EQ(o->grind_enter(o->context, &c, &ctx), 120);
}
