/*
 * Checks the cubic spline against known shapes and against a second solver written in plain
 * floats. The spline tests follow one order: init sets the knot count and the end conditions,
 * knots are added in rising x, and the curve is solved once the last of them is in, after which it
 * can be evaluated. The spline keeps a cursor between evaluations, so results must not depend on
 * the order of the queries. The jump curves are compared by bit pattern, which makes the model's
 * order of float operations part of the check.
 */
#include "scene/camera/cubic_spline.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "scene/camera/camera_tuning.h"

namespace {

// The spline starts zeroed and is freed when the test leaves, also when a failed ASSERT returns
// early.
struct Spline {
  CubicSpline s{};
  ~Spline() { cubic_spline_free(&s); }
};

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// A plain-float model of the tridiagonal solve and the segment sum, written from the
// curve's definition in the same order of operations.
struct Model {
  // Segment j is a + b*u + c*u*u + d*u*u*u with u = t - x[j]; the last entries of b and d stay 0
  // because no segment starts at the last knot.
  std::vector<float> x, y, a, b, c, d;
  Model(const float (*pts)[2], int count, bool clamped, float s0, float s1) {
    int n = count - 1;
    for (int i = 0; i < count; i++) {
      x.push_back(pts[i][0]);
      y.push_back(pts[i][1]);
    }
    std::vector<float> h(n), alpha(count), mu(count), z(count);
    c.assign(count, 0.0f);
    b.assign(count, 0.0f);
    d.assign(count, 0.0f);
    a = y;
    for (int i = 0; i < n; i++) h[i] = x[i + 1] - x[i];
    if (clamped) {
      float t0 = 3.0f * (y[1] - y[0]);
      alpha[0] = t0 / h[0] - 3.0f * s0;
      float tn = 3.0f * (y[n] - y[n - 1]);
      alpha[n] = 3.0f * s1 - tn / h[n - 1];
    }
    for (int i = 1; i < n; i++) {
      float r1 = 3.0f / h[i];
      float t1 = r1 * (y[i + 1] - y[i]);
      float r0 = 3.0f / h[i - 1];
      float t0 = r0 * (y[i] - y[i - 1]);
      alpha[i] = t1 - t0;
    }
    // A clamped first row has the diagonal 2*h[0], so mu is h[0] / (2*h[0]) = 0.5. A natural one
    // gives zeros, which makes c[0] come out as 0.
    mu[0] = clamped ? 0.5f : 0.0f;
    z[0] = clamped ? alpha[0] / (h[0] + h[0]) : 0.0f;
    for (int j = 1; j < n; j++) {
      float l = 2.0f * (x[j + 1] - x[j - 1]) - h[j - 1] * mu[j - 1];
      mu[j] = h[j] / l;
      z[j] = (alpha[j] - h[j - 1] * z[j - 1]) / l;
    }
    if (clamped) {
      float l = (2.0f - mu[n - 1]) * h[n - 1];
      c[n] = (alpha[n] - z[n - 1] * h[n - 1]) / l;
    }
    // Runs from the end because c[j] needs c[j + 1]; for a natural curve c[n] is still the 0 it
    // was assigned.
    for (int j = n - 1; j >= 0; j--) {
      c[j] = z[j] - mu[j] * c[j + 1];
      float q = (2.0f * c[j] + c[j + 1]) * h[j];
      b[j] = (y[j + 1] - y[j]) / h[j] - q / 3.0f;
      d[j] = (c[j + 1] - c[j]) / (3.0f * h[j]);
    }
  }
  float eval(float t) const {
    int n = (int)x.size() - 1;
    // The strict comparison in the search keeps a t equal to an inner knot in the segment that
    // ends there, and j stops at n - 1, the last segment.
    int j = 0;
    while (j + 1 < n && t > x[j + 1]) j++;
    float u = t - x[j];
    float uu = u * u;
    float p = b[j] * u + a[j];
    float q = p + c[j] * uu;
    float du = d[j] * u;
    return q + du * uu;
  }
};

// A failed ASSERT returns only from this helper, not from the test that called it.
void build(CubicSpline* s, const float (*pts)[2], int count, uint32_t clamped, float s0, float s1) {
  ASSERT_EQ(0, cubic_spline_init(s, count, clamped, s0, s1));
  for (int i = 0; i < count; i++) ASSERT_EQ(0, cubic_spline_add_knot(s, pts[i][0], pts[i][1]));
}

TEST(CubicSpline, CountsAndArguments) {
  Spline sp;
  struct {
    uint64_t count;
    int rc;
  } cases[] = {{0, 22}, {1, 22}, {2, 0}, {256, 0}, {257, 22}};
  for (auto& c : cases) EXPECT_EQ(c.rc, cubic_spline_init(&sp.s, c.count, 0, 0, 0)) << c.count;
  EXPECT_EQ(22, cubic_spline_init(nullptr, 4, 0, 0, 0));
  float out = 0;
  EXPECT_EQ(22, cubic_spline_eval(&sp.s, 0.0f, &out));  // not solved
  CubicSpline empty{};
  EXPECT_EQ(22, cubic_spline_add_knot(&empty, 0, 0));
  EXPECT_EQ(22, cubic_spline_eval(&empty, 0, &out));
  cubic_spline_free(nullptr);
}

// The slope is (6 - 2) / (3 - 1) = 2 with no curvature, so x = -1 gives 2 + 2 * (-2) = -2: times
// before the first knot extend the first segment, while times past the last one return 34.
TEST(CubicSpline, TwoKnotsAreTheLineAndTheEndsBehave) {
  Spline sp;
  const float pts[2][2] = {{1.0f, 2.0f}, {3.0f, 6.0f}};
  build(&sp.s, pts, 2, 0, 0, 0);
  EXPECT_EQ(1u, sp.s.solved);
  EXPECT_EQ(3.0f, sp.s.last_x);
  struct {
    float x;
    int rc;
    float y;
  } cases[] = {{1.0f, 0, 2.0f}, {2.0f, 0, 4.0f}, {3.0f, 0, 6.0f}, {0.0f, 0, 0.0f}, {-1.0f, 0, -2.0f},
               {3.0001f, 34, 0}, {100.0f, 34, 0}};
  for (auto& c : cases) {
    float out = -999;
    EXPECT_EQ(c.rc, cubic_spline_eval(&sp.s, c.x, &out)) << c.x;
    if (c.rc == 0) {
      EXPECT_EQ(c.y, out) << c.x;
    }
  }
  float out;
  EXPECT_EQ(129, cubic_spline_eval(&sp.s, NAN, &out));
  EXPECT_EQ(22, cubic_spline_eval(&sp.s, 1.0f, nullptr));
}

TEST(CubicSpline, KnotsMustRiseAndTheSolvedCurveTakesNoMore) {
  Spline sp;
  ASSERT_EQ(0, cubic_spline_init(&sp.s, 3, 0, 0, 0));
  EXPECT_EQ(0, cubic_spline_add_knot(&sp.s, 0.0f, 0.0f));
  EXPECT_EQ(22, cubic_spline_add_knot(&sp.s, 0.0f, 1.0f));   // repeated time
  EXPECT_EQ(22, cubic_spline_add_knot(&sp.s, -1.0f, 1.0f));  // falling time
  EXPECT_EQ(22, cubic_spline_add_knot(&sp.s, NAN, 1.0f));
  // Refused knots are not counted, so the curve still waits for two more good ones.
  EXPECT_EQ(1u, sp.s.added);
  EXPECT_EQ(0, cubic_spline_add_knot(&sp.s, 1.0f, 1.0f));
  EXPECT_EQ(22, cubic_spline_add_knot(&sp.s, 1.0f, 5.0f));  // repeated last time leaves it unsolved
  EXPECT_EQ(0u, sp.s.solved);
  EXPECT_EQ(0, cubic_spline_add_knot(&sp.s, 2.0f, 0.0f));
  float before, after;
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 1.5f, &before));
  EXPECT_EQ(22, cubic_spline_add_knot(&sp.s, 3.0f, 9.0f));
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 1.5f, &after));
  EXPECT_EQ(bits(before), bits(after));
  // Re-init frees the old knots and starts over.
  ASSERT_EQ(0, cubic_spline_init(&sp.s, 2, 1, 1.0f, 1.0f));
  EXPECT_EQ(0u, sp.s.added);
  EXPECT_EQ(0u, sp.s.solved);
  EXPECT_EQ(1u, sp.s.clamped);
  EXPECT_EQ(22, cubic_spline_eval(&sp.s, 0.0f, &after));
}

// The tuning's jump tables as the chase camera builds them, natural and clamped, against
// the model at 25 points each, forwards and then backwards (the cursor and the search).
TEST(CubicSpline, JumpCurvesMatchTheModelBitForBit) {
  CameraTuning t;
  camera_tuning_defaults(&t);
  const float (*tables[2])[2] = {t.jump_a, t.jump_b};
  for (auto table : tables) {
    for (uint32_t clamped = 0; clamped < 2; clamped++) {
      Spline sp;
      build(&sp.s, table, CAMERA_JUMP_POINTS, clamped, 0.0f, 0.0f);
      Model m(table, CAMERA_JUMP_POINTS, clamped, 0.0f, 0.0f);
      for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 25; i++) {
          int k = pass ? 24 - i : i;
          float x = 0.33f + (4.0f - 0.33f) * (float)k / 24.0f;
          float out = 0;
          ASSERT_EQ(0, cubic_spline_eval(&sp.s, x, &out)) << x;
          EXPECT_EQ(bits(m.eval(x)), bits(out)) << "x=" << x << " clamped=" << clamped;
        }
      }
      float at_end;
      ASSERT_EQ(0, cubic_spline_eval(&sp.s, 4.0f, &at_end));
      EXPECT_NEAR(table[11][1], at_end, 0.05f);
      EXPECT_EQ(34, cubic_spline_eval(&sp.s, 4.0001f, &at_end));
    }
  }
}

TEST(CubicSpline, ClampedEndsTakeTheirSlopes) {
  Spline sp;
  const float pts[3][2] = {{0, 0}, {1, 1}, {2, 0}};
  build(&sp.s, pts, 3, 1, 2.0f, -3.0f);
  // By the model's steps c is about -1.25, -0.5 and -2.75, so b[0] = 1 - (2 * -1.25 - 0.5) / 3 =
  // 2, the start slope.
  EXPECT_FLOAT_EQ(2.0f, sp.s.knots[0].b);
  float y0, y1;
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 1.999f, &y0));
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 2.0f, &y1));
  EXPECT_NEAR(-3.0f, (y1 - y0) / 0.001f, 0.05f);
  // Far jumps in both directions find their segment.
  float a, b;
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 0.5f, &a));
  EXPECT_EQ(0u, sp.s.cursor);
  ASSERT_EQ(0, cubic_spline_eval(&sp.s, 1.5f, &b));
  EXPECT_EQ(1u, sp.s.cursor);
  EXPECT_EQ(bits(cubic_segment_eval(&sp.s.knots[1], 1.5f)), bits(b));
}

// At x = 0.5 the ramp stands at t = 0.25: linear gives 0.25 and smooth gives t * t * (3 - 2 * t) =
// 0.0625 * 2.5 = 0.15625. These values are exact in binary, so plain equality holds.
TEST(CubicSpline, Ramps) {
  struct {
    float x, linear, smooth;
  } cases[] = {{-1, 0, 0}, {0, 0, 0}, {1, 0.5f, 0.5f}, {2, 1, 1}, {3, 1, 1}, {0.5f, 0.25f, 0.15625f}};
  for (auto& c : cases) {
    EXPECT_EQ(c.linear, linear_step(0, 2, c.x)) << c.x;
    EXPECT_EQ(c.smooth, smooth_step(0, 2, c.x)) << c.x;
  }
}

}  // namespace
