/*
 * Simulates a strip as a chain of segments whose first and last stay fixed, and shows it as a mesh
 * of two rails, one vertex of each rail for every segment. Creation and replay reading both take a
 * quad from the object's model, build the mesh, swap the object's octree box for one around the
 * strip, and pose it. After that each step goes one way: contacts add pushes and twists to
 * segments, sim_step turns them into motion and clears them, and pose rebuilds rails, normals and
 * boxes, moves the octree box and uploads the vertices. The step and the pose each try a four-lane
 * form first and fall back to a strict scalar form. The first lasting failure is kept in the
 * ribbon's error and refuses later work, except retirement, which can be called again until it
 * reports done.
 */
#include "game/actors/ribbon.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/model_quad.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/spawn_target.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"
#include "host/float/x87_lanes.h"

namespace {

using ctl::greater;
using ctl::less;

// The strict operations with exact zeros stored inline: an untwisted strip and its zero
// accumulators store zeros all the time, which the general store takes out of line. A
// zero raises nothing, so the bits and the flags are those of x87_store_f32.
[[gnu::always_inline]] inline float st(double v) {
  const uint64_t b = x87_bits64(v);
  // The shift drops the sign bit, so +0 and -0 both land here. The top half of a double zero is
  // already the float zero of the same sign: for -0 it is 0x80000000.
  if ((b << 1) == 0) return x87_from_bits32((uint32_t)(b >> 32));
  // In the normal range a rounded value converts exactly.
  if (__builtin_expect(x87_in_normal_float_range(b), 1)) return (float)v;
  // What is left is outside the normal float range, such as results that become denormal or
  // overflow, and needs the full rounding of the general store.
  return x87_store_f32(v);
}
// Each helper rounds to float before the next one runs, so the grouping of the calls fixes the
// result bits. Regrouping a sum, even where the algebra allows it, changes the simulation.
[[gnu::always_inline]] inline float mul(float a, float b) { return st(x87_mul_f32_f32(a, b)); }
[[gnu::always_inline]] inline float add(float a, float b) { return st(x87_add_f32(x87_load_f32(a), b)); }
[[gnu::always_inline]] inline float sub(float a, float b) { return st(x87_sub_f32(x87_load_f32(a), b)); }
[[gnu::always_inline]] inline float div(float a, float b) { return st(x87_div_f32(x87_load_f32(a), b)); }

// The vector helpers of actor_math, kept here inline for the per-segment loops; the same
// operations in the same order.
[[gnu::always_inline]] inline float dot3(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]));
}
[[gnu::always_inline]] inline void cross3(const float a[4], const float b[4], float out[4]) {
  const float r[4] = {sub(mul(a[1], b[2]), mul(a[2], b[1])), sub(mul(a[2], b[0]), mul(a[0], b[2])),
                      sub(mul(a[0], b[1]), mul(a[1], b[0])), 0.0f};
  // The result is built aside and copied last, so out may be the same array as a or b.
  memcpy(out, r, sizeof r);
}
[[gnu::always_inline]] inline void normalise3(const float v[4], float out[4]) {
  const float n = dot3(v, v);
  // A zero vector comes back as zero instead of reaching the reciprocal root.
  if (x87_equal_f32(n, 0.0f)) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  const float k = x87_rsqrt_refined_f32(n);
  const float r[4] = {mul(v[0], k), mul(v[1], k), mul(v[2], k), 0.0f};
  memcpy(out, r, sizeof r);
}
// Row vector times the upper 3x3 of m, whose rows start at m[0], m[4] and m[8]; (1, 0, 0) gives
// the first row. The translation in m[12..14] is left out.
[[gnu::always_inline]] inline void mul_rows3(const float v[4], const float m[16], float out[4]) {
  float r[4];
  for (int k = 0; k < 3; ++k) r[k] = add(add(mul(v[0], m[k]), mul(v[1], m[4 + k])), mul(v[2], m[8 + k]));
  r[3] = 0.0f;
  memcpy(out, r, sizeof r);
}

constexpr uint32_t kObjectSlotKind = 0;
constexpr float kGravity = -980.0f;
constexpr float kBoxMargin = 100.0f;
constexpr float kTwistGainUnit = 0.000001f;
// ribbon_spawn passes the length of this list as a plain 4, so a change in its size must be made
// there too.
constexpr uint32_t kBlockedClasses[] = {5, 6, 9, 22};
// An inside-out box, minimum first and maximum second: the first ordinary point replaces both
// ends, and no vertex has to be picked as a seed.
constexpr float kBoxStart[8] = {1.0e10f, 1.0e10f, 1.0e10f, 1.0f, -1.0e10f, -1.0e10f, -1.0e10f, 1.0f};

// The packed step and pose: from 8 segments (shorter strips are not worth a window), rows
// of the working buffer (the pose's reuse the step's).
constexpr int32_t kLanesMin = 8;
// Each value numbers a row of n floats inside the sim's rows buffer, and a vector takes three rows
// in a run, so kC0 + 2 holds the centres' z. The pose can overwrite rows 3 to 10 and 16 to 21
// because sim_step_lanes refills its input rows from the segments on every call.
enum : int {
  kC0 = 0, kV0 = 3, kP0 = 6, kAngle = 9, kRate = 10, kTwist = 11,  // the segments
  kA0 = 12, kAw = 15,                                               // accelerations, angular
  kNV0 = 16, kNC0 = 19, kNRate = 22, kNAngle = 23,                  // the stepped segments
  kRows = 24,
  kH0 = kV0, kH1 = kP0, kUp0 = kAngle, kUp1 = kRate,  // the turned half-widths
  kX0 = kNV0, kX1 = kNC0,                             // the rails
};
// Both are per thread: the switch and the counts cover only the calling thread's ribbons.
thread_local bool t_lanes_on = true;
thread_local RibbonLaneCounts t_counts;

// Blocks of four over [first, end), at least four long; the last block is moved back to
// end at end, doing a few segments twice with the same inputs.
template <typename Body>
[[gnu::always_inline]] inline void blocks(int32_t first, int32_t end, Body body) {
  // From 1 to 7 the body runs at 1 (segments 1 to 4) and then at 3 (segments 3 to 6), since 5 + 4
  // passes the end. A body must therefore write to other rows than it reads, or the repeated
  // segments would be worked on twice.
  for (int32_t i = first; i < end; i += 4) body(i + 4 <= end ? i : end - 4);
}

bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->set && c->spawn->octree && c->spawn->module &&
         c->spawn->constants && c->spawn->constants->draw_context;
}

// Keeps the first lasting failure; later ones do not replace it. ZARN_EBUSY is passed on but not
// kept, so the caller can try again. retire_step does not read the error, so a failed ribbon can
// still be taken down.
int latch(RibbonActor* r, int rc) {
  if (rc != ZARN_OK && rc != ZARN_EBUSY && !r->error) r->error = rc;
  return rc;
}

void mesh_free(RibbonMesh* m) {
  free(m->positions);
  free(m->normals);
  free(m->uvs);
  free(m->colours);
  free(m->indices);
  free(m->group_boxes);
  memset(m, 0, sizeof *m);
}

void sim_free(RibbonSim* s) {
  free(s->segments);
  free(s->accelerations);
  free(s->angular);
  free(s->rows);
  s->segments = nullptr;
  s->accelerations = nullptr;
  s->angular = nullptr;
  s->rows = nullptr;
}

// The callback in the ribbon's lifetime record. It meets ribbons that failed half way as well as
// retired ones, so the object and the dynamic mesh are given back only if still held. The calloc
// in ribbon_make leaves arrays not yet allocated null, which free accepts. The block itself goes
// last because the actor and the lifetime live inside it.
void ribbon_free(void* user) {
  RibbonActor* r = (RibbonActor*)user;
  actor_unlink(&r->actor);
  if (r->actor.bound) actor_unbind(&r->actor);
  if (r->object_held) world_object_return(r->object);
  if (r->dyn_mesh) {
    const MeshNeighbourOps* n = mesh_neighbours();
    n->mesh_release(n->context, &r->dyn_mesh);
  }
  mesh_free(&r->mesh);
  sim_free(&r->sim);
  free(r->upload);
  free(r);
}

float lerp(float a, float b, float f) { return add(a, mul(sub(b, a), f)); }

inline float length3(const float v[4]) { return x87_sqrt_f32(dot3(v, v)); }

// p x m for a point (translation included) or a vector (rotation rows only).
[[gnu::always_inline]] inline void place_point(const float p[4], const float m[16], float out[4]) {
  float r[4];
  mul_rows3(p, m, r);
  // p[3] is not read; the translation is added as if it were 1.
  for (int k = 0; k < 3; ++k) r[k] = add(r[k], m[12 + k]);
  r[3] = 1.0f;
  memcpy(out, r, sizeof r);
}

// For n = 16 this makes 32 vertices, 30 triangles and 90 indices. n must have passed count_check.
// After a failure the arrays that were made stay in m, and ribbon_free releases them.
int mesh_alloc(RibbonMesh* m, uint32_t n) {
  m->count = n;
  m->triangles = 2ull * n - 2;
  // The triangle count divided by 10 and rounded up: n = 16 has 30 triangles, and 39 / 10 gives 3
  // groups. Below n = 7 there are at most 10 triangles, and no group boxes are made.
  m->groups = n >= 7 ? (2ull * n + 7) / RIBBON_GROUP_TRIANGLES : 0;
  m->positions = (float(*)[4])calloc(2ull * n, 16);
  m->normals = (float(*)[4])calloc(m->triangles, 16);
  m->uvs = (float(*)[2])calloc(2ull * n, 8);
  m->colours = (float(*)[4])calloc(2ull * n, 16);
  m->indices = (uint32_t*)calloc(6ull * (n - 1), 4);
  m->group_boxes = m->groups ? (float(*)[6])calloc(m->groups, 24) : nullptr;
  if (!m->positions || !m->normals || !m->uvs || !m->colours || !m->indices || (m->groups && !m->group_boxes))
    return ZARN_ENOMEM;
  return ZARN_OK;
}

// A group of 10 triangles is five whole quads; their triangles first meet the vertices in
// the order i, n+i, i+1, n+i+1, ..., so the boxes walk each vertex once in that order (a
// vertex met again never moves a bound, and the first of equal values is the one kept).
void group_boxes(RibbonMesh* m) {
  const uint64_t n = m->count, quads = n - 1;
  const uint64_t per = RIBBON_GROUP_TRIANGLES / 2;
  for (uint64_t g = 0; g < m->groups; ++g) {
    float* b = m->group_boxes[g];
    const uint64_t first = g * per;
    // Quad i spans columns i and i + 1, so neighbouring groups share a column. With n = 14 there
    // are 13 quads: the groups walk columns 0 to 5, 5 to 10 and 10 to 13, the last one cut short
    // here.
    const uint64_t last = first + per < quads ? first + per : quads;  // the last vertex column
    memcpy(b, m->positions[first], 12);
    memcpy(b + 3, m->positions[first], 12);
    for (uint64_t i = first; i <= last; ++i)
      for (uint64_t v : {i, n + i}) {
        const float* p = m->positions[v];
        for (int c = 0; c < 3; ++c) {
          if (less(p[c], b[c])) b[c] = p[c];
          if (greater(p[c], b[3 + c])) b[3 + c] = p[c];
        }
      }
  }
}

// The rails from the quad: rail 0 from corner 0 to corner 1, rail 1 from corner 2 to 3.
int mesh_build(RibbonMesh* m, const ModelQuad* q, uint32_t n) {
  int rc = mesh_alloc(m, n);
  if (rc != ZARN_OK) return rc;
  // Dividing by n - 1 makes f run from 0 to exactly 1, so the last segment sits at the far corner;
  // a count of 1 would divide by zero.
  const float last = x87_u32_to_f32(n - 1);
  for (uint32_t rail = 0; rail < 2; ++rail) {
    const uint32_t a = 2 * rail, b = a + 1;
    for (uint32_t i = 0; i < n; ++i) {
      float f = div(x87_u32_to_f32(i), last);
      // Rail 0 fills vertices 0 to n - 1 and rail 1 fills n to 2n - 1. With n = 16, segment 3 owns
      // vertices 3 and 19.
      uint32_t v = rail * n + i;
      for (int k = 0; k < 3; ++k) m->positions[v][k] = lerp(q->positions[a][k], q->positions[b][k], f);
      m->positions[v][3] = 1.0f;
      for (int k = 0; k < 2; ++k) m->uvs[v][k] = lerp(q->uvs[a][k], q->uvs[b][k], f);
      m->colours[v][0] = 1.0f;
      for (int k = 1; k < 4; ++k) m->colours[v][k] = lerp(q->colours[a][k], q->colours[b][k], f);
    }
  }
  for (uint32_t i = 0; i + 1 < n; ++i) {
    // Quad i gives triangles 2i and 2i + 1; with n = 16 the first two are 0, 16, 1 and 16, 17, 1.
    // The contact functions rely on this numbering when they halve a triangle index to find its
    // segment.
    const uint32_t t[6] = {i, n + i, i + 1, n + i, n + i + 1, i + 1};
    memcpy(m->indices + 6 * i, t, sizeof t);
  }
  group_boxes(m);
  return ZARN_OK;
}

// When the tree reports that it dropped the object, this is recorded on the object and on the
// ribbon. pose then refuses to run, and retire_step inserts the object afresh instead of moving
// it.
int octree_move(RibbonActor* r, const float from[8], const float to[8]) {
  const ActorNeighbourOps* ops = actor_neighbours();
  bool dropped = false;
  if (ops->octree_move(ops->context, r->octree->octree, r->object, kObjectSlotKind, from, to, &dropped)) return ZARN_OK;
  if (dropped) {
    r->object->registered = 0;
    r->object_dropped = 1;
  }
  return ZARN_EIO;
}

void object_box(const WorldObject* o, float box[8]) {
  memcpy(box, o->bounds, 32);
  // The fourth lanes are set to 1 to match the boxes that pose makes. This is the object's own
  // box, which the tree holds before the ribbon opens and again after it retires.
  box[3] = box[7] = 1.0f;
}

// Needs the positions, colours and uvs from mesh_build. It creates and fills the dynamic mesh,
// then widens the object's octree box; the first pose moves that on to the real one.
int mesh_open(RibbonActor* r) {
  const uint32_t n = (uint32_t)r->mesh.count;
  r->upload = (float*)calloc(2ull * n, 12);
  if (!r->upload) return ZARN_ENOMEM;
  const MeshNeighbourOps* m = mesh_neighbours();
  if (!m->mesh_create(m->context, r->draw_record->draw_context, n, 2, &r->dyn_mesh)) {
    // A null handle keeps ribbon_free and retire_step from releasing a mesh that was not made.
    r->dyn_mesh = nullptr;
    return ZARN_EIO;
  }
  for (uint32_t v = 0; v < 2 * n; ++v) memcpy(r->upload + 3 * v, r->mesh.positions[v], 12);
  // The sizes are in bytes for 2n vertices: 12 for a position, 16 for a colour and 8 for a uv.
  // With n = 16 that is 384, 512 and 256.
  if (!m->mesh_fill(m->context, r->dyn_mesh, r->upload, 24 * n, &r->mesh.colours[0][0], 32 * n, &r->mesh.uvs[0][0],
                    16 * n))
    return ZARN_EIO;
  float old[8];
  object_box(r->object, old);
  memcpy(r->box, old, sizeof old);
  // From here r->box is the box the tree holds, and retirement has to put the object's own back.
  // It is marked before the move, so a failed move is undone from the old box.
  r->box_registered = 1;
  float wide[8];
  memcpy(wide, old, sizeof old);
  for (int k = 0; k < 3; ++k) {
    // The margin goes on both sides: an x range of 0 to 50 becomes -100 to 150.
    wide[k] = sub(wide[k], kBoxMargin);
    wide[4 + k] = add(wide[4 + k], kBoxMargin);
  }
  int rc = octree_move(r, old, wide);
  if (rc == ZARN_OK) memcpy(r->box, wide, sizeof wide);
  return rc;
}

// The half-widths turned by a segment's angle. Neighbours mostly share their angle (all of
// them share 0 until twisted); the same angle gives the same products, and raises what it
// raised already. False when the sine refuses the angle.
struct Turn {
  // Compared as bits, so +0 and -0 count as two angles; that costs a second sine and changes
  // nothing else.
  uint32_t angle_bits;
  float h0[3], h1[3], up0, up1;
};

[[gnu::always_inline]] inline bool turn(const RibbonActor* r, float w0, float w1, bool first, float angle, Turn* t) {
  // The first segment must not match: the caller starts with a zeroed Turn, whose bits equal angle
  // 0 although its products have not been made yet.
  if (!first && x87_bits32(angle) == t->angle_bits) return true;
  float c, sn;
  if (!x87_sincos_f32(angle, &c, &sn)) return false;
  t->angle_bits = x87_bits32(angle);
  // The cosine shrinks the half-width and the sine lifts it along z by its full length w0 or w1.
  // With half0 = (0, 50, 0), a quarter turn leaves nothing in y and puts rail 0 at z + 50; rail 1
  // goes down instead, because its lift is subtracted.
  for (int k = 0; k < 3; ++k) {
    t->h0[k] = mul(r->half0[k], c);
    t->h1[k] = mul(r->half1[k], c);
  }
  t->up0 = mul(w0, sn);
  t->up1 = mul(w1, sn);
  return true;
}

// The rails from the segments, the normals, the group boxes, the upload of the positions
// and the box, one strict operation at a time.
int pose_strict(RibbonActor* r, float box[8]) {
  RibbonMesh* m = &r->mesh;
  const uint32_t n = (uint32_t)m->count;
  const float w0 = length3(r->half0), w1 = length3(r->half1);
  Turn tw = {};
  for (uint32_t i = 0; i < n; ++i) {
    const RibbonSegment* s = &r->sim.segments[i];
    // Leaves the mesh partly rewritten, but pose returns before the octree move and the upload, so
    // neither sees the half-made rails.
    if (!turn(r, w0, w1, i == 0, s->angle, &tw)) return ZARN_EDOM;
    float* a = m->positions[i];
    float* b = m->positions[n + i];
    for (int k = 0; k < 3; ++k) {
      a[k] = add(s->centre[k], tw.h0[k]);
      b[k] = add(s->centre[k], tw.h1[k]);
    }
    a[2] = add(a[2], tw.up0);
    b[2] = sub(b[2], tw.up1);
    a[3] = b[3] = 1.0f;
  }
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const float* a = m->positions[i];
    const float* b = m->positions[n + i];
    const float* d = m->positions[n + i + 1];
    const float* e = m->positions[i + 1];
    float da[4] = {sub(d[0], a[0]), sub(d[1], a[1]), sub(d[2], a[2]), 0.0f};
    float ba[4] = {sub(b[0], a[0]), sub(b[1], a[1]), sub(b[2], a[2]), 0.0f};
    float ea[4] = {sub(e[0], a[0]), sub(e[1], a[1]), sub(e[2], a[2]), 0.0f};
    float cr[4];
    cross3(da, ba, cr);
    normalise3(cr, m->normals[2 * i]);
    cross3(ea, da, cr);
    normalise3(cr, m->normals[2 * i + 1]);
  }
  group_boxes(m);
  memcpy(box, kBoxStart, sizeof kBoxStart);
  // Only this box is in world space. The positions, group boxes and upload stay in the object's
  // own space, because drawing and collision are given the transform separately.
  const float* t = r->object->lit.transform;
  for (uint32_t v = 0; v < 2 * n; ++v) {
    float p[4];
    place_point(m->positions[v], t, p);
    for (int k = 0; k < 3; ++k) {
      if (less(p[k], box[k])) box[k] = p[k];
      if (greater(p[k], box[4 + k])) box[4 + k] = p[k];
    }
    memcpy(r->upload + 3 * v, m->positions[v], 12);
  }
  return ZARN_OK;
}

// Four 3-vectors of rows into four float[4] at out, out + stride, ...: (x, y, z, w).
[[gnu::always_inline]] inline void store_columns(float (*out)[4], size_t stride, X87Lanes x, X87Lanes y, X87Lanes z,
                                                 X87Lanes w) {
  // After the transpose each register holds one whole vector instead of one component of four.
  // With a stride of 2 the four normals land at 2i, 2i + 2, 2i + 4 and 2i + 6, leaving the odd
  // places for the other triangle of each quad.
  _MM_TRANSPOSE4_PS(x, y, z, w);
  x87_lanes_store(out[0], x);
  x87_lanes_store(out[stride], y);
  x87_lanes_store(out[2 * stride], z);
  x87_lanes_store(out[3 * stride], w);
}

// Four vectors side by side: lane j of x, y and z together is vector j.
struct Lanes3 {
  X87Lanes x, y, z;
};

[[gnu::always_inline]] inline Lanes3 lanes3_load(float* const* row, int first, int32_t i) {
  return {x87_lanes_load(row[first] + i), x87_lanes_load(row[first + 1] + i), x87_lanes_load(row[first + 2] + i)};
}
[[gnu::always_inline]] inline Lanes3 lanes3_sub(const Lanes3& a, const Lanes3& b) {
  return {x87_lanes_sub(a.x, b.x), x87_lanes_sub(a.y, b.y), x87_lanes_sub(a.z, b.z)};
}
[[gnu::always_inline]] inline Lanes3 lanes3_cross(const Lanes3& a, const Lanes3& b) {
  return {x87_lanes_sub(x87_lanes_mul(a.y, b.z), x87_lanes_mul(a.z, b.y)),
          x87_lanes_sub(x87_lanes_mul(a.z, b.x), x87_lanes_mul(a.x, b.z)),
          x87_lanes_sub(x87_lanes_mul(a.x, b.y), x87_lanes_mul(a.y, b.x))};
}
// normalise3 without its zero case: a zero length divides by zero in the estimate.
[[gnu::always_inline]] inline Lanes3 lanes3_normalise(const Lanes3& v, X87Lanes* nan) {
  const X87Lanes n = x87_lanes_add(x87_lanes_add(x87_lanes_mul(v.x, v.x), x87_lanes_mul(v.y, v.y)), x87_lanes_mul(v.z, v.z));
  // A zero length here keeps the window in pose_lanes from closing clean, and pose_strict then
  // gives the zero normal.
  const X87Lanes k = x87_lanes_rsqrt_refined(n);
  const Lanes3 r = {x87_lanes_mul(v.x, k), x87_lanes_mul(v.y, k), x87_lanes_mul(v.z, k)};
  *nan = x87_lanes_nan(x87_lanes_nan(x87_lanes_nan(*nan, r.x), r.y), r.z);
  return r;
}

// pose_strict four segments (quads) at a time; the turned half-widths come first, strictly,
// for each distinct angle. Kept only when the window closes clean.
bool pose_lanes(RibbonActor* r, float box[8]) {
  RibbonMesh* m = &r->mesh;
  const int32_t n = (int32_t)m->count;
  if (!t_lanes_on || n < kLanesMin || !x87_lanes_ready()) return false;
  float* row[kRows];
  // Row k starts k * n floats into the buffer that sim_alloc sized as n * kRows.
  for (int k = 0; k < kRows; ++k) row[k] = r->sim.rows + (size_t)k * (size_t)n;
  const float w0 = length3(r->half0), w1 = length3(r->half1);
  Turn tw = {};
  for (int32_t i = 0; i < n; ++i) {
    const RibbonSegment* s = &r->sim.segments[i];
    if (!turn(r, w0, w1, i == 0, s->angle, &tw)) return false;  // the strict form answers
    for (int k = 0; k < 3; ++k) {
      row[kC0 + k][i] = s->centre[k];
      row[kH0 + k][i] = tw.h0[k];
      row[kH1 + k][i] = tw.h1[k];
    }
    row[kUp0][i] = tw.up0;
    row[kUp1][i] = tw.up1;
  }

  // The strict work on the half-widths is finished before the window opens, so the window judges
  // only the packed arithmetic. What is written to the mesh inside it is provisional.
  const uint32_t saved = x87_window_open();
  // Gathers the NaNs among the results, for the check when the window closes.
  X87Lanes nan = x87_lanes_none();
  const X87Lanes one = x87_lanes_set1(1.0f), zero = x87_lanes_set1(0.0f);
  // The rails.
  blocks(0, n, [&](int32_t i) {
    const Lanes3 c = lanes3_load(row, kC0, i);
    const X87Lanes ax = x87_lanes_add(c.x, x87_lanes_load(row[kH0] + i));
    const X87Lanes ay = x87_lanes_add(c.y, x87_lanes_load(row[kH0 + 1] + i));
    const X87Lanes az = x87_lanes_add(x87_lanes_add(c.z, x87_lanes_load(row[kH0 + 2] + i)), x87_lanes_load(row[kUp0] + i));
    const X87Lanes bx = x87_lanes_add(c.x, x87_lanes_load(row[kH1] + i));
    const X87Lanes by = x87_lanes_add(c.y, x87_lanes_load(row[kH1 + 1] + i));
    const X87Lanes bz = x87_lanes_sub(x87_lanes_add(c.z, x87_lanes_load(row[kH1 + 2] + i)), x87_lanes_load(row[kUp1] + i));
    nan = x87_lanes_nan(x87_lanes_nan(x87_lanes_nan(nan, ax), ay), az);
    nan = x87_lanes_nan(x87_lanes_nan(x87_lanes_nan(nan, bx), by), bz);
    x87_lanes_store(row[kX0] + i, ax);
    x87_lanes_store(row[kX0 + 1] + i, ay);
    x87_lanes_store(row[kX0 + 2] + i, az);
    x87_lanes_store(row[kX1] + i, bx);
    x87_lanes_store(row[kX1 + 1] + i, by);
    x87_lanes_store(row[kX1 + 2] + i, bz);
    store_columns(m->positions + i, 1, ax, ay, az, one);
    store_columns(m->positions + n + i, 1, bx, by, bz, one);
  });
  // The normals of quads i: rail 0 at a = i and e = i + 1, rail 1 at b = i and d = i + 1.
  blocks(0, n - 1, [&](int32_t i) {
    // The last block starts at n - 5, so the loads at i + 1 reach column n - 1 and stay inside the
    // row.
    const Lanes3 a = lanes3_load(row, kX0, i), e = lanes3_load(row, kX0, i + 1);
    const Lanes3 b = lanes3_load(row, kX1, i), d = lanes3_load(row, kX1, i + 1);
    const Lanes3 da = lanes3_sub(d, a), ba = lanes3_sub(b, a), ea = lanes3_sub(e, a);
    const Lanes3 n0 = lanes3_normalise(lanes3_cross(da, ba), &nan);
    const Lanes3 n1 = lanes3_normalise(lanes3_cross(ea, da), &nan);
    store_columns(m->normals + 2 * i, 2, n0.x, n0.y, n0.z, zero);
    store_columns(m->normals + 2 * i + 1, 2, n1.x, n1.y, n1.z, zero);
  });
  // The group boxes and the box, as the strict compare loops walk them.
  const uint64_t per = RIBBON_GROUP_TRIANGLES / 2, quads = (uint64_t)n - 1;
  for (uint64_t g = 0; g < m->groups; ++g) {
    const uint64_t first = g * per;
    const uint64_t last = first + per < quads ? first + per : quads;
    X87Lanes lo = x87_lanes_load(m->positions[first]), hi = lo;
    for (uint64_t i = first; i <= last; ++i)
      for (uint64_t v : {i, (uint64_t)n + i}) {
        const X87Lanes p = x87_lanes_load(m->positions[v]);
        // The running bound is the second operand, the one SSE's min and max return for equal
        // values such as +0 and -0. The strict loops also keep the earlier of two equals.
        lo = x87_lanes_min(p, lo);
        hi = x87_lanes_max(p, hi);
      }
    float l[4], h[4];
    x87_lanes_store(l, lo);
    x87_lanes_store(h, hi);
    memcpy(m->group_boxes[g], l, 12);
    memcpy(m->group_boxes[g] + 3, h, 12);
  }
  const float* t = r->object->lit.transform;
  // Clears the fourth lane of each matrix row. The strict form does not read that column, so its
  // contents must not be able to spoil the window.
  const X87Lanes xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const X87Lanes m0 = _mm_and_ps(x87_lanes_load(t), xyz), m1 = _mm_and_ps(x87_lanes_load(t + 4), xyz);
  const X87Lanes m2 = _mm_and_ps(x87_lanes_load(t + 8), xyz), m3 = _mm_and_ps(x87_lanes_load(t + 12), xyz);
  X87Lanes lo = x87_lanes_load(kBoxStart), hi = x87_lanes_load(kBoxStart + 4);
  for (int32_t v = 0; v < 2 * n; ++v) {
    const X87Lanes p = x87_lanes_load(m->positions[v]);
    const X87Lanes px = _mm_shuffle_ps(p, p, 0x00), py = _mm_shuffle_ps(p, p, 0x55), pz = _mm_shuffle_ps(p, p, 0xAA);
    // Adds in the order of place_point: x and y rows, then the z row, then the translation.
    // Another order could round differently from the strict form.
    X87Lanes q = x87_lanes_add(x87_lanes_mul(px, m0), x87_lanes_mul(py, m1));
    q = x87_lanes_add(x87_lanes_add(q, x87_lanes_mul(pz, m2)), m3);
    lo = x87_lanes_min(q, lo);
    hi = x87_lanes_max(q, hi);
  }
  x87_lanes_store(box, lo);
  x87_lanes_store(box + 4, hi);
  // After a refusal pose runs pose_strict, which makes the positions, normals, group boxes and box
  // again from the segments. The upload has not been touched yet.
  if (!x87_window_close(saved, nan)) {
    ++t_counts.redone;
    return false;
  }
  ++t_counts.packed;
  // With the fourth column cleared the minimum's last lane came out as min(0, 1) = 0, while the
  // strict form leaves 1 there.
  box[3] = box[7] = 1.0f;
  for (int32_t v = 0; v < 2 * n; ++v) memcpy(r->upload + 3 * v, m->positions[v], 12);
  return true;
}

// The octree must hold r->box for the object, since the move names it as the old box; hence the
// two checks. The move comes before the upload, so a failed move leaves the drawn mesh as it was.
int pose(RibbonActor* r) {
  if (!r->box_registered || r->object_dropped) return ZARN_EINVAL;
  float box[8];
  if (!pose_lanes(r, box)) {
    int rc = pose_strict(r, box);
    if (rc != ZARN_OK) return rc;
  }
  int rc = octree_move(r, r->box, box);
  if (rc != ZARN_OK) return rc;
  // Recorded only after the move succeeded, so r->box stays the box the tree really holds.
  memcpy(r->box, box, sizeof box);
  const MeshNeighbourOps* mn = mesh_neighbours();
  return mn->mesh_update(mn->context, r->dyn_mesh, r->upload, 24 * r->mesh.count) ? ZARN_OK : ZARN_EIO;
}

// d (1 - Lr / |d|), or d itself without a rest length; a zero d pulls nowhere.
[[gnu::always_inline]] inline void tension_term(const float d[4], float rest_length, bool with_rest, float out[4]) {
  if (!with_rest) {
    memcpy(out, d, 16);
    return;
  }
  float len = length3(d);
  if (x87_equal_f32(len, 0.0f)) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  // Leaves only the stretch beyond the rest length. With a rest length of 8, a d of length 10
  // gives k = 0.2 and a pull of 2; at 8 there is no pull, and at 4 k is -1, which pushes the
  // segments apart.
  float k = sub(1.0f, div(rest_length, len));
  for (int i = 0; i < 3; ++i) out[i] = mul(d[i], k);
  out[3] = 0.0f;
}

// The accelerations of the interior segments, the loop built once for each tension form.
// The accelerations of the interior segments first..end - 1, the loop built once for each
// tension form.
template <bool with_rest>
void accelerations(RibbonSim* s, float h, int32_t first, int32_t end) {
  RibbonSegment* g = s->segments;
  const float t = s->tension, kk = s->stiffness;
  // rest is a fraction of the segment spacing: a spacing of 10 with rest 0.8 gives a rest length
  // of 8.
  const float rest_length = mul(s->length, s->rest);
  const float ht = mul(h, t);
  // Reads both neighbours of i, so first must be at least 1 and end at most n - 1. The two end
  // segments get no acceleration, which is what holds the strip up.
  for (int32_t i = first; i < end; ++i) {
    float d1[4], d2[4], t1[4], t2[4];
    for (int k = 0; k < 3; ++k) {
      d1[k] = sub(g[i - 1].centre[k], g[i].centre[k]);
      d2[k] = sub(g[i + 1].centre[k], g[i].centre[k]);
    }
    d1[3] = d2[3] = 0.0f;
    tension_term(d1, rest_length, with_rest, t1);
    tension_term(d2, rest_length, with_rest, t2);
    float* a = s->accelerations[i];
    for (int k = 0; k < 3; ++k) {
      float spring = mul(t, add(t1[k], t2[k]));
      // The same sum as the spring, taken over velocities and scaled by h. Without a rest length
      // the two together are the tension at the positions the segments would reach after h.
      float shear = mul(ht, sub(add(g[i - 1].velocity[k], g[i + 1].velocity[k]), mul(2.0f, g[i].velocity[k])));
      a[k] = sub(add(spring, shear), mul(s->damping, g[i].velocity[k]));
    }
    a[2] = add(a[2], kGravity);
    // Angle and rate follow the scheme of centre and velocity: bend is the spring part, spin the
    // part looking h ahead, with the stiffness in place of the tension.
    float bend = sub(add(g[i - 1].angle, g[i + 1].angle), mul(2.0f, g[i].angle));
    float spin = sub(add(g[i - 1].rate, g[i + 1].rate), mul(2.0f, g[i].rate));
    s->angular[i] = sub(mul(kk, add(bend, mul(h, spin))), mul(s->twist_damping, g[i].rate));
    // The push goes in after gravity and the twist after the damping. sim_step_lanes adds in the
    // same order, which it needs to give the same bits.
    for (int k = 0; k < 3; ++k) a[k] = add(a[k], g[i].push[k]);
    s->angular[i] = add(s->angular[i], g[i].twist);
  }
}

struct StepConstants {
  float h, b, w, bh3t, kh3;
};

// The constants of an implicit step. A segment's own change also weakens the pull on it, which
// gives the divisor 1 + 2 h h t; the neighbours' changes are estimated from their accelerations,
// which gives the h cubed terms. With h = 1/60 and tension 500 the divisor is about 1.278 and b
// about 0.783; stiffness 2400 gives w of about 2.333. The larger the tension or the step, the more
// the change is damped, so a stiff strip does not blow up.
StepConstants step_constants(const RibbonSim* s, float h) {
  const float h2 = mul(h, h), h3 = mul(h2, h);
  const float b = x87_rcp_refined_f32(add(1.0f, mul(mul(2.0f, h2), s->tension)));
  const float w = add(1.0f, mul(mul(2.0f, h2), s->stiffness));
  return {h, b, w, mul(mul(b, h3), s->tension), mul(s->stiffness, h3)};
}

// The update of the interior segments first..end - 1 from the accelerations.
void update(RibbonSim* s, const StepConstants& c, int32_t first, int32_t end) {
  RibbonSegment* g = s->segments;
  const float h = c.h;
  for (int32_t i = first; i < end; ++i) {
    const float* a = s->accelerations[i];
    for (int k = 0; k < 3; ++k) {
      // For segment 1 and segment n - 2 one of these neighbours is an end of the strip, whose
      // acceleration must have been set to zero.
      float near = add(s->accelerations[i - 1][k], s->accelerations[i + 1][k]);
      g[i].velocity[k] = add(g[i].velocity[k], mul(c.b, add(mul(h, a[k]), mul(c.bh3t, near))));
      // Uses the velocity just updated, not the old one; the angle below does the same with the
      // rate.
      g[i].centre[k] = add(g[i].centre[k], mul(g[i].velocity[k], h));
    }
    float near = add(s->angular[i - 1], s->angular[i + 1]);
    float dw = div(add(mul(h, s->angular[i]), div(mul(c.kh3, near), c.w)), c.w);
    g[i].rate = add(g[i].rate, dw);
    g[i].angle = add(g[i].angle, mul(h, g[i].rate));
  }
}

// Every acceleration is taken from the old state before any segment moves, so the two loops cannot
// be merged. The clearing gives the fixed ends the zeros that update reads.
void sim_step_strict(RibbonSim* s, float h) {
  const int32_t n = s->count;
  memset(s->accelerations, 0, (size_t)n * 16);
  memset(s->angular, 0, (size_t)n * 4);
  if (x87_equal_f32(s->rest, 0.0f))
    accelerations<false>(s, h, 1, n - 1);
  else
    accelerations<true>(s, h, 1, n - 1);
  update(s, step_constants(s, h), 1, n - 1);
}

// Windows of the packed step cover chunks of the interior, so that a value the packed form
// cannot take (a denormal result, say) sends only its chunk through the strict loops; the
// last chunk takes in a short remainder.
constexpr int32_t kChunk = 64;

template <typename Body>
void chunks(int32_t n, Body body) {
  for (int32_t first = 1; first < n - 1;) {
    int32_t end = first + kChunk;
    // A chunk ends early only if at least 4 segments remain for the next. With n = 70 the chunks
    // are 1 to 64 and 65 to 68; with n = 69 three would be left over, so one chunk takes all 67.
    // blocks depends on that minimum of 4.
    if (end > n - 1 - 4) end = n - 1;
    body(first, end);
    first = end;
  }
}

// sim_step_strict four segments at a time, a window for each chunk and each loop: a chunk's
// packed accelerations and updated segments are kept when its window closes clean, and the
// strict loops run for the chunk otherwise. With a rest length the strict form runs.
bool sim_step_lanes(RibbonSim* s, float h) {
  const int32_t n = s->count;
  if (!t_lanes_on || n < kLanesMin || !x87_equal_f32(s->rest, 0.0f) || !x87_lanes_ready()) return false;
  // The constants of both loops, strictly, as the strict loops make them.
  const float t = s->tension, kk = s->stiffness;
  (void)mul(s->length, s->rest);  // made there too, and so raises what it raises
  const float ht = mul(h, t);
  const StepConstants sc = step_constants(s, h);
  RibbonSegment* g = s->segments;
  float* row[kRows];
  for (int r = 0; r < kRows; ++r) row[r] = s->rows + (size_t)r * (size_t)n;
  // Spreads the segments into one row for each component, so that four neighbours load at once.
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      row[kC0 + k][i] = g[i].centre[k];
      row[kV0 + k][i] = g[i].velocity[k];
      row[kP0 + k][i] = g[i].push[k];
    }
    row[kAngle][i] = g[i].angle;
    row[kRate][i] = g[i].rate;
    row[kTwist][i] = g[i].twist;
  }
  // The packed update reads these row ends as the accelerations of the fixed ends; the arrays
  // below get the same zeros for chunks that run the strict update.
  for (int r = kA0; r <= kAw; ++r) row[r][0] = row[r][n - 1] = 0.0f;
  memset(s->accelerations[0], 0, 16);
  memset(s->accelerations[n - 1], 0, 16);
  s->angular[0] = s->angular[n - 1] = 0.0f;

  // The interior accelerations.
  chunks(n, [&](int32_t first, int32_t end) {
    const uint32_t saved = x87_window_open();
    const X87Lanes T = x87_lanes_set1(t), HT = x87_lanes_set1(ht), D = x87_lanes_set1(s->damping);
    const X87Lanes KK = x87_lanes_set1(kk), TD = x87_lanes_set1(s->twist_damping), H = x87_lanes_set1(h);
    const X87Lanes G = x87_lanes_set1(kGravity), TWO = x87_lanes_set1(2.0f);
    X87Lanes nan = x87_lanes_none();
    blocks(first, end, [&](int32_t i) {
      for (int k = 0; k < 3; ++k) {
        const float* c = row[kC0 + k] + i;
        const float* v = row[kV0 + k] + i;
        const X87Lanes c0 = x87_lanes_load(c), v0 = x87_lanes_load(v);
        // The loads at c - 1 and c + 1 stay inside the row because chunks covers only segments 1
        // to n - 2.
        const X87Lanes d1 = x87_lanes_sub(x87_lanes_load(c - 1), c0), d2 = x87_lanes_sub(x87_lanes_load(c + 1), c0);
        const X87Lanes spring = x87_lanes_mul(T, x87_lanes_add(d1, d2));
        const X87Lanes near = x87_lanes_add(x87_lanes_load(v - 1), x87_lanes_load(v + 1));
        const X87Lanes shear = x87_lanes_mul(HT, x87_lanes_sub(near, x87_lanes_mul(TWO, v0)));
        X87Lanes a = x87_lanes_sub(x87_lanes_add(spring, shear), x87_lanes_mul(D, v0));
        if (k == 2) a = x87_lanes_add(a, G);
        a = x87_lanes_add(a, x87_lanes_load(row[kP0 + k] + i));
        nan = x87_lanes_nan(nan, a);
        x87_lanes_store(row[kA0 + k] + i, a);
      }
      const float* an = row[kAngle] + i;
      const float* ra = row[kRate] + i;
      const X87Lanes an0 = x87_lanes_load(an), ra0 = x87_lanes_load(ra);
      const X87Lanes bend =
          x87_lanes_sub(x87_lanes_add(x87_lanes_load(an - 1), x87_lanes_load(an + 1)), x87_lanes_mul(TWO, an0));
      const X87Lanes spin =
          x87_lanes_sub(x87_lanes_add(x87_lanes_load(ra - 1), x87_lanes_load(ra + 1)), x87_lanes_mul(TWO, ra0));
      X87Lanes wa = x87_lanes_sub(x87_lanes_mul(KK, x87_lanes_add(bend, x87_lanes_mul(H, spin))), x87_lanes_mul(TD, ra0));
      wa = x87_lanes_add(wa, x87_lanes_load(row[kTwist] + i));
      nan = x87_lanes_nan(nan, wa);
      x87_lanes_store(row[kAw] + i, wa);
    });
    if (x87_window_close(saved, nan)) {
      ++t_counts.packed;
      // The results go to the arrays as well as the rows: this chunk's update may have to run in
      // the strict form, which reads the arrays.
      for (int32_t i = first; i < end; ++i) {
        for (int k = 0; k < 3; ++k) s->accelerations[i][k] = row[kA0 + k][i];
        s->accelerations[i][3] = 0.0f;
        s->angular[i] = row[kAw][i];
      }
    } else {
      ++t_counts.redone;
      // The strict loop writes only three components, so the fourth is cleared here as the packed
      // branch does.
      memset(s->accelerations[first], 0, 16 * (size_t)(end - first));
      // Reads the segments themselves, which still hold the old state: no chunk is updated until
      // all the accelerations are done.
      accelerations<false>(s, h, first, end);
      for (int32_t i = first; i < end; ++i) {
        // Copied back to the rows, since the packed update reads this chunk and the edges of its
        // neighbours from there.
        for (int k = 0; k < 3; ++k) row[kA0 + k][i] = s->accelerations[i][k];
        row[kAw][i] = s->angular[i];
      }
    }
  });
  // The interior update; a strict chunk steps its segments in place, which no other chunk
  // reads (the packed ones read the rows).
  chunks(n, [&](int32_t first, int32_t end) {
    const uint32_t saved = x87_window_open();
    const X87Lanes H = x87_lanes_set1(h), B = x87_lanes_set1(sc.b), BH3T = x87_lanes_set1(sc.bh3t);
    const X87Lanes KH3 = x87_lanes_set1(sc.kh3), W = x87_lanes_set1(sc.w);
    X87Lanes nan = x87_lanes_none();
    blocks(first, end, [&](int32_t i) {
      for (int k = 0; k < 3; ++k) {
        const float* a = row[kA0 + k] + i;
        const X87Lanes near = x87_lanes_add(x87_lanes_load(a - 1), x87_lanes_load(a + 1));
        const X87Lanes dv =
            x87_lanes_mul(B, x87_lanes_add(x87_lanes_mul(H, x87_lanes_load(a)), x87_lanes_mul(BH3T, near)));
        const X87Lanes v = x87_lanes_add(x87_lanes_load(row[kV0 + k] + i), dv);
        const X87Lanes c = x87_lanes_add(x87_lanes_load(row[kC0 + k] + i), x87_lanes_mul(v, H));
        nan = x87_lanes_nan(x87_lanes_nan(nan, v), c);
        // Kept apart from the old velocities: a block moved back to fit the end reads some
        // segments again, and would otherwise add dv to them twice.
        x87_lanes_store(row[kNV0 + k] + i, v);
        x87_lanes_store(row[kNC0 + k] + i, c);
      }
      const float* wa = row[kAw] + i;
      const X87Lanes near = x87_lanes_add(x87_lanes_load(wa - 1), x87_lanes_load(wa + 1));
      const X87Lanes dw = x87_lanes_div(
          x87_lanes_add(x87_lanes_mul(H, x87_lanes_load(wa)), x87_lanes_div(x87_lanes_mul(KH3, near), W)), W);
      const X87Lanes rate = x87_lanes_add(x87_lanes_load(row[kRate] + i), dw);
      const X87Lanes angle = x87_lanes_add(x87_lanes_load(row[kAngle] + i), x87_lanes_mul(H, rate));
      nan = x87_lanes_nan(x87_lanes_nan(nan, rate), angle);
      x87_lanes_store(row[kNRate] + i, rate);
      x87_lanes_store(row[kNAngle] + i, angle);
    });
    if (!x87_window_close(saved, nan)) {
      ++t_counts.redone;
      // Nothing packed has reached the segments of this chunk yet, so the strict update starts
      // from their old state.
      update(s, sc, first, end);
      return;
    }
    ++t_counts.packed;
    for (int32_t i = first; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        g[i].velocity[k] = row[kNV0 + k][i];
        g[i].centre[k] = row[kNC0 + k][i];
      }
      g[i].rate = row[kNRate][i];
      g[i].angle = row[kNAngle][i];
    }
  });
  return true;
}

void sim_step(RibbonSim* s, float h) {
  if (!sim_step_lanes(s, h)) sim_step_strict(s, h);
  RibbonSegment* g = s->segments;
  // Pushes and twists last for one step. Clearing covers the ends too, where contacts may leave
  // some although the ends do not move.
  for (int32_t i = 0; i < s->count; ++i) {
    memset(g[i].push, 0, sizeof g[i].push);
    g[i].twist = 0.0f;
  }
}

// The count must be set first. After a failure the arrays already made stay in s for sim_free.
int sim_alloc(RibbonSim* s) {
  const size_t n = (size_t)s->count;
  s->segments = (RibbonSegment*)calloc(n, sizeof(RibbonSegment));
  s->accelerations = (float(*)[4])calloc(n, 16);
  s->angular = (float*)calloc(n, 4);
  s->rows = (float*)calloc(n * kRows, 4);
  return s->segments && s->accelerations && s->angular && s->rows ? ZARN_OK : ZARN_ENOMEM;
}

// Both ways of making a ribbon run this before the count sizes any allocation; in the replay case
// the count comes straight from the stream.
int count_check(int32_t n) {
  if (n < (int32_t)RIBBON_SEGMENTS_MIN) return ZARN_EINVAL;
  if (n > (int32_t)RIBBON_SEGMENTS_MAX) return ZARN_EOVERFLOW;
  return ZARN_OK;
}

// A replayed ribbon must take the id in its record; a new one leaves id unused and lets the
// registry choose.
struct Registration {
  bool recorded;
  uint32_t id;
};

// Makes the shell without simulation or mesh: it borrows the object, then registers and binds the
// actor. On success the caller owns the ribbon through its lifetime and must use undo for later
// failures.
int ribbon_make(const ActorScriptContext* ctx, WorldObject* o, const Registration& reg, RibbonActor** out) {
  RibbonActor* r = (RibbonActor*)calloc(1, sizeof *r);
  if (!r) return ZARN_ENOMEM;
  r->lifetime = {1, ribbon_free, r};
  r->octree = ctx->spawn->octree;
  r->draw_record = ctx->spawn->constants;
  r->module = ctx->spawn->module;
  r->context = ctx;
  // The simulation does not read these words; they are only written to the replay record and read
  // back.
  r->words[0] = x87_bits32(100.0f);
  r->words[1] = 12;
  if (!world_object_borrow(o)) {
    // Nothing has been borrowed or registered yet, so a plain free is enough.
    free(r);
    return ZARN_EBUSY;
  }
  r->object = o;
  r->object_held = 1;
  int rc = reg.recorded ? actor_register_as(ctx->registry, &r->actor, RIBBON_BUCKET, RIBBON_CLASS, reg.id)
                        : actor_register(ctx->registry, &r->actor, RIBBON_BUCKET, RIBBON_CLASS);
  if (rc == ZARN_OK) rc = actor_bind(&r->actor, RIBBON_KIND, r, o, &r->lifetime);
  if (rc != ZARN_OK) {
    // The object is held by now, so the failure goes through the lifetime, whose callback returns
    // it.
    actor_lifetime_release(&r->lifetime);
    return rc;
  }
  *out = r;
  return ZARN_OK;
}

// A ribbon that failed after registration is taken down again.
int undo(RibbonActor* r, int rc) {
  // The caller gets the first failure, not the result of retiring. If retirement is blocked, the
  // ribbon stays registered with its error set and refuses to step or draw.
  latch(r, rc);
  Actor* slot = &r->actor;
  ribbon_retire(&slot);
  return rc;
}

int gates(RibbonActor* r, int32_t triangle) {
  if (r->retiring) return ZARN_EBUSY;
  if (r->error) return r->error;
  // The callers have turned negative indices away already. With 16 segments the last triangle is
  // 29, which belongs to segment 14.
  if ((uint64_t)(triangle / 2) >= (uint64_t)r->sim.count || (uint64_t)triangle >= r->mesh.triangles)
    return ZARN_ERANGE;
  return ZARN_OK;
}

}  // namespace

// The values are matched to the fields by position, so reordering RibbonParams changes the
// defaults without a warning.
void ribbon_params_default(RibbonParams* p) {
  if (!p) return;
  *p = {500.0f, 1.0f, 2400.0f, 0.1f, 0.1f, 10.0f, 0.0f, 16, -1};
}

int ribbon_param_set(RibbonParams* p, uint32_t key, bool is_int, int32_t iv, float fv) {
  if (!p || key >= RIBBON_PARAM_COUNT) return ZARN_EINVAL;
  // Keys 0 to 6 index the table below, so its order is part of the interface. A whole number is
  // accepted and converted: key 0 with 500 sets the tension to 500.0.
  if (key <= 6) {
    float* f[7] = {&p->tension, &p->damping, &p->stiffness, &p->twist_damping, &p->push_gain, &p->twist_gain, &p->rest};
    *f[key] = is_int ? x87_i32_to_f32(iv) : fv;
    return ZARN_OK;
  }
  // The two integer settings refuse a float instead of cutting it down. The range of the count is
  // not checked until ribbon_create.
  if (!is_int) return ZARN_EINVAL;
  (key == 7 ? p->count : p->object) = iv;
  return ZARN_OK;
}

// The cast holds only while the actor lies at the very start of RibbonActor. The second test
// checks this, since actor_bind was given the ribbon's own address as the kind object.
RibbonActor* ribbon_of(const Actor* a) {
  if (!a || a->kind != RIBBON_KIND || actor_kind_object(a) != (const void*)a) return nullptr;
  return (RibbonActor*)(uintptr_t)a;
}

// The slot must come in empty and is filled only on success. The checks and the quad come before
// ribbon_make, so a bad count or model is refused before anything is claimed; from there on
// failures go through undo.
int ribbon_create(Actor** slot, const ActorScriptContext* ctx, WorldObject* o, const RibbonParams* p) {
  if (!slot || *slot || !p || !context_ok(ctx) || !o || o->actor) return ZARN_EINVAL;
  int rc = count_check(p->count);
  if (rc != ZARN_OK) return rc;
  ModelQuad q;
  rc = model_quad_extract(o, 0, &q);
  if (rc != ZARN_OK) return rc;
  RibbonActor* r = nullptr;
  rc = ribbon_make(ctx, o, {false, 0}, &r);
  if (rc != ZARN_OK) return rc;
  if (!(o->lit.state & WORLD_OBJECT_SET_MEMBER)) {
    rc = world_object_set_add(ctx->set, o);
    if (rc != ZARN_OK) return undo(r, rc);
  }
  RibbonSim* s = &r->sim;
  s->count = p->count;
  s->tension = p->tension;
  s->damping = p->damping;
  s->stiffness = p->stiffness;
  s->twist_damping = p->twist_damping;
  s->push_gain = p->push_gain;
  // The parameter is in millionths, so the default 10 is stored as 0.00001. The replay record
  // holds the scaled value, which is why reading it back does not scale again.
  s->twist_gain = mul(p->twist_gain, kTwistGainUnit);
  s->rest = p->rest;
  float edge[4] = {sub(q.positions[1][0], q.positions[0][0]), sub(q.positions[1][1], q.positions[0][1]),
                   sub(q.positions[1][2], q.positions[0][2]), 0.0f};
  // Spacing along the edge from corner 0 to corner 1: an edge of 300 with 16 segments has 15 gaps
  // of 20.
  s->length = div(length3(edge), x87_i32_to_f32(p->count - 1));
  rc = sim_alloc(s);
  if (rc == ZARN_OK) rc = mesh_build(&r->mesh, &q, (uint32_t)p->count);
  if (rc == ZARN_OK) rc = mesh_open(r);
  if (rc != ZARN_OK) return undo(r, rc);
  const uint32_t n = (uint32_t)p->count;
  // Each centre starts half way between its two rail vertices, with zero velocity, angle and rate
  // from the calloc.
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k)
      s->segments[i].centre[k] = mul(add(r->mesh.positions[i][k], r->mesh.positions[n + i][k]), 0.5f);
    s->segments[i].centre[3] = 1.0f;
  }
  // Taken from column 0 alone and used for every segment, so a quad that narrows along its length
  // is posed with the width of its first end. pose needs both half-widths.
  for (int k = 0; k < 3; ++k) {
    r->half1[k] = sub(r->mesh.positions[n][k], s->segments[0].centre[k]);
    r->half0[k] = sub(r->mesh.positions[0][k], s->segments[0].centre[k]);
  }
  rc = pose(r);
  if (rc != ZARN_OK) return undo(r, rc);
  // Comes after the last step that can fail, so a failed create does not reach it.
  world_object_state_set(o, (o->lit.state & ~0x22u) | 0x44u);
  *slot = &r->actor;
  return ZARN_OK;
}

int ribbon_spawn(const ActorScriptContext* ctx, WorldObject* self, const RibbonParams* p) {
  if (!ctx || !ctx->spawn || !p) return ZARN_EINVAL;
  WorldObject* o = nullptr;
  int rc = spawn_object_take(ctx->spawn, self, (uint32_t)p->object, kBlockedClasses, 4, &o);
  // A take that succeeds without an object returns ZARN_OK, and no ribbon is made.
  if (rc != ZARN_OK || !o) return rc;
  // The pointer is dropped on return: the caller gets no handle, and the ribbon lives on through
  // the registry.
  Actor* made = nullptr;
  return ribbon_create(&made, ctx, o, p);
}

int ribbon_step(Actor* a, const PhysicsStepRate* rate) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !a->bound) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  const uint32_t hz = physics_rate_value(rate);
  // At 90 the step is accepted only from inside the registry's own running step at that rate;
  // other rates may come from outside it.
  if (hz == 90) {
    const ActorRegistry* g = a->registry;
    if (!g || g->stepping_rate != 90 || !g->step_running) return ZARN_EBUSY;
  }
  if (r->retiring) return ZARN_EBUSY;
  if (r->error) return r->error;
  // Zero goes with any rate, while another value must equal this step's. It is cleared after the
  // simulation has moved, even if the pose then fails.
  if (a->velocity_rate != 0 && a->velocity_rate != hz) return ZARN_EBUSY;
  sim_step(&r->sim, rate->step_seconds);
  a->velocity_rate = 0;
  return latch(r, pose(r));
}

int ribbon_update(Actor* a) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !a->bound) return ZARN_EINVAL;
  // While the registry steps at a rate of its own, ribbon_step moves the strip; moving it here too
  // would advance it twice in a frame.
  if (a->registry && a->registry->stepping_rate) return ZARN_OK;
  if (r->retiring) return ZARN_EBUSY;
  if (r->error) return r->error;
  if (a->velocity_rate != 0 && a->velocity_rate != 60) return ZARN_EBUSY;
  int32_t hz = 0;
  int rc = game_module_step_rate_get(r->module, &hz);
  if (rc != ZARN_OK) return rc;
  if (hz <= 0) return ZARN_EINVAL;
  // One whole step for each update, sized by the module's rate: 60 gives about 0.0167 seconds.
  sim_step(&r->sim, div(1.0f, x87_i32_to_f32(hz)));
  a->velocity_rate = 0;
  return latch(r, pose(r));
}

int ribbon_motion_get(Actor* a, ControllerContact* contact) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !contact) return ZARN_EINVAL;
  const int32_t tri = contact->segment;
  // A negative segment means the contact has no triangle; it is left as it is and counts as
  // success.
  if (tri < 0) return ZARN_OK;
  int rc = gates(r, tri);
  if (rc != ZARN_OK) return rc;
  const RibbonSegment* s = &r->sim.segments[tri / 2];
  const float* m = r->object->lit.transform;
  // The twist rate turns about the object's own x axis, so the world spin is the rate times the
  // first row of the transform.
  const float spin[4] = {s->rate, 0.0f, 0.0f, 0.0f};
  float w[4], at[4], v[4];
  mul_rows3(spin, m, w);
  place_point(s->centre, m, at);
  mul_rows3(s->velocity, m, v);
  float lever[4] = {sub(contact->point[0], at[0]), sub(contact->point[1], at[1]), sub(contact->point[2], at[2]),
                    0.0f};
  float along[4];
  cross3(lever, w, along);
  for (int k = 0; k < 3; ++k) {
    // Added to what the contact already holds, so the caller must have set both vectors
    // beforehand.
    contact->velocity[k] = add(contact->velocity[k], add(along[k], v[k]));
    contact->angular[k] = add(contact->angular[k], w[k]);
  }
  return ZARN_OK;
}

// Changes no velocity itself: it leaves a push and a twist on the segment, and the next sim_step
// uses them. Direction and normal come from the latest pose.
int ribbon_contact_apply(Actor* a, const ControllerContact* contact, const float impulse[4]) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !contact) return ZARN_EINVAL;
  const int32_t tri = contact->segment;
  if (tri < 0) return ZARN_OK;
  int rc = gates(r, tri);
  if (rc != ZARN_OK) return rc;
  if (!impulse) return ZARN_EINVAL;
  const float* m = r->object->lit.transform;
  const float* origin = m + 12;
  float u0[4], n[4];
  mul_rows3(r->half0, m, u0);
  normalise3(u0, u0);
  mul_rows3(r->mesh.normals[tri], m, n);
  RibbonSegment* s = &r->sim.segments[tri / 2];
  float j[4];
  // Brings the impulse into the object's space, where the segments move. The origin counts only in
  // proportion to impulse[3]; with 0 there the impulse is a plain direction.
  for (int k = 0; k < 3; ++k) j[k] = sub(impulse[k], mul(impulse[3], origin[k]));
  for (int k = 0; k < 3; ++k) {
    // The dot product with row k is the transposed rotation, which undoes the transform only while
    // its rows are perpendicular and of unit length.
    const float* row = m + 4 * k;
    float local = add(add(mul(j[0], row[0]), mul(j[1], row[1])), mul(j[2], row[2]));
    // Adds up, so several contacts on one segment before a step all count.
    s->push[k] = add(s->push[k], mul(r->sim.push_gain, local));
  }
  float across = add(add(add(mul(impulse[0], u0[0]), mul(impulse[1], u0[1])), mul(impulse[2], u0[2])),
                     mul(impulse[3], u0[3]));
  float lever[4] = {sub(contact->point[0], origin[0]), sub(contact->point[1], origin[1]),
                    sub(contact->point[2], origin[2]), 0.0f};
  s->twist = add(s->twist, mul(mul(r->sim.twist_gain, across), dot3(lever, n)));
  return ZARN_OK;
}

int ribbon_collide(Actor* a, CollisionQuery* q) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !q || !a->bound) return ZARN_EINVAL;
  // Queries of another mode are left untouched and succeed.
  if (q->mode != (int32_t)COLLISION_MODE_ACTORS) return ZARN_OK;
  if (r->retiring) return ZARN_EBUSY;
  if (r->error) return r->error;
  const WorldObject* o = r->object;
  const MeshNeighbourOps* mn = mesh_neighbours();
  const ModelGeometry* geometry = o->model_link ? mn->model_geometry(mn->context, o->model_link) : nullptr;
  if (!geometry || geometry->part_count == 0) return ZARN_ENODATA;
  const ActorNeighbourOps* ops = actor_neighbours();
  // Hits are reported under the model's last part, together with that part's surface.
  const int32_t part = (int32_t)geometry->part_count - 1;
  int32_t surface = -1;
  int rc = ops->object_part_surface(ops->context, o, geometry->part_count, part, &surface);
  if (rc != ZARN_OK) return rc;
  // Checked before the subtraction and the pointer offset below, which a count above the capacity
  // would break.
  if (q->capacity > COLLISION_HITS_MAX || q->count > q->capacity) return ZARN_EINVAL;
  if (x87_equal_f32(o->lit.part_scale, 0.0f)) return ZARN_EINVAL;
  // The first shape present wins: spheres, then a segment, then a volume. A query with none of
  // them is refused.
  auto* test = q->spheres ? ops->triangles_spheres
               : q->segment ? ops->triangles_swept
               : q->volume  ? ops->triangles_box
                            : nullptr;
  if (!test) return ZARN_EINVAL;
  const RibbonMesh* m = &r->mesh;
  const TriangleList list = {m->triangles, 2 * m->count, m->groups, m->indices,
                             m->positions, m->normals,   m->group_boxes, nullptr};
  const float* t = o->lit.transform;
  const uint64_t room = q->capacity - q->count;
  CollisionHit* hits = q->hits + q->count;
  uint64_t found = 0;
  rc = test(ops->context, q, &list, t, div(1.0f, o->lit.part_scale), hits, room, &found);
  // The count is not raised in this case, so the hits already written past it are not part of the
  // query's results.
  if (rc == ZARN_OK && found > room) rc = ZARN_ENOSPC;
  if (rc != ZARN_OK) return rc;
  // The tests are handed the transform and answer in the object's space, so points and normals are
  // turned to world space here. The count goes up only after every new hit is complete.
  for (uint64_t i = 0; i < found; ++i) {
    CollisionHit* h = &hits[i];
    float p[4], nrm[4];
    place_point(h->point, t, p);
    mul_rows3(h->normal, t, nrm);
    nrm[3] = 0.0f;
    memcpy(h->point, p, sizeof p);
    memcpy(h->normal, nrm, sizeof nrm);
    h->object = r->object;
    h->part = part;
    h->surface = surface;
    h->source_kind = COLLISION_SOURCE_OBJECT;
  }
  q->count += found;
  return ZARN_OK;
}

namespace {

// Can be called again after a failure: each stage clears its own mark once it is through, so a
// later call goes on from the stage that failed.
int retire_step(RibbonActor* r, int* done) {
  *done = 0;
  Actor* a = &r->actor;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  // Stays set even if a stage below fails, so stepping, contacts and collisions answer ZARN_EBUSY
  // from here on.
  r->retiring = 1;
  if (r->dyn_mesh) {
    const MeshNeighbourOps* m = mesh_neighbours();
    if (!m->mesh_release(m->context, &r->dyn_mesh)) return ZARN_EBUSY;
    r->dyn_mesh = nullptr;
  }
  if (r->box_registered) {
    float own[8];
    object_box(r->object, own);
    // A dropped object has no old box in the tree to move from, so it is inserted again; otherwise
    // the strip's box is swapped for the object's own.
    if (r->object_dropped) {
      const ActorNeighbourOps* ops = actor_neighbours();
      if (!ops->octree_insert(ops->context, r->octree->octree, r->object, kObjectSlotKind, own)) return ZARN_ENOMEM;
      r->object->registered = 1;
      r->object_dropped = 0;
    } else {
      rc = octree_move(r, r->box, own);
      if (rc != ZARN_OK) return rc;
    }
    ++r->octree->changes;
    r->box_registered = 0;
  }
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(r->object);
  // Keeps ribbon_free from returning the object a second time.
  r->object_held = 0;
  *done = 1;
  // Must be last, after done is set: it may free the ribbon, and with it the actor.
  actor_lifetime_release(&r->lifetime);
  return ZARN_OK;
}

}  // namespace

int ribbon_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  RibbonActor* r = ribbon_of(*slot);
  if (!r) return ZARN_EINVAL;
  int done = 0;
  int rc = retire_step(r, &done);
  // After a failure the slot keeps the ribbon, so the caller can retry with the same slot.
  if (done) *slot = nullptr;
  return rc;
}

int ribbon_draw(Actor* a, void* draw_context) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !a->bound || !draw_context) return ZARN_EINVAL;
  if (r->error) return r->error;
  WorldObject* o = r->object;
  // A hidden object, or a strip whose mesh retirement has already released, draws nothing and
  // succeeds.
  if (!(o->lit.state & WORLD_OBJECT_DRAWABLE) || !r->dyn_mesh) return ZARN_OK;
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  // The view test uses the box of the last pose, not the object's own bounds, which do not follow
  // the strip.
  if (!s->section_shown(s->context, o) || !s->box_in_view(s->context, draw_context, r->box)) return ZARN_OK;
  const MeshNeighbourOps* m = mesh_neighbours();
  void* texture = nullptr;
  int rc = m->object_texture(m->context, o, &texture);
  if (rc != ZARN_OK) return rc;
  return m->mesh_draw_plain(m->context, draw_context, r->dyn_mesh, texture, o->lit.transform) ? ZARN_OK : ZARN_EIO;
}

// ---- replay record ------------------------------------------------------------------------------

namespace {

// Floats travel as their bits, so a replay restores the exact values.
void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

// The count and then eight floats, 36 bytes in all. The order must match the table in params_get.
void params_put(const RibbonSim* s, uint8_t* b) {
  const float v[8] = {s->tension, s->damping,    s->stiffness, s->twist_damping,
                      s->push_gain, s->twist_gain, s->rest,     s->length};
  store_le32(b, (uint32_t)s->count);
  for (int i = 0; i < 8; ++i) put_f(b + 4 + 4 * i, v[i]);
}

void params_get(const uint8_t* b, RibbonSim* s) {
  s->count = (int32_t)load_le32(b);
  float* v[8] = {&s->tension, &s->damping,    &s->stiffness, &s->twist_damping,
                 &s->push_gain, &s->twist_gain, &s->rest,     &s->length};
  for (int i = 0; i < 8; ++i) *v[i] = get_f(b + 4 + 4 * i);
}

// A segment's 80 bytes: its twenty words in order.
void segment_put(const RibbonSegment* s, uint8_t* b) {
  // The memory layout of RibbonSegment is the record format, so moving or resizing a field changes
  // what existing records mean.
  uint32_t w[20];
  memcpy(w, s, sizeof w);
  for (int i = 0; i < 20; ++i) store_le32(b + 4 * i, w[i]);
}

void segment_get(const uint8_t* b, RibbonSegment* s) {
  uint32_t w[20];
  for (int i = 0; i < 20; ++i) w[i] = load_le32(b + 4 * i);
  memcpy(s, w, sizeof w);
}

}  // namespace

int ribbon_replay_write(const Actor* a, void* stream) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !stream || !a->bound || a->klass != RIBBON_CLASS) return ZARN_EINVAL;
  if (r->error) return r->error;
  const ActorRegistry* g = a->registry;
  const ControllerNeighbourOps* n = controller_neighbours();
  // During a registry step only a stream that the neighbour accepts may be written, since the
  // segments may be changing.
  if (r->retiring || (g && g->stepping_rate && !n->stream_accepted(n->context, stream))) return ZARN_EBUSY;
  const WorldObject* o = actor_object(a);
  if (!o || o != r->object || !r->dyn_mesh || !r->upload || !r->sim.segments || !r->mesh.positions ||
      r->mesh.count != (uint64_t)r->sim.count)
    return ZARN_ENODATA;
  uint32_t handle = 0;
  if (!world_object_identity(r->context->spawn, o, &handle)) return ZARN_ENODATA;
  // Zeroed first, so any bytes of the head that are not filled below are written as zero.
  uint8_t head[RIBBON_RECORD_HEAD] = {};
  store_le16(head, RIBBON_CLASS);
  store_le16(head + 2, a->flags);
  store_le32(head + 4, a->id);
  store_le32(head + 8, handle);
  store_le32(head + 12, o->lit.state);
  params_put(&r->sim, head + 16);
  int rc = controller_record_write(stream, head, sizeof head);
  // Stops at the first failed write; what has gone out by then stays in the stream as an
  // incomplete record.
  for (int32_t i = 0; i < r->sim.count && rc == ZARN_OK; ++i) {
    uint8_t b[RIBBON_SEGMENT_SIZE];
    segment_put(&r->sim.segments[i], b);
    rc = controller_record_write(stream, b, sizeof b);
  }
  if (rc != ZARN_OK) return rc;
  uint8_t tail[RIBBON_RECORD_TAIL];
  // half1 comes first, then half0, then the words, 16 bytes each; ribbon_replay_read uses the same
  // offsets.
  for (int k = 0; k < 4; ++k) {
    put_f(tail + 4 * k, r->half1[k]);
    put_f(tail + 16 + 4 * k, r->half0[k]);
    store_le32(tail + 32 + 4 * k, r->words[k]);
  }
  return controller_record_write(stream, tail, sizeof tail);
}

// Checks the head, the object, the count and the bytes left before ribbon_make claims anything. A
// refusal still leaves the stream advanced past the head.
int ribbon_replay_read(Actor** slot, const ActorScriptContext* ctx, uint32_t bucket, void* stream) {
  if (!slot || *slot || !stream || !context_ok(ctx)) return ZARN_EINVAL;
  if (bucket != RIBBON_BUCKET) return ZARN_EINVAL;
  if (ctx->registry->stepping_rate || !world_tables_idle(ctx->spawn)) return ZARN_EBUSY;
  uint8_t head[RIBBON_RECORD_HEAD];
  int rc = controller_record_read(stream, head, sizeof head);
  if (rc != ZARN_OK) return rc;
  if (load_le16(head) != RIBBON_CLASS) return ZARN_EINVAL;
  WorldObject* o = world_handle_object(ctx->spawn, load_le32(head + 8), nullptr);
  if (!o || !o->model_link) return ZARN_ENODEV;
  if (o->retired || o->actor) return ZARN_EBUSY;
  RibbonSim header = {};
  params_get(head + 16, &header);
  rc = count_check(header.count);
  if (rc != ZARN_OK) return rc;
  const ControllerNeighbourOps* n = controller_neighbours();
  uint64_t left = 0;
  rc = n->stream_remaining(n->context, stream, &left);
  if (rc != ZARN_OK) return rc;
  // The bytes needed are known in advance: 16 segments take 16 * 80 = 1280 bytes plus the tail.
  // The cast keeps the product in 64 bits.
  if (left < (uint64_t)RIBBON_SEGMENT_SIZE * (uint64_t)header.count + RIBBON_RECORD_TAIL) return ZARN_ENODATA;
  ModelQuad q;
  rc = model_quad_extract(o, 0, &q);
  if (rc != ZARN_OK) return rc;
  RibbonActor* r = nullptr;
  rc = ribbon_make(ctx, o, {true, load_le32(head + 4)}, &r);
  if (rc != ZARN_OK) return rc;
  r->actor.flags = load_le16(head + 2);
  const uint32_t kept = WORLD_OBJECT_BINDING_KEEP;  // the object's own, not the record's
  world_object_state_set(o, (load_le32(head + 12) & ~kept) | (o->lit.state & kept));
  // Must come before sim_alloc, which takes the count from it and fills in the array pointers,
  // still null in the header.
  r->sim = header;
  rc = sim_alloc(&r->sim);
  for (int32_t i = 0; i < header.count && rc == ZARN_OK; ++i) {
    uint8_t b[RIBBON_SEGMENT_SIZE];
    rc = controller_record_read(stream, b, sizeof b);
    if (rc == ZARN_OK) segment_get(b, &r->sim.segments[i]);
  }
  uint8_t tail[RIBBON_RECORD_TAIL];
  if (rc == ZARN_OK) rc = controller_record_read(stream, tail, sizeof tail);
  // Supplies the uvs, colours and indices, which the record does not hold. Its positions are only
  // a start; pose replaces them from the recorded segments.
  if (rc == ZARN_OK) rc = mesh_build(&r->mesh, &q, (uint32_t)header.count);
  if (rc == ZARN_OK) rc = mesh_open(r);
  if (rc != ZARN_OK) return undo(r, rc);
  // Set before the pose, which widens every segment by these vectors.
  for (int k = 0; k < 4; ++k) {
    r->half1[k] = get_f(tail + 4 * k);
    r->half0[k] = get_f(tail + 16 + 4 * k);
    r->words[k] = load_le32(tail + 32 + 4 * k);
  }
  rc = pose(r);
  if (rc != ZARN_OK) return undo(r, rc);
  *slot = &r->actor;
  return ZARN_OK;
}

namespace {

int k_retire(Actor* a, int* done) {
  *done = 0;
  RibbonActor* r = ribbon_of(a);
  return r ? retire_step(r, done) : ZARN_EINVAL;
}
int k_sync(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int, float) { return ribbon_update(a); }
int k_draw(Actor* a, void* draw_context, void*, void*) { return ribbon_draw(a, draw_context); }
int k_pre_step(Actor* a, const PhysicsStepRate* rate) { return ribbon_step(a, rate); }
// Reports no velocity vectors here; the motion at a contact is given by k_motion_get.
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
// Scales a copy, all four components, and leaves the caller's impulse as it was.
int k_contact(Actor* a, void* contact, float* impulse, float scale) {
  float j[4];
  for (int k = 0; k < 4; ++k) j[k] = mul(impulse[k], scale);
  return ribbon_contact_apply(a, static_cast<const ControllerContact*>(contact), j);
}
ActorController* k_controller(Actor*) { return nullptr; }
// The strip has already moved in k_pre_step, so nothing is left to move in this stage.
int k_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_OK;
}
int k_stage(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
// Accepts only the world and course that the ribbon's own spawn context steps.
int k_references(Actor* a, void* world, void* course) {
  RibbonActor* r = ribbon_of(a);
  if (!r || !r->context || !r->context->spawn) return ZARN_EINVAL;
  const ActorSpawnContext* s = r->context->spawn;
  return s->step_world == world && s->step_course == course ? ZARN_OK : ZARN_EINVAL;
}
int k_part(const Actor*, const WorldObject* o, int32_t part, float out[16]) {
  return world_object_model_part_transform(o, part, out);
}
int k_motion_get(Actor* a, void* motion) { return ribbon_motion_get(a, static_cast<ControllerContact*>(motion)); }
float k_swing(Actor*) { return 0.0f; }

// Filled by position, so the entries must follow the field order of ActorKindOps.
const ActorKindOps kRibbonKind = {k_retire,     k_sync,    k_update,     k_draw,       k_pre_step,
                                  k_motion,     k_contact, k_controller, k_step,       k_stage,
                                  k_references, k_part,    k_motion_get, k_swing};

}  // namespace

const ActorKindOps* ribbon_kind_ops(void) { return &kRibbonKind; }

void ribbon_lanes_enable(bool on) { t_lanes_on = on; }
// Counts windows, not steps. With 16 segments a packed step closes two, one for the accelerations
// and one for the update, and the pose one more.
RibbonLaneCounts ribbon_lane_counts(void) { return t_counts; }
