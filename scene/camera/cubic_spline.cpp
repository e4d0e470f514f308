/*
 * Builds a cubic curve through knots that arrive one at a time and evaluates it, rounding each
 * arithmetic step to a float in a fixed order. Init sizes the knot array, add_knot fills it, and
 * the knot that completes the count runs the solve; evaluation is refused until then. Evaluation
 * remembers its segment in a cursor, so it writes to the spline, and nearby queries skip the
 * binary search. The two ramps at the end share only the rounded arithmetic.
 */
#include "scene/camera/cubic_spline.h"

#include <stdlib.h>
#include <string.h>

#include "host/float/x87.h"

// The inline forms of the strict steps: evaluation runs per camera per tick.
static inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
static inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
static inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
static inline float dvd(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }

int cubic_spline_init(CubicSpline* s, uint64_t count, uint32_t clamped, float start_slope, float end_slope) {
  if (!s || count < 2 || count > CUBIC_SPLINE_MAX_KNOTS) return 22;
  // The struct must be zeroed or already initialised on entry, because its old pointer is freed
  // here. Rejected arguments return above with the old curve intact; a failed allocation leaves an
  // empty spline that add_knot and eval answer with 22.
  free(s->knots);
  memset(s, 0, sizeof *s);
  s->knots = (CubicKnot*)calloc((size_t)count, sizeof(CubicKnot));
  if (!s->knots) return 12;
  s->count = count;
  s->clamped = clamped != 0;
  s->start_slope = start_slope;
  s->end_slope = end_slope;
  return 0;
}

// The tridiagonal solve over fixed scratch arrays; every named value is rounded to a float.
static void solve(CubicSpline* s) {
  // A forward pass fills mu and z, back substitution turns them into c, and b and d follow from
  // neighbouring c values. Unclamped knots (0,0), (1,1), (2,0) give alpha[1] = -6, l = 4, z[1] =
  // -1.5, so c is 0, -1.5, 0 and the first segment has b = 1.5, d = -0.5.
  float h[CUBIC_SPLINE_MAX_KNOTS], alpha[CUBIC_SPLINE_MAX_KNOTS], mu[CUBIC_SPLINE_MAX_KNOTS];
  float z[CUBIC_SPLINE_MAX_KNOTS], c[CUBIC_SPLINE_MAX_KNOTS];
  CubicKnot* k = s->knots;
  const uint64_t n = s->count - 1;
  for (uint64_t i = 0; i < n; i++) h[i] = sub(k[i + 1].x, k[i].x);
  if (s->clamped) {
    // Clamped ends fix the slope at the first and last knot. Knots (0,0) and (1,1) with both
    // slopes 0 give alpha 3 and -3, then c[0] = 3 and d = -2, the curve 3u^2 - 2u^3.
    alpha[0] = sub(dvd(mul(3.0f, sub(k[1].y, k[0].y)), h[0]), mul(3.0f, s->start_slope));
    alpha[n] = sub(mul(3.0f, s->end_slope), dvd(mul(3.0f, sub(k[n].y, k[n - 1].y)), h[n - 1]));
  }
  // An interval's term is used at both of its knots, so it is carried to the next pass instead of
  // being computed again.
  float previous = n > 1 ? mul(dvd(3.0f, h[0]), sub(k[1].y, k[0].y)) : 0.0f;
  for (uint64_t i = 1; i < n; i++) {
    float term = mul(dvd(3.0f, h[i]), sub(k[i + 1].y, k[i].y));
    alpha[i] = sub(term, previous);
    previous = term;
  }
  if (s->clamped) {
    mu[0] = 0.5f;
    z[0] = dvd(alpha[0], add(h[0], h[0]));
  } else {
    mu[0] = 0.0f;
    z[0] = 0.0f;
  }
  for (uint64_t j = 1; j < n; j++) {
    float l = sub(mul(2.0f, sub(k[j + 1].x, k[j - 1].x)), mul(h[j - 1], mu[j - 1]));
    mu[j] = dvd(h[j], l);
    z[j] = dvd(sub(alpha[j], mul(h[j - 1], z[j - 1])), l);
  }
  if (s->clamped) {
    float l = mul(sub(2.0f, mu[n - 1]), h[n - 1]);
    c[n] = dvd(sub(alpha[n], mul(z[n - 1], h[n - 1])), l);
  } else {
    c[n] = 0.0f;
  }
  // Runs from n - 1 down to 0, since each c needs the one after it. Comparing before the decrement
  // lets the unsigned index stop at 0.
  for (uint64_t jj = n; jj-- > 0;) {
    c[jj] = sub(z[jj], mul(mu[jj], c[jj + 1]));
    float b = sub(dvd(sub(k[jj + 1].y, k[jj].y), h[jj]), dvd(mul(add(mul(2.0f, c[jj]), c[jj + 1]), h[jj]), 3.0f));
    float d = dvd(sub(c[jj + 1], c[jj]), mul(3.0f, h[jj]));
    k[jj].d = d;
    k[jj].c = c[jj];
    k[jj].b = b;
    k[jj].a = k[jj].y;
    k[jj].x0 = k[jj].x;
  }
  // The last knot starts no segment; it keeps its own point.
  k[n].c = c[n];
  k[n].a = k[n].y;
  k[n].x0 = k[n].x;
}

int cubic_spline_add_knot(CubicSpline* s, float x, float y) {
  if (!s || !s->knots || s->solved || s->added >= s->count) return 22;
  // Equal or falling x would give non-finite coefficients (and NaN never rises).
  if (s->added > 0 && x87_compare_f32(x, s->knots[s->added - 1].x) != X87_GREATER) return 22;
  CubicKnot* k = &s->knots[s->added++];
  k->x = x;
  k->y = y;
  if (s->added == s->count) {
    solve(s);
    s->cursor = 0;
    s->last_x = x;
    s->solved = 1;
  }
  return 0;
}

float cubic_segment_eval(const CubicKnot* k, float x) {
  // Regrouping these terms, for instance into Horner form, could change the last bits of the
  // result.
  float u = sub(x, k->x0);
  float uu = mul(u, u);
  return add(add(add(mul(k->b, u), k->a), mul(k->c, uu)), mul(mul(k->d, u), uu));
}

// x against a knot position: 0 less, 1 equal, 2 greater, 3 unordered.
static inline int cmp(float a, float b) { return x87_compare_f32(a, b); }

int cubic_spline_eval(CubicSpline* s, float x, float* out) {
  if (!s || !s->knots || !s->solved || !out || s->cursor >= s->count - 1) return 22;
  const CubicKnot* k = s->knots;
  const uint64_t last = s->count - 2;
  auto upper = [&](uint64_t i) { return i == last ? s->last_x : k[i + 1].x; };
  uint64_t at = s->cursor;
  uint64_t seg = 0;
  int search = 0;
  int r = cmp(x, k[at].x);
  if (r == X87_UNORDERED) return 129;
  if (r == X87_LESS) {
    int r1 = cmp(x, k[1].x);
    if (r1 == X87_UNORDERED) return 129;
    if (r1 == X87_LESS) {
      seg = 0;  // below the first knot the first segment extrapolates
    } else {
      search = 1;
    }
  } else {
    int ru = cmp(x, upper(at));
    if (ru == X87_UNORDERED) return 129;
    if (ru != X87_GREATER) {
      seg = at;
    } else {
      if (at == last) return 34;
      // Here at is below last, so at + 2 is at most the final knot. Trying the next segment first
      // spares a query that moves steadily forward the search.
      if (cmp(x, k[at + 2].x) == X87_LESS || (at + 1 == last && cmp(x, s->last_x) != X87_GREATER)) {
        seg = at + 1;
      } else {
        search = 1;
      }
    }
  }
  if (search) {
    // Both bounds are inclusive segment indices. With five knots last is 3, so an x inside segment
    // 2 tests mid 1, raises lo to 2 and then finds it.
    uint64_t lo = 0, hi = last;
    for (;;) {
      uint64_t mid = lo + (hi - lo) / 2;
      int rm = cmp(x, k[mid].x);
      if (rm == X87_UNORDERED) return 129;
      if (rm == X87_LESS) {
        if (hi == mid) {  // cannot happen for x at or above the first knot; stop rather than spin
          seg = mid;
          break;
        }
        hi = mid;
        continue;
      }
      int ru = cmp(x, upper(mid));
      if (ru == X87_UNORDERED) return 129;
      if (ru == X87_GREATER) {
        if (mid == last) return 34;
        lo = mid + 1;
        continue;
      }
      seg = mid;
      break;
    }
  }
  // Only a successful lookup moves the cursor; the error returns leave it and out as they were.
  s->cursor = seg;
  *out = cubic_segment_eval(&k[seg], x);
  return 0;
}

void cubic_spline_free(CubicSpline* s) {
  if (!s) return;
  free(s->knots);
  memset(s, 0, sizeof *s);
}

float linear_step(float a, float b, float x) {
  if (x87_compare_f32(x, a) == X87_LESS) return 0.0f;
  if (x87_compare_f32(x, b) == X87_GREATER) return 1.0f;
  return dvd(sub(x, a), sub(b, a));
}

float smooth_step(float a, float b, float x) {
  if (x87_compare_f32(x, a) == X87_LESS) return 0.0f;
  if (x87_compare_f32(x, b) == X87_GREATER) return 1.0f;
  float t = dvd(sub(x, a), sub(b, a));
  float tt = mul(t, t);
  // This is 3t^2 - 2t^3: t = 0.25 gives 0.1875 - 0.03125 = 0.15625. The final comparison holds the
  // result at 1 should rounding lift it above.
  float r = sub(mul(3.0f, tt), add(mul(tt, t), mul(tt, t)));
  return x87_compare_f32(r, 1.0f) == X87_GREATER ? 1.0f : r;
}
