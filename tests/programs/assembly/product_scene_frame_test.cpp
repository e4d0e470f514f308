// The scene frame's rider draw set entries in the product: they read the gameplay and race
// record the frame's caller links, and refuse a frame without them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_pose_frame.h"

namespace {

const SceneFrameOps* product_scene_frame_table() {
  const ProductTableView* views = nullptr;
  const uint32_t count = product_table_views(&views);
  for (uint32_t i = 0; i < count; i++)
    if (strcmp(views[i].table, "SceneFrameOps") == 0) return (const SceneFrameOps*)views[i].product;
  return nullptr;
}

TEST(ProductSceneFrame, TheRiderSetEntriesReadTheLinkedGameplayAndRace) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SceneFrameOps* ops = product_scene_frame_table();
  ASSERT_NE(ops, nullptr);
  const SceneFrameOps* unbuilt = scene_frame_ops_unbuilt();
  EXPECT_NE(ops->pose_sample, unbuilt->pose_sample);
  EXPECT_NE(ops->draw_set_build_current, unbuilt->draw_set_build_current);
  EXPECT_NE(ops->anchor_check, unbuilt->anchor_check);
  EXPECT_NE(ops->draw_set_free, unbuilt->draw_set_free);
  EXPECT_NE(ops->pose_history_clear, unbuilt->pose_history_clear);
  EXPECT_EQ(ops->views_draw, unbuilt->views_draw);

  ProductSceneFrame* link = static_cast<ProductSceneFrame*>(ops->context);
  ASSERT_NE(link, nullptr);
  void* set = nullptr;
  uint32_t allowed = 7;
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EINVAL);  // nothing linked
  EXPECT_EQ(ops->anchor_check(ops->context, &allowed), ZARN_EINVAL);
  EXPECT_EQ(allowed, 0u);

  GameplayModule* m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
  ASSERT_NE(m, nullptr);
  SceneFrameState state{};
  SceneFrameRace race{};
  race.state = &state;
  race.frame_limit = 144;
  struct Guard {
    GameplayModule* m;
    ProductSceneFrame* link;
    ~Guard() {
      *link = ProductSceneFrame{};
      rider_pose_history_clear(rider_pose_history_slot(&m->context));
      scene_state_free(&m->context);
      free(m);
    }
  } guard{m, link};
  ASSERT_EQ(scene_state_make(&m->context), 0);
  *link = ProductSceneFrame{&m->context, &race};
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EPERM);  // off the engine thread
  race.owner_thread = 1;
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EBUSY);  // no step history yet
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(ops->draw_set_build_current(ops->context, 0, &set), ZARN_EBUSY);  // no event, no hold
  EXPECT_EQ(ops->anchor_check(ops->context, &allowed), 0);
  EXPECT_EQ(allowed, 0u);
  // The clear frees the gameplay's pose history.
  void** slot = rider_pose_history_slot(&m->context);
  ASSERT_NE(slot, nullptr);
  *slot = calloc(1, sizeof(RiderPoseHistory));
  ops->pose_history_clear(ops->context);
  EXPECT_EQ(*slot, nullptr);
}

}  // namespace
