/*
 * Holds the closest-point search on cubic segments to a dense sampling of the same curve, then
 * checks the layers above it: the search through a cache of nearby parts, and the entry that
 * chains get through an ops table. Best distance and found flag are carried from one call to the
 * next, so the order of candidates decides ties. The evaluation counter runs across calls, so the
 * tests reset it right before the work they measure.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/chain_actor.h"
#include "game/rider/contact/curve_search.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "tests/support/rider_contact_rig.h"

namespace {

const WorldConstants kK = contact_constants();

// Uses x, y and z and leaves out the fourth component, which is 1 in the query points.
float dist(const float a[4], const float b[4]) {
  float s = 0;
  for (int i = 0; i < 3; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return float_sqrt(s);
}

// Keeps best, found and contact between runs, so several runs on one object act as one search over
// several segments. With found at 0 the starting best of 0 does not count as a distance to beat.
struct Search {
  float best = 0.0f;
  int32_t found = 0, taken = 0;
  RailContact contact = {};
  int run(const SplineSegment& s, const float q[4]) {
    return spline_closest_point(&s, q, kK.three, kK.half, &best, &found, &contact, &taken);
  }
};

// The nearest of 20001 samples, the reference the search is held to.
float brute_force(const SplineSegment& s, const float q[4], float* t_out) {
  float best = 1e30f;
  for (int i = 0; i <= 20000; ++i) {
    float p[4];
    const float t = (float)i / 20000.0f;
    spline_eval(&s, t, p);
    const float d = dist(p, q);
    if (d < best) {
      best = d;
      *t_out = t;
    }
  }
  return best;
}

// The closest point of single segments: where it lies, that the point is the curve's at
// the reported t, that the tangent is unit and along the curve, and the cost.
TEST(SplineClosestPoint, FindsTheClosestPointOfLinesArcsAndEndsWithinTheEvaluationBudget) {
  const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0}, centre[3] = {0, 0, 0};
  struct Case {
    const char* name;
    SplineSegment segment;
    float q[4];
  } cases[] = {
      {"middle of a line", curve_line(a, b), {300, 80, 0, 1}},
      {"beyond the far end: the end bracket", curve_line(a, b), {1500, 100, 0, 1}},
      {"before the start", curve_line(a, b), {-400, 0, 30, 1}},
      {"arc from its centre side", curve_quarter_arc(centre, 500), {200, 200, 0, 1}},
      {"arc from outside, near its start", curve_quarter_arc(centre, 500), {700, 60, 0, 1}},
      {"degenerate coarse chord", curve_degenerate_chord(), {-40, -80, 0, 1}},
  };
  // For the line from x = 0 to 1000, the query (300, 80) has its closest point at t = 0.3 and
  // distance 80, while (1500, 100) is held to the end t = 1 at a distance of about 510.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float t_ref = 0.0f;
    const float d_ref = brute_force(c.segment, c.q, &t_ref);
    // The reference above spends 20001 evaluations of its own, so the count restarts here. It is
    // read before the check below evaluates the curve again.
    spline_eval_count_reset();
    Search s;
    ASSERT_EQ(s.run(c.segment, c.q), ZARN_OK);
    EXPECT_LE(spline_eval_count(), 31u);
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.taken, 1);
    EXPECT_NEAR(s.best, d_ref, 0.5f);
    EXPECT_NEAR(s.contact.t, t_ref, 0.003f);
    float at[4];
    // Evaluating again at the reported t must give the same bytes, so point and t have to come
    // from one evaluation and t may not be refined afterwards.
    spline_eval(&c.segment, s.contact.t, at);
    EXPECT_EQ(memcmp(at, s.contact.point, sizeof at), 0) << "the point is the last one evaluated";
    EXPECT_EQ(s.best, dist(s.contact.point, c.q));
    float d[4];
    // The raw derivative has the length of the curve's speed, so it is divided by its length
    // before it is compared with the reported unit tangent.
    spline_tangent_eval(&c.segment, s.contact.t, d);
    const float len = float_sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.contact.tangent[i], d[i] / len, 1e-3f);
  }
}

TEST(SplineClosestPoint, KeepsTheFirstCandidateAndTakesOnlyStrictlyCloserOnes) {
  const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0};
  const SplineSegment line = curve_line(a, b);
  // The first line is 5000 away from this point and the later one at y = 4000 is 1000 away, so the
  // candidates are taken, refused and taken in turn.
  const float q[4] = {500, 5000, 0, 1};
  Search s;
  ASSERT_EQ(s.run(line, q), ZARN_OK);
  EXPECT_EQ(s.taken, 1) << "the first candidate is taken however far it is";
  const float first = s.best;
  // The same segment again: not strictly closer.
  ASSERT_EQ(s.run(line, q), ZARN_OK);
  EXPECT_EQ(s.taken, 0);
  EXPECT_EQ(s.best, first);
  // A closer one wins and replaces the contact.
  const float c[3] = {0, 4000, 0}, e[3] = {1000, 4000, 0};
  ASSERT_EQ(s.run(curve_line(c, e), q), ZARN_OK);
  EXPECT_EQ(s.taken, 1);
  EXPECT_NEAR(s.contact.point[1], 4000.0f, 0.01f);
  EXPECT_LT(s.best, first);
  EXPECT_EQ(spline_closest_point(nullptr, q, kK.three, kK.half, &s.best, &s.found, &s.contact, &s.taken),
            ZARN_EINVAL);
}

TEST(SplineEval, PointsAndDerivativesOfTheCubic) {
  SplineSegment s = {};
  // Rows run from the cube of t down to the constant, one column per component. At t = 2 the
  // powers are 8, 4 and 2, so a swapped row changes the sums: x is 1 * 8 + 3 * 4 + 7 = 27 and its
  // derivative 3 * 4 + 2 * 2 * 3 = 24.
  const float rows[4][4] = {{1, 2, 0, 0}, {3, 0, 1, 0}, {0, 5, 0, 0}, {7, 0, 0, 1}};
  memcpy(s.c, rows, sizeof rows);
  float p[4], d[4];
  spline_eval(&s, 2.0f, p);
  EXPECT_FLOAT_EQ(p[0], 8 + 12 + 7);
  EXPECT_FLOAT_EQ(p[1], 16 + 10);
  EXPECT_FLOAT_EQ(p[2], 4);
  EXPECT_FLOAT_EQ(p[3], 1);
  spline_tangent_eval(&s, 2.0f, d);
  EXPECT_FLOAT_EQ(d[0], 3 * 4 + 3 * 4);
  EXPECT_FLOAT_EQ(d[1], 2 * 12 + 5);
  EXPECT_FLOAT_EQ(d[2], 4);
  EXPECT_FLOAT_EQ(d[3], 0);
}

TEST(NearbyCurveFind, SearchesTheCacheInOrderWithTheMaskAndTheBox) {
  ContactCacheRig rig;
  ContactNeighboursDouble n;
  const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0};
  const float c[3] = {0, 200, 0}, e[3] = {1000, 200, 0};
  // A part that is no curve stands first in the cache and must be passed over.
  rig.other(NEARBY_PART_LIGHT);
  rig.curve(curve_line(a, b), CURVE_MASK_EDGE, 1, 11);  // the mask leaves it out
  rig.curve(curve_line(a, b), CURVE_MASK_RAIL, 2, 12);
  rig.curve(curve_line(c, e), CURVE_MASK_RAIL | CURVE_MASK_EDGE, 3, 13);
  rig.curve(curve_line(a, b), CURVE_MASK_RAIL, 4, 14);  // as near as id 2, later
  // The lines at y = 0 and y = 200 are both 100 away, so ids 2, 3 and 4 tie and only the cache
  // order can pick id 2.
  const float q[4] = {400, 100, 0, 1};
  RailContact h;
  // The result starts as garbage, so a field that the search forgets to fill for a plain curve
  // shows up in the checks below.
  memset(&h, 0x5A, sizeof h);
  int32_t found = 7;
  ASSERT_EQ(nearby_curve_find(rig.cache, &kK, q, 300.0f, CURVE_MASK_RAIL, &h, &found), ZARN_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(h.curve->id, 2) << "equal distances keep the first in cache order";
  EXPECT_EQ(h.surface, 12);
  EXPECT_EQ(h.kind, (int32_t)RAIL_CONTACT_CURVE);
  EXPECT_EQ(h.object, nullptr);
  EXPECT_EQ(h.segment, -1);
  EXPECT_EQ(h.segment_word, -1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.velocity[i], 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.velocity2[i], 0.0f);
  // With the edge mask ids 1 and 3 tie at 100, and id 1 comes first in the cache.
  ASSERT_EQ(nearby_curve_find(rig.cache, &kK, q, 300.0f, CURVE_MASK_EDGE, &h, &found), ZARN_OK);
  EXPECT_EQ(h.curve->id, 1);

  // A query cube that misses every box, along any one axis, costs no evaluation and
  // finds nothing.
  const float misses[3][4] = {{-2000, 100, 0, 1}, {400, 5000, 0, 1}, {400, 100, 900, 1}};
  // The points lie 2000 before the start in x, 4800 past the upper line in y and 900 off in z,
  // each far beyond the reach of 300.
  for (const float* far_q : misses) {
    spline_eval_count_reset();
    ASSERT_EQ(nearby_curve_find(rig.cache, &kK, far_q, 300.0f, CURVE_MASK_RAIL, &h, &found), ZARN_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(spline_eval_count(), 0u);
  }
  // Only a box the cube touches is searched: a cube reaching y = 190 sees the curve at 200.
  const float above[4] = {400, 400, 0, 1};
  // Id 3 at y = 200 lies 200 away, just as far as the reach, while ids 2 and 4 at y = 0 lie 400
  // away.
  ASSERT_EQ(nearby_curve_find(rig.cache, &kK, above, 200.0f, CURVE_MASK_RAIL, &h, &found), ZARN_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(h.curve->id, 3);
}

TEST(NearbyCurveFind, ActorAndObjectCurvesGoToTheirSearchesAndErrorsStop) {
  ContactCacheRig rig;
  ContactNeighboursDouble n;
  const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0};
  rig.other(NEARBY_PART_ACTOR_CURVE);
  rig.other(NEARBY_PART_OBJECT_CURVE);
  rig.curve(curve_line(a, b), CURVE_MASK_RAIL, 2);
  const float q[4] = {400, 100, 0, 1};
  RailContact h;
  int32_t found = 0;
  ASSERT_EQ(nearby_curve_find(rig.cache, &kK, q, 300.0f, 1, &h, &found), ZARN_OK);
  // The log shows both searches called once, in cache order.
  EXPECT_EQ(n.log, (std::vector<std::string>{"actor_curve_closest", "object_curve_closest"}));
  // The double now answers the object search with an error, which must come back unchanged instead
  // of being treated as nothing found.
  n.rc["object_curve_closest"] = ZARN_EBUSY;
  EXPECT_EQ(nearby_curve_find(rig.cache, &kK, q, 300.0f, 1, &h, &found), ZARN_EBUSY);

  struct Bad {
    const char* name;
    void (*spoil)(ContactCacheRig&);
    int rc;
  } bad[] = {
      {"no world", [](ContactCacheRig& r) { r.cache->world = nullptr; }, ZARN_EINVAL},
      {"not active", [](ContactCacheRig& r) { r.cache->active = 0; }, ZARN_EBUSY},
      {"a curve part without record", [](ContactCacheRig& r) { r.parts.back()->curve = nullptr; }, ZARN_ENODATA},
      {"negative part count", [](ContactCacheRig& r) { r.cache->part_count = -1; }, ZARN_ENODATA},
      {"too many parts", [](ContactCacheRig& r) { r.cache->part_count = NEARBY_PARTS + 1; }, ZARN_EOVERFLOW},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    ContactCacheRig r;
    ContactNeighboursDouble quiet;
    // The curve has to be added before the spoiling step, because one case clears the record of
    // the last part.
    r.curve(curve_line(a, b), CURVE_MASK_RAIL, 2);
    c.spoil(r);
    EXPECT_EQ(nearby_curve_find(r.cache, &kK, q, 300.0f, 1, &h, &found), c.rc);
  }
  EXPECT_EQ(nearby_curve_find(rig.cache, nullptr, q, 300.0f, 1, &h, &found), ZARN_EINVAL);
}

TEST(ChainRailClosest, TheChainsFindTheirRailsThroughTheSameSearch) {
  ChainRailOps ops = {};
  chain_rail_closest_fill(&ops);
  ASSERT_NE(ops.closest_point, nullptr);
  const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0};
  const SplineSegment line = curve_line(a, b);
  ChainSegmentCurve curve;
  // The chain's rows take the coefficients as they are, so both types must keep the same row
  // order.
  memcpy(curve.rows, line.c, sizeof curve.rows);
  const float q[4] = {250, 40, 0, 1};
  float best = 0.0f;
  int32_t found = 0;
  ControllerContact result = {};
  int improved = 0;
  ASSERT_EQ(ops.closest_point(nullptr, &curve, q, kK.three, kK.half, &best, &found, &result, &improved), ZARN_OK);
  EXPECT_EQ(improved, 1);
  EXPECT_EQ(found, 1);
  EXPECT_NEAR(result.point[0], 250.0f, 1.0f);
  EXPECT_NEAR(result.axis[0], 1.0f, 1e-3f);
  EXPECT_NEAR(result.parameter, 0.25f, 0.002f);
  // best and found still hold the first result, so the same curve offers an equal distance and
  // must not be reported as an improvement.
  ASSERT_EQ(ops.closest_point(nullptr, &curve, q, kK.three, kK.half, &best, &found, &result, &improved), ZARN_OK);
  EXPECT_EQ(improved, 0) << "not strictly closer";
}

}  // namespace
