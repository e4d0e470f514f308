#include "game/actors/world_occluder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

namespace {

inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float divf(float a, float b) { return S(x87_div_f32(L(a), b)); }
inline float neg(float a) { return x87_from_bits32(x87_bits32(a) ^ 0x80000000u); }
inline bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
inline bool finite(float a) { return (x87_bits32(a) & 0x7F800000u) != 0x7F800000u; }

void load_point(const uint8_t* p, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = x87_from_bits32(load_le32(p + 4 * i));
}

void clear_results(WorldOccluderSet* s) {
  memset(s->candidates, 0, sizeof s->candidates);
  s->candidate_count = 0;
  s->active_count = 0;
  s->active_mask = 0;
  s->prepared = 0;
}

// p x m for a row vector (x, y, z, w).
void transform(const float p[4], const float m[16], float out[4]) {
  float r[4];
  for (int c = 0; c < 4; ++c)
    r[c] = add(add(add(mul(p[0], m[c]), mul(p[1], m[4 + c])), mul(p[2], m[8 + c])), mul(p[3], m[12 + c]));
  memcpy(out, r, sizeof r);
}

// A box wholly outside one plane of the clip volume (-w..w in x and y, 0..w in z).
bool box_culled(const float box[8], const float clip[16]) {
  uint32_t outside_all = 0x3F;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[4] = {box[(corner & 1) ? 4 : 0], box[(corner & 2) ? 5 : 1], box[(corner & 4) ? 6 : 2], 1.0f};
    float c[4];
    transform(p, clip, c);
    const float w = c[3];
    uint32_t out = 0;
    if (greater(c[0], w)) out |= 1;
    if (less(c[0], neg(w))) out |= 2;
    if (greater(c[1], w)) out |= 4;
    if (less(c[1], neg(w))) out |= 8;
    if (less(c[2], 0.0f)) out |= 16;
    if (greater(c[2], w)) out |= 32;
    outside_all &= out;
    if (!outside_all) return false;
  }
  return outside_all != 0;
}

bool boxes_overlap(const float box[8], const float lo[4], const float hi[4]) {
  for (int k = 0; k < 3; ++k)
    if (less(box[4 + k], lo[k]) || greater(box[k], hi[k])) return false;
  return true;
}

void candidates_insertion_sort(WorldOccluderCandidate* c, int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    WorldOccluderCandidate v = c[i];
    int j = i - 1;
    while (j >= lo && greater(c[j].distance2, v.distance2)) {
      c[j + 1] = c[j];
      --j;
    }
    c[j + 1] = v;
  }
}

// Quicksort by distance, nearest first; short ranges by insertion.
void candidates_sort(WorldOccluderCandidate* c, int lo, int hi) {
  while (hi - lo + 1 >= 8) {
    float pivot = c[lo + (hi - lo) / 2].distance2;
    int i = lo, j = hi;
    while (i <= j) {
      while (less(c[i].distance2, pivot)) ++i;
      while (greater(c[j].distance2, pivot)) --j;
      if (i <= j) {
        WorldOccluderCandidate t = c[i];
        c[i] = c[j];
        c[j] = t;
        ++i;
        --j;
      }
    }
    // The smaller side by recursion keeps the depth logarithmic.
    if (j - lo < hi - i) {
      candidates_sort(c, lo, j);
      lo = i;
    } else {
      candidates_sort(c, i, hi);
      hi = j;
    }
  }
  candidates_insertion_sort(c, lo, hi);
}

// The plane through the camera and the edge a-b, turned so that the centre lies on its
// inner (positive) side. A camera on the edge's line gives the zero plane, which hides
// nothing.
void edge_plane(const float camera[4], const float a[4], const float b[4], const float centre[4], float out[4]) {
  float u[4] = {sub(a[0], camera[0]), sub(a[1], camera[1]), sub(a[2], camera[2]), 0.0f};
  float v[4] = {sub(b[0], camera[0]), sub(b[1], camera[1]), sub(b[2], camera[2]), 0.0f};
  float n[4];
  vec3_cross(u, v, n);
  vec3_normalise(n, n);
  float d = neg(vec3_dot(n, camera));
  if (less(add(vec3_dot(n, centre), d), 0.0f)) {
    for (int k = 0; k < 3; ++k) n[k] = neg(n[k]);
    d = neg(d);
  }
  out[0] = n[0];
  out[1] = n[1];
  out[2] = n[2];
  out[3] = d;
}

// The volume hidden behind the quad: four planes through the camera and the quad's four
// edges, and the quad's own plane. The record carries only three corners; the fourth is
// taken as the second mirrored through the centre, the missing corner of the
// parallelogram the three span, so the fourth plane bounds a real edge rather than
// running through a corner and the centre. Each edge plane is turned to have the centre
// on its positive side, so neither the winding of the corners in the record nor the side
// of the quad the camera is on changes which side counts as inside.
void build_planes(WorldOccluder* o, const float camera[4]) {
  float quad[4][4];
  memcpy(quad[0], o->corners[0], 16);
  memcpy(quad[1], o->corners[1], 16);
  memcpy(quad[2], o->corners[2], 16);
  for (int k = 0; k < 3; ++k) quad[3][k] = sub(mul(2.0f, o->centre[k]), o->corners[1][k]);
  quad[3][3] = 1.0f;
  for (int e = 0; e < 4; ++e) edge_plane(camera, quad[e], quad[(e + 1) & 3], o->centre, o->planes[e]);
  float n[4];
  vec3_normalise(o->normal, n);
  o->planes[4][0] = n[0];
  o->planes[4][1] = n[1];
  o->planes[4][2] = n[2];
  o->planes[4][3] = neg(vec3_dot(n, o->centre));
}

// Whether dot(plane, centre) + distance exceeds the radius, as the strict helpers decide
// it. Their sum lies within four roundings (2^-24 each, relative to the terms' magnitudes)
// of the exact one, so wherever the exact sum, formed in double, is farther from the
// radius than that, it decides the same way; only near the radius is the strict sum
// formed. Most spheres tested are far from most planes.
bool plane_clears(const float p[4], const float s[4]) {
  const double t0 = (double)p[0] * s[0], t1 = (double)p[1] * s[1], t2 = (double)p[2] * s[2], t3 = p[3];
  const double magnitude = fabs(t0) + fabs(t1) + fabs(t2) + fabs(t3);
  if (magnitude < 1e37) {  // also false for NaN; near the float range the strict path decides
    const double exact = ((t0 + t1) + t2) + t3, slack = magnitude * 0x1p-20 + 1e-30, r = s[3];
    if (exact + slack <= r) return false;
    if (exact - slack > r) return true;
  }
  float d = add(add(add(mul(p[0], s[0]), mul(p[1], s[1])), mul(p[2], s[2])), p[3]);
  return greater(d, s[3]);
}

// The quad's own plane first: most of what is not hidden lies in front of the quad.
bool sphere_inside(const WorldOccluder* o, const float s[4]) {
  static const uint8_t kOrder[WORLD_OCCLUDER_PLANES] = {4, 0, 1, 2, 3};
  for (uint8_t i : kOrder)
    if (!plane_clears(o->planes[i], s)) return false;
  return true;
}

}  // namespace

bool mat4_invert(const float m[16], float out[16]) {
  if (!m || !out) return false;
  auto e = [m](int r, int c) { return m[4 * r + c]; };
  auto minor2 = [&](int r0, int r1, int c0, int c1) {
    return sub(mul(e(r0, c0), e(r1, c1)), mul(e(r1, c0), e(r0, c1)));
  };
  // 2 x 2 determinants of the top two rows (s) and the bottom two (c).
  float s0 = minor2(0, 1, 0, 1), s1 = minor2(0, 1, 0, 2), s2 = minor2(0, 1, 0, 3);
  float s3 = minor2(0, 1, 1, 2), s4 = minor2(0, 1, 1, 3), s5 = minor2(0, 1, 2, 3);
  float c0 = minor2(2, 3, 0, 1), c1 = minor2(2, 3, 0, 2), c2 = minor2(2, 3, 0, 3);
  float c3 = minor2(2, 3, 1, 2), c4 = minor2(2, 3, 1, 3), c5 = minor2(2, 3, 2, 3);
  float det = add(sub(add(add(sub(mul(s0, c5), mul(s1, c4)), mul(s2, c3)), mul(s3, c2)), mul(s4, c1)), mul(s5, c0));
  if (!finite(det) || x87_equal_f32(det, 0.0f)) return false;
  float k = x87_rcp_refined_f32(det);
  if (!finite(k)) return false;
  // a x p - b x q + c x r, scaled.
  auto term = [&](float a, float p, float b, float q, float c, float r) {
    return mul(add(sub(mul(a, p), mul(b, q)), mul(c, r)), k);
  };
  float r[16] = {
      term(e(1, 1), c5, e(1, 2), c4, e(1, 3), c3),
      term(neg(e(0, 1)), c5, neg(e(0, 2)), c4, neg(e(0, 3)), c3),
      term(e(3, 1), s5, e(3, 2), s4, e(3, 3), s3),
      term(neg(e(2, 1)), s5, neg(e(2, 2)), s4, neg(e(2, 3)), s3),
      term(neg(e(1, 0)), c5, neg(e(1, 2)), c2, neg(e(1, 3)), c1),
      term(e(0, 0), c5, e(0, 2), c2, e(0, 3), c1),
      term(neg(e(3, 0)), s5, neg(e(3, 2)), s2, neg(e(3, 3)), s1),
      term(e(2, 0), s5, e(2, 2), s2, e(2, 3), s1),
      term(e(1, 0), c4, e(1, 1), c2, e(1, 3), c0),
      term(neg(e(0, 0)), c4, neg(e(0, 1)), c2, neg(e(0, 3)), c0),
      term(e(3, 0), s4, e(3, 1), s2, e(3, 3), s0),
      term(neg(e(2, 0)), s4, neg(e(2, 1)), s2, neg(e(2, 3)), s0),
      term(neg(e(1, 0)), c3, neg(e(1, 1)), c1, neg(e(1, 2)), c0),
      term(e(0, 0), c3, e(0, 1), c1, e(0, 2), c0),
      term(neg(e(3, 0)), s3, neg(e(3, 1)), s1, neg(e(3, 2)), s0),
      term(e(2, 0), s3, e(2, 1), s1, e(2, 2), s0),
  };
  memcpy(out, r, sizeof r);
  return true;
}

int world_occluder_add(WorldOccluderSet* set, WorldOccluder** slot, const uint8_t* record, uint32_t size) {
  if (!set || !slot || !record || size < WORLD_OCCLUDER_RECORD_SIZE || *slot) return ZARN_EINVAL;
  WorldOccluder* o = (WorldOccluder*)calloc(1, sizeof *o);
  if (!o) return ZARN_ENOMEM;
  load_point(record + WORLD_OCCLUDER_AT_CENTRE, o->centre);
  for (int i = 0; i < 3; ++i) load_point(record + WORLD_OCCLUDER_AT_CORNERS + 16 * i, o->corners[i]);
  load_point(record + WORLD_OCCLUDER_AT_NORMAL, o->normal);
  load_point(record + WORLD_OCCLUDER_AT_BOX, o->box);
  load_point(record + WORLD_OCCLUDER_AT_BOX + 16, o->box + 4);
  for (uint32_t i = 0; i < WORLD_OCCLUDER_WORDS; ++i) o->words[i] = load_le32(record + WORLD_OCCLUDER_AT_WORDS + 4 * i);
  o->next = set->head;
  if (set->head) set->head->prev = o;
  set->head = o;
  ++set->count;
  set->prepared = 0;
  *slot = o;
  return ZARN_OK;
}

int world_occluder_remove(WorldOccluderSet* set, WorldOccluder** slot) {
  if (!set || !slot || !*slot) return ZARN_EINVAL;
  WorldOccluder* o = *slot;
  WorldOccluder* found = set->head;
  while (found && found != o) found = found->next;
  if (!found) return ZARN_EINVAL;
  if (o->prev) o->prev->next = o->next;
  else set->head = o->next;
  if (o->next) o->next->prev = o->prev;
  --set->count;
  // The results may name the node.
  clear_results(set);
  free(o);
  *slot = nullptr;
  return ZARN_OK;
}

void world_occluders_release(WorldOccluderSet* set) {
  if (!set) return;
  for (WorldOccluder* o = set->head; o;) {
    WorldOccluder* next = o->next;
    free(o);
    o = next;
  }
  set->head = nullptr;
  set->count = 0;
  clear_results(set);
}

int view_frustum_bounds(const float view[16], const float projection[16], float near_distance, float far_distance,
                        float out_min[4], float out_max[4]) {
  if (!view || !projection || !out_min || !out_max) return ZARN_EINVAL;
  float clip[16], inverse[16];
  mat4_mul(clip, view, projection);
  if (!mat4_invert(clip, inverse)) return ZARN_EIO;
  float lo[4] = {0, 0, 0, 1}, hi[4] = {0, 0, 0, 1};
  bool first = true;
  const float depths[2] = {near_distance, far_distance};
  for (float d : depths) {
    // The eye point at that distance in clip space; the corners share its depth.
    const float eye[4] = {0.0f, 0.0f, d, 1.0f};
    float at[4];
    transform(eye, projection, at);
    for (int corner = 0; corner < 4; ++corner) {
      const float c[4] = {(corner & 1) ? at[3] : neg(at[3]), (corner & 2) ? at[3] : neg(at[3]), at[2], at[3]};
      float h[4];
      transform(c, inverse, h);
      float p[3] = {divf(h[0], h[3]), divf(h[1], h[3]), divf(h[2], h[3])};
      for (int k = 0; k < 3; ++k) {
        if (first || less(p[k], lo[k])) lo[k] = p[k];
        if (first || greater(p[k], hi[k])) hi[k] = p[k];
      }
      first = false;
    }
  }
  memcpy(out_min, lo, sizeof lo);
  memcpy(out_max, hi, sizeof hi);
  return ZARN_OK;
}

int world_occluders_prepare(WorldOccluderSet* set, const OccluderView* view, const float box_min[4],
                            const float box_max[4]) {
  if (!set || !box_min || !box_max) return ZARN_EINVAL;
  clear_results(set);
  if (!view || !view->camera || !view->view || !view->projection) return ZARN_EINVAL;
  float placed[16];
  if (!mat4_invert(view->camera->world_to_eye, placed)) return ZARN_EIO;
  const float camera[4] = {placed[12], placed[13], placed[14], 1.0f};
  float clip[16];
  mat4_mul(clip, view->view, view->projection);
  uint32_t n = 0;
  for (WorldOccluder* o = set->head; o; o = o->next) {
    if (!boxes_overlap(o->box, box_min, box_max) || box_culled(o->box, clip)) continue;
    const float offset[4] = {sub(camera[0], o->centre[0]), sub(camera[1], o->centre[1]),
                             sub(camera[2], o->centre[2]), 0.0f};
    // Seen from its front the quad hides nothing behind it.
    if (greater(vec3_dot(offset, o->normal), 0.0f)) continue;
    if (n == WORLD_OCCLUDER_CANDIDATES) {
      clear_results(set);
      return ZARN_ENOTSUP;
    }
    set->candidates[n++] = {o, vec3_dot(offset, offset)};
  }
  if (n > 1) candidates_sort(set->candidates, 0, (int)n - 1);
  set->candidate_count = n;
  set->active_count = n < WORLD_OCCLUDER_ACTIVE ? n : WORLD_OCCLUDER_ACTIVE;
  for (uint32_t i = 0; i < set->active_count; ++i) {
    set->active_mask |= 1u << i;
    build_planes(set->candidates[i].node, camera);
  }
  set->prepared = 1;
  return ZARN_OK;
}

int world_occluders_test(const WorldOccluderSet* set, const float sphere[4], int* hidden) {
  if (hidden) *hidden = 0;
  if (!set || !sphere || !hidden) return ZARN_EINVAL;
  if (!set->prepared) return ZARN_ENODATA;
  for (uint32_t i = 0; i < set->active_count; ++i)
    if ((set->active_mask >> i & 1) && sphere_inside(set->candidates[i].node, sphere)) {
      *hidden = 1;
      break;
    }
  return ZARN_OK;
}
