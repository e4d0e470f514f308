/*
 * Calls rider_environment_push_at on a hand-linked rider, body, control record and contexts, with
 * a capturing function as the controller's add_impulse. The product install and the x87 set-up
 * come first. One rider then goes through a disabled environment, two filled slots and an empty
 * one, and the capture globals show whether it was pushed and along which axis. Last, the
 * installed push table is called directly with a bad slot and a null context.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/actors/physics_rate.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"

namespace {

// Written by add and cleared before each case, so a count left by one case cannot satisfy the
// next.
int g_impulses = 0;
float g_last[4] = {};

int add(RiderControl*, const RiderControlContext*, const float v[4]) {
  ++g_impulses;
  for (int i = 0; i < 4; ++i) g_last[i] = v[i];
  return ZARN_OK;
}

}  // namespace

// A rider pushed by the course environment's record of its selection slot: none while the
// environment is off or the slot has no record; 120 until the course made the record.
TEST(ProductEnvironmentPush, TheRiderTakesItsSlotsPushFromTheCourseEnvironment) {
  ASSERT_EQ(product_assembly_install(), 0);
  ASSERT_EQ(x87_environment_init(), 1);
  std::unique_ptr<Rider> rider(new Rider());
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  ASSERT_EQ(rider_tuning_sine_fill(module->sine, GAME_MODULE_SINE_ENTRIES), ZARN_OK);
  gameplay->module = module.get();
  RiderBody body = {};
  RiderControl control = {};
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  RiderController controller = {};
  rider->ground.full_physics = 1;
  control.rider = rider.get();
  control.body = &body;
  rider->attached.control = &control;
  controller.add_impulse = add;
  rider->links.controller = &controller;
  step.context = gameplay.get();
  pctx.step = &step;
  pctx.control = &cctx;
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_60);

  EXPECT_EQ(rider_environment_push_at(rider.get(), &pctx, &rate), ZARN_ENODATA) << "no environment record";
  // The two records differ only in their angle: 0 degrees must push along axis 0 and 90 degrees
  // along axis 1.
  EnvironmentPush east = {&east, ENVIRONMENT_PUSH_KIND, 0.0f, 30.0f};
  EnvironmentPush north = {&north, ENVIRONMENT_PUSH_KIND, 90.0f, 30.0f};
  CourseEnvironment environment = {};
  environment.pushes[2] = &east;
  environment.pushes[5] = &north;
  gameplay->course_slots.environment = &environment;
  struct Case {
    uint32_t enabled;
    int32_t selection;
    int impulses;
    int axis;  // the pushed axis
  } cases[] = {{0, 2, 0, 0}, {1, 2, 1, 0}, {1, 5, 1, 1}, {1, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    environment.enabled = c.enabled;
    rider->select.selection = c.selection;
    g_impulses = 0;
    g_last[0] = g_last[1] = 0.0f;
    ASSERT_EQ(rider_environment_push_at(rider.get(), &pctx, &rate), ZARN_OK);
    EXPECT_EQ(g_impulses, c.impulses);
    if (c.impulses) {
      // Both records carry 30 and must give 0.015 * 833.33337, about 12.5, on the pushed axis.
      // With two axes, 1 - axis names the other one, which must stay near zero.
      EXPECT_NEAR(g_last[c.axis], 0.015f * 833.33337f, 1e-3f);
      EXPECT_NEAR(g_last[1 - c.axis], 0.0f, 1e-3f);
    }
  }
  // Installing returns the table that was in place, so this pair of calls reads the product's
  // table and puts it straight back.
  const EnvironmentPushOps* o = environment_push_ops_install(nullptr);
  environment_push_ops_install(o);
  // Starts non-null so that the null check below proves the out-of-range call cleared it.
  const EnvironmentPush* out = &east;
  EXPECT_EQ(o->push_of(o->context, gameplay.get(), 8, &out), ZARN_ERANGE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(o->push_of(o->context, nullptr, 0, &out), ZARN_EINVAL);
}
