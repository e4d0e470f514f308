// The fixture the ground stage tests share: the installed ground rig, one rider in the
// given selection slot and the 60 Hz and 90 Hz rates.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "tests/support/ground_rig.h"

template <int32_t Selection>
struct GroundFixture : ::testing::Test {
  GroundRig rig;
  std::unique_ptr<GroundRider> r = ground_rider_build(Selection);
  PhysicsStepRate r60 = {}, r90 = {};
  Rider* rider() { return r->rider.get(); }
  RiderBody* body() { return r->body.get(); }
  RiderGroundValues& g() { return r->rider->ground; }
  void SetUp() override {
    ground_rig_install(&rig);
    physics_rate_init(&r60, PHYSICS_RATE_60);
    physics_rate_init(&r90, PHYSICS_RATE_90);
  }
  void TearDown() override { ground_rig_uninstall(&rig); }
  int step60() { return ground_physics_first_at(rider(), &r->pctx, &r60, 0); }
};
