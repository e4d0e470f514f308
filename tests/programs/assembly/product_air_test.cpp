#include <gtest/gtest.h>

#include <memory>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"

TEST(ProductAir, TheAirStagesAndTheHandlersAreInstalled) {
  ASSERT_EQ(product_assembly_install(), 0);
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
  std::unique_ptr<Rider> rider(new Rider());
  std::unique_ptr<RiderBody> body(new RiderBody());
  RiderControl c = {};
  c.rider = rider.get();
  c.body = body.get();
  rider->attached.control = &c;
  RiderBodyConstants k;
  rider_body_constants_default(&k);
  // 90 degrees about x: the rider's up lies along -y.
  body->orientation[0] = 0.70710677f;
  body->orientation[3] = 0.70710677f;
  RiderControlContext cctx = {};
  cctx.settings = &k;
  RiderStepContext step = {};
  const RiderPhysicsContext ctx = {&step, &cctx};
  const float up[4] = {0, 0, 1, 0};
  const AirPhysicsOps* ops = air_physics_ops();
  ASSERT_EQ(ops->orient_toward(ops->context, rider.get(), &ctx, up, nullptr, 100.0f, 1.3962634f, 0.1f), 0);
  // 0.13962634 rad turned back: the half angle went from 0.7853982 to 0.7155850.
  EXPECT_NEAR(body->orientation[3], 0.7547096f, 1e-4f);
  EXPECT_NEAR(body->orientation[0], 0.6560590f, 1e-4f);
  EXPECT_EQ(rider->frame.orientation.v[3], body->orientation[3]);
}

TEST(ProductAir, TheRecoverysEventIsTheControlRecordsEvent) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<RaceSession> session(new RaceSession());
  std::unique_ptr<Rider> rider(new Rider());
  RiderControl c = {};
  c.rider = rider.get();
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
