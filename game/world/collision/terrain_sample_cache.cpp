/*
 * Keeps a small least-recently-used store of sampled terrain patches and derives collision
 * geometry from them. A lookup hashes the patch key into a bucket chain; a hit moves the entry to
 * the recent end of a ring, while a miss recycles the entry at the cursor and samples the surface
 * again. Cell boxes and planes are filled in later from the stored corners, guarded by marks that
 * a miss resets. The Newton refinement uses the same bicubic evaluation but works without the
 * store. The link functions maintain lists whose heads live in the patch.
 */
#include "game/world/collision/terrain_sample_cache.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/record/rider_utils.h"
#include "game/world/collision/collision_primitives.h"
#include "game/world/types/collision_types.h"
#include "game/world/world_bytes.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"

using namespace world_bytes;

namespace {

// The components of a unit normal lie within -1 to 1, so neither this mark nor kDegenerate can be
// mistaken for a computed plane x.
constexpr float kUnset = 1.0e10f;
constexpr float kDegenerate = 1.0e11f;

// Row k: (t^3, t^2, t, 1) for t = k / 9, each product stored.
struct PowerTable {
  float rows[TERRAIN_SAMPLE_SIDE][4];
  PowerTable() {
    for (uint32_t k = 0; k < TERRAIN_SAMPLE_SIDE; ++k) {
      const float t = divf((float)k, 9.0f);
      const float t2 = mul(t, t);
      rows[k][0] = mul(t2, t);
      rows[k][1] = t2;
      rows[k][2] = t;
      rows[k][3] = 1.0f;
    }
  }
};
// Row 3, for example, is about (0.037, 0.111, 0.333, 1). One table serves both u and v because the
// grid is spaced alike in both directions.
const PowerTable kPowers;

// x row 0 + y row 1 + z row 2 + w row 3, summed in that order.
void vec_times(const float v[4], const float m[4][4], float out[4]) {
  for (int c = 0; c < 4; ++c)
    out[c] = add(add(add(mul(v[0], m[0][c]), mul(v[1], m[1][c])), mul(v[2], m[2][c])), mul(v[3], m[3][c]));
}

// sum over m of (U M_m) . V as (R0 V0 + R1 V1) + (R2 V2 + R3 V3), w 1.
void surface_point(const float coefficients[4][4][4], const float U[4], const float V[4], float out[4]) {
  // coefficients[m][k][c] goes by power of v, power of u, then coordinate, with powers running
  // from the cube down to the constant. Collapsing u first leaves four vectors to weight by V.
  // out[3] is not written, so the callers set w themselves.
  float r[4][4];
  for (int m = 0; m < 4; ++m) vec_times(U, coefficients[m], r[m]);
  for (int c = 0; c < 3; ++c)
    out[c] = add(add(mul(r[0][c], V[0]), mul(r[1][c], V[1])), add(mul(r[2][c], V[2]), mul(r[3][c], V[3])));
}

void entry_clear_cells(TerrainSampleEntry* e) {
  auto mark = [](TerrainCell* c) {
    // Only the marks are reset; the other floats of a cell still belong to the entry's previous
    // patch until the update functions overwrite them.
    c->plane[0][0] = c->plane[1][0] = kUnset;
    c->box_min[0] = kUnset;
  };
  for (TerrainCell& c : e->fine) mark(&c);
  for (TerrainCell& c : e->coarse) mark(&c);
}

void ring_unlink(TerrainSampleEntry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}
void ring_insert_before(TerrainSampleEntry* e, TerrainSampleEntry* at) {
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
}

// Makes e the most recently used entry, which is the place just before the cursor. When e is the
// cursor itself, advancing the cursor puts it there without relinking; when it already sits there,
// nothing changes.
void touch(TerrainSampleCache* cache, TerrainSampleEntry* e) {
  if (e == cache->cursor) {
    cache->cursor = e->next;
    return;
  }
  if (e == cache->cursor->prev) return;
  ring_unlink(e);
  ring_insert_before(e, cache->cursor);
}

void chain_remove(TerrainSampleCache* cache, TerrainSampleEntry* e) {
  // The bucket comes from e->key, so the entry must be unchained before its key is overwritten.
  TerrainSampleEntry** at = &cache->buckets[e->key % TERRAIN_SAMPLE_BUCKETS];
  while (*at && *at != e) at = &(*at)->chain;
  if (*at) *at = e->chain;
  e->chain = nullptr;
}

void chain_insert(TerrainSampleCache* cache, TerrainSampleEntry* e) {
  // Keeps the chain ascending by key, which lets a lookup stop early. Keys 5, 98 and 191 all fall
  // in bucket 5 (modulo 93) and are chained in that order.
  TerrainSampleEntry** at = &cache->buckets[e->key % TERRAIN_SAMPLE_BUCKETS];
  while (*at && (*at)->key <= e->key) at = &(*at)->chain;
  e->chain = *at;
  *at = e;
}

}  // namespace

int terrain_sample_cache_create(TerrainSampleCache* cache) {
  // The record must start out zeroed: a pointer that is already set is refused, so existing arrays
  // are not leaked.
  if (!cache || cache->entries || cache->buckets) return ZARN_EINVAL;
  cache->entries = (TerrainSampleEntry*)calloc(TERRAIN_SAMPLE_ENTRIES, sizeof(TerrainSampleEntry));
  if (!cache->entries) return ZARN_ENOMEM;
  cache->buckets = (TerrainSampleEntry**)calloc(TERRAIN_SAMPLE_BUCKETS, sizeof(TerrainSampleEntry*));
  if (!cache->buckets) return ZARN_ENOMEM;
  for (uint32_t k = 0; k < TERRAIN_SAMPLE_ENTRIES; ++k) {
    TerrainSampleEntry* e = &cache->entries[k];
    e->next = &cache->entries[(k + 1) % TERRAIN_SAMPLE_ENTRIES];
    // Adding the entry count before subtracting 1 keeps the unsigned index from wrapping: entry 0
    // gets (0 + 40 - 1) % 40 = 39.
    e->prev = &cache->entries[(k + TERRAIN_SAMPLE_ENTRIES - 1) % TERRAIN_SAMPLE_ENTRIES];
  }
  cache->cursor = &cache->entries[0];
  return ZARN_OK;
}

void terrain_sample_cache_free(TerrainSampleCache* cache) {
  if (!cache) return;
  free(cache->entries);
  free(cache->buckets);
  // Zeroing the record lets create run on it again and makes a second free harmless.
  memset(cache, 0, sizeof *cache);
}

int terrain_sample_cache_get(TerrainSampleCache* cache, const TerrainPatch* patch, TerrainSampleEntry** out) {
  if (out) *out = nullptr;
  if (!cache || !patch || !out || !cache->entries || !cache->buckets || !cache->cursor) return ZARN_EINVAL;
  const uint32_t key = patch->key;
  // The ascending chain ends the search at the first larger key: looking for 98 in 5, 191 stops at
  // 191. A hit goes by key alone and does not compare the coefficients with those that were
  // sampled.
  for (TerrainSampleEntry* e = cache->buckets[key % TERRAIN_SAMPLE_BUCKETS]; e && e->key <= key; e = e->chain) {
    if (e->key == key) {
      touch(cache, e);
      *out = e;
      return ZARN_OK;
    }
  }
  // The cursor's entry is overwritten in place, so a pointer handed out earlier for that entry now
  // describes the new patch.
  TerrainSampleEntry* e = cache->cursor;
  if (e->used) chain_remove(cache, e);
  e->key = key;
  e->used = 1;
  chain_insert(cache, e);
  // Stepping past the entry makes it the most recently used, so it is recycled only after the rest
  // of the ring.
  cache->cursor = e->next;
  for (uint32_t i = 0; i < TERRAIN_SAMPLE_SIDE; ++i)
    for (uint32_t j = 0; j < TERRAIN_SAMPLE_SIDE; ++j) {
      surface_point(patch->coefficients, kPowers.rows[i], kPowers.rows[j], e->samples[i][j]);
      e->samples[i][j][3] = 1.0f;
    }
  entry_clear_cells(e);
  *out = e;
  return ZARN_OK;
}

void terrain_cell_corners(const TerrainSampleEntry* e, int fine, int32_t a, int32_t b, const float* corners[4]) {
  // Coarse cells reuse the fine samples at every third index: coarse cell (2, 1) has corners
  // [6][3], [9][3], [6][6] and [9][6]. a and b must stay below 3 for coarse and 9 for fine, or (a
  // + 1) * k passes the last sample.
  const int32_t k = fine ? 1 : 3;
  corners[0] = e->samples[a * k][b * k];
  corners[1] = e->samples[(a + 1) * k][b * k];
  corners[2] = e->samples[a * k][(b + 1) * k];
  corners[3] = e->samples[(a + 1) * k][(b + 1) * k];
}

void terrain_cell_bounds_update(TerrainCell* cell, const float* const corners[4]) {
  if (!collision_mark_unset(cell->box_min[0])) return;
  for (int c = 0; c < 3; ++c) {
    float lo = corners[0][c], hi = corners[0][c];
    for (int k = 1; k < 4; ++k) {
      if (lt(corners[k][c], lo)) lo = corners[k][c];
      if (lt(hi, corners[k][c])) hi = corners[k][c];
    }
    cell->box_min[c] = lo;
    cell->box_max[c] = hi;
  }
  cell->box_min[3] = cell->box_max[3] = 1.0f;
}

void terrain_cell_plane_update(float plane[4], const float a[4], const float b[4], const float c[4]) {
  if (!collision_mark_unset(plane[0])) return;
  const float ab[4] = {sub(a[0], b[0]), sub(a[1], b[1]), sub(a[2], b[2]), 0.0f};
  const float bc[4] = {sub(b[0], c[0]), sub(b[1], c[1]), sub(b[2], c[2]), 0.0f};
  const float n[4] = {sub(mul(ab[1], bc[2]), mul(ab[2], bc[1])), sub(mul(ab[2], bc[0]), mul(ab[0], bc[2])),
                      sub(mul(ab[0], bc[1]), mul(ab[1], bc[0])), 0.0f};
  float unit[4], length;
  collision_unit(n, unit, &length);
  // A NaN length is as degenerate as a short one.
  if (!le(0.1f, length)) {
    plane[0] = kDegenerate;
    return;
  }
  memcpy(plane, unit, 16);
}

void terrain_cell_update(TerrainCell* cell, const float* const corners[4]) {
  terrain_cell_bounds_update(cell, corners);
  // Both triangles share the diagonal P10-P01. These corner orders make both normals point along
  // dv x du, the same side as the normal from patch_surface_refine.
  terrain_cell_plane_update(cell->plane[0], corners[3], corners[1], corners[2]);
  terrain_cell_plane_update(cell->plane[1], corners[2], corners[1], corners[0]);
}

void patch_surface_eval(const float coefficients[4][4][4], float u, float v, float point[4], float du[4],
                        float dv[4]) {
  const float u2 = mul(u, u), v2 = mul(v, v);
  const float U[4] = {mul(u2, u), u2, u, 1.0f};
  const float V[4] = {mul(v2, v), v2, v, 1.0f};
  // Derivatives of the power vectors: (t^3, t^2, t, 1) becomes (3t^2, 2t, 1, 0), so the same
  // evaluator yields the tangents. Each output may be null and is then skipped.
  const float Ud[4] = {mul(3.0f, u2), mul(2.0f, u), 1.0f, 0.0f};
  const float Vd[4] = {mul(3.0f, v2), mul(2.0f, v), 1.0f, 0.0f};
  if (point) {
    surface_point(coefficients, U, V, point);
    point[3] = 1.0f;
  }
  if (du) {
    surface_point(coefficients, Ud, V, du);
    du[3] = 0.0f;
  }
  if (dv) {
    surface_point(coefficients, U, Vd, dv);
    dv[3] = 0.0f;
  }
}

namespace {

// Determinant of the columns a, b, c.
float det3(const float a[4], const float b[4], const float c[4]) {
  const float c0 = sub(mul(b[1], c[2]), mul(b[2], c[1]));
  const float c1 = sub(mul(b[2], c[0]), mul(b[0], c[2]));
  const float c2 = sub(mul(b[0], c[1]), mul(b[1], c[0]));
  return add(add(mul(a[0], c0), mul(a[1], c1)), mul(a[2], c2));
}

int inside_unit(float t) { return le(0.0f, t) && le(t, 1.0f); }

}  // namespace

int patch_surface_refine(const MotionSegment* g, const float coefficients[4][4][4], float* u, float* v,
                         float point[4], float normal[4]) {
  if (!g || !coefficients || !u || !v || !point || !normal) return 0;
  float p[4], pu[4], pv[4];
  patch_surface_eval(coefficients, *u, *v, p, pu, pv);
  // Each step solves pu * du + pv * dv - delta * t = start - p, so the negated segment direction
  // is the third column and stays fixed through the loop.
  const float nd[4] = {S(-L(g->delta[0])), S(-L(g->delta[1])), S(-L(g->delta[2])), 0.0f};
  for (int step = 0; step < 4; ++step) {
    const float r[4] = {sub(g->start[0], p[0]), sub(g->start[1], p[1]), sub(g->start[2], p[2]), 0.0f};
    const float det = det3(pu, pv, nd);
    // The determinant vanishes when the segment runs parallel to the tangent plane or the tangents
    // are collinear; dividing by it would give no usable step.
    if (!finite(det) || x87_compare_f32(det, 0.0f) == X87_EQUAL) return 0;
    // Cramer's rule replaces one column with the residual for each unknown. The parameter along
    // the segment is not solved for, so the caller cannot take success as proof that the crossing
    // lies between the segment's ends.
    const float du = divf(det3(r, pv, nd), det);
    const float dv = divf(det3(pu, r, nd), det);
    if (!finite(du) || !finite(dv)) return 0;
    *u = add(*u, du);
    *v = add(*v, dv);
    if (!inside_unit(*u) || !inside_unit(*v)) return 0;
    // Evaluating after the step, the last one included, makes the point and tangents match the
    // final u and v.
    patch_surface_eval(coefficients, *u, *v, p, pu, pv);
  }
  // This is pv x pu: tangents (1, 0, 0) for u and (0, 1, 0) for v give (0, 0, -1).
  const float n[4] = {sub(mul(pv[1], pu[2]), mul(pv[2], pu[1])), sub(mul(pv[2], pu[0]), mul(pv[0], pu[2])),
                      sub(mul(pv[0], pu[1]), mul(pv[1], pu[0])), 0.0f};
  const float d = add(add(mul(n[0], n[0]), mul(n[1], n[1])), mul(n[2], n[2]));
  if (!finite(d) || !lt(0.0f, d)) return 0;
  const float y = x87_rsqrt_refined_f32(d);
  memcpy(point, p, 16);
  normal[0] = mul(n[0], y);
  normal[1] = mul(n[1], y);
  normal[2] = mul(n[2], y);
  normal[3] = 0.0f;
  return 1;
}

// ---- links -------------------------------------------------------------------------------

void link_node_detach(PatchCellLink* link) {
  if (!link) return;
  // back addresses whichever field points at this link, the list head or a neighbour's next, so
  // removal needs no search. A linked record must therefore not be moved or copied elsewhere. The
  // zeroing below turns a second detach into a no-op.
  if (link->back) {
    *link->back = link->next;
    if (link->next) link->next->back = link->back;
  }
  memset(link, 0, sizeof *link);
}

void patch_cell_link_set(PatchCellLink* link, TerrainPatch* patch, int32_t u_cell, int32_t v_cell, int32_t triangle,
                         int32_t fine) {
  if (!link || !patch) return;
  // Detaching comes before the head is read, because the link may itself be the head of this
  // patch's list.
  link_node_detach(link);
  PatchCellLink** head = (PatchCellLink**)&patch->contact_links;
  link->patch = patch;
  link->u_cell = u_cell;
  link->v_cell = v_cell;
  link->triangle = triangle;
  link->fine = fine;
  link->next = *head;
  if (*head) (*head)->back = &link->next;
  link->back = head;
  *head = link;
}

void patch_cell_link_set_coarse(PatchCellLink* link, TerrainPatch* patch, int32_t u_cell, int32_t v_cell,
                                int32_t triangle) {
  patch_cell_link_set(link, patch, u_cell, v_cell, triangle, 0);
}

int link_owner_detach_all(void* owner) {
  TerrainPatch* patch = (TerrainPatch*)owner;
  if (!patch) return ZARN_EINVAL;
  // Both loops take the head until the list is empty, so they end only because each call removes
  // the node it is given.
  PatchCellLink** head = (PatchCellLink**)&patch->contact_links;
  while (*head) link_node_detach(*head);
  SurfaceHint** hints = (SurfaceHint**)&patch->pending_contacts;
  while (*hints) surface_hint_clear(*hints);
  return ZARN_OK;
}
