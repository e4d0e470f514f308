/*
 * Finds what a shape (sphere set, moving segment or volume) touches among the terrain patches and
 * world objects held in an octree, and appends the hits to the query's list. An init call sets the
 * shape and its box, then the gather walks the eight roots, and each visited node hands its
 * patches to the patch test and its objects to the installed object table. The three shapes share
 * one patch scan through a small probe record, so box tests, cell order, remembered triangles and
 * hit layout are the same for all. A status other than ZARN_OK stops the walk at once and is
 * returned. The object table is the one piece of state kept between calls.
 */
#include "game/world/collision/collision_query.h"

#include <stddef.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/collision/collision_primitives.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "game/world/volume_octree.h"
#include "game/world/world_bytes.h"
#include "gfx/world/terrain_patch.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"

using namespace world_bytes;

namespace {

// Fails on purpose: until a table is installed, a gather that reaches a node with an object in it
// stops with this status instead of passing the object over.
int no_object_test(void*, CollisionQuery*, OctreeLink*) { return ZARN_ENOTSUP; }
const CollisionObjectOps kUnbuiltObjects = {nullptr, no_object_test};
const CollisionObjectOps* g_objects = &kUnbuiltObjects;

constexpr int32_t kLevelStop = OCTREE_LEVEL_MIN;
// A fraction of a child's edge, by which descend widens each child's span on both sides. With a
// child edge of 8 that is 1.6 units.
constexpr float kMargin = 0.2f;
// Consecutive entries differ in a single bit, so the walk steps between children that share a
// face. Bit 2 is the x half, bit 1 the y half and bit 0 the z half. The order decides the order of
// the hits, and so which ones are in the list when it fills up.
constexpr uint32_t kChildOrder[8] = {0, 1, 3, 2, 6, 7, 5, 4};

// The link is embedded in the patch, so this steps back by its offset. Valid only for links from a
// node's head[1] list; head[0] links belong to objects.
TerrainPatch* patch_of(OctreeLink* link) {
  return (TerrainPatch*)(void*)((char*)link - offsetof(TerrainPatch, link));
}

// ---- the terrain patch scan --------------------------------------------------------------

enum Shape { SHAPE_SPHERES, SHAPE_SEGMENT, SHAPE_VOLUME };

// One of spheres, segment and volume is set, the one that shape names. The fine member picks the
// grid, while link_fine is the value compared with a remembered triangle. They differ for a
// segment with surface mode 2, which scans the fine grid (1) but stores 2.
struct PatchProbe {
  Shape shape;
  const CollisionSpheres* spheres;
  const MotionSegment* segment;
  const VolumeOctree* volume;
  const float* direction;  // hinted spheres only
  int fine;                // the cells scanned: 0 coarse
  int32_t link_fine;       // what a link stores and must match
};

// For spheres and volumes depth is the length of the push; for a segment it is the parameter t
// along it. Filled only when a test reports a touch.
struct Touch {
  float point[4];
  float normal[4];
  float depth;
};

// 0 with *touched, or the volume test's error.
int triangle_touch(const PatchProbe* p, const float a[4], const float b[4], const float c[4], const float n[4],
                   Touch* out, int* touched) {
  *touched = 0;
  switch (p->shape) {
    case SHAPE_SPHERES:
      if (p->direction) {
        const float dd[4] = {p->direction[0], p->direction[1], p->direction[2], 0.0f};
        // Drops triangles whose normal runs largely along the hinted direction. For unit vectors a
        // dot above 0.8 means an angle under about 37 degrees.
        if (lt(0.8f, collision_dot(dd, n))) return ZARN_OK;
      }
      *touched = spheres_triangle_push(p->spheres, a, b, c, n, out->point, out->normal, &out->depth);
      return ZARN_OK;
    case SHAPE_SEGMENT:
      *touched = segment_triangle_test(p->segment, a, b, c, n, out->point, out->normal, &out->depth);
      return ZARN_OK;
    default: {
      float push[4] = {}, point[4] = {};
      int hit = 0;
      const int rc = volume_octree_triangle_sweep(p->volume, a, b, c, n, push, point, &hit);
      if (rc != ZARN_OK) return rc;
      if (hit) {
        memcpy(out->point, point, 16);
        // The sweep gives one push vector; this splits it into the unit normal and the depth that
        // the other shapes get directly.
        collision_unit(push, out->normal, &out->depth);
        *touched = 1;
      }
      return ZARN_OK;
    }
  }
}

// Strict on both sides, so boxes that merely share a face do not overlap. With spans 0..1 and
// 1..2, the test 1 < 1 fails and the answer is 0.
int boxes_overlap_strict(const float a_min[3], const float a_max[3], const float b_min[3], const float b_max[3]) {
  for (int i = 0; i < 3; ++i)
    if (!lt(a_min[i], b_max[i]) || !lt(b_min[i], a_max[i])) return 0;
  return 1;
}

// Tests triangle t of cell (a, b); the cell is brought up to date first.
int cell_triangle(const PatchProbe* p, TerrainSampleEntry* e, int32_t a, int32_t b, int32_t t, Touch* out,
                  int* touched) {
  *touched = 0;
  const int32_t side = p->fine ? (int32_t)TERRAIN_FINE_SIDE : (int32_t)TERRAIN_COARSE_SIDE;
  TerrainCell* cell = p->fine ? &e->fine[a * side + b] : &e->coarse[a * side + b];
  const float* k[4];
  terrain_cell_corners(e, p->fine, a, b, k);
  // Must come before the plane is read, since the planes and the cell box are filled in from the
  // corners on demand.
  terrain_cell_update(cell, k);
  const float* plane = cell->plane[t];
  // A degenerate triangle has no usable normal and counts as not touched.
  if (collision_mark_degenerate(plane[0])) return ZARN_OK;
  const float n[4] = {plane[0], plane[1], plane[2], 0.0f};
  // The two triangles share the edge between corners 1 and 2 and run along it in opposite
  // directions, which gives both the same winding. Changing the corner order of one would break
  // its match with the plane.
  return t == 0 ? triangle_touch(p, k[3], k[1], k[2], n, out, touched)
                : triangle_touch(p, k[2], k[1], k[0], n, out, touched);
}

// Where the last touching triangle is remembered. Either pointer may be null; callers with neither
// pass no Memory at all.
struct Memory {
  PatchCellLink* link;
  SurfaceHint* hint;
};

int memory_points_here(const Memory* m, const TerrainPatch* patch, int32_t fine, int32_t* a, int32_t* b,
                       int32_t* t) {
  // The stored grid value has to match too, because the same cell numbers mean another place on
  // the other grid. The link is asked before the hint.
  if (m->link && m->link->patch == patch && m->link->fine == fine) {
    *a = m->link->u_cell;
    *b = m->link->v_cell;
    *t = m->link->triangle;
    return 1;
  }
  if (m->hint && m->hint->patch == patch && (int32_t)m->hint->value2 == fine) {
    *a = m->hint->cell_a;
    *b = m->hint->cell_b;
    *t = (int32_t)m->hint->value1;
    return 1;
  }
  return 0;
}

// Clears both stores, even if only one of them pointed at this patch.
void memory_forget(const Memory* m) {
  if (m->link) link_node_detach(m->link);
  if (m->hint) surface_hint_clear(m->hint);
}

void memory_set(const Memory* m, TerrainPatch* patch, int32_t fine, int32_t a, int32_t b, int32_t t) {
  if (m->link) patch_cell_link_set(m->link, patch, a, b, t, fine);
  if (m->hint)
    surface_hint_set(m->hint, patch, (SurfaceHint**)&patch->pending_contacts, (int16_t)a, (int16_t)b, (uint32_t)t,
                     (uint32_t)fine);
}

int patch_store(const PatchProbe* p, TerrainPatch* patch, int32_t a, int32_t b, const Touch* touch,
                const float tag[4], CollisionHit* hits, uint64_t capacity, uint64_t* count) {
  // Checked before anything is written, so a full list keeps its hits and its count.
  if (*count >= capacity) return ZARN_ENOSPC;
  CollisionHit* h = &hits[*count];
  // Leaves the object pointer null, which is how a terrain hit gets object key 0.
  memset(h, 0, sizeof *h);
  memcpy(h->point, touch->point, 16);
  memcpy(h->normal, touch->normal, 16);
  memcpy(h->reference_a, tag, 16);
  memcpy(h->reference_b, tag, 16);
  h->depth = touch->depth;
  h->source_kind = COLLISION_SOURCE_SURFACE;
  h->part = -1;
  h->triangle = -1;
  // The low 16 bits are sign-extended: 0xFFFF becomes -1.
  h->surface = (int32_t)(int16_t)(patch->type_word & 0xFFFFu);
  h->patch = patch;
  // Scale is one cell's share of the patch and offset half of it, so the result is the cell's
  // centre in 0..1. Coarse cell 1 gives 0.333 + 0.167 = 0.5, and fine cell 4 gives 0.444 + 0.056 =
  // 0.5.
  const float scale = p->fine ? 0.11111111f : 0.33333334f;
  const float offset = p->fine ? 0.055555556f : 0.16666667f;
  h->cell[0] = add(mul((float)a, scale), offset);
  h->cell[1] = add(mul((float)b, scale), offset);
  // Refinement starts from the cell centre. If it fails, the triangle's point and normal stay, but
  // u and v are written back either way. Depth remains the triangle's own t in both cases.
  if (p->shape == SHAPE_SEGMENT && p->segment->surface_mode == 2) {
    float u = h->cell[0], v = h->cell[1], point[4], normal[4];
    if (patch_surface_refine(p->segment, patch->coefficients, &u, &v, point, normal)) {
      memcpy(h->point, point, 16);
      memcpy(h->normal, normal, 16);
    }
    h->cell[0] = u;
    h->cell[1] = v;
  }
  ++*count;
  return ZARN_OK;
}

int patch_test(const PatchProbe* p, TerrainSampleCache* cache, TerrainPatch* patch, const float box[8],
               const float tag[4], CollisionHit* hits, uint64_t capacity, uint64_t* count, const Memory* memory) {
  if (!cache || !patch || !box || !tag || !hits || !count || *count > capacity) return ZARN_EINVAL;
  const uint32_t flags = patch->type_word;
  if (!(flags & TERRAIN_COLLIDES) || !(flags & TERRAIN_COLLIDES_TOO)) return ZARN_OK;
  // Done before the cache is asked, so patches out of reach do not take up a sample entry.
  if (!boxes_overlap_strict(box, box + 4, patch->box_min, patch->box_max)) return ZARN_OK;
  TerrainSampleEntry* e = nullptr;
  int rc = terrain_sample_cache_get(cache, patch, &e);
  if (rc != ZARN_OK) return rc;
  const int32_t side = p->fine ? (int32_t)TERRAIN_FINE_SIDE : (int32_t)TERRAIN_COARSE_SIDE;
  Touch touch;
  int touched = 0;
  int32_t a, b, t;
  if (memory && memory_points_here(memory, patch, p->link_fine, &a, &b, &t)) {
    // The remembered indices come from outside this call and are about to index the cell arrays,
    // so they are checked against the grid in use.
    if (a < 0 || a >= side || b < 0 || b >= side || t < 0 || t > 1) return ZARN_EINVAL;
    rc = cell_triangle(p, e, a, b, t, &touch, &touched);
    if (rc != ZARN_OK) return rc;
    // Wins even if a triangle earlier in scan order touches as well, so the answer can depend on
    // what was remembered. The memory already names this triangle and needs no update.
    if (touched) return patch_store(p, patch, a, b, &touch, tag, hits, capacity, count);
    // Only a memory of this patch and grid is dropped here. One that names another patch survives
    // a scan without a hit, and is replaced if the scan finds one.
    memory_forget(memory);
  }
  const int32_t n = side * side * 2;
  for (int32_t i = 0; i < n; ++i) {
    // Two triangles per cell, with b running faster than a. With a side of 3, i = 7 gives a = 7 /
    // 6 = 1, b = 3 % 3 = 0 and t = 1.
    a = i / (2 * side);
    b = (i / 2) % side;
    t = i % 2;
    if (t == 0) {
      TerrainCell* cell = p->fine ? &e->fine[a * side + b] : &e->coarse[a * side + b];
      const float* k[4];
      terrain_cell_corners(e, p->fine, a, b, k);
      terrain_cell_update(cell, k);
      if (!boxes_overlap_strict(box, box + 4, cell->box_min, cell->box_max)) {
        // Together with the loop's own step this skips both triangles of the cell. It relies on
        // being reached only at t = 0.
        ++i;
        continue;
      }
    }
    rc = cell_triangle(p, e, a, b, t, &touch, &touched);
    if (rc != ZARN_OK) return rc;
    if (!touched) continue;
    rc = patch_store(p, patch, a, b, &touch, tag, hits, capacity, count);
    // The first touch in scan order ends the test, not the deepest one. It is remembered only if
    // it was stored, so a full list sets no memory.
    if (rc == ZARN_OK && memory) memory_set(memory, patch, p->link_fine, a, b, t);
    return rc;
  }
  return ZARN_OK;
}

// ---- the octree walk ---------------------------------------------------------------------

float power_of_two(int32_t e) { return x87_from_bits32((uint32_t)(127 + e) << 23); }
// Floats hold whole numbers exactly only up to 2^24, so larger cell numbers are rounded here.
float int_to_float(int64_t v) { return S(x87_round24((double)v)); }

int node_test(CollisionQuery* q, const WorldOctreeNode* node) {
  // In paths mode terrain is left out and only the objects are tested.
  if (q->mode != (int32_t)COLLISION_MODE_PATHS) {
    // Sphere and segment terrain tests stop at 64 hits, and at the query's own capacity
    // when that is smaller.
    const uint64_t cap = COLLISION_HITS_INIT;
    // Running out of room is an error that ends the gather, not a silent cut. Volume tests get the
    // query's whole capacity instead.
    const uint64_t terrain_capacity = q->capacity < cap ? q->capacity : cap;
    for (OctreeLink* l = node->head[1]; l; l = l->next) {
      TerrainPatch* patch = patch_of(l);
      const float box[8] = {q->box_min[0], q->box_min[1], q->box_min[2], q->box_min[3],
                            q->box_max[0], q->box_max[1], q->box_max[2], q->box_max[3]};
      TerrainSampleCache* cache = (TerrainSampleCache*)q->sample_cache;
      int rc;
      if (q->volume)
        rc = collision_patch_test_volume(cache, patch, (const VolumeOctree*)q->volume, box, q->reference, q->hits,
                                         q->capacity, &q->count, (PatchCellLink*)q->cell_link);
      else if (q->segment)
        rc = collision_patch_test_segment(cache, patch, q->segment, box, q->reference, q->hits, terrain_capacity,
                                          &q->count, (PatchCellLink*)q->cell_link, nullptr);
      else
        rc = collision_patch_test_spheres(cache, patch, q->spheres, box, q->reference, q->hits, terrain_capacity,
                                          &q->count);
      if (rc != ZARN_OK) return rc;
    }
  }
  for (OctreeLink* l = node->head[0]; l; l = l->next) {
    const int rc = g_objects->object_test(g_objects->context, q, l);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Used once a node is known to lie inside the query box: no further box tests, and no level limit,
// just every child that exists. Each patch still checks its own box.
int whole_subtree(CollisionQuery* q, const WorldOctreeNode* node) {
  int rc = node_test(q, node);
  for (int c = 0; c < 8 && rc == ZARN_OK; ++c)
    if (node->child[c]) rc = whole_subtree(q, node->child[c]);
  return rc;
}

// The cell is counted in node edges: the node covers cell * 2^level to (cell + 1) * 2^level on
// each axis. Its own lists are tested before its children, and nodes at the lowest level are not
// opened.
int descend(CollisionQuery* q, const WorldOctreeNode* node, int32_t level, const int64_t cell[3]) {
  int rc = node_test(q, node);
  if (rc != ZARN_OK || level <= kLevelStop) return rc;
  const float s = power_of_two(level - 1);
  int overlaps[3][2], contained[3][2];
  for (int axis = 0; axis < 3; ++axis) {
    // Spans are worked out in child edges, then scaled by s. Cell 3 at level 4 has s = 8 and
    // halves 6..7 and 7..8, which widen to 46.4..57.6 and 54.4..65.6. The halves overlap, so a
    // small box near the middle visits both.
    const int64_t c2 = 2 * cell[axis];
    const float lo = int_to_float(c2), mid = int_to_float(c2 + 1), hi = int_to_float(c2 + 2);
    const float bounds[2][2] = {{mul(sub(lo, kMargin), s), mul(add(mid, kMargin), s)},
                                {mul(sub(mid, kMargin), s), mul(add(hi, kMargin), s)}};
    for (int h = 0; h < 2; ++h) {
      overlaps[axis][h] = lt(q->box_min[axis], bounds[h][1]) && lt(bounds[h][0], q->box_max[axis]);
      // Contained means that the widened span lies strictly inside the query box, so nothing below
      // needs another test on that axis.
      contained[axis][h] = lt(q->box_min[axis], bounds[h][0]) && lt(bounds[h][1], q->box_max[axis]);
    }
    // Each child uses one of the two halves on every axis, so one axis without overlap rules out
    // all eight.
    if (!overlaps[axis][0] && !overlaps[axis][1]) return ZARN_OK;
  }
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t c = kChildOrder[k];
    const WorldOctreeNode* child = node->child[c];
    if (!child) continue;
    const int bit[3] = {(int)(c >> 2 & 1u), (int)(c >> 1 & 1u), (int)(c & 1u)};
    if (!overlaps[0][bit[0]] || !overlaps[1][bit[1]] || !overlaps[2][bit[2]]) continue;
    if (contained[0][bit[0]] && contained[1][bit[1]] && contained[2][bit[2]]) {
      rc = whole_subtree(q, child);
    } else {
      // The child's cell in its own, half as large units: the parent's number doubled, plus one
      // for the upper half.
      const int64_t next[3] = {2 * cell[0] + bit[0], 2 * cell[1] + bit[1], 2 * cell[2] + bit[2]};
      rc = descend(q, child, level - 1, next);
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

uint32_t object_key(const CollisionHit* h) { return h->object ? h->object->draw_key : 0; }
uint32_t patch_key(const CollisionHit* h) { return h->patch ? ((const TerrainPatch*)h->patch)->key : 0; }

}  // namespace

const CollisionObjectOps* collision_object_ops_unbuilt(void) { return &kUnbuiltObjects; }

// Keeps the pointer and not a copy, so the table must outlive its installation. Pass the returned
// table back in to restore it.
const CollisionObjectOps* collision_object_ops_install(const CollisionObjectOps* ops) {
  const CollisionObjectOps* before = g_objects;
  g_objects = ops ? ops : &kUnbuiltObjects;
  return before;
}

// Shape, cache and references are kept as pointers and must outlive the query. The status is that
// of the bounds call, so a failed one leaves a query that is filled in but has no valid box.
int collision_query_init_spheres(CollisionQuery* q, CollisionSpheres* spheres, TerrainSampleCache* cache,
                                 const float reference[4], const float sphere_reference[4]) {
  if (!q) return ZARN_EINVAL;
  memset(q, 0, sizeof *q);
  q->spheres = spheres;
  q->sample_cache = cache;
  q->reference = reference;
  q->sphere_reference = sphere_reference;
  q->capacity = COLLISION_HITS_INIT;
  q->mode = COLLISION_MODE_ACTORS;
  const int rc = collision_spheres_bounds(spheres, q->box_min, q->box_max);
  for (int i = 0; i < 3; ++i) q->centre[i] = mul(add(q->box_min[i], q->box_max[i]), 0.5f);
  q->centre[3] = 1.0f;
  return rc;
}

int collision_query_init_volume(CollisionQuery* q, VolumeOctree* volume, TerrainSampleCache* cache,
                                const float reference[4]) {
  if (!q || !volume || !cache || !reference) return ZARN_EINVAL;
  memset(q, 0, sizeof *q);
  q->volume = volume;
  q->sample_cache = cache;
  q->reference = reference;
  q->sphere_reference = reference;
  q->capacity = COLLISION_HITS_INIT;
  q->mode = COLLISION_MODE_ACTORS;
  // Takes the volume's own centre, where the sphere form uses the middle of the box.
  memcpy(q->centre, volume->centre, 16);
  return collision_volume_bounds(volume, q->box_min, q->box_max);
}

// Does not reset the count: a second gather on the same query appends to the first one's hits. The
// box is used as it stands, so it must be renewed when the shape moves.
int collision_query_gather(CollisionQuery* q, const WorldOctreeRoot roots[8]) {
  if (!q || !roots || q->capacity == 0 || q->capacity > COLLISION_HITS_MAX || q->count > q->capacity)
    return ZARN_EINVAL;
  if (!q->volume && !q->segment && !q->spheres) return ZARN_EINVAL;
  const float box[8] = {q->box_min[0], q->box_min[1], q->box_min[2], q->box_min[3],
                        q->box_max[0], q->box_max[1], q->box_max[2], q->box_max[3]};
  for (int r = 0; r < 8; ++r) {
    const WorldOctreeRoot* root = &roots[r];
    if (!root->node) continue;
    // Kind 0 takes the whole subtree, kind 2 descends with box tests, and any other value skips
    // the root.
    const int kind = octree_cell_classify(&root->cell, box);
    int rc = ZARN_OK;
    if (kind == 0) {
      rc = whole_subtree(q, root->node);
    } else if (kind == 2) {
      const int64_t cell[3] = {root->cell.x, root->cell.y, root->cell.z};
      rc = descend(q, root->node, root->cell.level, cell);
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int collision_patch_test_spheres(TerrainSampleCache* cache, TerrainPatch* patch, const CollisionSpheres* spheres,
                                 const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                 uint64_t* count) {
  if (!spheres) return ZARN_EINVAL;
  const PatchProbe p = {SHAPE_SPHERES, spheres, nullptr, nullptr, nullptr, 0, 0};
  return patch_test(&p, cache, patch, box, tag, hits, capacity, count, nullptr);
}

int collision_patch_test_segment(TerrainSampleCache* cache, TerrainPatch* patch, const MotionSegment* segment,
                                 const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                 uint64_t* count, PatchCellLink* link, SurfaceHint* hint) {
  if (!segment) return ZARN_EINVAL;
  if (segment->flags[1]) return ZARN_ENOTSUP;
  if (segment->surface_mode > 2) return ZARN_EINVAL;
  // Mode 0 scans the coarse grid, 1 the fine grid, and 2 the fine grid with the hit refined on the
  // surface. The mode itself is what gets remembered, so modes 1 and 2 do not reuse each other's
  // triangles.
  const PatchProbe p = {SHAPE_SEGMENT, nullptr, segment, nullptr, nullptr, segment->surface_mode != 0,
                        (int32_t)segment->surface_mode};
  const Memory m = {link, hint};
  return patch_test(&p, cache, patch, box, tag, hits, capacity, count, (link || hint) ? &m : nullptr);
}

int collision_patch_test_volume(TerrainSampleCache* cache, TerrainPatch* patch, const VolumeOctree* volume,
                                const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                uint64_t* count, PatchCellLink* link) {
  if (!volume) return ZARN_EINVAL;
  const PatchProbe p = {SHAPE_VOLUME, nullptr, nullptr, volume, nullptr, 0, 0};
  const Memory m = {link, nullptr};
  return patch_test(&p, cache, patch, box, tag, hits, capacity, count, link ? &m : nullptr);
}

int collision_patch_test_spheres_hinted(TerrainSampleCache* cache, TerrainPatch* patch,
                                        const CollisionSpheres* spheres, const float box[8], const float tag[4],
                                        int fine, const float direction[4], SurfaceHint* hint, CollisionHit* hits,
                                        uint64_t capacity, uint64_t* count) {
  if (!spheres) return ZARN_EINVAL;
  // Any nonzero fine becomes 1, so a hint left by a segment in mode 1 is accepted here, while one
  // from mode 2 is not.
  const PatchProbe p = {SHAPE_SPHERES, spheres, nullptr, nullptr, direction, fine != 0, fine != 0};
  const Memory m = {nullptr, hint};
  return patch_test(&p, cache, patch, box, tag, hits, capacity, count, hint ? &m : nullptr);
}

// A strict order: equal keys, or a null argument, give 0 whichever way round the hits are passed.
int collision_hit_order_before(const CollisionHit* a, const CollisionHit* b) {
  if (!a || !b) return 0;
  const int ao = a->source_kind == (int32_t)COLLISION_SOURCE_OBJECT;
  const int bo = b->source_kind == (int32_t)COLLISION_SOURCE_OBJECT;
  if (ao != bo) return ao;
  if (ao) return object_key(a) < object_key(b);
  return patch_key(a) < patch_key(b);
}

int collision_hit_nearest_pick(const CollisionHit* hits, uint64_t count, float x, CollisionHit* out, int* found) {
  if (!out || !found || count > COLLISION_HITS_MAX || (!hits && count > 0)) return ZARN_EINVAL;
  *found = 0;
  if (count == 0) return ZARN_OK;
  uint64_t best_i = 0;
  float best = absf(sub(hits[0].depth, x));
  for (uint64_t i = 1; i < count; ++i) {
    const float d = absf(sub(hits[i].depth, x));
    const int order = x87_compare_f32(d, best);
    // Depths 1 and 3 with x = 2 are both 1 away, so the hit order decides. If that does not
    // separate them either, the earlier hit stays.
    if (order == X87_LESS || (order == X87_EQUAL && collision_hit_order_before(&hits[i], &hits[best_i]))) {
      best = d;
      best_i = i;
    }
  }
  *out = hits[best_i];
  *found = 1;
  return ZARN_OK;
}
