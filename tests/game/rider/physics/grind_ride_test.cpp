// Six riders grinding their rails for two seconds, at 60 and at 90 steps a second: the
// same run twice gives the same bits.
#include <gtest/gtest.h>

#include <string.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "host/common/status.h"
#include "tests/support/rail_rig.h"

namespace {

constexpr int kRiders = 6;

// One complete world for one pass: rig, riders and object tags. Moving rails change position
// during a run, so a second pass needs a new one to begin from the same state.
struct GrindRun {
  RailRig rig;
  std::unique_ptr<GrindRider> riders[kRiders];
  // Only the addresses of these two bytes matter: they give the moving rails two different object
  // identities.
  uint8_t tags[2] = {};

  void build() {
    rail_rig_install(&rig);
    rig.record.attribute = 0.5f;
    const float carried[4] = {0.0f, 150.0f, 0.0f, 0.0f};
    // Rail i lies near x = 1000 x i, where rider i is placed, so the riders stay too far apart to
    // find each other's rails. Rail 1 is 12 to the side, which gives its rider a balance to
    // correct.
    rail_rig_flat(&rig, 0.0f, 0.0f, -100.0f, 20000.0f);
    rail_rig_flat(&rig, 1012.0f, 0.0f, -100.0f, 20000.0f);  // beside the board
    rail_rig_steep(&rig, 2000.0f, 0.0f, -3000.0f, 3000.0f);
    rail_rig_moving(&rig, 3000.0f, 0.0f, -100.0f, 20000.0f, carried, reinterpret_cast<WorldObject*>(&tags[0]), 0);
    rail_rig_moving(&rig, 4000.0f, 0.0f, -100.0f, 20000.0f, carried, reinterpret_cast<WorldObject*>(&tags[1]), 1);
    rail_rig_flat(&rig, 5000.0f, 0.0f, -100.0f, 20000.0f);
    rail_rig_wall(&rig, -1, 0, 0, -5030.0f, 35.0f);  // a wall 30 beside the last rail
    for (int i = 0; i < kRiders; ++i) {
      riders[i] = grind_rider_build(i);
      const float speed = 400.0f + 150.0f * (float)i;
      EXPECT_EQ(grind_rider_place(riders[i].get(), 1000.0f * (float)i, 0.0f, 0.0f, speed), ZARN_OK);
      riders[i]->rider()->motion.grind_style = i % 5;
      riders[i]->rider()->ground.rail_push = i == 1 ? 0.5f : 0.0f;
      riders[i]->body()->control_block[5] = RiderApproach{0.2f, 0.0f, 0.2f};
      RiderVec4 up = {{0, 0, 1, 0}};
      riders[i]->rider()->ground.rail_up = up;
      copy_stall(riders[i].get());
    }
  }
  // The stall timer measures movement from this point, so it has to start where the rider was
  // placed.
  static void copy_stall(GrindRider* r) { memcpy(r->rail()->rail_stall_point, r->body()->position, 16); }

  int run(uint32_t code, int steps) {
    PhysicsStepRate rate;
    physics_rate_init(&rate, code);
    for (int s = 0; s < steps; ++s) {
      const uint64_t number = code == PHYSICS_RATE_90 ? (uint64_t)s + 1 : 0;
      for (auto& r : riders) {
        // A rider that has left its rail is no longer stepped, but its final state still goes into
        // the digest.
        if (r->rider()->mode.mode != RIDER_MODE_MODE4) continue;
        float_approach_all(r->body()->control_block);
        int rc = rail_physics_first_at(r->rider(), r->ctx(), &rate, number);
        if (rc != ZARN_OK) return rc;
        // The first stage moved the body, so the pose is brought up to date before the second
        // stage tests contacts.
        grind_rider_pose(r.get());
        if ((rc = rail_physics_second_at(r->rider(), r->ctx(), &rate)) != ZARN_OK) return rc;
      }
      // Rails move only after all riders have stepped, so every rider in a step sees them at the
      // same place.
      rail_rig_advance(&rig, rate.step_seconds);
    }
    return ZARN_OK;
  }

  uint64_t digest(int i) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      // Each byte is mixed in by xor and multiply, in the manner of FNV-1a. Working on raw bytes
      // means that a difference in the last bit of a float, or 0 against -0, changes the digest.
      for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ull;
    };
    GrindRider* r = riders[i].get();
    mix(r->body()->position, 16);
    mix(r->body()->velocity, 16);
    mix(r->body()->orientation, 16);
    mix(&r->rail()->rail_lean, 4);
    mix(&r->rider()->ground.rail_balance, 4);
    mix(&r->rider()->mode.mode, 4);
    return h;
  }
};

}  // namespace

TEST(GrindRide, SixRidersTwiceGiveTheSameDigests) {
  for (uint32_t code : {PHYSICS_RATE_60, PHYSICS_RATE_90}) {
    const int steps = code == PHYSICS_RATE_90 ? 180 : 120;
    uint64_t first[kRiders];
    for (int pass = 0; pass < 2; ++pass) {
      GrindRun run;
      run.build();
      const int rc = run.run(code, steps);
      const float tuning_gravity = run.riders[0]->g->tuning->gravity[2];
      // The rig is removed before the first ASSERT, because a failing ASSERT returns from the test
      // at once and would leave it installed.
      rail_rig_uninstall(&run.rig);
      ASSERT_EQ(rc, ZARN_OK) << code;
      EXPECT_EQ(tuning_gravity, -980.0f);
      for (int i = 0; i < kRiders; ++i) {
        const uint64_t d = run.digest(i);
        if (pass == 0) {
          first[i] = d;
        } else {
          EXPECT_EQ(d, first[i]) << code << " rider " << i;
        }
      }
      // The flat rails are still ridden and the riders went along them.
      EXPECT_EQ(run.riders[0]->rider()->mode.mode, RIDER_MODE_MODE4) << code;
      // At a starting speed of 400, two seconds bring rider 0 to about 800, well past 500. Rider 3
      // starts at 850 on a rail that itself moves forward at 150, so it must end further along.
      EXPECT_GT(run.riders[0]->body()->position[1], 500.0f) << code;
      EXPECT_GT(run.riders[3]->body()->position[1], run.riders[0]->body()->position[1]) << code;
    }
  }
}
