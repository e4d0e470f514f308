/*
 * Checks, against walls placed by hand, which spheres and objects a prepared set of occluders
 * hides from a camera. Records go into a linked set, a prepare call with a view and a box picks
 * the candidates and makes the nearest active, and sphere tests then read the active planes.
 * Adding or removing a wall voids the prepared result, so the order is add, prepare, test. The
 * later tests cover the frustum box, the matrix inverse and the common draw, which skips hidden
 * objects.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/actors/world_occluder.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/actors/actor_rig.h"
#include "tests/support/view_doubles.h"

namespace {

const float kEye[3] = {0, 0, 0};
const float kAhead[3] = {0, 1, 0};  // looking along +y, z up
// U and V are half edges: a wall runs from centre - U - V to centre + U + V, so this pair gives a
// square 1000 on a side.
const float kU[3] = {500, 0, 0};
const float kV[3] = {0, 0, 500};
const float kAway[3] = {0, 1, 0};    // the normal of a wall seen from its back
const float kToward[3] = {0, -1, 0};

const float kWide[4] = {-1e6f, -1e6f, -1e6f, 1}, kWideMax[4] = {1e6f, 1e6f, 1e6f, 1};

// A set of walls across the view; released with the fixture.
struct Walls {
  WorldOccluderSet set = {};
  // Each slot has its own heap allocation, so the address handed to world_occluder_add stays the
  // same when the vector grows.
  std::vector<std::unique_ptr<WorldOccluder*>> slots;
  WorldOccluder* add(float x, float y, const float* normal = kAway, const float* u = kU) {
    const float c[3] = {x, y, 0};
    std::vector<uint8_t> r = occluder_record(c, u, kV, normal);
    slots.push_back(std::make_unique<WorldOccluder*>(nullptr));
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // pointer cannot do.
    EXPECT_EQ(world_occluder_add(&set, slots.back().get(), r.data(), (uint32_t)r.size()), ZARN_OK);
    return *slots.back();
  }
  ~Walls() { world_occluders_release(&set); }
};

int hidden_at(const WorldOccluderSet* set, float x, float y, float z, float r) {
  const float s[4] = {x, y, z, r};
  // Starts at -1, neither answer, so a test that reports success without writing its result shows
  // up in the caller's comparison.
  int hidden = -1;
  EXPECT_EQ(world_occluders_test(set, s, &hidden), ZARN_OK);
  return hidden;
}

TEST(WorldOccluders, RecordsAreCopiedIntoNodesAtTheHeadAndRemovedByTheirSlot) {
  WorldOccluderSet set = {};
  const float c[3] = {1, 2, 3};
  std::vector<uint8_t> r = occluder_record(c, kU, kV, kAway);
  WorldOccluder* a = nullptr;
  WorldOccluder* b = nullptr;
  // The three refused calls have to leave a null, because the good add that follows would be
  // refused for a filled slot.
  EXPECT_EQ(world_occluder_add(&set, &a, r.data(), WORLD_OCCLUDER_RECORD_SIZE - 1), ZARN_EINVAL);
  EXPECT_EQ(world_occluder_add(&set, &a, nullptr, 208), ZARN_EINVAL);
  EXPECT_EQ(world_occluder_add(nullptr, &a, r.data(), 208), ZARN_EINVAL);
  ASSERT_EQ(world_occluder_add(&set, &a, r.data(), 208), ZARN_OK);
  EXPECT_EQ(world_occluder_add(&set, &a, r.data(), 208), ZARN_EINVAL) << "a filled slot";
  ASSERT_EQ(world_occluder_add(&set, &b, r.data(), 300), ZARN_OK);
  EXPECT_EQ(set.head, b);
  EXPECT_EQ(set.count, 2u);
  EXPECT_EQ(b->centre[2], 3.0f);
  // Corner 1 is centre + U - V, so its x is 1 + 500 = 501. The box holds four minimum components
  // and then four maximum ones, so index 4 is the largest x, also 501.
  EXPECT_EQ(b->corners[1][0], 501.0f);
  EXPECT_EQ(b->box[4], 501.0f);
  EXPECT_EQ(b->words[3], 0xA3u);
  WorldOccluderSet other = {};
  EXPECT_EQ(world_occluder_remove(&other, &a), ZARN_EINVAL) << "not that set's node";
  ASSERT_EQ(world_occluder_remove(&set, &b), ZARN_OK);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(set.head, a);
  EXPECT_EQ(a->prev, nullptr);
  EXPECT_EQ(world_occluder_remove(&set, &b), ZARN_EINVAL);
  ASSERT_EQ(world_occluder_remove(&set, &a), ZARN_OK);
  EXPECT_EQ(set.head, nullptr);
  EXPECT_EQ(set.count, 0u);
}

TEST(WorldOccluders, TestingNeedsAPreparedSetAndEmptySetsHideNothing) {
  Walls w;
  ViewDouble view(kEye, kAhead);
  int hidden = -1;
  const float s[4] = {0, 2000, 0, 1};
  EXPECT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_ENODATA);
  // A refused test still writes 0, so a caller that ignores the error treats the sphere as
  // visible.
  EXPECT_EQ(hidden, 0);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  EXPECT_EQ(w.set.active_count, 0u);
  EXPECT_EQ(hidden_at(&w.set, 0, 2000, 0, 1), 0);
  w.add(0, 1000);
  EXPECT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_ENODATA) << "an added occluder needs a new prepare";
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  EXPECT_EQ(hidden_at(&w.set, 0, 2000, 0, 1), 1);
  // The active results refer to nodes, so a removal has to void them, or the next test would use a
  // node that has left the set.
  world_occluder_remove(&w.set, w.slots.back().get());
  EXPECT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_ENODATA) << "the results named the removed node";
}

TEST(WorldOccluders, ASphereIsHiddenOnlyWhollyInsideTheVolumeBehindTheWall) {
  Walls w;
  w.add(0, 1000);
  ViewDouble view(kEye, kAhead);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  ASSERT_EQ(w.set.active_count, 1u);
  EXPECT_EQ(w.set.active_mask, 1u);
  // The wall reaches 500 to each side at y = 1000, so at y = 2000 its shadow reaches 1000. The
  // side planes are slanted: at x = 900 the distance is (2000 - 2 * 900) / sqrt 5, about 89, which
  // leaves room for radius 50. At y = 1020 the sphere is 20 past the wall's own plane and fails
  // there.
  struct Case {
    float x, y, z, r;
    int hidden;
    const char* what;
  } cases[] = {
      {0, 2000, 0, 50, 1, "straight behind"},
      {900, 2000, -900, 50, 1, "behind, near the corner of the widened shadow"},
      {0, 2000, 0, 1500, 0, "too big to hide"},
      {0, 1020, 0, 50, 0, "pokes through the wall"},
      {0, 500, 0, 50, 0, "in front of the wall"},
      {1000, 2000, 0, 50, 0, "on the edge of the shadow"},
      {0, 2000, 1100, 50, 0, "above the shadow"},
      {-3000, 2000, 0, 50, 0, "beside"},
      {0, -2000, 0, 50, 0, "behind the camera"},
  };
  for (const Case& c : cases) EXPECT_EQ(hidden_at(&w.set, c.x, c.y, c.z, c.r), c.hidden) << c.what;
}

// A skewed wall (a parallelogram, not a rectangle) 1000 ahead of a camera at the origin,
// its corners listed in either direction. Worked out by hand: the corners are
// (-700, 1000, -500), (300, 1000, -500), (700, 1000, 500) and the derived (-300, 1000, 500);
// planes through the origin and each edge, turned toward the centre (0, 1000, 0), are
//   bottom (0, 1, 2) / sqrt 5, top (0, 1, -2) / sqrt 5,
//   right (-10, 5, 4) / sqrt 141, left (10, 5, -4) / sqrt 141, all at distance 0,
// and the wall's own plane is (0, 1, 0) at distance -1000.
TEST(WorldOccluders, ASkewedWallsPlanesAreThoseWorkedOutByHandInEitherWinding) {
  const double r5 = sqrt(5.0), r141 = sqrt(141.0);
  const double bottom[4] = {0, 1 / r5, 2 / r5, 0}, top[4] = {0, 1 / r5, -2 / r5, 0};
  const double right[4] = {-10 / r141, 5 / r141, 4 / r141, 0}, left[4] = {10 / r141, 5 / r141, -4 / r141, 0};
  const double wall[4] = {0, 1, 0, -1000};
  const float v[3] = {200, 0, 500};
  const float forward[3] = {500, 0, 0}, backward[3] = {-500, 0, 0};
  // With U reversed the corner list starts at (300, 1000, -500) and goes on to (-700, 1000, -500),
  // so the second edge is the left one and the fourth the right one. The planes themselves must
  // not flip, since each is turned toward the centre.
  struct Winding {
    const float* u;
    const double* edges[4];  // edge planes in the order of the corners
  } windings[] = {
      {forward, {bottom, right, top, left}},
      {backward, {bottom, left, top, right}},
  };
  // Spheres whose nearest plane is the named one, at a distance worked out by hand.
  struct Sphere {
    float x, y, z;
    double distance;
    const char* nearest;
  } spheres[] = {
      {0, 1100, 0, 100, "the wall's plane"},
      {0, 3000, 1300, 400 / r5, "top"},
      {0, 3000, -1300, 400 / r5, "bottom"},
      {-1400, 3000, 0, 1000 / r141, "left"},
      {1400, 3000, 0, 1000 / r141, "right"},
      {-800, 3000, 1400, 200 / r5, "top, beside the derived corner"},
      {2000, 4000, 1000, 4000 / r141, "right, along the skew"},
  };
  for (const Winding& w : windings) {
    SCOPED_TRACE(w.u == forward ? "forward" : "backward");
    Walls walls;
    const float c[3] = {0, 1000, 0};
    std::vector<uint8_t> r = occluder_record(c, w.u, v, kAway);
    WorldOccluder* o = nullptr;
    ASSERT_EQ(world_occluder_add(&walls.set, &o, r.data(), (uint32_t)r.size()), ZARN_OK);
    ViewDouble view(kEye, kAhead);
    ASSERT_EQ(world_occluders_prepare(&walls.set, &view.state, kWide, kWideMax), ZARN_OK);
    ASSERT_EQ(walls.set.active_count, 1u);
    for (int e = 0; e < 5; ++e) {
      const double* expected = e < 4 ? w.edges[e] : wall;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(o->planes[e][k], expected[k], 1e-6) << "plane " << e << " " << k;
      EXPECT_NEAR(o->planes[e][3], expected[3], 1e-3) << "plane " << e;
    }
    for (const Sphere& sp : spheres) {
      // Half a unit to either side of the exact distance: the smaller sphere fits behind every
      // plane, the larger one crosses the nearest.
      EXPECT_EQ(hidden_at(&walls.set, sp.x, sp.y, sp.z, (float)(sp.distance - 0.5)), 1) << sp.nearest;
      EXPECT_EQ(hidden_at(&walls.set, sp.x, sp.y, sp.z, (float)(sp.distance + 0.5)), 0) << sp.nearest;
    }
  }
}

// The plane distance as the strict helpers form it, term by term.
float strict_distance(const float p[4], const float s[4]) {
  // Each product and each sum is rounded to single precision before the next operation. Wider
  // intermediates or another order of adding could change the last bit, and the test that uses
  // this compares radii one bit apart.
  auto mul = [](float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); };
  auto add = [](float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); };
  return add(add(add(mul(p[0], s[0]), mul(p[1], s[1])), mul(p[2], s[2])), p[3]);
}

TEST(WorldOccluders, SpheresOnThePlanesAreDecidedAsTheStrictSumsDecide) {
  Walls w;
  const float u[3] = {337.1f, 12.3f, 0}, v[3] = {5.7f, -3.1f, 291.9f}, normal[3] = {-0.03f, 0.99f, 0.01f};
  const float c[3] = {41.3f, 1234.5f, -17.7f};
  std::vector<uint8_t> r = occluder_record(c, u, v, normal);
  WorldOccluder* o = nullptr;
  ASSERT_EQ(world_occluder_add(&w.set, &o, r.data(), (uint32_t)r.size()), ZARN_OK);
  const float eye[3] = {3.3f, -7.9f, 12.1f}, target[3] = {20, 1000, 0};
  ViewDouble view(eye, target);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  ASSERT_EQ(w.set.active_count, 1u);
  uint32_t x = 7, hidden_count = 0;
  for (int i = 0; i < 2000; ++i) {
    // The shift binds before the mask, so this takes the upper 20 bits and divides by 2^20: a
    // value from 0 up to but not including 1, exact in a float.
    auto next = [&x]() { return (float)((x = x * 1103515245u + 12345u) >> 12 & 0xFFFFF) / 1048576.0f; };
    float s[4] = {next() * 1200 - 600, 1300 + next() * 1500, next() * 1200 - 600, 0};
    // The radius is the nearest plane's strict distance: that plane is exactly on the edge.
    float nearest = 1e30f;
    for (const float* p : o->planes) nearest = std::min(nearest, strict_distance(p, s));
    // A centre outside the volume has a negative nearest distance, which is no radius; centres
    // within one unit of a plane are skipped too.
    if (nearest <= 1.0f) continue;
    s[3] = nearest;
    int hidden = -1;
    ASSERT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_OK);
    EXPECT_EQ(hidden, 0) << "on the plane is not inside, sphere " << i;
    // The next float toward zero is the largest radius below the distance. Inside means distance
    // greater than radius, so this one step turns the answer from 0 to 1.
    s[3] = nextafterf(nearest, 0.0f);
    ASSERT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_OK);
    EXPECT_EQ(hidden, 1) << "just inside every plane, sphere " << i;
    ++hidden_count;
  }
  EXPECT_GT(hidden_count, 200u);
}

TEST(WorldOccluders, OnlyWallsSeenFromTheirBackInTheBoxAndTheViewQualify) {
  Walls w;
  w.add(0, 1000, kToward);      // faces the camera
  w.add(0, -1000);              // behind the camera: culled by the frustum
  const float wide[3] = {5000, 0, 0};
  // Both its facing and the box, which starts at y = -2000, would let this wall pass, so it is the
  // view that has to drop it.
  w.add(0, -100, kToward, wide);  // just behind, seen from its back, wider than the view
  w.add(0, 6000);               // in view, beyond the given box
  WorldOccluder* kept = w.add(0, 3000);
  ViewDouble view(kEye, kAhead);
  const float lo[4] = {-2000, -2000, -2000, 1}, hi[4] = {2000, 4000, 2000, 1};
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, lo, hi), ZARN_OK);
  ASSERT_EQ(w.set.candidate_count, 1u);
  EXPECT_EQ(w.set.candidates[0].node, kept);
  EXPECT_EQ(w.set.candidates[0].distance2, 9e6f);
}

// A wall wholly beyond one face of the given box is left out, whichever face it is.
TEST(WorldOccluders, AWallBeyondAnyFaceOfTheBoxIsLeftOut) {
  Walls w;
  w.add(0, 3000);
  ViewDouble view(kEye, kAhead);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  ASSERT_EQ(w.set.candidate_count, 1u);
  for (int axis = 0; axis < 3; ++axis)
    for (bool low : {true, false}) {
      float lo[4], hi[4];
      memcpy(lo, kWide, sizeof lo);
      memcpy(hi, kWideMax, sizeof hi);
      // The wall lies at y = 3000 and spans -500 to 500 in x and z. In y a minimum of 4000 or a
      // maximum of 2000 excludes it, on the other axes 1000 or -1000.
      float beyond = axis == 1 ? (low ? 4000.0f : 2000.0f) : (low ? 1000.0f : -1000.0f);
      (low ? lo : hi)[axis] = beyond;
      ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, lo, hi), ZARN_OK);
      EXPECT_EQ(w.set.candidate_count, 0u) << "axis " << axis << (low ? " minimum" : " maximum");
    }
}

TEST(WorldOccluders, OfManyQualifyingOnlyTheTwoNearestBecomeActive) {
  Walls w;
  // Narrow walls at increasing depths, added out of order; the one at 5000 sits to the
  // side where only it covers the view.
  const float narrow[3] = {100, 0, 0};
  std::vector<WorldOccluder*> by_depth(10);
  const int order[10] = {7, 2, 9, 0, 5, 3, 8, 1, 6, 4};
  // The shifted wall is about 5220 from the eye (1500 across, 5000 deep), still between those at
  // 4000 and 6000, so index and distance order agree.
  for (int k : order) by_depth[k] = w.add(k == 4 ? 1500.0f : 0.0f, 1000.0f + 1000.0f * k, kAway, narrow);
  ViewDouble view(kEye, kAhead);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  ASSERT_EQ(w.set.candidate_count, 10u);
  EXPECT_EQ(w.set.active_count, 2u);
  EXPECT_EQ(w.set.active_mask, 3u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.set.candidates[i].node, by_depth[i]) << "sorted by distance, " << i;
  EXPECT_EQ(hidden_at(&w.set, 0, 8000, 0, 10), 1) << "behind the nearest";
  // Eight times the fifth wall's centre is on the ray from the eye through it. At y = 40000 the
  // nearest wall's shadow reaches 100 * 40 = 4000 to each side and the second's 2000, both short
  // of x = 12000.
  EXPECT_EQ(hidden_at(&w.set, 1500 * 8, 5000 * 8, 0, 10), 0) << "behind only the fifth, which is not active";
}

// Two and three qualifying, listed farthest first (each add goes to the head): the
// nearest two are the active ones.
TEST(WorldOccluders, OfTwoOrThreeTheNearestComeFirst) {
  for (int count : {2, 3}) {
    SCOPED_TRACE(count);
    Walls w;
    std::vector<WorldOccluder*> by_depth(count);
    for (int k = 0; k < count; ++k) by_depth[k] = w.add(0, 1000.0f + 1000.0f * k);
    ASSERT_EQ(w.set.head, by_depth[count - 1]);
    ViewDouble view(kEye, kAhead);
    ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
    ASSERT_EQ(w.set.candidate_count, (uint32_t)count);
    EXPECT_EQ(w.set.active_count, 2u);
    EXPECT_EQ(w.set.candidates[0].node, by_depth[0]);
    EXPECT_EQ(w.set.candidates[1].node, by_depth[1]);
  }
}

TEST(WorldOccluders, MoreThanThirtyTwoCandidatesAreRefused) {
  Walls w;
  for (int i = 0; i < 32; ++i) w.add(0, 1000.0f + 10.0f * i);
  ViewDouble view(kEye, kAhead);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  EXPECT_EQ(w.set.candidate_count, 32u);
  // Adding the 33rd wall succeeds; the limit is on the candidates of one prepare, not on the nodes
  // in a set.
  w.add(0, 5000);
  EXPECT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_ENOTSUP);
  EXPECT_EQ(w.set.active_count, 0u);
  // After the refusal the set counts as unprepared, so a test fails and does not answer from the
  // first 32.
  int hidden = -1;
  const float s[4] = {0, 9000, 0, 1};
  EXPECT_EQ(world_occluders_test(&w.set, s, &hidden), ZARN_ENODATA);
}

TEST(WorldOccluders, PrepareNeedsTheViewsCameraAndMatrices) {
  Walls w;
  w.add(0, 1000);
  ViewDouble view(kEye, kAhead);
  OccluderView broken = view.state;
  broken.camera = nullptr;
  EXPECT_EQ(world_occluders_prepare(&w.set, &broken, kWide, kWideMax), ZARN_EINVAL);
  broken = view.state;
  broken.projection = nullptr;
  EXPECT_EQ(world_occluders_prepare(&w.set, &broken, kWide, kWideMax), ZARN_EINVAL);
  EXPECT_EQ(world_occluders_prepare(&w.set, nullptr, kWide, kWideMax), ZARN_EINVAL);
  OccluderCamera flat = view.camera;
  // Zeroes the third column, which makes the matrix singular: the eye position comes from the
  // inverse, so prepare has to fail.
  for (int i = 0; i < 4; ++i) flat.world_to_eye[4 * i + 2] = 0.0f;  // no depth: no inverse
  broken = view.state;
  broken.camera = &flat;
  EXPECT_EQ(world_occluders_prepare(&w.set, &broken, kWide, kWideMax), ZARN_EIO);
  EXPECT_EQ(w.set.prepared, 0u);
}

TEST(WorldOccluders, TheCameraIsPlacedByTheInverseOfItsTransform) {
  Walls w;
  w.add(0, 1000);
  // From the far side the same wall faces the camera and hides nothing.
  const float eye[3] = {0, 3000, 0}, target[3] = {0, 0, 0};
  ViewDouble view(eye, target);
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  EXPECT_EQ(w.set.candidate_count, 0u);
  Walls back;
  back.add(0, 1000, kToward);
  ASSERT_EQ(world_occluders_prepare(&back.set, &view.state, kWide, kWideMax), ZARN_OK);
  // The turned wall shadows the side toward the origin: seen from y = 3000, its half width of 500
  // at distance 2000 becomes 750 at the origin, enough for radius 50. The sphere at y = 2000
  // stands between eye and wall.
  EXPECT_EQ(hidden_at(&back.set, 0, 0, 0, 50), 1);
  EXPECT_EQ(hidden_at(&back.set, 0, 2000, 0, 50), 0);
}

TEST(ViewFrustumBounds, TheBoxSpansTheFrustumBetweenNearAndFar) {
  ViewDouble view(kEye, kAhead, 90.0f, 2.0f, 1.0f, 1000.0f);
  float lo[4], hi[4];
  // The depth range comes from the arguments 10 and 100. With 90 degrees the half height equals
  // the depth, 100 at the far end, and the ratio 2 makes the half width 200; since the camera
  // looks along +y, depth appears as y.
  ASSERT_EQ(view_frustum_bounds(view.view, view.projection, 10.0f, 100.0f, lo, hi), ZARN_OK);
  EXPECT_NEAR(lo[1], 10.0f, 0.01f);
  EXPECT_NEAR(hi[1], 100.0f, 0.05f);
  EXPECT_NEAR(lo[0], -200.0f, 0.1f) << "twice as wide as high";
  EXPECT_NEAR(hi[0], 200.0f, 0.1f);
  EXPECT_NEAR(lo[2], -100.0f, 0.05f);
  EXPECT_NEAR(hi[2], 100.0f, 0.05f);
  EXPECT_EQ(lo[3], 1.0f);
  EXPECT_EQ(view_frustum_bounds(nullptr, view.projection, 1, 2, lo, hi), ZARN_EINVAL);
  EXPECT_EQ(view_frustum_bounds(view.view, view.projection, 1, 2, lo, nullptr), ZARN_EINVAL);
  float flat[16] = {};
  EXPECT_EQ(view_frustum_bounds(view.view, flat, 1, 2, lo, hi), ZARN_EIO);
}

TEST(Mat4Invert, TheInverseTimesTheMatrixIsTheIdentity) {
  const float m[16] = {2, 0.5f, 0, 0.1f, -1, 3, 0.25f, 0, 0, 1, 4, 0.3f, 10, -20, 5, 1};
  float inv[16], product[16];
  ASSERT_TRUE(mat4_invert(m, inv));
  mat4_mul(product, m, inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
  // The second row is twice the first, so the determinant is 0. On failure the output keeps its 7.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float untouched[16] = {7};
  EXPECT_FALSE(mat4_invert(singular, untouched));
  EXPECT_EQ(untouched[0], 7.0f);
  // A determinant past the float range has no usable reciprocal.
  const float huge[16] = {1e30f, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0, 1};
  EXPECT_FALSE(mat4_invert(huge, untouched));
  EXPECT_EQ(untouched[0], 7.0f);
}

// ---- the common draw ---------------------------------------------------------------------------

TEST(CommonDraw, ObjectsWhollyBehindAnActiveOccluderAreSkipped) {
  ActorRig rig;
  Walls w;
  w.add(0, 1000);
  ViewDouble view(kEye, kAhead);
  rig.neighbours.occluders = &w.set;
  TestActor* behind = rig.add(0, 0, 6);
  TestActor* strip = rig.add(0, 0, 5);
  TestActor* front = rig.add(0, 0, 6);
  ASSERT_TRUE(behind && strip && front);
  // Gives an object a cube of half size 10 around (0, y, 0), as minimum and maximum points with w
  // = 1, and makes it drawable.
  auto place = [](TestActor* t, float y) {
    WorldObject* o = actor_object(&t->actor);
    const float box[8] = {-10, y - 10, -10, 1, 10, y + 10, 10, 1};
    memcpy(o->bounds, box, sizeof box);
    o->lit.state |= WORLD_OBJECT_DRAWABLE;
  };
  place(behind, 2000);
  place(strip, 2000);
  place(front, 500);
  int dc = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_draw(&behind->actor, &dc, &view, nullptr), ZARN_ENODATA) << "not prepared for this view";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ACTOR_COMMON_FAILURE line=116"), std::string::npos) << err;
  ASSERT_EQ(world_occluders_prepare(&w.set, &view.state, kWide, kWideMax), ZARN_OK);
  // The counter runs on through the draws that follow, so each expected value grows by one where a
  // draw took place.
  rig.neighbours.draws = 0;
  ASSERT_EQ(actor_draw(&behind->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 0u);
  ASSERT_EQ(actor_draw(&front->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 1u);
  ASSERT_EQ(actor_draw(&strip->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 2u) << "kind 5 is not tested against occluders";
  rig.neighbours.occluders = nullptr;
  ASSERT_EQ(actor_draw(&behind->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 3u) << "a view without occluders draws everything";
}

}  // namespace
