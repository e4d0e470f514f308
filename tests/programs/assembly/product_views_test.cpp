// The product's camera view entries over one gameplay whose course slots hold a view: the
// game tick's view count and update, the shot switch words, the course reset and the
// script natives' shake.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_reset.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/record/rider_record.h"
#include "tests/support/rider_builder.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "script/natives/script_world_natives.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

TEST(ProductViews, TheTickCountsAndUpdatesTheGameplaysViews) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraViewSet set{};
  CameraShotController shot{};
  uint32_t count = 9, capacity = 9;
  EXPECT_EQ(22, o->view_count(o->context, g.get(), &count, &capacity)) << "no view set";
  g->view_set = &set;
  set.view_count = 2;
  set.active_count = 1;
  ASSERT_EQ(0, o->view_count(o->context, g.get(), &count, &capacity));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(2u, capacity);
  EXPECT_EQ(22, o->camera_view_update(o->context, g.get(), 0)) << "a closed course has no views";
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();
  view->ready = 1;
  EXPECT_EQ(22, o->camera_view_update(o->context, g.get(), 0)) << "the view is not opened";
  EXPECT_EQ(0u, view->ready);
  EXPECT_EQ(0, o->shot_switching(o->context, g.get(), 0));
  view->shot_controller = &shot;
  shot.switching = 1;
  EXPECT_EQ(1, o->shot_switching(o->context, g.get(), 0));
  shot.shot_switch.restoring = 1;
  EXPECT_EQ(0, o->shot_switching(o->context, g.get(), 0)) << "a restore is no switch";
  shot.switching = 0;
  StepResult r{};
  EXPECT_EQ(0, o->shot_stop(o->context, g.get(), 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(22, o->shot_stop(o->context, g.get(), 1, &r)) << "no second view";
  int32_t player = 0;
  EXPECT_EQ(22, o->view_player(o->context, g.get(), &player));
  const CourseResetOps* reset = &product_state()->course_reset;
  int32_t restored = 5;
  EXPECT_EQ(22, reset->camera_shot_reset(reset->context, g.get(), 0, 0, &restored)) << "the controller is not open";
}

TEST(ProductViews, TheScriptShakeIsTheViewsOffer) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* s = &product_state()->script_world;
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraTuning tuning{};
  camera_tuning_defaults(&tuning);
  uint32_t race_flow[2] = {0, 0};
  view->initialised = 1;
  view->core.tuning = &tuning;
  view->world.race_flow = race_flow;
  ASSERT_EQ(0, s->camera_shake(s->context, view.get(), 4, 2.0f, 0.0f));
  EXPECT_EQ(4, view->shake_kind);
  EXPECT_EQ(tuning.shakes[4].strength_scale * 2.0f, view->shake_strength);
  EXPECT_EQ(22, s->camera_shake(s->context, view.get(), 5, 2.0f, 0.0f));
  EXPECT_EQ(22, s->camera_shake(s->context, view.get(), 0x80000000u, 2.0f, 0.0f)) << "no wrap to a negative kind";
  EXPECT_EQ(22, s->camera_shake(s->context, nullptr, 1, 2.0f, 0.0f));
}

TEST(ProductViews, CrashesShakeTheLocalPlayersViewAndTheTrackingReachesItsShots) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraTuning tuning{};
  camera_tuning_defaults(&tuning);
  uint32_t race_flow[2] = {0, 0};
  view->initialised = 1;
  view->core.tuning = &tuning;
  view->world.race_flow = race_flow;
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();
  RiderControlContext ctx{};
  ctx.gameplay = g.get();
  const RiderCrashOps* k = rider_crash_ops();
  ASSERT_EQ(0, k->view_shake(k->context, &ctx, 0, 1, 3.0f));
  EXPECT_EQ(1, view->shake_kind);
  EXPECT_EQ(1, view->shake_offered);
  EXPECT_EQ(120, k->view_shake(k->context, &ctx, 1, 1, 3.0f)) << "no second view";
  EXPECT_EQ(120, k->view_shake(k->context, &ctx, -1, 1, 3.0f));
  const RiderControlOps* rc = rider_control_ops();
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderControl control{};
  control.rider = rider.get();
  rider->select.player_index = 1;
  EXPECT_EQ(120, rc->camera_shot_reset(rc->context, &control, &ctx)) << "player 1 has no view";
  rider->select.player_index = 0;
  EXPECT_EQ(120, rc->camera_shot_reset(rc->context, &control, &ctx)) << "the view has no controller";
  const CourseTrackingOps* t = course_tracking_ops();
  std::unique_ptr<RaceSession, Freed> session{static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)))};
  session->context = g.get();
  StepResult r{};
  EXPECT_EQ(34, t->camera_release(t->context, session.get(), 2, &r));
  EXPECT_EQ(22, t->camera_release(t->context, session.get(), 0, &r)) << "the view has no controller";
  CameraShotController shot{};
  view->shot_controller = &shot;
  shot.error = 7;
  ASSERT_EQ(0, t->camera_release(t->context, session.get(), 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(7, r.error) << "the latched error comes out";
  EXPECT_EQ(34, t->camera_finish(t->context, session.get(), 5, 0));
  EXPECT_EQ(22, t->camera_finish(t->context, session.get(), 0, 0)) << "the controller is not open";
}

}  // namespace
