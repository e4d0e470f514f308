/*
 * Checks how a clip's first root pose is laid over a root record, and how a model node's rest
 * position is scaled. The first test changes one rig step by step: clip 8 has a root track, clip 3
 * has none, and clip 8's location is cleared only after the checks that need it loaded. The second
 * builds a three-node model by hand and reads node 1 back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/anim/anim_clip_root.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "tests/support/anim_player_rig.h"

namespace {

TEST(AnimClipRoot, TheFirstRootPoseOfAClipOverTheRootRecord) {
  AnimPlayerRig rig({{8, {31, {}, true}}});
  rig.view.group_count = 2;
  const float h = 0.70710677f;
  const AnimRig root = {{1, 2, 3, 1}, {0, h, 0, h}};
  const float origin[4] = {0, 0, 0, 0};
  Transform out;
  ASSERT_EQ(anim_clip_root_first(rig.player, &rig.directory, 8, &root, origin, &out), 0);
  // The quarter turn sends (x, y, z) to (z, y, -x), so (10, 20, 30) becomes (30, 20, -10) before
  // the record's offset (1, 2, 3) is added, giving (31, 22, -7).
  EXPECT_NEAR(out.position[0], 1 + 30, 1e-4f) << "the root track's (10, 20, 30) turned a quarter about y";
  EXPECT_NEAR(out.position[1], 2 + 20, 1e-4f);
  EXPECT_NEAR(out.position[2], 3 - 10, 1e-4f);
  // A clip without a root channel is the root record itself; no record is the identity.
  ASSERT_EQ(anim_clip_root_first(rig.player, &rig.directory, 3, &root, origin, &out), 0);
  EXPECT_EQ(memcmp(out.position, root.offset, sizeof out.position), 0);
  EXPECT_EQ(memcmp(out.orientation, root.orientation, sizeof out.orientation), 0);
  ASSERT_EQ(anim_clip_root_first(rig.player, &rig.directory, 3, nullptr, origin, &out), 0);
  EXPECT_EQ(out.orientation[3], 1.0f);
  EXPECT_EQ(out.position[0], 0.0f);
  // Not loaded, out of the list, bad input.
  rig.directory.locations[8] = ANIM_LOCATION_NONE;
  EXPECT_EQ(anim_clip_root_first(rig.player, &rig.directory, 8, &root, origin, &out), ZARN_ENODATA);
  EXPECT_EQ(anim_clip_root_first(rig.player, &rig.directory, ANIM_DIRECTORY_CLIPS, &root, origin, &out),
            ZARN_EINVAL);
  EXPECT_EQ(anim_clip_root_first(nullptr, &rig.directory, 3, &root, origin, &out), ZARN_EINVAL);
}

TEST(AnimClipRoot, ThePivotRestIsTheScaledRestPositionWithTheRestRotation) {
  ModelInstance* m = nullptr;
  ASSERT_TRUE(model_instance_create(&m));
  ASSERT_TRUE(model_instance_nodes_create(m, 3, 0));
  const float scale[4] = {2, 3, 4, 1};
  memcpy(m->scale, scale, sizeof scale);
  const float p[4] = {5, 6, 7, 1}, q[4] = {0, 0, 0.6f, 0.8f};
  memcpy(m->local_position[1], p, sizeof p);
  memcpy(m->local_rotation[1], q, sizeof q);
  Transform out;
  ASSERT_EQ(anim_model_pivot_rest(m, 1, &out), 0);
  EXPECT_EQ(out.position[0], 10.0f);
  EXPECT_EQ(out.position[1], 18.0f);
  EXPECT_EQ(out.position[2], 28.0f);
  EXPECT_EQ(out.position[3], 1.0f);
  EXPECT_EQ(memcmp(out.orientation, q, sizeof q), 0);
  // Three nodes give the indices 0 to 2, so 3 and -1 fall just outside on either side and count as
  // missing data, while a null model is an invalid argument.
  EXPECT_EQ(anim_model_pivot_rest(m, 3, &out), ZARN_ENODATA);
  EXPECT_EQ(anim_model_pivot_rest(m, -1, &out), ZARN_ENODATA);
  EXPECT_EQ(anim_model_pivot_rest(nullptr, 1, &out), ZARN_EINVAL);
  model_instance_free(m);
}

}  // namespace
