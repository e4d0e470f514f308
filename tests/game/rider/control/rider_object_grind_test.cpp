/*
 * Covers the clip choice of an object grind and the refusals of its start; neither needs a rig.
 */
#include "game/rider/control/rider_object_grind.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

namespace {

TEST(RiderObjectGrind, TheClipFollowsTheContactKindAndTheFlagPicksTheSecond) {
  // Kinds 3 and 4 have clip pairs of their own; the other kinds tried, 0, 2 and 5, share 18 and
  // 68.
  const struct {
    int32_t kind, flag, clip;
  } cases[] = {{3, 0, 19}, {3, 1, 70}, {4, 0, 20}, {4, 1, 69}, {0, 0, 18}, {0, 1, 68}, {2, 0, 18}, {5, 1, 68}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.kind << " flag " << k.flag);
    EXPECT_EQ(rider_object_grind_clip(k.kind, k.flag), k.clip);
  }
}

TEST(RiderObjectGrind, ARiderlessRecordOrNullIsRefused) {
  RiderControl c = {};
  RiderControlContext ctx = {};
  EXPECT_EQ(rider_object_grind_start(&c, &ctx, 0), ZARN_EINVAL) << "no rider";
  EXPECT_EQ(rider_object_grind_start(nullptr, &ctx, 0), ZARN_EINVAL);
}

}  // namespace
