// Piecewise cubic curves through up to 256 knots, and the two ramps that shape camera
// weights. All arithmetic is strict single precision, so a curve evaluates alike on every
// machine.
#pragma once

#include <stdint.h>

enum : uint32_t { CUBIC_SPLINE_MAX_KNOTS = 256 };

// One knot and the segment that starts at it: S(x) = a + b u + c u^2 + d u^3, u = x - x0.
struct CubicKnot {
  float x, y;
  float d, c, b, a;
  float x0;
};

struct CubicSpline {
  CubicKnot* knots;
  uint64_t count;
  uint64_t added;
  uint64_t cursor;  // segment of the last evaluation
  float last_x;
  float start_slope, end_slope;
  uint32_t clamped;
  uint32_t solved;
};

// 22 for a null spline or a count outside 2..256, 12 without memory. Frees any earlier knots.
int cubic_spline_init(CubicSpline* spline, uint64_t count, uint32_t clamped, float start_slope, float end_slope);
// The next knot; the last one solves the curve. 22 without knots, once solved, when all
// are added, or when x does not rise above the previous knot's x (the knot is not kept).
int cubic_spline_add_knot(CubicSpline* spline, float x, float y);
// 22 before the solve or for a null out, 34 past the last knot, 129 for a NaN x.
int cubic_spline_eval(CubicSpline* spline, float x, float* out);
void cubic_spline_free(CubicSpline* spline);

float cubic_segment_eval(const CubicKnot* knot, float x);
float linear_step(float a, float b, float x);
float smooth_step(float a, float b, float x);
