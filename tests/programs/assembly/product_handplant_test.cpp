/*
 * Checks that installing the product assembly fills the handplant entries of several function
 * tables, then runs one of them, the bone lookup, against a small hand-made model. The first test
 * compares entries with named functions where it can, and otherwise with the default or unbuilt
 * table. The second follows the lookup from a bone number through the rider's skeleton to a model
 * node and its position.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"

TEST(ProductHandplant, TheStagesAndStepsAreInstalled) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderModeBodies* m = rider_mode_bodies();
  EXPECT_EQ(m->board_first, board_first_body);
  EXPECT_EQ(m->board_second, board_second_body);
  EXPECT_EQ(m->handplant_first, handplant_first_body);
  EXPECT_EQ(m->air_first, air_first_body) << "the air's entries stay";
  EXPECT_EQ(rider_control_handlers()->handplant, handplant_control_handler);
  const RiderControlOps* ops = rider_control_ops();
  EXPECT_EQ(ops->handplant_body_enter, handplant_body_enter_step);
  EXPECT_EQ(ops->handplant_body_exit, handplant_body_exit_step);
  EXPECT_EQ(ops->handplant_control_enter, handplant_submode_enter_step);
  EXPECT_NE(handplant_ops()->curve_find, handplant_ops_default()->curve_find);
  // Unlike the curve lookup above, this entry must still equal the default, so an install that
  // replaced the whole table would fail here.
  EXPECT_EQ(handplant_ops()->body_step, handplant_ops_default()->body_step) << "the rider body's own flight";
  EXPECT_NE(tumble_ops()->fall_entry, tumble_ops_unbuilt()->fall_entry);
}

// The "head" bone is the skeleton binding's bone 3 on the posed model; a bone outside the
// model answers 120.
TEST(ProductHandplant, TheHeadBoneComesFromThePosedModel) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<Rider> rider(new Rider());
  RiderControl c = {};
  c.rider = rider.get();
  ModelPose nodes[3] = {};
  nodes[2].position[2] = 170.0f;
  ModelInstance model = {};
  model.world = nodes;
  model.node_count = 3;
  c.model = &model;
  const HandplantOps* ops = handplant_ops();
  float out[4] = {};
  // With three nodes the valid indexes are 0 to 2: 2 is the last valid one, 3 the first past the
  // end, and -1 lies below the range. Bone 3 mapped to node 2 reads nodes[2], whose third
  // coordinate is 170.
  for (int32_t node : {2, 3, -1}) {
    rider->skeleton.bones[HANDPLANT_HEAD_BONE] = node;
    const int rc = ops->bone_position(ops->context, &c, nullptr, HANDPLANT_HEAD_BONE, out);
    if (node == 2) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out[2], 170.0f);
    } else {
      EXPECT_EQ(rc, ZARN_ENODATA) << node;
    }
  }
}
