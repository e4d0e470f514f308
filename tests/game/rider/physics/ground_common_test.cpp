/*
 * Checks the helpers the ground stages share and the environment push. The first three tests call
 * pure functions: the per-step rate flag, the blending of two normals and the arc sine. The rest
 * use a fixture that installs one push through a global ops table and gives the rider a controller
 * whose callback records the impulse. A call then runs from the rider's selection slot to the
 * push, through the module's sine table to a direction, and ends in that callback. Tests change
 * one field at a time and read back the return code, the impulse count and the last vector.
 */
#include "game/rider/physics/ground_common.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/actors/physics_rate.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/tuning/rider_tuning.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

namespace {

// At 60 the step number has to be 0 and the flag is 1. At 90 steps count from 1 and the flag is 0
// on steps 1, 4, 7 and so on, so two steps in three are flagged and work done on flagged steps
// still happens 60 times a second.
TEST(RateFrameFlag, SixtyAlwaysNinetySkipsEveryThirdStep) {
  PhysicsStepRate r60, r90;
  physics_rate_init(&r60, PHYSICS_RATE_60);
  physics_rate_init(&r90, PHYSICS_RATE_90);
  // Neither 0 nor 1, so a call that returned without writing the flag would show.
  int flag = 7;
  ASSERT_EQ(rate_frame_flag(&r60, 0, &flag), ZARN_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(rate_frame_flag(&r60, 1, &flag), ZARN_EINVAL);
  EXPECT_EQ(rate_frame_flag(&r90, 0, &flag), ZARN_EINVAL);
  const int want[] = {0, 1, 1, 0, 1, 1};
  for (uint64_t n = 1; n <= 6; ++n) {
    ASSERT_EQ(rate_frame_flag(&r90, n, &flag), ZARN_OK);
    EXPECT_EQ(flag, want[n - 1]) << n;
  }
  EXPECT_EQ(rate_frame_flag(&r90, 1, nullptr), ZARN_EINVAL);
  // A rate record is checked as a whole: a 90 Hz code with another exponent is refused. The loop
  // left the flag at 1, so the 0 read afterwards shows that this refused call cleared it.
  PhysicsStepRate bad = r90;
  bad.exponent = 1.0f;
  EXPECT_EQ(rate_frame_flag(&bad, 2, &flag), ZARN_EINVAL);
  EXPECT_EQ(flag, 0);
}

// The target keeps its full weight and the source is added at one half. The sum (0.5, 0, 1) has
// length 1.1180, which gives 0.4472 and 0.8944. An even mix of the two would give 0.7071 for both.
TEST(NormalBlend, HalfWeightTowardTheSourceAndUnitLength) {
  const float three[4] = {3, 3, 3, 3}, half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float t[4] = {0, 0, 1, 0};
  const float s[4] = {1, 0, 0, 0};
  normal_blend(t, s, three, half);
  // (0.5, 0, 1) normalised.
  EXPECT_NEAR(t[0], 0.4472136f, 1e-5f);
  EXPECT_NEAR(t[2], 0.8944272f, 1e-5f);
  EXPECT_EQ(t[1], 0.0f);
  EXPECT_EQ(t[3], 0.0f);
}

TEST(FloatAsin, IsTheSharedBody) {
  for (float x : {-1.0f, -0.5f, 0.0f, 0.3f, 0.999f, 1.0f}) {
    // Bit patterns are compared because a float comparison would take -0 and +0 as equal.
    EXPECT_EQ(x87_bits32(float_asin(x)), x87_bits32(float_acos_asin(x, 0))) << x;
  }
  EXPECT_NEAR(float_asin(0.5f), 0.5235988f, 1e-6f);
}

// A rider with a body and a controller that records its impulses, over a game module with
// the sine table, and one environment push for slot 0.
struct PushFixture : ::testing::Test {
  // The two callbacks are static functions and reach the running test through this pointer, so
  // SetUp has to set it before a push is made.
  static PushFixture* current;
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderBody body = {};
  RiderControl control = {};
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  RiderController controller = {};
  // Heading 0 degrees and 30 km/h, which is 833.33 cm/s. The tests that leave these fields alone
  // rely on that speed.
  EnvironmentPush push = {&push, ENVIRONMENT_PUSH_KIND, 0.0f, 30.0f};
  EnvironmentPushOps ops = {nullptr, push_of};
  int impulses = 0;
  float last[4] = {};
  int add_rc = 0;

  // An empty slot is a success with a null push, which differs from an error return.
  static int push_of(void*, GameplayContext*, int32_t selection, const EnvironmentPush** out) {
    *out = selection == 0 ? &current->push : nullptr;
    return ZARN_OK;
  }
  // The impulse is counted and stored before add_rc is returned, so a refused impulse still shows
  // in the count.
  static int add(RiderControl*, const RiderControlContext*, const float v[4]) {
    ++current->impulses;
    for (int i = 0; i < 4; ++i) current->last[i] = v[i];
    return current->add_rc;
  }

  void SetUp() override {
    current = this;
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(rider_tuning_sine_fill(module->sine, GAME_MODULE_SINE_ENTRIES), ZARN_OK);
    gameplay->module = module.get();
    rider->ground.full_physics = 1;
    rider->select.selection = 0;
    control.rider = rider.get();
    control.body = &body;
    rider->attached.control = &control;
    controller.add_impulse = add;
    rider->links.controller = &controller;
    step.context = gameplay.get();
    pctx.step = &step;
    pctx.control = &cctx;
    environment_push_ops_install(&ops);
  }
  // The installed table is a member of this fixture, so it has to be uninstalled before the
  // fixture goes away.
  void TearDown() override { environment_push_ops_install(nullptr); }
};
PushFixture* PushFixture::current = nullptr;

// The impulse is 0.015 times the target speed in cm/s when the rider has no speed along the
// heading. Below 10 km/h there is no push, and 60 km/h is held at 50, so 1388.89 cm/s gives 20.83.
// Speed across the heading does not count against the push.
TEST_F(PushFixture, SpeedIsClampedAndOnlyTheShortfallPushes) {
  struct Case {
    float kmh, heading, vx, vy;
    int pushes;
    float want_x, want_y;  // the impulse at 60
  } cases[] = {
      {9.0f, 0.0f, 0, 0, 0, 0, 0},
      {10.0f, 0.0f, 0, 0, 1, 0.015f * 277.77777f, 0},
      {60.0f, 0.0f, 0, 0, 1, 0.015f * 1388.8889f, 0},
      {30.0f, 0.0f, 900.0f, 0, 0, 0, 0},   // already faster along the heading
      {30.0f, 0.0f, 0, 900.0f, 1, 0.015f * 833.33337f, 0},  // across it: the full push
      {30.0f, 90.0f, 0, 0, 1, 0, 0.015f * 833.33337f},
  };
  for (const Case& k : cases) {
    impulses = 0;
    push.speed = k.kmh;
    push.heading = k.heading;
    body.velocity[0] = k.vx;
    body.velocity[1] = k.vy;
    ASSERT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_OK) << k.kmh;
    EXPECT_EQ(impulses, k.pushes) << k.kmh << " " << k.heading;
    // Without a push the vector still holds the impulse of an earlier case, so there is nothing to
    // compare.
    if (k.pushes == 0) continue;
    EXPECT_NEAR(last[0], k.want_x, 1e-3f) << k.kmh << " " << k.heading;
    EXPECT_NEAR(last[1], k.want_y, 1e-3f) << k.kmh << " " << k.heading;
    EXPECT_EQ(last[2], 0.0f);
  }
}

// A NaN heading acts like heading 0: y comes from entry 0 of the table and x from the entry 128
// places on, which serves as the cosine.
TEST_F(PushFixture, NanHeadingIndexesTheFirstEntry) {
  push.heading = x87_from_bits32(0x7FC00000u);
  ASSERT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_OK);
  ASSERT_EQ(impulses, 1);
  EXPECT_EQ(last[0], 0.015f * 833.33337f * module->sine[128]);
  EXPECT_EQ(last[1], 0.0f);
}

// A switched-off feature, another kind or an empty slot returns OK and does nothing. A slot
// outside the table or a missing module is reported as missing data, and a missing callback or ops
// table as not supported.
TEST_F(PushFixture, OffSwitchesAndMissingRecords) {
  rider->ground.full_physics = 0;
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_OK);
  rider->ground.full_physics = 1;
  push.kind = 11;
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_OK);
  push.kind = ENVIRONMENT_PUSH_KIND;
  rider->select.selection = 1;  // no push in this slot
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_OK);
  EXPECT_EQ(impulses, 0);
  for (int32_t sel : {8, -1}) {
    rider->select.selection = sel;
    EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_ENODATA) << sel;
  }
  rider->select.selection = 0;
  gameplay->module = nullptr;
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_ENODATA);
  gameplay->module = module.get();
  controller.add_impulse = nullptr;
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_ENOTSUP);
  controller.add_impulse = add;
  // The controller's own error code is passed on unchanged.
  add_rc = ZARN_EBUSY;
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_EBUSY);
  environment_push_ops_install(nullptr);
  EXPECT_EQ(rider_environment_push(rider.get(), &pctx), ZARN_ENOTSUP);
  EXPECT_EQ(rider_environment_push(nullptr, &pctx), ZARN_EINVAL);
}

// A 90 Hz step lasts two thirds of a 60 Hz step, so the factor drops from 0.015 to 0.01 and the
// push per second stays the same.
TEST_F(PushFixture, NinetyTakesTwoThirdsOfTheFactor) {
  PhysicsStepRate r90, r60;
  physics_rate_init(&r90, PHYSICS_RATE_90);
  physics_rate_init(&r60, PHYSICS_RATE_60);
  ASSERT_EQ(rider_environment_push_at(rider.get(), &pctx, &r90), ZARN_OK);
  ASSERT_EQ(impulses, 1);
  // The scaled factor is rounded to a float before it meets the speed. The exact comparison below
  // depends on that order of rounding.
  const float k = x87_store_f32(x87_mul_f32_f32(0.015f, r90.exponent));
  EXPECT_NEAR(k, 0.01f, 1e-6f);
  EXPECT_EQ(last[0], x87_store_f32(x87_mul_f32_f32(k, 833.33337f)));
  ASSERT_EQ(rider_environment_push_at(rider.get(), &pctx, &r60), ZARN_OK);
  EXPECT_EQ(last[0], x87_store_f32(x87_mul_f32_f32(0.015f, 833.33337f)));
  PhysicsStepRate bad = r90;
  bad.step_seconds = 0.5f;
  EXPECT_EQ(rider_environment_push_at(rider.get(), &pctx, &bad), ZARN_EINVAL);
  EXPECT_EQ(rider_environment_push_at(rider.get(), &pctx, nullptr), ZARN_EINVAL);
  // Two good calls made two impulses, so the refused rates never reached the controller.
  EXPECT_EQ(impulses, 2);
}

}  // namespace
