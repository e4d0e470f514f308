// The product's camera view entries of the screen fades' and the actors' tables: the row
// the scene is drawing, and the occluders a view's draw set chose.
#include <gtest/gtest.h>

#include <memory>

#include "game/actors/actor_neighbours.h"
#include "game/actors/effect_node.h"
#include "game/actors/world_occluder.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"

namespace {

TEST(ProductSceneViews, TheFadesRowIsTheViewTheSceneDraws) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScreenFadeNeighbourOps* o = &product_state()->screen_fade;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  CameraViewSet set{};
  EffectDrawArgs args{};
  int32_t row = -1;
  EXPECT_EQ(o->viewing_row(o->context, nullptr, &row), ZARN_EINVAL);
  EXPECT_EQ(o->viewing_row(o->context, &args, &row), ZARN_EINVAL) << "no gameplay";
  args.gameplay = g.get();
  EXPECT_EQ(o->viewing_row(o->context, &args, &row), ZARN_ENODATA) << "no view set";
  g->view_set = &set;
  set.drawing = 1;
  ASSERT_EQ(o->viewing_row(o->context, &args, &row), ZARN_OK);
  EXPECT_EQ(row, 1);
  set.drawing = 0;
  ASSERT_EQ(o->viewing_row(o->context, &args, &row), ZARN_OK);
  EXPECT_EQ(row, 0);
}

TEST(ProductSceneViews, TheActorsSeeTheOccludersOnceAViewChoseThem) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ActorNeighbourOps* o = actor_neighbours();
  WorldOccluderSet* set = product_scene_occluders();
  ASSERT_NE(set, nullptr);
  // The set is the product's one: an earlier test's view may have chosen it; a failed choice
  // leaves it unchosen.
  const float none[4] = {0, 0, 0, 1};
  EXPECT_EQ(world_occluders_prepare(set, nullptr, none, none), ZARN_EINVAL);
  EXPECT_EQ(o->view_occluders(o->context, nullptr), nullptr) << "no view has chosen yet";
  // An empty world: the choice finds nothing, and the prepared set still stands for the view.
  OccluderCamera camera{};
  float identity[16] = {};
  for (int i = 0; i < 4; ++i) camera.world_to_eye[i * 5] = identity[i * 5] = 1.0f;
  const OccluderView view = {&camera, identity, identity};
  const float lo[4] = {-10, -10, -10, 1}, hi[4] = {10, 10, 10, 1};
  ASSERT_EQ(world_occluders_prepare(set, &view, lo, hi), ZARN_OK);
  EXPECT_EQ(o->view_occluders(o->context, nullptr), set);
  EXPECT_EQ(world_occluders_prepare(set, nullptr, lo, hi), ZARN_EINVAL);
  EXPECT_EQ(o->view_occluders(o->context, nullptr), nullptr) << "a failed choice leaves nothing chosen";
}

}  // namespace
