/*
 * Checks the two steps that start a rider's rail mode: the set-up, which stills the body and
 * rebuilds its matrix, and the state start, which clears the rail record and takes its direction
 * from the velocity. Each test fills the fields with stale values first, so that a reset can be
 * seen. The rider, body and control record are linked by a small rig that each test builds afresh.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/rider_mode4_start.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

struct Mode4Rig {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  RiderBodyConstants k = {};
  Mode4Rig() {
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    rider_body_constants_default(&k);
    // A zeroed quaternion stands for no rotation at all, so the identity needs its w set.
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
  }
};

TEST(RiderMode4Start, TheSetUpStopsTheBodysSpinAndFlightAndRebuildsItsMatrix) {
  Mode4Rig s;
  s.body->spin_rate = 2.0f;
  s.body->flip_rate = -1.0f;
  s.c.board_airborne = 1;
  // A quarter turn about z: the side row becomes +y.
  s.body->orientation[2] = 0.70710677f;
  s.body->orientation[3] = 0.70710677f;
  ASSERT_EQ(rider_mode4_setup(&s.c, &s.k), 0);
  EXPECT_EQ(s.body->spin_rate, 0.0f);
  EXPECT_EQ(s.body->flip_rate, 0.0f);
  EXPECT_EQ(s.c.board_airborne, 0u);
  EXPECT_NEAR(s.body->world_matrix[1], 1.0f, 1e-5f);
  EXPECT_EQ(rider_mode4_setup(&s.c, nullptr), ZARN_EINVAL);
}

TEST(RiderMode4Start, TheRailStateStartsAlongTheTurnedVelocity) {
  Mode4Rig s;
  RailState* rail = rail_state_of(s.rider.get());
  // None of these values is what a fresh start leaves, so a field the call missed would fail
  // below.
  rail->rail_lean = 0.4f;
  rail->rail_time = 3.0f;
  rail->off_rail = 1;
  rail->rail_id = 9;
  rail->rail_stall_time = 1.0f;
  s.body->velocity[0] = 300.0f;
  s.body->velocity[1] = -400.0f;
  ASSERT_EQ(rider_mode4_state_start(&s.c, &s.k), 0);
  // The speed is 500, so (300, -400) becomes the unit direction (0.6, -0.8).
  EXPECT_NEAR(rail->rail_tangent[0], 0.6f, 1e-5f);
  EXPECT_NEAR(rail->rail_tangent[1], -0.8f, 1e-5f);
  EXPECT_EQ(rail->rail_lean, 0.0f);
  EXPECT_EQ(rail->rail_time, 0.0f);
  EXPECT_EQ(rail->off_rail, 0);
  EXPECT_EQ(rail->rail_id, -1);
  EXPECT_EQ(rail->rail_stall_time, 0.0f);
  // With zero speed there is no length to divide by, so the start answers an error instead of a
  // tangent.
  s.body->velocity[0] = s.body->velocity[1] = 0.0f;
  EXPECT_EQ(rider_mode4_state_start(&s.c, &s.k), ZARN_ENODATA) << "a rider at rest has no direction";
  EXPECT_EQ(rider_mode4_state_start(nullptr, &s.k), ZARN_EINVAL);
}

}  // namespace
