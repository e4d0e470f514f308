/*
 * Evaluates a course spline by distance through a cursor that remembers its current node. Opening
 * takes a reference and a use on the spline and closing gives both back, so each successful open
 * needs one close. Evaluation wraps the distance, walks from the remembered node to the one that
 * covers it and computes the cubic there. Arithmetic goes through the x87 helpers, with each
 * intermediate stored as a 32-bit float.
 */
#include "game/actors/spline_cursor.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Straight splines multiply by many zero coefficients: a zero stores as itself without the
// out-of-range path (no flag is raised for it either way).
inline float S(double v) {
  if ((x87_bits64(v) << 1) == 0) return (float)v;
  return x87_store_f32(v);
}
inline double L(float v) { return x87_load_f32(v); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }

}  // namespace

// The cursor must not hold a spline yet. The chain is walked to its last node, whose start plus
// length is the total: a start of 30 and a length of 12 give 42.
int spline_cursor_open(SplineCursor* c, CourseSpline* s) {
  if (!c || !s || c->spline || !s->ready || !s->node_count || !s->first) return ZARN_EINVAL;
  if (s->uses == UINT64_MAX) return ZARN_EOVERFLOW;
  if (s->refs == 0 || s->refs == UINT64_MAX) return ZARN_EBUSY;
  ++s->refs;
  SplineNode* last = s->first;
  for (uint32_t k = 1; k < s->node_count; ++k) {
    last = last->next;
    if (!last) {
      --s->refs;
      return ZARN_ENODATA;
    }
  }
  ++s->uses;
  c->spline = s;
  c->node = s->first;
  c->index = 0;
  c->length = add(last->start, last->length);
  return ZARN_OK;
}

void spline_cursor_close(SplineCursor* c) {
  if (!c) return;
  CourseSpline* s = c->spline;
  // The cursor is cleared before the references drop, since the release may end the spline's life.
  memset(c, 0, sizeof *c);
  if (!s) return;
  if (s->uses) --s->uses;
  if (s->refs && --s->refs == 0 && s->release) s->release(s, s->release_user);
}

// Walks from the first node; on failure the cursor keeps its former place.
int spline_cursor_seek(SplineCursor* c, int64_t index) {
  if (!c || !c->spline) return ZARN_EINVAL;
  if (index < 0 || index >= (int64_t)c->spline->node_count) return ZARN_ERANGE;
  SplineNode* n = c->spline->first;
  for (int64_t k = 0; k < index; ++k) {
    n = n ? n->next : nullptr;
    if (!n) return ZARN_ENODATA;
  }
  if (!n) return ZARN_ENODATA;
  c->node = n;
  c->index = index;
  return ZARN_OK;
}

int spline_cursor_eval(SplineCursor* c, float x, float position[4], float direction[4], float curvature[4]) {
  if (!c || !c->spline || !c->node || !position || !direction || !curvature) return ZARN_EINVAL;
  float d = 0.0f;
  // A zero length would make the wrap 0/0.
  if (!x87_equal_f32(c->length, 0.0f)) {
    // Floor makes negative distances wrap forward too: with length 40, -10 gives q = -1 and d =
    // 30, and 95 gives q = 2 and d = 15.
    float q = x87_floor_f32(S(x87_div_f32(L(x), c->length)));
    d = S(x87_sub(L(x), x87_mul_f32_f32(q, c->length)));
  }
  while (x87_compare_f32(d, c->node->start) == X87_LESS && c->node->prev) {
    c->node = c->node->prev;
    --c->index;
  }
  while (c->node->next) {
    int cmp = x87_compare_f32(d, c->node->next->start);
    // An unordered compare, from a NaN, stops the walk instead of running on to the last node.
    if (cmp == X87_LESS || cmp == X87_UNORDERED) break;
    c->node = c->node->next;
    ++c->index;
  }
  spline_node_eval(c->node, d, position, direction, curvature);
  return ZARN_OK;
}

void spline_node_eval(const SplineNode* n, float d, float position[4], float direction[4], float curvature[4]) {
  float c = S(x87_sub_f32(L(d), n->start));
  float t = add(mul(add(mul(add(mul(n->a, c), n->b), c), n->e), c), n->f);
  float a3 = mul(3.0f, n->a), b2 = mul(2.0f, n->b);
  // The derivative of t by distance, 3ac² + 2bc + e. Direction is the derivative by t and is not
  // normalised; curvature is the second derivative by t times dt.
  float dt = add(mul(add(mul(a3, c), b2), c), n->e);
  float t2 = mul(t, t), t3 = mul(t2, t);
  float two_t = mul(2.0f, t), three_t2 = mul(3.0f, t2), six_t = mul(6.0f, t);
  for (int k = 0; k < 4; ++k) {
    position[k] = add(add(add(n->j[k], mul(t, n->i[k])), mul(t2, n->h[k])), mul(t3, n->g[k]));
    direction[k] = add(add(n->i[k], mul(two_t, n->h[k])), mul(three_t2, n->g[k]));
    curvature[k] = mul(dt, add(mul(2.0f, n->h[k]), mul(six_t, n->g[k])));
  }
}
