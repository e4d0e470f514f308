// The director's entries of the product: the course reset's and the rider restart's camera
// reset, over a gameplay whose course slots hold a view on its fixed source.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_source.h"
#include "tests/support/chase_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

int g_resets;
uint32_t g_reset_rider, g_reset_tick;
int count_start(CameraMode*, uint32_t) { return 0; }
int count_reset(CameraMode*, uint32_t rider, uint32_t tick) {
  g_resets++;
  g_reset_rider = rider;
  g_reset_tick = tick;
  return 0;
}
int count_release(CameraMode*) { return 0; }
int count_evaluate(CameraMode*, const CameraWorldFrame*, CameraSample*) { return 0; }
int count_update(CameraMode*, uint32_t, uint32_t) { return 0; }
float g_lens[3];
float* count_lens(CameraMode*) { return g_lens; }
float* count_target(CameraMode*) { return nullptr; }
const CameraModeOps k_ops = {count_start, count_reset, count_release, count_evaluate,
                             count_update, count_lens, count_target};

TEST(ProductViewSources, TheResetsReachTheViewsActiveSource) {
  ASSERT_EQ(product_assembly_install(), 0);
  ChaseRig rig;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  std::unique_ptr<RaceSession, Freed> session{static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)))};
  ASSERT_EQ(0, camera_core_init(&view->core, rig.rider.get(), &rig.tuning, &rig.frame, rig.frame.constant_three,
                                rig.frame.constant_half));
  CameraModeStack stack{};
  CameraMode mode{&k_ops, 'a'};
  CameraMode* slot = &mode;
  ASSERT_EQ(0, camera_mode_stack_push(&stack, &slot, 1.0f, 0, 0));
  uint32_t history_valid = 1;
  view->initialised = 1;
  view->stack = &stack;
  view->source_kind = 1;
  view->world.history_valid = &history_valid;
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();

  const CourseResetOps* reset = &product_state()->course_reset;
  ASSERT_EQ(0, reset->camera_view_reset(reset->context, g.get(), 0, 12));
  EXPECT_EQ(1, g_resets);
  EXPECT_EQ(12u, g_reset_tick);
  EXPECT_EQ(0u, history_valid);
  EXPECT_EQ(22, reset->camera_view_reset(reset->context, g.get(), 1, 12)) << "no second view";

  const RiderControlOps* rc = rider_control_ops();
  RiderControl control{};
  control.rider = rig.rider.get();
  RiderControlContext ctx{};
  ctx.gameplay = g.get();
  EXPECT_EQ(22, rc->camera_restart(rc->context, &control, &ctx)) << "no session";
  ctx.session = session.get();
  session->tick = 33;
  ASSERT_EQ(0, rc->camera_restart(rc->context, &control, &ctx));
  EXPECT_EQ(2, g_resets);
  EXPECT_EQ(33u, g_reset_tick) << "the session's tick";
  view->source_kind = 3;
  EXPECT_EQ(120, rc->camera_restart(rc->context, &control, &ctx)) << "no view-script source";
  rig.rider->select.player_index = 1;
  EXPECT_EQ(120, rc->camera_restart(rc->context, &control, &ctx)) << "player 1 has no view";
  rig.rider->select.player_index = 0;
  camera_mode_stack_clear(&stack);
  camera_core_release(&view->core);
}

}  // namespace
