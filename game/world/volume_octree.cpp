/*
 * Tests a solid stored as an octree of spheres against spheres, boxes, triangles and other such
 * solids, giving a hit flag, a push and a contact point. A volume is parsed, placed by a matrix
 * and scale, then queried; a query fetches the child masks, raw from the payload or decoded
 * through a shared cache, and walks down from the root. Mask bit c means child c exists, and a
 * zero mask marks a leaf. Sphere, box and volume walks stop at the first leaf touched, while the
 * triangle walk keeps the deepest. Level tables and cache buffers come from one replaceable
 * allocator.
 */
#include "game/world/volume_octree.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_bytes.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

using namespace world_bytes;

namespace {

float dot3(const float a[4], const float b[4]) { return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2])); }
void sub3(const float a[4], const float b[4], float out[4]) {
  out[0] = sub(a[0], b[0]);
  out[1] = sub(a[1], b[1]);
  out[2] = sub(a[2], b[2]);
  out[3] = 0.0f;
}
void cross3(const float a[4], const float b[4], float out[4]) {
  // Built in a local first, so out may be the same array as a or b.
  float r[4] = {sub(mul(a[1], b[2]), mul(a[2], b[1])), sub(mul(a[2], b[0]), mul(a[0], b[2])),
                sub(mul(a[0], b[1]), mul(a[1], b[0])), 0.0f};
  memcpy(out, r, sizeof r);
}
// p (x, y, z, w) through the rows of a row-major matrix.
void through(const float p[4], const float m[16], float out[4]) {
  float r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = add(add(add(mul(p[0], m[i]), mul(p[1], m[4 + i])), mul(p[2], m[8 + i])), mul(p[3], m[12 + i]));
  memcpy(out, r, sizeof r);
}

// Bits 2, 1 and 0 of the child number choose the signs of x, y and z, so child 5 is (1, -1, 1).
// Child 7 - c has all three bits flipped and lies opposite child c, which lets placing and the
// triangle order work out four corners and negate them for the rest.
void unit_corners(float corners[8][4]) {
  for (int c = 0; c < 8; ++c) {
    corners[c][0] = (c & 4) ? 1.0f : -1.0f;
    corners[c][1] = (c & 2) ? 1.0f : -1.0f;
    corners[c][2] = (c & 1) ? 1.0f : -1.0f;
    corners[c][3] = 0.0f;
  }
}

void child_centre(const VolumeOctree* v, uint32_t k, uint32_t c, const float parent[4], float out[4]) {
  // The offset comes from the child's level, so the table needs an entry for level_count itself.
  // The corners already carry the volume's scale, so the offset is not scaled again.
  float off = v->levels[k + 1].child_offset;
  for (int i = 0; i < 4; ++i) out[i] = add(parent[i], mul(v->corners[c][i], off));
}

// The masks a query reads: decoded through the cache when the volume is coded. The hint
// is the volume's own; a query does not write it back.
int masks_of(const VolumeOctree* v, const uint8_t** masks, VolumeMaskSlot** slot) {
  *masks = nullptr;
  // A caller that passes no slot gets no hold on the cached masks: they last only until that slot
  // is reused, which is enough for a query that fetches once.
  if (slot) *slot = nullptr;
  if (!v->compressed) {
    *masks = v->masks;
    return 0;
  }
  if (!v->cache || !v->cache->initialised) return ZARN_ENODEV;
  uint32_t hint = v->cache_hint;
  return volume_mask_cache_get(v->cache, v->identity, v->level_count, &hint, v->masks, v->mask_bytes, v->node_count,
                               masks, slot);
}

int usable(const VolumeOctree* v) { return v && v->levels; }

// --- sphere recursion -----------------------------------------------------------------

struct SphereWalk {
  const VolumeOctree* v;
  const uint8_t* masks;
  const float* q;
  float qr;
  float push[4];
  float point[4];
};

// Returns 1 at the first leaf the query sphere overlaps, in child order, so the push belongs to
// that leaf and not to the deepest one. An inner node only opens the way to its children: if all
// of them miss, the result is 0 although its own sphere was overlapped.
int sphere_node(SphereWalk* w, uint32_t k, const float centre[4], uint64_t pos) {
  const VolumeOctree* v = w->v;
  float R = add(mul(v->scale, v->levels[k].radius), w->qr);
  float d[4];
  for (int i = 0; i < 4; ++i) d[i] = sub(w->q[i], centre[i]);
  // The w difference counts in the distance, so a query centre needs the same w as the volume's
  // centre, which parsing sets to 1.
  float d2 = add(add(add(mul(d[0], d[0]), mul(d[1], d[1])), mul(d[2], d[2])), mul(d[3], d[3]));
  // Spheres that just touch are a miss.
  if (!lt(d2, mul(R, R))) return 0;
  if (k < v->level_count && w->masks[pos]) {
    uint8_t m = w->masks[pos];
    for (uint32_t c = 0; c < 8; ++c) {
      if (!(m & (1u << c))) continue;
      float cc[4];
      child_centre(v, k, c, centre, cc);
      // Child c lies c + 1 strides past its parent. With strides 1 and 8 the root's children are
      // at 1 to 8, and child 2 of the node at 3 is at 3 + 3 * 8 = 27.
      if (sphere_node(w, k + 1, cc, pos + (uint64_t)(c + 1) * v->levels[k].stride)) return 1;
    }
    return 0;
  }
  // Coinciding centres push nowhere: the point is the query centre.
  float n[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float len = 0.0f;
  if (!x87_equal_f32(d2, 0.0f)) {
    float h = x87_rsqrt_refined_f32(d2);
    for (int i = 0; i < 4; ++i) n[i] = mul(d[i], h);
    len = float_sqrt(d2);
  }
  // With node radius 10, query radius 5 and centres 12 apart, R is 15 and the push is 3 long, away
  // from the node. back is 2, which puts the point 10 from the node's centre, on its surface.
  float depth = sub(R, len);
  float back = sub(w->qr, depth);
  for (int i = 0; i < 4; ++i) {
    w->push[i] = mul(n[i], depth);
    w->point[i] = sub(w->q[i], mul(n[i], back));
  }
  return 1;
}

// push and point are written on a hit alone; after a miss the caller's arrays keep their contents.
int sphere_touch(const VolumeOctree* v, const uint8_t* masks, const VolumeSphere* s, float push[4], float point[4]) {
  SphereWalk w = {v, masks, s->centre, s->radius, {0, 0, 0, 0}, {0, 0, 0, 0}};
  int r = sphere_node(&w, 0, v->centre, 0);
  if (r) {
    memcpy(push, w.push, 16);
    memcpy(point, w.point, 16);
  }
  return r;
}

// --- box recursion --------------------------------------------------------------------

struct BoxWalk {
  const VolumeOctree* v;
  const uint8_t* masks;
  const float* lo;
  const float* hi;
  float push[4];
  float point[4];
};

// Descends like sphere_node, but each node is tested by volume_octree_box_node_step and the
// resulting push moves the volume out of the box, not the box.
int box_node(BoxWalk* w, uint32_t k, const float centre[4], uint64_t pos) {
  const VolumeOctree* v = w->v;
  float normal[4], point[4], depth;
  if (!volume_octree_box_node_step(centre, mul(v->scale, v->levels[k].radius), w->lo, w->hi, normal, point, &depth))
    return 0;
  if (k < v->level_count && w->masks[pos]) {
    uint8_t m = w->masks[pos];
    for (uint32_t c = 0; c < 8; ++c) {
      if (!(m & (1u << c))) continue;
      float cc[4];
      child_centre(v, k, c, centre, cc);
      if (box_node(w, k + 1, cc, pos + (uint64_t)(c + 1) * v->levels[k].stride)) return 1;
    }
    return 0;
  }
  for (int i = 0; i < 4; ++i) w->push[i] = mul(normal[i], depth);
  memcpy(w->point, point, 16);
  return 1;
}

// --- triangle recursion ---------------------------------------------------------------

struct TriangleWalk {
  const VolumeOctree* v;
  const uint8_t* masks;
  const float* a;
  const float* b;
  const float* c;
  float n[4];
  uint8_t order[8];
  // Lowest value of plane distance less radius so far. It starts at 0, so only a leaf that crosses
  // the plane can lower it, and a value below 0 at the end means a hit.
  float best;
  float push[4];
  float point[4];
};

// Solves for q's weights u and vv along the edges a-b and a-c, with borders counted as inside. For
// a (0,0,0), b (10,0,0), c (0,10,0) and q (2,3,0), det is -10000, u is 0.2 and vv is 0.3, so q is
// inside.
int inside_triangle(const TriangleWalk* w, const float q[4]) {
  float e1[4], e2[4], m[4], me2[4], qa[4], qae1[4];
  sub3(w->b, w->a, e1);
  sub3(w->c, w->a, e2);
  cross3(e1, e2, m);
  cross3(m, e2, me2);
  float det = dot3(e1, me2);
  // det is minus the squared length of the edges' cross product, so a value near 0 means a
  // triangle with next to no area; it contains nothing and the divisions below are avoided.
  if (lt(-1e-10f, det) && lt(det, 1e-10f)) return 0;
  if (x87_is_nan32(det)) return 0;
  sub3(q, w->a, qa);
  cross3(qa, e1, qae1);
  float u = divf(dot3(me2, qa), det);
  float vv = divf(dot3(m, qae1), det);
  if (lt(u, 0.0f) || lt(1.0f, u) || lt(vv, 0.0f) || lt(1.0f, add(u, vv))) return 0;
  if (x87_is_nan32(u) || x87_is_nan32(vv)) return 0;
  return 1;
}

// Tells whether the sphere at p is entered on the way from s to e. With length 10, t 12, a centre
// 3 off the line and r 5, the entry lies at 12 - 4 = 8, so the edge is reached. A centre that
// projects before s is a miss here, so triangle_node tests corner a on its own.
int edge_reached(const float s[4], const float e[4], const float p[4], float r) {
  float es[4], ps[4];
  sub3(e, s, es);
  sub3(p, s, ps);
  float len = float_sqrt(dot3(es, es));
  float t = divf(dot3(es, ps), len);
  if (lt(t, 0.0f)) return 0;
  float dist2 = sub(dot3(ps, ps), mul(t, t));
  float r2 = mul(r, r);
  if (lt(r2, dist2)) return 0;
  return le(sub(t, float_sqrt(sub(r2, dist2))), len);
}

void triangle_node(TriangleWalk* w, uint32_t k, const float p[4], uint64_t pos) {
  const VolumeOctree* v = w->v;
  float pa[4];
  sub3(p, w->a, pa);
  float d = dot3(pa, w->n);
  // A root centre behind the plane ends the query. This matters for the one-sided sweep; the
  // two-sided test has already turned the normal towards the centre.
  if (k == 0 && lt(d, 0.0f)) return;
  float r = mul(v->levels[k].radius, v->scale);
  // A node whose sphere reaches no deeper than the best leaf so far is dropped with its whole
  // subtree.
  if (!lt(d, add(r, w->best))) return;
  // Nodes of level 3 are treated as leaves whatever their mask says, which bounds the depth. The
  // level tests come first, so the mask of a last-level node is not read.
  int leaf = k >= v->level_count || k >= 3 || w->masks[pos] == 0;
  float q[4];
  for (int i = 0; i < 3; ++i) q[i] = sub(p[i], mul(d, w->n[i]));
  q[3] = p[3];
  if (inside_triangle(w, q)) {
    if (leaf) {
      float dr = sub(d, r);
      // With d 3 and r 5, dr is -2: the push is 2 along the normal and later leaves must get below
      // -2. Of equally deep leaves the first one visited stays.
      if (lt(dr, w->best)) {
        for (int i = 0; i < 3; ++i) w->push[i] = mul(w->n[i], -dr);
        w->push[3] = 0.0f;
        memcpy(w->point, q, 16);
        w->best = dr;
      }
      return;
    }
  } else {
    // Off the triangle, a leaf never counts. An inner node is still opened if its radius is at
    // least 20 and its sphere reaches corner a or an edge, as a child's centre may project inside.
    if (leaf || lt(r, 20.0f)) return;
    float r2 = mul(r, r);
    int reached = le(dot3(pa, pa), r2) || edge_reached(w->a, w->b, p, r) || edge_reached(w->a, w->c, p, r) ||
                  edge_reached(w->b, w->c, p, r);
    if (!reached) return;
  }
  uint8_t m = w->masks[pos];
  for (int i = 0; i < 8; ++i) {
    uint32_t c = w->order[i];
    if (!(m & (1u << c))) continue;
    float cc[4];
    child_centre(v, k, c, p, cc);
    triangle_node(w, k + 1, cc, pos + (uint64_t)(c + 1) * v->levels[k].stride);
  }
}

// Shared body of the triangle test and sweep. The normal must have unit length, because distances
// along it are compared directly with node radii.
int triangle_run(const VolumeOctree* v, const float* a, const float* b, const float* c, const float n[4],
                 int one_sided, float push[4], float point[4], int* hit) {
  if (!usable(v) || !a || !b || !c || !n || !push || !point || !hit) return ZARN_EINVAL;
  *hit = 0;
  memset(push, 0, 16);
  memset(point, 0, 16);
  TriangleWalk w = {};
  w.v = v;
  w.a = a;
  w.b = b;
  w.c = c;
  memcpy(w.n, n, 16);
  w.n[3] = 0.0f;
  if (!one_sided) {
    float ra[4];
    sub3(v->centre, a, ra);
    float d0 = dot3(ra, w.n);
    float absd = x87_from_bits32(x87_bits32(d0) & 0x7FFFFFFFu);
    // A plane farther away than the root's radius cannot be reached, so the query ends before any
    // masks are fetched or decoded.
    if (lt(mul(v->scale, v->levels[0].radius), absd)) return 0;
    if (lt(d0, 0.0f))
      for (int i = 0; i < 3; ++i) w.n[i] = S(-L(w.n[i]));
  }
  int64_t key[8];
  float far_n[4];
  // Sorts the children so that those farthest along the normal are visited first. For
  // untransformed corners and normal (0, 0, 1) the odd children get key -1000 and the even ones
  // 1000, giving 1, 3, 5, 7, 0, 2, 4, 6. The factor 1000 keeps three decimals when the keys are
  // cut to integers.
  for (int i = 0; i < 4; ++i) far_n[i] = mul(w.n[i], -1000.0f);
  for (int c = 0; c < 4; ++c) {
    key[c] = x87_trunc64_f32(dot3(v->corners[c], far_n));
    key[7 - c] = -key[c];
  }
  for (int i = 0; i < 8; ++i) w.order[i] = (uint8_t)i;
  for (int i = 1; i < 8; ++i)  // stable: equal keys keep the child order
    for (int j = i; j > 0 && key[w.order[j]] < key[w.order[j - 1]]; --j) {
      uint8_t t = w.order[j];
      w.order[j] = w.order[j - 1];
      w.order[j - 1] = t;
    }
  int rc = masks_of(v, &w.masks, nullptr);
  if (rc) return rc;
  w.best = 0.0f;
  triangle_node(&w, 0, v->centre, 0);
  if (lt(w.best, 0.0f)) {
    *hit = 1;
    memcpy(push, w.push, 16);
    memcpy(point, w.point, 16);
  }
  return 0;
}

// --- volume against volume ------------------------------------------------------------

struct VolumeWalk {
  const VolumeOctree* a;
  const uint8_t* amasks;
  const VolumeOctree* b;
  const uint8_t* bmasks;
  float push[4];
  float point[4];
};

// Walks the first volume and tests each existing child as a sphere against the whole second
// volume, descending only where it touches. A node without children answers 1 at once, since its
// caller has already found the touch and stored push and point. Nodes below level 3 are not opened
// further.
int volume_node(VolumeWalk* w, uint32_t k, const float centre[4], uint64_t pos) {
  const VolumeOctree* a = w->a;
  if (k > 3 || k >= a->level_count || w->amasks[pos] == 0) return 1;
  uint8_t m = w->amasks[pos];
  for (uint32_t c = 0; c < 8; ++c) {
    if (!(m & (1u << c))) continue;
    VolumeSphere s;
    child_centre(a, k, c, centre, s.centre);
    s.radius = mul(a->scale, a->levels[k].radius);
    if (!sphere_touch(w->b, w->bmasks, &s, w->push, w->point)) continue;
    if (volume_node(w, k + 1, s.centre, pos + (uint64_t)(c + 1) * a->levels[k].stride)) return 1;
  }
  return 0;
}

// Picks the pool by depth: volumes with fewer levels than VOLUME_MASK_LARGE_LEVELS use the small
// buffers. The parser applies the same limit, so the two must change together.
VolumeMaskSlot* pool_of(VolumeMaskCache* cache, uint32_t level_count, uint32_t* count, uint64_t* capacity,
                        uint32_t** cursor) {
  if (level_count < VOLUME_MASK_LARGE_LEVELS) {
    *count = VOLUME_MASK_SMALL_SLOTS;
    *capacity = VOLUME_MASK_SMALL_BYTES;
    *cursor = &cache->small_cursor;
    return cache->small;
  }
  *count = VOLUME_MASK_LARGE_SLOTS;
  *capacity = VOLUME_MASK_LARGE_BYTES;
  *cursor = &cache->large_cursor;
  return cache->large;
}

void* heap_alloc(void*, uint64_t bytes) { return malloc(bytes); }
void heap_release(void*, void* block) { free(block); }
const VolumeAllocator kHeap = {nullptr, heap_alloc, heap_release};
const VolumeAllocator* g_allocator = &kHeap;

void* block_alloc(uint64_t bytes) { return g_allocator->alloc(g_allocator->context, bytes); }
void block_free(void* block) {
  if (block) g_allocator->release(g_allocator->context, block);
}

}  // namespace

// Null brings the heap back. The pointer itself is kept, so the allocator must outlive its use,
// and blocks are released through whichever allocator is installed at that moment: swap only while
// no level table or cache buffer is outstanding.
const VolumeAllocator* volume_allocator_install(const VolumeAllocator* allocator) {
  const VolumeAllocator* before = g_allocator;
  g_allocator = allocator ? allocator : &kHeap;
  return before;
}

// Decodes control bytes: 0 ends the data, a negative c copies the next -c bytes, and a positive c
// repeats the next byte c + 1 times. The bytes FE 05 07 03 00 00 give 05 07 and then four zeros.
// Data without the end byte is refused, and a failure can leave out partly written.
int volume_rle_decode(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t capacity, uint64_t expected) {
  if (!data || !out) return ZARN_EINVAL;
  uint64_t at = 0, n = 0;
  for (;;) {
    if (at >= length) return ZARN_EINVAL;
    int8_t c = (int8_t)data[at++];
    if (c == 0) break;
    if (c < 0) {
      uint64_t run = (uint64_t)(-(int32_t)c);
      if (length - at < run) return ZARN_EINVAL;
      // n never exceeds capacity, so the subtraction cannot wrap.
      if (capacity - n < run) return ZARN_EOVERFLOW;
      memcpy(out + n, data + at, run);
      at += run;
      n += run;
    } else {
      uint64_t run = (uint64_t)c + 1;
      if (at >= length) return ZARN_EINVAL;
      if (capacity - n < run) return ZARN_EOVERFLOW;
      memset(out + n, data[at++], run);
      n += run;
    }
  }
  return n == expected ? 0 : ZARN_EINVAL;
}

int volume_mask_cache_open(VolumeMaskCache* cache) {
  if (!cache || cache->initialised) return ZARN_EINVAL;
  // The buffers are looked at before the record is cleared, so a new cache must arrive zeroed;
  // leftover pointers are refused rather than lost.
  for (uint32_t i = 0; i < VOLUME_MASK_SMALL_SLOTS; ++i)
    if (cache->small[i].buffer) return ZARN_EBUSY;
  for (uint32_t i = 0; i < VOLUME_MASK_LARGE_SLOTS; ++i)
    if (cache->large[i].buffer) return ZARN_EBUSY;
  memset(cache, 0, sizeof *cache);
  for (uint32_t i = 0; i < VOLUME_MASK_SMALL_SLOTS + VOLUME_MASK_LARGE_SLOTS; ++i) {
    VolumeMaskSlot* s = i < VOLUME_MASK_SMALL_SLOTS ? &cache->small[i] : &cache->large[i - VOLUME_MASK_SMALL_SLOTS];
    s->identity = -1;
    s->buffer = (uint8_t*)block_alloc(i < VOLUME_MASK_SMALL_SLOTS ? VOLUME_MASK_SMALL_BYTES : VOLUME_MASK_LARGE_BYTES);
    if (!s->buffer) {
      // Slot i got no buffer, so just the ones before it are given back, and the cleared record
      // can be opened again.
      for (uint32_t j = 0; j < i; ++j)
        block_free(j < VOLUME_MASK_SMALL_SLOTS ? cache->small[j].buffer : cache->large[j - VOLUME_MASK_SMALL_SLOTS].buffer);
      memset(cache, 0, sizeof *cache);
      return ZARN_ENOMEM;
    }
  }
  cache->initialised = 1;
  return 0;
}

int volume_mask_cache_close(VolumeMaskCache* cache) {
  if (!cache) return ZARN_EINVAL;
  // Both pools are checked before anything is freed, so a refused close leaves the cache whole.
  // Masks fetched without a slot are not counted here and must no longer be in use.
  for (uint32_t i = 0; i < VOLUME_MASK_SMALL_SLOTS; ++i)
    if (cache->small[i].users) return ZARN_EBUSY;
  for (uint32_t i = 0; i < VOLUME_MASK_LARGE_SLOTS; ++i)
    if (cache->large[i].users) return ZARN_EBUSY;
  for (uint32_t i = 0; i < VOLUME_MASK_SMALL_SLOTS; ++i) block_free(cache->small[i].buffer);
  for (uint32_t i = 0; i < VOLUME_MASK_LARGE_SLOTS; ++i) block_free(cache->large[i].buffer);
  memset(cache, 0, sizeof *cache);
  return 0;
}

int volume_mask_cache_get(VolumeMaskCache* cache, int32_t identity, uint32_t level_count, uint32_t* hint,
                          const uint8_t* data, uint64_t length, uint64_t decoded_length, const uint8_t** out_masks,
                          VolumeMaskSlot** out_slot) {
  // Identity -1 marks an empty slot and so cannot be a key. *out_slot must be null on entry, so
  // that a hold already kept there is not overwritten.
  if (!cache || identity == -1 || !out_masks || !data || !cache->initialised || (out_slot && *out_slot))
    return ZARN_EINVAL;
  uint32_t count;
  uint64_t capacity;
  uint32_t* cursor;
  VolumeMaskSlot* pool = pool_of(cache, level_count, &count, &capacity, &cursor);
  uint32_t h = hint ? *hint : 0;
  if (decoded_length > capacity || h >= count) return ZARN_EOVERFLOW;
  // The address and both lengths must agree as well as the identity, so one identity used with
  // different data does not get the wrong masks.
  auto matches = [&](const VolumeMaskSlot* s) {
    return s->identity == identity && s->data == data && s->length == length && s->decoded == decoded_length;
  };
  uint32_t found = count;
  if (matches(&pool[h])) {
    found = h;
  } else {
    for (uint32_t i = 0; i < count && found == count; ++i)
      if (matches(&pool[i])) found = i;
  }
  if (found == count) {
    // Replacement goes round the pool from the cursor and passes over held slots. If all are held
    // the answer is ZARN_EBUSY and nothing has changed.
    uint32_t at = *cursor % count;
    for (uint32_t tries = 0; pool[at].users; ++tries) {
      if (tries + 1 >= count) return ZARN_EBUSY;
      at = (at + 1) % count;
    }
    VolumeMaskSlot* s = &pool[at];
    // The key is wiped before decoding because the buffer is overwritten as it goes: after a
    // failed decode the slot must not match its former key.
    s->identity = -1;
    s->data = nullptr;
    s->length = s->decoded = 0;
    int rc = volume_rle_decode(data, length, s->buffer, capacity, decoded_length);
    if (rc) return rc;
    s->identity = identity;
    s->data = data;
    s->length = length;
    s->decoded = decoded_length;
    *cursor = (at + 1) % count;
    found = at;
  }
  VolumeMaskSlot* s = &pool[found];
  if (out_slot) {
    if (s->users == UINT32_MAX) return ZARN_EOVERFLOW;
    // The hold keeps the slot from being reused until volume_mask_cache_put gives it back, once
    // for each successful get.
    ++s->users;
    *out_slot = s;
  }
  if (hint) *hint = found;
  *out_masks = s->buffer;
  return 0;
}

void volume_mask_cache_put(VolumeMaskSlot* slot) {
  if (slot && slot->users) --slot->users;
}

// Call this when the coded bytes at data go away; otherwise other bytes later placed at the same
// address could match the old key. Only the key is dropped: holders keep their count and can go on
// reading the buffer.
void volume_mask_cache_forget(VolumeMaskCache* cache, const uint8_t* data) {
  if (!cache) return;
  for (uint32_t i = 0; i < VOLUME_MASK_SMALL_SLOTS + VOLUME_MASK_LARGE_SLOTS; ++i) {
    VolumeMaskSlot* s = i < VOLUME_MASK_SMALL_SLOTS ? &cache->small[i] : &cache->large[i - VOLUME_MASK_SMALL_SLOTS];
    if (s->data == data) {
      s->identity = -1;
      s->data = nullptr;
    }
  }
}

// Reads a stored volume into an empty v, which must be zeroed or destroyed beforehand. All checks
// and the allocation come before the first write to v, so a failure leaves it as it was. The masks
// are not copied, so the stored bytes must outlive the volume and its copies.
int volume_octree_parse(VolumeOctree* v, int32_t identity, VolumeMaskCache* cache, const uint8_t* stored,
                        uint64_t length, uint64_t* consumed) {
  if (!v || !consumed || !stored || length < VOLUME_STORED_HEAD || v->levels) return ZARN_EINVAL;
  uint64_t first = u32_at(stored), second = u32_at(stored + 4);
  uint32_t compressed = u32_at(stored + 8), levels = u32_at(stored + 12);
  // levels + 1 records are read, so with room for 4 of them levels may be at most 3.
  if ((uint64_t)levels >= (length - VOLUME_STORED_HEAD) / VOLUME_LEVEL_SIZE) return ZARN_EINVAL;
  uint64_t table_end = VOLUME_STORED_HEAD + (uint64_t)VOLUME_LEVEL_SIZE * (levels + 1);
  uint64_t mask_bytes = first + second;
  if (mask_bytes > length - table_end) return ZARN_EINVAL;
  const uint8_t* table = stored + VOLUME_STORED_HEAD;
  // Children of every node lie beyond the whole depth above them, so each node of the tree
  // is reached once per query.
  uint64_t sum = 0, span = 0;
  // span is the highest position that fits above the current level's children. Strides 1, 8 and 64
  // pass, being larger than the spans 0, 7 and 63; they sum to 73, which gives 1 + 8 * 73 = 585
  // nodes.
  for (uint32_t k = 0; k < levels; ++k) {
    uint64_t stride = u32_at(table + k * VOLUME_LEVEL_SIZE + 8);
    if (stride <= span) return ZARN_EINVAL;
    sum += stride;
    span += 7 * stride;
    if (sum > 0xFFFFFFFFull) return ZARN_EOVERFLOW;
  }
  uint64_t nodes = 1 + 8 * sum;
  if (compressed) {
    if (!cache || !cache->initialised) return ZARN_ENODEV;
    // The decoded masks must fit one buffer of the pool that pool_of will choose, or no query
    // could ever fetch them.
    if (nodes > (levels < VOLUME_MASK_LARGE_LEVELS ? VOLUME_MASK_SMALL_BYTES : VOLUME_MASK_LARGE_BYTES))
      return ZARN_EOVERFLOW;
  } else {
    if (nodes > 0xFFFFFFFFull) return ZARN_EOVERFLOW;
    // Raw masks are indexed directly by node position, so there must be a byte for each node.
    // Coded masks may be shorter.
    if (mask_bytes < nodes) return ZARN_EINVAL;
  }
  VolumeLevel* copy = (VolumeLevel*)block_alloc(sizeof(VolumeLevel) * (levels + 1));
  if (!copy) return ZARN_ENOMEM;
  for (uint32_t k = 0; k <= levels; ++k) {
    copy[k].radius = f32_at(table + k * VOLUME_LEVEL_SIZE);
    copy[k].child_offset = f32_at(table + k * VOLUME_LEVEL_SIZE + 4);
    copy[k].stride = u32_at(table + k * VOLUME_LEVEL_SIZE + 8);
  }
  memset(v, 0, sizeof *v);
  unit_corners(v->corners);
  // base_centre keeps the stored centre, so that each placing starts from it and not from the last
  // placed one.
  for (int i = 0; i < 3; ++i) v->base_centre[i] = v->centre[i] = f32_at(stored + 16 + 4 * i);
  v->centre[3] = 1.0f;
  memcpy(v->box_a, stored + 28, sizeof v->box_a);
  memcpy(v->box_b, stored + 40, sizeof v->box_b);
  memcpy(v->box_c, stored + 76, sizeof v->box_c);
  v->scale = 1.0f;
  v->levels = copy;
  v->owned = 1;
  v->masks = stored + table_end;
  v->mask_bytes = mask_bytes;
  v->node_count = nodes;
  v->cache = cache;
  v->identity = identity;
  v->level_count = levels;
  v->compressed = compressed ? 1 : 0;
  *consumed = table_end + mask_bytes;
  return 0;
}

// The target gets its own level table and can outlive the source, but it still shares the mask
// bytes and the cache.
int volume_octree_copy(VolumeOctree* target, const VolumeOctree* source) {
  if (!target || !usable(source) || target == source || target->levels) return ZARN_EINVAL;
  VolumeLevel* copy = (VolumeLevel*)block_alloc(sizeof(VolumeLevel) * (source->level_count + 1));
  if (!copy) return ZARN_ENOMEM;
  memcpy(copy, source->levels, sizeof(VolumeLevel) * (source->level_count + 1));
  *target = *source;
  target->levels = copy;
  target->owned = 1;
  return 0;
}

// Scales first and then applies the matrix, so the translation is not scaled. The scale goes into
// the corners while radii and offsets stay as stored: with an identity matrix, scale 2 and child
// offset 5, a child lies 10 away on each axis, and queries multiply radii by v->scale.
int volume_octree_place(VolumeOctree* v, const float matrix[16], float scale) {
  if (!usable(v) || !matrix) return ZARN_EINVAL;
  for (int c = 0; c < 4; ++c) {
    float s[4] = {mul(v->corners[c][0], scale), mul(v->corners[c][1], scale), mul(v->corners[c][2], scale), 0.0f};
    through(s, matrix, v->corners[c]);
    for (int i = 0; i < 4; ++i) v->corners[7 - c][i] = S(-L(v->corners[c][i]));
  }
  float b[4] = {mul(v->base_centre[0], scale), mul(v->base_centre[1], scale), mul(v->base_centre[2], scale), 1.0f};
  through(b, matrix, v->centre);
  v->scale = scale;
  return 0;
}

// Applies the matrix to the source's current placing and scales the result, translation included.
// For a centre at x 3, a translation of 10 and scale 2 this gives 26, where volume_octree_place
// gives 16.
int volume_octree_place_copy(VolumeOctree* target, const VolumeOctree* source, const float matrix[16], float scale) {
  if (!target || !usable(source) || !matrix || target == source) return ZARN_EINVAL;
  *target = *source;
  // The level table is borrowed, so the source must outlive the target. The target's former
  // contents are overwritten without being released, so it must not own a table on entry.
  target->owned = 0;
  for (int c = 0; c < 4; ++c) {
    float t[4];
    through(source->corners[c], matrix, t);
    for (int i = 0; i < 4; ++i) {
      target->corners[c][i] = mul(t[i], scale);
      target->corners[7 - c][i] = S(-L(target->corners[c][i]));
    }
  }
  float t[4];
  through(source->centre, matrix, t);
  for (int i = 0; i < 3; ++i) target->centre[i] = mul(t[i], scale);
  target->centre[3] = t[3];
  target->scale = mul(source->scale, scale);
  return 0;
}

// Frees the level table only if this volume owns it. Masks decoded from its payload stay in the
// cache until they are replaced or forgotten.
void volume_octree_destroy(VolumeOctree* v) {
  if (!v) return;
  if (v->owned) block_free(v->levels);
  memset(v, 0, sizeof *v);
}

int volume_octree_sphere_test(const VolumeOctree* v, const VolumeSphereSet* set, float push[4], float point[4],
                              int* hit) {
  if (!usable(v) || !set || !push || !point || !hit) return ZARN_EINVAL;
  if (set->count && (!set->extra || set->count > set->capacity)) return ZARN_EINVAL;
  *hit = 0;
  memset(push, 0, 16);
  memset(point, 0, 16);
  const uint8_t* masks;
  int rc = masks_of(v, &masks, nullptr);
  if (rc) return rc;
  float p[4], q[4];
  // The main sphere decides push and point. The extra spheres only confirm: when there are any, at
  // least one must touch too, and their own results are discarded.
  if (!sphere_touch(v, masks, &set->main, p, q)) return 0;
  int any = set->count == 0;
  for (uint32_t i = 0; i < set->count && !any; ++i) {
    float p2[4], q2[4];
    any = sphere_touch(v, masks, &set->extra[i], p2, q2);
  }
  if (!any) return 0;
  *hit = 1;
  memcpy(push, p, 16);
  memcpy(point, q, 16);
  return 0;
}

// Finds the shortest way to move a sphere out of a box through one of its faces. Without a result
// normal and point are left unwritten, so check the return value first.
int volume_octree_box_node_step(const float centre[4], float r, const float lo[4], const float hi[4],
                                float normal[4], float point[4], float* depth) {
  static const int kOther[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  float best = 1e30f;
  int won = 0;
  for (int i = 0; i < 3; ++i) {
    int j = kOther[i][0], k = kOther[i][1];
    // A face counts only if the centre lies within the box on the other two axes, so a centre
    // outside on two axes gives no result.
    if (!le(lo[j], centre[j]) || !le(centre[j], hi[j]) || !le(lo[k], centre[k]) || !le(centre[k], hi[k])) continue;
    // For a box from 0 to 100, centre 10 and r 5, leaving by the low face takes 15 and by the high
    // face 95. The low face wins, and the push puts the centre at -5, just clear of the box.
    float d_lo = add(sub(centre[i], lo[i]), r);
    float d_hi = add(sub(hi[i], centre[i]), r);
    if (lt(d_lo, 0.0f) || lt(d_hi, 0.0f) || x87_is_nan32(d_lo) || x87_is_nan32(d_hi)) continue;
    // Strict comparison: on equal depths the earlier axis stays, and the low face before the high
    // one.
    if (lt(d_lo, best)) {
      best = d_lo;
      won = 1;
      memset(normal, 0, 16);
      normal[i] = -1.0f;
      memcpy(point, centre, 16);
      point[i] = lo[i];
    }
    if (lt(d_hi, best)) {
      best = d_hi;
      won = 1;
      memset(normal, 0, 16);
      normal[i] = 1.0f;
      memcpy(point, centre, 16);
      point[i] = hi[i];
    }
  }
  *depth = best;
  return won;
}

int volume_octree_box_test(const VolumeOctree* v, const float box_min[4], const float box_max[4], float push[4],
                           float point[4], int* hit) {
  if (!usable(v) || !box_min || !box_max || !push || !point || !hit) return ZARN_EINVAL;
  *hit = 0;
  memset(push, 0, 16);
  memset(point, 0, 16);
  BoxWalk w = {v, nullptr, box_min, box_max, {0, 0, 0, 0}, {0, 0, 0, 0}};
  int rc = masks_of(v, &w.masks, nullptr);
  if (rc) return rc;
  if (box_node(&w, 0, v->centre, 0)) {
    *hit = 1;
    memcpy(push, w.push, 16);
    memcpy(point, w.point, 16);
  }
  return 0;
}

int volume_octree_triangle_test(const VolumeOctree* v, const float a[4], const float b[4], const float c[4],
                                const float normal[4], float push[4], float point[4], int* hit) {
  return triangle_run(v, a, b, c, normal, 0, push, point, hit);
}

int volume_octree_triangle_sweep(const VolumeOctree* v, const float a[4], const float b[4], const float c[4],
                                 const float normal[4], float push[4], float point[4], int* hit) {
  return triangle_run(v, a, b, c, normal, 1, push, point, hit);
}

int volume_octree_volume_test(const VolumeOctree* a, const VolumeOctree* b, float push[4], float point[4], int* hit) {
  if (!usable(a) || !usable(b) || !push || !point || !hit) return ZARN_EINVAL;
  *hit = 0;
  memset(push, 0, 16);
  memset(point, 0, 16);
  VolumeWalk w = {a, nullptr, b, nullptr, {0, 0, 0, 0}, {0, 0, 0, 0}};
  // Both mask sets are read together, so coded ones are held. Without the hold, decoding the
  // second volume could reuse the slot of the first.
  VolumeMaskSlot *sa = nullptr, *sb = nullptr;
  int rc = masks_of(a, &w.amasks, a->compressed ? &sa : nullptr);
  if (!rc) rc = masks_of(b, &w.bmasks, b->compressed ? &sb : nullptr);
  if (!rc) {
    int r;
    // A first volume without children is tested as the single sphere of its root.
    if (a->level_count && w.amasks[0]) {
      r = volume_node(&w, 0, a->centre, 0);
    } else {
      VolumeSphere s;
      memcpy(s.centre, a->centre, 16);
      s.radius = mul(a->levels[0].radius, a->scale);
      r = sphere_touch(b, w.bmasks, &s, w.push, w.point);
    }
    *hit = r;
    memcpy(push, w.push, 16);
    memcpy(point, w.point, 16);
  }
  // Runs on failure too: a slot that was not taken is null and is ignored, so the first hold is
  // given back even if the second fetch failed.
  volume_mask_cache_put(sa);
  volume_mask_cache_put(sb);
  return rc;
}
