/*
 * Checks the collision shape tests against small hand-computed scenes, from marker values and
 * single triangles up to triangle lists, boxes and the actor entry table. Scenes lie mostly in
 * axis-aligned planes, so expected fractions and depths can be worked out by hand, and many are
 * compared exactly. A motion segment or a sphere set is built first, then given to the routine
 * under test, which fills hit data that is read only after a reported hit. The list tests share a
 * fixture whose raw pointers must be refreshed after its arrays change size. Status codes and the
 * hit count on failure are checked as closely as the geometry.
 */
#include "game/world/collision/collision_primitives.h"

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <memory>
#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/world/collision/collision_entries.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"

namespace {

// As the reference of the two-sided tests it makes `reference - n` come out as exactly `-n`, so a
// flipped normal is easy to predict.
const float kZero[4] = {0, 0, 0, 0};

// Wraps the array so that points can be returned by value and kept in vectors. `ListFixture` casts
// a vector of these to rows of four floats, so the struct must hold nothing but `v`.
struct P4 {
  float v[4];
};
// Sets w to 1 for a position. Normals are written out by hand with w 0 instead, so this helper is
// not for them.
P4 pt(float x, float y, float z) { return {{x, y, z, 1.0f}}; }

TEST(CollisionMarkers, RecognisedByTheirExactBits) {
  EXPECT_TRUE(collision_mark_unset(1.0e10f));
  EXPECT_TRUE(collision_mark_degenerate(1.0e11f));
  float near;
  // Adding one to the bit pattern gives the next larger float. Neighbouring floats near 1e10 are
  // 1024 apart, so this is 10000001024, which a comparison with a tolerance would wrongly take for
  // the marker.
  uint32_t bits = COLLISION_MARK_UNSET + 1;
  memcpy(&near, &bits, 4);
  EXPECT_FALSE(collision_mark_unset(near)) << "one unit away is a value";
  EXPECT_FALSE(collision_mark_unset(1.0e11f));
  EXPECT_FALSE(collision_mark_degenerate(1.0e10f));
}

TEST(TriangleContainsPoint, EdgesAreInsideAndTinyDeterminantsAreOutside) {
  const P4 a = pt(0, 0, 0), b = pt(10, 0, 0), c = pt(0, 10, 0);
  struct Case {
    float x, y;
    int inside;
  } cases[] = {
      {0, 0, 1},   {5, 0, 1},      {0, 5, 1},  {5, 5, 1},  // vertex, edges u = 0 and v = 0, u + v = 1
      {3, 3, 1},   {5.001f, 5, 0}, {-0.001f, 1, 0}, {1, -0.001f, 0}, {11, 0, 0},
  };
  // With legs of 10 along x and y, u and v are the coordinates divided by 10. The point (5, 5)
  // sums to exactly 1 and counts as inside, while (5.001, 5) sums to 1.0001 and is outside.
  for (const Case& k : cases) {
    const P4 p = pt(k.x, k.y, 0);
    EXPECT_EQ(triangle_contains_point(a.v, b.v, c.v, p.v), k.inside) << k.x << "," << k.y;
  }
  // Edges of 1e-3 give a determinant of -1e-12: every point is outside, even the centroid.
  const P4 ta = pt(0, 0, 0), tb = pt(1e-3f, 0, 0), tc = pt(0, 1e-3f, 0), centroid = pt(3e-4f, 3e-4f, 0);
  EXPECT_EQ(triangle_contains_point(ta.v, tb.v, tc.v, centroid.v), 0);
  const P4 la = pt(0, 0, 0), lb = pt(1, 0, 0), lc = pt(2, 0, 0), on = pt(1, 0, 0);
  EXPECT_EQ(triangle_contains_point(la.v, lb.v, lc.v, on.v), 0) << "collinear corners";
  // Comparisons with NaN are false, so a test that only rejects on `u < 0` or `u + v > 1` would
  // let this point through. The result must be outside.
  const P4 nan = pt(__builtin_nanf(""), 1, 0);
  EXPECT_EQ(triangle_contains_point(a.v, b.v, c.v, nan.v), 0);
}

TEST(SegmentTriangle, ParallelMissesAndBothEndsHit) {
  const P4 a = pt(0, 0, 0), b = pt(10, 0, 0), c = pt(0, 10, 0);
  const float n[4] = {0, 0, 1, 0};
  struct Case {
    float s[3], e[3];
    int hit;
    float t;
  } cases[] = {
      {{1, 1, 5}, {1, 1, -5}, 1, 0.5f},
      {{1, 1, 0}, {1, 1, -5}, 1, 0.0f},   // starts on the plane
      {{1, 1, 5}, {1, 1, 0}, 1, 1.0f},    // ends on it
      {{1, 1, 5}, {1, 1, 0.01f}, 0, 0},   // stops short
      {{1, 1, 0}, {5, 1, 0}, 0, 0},       // in the plane: parallel
      {{1, 1, 1}, {5, 1, 1}, 0, 0},       // above and parallel
      {{9, 9, 5}, {9, 9, -5}, 0, 0},      // crosses the plane outside the triangle
  };
  // The expected `t` is the fraction of the motion at the plane: from z = 5 to z = -5 it is 5 / 10
  // = 0.5. From z = 5 to z = 0.01 it would be 5 / 4.99, past 1, so there is no hit. Both ends of
  // the range 0 to 1 count as hits.
  for (const Case& k : cases) {
    MotionSegment g;
    collision_segment(&g, k.s, k.e);
    float p[4], out_n[4], t = -7.0f;
    const int hit = segment_triangle_test(&g, a.v, b.v, c.v, n, p, out_n, &t);
    EXPECT_EQ(hit, k.hit) << k.s[0] << "," << k.s[2] << " -> " << k.e[0] << "," << k.e[2];
    // The outputs are compared only when a hit was both reported and expected, since `p` and
    // `out_n` start uninitialised and a miss has no values to check.
    if (hit && k.hit) {
      EXPECT_EQ(t, k.t);
      EXPECT_EQ(out_n[2], 1.0f);
    }
  }
  // Two-sided: moving along the normal reports the flipped normal.
  MotionSegment up;
  const float s[3] = {1, 1, -5}, e[3] = {1, 1, 5};
  collision_segment(&up, s, e);
  float p[4], out_n[4], t;
  ASSERT_TRUE(segment_triangle_test_two_sided(&up, a.v, b.v, c.v, n, kZero, p, out_n, &t));
  EXPECT_EQ(out_n[2], 1.0f) << "moving along n keeps n";
  MotionSegment down;
  // Swapping the ends keeps the same line and reverses the motion, so only the direction can
  // change the reported normal: 0 - 1 = -1 in z.
  collision_segment(&down, e, s);
  ASSERT_TRUE(segment_triangle_test_two_sided(&down, a.v, b.v, c.v, n, kZero, p, out_n, &t));
  EXPECT_EQ(out_n[2], -1.0f) << "moving against n gives reference - n";
}

TEST(SpheresTriangle, FrontSidePushesToTheNormalTwoSidedToTheCentre) {
  const P4 a = pt(-10, -10, 0), b = pt(10, -10, 0), c = pt(-10, 10, 0);
  const float n[4] = {0, 0, 1, 0};
  CollisionSpheres s;
  collision_spheres_root(&s, 0, 0, -0.5f, 1.0f);  // just behind the plane
  float point[4], un[4], depth;
  // Depth is the radius minus the signed distance along the normal: 1 - (-0.5) = 1.5. The
  // two-sided call below measures from the side the centre is on, giving 1 - 0.5 = 0.5 with the
  // normal turned to -z.
  ASSERT_TRUE(spheres_triangle_push(&s, a.v, b.v, c.v, n, point, un, &depth));
  EXPECT_FLOAT_EQ(un[2], 1.0f);
  EXPECT_FLOAT_EQ(depth, 1.5f) << "out through the front";
  ASSERT_TRUE(spheres_triangle_push_two_sided(&s, a.v, b.v, c.v, n, kZero, point, un, &depth));
  EXPECT_FLOAT_EQ(un[2], -1.0f);
  EXPECT_FLOAT_EQ(depth, 0.5f) << "out on the side of the centre";
  EXPECT_EQ(point[2], 0.0f);

  collision_spheres_root(&s, 0, 0, 2.0f, 1.0f);
  EXPECT_FALSE(spheres_triangle_push(&s, a.v, b.v, c.v, n, point, un, &depth)) << "beyond the root radius";
  collision_spheres_root(&s, 0, 0, 0.5f, 1.0f);
  // At 0.5 above the plane with radius 1 this set would touch, so clearing `valid` is the only
  // reason for the miss.
  s.valid = 0;
  EXPECT_FALSE(spheres_triangle_push(&s, a.v, b.v, c.v, n, point, un, &depth)) << "an invalid set";

  // With spheres enabled the lowest touching one pushes; a disabled one is ignored.
  collision_spheres_root(&s, 0, 0, 1.0f, 3.0f);
  collision_spheres_add(&s, 0, 0, 0.8f, 1.0f);
  collision_spheres_add(&s, 0, 0, 0.2f, 1.0f);
  collision_spheres_add(&s, 0, 0, -0.5f, 1.0f);
  // Bit i of the mask enables sphere i, so clearing 4 turns off the third sphere, at -0.5. Left
  // enabled it would be the lowest and give depth 1.5. Of the other two, the one at 0.2 gives 1 -
  // 0.2 = 0.8 and the one at 0.8 only 0.2.
  s.mask &= ~4u;
  ASSERT_TRUE(spheres_triangle_push(&s, a.v, b.v, c.v, n, point, un, &depth));
  EXPECT_FLOAT_EQ(depth, 0.8f) << "sphere 1 (0.2 above), not the disabled sphere 2";
  s.mask = 0;
  s.count = 0;
  // The root centre is still 1.0 above the plane, so a radius of 0.5 leaves a gap of 0.5, and with
  // no spheres left nothing can touch.
  s.root_radius = 0.5f;
  EXPECT_FALSE(spheres_triangle_push(&s, a.v, b.v, c.v, n, point, un, &depth));
}

TEST(SphereTouchesTriangle, ReachesEdgesAndCorners) {
  const P4 a = pt(0, 0, 0), b = pt(10, 0, 0), c = pt(0, 10, 0);
  struct Case {
    float x, y, z, r;
    int touches;
  } cases[] = {
      {-0.5f, -0.5f, 0, 1.0f, 1},  // corner A within reach
      {5, -0.9f, 0, 1.0f, 1},      // edge AB
      {-0.9f, 5, 0, 1.0f, 1},      // edge AC
      {5.6f, 5.6f, 0, 1.0f, 1},    // edge BC
      {5, -1.1f, 0, 1.0f, 0},
      {12, 0, 0, 1.0f, 0},  // past B along the edge
  };
  // Every centre lies outside the triangle but in its plane, so only the distance to the nearest
  // edge or corner decides. For (5.6, 5.6) the line x + y = 10 is 1.2 / sqrt(2), about 0.85, away
  // and within reach. For (12, 0) the nearest point is B, 2 away.
  for (const Case& k : cases) {
    const P4 centre = pt(k.x, k.y, k.z);
    EXPECT_EQ(sphere_touches_triangle(a.v, b.v, c.v, centre.v, k.r, centre.v), k.touches) << k.x << "," << k.y;
  }
}

// Owns the arrays that `list` points into, so the fixture must outlive every use of `list`.
// Copying a fixture would leave the copy's `list` aimed at the arrays of the first one.
struct ListFixture {
  std::vector<P4> vertices;
  std::vector<P4> normals;
  std::vector<uint32_t> indices;
  std::vector<std::array<float, 6>> groups;
  TriangleList list = {};
  // n unit triangles along x, one at x = 2i, all in the plane z = 0.
  explicit ListFixture(uint32_t n, bool with_groups = true) {
    for (uint32_t i = 0; i < n; ++i) {
      const float x = 2.0f * (float)i;
      vertices.push_back(pt(x, 0, 0));
      vertices.push_back(pt(x + 1, 0, 0));
      vertices.push_back(pt(x, 1, 0));
      normals.push_back({{0, 0, 1, 0}});
      for (uint32_t k = 0; k < 3; ++k) indices.push_back(3 * i + k);
    }
    // One box, as minimum then maximum corner, covers ten consecutive triangles. Box 0 spans x 0
    // to 19, which holds triangles 0 to 9, and triangle 10 at x = 20 falls in box 1. Eleven
    // triangles therefore get two boxes.
    if (with_groups)
      for (uint32_t g = 0; g * 10 < n; ++g) groups.push_back({20.0f * (float)g, 0, 0, 20.0f * (float)g + 19, 1, 0});
    refresh();
  }
  // Must run after elements are added or removed, since that changes the counts and may move the
  // storage. Overwriting an element in place needs no refresh. The triangle count comes from
  // `normals`, which holds one entry per triangle.
  void refresh() {
    list.triangles = normals.size();
    list.vertices = vertices.size();
    list.groups = groups.size();
    list.indices = indices.data();
    list.positions = (const float(*)[4])vertices.data();
    list.normals = (const float(*)[4])normals.data();
    list.group_boxes = groups.empty() ? nullptr : (const float(*)[6])groups.data();
  }
};

// A segment down through every triangle at once along x: the segment hits them all.
MotionSegment through_x(float x) {
  MotionSegment g;
  // At y = 0.25 the segment meets triangle i when x - 2i lies between 0 and 0.75, and it crosses z
  // = 0 halfway, so the hit depth is 0.5.
  const float s[3] = {x, 0.25f, 1}, e[3] = {x, 0.25f, -1};
  collision_segment(&g, s, e);
  return g;
}

TEST(TriangleLists, GroupBoxesAreNeededPastTenAndGateTheirTriangles) {
  CollisionHit hits[8];
  uint64_t count = 0;
  ListFixture ten(10, false);
  MotionSegment g = through_x(0.25f);
  EXPECT_EQ(triangle_list_test_segment(&ten.list, &g, 0, kZero, hits, 8, &count), ZARN_OK);
  EXPECT_EQ(count, 1u) << "ten triangles need no group boxes";

  // The fixture builds two boxes for eleven triangles. Dropping one and refreshing leaves the list
  // claiming a single box, too few to cover triangle 10.
  ListFixture eleven(11);
  eleven.groups.pop_back();
  eleven.refresh();
  count = 0;
  EXPECT_EQ(triangle_list_test_segment(&eleven.list, &g, 0, kZero, hits, 8, &count), ZARN_ENODATA) << "11 need two";
  ListFixture full(11);
  // x = 20.25 is inside triangle 10, the only one in the second group. `count` is not reset after
  // the failed call, so finding exactly 1 also shows that the failure added nothing.
  g = through_x(20.25f);
  EXPECT_EQ(triangle_list_test_segment(&full.list, &g, 0, kZero, hits, 8, &count), ZARN_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(hits[0].triangle, 10);
  EXPECT_EQ(hits[0].source_kind, (int32_t)COLLISION_SOURCE_SURFACE);
  EXPECT_EQ(hits[0].part, -1);
  EXPECT_EQ(hits[0].surface, -1);
  EXPECT_EQ(hits[0].depth, 0.5f);

  // A group box that misses the shape skips its triangles even when one would be hit.
  full.groups[1] = {100, 100, 100, 101, 101, 101};
  // The box was overwritten in place, so the list already sees it. Triangle 10 still lies under
  // the segment, so a count of 0 can come only from the box test.
  count = 0;
  EXPECT_EQ(triangle_list_test_segment(&full.list, &g, 0, kZero, hits, 8, &count), ZARN_OK);
  EXPECT_EQ(count, 0u);
}

TEST(TriangleLists, FailuresKeepTheHitsBefore) {
  // Three triangles stacked at x = 0 so that one segment touches all of them.
  ListFixture l(3, false);
  // Triangle i was built at x = 2i, so shifting it back by 2i puts all three at x = 0.
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < 3; ++k) l.vertices[3 * i + k].v[0] -= 2.0f * (float)i;
  l.refresh();
  MotionSegment g = through_x(0.25f);
  CollisionHit hits[4];
  uint64_t count = 0;
  ASSERT_EQ(triangle_list_test_segment(&l.list, &g, 0, kZero, hits, 4, &count), ZARN_OK);
  EXPECT_EQ(count, 3u);

  // Entry 7 is the second corner of triangle 2, as 7 = 3 * 2 + 1. With nine vertices the valid
  // indices are 0 to 8, so 9 is the first bad one. Triangles 0 and 1 are tested before it is
  // reached.
  l.indices[7] = (uint32_t)l.vertices.size();  // triangle 2 names the vertex count
  count = 0;
  EXPECT_EQ(triangle_list_test_segment(&l.list, &g, 0, kZero, hits, 4, &count), ZARN_ERANGE);
  EXPECT_EQ(count, 2u) << "the two earlier hits stay";
  l.indices[7] = 7;

  // With room for two, the third hit has nowhere to go: the first two are kept and the call
  // reports the lack of space.
  count = 0;
  EXPECT_EQ(triangle_list_test_segment(&l.list, &g, 0, kZero, hits, 2, &count), ZARN_ENOSPC);
  EXPECT_EQ(count, 2u);
  // `count` is read on entry as the number of hits already in the array, so 3 in an array of 2 is
  // a caller error and not merely a full array.
  count = 3;
  EXPECT_EQ(triangle_list_test_segment(&l.list, &g, 0, kZero, hits, 2, &count), ZARN_EINVAL);

  struct Bad {
    const char* what;
    void (*spoil)(TriangleList*);
    int code;
  } bad[] = {
      {"no vertices", [](TriangleList* t) { t->positions = nullptr; }, ZARN_EINVAL},
      {"no normals", [](TriangleList* t) { t->normals = nullptr; }, ZARN_EINVAL},
      {"vertex count 0", [](TriangleList* t) { t->vertices = 0; }, ZARN_EINVAL},
      {"both index forms", [](TriangleList* t) { t->indices8 = (const uint8_t*)t->indices; }, ZARN_EINVAL},
      {"no index form", [](TriangleList* t) { t->indices = nullptr; }, ZARN_EINVAL},
      {"too many", [](TriangleList* t) { t->triangles = 0x80000000ull; }, ZARN_EOVERFLOW},
  };
  // Each case spoils a fresh copy of the list header, so faults do not add up. The copies share
  // the fixture's arrays, so a `spoil` function must change only header fields. Exactly one index
  // form has to be set, and 0x80000000 triangles is one more than a signed 32-bit index can count.
  for (const Bad& b : bad) {
    TriangleList t = l.list;
    b.spoil(&t);
    count = 0;
    EXPECT_EQ(triangle_list_test_segment(&t, &g, 0, kZero, hits, 4, &count), b.code) << b.what;
    EXPECT_EQ(count, 0u) << b.what;
  }
  // The triangle count is looked at before the pointers, so an empty list succeeds even with null
  // positions.
  TriangleList none = l.list;
  none.triangles = 0;
  none.positions = nullptr;
  EXPECT_EQ(triangle_list_test_segment(&none, &g, 0, kZero, hits, 4, &count), ZARN_OK) << "no triangles";
}

TEST(TriangleLists, SpheresSkipTrianglesFacingTheDirection) {
  ListFixture l(2, false);
  l.normals[1] = {{0, 0, -1, 0}};
  l.refresh();
  CollisionSpheres s;
  // The centre is over neither triangle: triangle 0 ends before x = 1.25 and triangle 1 starts at
  // x = 2. The radius of 3 reaches both, so the only thing that can drop one is its normal
  // pointing along `up`. A null direction turns that filter off, and both are hit.
  collision_spheres_root(&s, 1.25f, 0.25f, 0.5f, 3.0f);
  CollisionHit hits[4];
  uint64_t count = 0;
  const float up[4] = {0, 0, 1, 0};
  ASSERT_EQ(triangle_list_test_spheres(&l.list, &s, 0, kZero, up, hits, 4, &count), ZARN_OK);
  ASSERT_EQ(count, 1u) << "the up-facing triangle 0 is skipped";
  EXPECT_EQ(hits[0].triangle, 1);
  count = 0;
  ASSERT_EQ(triangle_list_test_spheres(&l.list, &s, 0, kZero, nullptr, hits, 4, &count), ZARN_OK);
  EXPECT_EQ(count, 2u);
}

TEST(SegmentBoxClip, EntryAndExitHits) {
  const float lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  struct Case {
    const char* what;
    float s[3], e[3];
    int hits;
    float t0;
    int axis0;
    float sign0;
  } cases[] = {
      {"through", {-5, 5, 5}, {15, 5, 5}, 2, 0.25f, 0, -1.0f},
      {"starts inside", {5, 5, 5}, {15, 5, 5}, 1, 0.5f, 0, 1.0f},
      {"ends inside", {5, 5, -5}, {5, 5, 5}, 1, 0.5f, 2, -1.0f},
      {"misses", {-5, 15, 5}, {15, 15, 5}, 0, 0, 0, 0},
      {"short of it", {-5, 5, 5}, {-1, 5, 5}, 0, 0, 0, 0},
      // y does not move and lies outside the y slab: the box is never met.
      {"parallel outside", {-5, 12, 5}, {15, 12, 5}, 0, 0, 0, 0},
      {"parallel inside", {-5, 10, 5}, {15, 10, 5}, 2, 0.25f, 0, -1.0f},
  };
  // Entry and exit are fractions of the motion. "through" runs 20 units from x = -5, so it enters
  // at 5 / 20 = 0.25 and exits at 15 / 20 = 0.75. Normals point out of the box at both faces. A
  // start inside yields only the exit, an end inside only the entry, and y = 10 counts as inside
  // because the slab is closed.
  for (const Case& k : cases) {
    MotionSegment g;
    collision_segment(&g, k.s, k.e);
    float normals[2][4], points[2][4], t[2];
    const int n = segment_box_clip(&g, lo, hi, normals, points, t);
    ASSERT_EQ(n, k.hits) << k.what;
    // With no hits there are no normals, points or fractions to read.
    if (n == 0) continue;
    EXPECT_EQ(t[0], k.t0) << k.what;
    EXPECT_EQ(normals[0][k.axis0], k.sign0) << k.what;
    EXPECT_EQ(points[0][3], 1.0f);
    if (n == 2) {
      EXPECT_EQ(t[1], 0.75f) << k.what;
      EXPECT_EQ(normals[1][0], 1.0f) << k.what;
      EXPECT_EQ(points[1][0], 10.0f) << k.what;
    }
  }
}

TEST(CollisionBoxes, SphereBoundsOverlapsAndTransform) {
  CollisionSpheres s;
  collision_spheres_root(&s, 1, 2, 3, 0.5f);
  float lo[4], hi[4];
  ASSERT_EQ(collision_spheres_bounds(&s, lo, hi), ZARN_OK);
  EXPECT_EQ(lo[0], 0.5f);
  EXPECT_EQ(hi[2], 3.5f);
  EXPECT_EQ(lo[3], 1.0f);
  collision_spheres_add(&s, 4, 2, 3, 1.0f);
  collision_spheres_add(&s, -2, 2, 3, 0.25f);
  ASSERT_EQ(collision_spheres_bounds(&s, lo, hi), ZARN_OK);
  // Once spheres are enabled they alone set the bounds: -2 - 0.25 = -2.25 and 4 + 1 = 5. The root,
  // widened to radius 4 by the added spheres, would have given -3 instead.
  EXPECT_EQ(lo[0], -2.25f);
  EXPECT_EQ(hi[0], 5.0f);
  EXPECT_EQ(lo[1], 1.0f) << "the larger sphere's reach";
  // Bit 19 is set while the count is 2, so no sphere contributes and the root is not used in its
  // place. The box stays inverted, with its low corner above its high corner.
  s.mask = 0x80000u;  // enables nothing below the count
  ASSERT_EQ(collision_spheres_bounds(&s, lo, hi), ZARN_OK);
  EXPECT_EQ(lo[0], 1.0e10f);
  EXPECT_EQ(hi[0], -1.0e10f);
  s.valid = 0;
  EXPECT_EQ(collision_spheres_bounds(&s, lo, hi), ZARN_EINVAL);
  EXPECT_EQ(collision_spheres_bounds(nullptr, lo, hi), ZARN_EINVAL);

  collision_spheres_root(&s, 0, 0, 0, 1.0f);
  const float box_lo[3] = {1, -5, -5}, box_hi[3] = {3, 5, 5};
  EXPECT_TRUE(collision_spheres_box_overlap(&s, box_lo, box_hi)) << "touching at x = 1 is closed";
  s.root_centre[0] = -0.001f;
  EXPECT_FALSE(collision_spheres_box_overlap(&s, box_lo, box_hi));
  // A NaN centre is reported as no overlap, the opposite of the segment test below, where a NaN
  // passes. Callers cannot assume one rule for both shapes.
  s.root_centre[0] = __builtin_nanf("");
  EXPECT_FALSE(collision_spheres_box_overlap(&s, box_lo, box_hi));

  MotionSegment g;
  const float a[3] = {-1, 0, 0}, b[3] = {0.5f, 0, 0};
  collision_segment(&g, a, b);
  EXPECT_FALSE(segment_box_overlap(&g, box_lo, box_hi));
  // Only `delta` is changed, which is enough to alter the result: the overlap test works from the
  // start and the delta.
  g.delta[0] = __builtin_nanf("");
  EXPECT_TRUE(segment_box_overlap(&g, box_lo, box_hi)) << "NaN passes";

  // Translate by (10, 0, 0) and scale by 2: centres through the matrix then scaled.
  collision_spheres_root(&s, 1, 1, 1, 0.5f);
  collision_spheres_add(&s, 2, 1, 1, 0.25f);
  s.mask = 0;  // transformed whether enabled or not
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  CollisionSpheres out;
  // The translation sits in elements 12 to 14 and is applied before the scale: (1 + 10) * 2 = 22
  // for the root and (2 + 10) * 2 = 24 for the sphere. The root had grown to 1 + 0.25 = 1.25 to
  // enclose the sphere, hence 2.5. The w of a centre is not scaled.
  collision_spheres_transform(&out, &s, m, 2.0f);
  EXPECT_EQ(out.root_centre[0], 22.0f);
  EXPECT_EQ(out.root_centre[1], 2.0f);
  EXPECT_EQ(out.root_centre[3], 1.0f);
  EXPECT_EQ(out.root_radius, 2.5f) << "the root widened to hold the sphere, doubled";
  EXPECT_EQ(out.spheres[0].centre[0], 24.0f);
  EXPECT_EQ(out.spheres[0].radius, 0.5f);
  EXPECT_EQ(out.count, 1);
}

TEST(SpheresBox, DeepestSpherePushesOutOfTheFace) {
  const float lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 0};
  CollisionSpheres s;
  collision_spheres_root(&s, 0, 0, 0.5f, 1.0f);
  CollisionHit h;
  ASSERT_TRUE(spheres_box_test(&s, lo, hi, kZero, &h));
  EXPECT_FLOAT_EQ(h.normal[2], 1.0f);
  EXPECT_FLOAT_EQ(h.depth, 0.5f);
  EXPECT_EQ(h.source_kind, (int32_t)COLLISION_SOURCE_SURFACE);
  EXPECT_EQ(h.triangle, -1);
  // The box top is z = 0, so the three spheres give depths 0.1, 0.8 and a miss. The deepest is the
  // middle one, so taking simply the first or the last would fail here.
  collision_spheres_root(&s, 0, 0, 1.0f, 3.0f);
  collision_spheres_add(&s, 0, 0, 0.9f, 1.0f);
  collision_spheres_add(&s, 0, 0, 0.2f, 1.0f);
  collision_spheres_add(&s, 0, 0, 5.0f, 1.0f);
  ASSERT_TRUE(spheres_box_test(&s, lo, hi, kZero, &h));
  EXPECT_FLOAT_EQ(h.depth, 0.8f) << "the deepest enabled sphere";
  // Mask 4 leaves only the sphere at z = 5 with radius 1, which is clear of the top. The disabled
  // spheres and the root, which both reach the box, must not stand in for it.
  s.mask = 4u;
  EXPECT_FALSE(spheres_box_test(&s, lo, hi, kZero, &h)) << "only a sphere that misses";
  collision_spheres_root(&s, 0, 0, 2.0f, 1.0f);
  EXPECT_FALSE(spheres_box_test(&s, lo, hi, kZero, &h));
}

}  // namespace

namespace {

TEST(CollisionActorEntries, ListsAreTestedInTheirOwnersFrame) {
  // Works on a local copy of the table, so filling in the collision entries leaves the shared one
  // unchanged.
  ActorNeighbourOps ops = *actor_neighbours_unbuilt();
  collision_fill_actor_neighbours(&ops);
  // One triangle (0,0)-(1,0)-(0,1) at z = 0 in the list's frame; the owner sits at x = 100
  // and is drawn at twice the list's size.
  const float vertices[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const float normals[1][4] = {{0, 0, 1, 0}};
  const uint32_t indices[3] = {0, 1, 2};
  TriangleList list = {1, 3, 0, indices, vertices, normals, nullptr, nullptr};
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  std::unique_ptr<CollisionQuery> q(new CollisionQuery());
  q->reference = kZero;
  MotionSegment g;
  const float s[3] = {100.5f, 0.5f, 2}, e[3] = {100.5f, 0.5f, -2};
  collision_segment(&g, s, e);
  q->segment = &g;
  CollisionHit hits[2];
  // Starts at 9 to show that the entry sets the count itself. This differs from
  // `triangle_list_test_segment`, which adds to the count it is given.
  uint64_t found = 9;
  // The segment is taken into the list's frame by undoing the translation, then scaling: (100.5 -
  // 100) * 0.5 = 0.25. The depth is a fraction of the motion, so the scale leaves it at 0.5.
  ASSERT_EQ(ops.triangles_swept(ops.context, q.get(), &list, m, 0.5f, hits, 2, &found), ZARN_OK);
  ASSERT_EQ(found, 1u);
  EXPECT_EQ(hits[0].point[0], 0.25f) << "in the list's frame, scaled";
  EXPECT_EQ(hits[0].depth, 0.5f);
  // The delta is stored separately, so changing the start moves the whole segment. In list units
  // it is now at (0.75, 0.25), exactly on the sloping edge where x + y = 1, which still counts as
  // a hit.
  g.start[0] = 101.5f;
  ASSERT_EQ(ops.triangles_swept(ops.context, q.get(), &list, m, 0.5f, hits, 2, &found), ZARN_OK);
  EXPECT_EQ(found, 1u) << "x 0.75 in list units is inside";
  ASSERT_EQ(ops.triangles_swept(ops.context, q.get(), &list, m, 0.5f, hits, 0, &found), ZARN_ENOSPC);
  // Turned a quarter about x: the list's plane z = 0 is the world's y = 0, and a segment
  // moving along world -y crosses it.
  const float turned[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 100, 0, 0, 1};
  // The matrix sends list y to world z and list z to world -y, so the inverse takes the start
  // (100.5, 2, 0.25) to (0.5, 0.25, -2) and the end to z = 2. The hit's y of 0.25 is therefore the
  // world z.
  const float ts[3] = {100.5f, 2, 0.25f}, te[3] = {100.5f, -2, 0.25f};
  collision_segment(&g, ts, te);
  ASSERT_EQ(ops.triangles_swept(ops.context, q.get(), &list, turned, 1.0f, hits, 2, &found), ZARN_OK);
  ASSERT_EQ(found, 1u);
  EXPECT_EQ(hits[0].point[0], 0.5f);
  EXPECT_EQ(hits[0].point[1], 0.25f);
  EXPECT_EQ(hits[0].depth, 0.5f);
  collision_segment(&g, s, e);

  CollisionSpheres spheres;
  collision_spheres_root(&spheres, 100.5f, 0.5f, 0.5f, 1.0f);
  // The query now carries spheres in place of the segment. In the list's frame the centre is (0.5,
  // 0.5, 0.5), so radius 1 overlaps the plane by 0.5.
  q->segment = nullptr;
  q->spheres = &spheres;
  ASSERT_EQ(ops.triangles_spheres(ops.context, q.get(), &list, m, 1.0f, hits, 2, &found), ZARN_OK);
  ASSERT_EQ(found, 1u);
  EXPECT_FLOAT_EQ(hits[0].depth, 0.5f);
  const float up[4] = {0, 0, 1, 0};
  // The triangle's normal points the same way as `up`, so it is skipped. That is a success with
  // zero hits, not an error.
  q->direction = up;
  ASSERT_EQ(ops.triangles_spheres(ops.context, q.get(), &list, m, 1.0f, hits, 2, &found), ZARN_OK);
  EXPECT_EQ(found, 0u) << "facing along the direction";
  EXPECT_EQ(ops.triangles_box(ops.context, q.get(), &list, m, 1.0f, hits, 2, &found), ZARN_EINVAL) << "no volume";

  TerrainPatch patch;
  collision_patch_plane(&patch, 1, 0, 0, 0, 0);
  PatchCellLink link = {};
  patch_cell_link_set(&link, &patch, 0, 0, 0, 0);
  // Only the patch is passed in, yet the link's pointer is cleared, so an attached link is
  // reachable from its patch. Both objects must therefore still be alive when this is called.
  EXPECT_EQ(collision_terrain_link_ops()->link_owner_detach_all(&patch), ZARN_OK);
  EXPECT_EQ(link.patch, nullptr);
}

}  // namespace
