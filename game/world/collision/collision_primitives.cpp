/*
 * Tests sphere sets, motion segments and volume octrees against single triangles, triangle lists
 * and boxes, and reports contacts as a point, a normal and a depth. A list test culls by group
 * box, hands the remaining triangles to the test for its shape and appends hits to the caller's
 * buffer with part and surface left at -1. Several routines have a native and a strict form: the
 * native one declines unless x87_known_flags and the operands allow the strict bits, and the
 * strict one then answers. In the contact tests a sphere set with a zero mask is its root sphere;
 * otherwise the root is a first filter and the masked spheres decide.
 */
#include "game/world/collision/collision_primitives.h"

#include <string.h>

#include <xmmintrin.h>

#include "game/world/volume_octree.h"
#include "game/world/world_bytes.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/float/x87_estimate.h"

using namespace world_bytes;

namespace {

// Below this size a determinant, a denominator or a segment's delta on one axis counts as zero, so
// the code does not divide by it.
constexpr float kTiny = 1.0e-10f;
// Start value of the minimum searches: a distance of 1e10 or more never replaces it.
constexpr float kUnset = 1.0e10f;

void sub4(const float a[4], const float b[4], float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = sub(a[i], b[i]);
}
// The result is built in a local so that out may be one of the operands; w comes out as zero,
// which keeps it out of later four-term dot products.
void cross(const float a[4], const float b[4], float out[4]) {
  float r[4] = {sub(mul(a[1], b[2]), mul(a[2], b[1])), sub(mul(a[2], b[0]), mul(a[0], b[2])),
                sub(mul(a[0], b[1]), mul(a[1], b[0])), 0.0f};
  memcpy(out, r, sizeof r);
}
void scale4(const float v[4], float s, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = mul(v[i], s);
}
// a - s v, w kept from a.
void sub_scaled(const float a[4], const float v[4], float s, float out[4]) {
  // Written through a local so that out may be a or v.
  float r[4];
  for (int i = 0; i < 3; ++i) r[i] = sub(a[i], mul(v[i], s));
  r[3] = a[3];
  memcpy(out, r, sizeof r);
}
int gt(float a, float b) { return lt(b, a); }

// Clamps the stored count to 0..COLLISION_SPHERES_MAX, so a count of -3 gives no spheres and an
// excessive one cannot drive the loops past the maximum.
int sphere_count(const CollisionSpheres* s) {
  if (s->count <= 0) return 0;
  return s->count > (int32_t)COLLISION_SPHERES_MAX ? (int32_t)COLLISION_SPHERES_MAX : s->count;
}

void hit_clear(CollisionHit* h) { memset(h, 0, sizeof *h); }

// The common fields of a hit produced by a single surface before its owner is known.
void hit_surface(CollisionHit* h, const float point[4], const float normal[4], float depth, const float reference[4]) {
  // Fields not set below stay zero because the whole record is cleared first.
  hit_clear(h);
  memcpy(h->point, point, 16);
  memcpy(h->normal, normal, 16);
  memcpy(h->reference_a, reference, 16);
  memcpy(h->reference_b, reference, 16);
  h->depth = depth;
  h->source_kind = COLLISION_SOURCE_SURFACE;
  // -1 means not known yet; list_test replaces the triangle with its index, while part and surface
  // leave this file as -1.
  h->part = -1;
  h->surface = -1;
  h->triangle = -1;
}

// Splits a push vector into direction and length: a push of (0, 3, 0) gives depth 3 and a normal
// along y. A zero push gives a zero normal and depth 0, so the normal is not unit length in that
// case.
void hit_from_push(CollisionHit* h, const float point[4], const float push[4], const float reference[4]) {
  float n[4], len;
  collision_unit(push, n, &len);
  hit_surface(h, point, n, len, reference);
}

}  // namespace

// The marks are told apart by bit pattern, not by value, so a float comparison cannot stand in for
// this test.
int collision_mark_unset(float v) { return x87_bits32(v) == COLLISION_MARK_UNSET; }
int collision_mark_degenerate(float v) { return x87_bits32(v) == COLLISION_MARK_DEGENERATE; }

// Sums as (x + y) + (z + w). The native form pairs the terms in the same way; another grouping
// could round differently and break the match. The w product counts, so a caller wanting a
// three-component dot must zero w on one side.
float collision_dot_strict(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), add(mul(a[2], b[2]), mul(a[3], b[3])));
}

// Native on the bounds of the point through a matrix (each operand zero or of magnitude
// 2^-40 .. 2^41), for the same reasons; only the operands' bits are read before deciding.
int collision_dot_native(const float a[4], const float b[4], float* out) {
  // Both bits are needed: the thread must own the float environment and inexact must already be
  // recorded, since the native sum would otherwise leave out a flag the strict form raises.
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  uint32_t bad = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t x = x87_bits32(a[i]) & 0x7FFFFFFFu, y = x87_bits32(b[i]) & 0x7FFFFFFFu;
    // Biased exponents 87 to 167 pass. For example 1.0 has 127 and passes, while 1e-13 has 83 and
    // sends the call to the strict form. Denormals (exponent 0) and infinities and NaN (255) fall
    // outside too.
    bad |= (x != 0 && (x >> 23 < 127 - 40 || x >> 23 > 127 + 40)) | (y != 0 && (y >> 23 < 127 - 40 || y >> 23 > 127 + 40));
  }
  if (bad) return 0;
  *out = (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]);
  return 1;
}

float collision_dot(const float a[4], const float b[4]) {
  float d;
  return collision_dot_native(a, b, &d) ? d : collision_dot_strict(a, b);
}

// Length and direction come from x, y and z; the input w is ignored and the output w is zero. A
// vector of (3, 0, 4) gives length 5 and about (0.6, 0, 0.8).
void collision_unit(const float v[4], float out[4], float* length) {
  const float d = add(add(mul(v[0], v[0]), mul(v[1], v[1])), mul(v[2], v[2]));
  const float l = x87_sqrt_f32(d);
  // Stored before the check below, so a caller sees the zero or non-finite length that led to a
  // zero direction.
  if (length) *length = l;
  if (!finite(l) || !gt(l, 0.0f)) {
    memset(out, 0, 16);
    return;
  }
  const float h = x87_rcp_refined_f32(l);
  // The local lets out be v itself.
  float r[4] = {mul(v[0], h), mul(v[1], h), mul(v[2], h), 0.0f};
  memcpy(out, r, sizeof r);
}

namespace {

// The point test in native single precision, answered only where it gives the strict
// result and flags. On a thread that owns the float environment and already holds inexact,
// the strict helpers round each step as the processor's single precision does while every
// operand and result is zero or normal and finite, and raise nothing more then. The native
// steps raise flags in MXCSR alone, so MXCSR read before and after tells whether one of them
// left that range (a flush to zero raises underflow, an infinity overflow, and so on); then
// MXCSR is put back as it was, nothing having been raised, and the strict form runs. The
// operands are finite, not denormal, and far enough from the top of the range that the
// w differences the strict form computes and drops cannot overflow.
inline uint32_t mxcsr_read() {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
inline void mxcsr_write(uint32_t m) { __asm__ volatile("ldmxcsr %0" : : "m"(m)); }
// Keeps v's computation on this side of the asm statements around it.
inline void pin(float& v) { __asm__ volatile("" : "+x"(v)); }
// Uses v in an empty asm statement, which forces its computation to be finished before the MXCSR
// read that follows.
inline void after(float v) { __asm__ volatile("" : : "x"(v)); }

// Accepts zero and exponents 1 to 253, so magnitudes stay below 2^127. The difference of two such
// values stays below 2^128 and cannot overflow; exponent 254 is finite but could, so it is
// refused.
inline bool plain_operand(float v) {
  const uint32_t e = x87_bits32(v) >> 23 & 0xFF;
  return (x87_bits32(v) & 0x7FFFFFFFu) == 0 || (e >= 1 && e <= 253);
}

// 1 with *out set, or 0 (nothing raised) for the strict form to answer.
int contains_native(const float a[4], const float b[4], const float c[4], const float p[4], int* out) {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  bool ok = true;
  // The w components are checked although the native steps never use them: the strict form
  // subtracts them before overwriting the result with zero, and an odd w could raise a flag there.
  for (int i = 0; i < 4; ++i) ok = ok && plain_operand(a[i]) && plain_operand(b[i]) && plain_operand(c[i]) && plain_operand(p[i]);
  if (!ok) return 0;
  const uint32_t before = mxcsr_read();
  float ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
  float px = p[0], py = p[1], pz = p[2];
  pin(ax), pin(ay), pin(az), pin(bx), pin(by), pin(bz), pin(cx), pin(cy), pin(cz), pin(px), pin(py), pin(pz);
  // Follows triangle_contains_point_strict step for step, with the same operand order and
  // grouping. A change to either form must be made in both, or their answers can differ near an
  // edge.
  const float e1x = bx - ax, e1y = by - ay, e1z = bz - az;
  const float e2x = cx - ax, e2y = cy - ay, e2z = cz - az;
  const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
  const float mx = ny * e2z - nz * e2y, my = nz * e2x - nx * e2z, mz = nx * e2y - ny * e2x;
  // Stands for the product of the two zero w terms in the strict dot. Adding it turns a -0 into +0
  // just as the strict sum does, so it must not be simplified away.
  const float zero = 0.0f;
  const float det = (e1x * mx + e1y * my) + (e1z * mz + zero);
  const float ka = 1.0e-10f;
  int answer = -1;
  // Set to zero so that the statements after the branches can read them on the early exits too.
  float u = 0.0f, v = 0.0f, uv = 0.0f;
  if (-ka < det && det < ka) {
    answer = 0;
  } else {
    const float inv = 1.0f / det;
    const float apx = px - ax, apy = py - ay, apz = pz - az;
    u = ((apx * mx + apy * my) + (apz * mz + zero)) * inv;
    // Written as negated comparisons so that a NaN fails them and gives 0.
    if (!(0.0f <= u) || !(u <= 1.0f)) {
      answer = 0;
    } else {
      const float qx = apy * e1z - apz * e1y, qy = apz * e1x - apx * e1z, qz = apx * e1y - apy * e1x;
      v = ((nx * qx + ny * qy) + (nz * qz + zero)) * inv;
      if (!(0.0f <= v)) {
        answer = 0;
      } else {
        uv = u + v;
        answer = uv <= 1.0f;
      }
    }
  }
  after(det), after(u), after(v), after(uv);
  const uint32_t now = mxcsr_read();
  // A newly raised flag means some step left the range where native and strict agree. MXCSR goes
  // back to its earlier value and out stays unwritten, so the strict form starts as if nothing had
  // been tried.
  if ((now & ~before & X87_FLAG_ALL) != 0) {
    mxcsr_write(before);
    return 0;
  }
  *out = answer;
  return 1;
}

}  // namespace

int triangle_contains_point(const float a[4], const float b[4], const float c[4], const float p[4]) {
  int answer = 0;
  if (contains_native(a, b, c, p, &answer)) return answer;
  return triangle_contains_point_strict(a, b, c, p);
}

// Lets a caller run the native form alone. A return of 0 means declined, not outside, and leaves
// out unwritten.
int triangle_contains_point_native(const float a[4], const float b[4], const float c[4], const float p[4], int* out) {
  return contains_native(a, b, c, p, out);
}

// Finds u along b - a and v along c - a, and accepts u >= 0, v >= 0 and u + v <= 1, edges
// included. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,0), n is (0,0,1), m is
// (-1,0,0), det is -1, and both u and v are 0.25. An offset of p along the plane's normal drops
// out of both products, so p is judged by its projection.
int triangle_contains_point_strict(const float a[4], const float b[4], const float c[4], const float p[4]) {
  float e1[4], e2[4], n[4], m[4], ap[4], q[4];
  sub4(b, a, e1);
  sub4(c, a, e2);
  // sub4 subtracts w as well, so w is cleared before the vectors enter a four-term dot.
  e1[3] = e2[3] = 0.0f;
  cross(e1, e2, n);
  cross(n, e2, m);
  const float det = collision_dot(e1, m);
  // In exact terms det is minus the squared length of n, so a triangle with twice its area below
  // about 1e-5 contains no point.
  if (lt(-kTiny, det) && lt(det, kTiny)) return 0;
  const float inv = divf(1.0f, det);
  sub4(p, a, ap);
  ap[3] = 0.0f;
  const float u = mul(collision_dot(ap, m), inv);
  if (!le(0.0f, u) || !le(u, 1.0f)) return 0;
  cross(ap, e1, q);
  const float v = mul(collision_dot(n, q), inv);
  if (!le(0.0f, v)) return 0;
  return le(add(u, v), 1.0f);
}

// The caller passes p, the foot of the centre on the triangle's plane, and has already compared
// the plane distance with the radius. The foot inside the triangle is a touch; otherwise corner a
// and then the three edges are tried.
int sphere_touches_triangle(const float a[4], const float b[4], const float c[4], const float centre[4], float radius,
                            const float p[4]) {
  if (triangle_contains_point(a, b, c, p)) return 1;
  const float r2 = mul(radius, radius);
  float h[4], e[4];
  sub4(centre, a, h);
  h[3] = 0.0f;
  // Corner a needs its own test because both edges leaving it are skipped when the centre lies
  // behind it. Corners b and c are far ends of those edges, which the edge test covers.
  if (lt(collision_dot(h, h), r2)) return 1;
  const float* edges[3][2] = {{a, b}, {a, c}, {b, c}};
  for (int k = 0; k < 3; ++k) {
    sub4(edges[k][1], edges[k][0], e);
    sub4(centre, edges[k][0], h);
    e[3] = h[3] = 0.0f;
    const float len = x87_sqrt_f32(collision_dot(e, e));
    // t is a distance along the edge in world units, not a fraction, so it compares directly with
    // len.
    const float t = divf(collision_dot(e, h), len);
    if (lt(t, 0.0f)) continue;
    const float d2 = sub(collision_dot(h, h), mul(t, t));
    if (gt(d2, r2)) continue;
    // The sphere cuts the edge's line over t plus or minus sqrt(r2 - d2), and the near end must
    // not lie past the edge's end. With len 4, t 5 and d2 0, a radius of 2 starts at 3 and
    // touches, while a radius of 0.5 starts at 4.5 and misses.
    if (le(sub(t, x87_sqrt_f32(sub(r2, d2))), len)) return 1;
  }
  return 0;
}

// On a touch, push is the normal scaled by radius minus plane distance and point is the centre's
// foot on the plane. On a return of 0 neither is written, so the caller must not read them.
int spheres_triangle_test(const CollisionSpheres* s, const float a[4], const float b[4], const float c[4],
                          const float normal[4], const float reference[4], int two_sided, float push[4],
                          float point[4]) {
  if (!s || !a || !b || !c || !normal || !push || !point || !s->valid) return 0;
  if (two_sided && !reference) return 0;
  float n[4] = {normal[0], normal[1], normal[2], 0.0f};
  float h[4];
  sub4(s->root_centre, a, h);
  h[3] = 0.0f;
  float d = collision_dot(h, n);
  if (!le(absf(d), s->root_radius)) return 0;
  // A root centre behind the plane turns the normal round, so the push goes to the side the root
  // is on. Reference minus normal is a plain negation only when the reference's x, y and z are
  // zero.
  if (two_sided && lt(d, 0.0f)) {
    sub4(reference, n, n);
    n[3] = 0.0f;
    d = S(-L(d));
  }
  float p0[4];
  // Flipping n and d together leaves this foot where it was.
  sub_scaled(s->root_centre, n, d, p0);
  if (!sphere_touches_triangle(a, b, c, s->root_centre, s->root_radius, p0)) return 0;
  if (s->mask == 0) {
    // A one-sided test keeps a negative d: with radius 2 and d = -0.5 the push is 2.5, enough to
    // bring the centre from behind the plane to 2 in front of it.
    scale4(n, sub(s->root_radius, d), push);
    memcpy(point, p0, 16);
    return 1;
  }
  // Keeps the touching sphere with the smallest signed distance, not the longest push; on equal
  // distances the earlier sphere stays.
  float best = kUnset;
  int kept = 0;
  const int count = sphere_count(s);
  for (int i = 0; i < count; ++i) {
    if (!(s->mask >> i & 1u)) continue;
    const CollisionSphere* sp = &s->spheres[i];
    sub4(sp->centre, a, h);
    h[3] = 0.0f;
    const float di = collision_dot(h, n);
    // Two-sided distances are measured on the root's side, so a sphere whose centre lies past the
    // plane has a negative di and still counts as near. One-sided, the centre must lie strictly
    // within its radius of the plane on either side.
    const int near = two_sided ? lt(di, sp->radius) : lt(absf(di), sp->radius);
    if (!near || !lt(di, best)) continue;
    float pi[4];
    sub_scaled(sp->centre, n, di, pi);
    if (!sphere_touches_triangle(a, b, c, sp->centre, sp->radius, pi)) continue;
    scale4(n, sub(sp->radius, di), push);
    memcpy(point, pi, 16);
    best = di;
    kept = 1;
  }
  return kept;
}

namespace {

// Without a touch the push is uninitialised, so it is not read and the normal and depth stay
// unwritten.
int push_result(int touched, const float push[4], float unit_normal[4], float* depth) {
  if (!touched) return 0;
  collision_unit(push, unit_normal, depth);
  return 1;
}

}  // namespace

int spheres_triangle_push(const CollisionSpheres* s, const float a[4], const float b[4], const float c[4],
                          const float normal[4], float point[4], float unit_normal[4], float* depth) {
  if (!unit_normal || !depth) return 0;
  float push[4];
  return push_result(spheres_triangle_test(s, a, b, c, normal, nullptr, 0, push, point), push, unit_normal, depth);
}

int spheres_triangle_push_two_sided(const CollisionSpheres* s, const float a[4], const float b[4], const float c[4],
                                    const float normal[4], const float reference[4], float point[4],
                                    float unit_normal[4], float* depth) {
  if (!unit_normal || !depth) return 0;
  float push[4];
  return push_result(spheres_triangle_test(s, a, b, c, normal, reference, 1, push, point), push, unit_normal, depth);
}

namespace {

int segment_triangle(const MotionSegment* g, const float a[4], const float b[4], const float c[4], const float n[4],
                     float point[4], float out_normal[4], float* t_out) {
  // n has w zero, so whatever the delta holds in w drops out.
  const float den = collision_dot(g->delta, n);
  if (!le(kTiny, absf(den))) return 0;
  float h[4];
  sub4(a, g->start, h);
  h[3] = 0.0f;
  // t is the fraction of delta at which the plane is met. From z = 2 with a delta of -4 towards
  // the plane z = 0 and n = (0,0,1), it is -2 / -4 = 0.5. Both ends of the segment count.
  const float t = divf(collision_dot(h, n), den);
  if (!le(0.0f, t) || !le(t, 1.0f)) return 0;
  float p[4];
  for (int i = 0; i < 3; ++i) p[i] = add(g->start[i], mul(t, g->delta[i]));
  p[3] = 1.0f;
  if (!triangle_contains_point(a, b, c, p)) return 0;
  memcpy(point, p, 16);
  memcpy(out_normal, n, 16);
  *t_out = t;
  return 1;
}

}  // namespace

int segment_triangle_test(const MotionSegment* g, const float a[4], const float b[4], const float c[4],
                          const float normal[4], float point[4], float out_normal[4], float* t) {
  if (!g || !a || !b || !c || !normal || !point || !out_normal || !t) return 0;
  const float n[4] = {normal[0], normal[1], normal[2], 0.0f};
  return segment_triangle(g, a, b, c, n, point, out_normal, t);
}

int segment_triangle_test_two_sided(const MotionSegment* g, const float a[4], const float b[4], const float c[4],
                                    const float normal[4], const float reference[4], float point[4],
                                    float out_normal[4], float* t) {
  if (!g || !a || !b || !c || !normal || !reference || !point || !out_normal || !t) return 0;
  float n[4] = {normal[0], normal[1], normal[2], 0.0f};
  // Motion against the normal swaps it for reference minus normal. With a zero reference both the
  // numerator and the denominator of t change sign, so t and the point stay as they were and the
  // returned normal is what differs.
  if (lt(collision_dot(g->delta, n), 0.0f)) {
    sub4(reference, n, n);
    n[3] = 0.0f;
  }
  return segment_triangle(g, a, b, c, n, point, out_normal, t);
}

// ---- triangle lists ----------------------------------------------------------------------

namespace {

enum Shape { SHAPE_SPHERES, SHAPE_SEGMENT, SHAPE_VOLUME };

// The pointer that matches shape is the one set; the other shapes' pointers are null. The
// direction belongs to the sphere shape and may be null, which turns off its facing filter.
struct ListProbe {
  Shape shape;
  const CollisionSpheres* spheres;
  const MotionSegment* segment;
  const VolumeOctree* volume;
  const float* direction;
};

// A group box is six floats, low corner then high corner, hence box + 3.
int group_passes(const ListProbe* p, const float box[6]) {
  switch (p->shape) {
    case SHAPE_SPHERES: return collision_spheres_box_overlap(p->spheres, box, box + 3);
    case SHAPE_SEGMENT: return segment_box_overlap(p->segment, box, box + 3);
    default: return collision_volume_box_overlap(p->volume, box, box + 3);
  }
}

// Appends at *count and never resets it, so a caller can run several lists into one buffer. Hits
// stored before an error stay there and stay counted.
int list_test(const TriangleList* list, const ListProbe* p, int two_sided, const float reference[4],
              CollisionHit* hits, uint64_t capacity, uint64_t* count) {
  if (!list || !reference || !hits || !count || *count > capacity) return ZARN_EINVAL;
  // A hit stores its triangle index as an int32_t, so larger lists are refused up front.
  if (list->triangles > 0x7FFFFFFFull) return ZARN_EOVERFLOW;
  // Checked before the arrays, so an empty list may carry null pointers.
  if (list->triangles == 0) return ZARN_OK;
  if (!list->positions || !list->normals || list->vertices == 0) return ZARN_EINVAL;
  // Exactly one of the two index arrays must be present; both or neither is an error.
  if ((list->indices != nullptr) == (list->indices8 != nullptr)) return ZARN_EINVAL;
  const uint64_t n = list->triangles;
  // Lists that fit in one group are tested without a group box. Longer ones need a box per started
  // group: two full groups and one more triangle need three.
  const bool grouped = n > TRIANGLE_GROUP_SIZE;
  if (grouped && (!list->group_boxes || list->groups < (n + TRIANGLE_GROUP_SIZE - 1) / TRIANGLE_GROUP_SIZE))
    return ZARN_ENODATA;
  for (uint64_t e = 0; e < n; ++e) {
    if (grouped && e % TRIANGLE_GROUP_SIZE == 0 && !group_passes(p, list->group_boxes[e / TRIANGLE_GROUP_SIZE])) {
      // Together with the loop's own increment this lands on the first triangle of the next group.
      // In a short last group it passes n and ends the loop.
      e += TRIANGLE_GROUP_SIZE - 1;
      continue;
    }
    uint64_t idx[3];
    for (int k = 0; k < 3; ++k) idx[k] = list->indices ? list->indices[3 * e + k] : list->indices8[3 * e + k];
    // Checked before the positions are read. Triangles in a culled group are not reached, so their
    // indices are not checked.
    if (idx[0] >= list->vertices || idx[1] >= list->vertices || idx[2] >= list->vertices) return ZARN_ERANGE;
    const float* a = list->positions[idx[0]];
    const float* b = list->positions[idx[1]];
    const float* c = list->positions[idx[2]];
    const float* normal = list->normals[e];
    CollisionHit h;
    int touched = 0;
    switch (p->shape) {
      case SHAPE_SPHERES: {
        if (p->direction) {
          const float nd[4] = {normal[0], normal[1], normal[2], 0.0f};
          const float dd[4] = {p->direction[0], p->direction[1], p->direction[2], 0.0f};
          // Skips a triangle whose normal points nearly the same way as the given direction: for
          // unit vectors, within about 37 degrees. A dot of 0.9 is skipped, one of 0.5 is tested.
          if (gt(collision_dot(dd, nd), 0.8f)) continue;
        }
        float point[4], un[4], depth;
        touched = two_sided ? spheres_triangle_push_two_sided(p->spheres, a, b, c, normal, reference, point, un, &depth)
                            : spheres_triangle_push(p->spheres, a, b, c, normal, point, un, &depth);
        if (touched) hit_surface(&h, point, un, depth, reference);
        break;
      }
      case SHAPE_SEGMENT: {
        float point[4], sn[4], t;
        touched = two_sided ? segment_triangle_test_two_sided(p->segment, a, b, c, normal, reference, point, sn, &t)
                            : segment_triangle_test(p->segment, a, b, c, normal, point, sn, &t);
        // For a segment the hit's depth field carries t, the fraction along the motion from 0 to
        // 1, not a distance.
        if (touched) hit_surface(&h, point, sn, t, reference);
        break;
      }
      default: {
        int found = 0;
        const int rc = volume_triangle_hit(p->volume, a, b, c, normal, two_sided, reference, &h, &found);
        // A failed volume query ends the whole list rather than counting as a miss.
        if (rc != ZARN_OK) return rc;
        touched = found;
        break;
      }
    }
    if (!touched) continue;
    // Tested when there is a hit to store, so a buffer that is exactly full is no error unless
    // another triangle touches.
    if (*count >= capacity) return ZARN_ENOSPC;
    h.triangle = (int32_t)e;
    hits[(*count)++] = h;
  }
  return ZARN_OK;
}

}  // namespace

int triangle_list_test_spheres(const TriangleList* list, const CollisionSpheres* spheres, int two_sided,
                               const float reference[4], const float direction[4], CollisionHit* hits,
                               uint64_t capacity, uint64_t* count) {
  if (!spheres) return ZARN_EINVAL;
  const ListProbe p = {SHAPE_SPHERES, spheres, nullptr, nullptr, direction};
  return list_test(list, &p, two_sided, reference, hits, capacity, count);
}

int triangle_list_test_segment(const TriangleList* list, const MotionSegment* segment, int two_sided,
                               const float reference[4], CollisionHit* hits, uint64_t capacity, uint64_t* count) {
  if (!segment) return ZARN_EINVAL;
  const ListProbe p = {SHAPE_SEGMENT, nullptr, segment, nullptr, nullptr};
  return list_test(list, &p, two_sided, reference, hits, capacity, count);
}

int triangle_list_test_volume(const TriangleList* list, const VolumeOctree* volume, int two_sided,
                              const float reference[4], CollisionHit* hits, uint64_t capacity, uint64_t* count) {
  if (!volume) return ZARN_EINVAL;
  const ListProbe p = {SHAPE_VOLUME, nullptr, nullptr, volume, nullptr};
  return list_test(list, &p, two_sided, reference, hits, capacity, count);
}

// The list borrows the mesh's arrays without copying them, so it must not outlive the mesh. A null
// mesh gives an empty list, which the list tests accept as having no hits.
void triangle_list_from_mesh(const WorldMeshEntry* m, TriangleList* out) {
  memset(out, 0, sizeof *out);
  if (!m) return;
  out->triangles = m->triangles;
  out->vertices = m->vertex_count;
  out->groups = m->group_count;
  // The wide index pointer stays null from the clearing above, which meets the rule in list_test
  // that just one index array is set.
  out->indices8 = m->indexes;
  out->positions = (const float(*)[4])(const void*)m->vertices;
  out->normals = (const float(*)[4])(const void*)m->triangle_records;
  out->group_boxes = (const float(*)[6])(const void*)m->groups;
}

// ---- boxes -------------------------------------------------------------------------------

int collision_spheres_bounds(const CollisionSpheres* s, float box_min[4], float box_max[4]) {
  if (!s || !box_min || !box_max || !s->valid) return ZARN_EINVAL;
  if (s->mask == 0) {
    for (int i = 0; i < 3; ++i) {
      box_min[i] = sub(s->root_centre[i], s->root_radius);
      box_max[i] = add(s->root_centre[i], s->root_radius);
    }
  } else {
    // Starts with low above high so that the first sphere replaces both. If the mask names no
    // sphere below the count, the box stays inverted and the call still returns ZARN_OK.
    for (int i = 0; i < 3; ++i) {
      box_min[i] = kUnset;
      box_max[i] = -kUnset;
    }
    const int count = sphere_count(s);
    for (int k = 0; k < count; ++k) {
      if (!(s->mask >> k & 1u)) continue;
      const CollisionSphere* sp = &s->spheres[k];
      for (int i = 0; i < 3; ++i) {
        const float lo = sub(sp->centre[i], sp->radius), hi = add(sp->centre[i], sp->radius);
        if (lt(lo, box_min[i])) box_min[i] = lo;
        if (lt(box_max[i], hi)) box_max[i] = hi;
      }
    }
  }
  box_min[3] = box_max[3] = 1.0f;
  return ZARN_OK;
}

namespace {

// Zero, or of magnitude 2^-30 .. 2^31 (exponent -30 .. 30).
inline bool native_operand(float v) {
  const uint32_t bits = x87_bits32(v) & 0x7FFFFFFFu;
  const uint32_t e = bits >> 23;
  return bits == 0 || (e >= 127 - 30 && e <= 127 + 30);
}

}  // namespace

// Native single precision where it gives the strict bits. On a thread that owns the float
// environment and already holds inexact, the helpers raise nothing more while every
// product and sum stays normal, and each of their roundings is the processor's single
// precision one (an exact product, or the double sum of two floats, rounded once more to
// 24 bits). With every operand zero or of magnitude 2^-30 .. 2^31, each product is zero or
// at least 2^-60, so a multiple of 2^-83, and so is every sum of them; a non-zero sum times
// the scale is at least 2^-113, and nothing comes near 2^128. Only the operands' bits are
// read before deciding, so a declined call has raised nothing and written nothing.
// Native where it gives the strict bits, on the bounds mat4_mul's native product keeps (every
// operand zero or of magnitude 2^-40 .. 2^41: products zero or at least 2^-80, multiples of
// 2^-103 as all their sums are, and far from 2^128); only the operands' bits are read before
// deciding.
int collision_point_through_native(const float v[4], const float m[16], float out[4]) {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  uint32_t bad = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t bits = x87_bits32(m[i]) & 0x7FFFFFFFu, e = bits >> 23;
    bad |= bits != 0 && (e < 127 - 40 || e > 127 + 40);
  }
  for (int i = 0; i < 4; ++i) {
    const uint32_t bits = x87_bits32(v[i]) & 0x7FFFFFFFu, e = bits >> 23;
    bad |= bits != 0 && (e < 127 - 40 || e > 127 + 40);
  }
  if (bad) return 0;
  // Treats v as a row vector, so m[12] to m[14] hold the translation when w is 1. The sum grows
  // term by term in the strict form's order. The store comes after all reads, so out may be v.
  __m128 t = _mm_mul_ps(_mm_set1_ps(v[0]), _mm_loadu_ps(m));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(v[1]), _mm_loadu_ps(m + 4)));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(v[2]), _mm_loadu_ps(m + 8)));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(v[3]), _mm_loadu_ps(m + 12)));
  _mm_storeu_ps(out, t);
  return 1;
}

void collision_point_through_strict(const float v[4], const float m[16], float out[4]) {
  // The local keeps v whole until all four sums are done, so out may be v.
  float r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = add(add(add(mul(v[0], m[i]), mul(v[1], m[4 + i])), mul(v[2], m[8 + i])), mul(v[3], m[12 + i]));
  memcpy(out, r, sizeof r);
}

void collision_point_through(const float v[4], const float m[16], float out[4]) {
  if (!collision_point_through_native(v, m, out)) collision_point_through_strict(v, m, out);
}

int collision_spheres_transform_native(CollisionSpheres* out, const CollisionSpheres* in, const float m[16], float s) {
  if (!out || !in || !m) return 0;
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  // Only the first count spheres are range-checked and transformed; later entries are copied as
  // they stand.
  const int count = sphere_count(in);
  bool ok = native_operand(s) && native_operand(in->root_radius);
  for (int i = 0; i < 16; ++i) ok &= native_operand(m[i]);
  for (int i = 0; i < 4; ++i) ok &= native_operand(in->root_centre[i]);
  for (int k = 0; k < count; ++k) {
    ok &= native_operand(in->spheres[k].radius);
    for (int i = 0; i < 4; ++i) ok &= native_operand(in->spheres[k].centre[i]);
  }
  if (!ok) return 0;
  // One copy of the set, then each centre placed over its own: every place reads its
  // centre whole before it writes, so out may be in itself.
  if (out != in) memcpy(out, in, sizeof *out);
  CollisionSpheres& r = *out;
  const __m128 m0 = _mm_loadu_ps(m), m1 = _mm_loadu_ps(m + 4), m2 = _mm_loadu_ps(m + 8), m3 = _mm_loadu_ps(m + 12);
  // (s, s, s, 1): the w lane keeps the unscaled sum, as the strict form does.
  const __m128 scale = _mm_setr_ps(s, s, s, 1.0f);
  auto place = [&](const float c[4], float o[4]) {
    __m128 t = _mm_mul_ps(_mm_set1_ps(c[0]), m0);
    t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c[1]), m1));
    t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c[2]), m2));
    t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c[3]), m3));
    _mm_storeu_ps(o, _mm_mul_ps(t, scale));
  };
  // The scale applies after the matrix, so it shrinks the translation too. A centre at x = 1 with
  // a translation of 10 and s = 0.1 ends at x = 1.1, and a radius of 5 becomes 0.5.
  place(in->root_centre, r.root_centre);
  r.root_radius = s * in->root_radius;
  for (int k = 0; k < count; ++k) {
    place(in->spheres[k].centre, r.spheres[k].centre);
    r.spheres[k].radius = s * in->spheres[k].radius;
  }
  return 1;
}

void collision_spheres_transform(CollisionSpheres* out, const CollisionSpheres* in, const float m[16], float s) {
  // Null pointers make the native form decline, and the strict form then returns without writing.
  if (!collision_spheres_transform_native(out, in, m, s)) collision_spheres_transform_strict(out, in, m, s);
}

void collision_spheres_transform_strict(CollisionSpheres* out, const CollisionSpheres* in, const float m[16], float s) {
  if (!out || !in || !m) return;
  // Works on a full copy that is stored at the end, so out may be in.
  CollisionSpheres r = *in;
  auto place = [&](const float c[4], float o[4]) {
    float t[4];
    for (int i = 0; i < 4; ++i)
      t[i] = add(add(add(mul(c[0], m[i]), mul(c[1], m[4 + i])), mul(c[2], m[8 + i])), mul(c[3], m[12 + i]));
    o[0] = mul(t[0], s);
    o[1] = mul(t[1], s);
    o[2] = mul(t[2], s);
    o[3] = t[3];
  };
  place(in->root_centre, r.root_centre);
  r.root_radius = mul(s, in->root_radius);
  const int count = sphere_count(in);
  for (int k = 0; k < count; ++k) {
    place(in->spheres[k].centre, r.spheres[k].centre);
    r.spheres[k].radius = mul(s, in->spheres[k].radius);
  }
  *out = r;
}

// Compares the box around the root sphere and ignores the mask, so it is a coarse filter that can
// pass a set whose masked spheres all miss. Touching faces count as overlap.
int collision_spheres_box_overlap(const CollisionSpheres* s, const float box_min[3], const float box_max[3]) {
  if (!s || !box_min || !box_max) return 0;
  for (int i = 0; i < 3; ++i) {
    if (!le(sub(s->root_centre[i], s->root_radius), box_max[i])) return 0;
    if (!le(box_min[i], add(s->root_centre[i], s->root_radius))) return 0;
  }
  return 1;
}

namespace {

// Passes unless both corners lie below the box or the box lies below both; NaN passes.
int corners_overlap(const float p[3], const float q[3], const float box_min[3], const float box_max[3]) {
  // The corners need no order on an axis, which lets a segment pass its start and end directly. A
  // diagonal segment can pass although it misses the box.
  for (int i = 0; i < 3; ++i) {
    if (lt(p[i], box_min[i]) && lt(q[i], box_min[i])) return 0;
    if (lt(box_max[i], p[i]) && lt(box_max[i], q[i])) return 0;
  }
  return 1;
}

}  // namespace

int collision_volume_bounds(const VolumeOctree* v, float box_min[4], float box_max[4]) {
  if (!v || !box_min || !box_max || !v->levels) return ZARN_EINVAL;
  // The top level's radius times the volume's scale gives the half side of a cube about the
  // centre.
  const float extent = mul(v->levels[0].radius, v->scale);
  for (int i = 0; i < 3; ++i) {
    box_min[i] = sub(v->centre[i], extent);
    box_max[i] = add(v->centre[i], extent);
  }
  box_min[3] = box_max[3] = 1.0f;
  return ZARN_OK;
}

int collision_volume_box_overlap(const VolumeOctree* v, const float box_min[3], const float box_max[3]) {
  float lo[4], hi[4];
  // A null volume or one without levels fails the bounds call and so counts as no overlap.
  if (!box_min || !box_max || collision_volume_bounds(v, lo, hi) != ZARN_OK) return 0;
  return corners_overlap(lo, hi, box_min, box_max);
}

int segment_box_overlap(const MotionSegment* g, const float box_min[3], const float box_max[3]) {
  if (!g || !box_min || !box_max) return 0;
  const float end[3] = {add(g->start[0], g->delta[0]), add(g->start[1], g->delta[1]), add(g->start[2], g->delta[2])};
  return corners_overlap(g->start, end, box_min, box_max);
}

// Clips the segment against the three slabs and returns how many crossings it stored, 0 to 2,
// entry first. Zero means either a miss or a segment that lies wholly inside the box without
// crossing a face.
int segment_box_clip(const MotionSegment* g, const float box_min[3], const float box_max[3], float normals[2][4],
                     float points[2][4], float t[2]) {
  if (!g || !box_min || !box_max || !normals || !points || !t) return 0;
  // Both start outside the 0 to 1 range, so an end that no slab has narrowed fails the range
  // checks at the bottom and gives no hit.
  float t_in = -1.0f, t_out = 2.0f;
  int entry = -1, exit = -1;
  for (int i = 0; i < 3; ++i) {
    const float d = g->delta[i];
    if (!lt(kTiny, absf(d))) {
      // Parallel to this slab: a start outside it never meets the box.
      if (!le(box_min[i], g->start[i]) || !le(g->start[i], box_max[i])) return 0;
      continue;
    }
    const float t1 = divf(sub(box_min[i], g->start[i]), d);
    const float t2 = divf(sub(box_max[i], g->start[i]), d);
    const int flip = lt(t2, t1);
    const float nearer = flip ? t2 : t1, farther = flip ? t1 : t2;
    // Codes a face as twice the axis plus 1 for the high side. Motion towards negative swaps the
    // slab's two times, so entry is then through the high face; face ^ 1 is the opposite one.
    const int face = 2 * i + flip;
    if (gt(nearer, t_in)) {
      t_in = nearer;
      entry = face;
    }
    if (lt(farther, t_out)) {
      t_out = farther;
      exit = face ^ 1;
    }
    // Gives up when the slab intervals no longer share a time, when the box lies behind the start,
    // or when it is first met beyond the end.
    if (lt(t_out, t_in) || lt(t_out, 0.0f) || gt(t_in, 1.0f)) return 0;
  }
  int hits = 0;
  auto put = [&](float at, int face) {
    memset(normals[hits], 0, 16);
    normals[hits][face / 2] = (face & 1) ? 1.0f : -1.0f;
    for (int k = 0; k < 3; ++k) points[hits][k] = add(g->start[k], mul(at, g->delta[k]));
    points[hits][3] = 1.0f;
    t[hits] = at;
    ++hits;
  };
  // With start x = -1, delta x = 4 and a box from 0 to 2, the times are 0.25 and 0.75, giving
  // points at x = 0 and x = 2 with normals -x and +x. A start inside the box leaves t_in negative,
  // so just the exit is stored.
  if (le(0.0f, t_in) && entry >= 0) put(t_in, entry);
  if (lt(t_out, 1.0f) && exit >= 0) put(t_out, exit);
  return hits;
}

int spheres_box_test(const CollisionSpheres* s, const float box_min[3], const float box_max[3],
                     const float reference[4], CollisionHit* hit) {
  if (!s || !box_min || !box_max || !reference || !hit || !s->valid) return 0;
  const float lo[4] = {box_min[0], box_min[1], box_min[2], 1.0f};
  const float hi[4] = {box_max[0], box_max[1], box_max[2], 1.0f};
  float normal[4], point[4], depth;
  // The root's result stands when the mask is zero; otherwise it is a filter and the loop below
  // overwrites it.
  if (volume_octree_box_node_step(s->root_centre, s->root_radius, lo, hi, normal, point, &depth) != 1) return 0;
  if (s->mask != 0) {
    // Below zero, so a contact of depth 0 can still be kept. The deepest sphere wins, unlike
    // spheres_triangle_test, which goes by plane distance.
    float best = -1.0f;
    int kept = 0;
    const int count = sphere_count(s);
    for (int k = 0; k < count; ++k) {
      if (!(s->mask >> k & 1u)) continue;
      float n2[4], p2[4], d2;
      if (volume_octree_box_node_step(s->spheres[k].centre, s->spheres[k].radius, lo, hi, n2, p2, &d2) != 1) continue;
      if (!gt(d2, best)) continue;
      best = d2;
      memcpy(normal, n2, 16);
      memcpy(point, p2, 16);
      depth = d2;
      kept = 1;
    }
    // The root reaching the box is not enough when none of the masked spheres does.
    if (!kept) return 0;
  }
  float push[4];
  // The normal is scaled and then split again in hit_from_push, so a contact of depth 0 ends with
  // a zero normal.
  scale4(normal, depth, push);
  push[3] = 0.0f;
  hit_from_push(hit, point, push, reference);
  return 1;
}

// ---- volume adapters ---------------------------------------------------------------------

namespace {

// Shared end of the volume queries: an error passes through, and the hit and found are written on
// a touch alone. The callers clear found first, so a miss or a failure leaves it 0 and the hit
// unwritten.
int volume_result(int rc, int touched, const float point[4], const float push[4], const float reference[4],
                  CollisionHit* hit, int* found) {
  if (rc != ZARN_OK) return rc;
  if (touched) {
    hit_from_push(hit, point, push, reference);
    *found = 1;
  }
  return ZARN_OK;
}

}  // namespace

int volume_triangle_hit(const VolumeOctree* v, const float a[4], const float b[4], const float c[4],
                        const float normal[4], int two_sided, const float reference[4], CollisionHit* hit,
                        int* found) {
  if (!hit || !found || !reference) return ZARN_EINVAL;
  *found = 0;
  float push[4] = {}, point[4] = {};
  int touched = 0;
  // The reference takes no part in the query; it is only copied into the hit. The two_sided flag
  // picks which octree routine runs.
  const int rc = two_sided ? volume_octree_triangle_test(v, a, b, c, normal, push, point, &touched)
                           : volume_octree_triangle_sweep(v, a, b, c, normal, push, point, &touched);
  return volume_result(rc, touched, point, push, reference, hit, found);
}

int volume_box_hit(const VolumeOctree* v, const float box_min[3], const float box_max[3], const float reference[4],
                   CollisionHit* hit, int* found) {
  if (!hit || !found || !reference || !box_min || !box_max) return ZARN_EINVAL;
  *found = 0;
  // The corners carry w = 0 for this query, while spheres_box_test gives its corners w = 1.
  const float lo[4] = {box_min[0], box_min[1], box_min[2], 0.0f};
  const float hi[4] = {box_max[0], box_max[1], box_max[2], 0.0f};
  float push[4] = {}, point[4] = {};
  int touched = 0;
  const int rc = volume_octree_box_test(v, lo, hi, push, point, &touched);
  return volume_result(rc, touched, point, push, reference, hit, found);
}

int volume_volume_hit(const VolumeOctree* v, const VolumeOctree* other, const float reference[4], CollisionHit* hit,
                      int* found) {
  if (!hit || !found || !reference) return ZARN_EINVAL;
  *found = 0;
  float push[4] = {}, point[4] = {};
  int touched = 0;
  const int rc = volume_octree_volume_test(v, other, push, point, &touched);
  return volume_result(rc, touched, point, push, reference, hit, found);
}
