/*
 * Checks that world_object_corners gives the box's four corners at its lowest z and refuses index
 * 1 and a null object.
 */
#include <gtest/gtest.h>

#include "game/actors/world_object.h"

namespace {

TEST(WorldObjectCorners, TheFourBaseCornersOfTheBox) {
  WorldObject o = {};
  const float box[8] = {-1.0f, -2.0f, 3.0f, 1.0f, 4.0f, 5.0f, 9.0f, 1.0f};
  for (int i = 0; i < 8; ++i) o.bounds[i] = box[i];
  float c[4][4];
  ASSERT_EQ(world_object_corners(&o, 0, c), 0);
  // The y end changes fastest: x is -1 for two corners, then 4.
  const float want[4][4] = {{-1, -2, 3, 1}, {-1, 5, 3, 1}, {4, -2, 3, 1}, {4, 5, 3, 1}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[k][i], want[k][i]) << k << " " << i;
  EXPECT_EQ(world_object_corners(&o, 1, c), 22);
  EXPECT_EQ(world_object_corners(nullptr, 0, c), 22);
}

}  // namespace
