#include <gtest/gtest.h>
#include <limits.h>

#include "game/actors/actor_neighbours.h"
#include "host/common/status.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/triangle_doubles.h"

namespace {

// The segment count at and past both of its limits: a refused count makes nothing.
TEST(RibbonCases, SegmentCountsAtAndPastTheirLimits) {
  struct Case {
    int32_t n;
    int want;
  } cases[] = {{INT32_MIN, ZARN_EINVAL}, {-1, ZARN_EINVAL}, {0, ZARN_EINVAL},     {1, ZARN_EINVAL},
               {2, ZARN_OK},             {32768, ZARN_OK}, {32769, ZARN_EOVERFLOW}, {INT32_MAX, ZARN_EOVERFLOW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    RibbonRig r;
    WorldObject* o = r.object();
    RibbonParams p;
    ribbon_params_default(&p);
    p.count = c.n;
    Actor* a = nullptr;
    ASSERT_EQ(ribbon_create(&a, &r.rig.context, o, &p), c.want);
    if (c.want != ZARN_OK) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(o->actor, nullptr);
      EXPECT_EQ(r.rig.live(1), 0u);
      EXPECT_TRUE(r.mesh.meshes.empty());
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ribbon_of(a)->mesh.triangles, 2u * (uint64_t)c.n - 2u);
    EXPECT_EQ(ribbon_of(a)->sim.count, c.n);
  }
}

// Two segments: no interior segment, no group boxes, yet both triangles are tested and hit.
TEST(RibbonCases, TwoSegmentsCollide) {
  RibbonRig r;
  TriangleTestDouble tests;
  triangle_double_install(&tests);
  Actor* a = r.make(2);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(ribbon_of(a)->mesh.groups, 0u);
  CollisionSpheres spheres = {};
  CollisionQuery q = {};
  q.capacity = 8;
  q.mode = COLLISION_MODE_ACTORS;
  q.spheres = &spheres;
  for (int k = 0; k < 3; ++k) {
    q.box_min[k] = -1.0e9f;
    q.box_max[k] = 1.0e9f;
  }
  tests.touching = {0, 1};
  EXPECT_EQ(ribbon_collide(a, &q), ZARN_OK);
  EXPECT_EQ(tests.tested.size(), 2u);
  ASSERT_EQ(q.count, 2u);
  EXPECT_EQ(q.hits[0].triangle, 0);
  EXPECT_EQ(q.hits[1].triangle, 1);
  EXPECT_EQ(q.hits[1].object, ribbon_of(a)->object);
  triangle_double_uninstall(&tests);
}

// A triangle test that claims one hit more than the room it was given.
int overfull(void*, const CollisionQuery*, const TriangleList*, const float*, float, CollisionHit*, uint64_t room,
             uint64_t* found) {
  *found = room + 1;
  return ZARN_OK;
}

// Hits beyond the query's room are refused with 28, and nothing is appended.
TEST(RibbonCases, MoreHitsThanTheRoomAreRefused) {
  RibbonRig r;
  TriangleTestDouble tests;
  triangle_double_install(&tests);
  Actor* a = r.make(4);
  ASSERT_NE(a, nullptr);
  ActorNeighbourOps lying = *actor_neighbours();
  lying.triangles_spheres = overfull;
  const ActorNeighbourOps* before = actor_neighbours_install(&lying);
  CollisionSpheres spheres = {};
  CollisionQuery q = {};
  q.capacity = 8;
  q.count = 5;
  q.mode = COLLISION_MODE_ACTORS;
  q.spheres = &spheres;
  EXPECT_EQ(ribbon_collide(a, &q), ZARN_ENOSPC);
  EXPECT_EQ(q.count, 5u);
  actor_neighbours_install(before);
  triangle_double_uninstall(&tests);
}

}  // namespace
