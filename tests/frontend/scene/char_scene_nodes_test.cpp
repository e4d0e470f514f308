// The named nodes of a loaded rider and its first pose, over an instance whose two parts
// (body and board) carry their own node tables.
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/scene/char_scene.h"
#include "tests/frontend/scene/nodes_rig.h"

namespace {

const std::vector<std::string> kBody = {"hips", "head", "handleft", "forearmleft", "thighleft", "shinleft",
                                        "footleft", "handright", "forearmright", "thighright", "shinright",
                                        "footright"};

TEST(CharSceneNodes, EachNodeIsItsPartsIndexPlusThePartsFirstBone) {
  NodesRig r;
  r.names(0, 0, kBody);
  r.names(1, 12, {"board_rootg", "board_childg"});
  ASSERT_TRUE(r.build({{0, 0}, {1, 12}}, 14));
  ASSERT_EQ(character_scene_find_nodes(&r.scene), 1);
  EXPECT_EQ(r.scene.nodes_found, 1);
  EXPECT_EQ(r.scene.nodes[0], 1);  // "head" is the body's second node
  EXPECT_EQ(r.scene.nodes[1], 0);  // "hips"
  EXPECT_EQ(r.scene.nodes[11], 11);
  EXPECT_EQ(r.scene.nodes[12], 12);
  EXPECT_EQ(r.scene.nodes[13], 13);
}

TEST(CharSceneNodes, MissingNamesAreMinusOneAndTheLastPartOfAKindCounts) {
  NodesRig r;
  r.names(0, 0, {"hips", "head"});
  r.names(1, 2, {"board_rootg"});
  r.names(2, 3, {"spare", "board_childg", "board_rootg"});
  ASSERT_TRUE(r.build({{0, 0}, {1, 2}, {1, 3}}, 6));
  ASSERT_EQ(character_scene_find_nodes(&r.scene), 1);
  EXPECT_EQ(r.scene.nodes[2], -1);
  EXPECT_EQ(r.scene.nodes[12], 5);
  EXPECT_EQ(r.scene.nodes[13], 4);
  // Without the board nodes the pose is refused, so the rider is never drawn.
  NodesRig bare;
  bare.names(0, 0, {"hips"});
  bare.names(1, 1, {"board"});
  ASSERT_TRUE(bare.build({{0, 0}, {1, 1}}, 2));
  ASSERT_EQ(character_scene_find_nodes(&bare.scene), 1);
  EXPECT_EQ(bare.scene.nodes[12], -1);
  const CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  EXPECT_EQ(character_scene_apply_pose(&bare.scene, &view), 0);
  EXPECT_EQ(bare.scene.pose_published, 0);
}

TEST(CharSceneNodes, WithoutABoardPartOrAHandleNothingIsFound) {
  NodesRig r;
  r.names(0, 0, kBody);
  ASSERT_TRUE(r.build({{0, 0}}, 12));
  EXPECT_EQ(character_scene_find_nodes(&r.scene), 0);
  EXPECT_EQ(r.scene.nodes_found, 0);
  NodesRig none;
  EXPECT_EQ(character_scene_find_nodes(&none.scene), 0);
  // An index past 2^31 - 1 stops the lookup.
  NodesRig far_bone;
  far_bone.names(0, 0, {"spare", "head"});
  far_bone.names(1, 0, {"board_rootg"});
  ASSERT_TRUE(far_bone.build({{0, 0}, {1, 0}}, 2));
  far_bone.scene.instance->parts[0].first_node = 0x7FFFFFFFu;
  EXPECT_EQ(character_scene_find_nodes(&far_bone.scene), 0);
  EXPECT_EQ(far_bone.scene.nodes_found, 0);
}

TEST(CharSceneInitialPose, ComposesFromTheBaseThenFindsTheNodes) {
  NodesRig r;
  r.names(0, 0, kBody);
  r.names(1, 12, {"board_rootg", "board_childg"});
  ASSERT_TRUE(r.build({{0, 0}, {1, 12}}, 14));
  r.scene.instance->local_position[12][0] = 2.0f;
  const CharSceneTransform base = {{10, 20, 30, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(character_scene_initial_pose(&r.scene, &base), 1);
  EXPECT_EQ(r.scene.nodes_found, 1);
  // Both roots start at the base: the board root is offset from it by its local position.
  EXPECT_EQ(r.scene.instance->world[0].position[0], 10.0f);
  EXPECT_EQ(r.scene.instance->world[12].position[0], 12.0f);
  EXPECT_EQ(r.scene.instance->world[12].position[2], 30.0f);
  // Refused while busy or unloading, and without a handle.
  r.scene.busy = 1;
  EXPECT_EQ(character_scene_initial_pose(&r.scene, &base), 0);
  r.scene.busy = 0;
  r.scene.unload_step = 3;
  EXPECT_EQ(character_scene_initial_pose(&r.scene, &base), 0);
  r.scene.unload_step = 0;
  EXPECT_EQ(character_scene_initial_pose(&r.scene, nullptr), 0);
  NodesRig none;
  EXPECT_EQ(character_scene_initial_pose(&none.scene, &base), 0);
}

}  // namespace
